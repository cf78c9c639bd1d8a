#include "matrix-bot/send_message.h"

#include <string>
#include <utility>
#include <vector>

#include "homeserver/client.h"
#include "matrix-bot/message_text.h"
#include "matrix-bot/representation.h"
#include "message-content/message_content.h"
#include "modules/config/config.h"
#include "modules/logline/logline.h"

namespace matrixbot {
namespace {

std::vector<Representation> DecodeDay(std::string_view argument) {
  auto entries = DecodePlanArgument(argument);
  if (!entries) logline::Fatal({entries.error().Text()});
  return std::move(entries).value();
}

}  // namespace

homeserver::LoginRequest MakeLoginRequest(const config::Bot& bot) {
  homeserver::LoginRequest login;
  login.Type = "m.login.password";
  login.Identifier.Type = "m.id.user";
  login.Identifier.User = bot.User;
  login.Password = bot.Password;
  login.DeviceId = bot.DeviceId;
  login.StoreCredentials = true;
  return login;
}

void SendMessage(std::string_view today, std::string_view nextDay) {
  const config::Bot bot = config::Cfg.Bot;

  auto client = homeserver::CreateHomeserverClient(bot.HomeserverUrl, "", "");
  if (!client) logline::Fatal({client.error().Text()});

  // The login comes before either argument is looked at.
  if (auto reply = client->Authenticate(MakeLoginRequest(bot)); !reply) logline::Fatal({reply.error().Text()});

  std::string text;
  {
    // The entries are let go once composed: a long plan takes more room as records than as text.
    const std::vector<Representation> todayEntries = DecodeDay(today);
    const std::vector<Representation> nextDayEntries = DecodeDay(nextDay);
    if (todayEntries.empty() && nextDayEntries.empty()) return;
    text = ComposeMessageText(todayEntries, nextDayEntries);
  }
  const messagecontent::MessageContent content = messagecontent::BuildMessageContent(std::move(text));
  auto posted = client->PostRoomEvent(homeserver::RoomId{bot.RoomId}, homeserver::RoomMessageEventType, content);
  if (!posted) logline::Fatal({posted.error().Text()});
}

}  // namespace matrixbot
