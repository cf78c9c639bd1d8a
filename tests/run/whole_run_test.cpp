// Whole runs of the program against the local test homeserver: the order of the steps, what is posted,
// and the one fatal line each failing step leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "matrix-bot/message_text.h"
#include "matrix-bot/plan_messages.h"
#include "matrix-bot/representation.h"
#include "message-content/html_to_text.h"
#include "message-content/message_content.h"
#include "modules/base64/base64.h"
#include "modules/json/json.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_homeserver.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::ProgramTree;
using testsupport::RecordedRequest;
using testsupport::TestHomeserver;

const std::regex Stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Standard error with every line's date and time taken out.
std::string Lines(const std::string& err) { return std::regex_replace(err, Stamp, ""); }

const std::string LoginPath = "/_matrix/client/r0/login";

class WholeRun : public testing::Test {
 protected:
  void SetUp() override { WriteConfig(server.HttpUrl()); }

  void WriteConfig(const std::string& homeserverUrl) {
    tree.WriteConfig("bot:\n  homeserver_url: \"" + homeserverUrl +
                     "\"\n  user: vplan\n  password: \"pa ss&<word>\"\n  room_id: \"!Ab12:hs1\"\n");
  }

  ProcessResult RunProgram(const std::string& today, const std::string& nextDay) {
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    return testsupport::RunProcess({VPLAN_POST_BINARY, today, nextDay}, options);
  }

  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const RecordedRequest& r : server.Requests()) methods.push_back(r.method + " " + r.target.substr(0, 40));
    return methods;
  }

  TestHomeserver server;
  ProgramTree tree;
};

std::string Plan(const std::string& json) { return base64::Encode(json); }

const std::string OneEntry =
    R"([{"hour":"3","class":"7b","representative":"Herr Lange","teacher":"Frau Berg","subject":"Mathe",)"
    R"("room":"A12","note":"Raumwechsel"}])";

TEST_F(WholeRun, PostsBothDaysAsOneFormattedMessage) {
  ProcessResult r = RunProgram(Plan(OneEntry), Plan(R"([{"hour":"1"}])"));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err), "3\n");

  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, LoginPath);
  EXPECT_EQ(requests[0].body, R"({"type":"m.login.password","identifier":{"type":"m.id.user","user":"vplan"},)"
                              R"("password":"pa ss\u0026\u003cword\u003e"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_THAT(
      requests[1].target,
      testing::MatchesRegex(R"(/_matrix/client/r0/rooms/%21Ab12:hs1/send/m\.room\.message/[-A-Za-z0-9]+_[0-9]+_1)"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer syt_test_token");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(requests[1].body,
            "{\"msgtype\":\"m.text\",\"body\":\"**Vertretung - Heute**\\nStunde: **3**\\nKlasse: **7b**\\n"
            "Vertreter: **Herr Lange**\\nLehrer: **Frau Berg**\\nFach: **Mathe**\\nRaum: **A12**\\n"
            "Hinweis: **Raumwechsel**\\n\\n**Vertretung - N\xC3\xA4"
            "chster Tag**\\nStunde: **1**\\n"
            "Klasse: ****\\nVertreter: ****\\nLehrer: ****\\nFach: ****\\nRaum: ****\\nHinweis: ****\","
            "\"format\":\"org.matrix.custom.html\",\"formatted_body\":\"\\u003cb\\u003eVertretung - Heute"
            "\\u003c/b\\u003e\\u003cbr\\u003eStunde: \\u003cb\\u003e3\\u003c/b\\u003e\\u003cbr\\u003eKlasse: "
            "\\u003cb\\u003e7b\\u003c/b\\u003e\\u003cbr\\u003eVertreter: \\u003cb\\u003eHerr Lange\\u003c/b"
            "\\u003e\\u003cbr\\u003eLehrer: \\u003cb\\u003eFrau Berg\\u003c/b\\u003e\\u003cbr\\u003eFach: "
            "\\u003cb\\u003eMathe\\u003c/b\\u003e\\u003cbr\\u003eRaum: \\u003cb\\u003eA12\\u003c/b\\u003e"
            "\\u003cbr\\u003eHinweis: \\u003cb\\u003eRaumwechsel\\u003c/b\\u003e\\u003cbr\\u003e\\u003cbr"
            "\\u003e\\u003cb\\u003eVertretung - N\xC3\xA4"
            "chster Tag\\u003c/b\\u003e\\u003cbr\\u003e"
            "Stunde: \\u003cb\\u003e1\\u003c/b\\u003e\\u003cbr\\u003eKlasse: \\u003cb\\u003e\\u003c/b"
            "\\u003e\\u003cbr\\u003eVertreter: \\u003cb\\u003e\\u003c/b\\u003e\\u003cbr\\u003eLehrer: "
            "\\u003cb\\u003e\\u003c/b\\u003e\\u003cbr\\u003eFach: \\u003cb\\u003e\\u003c/b\\u003e\\u003cbr"
            "\\u003eRaum: \\u003cb\\u003e\\u003c/b\\u003e\\u003cbr\\u003eHinweis: \\u003cb\\u003e\\u003c/b"
            "\\u003e\\u003cbr\\u003e\"}");
}

// A configuration file that others may read is named in one line before the count line; the run goes
// on, and what goes on the wire is what a run with the file kept private sends.
TEST_F(WholeRun, AFileOthersMayReadIsNamedAndTheRunGoesOnAsBefore) {
  const std::string today = Plan(OneEntry), nextDay = Plan("[]");
  ASSERT_EQ(RunProgram(today, nextDay).exitStatus, 0);
  const std::vector<RecordedRequest> before = server.Requests();
  chmod((tree.tree.Root() + "/quenbrook/config.yaml").c_str(), 0644);
  ProcessResult r = RunProgram(today, nextDay);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(Lines(r.err),
            "../quenbrook/config.yaml holds the bot's password, and group or others may read it (mode 0644); chmod 600 "
            "../quenbrook/config.yaml\n3\n");
  std::vector<RecordedRequest> after = server.Requests();
  after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].method, before[i].method);
    // The transaction ID at the end of the post's path is new in every run.
    EXPECT_EQ(after[i].target.substr(0, after[i].target.rfind('/')),
              before[i].target.substr(0, before[i].target.rfind('/')));
    EXPECT_EQ(after[i].headers.size(), before[i].headers.size());
    EXPECT_EQ(after[i].body, before[i].body);
  }
}

