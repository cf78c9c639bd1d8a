// Decoding the node tree into Config, in the lenient manner: the tree is walked
// with an explicit stack, so neither nesting nor chains of merges use the
// program's stack.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/base64/base64.h"
#include "modules/config/config.h"
#include "modules/config/yaml_resolve.h"
#include "modules/config/yaml_tree.h"
#include "modules/terminal/terminal.h"

namespace config {
namespace {

enum class Target : std::uint8_t { Bot, Config };

enum class Outcome : std::uint8_t { Good, Faulty, Failed };

constexpr std::string_view TypeName(Target target) { return target == Target::Bot ? "config.Bot" : "config.Config"; }

// Above these many decode steps, a growing share of them may not come from
// expanding aliases: a document that is mostly repetition through aliases is
// refused rather than walked for ever.
double AllowedAliasRatio(long decodeCount) {
  constexpr long kLow = 400000;
  constexpr long kHigh = 4000000;
  if (decodeCount <= kLow) return 0.99;
  if (decodeCount >= kHigh) return 0.10;
  return 0.99 - 0.89 * (static_cast<double>(decodeCount - kLow) / static_cast<double>(kHigh - kLow));
}

constexpr std::size_t kPassword = 2;  // its place in kBotKeys
static_assert(kBotKeys[kPassword] == "password");

constexpr std::string_view kExcessiveAliasing = "yaml: document contains excessive aliasing";
constexpr std::string_view kMergeFault = "yaml: map merge requires map or sequence of maps as the value";

class Decoder {
 public:
  Decoder(const Tree& tree, KeyReport* report) : tree_(tree), active_(tree.Size(), 0), report_(report) {
    // Mapping entries walked through aliases cost work that the step count
    // does not see when a merge value is an empty sequence; bound them too.
    aliasWalkLimit_ = 4000000 + 16 * tree.Size();
  }

  result::Result<Config, result::Error> Run() {
    Config config;
    if (tree_.Root() == kNoNode) return config;
    if (Enter(tree_.Root(), Target::Config) == Outcome::Failed || Walk() == Outcome::Failed) {
      return std::move(*failure_);
    }
    if (!faults_.empty()) return CollectedFaults();
    if (auto shared = SharedWithPassword()) return std::move(*shared);
    HideKeysOfThePassword();
    config.Bot.HomeserverUrl = fields_[0];
    config.Bot.User = fields_[1];
    config.Bot.Password = fields_[2];
    config.Bot.RoomId = fields_[3];
    config.Bot.DeviceId = fields_[4];
    auto retryFor = ParseRetryFor(fields_[5]);
    if (!retryFor) return std::move(retryFor).error();
    config.Bot.RetryFor = retryFor.value();
    if (report_ != nullptr) {
      std::stable_sort(report_->unknown.begin(), report_->unknown.end(),
                       [](const KeyReport::Unknown& a, const KeyReport::Unknown& b) { return a.line < b.line; });
      std::stable_sort(report_->duplicates.begin(), report_->duplicates.end(),
                       [](const KeyReport::Duplicate& a, const KeyReport::Duplicate& b) { return a.line < b.line; });
    }
    return config;
  }

 private:
  struct Frame {
    enum Kind : std::uint8_t { Mapping, MergeSequence, LeaveAlias } kind;
    Target target;
    std::uint32_t node;
    std::uint32_t next;  // Mapping: the next key's position; MergeSequence: the items not yet merged
  };

  Outcome Fail(std::string text) {
    failure_ = result::Error{std::move(text)};
    return Outcome::Failed;
  }

  // One decode step; the share of steps taken inside aliases is bounded.
  bool Step() {
    ++decodeCount_;
    if (aliasDepth_ > 0) ++aliasCount_;
    if (aliasCount_ > 100 && decodeCount_ > 1000 &&
        static_cast<double>(aliasCount_) / static_cast<double>(decodeCount_) > AllowedAliasRatio(decodeCount_)) {
      Fail(std::string(kExcessiveAliasing));
      return false;
    }
    return true;
  }

  // A collection is named by its kind ("line 4: cannot unmarshal !!seq into string"). A scalar is one
  // where a record belongs: bot's value or the whole document, often lines that a missing colon or
  // indentation ran together, the password's among them, and its tag may be the start of a value
  // ("bot: !Sup3r Secret"). So neither its text nor a tag of its own is quoted; its column says where
  // it begins, and only one of YAML's own tags names its type:
  //   "line 1, column 6: cannot unmarshal !!str into config.Bot"
  //   "line 1, column 6: cannot unmarshal a tagged scalar into config.Bot"
  void Fault(const Node& node, std::string_view tag, std::string_view typeName) {
    std::string text = "line " + std::to_string(node.line + 1);
    if (node.kind == NodeKind::Scalar) {
      if (tree_.HasTag(node)) tag = tree_.Tag(node);
      text += ", column " + std::to_string(node.column + 1) + ": cannot unmarshal ";
      text += IsStandardTag(tag) ? ShortTag(tag) : "a tagged scalar";
    } else {
      text += ": cannot unmarshal " + ShortTag(tag);
    }
    text += " into ";
    text.append(typeName);
    faults_.push_back(std::move(text));
  }

