#include "modules/html/tag.h"

#include <array>
#include <cstddef>

namespace html {
namespace {

constexpr size_t kTagCount = static_cast<size_t>(Tag::Count);

struct Names {
  std::array<std::string_view, kTagCount> html{};
  std::array<std::string_view, kTagCount> svg{};
};

constexpr Names MakeNames() {
  Names n;
  size_t i = 1;
#define VPLAN_TAG_NAME(id, name) n.html[i] = (name), n.svg[i] = (name), ++i;
#define VPLAN_SVG_TAG_NAME(id, name, svgName) n.html[i] = (name), n.svg[i] = (svgName), ++i;
  VPLAN_HTML_TAGS(VPLAN_TAG_NAME, VPLAN_SVG_TAG_NAME)
#undef VPLAN_TAG_NAME
#undef VPLAN_SVG_TAG_NAME
  return n;
}
constexpr Names kNames = MakeNames();

// Open addressing over a power of two well above the number of tags, so a lookup of any name,
// listed or not, compares at most a few entries. Every start and end tag goes through it.
constexpr size_t kSlots = 1024;

constexpr uint32_t Hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h ^ (h >> 15);
}

constexpr std::array<uint16_t, kSlots> MakeSlots() {
  std::array<uint16_t, kSlots> slots{};
  for (size_t t = 1; t < kTagCount; ++t) {
    size_t at = Hash(kNames.html[t]) & (kSlots - 1);
    while (slots[at] != 0) at = (at + 1) & (kSlots - 1);
    slots[at] = static_cast<uint16_t>(t);
  }
  return slots;
}
constexpr std::array<uint16_t, kSlots> kSlotTable = MakeSlots();

// The longest listed name; longer names are unknown without hashing them.
constexpr size_t MaxLength() {
  size_t m = 0;
  for (size_t i = 0; i < kTagCount; ++i) m = kNames.html[i].size() > m ? kNames.html[i].size() : m;
  return m;
}
constexpr size_t kMaxLength = MaxLength();

constexpr std::array<uint16_t, 26 * 27> MakeShortTable() {
  std::array<uint16_t, 26 * 27> t{};
  for (size_t i = 1; i < kTagCount; ++i) {
    const std::string_view n = kNames.html[i];
    if (n.size() > 2 || n[0] < 'a' || n[0] > 'z') continue;
    if (n.size() == 2 && (n[1] < 'a' || n[1] > 'z') && (n[1] < '1' || n[1] > '6')) continue;
    const size_t second = n.size() == 1 ? 0 : n[1] >= 'a' ? static_cast<size_t>(n[1] - 'a' + 1) : 0;
    if (n.size() == 2 && second == 0) continue;  // h1 to h6 go through the hash
    t[static_cast<size_t>(n[0] - 'a') * 27 + second] = static_cast<uint16_t>(i);
  }
  return t;
}
}  // namespace

namespace detail {
extern const std::array<uint16_t, 26 * 27> kShortTags = MakeShortTable();
}  // namespace detail

Tag detail::LookupLongTag(std::string_view name) {
  if (name.empty() || name.size() > kMaxLength) return Tag::Unknown;
  for (size_t at = Hash(name) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const uint16_t t = kSlotTable[at];
    if (t == 0) return Tag::Unknown;
    if (kNames.html[t] == name) return static_cast<Tag>(t);
  }
}

std::string_view TagName(Tag tag) { return kNames.html[static_cast<size_t>(tag)]; }

std::string_view SvgTagName(Tag tag) { return kNames.svg[static_cast<size_t>(tag)]; }

}  // namespace html
