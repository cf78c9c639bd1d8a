#include "modules/json/json.h"

#include "modules/memory/memory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

// The reader fills containers in place.
struct ValueAccess {
  static Value::Array& Items(Value& v) { return v.array_; }
  static Value::Object& Members(Value& v) { return v.object_; }
};

namespace {

constexpr std::size_t kMaxDepth = 10000;

using Byte = unsigned char;

// How an offending byte is shown inside single quotes in a syntax fault.
std::string QuoteChar(Byte c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string q = "'";
  switch (c) {
    case '\'': q += "\\'"; break;
    case '\\': q += "\\\\"; break;
    case '\a': q += "\\a"; break;
    case '\b': q += "\\b"; break;
    case '\f': q += "\\f"; break;
    case '\n': q += "\\n"; break;
    case '\r': q += "\\r"; break;
    case '\t': q += "\\t"; break;
    case '\v': q += "\\v"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        q += "\\x";
        q += kHex[c >> 4];
        q += kHex[c & 0xF];
      } else if (c < 0x80) {
        q += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {
        // U+0080..U+009F are controls, U+00A0 a no-break space, U+00AD a soft hyphen: none prints.
        q += "\\u00";
        q += kHex[c >> 4];
        q += kHex[c & 0xF];
      } else {
        // The character whose code point is the byte's value, as UTF-8.
        q += static_cast<char>(0xC0 | (c >> 6));
        q += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  q += '\'';
  return q;
}

Error EndOfInput() { return Error{"unexpected end of JSON input"}; }

Error Invalid(Byte c, std::string_view context) {
  std::string m = "invalid character ";
  m += QuoteChar(c);
  m += ' ';
  m += context;
  return Error{std::move(m)};
}

bool IsSpace(Byte c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool IsHex(Byte c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(Byte c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Length of the valid UTF-8 sequence (RFC 3629) starting at p, or 0 when the byte at p starts none.
std::size_t Utf8Length(const Byte* p, const Byte* end) {
  Byte c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i, Byte lo = 0x80, Byte hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void AppendUtf8(std::string& out, std::uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes that end a run of plain string content while reading: the quote, the backslash, and
// every byte above ASCII (it needs a UTF-8 check).
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    stop[static_cast<Byte>('"')] = true;
    stop[static_cast<Byte>('\\')] = true;
    for (int c = 0x80; c < 256; ++c) stop[c] = true;
  }
};
constexpr StringStops kStringStops;

// Bytes the syntax check must look at inside a string: quote, backslash, control bytes.
struct CheckStops {
  bool stop[256] = {};
  constexpr CheckStops() {
    stop[static_cast<Byte>('"')] = true;
    stop[static_cast<Byte>('\\')] = true;
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
  }
};
constexpr CheckStops kCheckStops;

// Bytes the writer cannot copy as they are.
struct WriteStops {
  bool stop[256] = {};
  constexpr WriteStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<Byte>('"')] = true;
    stop[static_cast<Byte>('\\')] = true;
    stop[static_cast<Byte>('<')] = true;
    stop[static_cast<Byte>('>')] = true;
    stop[static_cast<Byte>('&')] = true;
    for (int c = 0x80; c < 256; ++c) stop[c] = true;
  }
};
constexpr WriteStops kWriteStops;

const Byte* SkipBlank(const Byte* p, const Byte* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t Load8(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Marks (in the high bit of a byte, maybe also in higher bytes after a marked one) bytes equal to c.
std::uint64_t BytesEqual(std::uint64_t v, Byte c) {
  std::uint64_t x = v ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
// Marks bytes below 0x20, the same way.
std::uint64_t BytesBelowBlank(std::uint64_t v) { return (v - kOnes * 0x20) & ~v & kHighs; }

// The first byte from p on that `stop` marks, or end. `mask` marks such bytes in eight loaded at once;
// a mask may also mark bytes above a truly marked one, but its lowest mark is always exact.
template <class Mask>
const Byte* FindStop(const Byte* p, const Byte* end, const bool (&stop)[256], Mask mask) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      if (std::uint64_t m = mask(Load8(p)); m != 0) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
  }
  while (p != end && !stop[*p]) ++p;
  return p;
}

std::uint64_t CheckMask(std::uint64_t v) { return BytesEqual(v, '"') | BytesEqual(v, '\\') | BytesBelowBlank(v); }
std::uint64_t ReadMask(std::uint64_t v) { return BytesEqual(v, '"') | BytesEqual(v, '\\') | (v & kHighs); }
std::uint64_t WriteMask(std::uint64_t v) {
  return BytesBelowBlank(v) | BytesEqual(v, '"') | BytesEqual(v, '\\') | BytesEqual(v, '<') | BytesEqual(v, '>') |
         BytesEqual(v, '&') | (v & kHighs);
}

// Scans a string from its opening quote to the byte after its closing quote; nullptr with `err` set on
// a fault.
[[gnu::always_inline]] inline const Byte* CheckString(const Byte* p, const Byte* const end, std::optional<Error>& err) {
  ++p;  // the opening quote
  for (;;) {
    p = FindStop(p, end, kCheckStops.stop, CheckMask);
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    Byte c = *p++;
    if (c == '"') return p;
    if (c < 0x20) {
      err = Invalid(c, "in string literal");
      return nullptr;
    }
    // A backslash.
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    c = *p++;
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        for (int i = 0; i < 4; ++i, ++p) {
          if (p == end) {
            err = EndOfInput();
            return nullptr;
          }
          if (!IsHex(*p)) {
            err = Invalid(*p, "in \\u hexadecimal character escape");
            return nullptr;
          }
        }
        break;
      default:
        err = Invalid(c, "in string escape code");
        return nullptr;
    }
  }
}

// Scans a number from its first byte to the byte after it; nullptr with `err` set on a fault.
const Byte* CheckNumber(const Byte* p, const Byte* const end, std::optional<Error>& err) {
  if (*p == '-') {
    ++p;
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    if (!IsDigit(*p)) {
      err = Invalid(*p, "in numeric literal");
      return nullptr;
    }
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && IsDigit(*p)) ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    if (!IsDigit(*p)) {
      err = Invalid(*p, "after decimal point in numeric literal");
      return nullptr;
    }
    while (p != end && IsDigit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    if (!IsDigit(*p)) {
      err = Invalid(*p, "in exponent of numeric literal");
      return nullptr;
    }
    while (p != end && IsDigit(*p)) ++p;
  }
  return p;
}

// Scans a literal from its first byte; nullptr with `err` set on a fault.
const Byte* CheckLiteral(const Byte* p, const Byte* const end, std::string_view word, const char* const* contexts,
                         std::optional<Error>& err) {
  ++p;
  for (std::size_t i = 1; i < word.size(); ++i, ++p) {
    if (p == end) {
      err = EndOfInput();
      return nullptr;
    }
    if (*p != static_cast<Byte>(word[i])) {
      err = Invalid(*p, contexts[i - 1]);
      return nullptr;
    }
  }
  return p;
}

struct FoldPair {
  std::uint32_t from, to;
};
constexpr FoldPair kFolds[] = {
#include "modules/json/case_fold_table.inc"
};

std::uint32_t FoldRune(std::uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), r,
                             [](const FoldPair& f, std::uint32_t v) { return f.from < v; });
  return (it != std::end(kFolds) && it->from == r) ? it->to : r;
}

// Replaces an object's members by the same members with each key once, at its first place, holding the
// value given last.
void MergeDuplicateKeys(Value::Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  std::vector<std::size_t> first(n);
  bool duplicates = false;
  if (n <= 8) {
    for (std::size_t i = 0; i < n; ++i) {
      first[i] = i;
      for (std::size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          first[i] = j;
          duplicates = true;
          break;
        }
      }
    }
  } else {
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto [it, inserted] = seen.emplace(members[i].first, i);
      first[i] = it->second;
      duplicates |= !inserted;
    }
  }
  if (!duplicates) return;
  Value::Object merged;
  std::vector<std::size_t> place(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == i) {
      place[i] = merged.size();
      merged.push_back(std::move(members[i]));
    } else {
      merged[place[first[i]]].second = std::move(members[i].second);
    }
  }
  members = std::move(merged);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Syntax check

