// The configuration check's verdicts: a table of files and the findings each gets, the file's mode and
// owner, and the summary line.
#include "check/config_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace check {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Findings(const std::string& yaml) {
  std::ostringstream out;
  Report report(out);
  CheckConfigText(yaml, report);
  return Lines(out.str());
}

std::string Bot(const std::string& url, const std::string& room = "'!AbCd:example.org'", const std::string& more = "") {
  return "bot:\n  homeserver_url: " + url + "\n  user: vplan\n  password: 'pa ss'\n  room_id: " + room + "\n" + more;
}

// A school's own homeserver: matrix.example.org is the example's placeholder.
const std::string kGood = Bot("https://matrix.school.example");

const std::string kRoomHow =
    "write the room's ID, which begins with ! (the room's settings show it), in quotes: room_id: "
    "'!AbCdEfGhIjKlMnOp:example.org'";

TEST(CheckConfigText, FindingsOfEachConfiguration) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want;
  } cases[] = {
      {"all is well", kGood, {}},
      {"with a device ID", Bot("https://matrix.school.example", "'!AbCd:example.org'", "  device_id: VPLANPOST\n"), {}},
      {"a bare host name is https", Bot("matrix.school.example"), {}},
      {"plain http to this machine", Bot("http://localhost:8008"), {}},
      {"plain http to a loopback address", Bot("http://127.0.0.2:8008"), {}},
      {"plain http to the IPv6 loopback", Bot("'http://[::1]:8008'"), {}},

      {"an empty file",
       "",
       {"error: the file holds no bot: mapping, so all its keys are empty; write bot: and, indented "
        "under it, homeserver_url, user, password, room_id, device_id and retry_for (see "
        "/usr/share/doc/vplan-post/config.example.yaml)"}},
      {"bot with nothing in it",
       "bot:\n",
       {"error: the file holds no bot: mapping, so all its keys are empty; write bot: and, indented under it, "
        "homeserver_url, user, password, room_id, device_id and retry_for (see "
        "/usr/share/doc/vplan-post/config.example.yaml)"}},
      {"keys missing",
       "bot:\n  user: vplan\n",
       {"error: bot.homeserver_url is missing; add it under bot:, for example homeserver_url: "
        "https://matrix.example.org",
        "error: bot.password is missing; add it under bot:, for example password: \"the bot's password\"",
        "error: bot.room_id is missing; add it under bot:, for example room_id: '!AbCdEfGhIjKlMnOp:example.org'"}},
      {"a misspelt key",
       "bot:\n  homeserver_url: https://m.example.org\n  user: u\n  pasword: x\n  room_id: '!a:b'\n",
       {"error: bot.password is missing; add it under bot:, for example password: \"the bot's password\"",
        "warning: line 4: unknown key \"pasword\" under bot: is ignored; write password: instead"}},
      {"keys in capitals, at both levels",
       kGood + "  User: x\nBot: {}\n",
       {"warning: line 6: unknown key \"User\" under bot: is ignored; write user: instead",
        "warning: line 7: unknown key \"Bot\" at the top of the file is ignored; write bot: instead"}},
      // One letter of the three of bot: may differ for the hint, as a third of any key may.
      {"misspelt top-level keys",
       kGood + "bots: {}\nboot: {}\nbt: {}\nbottle: {}\n",
       {"warning: line 6: unknown key \"bots\" at the top of the file is ignored; write bot: instead",
        "warning: line 7: unknown key \"boot\" at the top of the file is ignored; write bot: instead",
        "warning: line 8: unknown key \"bt\" at the top of the file is ignored; write bot: instead",
        "warning: line 9: unknown key \"bottle\" at the top of the file is ignored; the file holds only bot:; remove "
        "it or move it under bot:"}},
      {"a key in capitals and misspelt, and a long key shortened",
       kGood + "  device: X\n  Retry_For: 10m\nBots: {}\n",
       {"warning: line 6: unknown key \"device\" under bot: is ignored; write device_id: instead",
        "warning: line 7: unknown key \"Retry_For\" under bot: is ignored; write retry_for: instead",
        "warning: line 8: unknown key \"Bots\" at the top of the file is ignored; write bot: instead"}},
      {"keys that resemble none",
       kGood + "  colour: red\nversion: 2\n",
       {"warning: line 6: unknown key \"colour\" under bot: is ignored; the keys under bot: are homeserver_url, user, "
        "password, room_id, device_id and retry_for; remove it or correct it",
        "warning: line 7: unknown key \"version\" at the top of the file is ignored; the file holds only bot:; remove "
        "it or move it under bot:"}},
      {"empty and null values",
       "bot:\n  homeserver_url: ''\n  user:\n  password: null\n  room_id: ~\n",
       {"error: bot.homeserver_url (line 2) is empty; write homeserver_url: https://matrix.example.org",
        "error: bot.user (line 3) is empty: nothing, ~ or null unquoted is no text; write user: vplan-bot",
        "error: bot.password (line 4) is empty: nothing, ~ or null unquoted is no text; write password: \"the bot's "
        "password\"",
        "error: bot.room_id (line 5) is empty: nothing, ~ or null unquoted is no text; write room_id: "
        "'!AbCdEfGhIjKlMnOp:example.org'"}},
      {"an unquoted room ID is a YAML tag",
       Bot("https://matrix.school.example", "!AbCd:example.org"),
       {"error: bot.room_id (line 5) is empty: unquoted, \"!AbCd:example.org\" is read as a YAML tag; write it in "
        "quotes: room_id: '!AbCd:example.org'"}},
      {"an unquoted password that is a tag is not repeated",
       "bot:\n  homeserver_url: https://m.example.org\n  user: u\n  password: !hunter2\n  room_id: '!a:b'\n",
       {"error: bot.password (line 4) is empty: unquoted, a value that begins with ! is read as a YAML tag; write it "
        "in quotes"}},
      {"a tag before a password takes its first word, which is never shown",
       "bot:\n  homeserver_url: https://m.example.org\n  user: u\n  password: !Sup3r Secret\n  room_id: '!a:b'\n",
       {"error: bot.password (line 4) begins with ! unquoted: its text up to the first blank is read as a YAML tag and "
        "left out, so the login would send only the rest; write the whole password in quotes"}},
      {"a tag before other values",
       "bot:\n  homeserver_url: https://m.example.org\n  user: !bot vplan\n  password: p\n  room_id: '!a:b'\n"
       "  device_id: !x VPLAN\n",
       {"error: bot.user (line 3) begins with ! unquoted: \"!bot\" is read as a YAML tag and left out, so the value is "
        "\"vplan\"; write the whole value in quotes",
        "warning: bot.device_id (line 6) begins with ! unquoted: \"!x\" is read as a YAML tag and left out, so the "
        "value is \"VPLAN\"; write the whole value in quotes"}},
      {"a !! tag of a name YAML does not know is the file's own too",
       "bot:\n  homeserver_url: https://m.example.org\n  user: !!bot vplan\n  password: !!Sup3r Secret\n"
       "  room_id: !!AbCd:example.org\n",
       {"error: bot.user (line 3) begins with ! unquoted: \"!!bot\" is read as a YAML tag and left out, so the value "
        "is \"vplan\"; write the whole value in quotes",
        "error: bot.password (line 4) begins with ! unquoted: its text up to the first blank is read as a YAML tag and "
        "left out, so the login would send only the rest; write the whole password in quotes",
        "error: bot.room_id (line 5) is empty: unquoted, \"!!AbCd:example.org\" is read as a YAML tag; write it in "
        "quotes: room_id: '!!AbCd:example.org'"}},
      {"the password's value as a key, through an alias",
       "bot:\n  homeserver_url: https://m.example.org\n  user: u\n  password: &p Sup3rSecret\n  room_id: '!a:b'\n"
       "  *p : x\n",
       {"warning: line 6: an unknown key under bot: is ignored (not shown: it is the password's value, through an "
        "alias); remove it"}},
      {"the password's value as another key's, through an alias",
       "bot:\n  homeserver_url: https://m.example.org\n  user: u\n  password: &p Sup3rSecret\n  room_id: *p\n",
       {"error: failed to unmarshal config yaml: line 5: bot.room_id and bot.password are one value through an alias; "
        "write each of the two values out, without the alias, so that the password shows nowhere else"}},
      {"YAML's own tags are no fault",
       "bot:\n  homeserver_url: !!str https://m.example.org\n  user: u\n  password: !!binary cGFzcw==\n"
       "  room_id: '!a:b'\n",
       {}},
      {"the example's placeholders, each named, the password by its line",
       "bot:\n  homeserver_url: https://matrix.example.org\n  user: '@vplan-bot:example.org'\n"
       "  password: \"the bot's password\"\n  room_id: '!AbCdEf:example.org'\n",
       {"error: bot.homeserver_url \"https://matrix.example.org\" names matrix.example.org, the example's "
        "placeholder; write the address of the bot's homeserver",
        "error: bot.user \"@vplan-bot:example.org\" is the example's placeholder; write the bot account's user "
        "name, or its full user ID in quotes",
        "error: bot.password (line 4) is the example's placeholder; write the bot account's password, in quotes",
        "error: bot.room_id \"!AbCdEf:example.org\" is the example's placeholder; write the ID of the room to post "
        "into, which begins with ! (the room's settings show it), in quotes"}},
      {"the placeholder host in any form",
       Bot("HTTPS://Matrix.Example.Org:8448/"),
       {"error: bot.homeserver_url \"HTTPS://Matrix.Example.Org:8448/\" names matrix.example.org, the example's "
        "placeholder; write the address of the bot's homeserver"}},
      {"a key given twice, and bot given twice",
       kGood + "  user: other\nbot:\n  device_id: D\n",
       {"warning: line 6: bot.user is given a second time (first on line 3), and only the later value is taken; "
        "remove one of them",
        "warning: line 7: bot: is given a second time (first on line 1), and its keys are laid over those of the "
        "first; write bot: once, with each key once under it"}},
      {"a password given twice is named by its lines alone",
       kGood + "  password: \"pa ss 2\"\n",
       {"warning: line 6: bot.password is given a second time (first on line 4), and only the later value is taken; "
        "remove one of them"}},
      {"a room alias",
       Bot("https://matrix.school.example", "'#plan:example.org'"),
       {"error: bot.room_id \"#plan:example.org\" is a room alias, not a room ID; " + kRoomHow}},
      {"no room ID at all",
       Bot("https://matrix.school.example", "AbCd"),
       {"error: bot.room_id \"AbCd\" is not a room ID of the form !id:server; " + kRoomHow}},
      {"a room ID without server",
       Bot("https://matrix.school.example", "'!AbCd'"),
       {"error: bot.room_id \"!AbCd\" is not a room ID of the form !id:server; " + kRoomHow}},
      {"a room ID with a blank",
       Bot("https://matrix.school.example", "'!AbCd:example.org '"),
       {"error: bot.room_id \"!AbCd:example.org \" is not a room ID of the form !id:server; " + kRoomHow}},
      {"retry_for is named",
       kGood + "  retry_for: 90s\n",
       {"configuration: retry_for 90s: a login or post that gets no reply, 502, 503, 504 or 429 is tried again for "
        "up to 90s"}},
      {"retry_for in minutes, and as the longest",
       kGood + "  retry_for: 60m\n",
       {"configuration: retry_for 1h: a login or post that gets no reply, 502, 503, 504 or 429 is tried again for "
        "up to 1h"}},
      {"an empty retry_for is none", kGood + "  retry_for: ~\n", {}},
      {"a retry_for that is no duration, in the program's words",
       kGood + "  retry_for: 10 minutes\n",
       {"error: failed to unmarshal config retry_for: \"10 minutes\" is not a duration; write a whole number and s, m "
        "or h, such as 90s or 10m; or remove the key, and a run does not wait out a failing homeserver"}},
      {"a misspelt retry_for",
       kGood + "  retry-for: 10m\n",
       {"warning: line 6: unknown key \"retry-for\" under bot: is ignored; write retry_for: instead"}},
      {"an empty device ID",
       kGood + "  device_id: ''\n",
       {"warning: bot.device_id (line 6) is empty, so every run adds a device and a token to the account; write a "
        "stable text, for example device_id: VPLANPOST, or remove the key"}},

      {"a host and port without scheme",
       Bot("matrix.example.org:8448"),
       {"error: bot.homeserver_url \"matrix.example.org:8448\" has no scheme, so its host is read as one and the "
        "login fails (unsupported protocol scheme \"matrix.example.org\"); write homeserver_url: "
        "https://matrix.example.org:8448"}},
      {"an address and port without scheme",
       Bot("127.0.0.1:8008"),
       {"error: parse \"127.0.0.1:8008\": first path segment in URL cannot contain colon; write the scheme before it: "
        "homeserver_url: https://127.0.0.1:8008"}},
      {"a stray blank",
       Bot("'https://matrix.example.org /'"),
       {"error: bot.homeserver_url \"https://matrix.example.org /\" holds a blank, which no URL may hold; write "
        "homeserver_url: https://matrix.example.org/"}},
      {"a leading blank",
       Bot("' https://matrix.example.org'"),
       {"error: bot.homeserver_url \" https://matrix.example.org\" holds a blank, which no URL may hold; write "
        "homeserver_url: https://matrix.example.org"}},
      {"plain http to another host",
       Bot("http://matrix.school.example:8008"),
       {"warning: bot.homeserver_url \"http://matrix.school.example:8008\" is plain http to \"matrix.school.example\": "
        "the password and the access token would travel unencrypted; write homeserver_url: "
        "https://matrix.school.example:8008"}},
      {"another scheme",
       Bot("ftp://matrix.example.org"),
       {"error: bot.homeserver_url \"ftp://matrix.example.org\" names the scheme \"ftp\", and only https and http are "
        "spoken; write homeserver_url: https://matrix.example.org"}},
      {"no host",
       Bot("'https://'"),
       {"error: bot.homeserver_url \"https://\" names no host; write homeserver_url: https://matrix.example.org"}},
      {"an unparsable URL",
       Bot("'https://matrix.example.org:x'"),
       {"error: parse \"https://matrix.example.org:x\": invalid port \":x\" after host; write the homeserver's whole "
        "address, for example homeserver_url: https://matrix.example.org"}},
      {"a URL password is never shown",
       Bot("'http://bot:s3cret@matrix.school.example'"),
       {"warning: bot.homeserver_url \"http://bot:***@matrix.school.example\" is plain http to "
        "\"matrix.school.example\": the password and the access token would travel unencrypted; write "
        "homeserver_url: https://bot:***@matrix.school.example"}},

      {"the API's path in the URL doubles on every request",
       Bot("https://matrix.school.example/_matrix/client"),
       {"warning: bot.homeserver_url \"https://matrix.school.example/_matrix/client\" holds the path "
        "\"/_matrix/client\", which every request goes below, so the login would go to "
        "\"https://matrix.school.example/_matrix/client/_matrix/client/r0/login\"; write homeserver_url: "
        "https://matrix.school.example"}},
      {"below a path of the proxy's, its password hidden",
       Bot("'https://bot:s3cret@matrix.school.example:8448/chat/_matrix/'"),
       {"warning: bot.homeserver_url \"https://bot:***@matrix.school.example:8448/chat/_matrix/\" holds the path "
        "\"/chat/_matrix/\", which every request goes below, so the login would go to "
        "\"https://bot:***@matrix.school.example:8448/chat/_matrix/_matrix/client/r0/login\"; write homeserver_url: "
        "https://bot:***@matrix.school.example:8448/chat"}},
      {"a path of the proxy's alone is where the homeserver may be", Bot("https://school.example/matrix/"), {}},
      {"a port no connection can be made to, the password hidden",
       Bot("'https://bot:s3cret@matrix.school.example:65536/'"),
       {"error: bot.homeserver_url \"https://bot:***@matrix.school.example:65536/\" names the port 65536, and a port "
        "is a number from 1 to 65535; write the homeserver's port, or leave it out"}},
      {"port 0",
       Bot("http://127.0.0.1:00"),
       {"error: bot.homeserver_url \"http://127.0.0.1:00\" names the port 00, and a port is a number from 1 to "
        "65535; write the homeserver's port, or leave it out"}},
      {"the highest port, and leading zeros", Bot("https://matrix.school.example:065535"), {}},
      {"a segment that only begins like the API's", Bot("https://school.example/_matrixes"), {}},

      {"a tab in the indentation",
       "bot:\n\tuser: x\n",
       {"error: failed to unmarshal config yaml: line 2: found character that cannot start any token; line 2 is "
        "indented with a tab, which YAML does not allow; indent with spaces only"}},
      {"a tab on the first line, whose fault names no line",
       "\tbot:\n  user: x\n",
       {"error: failed to unmarshal config yaml: found character that cannot start any token; line 1 is indented "
        "with a tab, which YAML does not allow; indent with spaces only"}},
      {"a tab after blanks in the indentation",
       "bot:\n  user: x\n  \tpassword: y\n",
       {"error: failed to unmarshal config yaml: line 3: found a tab character that violates indentation; line 3 is "
        "indented with a tab, which YAML does not allow; indent with spaces only"}},
      {"a YAML syntax fault in the program's words",
       "bot:\n  user: a: b\n",
       {"error: failed to unmarshal config yaml: line 2: mapping values are not allowed in this context; correct that "
        "line: quote a value that holds \": \" or \" #\", or that begins with one of ! & * @ ` % | > ' \" [ {"}},
      {"value-type faults, one finding each",
       "bot:\n  user: [a]\n  password: {x: 1}\n",
       {"error: failed to unmarshal config yaml: unmarshal errors: line 2: cannot unmarshal !!seq into string; write "
        "one text there, not a list or a mapping",
        "error: failed to unmarshal config yaml: unmarshal errors: line 3: cannot unmarshal !!map into string; write "
        "one text there, not a list or a mapping"}},
      {"a scalar as bot, its text not shown",
       "bot: vplan\n",
       {"error: failed to unmarshal config yaml: unmarshal errors: line 1, column 6: cannot unmarshal !!str into "
        "config.Bot; write the keys indented under bot:, one per line"}},
      {"an unquoted password that begins with *, not shown",
       "bot:\n  homeserver_url: https://matrix.example.org\n  user: vplan\n  password: *Sup3rSecret\n",
       {"error: failed to unmarshal config yaml: line 4, column 13: unknown anchor referenced; correct that line: "
        "quote a value that holds \": \" or \" #\", or that begins with one of ! & * @ ` % | > ' \" [ {"}},
      // Neither a control character of the file nor a value run into its key reaches the lines.
      {"a key with a control character is not shown",
       kGood + "  \"\\e[2Jx\": 1\n",
       {"warning: line 6: an unknown key under bot: is ignored (not shown: it holds more than a key's name, perhaps "
        "a value run into it); write each key as name: value on a line of its own, the keys under bot: being "
        "homeserver_url, user, password, room_id, device_id and retry_for"}},
      {"a password run into its key is not shown",
       "bot: {homeserver_url: https://m.example.org, user: u, password Sup3rSecret, room_id: '!a:b'}\n",
       {"error: bot.password is missing; add it under bot:, for example password: \"the bot's password\"",
        "warning: line 1: an unknown key under bot: is ignored (not shown: it holds more than a key's name, perhaps "
        "a value run into it); write each key as name: value on a line of its own, the keys under bot: being "
        "homeserver_url, user, password, room_id, device_id and retry_for"}},
      {"at the top of the file",
       kGood + "version 2: x\n",
       {"warning: line 6: an unknown key at the top of the file is ignored (not shown: it holds more than a key's "
        "name, perhaps a value run into it); write each key as name: value on a line of its own"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Findings(c.yaml), c.want);
  }
}

