// The run sequence of one posting: log in, decode both days, compose, post.
#pragma once

#include <string_view>

namespace matrixbot {

// Returns after a successful post or when both days are empty; every failure
// ends the process with its fatal log line.
void SendMessage(std::string_view today, std::string_view nextDay);

}  // namespace matrixbot
