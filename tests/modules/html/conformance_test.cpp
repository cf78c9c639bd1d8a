// The tree builder against the html5lib tree-construction tests: every whole-document test, with the
// scripting flag as each test asks (set unless it says "#script-off").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/html/html.h"
#include "tests/modules/html/tree_check.h"
#include "tests/modules/html/tree_dump.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTestData = fs::path(VPLAN_SHARED_DIR) / "testdata" / "html5lib-tests";

struct TreeTest {
  std::string data;
  std::string document;
  bool fragment = false;
  bool scriptOff = false;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A .dat file is a series of tests, each starting with a "#data" line and made of sections headed
// by "#name" lines. The data and the document run up to the next section; the blank line that
// separates tests is not part of either.
std::vector<TreeTest> ReadTests(const std::string& text) {
  std::vector<TreeTest> tests;
  std::string section;
  std::string* body = nullptr;
  auto finish = [&] {
    if (body != nullptr && !body->empty() && body->back() == '\n') body->pop_back();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string l = text.substr(pos, nl - pos);
    pos = nl + 1;
    const bool header = l == "#data" || l == "#errors" || l == "#new-errors" || l == "#document" ||
                        l == "#document-fragment" || l == "#script-off" || l == "#script-on";
    if (header) {
      if (section == "#data") finish();
      section = l;
      body = nullptr;
      if (l == "#data") {
        tests.emplace_back();
        body = &tests.back().data;
      } else if (l == "#document") {
        body = &tests.back().document;
      } else if (l == "#document-fragment") {
        tests.back().fragment = true;
      } else if (l == "#script-off") {
        tests.back().scriptOff = true;
      }
      continue;
    }
    if (body != nullptr) {
      *body += l;
      *body += '\n';
    }
  }
  // Documents are compared without the blank lines that end them.
  for (TreeTest& t : tests) {
    while (!t.document.empty() && t.document.back() == '\n') t.document.pop_back();
  }
  return tests;
}

TEST(HtmlConformance, EveryWholeDocumentTestBuildsTheExpectedTree) {
  const fs::path dir = kTestData / "tree-construction";
  if (!fs::is_directory(dir)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no html5lib tests at " << dir;
    GTEST_SKIP() << "no html5lib tests at " << dir;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".dat") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int run = 0, passed = 0;
  for (const fs::path& f : files) {
    const std::vector<TreeTest> tests = ReadTests(ReadFile(f));
    int fileRun = 0, filePassed = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
      const TreeTest& t = tests[i];
      if (t.fragment) continue;
      ++fileRun;
      const html::Document doc = html::Document::Parse(t.data, {.scripting = !t.scriptOff});
      std::string got = html::testing::DumpTree(doc.Root());
      while (!got.empty() && got.back() == '\n') got.pop_back();
      const std::string broken = html::testing::CheckTree(doc.Root());
      if (got == t.document && broken.empty()) {
        ++filePassed;
        continue;
      }
      ADD_FAILURE() << f.filename().string() << " " << i << (t.scriptOff ? " (scripting off)" : "") << "\n#data\n"
                    << t.data << "\nwant:\n"
                    << t.document << "\ngot:\n"
                    << got << "\n"
                    << broken;
    }
    std::cout << f.filename().string() << ": " << filePassed << " of " << fileRun << "\n";
    run += fileRun;
    passed += filePassed;
  }
  std::cout << "html5lib whole-document tests: " << passed << " of " << run << " pass\n";
}

}  // namespace
