// Template part of the JSON reader and writer: the per-type codecs that the field tables drive.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Included from modules/json/json.h only.

namespace json::detail {

// The kind of a checked value, told by its first byte.
inline Kind KindOfLeadByte(unsigned char c) {
  switch (c) {
    case '"': return Kind::String;
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// Walks a text that has passed the syntax check. It trusts that check, so it never meets a malformed
// token; the only faults it records are type faults, the first one kept.
class Reader {
 public:
  // `topElements`: how many elements the text's top-level array has, when it is one.
  Reader(std::string_view text, std::size_t topElements)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), topElements_(topElements) {
    SkipSpace();
    if (p_ != end_ && *p_ == '[') topArray_ = p_;
  }

  // The element count of the array at the cursor when it is the top-level one (to size a list once),
  // else 0.
  std::size_t TopLevelElements() const { return p_ == topArray_ ? topElements_ : 0; }

  // The kind of the value at the cursor (whitespace skipped).
  Kind PeekKind() {
    SkipSpace();
    return KindOfLeadByte(*p_);
  }
  // Consumes "null".
  void SkipNull() { p_ += 4; }
  // Consumes one whole value of any kind, without recursion.
  void SkipValue();
  // The same, giving back the value's text as it stands.
  std::string_view SkipRaw() {
    SkipSpace();
    const unsigned char* start = p_;
    SkipValue();
    return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)};
  }

  // At "{": consumes it; false when the object is empty (its "}" consumed too).
  bool BeginObject() {
    ++p_;
    SkipSpace();
    if (*p_ == '}') {
      ++p_;
      return false;
    }
    return true;
  }
  // Reads the next key and its ":"; the view lives until the next key is read.
  std::string_view ReadKey();
  // After a member's value: true after a ",", false after the closing "}".
  bool NextMember() {
    SkipSpace();
    return *p_++ == ',';
  }
  // At "[": consumes it; false when the array is empty.
  bool BeginArray() {
    ++p_;
    SkipSpace();
    if (*p_ == ']') {
      ++p_;
      return false;
    }
    return true;
  }
  // After an element: true after a ",", false after the closing "]".
  bool NextElement() { return NextMember(); }

  // At a string: its unescaped text replaces `out`.
  void ReadString(std::string& out);
  // Any value, built as a tree without recursion.
  void ReadValue(Value& out);

  // Records a type fault for the value at the cursor unless one is recorded already. `owner` is the
  // record owning the field being read, empty for an element or the top level.
  void TypeFault(Kind found, std::string_view owner, std::string (*typeName)());

  std::vector<std::string_view> path;  // keys of the fields being read, outermost first
  std::optional<Error> fault;
  std::string foldScratch;  // a key folded for matching; free again once its field is chosen

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  void SkipString();
  // The rest of a string whose first escape or ill-formed byte is at the cursor.
  void ReadStringPieces(std::string& out);
  // At a backslash: the escaped character (a surrogate pair taken together; a lone surrogate U+FFFD).
  void ReadEscape(std::string& out);
  Value* StartValue(Value* target, std::vector<Value*>& open);
  Value* NextSlot(std::vector<Value*>& open);

  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* topArray_ = nullptr;
  std::size_t topElements_ = 0;
  std::string keyScratch_;
};

// The syntax check, also counting the elements of a top-level array.
result::Result<void, Error> CheckSyntax(std::string_view text, std::size_t* topElements);
// Unicode simple case folding of a valid UTF-8 text.
void FoldCase(std::string_view in, std::string& out);
// Appends `text` as a JSON string, and a value tree. Both write into the string's own storage and grow
// it as they go, whatever its capacity: room reserved beforehand only saves them growing it.
void AppendQuoted(std::string& out, std::string_view text);
void AppendValue(std::string& out, const Value& value);
// How many bytes AppendQuoted and AppendValue write, for reserving the room beforehand.
std::size_t QuotedLength(std::string_view text);
// Sets aside storage for the whole text Marshal writes.
void ReserveOutput(std::string& out, std::size_t bytes);
std::size_t ValueLength(const Value& value);
// CountedLength for a value tree.
std::size_t ValueCounted(const Value& value);
// The writer stores up to this many bytes in one step, and needs that much room behind the output.
inline constexpr std::size_t kWriteStep = 8;

template <class T>
struct Codec;

// Keys are short; a plain loop beats a library call here.
inline bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class T>
concept IsRecord = requires {
  Record<T>::Fields;
  Record<T>::Name;
};

