#include "modules/html/html.h"

#include <dlfcn.h>
#include <myhtml/myhtml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The parser is myhtml in single-thread mode. Known gaps of this parser, left as they are:
//   - a tag left unfinished at the very end of the input, and a trailing "<" or "<!--" there, are
//     dropped instead of becoming text or a comment (composed messages always end in "</b><br>", so
//     a field's text never stands at the end);
//   - some newer parts of the standard are not followed: content inside "select", the "search"
//     element, and "</p>" inside svg or math content;
//   - a repeated attribute name is kept (Node::Attr finds the first, the one the standard keeps).
// The conformance test holds the adapter to the html5lib tree-construction tests, less the cases
// listed as known misses beside them (known-parser-gaps.txt).

namespace html {
namespace {

// The parser's library is loaded when the first text that needs it is parsed, not at start: most
// messages are converted without it, and loading it (with the maths library it uses without naming
// it) costs a run about 1.5 ms and 900 KiB.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

struct Myhtml {
  LibraryHandle maths, parser;
  std::string error;  // why the library could not be loaded; empty once it is
  decltype(&myhtml_create) create = nullptr;
  decltype(&myhtml_init) init = nullptr;
  decltype(&myhtml_destroy) destroy = nullptr;
  decltype(&myhtml_tree_create) treeCreate = nullptr;
  decltype(&myhtml_tree_init) treeInit = nullptr;
  decltype(&myhtml_tree_clean) treeClean = nullptr;
  decltype(&myhtml_tree_destroy) treeDestroy = nullptr;
  decltype(&myhtml_parse) parse = nullptr;
  decltype(&myhtml_tree_get_document) document = nullptr;
  decltype(&myhtml_tag_name_by_id) tagName = nullptr;
};

template <class F>
bool Bind(Myhtml& m, const char* library, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(m.parser.get(), name));
  if (f == nullptr) m.error = std::string(library) + ": no symbol " + name;
  return f != nullptr;
}

Myhtml Load(const char* library) {
  Myhtml m;
  auto failed = [&m] {
    const char* why = dlerror();
    m.error = why != nullptr ? why : "unknown reason";
    return std::move(m);
  };
  // The parser calls into the maths library without naming it as a dependency, so that library must
  // be visible to it when it is bound.
  m.maths.reset(dlopen("libm.so.6", RTLD_NOW | RTLD_GLOBAL));
  if (m.maths == nullptr) return failed();
  m.parser.reset(dlopen(library, RTLD_NOW | RTLD_LOCAL));
  if (m.parser == nullptr) return failed();
  auto bind = [&](auto& f, const char* name) { return Bind(m, library, f, name); };
  const bool bound = bind(m.create, "myhtml_create") && bind(m.init, "myhtml_init") &&
                     bind(m.destroy, "myhtml_destroy") && bind(m.treeCreate, "myhtml_tree_create") &&
                     bind(m.treeInit, "myhtml_tree_init") && bind(m.treeClean, "myhtml_tree_clean") &&
                     bind(m.treeDestroy, "myhtml_tree_destroy") && bind(m.parse, "myhtml_parse") &&
                     bind(m.document, "myhtml_tree_get_document") && bind(m.tagName, "myhtml_tag_name_by_id");
  if (!bound) m.parser.reset();
  return m;
}

void DefaultUnavailable(std::string_view reason) {
  std::fprintf(stderr, "cannot load the HTML parser: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::exit(1);
}
ParserUnavailable unavailable = &DefaultUnavailable;

// The loaded library; a failure to load it goes to the handler, which does not return.
const Myhtml& Api() {
  static const Myhtml m = Load(kParserLibrary);
  if (!m.error.empty()) {
    unavailable(m.error);
    std::abort();  // a handler that returns has nothing to go on with
  }
  return m;
}

struct MyhtmlDeleter {
  void operator()(myhtml_t* m) const { Api().destroy(m); }
};
struct TreeDeleter {
  void operator()(myhtml_tree_t* t) const { Api().treeDestroy(t); }
};

std::string_view View(const mycore_string_t& s) {
  return s.data == nullptr ? std::string_view() : std::string_view(s.data, s.length);
}

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Appends U+FFFD.
void AppendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

namespace {

// The length of the ASCII run at the start of [p, end), eight bytes at a time: composed messages are
// nearly all ASCII, and a byte-wise copy of them cost more than the parse itself.
size_t AsciiPrefix(const char* p, const char* end) {
  const char* q = p;
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    if (v & 0x8080808080808080ULL) break;
    q += 8;
  }
  while (q != end && static_cast<unsigned char>(*q) < 0x80) ++q;
  return static_cast<size_t>(q - p);
}

// The sequence that starts with the byte at in[i] (at least 0x80): how many bytes of it are there, lead
// byte included (the maximal subpart when it breaks off), and whether they form a whole character.
struct Sequence {
  size_t length;
  bool complete;
};
Sequence SequenceAt(std::string_view in, size_t i) {
  const auto b = static_cast<unsigned char>(in[i]);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t j = i + 1;
  for (size_t got = 0; got < need; ++got, ++j) {
    if (j == in.size()) return {j - i, false};
    const auto c = static_cast<unsigned char>(in[j]);
    if (c < lo || c > hi) return {j - i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, true};
}

// Where the first ill-formed sequence starts, or the size when there is none.
size_t FirstIllFormed(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    i += AsciiPrefix(in.data() + i, in.data() + in.size());
    if (i == in.size()) break;
    const Sequence seq = SequenceAt(in, i);
    if (!seq.complete) return i;
    i += seq.length;
  }
  return in.size();
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) { return FirstIllFormed(text) == text.size(); }

void OnParserUnavailable(ParserUnavailable handler) { unavailable = handler != nullptr ? handler : &DefaultUnavailable; }

std::string detail::ParserLoadError(const char* library) { return Load(library).error; }

std::string RepairUtf8(std::string_view in) {
  size_t good = FirstIllFormed(in);
  if (good == in.size()) return std::string(in);
  std::string out;
  out.reserve(in.size() + 16);
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    // Everything up to `good` is well-formed and copied as one piece.
    out.append(in.substr(i, good - i));
    i = good;
    if (i == n) break;
    // The maximal subpart of the broken sequence becomes one replacement character.
    AppendReplacement(out);
    i += SequenceAt(in, i).length;
    good = i + FirstIllFormed(in.substr(i));
  }
  return out;
}

// Members go in reverse order: the tree before the parser instance it refers to, the source last.
struct detail::Parse {
  std::string source;
  std::unique_ptr<myhtml_t, MyhtmlDeleter> parser;
  std::unique_ptr<myhtml_tree_t, TreeDeleter> tree;
  // Element names that need more than the parser's spelling (lower-casing outside the SVG
  // namespace, a NUL stand-in), made once per tag and case.
  mutable std::unordered_map<uint64_t, std::string> names;
  // The document node, asked for by every Kind() and so kept here.
  myhtml_tree_node_t* document = nullptr;
  // Each element name as Name() hands it out, by tag and by whether the element is in the SVG
  // namespace: filled on first use, so a walk asks the parser for each name once.
  struct CachedName {
    const char* data = nullptr;
    size_t size = 0;
  };
  mutable std::vector<CachedName> nameCache[2];

