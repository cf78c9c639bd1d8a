// Writes a parsed tree in the html5lib tree-construction test format, for tests to compare.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/html/html.h"

namespace html::testing {

inline std::string DoctypeLine(const Node& n) {
  std::string t = "<!DOCTYPE " + std::string(n.DoctypeName());
  auto pub = n.DoctypePublicId();
  auto sys = n.DoctypeSystemId();
  if (pub || sys) t += " \"" + std::string(pub.value_or("")) + "\" \"" + std::string(sys.value_or("")) + "\"";
  return t + ">";
}

// The element's attributes as lines, sorted by name, foreign ones with their namespace's prefix.
inline std::vector<std::string> AttributeLines(const Node& n) {
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const Attribute a : n.Attrs()) {
    std::string name(a.name);
    if (a.ns == Namespace::XLink) name = "xlink " + name;
    if (a.ns == Namespace::Xml) name = "xml " + name;
    if (a.ns == Namespace::Xmlns) name = "xmlns " + name;
    attrs.emplace_back(std::move(name), std::string(a.value));
  }
  std::sort(attrs.begin(), attrs.end());
  std::vector<std::string> lines;
  lines.reserve(attrs.size());
  for (const auto& [k, v] : attrs) lines.push_back(k + "=\"" + v + "\"");
  return lines;
}

namespace dump {

struct DumpItem {
  Node node;
  int depth;
};

// Children in reverse so that the first is taken first.
inline void PushChildren(std::vector<DumpItem>& stack, const Node& parent, int depth) {
  const size_t mark = stack.size();
  for (Node c = parent.FirstChild(); c; c = c.NextSibling()) stack.push_back({c, depth});
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
}

// Writes the items and everything under them; `spliced` goes right after the attribute lines of
// the element `splice`, before its children.
inline void Dump(std::vector<DumpItem>& stack, std::string& out, const Node& splice, std::string_view spliced) {
  auto line = [&out](int depth, std::string_view text) {
    out += "| ";
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  };
  while (!stack.empty()) {
    DumpItem it = stack.back();
    stack.pop_back();
    const Node& n = it.node;
    switch (n.Kind()) {
      case NodeKind::Doctype: line(it.depth, DoctypeLine(n)); break;
      case NodeKind::Comment: line(it.depth, "<!-- " + std::string(n.Text()) + " -->"); break;
      case NodeKind::Text: line(it.depth, "\"" + std::string(n.Text()) + "\""); break;
      case NodeKind::Document: break;
      case NodeKind::Element: {
        std::string prefix;
        if (n.Ns() == Namespace::Svg) prefix = "svg ";
        if (n.Ns() == Namespace::MathMl) prefix = "math ";
        line(it.depth, "<" + prefix + std::string(n.Name()) + ">");
        for (const std::string& a : AttributeLines(n)) line(it.depth + 1, a);
        if (n == splice) out += spliced;
        if (n.Name() == "template" && n.Ns() == Namespace::Html) {
          line(it.depth + 1, "content");
          PushChildren(stack, n, it.depth + 2);
        } else {
          PushChildren(stack, n, it.depth + 1);
        }
        break;
      }
    }
  }
}

}  // namespace dump

// One line per node, "| " and two blanks per level before it; template contents under a "content"
// line. Iterative, so deep trees are fine. The lines `spliced` (of nodes a streamed parse let go,
// see DumpSubtree) go after the attribute lines of the element `splice`.
inline std::string DumpTree(const Node& root, const Node& splice = {}, std::string_view spliced = {}) {
  std::string out;
  if (!root) return out;
  std::vector<dump::DumpItem> stack;
  dump::PushChildren(stack, root, 0);
  dump::Dump(stack, out, splice, spliced);
  return out;
}

// The lines of one node and everything under it, the node at this depth.
inline std::string DumpSubtree(const Node& node, int depth) {
  std::string out;
  std::vector<dump::DumpItem> stack{{node, depth}};
  dump::Dump(stack, out, {}, {});
  return out;
}

}  // namespace html::testing