  result::Error CollectedFaults() const {
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& fault : faults_) {
      text += "\n  ";
      text += fault;
    }
    return result::Error{std::move(text)};
  }

  bool IsNull(const Node& node) const {
    if (tree_.HasTag(node)) return tree_.Tag(node) == kNullTag;
    return node.implicit && IsNullForm(tree_.Value(node));
  }

  // The tag a scalar is typed by: its own, else str when quoted, else what its text resolves to.
  std::string_view ScalarTag(const Node& node) const {
    if (tree_.HasTag(node)) return tree_.Tag(node);
    if (!node.implicit) return kStrTag;
    return ResolvePlain(tree_.Value(node));
  }

  // The bytes of a !!binary scalar, decoded once however often it is reached.
  const std::string* Binary(std::uint32_t index) {
    auto found = binary_.find(index);
    if (found != binary_.end()) return &binaryStore_[found->second];
    auto bytes = base64::Decode(tree_.Value(tree_.At(index)));
    if (!bytes) return nullptr;
    binaryStore_.push_back(std::move(bytes.value()));
    binary_.emplace(index, binaryStore_.size() - 1);
    return &binaryStore_.back();
  }

  Outcome BinaryFault() { return Fail("yaml: !!binary value contains invalid base64 data"); }

  // A key or one of the four texts. Only a scalar (directly or through an
  // alias) makes a text; collections are value-type faults.
  Outcome DecodeText(std::uint32_t index, std::string_view* out) {
    if (!Step()) return Outcome::Failed;
    const Node* node = &tree_.At(index);
    bool throughAlias = node->kind == NodeKind::Alias;
    if (throughAlias) {
      ++aliasDepth_;
      index = node->target;
      node = &tree_.At(index);
      if (!Step()) return Outcome::Failed;
    }
    Outcome outcome = Outcome::Good;
    switch (node->kind) {
      case NodeKind::Scalar:
        if (tree_.Tag(*node) == kBinaryTag) {
          const std::string* bytes = Binary(index);
          if (bytes == nullptr) return BinaryFault();
          *out = *bytes;
        } else if (IsNull(*node)) {
          *out = std::string_view();
        } else {
          *out = tree_.Value(*node);
        }
        break;
      case NodeKind::Mapping:
        Fault(*node, kMapTag, "string");
        outcome = Outcome::Faulty;
        break;
      default:
        Fault(*node, kSeqTag, "string");
        outcome = Outcome::Faulty;
        break;
    }
    if (throughAlias) --aliasDepth_;
    return outcome;
  }

  void ResetBot() {
    for (std::string_view& field : fields_) field = std::string_view();
    if (report_ != nullptr) {
      for (KeyReport::Given& given : report_->fields) given = KeyReport::Given{};
    }
  }

  // The value as the report describes it: where it stands, its tag, whether it is a null form.
  KeyReport::Given Describe(std::uint32_t value) const {
    const Node* node = &tree_.At(value);
    KeyReport::Given given;
    given.present = true;
    given.line = node->line + 1;
    if (node->kind == NodeKind::Alias) node = &tree_.At(node->target);
    given.tag = std::string(tree_.Tag(*node));
    given.plainNull = node->kind == NodeKind::Scalar && IsNull(*node);
    return given;
  }

  void ReportUnknown(Target target, std::uint32_t key, std::string_view name) {
    if (report_ == nullptr || !reportedKeys_.insert(key).second) return;
    report_->unknown.push_back({target == Target::Bot ? "bot" : "", std::string(name), tree_.At(key).line + 1});
    unknownTexts_.push_back(name.data());
  }

  // The password's own value, reached through an alias under another key (or the other way round),
  // would show the password wherever that key's value is shown: in a fault that quotes it, in a URL of
  // a request error. One node's text is one view, so the views tell it.
  std::optional<result::Error> SharedWithPassword() const {
    const std::string_view password = fields_[kPassword];
    if (password.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kBotKeys.size(); ++i) {
      if (i == kPassword || fields_[i].data() != password.data() || fields_[i].empty()) continue;
      return result::Error{"yaml: line " + std::to_string(std::max(fieldLines_[i], fieldLines_[kPassword])) + ": bot." +
                           std::string(kBotKeys[i]) + " and bot.password are one value through an alias"};
    }
    return std::nullopt;
  }

