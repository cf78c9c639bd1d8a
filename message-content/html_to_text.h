// The converter on its own, for a document already parsed (HtmlToText parses, then converts).
#pragma once

#include <string>
#include <string_view>

#include "modules/html/html.h"

namespace messagecontent {

// The plain text of a parsed document (its tabs already widened), by the rules of HtmlToText.
std::string DocumentToText(const html::Node& root);

// The text with every tab widened to four blanks, as HtmlToText reads it.
std::string WidenTabs(std::string_view text);

// Whether HtmlToText converts the text without parsing it: well-formed UTF-8 without a byte order
// mark, NUL or CR, whose only markup is "<br>", the formatting elements b, strong, i, em, s, strike,
// code, tt and u without attributes, properly nested, and the references "&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;" and "&nbsp;" (any other "&" followed by a letter, digit or "#" is not). The
// result is the same as the parsed tree's.
bool IsFlatMarkup(std::string_view text);

}  // namespace messagecontent
