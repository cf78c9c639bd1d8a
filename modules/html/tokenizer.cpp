// The tokenizer's interface, the dispatch of the content states, the data state and tags with their
// attributes: the path of nearly every token.
#include "modules/html/tokenizer.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/html/tokenizer_impl.h"

namespace html {
namespace detail {

// ---- content states ----

// The path of nearly every token of a message: text without references up to a "<", then a tag of a
// short name with no attributes, whose token holds that name already. It only reads until it is sure
// of the token; anything else goes on in Run from where it got to. Making no calls but those last
// ones, and leaving the run of text alone, it saves hardly any registers (the full machine saved six).
const Token& TokenizerImpl::Next() {
  const char* const s = p;
  if (mode != Mode::Data) return Run(s, s);
  const char* q = s;
  // Half the tags of a message follow another tag: no text to look for.
  if (q != end && *q != '<') {
    q = FindByte(q, end, '<', '&', '\0');
    if (q == end || *q != '<') return q != end && *q == '&' ? TextAfterAmpersand(s, q) : Run(s, q);
  }
  return ShortTag(s, q);
}

// Text up to q has been read and an "&" is at q. One before anything but a letter, a digit or "#"
// is text as it stands ("Raum & Zeit"), and the text goes on after it.
const Token& TokenizerImpl::TextAfterAmpersand(const char* s, const char* q) {
  while (end - q >= 2 && !IsAlnum(q[1]) && q[1] != '#') {
    q = FindByte(q + 1, end, '<', '&', '\0');
    if (q == end || *q != '&') break;
  }
  if (q == end || *q != '<') return Run(s, q);
  return ShortTag(s, q);
}

// The tag at q, after the text [s, q), if it is one of those Next takes.
[[gnu::always_inline]] inline const Token& TokenizerImpl::ShortTag(const char* s, const char* q) {
  // Names are compared a word at a time: a tag that ends within 10 bytes of the text goes the long way.
  if (std::endian::native != std::endian::little || end - q < 10) return Run(s, q);
  const char* name = q + 1;
  const bool isEnd = *name == '/';
  name += isEnd ? 1 : 0;
  if (!Is(*name, kAlpha) || name >= bounded) return Run(s, q);
  const char* nameEnd = name;
  while ((ClassOf(*nameEnd) & (kTagNameStop | kUpper)) == 0) ++nameEnd;
  const std::size_t length = static_cast<std::size_t>(nameEnd - name);
  if (*nameEnd != '>' || length >= 8) return Run(s, q);
  int slot = SlotOf(name, length);
  Token* t;
  if (isEnd) {
    t = endTagSlots[slot];
  } else {
    if (slot == lastStart) slot = kOverflow;
    t = startSlots[slot];
    if (!t->attributes.empty()) return Run(s, q);
  }
  if (t->name.size() != length || !SameWord(t->name.data(), name, length)) return Run(s, q);
  if (!isEnd) {
    t->selfClosing = false;
    lastStart = slot;
  }
  p = nameEnd + 1;
  if (q == s) return *t;
  queued = t;
  chars.data = std::string_view(s, static_cast<std::size_t>(q - s));
  return chars;
}

// Every state, from q; in the data state the characters [s, q) come first.
const Token& TokenizerImpl::Run(const char* s, const char* q) {
  run.Clear();
  run.Input(s, q);
  const Token* t = mode == Mode::Data ? DataState(q) : nullptr;
  while (t == nullptr) {
    switch (mode) {
      case Mode::Data: t = DataState(p); break;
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

// q is where Next stopped: often at a "<" already, else in text.
[[gnu::always_inline]] inline const Token* TokenizerImpl::DataState(const char* q) {
  const char* s;
  if (q == end || *q != '<') goto text;
  for (;;) {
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
  text:
    s = q;
    q = FindByte(q, end, '<', '&', '\0');
    run.Input(s, q);
    if (q == end) return EmitEof();
  }
}

// ---- tags ----

[[gnu::always_inline]] inline const Token* TokenizerImpl::TagOpen(const char* lt) {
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

// Only the content states apart from data read an end tag without its "<" having gone through
// TagOpen: they call this.
const Token* TokenizerImpl::EndTag(const char* q) { return Tag<true>(q); }

template <bool kEnd>
[[gnu::always_inline]] inline const Token* TokenizerImpl::EmitTag(const char* q) {
  p = q;
  mode = Mode::Data;
  if (!kEnd) {
    lastStart = startSlot;
    std::vector<TokenAttribute>& attributes = tag->attributes;
    while (attributes.size() > attributeCount) {
      spare.push_back(std::move(attributes.back()));
      attributes.pop_back();
    }
  }
  return Emit(*tag);
}

// q is at the first letter of the tag name. An end tag keeps neither attributes nor the
// self-closing flag.
template <bool kEnd>
[[gnu::always_inline]] inline const Token* TokenizerImpl::Tag(const char* q) {
  const char* e = PlainNameEnd<false>(q, end, bounded);
  int slot;
  if (e != nullptr) {
    slot = SlotOf(q, static_cast<std::size_t>(e - q));
  } else {
    slot = kEnd ? 0 : kOverflow;
  }
  if (kEnd) {
    tag = &endTags[slot];
  } else {
    if (slot == lastStart) slot = slot == kOverflow ? 0 : kOverflow;
    startSlot = slot;
    tag = &start[slot];
    tag->selfClosing = false;
    attributeCount = 0;
    hashing = false;
  }
  std::string& n = tag->name;
  if (e != nullptr) {
    // Most tags find their name in their token already: then nothing is written.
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
// NOLINTNEXTLINE(readability-function-size): the attribute states as one machine, a label a state
const Token* TokenizerImpl::Attributes(const char* q) {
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
    NewAttributeName<kEnd>().assign(1, '=');
    ++q;
    goto attribute_name_read;
  }

attribute_name:
  if (const char* e = PlainNameEnd<true>(q, end, bounded); e == nullptr) {
    NewAttributeName<kEnd>().clear();
    goto attribute_name_read;
  } else {
    // The attribute taken often has the name already, from a tag of the same name before.
    std::string& n = NewAttributeName<kEnd>();
    const std::size_t length = static_cast<std::size_t>(e - q);
    if (!SameBytes(n, q, length)) {
      // Cheaper than assign, which goes through the general replacement.
      n.clear();
      n.append(q, length);
    }
    q = e;
    goto attribute_name_end;
  }
attribute_name_read:
  q = ReadName(q, end, kAttrNameStop, *attributeName);
attribute_name_end:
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

// A start tag's attribute names are read into the attribute itself: the next one its token holds
// from the tags it carried before, else one of the spare ones (the storage of earlier tags'
// attributes). An end tag's go into a scratch string. Returns the name as it was before.
template <bool kEnd>
[[gnu::always_inline]] inline std::string& TokenizerImpl::NewAttributeName() {
  if (kEnd) {
    attributeName = &scratchName;
  } else {
    std::vector<TokenAttribute>& attributes = tag->attributes;
    if (attributeCount == attributes.size()) {
      if (spare.empty()) {
        attributes.emplace_back();
      } else {
        attributes.push_back(std::move(spare.back()));
        spare.pop_back();
      }
    }
    attributeName = &attributes[attributeCount++].name;
  }
  return *attributeName;
}

// The name is complete: a start tag keeps the attribute unless an earlier one has its name. Aims
// `value` at where the value goes.
template <bool kEnd>
[[gnu::always_inline]] inline void TokenizerImpl::EndAttributeName() {
  if (kEnd || (attributeCount > 1 && Repeated(tag->attributes[attributeCount - 1].name))) {
    // A repeated one is not counted: its storage takes the next name or goes when the tag is emitted.
    if (!kEnd) --attributeCount;
    discarded.clear();
    value = &discarded;
    return;
  }
  TokenAttribute& a = tag->attributes[attributeCount - 1];
  a.value.clear();
  value = &a.value;
  if (hashing) Remember(attributeCount - 1);
}

// Whether an attribute before the last counted has the name n.
bool TokenizerImpl::Repeated(const std::string& n) {
  const std::vector<TokenAttribute>& attributes = tag->attributes;
  const std::size_t before = attributeCount - 1;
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

void TokenizerImpl::Remember(std::size_t index) {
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

void TokenizerImpl::Insert(std::size_t index, std::uint32_t hash) {
  std::size_t i = hash & slotMask;
  while (slots[i] != 0) i = (i + 1) & slotMask;
  slots[i] = std::uint64_t{hash} << 32 | (index + 1);
}

}  // namespace detail

Tokenizer::Tokenizer(std::string_view text) : impl_(std::make_unique<detail::TokenizerImpl>(text, queued_)) {}
Tokenizer::~Tokenizer() = default;

void Tokenizer::SwitchTo(TokenizerState state) {
  using Mode = detail::TokenizerImpl::Mode;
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

const Token& Tokenizer::Read() { return impl_->Next(); }

}  // namespace html
