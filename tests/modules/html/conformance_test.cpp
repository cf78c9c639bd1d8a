// The adapter's tree against the html5lib tree-construction tests (whole documents, scripting on).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/html/html.h"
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
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  std::string section;
  std::string* body = nullptr;
  // The data ends before the line break that precedes the next section.
  auto finish = [&] {
    if (body != nullptr && !body->empty() && body->back() == '\n') body->pop_back();
  };
  for (const std::string& l : lines) {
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

TEST(HtmlConformance, WholeDocumentsWithScriptingMatchExceptKnownGaps) {
  const fs::path dir = kTestData / "tree-construction";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no html5lib tests at " << dir;

  std::set<std::string> known;
  {
    std::istringstream in(ReadFile(kTestData / "known-parser-gaps.txt"));
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l[0] != '#') known.insert(l);
    }
  }

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".dat") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int run = 0;
  int passed = 0;
  std::vector<std::string> newlyPassing;
  for (const fs::path& f : files) {
    const std::vector<TreeTest> tests = ReadTests(ReadFile(f));
    for (size_t i = 0; i < tests.size(); ++i) {
      const TreeTest& t = tests[i];
      if (t.fragment || t.scriptOff) continue;
      ++run;
      const std::string id = f.filename().string() + " " + std::to_string(i);
      const html::Document doc = html::Document::Parse(t.data);
      std::string got = html::testing::DumpTree(doc.Root());
      while (!got.empty() && got.back() == '\n') got.pop_back();
      const bool ok = got == t.document;
      const bool gap = known.count(id) > 0;
      if (ok) ++passed;
      if (ok && gap) newlyPassing.push_back(id);
      if (!ok && !gap) {
        ADD_FAILURE() << id << "\n#data\n" << t.data << "\nwant:\n" << t.document << "\ngot:\n" << got;
      }
    }
  }
  for (const std::string& id : newlyPassing) {
    ADD_FAILURE() << id << " passes now: remove it from known-parser-gaps.txt";
  }
  std::cout << "html5lib whole-document tests: " << passed << " of " << run << " match\n";
}

}  // namespace
