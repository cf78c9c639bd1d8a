#include "modules/html/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modules/html/tree_dump.h"

namespace {

using html::Document;
using html::NodeKind;
using html::testing::DumpTree;

std::string Dump(std::string_view text) { return DumpTree(Document::Parse(text).Root()); }

TEST(HtmlParse, ScriptingFlagMakesNoscriptContentText) {
  EXPECT_EQ(Dump("<p><noscript><b>n</b></noscript>"),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <p>\n"
            "|       <noscript>\n"
            "|         \"<b>n</b>\"\n");
}

TEST(HtmlParse, ElementNamesAreLowerCaseOutsideSvg) {
  EXPECT_EQ(Dump("<foreignObject><svg><foreignObject></foreignObject><CLIPPATH/></svg><math><foreignObject>"),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <foreignobject>\n"
            "|       <svg svg>\n"
            "|         <svg foreignObject>\n"
            "|         <svg clipPath>\n"
            "|       <math math>\n"
            "|         <math foreignobject>\n");
}

TEST(HtmlParse, HandlesSurviveAMoveOfTheDocument) {
  Document first = Document::Parse("<foreignObject>");
  const html::Node body = first.Root().FirstChild().FirstChild().NextSibling();
  const Document moved = std::move(first);
  EXPECT_EQ(body.FirstChild().Name(), "foreignobject");
  EXPECT_EQ(moved.Root().FirstChild().FirstChild().NextSibling(), body);
}

TEST(HtmlParse, TemplateContentsAreChildren) {
  const Document doc = Document::Parse("<template><b>x</b></template>");
  html::Node head = doc.Root().FirstChild().FirstChild();
  ASSERT_TRUE(head.IsElement("head"));
  html::Node tmpl = head.FirstChild();
  ASSERT_TRUE(tmpl.IsElement("template"));
  ASSERT_TRUE(tmpl.FirstChild().IsElement("b"));
  EXPECT_EQ(tmpl.FirstChild().FirstChild().Text(), "x");
}

// A tag cut off by the end of the text is dropped; the document still gets its html, head and body.
TEST(HtmlParse, TagCutOffByTheEndLeavesTheDocumentFrame) {
  const Document doc = Document::Parse("</a/");
  EXPECT_EQ(doc.Root().Kind(), NodeKind::Document);
  EXPECT_EQ(DumpTree(doc.Root()), "| <html>\n|   <head>\n|   <body>\n");
}

TEST(HtmlParse, KindsTextAttributesInSourceOrder) {
  const Document doc = Document::Parse("<!DOCTYPE html><a HREF='x&amp;y' class=c href=z>t&lt;</a><!--c-->");
  html::Node doctype = doc.Root().FirstChild();
  EXPECT_EQ(doctype.Kind(), NodeKind::Doctype);
  EXPECT_EQ(doctype.DoctypeName(), "html");
  html::Node body = doctype.NextSibling().FirstChild().NextSibling();
  ASSERT_TRUE(body.IsElement("body"));
  html::Node a = body.FirstChild();
  ASSERT_TRUE(a.IsElement("a"));
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const html::Attribute at : a.Attrs()) attrs.emplace_back(at.name, at.value);
  // Of a repeated name only the first is kept.
  EXPECT_EQ(attrs, (std::vector<std::pair<std::string, std::string>>{{"href", "x&y"}, {"class", "c"}}));
  EXPECT_EQ(a.Attr("href"), "x&y");
  EXPECT_EQ(a.Attr("title"), std::nullopt);
  EXPECT_EQ(a.FirstChild().Kind(), NodeKind::Text);
  EXPECT_EQ(a.FirstChild().Text(), "t<");
  EXPECT_EQ(a.NextSibling().Kind(), NodeKind::Comment);
  EXPECT_EQ(a.NextSibling().Text(), "c");
}

TEST(HtmlParse, LineBreaksAreNormalised) {
  EXPECT_EQ(Dump("a\r\nb\rc"),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     \"a\nb\nc\"\n");
}