  // NUL characters reach the parser as this stand-in (see NeedsNulStandIn); empty when they reach
  // it as they are. The texts, names and values that held one are kept here as the standard has them.
  std::string nulStandIn;
  std::unordered_map<const void*, std::string> texts;       // text and comment nodes
  std::unordered_map<const void*, std::string> attrNames;   // attributes, doctype parts
  std::unordered_map<const void*, std::string> attrValues;  // attributes, doctype parts
  std::unordered_set<const myhtml_tree_node_t*> vanished;   // text nodes of dropped NULs only

  std::string WithNuls(std::string_view s, bool drop) const;
  void RestoreNuls();
};

namespace {

// myhtml mishandles NUL characters that the standard drops from body text: after a run of two or
// more, a later NUL shifts and repeats the bytes around it, and can cut a character in half. A text
// with such a run followed by another NUL reaches it with a stand-in for each NUL, a noncharacter
// that the text does not hold, which the tokenizer passes like any letter; afterwards each
// stand-in becomes what a NUL becomes there: nothing in text the tree builder reads as HTML,
// U+FFFD everywhere else (foreign content, raw text and RCDATA elements, names, attribute values,
// comments). Tree construction treats a NUL and a letter alike but for three cases, which such a
// text gets wrong: the letter ends "frameset-ok", is moved out of a table as text, and is kept in
// a "select". Other texts keep their NULs, which myhtml handles right.
bool NeedsNulStandIn(std::string_view text) {
  const size_t run = text.find(std::string_view("\0\0", 2));
  if (run == std::string_view::npos) return false;
  const size_t after = text.find_first_not_of('\0', run);
  return after != std::string_view::npos && text.find('\0', after) != std::string_view::npos;
}

std::string StandInForNul(std::string_view text) {
  for (unsigned char last = 0x90; last <= 0xAF; ++last) {  // U+FDD0 to U+FDEF
    const std::string candidate = {'\xEF', '\xB7', static_cast<char>(last)};
    if (text.find(candidate) == std::string_view::npos) return candidate;
  }
  return {};  // every stand-in is taken: the NULs go to the parser as they are
}

bool Holds(const mycore_string_t& s, const std::string& standIn) {
  return View(s).find(standIn) != std::string_view::npos;
}

// Whether a NUL in a text child of `parent` is dropped (body text read as HTML) rather than
// replaced by U+FFFD.
bool DropsNul(const myhtml_tree_node_t* parent) {
  if (parent == nullptr) return true;
  switch (parent->ns) {
    case MyHTML_NAMESPACE_SVG:
      // HTML integration points read their text as HTML.
      return parent->tag_id == MyHTML_TAG_FOREIGNOBJECT || parent->tag_id == MyHTML_TAG_DESC ||
             parent->tag_id == MyHTML_TAG_TITLE;
    case MyHTML_NAMESPACE_MATHML: {
      switch (parent->tag_id) {
        case MyHTML_TAG_MI:
        case MyHTML_TAG_MO:
        case MyHTML_TAG_MN:
        case MyHTML_TAG_MS:
        case MyHTML_TAG_MTEXT:
          return true;
        case MyHTML_TAG_ANNOTATION_XML:
          for (const myhtml_token_attr_t* a = parent->token ? parent->token->attr_first : nullptr; a; a = a->next) {
            if (View(a->key) != "encoding") continue;
            std::string v(View(a->value));
            for (char& c : v) {
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            return v == "text/html" || v == "application/xhtml+xml";
          }
          return false;
        default:
          return false;
      }
    }
    case MyHTML_NAMESPACE_HTML:
      switch (parent->tag_id) {
        case MyHTML_TAG_TEXTAREA:
        case MyHTML_TAG_TITLE:
        case MyHTML_TAG_STYLE:
        case MyHTML_TAG_XMP:
        case MyHTML_TAG_IFRAME:
        case MyHTML_TAG_NOEMBED:
        case MyHTML_TAG_NOFRAMES:
        case MyHTML_TAG_SCRIPT:
        case MyHTML_TAG_NOSCRIPT:
        case MyHTML_TAG_PLAINTEXT:
          return false;
        default:
          return true;
      }
    default:
      return true;
  }
}

}  // namespace

std::string detail::Parse::WithNuls(std::string_view s, bool drop) const {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t at = s.find(nulStandIn); at != std::string_view::npos; at = s.find(nulStandIn, pos)) {
    out.append(s.substr(pos, at - pos));
    if (!drop) out += "\xEF\xBF\xBD";
    pos = at + nulStandIn.size();
  }
  out.append(s.substr(pos));
  return out;
}

void detail::Parse::RestoreNuls() {
  myhtml_tree_node_t* root = Api().document(tree.get());
  // Depth first through the parent links: no recursion, however deep the tree.
  myhtml_tree_node_t* n = root->child;
  while (n != nullptr) {
    if (n->token != nullptr) {
      if (n->tag_id == MyHTML_TAG__TEXT || n->tag_id == MyHTML_TAG__COMMENT) {
        if (Holds(n->token->str, nulStandIn)) {
          std::string t = WithNuls(View(n->token->str), n->tag_id == MyHTML_TAG__TEXT && DropsNul(n->parent));
          if (t.empty() && n->tag_id == MyHTML_TAG__TEXT) {
            vanished.insert(n);
          } else {
            texts.emplace(n, std::move(t));
          }
        }
      } else {
        for (const myhtml_token_attr_t* a = n->token->attr_first; a != nullptr; a = a->next) {
          if (Holds(a->key, nulStandIn)) attrNames.emplace(a, WithNuls(View(a->key), false));
          if (Holds(a->value, nulStandIn)) attrValues.emplace(a, WithNuls(View(a->value), false));
        }
      }
    }
    if (n->child != nullptr) {
      n = n->child;
      continue;
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == root) n = nullptr;
    }
    if (n != nullptr) n = n->next;
  }
}

