// Decoding a configuration file as the program reads it at every start.
#include <benchmark/benchmark.h>

#include <string>

#include "modules/config/config.h"

namespace {

const std::string kTypical =
    "# Substitution plan bot\n"
    "bot:\n"
    "  homeserver_url: https://matrix.example.org\n"
    "  user: vplan\n"
    "  password: \"correct horse battery staple\"\n"
    "  room_id: \"!AbCdEfGhIjKlMnOp:example.org\"\n";

// Both `staging` and `bot` pull in `defaults` through `<<`, so decoding has to resolve the anchor
// twice. The Base64 password spells the same words as the quoted one in `kTypical`.
const std::string kWithAnchors =
    "defaults: &defaults\n"
    "  homeserver_url: https://matrix.example.org\n"
    "  room_id: \"!AbCdEfGhIjKlMnOp:example.org\"\n"
    "staging:\n"
    "  <<: *defaults\n"
    "  user: vplan-test\n"
    "bot:\n"
    "  <<: *defaults\n"
    "  user: vplan\n"
    "  password: !!binary Y29ycmVjdCBob3JzZSBiYXR0ZXJ5IHN0YXBsZQ==\n";

void BM_DecodeTypicalConfig(benchmark::State& state) {
  // Checked once before the timed loop. After `SkipWithError` the range-for loop runs no
  // iterations, so a failed decode is reported as an error and not as a time.
  if (!config::DecodeConfig(kTypical)) state.SkipWithError("the typical file does not decode");
  for (auto _ : state) {
    auto config = config::DecodeConfig(kTypical);
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTypical.size()));
}
BENCHMARK(BM_DecodeTypicalConfig);

void BM_DecodeConfigWithMerges(benchmark::State& state) {
  auto check = config::DecodeConfig(kWithAnchors);
  // `!check` must come first, because the second operand dereferences the result. Comparing the
  // password also proves that the `!!binary` value was really decoded.
  if (!check || check->Bot.Password != "correct horse battery staple") state.SkipWithError("the file does not decode");
  for (auto _ : state) {
    auto config = config::DecodeConfig(kWithAnchors);
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kWithAnchors.size()));
}
BENCHMARK(BM_DecodeConfigWithMerges);

}  // namespace