result::Result<void, Error> CheckSyntax(std::string_view text) { return detail::CheckSyntax(text, nullptr); }

result::Result<void, Error> detail::CheckSyntax(std::string_view text, std::size_t* topElements) {
  std::size_t elements = 0;  // of a top-level array
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  std::vector<bool> inObject;  // one entry per open container
  inObject.reserve(64);

  static constexpr const char* kTrue[] = {"in literal true (expecting 'r')", "in literal true (expecting 'u')",
                                          "in literal true (expecting 'e')"};
  static constexpr const char* kFalse[] = {
      "in literal false (expecting 'a')", "in literal false (expecting 'l')", "in literal false (expecting 's')",
      "in literal false (expecting 'e')"};
  static constexpr const char* kNull[] = {"in literal null (expecting 'u')", "in literal null (expecting 'l')",
                                          "in literal null (expecting 'l')"};

  std::optional<Error> err;
value:
  p = SkipBlank(p, end);
  if (p == end) return EndOfInput();
  switch (*p) {
    case '{':
      if (inObject.size() >= kMaxDepth) return Invalid(*p, "exceeded max depth");
      inObject.push_back(true);
      ++p;
      p = SkipBlank(p, end);
      if (p == end) return EndOfInput();
      if (*p == '}') {
        ++p;
        inObject.pop_back();
        goto after_value;
      }
      goto key;
    case '[':
      if (inObject.size() >= kMaxDepth) return Invalid(*p, "exceeded max depth");
      inObject.push_back(false);
      ++p;
      p = SkipBlank(p, end);
      if (p == end) return EndOfInput();
      if (*p == ']') {
        ++p;
        inObject.pop_back();
        goto after_value;
      }
      if (inObject.size() == 1) elements = 1;
      goto value;
    case '"':
      p = CheckString(p, end, err);
      break;
    case 't':
      p = CheckLiteral(p, end, "true", kTrue, err);
      break;
    case 'f':
      p = CheckLiteral(p, end, "false", kFalse, err);
      break;
    case 'n':
      p = CheckLiteral(p, end, "null", kNull, err);
      break;
    default:
      if (*p == '-' || IsDigit(*p)) {
        p = CheckNumber(p, end, err);
        break;
      }
      return Invalid(*p, "looking for beginning of value");
  }
  if (!p) return std::move(*err);
after_value:
  p = SkipBlank(p, end);
  if (inObject.empty()) {
    if (p != end) return Invalid(*p, "after top-level value");
    if (topElements) *topElements = elements;
    return {};
  }
  if (p == end) return EndOfInput();
  if (inObject.back()) {
    if (*p == ',') {
      ++p;
      p = SkipBlank(p, end);
      if (p == end) return EndOfInput();
      goto key;
    }
    if (*p == '}') {
      ++p;
      inObject.pop_back();
      goto after_value;
    }
    return Invalid(*p, "after object key:value pair");
  }
  if (*p == ',') {
    ++p;
    if (inObject.size() == 1) ++elements;
    goto value;
  }
  if (*p == ']') {
    ++p;
    inObject.pop_back();
    goto after_value;
  }
  return Invalid(*p, "after array element");
key:
  if (*p != '"') return Invalid(*p, "looking for beginning of object key string");
  if (!(p = CheckString(p, end, err))) return std::move(*err);
  p = SkipBlank(p, end);
  if (p == end) return EndOfInput();
  if (*p != ':') return Invalid(*p, "after object key");
  ++p;
  goto value;
}

