#include "modules/html/tokenizer.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/html/named_references.h"

// The whole text is at hand, so the states that only remember what they have seen (the temporary
// buffer of the end tag states, the character reference states, the markup declaration) look ahead
// instead, and every state between two tokens runs to the end of its token within one call of Next.
// What is kept between calls is the content state alone: data, RCDATA, RAWTEXT, script data,
// PLAINTEXT or a CDATA section.

namespace html {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Byte classes, one bit per question a scanning loop asks.
enum : std::uint8_t {
  kWhite = 1 << 0,            // tab, line feed, form feed, space (no CR is left after preprocessing)
  kAlpha = 1 << 1,            // ASCII letters
  kUpper = 1 << 2,            // ASCII capitals
  kTagNameStop = 1 << 3,      // ends a tag name: white space / > NUL
  kAttrNameStop = 1 << 4,     // ends an attribute name: white space / > = NUL
  kUnquotedStop = 1 << 5,     // ends an unquoted attribute value: white space & > NUL
  kDoctypeNameStop = 1 << 6,  // ends a doctype name: white space > NUL
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool white = c == '\t' || c == '\n' || c == '\f' || c == ' ';
    std::uint8_t f = 0;
    if (white) f |= kWhite;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) f |= kAlpha;
    if (c >= 'A' && c <= 'Z') f |= kUpper;
    if (white || c == '/' || c == '>' || c == 0) f |= kTagNameStop;
    if (white || c == '/' || c == '>' || c == '=' || c == 0) f |= kAttrNameStop;
    if (white || c == '&' || c == '>' || c == 0) f |= kUnquotedStop;
    if (white || c == '>' || c == 0) f |= kDoctypeNameStop;
    t[static_cast<std::size_t>(c)] = f;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline std::uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
inline bool Is(char c, std::uint8_t flags) { return (ClassOf(c) & flags) != 0; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsDigit(c) || Is(c, kAlpha); }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char l = Lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// The scanning loops look at 16 bytes at once where SSE2 is there: most runs of text, names and
// values end within one such block, with one well-predicted branch instead of one per byte.

// The first of the bytes a, b, c at or after q, or end.
inline const char* FindByte(const char* q, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
    if (const int m = _mm_movemask_epi8(hit)) return q + __builtin_ctz(static_cast<unsigned>(m));
  }
#endif
  while (q < end && *q != a && *q != b && *q != c) ++q;
  return q;
}

// The end of a tag or attribute name (white space, "/", ">" and for attributes "="), when the name
// up to there can be taken as written: no capital, no NUL. Otherwise nullptr, and the caller reads
// it byte by byte.
template <bool kAttribute>
inline const char* PlainNameEnd(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), slash = _mm_set1_epi8('/'), gt = _mm_set1_epi8('>'),
                eq = _mm_set1_epi8('='), capitalA = _mm_set1_epi8('A'), letters = _mm_set1_epi8(25);
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Every byte up to the space is a candidate; the one found is checked below.
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v),
                                _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, gt)));
    if (kAttribute) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, eq));
    const __m128i fromA = _mm_sub_epi8(v, capitalA);
    const unsigned capitals =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fromA, letters), fromA)));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (stops != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(stops));
      if ((capitals & ((1u << i) - 1)) != 0) return nullptr;
      const char c = q[i];
      return c != '\0' && Is(c, kAttribute ? kAttrNameStop : kTagNameStop) ? q + i : nullptr;
    }
    if (capitals != 0) return nullptr;
  }
#endif
  const std::uint8_t stop = kAttribute ? kAttrNameStop : kTagNameStop;
  for (; q < end; ++q) {
    const std::uint8_t k = ClassOf(*q);
    if (k & stop) return *q == '\0' ? nullptr : q;
    if (k & kUpper) return nullptr;
  }
  return q;
}

// Whether the n bytes at b are `a`. Short names are compared inline as one word: a call of memcmp,
// or a loop over the bytes, would cost more than the comparison. A string's buffer always holds 16
// bytes or more, so the first 8 of it can be read whatever its length (see the Impl constructor).
inline bool SameName(const std::string& a, const char* b, const char* end, std::size_t n) {
  if (a.size() != n) return false;
  // The mask keeps the first n bytes of each word where the first byte is the lowest.
  if (std::endian::native == std::endian::little && n < 8 && end - b >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b, 8);
    return ((x ^ y) & ((std::uint64_t{1} << (8 * n)) - 1)) == 0;
  }
  return std::memcmp(a.data(), b, n) == 0;
}

