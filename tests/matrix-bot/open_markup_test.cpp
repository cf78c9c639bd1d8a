// Where a cut leaves markup open: the start of that markup, however it hides its end, or none.
#include "matrix-bot/open_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace matrixbot {
namespace {

TEST(OpenMarkup, FindsWhereTheMarkupLeftOpenBegins) {
  constexpr std::size_t none = std::string_view::npos;
  struct Case {
    const char* name;
    std::string kept;
    std::size_t want;
  } cases[] = {
      {"text", "Mathe 3 < 4 & 5 > 2", none},
      {"closed markup", "<b>a</b><!-- c --><br/><?x?><!DOCTYPE html><![CDATA[ > ]]>", none},
      {"a lone < at the end", "a <", none},
      {"a tag cut in its name", "ab<blo", 2},
      {"an end tag cut", "a</b", 1},
      {"a tag cut in a quoted value holding >", "a<a title=\"x>y", 1},
      {"single quotes, blanks around =", "a<a title = 'x>y", 1},
      {"a quote not after = opens nothing", "a<a x\"y>b", none},
      {"a comment holding >", "a<!-- x > y", 1},
      {"a comment ended by --!>", "<!-- x --!>b", none},
      {"the shortest comments", "<!--><!--->b", none},
      {"a comment that only looks ended", "<!-- x -- > y", 0},
      {"a declaration cut", "a<!DOCTYPE", 1},
      {"</ or <! at the end", "a</", 1},
      {"an element whose text runs to its end tag", "a<textarea>b<b>c</b>", 1},
      {"its end tag in another case", "<TextArea>b</TEXTAREA >c", none},
      {"an end tag that only begins like its own", "a<script>b</scripts>", 1},
      {"plaintext never ends", "a<plaintext>b</plaintext>", 1},
      {"the last of several", "<i>a</i> <b>b</b> <a href='", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenMarkup(c.kept), c.want);
  }
}

}  // namespace
}  // namespace matrixbot