// ---------------------------------------------------------------------------------------------
// Reader over checked text

namespace detail {

void Reader::SkipString() {
  ++p_;
  for (;;) {
    const void* q = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
    const Byte* quote = static_cast<const Byte*>(q);
    // The quote ends the string unless an odd number of backslashes stands before it.
    const Byte* b = quote;
    while (b != p_ && b[-1] == '\\') --b;
    p_ = quote + 1;
    if (((quote - b) & 1) == 0) return;
  }
}

void Reader::SkipValue() {
  SkipSpace();
  Byte c = *p_;
  if (c == '"') {
    SkipString();
    return;
  }
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    for (;;) {
      c = *p_;
      if (c == '"') {
        SkipString();
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return;
      }
    }
  }
  while (p_ != end_ && !IsSpace(*p_) && *p_ != ',' && *p_ != ']' && *p_ != '}') ++p_;
}

std::string_view Reader::ReadKey() {
  SkipSpace();
  const Byte* start = p_ + 1;
  const Byte* q = FindStop(start, end_, kStringStops.stop, ReadMask);
  std::string_view key;
  if (*q == '"') {
    key = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    ReadString(keyScratch_);
    key = keyScratch_;
  }
  SkipSpace();
  ++p_;  // the colon
  return key;
}

void Reader::ReadString(std::string& out) {
  ++p_;  // the opening quote
  // Most texts hold no escape and only valid UTF-8: found in one scan and taken in one piece. Otherwise
  // the valid part before the first escape or bad byte is kept, and the rest is read piece by piece.
  const Byte* q = p_;
  for (;;) {
    q = FindStop(q, end_, kStringStops.stop, ReadMask);
    if (*q == '"') {
      out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
      p_ = q + 1;
      return;
    }
    if (*q == '\\') break;
    std::size_t n = Utf8Length(q, end_);
    if (n == 0) break;
    q += n;
  }
  out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
  p_ = q;
  for (;;) {
    const Byte* run = p_;
    p_ = FindStop(p_, end_, kStringStops.stop, ReadMask);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    Byte c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c >= 0x80) {
      std::size_t n = Utf8Length(p_, end_);
      if (n == 0) {
        out += kReplacement;
        ++p_;
      } else {
        out.append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
      }
      continue;
    }
    // A backslash; the syntax check has vouched for what follows.
    c = p_[1];
    p_ += 2;
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [](const Byte* h) {
          return static_cast<std::uint32_t>(HexValue(h[0]) << 12 | HexValue(h[1]) << 8 | HexValue(h[2]) << 4 |
                                            HexValue(h[3]));
        };
        std::uint32_t r = hex4(p_);
        p_ += 4;
        if (r >= 0xD800 && r < 0xE000) {
          // Only a high surrogate directly followed by an escaped low one forms a pair.
          if (r < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && IsHex(p_[2]) && IsHex(p_[3]) &&
              IsHex(p_[4]) && IsHex(p_[5])) {
            std::uint32_t low = hex4(p_ + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              p_ += 6;
              AppendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
          }
          out += kReplacement;
          break;
        }
        AppendUtf8(out, r);
        break;
      }
      default: out += static_cast<char>(c); break;  // " \ /
    }
  }
}

