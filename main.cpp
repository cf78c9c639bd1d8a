// vplan-post: posts today's and the next school day's substitution plan into a chat room.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string>

#include "matrix-bot/send_message.h"
#include "modules/config/config.h"
#include "modules/logline/logline.h"

namespace {

// The process's edges, set before anything else runs.
void SecureProcessEdges() {
  // A standard descriptor left closed by the caller would be taken by the first file or socket the
  // program opens, and a log line would then be written into it, the homeserver's connection among
  // them. /dev/null takes each closed one (open gives the lowest free descriptor); without it the run
  // cannot be made safe and ends at once.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) _exit(1);
  }
  // A standard error whose reader has gone must not end the run: a failed write is ignored instead.
  std::signal(SIGPIPE, SIG_IGN);
  // The process holds the password and the access token: no core file, and no other process of the
  // same user may read its memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  SecureProcessEdges();
  // Running out of memory anywhere is one fatal line: operator new calls this instead of throwing,
  // and it does not return. The line is made without allocating.
  std::set_new_handler([] { logline::FatalWithoutMemory("out of memory"); });

  // The configuration comes first: a missing or broken file ends the run
  // before the command line is even counted.
  config::LoadConfig();

  logline::Line({std::to_string(argc)});
  if (argc == 3) matrixbot::SendMessage(argv[1], argv[2]);
#if !defined(__SANITIZE_ADDRESS__)
  // Every line went out in a write of its own and nothing is buffered, so the clean-up that exit
  // runs (the TLS library's tables, static destructors) has nothing left to do for anyone; it only
  // costs time and touches memory that the run never needed. The sanitizer build keeps it, so that
  // leak checking still sees the whole run.
  _exit(0);
#endif
  return 0;
}