// The post's body is written as it is sent: what arrives is, byte for byte, the JSON of the content the
// program makes of its arguments, for plans at the argument limit as for short ones, over both protocols.
// A plan too large for one event arrives in several, in order, each within the homeserver's limit, the
// day's heading on each: the entries, read in order from them, are the whole plan, none cut or lost.
TEST_F(WholeRun, ThePostedBodiesAreTheContentsJson) {
  const auto plan = [](std::size_t base64Bytes, bool links, int entries = 1 << 20) {
    std::string json = "[";
    for (int i = 0; i < entries; ++i) {
      std::string next = std::string(i ? "," : "") + R"({"hour":")" + std::to_string(i % 10 + 1) +
                         R"(","class":"7b","representative":"Herr M\u00fcller \"Max\"","teacher":"a\\b\u0001",)"
                         R"("subject":"Mathe\u2028","room":"A1)" +
                         std::to_string(i % 10) + R"(","note":")" +
                         (links ? R"(siehe <a href=\"https://schule.example/r?a=1&b=2\">Plan</a> )"
                                : R"(Raumwechsel <b>&</b> &lt;neu&gt; )") +
                         std::string(static_cast<std::size_t>(20 + i % 40), 'n') + R"("})";
      if ((json.size() + next.size() + 1 + 2) / 3 * 4 > base64Bytes) break;
      json += next;
    }
    return base64::Encode(json + "]");
  };
  struct Case {
    const char* name;
    std::string today, nextDay;
    bool https;
    std::size_t wantMessages;
  };
  const Case cases[] = {
      {"short plans", plan(2000, false), plan(1500, true), false, 1},
      {"a flu week: 200 entries a day", plan(127 * 1024, false, 200), plan(127 * 1024, true, 200), false, 4},
      {"a day in one message, the next in several", plan(25 * 1024, false), plan(127 * 1024, true), false, 5},
      {"largest plans", plan(127 * 1024, false), plan(127 * 1024, false), false, 8},
      {"largest plans with links", plan(127 * 1024, true), plan(127 * 1024, false), false, 8},
      {"largest plans over HTTP/2", plan(127 * 1024, false), plan(127 * 1024, true), true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.https ? server.HttpsUrl() : server.HttpUrl());
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    options.env["SSL_CERT_FILE"] = server.CaFile();
    options.env["SSL_CERT_DIR"] = server.EmptyDir();
    const std::size_t requestsBefore = server.Requests().size(), eventsBefore = server.Events().size();
    ProcessResult r = testsupport::RunProcess({VPLAN_POST_BINARY, c.today, c.nextDay}, options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    std::string todayArgument = c.today, nextDayArgument = c.nextDay;  // decoded where they lie
    auto composed = matrixbot::ComposeMessage(todayArgument, nextDayArgument);
    ASSERT_TRUE(composed) << composed.error().Text();
    const matrixbot::ComposedText& whole = composed.value();
    auto made = matrixbot::MakePlanMessages(whole);
    ASSERT_TRUE(made) << made.error().Text();
    const std::vector<messagecontent::MessageContent>& want = made->messages;
    EXPECT_EQ(want.size(), c.wantMessages);

    std::vector<RecordedRequest> posts = server.Requests();
    posts.erase(posts.begin(), posts.begin() + static_cast<std::ptrdiff_t>(requestsBefore) + 1);  // the login
    ASSERT_EQ(posts.size(), want.size());
    std::vector<testsupport::RoomEvent> events = server.Events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(eventsBefore));
    ASSERT_EQ(events.size(), want.size());
    std::string ids, days[2];
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i + 1));
      const std::string body = json::Marshal(want[i]);
      EXPECT_EQ(posts[i].method, "PUT");
      EXPECT_EQ(posts[i].protocol, c.https ? "h2" : "HTTP/1.1");
      EXPECT_THAT(posts[i].target, testing::EndsWith("_" + std::to_string(i + 1)));  // a transaction of its own
      EXPECT_EQ(posts[i].Header("Content-Length"), std::to_string(body.size()));
      EXPECT_TRUE(posts[i].body == body) << "the posted body differs from the content's JSON";
      EXPECT_EQ(events[i].txn, posts[i].target.substr(posts[i].target.rfind('/') + 1));
      EXPECT_LE(events[i].counted - 650, 65536u - 2048u);
      ids += " " + events[i].eventId;

      // Each message of a plan in several is a day's heading (marked as continued after the day's
      // first) and its entries.
      const std::string& html = want[i].FormattedBody;
      if (want.size() == 1) {
        EXPECT_TRUE(html == whole.text);
        continue;
      }
      std::size_t day = 0;
      std::string_view heading;
      for (std::string_view h : {matrixbot::kTodayHeading, matrixbot::kTodayContinuedHeading,
                                 matrixbot::kNextDayHeading, matrixbot::kNextDayContinuedHeading}) {
        if (html.starts_with(h) && h.size() > heading.size()) {
          heading = h;
          day = h.starts_with("<br>") ? 1 : 0;
        }
      }
      ASSERT_FALSE(heading.empty()) << html.substr(0, 60);
      EXPECT_EQ(heading.ends_with("(Fortsetzung)</b>"), !days[day].empty());
      days[day] += html.substr(heading.size());
    }
    // Read in order, the messages hold the plan's entries as one message would.
    if (want.size() > 1) {
      const std::string& text = whole.text;
      const bool noToday = whole.todayEntries == 0, noNextDay = whole.entries.size() == whole.todayEntries;
      const std::size_t todayEnd = noToday ? 0 : text.find(matrixbot::kNextDayHeading, 1);
      const std::size_t nextDayBegin = todayEnd + matrixbot::kNextDayHeading.size();
      EXPECT_TRUE(days[0] == text.substr(noToday ? 0 : matrixbot::kTodayHeading.size(),
                                         todayEnd - (noToday ? 0 : matrixbot::kTodayHeading.size())));
      EXPECT_TRUE(days[1] == (noNextDay ? "" : text.substr(nextDayBegin)));
    }
    EXPECT_EQ(Lines(r.err), want.size() == 1
                                ? "3\n"
                                : "3\nposted the plan in " + std::to_string(want.size()) + " messages:" + ids + "\n");
  }
}

const std::string LongNote(std::size_t bytes) {
  return R"([{"hour":"3","class":"7b","note":")" + std::string(bytes, 'x') + R"("}])";
}

// An entry too large for a message of its own goes out shortened, and the run says which.
TEST_F(WholeRun, AnEntryTooLargeAloneIsPostedShortenedWithAWarning) {
  const std::string warning =
      "entry 1 of today's plan (hour \"3\", class \"7b\") does not fit in one message: its longest fields are "
      "shortened\n";
  struct Case {
    const char* name;
    std::string nextDay, wantAfter;
  } cases[] = {
      {"alone", "-", ""},
      {"beside the next day", Plan(OneEntry), "posted the plan in 2 messages: $event2 $event3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.Events().size();
    ProcessResult r = RunProgram(Plan(LongNote(90000)), c.nextDay);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Lines(r.err), "3\n" + warning + c.wantAfter);
    const auto events = server.Events();
    ASSERT_EQ(events.size(), before + (c.nextDay == "-" ? 1 : 2));
    EXPECT_LE(events[before].counted, 65536u - 2048u + 650u);
    EXPECT_THAT(events[before].content, HasSubstr("xxx\xE2\x80\xA6 (gek\xC3\xBCrzt)**\""));
    EXPECT_THAT(events[before].content, HasSubstr("xxx\xE2\x80\xA6 (gek\xC3\xBCrzt)</b><br>\""));
  }
}