void Reader::ReadValue(Value& out) {
  std::vector<Value*> open;  // containers being filled, innermost last
  Value* target = &out;
  for (;;) {
    // One value into *target.
    SkipSpace();
    Byte c = *p_;
    bool opened = false;
    switch (c) {
      case '"': {
        std::string s;
        ReadString(s);
        *target = Value::String(std::move(s));
        break;
      }
      case 't': p_ += 4; *target = Value::Boolean(true); break;
      case 'f': p_ += 5; *target = Value::Boolean(false); break;
      case 'n': p_ += 4; *target = Value(); break;
      case '{':
        *target = Value::ObjectOf({});
        if (BeginObject()) {
          open.push_back(target);
          std::string_view key = ReadKey();
          ValueAccess::Members(*target).emplace_back(std::string(key), Value());
          target = &ValueAccess::Members(*target).back().second;
          opened = true;
        }
        break;
      case '[':
        *target = Value::ArrayOf({});
        if (BeginArray()) {
          open.push_back(target);
          ValueAccess::Items(*target).emplace_back();
          target = &ValueAccess::Items(*target).back();
          opened = true;
        }
        break;
      default: {
        const Byte* start = p_;
        while (p_ != end_ && !IsSpace(*p_) && *p_ != ',' && *p_ != ']' && *p_ != '}') ++p_;
        *target = Value::Number(std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)));
        break;
      }
    }
    if (opened) continue;
    // The value is complete: go on in the innermost open container, closing those that end here.
    for (;;) {
      if (open.empty()) return;
      Value* container = open.back();
      if (container->IsObject()) {
        if (NextMember()) {
          std::string_view key = ReadKey();
          ValueAccess::Members(*container).emplace_back(std::string(key), Value());
          target = &ValueAccess::Members(*container).back().second;
          break;
        }
        MergeDuplicateKeys(ValueAccess::Members(*container));
      } else {
        if (NextElement()) {
          ValueAccess::Items(*container).emplace_back();
          target = &ValueAccess::Items(*container).back();
          break;
        }
      }
      open.pop_back();
    }
  }
}

void Reader::TypeFault(Kind found, std::string_view owner, std::string (*typeName)()) {
  if (fault) return;
  static constexpr std::string_view kKinds[] = {"null", "bool", "number", "string", "array", "object"};
  std::string m = "json: cannot unmarshal ";
  m += kKinds[static_cast<int>(found)];
  if (owner.empty()) {
    m += " into value of type ";
  } else {
    m += " into field ";
    m += owner;
    for (std::size_t i = 0; i < path.size(); ++i) {
      m += '.';
      m += path[i];
    }
    m += " of type ";
  }
  m += typeName();
  fault = Error{std::move(m)};
}

