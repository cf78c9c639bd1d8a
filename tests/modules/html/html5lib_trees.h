// The html5lib tree-construction tests as data: the .dat files and the tests in each, for the tests
// that hold the tree builder (and what reads its trees) to them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace html::testing {

namespace fs = std::filesystem;

inline fs::path TreeConstructionDir() {
  return fs::path(VPLAN_SHARED_DIR) / "testdata" / "html5lib-tests" / "tree-construction";
}

// Whether the tests run under CI, where missing test data fails instead of skipping.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The .dat files, sorted; none when the folder is missing.
inline std::vector<fs::path> TreeConstructionFiles() {
  std::vector<fs::path> files;
  if (!fs::is_directory(TreeConstructionDir())) return files;
  for (const auto& e : fs::directory_iterator(TreeConstructionDir())) {
    if (e.path().extension() == ".dat") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct TreeTest {
  std::string data;
  std::string document;
  bool fragment = false;
  bool scriptOff = false;
};

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A .dat file is a series of tests, each starting with a "#data" line and made of sections headed
// by "#name" lines. The data and the document run up to the next section; the blank line that
// separates tests is not part of either.
inline std::vector<TreeTest> ReadTests(const std::string& text) {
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

}  // namespace html::testing
