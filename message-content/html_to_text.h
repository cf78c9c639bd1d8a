// The HTML to plain-text converter: the plain-text fallback of a message from its HTML text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace html {
class Node;
}

namespace messagecontent {

// HtmlToText stops writing at this size (see plain_text_writer.cpp). The longest plain text two full plan
// arguments can give without nesting (32766 entries of "{}" a day) is about 6 MB.
inline constexpr size_t kMaxPlainTextBytes = size_t{8} << 20;

// How many nodes the parse builds between two hand-overs of finished content to the converter: a
// tree of about 20 KiB, which stays in the caches and touches few pages.
inline constexpr uint32_t kNodesPerBatch = 1024;

// Plain text with light marks ("**bold**", "_italic_", "* " bullets, "> " quotes...) for an HTML
// text parsed as a whole document. Tabs count as four blanks. Never fails. The document is
// converted while it is parsed, in batches of about `consumeAfter` nodes (tests make them small);
// the text is the one DocumentToText gives for the whole tree.
std::string HtmlToText(std::string_view html, uint32_t consumeAfter = kNodesPerBatch);

// The plain text of a parsed document (its tabs already widened), by the rules of HtmlToText.
std::string DocumentToText(const html::Node& root);

// The text with every tab widened to four blanks, as HtmlToText reads it.
std::string WidenTabs(std::string_view text);

}  // namespace messagecontent
