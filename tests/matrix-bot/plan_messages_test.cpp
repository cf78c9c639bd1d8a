// The messages a plan goes out in: one when it fits, else each day in messages of its own, each within
// the homeserver's limit, every entry whole (or, alone too large, shortened) and in order.
#include "matrix-bot/plan_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "matrix-bot/message_text.h"
#include "message-content/message_content.h"
#include "modules/json/json.h"
#include "tests/matrix-bot/plan_arguments.h"

namespace matrixbot {
namespace {

using messagecontent::BuildMessageContent;
using messagecontent::MessageContent;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

Representation Plain(int i) {
  return {std::to_string(i % 8 + 1),
          "7b",
          "Herr M\xC3\xBCller",
          "Frau Berg",
          "Mathe",
          "A1" + std::to_string(i % 10),
          "Raumwechsel, Aufgaben S. " + std::to_string(i)};
}

std::vector<Representation> PlainEntries(int n) {
  std::vector<Representation> entries;
  entries.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) entries.push_back(Plain(i));
  return entries;
}

PlanMessages Made(const std::vector<Representation>& today, const std::vector<Representation>& nextDay) {
  auto made = MakePlanMessages(Composed(today, nextDay));
  EXPECT_TRUE(made) << made.error().Text();
  return made ? std::move(made).value() : PlanMessages{};
}

// The heading a message begins with, and its day (0 today, 1 the next day).
std::pair<std::string_view, int> HeadingOf(const std::string& html) {
  std::pair<std::string_view, int> found;
  for (auto [heading, day] : {std::pair{kTodayHeading, 0}, std::pair{kTodayContinuedHeading, 0},
                              std::pair{kNextDayHeading, 1}, std::pair{kNextDayContinuedHeading, 1}}) {
    if (html.starts_with(heading) && heading.size() > found.first.size()) found = {heading, day};
  }
  return found;
}

// Every message of a plan in several: within the limit, made as one message is made of its text, under
// its day's heading (the first of a day plain, the others continued); read in order, their entries are
// the plan's, as one message of it would hold them.
void ExpectWholeAndInOrder(const PlanMessages& plan, const std::vector<Representation>& today,
                           const std::vector<Representation>& nextDay) {
  ASSERT_GT(plan.messages.size(), 1u);
  std::string days[2];
  int lastDay = 0;
  for (std::size_t i = 0; i < plan.messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    const MessageContent& m = plan.messages[i];
    EXPECT_LE(json::CountedSize(m), kMaxContentBytes);
    EXPECT_TRUE(json::Marshal(m) == json::Marshal(BuildMessageContent(m.FormattedBody)));
    const auto [heading, day] = HeadingOf(m.FormattedBody);
    ASSERT_FALSE(heading.empty()) << m.FormattedBody.substr(0, 60);
    EXPECT_GE(day, lastDay);
    lastDay = day;
    EXPECT_EQ(heading.ends_with("(Fortsetzung)</b>"), !days[day].empty());
    days[day] += m.FormattedBody.substr(heading.size());
  }
  EXPECT_TRUE(days[0] == (today.empty() ? "" : Composed(today, {}).text.substr(kTodayHeading.size())));
  EXPECT_TRUE(days[1] == (nextDay.empty() ? "" : Composed({}, nextDay).text.substr(kNextDayHeading.size())));
}

TEST(PlanMessages, APlanThatFitsIsOneMessageAsComposed) {
  // A long note makes today's entry fill the message to the limit, or to one byte below it (each byte
  // of the note counts twice, in the HTML and in the plain text; "&lt;" five bytes in all).
  const auto plan = [](std::size_t noteBytes, bool odd) {
    Representation big = Plain(0);
    big.Note = std::string(noteBytes, 'x') + (odd ? "&lt;" : "");
    return std::pair{std::vector<Representation>{big}, PlainEntries(2)};
  };
  const auto size = [](const std::pair<std::vector<Representation>, std::vector<Representation>>& p) {
    return json::CountedSize(BuildMessageContent(Composed(p.first, p.second).text));
  };
  const std::size_t base = size(plan(0, false));
  std::size_t note = (kMaxContentBytes - base) / 2;
  const bool odd = (kMaxContentBytes - base) % 2 == 1;
  if (odd) note -= 2;
  ASSERT_EQ(size(plan(note, odd)), kMaxContentBytes);

  const auto [today, nextDay] = plan(note, odd);
  const PlanMessages one = Made(today, nextDay);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_TRUE(json::Marshal(one.messages[0]) == json::Marshal(BuildMessageContent(Composed(today, nextDay).text)));
  EXPECT_TRUE(one.warnings.empty());

  // One byte more, and each day goes out in a message of its own, exactly as it would alone.
  const auto [longer, sameNextDay] = plan(note + 1, odd);
  const PlanMessages two = Made(longer, sameNextDay);
  ASSERT_EQ(two.messages.size(), 2u);
  EXPECT_TRUE(json::Marshal(two.messages[0]) == json::Marshal(BuildMessageContent(Composed(longer, {}).text)));
  EXPECT_TRUE(json::Marshal(two.messages[1]) == json::Marshal(BuildMessageContent(Composed({}, sameNextDay).text)));
  ExpectWholeAndInOrder(two, longer, sameNextDay);

  // Line feeds in a value become "<br>" in the one message as in the several.
  Representation lines = Plain(1);
  lines.Note = std::string(note, 'x') + "\n\n";
  const PlanMessages split = Made({lines}, sameNextDay);
  ASSERT_EQ(split.messages.size(), 2u);
  EXPECT_THAT(split.messages[0].FormattedBody, EndsWith("xx<br><br></b><br>"));
}

TEST(PlanMessages, ADayTooLongForOneMessageGoesOnUnderItsHeadingMarkedAsContinued) {
  struct Case {
    const char* name;
    int today, nextDay;
    std::size_t want;
  } cases[] = {
      {"today in several, the next day in one", 700, 40, 5},
      {"today in one, the next day in several", 40, 700, 5},
      {"only the next day, in several", 0, 700, 4},
      {"only today, in several", 1400, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Representation> today = PlainEntries(c.today), nextDay = PlainEntries(c.nextDay);
    const PlanMessages plan = Made(today, nextDay);
    EXPECT_EQ(plan.messages.size(), c.want);
    EXPECT_TRUE(plan.warnings.empty());
    ExpectWholeAndInOrder(plan, today, nextDay);
    for (const MessageContent& m : plan.messages) {
      if (m.FormattedBody.starts_with(kTodayContinuedHeading)) {
        EXPECT_THAT(m.FormattedBody, StartsWith("<b>Vertretung - Heute (Fortsetzung)</b><br>Stunde: <b>"));
        EXPECT_THAT(m.Body, StartsWith("**Vertretung - Heute (Fortsetzung)**\nStunde: **"));
      }
      if (m.FormattedBody.starts_with(kNextDayContinuedHeading)) {
        EXPECT_THAT(m.FormattedBody, StartsWith("<br><b>Vertretung - N\xC3\xA4"
                                                "chster Tag (Fortsetzung)</b><br>Stunde: <b>"));
        EXPECT_THAT(m.Body, StartsWith("**Vertretung - N\xC3\xA4"
                                       "chster Tag (Fortsetzung)**\nStunde: **"));
      }
    }
  }
}

// Each message of a day but its last takes as many of the day's entries as fit: with the next entry it
// would be too large.
void ExpectEachFull(const PlanMessages& plan, const std::vector<Representation>& today) {
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < plan.messages.size(); ++i) {
    const MessageContent& m = plan.messages[i];
    for (std::size_t line = 0; (line = m.FormattedBody.find("<br>Stunde: ", line)) != std::string::npos; ++line) ++at;
    ASSERT_LT(at, today.size());
    const std::string oneMore = m.FormattedBody + Composed({today[at]}, {}).text.substr(kTodayHeading.size());
    EXPECT_GT(json::CountedSize(BuildMessageContent(oneMore)), kMaxContentBytes) << "message " << i + 1;
  }
}

// Entries fill each message as far as they go, whether their sizes are as expected (plain values),
// smaller (markup, which the plain text leaves out) or, in one message, far larger (quotes left open,
// which make every later line of that message deeper, and of that message only).
TEST(PlanMessages, EachMessageTakesAsManyEntriesAsFit) {
  struct Case {
    const char* name;
    std::vector<Representation> today;
    std::size_t want;
  } cases[] = {
      {"plain values", PlainEntries(1500), 0},
      {"values with markup", PlainEntries(500), 0},
      {"quotes left open in the first entry", PlainEntries(450), 0},
  };
  for (Representation& e : cases[1].today) {
    e.Subject = "<i>Mathe</i>";
    e.Note = "<b>Raumwechsel</b>, <a href=\"https://school.example/plan\">Aufgaben</a> <span>S. 4</span>";
  }
  for (int i = 0; i < 100; ++i) cases[2].today[0].Note += "<blockquote>";
  // As many messages as the same plan takes without the quotes, and one more for what they cost.
  cases[2].want = Made(PlainEntries(450), {}).messages.size() + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanMessages plan = Made(c.today, {});
    ExpectWholeAndInOrder(plan, c.today, {});
    ExpectEachFull(plan, c.today);
    if (c.want != 0) {
      EXPECT_LE(plan.messages.size(), c.want);
    }
  }
}