void FoldCase(std::string_view in, std::string& out) {
  out.clear();
  const Byte* p = reinterpret_cast<const Byte*>(in.data());
  const Byte* end = p + in.size();
  while (p != end) {
    if (*p < 0x80) {
      Byte c = *p++;
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
      continue;
    }
    std::size_t n = Utf8Length(p, end);
    if (n == 0) {
      out += kReplacement;
      ++p;
      continue;
    }
    std::uint32_t r = p[0] & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) r = (r << 6) | (p[i] & 0x3F);
    p += n;
    AppendUtf8(out, FoldRune(r));
  }
}

// The escape of every ASCII byte the writer cannot copy as it is, padded to eight bytes so that it is
// stored in one move.
struct Escapes {
  char text[0x80][8] = {};
  unsigned char size[0x80] = {};
  constexpr Escapes() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x80; ++c) {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      for (int i = 0; i < 6; ++i) text[c][i] = u[i];
      size[c] = 6;
    }
    const char shortForms[][2] = {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    for (const auto& f : shortForms) {
      const auto c = static_cast<unsigned char>(f[0]);
      text[c][0] = '\\';
      text[c][1] = f[1];
      for (int i = 2; i < 8; ++i) text[c][i] = 0;
      size[c] = 2;
    }
  }
};
constexpr Escapes kEscapes;

// The length of one stop of the writer below at p (a byte that needs an escape, or a non-ASCII
// character), its output length in *written.
inline std::size_t StopAt(const Byte* p, const Byte* end, std::size_t* written) {
  const Byte c = *p;
  if (c < 0x80) {
    *written = kEscapes.size[c];
    return 1;
  }
  const std::size_t n = Utf8Length(p, end);
  if (n == 0) {
    *written = 6;  // "\ufffd"
    return 1;
  }
  *written = n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9) ? 6 : n;
  return n;
}

std::size_t QuotedLength(std::string_view text) {
  // Every ASCII byte adds its own output length from a table, eight at a time while none of the
  // eight is above ASCII; the rest go through the writer's own rule.
  static constexpr auto kAsciiLength = [] {
    std::array<std::uint8_t, 0x80> t{};
    for (int c = 0; c < 0x80; ++c) t[c] = kWriteStops.stop[c] ? kEscapes.size[c] : 1;
    return t;
  }();
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  std::size_t length = 2;
  while (p != end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold neither bytes above ASCII nor control characters but the
    // line feed: each is written as one byte, "<", ">" and "&" as six, '"', "\" and LF as two. What
    // each adds beyond one byte is summed per lane, and the lanes are summed before one can overflow
    // and at the end.
    __m128i extra = _mm_setzero_si128();
    for (int blocks = 0; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed, the bytes above ASCII are below the blank too.
      const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      if (_mm_movemask_epi8(_mm_andnot_si128(lf, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))) != 0) break;
      const __m128i six = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
      const __m128i two =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), lf);
      extra = _mm_add_epi8(extra, _mm_or_si128(_mm_and_si128(six, _mm_set1_epi8(5)), _mm_and_si128(two, _mm_set1_epi8(1))));
      length += 16;
      if (++blocks == 50) {
        const __m128i sums = _mm_sad_epu8(extra, _mm_setzero_si128());
        length += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        extra = _mm_setzero_si128();
        blocks = 0;
      }
    }
    const __m128i sums = _mm_sad_epu8(extra, _mm_setzero_si128());
    length += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    if (p == end) break;
#endif
    if (end - p >= 8 && (Load8(p) & kHighs) == 0) {
      length += kAsciiLength[p[0]] + kAsciiLength[p[1]] + kAsciiLength[p[2]] + kAsciiLength[p[3]] +
                kAsciiLength[p[4]] + kAsciiLength[p[5]] + kAsciiLength[p[6]] + kAsciiLength[p[7]];
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      length += kAsciiLength[*p++];
      continue;
    }
    std::size_t written = 0;
    p += StopAt(p, end, &written);
    length += written;
  }
  return length;
}

