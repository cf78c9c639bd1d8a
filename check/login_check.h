// The login as the program makes it, the room among the account's joined rooms, and the logout.
#pragma once

#include "check/report.h"
#include "homeserver/transport/transport.h"
#include "modules/config/config.h"

namespace check {

// Logs in as the program would, looks the configured room up among the rooms the account has joined,
// then logs out, so that no token (and, without a configured device ID, no device) is left behind.
// Each failure is a finding in the program's words; the logout follows every successful login.
void CheckLogin(const config::Bot& bot, Report& report,
                const homeserver::TransportSettings& settings = homeserver::TransportSettings{});

}  // namespace check
