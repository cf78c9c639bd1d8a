#include "matrix-bot/send_message.h"

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <span>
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
#include "modules/memory/memory.h"

namespace matrixbot {
namespace {

// Set once the login has succeeded: from then on the preparing thread may report running out of
// memory. An int, so that waiting on it is a plain futex wait.
std::atomic<int> loginSucceeded{0};
thread_local bool preparing = false;

// Both days are decoded entry by entry into the text: a long plan would take more room as records
// than as text. The arguments are read where they lie, and their faults come in the order of
// decoding them one after the other: today's (Base64, JSON syntax, then types) before the next day's.
Preparation::Prepared Prepare(std::span<char> today, std::span<char> nextDay) {
  std::string text;
  {
    auto todayPlan = PlanText::Read(today);
    if (!todayPlan) return std::move(todayPlan).error();
    auto nextDayPlan = PlanText::Read(nextDay);  // a fault of it waits for today's entries
    MessageTextWriter writer(
        MessageTextRoom(todayPlan->Entries(), todayPlan->JsonBytes()) +
        (nextDayPlan ? MessageTextRoom(nextDayPlan->Entries(), nextDayPlan->JsonBytes()) : 0));
    const auto add = [&writer](const Representation& entry) { writer.Add(entry); };
    writer.BeginToday();
    if (auto decoded = todayPlan->ForEach(add); !decoded) return std::move(decoded).error();
    if (!nextDayPlan) return std::move(nextDayPlan).error();
    writer.BeginNextDay();
    if (auto decoded = nextDayPlan->ForEach(add); !decoded) return std::move(decoded).error();
    if (writer.Empty()) return std::optional<messagecontent::MessageContent>{};
    text = std::move(writer).Take();
  }
  // Nothing reads the arguments again: their pages need not count at the later peaks of the run.
  memory::DiscardPages(today.data(), today.size());
  memory::DiscardPages(nextDay.data(), nextDay.size());
  std::optional<messagecontent::MessageContent> content = messagecontent::BuildMessageContent(std::move(text));
  // The parse's storage is freed now, blocks too small to have been mappings of their own; the post
  // body that follows would find their pages resident still.
  malloc_trim(0);
  return content;
}

}  // namespace

Preparation::Preparation(char* today, char* nextDay)
    : today_(today, std::strlen(today)), nextDay_(nextDay, std::strlen(nextDay)) {
  if (std::string_view(today) == "-" && std::string_view(nextDay) == "-") return;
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
  // The post's body is written from the content while it is sent: it stays here, unchanged, until the
  // post has returned.
  const messagecontent::MessageContent content = std::move(**prepared);
  auto posted = client->PostRoomEvent(homeserver::RoomId{bot.RoomId}, homeserver::RoomMessageEventType, content);
  if (!posted) logline::Fatal({posted.error().Text()});
}

}  // namespace matrixbot