void LowerAll(std::string& s) {
  for (char& c : s) c = Lower(c);
}

// Appends a name (of a tag, an attribute, a doctype) to `out` up to the first byte of class `stop`
// or the end: capitals lowered, NUL as U+FFFD. Returns where it stopped.
const char* ReadName(const char* q, const char* end, std::uint8_t stop, std::string& out) {
  std::uint8_t seen = 0;  // the classes of the bytes taken
  for (;;) {
    const char* s = q;
    for (; q < end; ++q) {
      const std::uint8_t k = ClassOf(*q);
      if (k & stop) break;
      seen |= k;
    }
    out.append(s, static_cast<std::size_t>(q - s));
    if (q == end || *q != '\0') break;
    out += kReplacement;
    ++q;
  }
  if (seen & kUpper) LowerAll(out);
  return q;
}

// Whether the bytes at b (at least word.size() of them) are `word`, ASCII case ignored; `word` is
// in lower case.
bool EqualsLowered(const char* b, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(b[i]) != word[i]) return false;
  }
  return true;
}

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

std::string_view EncodeUtf8(std::uint32_t cp, char (&buf)[4]) {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return {buf, 1};
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | cp >> 6);
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buf, 2};
  }
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | cp >> 12);
    buf[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buf, 3};
  }
  buf[0] = static_cast<char>(0xF0 | cp >> 18);
  buf[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  buf[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return {buf, 4};
}

// The characters of one token: a view into the input while they are contiguous bytes of it,
// copied into a buffer (kept between tokens) from the first that is not.
class TextRun {
 public:
  void Clear() {
    begin_ = end_ = nullptr;
    if (copied_) {
      buffer_.clear();
      copied_ = false;
    }
  }
  // Once copied, the buffer is never empty.
  bool Empty() const { return !copied_ && begin_ == end_; }
  // Bytes of the input, [b, e).
  void Input(const char* b, const char* e) {
    if (b == e) return;
    if (!copied_) {
      if (begin_ == end_) {
        begin_ = b;
        end_ = e;
        return;
      }
      if (b == end_) {
        end_ = e;
        return;
      }
      Copy();
    }
    buffer_.append(b, static_cast<std::size_t>(e - b));
  }
  // Characters the input does not hold as they are.
  void Other(std::string_view s) {
    if (!copied_) Copy();
    buffer_.append(s);
  }
  std::string_view View() const {
    return copied_ ? std::string_view(buffer_) : std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
  }

 private:
  void Copy() {
    buffer_.assign(begin_, static_cast<std::size_t>(end_ - begin_));
    copied_ = true;
  }

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool copied_ = false;
  std::string buffer_;
};

// An attribute value being read: references and replacement characters go the same way as input.
struct StringSink {
  std::string* s;
  void Input(const char* b, const char* e) { s->append(b, static_cast<std::size_t>(e - b)); }
  void Other(std::string_view v) { s->append(v); }
};

// Above this many attributes on one tag, repeated names are found through a hash table.
constexpr std::size_t kLinearAttributes = 8;

std::uint32_t HashName(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

struct Tokenizer::Impl {
  enum class Mode : std::uint8_t { Data, Rcdata, Rawtext, ScriptData, Plaintext, CdataSection, Eof };

  explicit Impl(std::string_view text) {
    const char* cr = text.empty() ? nullptr : static_cast<const char*>(std::memchr(text.data(), '\r', text.size()));
    if (text.empty()) {
      p = end = "";
    } else if (cr == nullptr) {
      p = text.data();
      end = p + text.size();
    } else {
      // CR LF and a lone CR both become LF; only a text that has a CR is copied.
      const char* s = text.data();
      const char* const last = s + text.size();
      normalized.reserve(text.size());
      while (cr != nullptr) {
        normalized.append(s, static_cast<std::size_t>(cr - s));
        normalized += '\n';
        s = cr + 1 < last && cr[1] == '\n' ? cr + 2 : cr + 1;
        cr = static_cast<const char*>(std::memchr(s, '\r', static_cast<std::size_t>(last - s)));
      }
      normalized.append(s, static_cast<std::size_t>(last - s));
      p = normalized.data();
      end = p + normalized.size();
    }
    start[0].kind = start[1].kind = TokenKind::StartTag;
    // SameName reads the first 8 bytes of a name's buffer whatever its length: they are written once
    // here, so that no byte it reads was never set.
    for (Token* t : {&start[0], &start[1], &endTag}) {
      t->name.assign(15, ' ');
      t->name.clear();
    }
    endTag.kind = TokenKind::EndTag;
    commentToken.kind = TokenKind::Comment;
    doctype.kind = TokenKind::Doctype;
    chars.kind = TokenKind::Characters;
    nul.kind = TokenKind::Null;
    nul.data = std::string_view("\0", 1);
    eof.kind = TokenKind::EndOfFile;
  }

  const Token& Next();

  // Token ends.
  const Token* Emit(const Token& t);
  const Token* FlushRun();
  const Token* EmitEof();
  template <bool kEnd>
  const Token* EmitTag(const char* q);
  const Token* EmitComment(const char* q);
  const Token* EmitCommentAtEof();
  const Token* EmitDoctype(const char* q);
  const Token* EmitDoctypeAtEof();

  // Content states.
  const Token* DataState();
  const Token* RcdataState(bool references);
  const Token* ScriptDataState();
  const Token* PlaintextState();
  const Token* CdataSectionState();

  // Markup, from the byte after the "<", "<!" or "</" that opened it.
  const Token* TagOpen(const char* lt);
  const Token* MarkupDeclarationOpen(const char* lt, const char* q);
  template <bool kEnd>
  [[gnu::always_inline]] const Token* Tag(const char* q);
  template <bool kEnd>
  const Token* Attributes(const char* q);
  const Token* Comment(const char* q);
  const Token* BogusComment(const char* q);
  const Token* Doctype(const char* q);

  template <class Sink>
  const char* CharacterReference(const char* amp, Sink& out, bool inAttribute);
  bool AppropriateEndTag(const char* lt) const;

  const std::string& LastStartTag() const { return lastStart >= 0 ? start[lastStart].name : givenLastStartTag; }
  template <bool kEnd>
  std::string& NewAttributeName();
  template <bool kEnd>
  void EndAttributeName();
  bool Repeated(const std::string& name);
  void Remember(std::size_t index);
  void Insert(std::size_t index, std::uint32_t hash);

  std::string normalized;  // the text after preprocessing, when that changed it
  const char* p = nullptr;
  const char* end = nullptr;
  Mode mode = Mode::Data;
  bool allowCdata = false;

  TextRun run;      // the characters before the next token
  TextRun comment;  // the data of the comment being read
  // Start tags take turns between two tokens: the last one emitted keeps its name for the
  // appropriate end tag check without a copy.
  Token start[2];
  int lastStart = -1;             // which of them was emitted last, or -1
  std::string givenLastStartTag;  // the name SetLastStartTag gave, when no start tag came since
  Token endTag, commentToken, doctype, chars, nul, eof;
  Token* tag = nullptr;           // the tag being read
  const Token* queued = nullptr;  // a token whose characters before it went out first

  std::vector<TokenAttribute> spare;     // attributes of earlier tags, their storage kept
  std::string* attributeName = nullptr;  // where the attribute name being read goes
  std::string scratchName;               // end tags' attribute names, which nobody keeps
  std::string discarded;                 // values nobody keeps: of repeated names, of end tags
  std::string* value = nullptr;          // where the current attribute's value goes
  // When hashing: a table of the attributes' name hashes (high half) and indices + 1 (low half),
  // 0 where empty; the hash spares a look at the attribute (a cache miss) for most other names.
  std::vector<std::uint64_t> slots;
  std::size_t slotMask = 0;
  bool hashing = false;
  bool lastRepeated = false;  // whether the tag's last attribute repeats a name and is dropped
};

[[gnu::always_inline]] inline const Token* Tokenizer::Impl::Emit(const Token& t) {
  if (run.Empty()) return &t;
  queued = &t;
  return FlushRun();
}

[[gnu::always_inline]] inline const Token* Tokenizer::Impl::FlushRun() {
  chars.data = run.View();
  return &chars;
}

const Token* Tokenizer::Impl::EmitEof() {
  mode = Mode::Eof;
  p = end;
  return Emit(eof);
}

// ---- content states ----

// Half the calls only hand out the token queued behind characters; they stay out of this function,
// which has much to set up.
const Token& Tokenizer::Impl::Next() {
  run.Clear();
  const Token* t = nullptr;
  while (t == nullptr) {
    switch (mode) {
      case Mode::Data: t = DataState(); break;
      case Mode::Rcdata: t = RcdataState(true); break;
      case Mode::Rawtext: t = RcdataState(false); break;
      case Mode::ScriptData: t = ScriptDataState(); break;
      case Mode::Plaintext: t = PlaintextState(); break;
      case Mode::CdataSection: t = CdataSectionState(); break;
      case Mode::Eof: t = EmitEof(); break;
    }
  }
  return *t;
}

[[gnu::always_inline]] inline const Token* Tokenizer::Impl::DataState() {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '<', '&', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    if (*q == '<') {
      if (const Token* t = TagOpen(q)) return t;
      if (mode != Mode::Data) return nullptr;
      q = p;
    } else if (*q == '&') {
      q = CharacterReference(q, run, false);
    } else {
      p = q + 1;
      return Emit(nul);
    }
  }
}

const Token* Tokenizer::Impl::RcdataState(bool references) {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '<', references ? '&' : '<', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    if (*q == '&') {
      q = CharacterReference(q, run, false);
    } else if (*q == '\0') {
      run.Other(kReplacement);
      ++q;
    } else if (AppropriateEndTag(q)) {
      return Tag<true>(q + 2);
    } else {
      // A "<" that opens no end tag is text, and so is what follows it up to the next stop.
      run.Input(q, q + 1);
      ++q;
    }
  }
}

