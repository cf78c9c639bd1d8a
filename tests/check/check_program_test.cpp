// vplan-post-check as administrators run it: against the local test homeserver for --login, with plans
// for --preview, and never posting anything or printing a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

  WriteConfig("http://bot:urlSECRET@matrix.example.org", "  pasword: x\n");
  r = Check({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, ConfigLine() +
                       "warning: bot.homeserver_url \"http://bot:***@matrix.example.org\" is plain http to "
                       "\"matrix.example.org\": the password and the access token would travel unencrypted; write "
                       "homeserver_url: https://bot:***@matrix.example.org\n"
                       "warning: line 6: unknown key \"pasword\" under bot: is ignored; write password: instead\n"
                       "summary: 2 warnings (configuration checked): the run would work, but see the warnings\n");
  EXPECT_TRUE(Requests().empty());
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
      {"the logout fails, its text escaped",
       R"(["!Ab12:hs1"])",
       R"({"method":"POST","path":"/logout","status":500,"json":{"errcode":"M_UNKNOWN","error":"no\u001b[2J\nline"}},)",
       {"login: logged in as @bot:homeserver.test with device TESTDEVICE", "login: the bot has joined !Ab12:hs1",
        "error: failed to POST /_matrix/client/r0/logout: M_UNKNOWN (HTTP 500): no\\x1b[2J\\nline; the check's access "
        "token may still be valid: remove its device in the bot account's session list"},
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

  // Without --login the preview sends nothing at all.
  const std::size_t before = server.Requests().size();
  r = Check({"--preview", "-", "not base64"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("error: the next day's plan: illegal base64 data at input byte 3; "));
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace
