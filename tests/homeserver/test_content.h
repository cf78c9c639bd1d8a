// A one-member event content for posting tests that are not about the message content itself.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "modules/json/json.h"

namespace homeserver {

struct TestContent {
  std::string Body;
};

}  // namespace homeserver

template <>
struct json::Record<homeserver::TestContent> {
  static constexpr std::string_view Name = "TestContent";
  static constexpr auto Fields = std::tuple{json::Field{"body", &homeserver::TestContent::Body}};
};
