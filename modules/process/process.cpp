#include "modules/process/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace process {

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

}  // namespace process
