// The configuration file as the program reads it: any bytes, decoded leniently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "modules/config/config.h"

namespace {

// Every collected value-type fault is one line: "  line N: cannot unmarshal TAG[ `VALUE`] into TYPE",
// the tag short ("!!seq") or, outside the YAML namespace, in full.
void CheckUnmarshalErrors(std::string_view text) {
  constexpr std::string_view kHead = "yaml: unmarshal errors:";
  std::string_view rest = text.substr(kHead.size());
  FUZZ_CHECK(!rest.empty(), text);
  while (!rest.empty()) {
    FUZZ_CHECK(rest.starts_with("\n  line "), text);
    rest.remove_prefix(1);
    const size_t end = rest.find("\n  line ");
    const std::string_view line = rest.substr(0, end);
    FUZZ_CHECK(line.find(": cannot unmarshal ") != std::string_view::npos, text);
    FUZZ_CHECK(line.ends_with(" into string") || line.ends_with(" into config.Bot") ||
                   line.ends_with(" into config.Config"),
               text);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  auto decoded = config::DecodeConfig(bytes);
  if (decoded) return 0;
  const std::string& text = decoded.error().Text();
  FUZZ_CHECK(text.starts_with("yaml: "), text);
  if (text.starts_with("yaml: unmarshal errors:")) CheckUnmarshalErrors(text);
  return 0;
}
