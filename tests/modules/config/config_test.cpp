#include "modules/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "tests/support/temp_tree.h"

namespace config {
namespace {

using namespace std::string_literals;

struct Want {
  std::string homeserverUrl, user, password, roomId;
};

void ExpectBot(const Bot& got, const Want& want) {
  EXPECT_EQ(got.HomeserverUrl, want.homeserverUrl);
  EXPECT_EQ(got.User, want.user);
  EXPECT_EQ(got.Password, want.password);
  EXPECT_EQ(got.RoomId, want.roomId);
}

struct DecodeCase {
  const char* name;
  std::string yaml;
  Want want;
};

void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeConfig(c.yaml);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ExpectBot(got.value().Bot, c.want);
  }
}

struct ErrorCase {
  const char* name;
  std::string yaml;
  std::string want;
};

void RunErrorCases(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeConfig(c.yaml);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

const std::string kTypical =
    "# vplan bot\n"
    "bot:\n"
    "  homeserver_url: https://matrix.example.org\n"
    "  user: vplan\n"
    "  password: \"s3cr3t: with colon\"\n"
    "  room_id: \"!abcdef:example.org\"\n";

TEST(DecodeConfig, ReadsTheFourTexts) {
  RunDecodeCases({
      {"typical file", kTypical, {"https://matrix.example.org", "vplan", "s3cr3t: with colon", "!abcdef:example.org"}},
      {"flow style",
       "{bot: {homeserver_url: 'http://h:8008', user: u, password: p, room_id: r}}",
       {"http://h:8008", "u", "p", "r"}},
      {"keys in any order",
       "bot:\n  room_id: r\n  user: u\n  homeserver_url: h\n  password: p\n",
       {"h", "u", "p", "r"}},
      {"explicit document markers", "%YAML 1.1\n---\nbot:\n  user: u\n...\n", {"", "u", "", ""}},
  });
}

TEST(DecodeConfig, EmptyAndNullDocumentsLeaveAllTextsEmpty) {
  RunDecodeCases({
      {"zero bytes", "", {}},
      {"blank lines", "\n\n   \n", {}},
      {"comments only", "# nothing here\n  # indented comment\n", {}},
      {"document start only", "---\n", {}},
      {"null document", "~\n", {}},
      {"tagged null document", "--- !!null\n", {}},
      {"bot absent", "other: 1\n", {}},
      {"bot empty", "bot:\n", {}},
      {"bot null", "bot: null\n", {}},
      {"bot tagged null", "bot: !!null\n", {}},
      {"bot empty mapping", "bot: {}\n", {}},
  });
}

TEST(DecodeConfig, KeysAreMatchedExactlyAndOthersSkipped) {
  RunDecodeCases({
      {"roomid is not room_id", "bot:\n  roomid: r\n  user: u\n", {"", "u", "", ""}},
      {"capitals select nothing", "bot:\n  User: U\n  PASSWORD: P\nBot:\n  user: x\n", {}},
      {"unknown keys at both levels, values of any shape",
       "version: 3\nextra: [1, {a: b}]\nbot:\n  user: u\n  colour: {deep: [1, 2]}\n  tags: [a]\n",
       {"", "u", "", ""}},
      {"skipped values are never expanded", "loop: &x [*x, *x]\nbot: {user: u}\n", {"", "u", "", ""}},
      {"a null key names nothing", "bot:\n  ~: x\n  user: u\n", {"", "u", "", ""}},
      {"a quoted key is a key", "bot:\n  \"user\": u\n  'password': p\n", {"", "u", "p", ""}},
      {"a binary key is its bytes", "bot:\n  !!binary dXNlcg==: u\n", {"", "u", "", ""}},
      {"an alias as key", "names: [&k room_id]\nbot:\n  *k : r\n", {"", "", "", "r"}},
  });
}

TEST(DecodeConfig, LaterDuplicatesWin) {
  RunDecodeCases({
      {"text given twice", "bot:\n  user: first\n  user: second\n", {"", "second", "", ""}},
      {"null after a value empties it", "bot:\n  user: first\n  user: ~\n", {}},
      {"bot given twice fills one record", "bot:\n  user: u\nbot:\n  password: p\n", {"", "u", "p", ""}},
      {"bot given twice, later key wins", "bot:\n  user: u1\nbot:\n  user: u2\n", {"", "u2", "", ""}},
      {"null bot after a record empties all four", "bot:\n  user: u\n  password: p\nbot: ~\n", {}},
  });
}

TEST(DecodeConfig, ScalarsKeepTheirWrittenText) {
  RunDecodeCases({
      {"number keeps its digits", "bot:\n  password: 1.50\n", {"", "", "1.50", ""}},
      {"truth words stay words", "bot:\n  user: yes\n  password: off\n  room_id: TRUE\n", {"", "yes", "off", "TRUE"}},
      {"date and timestamp as written",
       "bot:\n  user: 2001-12-14\n  password: 2001-12-14t21:59:43.10-05:00\n",
       {"", "2001-12-14", "2001-12-14t21:59:43.10-05:00", ""}},
      {"integers as written",
       "bot:\n  user: 0x1F\n  password: 012\n  room_id: -1_000\n  homeserver_url: +7\n",
       {"+7", "0x1F", "012", "-1_000"}},
      {"floats as written", "bot:\n  user: 1e3\n  password: .inf\n  room_id: -.NaN\n", {"", "1e3", ".inf", "-.NaN"}},
      {"merge word as a value", "bot:\n  user: <<\n", {"", "<<", "", ""}},
      {"explicit tags keep the text",
       "bot:\n  user: !!str 123\n  password: !!int 42\n  room_id: !custom val\n",
       {"", "123", "42", "val"}},
      {"non-specific tag", "bot:\n  user: ! null\n", {"", "null", "", ""}},
      {"leading and trailing blanks of plain text", "bot:\n  user:    spaced out   \n", {"", "spaced out", "", ""}},
      {"URL with query and fragment",
       "bot:\n  homeserver_url: https://h.example:8448/path?x=1#frag\n",
       {"https://h.example:8448/path?x=1#frag", "", "", ""}},
      {"comment after a value", "bot:\n  user: u # the bot\n", {"", "u", "", ""}},
      {"hash inside a word", "bot:\n  password: pa#ss\n", {"", "", "pa#ss", ""}},
  });
}

TEST(DecodeConfig, NullFormsEmptyATextUnlessQuoted) {
  RunDecodeCases({
      {"plain null forms", "bot:\n  homeserver_url: ~\n  user: null\n  password: Null\n  room_id: NULL\n", {}},
      {"no value at all", "bot:\n  user:\n  password:\n", {}},
      {"tagged null", "bot:\n  user: !!null\n  password: !!null ~\n", {}},
      {"quoted null forms are text",
       "bot:\n  homeserver_url: \"~\"\n  user: 'null'\n  password: \"NULL\"\n  room_id: ''\n",
       {"~", "null", "NULL", ""}},
      {"nULL is not a null form", "bot:\n  user: nULL\n", {"", "nULL", "", ""}},
  });
}

TEST(DecodeConfig, QuotingEscapingAndFolding) {
  RunDecodeCases({
      {"double-quoted escapes",
       "bot:\n  user: \"tab\\there\\nnl \\x41\\u00e9 \\\\ \\\"\"\n",
       {"", "tab\there\nnl A\xc3\xa9 \\ \"", "", ""}},
      {"single-quoted doubling", "bot:\n  user: 'it''s'\n", {"", "it's", "", ""}},
      {"double-quoted line folding", "bot:\n  user: \"one\n    two\n\n    three\"\n", {"", "one two\nthree", "", ""}},
      {"plain multi-line folding", "bot:\n  user: one\n    two\n", {"", "one two", "", ""}},
      {"folded block", "bot:\n  user: >\n    folded\n    text\n\n  password: x\n", {"", "folded text\n", "x", ""}},
      {"literal block", "bot:\n  user: |\n    line one\n    line two\n", {"", "line one\nline two\n", "", ""}},
      {"literal block stripped", "bot:\n  user: |-\n    no newline\n", {"", "no newline", "", ""}},
      {"literal block kept", "bot:\n  user: |+\n    kept\n\n", {"", "kept\n\n", "", ""}},
      {"NUL escape is kept", "bot:\n  user: \"a\\0b\"\n", {"", "a\0b"s, "", ""}},
  });
}

TEST(DecodeConfig, BinaryScalarsAreBase64Decoded) {
  RunDecodeCases({
      {"plain", "bot:\n  password: !!binary aGVsbG8=\n", {"", "", "hello", ""}},
      {"two padding bytes", "bot:\n  password: !!binary aGk=\n", {"", "", "hi", ""}},
      {"no padding needed", "bot:\n  password: !!binary YWJj\n", {"", "", "abc", ""}},
      {"empty", "bot:\n  password: !!binary \"\"\n", {}},
      {"line breaks skipped", "bot:\n  password: !!binary |\n    aGVs\n    bG8=\n", {"", "", "hello", ""}},
      {"any bytes", "bot:\n  password: !!binary AP8=\n", {"", "", "\0\xff"s, ""}},
      {"decoded once, reached twice", "a: &b !!binary aGk=\nbot:\n  user: *b\n  room_id: *b\n", {"", "hi", "", "hi"}},
  });
}

TEST(DecodeConfig, AnchorsAliasesAndMerges) {
  RunDecodeCases({
      {"alias as a text",
       "common: &h https://h\nbot:\n  homeserver_url: *h\n  room_id: *h\n",
       {"https://h", "", "", "https://h"}},
      {"alias as the bot", "template: &t {user: u, password: p}\nbot: *t\n", {"", "u", "p", ""}},
      {"later anchor of the same name wins", "a: &x {user: 1}\nb: &x {user: 2}\nbot: *x\n", {"", "2", "", ""}},
      {"alias names the anchor defined before it", "a: &x {user: 1}\nbot: *x\nc: &x {user: 2}\n", {"", "1", "", ""}},
      {"merge a mapping", "bot:\n  <<: {user: u, password: p}\n", {"", "u", "p", ""}},
      {"merge an alias", "base: &b {user: u, room_id: r}\nbot:\n  <<: *b\n", {"", "u", "", "r"}},
      {"merged values override keys before the merge",
       "base: &b {user: merged, password: merged}\nbot:\n  user: before\n  <<: *b\n  password: after\n",
       {"", "merged", "after", ""}},
      {"in a list of maps the first wins",
       "a: &a {user: A, password: PA}\nb: &b {user: B, room_id: RB}\nbot:\n  <<: [*a, *b]\n",
       {"", "A", "PA", "RB"}},
      {"list of inline maps", "bot:\n  <<: [{user: A}, {user: B, password: PB}]\n", {"", "A", "PB", ""}},
      {"merge at the document level", "defaults: &d\n  bot: {user: u}\n<<: *d\n", {"", "u", "", ""}},
      {"merged bot then keys after it",
       "d: &d {bot: {user: u, password: p}}\n<<: *d\nbot: {password: q}\n",
       {"", "u", "q", ""}},
      {"nested merges", "a: &a {user: A}\nb: &b {<<: *a, password: B}\nbot: {<<: *b}\n", {"", "A", "B", ""}},
      {"merge tag", "bot:\n  !!merge <<: {user: u}\n", {"", "u", "", ""}},
      {"quoted << is an ordinary key", "bot:\n  \"<<\": {user: u}\n", {}},
      {"merge with an empty list", "bot:\n  <<: []\n  user: u\n", {"", "u", "", ""}},
      {"merged null value empties", "a: &a {user: ~}\nbot:\n  user: u\n  <<: *a\n", {}},
  });
}

TEST(DecodeConfig, DeviceIdIsTheOptionalFifthText) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  } cases[] = {
      {"given", "bot:\n  user: u\n  device_id: VPLANPOST\n", "VPLANPOST"},
      {"absent", "bot:\n  user: u\n", ""},
      {"null", "bot:\n  device_id: ~\n", ""},
      {"merged", "d: &d {device_id: D1}\nbot:\n  <<: *d\n", "D1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeConfig(c.yaml);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got.value().Bot.DeviceId, c.want);
  }
  RunErrorCases({{"a list", "bot:\n  device_id: [a]\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"}});
}

