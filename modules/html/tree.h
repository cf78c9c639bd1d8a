// The storage of a parsed document: every node in one array of small records, every string in one arena.
//
// The densest plans make trees of about 1.5 million nodes, so a node is 24 bytes: its four links,
// its kind, namespace, flags and tag id, and one word of data. Strings (text, comment data, attribute names
// and values) are stored one after the other in one arena, each behind its 32-bit length, and a
// node refers to one by its offset. Elements refer to an attribute list that clones of the element
// (re-opened formatting elements) share.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/html/html.h"

namespace html::detail {

inline constexpr uint32_t kNone = 0xFFFFFFFF;

struct NodeRec {
  uint32_t parent, first, next;
  // The previous sibling; a first child's is its parent's last child, so both ends are at hand.
  uint32_t prev;
  uint8_t kind;   // NodeKind
  uint8_t flags;  // kNsMask: the Namespace; the other bits below
  uint16_t tag;   // Tag
  // Text and comment: the string's offset (for a text in pieces, see kChunked); element: the index
  // of its attribute list header in Tree::attrs, 0 for none; doctype: the index of its record.
  uint32_t data;
};
static_assert(sizeof(NodeRec) == 24);

inline constexpr uint8_t kNsMask = 0x07;
// A text whose pieces are not yet joined: data is the index of its last chunk (see Chunk).
inline constexpr uint8_t kChunked = 0x08;
// An annotation-xml element whose encoding makes it an HTML integration point.
inline constexpr uint8_t kHtmlIntegrationPoint = 0x10;
// An element that is on the list of active formatting elements.
inline constexpr uint8_t kInFormattingList = 0x20;

// An attribute, or the header of an element's attribute list: {count, the element's name for
// Tag::Unknown (else 0), 0}, the attributes following it. A doctype record is {name, public id,
// system id} followed by {has public id, has system id, 0}.
struct AttrRec {
  uint32_t name;
  uint32_t value;
  uint32_t ns;
};

// One piece of a text appended to out of order; the chunks of a text form a ring, the node
// pointing at the last.
struct Chunk {
  uint32_t str;
  uint32_t next;
};

// The node array: one mapping that grows by remapping, so a growing tree is never copied (a copy
// would double the peak memory of the largest trees) and a node is one index away.
class NodeStore {
 public:
  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();

  NodeRec& operator[](uint32_t i) { return base_[i]; }
  const NodeRec& operator[](uint32_t i) const { return base_[i]; }
  uint32_t size() const { return size_; }

  uint32_t Add(const NodeRec& r) {
    if (size_ == capacity_) Grow();
    base_[size_] = r;
    return size_++;
  }

 private:
  void Grow();
  NodeRec* base_ = nullptr;
  uint32_t size_ = 0, capacity_ = 0;
};

struct Tree {
  NodeStore nodes;
  std::string arena;
  std::vector<AttrRec> attrs;
  std::vector<Chunk> chunks;

  Tree() {
    arena.assign(4, '\0');  // offset 0: the empty string
    attrs.push_back({});    // index 0: no attributes
  }

  std::string_view Str(uint32_t at) const {
    uint32_t len;
    std::memcpy(&len, arena.data() + at, 4);
    return {arena.data() + at + 4, len};
  }
  uint32_t AddStr(std::string_view s) {
    const auto at = static_cast<uint32_t>(arena.size());
    const auto len = static_cast<uint32_t>(s.size());
    arena.resize(arena.size() + 4 + s.size());
    std::memcpy(arena.data() + at, &len, 4);
    if (!s.empty()) std::memcpy(arena.data() + at + 4, s.data(), s.size());
    tail = at;
    return at;
  }
  // Appends to the string at `at` in place when it is the last one in the arena.
  bool Extend(uint32_t at, std::string_view s) {
    if (at != tail || at == 0) return false;
    uint32_t len;
    std::memcpy(&len, arena.data() + at, 4);
    len += static_cast<uint32_t>(s.size());
    arena.append(s);
    std::memcpy(arena.data() + at, &len, 4);
    return true;
  }
  // The string last added, which Extend may lengthen.
  uint32_t tail = 0;

  Node Handle(uint32_t i) const { return Node(this, i); }
  // For the tree checker of the tests: the tree and the index behind a handle.
  static std::pair<const Tree*, uint32_t> Unwrap(const Node& n) { return {n.tree_, n.index_}; }
};

}  // namespace html::detail
