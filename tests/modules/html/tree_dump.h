// Writes a parsed tree in the html5lib tree-construction test format, for tests to compare.
#pragma once

#include <algorithm>
#include <string>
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

// One line per node, "| " and two blanks per level before it; template contents under a "content"
// line. Iterative, so deep trees are fine.
inline std::string DumpTree(const Node& root) {
  std::string out;
  auto line = [&out](int depth, std::string_view text) {
    out += "| ";
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  };
  struct Item {
    Node node;
    int depth;
  };
  std::vector<Item> stack;
  // Children in reverse so that the first is taken first.
  auto pushChildren = [&stack](const Node& parent, int depth) {
    size_t mark = stack.size();
    for (Node c = parent.FirstChild(); c; c = c.NextSibling()) stack.push_back({c, depth});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  };
  if (!root) return out;
  pushChildren(root, 0);
  while (!stack.empty()) {
    Item it = stack.back();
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
        if (n.Name() == "template" && n.Ns() == Namespace::Html) {
          line(it.depth + 1, "content");
          pushChildren(n, it.depth + 2);
        } else {
          pushChildren(n, it.depth + 1);
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace html::testing
