#include "modules/terminal/terminal.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "modules/utf8/utf8.h"

namespace terminal {
namespace {

struct Range {
  char32_t lo, hi;
};
constexpr Range kHidden[] = {
#include "modules/terminal/format_table.inc"
};
constexpr Range kPrintable[] = {
#include "modules/terminal/printable_table.inc"
};

// A format character (Cf) or a line or paragraph separator.
bool IsHidden(char32_t rune) {
  if (rune < kHidden[0].lo) return false;  // most text: Latin letters, umlauts
  const auto it = std::upper_bound(std::begin(kHidden), std::end(kHidden), rune,
                                   [](char32_t v, const Range& range) { return v < range.lo; });
  return rune <= std::prev(it)->hi;
}

bool IsPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  const auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), rune,
                                   [](char32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kPrintable) && rune <= std::prev(it)->hi;
}

// A backslash, `letter` and `digits` lower-case hexadecimal digits of the value.
void AppendEscape(std::string& out, char letter, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += letter;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// A byte or a control below U+0100: \x1b.
void AppendByteEscape(std::string& out, char32_t value) { AppendEscape(out, 'x', value, 2); }

// Any other character: \u202e, or \U000e0041 above U+FFFF.
void AppendRuneEscape(std::string& out, char32_t rune) {
  if (rune > 0xFFFF) {
    AppendEscape(out, 'U', rune, 8);
  } else {
    AppendEscape(out, 'u', rune, 4);
  }
}

// One well-formed character by Quote's rules inside the quotes `quote`; `bytes` are its UTF-8.
void AppendQuoted(std::string& out, char32_t rune, std::string_view bytes, char quote) {
  if (rune == static_cast<char32_t>(quote) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrintable(rune)) {
    out += bytes;
    return;
  }
  switch (rune) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (rune < 0x20 || rune == 0x7F) {
        AppendByteEscape(out, rune);
      } else {
        AppendRuneEscape(out, rune);
      }
  }
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size() + 16);
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const utf8::Sequence s = utf8::Decode(text);
    if (!s.valid) {
      AppendByteEscape(out, c);  // each byte of an ill-formed sequence on its own
      text.remove_prefix(1);
      continue;
    }
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (s.rune < 0x20 || (s.rune >= 0x7F && s.rune <= 0x9F)) {
      AppendByteEscape(out, s.rune);  // a C1 control by its code point
    } else if (IsHidden(s.rune)) {
      AppendRuneEscape(out, s.rune);
    } else {
      out.append(text.substr(0, s.length));
    }
    text.remove_prefix(s.length);
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const utf8::Sequence s = utf8::Decode(text);
    if (!s.valid) {
      // Each byte of an ill-formed sequence is shown on its own.
      AppendByteEscape(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    AppendQuoted(out, s.rune, text.substr(0, s.length), '"');
    text.remove_prefix(s.length);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t rune) {
  char buf[4];
  std::string out = "'";
  AppendQuoted(out, rune, utf8::Encode(rune, buf), '\'');
  out += '\'';
  return out;
}

}  // namespace terminal
