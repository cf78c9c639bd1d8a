// Character references: named ones from the standard's table, numeric ones with its replacement
// rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/html/named_references.h"
#include "modules/html/tokenizer_impl.h"
#include "modules/utf8/utf8.h"

namespace html::detail {
namespace {

// What numeric references to 0x80-0x9F stand for (windows-1252); 0 where the code point stays.
constexpr std::uint16_t kC1Replacements[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                               0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The code point a numeric reference stands for; values above 0x10FFFF arrive as 0x110000.
std::uint32_t NumericReferenceValue(std::uint32_t v) {
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  if (v >= 0x80 && v <= 0x9F && kC1Replacements[v - 0x80] != 0) return kC1Replacements[v - 0x80];
  return v;
}

}  // namespace

template <class Sink>
const char* TokenizerImpl::CharacterReference(const char* amp, Sink& out, bool inAttribute) {
  const char* q = amp + 1;
  if (q == end) {
    out.Input(amp, q);
    return q;
  }
  if (IsAlnum(*q)) {
    const NamedReferenceMatch m = MatchNamedReference({q, static_cast<std::size_t>(end - q)});
    // Without a match the "&" stays, and the letters and digits after it are read as they come.
    if (m.length == 0) {
      out.Input(amp, q);
      return q;
    }
    const char* after = q + m.length;
    // In an attribute value, a name without ";" that runs on into "=" or a letter or digit is
    // taken as written (query strings in URLs).
    if (inAttribute && after[-1] != ';' && after < end && (*after == '=' || IsAlnum(*after))) {
      out.Input(amp, after);
      return after;
    }
    out.Other(m.value);
    return after;
  }
  if (*q != '#') {
    out.Input(amp, q);
    return q;
  }
  const char* r = q + 1;
  const bool hex = r < end && (*r == 'x' || *r == 'X');
  const char* digits = hex ? r + 1 : r;
  const char* d = digits;
  std::uint32_t v = 0;  // stops growing above the last code point
  if (hex) {
    for (int h; d < end && (h = HexValue(*d)) >= 0; ++d) {
      v = v * 16 + static_cast<std::uint32_t>(h);
      if (v > 0x10FFFF) v = 0x110000;
    }
  } else {
    for (; d < end && IsDigit(*d); ++d) {
      v = v * 10 + static_cast<std::uint32_t>(*d - '0');
      if (v > 0x10FFFF) v = 0x110000;
    }
  }
  if (d == digits) {
    // "&#" or "&#x" without digits is text.
    out.Input(amp, digits);
    return digits;
  }
  if (d < end && *d == ';') ++d;
  char buf[4];
  out.Other(utf8::Encode(NumericReferenceValue(v), buf));
  return d;
}

template const char* TokenizerImpl::CharacterReference(const char* amp, TextRun& out, bool inAttribute);
template const char* TokenizerImpl::CharacterReference(const char* amp, StringSink& out, bool inAttribute);

}  // namespace html::detail
