// vplan-post-check as administrators run it: against the local test homeserver for --login, with plans
// for --preview, and never posting anything or printing a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/base64/base64.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_homeserver.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessResult;
using testsupport::ProgramTree;
using testsupport::RecordedRequest;
using testsupport::TestHomeserver;

const std::string kPassword = "pa ss&<word>";
const std::string kToken = "syt_check_SECRET_token";

class CheckCommand : public testing::Test {
 protected:
  void SetUp() override { WriteConfig(server.HttpUrl()); }

  void WriteConfig(const std::string& homeserverUrl, const std::string& more = "") {
    const std::string path = tree.WriteConfig("bot:\n  homeserver_url: \"" + homeserverUrl +
                                              "\"\n  user: vplan\n"
                                              "  password: \"" +
                                              kPassword + "\"\n  room_id: \"!Ab12:hs1\"\n" + more);
    chmod(path.c_str(), 0600);
  }

  // The test homeserver's login answer with a token of its own, and the rooms the bot has joined.
  void Script(const std::string& rooms, const std::string& more = "") const {
    server.Script("[" + more + R"({"method":"POST","path":"/login","json":{"access_token":")" + kToken +
                  R"(","device_id":"TESTDEVICE","user_id":"@bot:homeserver.test"}},)"
                  R"({"method":"GET","path":"/joined_rooms","json":{"joined_rooms":)" +
                  rooms +
                  R"(}},)"
                  R"({"method":"POST","path":"/logout","json":{}}])");
  }

  ProcessResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), VPLAN_POST_CHECK_BINARY);
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    ProcessResult r = testsupport::RunProcess(args, options);
    // Whatever the run, no secret reaches either stream.
    for (const std::string& secret : {kPassword, kToken, std::string("urlSECRET")}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    }
    return r;
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> seen;
    for (const RecordedRequest& r : server.Requests()) seen.push_back(r.method + " " + r.target);
    return seen;
  }

  std::string ConfigLine() const {
    return "configuration: " + std::filesystem::canonical(tree.tree.Root()).string() + "/quenbrook/config.yaml\n";
  }

  TestHomeserver server;
  ProgramTree tree;
};

std::string Plan(const std::string& json) { return base64::Encode(json); }

