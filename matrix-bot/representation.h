// One entry of the substitution plan, and the decoding of a plan argument into a day's entries.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/json/json.h"
#include "modules/result/result.h"

namespace matrixbot {

// Seven free texts, taken as they are: nothing is trimmed, checked or escaped.
struct Representation {
  std::string Hour;
  std::string Class;
  std::string Representative;
  std::string Teacher;
  std::string Subject;
  std::string Room;
  std::string Note;
};

// Decodes one plan argument: Base64 first (its error is returned as it is), then the JSON text as a
// list of entries (an array, or null for none; a null element is an entry with seven empty texts).
// The single "-" meaning "no entries" is the caller's to test; here it is just bad Base64.
result::Result<std::vector<Representation>, result::Error> Base64DecodeAndUnmarshal(std::string_view base64Encoded);

// One plan argument as the run reads it: exactly "-" is a day without entries and is never decoded;
// anything else goes through Base64DecodeAndUnmarshal.
result::Result<std::vector<Representation>, result::Error> DecodePlanArgument(std::string_view argument);

// One plan argument read where it lies, for decoding entry by entry: what DecodePlanArgument does
// without keeping the list, in two steps that give the same faults in the same order.
class PlanText {
 public:
  // Exactly "-" is a day without entries. Anything else is Base64-decoded over the argument itself
  // (which is overwritten) and checked as JSON: the Base64 fault, or the JSON syntax fault, of
  // DecodePlanArgument. The argument must outlive the plan text.
  static result::Result<PlanText, result::Error> Read(std::span<char> argument);

  // The most entries the text can hold (its top-level elements), and the length of its JSON text.
  std::size_t Entries() const { return json_ ? json_->TopLevelElements() : 0; }
  std::size_t JsonBytes() const { return json_ ? json_->Text().size() : 0; }

  // Hands each entry to `each` in order, as a const Representation&; afterwards the first type fault
  // of the text, as DecodePlanArgument reports it.
  template <class Each>
  result::Result<void, result::Error> ForEach(Each&& each) const {
    if (!json_) return {};
    auto decoded = json::UnmarshalEach<Representation>(*json_, std::forward<Each>(each));
    if (!decoded) return result::Error{std::move(decoded).error().message};
    return {};
  }

 private:
  std::optional<json::CheckedText> json_;
};

}  // namespace matrixbot

template <>
struct json::Record<matrixbot::Representation> {
  using R = matrixbot::Representation;
  static constexpr std::string_view Name = "Representation";
  static constexpr auto Fields = std::tuple{
      json::Field{"hour", &R::Hour},
      json::Field{"class", &R::Class},
      json::Field{"representative", &R::Representative},
      json::Field{"teacher", &R::Teacher},
      json::Field{"subject", &R::Subject},
      json::Field{"room", &R::Room},
      json::Field{"note", &R::Note},
  };
};