// "</" and the name of the last start tag, then white space, "/" or ">".
bool Tokenizer::Impl::AppropriateEndTag(const char* lt) const {
  const std::string& lastStartTag = LastStartTag();
  const std::size_t n = lastStartTag.size();
  if (n == 0 || static_cast<std::size_t>(end - lt) < n + 3 || lt[1] != '/') return false;
  const char* name = lt + 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (!Is(name[i], kAlpha) || Lower(name[i]) != lastStartTag[i]) return false;
  }
  const char after = name[n];
  return Is(after, kWhite) || after == '/' || after == '>';
}

const Token* Tokenizer::Impl::ScriptDataState() {
  // The script data states that only pass characters on, as one local state: the escaped states
  // follow "<!--", the double-escaped ones a "<script" inside that.
  enum class Sub : std::uint8_t { Plain, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  Sub sub = Sub::Plain;
  const char* q = p;
  const char* s = q;  // start of the input not yet in the run
  // "script" and then white space, "/" or ">", at b.
  auto scriptWord = [&](const char* b) {
    return end - b >= 7 && EqualsLowered(b, "script") && (Is(b[6], kWhite) || b[6] == '/' || b[6] == '>');
  };
  for (;;) {
    // Skip what no state looks at.
    if (sub == Sub::Plain) {
      q = FindByte(q, end, '<', '\0', '\0');
    } else if (sub == Sub::Escaped || sub == Sub::Double) {
      q = FindByte(q, end, '-', '<', '\0');
    }
    if (q == end) break;
    const char c = *q;
    if (c == '\0') {
      run.Input(s, q);
      run.Other(kReplacement);
      s = ++q;
      if (sub == Sub::EscapedDash || sub == Sub::EscapedDashDash) sub = Sub::Escaped;
      if (sub == Sub::DoubleDash || sub == Sub::DoubleDashDash) sub = Sub::Double;
      continue;
    }
    switch (sub) {
      case Sub::Plain:
        if (c == '<') {
          if (AppropriateEndTag(q)) {
            run.Input(s, q);
            return Tag<true>(q + 2);
          }
          if (end - q >= 2 && q[1] == '!') {
            q += 2;
            if (q < end && *q == '-') {
              ++q;
              if (q < end && *q == '-') {
                ++q;
                sub = Sub::EscapedDashDash;
              }
            }
            continue;
          }
        }
        ++q;
        break;
      case Sub::Escaped:
      case Sub::EscapedDash:
      case Sub::EscapedDashDash:
        if (c == '-') {
          sub = sub == Sub::Escaped ? Sub::EscapedDash : Sub::EscapedDashDash;
        } else if (c == '<') {
          if (AppropriateEndTag(q)) {
            run.Input(s, q);
            return Tag<true>(q + 2);
          }
          if (scriptWord(q + 1)) {
            q += 8;
            sub = Sub::Double;
            continue;
          }
          sub = Sub::Escaped;
        } else if (c == '>' && sub == Sub::EscapedDashDash) {
          sub = Sub::Plain;
        } else {
          sub = Sub::Escaped;
        }
        ++q;
        break;
      case Sub::Double:
      case Sub::DoubleDash:
      case Sub::DoubleDashDash:
        if (c == '-') {
          sub = sub == Sub::Double ? Sub::DoubleDash : Sub::DoubleDashDash;
        } else if (c == '<') {
          if (end - q >= 2 && q[1] == '/' && scriptWord(q + 2)) {
            q += 9;
            sub = Sub::Escaped;
            continue;
          }
          sub = Sub::Double;
        } else if (c == '>' && sub == Sub::DoubleDashDash) {
          sub = Sub::Plain;
        } else {
          sub = Sub::Double;
        }
        ++q;
        break;
    }
  }
  run.Input(s, q);
  return EmitEof();
}

const Token* Tokenizer::Impl::PlaintextState() {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '\0', '\0', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    run.Other(kReplacement);
    ++q;
  }
}

