// The stack of open elements: pushing, popping, taking elements out of its middle, and the
// look-ups tree construction makes on it (see tree_builder_impl.h for how it is kept).
#include "modules/html/tree_builder_impl.h"

namespace html::detail {
namespace {

// The kinds of an HTML element by its tag.
// NOLINTNEXTLINE(readability-function-size): a table of the kinds by tag
constexpr uint16_t HtmlKinds(Tag t) {
  uint16_t k = Bit(kHtmlElement);
  switch (t) {
    case Tag::Applet:
    case Tag::Caption:
    case Tag::Marquee:
    case Tag::Object:
    case Tag::Select:
    case Tag::Td:
    case Tag::Th: k |= kScopeBoundary; break;
    case Tag::Html:
    case Tag::Table:
    case Tag::Template: k |= static_cast<uint16_t>(kScopeBoundary | Bit(kTableScope)); break;
    case Tag::Ol:
    case Tag::Ul: k |= Bit(kListScope); break;
    case Tag::Button: k |= Bit(kButtonScope); break;
    default: break;
  }
  switch (t) {
    case Tag::Address:
    case Tag::Applet:
    case Tag::Area:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Base:
    case Tag::Basefont:
    case Tag::Bgsound:
    case Tag::Blockquote:
    case Tag::Body:
    case Tag::Br:
    case Tag::Button:
    case Tag::Caption:
    case Tag::Center:
    case Tag::Col:
    case Tag::Colgroup:
    case Tag::Dd:
    case Tag::Details:
    case Tag::Dir:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Dt:
    case Tag::Embed:
    case Tag::Fieldset:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Form:
    case Tag::Frame:
    case Tag::Frameset:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Head:
    case Tag::Header:
    case Tag::Hgroup:
    case Tag::Hr:
    case Tag::Html:
    case Tag::Iframe:
    case Tag::Img:
    case Tag::Input:
    case Tag::Keygen:
    case Tag::Li:
    case Tag::Link:
    case Tag::Listing:
    case Tag::Main:
    case Tag::Marquee:
    case Tag::Menu:
    case Tag::Meta:
    case Tag::Nav:
    case Tag::Noembed:
    case Tag::Noframes:
    case Tag::Noscript:
    case Tag::Object:
    case Tag::Ol:
    case Tag::P:
    case Tag::Param:
    case Tag::Plaintext:
    case Tag::Pre:
    case Tag::Script:
    case Tag::Search:
    case Tag::Section:
    case Tag::Select:
    case Tag::Source:
    case Tag::Style:
    case Tag::Summary:
    case Tag::Table:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Template:
    case Tag::Textarea:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Title:
    case Tag::Tr:
    case Tag::Track:
    case Tag::Ul:
    case Tag::Wbr:
    case Tag::Xmp:
      k |= Bit(kSpecial);
      if (t != Tag::Address && t != Tag::Div && t != Tag::P) k |= Bit(kLiStop);
      break;
    default: break;
  }
  switch (t) {
    case Tag::Td:
    case Tag::Th:
    case Tag::Tr:
    case Tag::Tbody:
    case Tag::Thead:
    case Tag::Tfoot:
    case Tag::Caption:
    case Tag::Colgroup:
    case Tag::Table:
    case Tag::Template:
    case Tag::Head:
    case Tag::Body:
    case Tag::Frameset:
    case Tag::Html: k |= Bit(kReset); break;
    default: break;
  }
  return k;
}

constexpr std::array<uint16_t, static_cast<size_t>(Tag::Count)> MakeHtmlKinds() {
  std::array<uint16_t, static_cast<size_t>(Tag::Count)> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = HtmlKinds(static_cast<Tag>(i));
  return a;
}

}  // namespace

constexpr std::array<uint16_t, static_cast<size_t>(Tag::Count)> kHtmlKinds = MakeHtmlKinds();

uint32_t Builder::KeyOf(Tag tag, std::string_view name, bool intern) {
  if (tag != Tag::Unknown) return static_cast<uint32_t>(tag);
  auto it = names_.find(name);
  if (it != names_.end()) return it->second;
  if (!intern) return kNone;
  const auto key = static_cast<uint32_t>(Tag::Count) + static_cast<uint32_t>(names_.size());
  names_.emplace(std::string(name), key);
  chainTop_.resize(2 * static_cast<size_t>(key) + 2);
  return key;
}

uint32_t Builder::ChainOf(uint32_t node) {
  const NodeRec& r = Rec(node);
  const uint32_t foreign = (r.flags & kNsMask) != static_cast<uint8_t>(Namespace::Html) ? 1 : 0;
  if (r.tag != static_cast<uint16_t>(Tag::Unknown)) return 2 * r.tag + foreign;
  return 2 * KeyOf(Tag::Unknown, tree_.Str(tree_.attrs[tree_.AttrHeader(node)].value), true) + foreign;
}

// Only the end tags of foreign content ask for the topmost HTML element, so HTML elements are of
// that kind only from the first foreign element on (from then on, those already open too): until
// then pushing most elements touches no kind at all.
void Builder::TrackHtmlElements() {
  htmlKindMask_ = 0xFFFF;
  uint32_t below = 0;
  for (size_t p = 0; p < stack_.size(); ++p) {
    Open& e = stack_[p];
    if (e.node != kNone && (e.chain & 1) == 0) e.kinds |= Bit(kHtmlElement);
    e.nearest[kHtmlElement] = (e.kinds & Bit(kHtmlElement)) != 0 ? static_cast<uint32_t>(p + 1) : below;
    below = e.nearest[kHtmlElement];
  }
}

// Takes the entry out of its chain; its element is no longer open.
void Builder::Unlink(uint32_t pos) {
  const Open& e = stack_[pos];
  if (e.prevSame != 0) stack_[e.prevSame - 1].nextSame = e.nextSame;
  if (e.nextSame != 0) {
    stack_[e.nextSame - 1].prevSame = e.prevSame;
  } else {
    chainTop_[e.chain] = e.prevSame;
  }
  Rec(e.node).flags &= static_cast<uint8_t>(~kOpenElement);
}

// What the entry at pos derives from the entry below it: the topmost entries of each kind, and
// for an empty entry the live entry below. (The html element at the bottom never leaves the
// middle of the stack: every entry taken out has one below it.)
void Builder::Derive(uint32_t pos, Open& e) const {
  const Open& b = stack_[pos - 1];
  e.nearest = b.nearest;
  if (e.node == kNone) {
    e.prevSame = b.node != kNone ? pos : b.prevSame;
    return;
  }
  for (uint16_t k = e.kinds; k != 0; k &= static_cast<uint16_t>(k - 1))
    e.nearest[static_cast<size_t>(__builtin_ctz(k))] = pos + 1;
}

// The entries from pos up derive again what they derive from below, up to the first one from
// firstStop on that comes out as it was: everything above that is as it was too.
void Builder::Repair(uint32_t pos, uint32_t firstStop) {
  for (uint32_t p = pos; p < stack_.size(); ++p) {
    Open& e = stack_[p];
    const std::array<uint32_t, kKindCount> nearest = e.nearest;
    const uint32_t skip = e.prevSame;
    Derive(p, e);
    Spend(1);
    if (p >= firstStop && e.nearest == nearest && (e.node != kNone || e.prevSame == skip)) return;
  }
}

void Builder::Remove(uint32_t ref) {
  if (ref == stack_.size()) {
    PopQuietly();
    return;
  }
  Unlink(ref - 1);
  Open& e = stack_[ref - 1];
  e.node = kNone;
  e.kinds = 0;
  // The entry above it derived from it as a live entry: it is repaired in any case.
  Repair(ref - 1, ref);
}

uint32_t Builder::FindOpen(uint32_t node) {
  if (!IsOpen(node)) return 0;
  for (uint32_t r = chainTop_[ChainOf(node)]; r != 0; r = stack_[r - 1].prevSame) {
    if (stack_[r - 1].node == node) return r;
    Spend(1);
  }
  return 0;
}

void Builder::PopUntil(Tag t) {
  while (!stack_.empty()) {
    const bool hit = IsHtml(CurrentNode(), t);
    Pop();
    if (hit) return;
  }
}

void Builder::GenerateImpliedEndTags(Tag except) {
  while (!stack_.empty()) {
    const uint32_t n = CurrentNode();
    if (NsOf(n) != Namespace::Html || !IsImpliedEnd(TagOf(n)) || TagOf(n) == except) return;
    Pop();
  }
}

void Builder::GenerateImpliedEndTagsThoroughly() {
  while (!stack_.empty()) {
    const uint32_t n = CurrentNode();
    if (NsOf(n) != Namespace::Html || !IsImpliedEndThorough(TagOf(n))) return;
    Pop();
  }
}

void Builder::ClosePElement() {
  GenerateImpliedEndTags(Tag::P);
  PopUntil(Tag::P);
}

void Builder::ResetInsertionMode() {
  const uint32_t r = TopOf(kReset);
  if (r == 0) {
    mode_ = Mode::InBody;
    return;
  }
  const bool last = r == 1;
  switch (TagOf(NodeAt(r))) {
    case Tag::Td:
    case Tag::Th: mode_ = last ? Mode::InBody : Mode::InCell; return;
    case Tag::Tr: mode_ = Mode::InRow; return;
    case Tag::Tbody:
    case Tag::Thead:
    case Tag::Tfoot: mode_ = Mode::InTableBody; return;
    case Tag::Caption: mode_ = Mode::InCaption; return;
    case Tag::Colgroup: mode_ = Mode::InColumnGroup; return;
    case Tag::Table: mode_ = Mode::InTable; return;
    case Tag::Template: mode_ = templateModes_.empty() ? Mode::InBody : templateModes_.back(); return;
    case Tag::Head: mode_ = last ? Mode::InBody : Mode::InHead; return;
    case Tag::Body: mode_ = Mode::InBody; return;
    case Tag::Frameset: mode_ = Mode::InFrameset; return;
    case Tag::Html: mode_ = head_ == kNone ? Mode::BeforeHead : Mode::AfterHead; return;
    default: mode_ = Mode::InBody; return;
  }
}

}  // namespace html::detail
