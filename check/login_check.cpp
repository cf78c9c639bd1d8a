#include "check/login_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "homeserver/client.h"
#include "matrix-bot/send_message.h"

namespace check {
namespace {

// The homeserver's retry_after_ms of an error reply, when it is a whole number of milliseconds that
// can be shown as it is (read as written; a body too large to be kept gives none). All the check reads
// of the error object beyond its code and text. Not ServerErrorBody::RetryAfterMs, which the run's
// waiting reads and caps at a day: the check shows what the homeserver asked, however long.
std::optional<std::uint64_t> RetryAfterMs(const homeserver::ServerErrorBody& body) {
  const auto member = body.Member("retry_after_ms");
  if (!member || member->kind() != json::Kind::Number) return std::nullopt;
  const std::string_view digits = member->text;
  // Up to 15 digits: more than 31,000 years, and no overflow.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t ms = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return ms;
}

// What to do when the homeserver refused a request by its rate limit, or nothing when it did not.
std::optional<std::string> RateLimitAdvice(const homeserver::HomeserverError& error) {
  if ((!error.ServerError || error.ServerError->Errcode != "M_LIMIT_EXCEEDED") &&
      (!error.Reply || error.Reply->StatusCode != 429)) {
    return std::nullopt;
  }
  // A rate limit is no fault of the configuration: the same request works once the homeserver lets it.
  const std::string limit =
      "the homeserver limits how often it may be asked (a rate limit, no fault of the "
      "configuration)";
  std::optional<std::uint64_t> ms;
  if (error.ServerError) ms = RetryAfterMs(*error.ServerError);
  if (!ms) return limit + "; wait a while, then run the check again";
  return limit + " and asks to wait " + std::to_string(*ms) + " ms (retry_after_ms); run the check again after that";
}

// What to do after a failed login, by the program's text for it.
std::string LoginAdvice(const homeserver::HomeserverError& error) {
  if (error.ServerError && error.ServerError->Errcode == "M_FORBIDDEN") return "check user and password";
  if (auto limit = RateLimitAdvice(error)) return *limit;
  if (error.Message && *error.Message == "request error") {
    return "check homeserver_url, the network, the proxy variables and the certificate authorities";
  }
  return "check that homeserver_url names the homeserver itself";
}

}  // namespace

void CheckLogin(const config::Bot& bot, Report& report, const homeserver::TransportSettings& settings) {
  report.Checked("login");
  auto client = homeserver::CreateHomeserverClient(bot.HomeserverUrl, "", "", settings);
  if (!client) {
    report.Note("login", "not tried: homeserver_url is not usable");
    return;
  }
  auto login = client->Authenticate(matrixbot::MakeLoginRequest(bot));
  if (!login) {
    report.Error(login.error().Text() + "; " + LoginAdvice(login.error()));
    return;
  }
  std::string who = "logged in as " + client->User().String();
  if (!client->Device().empty()) who += " with device " + client->Device().String();
  report.Note("login", who);

  // The post would fail for a room the account has not joined.
  if (auto rooms = client->JoinedRooms(); !rooms) {
    std::string text = rooms.error().Text() + "; the homeserver did not list the bot's rooms";
    if (auto limit = RateLimitAdvice(rooms.error())) text += "; " + *limit;
    report.Error(text);
  } else if (const auto& joined = rooms.value().JoinedRooms;
             std::find(joined.begin(), joined.end(), bot.RoomId) != joined.end()) {
    report.Note("login", "the bot has joined " + bot.RoomId);
  } else {
    report.Error("the bot has not joined the room \"" + bot.RoomId + "\" (it is in " + std::to_string(joined.size()) +
                 (joined.size() == 1 ? " room" : " rooms") + "), so the post would be refused; invite " +
                 client->User().String() + " to the room and let it join, or correct room_id");
  }

  if (auto out = client->Logout(); !out) {
    report.Error(out.error().Text() +
                 "; the check's access token may still be valid: remove its device in the "
                 "bot account's session list");
    return;
  }
  report.Note("login", "logged out: the check leaves no token or device behind");
}

}  // namespace check