const Token* Tokenizer::Impl::CdataSectionState() {
  const char* q = p;
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, ']', '\0', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
    if (*q == '\0') {
      p = q + 1;
      return Emit(nul);
    }
    if (end - q >= 3 && q[1] == ']' && q[2] == '>') {
      p = q + 3;
      mode = Mode::Data;
      return run.Empty() ? nullptr : FlushRun();
    }
    run.Input(q, q + 1);
    ++q;
  }
}

// ---- character references ----

template <class Sink>
const char* Tokenizer::Impl::CharacterReference(const char* amp, Sink& out, bool inAttribute) {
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
  out.Other(EncodeUtf8(NumericReferenceValue(v), buf));
  return d;
}

// ---- tags ----

[[gnu::always_inline]] inline const Token* Tokenizer::Impl::TagOpen(const char* lt) {
  const char* q = lt + 1;
  if (q == end) {
    run.Input(lt, q);
    return EmitEof();
  }
  if (Is(*q, kAlpha)) return Tag<false>(q);
  switch (*q) {
    case '/': {
      const char* r = q + 1;
      if (r == end) {
        run.Input(lt, r);
        return EmitEof();
      }
      if (Is(*r, kAlpha)) return Tag<true>(r);
      if (*r == '>') {
        // "</>" is dropped.
        p = r + 1;
        return nullptr;
      }
      return BogusComment(r);
    }
    case '!': return MarkupDeclarationOpen(lt, q + 1);
    case '?': return BogusComment(q);
    default:
      run.Input(lt, q);
      p = q;
      return nullptr;
  }
}

