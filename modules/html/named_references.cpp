#include "modules/html/named_references.h"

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

// The byte of row i at position k, or -1 when its name is only k long: within a range of rows that
// share their first k bytes, this key ascends.
int KeyAt(std::size_t i, std::size_t k) {
  const NamedReference& r = kNamedReferences[i];
  return k < r.length ? static_cast<unsigned char>(kReferenceNames[r.offset + k]) : -1;
}

}  // namespace

NamedReferenceMatch MatchNamedReference(std::string_view text) {
  NamedReferenceMatch match;
  // [lo, hi): the rows whose names begin with the k bytes of text read so far.
  std::size_t lo = 0, hi = kCount;
  const std::size_t limit = text.size() < kLongestReferenceName ? text.size() : kLongestReferenceName;
  for (std::size_t k = 0; k < limit; ++k) {
    const int c = static_cast<unsigned char>(text[k]);
    // The first row with a byte >= c at k, then the first with a byte > c.
    std::size_t a = lo, b = hi;
    while (a < b) {
      const std::size_t m = a + (b - a) / 2;
      if (KeyAt(m, k) < c) {
        a = m + 1;
      } else {
        b = m;
      }
    }
    lo = a;
    b = hi;
    while (a < b) {
      const std::size_t m = a + (b - a) / 2;
      if (KeyAt(m, k) <= c) {
        a = m + 1;
      } else {
        b = m;
      }
    }
    hi = a;
    if (lo == hi) break;
    // A name of exactly k + 1 bytes sorts before the longer ones that extend it.
    const NamedReference& first = kNamedReferences[lo];
    if (first.length == k + 1) {
      match.length = k + 1;
      match.value = std::string_view(first.value, first.valueLength);
    }
  }
  return match;
}

}  // namespace html
