// The streaming converter against a direct, recursive reading of the conversion rules, on many small
// random markup texts: the streaming (held-back white space, line prefixes written late, links kept
// in place) must give exactly what building each element's text on its own gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "message-content/html_to_text.h"
#include "message-content/mention.h"
#include "modules/html/html.h"

namespace {

using html::Node;
using html::NodeKind;

bool IsSpaceAt(const std::string& s, size_t i, size_t& len) {
  static const char* const kSpaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                        "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                        "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const char* sp : kSpaces) {
    const std::string_view v(sp);
    if (s.compare(i, v.size(), v) == 0) {
      len = v.size();
      return true;
    }
  }
  return false;
}

std::string Trim(const std::string& s) {
  size_t b = 0, len = 0;
  while (b < s.size() && IsSpaceAt(s, b, len)) b += len;
  size_t e = s.size();
  // Scan from the front for the last visible character; the texts here are short.
  size_t lastEnd = b;
  for (size_t i = b; i < e;) {
    if (IsSpaceAt(s, i, len)) {
      i += len;
    } else {
      ++i;
      while (i < e && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      lastEnd = i;
    }
  }
  return s.substr(b, lastEnd - b);
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(pos));
      return lines;
    }
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

bool IsBlock(const Node& n) {
  static const char* const kBlocks[] = {"p",  "h1", "h2",  "h3",         "h4",  "h5", "h6",
                                        "ol", "ul", "pre", "blockquote", "div", "hr", "table"};
  if (n.Kind() != NodeKind::Element) return false;
  for (const char* b : kBlocks) {
    if (n.Name() == b) return true;
  }
  return false;
}

std::string Convert(const Node& n, bool inPre);

std::string Concat(const Node& n, bool inPre) {
  std::string s;
  for (Node c = n.FirstChild(); c; c = c.NextSibling()) s += Convert(c, inPre);
  return s;
}

std::string Content(const Node& n, bool inPre) {
  std::string s;
  for (Node c = n.FirstChild(); c; c = c.NextSibling()) {
    if (IsBlock(c)) {
      s += "\n" + Convert(c, inPre) + "\n";
    } else {
      s += Convert(c, inPre);
    }
  }
  return Trim(s);
}

std::string Indent(const std::string& text, const std::string& first, const std::string& rest) {
  std::string out;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += (i == 0 ? first : rest) + lines[i];
  }
  return out;
}

std::string ListText(const Node& n, const std::string& name, bool inPre) {
  long long number = 1;
  if (auto start = n.Attr("start"); start && !start->empty()) number = std::stoll(std::string(*start));
  long long children = 0;
  for (Node c = n.FirstChild(); c; c = c.NextSibling()) ++children;
  const size_t width = std::to_string(number - 1 + children).size();
  std::string out;
  bool first = true;
  for (Node c = n.FirstChild(); c; c = c.NextSibling()) {
    if (!c.IsElement("li")) continue;
    std::string prefix = "* ", rest = "  ";
    if (name == "ol") {
      const std::string num = std::to_string(number++);
      prefix = num + ". " + std::string(width > num.size() ? width - num.size() : 0, ' ');
      rest = std::string(width + 2, ' ');
    }
    if (!first) out += "\n";
    first = false;
    out += Indent(Content(c, inPre), prefix, rest);
  }
  return out;
}

std::string PreText(const Node& n) {
  std::string lang, block;
  const Node first = n.FirstChild();
  if (first.IsElement("code")) {
    if (auto cls = first.Attr("class"); cls && cls->starts_with("language-")) lang = cls->substr(9);
    block = Concat(first, true);
  } else {
    block = Concat(n, true);
  }
  if (block.empty() || block.back() != '\n') block += "\n";
  return "```" + lang + "\n" + block + "```";
}

std::string LinkText(const Node& n, bool inPre) {
  std::string text = Content(n, inPre);
  const auto href = n.Attr("href");
  if (!href || href->empty()) return text;
  if (auto link = messagecontent::RecognizeMatrixLink(*href)) {
    return messagecontent::MentionToText(text, link->primary, link->secondary);
  }
  if (text == *href) return text;
  return text + " (" + std::string(*href) + ")";
}

std::string Convert(const Node& n, bool inPre) {
  switch (n.Kind()) {
    case NodeKind::Text: {
      std::string t(n.Text());
      if (!inPre) std::erase(t, '\n');
      return t;
    }
    case NodeKind::Comment:
    case NodeKind::Doctype: return "";
    case NodeKind::Document: return Content(n, inPre);
    case NodeKind::Element: break;
  }
  const std::string name(n.Name());
  if (name == "b" || name == "strong") return "**" + Content(n, inPre) + "**";
  if (name == "i" || name == "em") return "_" + Content(n, inPre) + "_";
  if (name == "s" || name == "del" || name == "strike") return "~~" + Content(n, inPre) + "~~";
  if (name == "code" || name == "tt") return "`" + Content(n, inPre) + "`";
  if (name == "br") return "\n";
  if (name == "hr") return "\n---\n";
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    return std::string(static_cast<size_t>(name[1] - '0'), '#') + " " + Concat(n, inPre);
  }
  if (name == "blockquote") {
    std::string out;
    const std::vector<std::string> lines = SplitLines(Content(n, inPre));
    for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n> " : "> ") + lines[i];
    return out;
  }
  if (name == "ul" || name == "ol") return ListText(n, name, inPre);
  if (name == "pre") return PreText(n);
  if (name == "a") return LinkText(n, inPre);
  return Content(n, inPre);
}

std::string Reference(const std::string& htmlText) {
  std::string source;
  for (char c : htmlText) {
    if (c == '\t') {
      source += "    ";
    } else {
      source += c;
    }
  }
  const html::Document doc = html::Document::Parse(source);
  return Convert(doc.Root(), false);
}

TEST(HtmlToText, MatchesTheRulesReadDirectly) {
  static const char* const kPieces[] = {
      "<b>",
      "</b>",
      "<i>",
      "</i>",
      "<strong>",
      "<code>",
      "</code>",
      "<s>",
      "<u>",
      "<span>",
      "</span>",
      "<p>",
      "</p>",
      "<div>",
      "</div>",
      "<h2>",
      "</h2>",
      "<h1>",
      "<hr>",
      "<br>",
      "<br>",
      "<br>",
      "<ul>",
      "</ul>",
      "<ol>",
      "<ol start=9>",
      "<ol start=98>",
      "</ol>",
      "<li>",
      "</li>",
      "<li>",
      "<pre>",
      "</pre>",
      "<pre><code class=\"language-c\">",
      "<pre><code>",
      "<blockquote>",
      "</blockquote>",
      "<blockquote>",
      "<a href=\"x\">",
      "<a href=\"https://matrix.to/#/!r:x\">",
      "<a href=\"matrix:r/a:x\">",
      "<a>",
      "</a>",
      "<a href=\"t\">",
      "<a href=\"t\nt\">",
      "<ol start=-1>",
      "<table><tr><td>",
      "</td><td>",
      "</table>",
      "<!-- c -->",
      "<img>",
      "t",
      "x",
      "!r:x",
      " ",
      "  ",
      "\n",
      "\t",
      "&nbsp;",
      "\u3000",
      "a b",
      " y ",
      "\r\n",
      "&amp;",
      "<",
      ">",
  };
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    text += "</b><br>";
    const std::string want = Reference(text);
    const std::string got = messagecontent::HtmlToText(text);
    if (got != want) {
      ADD_FAILURE() << "input: " << text << "\nwant: [" << want << "]\ngot:  [" << got << "]";
      return;
    }
  }
}

}  // namespace
