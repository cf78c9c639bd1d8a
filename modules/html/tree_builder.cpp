// Tree construction, whole-document case, after the HTML standard's insertion modes.
//
// The stack of open elements is an array. Each entry keeps, for every kind of boundary element (the
// scopes, the special category, the elements that decide the insertion mode, HTML elements), the
// position of the topmost entry of that kind at or below it, and links to the entries of the same
// name below and above it; the topmost entry of every name is kept in a table. So a push writes one
// entry, a pop reads one, and "the topmost element of this kind or name" and every scope check are
// one look-up at the top. Elements taken out of the middle of the stack (the adoption agency, the
// form element, the head element put back for a moment, an "a" the next "a" closes) leave an empty
// entry in place, so that nothing above them moves; empty entries go when the stack is popped
// down to them. What the entries above a change derive from it is repaired upwards until an entry
// comes out unchanged (see Repair); that work has an allowance (tree_builder.h).
#include "modules/html/tree_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modules/html/tokenizer.h"

namespace html::detail {
namespace {

enum class Mode : uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  InHeadNoscript,
  AfterHead,
  InBody,
  Text,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// The kinds of open elements whose topmost one the tree builder asks for.
enum Kind : uint8_t {
  kDefaultScope,  // the boundaries of "in scope" (select among them since select content is parsed as any)
  kListScope,     // ... of "in list item scope"
  kButtonScope,   // ... of "in button scope"
  kTableScope,    // ... of "in table scope"
  kSpecial,       // the special category
  kLiStop,        // special, less address, div and p: where the li, dd and dt loops stop
  kReset,         // the elements that decide the insertion mode when it is reset
  kHtmlElement,   // every element in the HTML namespace
  kKindCount,
};

constexpr uint16_t Bit(Kind k) { return static_cast<uint16_t>(1u << k); }

constexpr uint16_t kScopeBoundary = Bit(kDefaultScope) | Bit(kListScope) | Bit(kButtonScope);

// The kinds of an HTML element by its tag.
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

constexpr auto kHtmlKinds = [] {
  std::array<uint16_t, static_cast<size_t>(Tag::Count)> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = HtmlKinds(static_cast<Tag>(i));
  return a;
}();

bool IsMathMlTextIntegrationPoint(Tag t) {
  return t == Tag::Mi || t == Tag::Mo || t == Tag::Mn || t == Tag::Ms || t == Tag::Mtext;
}

// The kinds of a foreign element: the MathML text integration points, annotation-xml and the SVG
// HTML integration points bound the scopes and are special.
uint16_t ForeignKinds(Tag t, Namespace ns) {
  const bool boundary = ns == Namespace::MathMl ? IsMathMlTextIntegrationPoint(t) || t == Tag::AnnotationXml
                                                : t == Tag::ForeignObject || t == Tag::Desc || t == Tag::Title;
  return boundary ? kScopeBoundary | Bit(kSpecial) | Bit(kLiStop) : 0;
}

bool IsImpliedEnd(Tag t) {
  switch (t) {
    case Tag::Dd:
    case Tag::Dt:
    case Tag::Li:
    case Tag::Optgroup:
    case Tag::Option:
    case Tag::P:
    case Tag::Rb:
    case Tag::Rp:
    case Tag::Rt:
    case Tag::Rtc: return true;
    default: return false;
  }
}

bool IsImpliedEndThorough(Tag t) {
  switch (t) {
    case Tag::Caption:
    case Tag::Colgroup:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr: return true;
    default: return IsImpliedEnd(t);
  }
}

bool IsHeading(Tag t) { return t >= Tag::H1 && t <= Tag::H6; }

// Start tags that end foreign content ("font" only with some attributes, checked apart).
bool IsBreakout(Tag t) {
  switch (t) {
    case Tag::B:
    case Tag::Big:
    case Tag::Blockquote:
    case Tag::Body:
    case Tag::Br:
    case Tag::Center:
    case Tag::Code:
    case Tag::Dd:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Dt:
    case Tag::Em:
    case Tag::Embed:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Head:
    case Tag::Hr:
    case Tag::I:
    case Tag::Img:
    case Tag::Li:
    case Tag::Listing:
    case Tag::Menu:
    case Tag::Meta:
    case Tag::Nobr:
    case Tag::Ol:
    case Tag::P:
    case Tag::Pre:
    case Tag::Ruby:
    case Tag::S:
    case Tag::Small:
    case Tag::Span:
    case Tag::Strong:
    case Tag::Strike:
    case Tag::Sub:
    case Tag::Sup:
    case Tag::Table:
    case Tag::Tt:
    case Tag::U:
    case Tag::Ul:
    case Tag::Var: return true;
    default: return false;
  }
}

// The tokenizer passes a U+0000 on as a token of its own (a run of one NUL here), never inside a run.
bool IsNul(std::string_view s) { return s.size() == 1 && s[0] == '\0'; }

bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

size_t LeadingWhitespace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsWhitespace(s[i])) ++i;
  return i;
}