const Token* Tokenizer::Impl::MarkupDeclarationOpen(const char* lt, const char* q) {
  const std::size_t left = static_cast<std::size_t>(end - q);
  if (left >= 2 && q[0] == '-' && q[1] == '-') return Comment(q + 2);
  if (left >= 7 && EqualsLowered(q, "doctype")) return Doctype(q + 7);
  if (left >= 7 && std::memcmp(q, "[CDATA[", 7) == 0) {
    // Whether a CDATA section may open depends on the tree as it stands after the characters
    // before it: they go out first, and the "<" is read again on the next call.
    if (!run.Empty()) {
      p = lt;
      return FlushRun();
    }
    if (allowCdata) {
      p = q + 7;
      mode = Mode::CdataSection;
      return nullptr;
    }
  }
  return BogusComment(q);
}

template <bool kEnd>
[[gnu::always_inline]] inline const Token* Tokenizer::Impl::EmitTag(const char* q) {
  p = q;
  mode = Mode::Data;
  if (!kEnd) {
    lastStart = static_cast<int>(tag - start);
    if (lastRepeated) {
      spare.push_back(std::move(tag->attributes.back()));
      tag->attributes.pop_back();
      lastRepeated = false;
    }
  }
  return Emit(*tag);
}

// q is at the first letter of the tag name. An end tag keeps neither attributes nor the
// self-closing flag.
template <bool kEnd>
[[gnu::always_inline]] inline const Token* Tokenizer::Impl::Tag(const char* q) {
  if (kEnd) {
    tag = &endTag;
  } else {
    tag = &start[lastStart == 0 ? 1 : 0];
    tag->selfClosing = false;
    while (!tag->attributes.empty()) {
      spare.push_back(std::move(tag->attributes.back()));
      tag->attributes.pop_back();
    }
    hashing = false;
    lastRepeated = false;
  }
  std::string& n = tag->name;
  if (const char* e = PlainNameEnd<false>(q, end)) {
    // Most tags repeat the name their token had before: then nothing is written.
    const std::size_t length = static_cast<std::size_t>(e - q);
    if (!SameName(n, q, end, length)) n.assign(q, length);
    q = e;
  } else {
    n.clear();
    q = ReadName(q, end, kTagNameStop, n);
  }
  if (q == end) return EmitEof();
  if (*q == '>') return EmitTag<kEnd>(q + 1);
  return Attributes<kEnd>(q);
}

