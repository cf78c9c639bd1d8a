/*
 * Runs texts through json::CheckSyntax and compares the exact wording of its verdict, from
 * accepted texts through cut-off ones to single wrong bytes. SyntaxError turns the result into one
 * string, so acceptance and refusal are checked by the same comparison. The later tests cover how
 * the offending byte is printed, the nesting limit, and the rule that Unmarshal stores nothing
 * from a text with a syntax fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "modules/json/json.h"

namespace {

struct Case {
  const char* name;
  // A std::string rather than a pointer, because one case contains a NUL byte and needs its length
  // kept.
  std::string input;
  std::string want;  // the error text
};

// Gives "ok" for an accepted text, which no error text equals, so a case that is wrongly accepted
// shows up as a plain mismatch.
std::string SyntaxError(std::string_view text) {
  auto r = json::CheckSyntax(text);
  return r.has_value() ? "ok" : r.error().Text();
}

TEST(JsonSyntax, AcceptsValidTexts) {
  // The checker looks at structure, not encoding: the bytes FF FE inside a string pass, and it is
  // the reader that replaces them with U+FFFD.
  const char* texts[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "12",
      "-1.5e+10",
      "1E-2",
      "0.25",
      "\"\"",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00E4\"",
      " \t\r\n[ 1 , \"a\" , { } , [ ] ] \n",
      "{\"a\":{\"b\":[null,true,{\"c\":\"\xff\xfe\"}]}}",
      "[[],[[]],{}]",
  };
  for (const char* t : texts) EXPECT_EQ(SyntaxError(t), "ok") << t;
}

TEST(JsonSyntax, EndOfInput) {
  // These could all still become valid with more bytes, so no byte is blamed. Numbers are the
  // subtle part: "1." and "1e+" still need a digit, whereas "12" is already complete when the text
  // ends. A blank or empty text lacks its value.
  const char* texts[] = {
      "",     "   ",     "[",  "[1,",  "{",   "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,", "\"abc",
      "\"\\", "\"\\u12", "tr", "fals", "nul", "-",      "1.",      "1e",       "1e+",       "[{\"a\":[tru"};
  for (const char* t : texts) EXPECT_EQ(SyntaxError(t), "unexpected end of JSON input") << t;
}

TEST(JsonSyntax, ContextTexts) {
  // The byte named is the first that cannot continue the text, and the wording tells what was
  // being read. In "01" the 0 is already a complete number, so the 1 is reported after the
  // top-level value, and in "[01]" after an array element. A trailing comma leaves the checker
  // wanting a value in an array but a key in an object. The NUL case passes its length, 3, since a
  // string built from the pointer alone would end at the NUL.
  const Case cases[] = {
      {"bad start", "x", "invalid character 'x' looking for beginning of value"},
      {"leading plus", "+1", "invalid character '+' looking for beginning of value"},
      {"leading point", "[.5]", "invalid character '.' looking for beginning of value"},
      {"after colon", "{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"trailing comma in array", "[1,]", "invalid character ']' looking for beginning of value"},
      {"not a number", "NaN", "invalid character 'N' looking for beginning of value"},
      {"comma opens object", "{,}", "invalid character ',' looking for beginning of object key string"},
      {"trailing comma in object", "{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"unquoted key", "{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"missing colon", "{\"a\" 1}", "invalid character '1' after object key"},
      {"missing comma between members", "{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"bracket closes object", "{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"missing comma between elements", "[1 2]", "invalid character '2' after array element"},
      {"brace closes array", "[1}", "invalid character '}' after array element"},
      {"leading zero in array", "[01]", "invalid character '1' after array element"},
      {"second top-level value", "[] x", "invalid character 'x' after top-level value"},
      {"leading zero", "01", "invalid character '1' after top-level value"},
      {"tab in string", "\"a\tb\"", "invalid character '\\t' in string literal"},
      {"line feed in string", "[\"a\nb\"]", "invalid character '\\n' in string literal"},
      {"NUL in string", std::string("\"\0\"", 3), "invalid character '\\x00' in string literal"},
      {"unknown escape", "\"\\x\"", "invalid character 'x' in string escape code"},
      {"escaped single quote", "\"\\'\"", "invalid character '\\'' in string escape code"},
      {"bad hex digit", "\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"short hex escape", "\"\\u12\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"minus without digit", "-a", "invalid character 'a' in numeric literal"},
      {"minus then blank", "[- 1]", "invalid character ' ' in numeric literal"},
      {"point without digit", "1.a", "invalid character 'a' after decimal point in numeric literal"},
      {"exponent without digit", "1ea", "invalid character 'a' in exponent of numeric literal"},
      {"signed exponent without digit", "1e+]", "invalid character ']' in exponent of numeric literal"},
      {"true, r", "txue", "invalid character 'x' in literal true (expecting 'r')"},
      {"true, u", "trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"true, e", "[trux]", "invalid character 'x' in literal true (expecting 'e')"},
      {"false, a", "fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"false, l", "fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"false, s", "falx", "invalid character 'x' in literal false (expecting 's')"},
      {"false, e", "falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"null, u", "nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"null, first l", "nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"null, second l", "{\"a\":nulx}", "invalid character 'x' in literal null (expecting 'l')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyntaxError(c.input), c.want);
  }
}

// The offending byte is shown inside single quotes by these rules.
TEST(JsonSyntax, QuotesTheOffendingByte) {
  struct ByteCase {
    // Unsigned, so that values from 0x80 up fit without narrowing in the table and print as
    // positive numbers in the trace.
    unsigned char byte;
    const char* shown;
  };
  const ByteCase cases[] = {
      {'\'', "\\'"},      {'\\', "\\\\"},     {'"', "\""},       {'#', "#"},         {'~', "~"},
      {0x00, "\\x00"},    {0x07, "\\a"},      {0x08, "\\b"},     {0x0B, "\\v"},      {0x0C, "\\f"},
      {0x1B, "\\x1b"},    {0x1F, "\\x1f"},    {0x7F, "\\x7f"},   {0x80, "\\u0080"},  {0x9F, "\\u009f"},
      {0xA0, "\\u00a0"},  {0xA1, "\xc2\xa1"}, {0xAD, "\\u00ad"}, {0xAE, "\xc2\xae"}, {0xC3, "\xc3\x83"},
      {0xE4, "\xc3\xa4"}, {0xFF, "\xc3\xbf"},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // The 1 is a complete value, so the byte after it is refused with the same wording throughout.
    // That works only for bytes that neither continue a number nor count as blank; a digit, a
    // point, an e or a tab would not give this error.
    std::string text = "1";
    text += static_cast<char>(c.byte);
    EXPECT_EQ(SyntaxError(text), std::string("invalid character '") + c.shown + "' after top-level value");
  }
  // Carriage return is blank between tokens, so it shows up only inside a string.
  EXPECT_EQ(SyntaxError("\"\r\""), "invalid character '\\r' in string literal");
}

TEST(JsonSyntax, NestingDepthLimit) {
  // 10000 open levels are the most allowed; one more is refused at its opening bracket.
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(SyntaxError(ok), "ok");
  EXPECT_EQ(SyntaxError(std::string(10001, '[') + std::string(10001, ']')), "invalid character '[' exceeded max depth");
  // Reported at the opening of level 10001 even though the text is cut short after it.
  EXPECT_EQ(SyntaxError(std::string(10001, '[')), "invalid character '[' exceeded max depth");

  std::string objects;
  for (int i = 0; i < 10000; ++i) objects += "{\"a\":";
  // The 10000 open objects use up the limit, so even an empty object as the innermost value is one
  // too many, while the number in the next check adds no level.
  EXPECT_EQ(SyntaxError(objects + "{}"), "invalid character '{' exceeded max depth");
  EXPECT_EQ(SyntaxError(objects + "1" + std::string(10000, '}')), "ok");
}

TEST(JsonSyntax, FaultAnywhereComesBeforeAnythingIsStored) {
  std::vector<std::string> out = {"kept"};
  // The text holds two faults: 1 is of the wrong type for a list of texts, and x is no value at
  // all. The syntax fault is the one reported although it comes later, because the whole text is
  // checked before reading starts. That is also why the valid "a" is not stored and the old
  // content stays.
  auto r = json::Unmarshal("[\"a\", 1, x]", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

}  // namespace
