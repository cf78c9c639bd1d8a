// The selectedcontent element: the content of a select's selected option mirrored into it.
#include "modules/html/tree_builder_impl.h"

namespace html::detail {

// The select an option belongs to: its nearest select ancestor, unless a datalist, hr or option
// lies between, or two optgroups do.
uint32_t Builder::NearestSelect(uint32_t option) {
  bool optgroup = false;
  for (uint32_t a = Rec(option).parent; a != kNone && a != 0; a = Rec(a).parent) {
    if (selectedContentBudget_ == 0) return kNone;
    --selectedContentBudget_;
    if (NsOf(a) != Namespace::Html) continue;
    switch (TagOf(a)) {
      case Tag::Datalist:
      case Tag::Hr:
      case Tag::Option: return kNone;
      case Tag::Optgroup:
        if (optgroup) return kNone;
        optgroup = true;
        break;
      case Tag::Select: return a;
      default: break;
    }
  }
  return kNone;
}

// An option just inserted takes part in its select's choice of the selected option: one with the
// "selected" attribute is chosen, else the first enabled one when there is no choice yet.
void Builder::OptionInserted(uint32_t option) {
  if (selectedContentBudget_ == 0) return;
  const uint32_t select = NearestSelect(option);
  if (select == kNone || HasAttribute(select, "multiple")) return;
  if (const uint32_t h = tree_.AttrHeader(select); h != 0) {
    for (uint32_t i = 0; i < tree_.attrs[h].name; ++i) {
      const AttrRec& a = tree_.attrs[h + 1 + i];
      if (tree_.Str(a.name) != "size") continue;
      const std::string_view v = tree_.Str(a.value);
      size_t p = LeadingWhitespace(v);
      uint64_t size = 0;
      bool digits = false;
      for (; p < v.size() && v[p] >= '0' && v[p] <= '9'; ++p) {
        digits = true;
        size = std::min<uint64_t>(size * 10 + static_cast<uint64_t>(v[p] - '0'), 1000000);
      }
      if (digits && size > 1) return;  // a list box chooses nothing of its own
    }
  }
  SelectState& s = selects_[select];
  if (HasAttribute(option, "selected")) {
    s.selected = option;
    return;
  }
  if (s.selected != kNone) return;
  bool disabled = HasAttribute(option, "disabled");
  const uint32_t parent = Rec(option).parent;
  if (parent != kNone && IsHtml(parent, Tag::Optgroup) && HasAttribute(parent, "disabled")) disabled = true;
  if (!disabled) s.selected = option;
}

uint32_t Builder::CloneTree(uint32_t n) {
  const NodeRec r = Rec(n);
  switch (static_cast<NodeKind>(r.kind)) {
    case NodeKind::Element: return CloneElement(n);
    case NodeKind::Comment: return NewLeaf(NodeKind::Comment, tree_.AddStr(tree_.TextOf(r)));
    default: break;
  }
  if ((r.flags & kChunked) == 0) {
    scratch_.assign(tree_.TextOf(r));
    return NewText(scratch_);
  }
  JoinChunks(r);
  return NewText(scratch_);
}

// An option's content is mirrored into its select's first selectedcontent element when the option
// is the selected one and closes.
void Builder::OptionPopped(uint32_t option) {
  if (selectedContentBudget_ == 0) return;
  const uint32_t select = NearestSelect(option);
  if (select == kNone || HasAttribute(select, "multiple")) return;
  auto it = selects_.find(select);
  if (it == selects_.end() || it->second.selected != option) return;
  // The first selectedcontent descendant of the select, in tree order, not inside a nested select.
  uint32_t target = kNone;
  for (uint32_t n = Rec(select).first; n != kNone;) {
    if (selectedContentBudget_ == 0) return;
    --selectedContentBudget_;
    if (IsHtml(n, Tag::Selectedcontent)) {
      target = n;
      break;
    }
    if (tree_.HasChildren(Rec(n))) {
      n = Rec(n).first;
      continue;
    }
    while (n != select && Rec(n).next == kNone) n = Rec(n).parent;
    if (n == select) break;
    n = Rec(n).next;
  }
  if (target == kNone) return;
  for (uint32_t a = Rec(target).parent; a != select; a = Rec(a).parent) {
    if (IsHtml(a, Tag::Select)) return;
  }
  // The option's content is copied as it stands (the target may lie inside it), then replaces the
  // target's. The copy is iterative: content can nest deeply.
  const uint32_t holder = NewElement(Tag::Html, Namespace::Html);  // never in the tree
  struct Pending {
    uint32_t from, to;
  };
  std::vector<Pending> work;
  for (uint32_t c = Rec(option).first; c != kNone; c = Rec(c).next) work.push_back({c, holder});
  std::reverse(work.begin(), work.end());
  std::vector<Pending> next;
  while (!work.empty()) {
    if (selectedContentBudget_ == 0) return;
    --selectedContentBudget_;
    const Pending p = work.back();
    work.pop_back();
    const uint32_t copy = CloneTree(p.from);
    Append(p.to, copy);
    next.clear();
    if (tree_.HasChildren(Rec(p.from))) {
      for (uint32_t c = Rec(p.from).first; c != kNone; c = Rec(c).next) next.push_back({c, copy});
    }
    work.insert(work.end(), next.rbegin(), next.rend());
  }
  while (Rec(target).first != kNone) Detach(Rec(target).first);
  MoveChildren(holder, target);
}

}  // namespace html::detail
