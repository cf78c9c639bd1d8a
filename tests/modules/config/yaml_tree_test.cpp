/*
 * Checks the node tree that ComposeFirstDocument builds from YAML text, along with its limits. The
 * structure tests flatten a tree with Dump and compare the whole string, so a change to Dump's
 * format breaks their expected text. The remaining tests look at the root index, the node count or
 * the error text. Each test confirms success or failure before it touches the value or the error.
 */
#include "modules/config/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/config/yaml_resolve.h"

namespace config {
namespace {

std::string Kind(NodeKind kind) {
  switch (kind) {
    case NodeKind::Document: return "doc";
    case NodeKind::Mapping: return "map";
    case NodeKind::Sequence: return "seq";
    case NodeKind::Scalar: return "scalar";
    case NodeKind::Alias: return "alias";
  }
  return "?";
}

// One line per node in document order: kind, line, tag, anchor, value,
// implicit flag, and for aliases the index of the node they name.
std::string Dump(const Tree& tree) {
  std::string out;
  // An explicit stack of node index and depth replaces recursion. The root is read without a
  // check, so the tree must hold a document.
  std::vector<std::pair<std::uint32_t, int>> stack{{tree.Root(), 0}};
  while (!stack.empty()) {
    // Copies the entry, since pop_back would leave a reference dangling.
    auto [index, depth] = stack.back();
    stack.pop_back();
    const Node& node = tree.At(index);
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + Kind(node.kind) + " @" + std::to_string(node.line);
    if (!tree.Tag(node).empty()) out += " tag=" + std::string(tree.Tag(node));
    if (node.anchor.size != 0) out += " &" + std::string(tree.Text(node.anchor));
    if (node.kind == NodeKind::Scalar)
      out += " [" + std::string(tree.Value(node)) + "]" + (node.implicit ? " plain" : "");
    // Prints the target's index and does not follow it, so an alias to an enclosing node cannot
    // loop.
    if (node.kind == NodeKind::Alias) out += " *" + std::string(tree.Value(node)) + "->" + std::to_string(node.target);
    out += "\n";
    auto children = tree.Children(node);
    // Pushed in reverse so that the first child is popped first, which gives document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out;
}

TEST(ComposeFirstDocument, BuildsTheNodeTree) {
  // Lines count from 0, and so do node indexes in dump order: document 0, outer map 1, base 2, the
  // &b map 3, hence *b->3. The merge key stays an ordinary scalar with an alias beside it.
  auto tree = ComposeFirstDocument(
      "base: &b {user: u}\n"
      "bot:\n"
      "  <<: *b\n"
      "  password: 'quoted'\n"
      "  room_id: !!str 12\n"
      "  list: [&i x, *i]\n");
  // Must stop the test on failure, because the next statement reads the value.
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ(Dump(tree.value()),
            "doc @0\n"
            "  map @0\n"
            "    scalar @0 [base] plain\n"
            "    map @0 &b\n"
            "      scalar @0 [user] plain\n"
            "      scalar @0 [u] plain\n"
            "    scalar @1 [bot] plain\n"
            "    map @2\n"
            "      scalar @2 [<<] plain\n"
            "      alias @2 *b->3\n"
            "      scalar @3 [password] plain\n"
            "      scalar @3 [quoted]\n"
            "      scalar @4 [room_id] plain\n"
            "      scalar @4 tag=tag:yaml.org,2002:str [12]\n"
            "      scalar @5 [list] plain\n"
            "      seq @5\n"
            "        scalar @5 &i [x] plain\n"
            "        alias @5 *i->16\n");
}

TEST(ComposeFirstDocument, AnAnchorIsKnownInsideItsOwnCollection) {
  // The alias names sequence 3, which is still open when *x is read, so the anchor must be
  // registered before the children.
  auto tree = ComposeFirstDocument("a: &x [*x]\n");
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ(Dump(tree.value()),
            "doc @0\n"
            "  map @0\n"
            "    scalar @0 [a] plain\n"
            "    seq @0 &x\n"
            "      alias @0 *x->3\n");
}

TEST(ComposeFirstDocument, EmptyStreamsHoldNoDocument) {
  // No document is a success with kNoNode as root, not an error.
  for (const char* text : {"", "\n", "# only a comment\n"}) {
    SCOPED_TRACE(text);
    auto tree = ComposeFirstDocument(text);
    ASSERT_TRUE(tree.has_value()) << tree.error().Text();
    EXPECT_EQ(tree.value().Root(), kNoNode);
  }
}

TEST(ComposeFirstDocument, StopsAfterTheFirstDocument) {
  auto tree = ComposeFirstDocument("--- a\n--- [b, c]\n");
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ(Dump(tree.value()), "doc @0\n  scalar @0 [a] plain\n");
}

// Thousands of levels must cost heap, not stack (also under the sanitizers,
// whose frames are much larger).
TEST(ComposeFirstDocument, DeepNestingUsesNoStack) {
  std::string flow = std::string(10000, '[') + std::string(10000, ']');
  auto tree = ComposeFirstDocument(flow);
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  // 10000 sequences plus the document node.
  EXPECT_EQ(tree.value().Size(), 10001u);

  std::string block;
  for (int i = 0; i < 10000; ++i) block += "- ";
  block += "x\n";
  auto deepBlock = ComposeFirstDocument(block);
  ASSERT_TRUE(deepBlock.has_value()) << deepBlock.error().Text();
  // One more than the flow case, for the scalar x.
  EXPECT_EQ(deepBlock.value().Size(), 10002u);
}

TEST(ComposeFirstDocument, DepthIsBounded) {
  struct Case {
    const char* name;
    std::string text;
    // The expected error text; empty means composing must succeed.
    std::string want;
  } cases[] = {
      {"flow one too deep", std::string(10001, '[') + std::string(10001, ']'), "yaml: exceeded max depth of 10000"},
      {"block one too deep",
       [] {
         std::string s;
         for (int i = 0; i < 10001; ++i) s += "- ";
         return s + "x\n";
       }(),
       "yaml: exceeded max depth of 10000"},
      {"single-pair mappings in flow sequences open no level",
       [] {
         std::string s;
         // Each round nests a sequence and a single-pair mapping, 12000 collections in total. That
         // passes the limit of 10000 unless the mappings go uncounted.
         for (int i = 0; i < 6000; ++i) s += "[a: ";
         return s + "x" + std::string(6000, ']');
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = ComposeFirstDocument(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(tree.has_value()) << tree.error().Text();
    } else {
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(tree.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace config
