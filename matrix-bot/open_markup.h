// Where a value's markup is left open at a cut: a value cut short to fit in a message must not end
// inside a tag, a comment or an element whose text runs to its end tag, or the mark behind it and the
// entry's further values would be taken into that markup and not shown.
#pragma once

#include <cstddef>
#include <string_view>

namespace matrixbot {

// Where the markup that `kept` leaves open at its end begins, or npos when it ends in text. Markup is
// read as the tokenizer reads it, in the rough: a tag to its ">" (a quoted attribute value may hold
// one), a comment to "-->" or "--!>", a declaration or processing instruction to ">", a CDATA section
// to "]]>", and an element whose text is not markup (script, style, textarea, title...) to its end tag;
// a plaintext element never ends. Linear in the length of `kept`.
std::size_t OpenMarkup(std::string_view kept);

}  // namespace matrixbot
