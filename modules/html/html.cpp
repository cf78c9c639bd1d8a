#include "modules/html/html.h"

#include <myhtml/myhtml.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

// The parser is myhtml in single-thread mode. Known gaps of this parser, left as they are:
//   - a tag left unfinished at the very end of the input, and a trailing "<" or "<!--" there, are
//     dropped instead of becoming text or a comment (composed messages always end in "</b><br>", so
//     a field's text never stands at the end);
//   - some newer parts of the standard are not followed: content inside "select", the "search"
//     element, and "</p>" inside svg or math content.
// The html5lib tree-construction conformance test lists every whole-document case it misses.

namespace html {
namespace {

struct MyhtmlDeleter {
  void operator()(myhtml_t* m) const { myhtml_destroy(m); }
};
struct TreeDeleter {
  void operator()(myhtml_tree_t* t) const { myhtml_tree_destroy(t); }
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

std::string RepairUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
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
      AppendReplacement(out);
      ++i;
      continue;
    }
    // The maximal subpart: the lead byte and the continuation bytes that still fit.
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
    } else {
      AppendReplacement(out);
    }
    i = j;
  }
  return out;
}

// Members go in reverse order: the tree before the parser instance it refers to, the source last.
struct detail::Parse {
  std::string source;
  std::unique_ptr<myhtml_t, MyhtmlDeleter> parser;
  std::unique_ptr<myhtml_tree_t, TreeDeleter> tree;
  // Element names that the parser spells with capitals (SVG spelling) outside the SVG namespace,
  // lower-cased once per tag.
  mutable std::unordered_map<myhtml_tag_id_t, std::string> lowered;
};

Document::Document(std::unique_ptr<detail::Parse> parse) : parse_(std::move(parse)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::Parse(std::string_view text) {
  auto impl = std::make_unique<detail::Parse>();
  // myhtml passes ill-formed bytes through into the tree; the tree must hold valid UTF-8.
  impl->source = RepairUtf8(text);
  impl->parser.reset(myhtml_create());
  if (impl->parser == nullptr ||
      myhtml_init(impl->parser.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
    impl->parser.reset();
    return Document(std::move(impl));
  }
  impl->tree.reset(myhtml_tree_create());
  if (impl->tree == nullptr || myhtml_tree_init(impl->tree.get(), impl->parser.get()) != MyHTML_STATUS_OK) {
    impl->tree.reset();
    return Document(std::move(impl));
  }
  myhtml_tree_t* tree = impl->tree.get();
  // The scripting flag has no public setter. myhtml_parse cleans a tree that was used before and so
  // drops the flag; on this fresh, cleaned tree it survives into the parse.
  myhtml_tree_clean(tree);
  tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);
  myhtml_parse(tree, MyENCODING_UTF_8, impl->source.data(), impl->source.size());
  return Document(std::move(impl));
}

Node Document::Root() const {
  if (parse_ == nullptr || parse_->tree == nullptr) return Node();
  return Node(parse_.get(), myhtml_tree_get_document(parse_->tree.get()));
}

NodeKind Node::Kind() const {
  if (n_ == myhtml_tree_get_document(parse_->tree.get())) return NodeKind::Document;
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

std::string_view Node::Name() const {
  if (Kind() != NodeKind::Element) return {};
  size_t len = 0;
  const char* p = myhtml_tag_name_by_id(n_->tree, n_->tag_id, &len);
  if (p == nullptr) return {};
  std::string_view name(p, len);
  // The parser names a tag the same in every namespace, in its SVG spelling.
  if (n_->ns == MyHTML_NAMESPACE_SVG || !HasUpper(name)) return name;
  auto [it, inserted] = parse_->lowered.try_emplace(n_->tag_id);
  if (inserted) {
    it->second.assign(name);
    for (char& c : it->second) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return it->second;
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
  return View(n_->token->str);
}

Attributes Node::Attrs() const {
  if (Kind() != NodeKind::Element || n_->token == nullptr) return Attributes(nullptr);
  return Attributes(n_->token->attr_first);
}

std::optional<std::string_view> Node::Attr(std::string_view name) const {
  for (const Attribute a : Attrs()) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

Attribute Attributes::Iterator::operator*() const {
  Attribute a{View(a_->key), View(a_->value), Namespace::None};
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
  return View(n_->token->attr_first->key);
}

namespace {
std::optional<std::string_view> DoctypeId(myhtml_tree_node_t* n, bool wantPublic) {
  if (n->token == nullptr || n->token->attr_first == nullptr) return std::nullopt;
  myhtml_token_attr_t* keyword = n->token->attr_first->next;
  if (keyword == nullptr) return std::nullopt;
  const std::string_view kw = View(keyword->value);
  myhtml_token_attr_t* first = keyword->next;
  if (kw == "PUBLIC") {
    if (wantPublic) return first ? std::optional(View(first->value)) : std::nullopt;
    return first && first->next ? std::optional(View(first->next->value)) : std::nullopt;
  }
  if (kw == "SYSTEM" && !wantPublic && first) return View(first->value);
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> Node::DoctypePublicId() const {
  return Kind() == NodeKind::Doctype ? DoctypeId(n_, true) : std::nullopt;
}
std::optional<std::string_view> Node::DoctypeSystemId() const {
  return Kind() == NodeKind::Doctype ? DoctypeId(n_, false) : std::nullopt;
}

Node Node::FirstChild() const { return Node(parse_, n_->child); }
Node Node::NextSibling() const { return Node(parse_, n_->next); }

}  // namespace html
