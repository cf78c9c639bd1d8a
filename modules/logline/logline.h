// The process's only report channel: one line on standard error, dated in local time.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace logline {

// "YYYY/MM/DD HH:MM:SS " followed by the operands joined by single blanks and
// one newline. Operands are written unchanged, newlines inside them included.
std::string Format(const std::tm& localTime, std::initializer_list<std::string_view> operands);

// Writes one line with the current local time in a single write(2); a failing
// write is ignored.
void Line(std::initializer_list<std::string_view> operands);

// Writes the line and ends the process with status 1 at once: no destructor,
// no atexit handler and no clean-up step runs after it.
[[noreturn]] void Fatal(std::initializer_list<std::string_view> operands);

// The same for a failure that leaves no memory to format with (one short text, cut at 200 bytes):
// the line is put together on the stack, nothing is allocated.
[[noreturn]] void FatalWithoutMemory(std::string_view text) noexcept;

}  // namespace logline