  // An unknown key that is the password's value through an alias is reported without its text.
  void HideKeysOfThePassword() {
    if (report_ == nullptr || fields_[kPassword].empty()) return;
    for (std::size_t i = 0; i < unknownTexts_.size(); ++i) {
      if (unknownTexts_[i] != fields_[kPassword].data()) continue;
      report_->unknown[i].name.clear();
      report_->unknown[i].password = true;
    }
  }

  // A known key (slot: its place in kBotKeys, or kBotKeys.size() for "bot") met in a mapping that
  // already held it under another key node. A mapping reached again through an alias meets the same
  // key nodes again, which is no duplicate; a merged mapping is another mapping, whose keys the
  // merging one may override by design.
  void NoteKnownKey(Target target, std::uint32_t mapping, std::size_t slot, std::uint32_t key, std::string_view name) {
    if (report_ == nullptr) return;
    const std::uint64_t where = std::uint64_t{mapping} * (kBotKeys.size() + 1) + slot;
    auto [first, inserted] = firstKeys_.emplace(where, key);
    if (inserted || first->second == key || !reportedKeys_.insert(key).second) return;
    report_->duplicates.push_back({target == Target::Bot ? "bot" : "", std::string(name),
                                   tree_.At(first->second).line + 1, tree_.At(key).line + 1});
  }

  // Starts decoding a node into a record. Scalars and sequences are dealt
  // with here; a mapping is pushed and walked by Walk().
  Outcome Enter(std::uint32_t index, Target target) {
    if (!Step()) return Outcome::Failed;
    const Node& node = tree_.At(index);
    switch (node.kind) {
      case NodeKind::Document:
        if (node.childCount != 1) return Outcome::Faulty;
        return Enter(tree_.Children(node)[0], target);
      case NodeKind::Alias:
        // Records are entered only as the value of bot or of <<, or as an item of a sequence under <<:
        // never where the alias could stand for the password.
        if (active_[index]) {
          return Fail("yaml: anchor '" + terminal::Escape(tree_.Value(node)) + "' value contains itself");
        }
        active_[index] = 1;
        ++aliasDepth_;
        frames_.push_back({Frame::LeaveAlias, target, index, 0});
        // An anchor never sits on an alias, so this goes one level deeper at most.
        return Enter(node.target, target);
      case NodeKind::Mapping: frames_.push_back({Frame::Mapping, target, index, 0}); return Outcome::Good;
      case NodeKind::Sequence: Fault(node, kSeqTag, TypeName(target)); return Outcome::Faulty;
      case NodeKind::Scalar:
        if (tree_.Tag(node) == kBinaryTag && Binary(index) == nullptr) return BinaryFault();
        if (IsNull(node)) {
          ResetBot();  // a null record is an empty one, whichever of the two it is
          return Outcome::Good;
        }
        Fault(node, ScalarTag(node), TypeName(target));
        return Outcome::Faulty;
    }
    return Outcome::Faulty;
  }

  bool IsMergeKey(const Node& key) const {
    return key.kind == NodeKind::Scalar && tree_.Value(key) == "<<" && (key.implicit || tree_.Tag(key) == kMergeTag);
  }

  bool IsMapping(std::uint32_t index) const {
    const Node& node = tree_.At(index);
    if (node.kind == NodeKind::Alias) return tree_.At(node.target).kind == NodeKind::Mapping;
    return node.kind == NodeKind::Mapping;
  }

  Outcome Merge(std::uint32_t index, Target target) {
    const Node& node = tree_.At(index);
    switch (node.kind) {
      case NodeKind::Mapping:
      case NodeKind::Alias:
        if (!IsMapping(index)) return Fail(std::string(kMergeFault));
        return Enter(index, target);
      case NodeKind::Sequence:
        frames_.push_back({Frame::MergeSequence, target, index, node.childCount});
        return Outcome::Good;
      default: return Fail(std::string(kMergeFault));
    }
  }

  bool CountAliasWalk() {
    if (aliasDepth_ == 0) return true;
    if (++aliasWalk_ <= aliasWalkLimit_) return true;
    Fail(std::string(kExcessiveAliasing));
    return false;
  }

  Outcome Walk() {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      Outcome outcome = Outcome::Good;
      switch (frame.kind) {
        case Frame::LeaveAlias:
          --aliasDepth_;
          active_[frame.node] = 0;
          frames_.pop_back();
          break;
        case Frame::MergeSequence: outcome = MergeNext(frame); break;
        case Frame::Mapping: outcome = MappingNext(frame); break;
      }
      if (outcome == Outcome::Failed) return Outcome::Failed;
    }
    return Outcome::Good;
  }

