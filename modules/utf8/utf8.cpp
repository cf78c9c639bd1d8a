#include "modules/utf8/utf8.h"

#include <cstring>

namespace utf8 {
namespace {

// The length of the ASCII run at the start of [p, end), eight bytes at a time: the texts this program
// handles are nearly all ASCII, and a byte-wise scan of them cost more than the work that follows.
std::size_t AsciiPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 8) {
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    if (v & 0x8080808080808080ULL) break;
    q += 8;
  }
  while (q != end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace

std::size_t ValidPrefix(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p != end) {
    p += AsciiPrefix(p, end);
    if (p == end) break;
    const Sequence s = DecodeAt(p, end);
    if (!s.valid) break;
    p += s.length;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string Repair(std::string_view text, Policy policy) {
  std::size_t good = ValidPrefix(text);
  if (good == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    // The well-formed run is copied as one piece.
    out.append(text.substr(0, good));
    text.remove_prefix(good);
    if (text.empty()) break;
    out += kReplacement;
    text.remove_prefix(policy == Policy::EachByte ? 1 : Decode(text).length);
    good = ValidPrefix(text);
  }
  return out;
}

std::string_view Encode(char32_t rune, char (&buf)[4]) {
  if (rune < 0x80) {
    buf[0] = static_cast<char>(rune);
    return {buf, 1};
  }
  if (rune < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (rune >> 6));
    buf[1] = static_cast<char>(0x80 | (rune & 0x3F));
    return {buf, 2};
  }
  if (rune < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (rune >> 12));
    buf[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (rune & 0x3F));
    return {buf, 3};
  }
  buf[0] = static_cast<char>(0xF0 | (rune >> 18));
  buf[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (rune & 0x3F));
  return {buf, 4};
}

}  // namespace utf8