// q is at the white space or "/" after the tag name.
template <bool kEnd>
const Token* Tokenizer::Impl::Attributes(const char* q) {
  if (*q == '/') {
    ++q;
    goto self_closing_start_tag;
  }
  ++q;  // white space

before_attribute_name:
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitEof();
  if (*q == '/') {
    ++q;
    goto self_closing_start_tag;
  }
  if (*q == '>') return EmitTag<kEnd>(q + 1);
  if (*q == '=') {
    // An "=" where a name should start is the name's first character.
    NewAttributeName<kEnd>() += '=';
    ++q;
    goto attribute_name_read;
  }

attribute_name:
  NewAttributeName<kEnd>();
attribute_name_read:
  if (const char* e = PlainNameEnd<true>(q, end)) {
    attributeName->append(q, static_cast<std::size_t>(e - q));
    q = e;
  } else {
    q = ReadName(q, end, kAttrNameStop, *attributeName);
  }
  EndAttributeName<kEnd>();
  if (q == end) return EmitEof();
  if (*q == '=') {
    ++q;
    goto before_attribute_value;
  }

  // after attribute name
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitEof();
  switch (*q) {
    case '/': ++q; goto self_closing_start_tag;
    case '=': ++q; goto before_attribute_value;
    case '>': return EmitTag<kEnd>(q + 1);
    default: goto attribute_name;
  }

before_attribute_value:
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitEof();
  if (*q == '"' || *q == '\'') {
    const char quote = *q++;
    StringSink sink{value};
    for (;;) {
      const char* s = q;
      q = FindByte(q, end, quote, '&', '\0');
      value->append(s, static_cast<std::size_t>(q - s));
      if (q == end) return EmitEof();
      if (*q == quote) break;
      if (*q == '&') {
        q = CharacterReference(q, sink, true);
      } else {
        *value += kReplacement;
        ++q;
      }
    }
    ++q;
    // after attribute value (quoted)
    if (q == end) return EmitEof();
    if (Is(*q, kWhite)) {
      ++q;
      goto before_attribute_name;
    }
    if (*q == '/') {
      ++q;
      goto self_closing_start_tag;
    }
    if (*q == '>') return EmitTag<kEnd>(q + 1);
    goto before_attribute_name;
  }
  if (*q == '>') return EmitTag<kEnd>(q + 1);
  {
    // attribute value (unquoted)
    StringSink sink{value};
    for (;;) {
      const char* s = q;
      while (q < end && !Is(*q, kUnquotedStop)) ++q;
      value->append(s, static_cast<std::size_t>(q - s));
      if (q == end) return EmitEof();
      if (*q == '&') {
        q = CharacterReference(q, sink, true);
      } else if (*q == '\0') {
        *value += kReplacement;
        ++q;
      } else {
        break;
      }
    }
    if (*q == '>') return EmitTag<kEnd>(q + 1);
    ++q;
    goto before_attribute_name;
  }

self_closing_start_tag:
  if (q == end) return EmitEof();
  if (*q == '>') {
    if (!kEnd) tag->selfClosing = true;
    return EmitTag<kEnd>(q + 1);
  }
  goto before_attribute_name;
}

// A start tag's attribute names are read into the attribute itself, taken from the spare ones
// (the storage of earlier tags' attributes); an end tag's into a scratch string. Returns the name,
// empty.
template <bool kEnd>
std::string& Tokenizer::Impl::NewAttributeName() {
  if (kEnd) {
    attributeName = &scratchName;
  } else {
    std::vector<TokenAttribute>& attributes = tag->attributes;
    if (lastRepeated) {
      lastRepeated = false;
    } else if (spare.empty()) {
      attributes.emplace_back();
    } else {
      attributes.push_back(std::move(spare.back()));
      spare.pop_back();
    }
    attributeName = &attributes.back().name;
  }
  attributeName->clear();
  return *attributeName;
}

// The name is complete: a start tag keeps the attribute unless an earlier one has its name. Aims
// `value` at where the value goes.
template <bool kEnd>
void Tokenizer::Impl::EndAttributeName() {
  std::vector<TokenAttribute>& attributes = tag->attributes;
  if (kEnd || Repeated(attributes.back().name)) {
    // A repeated one stays last, to take the next name or to go before the tag is emitted.
    if (!kEnd) lastRepeated = true;
    discarded.clear();
    value = &discarded;
    return;
  }
  TokenAttribute& a = attributes.back();
  a.value.clear();
  value = &a.value;
  if (hashing) Remember(attributes.size() - 1);
}