TEST_F(CheckCommand, HelpAndWrongCommandLines) {
  ProcessResult help = Check({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_THAT(help.out, StartsWith("usage: vplan-post-check [--login] [--preview TODAY NEXTDAY]\n"));
  EXPECT_EQ(help.err, "");
  struct Case {
    std::vector<std::string> args;
    std::string wantErr;
  } cases[] = {
      {{"--logon"}, "vplan-post-check: unknown argument \"--logon\"; see vplan-post-check --help\n"},
      {{"--preview", "-"},
       "vplan-post-check: --preview needs two plan arguments, TODAY and NEXTDAY (- for a day without entries); see "
       "vplan-post-check --help\n"},
      {{"-", "-"}, "vplan-post-check: unknown argument \"-\"; see vplan-post-check --help\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Check(c.args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CheckCommand, TheConfigurationAloneSendsNothing) {
  ProcessResult r = Check({});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, ConfigLine() + "summary: all is well (configuration checked)\n");
  EXPECT_EQ(r.err, "");

  WriteConfig("http://bot:urlSECRET@matrix.school.example", "  pasword: x\n");
  r = Check({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() +
                       "warning: bot.homeserver_url \"http://bot:***@matrix.school.example\" is plain http to "
                       "\"matrix.school.example\": the password and the access token would travel unencrypted; "
                       "write homeserver_url: https://bot:***@matrix.school.example\n"
                       "warning: line 6: unknown key \"pasword\" under bot: is ignored; write password: instead\n"
                       "summary: 2 warnings (configuration checked): the run would work, but see the warnings\n");
  EXPECT_TRUE(Requests().empty());
}

// The example file copied into place and left as it is: every value that must be the school's own is
// named, the password by its line alone, and nothing is sent.
TEST_F(CheckCommand, TheUneditedExampleNamesItsPlaceholders) {
  const std::string path = tree.tree.Root() + "/quenbrook/config.yaml";
  std::filesystem::copy_file(std::string(VPLAN_SOURCE_DIR) + "/config.example.yaml", path,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(path.c_str(), 0600);
  ProcessResult r = Check({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() +
                       "error: bot.homeserver_url \"https://matrix.example.org\" names matrix.example.org, the "
                       "example's placeholder; write the address of the bot's homeserver\n"
                       "error: bot.password (line 30) is the example's placeholder; write the bot account's password, "
                       "in quotes\n"
                       "error: bot.room_id \"!AbCdEfGhIjKlMnOp:example.org\" is the example's placeholder; write the "
                       "ID of the room to post into, which begins with ! (the room's settings show it), in quotes\n"
                       "summary: 3 errors (configuration checked): the run would fail\n");
  EXPECT_THAT(r.out, Not(HasSubstr("change me")));
  EXPECT_TRUE(Requests().empty());
}

// Values that the program takes without a word, other than they were meant: the part of a password
// before its first blank read as a YAML tag and left out, a key given twice.
TEST_F(CheckCommand, ATaggedPasswordAndAKeyGivenTwice) {
  const std::string path = tree.WriteConfig("bot:\n  homeserver_url: \"" + server.HttpUrl() +
                                            "\"\n  user: vplan\n  password: !Sup3r Secret\n"
                                            "  room_id: \"!Ab12:hs1\"\n  room_id: \"!Other:hs1\"\n");
  ProcessResult r = Check({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() +
                       "error: bot.password (line 4) begins with ! unquoted: its text up to the first blank is read as "
                       "a YAML tag and left out, so the login would send only the rest; write the whole password in "
                       "quotes\n"
                       "warning: line 6: bot.room_id is given a second time (first on line 5), and only the later "
                       "value is taken; remove one of them\n"
                       "summary: 1 error, 1 warning (configuration checked): the run would fail\n");
  for (const char* part : {"Sup3r", "Secret"}) EXPECT_THAT(r.out, Not(HasSubstr(part)));
}

// A URL that holds the API's path: the warning says where the requests go, and they do go there.
TEST_F(CheckCommand, TheApisPathInTheUrlIsDoubledOnTheWire) {
  WriteConfig(server.HttpUrl() + "/_matrix/client");
  server.Script(R"([{"path":"/_matrix/client/_matrix/","status":404,)"
                R"("json":{"errcode":"M_UNRECOGNIZED","error":"Unrecognized request"}}])");
  ProcessResult r = Check({"--login"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() + "warning: bot.homeserver_url \"" + server.HttpUrl() +
                       "/_matrix/client\" holds the path \"/_matrix/client\", which every request goes below, so the "
                       "login would go to \"" +
                       server.HttpUrl() +
                       "/_matrix/client/_matrix/client/r0/login\"; write homeserver_url: " + server.HttpUrl() +
                       "\n"
                       "error: failed to POST /_matrix/client/_matrix/client/r0/login: M_UNRECOGNIZED (HTTP 404): "
                       "Unrecognized request; check that homeserver_url names the homeserver itself\n"
                       "summary: 1 error, 1 warning (configuration and login checked): the run would fail\n");
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /_matrix/client/_matrix/client/r0/login"});
}

// Refused on the way to the file, the check names where, for whom, and what to run. As root it runs
// the check as nobody, for whom root's own modes bar the way; as another user, modes that bar the
// owner do.
TEST_F(CheckCommand, APermissionDeniedNamesTheDirectoryTheUserAndTheFile) {
  const bool root = ::geteuid() == 0;
  const unsigned user = root ? 65534 : ::geteuid();
  const passwd* entry = getpwuid(user);
  ASSERT_NE(entry, nullptr);
  const std::string name = entry->pw_name;
  const std::string owner = root ? "root" : name;
  const std::string dir = std::filesystem::canonical(tree.tree.Root()).string() + "/quenbrook";
  const std::string file = dir + "/config.yaml";
  // The way to the working directory stays open to the user.
  for (const std::string& open : {tree.tree.Root(), tree.workDir}) ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const mode_t barredDir = root ? 0700 : 0600;
  const mode_t barredFile = root ? 0600 : 0200;
  struct Case {
    const char* name;
    mode_t dirMode, fileMode;
    std::string want;
  } cases[] = {
      {"the directory may not be entered", barredDir, 0600,
       "error: failed to load yaml file open ../quenbrook/config.yaml: permission denied; " + name +
           ", who runs this check, may not enter the directory " + dir + " (owner " + owner + ", mode 0" +
           (root ? "700" : "600") + ") on the way to " + file +
           "; run the check as the user that runs vplan-post, and if that is " + name + ": chown " + name + " " + dir +
           "; chmod 700 " + dir},
      {"the file may not be read", 0755, barredFile,
       "error: failed to load yaml file open ../quenbrook/config.yaml: permission denied; " + name +
           ", who runs this check, may not read " + file + " (owner " + owner + ", mode 0" + (root ? "600" : "200") +
           "); run the check as the user that runs vplan-post, and if that is " + name + ": chown " + name + " " +
           file + "; chmod 600 " + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    if (root) options.userId = user;
    ProcessResult r = testsupport::RunProcess({VPLAN_POST_CHECK_BINARY}, options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, ConfigLine() + c.want + "\nsummary: 1 error (configuration checked): the run would fail\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
}

TEST_F(CheckCommand, AMissingConfigurationIsTheProgramsFatalLine) {
  std::filesystem::remove(tree.tree.Root() + "/quenbrook/config.yaml");
  ProcessResult r = Check({"--login"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() +
                       "error: failed to load yaml file open ../quenbrook/config.yaml: no such file or directory; "
                       "create it from /usr/share/doc/vplan-post/config.example.yaml, or run from the working "
                       "directory that the program runs in\n"
                       "login: not tried: the program would not get past its configuration\n"
                       "summary: 1 error (configuration and login checked): the run would fail\n");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CheckCommand, LoginLooksUpTheRoomAndLogsOut) {
  Script(R"(["!other:hs1","!Ab12:hs1"])");
  ProcessResult r = Check({"--login"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(r.out, ConfigLine() +
                       "login: logged in as @bot:homeserver.test with device TESTDEVICE\n"
                       "login: the bot has joined !Ab12:hs1\n"
                       "login: logged out: the check leaves no token or device behind\n"
                       "summary: all is well (configuration and login checked)\n");
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The program's own login, byte for byte.
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /_matrix/client/r0/login");
  EXPECT_EQ(requests[0].body, R"({"type":"m.login.password","identifier":{"type":"m.id.user","user":"vplan"},)"
                              R"("password":"pa ss\u0026\u003cword\u003e"})");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /_matrix/client/r0/joined_rooms");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /_matrix/client/r0/logout");
  EXPECT_EQ(requests[2].Header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[2].body, "{}");
}

TEST_F(CheckCommand, LoginWithTheConfiguredDevice) {
  WriteConfig(server.HttpUrl(), "  device_id: VPLANPOST\n");
  Script(R"(["!Ab12:hs1"])");
  ProcessResult r = Check({"--login"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"type":"m.login.password","identifier":{"type":"m.id.user","user":"vplan"},)"
                              R"("password":"pa ss\u0026\u003cword\u003e","device_id":"VPLANPOST"})");
}

TEST_F(CheckCommand, LoginFailuresInTheProgramsWords) {
  struct Case {
    const char* name;
    std::string rooms;
    std::string rule;                    // put before the default answers
    std::vector<std::string> wantLines;  // between the configuration line and the summary
    std::vector<std::string> wantRequests;
  } cases[] = {
      {"the password is refused",
       "[]",
       R"({"method":"POST","path":"/login","status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}},)",
       {"error: failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password; check user and "
        "password"},
       {"POST /_matrix/client/r0/login"}},
      {"a rate limit, with the wait it asks for",
       "[]",
       R"({"method":"POST","path":"/login","status":429,)"
       R"("json":{"errcode":"M_LIMIT_EXCEEDED","error":"Too Many Requests","retry_after_ms":2500}},)",
       {"error: failed to POST /_matrix/client/r0/login: M_LIMIT_EXCEEDED (HTTP 429): Too Many Requests; the "
        "homeserver limits how often it may be asked (a rate limit, no fault of the configuration) and asks to wait "
        "2500 ms (retry_after_ms); run the check again after that"},
       {"POST /_matrix/client/r0/login"}},
      {"a rate limit whose wait is no whole number",
       "[]",
       R"({"method":"POST","path":"/login","status":429,)"
       R"("json":{"errcode":"M_LIMIT_EXCEEDED","error":"slow down","retry_after_ms":-1.5e3}},)",
       {"error: failed to POST /_matrix/client/r0/login: M_LIMIT_EXCEEDED (HTTP 429): slow down; the homeserver "
        "limits how often it may be asked (a rate limit, no fault of the configuration); wait a while, then run the "
        "check again"},
       {"POST /_matrix/client/r0/login"}},
      {"a 429 without an error object",
       "[]",
       R"({"method":"POST","path":"/login","status":429,"body":"<html>slow</html>"},)",
       {"error: failed to POST /_matrix/client/r0/login: 429 Too Many Requests; the homeserver limits how often it "
        "may be asked (a rate limit, no fault of the configuration); wait a while, then run the check again"},
       {"POST /_matrix/client/r0/login"}},
      {"the room is not joined",
       R"(["!other:hs1"])",
       "",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE",
        "error: the bot has not joined the room \"!Ab12:hs1\" (it is in 1 room), so the post would be refused; invite "
        "@bot:homeserver.test to the room and let it join, or correct room_id",
        "login: logged out: the check leaves no token or device behind"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
      {"the rooms cannot be listed",
       "[]",
       R"({"method":"GET","path":"/joined_rooms","status":502,"body":"<html>gateway</html>"},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE",
        "error: failed to GET /_matrix/client/r0/joined_rooms: 502 Bad Gateway; the homeserver did not list the bot's "
        "rooms",
        "login: logged out: the check leaves no token or device behind"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
      {"the rooms cannot be listed for a rate limit",
       "[]",
       R"({"method":"GET","path":"/joined_rooms","status":429,)"
       R"("json":{"errcode":"M_LIMIT_EXCEEDED","error":"Too Many Requests","retry_after_ms":700}},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE",
        "error: failed to GET /_matrix/client/r0/joined_rooms: M_LIMIT_EXCEEDED (HTTP 429): Too Many Requests; the "
        "homeserver did not list the bot's rooms; the homeserver limits how often it may be asked (a rate limit, no "
        "fault of the configuration) and asks to wait 700 ms (retry_after_ms); run the check again after that",
        "login: logged out: the check leaves no token or device behind"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
      {"the logout fails, its text escaped",
       R"(["!Ab12:hs1"])",
       R"({"method":"POST","path":"/logout","status":500,"json":{"errcode":"M_UNKNOWN","error":"no\u001b[2J\nline"}},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE", "login: the bot has joined !Ab12:hs1",
        "error: failed to POST /_matrix/client/r0/logout: M_UNKNOWN (HTTP 500): no\\x1b[2J\\nline; the check's access "
        "token may still be valid: remove its device in the bot account's session list"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
      // A request with the token is never followed to another origin: no list from elsewhere, and no
      // "logged out" for a logout that went elsewhere.
      {"the rooms are listed elsewhere",
       R"(["!Ab12:hs1"])",
       R"({"method":"GET","path":"/joined_rooms","status":302,"headers":[["Location","http://127.0.0.2:9/joined_rooms"]]},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE",
        "error: request error: Get \"" + server.HttpUrl() +
            "/_matrix/client/r0/joined_rooms\": redirect to another origin not followed: 302 to "
            "\"http://127.0.0.2:9\" would re-send the credentials; the homeserver did not list the bot's rooms",
        "login: logged out: the check leaves no token or device behind"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
      {"the logout goes elsewhere",
       R"(["!Ab12:hs1"])",
       R"({"method":"POST","path":"/logout","status":307,"headers":[["Location","http://127.0.0.2:9/logout"]]},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE", "login: the bot has joined !Ab12:hs1",
        "error: request error: Post \"" + server.HttpUrl() +
            "/_matrix/client/r0/logout\": redirect to another origin not followed: 307 to \"http://127.0.0.2:9\" "
            "would re-send the credentials; the check's access token may still be valid: remove its device in the "
            "bot account's session list"},
       {"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms", "POST /_matrix/client/r0/logout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.Requests().size();
    Script(c.rooms, c.rule);
    ProcessResult r = Check({"--login"});
    EXPECT_EQ(r.exitStatus, 1);
    std::string want = ConfigLine();
    for (const std::string& line : c.wantLines) want += line + "\n";
    want += "summary: 1 error (configuration and login checked): the run would fail\n";
    EXPECT_EQ(r.out, want);
    std::vector<std::string> requests = Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    EXPECT_EQ(requests, c.wantRequests);
  }
}

// retry_for is named, and the check itself does not wait: it tells at once what the run would meet.
TEST_F(CheckCommand, RetryForIsNamedAndTheCheckDoesNotWait) {
  WriteConfig(server.HttpUrl(), "  retry_for: 10m\n");
  ProcessResult r = Check({});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, ConfigLine() +
                       "configuration: retry_for 10m: a login or post that gets no reply, 502, 503, 504 or 429 is "
                       "tried again for up to 10m\n"
                       "summary: all is well (configuration checked)\n");

  Script("[]", R"({"method":"POST","path":"/login","status":503},)");
  r = Check({"--login"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("error: failed to POST /_matrix/client/r0/login: 503 Service Unavailable; "));
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /_matrix/client/r0/login"});
}

// Texts of the file and of the homeserver are shown escaped: control characters as \x1b, those that
// show nothing but turn or hide a line as \u202e.
TEST_F(CheckCommand, OutsideTextsAreEscaped) {
  struct Case {
    const char* name;
    std::string urlPath;  // after the test homeserver's address
    std::string roomId;   // as written between double quotes in the file
    std::string rooms;
    std::string rule;                    // put before the default answers
    std::vector<std::string> wantLines;  // between the configuration line and the summary
  } cases[] = {
      {"a right-to-left override in the room ID",
       "",
       R"(!Ab\u202e:hs1)",
       R"(["!Ab12:hs1"])",
       "",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE",
        "error: the bot has not joined the room \"!Ab\\u202e:hs1\" (it is in 1 room), so the post would be refused; "
        "invite @bot:homeserver.test to the room and let it join, or correct room_id",
        "login: logged out: the check leaves no token or device behind"}},
      {"%1b and an override in the URL's path",
       "/a%1b%e2%80%aeb",
       "!Ab12:hs1",
       "[]",
       R"({"method":"POST","path":"/login","status":403,"json":{"errcode":"M_FORBIDDEN","error":"Invalid password"}},)",
       {"error: failed to POST /a\\x1b\\u202eb/_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): Invalid password; "
        "check user and password"}},
      {"a bidi override and a zero-width space from the homeserver",
       "",
       "!Ab12:hs1",
       "[]",
       R"({"method":"POST","path":"/login","status":403,)"
       R"("json":{"errcode":"M_FORBIDDEN","error":"\u202eInvalid\u200b password\u2029"}},)",
       {"error: failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): \\u202eInvalid\\u200b "
        "password\\u2029; check user and password"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(tree.WriteConfig("bot:\n  homeserver_url: \"" + server.HttpUrl() + c.urlPath +
                           "\"\n  user: vplan\n  password: secret\n  room_id: \"" + c.roomId + "\"\n")
              .c_str(),
          0600);
    Script(c.rooms, c.rule);
    ProcessResult r = Check({"--login"});
    EXPECT_EQ(r.exitStatus, 1);
    std::string want = ConfigLine();
    for (const std::string& line : c.wantLines) want += line + "\n";
    want += "summary: 1 error (configuration and login checked): the run would fail\n";
    EXPECT_EQ(r.out, want);
    for (const char* raw : {"\x1b", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x80\xA9"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
  }
}

// The program's fault lines, in the check too, name where the fault is and never a part of the password.
TEST_F(CheckCommand, NoFaultShowsThePassword) {
  const std::string head = "bot:\n  homeserver_url: \"" + server.HttpUrl() + "\"\n  user: vplan\n";
  struct Case {
    const char* name;
    std::string yaml;
    std::string wantLine;
  } cases[] = {
      {"an unquoted password that begins with *", head + "  password: *Sup3rSecret\n",
       "error: failed to unmarshal config yaml: line 4, column 13: unknown anchor referenced; correct that line: "
       "quote a value that holds \": \" or \" #\", or that begins with one of ! & * @ ` % | > ' \" [ {"},
      {"keys run together into one text", "bot:\n  user vplan\n  password Sup3rSecret\n",
       "error: failed to unmarshal config yaml: unmarshal errors: line 2, column 3: cannot unmarshal !!str into "
       "config.Bot; write the keys indented under bot:, one per line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(tree.WriteConfig(c.yaml).c_str(), 0600);
    ProcessResult r = Check({"--login"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, ConfigLine() + c.wantLine +
                         "\nlogin: not tried: the program would not get past its configuration\n"
                         "summary: 1 error (configuration and login checked): the run would fail\n");
    EXPECT_THAT(r.out, Not(HasSubstr("Sup3r")));
  }
  EXPECT_TRUE(Requests().empty());
}

// The check reads an error reply as the program does: a refusal of the largest size, whatever it holds
// beside the error, gives the homeserver's error line under a limit that a success reply fits within.
// (The sanitizers reserve more address space than the limit allows, so their build leaves this out.)
TEST_F(CheckCommand, AnErrorReplyOfAnyShapeIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply to the sanitizer build";
#else
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prlimit;
  const std::size_t largest = std::size_t{16} << 20;
  const std::string head = R"({"errcode":"M_FORBIDDEN","error":"Invalid password")";
  struct Case {
    std::string body, error;
  };
  std::vector<Case> cases;
  // Many small members; deep arrays one after another.
  for (const std::string& unit :
       {std::string(R"(,"m":[1,[],{}])"), R"(,"d":)" + std::string(4000, '[') + std::string(4000, ']')}) {
    std::string members;
    while (head.size() + members.size() + unit.size() + 1 <= largest) members += unit;
    cases.push_back(
        {head + members + std::string(largest - head.size() - members.size() - 1, ' ') + "}", "Invalid password"});
  }
  // One error text of megabytes: shown whole, and the line made without copies of it.
  const std::string text(largest - std::string_view(R"({"errcode":"M_FORBIDDEN","error":""})").size(), 'A');
  cases.push_back({R"({"errcode":"M_FORBIDDEN","error":")" + text + "\"}", text});
  for (const Case& c : cases) {
    ASSERT_EQ(c.body.size(), largest);
    Script("[]", R"({"method":"POST","path":"/login","status":403,"body":)" + testsupport::JsonString(c.body) + "},");
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    const ProcessResult r = testsupport::RunProcess(
        {prlimit, "--as=" + std::to_string(128 << 20), VPLAN_POST_CHECK_BINARY, "--login"}, options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.out == ConfigLine() +
                             "error: failed to POST /_matrix/client/r0/login: M_FORBIDDEN (HTTP 403): " + c.error +
                             "; check user and password\n"
                             "summary: 1 error (configuration and login checked): the run would fail\n")
        << r.out.substr(0, 300);
    EXPECT_EQ(r.err, "");
  }
#endif
}

// The check's transport reads the certificate file as the program's does: a FIFO never holds it.
TEST_F(CheckCommand, ACertificateFileThatIsAFifoIsNamed) {
  testsupport::TempTree files;
  const std::string fifo = files.Root() + "/ca.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteConfig(server.HttpsUrl());
  testsupport::ProcessOptions options;
  options.workingDirectory = tree.workDir;
  options.env["SSL_CERT_FILE"] = fifo;
  options.timeoutSeconds = 30;
  const ProcessResult r = testsupport::RunProcess({VPLAN_POST_CHECK_BINARY, "--login"}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() + "error: request error: Post \"" + server.HttpsUrl() +
                       "/_matrix/client/r0/login\": TLS: the trusted certificates could not be read: read " + fifo +
                       ": not a regular file; check homeserver_url, the network, the proxy variables and the "
                       "certificate authorities\n"
                       "summary: 1 error (configuration and login checked): the run would fail\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CheckCommand, PreviewShowsTheMessageAndPostsNothing) {
  Script(R"(["!Ab12:hs1"])");
  ProcessResult r = Check({"--login", "--preview", Plan(R"([{"hour":"3","class":"7b"}])"), "-"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("preview: today: 1 entry, next day: no entries\n"
                               "preview: the plain text (body) it would post:\n"
                               "  **Vertretung - Heute**\n"
                               "  Stunde: **3**\n"
                               "  Klasse: **7b**\n"));
  EXPECT_THAT(r.out, HasSubstr("preview: the HTML (formatted_body) it would post:\n"
                               "  <b>Vertretung - Heute</b><br>Stunde: <b>3</b><br>Klasse: <b>7b</b><br>"));
  EXPECT_THAT(r.out, HasSubstr("summary: all is well (configuration, login and preview checked)\n"));
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"POST /_matrix/client/r0/login", "GET /_matrix/client/r0/joined_rooms",
                                      "POST /_matrix/client/r0/logout"}));

  // A plan too large for one message: in how many it would go out, each shown; an entry too large
  // alone is a warning.
  std::string many = "[";
  for (int i = 0; i < 400; ++i) many += std::string(i ? "," : "") + R"({"hour":"1","note":"Raumwechsel"})";
  r = Check({"--preview", Plan(many + "]"), Plan(R"([{"hour":"2","note":")" + std::string(90000, 'x') + R"("}])")});
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("warning: entry 1 of the next day's plan (hour \"2\", class \"\") does not fit in one "
                        "message: its longest fields are shortened\n"
                        "preview: the plan is too large for one message: it would go out in 3 messages, each day "
                        "in messages of its own\n"
                        "preview: message 1 of 3, the plain text (body) it would post:\n"
                        "  **Vertretung - Heute**\n"));
  EXPECT_THAT(r.out, HasSubstr("preview: message 2 of 3, the plain text (body) it would post:\n"
                               "  **Vertretung - Heute (Fortsetzung)**\n"));
  EXPECT_THAT(r.out, HasSubstr("preview: message 3 of 3, the HTML (formatted_body) it would post:\n"
                               "  <br><b>Vertretung - N\xC3\xA4"
                               "chster Tag</b><br>Stunde: <b>2</b>"));

  // Without --login the preview sends nothing at all.
  const std::size_t before = server.Requests().size();
  r = Check({"--preview", "-", "not base64"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("error: the next day's plan: illegal base64 data at input byte 3; "));
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace
