// One entry of the substitution plan, and the decoding of a plan argument into a day's entries.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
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
