/*
 * Rewrites text so that control characters and malformed UTF-8 show as visible escapes, while
 * other valid characters pass unchanged. Printable ASCII is copied whole; anything else is walked
 * sequence by sequence, with SequenceLength deciding how many bytes each step takes.
 */
#include "homeserver/terminal_text.h"

#include <algorithm>
#include <cstddef>

namespace homeserver {
namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0 when its first byte starts none
// (overlong forms and surrogates included).
std::size_t SequenceLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Read without a bounds check, so s must not be empty.
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode a
    // surrogate.
    return cont(1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F4 stops at 8F because U+10FFFF is the last code point.
    return cont(1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendHexEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      AppendHexEscape(out, c);
      // Dropping a single byte keeps a valid character that follows: FF 41 gives \xffA.
      text.remove_prefix(1);
      continue;
    }
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(out, c);
    } else if (c == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {
      // The length is 2 here, so text[1] exists: C2 9B gives \x9b.
      AppendHexEscape(out, static_cast<unsigned char>(text[1]));  // a C1 control, by its code point
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace homeserver
