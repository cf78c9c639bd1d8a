#include "matrix-bot/open_markup.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "modules/ascii/ascii.h"

namespace matrixbot {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Just past `end` from `from` on, or npos.
std::size_t Past(std::string_view text, std::string_view end, std::size_t from) {
  const std::size_t found = text.find(end, from);
  return found == npos ? npos : found + end.size();
}

// Just past the comment that begins at `at` ("<!--"), or npos.
std::size_t CommentEnd(std::string_view text, std::size_t at) {
  const std::string_view body = text.substr(at + 4);
  if (body.starts_with(">")) return at + 5;   // "<!-->"
  if (body.starts_with("->")) return at + 6;  // "<!--->"
  for (at = text.find("--", at + 4); at != npos; at = text.find("--", at + 1)) {
    const std::string_view end = text.substr(at + 2);
    if (end.starts_with(">")) return at + 3;
    if (end.starts_with("!>")) return at + 4;
  }
  return npos;
}

// Just past the tag whose name begins at `name`, or npos; its name, lower-cased, into *tag. A quote
// after "=" opens an attribute value that runs to the same quote, ">" and all.
std::size_t TagEnd(std::string_view text, std::size_t name, std::string* tag) {
  std::size_t i = name;
  while (i < text.size() && !Space(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  *tag = ascii::Lower(text.substr(name, i - name));
  while (i < text.size() && text[i] != '>') {
    if (text[i++] != '=') continue;
    while (i < text.size() && Space(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      i = text.find(text[i], i + 1);
      if (i == npos) return npos;
      ++i;
    }
  }
  return i < text.size() ? i + 1 : npos;
}

// Where the end tag of the element `tag` begins from `at` on, or npos.
std::size_t EndTag(std::string_view text, std::string_view tag, std::size_t at) {
  for (at = text.find("</", at); at != npos; at = text.find("</", at + 2)) {
    const std::size_t after = at + 2 + tag.size();
    if (ascii::StartsWithIgnoringCase(text.substr(at + 2), tag) &&
        (after == text.size() || Space(text[after]) || text[after] == '/' || text[after] == '>')) {
      return at;
    }
  }
  return npos;
}

// The elements whose text is not markup: it runs to their end tag.
bool RawText(std::string_view tag) {
  static constexpr std::string_view kRawText[] = {"script", "style",   "textarea", "title",    "xmp",
                                                  "iframe", "noembed", "noframes", "plaintext"};
  return std::find(std::begin(kRawText), std::end(kRawText), tag) != std::end(kRawText);
}

}  // namespace

std::size_t OpenMarkup(std::string_view kept) {
  for (std::size_t at = 0; (at = kept.find('<', at)) != npos;) {
    const std::size_t open = at;
    const std::string_view rest = kept.substr(at);
    if (rest.size() < 2) return npos;  // "<" and the mark behind it are text
    const char next = rest[1];
    if (rest.starts_with("<!--")) {
      at = CommentEnd(kept, at);
    } else if (rest.starts_with("<![CDATA[")) {
      at = Past(kept, "]]>", at + 9);
    } else if (next == '!' || next == '?' || (next == '/' && (rest.size() < 3 || !Letter(rest[2])))) {
      at = Past(kept, ">", at + 2);  // a declaration, a processing instruction, a bogus comment
    } else if (Letter(next) || next == '/') {
      const bool start = next != '/';
      std::string tag;
      at = TagEnd(kept, at + (start ? 1 : 2), &tag);
      if (at != npos && start && RawText(tag)) at = tag == "plaintext" ? npos : EndTag(kept, tag, at);
    } else {
      ++at;  // a "<" that begins no markup is text
      continue;
    }
    if (at == npos) return open;
  }
  return npos;
}

}  // namespace matrixbot
