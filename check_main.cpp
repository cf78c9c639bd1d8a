// vplan-post-check: tells an administrator whether tomorrow morning's run would work, posting nothing.
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "check/run_check.h"
#include "modules/logline/logline.h"
#include "modules/process/process.h"

int main(int argc, char** argv) {
  // The check holds the password and, with --login, an access token, as the program does.
  process::SecureProcessEdges();
  std::set_new_handler([] { logline::FatalWithoutMemory("out of memory"); });
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return check::RunCheck(args, std::cout, std::cerr);
}
