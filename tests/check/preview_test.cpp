// The preview: the arguments decoded as the program decodes them, what it would post, and the event's size.
#include "check/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "modules/base64/base64.h"

namespace check {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string PreviewOf(std::string_view today, std::string_view nextDay, int* errors = nullptr,
                      int* warnings = nullptr) {
  std::ostringstream out;
  Report report(out);
  Preview(today, nextDay, report);
  if (errors) *errors = report.Errors();
  if (warnings) *warnings = report.Warnings();
  return out.str();
}

std::string Plan(const std::string& json) { return base64::Encode(json); }

TEST(HomeserverCountedSize, EscapesCountAsTheHomeserverWritesThem) {
  struct Case {
    const char* name;
    std::string json;
    std::size_t want;
  } cases[] = {
      {"plain", R"({"body":"abc"})", 14},
      {"angle brackets and ampersand are one byte", R"({"b":"\u003cb\u003e\u0026"})", 12},
      {"line and paragraph separators and the replacement character are three", R"("\u2028\u2029\ufffd")", 11},
      {"backspace and form feed are two", R"("\u0008\u000c")", 6},
      {"short escapes stay", R"("\n\t\"\\")", 10},
      {"an escaped backslash before u is no escape", R"("\\u003c")", 9},
      {"other control characters stay six", R"("\u0001")", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HomeserverCountedSize(c.json), c.want);
  }
}

TEST(Preview, ShowsThePlainTextTheHtmlAndTheSize) {
  int errors = 0, warnings = 0;
  std::string got = PreviewOf("-", Plan(R"([{"hour":"1","note":"<i>neu</i> \u001b[2J"}])"), &errors, &warnings);
  EXPECT_EQ(got,
            "preview: today: no entries, next day: 1 entry\n"
            "preview: the plain text (body) it would post:\n"
            "  **Vertretung - N\xC3\xA4"
            "chster Tag**\n"
            "  Stunde: **1**\n"
            "  Klasse: ****\n"
            "  Vertreter: ****\n"
            "  Lehrer: ****\n"
            "  Fach: ****\n"
            "  Raum: ****\n"
            "  Hinweis: **_neu_ \\x1b[2J**\n"
            "preview: the HTML (formatted_body) it would post:\n"
            "  <br><b>Vertretung - N\xC3\xA4"
            "chster Tag</b><br>Stunde: <b>1</b><br>Klasse: <b></b><br>Vertreter: "
            "<b></b><br>Lehrer: <b></b><br>Fach: <b></b><br>Raum: <b></b><br>Hinweis: <b><i>neu</i> \\x1b[2J</b><br>\n"
            "preview: the event's content is 693 bytes as sent, 423 bytes as the homeserver counts it, which takes "
            "events of at most 65,536 bytes\n");
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(warnings, 0);
}

TEST(Preview, DaysWithoutEntriesPostNothing) {
  for (auto [today, next] : {std::pair<std::string, std::string>{"-", "-"}, {Plan("[]"), Plan("null")}}) {
    SCOPED_TRACE(today + " " + next);
    EXPECT_EQ(PreviewOf(today, next),
              "preview: today: no entries, next day: no entries\n"
              "preview: both days are empty: the program logs in and posts nothing\n");
  }
}

TEST(Preview, DecodingFaultsAreTheProgramsOwn) {
  int errors = 0;
  std::string got = PreviewOf("a!b", Plan(R"({"hour":1})"), &errors);
  EXPECT_EQ(got,
            "error: today's plan: illegal base64 data at input byte 1; pass - for a day without entries, or the "
            "export's JSON array as base64 -w0 writes it\n"
            "error: the next day's plan: json: cannot unmarshal object into value of type list of Representation; "
            "pass - "
            "for a day without entries, or the export's JSON array as base64 -w0 writes it\n");
  EXPECT_EQ(errors, 2);
}

// The limit is the homeserver's: as it counts the content, a note appears twice (body and HTML).
TEST(Preview, APlanNearOrOverTheEventLimitIsAFinding) {
  struct Case {
    const char* name;
    std::size_t noteBytes;
    int wantErrors, wantWarnings;
    std::string wantStart;
  } cases[] = {
      {"well within", 20000, 0, 0, "preview: the event's content is "},
      {"within the frame's margin", 32000, 0, 1, "warning: the event's content is "},
      {"over the limit", 33000, 1, 0, "error: the event's content is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int errors = 0, warnings = 0;
    std::string got =
        PreviewOf(Plan(R"([{"note":")" + std::string(c.noteBytes, 'x') + R"("}])"), "-", &errors, &warnings);
    EXPECT_EQ(errors, c.wantErrors);
    EXPECT_EQ(warnings, c.wantWarnings);
    std::string last = got.substr(got.rfind('\n', got.size() - 2) + 1);
    EXPECT_THAT(last, StartsWith(c.wantStart));
    if (c.wantErrors > 0) {
      EXPECT_THAT(last, HasSubstr(": the post would be refused as too large; post fewer or shorter entries"));
    }
  }
}

}  // namespace
}  // namespace check