// Whether an attribute before the last has the name n.
bool Tokenizer::Impl::Repeated(const std::string& n) {
  const std::vector<TokenAttribute>& attributes = tag->attributes;
  const std::size_t before = attributes.size() - 1;
  if (!hashing) {
    if (before < kLinearAttributes) {
      for (std::size_t k = 0; k < before; ++k) {
        if (attributes[k].name == n) return true;
      }
      return false;
    }
    hashing = true;
    slots.assign(4 * kLinearAttributes, 0);
    slotMask = slots.size() - 1;
    for (std::size_t k = 0; k < before; ++k) Insert(k, HashName(attributes[k].name));
  }
  const std::uint32_t h = HashName(n);
  for (std::size_t i = h & slotMask;; i = (i + 1) & slotMask) {
    const std::uint64_t slot = slots[i];
    if (slot == 0) return false;
    if (slot >> 32 == h && attributes[(slot & 0xFFFFFFFF) - 1].name == n) return true;
  }
}

void Tokenizer::Impl::Remember(std::size_t index) {
  if (2 * (index + 1) > slots.size()) {
    // Twice the size, refilled from the hashes kept in the slots.
    std::vector<std::uint64_t> old(2 * slots.size(), 0);
    old.swap(slots);
    slotMask = slots.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot != 0) Insert((slot & 0xFFFFFFFF) - 1, static_cast<std::uint32_t>(slot >> 32));
    }
  }
  Insert(index, HashName(tag->attributes[index].name));
}

void Tokenizer::Impl::Insert(std::size_t index, std::uint32_t hash) {
  std::size_t i = hash & slotMask;
  while (slots[i] != 0) i = (i + 1) & slotMask;
  slots[i] = std::uint64_t{hash} << 32 | (index + 1);
}

// ---- comments ----

const Token* Tokenizer::Impl::EmitComment(const char* q) {
  p = q;
  commentToken.data = comment.View();
  return Emit(commentToken);
}

const Token* Tokenizer::Impl::EmitCommentAtEof() {
  mode = Mode::Eof;
  return EmitComment(end);
}

// q follows "<!--".
const Token* Tokenizer::Impl::Comment(const char* q) {
  comment.Clear();
  // comment start
  if (q < end && *q == '>') return EmitComment(q + 1);
  if (q < end && *q == '-') {
    // comment start dash
    ++q;
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    if (*q == '-') {
      ++q;
      goto comment_end;
    }
    comment.Input(q - 1, q);
  }

comment_state:
  for (;;) {
    {
      const char* s = q;
      q = FindByte(q, end, '-', '\0', '\0');
      comment.Input(s, q);
    }
    if (q == end) return EmitCommentAtEof();
    if (*q == '\0') {
      comment.Other(kReplacement);
      ++q;
      continue;
    }
    // comment end dash: one "-" read, not yet part of the data
    ++q;
  comment_end_dash:
    if (q == end) return EmitCommentAtEof();
    if (*q != '-') {
      comment.Input(q - 1, q);
      continue;
    }
    ++q;
    break;
  }

comment_end:
  // "--" read, not yet part of the data
  for (;;) {
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    if (*q == '!') break;
    if (*q != '-') {
      comment.Input(q - 2, q);
      goto comment_state;
    }
    comment.Input(q - 2, q - 1);
    ++q;
  }

  // comment end bang: "--!" read, not yet part of the data
  ++q;
  if (q == end) return EmitCommentAtEof();
  if (*q == '>') return EmitComment(q + 1);
  comment.Input(q - 3, q);
  if (*q == '-') {
    ++q;
    goto comment_end_dash;
  }
  goto comment_state;
}

// q is at the first character of the comment's data.
const Token* Tokenizer::Impl::BogusComment(const char* q) {
  comment.Clear();
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, '>', '\0', '\0');
    comment.Input(s, q);
    if (q == end) return EmitCommentAtEof();
    if (*q == '>') return EmitComment(q + 1);
    comment.Other(kReplacement);
    ++q;
  }
}

// ---- doctypes ----

const Token* Tokenizer::Impl::EmitDoctype(const char* q) {
  p = q;
  return Emit(doctype);
}

const Token* Tokenizer::Impl::EmitDoctypeAtEof() {
  doctype.forceQuirks = true;
  mode = Mode::Eof;
  return EmitDoctype(end);
}

