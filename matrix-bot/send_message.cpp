#include "matrix-bot/send_message.h"

#include <malloc.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// Set once the login has succeeded: from then on the preparing thread may report running out of
// memory. An int, so that waiting on it is a plain futex wait.
std::atomic<int> loginSucceeded{0};
thread_local bool preparing = false;

Preparation::Prepared Prepare(std::string_view today, std::string_view nextDay) {
  std::string text;
  {
    // The entries are let go once composed: a long plan takes more room as records than as text.
    auto todayEntries = DecodePlanArgument(today);
    if (!todayEntries) return std::move(todayEntries).error();
    auto nextDayEntries = DecodePlanArgument(nextDay);
    if (!nextDayEntries) return std::move(nextDayEntries).error();
    if (todayEntries->empty() && nextDayEntries->empty()) return std::optional<messagecontent::MessageContent>{};
    text = ComposeMessageText(todayEntries.value(), nextDayEntries.value());
  }
  // The records were thousands of small blocks, freed now; their pages would stay with the process
  // through the parse, whose tree and plain text take fresh storage of their own.
  malloc_trim(0);
  std::optional<messagecontent::MessageContent> content = messagecontent::BuildMessageContent(std::move(text));
  // The parse's storage is freed now too, blocks too small to have been mappings of their own; the
  // post body that follows would find their pages resident still.
  malloc_trim(0);
  return content;
}

}  // namespace

Preparation::Preparation(std::string_view today, std::string_view nextDay) : today_(today), nextDay_(nextDay) {
  if (today == "-" && nextDay == "-") return;
  try {
    worker_ = std::thread([this] {
      preparing = true;
      result_.emplace(Prepare(today_, nextDay_));
    });
  } catch (const std::system_error&) {
    // No thread to be had: Take() does the work itself.
  }
}

Preparation::~Preparation() {
  if (worker_.joinable()) worker_.join();
}

Preparation::Prepared Preparation::Take() {
  loginSucceeded.store(1);
  loginSucceeded.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  } else {
    result_.emplace(Prepare(today_, nextDay_));
  }
  return std::move(*result_);
}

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

void OutOfMemory() noexcept {
  // Waiting takes no memory: the thread sleeps on the flag until the login has succeeded, and a
  // failed login ends the process with its own line meanwhile.
  if (preparing) loginSucceeded.wait(0);
  logline::FatalWithoutMemory("out of memory");
}

void SendMessage(Preparation& preparation) {
  const config::Bot bot = config::Cfg.Bot;
  auto client = homeserver::CreateHomeserverClient(bot.HomeserverUrl, "", "");
  if (!client) logline::Fatal({client.error().Text()});

  if (auto reply = client->Authenticate(MakeLoginRequest(bot)); !reply) logline::Fatal({reply.error().Text()});

  Preparation::Prepared prepared = preparation.Take();
  if (!prepared) logline::Fatal({prepared.error().Text()});
  if (!prepared->has_value()) return;
  const messagecontent::MessageContent content = std::move(**prepared);
  auto posted = client->PostRoomEvent(homeserver::RoomId{bot.RoomId}, homeserver::RoomMessageEventType, content);
  if (!posted) logline::Fatal({posted.error().Text()});
}

}  // namespace matrixbot
