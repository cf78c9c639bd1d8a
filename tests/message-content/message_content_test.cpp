#include "message-content/message_content.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "matrix-bot/message_text.h"
#include "modules/json/json.h"

namespace {

using messagecontent::BuildMessageContent;
using messagecontent::MessageContent;

using matrixbot::Representation;

// The composed message text, exactly as the run composes it.
std::string Compose(const std::vector<Representation>& today, const std::vector<Representation>& nextDay) {
  return matrixbot::ComposeMessageText(today, nextDay);
}

const Representation kToday = {"3", "7b", "ABC", "XYZ", "Physics", "R101", ""};
const Representation kNextDay = {"1", "10a", "DEF", "UVW", "Art", "", "moved to R2"};

TEST(BuildMessageContent, OneEntryTodayGivesEightLines) {
  const std::string text = Compose({{"3", "7b", "Herr Lange", "Frau Berg", "Mathe", "A12", "Raumwechsel"}}, {});
  const MessageContent c = BuildMessageContent(text);
  EXPECT_EQ(c.MsgType, "m.text");
  EXPECT_EQ(c.Body,
            "**Vertretung - Heute**\n"
            "Stunde: **3**\n"
            "Klasse: **7b**\n"
            "Vertreter: **Herr Lange**\n"
            "Lehrer: **Frau Berg**\n"
            "Fach: **Mathe**\n"
            "Raum: **A12**\n"
            "Hinweis: **Raumwechsel**");
  EXPECT_EQ(c.Format, "org.matrix.custom.html");
  EXPECT_EQ(c.FormattedBody, text);
  EXPECT_EQ(json::Marshal(c),
            "{\"msgtype\":\"m.text\","
            "\"body\":\"**Vertretung - Heute**\\nStunde: **3**\\nKlasse: **7b**\\nVertreter: **Herr Lange**\\n"
            "Lehrer: **Frau Berg**\\nFach: **Mathe**\\nRaum: **A12**\\nHinweis: **Raumwechsel**\","
            "\"format\":\"org.matrix.custom.html\","
            "\"formatted_body\":\"\\u003cb\\u003eVertretung - Heute\\u003c/b\\u003e"
            "\\u003cbr\\u003eStunde: \\u003cb\\u003e3\\u003c/b\\u003e"
            "\\u003cbr\\u003eKlasse: \\u003cb\\u003e7b\\u003c/b\\u003e"
            "\\u003cbr\\u003eVertreter: \\u003cb\\u003eHerr Lange\\u003c/b\\u003e"
            "\\u003cbr\\u003eLehrer: \\u003cb\\u003eFrau Berg\\u003c/b\\u003e"
            "\\u003cbr\\u003eFach: \\u003cb\\u003eMathe\\u003c/b\\u003e"
            "\\u003cbr\\u003eRaum: \\u003cb\\u003eA12\\u003c/b\\u003e"
            "\\u003cbr\\u003eHinweis: \\u003cb\\u003eRaumwechsel\\u003c/b\\u003e\\u003cbr\\u003e\"}");
}

TEST(BuildMessageContent, BothDaysAreOneEmptyLineApart) {
  const std::string text = Compose({kToday}, {kNextDay});
  ASSERT_EQ(text.size(), 380u);
  const MessageContent c = BuildMessageContent(text);
  EXPECT_EQ(c.Body,
            "**Vertretung - Heute**\n"
            "Stunde: **3**\n"
            "Klasse: **7b**\n"
            "Vertreter: **ABC**\n"
            "Lehrer: **XYZ**\n"
            "Fach: **Physics**\n"
            "Raum: **R101**\n"
            "Hinweis: ****\n"
            "\n"
            "**Vertretung - N\xC3\xA4"
            "chster Tag**\n"
            "Stunde: **1**\n"
            "Klasse: **10a**\n"
            "Vertreter: **DEF**\n"
            "Lehrer: **UVW**\n"
            "Fach: **Art**\n"
            "Raum: ****\n"
            "Hinweis: **moved to R2**");
  EXPECT_EQ(c.FormattedBody, text);
}

TEST(BuildMessageContent, OnlyNextDayStartsBodyWithItsHeading) {
  const std::string text = Compose({}, {kNextDay});
  ASSERT_EQ(text.size(), 198u);
  const MessageContent c = BuildMessageContent(text);
  EXPECT_EQ(c.Body,
            "**Vertretung - N\xC3\xA4"
            "chster Tag**\n"
            "Stunde: **1**\n"
            "Klasse: **10a**\n"
            "Vertreter: **DEF**\n"
            "Lehrer: **UVW**\n"
            "Fach: **Art**\n"
            "Raum: ****\n"
            "Hinweis: **moved to R2**");
  EXPECT_EQ(c.FormattedBody, text);  // keeps its leading "<br>"
}

TEST(BuildMessageContent, Steps) {
  struct Case {
    const char* name;
    std::string text;
    std::string body;
    std::string formattedBody;  // empty: no format and no formatted body
  };
  const Case cases[] = {
      {"empty text", "", "", ""},
      {"text the conversion keeps", "Hallo", "Hallo", ""},
      {"bare ampersand kept", "a & b", "a & b", ""},
      {"character reference", "a &amp; b", "a & b", "a &amp; b"},
      {"lone less-than", "a < b", "a < b", ""},
      {"blanks at the ends trimmed from body only", " Hallo ", "Hallo", " Hallo "},
      {"tab", "a\tb", "a    b", "a\tb"},
      {"LF becomes a break", "a\nb", "a\nb", "a<br>b"},
      {"every LF replaced", "\na\n\nb\n", "a\n\nb", "<br>a<br><br>b<br>"},
      {"CR stays in the formatted body only", "a\rb", "ab", "a\rb"},
      {"CR LF", "a\r\nb", "a\nb", "a\r<br>b"},
      {"markup in a value", "<b><i>x</i> <u>y</u></b>", "**_x_ y**", "<b><i>x</i> <u>y</u></b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageContent got = BuildMessageContent(c.text);
    EXPECT_EQ(got.MsgType, "m.text");
    EXPECT_EQ(got.Body, c.body);
    EXPECT_EQ(got.FormattedBody, c.formattedBody);
    EXPECT_EQ(got.Format, c.formattedBody.empty() ? "" : "org.matrix.custom.html");
  }
}

TEST(MessageContentJson, TheTwoPostedShapes) {
  EXPECT_EQ(json::Marshal(BuildMessageContent("")), "{\"msgtype\":\"m.text\",\"body\":\"\"}");
  EXPECT_EQ(json::Marshal(BuildMessageContent("a & b")), "{\"msgtype\":\"m.text\",\"body\":\"a \\u0026 b\"}");
  EXPECT_EQ(json::Marshal(BuildMessageContent("a &amp; <i>b</i>")),
            "{\"msgtype\":\"m.text\",\"body\":\"a \\u0026 _b_\",\"format\":\"org.matrix.custom.html\","
            "\"formatted_body\":\"a \\u0026amp; \\u003ci\\u003eb\\u003c/i\\u003e\"}");
}

TEST(MessageContentJson, EveryMemberInOrderAndTheLocalFlagNever) {
  MessageContent c;
  c.Body = "b";
  c.GeoUri = "geo:1,2";
  c.Url = "mxc://x/y";
  c.Info = json::Value::ObjectOf({{"size", json::Value::Number("1")}});
  c.File = json::Value::ObjectOf({});
  c.NewContent = std::make_shared<MessageContent>();
  c.NewContent->MsgType = "m.text";
  c.RelatesTo = json::Value::ObjectOf({{"rel_type", json::Value::String("m.replace")}});
  c.To = "@u:x";
  c.FromDevice = "DEV";
  c.Methods = {"m.sas.v1"};
  c.replyFallbackRemoved = true;
  EXPECT_EQ(json::Marshal(c),
            "{\"body\":\"b\",\"geo_uri\":\"geo:1,2\",\"url\":\"mxc://x/y\",\"info\":{\"size\":1},\"file\":{},"
            "\"m.new_content\":{\"msgtype\":\"m.text\",\"body\":\"\"},\"m.relates_to\":{\"rel_type\":\"m."
            "replace\"},"
            "\"to\":\"@u:x\",\"from_device\":\"DEV\",\"methods\":[\"m.sas.v1\"]}");
}

}  // namespace