// Texts with a run of NULs and a later NUL, which the parser gets wrong on its own: each NUL is
// dropped or becomes U+FFFD as the standard says for where it stands.
TEST(HtmlParse, NulsAfterARunOfNuls) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string input;
    std::string body;  // the lines under <body>
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"dropped from body text", "a\0\0b\0\0c"s, "|     \"abc\"\n"},
      {"a text of NULs only leaves no node", "<p>\0\0</p>\0x"s, "|     <p>\n|     \"x\"\n"},
      {"replaced in RCDATA", "<textarea>\0\0x\0y</textarea>"s,
       "|     <textarea>\n|       \"" + r + r + "x" + r + "y\"\n"},
      {"replaced in foreign content", "<svg>a\0\0b\0c</svg>"s, "|     <svg svg>\n|       \"a" + r + r + "b" + r + "c\"\n"},
      {"dropped in an HTML integration point", "<svg><desc>\0\0a\0b</desc></svg>"s,
       "|     <svg svg>\n|       <svg desc>\n|         \"ab\"\n"},
      {"dropped in a MathML text integration point", "<math><mi>\0\0a\0b</mi></math>"s,
       "|     <math math>\n|       <math mi>\n|         \"ab\"\n"},
      {"replaced in names and values", "<a\0b c\0\0d=e\0f>"s,
       "|     <a" + r + "b>\n|       c" + r + r + "d=\"e" + r + "f\"\n"},
      {"replaced in comments", "<p><!--\0\0--><!--\0-->"s,
       "|     <p>\n|       <!-- " + r + r + " -->\n|       <!-- " + r + " -->\n"},
      {"a stand-in character already in the text is kept", "\xEF\xB7\x90\0\0a\0b"s, "|     \"\xEF\xB7\x90" "ab\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dump(c.input), "| <html>\n|   <head>\n|   <body>\n" + c.body);
  }
}

TEST(RepairUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"well-formed stays", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z",
       "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"overlong two-byte lead", "\xC0\xAF", r + r},
      {"truncated three-byte at end", "a\xE2\x82", "a" + r},
      {"truncated then ascii", "\xE2\x82z", r + "z"},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead bytes", "\xF5\xFF", r + r},
      {"nul stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      // Long runs are scanned eight bytes at a time; faults inside and right after such runs.
      {"faults between long runs", std::string(21, 'x') + "\xC3\xA4" + std::string(9, 'y') + "\xE2\x82" +
                                       std::string(16, 'z') + "\xFF",
       std::string(21, 'x') + "\xC3\xA4" + std::string(9, 'y') + r + std::string(16, 'z') + r},
      {"fault in the eighth byte", "abcdefg\x80hijklmnop", "abcdefg" + r + "hijklmnop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html::RepairUtf8(c.input), c.want);
    // The parse keeps a text it is handed only when it is well-formed.
    const Document doc = Document::Parse("<p>" + c.input);
    const html::Node p = doc.Root().FirstChild().FirstChild().NextSibling().FirstChild();
    if (c.input.find('\0') == std::string::npos) {
      EXPECT_EQ(p.FirstChild().Text(), c.want);
    }
  }
}

TEST(HtmlParse, IllFormedUtf8ReachesTheTreeRepaired) {
  const Document doc = Document::Parse("<p>a\xFF");
  html::Node p = doc.Root().FirstChild().FirstChild().NextSibling().FirstChild();
  ASSERT_TRUE(p.IsElement("p"));
  EXPECT_EQ(p.FirstChild().Text(), "a\xEF\xBF\xBD");
}

TEST(HtmlParse, DeepNestingIsWalkedAndFreedWithoutRecursion) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "<b>";
  text += "x";
  const Document doc = Document::Parse(text);
  int depth = 0;
  html::Node n = doc.Root().FirstChild().FirstChild().NextSibling();  // body
  while (n.FirstChild()) {
    n = n.FirstChild();
    ++depth;
  }
  EXPECT_EQ(depth, 50001);
  EXPECT_EQ(n.Text(), "x");
}


}  // namespace