  // The next map of a merge sequence, or its end.
  Outcome MergeNext(Frame& frame) {
    if (frame.next == 0) {
      frames_.pop_back();
      return Outcome::Good;
    }
    if (!CountAliasWalk()) return Outcome::Failed;
    // Earlier maps take precedence, so the last one is merged first.
    Target target = frame.target;
    std::uint32_t item = tree_.Children(tree_.At(frame.node))[--frame.next];
    if (!IsMapping(item)) return Fail(std::string(kMergeFault));
    return Enter(item, target) == Outcome::Failed ? Outcome::Failed : Outcome::Good;
  }

  // The next member of a mapping, or its end.
  Outcome MappingNext(Frame& frame) {
    const Node& mapping = tree_.At(frame.node);
    if (frame.next + 1 >= mapping.childCount) {
      frames_.pop_back();
      return Outcome::Good;
    }
    if (!CountAliasWalk()) return Outcome::Failed;
    Target target = frame.target;
    const std::uint32_t mappingIndex = frame.node;
    std::uint32_t key = tree_.Children(mapping)[frame.next];
    std::uint32_t value = tree_.Children(mapping)[frame.next + 1];
    frame.next += 2;  // `frame` may dangle once anything is pushed below
    if (IsMergeKey(tree_.At(key))) return Merge(value, target) == Outcome::Failed ? Outcome::Failed : Outcome::Good;
    std::string_view name;
    Outcome keyOutcome = DecodeText(key, &name);
    if (keyOutcome != Outcome::Good) return keyOutcome == Outcome::Failed ? Outcome::Failed : Outcome::Good;
    return Member(target, mappingIndex, key, name, value);
  }

  // One member of the top-level mapping or of the bot's, by its key.
  Outcome Member(Target target, std::uint32_t mapping, std::uint32_t key, std::string_view name, std::uint32_t value) {
    if (target == Target::Config) {
      if (name != "bot") {
        ReportUnknown(target, key, name);
        return Outcome::Good;
      }
      NoteKnownKey(target, mapping, kBotKeys.size(), key, name);
      if (report_ != nullptr) report_->bot = Describe(value);
      return Enter(value, Target::Bot) == Outcome::Failed ? Outcome::Failed : Outcome::Good;
    }
    auto known = std::find(kBotKeys.begin(), kBotKeys.end(), name);
    if (known == kBotKeys.end()) {
      ReportUnknown(target, key, name);
      return Outcome::Good;
    }
    const std::size_t i = static_cast<std::size_t>(known - kBotKeys.begin());
    NoteKnownKey(target, mapping, i, key, name);
    Outcome outcome = DecodeText(value, &fields_[i]);
    if (outcome == Outcome::Failed) return Outcome::Failed;
    fieldLines_[i] = tree_.At(value).line + 1;
    if (outcome == Outcome::Good && report_ != nullptr) report_->fields[i] = Describe(value);
    return Outcome::Good;
  }

  const Tree& tree_;
  std::vector<std::uint8_t> active_;  // aliases being decoded right now
  std::vector<Frame> frames_;
  std::vector<std::string> faults_;
  std::optional<result::Error> failure_;
  std::string_view fields_[kBotKeys.size()];      // views into the tree or into binaryStore_
  std::size_t fieldLines_[kBotKeys.size()] = {};  // the line of each one's value, counted from 1
  std::vector<const char*> unknownTexts_;         // the text of each key in report_->unknown, as viewed
  KeyReport* report_;                             // may be null
  std::unordered_set<std::uint32_t> reportedKeys_;
  std::unordered_map<std::uint64_t, std::uint32_t> firstKeys_;  // (mapping, slot) -> its first key node
  std::unordered_map<std::uint32_t, std::size_t> binary_;
  std::deque<std::string> binaryStore_;  // a deque keeps the views into it valid
  long decodeCount_ = 0;
  long aliasCount_ = 0;
  long aliasDepth_ = 0;
  std::size_t aliasWalk_ = 0;
  std::size_t aliasWalkLimit_ = 0;
};

}  // namespace

result::Result<Config, result::Error> DecodeConfig(std::string_view bytes) { return DecodeConfig(bytes, nullptr); }

result::Result<Config, result::Error> DecodeConfig(std::string_view bytes, KeyReport* report) {
  auto tree = ComposeFirstDocument(bytes);
  if (!tree) return std::move(tree.error());
  Decoder decoder(tree.value(), report);
  return decoder.Run();
}

}  // namespace config
