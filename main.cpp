// vplan-post: posts today's and the next school day's substitution plan into a chat room.
#include <unistd.h>

#include <new>
#include <optional>
#include <string>

#include "matrix-bot/send_message.h"
#include "modules/config/config.h"
#include "modules/logline/logline.h"
#include "modules/process/process.h"

int main(int argc, char** argv) {
  // The process's edges, set before anything else runs.
  process::SecureProcessEdges();
  // Running out of memory anywhere is one fatal line: operator new calls this instead of throwing,
  // and it does not return. The line is made without allocating.
  std::set_new_handler(matrixbot::OutOfMemory);

  // The message is prepared from the start, on a thread of its own, while the configuration is read
  // and the login makes its round trip; nothing of it is seen before the login has succeeded.
  std::optional<matrixbot::Preparation> preparation;
  if (argc == 3) preparation.emplace(argv[1], argv[2]);

  // The configuration comes first: a missing or broken file ends the run
  // before the command line is even counted.
  config::LoadConfig();

  logline::Line({std::to_string(argc)});
  if (preparation) matrixbot::SendMessage(*preparation);
#if !defined(__SANITIZE_ADDRESS__)
  // Every line went out in a write of its own and nothing is buffered, so the clean-up that exit
  // runs (the TLS library's tables, static destructors) has nothing left to do for anyone; it only
  // costs time and touches memory that the run never needed. The sanitizer build keeps it, so that
  // leak checking still sees the whole run.
  _exit(0);
#endif
  return 0;
}