#if defined(__SSE2__)
// Marks the bytes the writer stops at: control characters, '"', "\\", "<", ">", "&" and (signed,
// below the blank) every byte above ASCII.
inline __m128i StopsOf(__m128i v) {
  return _mm_or_si128(
      _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
}
#endif

// Writes straight into the string's storage, eight bytes at a time between the bytes that need an
// escape: long HTML bodies hold such a byte every few bytes, and growing the string by one append per
// piece cost several times the copying itself. The quoted length is counted first, so the string grows
// once, to what it needs (a long body is written into exactly the storage Marshal set aside for it).
void AppendQuoted(std::string& out, std::string_view text) {
  // A run of sixteen or eight is stored whole, though only the bytes before its first stop count:
  // that much input is left, so at least that much output. An escape is stored padded to eight
  // bytes, which is the room kept behind the end until the last step.
  constexpr std::size_t kSlack = 8;
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  std::size_t written = out.size();
  const std::size_t length = QuotedLength(text);
  if (out.capacity() < written + length + kSlack) out.reserve(std::max(written + length + kSlack, 2 * out.size()));
  out.resize(written + length + kSlack);
  out[written++] = '"';
  while (p != end) {
    char* o = out.data() + written;
#if defined(__SSE2__)
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(StopsOf(v)));
      if (m == 0) {
        p += 16;
        written += 16;
        continue;
      }
      // The ASCII stops of the block are escaped one after another. Sixteen bytes of input are
      // stored at the output's end after each, so the bytes up to the next stop are in place.
      std::size_t at = 0;  // bytes of the block taken; o is where the input from p + at goes
      bool above = false;  // the stop at p + at is above ASCII, for the general step below
      for (;;) {
        const auto i = static_cast<std::size_t>(std::countr_zero(m));
        o += i - at;
        written += i - at;
        at = i;
        const Byte c = p[i];
        if (c >= 0x80) {
          above = true;
          break;
        }
        std::memcpy(o, kEscapes.text[c], 8);
        o += kEscapes.size[c];
        written += kEscapes.size[c];
        ++at;
        m &= m - 1;
        if (m == 0 || end - (p + at) < 16) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
      }
      p += at;
      if (!above) continue;
    } else
#endif
    if (end - p >= 8) {
      const std::uint64_t m = WriteMask(Load8(p));
      std::memcpy(o, p, 8);  // only the bytes before the first stop count
      if (m == 0) {
        p += 8;
        written += 8;
        continue;
      }
      const std::size_t run = static_cast<std::size_t>(std::countr_zero(m) >> 3);
      p += run;
      written += run;
      o += run;
    } else if (!kWriteStops.stop[*p]) {
      *o = static_cast<char>(*p++);
      ++written;
      continue;
    }
    const Byte c = *p;
    std::size_t n = 0;
    const std::size_t consumed = StopAt(p, end, &n);
    if (c < 0x80) {
      std::memcpy(o, kEscapes.text[c], 8);  // only the escape's own bytes count
    } else if (n == consumed) {
      std::memcpy(o, p, n);
    } else if (consumed == 1) {
      std::memcpy(o, "\\ufffd", 6);
    } else {
      std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
    }
    p += consumed;
    written += n;
  }
  out[written++] = '"';
  out.resize(written);
}

void ReserveOutput(std::string& out, std::size_t bytes) {
  out.reserve(bytes);
  memory::AdviseHugePages(out.data(), out.capacity());
}

void AdviseHugePages(void* data, std::size_t bytes) { memory::AdviseHugePages(data, bytes); }

std::size_t ValueLength(const Value& value) {
  // Values are carried through unchanged and seldom set; writing one aside is simple and exact.
  std::string text;
  AppendValue(text, value);
  return text.size();
}