TEST_F(WholeRun, APlanNeedingMoreMessagesThanARunPostsPostsNothing) {
  std::string densest = "[{}";
  for (int i = 1; i < 32766; ++i) densest += ",{}";
  densest += "]";
  ProcessResult r = RunProgram(Plan(densest), Plan(densest));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(Lines(r.err),
            "3\nthe plan would need at least 246 messages, more than the 24 a run posts; post fewer or shorter "
            "entries\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, LoginPath);
}

// A plan in several messages: a post that fails after others went out says which are in the room.
TEST_F(WholeRun, AFailedPostAfterOthersNamesWhatWasPosted) {
  const std::string largest = [] {
    std::string json = "[";
    for (int i = 0; i < 700; ++i)
      json += std::string(i ? "," : "") + R"({"hour":"1","class":"7b","note":"Raumwechsel"})";
    return Plan(json + "]");
  }();
  const std::string put =
      "failed to PUT /_matrix/client/r0/rooms/!Ab12:hs1/send/m\\.room\\.message/[-A-Za-z0-9]+_[0-9]+_";
  struct Case {
    const char* name;
    testsupport::TestHomeserverOptions options;
    std::string rules, wantLine;  // the fatal line, a pattern
    std::size_t wantPuts, wantEvents;
  } cases[] = {
      {"refused after two",
       {},
       R"([{"method":"PUT","times":2,"take":true},)"
       R"({"method":"PUT","status":403,"json":{"errcode":"M_FORBIDDEN","error":"not in room"}}])",
       put + "3: M_FORBIDDEN \\(HTTP 403\\): not in room; 2 of 6 messages were posted before it: \\$event1 \\$event2",
       3,
       2},
      {"the first refused",
       {},
       R"([{"method":"PUT","status":403,"json":{"errcode":"M_FORBIDDEN","error":"not in room"}}])",
       put + "1: M_FORBIDDEN \\(HTTP 403\\): not in room",
       1,
       0},
      {"an event ID that would forge a line",
       {},
       R"([{"method":"PUT","times":1,"json":{"event_id":"$e\r\n<3>forged \u001b[2J"}},)"
       R"({"method":"PUT","status":500,"reason":"Internal Server Error"}])",
       put + "2: 500 Internal Server Error; 1 of 6 messages were posted before it: "
             "\\$e\\\\r\\\\n<3>forged \\\\x1b\\[2J",
       2,
       0},
      {"a busy room's frame larger than the margin left for it",
       {.eventEnvelope = 3000},
       "[]",
       put + "1: M_TOO_LARGE \\(HTTP 413\\): event too large",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s(c.options);
    s.Script(c.rules);
    WriteConfig(s.HttpUrl());
    ProcessResult r = RunProgram(largest, largest);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(Lines(r.err), testing::MatchesRegex("3\n" + c.wantLine + "\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    std::size_t puts = 0;
    for (const RecordedRequest& q : s.Requests()) puts += q.method == "PUT";
    EXPECT_EQ(puts, c.wantPuts);
    EXPECT_EQ(s.Events().size(), c.wantEvents);
  }
}

// On the journal's stream each message posted adds a line of its own naming the room and the event; a
// warning has the journal's warning priority.
TEST_F(WholeRun, OnTheJournalEachMessagePostedIsALine) {
  const std::string warning =
      "<4>entry 1 of today's plan (hour \"3\", class \"7b\") does not fit in one message: its longest fields are "
      "shortened\n";
  struct Case {
    const char* name;
    std::string rules, today, nextDay, want;
  } cases[] = {
      {"one message", "[]", Plan(OneEntry), "-", "<6>3\n<6>posted event $event1 into room !Ab12:hs1\n"},
      {"a shortened entry and the next day", "[]", Plan(LongNote(90000)), Plan(OneEntry),
       "<6>3\n" + warning +
           "<6>posted event $event1 into room !Ab12:hs1\n<6>posted event $event2 into room !Ab12:hs1\n"},
      {"an event ID escaped", R"([{"method":"PUT","json":{"event_id":"$e\u001b[2J"}}])", Plan(OneEntry), "-",
       "<6>3\n<6>posted event $e\\x1b[2J into room !Ab12:hs1\n"},
      {"no event ID", R"([{"method":"PUT","json":{}}])", Plan(OneEntry), "-",
       "<6>3\n<6>posted event (no event ID) into room !Ab12:hs1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s;
    s.Script(c.rules);
    WriteConfig(s.HttpUrl());
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    options.stderrJournalStream = true;
    ProcessResult r = testsupport::RunProcess({VPLAN_POST_BINARY, c.today, c.nextDay}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Lines(r.err), c.want);
  }
}

// With device_id the homeserver reuses one device and replaces its token; without it the body is the
// one above, byte for byte.
TEST_F(WholeRun, AConfiguredDeviceIdGoesWithTheLogin) {
  tree.WriteConfig("bot:\n  homeserver_url: \"" + server.HttpUrl() +
                   "\"\n  user: vplan\n  password: pw\n  room_id: \"!Ab12:hs1\"\n  device_id: VPLANPOST\n");
  ProcessResult r = RunProgram("-", "-");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"type":"m.login.password","identifier":{"type":"m.id.user","user":"vplan"},"password":"pw",)"
            R"("device_id":"VPLANPOST"})");
}

TEST_F(WholeRun, MarkupOfAFieldIsParsed) {
  // A link is markup beyond simple formatting: the text is parsed.
  ProcessResult r =
      RunProgram(Plan(R"([{"hour":"3","note":"<i>neu</i> &amp; <a href=\"https://x.test/\">Plan</a>"}])"), "-");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Lines(r.err), "3\n");
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr(R"(Hinweis: **_neu_ \u0026 Plan (https://x.test/)**")"));
}

// A link closed by the end of a paragraph is re-opened by every later paragraph, the next day's too:
// its copies share its attributes, and each converts by its own text.
TEST_F(WholeRun, EveryCopyOfAReopenedLinkConvertsByItsOwnText) {
  ProcessResult r =
      RunProgram(Plan(R"([{"note":"<p><a href=\"matrix:r/a:x\">t</p><p>"}])"), Plan(R"([{"note":"<p>u<p>v"}])"));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(server.Requests().size(), 2u);
  // The alias takes the place of each copy's text: of the one re-opened around the next day's heading
  // and labels too.
  EXPECT_THAT(server.Requests()[1].body,
              HasSubstr(R"("body":"**Vertretung - Heute**\nStunde: ****\nKlasse: ****\nVertreter: ****\nLehrer: )"
                        R"(****\nFach: ****\nRaum: ****\nHinweis: **#a:x**\n****#a:x\n\n#a:x\n\n#a:x","format")"));

  // Both arguments at the limit: a user's link with one long target, and a link with thousands of
  // attributes and none, re-opened some 24,000 times, give the plain text of a link without them. Such a
  // plan is too large for one message: each day's entry goes out shortened in a message of its own.
  auto note = [](const std::string& link) { return R"([{"note":"<p>)" + link + R"(x</p><p>"}])"; };
  std::string longTarget = "<a href=https://matrix.to/#/@";
  longTarget.append(95 * 1024, 'u');
  longTarget += ":hs>";
  std::string attributes = "<a";
  for (int i = 0; attributes.size() < 95 * 1024; ++i) attributes += " x" + std::to_string(i);
  attributes += ">";
  std::string paragraphs;
  while (paragraphs.size() < 95 * 1024) paragraphs += "<p>x";
  const std::string nextDay = Plan(R"([{"note":")" + paragraphs + R"("}])");
  auto composed = [&](const std::string& link) {
    std::string today = Plan(note(link)), next = nextDay;
    return matrixbot::ComposeMessage(today, next).value();
  };
  const std::string bare = messagecontent::HtmlToText(composed("<a>").text);
  for (const std::string* link : {&longTarget, &attributes}) {
    SCOPED_TRACE(link->substr(0, 40));
    const std::string today = Plan(note(*link));
    ASSERT_LE(today.size(), 128u * 1024 - 1);
    ASSERT_LE(nextDay.size(), 128u * 1024 - 1);
    ProcessResult big = RunProgram(today, nextDay);
    ASSERT_EQ(big.exitStatus, 0) << big.err;
    const messagecontent::MessageContent want = messagecontent::BuildMessageContent(composed(*link).text);
    EXPECT_TRUE(want.Body == bare) << "the plain text differs from the link's without attributes";
    auto made = matrixbot::MakePlanMessages(composed(*link));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->messages.size(), 2u);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(requests[requests.size() - 2 + i].body == json::Marshal(made->messages[i]))
          << "the posted body of message " << i + 1 << " differs";
    }
  }
}

TEST_F(WholeRun, EmptyDaysLogInAndPostNothing) {
  for (auto [today, nextDay] : {std::pair<std::string, std::string>{"-", "-"}, {Plan("[]"), Plan("null")}}) {
    SCOPED_TRACE(today + " " + nextDay);
    const size_t before = server.Requests().size();
    ProcessResult r = RunProgram(today, nextDay);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Lines(r.err), "3\n");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, LoginPath);
  }
}

