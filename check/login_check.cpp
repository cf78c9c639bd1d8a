#include "check/login_check.h"

#include <algorithm>
#include <string>

#include "homeserver/client.h"
#include "matrix-bot/send_message.h"

namespace check {
namespace {

// What to do after a failed login, by the program's text for it.
std::string LoginAdvice(const homeserver::HomeserverError& error) {
  if (error.ServerError && error.ServerError->Errcode == "M_FORBIDDEN") return "check user and password";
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
    report.Error(rooms.error().Text() + "; the homeserver did not list the bot's rooms");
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