// retry_for: a whole number and one unit, up to an hour; anything else is a fault of the file, which
// comes only when the file has no other.
TEST(DecodeConfig, RetryForIsADurationOfAtMostAnHour) {
  struct Case {
    const char* name;
    std::string value;  // as written after "retry_for: "
    long wantSeconds;
  } cases[] = {
      {"seconds", "90s", 90},    {"minutes", "10m", 600},
      {"an hour", "1h", 3600},   {"the most in seconds", "3600s", 3600},
      {"zero", "0s", 0},         {"null", "~", 0},
      {"empty", "''", 0},        {"leading zeros", "010m", 600},
      {"quoted", "\"5m\"", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeConfig("bot:\n  user: u\n  retry_for: " + c.value + "\n");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got.value().Bot.RetryFor, std::chrono::seconds(c.wantSeconds));
  }
  auto absent = DecodeConfig("bot:\n  user: u\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent.value().Bot.RetryFor, std::chrono::seconds(0));

  const std::string how = " is not a duration; write a whole number and s, m or h, such as 90s or 10m";
  RunErrorCases({
      {"a number alone", "bot:\n  retry_for: 90\n", R"(retry_for: "90")" + how},
      {"words", "bot:\n  retry_for: 10 minutes\n", R"(retry_for: "10 minutes")" + how},
      {"a blank before the unit", "bot:\n  retry_for: 10 m\n", R"(retry_for: "10 m")" + how},
      {"two units", "bot:\n  retry_for: 1m30s\n", R"(retry_for: "1m30s")" + how},
      {"a unit in capitals", "bot:\n  retry_for: 10M\n", R"(retry_for: "10M")" + how},
      {"a fraction", "bot:\n  retry_for: 1.5m\n", R"(retry_for: "1.5m")" + how},
      {"negative", "bot:\n  retry_for: -5m\n", R"(retry_for: "-5m")" + how},
      {"a unit alone", "bot:\n  retry_for: s\n", R"(retry_for: "s")" + how},
      {"days", "bot:\n  retry_for: 1d\n", R"(retry_for: "1d")" + how},
      {"control characters escaped, a long value cut", "bot:\n  retry_for: \"\\e[2J" + std::string(60, '9') + "\"\n",
       "retry_for: \"\\x1b[2J" + std::string(33, '9') + "...\"" + how},
      {"over an hour", "bot:\n  retry_for: 61m\n",
       R"(retry_for: "61m" is longer than 1h; write at most 1h, such as 10m)"},
      {"far over an hour", "bot:\n  retry_for: 99999999999999999999999h\n",
       R"(retry_for: "99999999999999999999999h" is longer than 1h; write at most 1h, such as 10m)"},
      {"a list is a value-type fault first", "bot:\n  retry_for: [1m]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
  });
}

// What the administrator's check learns of the keys: which were given, how their values were written,
// and which select nothing, each named once with its line.
TEST(DecodeConfig, KeyReportNamesGivenAndUnknownKeys) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> wantUnknown;  // "section/name@line"
    std::vector<std::string> wantGiven;    // "key@line" plus " tag=T" and " null" where they apply
  } cases[] = {
      {"typical", kTypical, {}, {"bot@3", "homeserver_url@3", "user@4", "password@5", "room_id@6"}},
      {"misspelt and in capitals",
       "bot:\n  pasword: x\n  User: u\nBot: 1\nother: [1]\n",
       {"bot/pasword@2", "bot/User@3", "/Bot@4", "/other@5"},
       {"bot@2"}},
      {"unquoted room ID is a tag",
       "bot:\n  room_id: !AbCd:example.org\n",
       {},
       {"bot@2", "room_id@2 tag=!AbCd:example.org"}},
      {"null forms",
       "bot:\n  user:\n  password: ~\n  device_id: 'null'\n",
       {},
       {"bot@2", "user@2 null", "password@3 null", "device_id@4"}},
      {"a null bot", "bot: ~\n", {}, {"bot@1 null"}},
      {"a later key is described", "bot:\n  user: ~\n  user: u\n", {}, {"bot@2", "user@3"}},
      {"keys reached twice through aliases are named once",
       "b: &b {colour: red, user: u}\nbot:\n  <<: [*b, *b]\n",
       {"/b@1", "bot/colour@1"},
       {"bot@3", "user@1"}},
      {"a null bot empties what came before", "bot: {user: u}\nbot: ~\n", {}, {"bot@2 null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyReport report;
    auto got = DecodeConfig(c.yaml, &report);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    std::vector<std::string> unknown, given;
    for (const KeyReport::Unknown& u : report.unknown)
      unknown.push_back(u.section + "/" + u.name + "@" + std::to_string(u.line));
    auto describe = [](const std::string& name, const KeyReport::Given& g) {
      std::string text = name + "@" + std::to_string(g.line);
      if (!g.tag.empty()) text += " tag=" + g.tag;
      if (g.plainNull) text += " null";
      return text;
    };
    if (report.bot.present) given.push_back(describe("bot", report.bot));
    for (std::size_t i = 0; i < kBotKeys.size(); ++i) {
      if (report.fields[i].present) given.push_back(describe(std::string(kBotKeys[i]), report.fields[i]));
    }
    EXPECT_EQ(unknown, c.wantUnknown);
    EXPECT_EQ(given, c.wantGiven);
  }
}

// A known key written again in the same mapping, which the program takes without a word: the check
// names it with both lines. Overriding through a merge is YAML's own way and no duplicate.
TEST(DecodeConfig, KeyReportNamesKeysGivenTwice) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want;  // "section/name@firstLine>line"
  } cases[] = {
      {"a key under bot", "bot:\n  user: a\n  password: p\n  user: b\n", {"bot/user@2>4"}},
      {"three times", "bot:\n  user: a\n  user: b\n  user: c\n", {"bot/user@2>3", "bot/user@2>4"}},
      {"quoted, it is the same key", "bot:\n  user: a\n  \"user\": b\n", {"bot/user@2>3"}},
      {"bot itself", "bot:\n  user: a\nbot:\n  password: p\n", {"/bot@1>3"}},
      {"a merged key overridden", "base: &b {user: a}\nbot:\n  <<: *b\n  user: c\n", {}},
      {"a mapping reached twice names its duplicate once",
       "b: &b {user: a, user: c}\nbot:\n  <<: [*b, *b]\n",
       {"bot/user@1>1"}},
      {"unknown keys given twice are unknown keys", "bot:\n  colour: a\n  colour: b\n", {}},
      {"the same key in two mappings", "bot: {user: a}\nother: {user: b}\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyReport report;
    auto got = DecodeConfig(c.yaml, &report);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    std::vector<std::string> duplicates;
    for (const KeyReport::Duplicate& d : report.duplicates) {
      duplicates.push_back(d.section + "/" + d.name + "@" + std::to_string(d.firstLine) + ">" + std::to_string(d.line));
    }
    EXPECT_EQ(duplicates, c.want);
  }
}

TEST(DecodeConfig, EncodingAndDocuments) {
  RunDecodeCases({
      {"UTF-8 byte-order mark",
       "\xef\xbb\xbf"
       "bot:\n  user: u\n",
       {"", "u", "", ""}},
      {"UTF-16 little endian",
       "\xff\xfe"
       "b\0o\0t\0:\0 \0{\0u\0s\0e\0r\0:\0 \0\xe9\0}\0\n\0"s,
       {"", "\xc3\xa9", "", ""}},
      {"UTF-16 big endian",
       "\xfe\xff"
       "\0b\0o\0t\0:\0 \0{\0u\0s\0e\0r\0:\0 \0\xe9\0}\0\n"s,
       {"", "\xc3\xa9", "", ""}},
      {"UTF-8 text",
       "bot:\n  user: Vertretungsplan-Bot \xc3\xa4\xc3\xb6\xc3\xbc\n",
       {"", "Vertretungsplan-Bot \xc3\xa4\xc3\xb6\xc3\xbc", "", ""}},
      {"only the first document", "bot: {user: a}\n---\nbot: {user: b}\n", {"", "a", "", ""}},
      {"a broken second document is not read", "bot: {user: a}\n---\n{[\n", {"", "a", "", ""}},
      {"a faulty second document is not read", "bot: {user: a}\n---\n[1]\n", {"", "a", "", ""}},
  });
}

TEST(DecodeConfig, SyntaxFaultsNameTheLine) {
  RunErrorCases({
      {"mapping value on the first line", "a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"mapping value on a later line", "bot:\n  user: a: b\n",
       "yaml: line 2: mapping values are not allowed in this context"},
      {"key below a scalar", "bot:\n  user: x\n y: z\n", "yaml: line 2: did not find expected key"},
      {"character that cannot start a token", "bot:\n  user: @x\n",
       "yaml: line 2: found character that cannot start any token"},
      {"first-line token fault has no line", "a: @x\n", "yaml: found character that cannot start any token"},
      {"key without colon", "bot:\n  user: a\n  password\n  room_id: r\n", "yaml: line 4: could not find expected ':'"},
      {"tab in indentation", "bot:\n  user: x\n\tpassword: y\n",
       "yaml: line 3: found a tab character that violates indentation"},
      {"unclosed flow mapping", "{a: b\n", "yaml: line 1: did not find expected ',' or '}'"},
      {"unclosed quote", "bot:\n  user: \"abc\n", "yaml: line 3: found unexpected end of stream"},
      {"block entry in a mapping", "bot:\n  - a\n  user: b\n", "yaml: line 2: did not find expected '-' indicator"},
      {"unfinished flow sequence", "v: [A,", "yaml: line 1: did not find expected node content"},
      {"block entry after a value", "value: -", "yaml: block sequence entries are not allowed in this context"},
  });
}

TEST(DecodeConfig, EncodingFaultsHaveNoLine) {
  RunErrorCases({
      {"invalid leading octet", "bot:\n  user: \xff\n", "yaml: invalid leading UTF-8 octet"},
      {"invalid trailing octet", "bot:\n  user: \xc3(\n", "yaml: invalid trailing UTF-8 octet"},
      {"control character", "bot:\n  user: a\x01\n", "yaml: control characters are not allowed"},
      {"NUL byte", "bot:\n  user: a\0b\n"s, "yaml: control characters are not allowed"},
      {"control character after the document", "bot:\n  user: a\n...\n\x02\n",
       "yaml: control characters are not allowed"},
      {"lone low surrogate", "\xff\xfe\x00\xdc"s, "yaml: unexpected low surrogate area"},
      {"odd UTF-16 length",
       "\xff\xfe"
       "a\0\0"s,
       "yaml: incomplete UTF-16 character"},
  });
}

TEST(DecodeConfig, ValueTypeFaultsAreCollected) {
  RunErrorCases({
      {"list for user", "bot:\n  user:\n    - a\n    - b\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string"},
      {"flow list for user", "bot:\n  user: [a]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"two faults in document order, good values between", "bot:\n  user: [a]\n  room_id: r\n  password: {x: 1}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!map into string"},
      {"a fault in a later duplicate bot", "bot:\n  user: u\nbot:\n  password: [p]\n",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!seq into string"},
      {"collection as key", "bot:\n  ? [a]\n  : b\n  user: u\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"mapping as key", "bot:\n  {a: 1}: b\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string"},
      {"bot as text", "bot: hunter\n",
       "yaml: unmarshal errors:\n  line 1, column 6: cannot unmarshal !!str into config.Bot"},
      {"bot as list", "bot:\n  - a\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into config.Bot"},
      {"document as list", "- a\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config"},
      {"document as text", "\n\nhello\n",
       "yaml: unmarshal errors:\n  line 3, column 1: cannot unmarshal !!str into config.Config"},
      {"document as quoted empty text", "''\n",
       "yaml: unmarshal errors:\n  line 1, column 1: cannot unmarshal !!str into config.Config"},
      {"alias fault names the anchored node's line", "lists:\n  - &l [a]\nbot:\n  user: *l\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"faults inside merged maps", "a: &a {user: [1]}\nbot:\n  <<: [*a, {password: {}}]\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into string\n"
       "  line 1: cannot unmarshal !!seq into string"},
      {"the same fault merged twice is listed twice", "a: &a {user: [1]}\nbot:\n  <<: [*a, *a]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n"
       "  line 1: cannot unmarshal !!seq into string"},
  });
}

// A text where a record belongs is named by its line, its column and one of YAML's own tags, never by
// its text or a tag of its own: it may hold the password.
TEST(DecodeConfig, FaultsNameYamlsOwnTagsButNoText) {
  auto botFault = [](const std::string& tag) {
    return "yaml: unmarshal errors:\n  line 1, column 6: cannot unmarshal " + tag + " into config.Bot";
  };
  RunErrorCases({
      {"bool", "bot: yes", botFault("!!bool")},
      {"int", "bot: 0x1F", botFault("!!int")},
      {"float", "bot: 1.5", botFault("!!float")},
      {"special float", "bot: -.Inf", botFault("!!float")},
      {"timestamp", "bot: 2001-12-14", botFault("!!timestamp")},
      {"merge word", "bot: <<", botFault("!!merge")},
      {"quoted number is text", "bot: '12'", botFault("!!str")},
      {"explicit standard tag", "bot: !!int 12", botFault("!!int")},
      {"explicit str tag on a number", "bot: !!str 12", botFault("!!str")},
      {"binary", "bot: !!binary aGk=", botFault("!!binary")},
      {"seq tag on a scalar", "bot: !!seq abc", botFault("!!seq")},
      {"map tag on a scalar", "bot: !!map abc", botFault("!!map")},
      {"a tag of YAML's namespace that names no type", "bot: !!Sup3r Secret", botFault("a tagged scalar")},
      {"local tag", "bot: !foo bar", botFault("a tagged scalar")},
      {"non-specific tag", "bot: ! bar", botFault("a tagged scalar")},
      {"global tag", "%TAG !e! tag:example.com,2000:\n---\nbot: !e!x v",
       "yaml: unmarshal errors:\n  line 3, column 6: cannot unmarshal a tagged scalar into config.Bot"},
      {"long global tags, also through an alias",
       "%TAG !e! tag:example.com,2000:" + std::string(100, 'y') +
           "\n---\nlist: [&a !e!q v]\nbot: !e!z val\n<<: {bot: *a}\n",
       "yaml: unmarshal errors:\n  line 4, column 6: cannot unmarshal a tagged scalar into config.Bot\n"
       "  line 3, column 8: cannot unmarshal a tagged scalar into config.Bot"},
      {"the column counts characters, not bytes", "{\xc3\xa9: 1, bot: x}",
       "yaml: unmarshal errors:\n  line 1, column 13: cannot unmarshal !!str into config.Bot"},
      {"the column of a value on a later line", "bot:\n    homeserver_url https://x\n    password hunter2\n",
       "yaml: unmarshal errors:\n  line 2, column 5: cannot unmarshal !!str into config.Bot"},
      {"a collection keeps its form", "bot:\n  - a\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into config.Bot"},
  });
}

// The unquoted password "*Sup3rSecret" is an alias. Its name shows only where the key it stands under
// is known and holds no secret; anywhere else the fault gives its line and column, and no fault's text
// holds any part of the password.
TEST(DecodeConfig, NoFaultShowsThePassword) {
  const std::string unnamed = "yaml: line 4, column 13: unknown anchor referenced";
  RunErrorCases({
      {"the password", "bot:\n  homeserver_url: https://hs\n  user: vplan\n  password: *Sup3rSecret\n", unnamed},
      {"a misspelt password key", "bot:\n  homeserver_url: https://hs\n  user: vplan\n  pasword:  *Sup3rSecret\n",
       unnamed},
      {"a key in quotes", "bot:\n  homeserver_url: https://hs\n  user: vplan\n  'password': *Sup3rSecret\n",
       "yaml: line 4, column 15: unknown anchor referenced"},
      {"a tagged key", "bot:\n  !!str user: *Sup3rSecret\n", "yaml: line 2, column 15: unknown anchor referenced"},
      {"an alias as a key", "bot:\n  *Sup3rSecret : x\n", "yaml: line 2, column 3: unknown anchor referenced"},
      {"an item of a list", "bot:\n  password:\n    - *Sup3rSecret\n",
       "yaml: line 3, column 7: unknown anchor referenced"},
      {"the whole document", "*Sup3rSecret\n", "yaml: line 1, column 1: unknown anchor referenced"},
      {"in a flow mapping", "bot: {password: *Sup3rSecret}\n", "yaml: line 1, column 17: unknown anchor referenced"},
      // Where the key tells what the value is, the name is shown as always.
      {"under user", "bot:\n  user: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"under room_id", "bot: {room_id: *nope}\n", "yaml: unknown anchor 'nope' referenced"},
      {"under bot", "bot: *defaults\n", "yaml: unknown anchor 'defaults' referenced"},
      {"a merge", "bot:\n  <<: *defaults\n", "yaml: unknown anchor 'defaults' referenced"},
      {"an item of a merge list", "bot:\n  <<: [*a, *defaults]\na: 1\n", "yaml: unknown anchor 'a' referenced"},
      // Texts where a record belongs: lines run together for want of a colon or of indentation.
      {"lines run together", "bot:\n  user vplan\n  password Sup3rSecret\n",
       "yaml: unmarshal errors:\n  line 2, column 3: cannot unmarshal !!str into config.Bot"},
      {"the password alone, short", "bot: Sup3r\n",
       "yaml: unmarshal errors:\n  line 1, column 6: cannot unmarshal !!str into config.Bot"},
      {"a tag that is the password's start", "bot: !Sup3r Secret\n",
       "yaml: unmarshal errors:\n  line 1, column 6: cannot unmarshal a tagged scalar into config.Bot"},
      {"a file of the password alone", "Sup3rSecret\n",
       "yaml: unmarshal errors:\n  line 1, column 1: cannot unmarshal !!str into config.Config"},
      // The password's value under another key, through an alias, would show wherever that key's does
      // (a retry_for fault quotes it, a request error names the URL's host).
      {"the password's value as another key's", "bot:\n  password: &p Sup3rSecret\n  retry_for: *p\n",
       "yaml: line 3: bot.retry_for and bot.password are one value through an alias"},
      {"another key's value as the password", "bot:\n  homeserver_url: &h hs.example\n  user: u\n  password: *h\n",
       "yaml: line 4: bot.homeserver_url and bot.password are one value through an alias"},
      {"a merged password's value", "base: &b {password: &p Sup3rSecret}\nbot:\n  <<: *b\n  room_id: *p\n",
       "yaml: line 4: bot.room_id and bot.password are one value through an alias"},
  });
}

TEST(DecodeConfig, OtherFaultsEndTheDecodingAtOnce) {
  RunErrorCases({
      {"unknown anchor", "bot:\n  user: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"unknown anchor in a skipped value", "other:\n  - *nope\nbot: {user: u}\n",
       "yaml: line 2, column 5: unknown anchor referenced"},
      {"alias before its anchor", "bot: *a\na: &a {user: u}\n", "yaml: unknown anchor 'a' referenced"},
      {"unknown anchor wins over collected faults", "bot:\n  user: [a]\n  room_id: *missing\n",
       "yaml: unknown anchor 'missing' referenced"},
      {"merge of itself", "bot: &x\n  <<: *x\n", "yaml: anchor 'x' value contains itself"},
      {"document merging itself", "&d\n<<: *d\n", "yaml: anchor 'd' value contains itself"},
      {"invalid base64", "bot:\n  user: !!binary aGVsbG8\n", "yaml: !!binary value contains invalid base64 data"},
      {"base64 with a blank", "bot:\n  user: !!binary \"aGVs bG8=\"\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"base64 with data after padding", "bot:\n  user: !!binary aGk=aGk=\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"base64 padding only", "bot:\n  user: !!binary ==\n", "yaml: !!binary value contains invalid base64 data"},
      {"base64 fault wins over collected faults", "bot:\n  user: [a]\n  password: !!binary \"@@\"\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"invalid base64 where bot belongs", "bot: !!binary \"#\"\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"invalid base64 in a key", "bot:\n  !!binary \"#\": u\n", "yaml: !!binary value contains invalid base64 data"},
      {"merge of a scalar", "bot:\n  <<: 1\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a null", "bot:\n  <<:\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of an alias to a list", "l: &l [a]\nbot:\n  <<: *l\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge list holding a scalar", "bot:\n  <<: [{user: u}, 1]\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge list holding an alias to a scalar", "a: &x null\nbot:\n  <<:\n  - *x\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge list holding a list", "bot:\n  <<: [[{user: u}]]\n",
       "yaml: map merge requires map or sequence of maps as the value"},
  });
}

TEST(DecodeConfig, SelfReferenceOnlyFailsWhereItIsDecoded) {
  RunDecodeCases({
      {"cycle in a skipped value", "a: &x {b: *x}\nbot: {user: u}\n", {"", "u", "", ""}},
      {"bot aliasing the document", "&d\nbot: *d\n", {}},
  });
  RunErrorCases({
      // The record's start is its anchor, on the line of "bot".
      {"text aliasing its own record", "bot: &x\n  user: *x\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
  });
}

// Hostile shapes: each must end quickly with bounded memory, whatever its answer.
TEST(DecodeConfig, HostileInputStaysBounded) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string laughs = "a0: &a0 {user: x}\n";
  for (int i = 1; i < 12; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ",*a" : "*a") + std::to_string(i - 1);
    laughs += "]}\n";
  }
  std::string skippedLaughs = "a0: &a0 [x]\n";
  for (int i = 1; i < 30; ++i) {
    skippedLaughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) skippedLaughs += (j ? ",*a" : "*a") + std::to_string(i - 1);
    skippedLaughs += "]\n";
  }
  std::string chain = "a0: &a0 {user: deep}\n";
  for (int i = 1; i < 20000; ++i) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: *a" + std::to_string(i - 1) + "}\n";
  }
  chain += "bot: *a19999\n";
  std::string emptyMerges =
      "m: &m {" + repeat("<<: [], ", 20000) + "x: 1}\nbot: {<<: [*m" + repeat(",*m", 20000) + "]}\n";

  RunErrorCases({
      {"merge laughs", laughs + "bot:\n  <<: *a11\n", "yaml: document contains excessive aliasing"},
      {"empty merges repeated through aliases", emptyMerges, "yaml: document contains excessive aliasing"},
      {"1 MiB of nested flow sequences", repeat("[", 1 << 19) + repeat("]", 1 << 19),
       "yaml: exceeded max depth of 10000"},
      {"1 MiB of unclosed flow sequences", repeat("[", 1 << 20), "yaml: exceeded max depth of 10000"},
      {"1 MiB of nested flow mappings", "x: " + repeat("{", 1 << 20), "yaml: exceeded max depth of 10000"},
      {"1 MiB of nested block entries", repeat("- ", 1 << 19), "yaml: exceeded max depth of 10000"},
      {"deep flow nesting on a later line", "\n\n\n" + repeat("[", 10001) + repeat("]", 10001),
       "yaml: line 4: exceeded max depth of 10000"},
      {"nested merges too deep", "bot: " + repeat("{<<: ", 20000) + "{user: n}" + repeat("}", 20000),
       "yaml: exceeded max depth of 10000"},
      {"flow nesting at the limit decodes", repeat("[", 10000) + repeat("]", 10000),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config"},
  });
  std::string longTags = "%TAG !e! tag:example.com,2000:" + std::string(100000, 'x') + "\n---\nskip: [";
  for (int i = 0; i < 20000; ++i) longTags += (i ? ", !e!" : "!e!") + std::to_string(i) + " v";
  longTags += "]\nbot: {user: ok}\n";

  RunDecodeCases({
      {"laughs in skipped values", skippedLaughs + "bot: {user: ok}\n", {"", "ok", "", ""}},
      {"many distinct long tags", longTags, {"", "ok", "", ""}},
      {"long merge chain", chain, {"", "deep", "", ""}},
      {"block nesting below the limit",
       "bot: {user: u}\nx:\n" +
           [] {
             std::string s;
             for (int i = 1; i < 3000; ++i) s += std::string(static_cast<std::size_t>(i), ' ') + "-\n";
             return s;
           }(),
       {"", "u", "", ""}},
  });
}

TEST(ReadConfigFile, ReadsTheWholeFile) {
  testsupport::TempTree tree;
  std::string big(200000, 'x');
  big[100] = '\0';
  big.back() = '\n';
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"typical", kTypical}, {"larger than one read, with a NUL byte", big}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tree.Write(std::string("quenbrook/") + c.name, c.content);
    auto got = ReadConfigFile(path);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got.value(), c.content);
  }
}