void AppendValue(std::string& out, const Value& value) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> open;
  const Value* v = &value;
  for (;;) {
    switch (v->kind()) {
      case Kind::Null: out += "null"; break;
      case Kind::Bool: out += v->AsBool() ? "true" : "false"; break;
      case Kind::Number: out += v->NumberText(); break;
      case Kind::String: AppendQuoted(out, v->AsString()); break;
      case Kind::Array: out += '['; open.push_back({v, 0}); break;
      case Kind::Object: out += '{'; open.push_back({v, 0}); break;
    }
    // Find the next value to write, closing finished containers.
    v = nullptr;
    while (!open.empty()) {
      Frame& f = open.back();
      if (f.next < f.container->size()) {
        if (f.next) out += ',';
        if (f.container->IsArray()) {
          v = &f.container->AsArray()[f.next];
        } else {
          const auto& m = f.container->AsObject()[f.next];
          AppendQuoted(out, m.first);
          out += ':';
          v = &m.second;
        }
        ++f.next;
        break;
      }
      out += f.container->IsArray() ? ']' : '}';
      open.pop_back();
    }
    if (!v) return;
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Value

Value Value::Boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::String(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::ArrayOf(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.array_ = std::move(items);
  return v;
}

Value Value::ObjectOf(Object members) {
  Value v;
  v.kind_ = Kind::Object;
  v.object_ = std::move(members);
  MergeDuplicateKeys(v.object_);
  return v;
}

const std::string& Value::AsString() const {
  static const std::string kEmpty;
  return kind_ == Kind::String ? text_ : kEmpty;
}

const std::string& Value::NumberText() const {
  static const std::string kEmpty;
  return kind_ == Kind::Number ? text_ : kEmpty;
}

const Value* Value::Find(std::string_view key) const {
  for (const auto& m : object_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Value::Set(std::string key, Value value) {
  if (kind_ != Kind::Object) *this = ObjectOf({});
  for (auto& m : object_) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  object_.emplace_back(std::move(key), std::move(value));
}

void Value::Append(Value value) {
  if (kind_ != Kind::Array) *this = ArrayOf({});
  array_.push_back(std::move(value));
}

void Value::CopyShallowFrom(const Value& other) {
  kind_ = other.kind_;
  bool_ = other.bool_;
  text_ = other.text_;
}

Value::Value(const Value& other) {
  // Copy level by level with an explicit list of pending (copy, original) pairs. Each container's
  // children are reserved up front, so the pointers into them stay valid.
  std::vector<std::pair<Value*, const Value*>> pending;
  pending.emplace_back(this, &other);
  while (!pending.empty()) {
    auto [dst, src] = pending.back();
    pending.pop_back();
    dst->CopyShallowFrom(*src);
    if (src->kind_ == Kind::Array) {
      dst->array_.resize(src->array_.size());
      for (std::size_t i = 0; i < src->array_.size(); ++i) pending.emplace_back(&dst->array_[i], &src->array_[i]);
    } else if (src->kind_ == Kind::Object) {
      dst->object_.resize(src->object_.size());
      for (std::size_t i = 0; i < src->object_.size(); ++i) {
        dst->object_[i].first = src->object_[i].first;
        pending.emplace_back(&dst->object_[i].second, &src->object_[i].second);
      }
    }
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      text_(std::move(other.text_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  other.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value old(std::move(*this));  // destroyed without recursion below
    kind_ = other.kind_;
    bool_ = other.bool_;
    text_ = std::move(other.text_);
    array_ = std::move(other.array_);
    object_ = std::move(other.object_);
    other.kind_ = Kind::Null;
  }
  return *this;
}

void Value::MoveChildrenInto(std::vector<Value>& out) {
  for (auto& v : array_) {
    if (!v.array_.empty() || !v.object_.empty()) out.push_back(std::move(v));
  }
  array_.clear();
  for (auto& m : object_) {
    if (!m.second.array_.empty() || !m.second.object_.empty()) out.push_back(std::move(m.second));
  }
  object_.clear();
}

Value::~Value() {
  if (array_.empty() && object_.empty()) return;
  // Flatten the tree into a list, so that no destructor below this one has children of its own.
  std::vector<Value> pending;
  MoveChildrenInto(pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    v.MoveChildrenInto(pending);
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind_ != y->kind_ || x->AsBool() != y->AsBool() || x->AsString() != y->AsString() ||
        x->NumberText() != y->NumberText() || x->array_.size() != y->array_.size() ||
        x->object_.size() != y->object_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x->array_.size(); ++i) pending.emplace_back(&x->array_[i], &y->array_[i]);
    for (std::size_t i = 0; i < x->object_.size(); ++i) {
      if (x->object_[i].first != y->object_[i].first) return false;
      pending.emplace_back(&x->object_[i].second, &y->object_[i].second);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

result::Result<Value, Error> Parse(std::string_view text) {
  if (auto syntax = CheckSyntax(text); !syntax) return std::move(syntax).error();
  detail::Reader reader(text, 0);
  Value v;
  reader.ReadValue(v);
  return v;
}

std::string QuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  detail::AppendQuoted(out, text);
  return out;
}

}  // namespace json
