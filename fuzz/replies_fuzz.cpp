// The homeserver's reply bodies: login and post replies read into their records, error objects, and
// JSON trees written back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz/fuzz_check.h"
#include "homeserver/types.h"
#include "modules/json/json.h"

#ifdef VPLAN_HAVE_HOMESERVER
#include "homeserver/error.h"
#include "modules/terminal/terminal.h"
#endif

namespace {

void CheckReadError(const json::Error& e) {
  FUZZ_CHECK(
      fuzz::StartsWithAny(e.Text(), {"unexpected end of JSON input", "invalid character ", "json: cannot unmarshal "}),
      e.Text());
}

auto Fields(const homeserver::LoginResponse& r) {
  const auto wk = r.WellKnown.value_or(homeserver::DiscoveryInfo{});
  return std::tuple{
      r.AccessToken, r.DeviceId, r.UserId, r.WellKnown.has_value(), wk.Homeserver.BaseUrl, wk.IdentityServer.BaseUrl};
}

// Reads the body into the record; what was read is written and read again to the same values.
template <class T, class Compare>
void CheckRecord(std::string_view body, Compare fields) {
  std::optional<T> out;
  auto read = json::Unmarshal(body, out);
  if (!read) {
    CheckReadError(read.error());
    return;
  }
  if (!out) {
    FUZZ_CHECK(json::Parse(body).value().IsNull(), body);
    return;
  }
  const std::string written = json::Marshal(*out);
  std::optional<T> back;
  FUZZ_CHECK(json::Unmarshal(written, back).has_value() && back.has_value(), written);
  FUZZ_CHECK(fields(*back) == fields(*out), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);

  CheckRecord<homeserver::LoginResponse>(body, [](const auto& r) { return Fields(r); });
  CheckRecord<homeserver::PostEventResponse>(body, [](const auto& r) { return r.EventId; });

  // The tree: the same verdict as the syntax check, and a writer whose output reads back equal.
  auto syntax = json::CheckSyntax(body);
  auto tree = json::Parse(body);
  FUZZ_CHECK(syntax.has_value() == tree.has_value(), body);
  if (!tree) {
    FUZZ_CHECK(tree.error().Text() == syntax.error().Text(), tree.error().Text());
    FUZZ_CHECK(fuzz::StartsWithAny(tree.error().Text(), {"unexpected end of JSON input", "invalid character "}),
               tree.error().Text());
  } else {
    const std::string written = json::Marshal(tree.value());
    FUZZ_CHECK(written.find_first_of("<>&") == std::string::npos, written);
    auto again = json::Parse(written);
    FUZZ_CHECK(again.has_value() && again.value() == tree.value(), written);
    FUZZ_CHECK(json::Marshal(again.value()) == written, written);
  }

#ifdef VPLAN_HAVE_HOMESERVER
  const homeserver::ServerErrorBody e = homeserver::ParseServerErrorBody(body);
  // What reaches standard error holds no control character of the homeserver's.
  FUZZ_CHECK(e.Text() == terminal::Escape(e.Errcode) + ": " + terminal::Escape(e.Error), e.Text());
  for (const char c : e.Text()) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, e.Text());
  FUZZ_CHECK(terminal::Escape(e.Text()) == e.Text(), e.Text());
  if (!tree || !tree.value().IsObject()) {
    FUZZ_CHECK(e.Errcode.empty() && e.Error.empty(), e.Text());
  } else {
    const json::Value* code = tree.value().Find("errcode");
    FUZZ_CHECK(e.Errcode == (code && code->IsString() ? code->AsString() : std::string()), e.Errcode);
    FUZZ_CHECK(e.AllMembers == tree.value(), body);
  }
#endif
  return 0;
}