TEST_F(WholeRun, OnlyTheNextDayGivesATextThatBeginsWithALineBreak) {
  ProcessResult r = RunProgram("-", Plan(OneEntry));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr(R"("body":"**Vertretung - N)"));
  EXPECT_THAT(requests[1].body, HasSubstr(R"("formatted_body":"\u003cbr\u003e\u003cb\u003eVertretung - N)"));
}

TEST_F(WholeRun, ArgumentFaultsComeAfterTheLoginAndStopThePost) {
  struct Case {
    const char* name;
    std::string today, nextDay, want;
  } cases[] = {
      {"bad base64 today", "--", Plan(OneEntry), "illegal base64 data at input byte 0"},
      {"empty argument", "", "-", "unexpected end of JSON input"},
      {"bad json next day", "-", Plan("[{]"), "invalid character ']' looking for beginning of object key string"},
      {"object instead of list", Plan("{}"), "-",
       "json: cannot unmarshal object into value of type list of Representation"},
      {"number as hour", Plan(R"([{"hour":3}])"), "-",
       "json: cannot unmarshal number into field Representation.hour of type string"},
      {"today's fault first", "AAAAx", "y", "illegal base64 data at input byte 4"},
      {"today's type fault before the next day's Base64 fault", Plan(R"([{"hour":3}])"), "--",
       "json: cannot unmarshal number into field Representation.hour of type string"},
      {"today's syntax fault before the next day's", Plan("[x"), Plan("[y"),
       "invalid character 'x' looking for beginning of value"},
      {"the next day's type fault after today's entries", Plan(OneEntry), Plan(R"([{"room":[]}])"),
       "json: cannot unmarshal array into field Representation.room of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.Requests().size();
    ProcessResult r = RunProgram(c.today, c.nextDay);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err), "3\n" + c.want + "\n");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, LoginPath);
  }
}

// The arguments are decoded while the login is under way, yet what a run reports keeps its order. A
// slow login lets the decoding end long before the reply: a refused login is still the one line
// whatever the arguments hold, and a fault of an argument comes only once the login has succeeded.
TEST_F(WholeRun, ASlowLoginKeepsTheOrderOfWhatIsReported) {
  const std::string refused =
      R"([{"method":"POST","delay":0.3,"status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}}])";
  const std::string accepted =
      R"([{"method":"POST","delay":0.3,"json":{"access_token":"syt_test_token","device_id":"D","user_id":"@vplan:hs1"}}])";
  const std::string refusedLine = "failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password";
  struct Case {
    const char* name;
    std::string script, today, nextDay, want;
  } cases[] = {
      {"refused, bad argument", refused, "--", Plan(OneEntry), refusedLine},
      {"refused, good arguments", refused, Plan(OneEntry), "-", refusedLine},
      {"accepted, bad argument", accepted, Plan(OneEntry), Plan("[{]"),
       "invalid character ']' looking for beginning of object key string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(c.script);
    const size_t before = server.Requests().size();
    ProcessResult r = RunProgram(c.today, c.nextDay);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err), "3\n" + c.want + "\n");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, LoginPath);
  }
}

TEST_F(WholeRun, RefusedLoginIsOneFatalLine) {
  server.Script(R"([{"method":"POST","status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}}])");
  ProcessResult r = RunProgram(Plan(OneEntry), "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(Lines(r.err), "3\nfailed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password\n");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WholeRun, RefusedPostIsOneFatalLine) {
  server.Script(R"([{"method":"PUT","status":403,"json":{"errcode":"M_FORBIDDEN","error":"not in room"}}])");
  ProcessResult r = RunProgram(Plan(OneEntry), "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(Lines(r.err),
              testing::MatchesRegex("3\nfailed to PUT /_matrix/client/r0/rooms/!Ab12:hs1/send/m\\.room\\.message/"
                                    "[-A-Za-z0-9]+_[0-9]+_1: M_FORBIDDEN \\(HTTP 403\\): not in room\n"));
}

TEST_F(WholeRun, ClientCreationFailureComesBeforeAnyRequest) {
  WriteConfig("1.2.3.4:8448");
  ProcessResult r = RunProgram("-", "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(Lines(r.err), "3\nparse \"1.2.3.4:8448\": first path segment in URL cannot contain colon\n");
  EXPECT_TRUE(server.Requests().empty());
}