template <class T>
constexpr bool ExactKeys() {
  if constexpr (requires { Record<T>::ExactKeys; }) {
    return Record<T>::ExactKeys;
  } else {
    return false;
  }
}

template <>
struct Codec<std::string> {
  static std::string TypeName() { return "string"; }
  static void Read(Reader& r, std::string& out, std::string_view owner) {
    Kind k = r.PeekKind();
    if (k == Kind::String) {
      r.ReadString(out);
    } else if (k == Kind::Null) {
      r.SkipNull();
    } else {
      r.TypeFault(k, owner, &TypeName);
      r.SkipValue();
    }
  }
  static void Write(std::string& out, const std::string& v) { AppendQuoted(out, v); }
  static std::size_t Length(const std::string& v) { return QuotedLength(v); }
  static std::size_t Counted(const std::string& v) { return CountedLength(v); }
  static bool Empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<Value> {
  static std::string TypeName() { return "value"; }
  static void Read(Reader& r, Value& out, std::string_view) { r.ReadValue(out); }
  static void Write(std::string& out, const Value& v) { AppendValue(out, v); }
  static std::size_t Length(const Value& v) { return ValueLength(v); }
  static std::size_t Counted(const Value& v) { return ValueCounted(v); }
  static bool Empty(const Value& v) { return v.IsNull(); }
};

// Read only: a record holding one has no Write, so it cannot be marshalled by mistake.
template <>
struct Codec<RawValue> {
  static std::string TypeName() { return "raw value"; }
  static void Read(Reader& r, RawValue& out, std::string_view) { out.text = r.SkipRaw(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string TypeName() { return Codec<T>::TypeName(); }
  static void Read(Reader& r, std::optional<T>& out, std::string_view owner) {
    if (r.PeekKind() == Kind::Null) {
      r.SkipNull();
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Codec<T>::Read(r, *out, owner);
  }
  static void Write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Write(out, *v);
    } else {
      out += "null";
    }
  }
  static std::size_t Length(const std::optional<T>& v) { return v ? Codec<T>::Length(*v) : 4; }
  static std::size_t Counted(const std::optional<T>& v) { return v ? Codec<T>::Counted(*v) : 4; }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
  static std::string TypeName() { return Codec<T>::TypeName(); }
  static void Read(Reader& r, std::shared_ptr<T>& out, std::string_view owner) {
    if (r.PeekKind() == Kind::Null) {
      r.SkipNull();
      out.reset();
      return;
    }
    if (!out) out = std::make_shared<T>();
    Codec<T>::Read(r, *out, owner);
  }
  static void Write(std::string& out, const std::shared_ptr<T>& v) {
    if (v) {
      Codec<T>::Write(out, *v);
    } else {
      out += "null";
    }
  }
  static std::size_t Length(const std::shared_ptr<T>& v) { return v ? Codec<T>::Length(*v) : 4; }
  static std::size_t Counted(const std::shared_ptr<T>& v) { return v ? Codec<T>::Counted(*v) : 4; }
  static bool Empty(const std::shared_ptr<T>& v) { return v == nullptr; }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string TypeName() { return "list of " + Codec<T>::TypeName(); }
  static void Read(Reader& r, std::vector<T>& out, std::string_view owner) {
    Kind k = r.PeekKind();
    if (k == Kind::Null) {
      r.SkipNull();
      out.clear();
      return;
    }
    if (k != Kind::Array) {
      r.TypeFault(k, owner, &TypeName);
      r.SkipValue();
      return;
    }
    out.clear();
    if (std::size_t n = r.TopLevelElements()) out.reserve(n);
    if (!r.BeginArray()) return;
    do {
      out.emplace_back();
      Codec<T>::Read(r, out.back(), {});
    } while (r.NextElement());
  }
  static void Write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::Write(out, v[i]);
    }
    out += ']';
  }
  static std::size_t Length(const std::vector<T>& v) {
    std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
    for (const T& e : v) n += Codec<T>::Length(e);
    return n;
  }
  static std::size_t Counted(const std::vector<T>& v) {
    std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
    for (const T& e : v) n += Codec<T>::Counted(e);
    return n;
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

template <class R>
requires IsRecord<R>
struct Codec<R> {
  using Table = Record<R>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Table::Fields)>>;

  static std::string TypeName() { return std::string(Table::Name); }

  template <std::size_t I>
  static void ReadField(Reader& r, R& out) {
    constexpr auto& field = std::get<I>(Table::Fields);
    using M = std::remove_cvref_t<decltype(out.*(field.member))>;
    r.path.push_back(field.key);
    Codec<M>::Read(r, out.*(field.member), Table::Name);
    r.path.pop_back();
  }

  template <std::size_t... I>
  static constexpr auto MakeReaders(std::index_sequence<I...>) {
    return std::array<void (*)(Reader&, R&), N>{&ReadField<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> MakeKeys(std::index_sequence<I...>) {
    return {std::get<I>(Table::Fields).key...};
  }

  static const std::array<std::string, N>& FoldedKeys() {
    static const std::array<std::string, N> folded = [] {
      std::array<std::string, N> f;
      constexpr auto keys = MakeKeys(std::make_index_sequence<N>{});
      for (std::size_t i = 0; i < N; ++i) FoldCase(keys[i], f[i]);
      return f;
    }();
    return folded;
  }

  // Exact match first, then (unless the record asks for exact keys only) without regard to case; N
  // when no field matches. Texts mostly list the keys in the record's order, so the search starts at
  // `hint`, the field after the last one matched.
  static std::size_t FieldIndex(std::string_view key, std::size_t hint, std::string& scratch) {
    static constexpr auto keys = MakeKeys(std::make_index_sequence<N>{});
    for (std::size_t n = 0, i = hint; n < N; ++n, i = (i + 1 == N ? 0 : i + 1)) {
      if (SameKey(keys[i], key)) return i;
    }
    if constexpr (!ExactKeys<R>()) {
      FoldCase(key, scratch);
      const auto& folded = FoldedKeys();
      for (std::size_t i = 0; i < N; ++i) {
        if (folded[i] == scratch) return i;
      }
    }
    return N;
  }

  static void Read(Reader& r, R& out, std::string_view owner) {
    Kind k = r.PeekKind();
    if (k == Kind::Null) {
      r.SkipNull();
      return;
    }
    if (k != Kind::Object) {
      r.TypeFault(k, owner, &TypeName);
      r.SkipValue();
      return;
    }
    static constexpr auto readers = MakeReaders(std::make_index_sequence<N>{});
    if (!r.BeginObject()) return;
    std::size_t hint = 0;
    do {
      std::size_t i = FieldIndex(r.ReadKey(), hint, r.foldScratch);
      if (i == N) {
        r.SkipValue();
      } else {
        readers[i](r, out);
        hint = i + 1 == N ? 0 : i + 1;
      }
    } while (r.NextMember());
  }

  template <std::size_t I>
  static void WriteField(std::string& out, const R& v, bool& first) {
    constexpr auto& field = std::get<I>(Table::Fields);
    using M = std::remove_cvref_t<decltype(v.*(field.member))>;
    const M& member = v.*(field.member);
    if (field.write == Write::OmitEmpty && EmptyMember(member)) return;
    if (!first) out += ',';
    first = false;
    AppendQuoted(out, field.key);
    out += ':';
    Codec<M>::Write(out, member);
  }

  template <class M>
  static bool EmptyMember(const M& m) {
    if constexpr (IsRecord<M>) {
      return false;
    } else {
      return Codec<M>::Empty(m);
    }
  }

  template <std::size_t... I>
  static void WriteFields(std::string& out, const R& v, std::index_sequence<I...>) {
    bool first = true;
    (WriteField<I>(out, v, first), ...);
  }

  static void Write(std::string& out, const R& v) {
    out += '{';
    WriteFields(out, v, std::make_index_sequence<N>{});
    out += '}';
  }

  template <std::size_t I>
  static std::size_t FieldLength(const R& v) {
    constexpr auto& field = std::get<I>(Table::Fields);
    using M = std::remove_cvref_t<decltype(v.*(field.member))>;
    const M& member = v.*(field.member);
    if (field.write == Write::OmitEmpty && EmptyMember(member)) return 0;
    return 1 + QuotedLength(field.key) + 1 + Codec<M>::Length(member);  // the comma counted for each
  }

  template <std::size_t... I>
  static std::size_t Length(const R& v, std::index_sequence<I...>) {
    const std::size_t fields = (FieldLength<I>(v) + ... + 0);
    return 2 + fields - (fields > 0 ? 1 : 0);  // one comma fewer than fields
  }
  static std::size_t Length(const R& v) { return Length(v, std::make_index_sequence<N>{}); }

  // Length's count as the homeserver counts it (see json::CountedSize).
  template <std::size_t I>
  static std::size_t FieldCounted(const R& v) {
    constexpr auto& field = std::get<I>(Table::Fields);
    using M = std::remove_cvref_t<decltype(v.*(field.member))>;
    const M& member = v.*(field.member);
    if (field.write == Write::OmitEmpty && EmptyMember(member)) return 0;
    return 1 + CountedLength(field.key) + 1 + Codec<M>::Counted(member);
  }
  template <std::size_t... I>
  static std::size_t Counted(const R& v, std::index_sequence<I...>) {
    const std::size_t fields = (FieldCounted<I>(v) + ... + 0);
    return 2 + fields - (fields > 0 ? 1 : 0);
  }
  static std::size_t Counted(const R& v) { return Counted(v, std::make_index_sequence<N>{}); }
};

// Lays out a record for Stream: the same fields, keys and punctuation as Codec<R>::Write, with each
// string member left in the record to be escaped as it is read.
struct StreamBuilder {
  static std::string& Raw(Stream& s) { return s.raw_; }
  // A quoted text: its quotes written beforehand, its content escaped from `text` as it is read.
  static void Escaped(Stream& s, std::string_view text);
  // Ends the layout: the last raw piece, and the total length.
  static void Finish(Stream& s);
  // Ends the raw piece under way (if it holds anything); the next starts behind it.
  static void EndRaw(Stream& s);

  template <std::size_t I, class R>
  static void Field(Stream& s, const R& v, bool& first) {
    constexpr auto& field = std::get<I>(Record<R>::Fields);
    using M = std::remove_cvref_t<decltype(v.*(field.member))>;
    const M& member = v.*(field.member);
    if (field.write == Write::OmitEmpty && Codec<R>::EmptyMember(member)) return;
    if (!first) s.raw_ += ',';
    first = false;
    AppendQuoted(s.raw_, field.key);
    s.raw_ += ':';
    if constexpr (std::is_same_v<M, std::string>) {
      Escaped(s, member);
    } else {
      Codec<M>::Write(s.raw_, member);
    }
  }
  template <class R, std::size_t... I>
  static void Fields(Stream& s, const R& v, std::index_sequence<I...>) {
    bool first = true;
    (Field<I>(s, v, first), ...);
  }
};

}  // namespace json::detail

namespace json {

template <class T>
result::Result<void, Error> Unmarshal(std::string_view text, T& out) {
  std::size_t topElements = 0;
  if (auto syntax = detail::CheckSyntax(text, &topElements); !syntax) return std::move(syntax).error();
  detail::Reader reader(text, topElements);
  detail::Codec<T>::Read(reader, out, {});
  if (reader.fault) return std::move(*reader.fault);
  return {};
}

template <class T, class Each>
result::Result<void, Error> UnmarshalEach(const CheckedText& text, Each&& each) {
  detail::Reader reader(text.Text(), text.TopLevelElements());
  const Kind kind = reader.PeekKind();
  if (kind == Kind::Null) return {};
  if (kind != Kind::Array) {
    reader.TypeFault(kind, {}, &detail::Codec<std::vector<T>>::TypeName);
    return std::move(*reader.fault);
  }
  if (reader.BeginArray()) {
    T element;
    do {
      element = T{};
      detail::Codec<T>::Read(reader, element, {});
      each(std::as_const(element));
    } while (reader.NextElement());
  }
  if (reader.fault) return std::move(*reader.fault);
  return {};
}

template <class T>
std::string Marshal(const T& value) {
  std::string out;
  // Counted first, so that the text is written into storage of its final size: a long message body
  // grows no copies of itself on the way. A count that fell short would only make the writer grow it.
  detail::ReserveOutput(out, detail::Codec<T>::Length(value) + detail::kWriteStep);
  detail::Codec<T>::Write(out, value);
  return out;
}

template <class T>
std::size_t CountedSize(const T& value) {
  return detail::Codec<T>::Counted(value);
}

template <class T>
Stream Stream::Of(const T& record) {
  static_assert(detail::IsRecord<T>, "a stream is made of a record");
  Stream s;
  s.raw_ += '{';
  detail::StreamBuilder::Fields(s, record, std::make_index_sequence<detail::Codec<T>::N>{});
  s.raw_ += '}';
  detail::StreamBuilder::Finish(s);
  return s;
}

}  // namespace json