Document::Document(std::unique_ptr<detail::Parse> parse) : parse_(std::move(parse)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::Parse(std::string_view text) { return ParseOwned(RepairUtf8(text)); }

Document Document::ParseOwned(std::string text) {
  auto impl = std::make_unique<detail::Parse>();
  // myhtml passes ill-formed bytes through into the tree; the tree must hold valid UTF-8. Well-formed
  // text, the usual case, is kept as it came.
  if (IsWellFormedUtf8(text)) {
    impl->source = std::move(text);
  } else {
    impl->source = RepairUtf8(text);
  }
  // White space before anything else is dropped by the tree construction, which never looks at it;
  // myhtml, handed it, splits the text token that follows and may later copy that text onto itself
  // (an overlapping memcpy) when text after a stray end tag is joined to it. So it is left out here.
  impl->source.erase(0, impl->source.find_first_not_of("\t\n\f\r "));
  if (NeedsNulStandIn(impl->source)) {
    impl->nulStandIn = StandInForNul(impl->source);
    if (!impl->nulStandIn.empty()) {
      std::string replaced;
      replaced.reserve(impl->source.size() + impl->source.size() / 2);
      for (char c : impl->source) {
        if (c == '\0') {
          replaced += impl->nulStandIn;
        } else {
          replaced += c;
        }
      }
      impl->source = std::move(replaced);
    }
  }
  const Myhtml& api = Api();
  impl->parser.reset(api.create());
  if (impl->parser == nullptr ||
      api.init(impl->parser.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
    impl->parser.reset();
    return Document(std::move(impl));
  }
  impl->tree.reset(api.treeCreate());
  if (impl->tree == nullptr || api.treeInit(impl->tree.get(), impl->parser.get()) != MyHTML_STATUS_OK) {
    impl->tree.reset();
    return Document(std::move(impl));
  }
  myhtml_tree_t* tree = impl->tree.get();
  // The scripting flag has no public setter. myhtml_parse cleans a tree that was used before and so
  // drops the flag; on this fresh, cleaned tree it survives into the parse.
  api.treeClean(tree);
  tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);
  api.parse(tree, MyENCODING_UTF_8, impl->source.data(), impl->source.size());
  impl->document = Api().document(tree);
  if (!impl->nulStandIn.empty()) impl->RestoreNuls();
  return Document(std::move(impl));
}

Node Document::Root() const {
  if (parse_ == nullptr || parse_->tree == nullptr) return Node();
  return Node(parse_.get(), parse_->document);
}

NodeKind Node::Kind() const {
  if (n_ == parse_->document) return NodeKind::Document;
  switch (n_->tag_id) {
    case MyHTML_TAG__TEXT:
      return NodeKind::Text;
    case MyHTML_TAG__COMMENT:
      return NodeKind::Comment;
    case MyHTML_TAG__DOCTYPE:
      return NodeKind::Doctype;
    default:
      return NodeKind::Element;
  }
}

namespace {
std::string_view AttrName(const detail::Parse* p, const myhtml_token_attr_t* a) {
  if (!p->attrNames.empty()) {
    if (auto it = p->attrNames.find(a); it != p->attrNames.end()) return it->second;
  }
  return View(a->key);
}
std::string_view AttrValue(const detail::Parse* p, const myhtml_token_attr_t* a) {
  if (!p->attrValues.empty()) {
    if (auto it = p->attrValues.find(a); it != p->attrValues.end()) return it->second;
  }
  return View(a->value);
}
}  // namespace

namespace {
// The element's name worked out afresh (Node::Name keeps what this returns).
std::string_view NameOf(const detail::Parse* parse, const myhtml_tree_node_t* n) {
  size_t len = 0;
  const char* p = Api().tagName(n->tree, n->tag_id, &len);
  if (p == nullptr) return {};
  std::string_view name(p, len);
  // The parser names a tag the same in every namespace, in its SVG spelling.
  const bool lower = n->ns != MyHTML_NAMESPACE_SVG && HasUpper(name);
  const bool nul = !parse->nulStandIn.empty() && name.find(parse->nulStandIn) != std::string_view::npos;
  if (!lower && !nul) return name;
  auto [it, inserted] = parse->names.try_emplace((static_cast<uint64_t>(n->tag_id) << 1) | (lower ? 1 : 0));
  if (inserted) {
    it->second = nul ? parse->WithNuls(name, false) : std::string(name);
    if (lower) {
      for (char& c : it->second) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }
  return it->second;
}
}  // namespace

std::string_view Node::Name() const {
  if (Kind() != NodeKind::Element) return {};
  const size_t id = n_->tag_id;
  std::vector<detail::Parse::CachedName>& cache = parse_->nameCache[n_->ns == MyHTML_NAMESPACE_SVG ? 1 : 0];
  if (id < cache.size() && cache[id].data != nullptr) return {cache[id].data, cache[id].size};
  const std::string_view name = NameOf(parse_, n_);
  if (name.data() == nullptr) return name;
  if (id >= cache.size()) cache.resize(id + 1);
  cache[id] = {name.data(), name.size()};
  return name;
}

namespace {
Namespace FromMyhtml(int ns) {
  switch (ns) {
    case MyHTML_NAMESPACE_HTML:
      return Namespace::Html;
    case MyHTML_NAMESPACE_MATHML:
      return Namespace::MathMl;
    case MyHTML_NAMESPACE_SVG:
      return Namespace::Svg;
    case MyHTML_NAMESPACE_XLINK:
      return Namespace::XLink;
    case MyHTML_NAMESPACE_XML:
      return Namespace::Xml;
    case MyHTML_NAMESPACE_XMLNS:
      return Namespace::Xmlns;
    default:
      return Namespace::None;
  }
}
}  // namespace

Namespace Node::Ns() const { return Kind() == NodeKind::Element ? FromMyhtml(n_->ns) : Namespace::None; }

std::string_view Node::Text() const {
  const NodeKind k = Kind();
  if ((k != NodeKind::Text && k != NodeKind::Comment) || n_->token == nullptr) return {};
  if (!parse_->texts.empty()) {
    if (auto it = parse_->texts.find(n_); it != parse_->texts.end()) return it->second;
  }
  return View(n_->token->str);
}

Attributes Node::Attrs() const {
  if (Kind() != NodeKind::Element || n_->token == nullptr) return Attributes(parse_, nullptr);
  return Attributes(parse_, n_->token->attr_first);
}

std::optional<std::string_view> Node::Attr(std::string_view name) const {
  for (const Attribute a : Attrs()) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

Attribute Attributes::Iterator::operator*() const {
  Attribute a{AttrName(parse_, a_), AttrValue(parse_, a_), Namespace::None};
  // myhtml marks plain attributes with the element's namespace; only the adjusted foreign
  // attributes carry a namespace of their own.
  switch (a_->ns) {
    case MyHTML_NAMESPACE_XLINK:
    case MyHTML_NAMESPACE_XML:
    case MyHTML_NAMESPACE_XMLNS:
      a.ns = FromMyhtml(a_->ns);
      break;
    default:
      break;
  }
  return a;
}

Attributes::Iterator& Attributes::Iterator::operator++() {
  a_ = a_->next;
  return *this;
}

// A doctype token stores its parts as attributes: the name as the first key, then the keyword
// "PUBLIC" or "SYSTEM" as a value, then the identifiers that were given.
std::string_view Node::DoctypeName() const {
  if (Kind() != NodeKind::Doctype || n_->token == nullptr || n_->token->attr_first == nullptr) return {};
  return AttrName(parse_, n_->token->attr_first);
}

namespace {
std::optional<std::string_view> DoctypeId(const detail::Parse* p, myhtml_tree_node_t* n, bool wantPublic) {
  if (n->token == nullptr || n->token->attr_first == nullptr) return std::nullopt;
  myhtml_token_attr_t* keyword = n->token->attr_first->next;
  if (keyword == nullptr) return std::nullopt;
  const std::string_view kw = View(keyword->value);
  myhtml_token_attr_t* first = keyword->next;
  if (kw == "PUBLIC") {
    if (wantPublic) return first ? std::optional(AttrValue(p, first)) : std::nullopt;
    return first && first->next ? std::optional(AttrValue(p, first->next)) : std::nullopt;
  }
  if (kw == "SYSTEM" && !wantPublic && first) return AttrValue(p, first);
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> Node::DoctypePublicId() const {
  return Kind() == NodeKind::Doctype ? DoctypeId(parse_, n_, true) : std::nullopt;
}
std::optional<std::string_view> Node::DoctypeSystemId() const {
  return Kind() == NodeKind::Doctype ? DoctypeId(parse_, n_, false) : std::nullopt;
}

namespace {
myhtml_tree_node_t* SkipVanished(const detail::Parse* p, myhtml_tree_node_t* n) {
  if (p->vanished.empty()) return n;
  while (n != nullptr && p->vanished.count(n) > 0) n = n->next;
  return n;
}
}  // namespace

Node Node::FirstChild() const { return Node(parse_, SkipVanished(parse_, n_->child)); }
Node Node::NextSibling() const { return Node(parse_, SkipVanished(parse_, n_->next)); }

}  // namespace html
