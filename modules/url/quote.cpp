/*
 * Puts a text between double quotes for use in messages. Quote walks it by UTF-8 sequence, copying
 * what IsPrintable accepts and writing the rest as a short escape or as hexadecimal digits. ASCII
 * is judged by a plain comparison, other characters by a binary search in a table of ranges.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "modules/url/url.h"
#include "modules/utf8/utf8.h"

namespace url {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Both ends belong to the range.
struct Range {
  char32_t lo, hi;
};
// The search in IsPrintable needs these ranges sorted by lo and free of overlaps.
constexpr Range kPrintable[] = {
#include "modules/url/printable_table.inc"
};

bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // This finds the first range that starts after r, so the one before it is the sole candidate; at
  // the beginning of the table there is none.
  const auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                                   [](char32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kPrintable) && r <= std::prev(it)->hi;
}

// Writes the low `digits` hexadecimal digits, highest first and padded with zeros: 0xAD with 4
// digits gives 00ad.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const utf8::Sequence s = utf8::Decode(text);
    if (!s.valid) {
      // Each byte of an ill-formed sequence is shown on its own.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t rune = s.rune;
    // Escaping the backslash too keeps a written \n apart from a real line feed.
    if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (IsPrintable(rune)) {
      out.append(text.substr(0, s.length));
    } else {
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
            out += "\\x";
            AppendHex(out, rune, 2);
          } else if (rune < 0x10000) {
            out += "\\u";
            AppendHex(out, rune, 4);
          } else {
            out += "\\U";
            AppendHex(out, rune, 8);
          }
      }
    }
    text.remove_prefix(s.length);
  }
  out.push_back('"');
  return out;
}

}  // namespace url
