// Builds the document tree of a whole text by the tree construction of the HTML standard.
//
// The tree is the standard's, with two bounds that only hostile input reaches (no html5lib tree
// construction test does):
//   - The list of active formatting elements holds at most kFormattingListLimit elements after its
//     last marker. Pushing one more forgets the earliest of them, as the three-of-a-kind rule
//     forgets the earliest of four alike: it stays open but is no longer re-opened, and its end
//     tag closes it as an ordinary element. So every step on that list costs a bounded time.
//   - Re-opening formatting elements ("reconstruct the active formatting elements") creates at
//     most kReopenFloor elements plus one per byte of the text over a whole parse. Thousands of
//     distinct open formatting elements that every later paragraph re-opens would otherwise grow
//     the tree with the square of the text's length. Once the allowance is spent, content goes
//     into the current node without re-opened elements around it.
//   - Taking elements out of the middle of the stack of open elements, and what that changes for the
//     entries above them, has an allowance of kStackWorkFloor steps plus kStackWorkPerByte per byte
//     of the text (a step is one entry looked at or rewritten). The adoption agency does nearly all
//     of it; once the allowance is spent it leaves the stack as it is (the end tag is ignored), and
//     an "a" start tag no longer takes the open "a" before it off the stack.
// The same holds for mirroring the selected option into a "selectedcontent" element: its work
// (walking and cloning) has an allowance of kSelectedContentFloor steps plus eight per byte.
// Everything else is linear in the text: what the scope checks need is kept up to date as elements
// are pushed and popped, and nothing walks the whole stack of open elements per token. Handing
// finished content to a consumer (html.h, consumer.cpp) costs about what the tree keeps each time,
// and the next hand-over waits until at least as many nodes are new.
#pragma once

#include <cstddef>
#include <string_view>

#include "modules/html/html.h"
#include "modules/html/tree.h"

namespace html::detail {

inline constexpr size_t kFormattingListLimit = 64;
inline constexpr size_t kReopenFloor = 16384;
inline constexpr size_t kSelectedContentFloor = 65536;
inline constexpr size_t kStackWorkFloor = 1 << 20;
inline constexpr size_t kStackWorkPerByte = 16;

// Fills an empty tree from the text, which must be well-formed UTF-8.
void BuildTree(std::string_view text, const ParseOptions& options, Tree& tree);

}  // namespace html::detail