TEST(CheckConfigText, GivesTheConfigurationTheProgramWouldTake) {
  std::ostringstream out;
  Report report(out);
  auto config = CheckConfigText(Bot("https://m.example.org", "'!a:b'", "  device_id: D\n"), report);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Bot.HomeserverUrl, "https://m.example.org");
  EXPECT_EQ(config->Bot.Password, "pa ss");
  EXPECT_EQ(config->Bot.DeviceId, "D");
  EXPECT_FALSE(CheckConfigText("bot: [1]\n", report));
}

TEST(CheckConfigText, ManyUnknownKeysAreCounted) {
  std::string yaml = kGood;
  for (int i = 0; i < 25; ++i) yaml += "  extra" + std::to_string(i) + ": 1\n";
  std::vector<std::string> got = Findings(yaml);
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got.back(), "warning: 5 more unknown keys are ignored; remove them");
}

TEST(CheckFileFacts, ModeAndOwner) {
  const std::string path = "/var/lib/vplan/quenbrook/config.yaml";
  struct Case {
    const char* name;
    FileFacts facts;
    std::vector<std::string> want;
  } cases[] = {
      {"the user's alone", {0600, 7, 7, "vplan", "vplan"}, {}},
      {"read-only for the user", {0400, 7, 7, "vplan", "vplan"}, {}},
      {"readable by the group",
       {0640, 7, 7, "vplan", "vplan"},
       {"warning: " + path + " holds the bot's password, and group or others may read it (mode 0640); chmod 600 " +
        path}},
      {"writable by the group",
       {0620, 7, 7, "vplan", "vplan"},
       {"warning: " + path + " holds the bot's password, and group or others may change it (mode 0620); chmod 600 " +
        path}},
      {"open to all",
       {0666, 7, 7, "vplan", "vplan"},
       {"warning: " + path +
        " holds the bot's password, and group or others may read and change it (mode 0666); "
        "chmod 600 " +
        path}},
      {"another user's",
       {0600, 7, 0, "vplan", "root"},
       {"warning: " + path +
        " belongs to vplan, not to root, who runs this check; run the check as the user that "
        "runs vplan-post, and if that is root, let it own the file: chown root " +
        path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    Report report(out);
    CheckFileFacts(c.facts, path, report);
    EXPECT_EQ(Lines(out.str()), c.want);
  }
}

TEST(Report, SummaryCountsFindingsAndNamesWhatWasChecked) {
  struct Case {
    const char* name;
    int errors, warnings;
    std::vector<std::string> checked;
    std::string want;
    int wantStatus;
  } cases[] = {
      {"nothing found", 0, 0, {"configuration"}, "summary: all is well (configuration checked)", 0},
      {"all three, nothing found",
       0,
       0,
       {"configuration", "login", "preview"},
       "summary: all is well (configuration, login and preview checked)",
       0},
      {"errors and a warning",
       2,
       1,
       {"configuration", "login"},
       "summary: 2 errors, 1 warning (configuration and login checked): the run would fail",
       1},
      {"warnings alone",
       0,
       2,
       {"configuration"},
       "summary: 2 warnings (configuration checked): the run would work, but see the warnings",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    Report report(out);
    for (const std::string& part : c.checked) report.Checked(part);
    for (int i = 0; i < c.errors; ++i) report.Error("e");
    for (int i = 0; i < c.warnings; ++i) report.Warning("w");
    EXPECT_EQ(report.Finish(), c.wantStatus);
    EXPECT_EQ(Lines(out.str()).back(), c.want);
  }
}

}  // namespace
}  // namespace check
