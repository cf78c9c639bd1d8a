// The run sequence of one posting: log in, decode both days, compose, post.
#pragma once

#include <string_view>

#include "homeserver/types.h"
#include "modules/config/config.h"

namespace matrixbot {

// The password login of the configured user ("m.login.password", identifier "m.id.user"), with the
// configured device ID when one is set; the credentials it brings are stored into the client.
homeserver::LoginRequest MakeLoginRequest(const config::Bot& bot);

// Returns after a successful post or when both days are empty; every failure
// ends the process with its fatal log line.
void SendMessage(std::string_view today, std::string_view nextDay);

}  // namespace matrixbot
