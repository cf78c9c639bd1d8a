#include "modules/logline/logline.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace logline {

std::string Format(const std::tm& t, std::initializer_list<std::string_view> operands) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  for (std::string_view operand : operands) {
    line += ' ';
    line += operand;
  }
  line += '\n';
  return line;
}

namespace {

// One write keeps the line whole; a short write to a pipe is continued.
void WriteAll(const char* p, size_t left) {
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void Line(std::initializer_list<std::string_view> operands) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = Format(local, operands);
  WriteAll(line.data(), line.size());
}

void FatalWithoutMemory(std::string_view text) noexcept {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char line[256];
  int n = std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d %.*s\n", t.tm_year + 1900, t.tm_mon + 1,
                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(text.size() > 200 ? 200 : text.size()),
                        text.data());
  if (n > 0) WriteAll(line, static_cast<size_t>(n));
  std::_Exit(1);
}

void Fatal(std::initializer_list<std::string_view> operands) {
  Line(operands);
  std::_Exit(1);
}

}  // namespace logline
