// The check's output: notes by section, one line per finding, and the summary line that ends it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// Every line goes through terminal::Escape as it is written: texts of the file, the plan and
// the homeserver are shown, and none may move the cursor or forge a line of its own.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  // "SECTION: TEXT", a note that is no finding.
  void Note(std::string_view section, std::string_view text);
  // "error: TEXT": tomorrow's run would fail. TEXT says what is wrong, then what to write instead.
  void Error(std::string_view text);
  // "warning: TEXT": the run would work, but something is unsafe or not as meant.
  void Warning(std::string_view text);
  // Each line of `text` indented by two blanks: the preview of what would be posted.
  void Block(std::string_view text);

  // What was checked, for the summary ("configuration", "login", "preview").
  void Checked(std::string_view part) { checked_.emplace_back(part); }
  int Errors() const { return errors_; }
  int Warnings() const { return warnings_; }

  // Writes the summary line; gives the exit status: 0 without findings, 1 with any.
  int Finish();

 private:
  void Write(std::string_view prefix, std::string_view text);

  std::ostream& out_;
  int errors_ = 0;
  int warnings_ = 0;
  std::vector<std::string> checked_;
};

// "1 error", "2 warnings".
std::string Count(int n, std::string_view word);

// At most `limit` bytes of `text`, cut with "..." when longer: a key or value of the file may be long.
std::string Shorten(std::string_view text, std::size_t limit = 80);

}  // namespace check
