#include "check/report.h"

#include "modules/terminal/terminal.h"
#include "modules/utf8/utf8.h"

namespace check {

void Report::Write(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line += prefix;
  terminal::AppendEscaped(line, text);
  line += '\n';
  out_ << line << std::flush;
}

void Report::Note(std::string_view section, std::string_view text) { Write(std::string(section) + ": ", text); }

void Report::Error(std::string_view text) {
  ++errors_;
  Write("error: ", text);
}

void Report::Warning(std::string_view text) {
  ++warnings_;
  Write("warning: ", text);
}

void Report::Block(std::string_view text) {
  std::size_t start = 0;
  do {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    Write("  ", text.substr(start, end - start));
    start = end + 1;
  } while (start <= text.size());
}

int Report::Finish() {
  std::string parts;
  for (std::size_t i = 0; i < checked_.size(); ++i) {
    if (i > 0) parts += i + 1 == checked_.size() ? " and " : ", ";
    parts += checked_[i];
  }
  const std::string what = parts.empty() ? std::string() : " (" + parts + " checked)";
  if (errors_ == 0 && warnings_ == 0) {
    Write("summary: ", "all is well" + what);
    return 0;
  }
  std::string counts;
  if (errors_ > 0) counts = Count(errors_, "error");
  if (warnings_ > 0) counts += (counts.empty() ? "" : ", ") + Count(warnings_, "warning");
  Write("summary: ",
        counts + what + (errors_ > 0 ? ": the run would fail" : ": the run would work, but see the warnings"));
  return 1;
}

std::string Count(int n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string Shorten(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Not inside a UTF-8 sequence: the terminal escaping would show its pieces as bytes.
  const std::size_t cut = utf8::CharacterStart(text, limit - 3);
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace check
