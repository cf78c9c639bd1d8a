// vplan-post-check: tells an administrator whether tomorrow morning's run would work, posting nothing.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "check/run_check.h"
#include "homeserver/terminal_text.h"
#include "modules/html/html.h"
#include "modules/process/process.h"

int main(int argc, char** argv) {
  // The check holds the password and, with --login, an access token, as the program does.
  process::SecureProcessEdges();
  html::OnParserUnavailable([](std::string_view reason) {
    std::cout << "error: cannot load the HTML parser: " << homeserver::TerminalSafe(reason) << "\nsummary: the preview could not be made\n"
              << std::flush;
    _exit(1);
  });
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return check::RunCheck(args, std::cout, std::cerr);
}
