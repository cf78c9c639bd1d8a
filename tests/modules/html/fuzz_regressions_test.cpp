// Inputs the fuzz targets found, kept as regression tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "modules/html/html.h"
#include "tests/modules/html/tree_check.h"
#include "tests/modules/html/tree_dump.h"

namespace {

using namespace std::string_literals;

std::string Dump(std::string_view text) {
  const html::Document doc = html::Document::Parse(text);
  EXPECT_EQ(html::testing::CheckTree(doc.Root()), "");
  return html::testing::DumpTree(doc.Root());
}

// A NUL in body text is dropped by the tree construction; the text after a run of NULs and a later
// NUL keeps its bytes in place, and a multi-byte character stays whole.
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
    EXPECT_EQ(Dump(c.input), "| <html>\n|   <head>\n|   <body>\n" + c.body);
  }
}

// White space before the body starts (at the very beginning, or after a doctype, a comment or
// "<html>") is dropped, and the text after a stray end tag joins the text before it.
const std::string kAfterWhiteSpace = std::string(11, '\n') + "e</a>|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
const std::string kTree = "| <html>\n|   <head>\n|   <body>\n|     \"e|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n";

TEST(HtmlFuzzRegressions, TextAfterLeadingWhiteSpaceAndStrayEndTag) {
  EXPECT_EQ(Dump(kAfterWhiteSpace), kTree);
  EXPECT_EQ(Dump(" \t\f\r\n"), "| <html>\n|   <head>\n|   <body>\n");
  EXPECT_EQ(Dump("<html>" + kAfterWhiteSpace), kTree);
}

// Text moved out of a table joins the text before the table by a copy of that text into the string
// store, which may have to grow right then; the copy must not be read from where the store was.
// Attributes fill the store by different amounts, so that for one of them the copy lands on a growth.
TEST(HtmlFuzzRegressions, TextJoinedOutOfOrderWhileTheStoreGrows) {
  std::string attributes;
  for (int count = 0; count < 300; ++count) {
    attributes += " a" + std::to_string(count) + "=b";
    const html::Document doc = html::Document::Parse("x<table" + attributes + ">y<td>");
    const html::Node body = doc.Root().FirstChild().FirstChild().NextSibling();
    ASSERT_EQ(body.FirstChild().Text(), "xy") << count;
  }
}

}  // namespace
