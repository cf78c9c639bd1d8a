// Byte scanning shared by the syntax check, the reader and the writer: the bytes each one stops at,
// found eight at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace json::detail {

using Byte = unsigned char;

inline bool IsSpace(Byte c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
inline bool IsHex(Byte c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline int HexValue(Byte c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A set of bytes as a table: true for each byte that ends a run.
struct Stops {
  bool stop[256] = {};
};

// Bytes that end a run of plain string content while reading: the quote, the backslash, and every
// byte above ASCII (it needs a UTF-8 check).
inline constexpr Stops kStringStops = [] {
  Stops s;
  s.stop[static_cast<Byte>('"')] = true;
  s.stop[static_cast<Byte>('\\')] = true;
  for (int c = 0x80; c < 256; ++c) s.stop[c] = true;
  return s;
}();

// Bytes the syntax check must look at inside a string: quote, backslash, control bytes.
inline constexpr Stops kCheckStops = [] {
  Stops s;
  s.stop[static_cast<Byte>('"')] = true;
  s.stop[static_cast<Byte>('\\')] = true;
  for (int c = 0; c < 0x20; ++c) s.stop[c] = true;
  return s;
}();

// Bytes the writer cannot copy as they are.
inline constexpr Stops kWriteStops = [] {
  Stops s;
  for (int c = 0; c < 0x20; ++c) s.stop[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) s.stop[static_cast<Byte>(c)] = true;
  for (int c = 0x80; c < 256; ++c) s.stop[c] = true;
  return s;
}();

inline const Byte* SkipBlank(const Byte* p, const Byte* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t Load8(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Marks (in the high bit of a byte, maybe also in higher bytes after a marked one) bytes equal to c.
inline std::uint64_t BytesEqual(std::uint64_t v, Byte c) {
  std::uint64_t x = v ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
// Marks bytes below 0x20, the same way.
inline std::uint64_t BytesBelowBlank(std::uint64_t v) { return (v - kOnes * 0x20) & ~v & kHighs; }

inline std::uint64_t CheckMask(std::uint64_t v) {
  return BytesEqual(v, '"') | BytesEqual(v, '\\') | BytesBelowBlank(v);
}
inline std::uint64_t ReadMask(std::uint64_t v) { return BytesEqual(v, '"') | BytesEqual(v, '\\') | (v & kHighs); }
inline std::uint64_t WriteMask(std::uint64_t v) {
  return BytesBelowBlank(v) | BytesEqual(v, '"') | BytesEqual(v, '\\') | BytesEqual(v, '<') | BytesEqual(v, '>') |
         BytesEqual(v, '&') | (v & kHighs);
}

// The first byte from p on that `stops` marks, or end. `mask` marks such bytes in eight loaded at once;
// a mask may also mark bytes above a truly marked one, but its lowest mark is always exact.
template <class Mask>
const Byte* FindStop(const Byte* p, const Byte* end, const Stops& stops, Mask mask) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      if (std::uint64_t m = mask(Load8(p)); m != 0) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
  }
  while (p != end && !stops.stop[*p]) ++p;
  return p;
}

}  // namespace json::detail
