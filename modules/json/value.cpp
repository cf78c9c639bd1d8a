// The value tree: building, copying, comparing and destroying without recursion.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/json/json.h"
#include "modules/json/value_merge.h"

namespace json {

namespace detail {

// Builds, copies, compares and destroys JSON value trees, using a heap-held list of pending nodes
// in place of recursion, so nesting depth does not use up the call stack. A kind tag tells which
// of the shared fields counts: numbers and strings both keep their text in one field, and children
// live in the array or member vector. Objects pass through the duplicate merge when built, and
// setting a member replaces an existing key, so both keep keys unique. Moves leave the source null
// with empty containers, which the destructor relies on.
void MergeDuplicateKeys(Value::Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  // For each member, the index of the first one with its key: keys a, b, a give 0, 1, 0.
  std::vector<std::size_t> first(n);
  bool duplicates = false;
  // Up to eight members are compared pairwise, which needs no hash table.
  if (n <= 8) {
    for (std::size_t i = 0; i < n; ++i) {
      first[i] = i;
      for (std::size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          first[i] = j;
          duplicates = true;
          break;
        }
      }
    }
  } else {
    // The keys are views into the members' own strings, so no member may be moved while this map
    // is in use.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // emplace keeps an entry that is already there, so it->second stays the index of the first
      // occurrence.
      auto [it, inserted] = seen.emplace(members[i].first, i);
      first[i] = it->second;
      duplicates |= !inserted;
    }
  }
  if (!duplicates) return;
  Value::Object merged;
  // Where each first occurrence landed in merged. Dropped duplicates shift later members down:
  // keys a, a, b put b, at index 2, in place 1.
  std::vector<std::size_t> place(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == i) {
      place[i] = merged.size();
      merged.push_back(std::move(members[i]));
    } else {
      // The first occurrence has a lower index, so its place is already set. Later values
      // overwrite earlier ones, and the last one remains.
      merged[place[first[i]]].second = std::move(members[i].second);
    }
  }
  members = std::move(merged);
}

}  // namespace detail

Value Value::Boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::String(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::ArrayOf(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.array_ = std::move(items);
  return v;
}

Value Value::ObjectOf(Object members) {
  Value v;
  v.kind_ = Kind::Object;
  v.object_ = std::move(members);
  detail::MergeDuplicateKeys(v.object_);
  return v;
}

const std::string& Value::AsString() const {
  // A static string lets the function return a reference for the other kinds too.
  static const std::string kEmpty;
  return kind_ == Kind::String ? text_ : kEmpty;
}

const std::string& Value::NumberText() const {
  static const std::string kEmpty;
  return kind_ == Kind::Number ? text_ : kEmpty;
}

// A linear scan in member order; for kinds other than object the list is empty and the result is
// null. The pointer leads into object_, so adding a member can invalidate it.
const Value* Value::Find(std::string_view key) const {
  for (const auto& m : object_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Value::Set(std::string key, Value value) {
  // Any other kind is discarded and replaced by an empty object. The arguments are held by value,
  // so they outlive what is dropped here.
  if (kind_ != Kind::Object) *this = ObjectOf({});
  for (auto& m : object_) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  object_.emplace_back(std::move(key), std::move(value));
}

void Value::Append(Value value) {
  if (kind_ != Kind::Array) *this = ArrayOf({});
  array_.push_back(std::move(value));
}

// Leaves the containers alone: the copy constructor sizes them and queues their children.
void Value::CopyShallowFrom(const Value& other) {
  kind_ = other.kind_;
  bool_ = other.bool_;
  text_ = other.text_;
}

Value::Value(const Value& other) {
  // Copy level by level with an explicit list of pending (copy, original) pairs. Each container's
  // children are reserved up front, so the pointers into them stay valid.
  std::vector<std::pair<Value*, const Value*>> pending;
  pending.emplace_back(this, &other);
  while (!pending.empty()) {
    auto [dst, src] = pending.back();
    pending.pop_back();
    dst->CopyShallowFrom(*src);
    if (src->kind_ == Kind::Array) {
      dst->array_.resize(src->array_.size());
      for (std::size_t i = 0; i < src->array_.size(); ++i) pending.emplace_back(&dst->array_[i], &src->array_[i]);
    } else if (src->kind_ == Kind::Object) {
      dst->object_.resize(src->object_.size());
      for (std::size_t i = 0; i < src->object_.size(); ++i) {
        dst->object_[i].first = src->object_[i].first;
        pending.emplace_back(&dst->object_[i].second, &src->object_[i].second);
      }
    }
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      text_(std::move(other.text_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  other.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& other) {
  // The full copy is made before this value changes, so a copy that throws leaves it intact, and
  // other may be part of this value's own tree.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Taking the old tree aside also keeps other alive when it is a descendant of this value:
    // moving a vector leaves its elements where they are, and old is destroyed only after other's
    // fields have been taken.
    Value old(std::move(*this));  // destroyed without recursion below
    kind_ = other.kind_;
    bool_ = other.bool_;
    text_ = std::move(other.text_);
    array_ = std::move(other.array_);
    object_ = std::move(other.object_);
    other.kind_ = Kind::Null;
  }
  return *this;
}

void Value::MoveChildrenInto(std::vector<Value>& out) {
  for (auto& v : array_) {
    // Only values with children need the list; the rest are destroyed by clear(), where their
    // destructor returns at once. For [[1],2], [1] is moved out and 2 is cleared in place.
    if (!v.array_.empty() || !v.object_.empty()) out.push_back(std::move(v));
  }
  array_.clear();
  for (auto& m : object_) {
    if (!m.second.array_.empty() || !m.second.object_.empty()) out.push_back(std::move(m.second));
  }
  object_.clear();
}

Value::~Value() {
  if (array_.empty() && object_.empty()) return;
  // Flatten the tree into a list, so that no destructor below this one has children of its own.
  std::vector<Value> pending;
  MoveChildrenInto(pending);
  while (!pending.empty()) {
    // Moved out before the pop, because the next call pushes onto the same vector and may
    // reallocate it.
    Value v = std::move(pending.back());
    pending.pop_back();
    v.MoveChildrenInto(pending);
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // The accessors give an empty string for other kinds, so one test serves all kinds. Numbers
    // compare by their text: 1 and 1.0 differ.
    if (x->kind_ != y->kind_ || x->AsBool() != y->AsBool() || x->AsString() != y->AsString() ||
        x->NumberText() != y->NumberText() || x->array_.size() != y->array_.size() ||
        x->object_.size() != y->object_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x->array_.size(); ++i) pending.emplace_back(&x->array_[i], &y->array_[i]);
    for (std::size_t i = 0; i < x->object_.size(); ++i) {
      // Members are compared position by position, so the same members in another order are
      // unequal.
      if (x->object_[i].first != y->object_[i].first) return false;
      pending.emplace_back(&x->object_[i].second, &y->object_[i].second);
    }
  }
  return true;
}

}  // namespace json