TEST(ReadConfigFile, FailuresNameOperationPathAndCause) {
  testsupport::TempTree tree;
  std::string dir = tree.MakeDir("quenbrook/config.yaml");
  std::string file = tree.Write("plain", "x");
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"missing file", tree.Root() + "/nothing.yaml",
       "open " + tree.Root() + "/nothing.yaml: no such file or directory"},
      {"missing folder", tree.Root() + "/no/such/config.yaml",
       "open " + tree.Root() + "/no/such/config.yaml: no such file or directory"},
      {"a directory", dir, "read " + dir + ": is a directory"},
      {"a file used as a folder", file + "/config.yaml", "open " + file + "/config.yaml: not a directory"},
      {"relative path kept as given", "../quenbrook-missing-dir/config.yaml",
       "open ../quenbrook-missing-dir/config.yaml: no such file or directory"},
      {"empty path", "", "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadConfigFile(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Enters a directory for the length of a test, since the file's place is
// relative to the working directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) != nullptr) previous_ = here;
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~InDirectory() {
    if (!previous_.empty()) {
      EXPECT_EQ(::chdir(previous_.c_str()), 0);
    }
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
};

TEST(LoadConfig, FillsCfgFromTheFileBesideTheWorkingDirectory) {
  testsupport::ProgramTree program;
  program.WriteConfig(kTypical);
  InDirectory in(program.workDir);
  Cfg = {};
  LoadConfig();
  ExpectBot(Cfg.Bot, {"https://matrix.example.org", "vplan", "s3cr3t: with colon", "!abcdef:example.org"});
  Cfg = {};
}

TEST(LoadConfigDeathTest, FailuresEndTheProcessWithOneFatalLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nothing: no file at all
    std::string wantLine;               // a regular expression for what follows the time
  } cases[] = {
      {"no file", std::nullopt,
       "failed to load yaml file open \\.\\./quenbrook/config\\.yaml: no such file or directory"},
      {"broken file", "bot:\n  user: x\n y: z\n", "failed to unmarshal config yaml: line 2: did not find expected key"},
      {"two faults", "bot:\n  user: [a]\n  password: {b: c}\n",
       "failed to unmarshal config yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!map into string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ProgramTree program;
    if (c.config) program.WriteConfig(*c.config);
    InDirectory in(program.workDir);
    EXPECT_EXIT(LoadConfig(), testing::ExitedWithCode(1), testing::MatchesRegex(stamp + c.wantLine + "\n"));
  }
}

}  // namespace
}  // namespace config
