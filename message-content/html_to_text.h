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

}  // namespace messagecontent
