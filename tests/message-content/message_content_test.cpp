#include "message-content/message_content.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/json/json.h"

namespace {

using messagecontent::BuildMessageContent;
using messagecontent::MessageContent;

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

// A text of the shape the run composes: headings and labelled values, both days.
TEST(BuildMessageContent, PlanShapedText) {
  const std::string text =
      "<b>Vertretung - Heute</b><br>Stunde: <b>3</b><br>Hinweis: <b></b><br>"
      "<br><b>Vertretung - N\xC3\xA4"
      "chster Tag</b><br>Raum: <b>A12</b><br>Hinweis: <b><i>entf\xC3\xA4llt</i></b><br>";
  const MessageContent c = BuildMessageContent(text);
  EXPECT_EQ(c.Body,
            "**Vertretung - Heute**\n"
            "Stunde: **3**\n"
            "Hinweis: ****\n"
            "\n"
            "**Vertretung - N\xC3\xA4"
            "chster Tag**\n"
            "Raum: **A12**\n"
            "Hinweis: **_entf\xC3\xA4llt_**");
  EXPECT_EQ(c.Format, "org.matrix.custom.html");
  EXPECT_EQ(c.FormattedBody, text);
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
