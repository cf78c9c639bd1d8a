/*
 * Text made up of printable ASCII alone is returned as a plain copy; anything else is decoded one
 * UTF-8 sequence at a time, and each sequence is either copied whole or replaced by an escape.
 */
#include "modules/terminal/terminal.h"

#include <algorithm>
#include <cstddef>

#include "modules/utf8/utf8.h"

namespace terminal {
namespace {

void AppendHexEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string Escape(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const utf8::Sequence s = utf8::Decode(text);
    if (!s.valid) {
      AppendHexEscape(out, c);  // each byte of an ill-formed sequence on its own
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
      // U+0085 is stored as the two bytes C2 85 but comes out as the single escape \x85; the whole
      // sequence is then skipped below, so its second byte is not escaped again.
      AppendHexEscape(out, static_cast<unsigned>(s.rune));  // a C1 control by its code point
    } else {
      out.append(text.substr(0, s.length));
    }
    text.remove_prefix(s.length);
  }
  return out;
}

}  // namespace terminal
