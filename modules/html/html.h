// Parses a whole text as an HTML document and hands out its node tree, read-only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct myhtml_tree_node;
struct myhtml_token_attr;

namespace html {

namespace detail {
struct Parse;
}

enum class NodeKind { Document, Element, Text, Comment, Doctype };

// The namespaces of elements and of adjusted foreign attributes.
enum class Namespace { None, Html, MathMl, Svg, XLink, Xml, Xmlns };

// One attribute, its name lower-cased (or adjusted for SVG and MathML) as the parser delivers it.
struct Attribute {
  std::string_view name;
  std::string_view value;
  Namespace ns = Namespace::None;  // set only for the adjusted foreign attributes ("xlink:href")
};

// A view of one element's attribute list; valid as long as the element's handle.
class Attributes {
 public:
  class Iterator {
   public:
    Attribute operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator&) const = default;

   private:
    friend class Attributes;
    Iterator(const detail::Parse* parse, myhtml_token_attr* a) : parse_(parse), a_(a) {}
    const detail::Parse* parse_;
    myhtml_token_attr* a_;
  };
  Iterator begin() const { return Iterator(parse_, first_); }
  Iterator end() const { return Iterator(parse_, nullptr); }

 private:
  friend class Node;
  Attributes(const detail::Parse* parse, myhtml_token_attr* first) : parse_(parse), first_(first) {}
  const detail::Parse* parse_;
  myhtml_token_attr* first_;
};

// A handle to one node of a parsed document; a default-made handle is the null node. Handles stay
// valid while the parse they come from lives, across moves of its Document. Siblings and children are reached
// through FirstChild and NextSibling, so walking a tree needs no recursion.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return n_ != nullptr; }
  bool operator==(const Node& o) const { return n_ == o.n_; }

  NodeKind Kind() const;
  // Elements: the lower-case name; in the SVG namespace the SVG spelling ("foreignObject").
  std::string_view Name() const;
  Namespace Ns() const;
  // Text: the characters; comment: the comment's data; empty for other kinds.
  std::string_view Text() const;
  // Elements: the attributes in source order.
  Attributes Attrs() const;
  // The value of the first attribute with this name, if any.
  std::optional<std::string_view> Attr(std::string_view name) const;
  // Doctype: its name and its public and system identifiers (absent when not given).
  std::string_view DoctypeName() const;
  std::optional<std::string_view> DoctypePublicId() const;
  std::optional<std::string_view> DoctypeSystemId() const;

  // The contents of a "template" element count as its children.
  Node FirstChild() const;
  Node NextSibling() const;
  // False for the null node too.
  bool IsElement(std::string_view name) const { return n_ && Kind() == NodeKind::Element && Name() == name; }

 private:
  friend class Document;
  Node(const detail::Parse* parse, myhtml_tree_node* n) : parse_(parse), n_(n) {}
  const detail::Parse* parse_ = nullptr;
  myhtml_tree_node* n_ = nullptr;
};

// The parser's library, loaded when the first document is parsed.
inline constexpr const char* kParserLibrary = "libmodest.so.0";

// Called when the parser's library cannot be loaded (a broken installation), with the loader's
// reason; it must not return. By default it writes "cannot load the HTML parser: <reason>" to standard
// error and exits with status 1.
using ParserUnavailable = void (*)(std::string_view reason);
void OnParserUnavailable(ParserUnavailable handler);

namespace detail {
// For tests: why `library` could not serve as the parser's library, or "" when it can.
std::string ParserLoadError(const char* library);
}  // namespace detail

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal ill-formed subpart (the
// decoding rule of the web's UTF-8 decoder); well-formed text is returned unchanged.
std::string RepairUtf8(std::string_view text);
// Whether RepairUtf8 would return the text unchanged.
bool IsWellFormedUtf8(std::string_view text);

// The owner of one parse: the parser instance, its tree and the source text the tree was made
// from. Parsing never fails: every text gives a document, malformed markup repaired by the
// standard's error recovery, with the scripting flag set (so "noscript" content is raw text).
class Document {
 public:
  static Document Parse(std::string_view text);
  // The same for a text the caller hands over, which the parse keeps instead of a copy when it is
  // well-formed UTF-8.
  static Document ParseOwned(std::string text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node; the null node only if the parser could not be set up (out of memory).
  Node Root() const;

 private:
  explicit Document(std::unique_ptr<detail::Parse> parse);
  std::unique_ptr<detail::Parse> parse_;
};

}  // namespace html