// q follows "<!DOCTYPE".
const Token* Tokenizer::Impl::Doctype(const char* q) {
  doctype.doctypeName.reset();
  doctype.publicId.reset();
  doctype.systemId.reset();
  doctype.forceQuirks = false;
  std::string* id = nullptr;  // the identifier being read
  char quote = 0;
  bool system = false;

  if (q < end && Is(*q, kWhite)) ++q;
  // before DOCTYPE name
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') {
    doctype.forceQuirks = true;
    return EmitDoctype(q + 1);
  }
  {
    // DOCTYPE name
    q = ReadName(q, end, kDoctypeNameStop, doctype.doctypeName.emplace());
    if (q == end) return EmitDoctypeAtEof();
  }
  if (*q == '>') return EmitDoctype(q + 1);

  // after DOCTYPE name
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') return EmitDoctype(q + 1);
  if (end - q >= 6 && EqualsLowered(q, "public")) {
    q += 6;
  } else if (end - q >= 6 && EqualsLowered(q, "system")) {
    q += 6;
    system = true;
  } else {
    doctype.forceQuirks = true;
    goto bogus_doctype;
  }

  // after DOCTYPE public or system keyword, then before its identifier
  if (q < end && Is(*q, kWhite)) {
    while (q < end && Is(*q, kWhite)) ++q;
  }
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') {
    doctype.forceQuirks = true;
    return EmitDoctype(q + 1);
  }
  if (*q != '"' && *q != '\'') {
    doctype.forceQuirks = true;
    goto bogus_doctype;
  }

identifier:
  // DOCTYPE public or system identifier, quoted
  quote = *q++;
  id = system ? &doctype.systemId.emplace() : &doctype.publicId.emplace();
  for (;;) {
    const char* s = q;
    q = FindByte(q, end, quote, '>', '\0');
    id->append(s, static_cast<std::size_t>(q - s));
    if (q == end) return EmitDoctypeAtEof();
    if (*q == quote) break;
    if (*q == '>') {
      doctype.forceQuirks = true;
      return EmitDoctype(q + 1);
    }
    *id += kReplacement;
    ++q;
  }
  ++q;
  if (!system) {
    // after DOCTYPE public identifier, then between the identifiers
    while (q < end && Is(*q, kWhite)) ++q;
    if (q == end) return EmitDoctypeAtEof();
    if (*q == '>') return EmitDoctype(q + 1);
    if (*q == '"' || *q == '\'') {
      system = true;
      goto identifier;
    }
    doctype.forceQuirks = true;
    goto bogus_doctype;
  }
  // after DOCTYPE system identifier
  while (q < end && Is(*q, kWhite)) ++q;
  if (q == end) return EmitDoctypeAtEof();
  if (*q == '>') return EmitDoctype(q + 1);

bogus_doctype:
  // The rest up to ">" is dropped; the force-quirks flag stays as it is.
  q = static_cast<const char*>(std::memchr(q, '>', static_cast<std::size_t>(end - q)));
  if (q == nullptr) {
    mode = Mode::Eof;
    return EmitDoctype(end);
  }
  return EmitDoctype(q + 1);
}

// ---- the interface ----

Tokenizer::Tokenizer(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
Tokenizer::~Tokenizer() = default;

void Tokenizer::SwitchTo(TokenizerState state) {
  using Mode = Impl::Mode;
  if (impl_->mode == Mode::Eof) return;
  switch (state) {
    case TokenizerState::Data: impl_->mode = Mode::Data; break;
    case TokenizerState::Rcdata: impl_->mode = Mode::Rcdata; break;
    case TokenizerState::Rawtext: impl_->mode = Mode::Rawtext; break;
    case TokenizerState::ScriptData: impl_->mode = Mode::ScriptData; break;
    case TokenizerState::Plaintext: impl_->mode = Mode::Plaintext; break;
    case TokenizerState::CdataSection: impl_->mode = Mode::CdataSection; break;
  }
}

void Tokenizer::SetLastStartTag(std::string_view name) {
  impl_->givenLastStartTag.assign(name);
  impl_->lastStart = -1;
}

void Tokenizer::AllowCdata(bool allowed) { impl_->allowCdata = allowed; }

const Token& Tokenizer::Next() {
  Impl& s = *impl_;
  if (s.queued == nullptr) return s.Next();
  s.run.Clear();
  return *std::exchange(s.queued, nullptr);
}

}  // namespace html
