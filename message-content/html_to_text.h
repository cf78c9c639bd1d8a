// The converter on its own, for a document already parsed (HtmlToText parses, then converts).
#pragma once

#include <string>

#include "modules/html/html.h"

namespace messagecontent {

// The plain text of a parsed document (its tabs already widened), by the rules of HtmlToText.
std::string DocumentToText(const html::Node& root);

}  // namespace messagecontent
