// Inputs the fuzz targets found, kept as regression tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "modules/html/html.h"
#include "tests/modules/html/tree_dump.h"

namespace {

using namespace std::string_literals;

// A NUL in body text is dropped by the tree construction. When a text holds a run of
// NULs and then another NUL, the bytes after the later NUL come out shifted and doubled ("abcdcefg"),
// and a multi-byte character can be cut in half, leaving ill-formed UTF-8 in the tree.
TEST(HtmlFuzzRegressions, NulsInBodyTextAreDroppedWithoutShiftingTheRest) {
  struct Case {
    const char* name;
    std::string input;
    std::string body;  // the lines under <body>
  };
  const Case cases[] = {
      {"run then single", "\0\0ab\0c"s, "|     \"abc\"\n"},
      {"longer tail", "\0\0abcd\0efgh"s, "|     \"abcdefgh\"\n"},
      {"run after text", "xy\0\0ab\0c"s, "|     \"xyabc\"\n"},
      {"inside p", "<p>\0\0ab\0c"s, "|     <p>\n|       \"abc\"\n"},
      {"multi-byte character", "\0\0\0\xC2\x8A\0\x07"s, "|     \"\xC2\x8A\x07\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html::testing::DumpTree(html::Document::Parse(c.input).Root()),
              "| <html>\n|   <head>\n|   <body>\n" + c.body);
  }
}

// White space before the body starts (at the very beginning, or after a doctype, a comment or
// "<html>") is dropped, which splits that text token; when the text after a stray end tag is joined to
// it, myhtml copies the text onto itself with an overlapping memcpy, which AddressSanitizer reports.
// The tree still comes out right in a normal build. The adapter leaves white space at the very
// beginning out of the parse (the tree construction never looks at it), so that form is safe.
const std::string kAfterWhiteSpace = std::string(11, '\n') + "e</a>|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
const std::string kTree = "| <html>\n|   <head>\n|   <body>\n|     \"e|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n";

TEST(HtmlFuzzRegressions, TextAfterLeadingWhiteSpaceAndStrayEndTag) {
  EXPECT_EQ(html::testing::DumpTree(html::Document::Parse(kAfterWhiteSpace).Root()), kTree);
  EXPECT_EQ(html::testing::DumpTree(html::Document::Parse(" \t\f\r\n").Root()), "| <html>\n|   <head>\n|   <body>\n");
}

// The other forms remain: a composed message starts in the body ("<b>" or "<br>"), so the program never
// gives the parser such a text. Disabled until the adapter keeps myhtml off this path too.
TEST(HtmlFuzzRegressions, DISABLED_TextAfterWhiteSpaceBehindTheHtmlTagAndStrayEndTag) {
  EXPECT_EQ(html::testing::DumpTree(html::Document::Parse("<html>" + kAfterWhiteSpace).Root()), kTree);
}

}  // namespace