// Values whose plain text is longer than their HTML (a tab is four blanks there) make messages larger
// than expected: they take fewer entries, and still every entry arrives whole.
TEST(PlanMessages, MessagesLargerThanExpectedTakeFewerEntries) {
  std::vector<Representation> today = PlainEntries(400);
  for (Representation& e : today) e.Note = std::string(60, '\t') + e.Note;
  const PlanMessages plan = Made(today, PlainEntries(3));
  ExpectWholeAndInOrder(plan, today, PlainEntries(3));
}

TEST(PlanMessages, AnEntryTooLargeAloneIsShortenedAndNamed) {
  std::string umlauts;
  for (int i = 0; i < 40000; ++i) umlauts += "\xC3\xA4";
  Representation one = Plain(3);
  one.Note = umlauts;
  Representation two = Plain(4);
  two.Representative = std::string(50000, 'r');
  two.Note = std::string(70000, 'n');
  Representation tag = Plain(5);
  tag.Note = std::string(25000, 'y') + "<a title=\"" + std::string(60000, 'z') + "\">Plan</a>";
  Representation deep = Plain(6);  // small, but each of its thousands of lines is thousands of quotes deep
  deep.Hour = "\x1b[2J" + std::string(100, '9');
  deep.Note.clear();
  for (int i = 0; i < 4096; ++i) deep.Note += "<blockquote>";
  for (int i = 0; i < 9800; ++i) deep.Note += "x<br>";

  const std::vector<Representation> today{Plain(0), one, Plain(1), two};
  const std::vector<Representation> nextDay{tag, deep};
  const PlanMessages plan = Made(today, nextDay);
  EXPECT_EQ(plan.warnings, (std::vector<std::string>{
                               "entry 2 of today's plan (hour \"4\", class \"7b\") does not fit in one message: its "
                               "longest fields are shortened",
                               "entry 4 of today's plan (hour \"5\", class \"7b\") does not fit in one message: its "
                               "longest fields are shortened",
                               "entry 1 of the next day's plan (hour \"6\", class \"7b\") does not fit in one message: "
                               "its longest fields are shortened",
                               "entry 2 of the next day's plan (hour \"\\x1b[2J999999999999999999999999999999999999..."
                               "\", class \"7b\") does not fit in one message: its longest fields are shortened",
                           }));
  ASSERT_EQ(plan.messages.size(), 6u);
  for (const MessageContent& m : plan.messages) EXPECT_LE(json::CountedSize(m), kMaxContentBytes);
  const std::string mark(kShortenedMark);
  EXPECT_EQ(mark, "\xE2\x80\xA6 (gek\xC3\xBCrzt)");

  // Each entry too large alone has a message of its own. The umlauts cut between two characters, the
  // mark behind them; the other values whole.
  EXPECT_TRUE(plan.messages[0].FormattedBody == Composed({Plain(0)}, {}).text);
  const std::string& second = plan.messages[1].FormattedBody;
  EXPECT_THAT(second, StartsWith("<b>Vertretung - Heute (Fortsetzung)</b><br>Stunde: <b>4</b><br>Klasse: <b>7b</b>"
                                 "<br>Vertreter: <b>Herr M\xC3\xBCller</b><br>Lehrer: <b>Frau Berg</b><br>Fach: "
                                 "<b>Mathe</b><br>Raum: <b>A13</b><br>Hinweis: <b>\xC3\xA4\xC3\xA4"));
  EXPECT_THAT(second, EndsWith("\xC3\xA4\xC3\xA4" + mark + "</b><br>"));
  EXPECT_THAT(plan.messages[1].Body, EndsWith("\xC3\xA4" + mark + "**"));
  // Two long values cut alike.
  const std::string& fourth = plan.messages[3].FormattedBody;
  EXPECT_THAT(fourth, StartsWith("<b>Vertretung - Heute (Fortsetzung)</b><br>Stunde: <b>5</b>"));
  const std::size_t r = fourth.find("rrr"), n = fourth.find("nnn");
  ASSERT_NE(r, std::string::npos);
  ASSERT_NE(n, std::string::npos);
  const std::size_t rs = fourth.find(mark, r) - r, ns = fourth.find(mark, n) - n;
  EXPECT_LT(rs, 50000u);
  EXPECT_LT(ns, 70000u);
  EXPECT_LE(rs > ns ? rs - ns : ns - rs, 2u);
  // A link cut inside its tag is cut before it: the mark shows.
  EXPECT_THAT(plan.messages[4].FormattedBody, StartsWith("<br><b>Vertretung - N\xC3\xA4"
                                                         "chster Tag</b><br>Stunde: <b>6</b>"));
  EXPECT_THAT(plan.messages[4].FormattedBody, HasSubstr("yyy" + mark + "</b><br>"));
  EXPECT_THAT(plan.messages[4].Body, HasSubstr("yyy" + mark + "**"));
  EXPECT_THAT(plan.messages[5].FormattedBody, StartsWith("<br><b>Vertretung - N\xC3\xA4"
                                                         "chster Tag (Fortsetzung)</b><br>Stunde: <b>\x1b[2J"));
}

