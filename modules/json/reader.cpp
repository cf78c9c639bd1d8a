// The reader over a text that has passed the syntax check: strings, skipping, value trees, type faults.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/json/json.h"
#include "modules/json/scan.h"
#include "modules/json/value_merge.h"
#include "modules/utf8/utf8.h"

namespace json {

// The reader fills containers in place.
struct ValueAccess {
  static Value::Array& Items(Value& v) { return v.array_; }
  static Value::Object& Members(Value& v) { return v.object_; }
};

namespace detail {
namespace {

std::uint32_t Hex4(const Byte* h) {
  return static_cast<std::uint32_t>(HexValue(h[0]) << 12 | HexValue(h[1]) << 8 | HexValue(h[2]) << 4 | HexValue(h[3]));
}

}  // namespace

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
  const Byte* q = FindStop(start, end_, kStringStops, ReadMask);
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

[[gnu::always_inline]] inline void Reader::ReadEscape(std::string& out) {
  // The syntax check has vouched for what follows the backslash.
  const Byte c = p_[1];
  p_ += 2;
  switch (c) {
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: out += static_cast<char>(c); return;  // " \ /
  }
  const std::uint32_t r = Hex4(p_);
  p_ += 4;
  if (r < 0xD800 || r >= 0xE000) {
    utf8::Append(out, r);
    return;
  }
  // Only a high surrogate directly followed by an escaped low one forms a pair.
  if (r < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && IsHex(p_[2]) && IsHex(p_[3]) && IsHex(p_[4]) &&
      IsHex(p_[5])) {
    const std::uint32_t low = Hex4(p_ + 2);
    if (low >= 0xDC00 && low < 0xE000) {
      p_ += 6;
      utf8::Append(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
      return;
    }
  }
  out += utf8::kReplacement;
}

void Reader::ReadString(std::string& out) {
  ++p_;  // the opening quote
  // Most texts hold no escape and only valid UTF-8: found in one scan and taken in one piece. Otherwise
  // the valid part before the first escape or bad byte is kept, and the rest is read piece by piece.
  const Byte* q = p_;
  for (;;) {
    q = FindStop(q, end_, kStringStops, ReadMask);
    if (*q == '"') {
      out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
      p_ = q + 1;
      return;
    }
    if (*q == '\\') break;
    const utf8::Sequence s = utf8::DecodeAt(q, end_);
    if (!s.valid) break;
    q += s.length;
  }
  out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
  p_ = q;
  ReadStringPieces(out);
}

void Reader::ReadStringPieces(std::string& out) {
  for (;;) {
    const Byte* run = p_;
    p_ = FindStop(p_, end_, kStringStops, ReadMask);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    const Byte c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c >= 0x80) {
      const utf8::Sequence s = utf8::DecodeAt(p_, end_);
      if (!s.valid) {
        out += utf8::kReplacement;  // each ill-formed byte on its own
        ++p_;
      } else {
        out.append(reinterpret_cast<const char*>(p_), s.length);
        p_ += s.length;
      }
      continue;
    }
    ReadEscape(out);
  }
}

// The value at the cursor into *target; a container that is not empty is opened, its first slot
// returned. Else nullptr: the value is complete.
Value* Reader::StartValue(Value* target, std::vector<Value*>& open) {
  SkipSpace();
  switch (*p_) {
    case '"': {
      std::string s;
      ReadString(s);
      *target = Value::String(std::move(s));
      return nullptr;
    }
    case 't':
      p_ += 4;
      *target = Value::Boolean(true);
      return nullptr;
    case 'f':
      p_ += 5;
      *target = Value::Boolean(false);
      return nullptr;
    case 'n':
      p_ += 4;
      *target = Value();
      return nullptr;
    case '{':
      *target = Value::ObjectOf({});
      if (!BeginObject()) return nullptr;
      open.push_back(target);
      return &ValueAccess::Members(*target).emplace_back(std::string(ReadKey()), Value()).second;
    case '[':
      *target = Value::ArrayOf({});
      if (!BeginArray()) return nullptr;
      open.push_back(target);
      return &ValueAccess::Items(*target).emplace_back();
    default: {
      const Byte* start = p_;
      while (p_ != end_ && !IsSpace(*p_) && *p_ != ',' && *p_ != ']' && *p_ != '}') ++p_;
      *target = Value::Number(std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)));
      return nullptr;
    }
  }
}

// After a complete value: the next slot of the innermost open container, closing those that end here;
// nullptr when the outermost value is complete.
Value* Reader::NextSlot(std::vector<Value*>& open) {
  while (!open.empty()) {
    Value* container = open.back();
    if (container->IsObject()) {
      if (NextMember()) {
        return &ValueAccess::Members(*container).emplace_back(std::string(ReadKey()), Value()).second;
      }
      MergeDuplicateKeys(ValueAccess::Members(*container));
    } else if (NextElement()) {
      return &ValueAccess::Items(*container).emplace_back();
    }
    open.pop_back();
  }
  return nullptr;
}

void Reader::ReadValue(Value& out) {
  std::vector<Value*> open;  // containers being filled, innermost last
  Value* target = &out;
  while (target) {
    Value* inner = StartValue(target, open);
    target = inner ? inner : NextSlot(open);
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

}  // namespace detail

Kind RawValue::kind() const {
  if (text.empty()) return Kind::Null;
  return detail::KindOfLeadByte(static_cast<unsigned char>(text.front()));
}

std::optional<RawValue> FindMember(const CheckedText& text, std::string_view key) {
  detail::Reader reader(text.Text(), 0);
  if (reader.PeekKind() != Kind::Object || !reader.BeginObject()) return std::nullopt;
  std::optional<RawValue> found;
  do {
    const bool match = reader.ReadKey() == key;
    const std::string_view value = reader.SkipRaw();
    if (match) found = RawValue{value};
  } while (reader.NextMember());
  return found;
}

result::Result<Value, Error> Parse(std::string_view text) {
  if (auto syntax = CheckSyntax(text); !syntax) return std::move(syntax).error();
  detail::Reader reader(text, 0);
  Value v;
  reader.ReadValue(v);
  return v;
}

}  // namespace json
