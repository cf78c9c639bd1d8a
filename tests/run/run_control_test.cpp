// The program as its callers meet it: the argument-count line, the configuration's fatal lines, exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace {

using testsupport::ProcessResult;
using testsupport::ProgramTree;
using testsupport::RunProcess;

// Each log line is "YYYY/MM/DD HH:MM:SS " followed by its text.
const std::regex Stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Strips the date and time from the one line expected on standard error.
std::string LineText(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, Stamp)) return "<no date and time in: " + err + ">";
  return err.substr(m.length(0));
}

ProcessResult RunProgram(const ProgramTree& tree, std::vector<std::string> args) {
  args.insert(args.begin(), VPLAN_POST_BINARY);
  testsupport::ProcessOptions options;
  options.workingDirectory = tree.workDir;
  return RunProcess(args, options);
}

const char* const ValidConfig =
    "bot:\n"
    "  homeserver_url: http://127.0.0.1:9\n"
    "  user: vplan\n"
    "  password: secret\n"
    "  room_id: \"!room:example.org\"\n";

TEST(RunControl, ArgumentCountOtherThanTwoEndsQuietly) {
  ProgramTree tree;
  tree.WriteConfig(ValidConfig);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {{{}, "1\n"}, {{"-"}, "2\n"}, {{"-", "-", "-"}, "4\n"}, {{"a", "b", "c", "d"}, "5\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ProcessResult r = RunProgram(tree, c.args);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LineText(r.err), c.want);
  }
}

TEST(RunControl, LogLineIsOneDatedLine) {
  ProgramTree tree;
  tree.WriteConfig(ValidConfig);
  ProcessResult r = RunProgram(tree, {});
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 1\n)"))) << r.err;
}

TEST(RunControl, MissingConfigurationIsFatalBeforeAnythingElse) {
  ProgramTree tree;  // no configuration file written
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-", "-"}}) {
    ProcessResult r = RunProgram(tree, args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LineText(r.err),
              "failed to load yaml file open ../quenbrook/config.yaml: no such file or directory\n");
  }
}

TEST(RunControl, ConfigurationDirectoryIsAReadFailure) {
  ProgramTree tree;
  tree.tree.MakeDir("quenbrook/config.yaml");
  ProcessResult r = RunProgram(tree, {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(LineText(r.err), "failed to load yaml file read ../quenbrook/config.yaml: is a directory\n");
}

// Only a regular file of a bounded size is read: a FIFO would hang the run, a device never end it.
TEST(RunControl, ConfigurationThatIsNoRegularFileOrTooLargeFailsAtOnce) {
  const std::string notRegular = "failed to load yaml file read ../quenbrook/config.yaml: not a regular file\n";
  const std::string tooLarge = "failed to load yaml file read ../quenbrook/config.yaml: file larger than 1 MiB\n";
  struct Case {
    const char* name;
    std::function<void(const ProgramTree&, const std::string& path)> make;
    std::string want;
  } cases[] = {
      {"a FIFO nobody writes to", [](const ProgramTree&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       notRegular},
      {"a link to /dev/zero", [](const ProgramTree&, const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       notRegular},
      {"a link to /dev/null, which reads as empty", [](const ProgramTree&, const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       notRegular},
      {"one byte over 1 MiB", [](const ProgramTree& t, const std::string&) { t.WriteConfig(std::string((1 << 20) + 1, '#')); },
       tooLarge},
      {"a link to a file that is too large",
       [](const ProgramTree& t, const std::string& p) {
         ASSERT_EQ(symlink(t.tree.Write("big.yaml", "#" + std::string(2 << 20, ' ')).c_str(), p.c_str()), 0);
       },
       tooLarge},
      {"exactly 1 MiB", [](const ProgramTree& t, const std::string&) { t.WriteConfig("#" + std::string((1 << 20) - 1, ' ')); },
       "1\n"},
      {"a link to a regular file",
       [](const ProgramTree& t, const std::string& p) {
         ASSERT_EQ(symlink(t.tree.Write("real.yaml", ValidConfig).c_str(), p.c_str()), 0);
       },
       "1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    tree.tree.MakeDir("quenbrook");
    c.make(tree, tree.tree.Root() + "/quenbrook/config.yaml");
    testsupport::ProcessOptions options;
    options.workingDirectory = tree.workDir;
    options.timeoutSeconds = 20;
    ProcessResult r = RunProcess({VPLAN_POST_BINARY}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, c.want == "1\n" ? 0 : 1);
    EXPECT_EQ(LineText(r.err), c.want);
  }
}

TEST(RunControl, ConfigurationFaultsGiveTheirWholeText) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  } cases[] = {
      {"list as user", "bot:\n  user:\n    - a\n    - b\n",
       "failed to unmarshal config yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string\n"},
      {"two faults", "bot:\n  user: [a]\n  password: {x: 1}\n",
       "failed to unmarshal config yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!map into string\n"},
      {"syntax", "bot:\n  user: a\n   password: b\n",
       "failed to unmarshal config yaml: line 3: mapping values are not allowed in this context\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    tree.WriteConfig(c.yaml);
    ProcessResult r = RunProgram(tree, {"-", "-"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LineText(r.err), c.want);
  }
}

TEST(RunControl, EmptyConfigurationIsAcceptedAtStartUp) {
  ProgramTree tree;
  tree.WriteConfig("");
  ProcessResult r = RunProgram(tree, {"x"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(LineText(r.err), "2\n");
}

}  // namespace
