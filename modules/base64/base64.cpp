#include "modules/base64/base64.h"

#include <array>
#include <cstdint>
#include <utility>

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeMap() {
  std::array<std::uint8_t, 256> map{};
  for (auto& m : map) m = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = i;
  return map;
}
constexpr auto kDecodeMap = MakeDecodeMap();

// The six bits of a character already at their place in a group's 24 bits, one table per place; a
// byte outside the alphabet sets bit 31 instead, so one test over a whole group finds it.
struct PlacedMaps {
  std::uint32_t at[4][256] = {};
  constexpr PlacedMaps() {
    for (std::size_t c = 0; c < 256; ++c) {
      for (std::size_t k = 0; k < 4; ++k) {
        at[k][c] = kDecodeMap[c] == kInvalid ? 0x80000000u : std::uint32_t(kDecodeMap[c]) << (18 - 6 * k);
      }
    }
  }
};
constexpr PlacedMaps kPlaced;

result::Error Illegal(std::size_t offset) {
  return result::Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// Decodes src[0, n) to dst and returns the bytes written. dst may be src itself: every group is read
// whole before its bytes are stored, and three bytes never outrun the four characters they came from.
result::Result<std::size_t, result::Error> DecodeTo(const unsigned char* src, std::size_t n, char* const out) {
  char* dst = out;
  std::size_t i = 0;

  // Whole groups of four alphabet characters, the common case, without the per-byte checks below.
  while (n - i >= 4) {
    std::uint32_t v =
        kPlaced.at[0][src[i]] | kPlaced.at[1][src[i + 1]] | kPlaced.at[2][src[i + 2]] | kPlaced.at[3][src[i + 3]];
    if (v & 0x80000000u) break;  // a byte outside the alphabet
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    dst += 3;
    i += 4;
  }

  // Group by group, with line breaks, padding and faults.
  while (i < n) {
    std::uint32_t quad[4] = {0, 0, 0, 0};
    int j = 0;  // alphabet characters of this group read so far
    bool padded = false;
    while (j < 4) {
      if (i == n) {
        if (j == 0) break;
        return Illegal(i - static_cast<std::size_t>(j));
      }
      unsigned char in = src[i++];
      std::uint8_t v = kDecodeMap[in];
      if (v != kInvalid) {
        quad[j++] = v;
        continue;
      }
      if (IsLineBreak(in)) continue;
      if (in != '=') return Illegal(i - 1);
      // Padding.
      if (j < 2) return Illegal(i - 1);
      if (j == 2) {
        // A second "=" must follow, line breaks aside.
        while (i < n && IsLineBreak(src[i])) ++i;
        if (i == n) return Illegal(n);
        if (src[i] != '=') return Illegal(i - 1);
        ++i;
      }
      while (i < n && IsLineBreak(src[i])) ++i;
      if (i < n) return Illegal(i);
      padded = true;
      break;
    }
    if (j == 0) break;  // only line breaks were left
    std::uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
    *dst++ = static_cast<char>(v >> 16);
    if (!padded || j >= 3) *dst++ = static_cast<char>(v >> 8);
    if (!padded) *dst++ = static_cast<char>(v);
  }
  return static_cast<std::size_t>(dst - out);
}

}  // namespace

result::Result<std::string, result::Error> Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  auto written = DecodeTo(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  if (!written) return std::move(written).error();
  out.resize(written.value());
  return out;
}

result::Result<std::string_view, result::Error> DecodeInPlace(std::span<char> text) {
  auto written = DecodeTo(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.data());
  if (!written) return std::move(written).error();
  return std::string_view(text.data(), written.value());
}

std::string Encode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; n - i >= 3; i += 3) {
    std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace base64
