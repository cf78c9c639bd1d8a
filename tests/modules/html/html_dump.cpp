// Test tool: parses documents from standard input, separated by U+001E, and writes each tree in the
// html5lib test format, checked for the tree invariants, separated the same way.
#include <iostream>
#include <iterator>
#include <string>

#include "modules/html/html.h"
#include "tests/modules/html/tree_check.h"
#include "tests/modules/html/tree_dump.h"

int main(int argc, char** argv) {
  const bool scripting = !(argc > 1 && std::string(argv[1]) == "--scripting-off");
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (pos <= input.size()) {
    size_t end = input.find('\x1e', pos);
    if (end == std::string::npos) end = input.size();
    const html::Document doc =
        html::Document::Parse(std::string_view(input).substr(pos, end - pos), {.scripting = scripting});
    std::cout << html::testing::DumpTree(doc.Root());
    const std::string broken = html::testing::CheckTree(doc.Root());
    if (!broken.empty()) std::cout << "BROKEN: " << broken << "\n";
    std::cout << '\x1e';
    pos = end + 1;
  }
}