bool AllWhitespace(std::string_view s) { return LeadingWhitespace(s) == s.size(); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Attribute names the SVG namespace spells in mixed case.
constexpr std::pair<std::string_view, std::string_view> kSvgAttributes[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

struct ForeignAttribute {
  std::string_view name, local;
  Namespace ns;
};
constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", "actuate", Namespace::XLink}, {"xlink:arcrole", "arcrole", Namespace::XLink},
    {"xlink:href", "href", Namespace::XLink},       {"xlink:role", "role", Namespace::XLink},
    {"xlink:show", "show", Namespace::XLink},       {"xlink:title", "title", Namespace::XLink},
    {"xlink:type", "type", Namespace::XLink},       {"xml:lang", "lang", Namespace::Xml},
    {"xml:space", "space", Namespace::Xml},         {"xmlns", "xmlns", Namespace::Xmlns},
    {"xmlns:xlink", "xlink", Namespace::Xmlns},
};

// Public identifiers that put a document into quirks mode by their beginning.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

enum class Quirks : uint8_t { No, Limited, Full };

Quirks QuirksOf(const Token& t) {
  if (t.forceQuirks || t.doctypeName.value_or("") != "html") return Quirks::Full;
  const std::string_view pub = t.publicId ? std::string_view(*t.publicId) : std::string_view();
  const std::string_view sys = t.systemId ? std::string_view(*t.systemId) : std::string_view();
  if (t.publicId) {
    if (EqualsIgnoringCase(pub, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        EqualsIgnoringCase(pub, "-/W3C/DTD HTML 4.0 Transitional/EN") || EqualsIgnoringCase(pub, "HTML")) {
      return Quirks::Full;
    }
    for (std::string_view p : kQuirksPublicPrefixes) {
      if (StartsWithIgnoringCase(pub, p)) return Quirks::Full;
    }
  }
  if (t.systemId && EqualsIgnoringCase(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")) {
    return Quirks::Full;
  }
  const bool html401 = t.publicId && (StartsWithIgnoringCase(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                                      StartsWithIgnoringCase(pub, "-//W3C//DTD HTML 4.01 Transitional//"));
  if (html401 && !t.systemId) return Quirks::Full;
  if (t.publicId && (StartsWithIgnoringCase(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
                     StartsWithIgnoringCase(pub, "-//W3C//DTD XHTML 1.0 Transitional//"))) {
    return Quirks::Limited;
  }
  if (html401) return Quirks::Limited;
  return Quirks::No;
}

// A start or end tag as the insertion modes see it; a synthesized one (the "tbody" that a "tr"
// implies) has no attributes.
struct TagTok {
  Tag tag = Tag::Unknown;
  std::string_view name;
  bool selfClosing = false;
  const std::vector<TokenAttribute>* attrs = nullptr;

  std::optional<std::string_view> Attr(std::string_view n) const {
    if (attrs == nullptr) return std::nullopt;
    for (const TokenAttribute& a : *attrs) {
      if (a.name == n) return std::string_view(a.value);
    }
    return std::nullopt;
  }
};

TagTok Synthesized(Tag t) { return TagTok{t, TagName(t), false, nullptr}; }

// A growable array of plain records whose steps are all inline; the stack of open elements takes one
// step per element pushed or popped, and a call per step cost as much as the step.
template <class T>
class Records {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T& emplace_back() {
    if (size_ == capacity_) Reserve(capacity_ == 0 ? 64 : 2 * capacity_);
    return data_[size_++];
  }
  void pop_back() { --size_; }
  void resize(size_t n) { size_ = n; }  // only ever shrinks

 private:
  [[gnu::noinline]] void Reserve(size_t capacity) {
    std::unique_ptr<T[]> more(new T[capacity]);
    if (size_ != 0) std::memcpy(more.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(more);
    capacity_ = capacity;
  }
  std::unique_ptr<T[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& options, Tree& tree)
      : tree_(tree),
        tok_(text),
        scripting_(options.scripting),
        stackWork_(kStackWorkFloor + kStackWorkPerByte * text.size()),
        reopenBudget_(kReopenFloor + text.size()),
        selectedContentBudget_(kSelectedContentFloor + 8 * text.size()) {
    tree_.arena.reserve(text.size() / 4 + 64);
    // Plan-like markup makes a node for every 6 to 7 bytes, markup dense in tags one for every 3.
    tree_.nodes.Reserve(static_cast<uint32_t>(std::min<size_t>(text.size() / 4, 0xFFFFFFF)));
    tree_.nodes.Add({kNone, kNone, kNone, kNone, 0, static_cast<uint8_t>(NodeKind::Document), 0});
  }

  void Run();

 private:
  // ---- The stack of open elements --------------------------------------------------------------
  // Entries are named by "refs", their position + 1; 0 is none.
  struct Open {
    uint32_t node;  // kNone: an entry taken out of the middle of the stack
    // The element's name key (the tag, or a number given to an unknown name) times two, plus one
    // for an element in a foreign namespace: the entries of one chain are the elements of one name.
    uint32_t chain;
    // The next entry of the same chain below and above. An empty entry's prevSame is the live entry
    // below it, so the stack can be cut back to that when it is popped down to it.
    uint32_t prevSame, nextSame;
    uint16_t kinds;
    // By Kind: the topmost entry at or below this one of that kind.
    std::array<uint32_t, kKindCount> nearest;
  };

  uint32_t KeyOf(Tag tag, std::string_view name, bool intern);
  uint32_t ChainOf(uint32_t node);
  [[gnu::always_inline]] inline void Push(uint32_t node);
  void TrackHtmlElements();
  [[gnu::always_inline]] inline void Pop();
  // Pops the top entry without what popping an element sets off (an option's selected content).
  [[gnu::always_inline]] inline void PopQuietly();
  // Takes the element of this entry off the stack, wherever it is.
  void Remove(uint32_t ref);
  void Unlink(uint32_t pos);
  void Derive(uint32_t pos, Open& e) const;
  void Repair(uint32_t pos, uint32_t firstStop);
  bool Spend(size_t work) {
    if (stackWork_ < work) {
      stackWork_ = 0;
      return false;
    }
    stackWork_ -= work;
    return true;
  }
  // The entry of an open element (a tag tree construction knows), found from the top of its chain.
  uint32_t FindOpen(uint32_t node);
  // The position of the live entry below position pos.
  uint32_t BelowPos(uint32_t pos) const {
    const Open& b = stack_[pos - 1];
    return b.node != kNone ? pos - 1 : b.prevSame - 1;
  }
  bool IsOpen(uint32_t node) const { return node != kNone && (Rec(node).flags & kOpenElement) != 0; }

  uint32_t CurrentNode() const { return stack_.back().node; }
  bool CurrentForeign() const { return !stack_.empty() && (stack_.back().chain & 1) != 0; }
  uint32_t TopOf(Kind k) const { return stack_.empty() ? 0 : stack_.back().nearest[k]; }
  uint32_t TopHtml(Tag t) const { return chainTop_[2 * static_cast<size_t>(t)]; }
  uint32_t NodeAt(uint32_t ref) const { return stack_[ref - 1].node; }
  // The element above the html element, if any.
  uint32_t SecondOpen() const {
    for (size_t i = 1; i < stack_.size(); ++i) {
      if (stack_[i].node != kNone) return stack_[i].node;
    }
    return kNone;
  }
  const NodeRec& Rec(uint32_t n) const { return tree_.nodes[n]; }
  NodeRec& Rec(uint32_t n) { return tree_.nodes[n]; }
  Tag TagOf(uint32_t n) const { return static_cast<Tag>(Rec(n).tag); }
  Namespace NsOf(uint32_t n) const { return static_cast<Namespace>(Rec(n).flags & kNsMask); }
  bool IsHtml(uint32_t n, Tag t) const { return NsOf(n) == Namespace::Html && TagOf(n) == t; }
  bool CurrentIs(Tag t) const { return !stack_.empty() && IsHtml(CurrentNode(), t); }

  bool InScope(Tag t, Kind scope) const {
    const uint32_t target = TopHtml(t);
    return target != 0 && target >= TopOf(scope);
  }
  bool RefInScope(uint32_t ref, Kind scope) const { return ref >= TopOf(scope); }
  bool TemplateOnStack() const { return TopHtml(Tag::Template) != 0; }
  void PopUntil(Tag t);
  // Pops the entry `ref` and everything above it.
  void PopThrough(uint32_t ref) {
    while (stack_.size() >= ref) Pop();
  }
  void GenerateImpliedEndTags(Tag except = Tag::Unknown);
  void GenerateImpliedEndTagsThoroughly();
  void ClosePElement();
  void ClosePIfInButtonScope() {
    if (InScope(Tag::P, kButtonScope)) ClosePElement();
  }
  void ResetInsertionMode();

  // ---- Nodes ---------------------------------------------------------------------------------
  uint32_t NewElement(Tag tag, Namespace ns) {
    return tree_.nodes.Add({kNone, kNone, kNone, kNone, static_cast<uint16_t>(tag),
                            static_cast<uint8_t>(NodeKind::Element), static_cast<uint8_t>(ns)});
  }
  // A node without children: what it holds goes where children would be.
  uint32_t NewLeaf(NodeKind kind, uint32_t holds, uint16_t length = 0, uint8_t flags = 0) {
    return tree_.nodes.Add({kNone, holds, kNone, kNone, length, static_cast<uint8_t>(kind), flags});
  }
  // Where the characters are in the parsed text, or kNone when they are not all there.
  uint32_t SourceOffset(std::string_view s) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(s.data()) - reinterpret_cast<uintptr_t>(tree_.source.data());
    return at < tree_.source.size() && s.size() <= tree_.source.size() - at ? static_cast<uint32_t>(at) : kNone;
  }
  [[gnu::always_inline]] uint32_t NewText(std::string_view s) {
    if (s.size() > kShortTextMax) return NewLongText(s);
    const auto length = static_cast<uint16_t>(s.size());
    if (const uint32_t at = SourceOffset(s); at != kNone) return NewLeaf(NodeKind::Text, at, length, kInSource);
    const auto at = static_cast<uint32_t>(tree_.arena.size());
    tree_.arena.append(s);
    return NewLeaf(NodeKind::Text, at, length);
  }
  [[gnu::noinline]] uint32_t NewLongText(std::string_view s) {
    return NewLeaf(NodeKind::Text, tree_.AddStr(s), 0, kLongText);
  }
  void StoreText(uint32_t node, std::string_view s);
  void SetAttrHeader(uint32_t element, uint32_t header);
  uint32_t LastChild(uint32_t parent) const {
    const uint32_t first = Rec(parent).first;
    return first == kNone ? kNone : Rec(first).prev;
  }
  uint32_t PrevSibling(uint32_t n) const {
    const uint32_t parent = Rec(n).parent;
    return parent == kNone || Rec(parent).first == n ? kNone : Rec(n).prev;
  }
  [[gnu::always_inline]] inline void Append(uint32_t parent, uint32_t child);
  void InsertBefore(uint32_t parent, uint32_t child, uint32_t before);
  void Detach(uint32_t child);
  void MoveChildren(uint32_t from, uint32_t to);

  struct Place {
    uint32_t parent;
    uint32_t before;  // kNone: at the end
  };
  Place AppropriatePlace(uint32_t target);
  Place AppropriatePlace() { return AppropriatePlace(CurrentNode()); }
  void InsertAt(const Place& p, uint32_t node) {
    if (p.before == kNone) {
      Append(p.parent, node);
    } else {
      InsertBefore(p.parent, node, p.before);
    }
  }

  uint32_t CreateElement(const TagTok& t, Namespace ns) {
    // Most elements have no attributes; those need nothing but their node.
    if ((t.attrs == nullptr || t.attrs->empty()) && ns == Namespace::Html && t.tag != Tag::Unknown &&
        t.tag != Tag::Selectedcontent) {
      return NewElement(t.tag, ns);
    }
    return CreateElementWithData(t, ns);
  }
  uint32_t CreateElementWithData(const TagTok& t, Namespace ns);
  uint32_t CloneElement(uint32_t n) {
    const NodeRec r = Rec(n);
    const uint32_t copy = NewElement(static_cast<Tag>(r.tag), static_cast<Namespace>(r.flags & kNsMask));
    if ((r.flags & kHasAttrs) != 0) {
      Rec(copy).flags |= kHasAttrs;
      tree_.elementAttrs.emplace_back(copy, tree_.AttrHeader(n));
    }
    return copy;
  }
  uint32_t InsertElement(const TagTok& t, Namespace ns = Namespace::Html);
  // "Insert an HTML element, then pop it": pushed and popped at once, it would leave no trace on the
  // stack, so it is only inserted.
  void InsertAndPop(const TagTok& t) { InsertAt(AppropriatePlace(), CreateElement(t, Namespace::Html)); }
  void InsertCharacters(std::string_view s);
  void AppendText(uint32_t node, std::string_view s);
  void InsertComment(std::string_view data, uint32_t parent = kNone);
  void AddMissingAttributes(uint32_t element, const TagTok& t);
  void WriteMergedAttributes();
  bool HasAttribute(uint32_t element, std::string_view name) const;

  // ---- The list of active formatting elements ----------------------------------------------------
  struct Fmt {
    uint32_t node;  // kNone for a marker
    uint64_t hash;  // of the tag and the attributes, for the three-of-a-kind rule; 0 until needed
  };
  static uint64_t TagHash(uint16_t tag) { return tag * 0x9E3779B97F4A7C15ull; }
  uint64_t AttributeHash(uint32_t element) const;
  bool SameAttributes(uint32_t a, uint32_t b) const;
  [[gnu::always_inline]] inline void PushFormatting(uint32_t element);
  void PushMarker() { fmt_.push_back({kNone, 0}); }
  void ClearFormattingToLastMarker();
  size_t FormattingIndexOf(uint32_t node) const;
  void RemoveFormatting(size_t i);
  // The last element with this tag after the last marker, as an index into fmt_, or npos.
  size_t LastFormatting(Tag t) const;
  void ReconstructFormatting() {
    if (fmt_.empty() || fmt_.back().node == kNone || IsOpen(fmt_.back().node)) return;
    Reopen();
  }
  void Reopen();
  bool AdoptionAgency(const TagTok& t);
  void MoveOutOfStack(uint32_t fePos, uint32_t fbPos, uint32_t element);

  // ---- Tokens ----------------------------------------------------------------------------------
  bool UseHtmlRules(TokenKind kind, Tag tag) const;
  bool InPlainBody() const {
    return mode_ == Mode::InBody && !foster_ && !stack_.empty() && !CurrentForeign() &&
           (fmt_.empty() || fmt_.back().node == kNone || IsOpen(fmt_.back().node));
  }
  const Token* RunPlainBody();
  void Chars(std::string_view s);
  void CharsIn(Mode m, std::string_view s);
  void Start(const TagTok& t);
  void StartIn(Mode m, const TagTok& t);
  void End(const TagTok& t);
  void EndIn(Mode m, const TagTok& t);
  void Comment(std::string_view data);
  void CommentIn(Mode m, std::string_view data);
  void Doctype(const Token& t);
  bool Eof();  // false: not done yet (the token was reprocessed in another mode and is to go on)
  bool EofIn(Mode m);
  void FlushTableText();
  void LeaveTableText() {
    FlushTableText();
    mode_ = original_;
  }

  void InBodyChars(std::string_view s);
  void InBodyStart(const TagTok& t);
  void InBodyEnd(const TagTok& t);
  void AnyOtherEndTag(const TagTok& t);
  void InHeadStart(const TagTok& t);
  void InHeadEnd(const TagTok& t);
  void InTableStart(const TagTok& t);
  void InTableEnd(const TagTok& t);
  void InTableAnythingElseStart(const TagTok& t) {
    foster_ = true;
    InBodyStart(t);
    foster_ = false;
  }
  void InTableAnythingElseEnd(const TagTok& t) {
    foster_ = true;
    InBodyEnd(t);
    foster_ = false;
  }
  void ForeignStart(const TagTok& t);
  void PopToHtmlContent();
  void JoinChunks(const NodeRec& r);
  void ForeignEnd(const TagTok& t);
  void ForeignChars(std::string_view s);
  void GenericText(const TagTok& t, TokenizerState state);
  void ClearStackBackTo(std::initializer_list<Tag> tags);
  void CloseCell();
  void StopParsing();
  void FinishText();

  // ---- selectedcontent ----------------------------------------------------------------------
  void OptionInserted(uint32_t option);
  void OptionPopped(uint32_t option);
  uint32_t NearestSelect(uint32_t option);
  uint32_t CloneTree(uint32_t n);

  Tree& tree_;
  Tokenizer tok_;
  const bool scripting_;

  Records<Open> stack_;
  // By chain: its topmost entry.
  std::vector<uint32_t> chainTop_ = std::vector<uint32_t>(2 * static_cast<size_t>(Tag::Count));
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> names_;
  size_t stackWork_;  // what is left of the allowance for work in the middle of the stack
  uint16_t htmlKindMask_ = static_cast<uint16_t>(~Bit(kHtmlElement));  // see TrackHtmlElements
  std::vector<uint32_t> kept_, closed_;  // the adoption agency's entries between its two elements
  std::vector<Open> moved_;

  std::vector<Fmt> fmt_;
  size_t reopenBudget_;

  Mode mode_ = Mode::Initial, original_ = Mode::Initial;
  std::vector<Mode> templateModes_;
  uint32_t head_ = kNone;
  uint32_t form_ = kNone;
  bool framesetOk_ = true;
  bool foster_ = false;
  bool skipLineFeed_ = false;
  bool cdata_ = false;  // what the tokenizer was last told of CDATA sections
  bool done_ = false;
  Quirks quirks_ = Quirks::No;
  std::vector<uint32_t> chunked_;  // texts appended to out of order, joined at the end
  // The attributes of the html and the body element, while later tags add to them.
  struct Merged {
    uint32_t element = kNone;
    std::vector<AttrRec> list;
    std::unordered_set<std::string, NameHash, std::equal_to<>> names;
  };
  Merged merged_[2];
  std::string tableText_;
  bool tableTextVisible_ = false;
  std::string scratch_;

  struct SelectState {
    uint32_t selected = kNone;
  };
  std::unordered_map<uint32_t, SelectState> selects_;
  bool anySelectedContent_ = false;
  size_t selectedContentBudget_;
};

// ---- The stack ------------------------------------------------------------------------------------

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

void Builder::Push(uint32_t node) {
  NodeRec& r = Rec(node);
  r.flags |= kOpenElement;
  const auto ns = static_cast<Namespace>(r.flags & kNsMask);
  if (ns != Namespace::Html && htmlKindMask_ != 0xFFFF) TrackHtmlElements();
  const auto ref = static_cast<uint32_t>(stack_.size() + 1);
  Open& e = stack_.emplace_back();
  e.node = node;
  e.kinds = ns == Namespace::Html ? kHtmlKinds[r.tag] & htmlKindMask_ : ForeignKinds(static_cast<Tag>(r.tag), ns);
  e.chain =
      r.tag != static_cast<uint16_t>(Tag::Unknown) ? 2u * r.tag + (ns != Namespace::Html ? 1u : 0u) : ChainOf(node);
  if (ref > 1) {
    e.nearest = stack_[ref - 2].nearest;
  } else {
    e.nearest = {};
  }
  for (uint16_t k = e.kinds; k != 0; k &= static_cast<uint16_t>(k - 1))
    e.nearest[static_cast<size_t>(__builtin_ctz(k))] = ref;
  uint32_t& top = chainTop_[e.chain];
  e.prevSame = top;
  e.nextSame = 0;
  if (top != 0) stack_[top - 1].nextSame = ref;
  top = ref;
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

void Builder::PopQuietly() {
  const Open& e = stack_.back();
  chainTop_[e.chain] = e.prevSame;
  if (e.prevSame != 0) stack_[e.prevSame - 1].nextSame = 0;
  Rec(e.node).flags &= static_cast<uint8_t>(~kOpenElement);
  stack_.pop_back();
  // Empty entries never stay on top: the stack goes back to the live entry below them.
  if (!stack_.empty() && stack_.back().node == kNone) stack_.resize(stack_.back().prevSame);
}

void Builder::Pop() {
  const uint32_t node = CurrentNode();
  PopQuietly();
  if (anySelectedContent_ && IsHtml(node, Tag::Option)) OptionPopped(node);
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

// ---- Tree operations --------------------------------------------------------------------------------

void Builder::Append(uint32_t parent, uint32_t child) {
  NodeRec& c = Rec(child);
  c.parent = parent;
  c.next = kNone;
  NodeRec& p = Rec(parent);
  if (p.first == kNone) {
    p.first = child;
    c.prev = child;
    return;
  }
  NodeRec& first = Rec(p.first);
  const uint32_t last = first.prev;
  c.prev = last;
  first.prev = child;
  Rec(last).next = child;
}

void Builder::InsertBefore(uint32_t parent, uint32_t child, uint32_t before) {
  NodeRec& c = Rec(child);
  NodeRec& b = Rec(before);
  c.parent = parent;
  c.next = before;
  c.prev = b.prev;
  NodeRec& p = Rec(parent);
  if (p.first == before) {
    p.first = child;
  } else {
    Rec(b.prev).next = child;
  }
  b.prev = child;
}

void Builder::Detach(uint32_t child) {
  NodeRec& c = Rec(child);
  if (c.parent == kNone) return;
  NodeRec& p = Rec(c.parent);
  if (p.first == child) {
    p.first = c.next;
    if (c.next != kNone) Rec(c.next).prev = c.prev;
  } else {
    Rec(c.prev).next = c.next;
    if (c.next != kNone) {
      Rec(c.next).prev = c.prev;
    } else {
      Rec(p.first).prev = c.prev;
    }
  }
  c.parent = c.next = c.prev = kNone;
}

void Builder::MoveChildren(uint32_t from, uint32_t to) {
  for (uint32_t c = Rec(from).first; c != kNone;) {
    const uint32_t next = Rec(c).next;
    Append(to, c);
    c = next;
  }
  Rec(from).first = kNone;
}

Builder::Place Builder::AppropriatePlace(uint32_t target) {
  if (foster_ && NsOf(target) == Namespace::Html) {
    switch (TagOf(target)) {
      case Tag::Table:
      case Tag::Tbody:
      case Tag::Tfoot:
      case Tag::Thead:
      case Tag::Tr: {
        const uint32_t lastTemplate = TopHtml(Tag::Template);
        const uint32_t lastTable = TopHtml(Tag::Table);
        if (lastTemplate != 0 && lastTemplate > lastTable) return {NodeAt(lastTemplate), kNone};
        if (lastTable == 0) return {stack_[0].node, kNone};
        const uint32_t table = NodeAt(lastTable);
        if (Rec(table).parent != kNone) return {Rec(table).parent, table};
        return {stack_[BelowPos(lastTable - 1)].node, kNone};
      }
      default: break;
    }
  }
  return {target, kNone};
}

uint32_t Builder::CreateElementWithData(const TagTok& t, Namespace ns) {
  const size_t count = t.attrs != nullptr ? t.attrs->size() : 0;
  uint32_t data = 0;
  if (count > 0 || t.tag == Tag::Unknown) {
    data = static_cast<uint32_t>(tree_.attrs.size());
    tree_.attrs.push_back({static_cast<uint32_t>(count), t.tag == Tag::Unknown ? tree_.AddStr(t.name) : 0, 0});
    for (size_t i = 0; i < count; ++i) {
      const TokenAttribute& a = (*t.attrs)[i];
      std::string_view name = a.name;
      Namespace attrNs = Namespace::None;
      if (ns == Namespace::MathMl && name == "definitionurl") name = "definitionURL";
      if (ns == Namespace::Svg) {
        for (const auto& [from, to] : kSvgAttributes) {
          if (name == from) {
            name = to;
            break;
          }
        }
      }
      if (ns != Namespace::Html) {
        for (const ForeignAttribute& f : kForeignAttributes) {
          if (name == f.name) {
            name = f.local;
            attrNs = f.ns;
            break;
          }
        }
      }
      const uint32_t nameRef = tree_.AddStr(name);
      tree_.attrs.push_back({nameRef, tree_.AddStr(a.value), static_cast<uint32_t>(attrNs)});
    }
  }
  const uint32_t n = NewElement(t.tag, ns);
  if (data != 0) {
    Rec(n).flags |= kHasAttrs;
    tree_.elementAttrs.emplace_back(n, data);
  }
  if (ns == Namespace::MathMl && t.tag == Tag::AnnotationXml) {
    const std::optional<std::string_view> enc = t.Attr("encoding");
    if (enc && (EqualsIgnoringCase(*enc, "text/html") || EqualsIgnoringCase(*enc, "application/xhtml+xml"))) {
      Rec(n).flags |= kHtmlIntegrationPoint;
    }
  }
  if (ns == Namespace::Html && t.tag == Tag::Selectedcontent) anySelectedContent_ = true;
  return n;
}

uint32_t Builder::InsertElement(const TagTok& t, Namespace ns) {
  const Place p = AppropriatePlace();
  const uint32_t n = CreateElement(t, ns);
  InsertAt(p, n);
  Push(n);
  if (ns == Namespace::Html && t.tag == Tag::Option) OptionInserted(n);
  return n;
}

// Gives a text node these characters as a string of its own.
void Builder::StoreText(uint32_t node, std::string_view s) {
  NodeRec& r = Rec(node);
  r.flags &= static_cast<uint8_t>(~(kChunked | kLongText | kInSource));
  if (s.size() > kShortTextMax) {
    r.first = tree_.AddStr(s);
    r.flags |= kLongText;
    r.tag = 0;
    return;
  }
  r.first = static_cast<uint32_t>(tree_.arena.size());
  tree_.arena.append(s);
  r.tag = static_cast<uint16_t>(s.size());
}

// Appending to the text written last, the common case, lengthens it in place; a text appended to out
// of order (text moved out of a table, for instance) becomes a ring of pieces, joined at the end.
void Builder::AppendText(uint32_t node, std::string_view s) {
  NodeRec& r = Rec(node);
  if ((r.flags & kInSource) != 0) {
    // Characters that follow in the parsed text lengthen the view; anything else makes it a copy.
    if (r.tag + s.size() <= kShortTextMax && SourceOffset(s) == r.first + r.tag) {
      r.tag = static_cast<uint16_t>(r.tag + s.size());
      return;
    }
    const auto at = static_cast<uint32_t>(tree_.arena.size());
    tree_.arena.append(tree_.source.substr(r.first, r.tag));
    r.first = at;
    r.flags &= static_cast<uint8_t>(~kInSource);
  }
  if ((r.flags & (kChunked | kLongText)) == 0) {
    if (r.first + r.tag == tree_.arena.size()) {
      if (r.tag + s.size() <= kShortTextMax) {
        tree_.arena.append(s);
        r.tag = static_cast<uint16_t>(r.tag + s.size());
        return;
      }
      // Too long to count in the node: the text moves into a string of the arena.
      std::string joined(tree_.TextOf(r));
      joined += s;
      StoreText(node, joined);
      return;
    }
    const uint32_t piece = tree_.AddStr(tree_.TextOf(r));
    r.first = piece;
    r.flags |= kLongText;
  }
  if ((r.flags & kLongText) != 0) {
    if (tree_.Extend(r.first, s)) return;
    tree_.chunks.push_back({r.first, 0});
    const auto head = static_cast<uint32_t>(tree_.chunks.size() - 1);
    tree_.chunks.push_back({tree_.AddStr(s), head});
    tree_.chunks[head].next = head + 1;
    r.first = head + 1;
    r.flags = static_cast<uint8_t>((r.flags & ~kLongText) | kChunked);
    chunked_.push_back(node);
    return;
  }
  Chunk& last = tree_.chunks[r.first];
  if (tree_.Extend(last.str, s)) return;
  const uint32_t head = last.next;
  tree_.chunks[r.first].next = static_cast<uint32_t>(tree_.chunks.size());
  tree_.chunks.push_back({tree_.AddStr(s), head});
  r.first = static_cast<uint32_t>(tree_.chunks.size() - 1);
}

void Builder::InsertCharacters(std::string_view s) {
  if (s.empty()) return;
  const Place p = AppropriatePlace();
  if (p.parent == 0) return;  // the document takes no text
  const uint32_t before = p.before == kNone ? LastChild(p.parent) : PrevSibling(p.before);
  if (before != kNone && Rec(before).kind == static_cast<uint8_t>(NodeKind::Text)) {
    AppendText(before, s);
    return;
  }
  InsertAt(p, NewText(s));
}

void Builder::InsertComment(std::string_view data, uint32_t parent) {
  const uint32_t n = NewLeaf(NodeKind::Comment, tree_.AddStr(data));
  if (parent != kNone) {
    Append(parent, n);
  } else {
    InsertAt(AppropriatePlace(), n);
  }
}

bool Builder::HasAttribute(uint32_t element, std::string_view name) const {
  const uint32_t h = tree_.AttrHeader(element);
  if (h == 0) return false;
  const uint32_t count = tree_.attrs[h].name;
  for (uint32_t i = 0; i < count; ++i) {
    if (tree_.Str(tree_.attrs[h + 1 + i].name) == name) return true;
  }
  return false;
}

// For "html" and "body" start tags that come late: their new attributes join the element's. The
// joined lists are kept aside, with a set of their names, and written once the parse is done, so a
// stream of such tags costs each attribute once.
void Builder::AddMissingAttributes(uint32_t element, const TagTok& t) {
  if (t.attrs == nullptr || t.attrs->empty()) return;
  Merged& m = merged_[IsHtml(element, Tag::Html) ? 0 : 1];
  if (m.element != element) {
    m.element = element;
    if (const uint32_t h = tree_.AttrHeader(element); h != 0) {
      for (uint32_t i = 0; i < tree_.attrs[h].name; ++i) {
        m.list.push_back(tree_.attrs[h + 1 + i]);
        m.names.emplace(tree_.Str(m.list.back().name));
      }
    }
  }
  for (const TokenAttribute& a : *t.attrs) {  // names come once per tag
    if (!m.names.emplace(a.name).second) continue;
    const uint32_t nameRef = tree_.AddStr(a.name);
    m.list.push_back({nameRef, tree_.AddStr(a.value), 0});
  }
}

void Builder::WriteMergedAttributes() {
  for (Merged& m : merged_) {
    if (m.element == kNone) continue;
    const auto h = static_cast<uint32_t>(tree_.attrs.size());
    tree_.attrs.push_back({static_cast<uint32_t>(m.list.size()), 0, 0});
    tree_.attrs.insert(tree_.attrs.end(), m.list.begin(), m.list.end());
    SetAttrHeader(m.element, h);
  }
}

void Builder::SetAttrHeader(uint32_t element, uint32_t header) {
  auto& table = tree_.elementAttrs;
  auto it = std::lower_bound(table.begin(), table.end(), std::pair<uint32_t, uint32_t>(element, 0));
  if (it != table.end() && it->first == element) {
    it->second = header;
    return;
  }
  table.insert(it, {element, header});
  Rec(element).flags |= kHasAttrs;
}

// ---- Active formatting elements ---------------------------------------------------------------------

uint64_t Builder::AttributeHash(uint32_t element) const {
  const NodeRec& r = Rec(element);
  uint64_t h = TagHash(r.tag);
  const uint32_t header = tree_.AttrHeader(element);
  if (header == 0) return h;
  const uint32_t count = tree_.attrs[header].name;
  // Order does not matter for the rule, so the pairs' hashes are summed.
  for (uint32_t i = 0; i < count; ++i) {
    const AttrRec& a = tree_.attrs[header + 1 + i];
    const uint64_t x = std::hash<std::string_view>()(tree_.Str(a.name)) * 31 +
                       std::hash<std::string_view>()(tree_.Str(a.value)) + a.ns;
    h += x * 0xC2B2AE3D27D4EB4Full + (x >> 29);
  }
  return h + count;
}

bool Builder::SameAttributes(uint32_t a, uint32_t b) const {
  const uint32_t ha = tree_.AttrHeader(a), hb = tree_.AttrHeader(b);
  if (ha == hb) return true;
  const uint32_t ca = ha == 0 ? 0 : tree_.attrs[ha].name;
  const uint32_t cb = hb == 0 ? 0 : tree_.attrs[hb].name;
  if (ca != cb) return false;
  using Pair = std::tuple<std::string_view, std::string_view, uint32_t>;
  std::vector<Pair> x, y;
  x.reserve(ca);
  y.reserve(cb);
  for (uint32_t i = 0; i < ca; ++i) {
    const AttrRec& ra = tree_.attrs[ha + 1 + i];
    const AttrRec& rb = tree_.attrs[hb + 1 + i];
    x.emplace_back(tree_.Str(ra.name), tree_.Str(ra.value), ra.ns);
    y.emplace_back(tree_.Str(rb.name), tree_.Str(rb.value), rb.ns);
  }
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

void Builder::PushFormatting(uint32_t element) {
  size_t start = fmt_.size();
  while (start > 0 && fmt_[start - 1].node != kNone) --start;
  // Three alike after the last marker: the earliest goes. Elements alike have one tag; the hashes
  // of the attributes are made only for elements of the same tag.
  const uint16_t tag = Rec(element).tag;
  uint64_t hash = 0;
  size_t alike = 0, earliest = 0;
  for (size_t i = fmt_.size(); i-- > start;) {
    Fmt& f = fmt_[i];
    if (Rec(f.node).tag != tag) continue;
    if (hash == 0) hash = AttributeHash(element);
    if (f.hash == 0) f.hash = AttributeHash(f.node);
    if (f.hash != hash || !SameAttributes(f.node, element)) continue;
    ++alike;
    earliest = i;
  }
  if (alike >= 3) RemoveFormatting(earliest);
  if (fmt_.size() - start >= kFormattingListLimit) RemoveFormatting(start);
  fmt_.push_back({element, hash});
  Rec(element).flags |= kInFormattingList;
}

void Builder::RemoveFormatting(size_t i) {
  if (fmt_[i].node != kNone) Rec(fmt_[i].node).flags &= static_cast<uint8_t>(~kInFormattingList);
  if (i + 1 == fmt_.size()) {
    fmt_.pop_back();
  } else {
    fmt_.erase(fmt_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void Builder::ClearFormattingToLastMarker() {
  while (!fmt_.empty()) {
    const bool marker = fmt_.back().node == kNone;
    RemoveFormatting(fmt_.size() - 1);
    if (marker) return;
  }
}

size_t Builder::FormattingIndexOf(uint32_t node) const {
  if ((Rec(node).flags & kInFormattingList) == 0) return std::string::npos;
  for (size_t i = fmt_.size(); i-- > 0;) {
    if (fmt_[i].node == node) return i;
  }
  return std::string::npos;
}

size_t Builder::LastFormatting(Tag t) const {
  for (size_t i = fmt_.size(); i-- > 0;) {
    if (fmt_[i].node == kNone) return std::string::npos;
    if (Rec(fmt_[i].node).tag == static_cast<uint16_t>(t)) return i;
  }
  return std::string::npos;
}

void Builder::Reopen() {
  if (reopenBudget_ == 0) return;
  size_t i = fmt_.size() - 1;
  while (i > 0 && fmt_[i - 1].node != kNone && !IsOpen(fmt_[i - 1].node)) --i;
  for (; i < fmt_.size(); ++i) {
    if (reopenBudget_ == 0) return;
    --reopenBudget_;
    Fmt& f = fmt_[i];
    const uint32_t clone = CloneElement(f.node);
    InsertAt(AppropriatePlace(), clone);
    Push(clone);
    Rec(f.node).flags &= static_cast<uint8_t>(~kInFormattingList);
    Rec(clone).flags |= kInFormattingList;
    f.node = clone;
  }
}

// The adoption agency algorithm; false when the token is to be handled as "any other end tag".
bool Builder::AdoptionAgency(const TagTok& t) {
  const Tag subject = t.tag;
  if (CurrentIs(subject) && (Rec(CurrentNode()).flags & kInFormattingList) == 0) {
    Pop();
    return true;
  }
  // The common case, "<b>x</b>": the formatting element is the current node and the last on the list.
  if (!fmt_.empty() && fmt_.back().node == CurrentNode() && TagOf(CurrentNode()) == subject) {
    Pop();
    RemoveFormatting(fmt_.size() - 1);
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    // Once the allowance for work in the middle of the stack is spent, the stack stays as it is.
    if (stackWork_ == 0) return true;
    size_t fi = LastFormatting(subject);
    if (fi == std::string::npos) return false;
    const uint32_t fe = fmt_[fi].node;
    if (!IsOpen(fe)) {
      RemoveFormatting(fi);
      return true;
    }
    const uint32_t feRef = FindOpen(fe);
    if (!RefInScope(feRef, kDefaultScope)) return true;
    // The furthest block: the first special element above the formatting element.
    if (TopOf(kSpecial) < feRef) {
      PopThrough(feRef);
      fi = FormattingIndexOf(fe);
      if (fi != std::string::npos) RemoveFormatting(fi);
      return true;
    }
    const uint32_t fePos = feRef - 1;
    uint32_t fbPos = feRef;
    while ((stack_[fbPos].kinds & Bit(kSpecial)) == 0) ++fbPos;  // empty entries have no kinds
    const uint32_t fb = stack_[fbPos].node;
    const uint32_t commonAncestor = stack_[BelowPos(fePos)].node;
    size_t bookmark = fi;  // the new element goes to this index once the formatting element is gone
    bool bookmarkMoved = false;
    uint32_t lastNode = fb;
    kept_.assign(1, fbPos);
    closed_.clear();
    for (uint32_t inner = 1, cursor = fbPos;; ++inner) {
      const uint32_t nodePos = BelowPos(cursor);
      if (nodePos == fePos) break;
      cursor = nodePos;
      const uint32_t node = stack_[nodePos].node;
      size_t ni = FormattingIndexOf(node);
      if (inner > 3 && ni != std::string::npos) {
        RemoveFormatting(ni);
        if (ni < fi) --fi;
        if (ni < bookmark) --bookmark;
        ni = std::string::npos;
      }
      if (ni == std::string::npos) {
        closed_.push_back(nodePos);  // leaves the stack with the formatting element (MoveOutOfStack)
        continue;
      }
      const uint32_t clone = CloneElement(node);
      Rec(node).flags &= static_cast<uint8_t>(~(kInFormattingList | kOpenElement));
      Rec(clone).flags |= kInFormattingList | kOpenElement;
      fmt_[ni].node = clone;
      stack_[nodePos].node = clone;
      kept_.push_back(nodePos);
      if (lastNode == fb) {
        bookmark = ni + 1;
        bookmarkMoved = true;
      }
      Detach(lastNode);
      Append(clone, lastNode);
      lastNode = clone;
    }
    Detach(lastNode);
    InsertAt(AppropriatePlace(commonAncestor), lastNode);
    const uint32_t element = CloneElement(fe);
    MoveChildren(fb, element);
    Append(fb, element);
    const uint64_t hash = fmt_[fi].hash;
    RemoveFormatting(fi);
    if (bookmarkMoved && fi < bookmark) --bookmark;
    fmt_.insert(fmt_.begin() + static_cast<std::ptrdiff_t>(bookmark), Fmt{element, hash});
    Rec(element).flags |= kInFormattingList;
    MoveOutOfStack(fePos, fbPos, element);
  }
  return true;
}

// The adoption agency's change to the stack: the formatting element and the entries the inner
// loop let go leave it; the entries it kept (the furthest block and the clones, in their order)
// close up under the furthest block's old place, which the new element takes. Nothing above the
// furthest block moves; the places freed at the bottom of the stretch become empty entries.
void Builder::MoveOutOfStack(uint32_t fePos, uint32_t fbPos, uint32_t element) {
  Unlink(fePos);
  for (uint32_t pos : closed_) Unlink(pos);
  // kept_ is top down: its entry i goes to position fbPos - 1 - i. Links between kept entries
  // keep their order, so they only change numbers.
  const auto k = static_cast<uint32_t>(kept_.size());
  moved_.clear();
  for (uint32_t pos : kept_) moved_.push_back(stack_[pos]);
  auto renumber = [&](uint32_t ref) {
    for (uint32_t i = 0; i < k; ++i) {
      if (kept_[i] + 1 == ref) return fbPos - i;
    }
    return ref;
  };
  for (Open& e : moved_) {
    e.prevSame = renumber(e.prevSame);
    e.nextSame = renumber(e.nextSame);
  }
  for (uint32_t p = fePos; p < fbPos - k; ++p) {
    stack_[p].node = kNone;
    stack_[p].kinds = 0;
  }
  const uint32_t lo = fePos + 1, hi = fbPos + 1;  // the refs of the stretch
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t ref = fbPos - i;
    const Open& e = stack_[ref - 1] = moved_[i];
    if (e.prevSame != 0 && (e.prevSame < lo || e.prevSame > hi)) stack_[e.prevSame - 1].nextSame = ref;
    if (e.nextSame == 0) {
      chainTop_[e.chain] = ref;
    } else if (e.nextSame < lo || e.nextSame > hi) {
      stack_[e.nextSame - 1].prevSame = ref;
    }
  }
  // The new element goes between the entries of its chain below and above its place.
  Open& n = stack_[fbPos];
  n.node = element;
  Rec(element).flags |= kOpenElement;
  n.kinds = kHtmlKinds[Rec(element).tag] & htmlKindMask_;
  n.chain = ChainOf(element);
  uint32_t above = 0, below = chainTop_[n.chain];
  while (below > hi) {
    above = below;
    below = stack_[below - 1].prevSame;
    Spend(1);
  }
  n.prevSame = below;
  n.nextSame = above;
  if (below != 0) stack_[below - 1].nextSame = hi;
  if (above != 0) {
    stack_[above - 1].prevSame = hi;
  } else {
    chainTop_[n.chain] = hi;
  }
  for (uint32_t p = fePos; p <= fbPos; ++p) Derive(p, stack_[p]);
  Spend(fbPos - fePos + 1 + closed_.size());
  if (hi < stack_.size()) Repair(hi, hi);
}

// ---- The dispatcher ---------------------------------------------------------------------------------

bool Builder::UseHtmlRules(TokenKind kind, Tag tag) const {
  if (!CurrentForeign()) return true;
  const uint32_t n = CurrentNode();
  const Namespace ns = NsOf(n);
  if (kind == TokenKind::EndOfFile) return true;
  const Tag t = TagOf(n);
  const bool startOrChars = kind == TokenKind::StartTag || kind == TokenKind::Characters || kind == TokenKind::Null;
  if (ns == Namespace::MathMl && IsMathMlTextIntegrationPoint(t)) {
    if (kind == TokenKind::Characters || kind == TokenKind::Null) return true;
    if (kind == TokenKind::StartTag && tag != Tag::Mglyph && tag != Tag::Malignmark) return true;
  }
  if (ns == Namespace::MathMl && t == Tag::AnnotationXml && kind == TokenKind::StartTag && tag == Tag::Svg) {
    return true;
  }
  const bool htmlIntegration = (Rec(n).flags & kHtmlIntegrationPoint) != 0 ||
                               (ns == Namespace::Svg && (t == Tag::ForeignObject || t == Tag::Desc || t == Tag::Title));
  return htmlIntegration && startOrChars;
}

void Builder::Run() {
  for (;;) {
    const Token* t = nullptr;
    if (InPlainBody() && !skipLineFeed_) {
      if (cdata_) tok_.AllowCdata(cdata_ = false);
      t = RunPlainBody();
      if (t == nullptr) continue;
    } else {
      const bool cdata = CurrentForeign();
      if (cdata != cdata_) tok_.AllowCdata(cdata_ = cdata);
      t = &tok_.Next();
    }
    const bool skipLineFeed = skipLineFeed_;
    skipLineFeed_ = false;
    switch (t->kind) {
      case TokenKind::Characters: {
        std::string_view s = t->data;
        if (skipLineFeed && !s.empty() && s[0] == '\n') s.remove_prefix(1);
        Chars(s);
        break;
      }
      case TokenKind::Null: Chars(std::string_view("\0", 1)); break;
      case TokenKind::StartTag: Start(TagTok{LookupTag(t->name), t->name, t->selfClosing, &t->attributes}); break;
      case TokenKind::EndTag: End(TagTok{LookupTag(t->name), t->name, false, nullptr}); break;
      case TokenKind::Comment: Comment(t->data); break;
      case TokenKind::Doctype: Doctype(*t); break;
      case TokenKind::EndOfFile:
        while (!Eof()) {
        }
        FinishText();
        return;
    }
    if (done_) {
      FinishText();
      return;
    }
  }
}

// Nearly every token of a composed message is text, "<br>" or a formatting element in body content
// (an HTML current node, nothing to re-open). While that lasts, these take the steps of the "in
// body" rules directly, without the dispatch every other token goes through. Returns the first
// token it leaves to the dispatch, or null when the state changed after a token it took.
const Token* Builder::RunPlainBody() {
  for (;;) {
    const Token& t = tok_.Next();
    switch (t.kind) {
      case TokenKind::Characters: {
        const uint32_t parent = CurrentNode();
        const uint32_t last = LastChild(parent);
        if (last != kNone && Rec(last).kind == static_cast<uint8_t>(NodeKind::Text)) {
          AppendText(last, t.data);
        } else {
          Append(parent, NewText(t.data));
        }
        if (framesetOk_ && !AllWhitespace(t.data)) framesetOk_ = false;
        continue;
      }
      case TokenKind::StartTag: {
        const TagTok tag{LookupTag(t.name), t.name, t.selfClosing, &t.attributes};
        switch (tag.tag) {
          case Tag::Br:
            Append(CurrentNode(), CreateElement(tag, Namespace::Html));
            framesetOk_ = false;
            continue;
          case Tag::A:
            // With no "a" on the list, "<a>" is handled like the other formatting elements.
            if (LastFormatting(Tag::A) != std::string::npos) return &t;
            [[fallthrough]];
          case Tag::B:
          case Tag::Big:
          case Tag::Code:
          case Tag::Em:
          case Tag::Font:
          case Tag::I:
          case Tag::S:
          case Tag::Small:
          case Tag::Strike:
          case Tag::Strong:
          case Tag::Tt:
          case Tag::U: {
            const uint32_t n = CreateElement(tag, Namespace::Html);
            Append(CurrentNode(), n);
            Push(n);
            PushFormatting(n);
            continue;
          }
          default: return &t;
        }
      }
      case TokenKind::EndTag: {
        const Tag tag = LookupTag(t.name);
        switch (tag) {
          case Tag::A:
          case Tag::B:
          case Tag::Big:
          case Tag::Code:
          case Tag::Em:
          case Tag::Font:
          case Tag::I:
          case Tag::Nobr:
          case Tag::S:
          case Tag::Small:
          case Tag::Strike:
          case Tag::Strong:
          case Tag::Tt:
          case Tag::U: {
            // The adoption agency's common case: the element is the current node and the last on the list.
            const uint32_t current = CurrentNode();
            if (fmt_.empty() || fmt_.back().node != current || TagOf(current) != tag) return &t;
            Pop();
            Rec(current).flags &= static_cast<uint8_t>(~kInFormattingList);
            fmt_.pop_back();
            // What is open now may be foreign content, or an element to re-open may be next.
            if (CurrentForeign() || (!fmt_.empty() && fmt_.back().node != kNone && !IsOpen(fmt_.back().node))) {
              return nullptr;
            }
            continue;
          }
          default: return &t;
        }
      }
      default: return &t;
    }
  }
}

void Builder::Chars(std::string_view s) {
  if (s.empty()) return;
  if (mode_ == Mode::InTableText) {
    if (IsNul(s)) return;  // dropped
    tableText_ += s;
    tableTextVisible_ = tableTextVisible_ || !AllWhitespace(s);
    return;
  }
  if (!UseHtmlRules(TokenKind::Characters, Tag::Unknown)) {
    ForeignChars(s);
    return;
  }
  CharsIn(mode_, s);
}

void Builder::Start(const TagTok& t) {
  if (mode_ == Mode::InTableText) LeaveTableText();
  if (!UseHtmlRules(TokenKind::StartTag, t.tag)) {
    ForeignStart(t);
    return;
  }
  StartIn(mode_, t);
}

void Builder::End(const TagTok& t) {
  if (mode_ == Mode::InTableText) LeaveTableText();
  if (!UseHtmlRules(TokenKind::EndTag, t.tag)) {
    ForeignEnd(t);
    return;
  }
  EndIn(mode_, t);
}

void Builder::Comment(std::string_view data) {
  if (mode_ == Mode::InTableText) LeaveTableText();
  if (!UseHtmlRules(TokenKind::Comment, Tag::Unknown)) {
    InsertComment(data);
    return;
  }
  CommentIn(mode_, data);
}

void Builder::CommentIn(Mode m, std::string_view data) {
  switch (m) {
    case Mode::Initial:
    case Mode::BeforeHtml:
    case Mode::AfterAfterBody:
    case Mode::AfterAfterFrameset: InsertComment(data, 0); return;
    case Mode::AfterBody: InsertComment(data, stack_[0].node); return;
    default: InsertComment(data); return;
  }
}

void Builder::Doctype(const Token& t) {
  if (mode_ == Mode::InTableText) LeaveTableText();
  if (mode_ != Mode::Initial) return;  // everywhere else: ignored
  const auto rec = static_cast<uint32_t>(tree_.attrs.size());
  const uint32_t nameRef = tree_.AddStr(t.doctypeName.value_or(""));
  const uint32_t pubRef = tree_.AddStr(t.publicId.value_or(""));
  const uint32_t sysRef = tree_.AddStr(t.systemId.value_or(""));
  tree_.attrs.push_back({nameRef, pubRef, sysRef});
  tree_.attrs.push_back({t.publicId ? 1u : 0u, t.systemId ? 1u : 0u, 0});
  Append(0, NewLeaf(NodeKind::Doctype, rec));
  quirks_ = QuirksOf(t);
  mode_ = Mode::BeforeHtml;
}

bool Builder::Eof() {
  if (mode_ == Mode::InTableText) LeaveTableText();
  return EofIn(mode_);
}

void Builder::FlushTableText() {
  if (tableTextVisible_) {
    foster_ = true;
    InBodyChars(tableText_);
    foster_ = false;
  } else {
    InsertCharacters(tableText_);
  }
  tableText_.clear();
  tableTextVisible_ = false;
}

void Builder::StopParsing() {
  while (!stack_.empty()) Pop();
  done_ = true;
}

// The pieces of a text in order, into scratch_.
void Builder::JoinChunks(const NodeRec& r) {
  scratch_.clear();
  const uint32_t head = tree_.chunks[r.first].next;
  for (uint32_t c = head;;) {
    scratch_ += tree_.Str(tree_.chunks[c].str);
    c = tree_.chunks[c].next;
    if (c == head) break;
  }
}

// Texts appended to out of order are joined, so that every text is one string; the html and body
// elements get their joined attribute lists.
void Builder::FinishText() {
  WriteMergedAttributes();
  for (uint32_t i : chunked_) {
    NodeRec& r = tree_.nodes[i];
    if ((r.flags & kChunked) == 0) continue;
    JoinChunks(r);
    StoreText(i, scratch_);
  }
}

// ---- Character tokens by mode -------------------------------------------------------------------

void Builder::CharsIn(Mode m, std::string_view s) {
  switch (m) {
    case Mode::Initial:
    case Mode::BeforeHtml:
    case Mode::BeforeHead: {
      s.remove_prefix(LeadingWhitespace(s));  // ignored
      if (s.empty()) return;
      if (m == Mode::Initial) {
        quirks_ = Quirks::Full;
        mode_ = Mode::BeforeHtml;
      } else if (m == Mode::BeforeHtml) {
        Append(0, CreateElement(Synthesized(Tag::Html), Namespace::Html));
        Push(LastChild(0));
        mode_ = Mode::BeforeHead;
      } else {
        head_ = InsertElement(Synthesized(Tag::Head));
        mode_ = Mode::InHead;
      }
      Chars(s);
      return;
    }
    case Mode::InHead:
    case Mode::InHeadNoscript:
    case Mode::AfterHead: {
      const size_t ws = LeadingWhitespace(s);
      InsertCharacters(s.substr(0, ws));
      s.remove_prefix(ws);
      if (s.empty()) return;
      if (m == Mode::InHead) {
        Pop();
        mode_ = Mode::AfterHead;
      } else if (m == Mode::InHeadNoscript) {
        Pop();
        mode_ = Mode::InHead;
      } else {
        InsertElement(Synthesized(Tag::Body));
        mode_ = Mode::InBody;
      }
      Chars(s);
      return;
    }
    case Mode::InBody:
    case Mode::InCaption:
    case Mode::InCell:
    case Mode::InTemplate: InBodyChars(s); return;
    case Mode::Text: InsertCharacters(s); return;
    case Mode::InTable:
    case Mode::InTableBody:
    case Mode::InRow: {
      const uint32_t n = CurrentNode();
      const Tag t = TagOf(n);
      if (NsOf(n) == Namespace::Html && (t == Tag::Table || t == Tag::Tbody || t == Tag::Template || t == Tag::Tfoot ||
                                         t == Tag::Thead || t == Tag::Tr)) {
        original_ = mode_;
        mode_ = Mode::InTableText;
        tableText_.clear();
        tableTextVisible_ = false;
        Chars(s);
        return;
      }
      foster_ = true;
      InBodyChars(s);
      foster_ = false;
      return;
    }
    case Mode::InTableText: Chars(s); return;
    case Mode::InColumnGroup: {
      const size_t ws = LeadingWhitespace(s);
      InsertCharacters(s.substr(0, ws));
      s.remove_prefix(ws);
      if (s.empty()) return;
      if (!CurrentIs(Tag::Colgroup)) return CharsIn(Mode::InFrameset, s);  // only white space is kept
      Pop();
      mode_ = Mode::InTable;
      Chars(s);
      return;
    }
    case Mode::AfterBody:
    case Mode::AfterAfterBody: {
      const size_t ws = LeadingWhitespace(s);
      InBodyChars(s.substr(0, ws));
      s.remove_prefix(ws);
      if (s.empty()) return;
      mode_ = Mode::InBody;
      Chars(s);
      return;
    }
    case Mode::InFrameset:
    case Mode::AfterFrameset:
    case Mode::AfterAfterFrameset: {
      // Only white space is kept; every other character is ignored.
      size_t i = 0;
      while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && IsWhitespace(s[j])) ++j;
        if (j > i) {
          if (m == Mode::AfterAfterFrameset) {
            InBodyChars(s.substr(i, j - i));
          } else {
            InsertCharacters(s.substr(i, j - i));
          }
        }
        while (j < s.size() && !IsWhitespace(s[j])) ++j;
        i = j;
      }
      return;
    }
  }
}

void Builder::InBodyChars(std::string_view s) {
  if (s.empty() || IsNul(s)) return;  // body text drops a NUL
  ReconstructFormatting();
  InsertCharacters(s);
  if (framesetOk_ && !AllWhitespace(s)) framesetOk_ = false;
}

void Builder::ForeignChars(std::string_view s) {
  if (IsNul(s)) {
    InsertCharacters("\xEF\xBF\xBD");
    return;
  }
  InsertCharacters(s);
  if (framesetOk_ && !AllWhitespace(s)) framesetOk_ = false;
}

// ---- Start tags by mode -------------------------------------------------------------------------

void Builder::StartIn(Mode m, const TagTok& t) {
  switch (m) {
    case Mode::Initial:
      quirks_ = Quirks::Full;
      mode_ = Mode::BeforeHtml;
      Start(t);
      return;
    case Mode::BeforeHtml:
      if (t.tag == Tag::Html) {
        Append(0, CreateElement(t, Namespace::Html));
        Push(LastChild(0));
        mode_ = Mode::BeforeHead;
        return;
      }
      Append(0, CreateElement(Synthesized(Tag::Html), Namespace::Html));
      Push(LastChild(0));
      mode_ = Mode::BeforeHead;
      Start(t);
      return;
    case Mode::BeforeHead:
      if (t.tag == Tag::Html) return InBodyStart(t);
      if (t.tag == Tag::Head) {
        head_ = InsertElement(t);
        mode_ = Mode::InHead;
        return;
      }
      head_ = InsertElement(Synthesized(Tag::Head));
      mode_ = Mode::InHead;
      Start(t);
      return;
    case Mode::InHead: return InHeadStart(t);
    case Mode::InHeadNoscript:
      switch (t.tag) {
        case Tag::Html: return InBodyStart(t);
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
        case Tag::Noframes:
        case Tag::Style: return InHeadStart(t);
        case Tag::Head:
        case Tag::Noscript: return;
        default:
          Pop();
          mode_ = Mode::InHead;
          Start(t);
          return;
      }
    case Mode::AfterHead:
      switch (t.tag) {
        case Tag::Html: return InBodyStart(t);
        case Tag::Body:
          InsertElement(t);
          framesetOk_ = false;
          mode_ = Mode::InBody;
          return;
        case Tag::Frameset:
          InsertElement(t);
          mode_ = Mode::InFrameset;
          return;
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
        case Tag::Noframes:
        case Tag::Script:
        case Tag::Style:
        case Tag::Template:
        case Tag::Title: {
          Push(head_);
          InHeadStart(t);
          if (IsOpen(head_)) Remove(FindOpen(head_));
          return;
        }
        case Tag::Head: return;
        default:
          InsertElement(Synthesized(Tag::Body));
          mode_ = Mode::InBody;
          Start(t);
          return;
      }
    case Mode::InBody: return InBodyStart(t);
    case Mode::Text: return;  // the tokenizer gives none here
    case Mode::InTable: return InTableStart(t);
    case Mode::InTableText:
      LeaveTableText();
      Start(t);
      return;
    case Mode::InCaption:
      switch (t.tag) {
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr:
          if (!InScope(Tag::Caption, kTableScope)) return;
          GenerateImpliedEndTags();
          PopUntil(Tag::Caption);
          ClearFormattingToLastMarker();
          mode_ = Mode::InTable;
          Start(t);
          return;
        default: return InBodyStart(t);
      }
    case Mode::InColumnGroup:
      switch (t.tag) {
        case Tag::Html: return InBodyStart(t);
        case Tag::Col: InsertAndPop(t); return;
        case Tag::Template: return InHeadStart(t);
        default:
          if (!CurrentIs(Tag::Colgroup)) return;
          Pop();
          mode_ = Mode::InTable;
          Start(t);
          return;
      }
    case Mode::InTableBody:
      switch (t.tag) {
        case Tag::Tr:
          ClearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
          InsertElement(t);
          mode_ = Mode::InRow;
          return;
        case Tag::Th:
        case Tag::Td:
          ClearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
          InsertElement(Synthesized(Tag::Tr));
          mode_ = Mode::InRow;
          Start(t);
          return;
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
          if (!InScope(Tag::Tbody, kTableScope) && !InScope(Tag::Thead, kTableScope) &&
              !InScope(Tag::Tfoot, kTableScope)) {
            return;
          }
          ClearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTable;
          Start(t);
          return;
        default: return InTableStart(t);
      }
    case Mode::InRow:
      switch (t.tag) {
        case Tag::Th:
        case Tag::Td:
          ClearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
          InsertElement(t);
          mode_ = Mode::InCell;
          PushMarker();
          return;
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
        case Tag::Tr:
          if (!InScope(Tag::Tr, kTableScope)) return;
          ClearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTableBody;
          Start(t);
          return;
        default: return InTableStart(t);
      }
    case Mode::InCell:
      switch (t.tag) {
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr:
          if (!InScope(Tag::Td, kTableScope) && !InScope(Tag::Th, kTableScope)) return;
          CloseCell();
          Start(t);
          return;
        default: return InBodyStart(t);
      }
    case Mode::InTemplate: {
      Mode next;
      switch (t.tag) {
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
        case Tag::Noframes:
        case Tag::Script:
        case Tag::Style:
        case Tag::Template:
        case Tag::Title: return InHeadStart(t);
        case Tag::Caption:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead: next = Mode::InTable; break;
        case Tag::Col: next = Mode::InColumnGroup; break;
        case Tag::Tr: next = Mode::InTableBody; break;
        case Tag::Td:
        case Tag::Th: next = Mode::InRow; break;
        default: next = Mode::InBody; break;
      }
      templateModes_.pop_back();
      templateModes_.push_back(next);
      mode_ = next;
      Start(t);
      return;
    }
    case Mode::AfterBody:
      if (t.tag == Tag::Html) return InBodyStart(t);
      mode_ = Mode::InBody;
      Start(t);
      return;
    case Mode::InFrameset:
      switch (t.tag) {
        case Tag::Html: return InBodyStart(t);
        case Tag::Frameset: InsertElement(t); return;
        case Tag::Frame: InsertAndPop(t); return;
        case Tag::Noframes: return InHeadStart(t);
        default: return;
      }
    case Mode::AfterFrameset:
    case Mode::AfterAfterFrameset:
      if (t.tag == Tag::Html) return InBodyStart(t);
      if (t.tag == Tag::Noframes) return InHeadStart(t);
      return;
    case Mode::AfterAfterBody:
      if (t.tag == Tag::Html) return InBodyStart(t);
      mode_ = Mode::InBody;
      Start(t);
      return;
  }
}

void Builder::GenericText(const TagTok& t, TokenizerState state) {
  InsertElement(t);
  tok_.SwitchTo(state);
  original_ = mode_;
  mode_ = Mode::Text;
}

void Builder::InHeadStart(const TagTok& t) {
  switch (t.tag) {
    case Tag::Html: return InBodyStart(t);
    case Tag::Base:
    case Tag::Basefont:
    case Tag::Bgsound:
    case Tag::Link:
    case Tag::Meta: InsertAndPop(t); return;
    case Tag::Title: return GenericText(t, TokenizerState::Rcdata);
    case Tag::Noscript:
      if (!scripting_) {
        InsertElement(t);
        mode_ = Mode::InHeadNoscript;
        return;
      }
      return GenericText(t, TokenizerState::Rawtext);
    case Tag::Noframes:
    case Tag::Style: return GenericText(t, TokenizerState::Rawtext);
    case Tag::Script: return GenericText(t, TokenizerState::ScriptData);
    case Tag::Template:
      InsertElement(t);
      PushMarker();
      framesetOk_ = false;
      mode_ = Mode::InTemplate;
      templateModes_.push_back(Mode::InTemplate);
      return;
    case Tag::Head: return;
    default:
      Pop();
      mode_ = Mode::AfterHead;
      Start(t);
      return;
  }
}

void Builder::InBodyStart(const TagTok& t) {
  switch (t.tag) {
    case Tag::Html:
      if (!TemplateOnStack()) AddMissingAttributes(stack_[0].node, t);
      return;
    case Tag::Base:
    case Tag::Basefont:
    case Tag::Bgsound:
    case Tag::Link:
    case Tag::Meta:
    case Tag::Noframes:
    case Tag::Script:
    case Tag::Style:
    case Tag::Template:
    case Tag::Title: return InHeadStart(t);
    case Tag::Body: {
      const uint32_t second = SecondOpen();
      if (second == kNone || !IsHtml(second, Tag::Body) || TemplateOnStack()) return;
      framesetOk_ = false;
      AddMissingAttributes(second, t);
      return;
    }
    case Tag::Frameset: {
      const uint32_t second = SecondOpen();
      if (second == kNone || !IsHtml(second, Tag::Body) || !framesetOk_) return;
      Detach(second);
      while (stack_.size() > 1) Pop();
      InsertElement(t);
      mode_ = Mode::InFrameset;
      return;
    }
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Blockquote:
    case Tag::Center:
    case Tag::Details:
    case Tag::Dialog:
    case Tag::Dir:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Fieldset:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Header:
    case Tag::Hgroup:
    case Tag::Main:
    case Tag::Menu:
    case Tag::Nav:
    case Tag::Ol:
    case Tag::P:
    case Tag::Search:
    case Tag::Section:
    case Tag::Summary:
    case Tag::Ul:
      ClosePIfInButtonScope();
      InsertElement(t);
      return;
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
      ClosePIfInButtonScope();
      if (!stack_.empty() && NsOf(CurrentNode()) == Namespace::Html && IsHeading(TagOf(CurrentNode()))) Pop();
      InsertElement(t);
      return;
    case Tag::Pre:
    case Tag::Listing:
      ClosePIfInButtonScope();
      InsertElement(t);
      skipLineFeed_ = true;
      framesetOk_ = false;
      return;
    case Tag::Form: {
      const bool templates = TemplateOnStack();
      if (form_ != kNone && !templates) return;
      ClosePIfInButtonScope();
      const uint32_t n = InsertElement(t);
      if (!templates) form_ = n;
      return;
    }
    case Tag::Li:
    case Tag::Dd:
    case Tag::Dt: {
      framesetOk_ = false;
      const uint32_t stop = TopOf(kLiStop);
      if (stop != 0) {
        const uint32_t n = NodeAt(stop);
        const Tag at = NsOf(n) == Namespace::Html ? TagOf(n) : Tag::Unknown;
        const bool hit = t.tag == Tag::Li ? at == Tag::Li : (at == Tag::Dd || at == Tag::Dt);
        if (hit) {
          GenerateImpliedEndTags(at);
          PopUntil(at);
        }
      }
      ClosePIfInButtonScope();
      InsertElement(t);
      return;
    }
    case Tag::Plaintext:
      ClosePIfInButtonScope();
      InsertElement(t);
      tok_.SwitchTo(TokenizerState::Plaintext);
      return;
    case Tag::Button:
      if (InScope(Tag::Button, kDefaultScope)) {
        GenerateImpliedEndTags();
        PopUntil(Tag::Button);
      }
      ReconstructFormatting();
      InsertElement(t);
      framesetOk_ = false;
      return;
    case Tag::A: {
      const size_t i = LastFormatting(Tag::A);
      if (i != std::string::npos) {
        const uint32_t a = fmt_[i].node;
        if (!AdoptionAgency(t)) AnyOtherEndTag(t);
        // The adoption agency takes the element off the list only together with the stack.
        const size_t j = FormattingIndexOf(a);
        if (j != std::string::npos) {
          RemoveFormatting(j);
          // Once the allowance for work in the middle of the stack is spent, it stays open.
          if (IsOpen(a) && stackWork_ > 0) Remove(FindOpen(a));
        }
      }
      ReconstructFormatting();
      PushFormatting(InsertElement(t));
      return;
    }
    case Tag::B:
    case Tag::Big:
    case Tag::Code:
    case Tag::Em:
    case Tag::Font:
    case Tag::I:
    case Tag::S:
    case Tag::Small:
    case Tag::Strike:
    case Tag::Strong:
    case Tag::Tt:
    case Tag::U:
      ReconstructFormatting();
      PushFormatting(InsertElement(t));
      return;
    case Tag::Nobr:
      ReconstructFormatting();
      if (InScope(Tag::Nobr, kDefaultScope)) {
        if (!AdoptionAgency(t)) AnyOtherEndTag(t);
        ReconstructFormatting();
      }
      PushFormatting(InsertElement(t));
      return;
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
      ReconstructFormatting();
      InsertElement(t);
      PushMarker();
      framesetOk_ = false;
      return;
    case Tag::Table:
      if (quirks_ != Quirks::Full) ClosePIfInButtonScope();
      InsertElement(t);
      framesetOk_ = false;
      mode_ = Mode::InTable;
      return;
    case Tag::Area:
    case Tag::Br:
    case Tag::Embed:
    case Tag::Img:
    case Tag::Keygen:
    case Tag::Wbr:
      ReconstructFormatting();
      InsertAndPop(t);
      framesetOk_ = false;
      return;
    case Tag::Input: {
      if (InScope(Tag::Select, kDefaultScope)) PopUntil(Tag::Select);
      ReconstructFormatting();
      InsertAndPop(t);
      const std::optional<std::string_view> type = t.Attr("type");
      if (!type || !EqualsIgnoringCase(*type, "hidden")) framesetOk_ = false;
      return;
    }
    case Tag::Param:
    case Tag::Source:
    case Tag::Track: InsertAndPop(t); return;
    case Tag::Hr:
      ClosePIfInButtonScope();
      if (InScope(Tag::Select, kDefaultScope)) GenerateImpliedEndTags();
      InsertAndPop(t);
      framesetOk_ = false;
      return;
    case Tag::Image: {
      TagTok img = t;
      img.tag = Tag::Img;
      img.name = "img";
      Start(img);
      return;
    }
    case Tag::Textarea:
      InsertElement(t);
      skipLineFeed_ = true;
      tok_.SwitchTo(TokenizerState::Rcdata);
      original_ = mode_;
      framesetOk_ = false;
      mode_ = Mode::Text;
      return;
    case Tag::Xmp:
      ClosePIfInButtonScope();
      ReconstructFormatting();
      framesetOk_ = false;
      return GenericText(t, TokenizerState::Rawtext);
    case Tag::Iframe: framesetOk_ = false; return GenericText(t, TokenizerState::Rawtext);
    case Tag::Noembed: return GenericText(t, TokenizerState::Rawtext);
    case Tag::Select:
      if (InScope(Tag::Select, kDefaultScope)) {
        PopUntil(Tag::Select);
        return;
      }
      ReconstructFormatting();
      InsertElement(t);
      framesetOk_ = false;
      return;
    case Tag::Option:
      if (InScope(Tag::Select, kDefaultScope)) {
        GenerateImpliedEndTags(Tag::Optgroup);
      } else if (CurrentIs(Tag::Option)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return;
    case Tag::Optgroup:
      if (InScope(Tag::Select, kDefaultScope)) {
        GenerateImpliedEndTags();
      } else if (CurrentIs(Tag::Option)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return;
    case Tag::Rb:
    case Tag::Rtc:
      if (InScope(Tag::Ruby, kDefaultScope)) GenerateImpliedEndTags();
      InsertElement(t);
      return;
    case Tag::Rp:
    case Tag::Rt:
      if (InScope(Tag::Ruby, kDefaultScope)) GenerateImpliedEndTags(Tag::Rtc);
      InsertElement(t);
      return;
    case Tag::Math:
    case Tag::Svg:
      ReconstructFormatting();
      InsertElement(t, t.tag == Tag::Math ? Namespace::MathMl : Namespace::Svg);
      if (t.selfClosing) Pop();
      return;
    case Tag::Caption:
    case Tag::Col:
    case Tag::Colgroup:
    case Tag::Frame:
    case Tag::Head:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr: return;
    case Tag::Noscript:
      if (scripting_) return GenericText(t, TokenizerState::Rawtext);
      [[fallthrough]];
    default:
      ReconstructFormatting();
      InsertElement(t);
      return;
  }
}

void Builder::InTableStart(const TagTok& t) {
  switch (t.tag) {
    case Tag::Caption:
      ClearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
      PushMarker();
      InsertElement(t);
      mode_ = Mode::InCaption;
      return;
    case Tag::Colgroup:
      ClearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
      InsertElement(t);
      mode_ = Mode::InColumnGroup;
      return;
    case Tag::Col:
      ClearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
      InsertElement(Synthesized(Tag::Colgroup));
      mode_ = Mode::InColumnGroup;
      Start(t);
      return;
    case Tag::Tbody:
    case Tag::Tfoot:
    case Tag::Thead:
      ClearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
      InsertElement(t);
      mode_ = Mode::InTableBody;
      return;
    case Tag::Td:
    case Tag::Th:
    case Tag::Tr:
      ClearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
      InsertElement(Synthesized(Tag::Tbody));
      mode_ = Mode::InTableBody;
      Start(t);
      return;
    case Tag::Table:
      if (!InScope(Tag::Table, kTableScope)) return;
      PopUntil(Tag::Table);
      ResetInsertionMode();
      Start(t);
      return;
    case Tag::Style:
    case Tag::Script:
    case Tag::Template: return InHeadStart(t);
    case Tag::Input: {
      const std::optional<std::string_view> type = t.Attr("type");
      if (!type || !EqualsIgnoringCase(*type, "hidden")) return InTableAnythingElseStart(t);
      InsertAndPop(t);
      return;
    }
    case Tag::Form:
      if (TemplateOnStack() || form_ != kNone) return;
      form_ = InsertElement(t);
      Pop();
      return;
    default: return InTableAnythingElseStart(t);
  }
}

void Builder::ClearStackBackTo(std::initializer_list<Tag> tags) {
  while (!stack_.empty()) {
    const uint32_t n = CurrentNode();
    if (NsOf(n) == Namespace::Html && std::find(tags.begin(), tags.end(), TagOf(n)) != tags.end()) return;
    Pop();
  }
}

void Builder::CloseCell() {
  GenerateImpliedEndTags();
  while (!stack_.empty()) {
    const uint32_t n = CurrentNode();
    const bool cell = IsHtml(n, Tag::Td) || IsHtml(n, Tag::Th);
    Pop();
    if (cell) break;
  }
  ClearFormattingToLastMarker();
  mode_ = Mode::InRow;
}

// ---- End tags by mode ---------------------------------------------------------------------------

void Builder::EndIn(Mode m, const TagTok& t) {
  const bool headBodyHtmlBr = t.tag == Tag::Head || t.tag == Tag::Body || t.tag == Tag::Html || t.tag == Tag::Br;
  switch (m) {
    case Mode::Initial:
      quirks_ = Quirks::Full;
      mode_ = Mode::BeforeHtml;
      End(t);
      return;
    case Mode::BeforeHtml:
      if (!headBodyHtmlBr) return;
      Append(0, CreateElement(Synthesized(Tag::Html), Namespace::Html));
      Push(LastChild(0));
      mode_ = Mode::BeforeHead;
      End(t);
      return;
    case Mode::BeforeHead:
      if (!headBodyHtmlBr) return;
      head_ = InsertElement(Synthesized(Tag::Head));
      mode_ = Mode::InHead;
      End(t);
      return;
    case Mode::InHead: return InHeadEnd(t);
    case Mode::InHeadNoscript:
      if (t.tag == Tag::Noscript) {
        Pop();
        mode_ = Mode::InHead;
        return;
      }
      if (t.tag != Tag::Br) return;
      Pop();
      mode_ = Mode::InHead;
      End(t);
      return;
    case Mode::AfterHead:
      if (t.tag == Tag::Template) return InHeadEnd(t);
      if (t.tag != Tag::Body && t.tag != Tag::Html && t.tag != Tag::Br) return;
      InsertElement(Synthesized(Tag::Body));
      mode_ = Mode::InBody;
      End(t);
      return;
    case Mode::InBody: return InBodyEnd(t);
    case Mode::Text:
      Pop();
      mode_ = original_;
      return;
    case Mode::InTable: return InTableEnd(t);
    case Mode::InTableText:
      LeaveTableText();
      End(t);
      return;
    case Mode::InCaption:
      switch (t.tag) {
        case Tag::Caption:
        case Tag::Table:
          if (!InScope(Tag::Caption, kTableScope)) return;
          GenerateImpliedEndTags();
          PopUntil(Tag::Caption);
          ClearFormattingToLastMarker();
          mode_ = Mode::InTable;
          if (t.tag == Tag::Table) End(t);
          return;
        case Tag::Body:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr: return;
        default: return InBodyEnd(t);
      }
    case Mode::InColumnGroup:
      switch (t.tag) {
        case Tag::Colgroup:
          if (!CurrentIs(Tag::Colgroup)) return;
          Pop();
          mode_ = Mode::InTable;
          return;
        case Tag::Col: return;
        case Tag::Template: return InHeadEnd(t);
        default:
          if (!CurrentIs(Tag::Colgroup)) return;
          Pop();
          mode_ = Mode::InTable;
          End(t);
          return;
      }
    case Mode::InTableBody:
      switch (t.tag) {
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
          if (!InScope(t.tag, kTableScope)) return;
          ClearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTable;
          return;
        case Tag::Table:
          if (!InScope(Tag::Tbody, kTableScope) && !InScope(Tag::Thead, kTableScope) &&
              !InScope(Tag::Tfoot, kTableScope)) {
            return;
          }
          ClearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTable;
          End(t);
          return;
        case Tag::Body:
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html:
        case Tag::Td:
        case Tag::Th:
        case Tag::Tr: return;
        default: return InTableEnd(t);
      }
    case Mode::InRow:
      switch (t.tag) {
        case Tag::Tr:
          if (!InScope(Tag::Tr, kTableScope)) return;
          ClearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTableBody;
          return;
        case Tag::Table:
          if (!InScope(Tag::Tr, kTableScope)) return;
          ClearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTableBody;
          End(t);
          return;
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
          if (!InScope(t.tag, kTableScope) || !InScope(Tag::Tr, kTableScope)) return;
          ClearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
          Pop();
          mode_ = Mode::InTableBody;
          End(t);
          return;
        case Tag::Body:
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html:
        case Tag::Td:
        case Tag::Th: return;
        default: return InTableEnd(t);
      }
    case Mode::InCell:
      switch (t.tag) {
        case Tag::Td:
        case Tag::Th:
          if (!InScope(t.tag, kTableScope)) return;
          GenerateImpliedEndTags();
          PopUntil(t.tag);
          ClearFormattingToLastMarker();
          mode_ = Mode::InRow;
          return;
        case Tag::Body:
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html: return;
        case Tag::Table:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
        case Tag::Tr:
          if (!InScope(t.tag, kTableScope)) return;
          CloseCell();
          End(t);
          return;
        default: return InBodyEnd(t);
      }
    case Mode::InTemplate:
      if (t.tag == Tag::Template) return InHeadEnd(t);
      return;
    case Mode::AfterBody:
      if (t.tag == Tag::Html) {
        mode_ = Mode::AfterAfterBody;
        return;
      }
      mode_ = Mode::InBody;
      End(t);
      return;
    case Mode::InFrameset:
      if (t.tag != Tag::Frameset || stack_.size() == 1) return;
      Pop();
      if (!CurrentIs(Tag::Frameset)) mode_ = Mode::AfterFrameset;
      return;
    case Mode::AfterFrameset:
      if (t.tag == Tag::Html) mode_ = Mode::AfterAfterFrameset;
      return;
    case Mode::AfterAfterBody:
      mode_ = Mode::InBody;
      End(t);
      return;
    case Mode::AfterAfterFrameset: return;
  }
}

void Builder::InHeadEnd(const TagTok& t) {
  switch (t.tag) {
    case Tag::Head:
      Pop();
      mode_ = Mode::AfterHead;
      return;
    case Tag::Body:
    case Tag::Html:
    case Tag::Br:
      Pop();
      mode_ = Mode::AfterHead;
      End(t);
      return;
    case Tag::Template:
      if (!TemplateOnStack()) return;
      GenerateImpliedEndTagsThoroughly();
      PopUntil(Tag::Template);
      ClearFormattingToLastMarker();
      if (!templateModes_.empty()) templateModes_.pop_back();
      ResetInsertionMode();
      return;
    default: return;
  }
}

void Builder::InBodyEnd(const TagTok& t) {
  switch (t.tag) {
    case Tag::Template: return InHeadEnd(t);
    case Tag::Body:
      if (!InScope(Tag::Body, kDefaultScope)) return;
      mode_ = Mode::AfterBody;
      return;
    case Tag::Html:
      if (!InScope(Tag::Body, kDefaultScope)) return;
      mode_ = Mode::AfterBody;
      End(t);
      return;
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Blockquote:
    case Tag::Button:
    case Tag::Center:
    case Tag::Details:
    case Tag::Dialog:
    case Tag::Dir:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Fieldset:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Header:
    case Tag::Hgroup:
    case Tag::Listing:
    case Tag::Main:
    case Tag::Menu:
    case Tag::Nav:
    case Tag::Ol:
    case Tag::Pre:
    case Tag::Search:
    case Tag::Section:
    case Tag::Select:
    case Tag::Summary:
    case Tag::Ul:
      if (!InScope(t.tag, kDefaultScope)) return;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      return;
    case Tag::Form:
      if (!TemplateOnStack()) {
        const uint32_t node = form_;
        form_ = kNone;
        if (!IsOpen(node) || !RefInScope(FindOpen(node), kDefaultScope)) return;
        GenerateImpliedEndTags();
        if (IsOpen(node)) Remove(FindOpen(node));
        return;
      }
      if (!InScope(Tag::Form, kDefaultScope)) return;
      GenerateImpliedEndTags();
      PopUntil(Tag::Form);
      return;
    case Tag::P:
      if (!InScope(Tag::P, kButtonScope)) InsertElement(Synthesized(Tag::P));
      ClosePElement();
      return;
    case Tag::Li:
      if (!InScope(Tag::Li, kListScope)) return;
      GenerateImpliedEndTags(Tag::Li);
      PopUntil(Tag::Li);
      return;
    case Tag::Dd:
    case Tag::Dt:
      if (!InScope(t.tag, kDefaultScope)) return;
      GenerateImpliedEndTags(t.tag);
      PopUntil(t.tag);
      return;
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6: {
      const uint32_t boundary = TopOf(kDefaultScope);
      bool any = false;
      for (Tag h : {Tag::H1, Tag::H2, Tag::H3, Tag::H4, Tag::H5, Tag::H6}) {
        const uint32_t r = TopHtml(h);
        any = any || (r != 0 && r >= boundary);
      }
      if (!any) return;
      GenerateImpliedEndTags();
      while (!stack_.empty()) {
        const uint32_t n = CurrentNode();
        const bool heading = NsOf(n) == Namespace::Html && IsHeading(TagOf(n));
        Pop();
        if (heading) break;
      }
      return;
    }
    case Tag::A:
    case Tag::B:
    case Tag::Big:
    case Tag::Code:
    case Tag::Em:
    case Tag::Font:
    case Tag::I:
    case Tag::Nobr:
    case Tag::S:
    case Tag::Small:
    case Tag::Strike:
    case Tag::Strong:
    case Tag::Tt:
    case Tag::U:
      if (!AdoptionAgency(t)) AnyOtherEndTag(t);
      return;
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
      if (!InScope(t.tag, kDefaultScope)) return;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      ClearFormattingToLastMarker();
      return;
    case Tag::Br: {
      TagTok br = Synthesized(Tag::Br);
      ReconstructFormatting();
      InsertAndPop(br);
      framesetOk_ = false;
      return;
    }
    default: return AnyOtherEndTag(t);
  }
}

void Builder::AnyOtherEndTag(const TagTok& t) {
  const uint32_t key = KeyOf(t.tag, t.name, false);
  if (key == kNone) return;
  const uint32_t match = chainTop_[2 * static_cast<size_t>(key)];
  if (match == 0 || match < TopOf(kSpecial)) return;
  // Implied end tags, except for elements of this name.
  while (stack_.size() > match) {
    const uint32_t n = CurrentNode();
    if (NsOf(n) != Namespace::Html || !IsImpliedEnd(TagOf(n))) break;
    Pop();
  }
  PopThrough(match);
}

void Builder::InTableEnd(const TagTok& t) {
  switch (t.tag) {
    case Tag::Table:
      if (!InScope(Tag::Table, kTableScope)) return;
      PopUntil(Tag::Table);
      ResetInsertionMode();
      return;
    case Tag::Body:
    case Tag::Caption:
    case Tag::Col:
    case Tag::Colgroup:
    case Tag::Html:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr: return;
    case Tag::Template: return InHeadEnd(t);
    default: return InTableAnythingElseEnd(t);
  }
}

// ---- End of file by mode ------------------------------------------------------------------------

bool Builder::EofIn(Mode m) {
  switch (m) {
    case Mode::Initial:
      quirks_ = Quirks::Full;
      mode_ = Mode::BeforeHtml;
      return false;
    case Mode::BeforeHtml:
      Append(0, CreateElement(Synthesized(Tag::Html), Namespace::Html));
      Push(LastChild(0));
      mode_ = Mode::BeforeHead;
      return false;
    case Mode::BeforeHead:
      head_ = InsertElement(Synthesized(Tag::Head));
      mode_ = Mode::InHead;
      return false;
    case Mode::InHead:
      Pop();
      mode_ = Mode::AfterHead;
      return false;
    case Mode::InHeadNoscript:
      Pop();
      mode_ = Mode::InHead;
      return false;
    case Mode::AfterHead:
      InsertElement(Synthesized(Tag::Body));
      mode_ = Mode::InBody;
      return false;
    case Mode::Text:
      Pop();
      mode_ = original_;
      return false;
    case Mode::InTableText: LeaveTableText(); return false;
    case Mode::InBody:
    case Mode::InTable:
    case Mode::InCaption:
    case Mode::InColumnGroup:
    case Mode::InTableBody:
    case Mode::InRow:
    case Mode::InCell:
    case Mode::InTemplate:
      if (!templateModes_.empty()) {
        if (!TemplateOnStack()) {
          StopParsing();
          return true;
        }
        PopUntil(Tag::Template);
        ClearFormattingToLastMarker();
        templateModes_.pop_back();
        ResetInsertionMode();
        return false;
      }
      StopParsing();
      return true;
    case Mode::AfterBody:
    case Mode::InFrameset:
    case Mode::AfterFrameset:
    case Mode::AfterAfterBody:
    case Mode::AfterAfterFrameset: StopParsing(); return true;
  }
  return true;
}

// ---- Foreign content ------------------------------------------------------------------------------

// Ends foreign content: pops up to an HTML element or an integration point.
void Builder::PopToHtmlContent() {
  while (!stack_.empty()) {
    const uint32_t n = CurrentNode();
    const Namespace ns = NsOf(n);
    if (ns == Namespace::Html) return;
    if (ns == Namespace::MathMl && IsMathMlTextIntegrationPoint(TagOf(n))) return;
    if ((Rec(n).flags & kHtmlIntegrationPoint) != 0) return;
    if (ns == Namespace::Svg && (TagOf(n) == Tag::ForeignObject || TagOf(n) == Tag::Desc || TagOf(n) == Tag::Title)) {
      return;
    }
    Pop();
  }
}

void Builder::ForeignStart(const TagTok& t) {
  bool breakout = IsBreakout(t.tag);
  if (t.tag == Tag::Font) breakout = t.Attr("color") || t.Attr("face") || t.Attr("size");
  if (breakout) {
    PopToHtmlContent();
    StartIn(mode_, t);
    return;
  }
  const Namespace ns = NsOf(CurrentNode());
  InsertElement(t, ns);
  if (t.selfClosing) Pop();
}

void Builder::ForeignEnd(const TagTok& t) {
  if (t.tag == Tag::Br || t.tag == Tag::P) {
    PopToHtmlContent();
    EndIn(mode_, t);
    return;
  }
  // The topmost foreign element of this name, if no HTML element is open above it.
  const uint32_t key = KeyOf(t.tag, t.name, false);
  const uint32_t match = key == kNone ? 0 : chainTop_[2 * static_cast<size_t>(key) + 1];
  if (match != 0 && match > TopOf(kHtmlElement)) {
    PopThrough(match);
    return;
  }
  EndIn(mode_, t);
}

// ---- selectedcontent --------------------------------------------------------------------------

// The select an option belongs to: its nearest select ancestor, unless a datalist, hr or option
// lies between, or two optgroups do.
uint32_t Builder::NearestSelect(uint32_t option) {
  bool optgroup = false;
  for (uint32_t a = Rec(option).parent; a != kNone && a != 0; a = Rec(a).parent) {
    if (selectedContentBudget_ == 0) return kNone;
    --selectedContentBudget_;
    if (NsOf(a) != Namespace::Html) continue;
    switch (TagOf(a)) {
      case Tag::Datalist:
      case Tag::Hr:
      case Tag::Option: return kNone;
      case Tag::Optgroup:
        if (optgroup) return kNone;
        optgroup = true;
        break;
      case Tag::Select: return a;
      default: break;
    }
  }
  return kNone;
}

// An option just inserted takes part in its select's choice of the selected option: one with the
// "selected" attribute is chosen, else the first enabled one when there is no choice yet.
void Builder::OptionInserted(uint32_t option) {
  if (selectedContentBudget_ == 0) return;
  const uint32_t select = NearestSelect(option);
  if (select == kNone || HasAttribute(select, "multiple")) return;
  if (const uint32_t h = tree_.AttrHeader(select); h != 0) {
    for (uint32_t i = 0; i < tree_.attrs[h].name; ++i) {
      const AttrRec& a = tree_.attrs[h + 1 + i];
      if (tree_.Str(a.name) != "size") continue;
      const std::string_view v = tree_.Str(a.value);
      size_t p = LeadingWhitespace(v);
      uint64_t size = 0;
      bool digits = false;
      for (; p < v.size() && v[p] >= '0' && v[p] <= '9'; ++p) {
        digits = true;
        size = std::min<uint64_t>(size * 10 + static_cast<uint64_t>(v[p] - '0'), 1000000);
      }
      if (digits && size > 1) return;  // a list box chooses nothing of its own
    }
  }
  SelectState& s = selects_[select];
  if (HasAttribute(option, "selected")) {
    s.selected = option;
    return;
  }
  if (s.selected != kNone) return;
  bool disabled = HasAttribute(option, "disabled");
  const uint32_t parent = Rec(option).parent;
  if (parent != kNone && IsHtml(parent, Tag::Optgroup) && HasAttribute(parent, "disabled")) disabled = true;
  if (!disabled) s.selected = option;
}

uint32_t Builder::CloneTree(uint32_t n) {
  const NodeRec r = Rec(n);
  switch (static_cast<NodeKind>(r.kind)) {
    case NodeKind::Element: return CloneElement(n);
    case NodeKind::Comment: return NewLeaf(NodeKind::Comment, tree_.AddStr(tree_.TextOf(r)));
    default: break;
  }
  if ((r.flags & kChunked) == 0) {
    scratch_.assign(tree_.TextOf(r));
    return NewText(scratch_);
  }
  JoinChunks(r);
  return NewText(scratch_);
}

// An option's content is mirrored into its select's first selectedcontent element when the option
// is the selected one and closes.
void Builder::OptionPopped(uint32_t option) {
  if (selectedContentBudget_ == 0) return;
  const uint32_t select = NearestSelect(option);
  if (select == kNone || HasAttribute(select, "multiple")) return;
  auto it = selects_.find(select);
  if (it == selects_.end() || it->second.selected != option) return;
  // The first selectedcontent descendant of the select, in tree order, not inside a nested select.
  uint32_t target = kNone;
  for (uint32_t n = Rec(select).first; n != kNone;) {
    if (selectedContentBudget_ == 0) return;
    --selectedContentBudget_;
    if (IsHtml(n, Tag::Selectedcontent)) {
      target = n;
      break;
    }
    if (tree_.HasChildren(Rec(n))) {
      n = Rec(n).first;
      continue;
    }
    while (n != select && Rec(n).next == kNone) n = Rec(n).parent;
    if (n == select) break;
    n = Rec(n).next;
  }
  if (target == kNone) return;
  for (uint32_t a = Rec(target).parent; a != select; a = Rec(a).parent) {
    if (IsHtml(a, Tag::Select)) return;
  }
  // The option's content is copied as it stands (the target may lie inside it), then replaces the
  // target's. The copy is iterative: content can nest deeply.
  const uint32_t holder = NewElement(Tag::Html, Namespace::Html);  // never in the tree
  struct Pending {
    uint32_t from, to;
  };
  std::vector<Pending> work;
  for (uint32_t c = Rec(option).first; c != kNone; c = Rec(c).next) work.push_back({c, holder});
  std::reverse(work.begin(), work.end());
  std::vector<Pending> next;
  while (!work.empty()) {
    if (selectedContentBudget_ == 0) return;
    --selectedContentBudget_;
    const Pending p = work.back();
    work.pop_back();
    const uint32_t copy = CloneTree(p.from);
    Append(p.to, copy);
    next.clear();
    if (tree_.HasChildren(Rec(p.from))) {
      for (uint32_t c = Rec(p.from).first; c != kNone; c = Rec(c).next) next.push_back({c, copy});
    }
    work.insert(work.end(), next.rbegin(), next.rend());
  }
  while (Rec(target).first != kNone) Detach(Rec(target).first);
  MoveChildren(holder, target);
}

}  // namespace

void BuildTree(std::string_view text, const ParseOptions& options, Tree& tree) {
  Builder b(text, options, tree);
  b.Run();
}

}  // namespace html::detail
