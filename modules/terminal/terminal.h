// Texts shown to people, escaped with backslashes: texts from outside (the homeserver's replies, the
// configuration file, the plan) made harmless for a terminal before they reach standard error, and
// texts quoted inside error texts. The rules differ, as the texts they make must; the escapes they
// write are the same (\x and two lower-case hexadecimal digits, \u and four, \U and eight).
#pragma once

#include <string>
#include <string_view>

namespace terminal {

// Valid UTF-8 stays as it is. Carriage return, line feed and tab become \r, \n and \t; every other C0
// control, DEL and each C1 control (U+0080 to U+009F) become \x and two lower-case hexadecimal digits
// of the character, and so does each byte that is not part of a valid UTF-8 sequence. The characters a
// terminal shows nothing of, though they can reorder, hide or break what is read around them (the
// format characters of Unicode's category Cf, such as the bidirectional override U+202E or the
// zero-width space U+200B, and the separators U+2028 and U+2029), become \u and four lower-case
// hexadecimal digits (\u202e), or \U and eight above U+FFFF (\U000e0041). So no escape sequence,
// carriage return, line break or reordering from outside reaches standard error, and no such text can
// start a log line of its own.
std::string Escape(std::string_view text);

// Escape's text appended to `out`: for a line made of pieces, without a copy of each escaped piece
// (a homeserver's error text can be megabytes).
void AppendEscaped(std::string& out, std::string_view text);

// The text in double quotes, as error texts quote a URL, a scheme or a header name: a backslash before
// each " and \; printable characters (Unicode's letters, marks, numbers, punctuation and symbols, and
// the blank) as they are; \a \b \f \n \r \t \v for those controls, \x and two lower-case hexadecimal
// digits for the other C0 controls, DEL and each byte that is not part of a valid UTF-8 sequence; every
// other character as \u and four digits, or \U and eight above U+FFFF.
std::string Quote(std::string_view text);

// One character in single quotes by Quote's rules, a backslash before ' and \ (" stays as it is): how
// the JSON syntax faults show the byte they stopped at, as the character of the byte's value.
std::string QuoteRune(char32_t rune);

}  // namespace terminal
