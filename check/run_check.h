// The administrator's check as a command: its options, its order and its exit status.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace check {

// The text of --help.
extern const std::string_view kUsage;

// Runs the check for the arguments after the command's name: the configuration always, the login
// with --login, the preview with --preview TODAY NEXTDAY. Findings and the summary go to `out`, a
// wrong command line to `err`. Gives 0 when all is well, 1 on any finding or a wrong command line.
int RunCheck(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace check