// Under a limit on its address space, a plan of the deepest markup runs the program out of memory: that is one
// fatal line, not a crash, and it comes after the login. (The sanitizers reserve more address space than any
// such limit allows, so their build leaves this out.)
TEST_F(WholeRun, RunningOutOfMemoryIsOneFatalLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply to the sanitizer build";
#else
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prlimit;
  // One entry a day whose note is thousands of quotes, then thousands of lines: each line is as deep
  // as all the quotes, so its plain text grows to its cap of 8 MiB, more than the limit leaves.
  const std::string deepest = R"([{"note":")" + [] {
    std::string note;
    for (int i = 0; i < 4096; ++i) note += "<blockquote>";
    for (int i = 0; i < 9800; ++i) note += "x<br>";
    return note;
  }() + R"("}])";
  // With a slow login the message runs out of memory long before the reply: the line waits for the
  // login, and a refused login is what such a run reports.
  struct Case {
    const char* name;
    std::string script, want;
  } cases[] = {
      {"prompt login", "[]", "out of memory"},
      {"slow login",
       R"([{"method":"POST","delay":0.3,"json":{"access_token":"t","device_id":"D","user_id":"@v:hs1"}}])",
       "out of memory"},
      {"slow refused login",
       R"([{"method":"POST","delay":0.3,"status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}}])",
       "failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script(c.script);
    const size_t before = server.Requests().size();
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    const ProcessResult r = testsupport::RunProcess(
        {prlimit, "--as=" + std::to_string(40 << 20), VPLAN_POST_BINARY, Plan(deepest), Plan(deepest)}, options);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(Lines(r.err), "3\n" + c.want + "\n");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, LoginPath);
  }
#endif
}

// A JSON object of exactly `size` bytes: `head` and `tail` (members, each with its comma) around as many
// `unit`s as fit, blanks making up the rest.
std::string BodyOf(std::size_t size, const std::string& head, const std::string& unit, const std::string& tail) {
  std::string body = "{" + head;
  while (body.size() + unit.size() + tail.size() + 1 <= size) body += unit;
  body += tail;
  body.append(size - body.size() - 1, ' ');
  return body + "}";
}

// An error reply is read as a success reply is, every member the program does not need skipped unread:
// under a limit on its address space that a success reply of the largest size fits within, every shape
// of error reply of that size still ends with the homeserver's own error line. (The sanitizers reserve
// more address space than the limit allows, so their build leaves this out.)
TEST_F(WholeRun, ErrorRepliesOfEveryShapeStayWithinTheMemoryOfASuccessReply) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply to the sanitizer build";
#else
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prlimit;
  const std::size_t largest = std::size_t{16} << 20;  // the largest reply body the program takes
  const std::string refused = R"("errcode":"M_FORBIDDEN","error":"Invalid password")";
  const std::string deep = std::string(9000, '[') + std::string(9000, ']');
  struct Case {
    const char* name;
    int status;
    std::string body, want;
  };
  const std::string line = "failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password";
  const Case cases[] = {
      {"a success reply with a huge array beside the token", 200,
       BodyOf(largest, R"("access_token":"t","device_id":"D","user_id":"@v:hs1","big":[0)", ",1", "]"), ""},
      {"a huge array beside the error", 403, BodyOf(largest, refused + R"(,"big":[0)", ",1", "]"), line},
      {"the error after a huge array of objects", 403, BodyOf(largest, R"("big":[{})", ",{}", "]," + refused), line},
      {"deep nesting again and again", 403, BodyOf(largest, refused + R"(,"big":[0)", "," + deep, "]"), line},
      {"many small members", 403, BodyOf(largest, refused, R"(,"m":{"n":1})", ""), line},
      {"the error code given again and again", 403, BodyOf(largest, refused, R"(,"errcode":"M_FORBIDDEN")", ""), line},
      {"one error text of megabytes, shown whole", 403,
       BodyOf(largest, R"("errcode":"M_FORBIDDEN","error":"A)", "A", "\""),
       "failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): " +
           std::string(largest - std::string_view(R"({"errcode":"M_FORBIDDEN","error":""})").size(), 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size(), largest);
    server.Script(R"([{"method":"POST","status":)" + std::to_string(c.status) + R"(,"body":)" +
                  testsupport::JsonString(c.body) + "}]");
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    const ProcessResult r =
        testsupport::RunProcess({prlimit, "--as=" + std::to_string(128 << 20), VPLAN_POST_BINARY, "-", "-"}, options);
    EXPECT_EQ(r.exitStatus, c.want.empty() ? 0 : 1) << r.err;
    EXPECT_TRUE(Lines(r.err) == "3\n" + (c.want.empty() ? "" : c.want + "\n")) << r.err.substr(0, 300);
  }
#endif
}

TEST_F(WholeRun, NoSecretReachesStandardError) {
  // The URL's own password and the account's password stay out of every fatal line.
  WriteConfig("http://user:url-secret@127.0.0.1:1");
  ProcessResult r = RunProgram("-", "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("request error: Post \"http://user:***@127.0.0.1:1/_matrix/client/r0/login\": "));
  EXPECT_THAT(r.err, Not(HasSubstr("url-secret")));
  EXPECT_THAT(r.err, Not(HasSubstr("pa ss")));

  WriteConfig("http://user:url-secret@127.0.0.1:1%zz");
  r = RunProgram("-", "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, Not(HasSubstr("url-secret")));
}

