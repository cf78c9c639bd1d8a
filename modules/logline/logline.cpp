#include "modules/logline/logline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace logline {

std::string Format(const std::tm& t, std::initializer_list<std::string_view> operands) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::size_t size = std::strlen(stamp) + 1;
  for (std::string_view operand : operands) size += 1 + operand.size();
  std::string line;
  line.reserve(size);  // one allocation, though an operand can be megabytes
  line += stamp;
  for (std::string_view operand : operands) {
    line += ' ';
    line += operand;
  }
  line += '\n';
  return line;
}

namespace {

constexpr int kPriorityErr = 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityInfo = 6;

// Decided once: the descriptor and the variable do not change during a run.
bool StderrIsJournal() {
  static const bool journal = IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
  return journal;
}

bool ParseDecimal(std::string_view text, unsigned long long* out) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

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

void Write(int priority, std::initializer_list<std::string_view> operands) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = Format(local, operands);
  if (StderrIsJournal()) line = WithPriority(line, priority);
  WriteAll(line.data(), line.size());
}

}  // namespace

bool IsJournalStream(const char* journalStream, int fd) {
  if (journalStream == nullptr) return false;
  std::string_view value(journalStream);
  const std::size_t colon = value.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !ParseDecimal(value.substr(0, colon), &device) ||
      !ParseDecimal(value.substr(colon + 1), &inode)) {
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

std::string WithPriority(std::string_view entry, int priority) {
  const std::string mark = "<" + std::to_string(priority) + ">";
  std::string out;
  out.reserve(entry.size() + mark.size());
  // Each line is a record of its own in the journal, so each carries the priority; the entry's last
  // byte is its newline, after which nothing starts.
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    end = end == std::string_view::npos ? entry.size() : end + 1;
    out += mark;
    out.append(entry, start, end - start);
    start = end;
  }
  return out;
}

void Line(std::initializer_list<std::string_view> operands) { Write(kPriorityInfo, operands); }

void Warning(std::initializer_list<std::string_view> operands) { Write(kPriorityWarning, operands); }

bool ToJournal() { return StderrIsJournal(); }

void FatalWithoutMemory(std::string_view text) noexcept {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s%04d/%02d/%02d %02d:%02d:%02d %.*s\n", StderrIsJournal() ? "<3>" : "",
                        t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                        static_cast<int>(text.size() > 200 ? 200 : text.size()), text.data());
  if (n > 0) WriteAll(line, static_cast<size_t>(n));
  std::_Exit(1);
}

void Fatal(std::initializer_list<std::string_view> operands) {
  Write(kPriorityErr, operands);
  std::_Exit(1);
}

}  // namespace logline
