#include "matrix-bot/representation.h"

#include "modules/base64/base64.h"

namespace matrixbot {

result::Result<std::vector<Representation>, result::Error> Base64DecodeAndUnmarshal(std::string_view base64Encoded) {
  auto bytes = base64::Decode(base64Encoded);
  if (!bytes) return std::move(bytes).error();
  std::vector<Representation> entries;
  if (auto decoded = json::Unmarshal(bytes.value(), entries); !decoded) {
    return result::Error{std::move(decoded).error().message};
  }
  return entries;
}

result::Result<std::vector<Representation>, result::Error> DecodePlanArgument(std::string_view argument) {
  if (argument == "-") return std::vector<Representation>{};
  return Base64DecodeAndUnmarshal(argument);
}

result::Result<PlanText, result::Error> PlanText::Read(std::span<char> argument) {
  PlanText plan;
  if (std::string_view(argument.data(), argument.size()) == "-") return plan;
  auto bytes = base64::DecodeInPlace(argument);
  if (!bytes) return std::move(bytes).error();
  auto checked = json::CheckedText::Check(bytes.value());
  if (!checked) return result::Error{std::move(checked).error().message};
  plan.json_ = std::move(checked).value();
  return plan;
}

}  // namespace matrixbot
