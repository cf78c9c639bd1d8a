// Finds the HTML standard's named character reference that a text begins with.
#pragma once

#include <cstddef>
#include <string_view>

namespace html {

struct NamedReferenceMatch {
  // Bytes of the name matched (with its ";" when the name has one); 0 when no name matches.
  std::size_t length = 0;
  // The characters the name stands for, UTF-8.
  std::string_view value;
};

// The longest name of the standard's table that `text` (what follows the "&") begins with. Reads at
// most as many bytes as the longest name has, and allocates nothing.
NamedReferenceMatch MatchNamedReference(std::string_view text);

}  // namespace html