// A value cut inside markup is cut before it, however that markup hides its end: the mark shows, and
// so do the entry's further values.
TEST(PlanMessages, AValueCutInsideMarkupIsCutBeforeIt) {
  const std::string x(70000, 'x'), mark(kShortenedMark);
  struct Case {
    const char* name;
    std::string subject;
    std::string shown;  // the subject in the plain text
  } cases[] = {
      {"a comment holding \">\"", "Mathe <!-- intern > geheim " + x + " -->", "Mathe " + mark},
      {"an attribute value holding \">\"", "Mathe <a title=\"a>b " + x + "\">Plan</a>", "Mathe " + mark},
      {"an attribute value in single quotes", "Mathe <span title = 'a>b " + x + "'>Plan</span>", "Mathe " + mark},
      {"an element whose text runs to its end tag", "Mathe <textarea>a<b>" + x + "</textarea>", "Mathe " + mark},
      {"an end tag that only begins like its own", "Mathe <script>a</scripts>" + x + "</script>", "Mathe " + mark},
      {"a plaintext element, which has no end", "Mathe <plaintext>" + x, "Mathe " + mark},
      {"a declaration", "Mathe <!DOCTYPE " + x + ">", "Mathe " + mark},
      {"markup closed before the cut stays", "<!-- a > b --><textarea>c</TEXTAREA><a title='>'>M</a>" + x,
       "cM" + x.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Representation e = Plain(3);
    e.Subject = c.subject;
    const PlanMessages plan = Made({e}, {});
    ASSERT_EQ(plan.messages.size(), 1u);
    ASSERT_EQ(plan.warnings.size(), 1u);
    const std::string& body = plan.messages[0].Body;
    EXPECT_THAT(body, HasSubstr("Fach: **" + c.shown));
    EXPECT_THAT(body, EndsWith(mark + "**\nRaum: **" + e.Room + "**\nHinweis: **" + e.Note + "**"));
    EXPECT_LE(json::CountedSize(plan.messages[0]), kMaxContentBytes);
  }
}

TEST(PlanMessages, APlanNeedingMoreMessagesThanARunPostsIsRefused) {
  const auto refused = [](const std::vector<Representation>& today, const std::vector<Representation>& nextDay) {
    auto made = MakePlanMessages(Composed(today, nextDay));
    return made ? std::string("made ") + std::to_string(made->messages.size()) : made.error().Text();
  };
  // As many empty entries as fill 24 messages, 12 a day; a few more need a 25th.
  const std::vector<Representation> empty(3000), more(3300);
  EXPECT_EQ(refused(empty, empty), "made 24");
  EXPECT_EQ(refused(more, empty),
            "the plan would need at least 25 messages, more than the 24 a run posts; post fewer "
            "or shorter entries");
  // The densest plans are refused by what their entries are expected to fill, before any is made.
  const std::vector<Representation> densest(32766);
  EXPECT_EQ(refused(densest, densest),
            "the plan would need at least 246 messages, more than the 24 a run posts; "
            "post fewer or shorter entries");
  // Quotes left open in every entry make each message's later entries ever deeper: the messages take
  // fewer and fewer entries, until there would be too many.
  std::vector<Representation> quotes(60);
  for (Representation& e : quotes) {
    for (int i = 0; i < 40; ++i) e.Note += "<blockquote>";
    for (int i = 0; i < 40; ++i) e.Note += "x<br>";
  }
  EXPECT_THAT(refused(quotes, quotes), StartsWith("the plan would need at least "));
}

}  // namespace
}  // namespace matrixbot
