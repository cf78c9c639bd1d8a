#include "modules/html/named_references.h"

#include <array>
#include <cstdint>

namespace html {
namespace {

// Offsets into one text of names instead of a pointer per name: the table needs no relocation at
// start-up.
struct NamedReference {
  std::uint16_t offset;
  std::uint8_t length;
  std::uint8_t valueLength;
  char value[8];
};

#include "modules/html/named_references.inc"

constexpr std::size_t kCount = sizeof kNamedReferences / sizeof kNamedReferences[0];

// Bytes of names as small numbers: letters 0-51, digits 52-61, ";" 62; 63 for every other byte.
constexpr std::array<std::uint8_t, 256> MakeCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t code = 63;
    if (c >= 'A' && c <= 'Z') code = static_cast<std::uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') code = static_cast<std::uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') code = static_cast<std::uint8_t>(c - '0' + 52);
    if (c == ';') code = 62;
    codes[static_cast<std::size_t>(c)] = code;
  }
  return codes;
}
constexpr std::array<std::uint8_t, 256> kCodes = MakeCodes();
constexpr unsigned CodeOf(char c) { return kCodes[static_cast<unsigned char>(c)]; }

struct Range {
  std::uint16_t lo = 0, hi = 0;
};

// The rows whose names begin with each pair of bytes (every name has two at least; the first is a
// letter): most pairs hold a handful of names, none more than 55.
using PairIndex = std::array<std::array<Range, 64>, 52>;
constexpr PairIndex MakePairIndex() {
  PairIndex index{};
  for (std::size_t i = 0; i < kCount; ++i) {
    const char* name = kReferenceNames + kNamedReferences[i].offset;
    Range& r = index[CodeOf(name[0])][CodeOf(name[1])];
    if (r.lo == r.hi) r.lo = static_cast<std::uint16_t>(i);
    r.hi = static_cast<std::uint16_t>(i + 1);
  }
  return index;
}
constexpr PairIndex kPairs = MakePairIndex();

// Whether the name of row i sorts at or before t, both known to begin with the same two bytes.
bool AtOrBefore(std::size_t i, std::string_view t) {
  const char* name = kReferenceNames + kNamedReferences[i].offset;
  const std::size_t length = kNamedReferences[i].length;
  const std::size_t common = length < t.size() ? length : t.size();
  for (std::size_t k = 2; k < common; ++k) {
    if (name[k] != t[k]) return static_cast<unsigned char>(name[k]) < static_cast<unsigned char>(t[k]);
  }
  return length <= t.size();
}

}  // namespace

NamedReferenceMatch MatchNamedReference(std::string_view text) {
  // Names are letters and digits, some with a ";" at the end: nothing further can match.
  const std::size_t most = text.size() < kLongestReferenceName ? text.size() : kLongestReferenceName;
  std::size_t n = 0;
  while (n < most && CodeOf(text[n]) < 62) ++n;
  if (n < most && text[n] == ';') ++n;
  if (n < 2 || CodeOf(text[0]) >= 52) return {};
  std::string_view t = text.substr(0, n);

  // The longest name that is a prefix of t is the greatest name <= t that is a prefix of it. When
  // the greatest name <= t is not, it shares its first k bytes with t (k >= 2, less than t has),
  // and every name that is a prefix of t is at most k long: the search goes on for those k bytes,
  // below that name.
  const Range pair = kPairs[CodeOf(t[0])][CodeOf(t[1])];
  std::size_t hi = pair.hi;
  for (;;) {
    std::size_t a = pair.lo, b = hi;
    while (a < b) {
      const std::size_t m = a + (b - a) / 2;
      if (AtOrBefore(m, t)) {
        a = m + 1;
      } else {
        b = m;
      }
    }
    if (a == pair.lo) return {};
    const std::size_t i = a - 1;
    const char* name = kReferenceNames + kNamedReferences[i].offset;
    const std::size_t length = kNamedReferences[i].length;
    std::size_t k = 2;
    while (k < length && name[k] == t[k]) ++k;
    if (k == length) return {length, std::string_view(kNamedReferences[i].value, kNamedReferences[i].valueLength)};
    t = t.substr(0, k);
    hi = i;
  }
}

}  // namespace html