TEST_F(WholeRun, AUrlPasswordNeverShowsWhateverTheUrlLooksLike) {
  struct Case {
    const char* name;
    std::string homeserverUrl;
    std::string want;  // the fatal line after the argument count
  };
  const std::string cut = R"(invalid userinfo: escape "/", "?" and "#" in the password)";
  const Case cases[] = {
      {"/ in the password", "https://bot:pa/ss@host:bad", R"(parse "https://bot:***@host:bad": )" + cut},
      {"? in the password", "https://bot:pa?ss@127.0.0.1:1", R"(parse "https://bot:***@127.0.0.1:1": )" + cut},
      {"# in the password", "https://bot:pa#ss@127.0.0.1:1", R"(parse "https://bot:***@127.0.0.1:1": )" + cut},
      {"a password the URL rules would read as a port and a path", "http://bot:12/ss@127.0.0.1:1",
       R"(parse "http://bot:***@127.0.0.1:1": )" + cut},
      {"no scheme", "bot:secret@host", R"(request error: Post "bot:***@host": unsupported protocol scheme "bot")"},
      {"bad escape in the password", "https://bot:pa%zzss@127.0.0.1:1",
       R"(parse "https://bot:***@127.0.0.1:1": invalid URL escape "***")"},
      {"a colon in the password, the port unreadable", "https://bot:pa:ss@127.0.0.1:x",
       R"(parse "https://bot:***@127.0.0.1:x": invalid port ":x" after host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.homeserverUrl);
    ProcessResult r = RunProgram("-", "-");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err), "3\n" + c.want + "\n");
  }
  EXPECT_TRUE(server.Requests().empty());
}

// The user name ends at the first ":" of the URL's user information; the password is all after it, a
// ":" of its own included. The login carries that whole password in its Basic authorization, and the
// fatal line shows no piece of it.
TEST_F(WholeRun, AUrlPasswordHoldingAColonIsSentWholeAndNeverShown) {
  struct Case {
    const char* name;
    std::string userinfo;
    std::string wantAuthorization;
  };
  const Case cases[] = {
      {"a colon inside", "bot:pa:ss", "Basic Ym90OnBhOnNz"},                            // bot:pa:ss
      {"colons at both ends, one escaped", "bot:%3Apa:ss:", "Basic Ym90OjpwYTpzczo="},  // bot::pa:ss:
  };
  server.Script(R"([{"path":"/login","drop":"before_status"}])");
  const std::string hostPort = server.HttpUrl().substr(std::string_view("http://").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig("http://" + c.userinfo + "@" + hostPort);
    const size_t before = server.Requests().size();
    ProcessResult r = RunProgram("-", "-");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err), "3\nrequest error: Post \"http://bot:***@" + hostPort +
                                "/_matrix/client/r0/login\": the server closed the connection without a reply\n");
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Header("Authorization"), c.wantAuthorization);
  }
}

TEST_F(WholeRun, NoFailureEndsAsSuccess) {
  struct Case {
    const char* name;
    std::string rules;
    std::string wantLine;  // a regular expression
    std::vector<std::string> wantMethods;
  };
  const std::string put =
      "failed to PUT /_matrix/client/r0/rooms/!Ab12:hs1/send/m\\.room\\.message/[-A-Za-z0-9]+_[0-9]+_1";
  const std::string putUrl =
      "http://127\\.0\\.0\\.1:[0-9]+/_matrix/client/r0/rooms/%21Ab12:hs1/send/m\\.room\\.message/"
      "[-A-Za-z0-9]+_[0-9]+_1";
  const Case cases[] = {
      {"login without a token",
       R"([{"path":"/login","json":{"user_id":"@bot:hs"}}])",
       "failed to log in: the homeserver's reply holds no access token",
       {"POST"}},
      {"login with an empty token",
       R"([{"path":"/login","json":{"access_token":""}}])",
       "failed to log in: the homeserver's reply holds no access token",
       {"POST"}},
      {"post redirected to a GET",
       R"([{"method":"PUT","status":302,"headers":[["Location","/elsewhere"]]}])",
       "request error: Put \"" + putUrl +
           "\": redirect 302 would turn the PUT into a GET: not followed, nothing was posted",
       {"POST", "PUT"}},
      {"post whose reply is lost twice",
       R"([{"method":"PUT","times":2,"drop":"before_status"}])",
       "request error: Put \"" + putUrl +
           "\": no reply came \\(the connection closed or the stream was refused\\); trying again now\n"
           "request error: Put \"" +
           putUrl + "\": the server closed the connection without a reply",
       {"POST", "PUT", "PUT"}},
      {"post redirected to another origin",
       R"([{"method":"PUT","status":307,"headers":[["Location","http://127.0.0.2:9/_matrix/client/r0/rooms/x/send/m.room.message/1"]]}])",
       "request error: Put \"" + putUrl +
           "\": redirect to another origin not followed: 307 to \"http://127\\.0\\.0\\.2:9\" would re-send the "
           "credentials",
       {"POST", "PUT"}},
      {"post redirected with 308 to another port",
       R"([{"method":"PUT","status":308,"headers":[["Location","http://127.0.0.1:9/_matrix/client/r0/rooms/x/send/m.room.message/1"]]}])",
       "request error: Put \"" + putUrl +
           "\": redirect to another origin not followed: 308 to \"http://127\\.0\\.0\\.1:9\" would re-send the "
           "credentials",
       {"POST", "PUT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s;
    s.Script(c.rules);
    WriteConfig(s.HttpUrl());
    ProcessResult r = RunProgram(Plan(OneEntry), "-");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(Lines(r.err), testing::MatchesRegex("3\n" + c.wantLine + "\n"));
    std::vector<std::string> methods;
    for (const RecordedRequest& q : s.Requests()) methods.push_back(q.method);
    EXPECT_EQ(methods, c.wantMethods);
    EXPECT_TRUE(s.Events().empty());
  }
}

// The morning's plan reaches the room once, whether a proxy closed the idle connection as the post went
// out (the homeserver never saw it) or the homeserver took the event and its reply was lost: the post
// goes out once more under its transaction ID, with one line saying so, and the run succeeds.
TEST_F(WholeRun, AClosedIdleConnectionOrALostReplyEndsWithOneEvent) {
  struct Case {
    const char* name;
    bool https;
    std::string rules;
    std::vector<std::string> wantMethods;
    std::string wantReason;  // of the retry line, a regular expression
  };
  const std::string noReply = "no reply came \\(the connection closed or the stream was refused\\)";
  const std::string idle =
      R"([{"path":"/login","close_idle":true,"json":{"access_token":"syt_test_token","user_id":"@v:hs1"}}])";
  // Which of these libcurl reports depends on when the close reaches it: before it sends, or after.
  const std::string closed = "(" + noReply +
                             "|HTTP/2 stream [0-9]+ was not closed cleanly before end of the underlying stream"
                             "|the server closed the connection without a reply|connection lost before the reply: .*)";
  const Case cases[] = {
      {"a proxy closed the idle connection", false, idle, {"POST", "TRAILING", "PUT"}, closed},
      {"a proxy closed the idle connection, HTTP/2", true, idle, {"POST", "PUT"}, closed},
      {"the reply was lost",
       false,
       R"([{"method":"PUT","path":"/send/","take":true,"drop":"before_status","times":1}])",
       {"POST", "PUT", "PUT"},
       noReply},
      {"the reply was cut inside its body",
       false,
       R"([{"method":"PUT","path":"/send/","take":true,"drop":"in_body","times":1}])",
       {"POST", "PUT", "PUT"},
       "unexpected EOF: the connection closed before the whole body arrived"},
      {"the stream was refused, HTTP/2",
       true,
       R"([{"method":"PUT","path":"/send/","reset":7,"times":1}])",
       {"POST", "PUT", "PUT"},
       noReply},
  };
  const std::string putUrl =
      "https?://[a-z0-9.]+:[0-9]+/_matrix/client/r0/rooms/%21Ab12:hs1/send/m\\.room\\.message/[-A-Za-z0-9]+_[0-9]+_1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s;
    s.Script(c.rules);
    WriteConfig(c.https ? s.HttpsUrl() : s.HttpUrl());
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    options.env["SSL_CERT_FILE"] = s.CaFile();
    ProcessResult r = testsupport::RunProcess({VPLAN_POST_BINARY, Plan(OneEntry), "-"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(Lines(r.err),
                testing::MatchesRegex("3\n(request error: Put \"" + putUrl + "\": |failed to read response body: )" +
                                      c.wantReason + "; trying again now\n"));
    std::vector<std::string> methods;
    for (const RecordedRequest& q : s.Requests()) methods.push_back(q.method);
    EXPECT_EQ(methods, c.wantMethods);
    const auto events = s.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, "syt_test_token");
    EXPECT_THAT(events[0].content, HasSubstr("Vertretung - Heute"));
  }
}

// In the journal a retry line is a warning.
TEST_F(WholeRun, ARetryLineIsAWarningInTheJournal) {
  server.Script(R"([{"method":"PUT","path":"/send/","take":true,"drop":"before_status","times":1}])");
  testsupport::ProcessOptions options;
  options.workingDirectory = tree.workDir;
  options.stderrJournalStream = true;
  ProcessResult r = testsupport::RunProcess({VPLAN_POST_BINARY, Plan(OneEntry), "-"}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("<6>" + stamp + "3\n<4>" + stamp + "request error: Put .*; trying again now\n<6>" + stamp +
                        "posted event \\$event1 into room !Ab12:hs1\n")))
      << r.err;
  EXPECT_EQ(server.Events().size(), 1u);
}

// retry_for lets a run wait out a bad morning: a rate limit on the login and on the post is waited out
// (the homeserver's wish, at least half a second), each wait a line; the budget spent, the last failure
// is the fatal line; a refusal is never tried again; without the key a 429 fails at once, as before.
TEST_F(WholeRun, RetryForWaitsOutARateLimitUntilItsBudgetIsSpent) {
  const std::string limited = R"("status":429,"json":{"errcode":"M_LIMIT_EXCEEDED","error":"Too Many Requests",)";
  const std::string put =
      "failed to PUT /_matrix/client/r0/rooms/!Ab12:hs1/send/m\\.room\\.message/[-A-Za-z0-9]+_[0-9]+_1";
  const std::string login = "failed to POST /_matrix/client/r0/login";
  struct Case {
    const char* name;
    std::string retryFor;  // "": no key
    std::string rules;
    int wantStatus;
    std::string wantLines;  // a regular expression of standard error without dates
    std::vector<std::string> wantMethods;
    size_t wantEvents;
  };
  const Case cases[] = {
      {"the login and the post wait",
       "10s",
       R"([{"method":"POST","times":1,)" + limited +
           R"("retry_after_ms":100}},)"
           R"({"method":"PUT","times":1,)" +
           limited + R"("retry_after_ms":300}}])",
       0,
       "3\n" + login + ": M_LIMIT_EXCEEDED \\(HTTP 429\\): Too Many Requests; trying again in 0\\.5 s\n" + put +
           ": M_LIMIT_EXCEEDED \\(HTTP 429\\): Too Many Requests; trying again in 0\\.5 s\n",
       {"POST", "POST", "PUT", "PUT"},
       1},
      {"the wait asked for is cut to the budget left",
       "1s",
       R"([{"method":"PUT",)" + limited + R"("retry_after_ms":60000}}])",
       1,
       "3\n" + put + ": M_LIMIT_EXCEEDED \\(HTTP 429\\): Too Many Requests; trying again in 0\\.[0-9]+ s\n" + put +
           ": M_LIMIT_EXCEEDED \\(HTTP 429\\): Too Many Requests\n",
       {"POST", "PUT", "PUT"},
       0},
      {"a refusal is not tried again",
       "10m",
       R"([{"method":"PUT","status":403,"json":{"errcode":"M_FORBIDDEN","error":"not in room"}}])",
       1,
       "3\n" + put + ": M_FORBIDDEN \\(HTTP 403\\): not in room\n",
       {"POST", "PUT"},
       0},
      {"without retry_for a rate limit fails at once",
       "",
       R"([{"method":"PUT",)" + limited + R"("retry_after_ms":1}}])",
       1,
       "3\n" + put + ": M_LIMIT_EXCEEDED \\(HTTP 429\\): Too Many Requests\n",
       {"POST", "PUT"},
       0},
      {"without retry_for a gateway fault fails at once",
       "",
       R"([{"method":"POST","status":502,"body":"<html>"}])",
       1,
       "3\n" + login + ": 502 Bad Gateway\n",
       {"POST"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s;
    s.Script(c.rules);
    tree.WriteConfig("bot:\n  homeserver_url: \"" + s.HttpUrl() +
                     "\"\n  user: vplan\n  password: pw\n  room_id: \"!Ab12:hs1\"\n" +
                     (c.retryFor.empty() ? "" : "  retry_for: " + c.retryFor + "\n"));
    ProcessResult r = RunProgram(Plan(OneEntry), "-");
    EXPECT_EQ(r.exitStatus, c.wantStatus) << r.err;
    EXPECT_THAT(Lines(r.err), testing::MatchesRegex(c.wantLines));
    std::vector<std::string> methods;
    for (const RecordedRequest& q : s.Requests()) methods.push_back(q.method);
    EXPECT_EQ(methods, c.wantMethods);
    EXPECT_EQ(s.Events().size(), c.wantEvents);
    // Every attempt of the post is the same transaction.
    std::set<std::string> puts;
    for (const RecordedRequest& q : s.Requests()) {
      if (q.method == "PUT") puts.insert(q.target);
    }
    EXPECT_LE(puts.size(), 1u);
  }
}

TEST_F(WholeRun, HomeserverTextCannotForgeALine) {
  server.Script(R"([{"method":"POST","status":403,)"
                R"("json":{"errcode":"M_FORBIDDEN","error":"\u001b[2JInvalid\r\n2026/01/01 06:00:00 posted OK"}}])");
  ProcessResult r = RunProgram(Plan(OneEntry), "-");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  EXPECT_THAT(r.err, testing::EndsWith(" failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): "
                                       "\\x1b[2JInvalid\\r\\n2026/01/01 06:00:00 posted OK\n"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// What the configuration and the homeserver write reaches standard error escaped: control characters
// as \x1b, the characters that show nothing but turn or hide a line (U+202E, U+200B, U+2028...) as
// \u202e; ordinary text, umlauts included, byte for byte as it is.
TEST_F(WholeRun, ConfiguredAndHomeserverTextsAreEscaped) {
  struct Case {
    const char* name;
    std::string urlPath;  // after the test homeserver's address
    std::string roomId;   // as written between double quotes in the file
    std::string rules;
    std::string want;  // the fatal line after the count line, the transaction ID as TXN
  };
  const std::string refused = R"("status":403,"json":{"errcode":"M_FORBIDDEN","error":"Kein Zutritt f\u00fcr dich"}}])";
  const Case cases[] = {
      {"an ESC and a right-to-left override in the room ID", "", R"(!Ab\e[2J\u202e:hs1)",
       R"([{"method":"PUT",)" + refused,
       "failed to PUT /_matrix/client/r0/rooms/!Ab\\x1b[2J\\u202e:hs1/send/m.room.message/TXN: M_FORBIDDEN (HTTP 403): "
       "Kein Zutritt f\xC3\xBCr dich"},
      {"%1b and a zero-width space in the URL's path", "/a%1b%e2%80%8bb", "!Ab12:hs1",
       R"([{"method":"POST",)" + refused,
       "failed to POST /a\\x1b\\u200bb/_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Kein Zutritt f\xC3\xBCr dich"},
      {"a bidi override, an isolate and a line separator from the homeserver", "", "!Ab12:hs1",
       R"([{"method":"POST","status":403,"json":{"errcode":"M_FORBIDDEN\u200b",)"
       R"("error":"\u202eInvalid\u2028password\u2066 \ud83d\ude00 \udb40\udc41"}}])",
       "failed to POST /_matrix/client/r0/login: M_FORBIDDEN\\u200b (HTTP 403): \\u202eInvalid\\u2028password\\u2066 "
       "\xF0\x9F\x98\x80 \\U000e0041"},
      // DEL among printable characters alone: no other character asks for an escape.
      {"a DEL from the homeserver", "", "!Ab12:hs1",
       R"([{"method":"POST","status":403,"json":{"errcode":"M_FORBIDDEN","error":"Kein\u007fZutritt"}}])",
       "failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Kein\\x7fZutritt"},
      {"ordinary texts as they are", "/matrix", "!R\xC3\xA4um:hs1", R"([{"method":"PUT",)" + refused,
       "failed to PUT /matrix/_matrix/client/r0/rooms/!R\xC3\xA4um:hs1/send/m.room.message/TXN: M_FORBIDDEN (HTTP "
       "403): Kein Zutritt f\xC3\xBCr dich"},
  };
  const std::regex txn(R"(/send/m\.room\.message/[-A-Za-z0-9_]+:)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHomeserver s;
    s.Script(c.rules);
    tree.WriteConfig("bot:\n  homeserver_url: \"" + s.HttpUrl() + c.urlPath +
                     "\"\n  user: vplan\n  password: secret\n  room_id: \"" + c.roomId + "\"\n");
    ProcessResult r = RunProgram(Plan(OneEntry), "-");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(std::regex_replace(Lines(r.err), txn, "/send/m.room.message/TXN:"), "3\n" + c.want + "\n");
    for (const char* raw :
         {"\x1b", "\x7f", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x81\xA6", "\xF3\xA0\x81\x81"}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
  }
}

// The program as a careless caller may start it.
class ProcessEdges : public WholeRun {
 protected:
  // Runs the program through /bin/sh with `prelude` before it; "$@" is the program and its arguments.
  ProcessResult RunThrough(const std::string& shell, std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/sh", "-c", shell, VPLAN_POST_BINARY});
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    options.timeoutSeconds = 30;
    return testsupport::RunProcess(args, options);
  }
};

TEST_F(ProcessEdges, ClosedStandardDescriptorsTakeNoLogLine) {
  // Left closed, standard error would become a socket, and the fatal line would go to the homeserver.
  server.Script(R"([{"method":"POST","status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}}])");
  ProcessResult r = RunThrough(R"(exec "$0" "$@" <&- >&- 2>&-)", {Plan(OneEntry), "-"});
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_TRUE(server.AllConnectionsClosed());
  std::vector<RecordedRequest> requests = server.Requests();  // bytes that make no request included
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
}

TEST_F(ProcessEdges, StandardErrorWithoutReaderNeverStopsTheRun) {
  // Standard error is a pipe whose reading end is closed, with SIGPIPE's default action.
  const std::string deadPipe =
      R"(exec /usr/bin/python3 -c 'import os, signal, sys
r, w = os.pipe(); os.close(r); os.dup2(w, 2); signal.signal(signal.SIGPIPE, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$0" "$@")";
  ProcessResult r = RunThrough(deadPipe, {Plan(OneEntry), "-"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].method, "PUT");

  // A failed post still ends with its status, not with the signal.
  server.Script(R"([{"method":"PUT","status":403,"json":{"errcode":"M_FORBIDDEN","error":"not in room"}}])");
  r = RunThrough(deadPipe, {Plan(OneEntry), "-"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 1);
}

// Once read, the plan arguments are overwritten, every byte: while the run waits for its login reply,
// the process's command line is the program's name and zeros.
TEST_F(ProcessEdges, TheArgumentsAreOverwrittenOnceRead) {
  server.Script(R"([{"path":"/login","delay":1,"json":{"access_token":"t","device_id":"D","user_id":"@v:hs1"}}])");
  const std::string today = Plan(OneEntry), nextDay = Plan(R"([{"hour":"1","note":"geheim"}])");
  const std::string shell =
      "\"$0\" \"$@\" 2>/dev/null & p=$!\n"
      "i=0; while ! grep -qs /login " +
      server.Dir() +
      "/requests.rec && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "sleep 0.2; od -An -v -tx1 /proc/$p/cmdline | tr -d ' \\n'; wait $p";
  ProcessResult r = RunThrough(shell, {today, nextDay});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::string want;
  char hex[3];
  for (const char ch : std::string(VPLAN_POST_BINARY)) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(ch));
    want += hex;
  }
  for (std::size_t i = 0; i < 1 + today.size() + 1 + nextDay.size() + 1; ++i) want += "00";
  EXPECT_EQ(r.out, want);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].method, "PUT");
}

TEST_F(ProcessEdges, NoCoreFileHoldsTheSecrets) {
  // Both processes are ended by SIGABRT while they wait: `sleep` shows that this system writes core
  // files ("core" in the working directory), the program, waiting for its login's reply, must leave none.
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  std::string corePattern;
  std::getline(pattern, corePattern);
  if (!corePattern.starts_with("core")) GTEST_SKIP() << "core files go to " << corePattern;
  server.Script(R"([{"path":"/login","delay":10}])");
  testsupport::TempTree control;
  const std::string shell =
      "ulimit -c unlimited 2>/dev/null || exit 77\n"
      "(cd " +
      control.Root() +
      " && exec sleep 20) & s=$!\n"
      "\"$0\" \"$@\" 2>/dev/null & p=$!\n"
      "i=0; while ! grep -qs /login " +
      server.Dir() +
      "/requests.rec && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "kill -ABRT $s $p; wait $s; wait $p; echo $?";
  ProcessResult r = RunThrough(shell, {Plan(OneEntry), "-"});
  if (r.exitStatus == 77) GTEST_SKIP() << "core files cannot be allowed here";
  EXPECT_EQ(r.out, "134\n");  // ended by SIGABRT
  const auto hasCore = [](const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("core")) return true;
    }
    return false;
  };
  if (!hasCore(control.Root())) GTEST_SKIP() << "this system wrote no core file for sleep either";
  EXPECT_FALSE(hasCore(tree.workDir));
}

}  // namespace
