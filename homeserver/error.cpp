#include "homeserver/error.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

#include "modules/terminal/terminal.h"

namespace homeserver {
namespace {

// The members read by name.
struct NamedMembers {
  json::RawValue Errcode;
  json::RawValue Error;
  json::RawValue RetryAfterMs;
};

}  // namespace
}  // namespace homeserver

template <>
struct json::Record<homeserver::NamedMembers> {
  using T = homeserver::NamedMembers;
  static constexpr std::string_view Name = "ServerErrorBody";
  static constexpr bool ExactKeys = true;
  static constexpr auto Fields = std::tuple{
      json::Field{"errcode", &T::Errcode},
      json::Field{"error", &T::Error},
      json::Field{"retry_after_ms", &T::RetryAfterMs},
  };
};

namespace homeserver {
namespace {

constexpr std::int64_t kDayMs = std::int64_t{24} * 3600 * 1000;

std::string TextOf(json::RawValue v) {
  std::string text;
  if (v.kind() == json::Kind::String) (void)json::Unmarshal(v.text, text);
  return text;
}

// A whole number, as homeservers write it, at most a day; any other form is passed over.
std::optional<std::int64_t> WaitOf(json::RawValue v) {
  if (v.kind() != json::Kind::Number) return std::nullopt;
  std::int64_t ms = 0;
  for (char c : v.text) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = std::min<std::int64_t>(ms * 10 + (c - '0'), kDayMs);
  }
  return ms;
}

}  // namespace

std::string ServerErrorBody::Text() const {
  std::string text;
  terminal::AppendEscaped(text, Errcode);
  text += ": ";
  terminal::AppendEscaped(text, Error);
  return text;
}

std::optional<json::RawValue> ServerErrorBody::Member(std::string_view key) const {
  auto checked = json::CheckedText::Check(AllMembers);
  if (!checked) return std::nullopt;
  return json::FindMember(checked.value(), key);
}

ServerErrorBody ParseServerErrorBody(std::string body) {
  ServerErrorBody out;
  NamedMembers named;
  // A body that is not JSON fails here, and so does any JSON value but an object and null.
  if (!json::Unmarshal(body, named)) return out;
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '{') return out;
  out.Errcode = TextOf(named.Errcode);
  out.Error = TextOf(named.Error);
  out.RetryAfterMs = WaitOf(named.RetryAfterMs);
  if (body.size() <= kMaxKeptErrorBodyBytes) out.AllMembers = std::move(body);
  return out;
}

std::string HomeserverError::Text() const {
  if (Cause) return Message.value_or("") + ": " + *Cause;
  std::string text = "failed to ";
  if (Request) text += Request->Method;
  text += ' ';
  // The path holds configured texts, decoded: the homeserver URL's own path and the room ID.
  if (Request) terminal::AppendEscaped(text, Request->Path);
  text += ": ";
  // The homeserver's texts are escaped where they are appended: an error text can be megabytes.
  if (ServerError) {
    terminal::AppendEscaped(text, ServerError->Errcode);
    text += " (HTTP " + std::to_string(Reply ? Reply->StatusCode : 0) + "): ";
    terminal::AppendEscaped(text, ServerError->Error);
  } else if (Reply) {
    terminal::AppendEscaped(text, Reply->Status);
  }
  return text;
}

}  // namespace homeserver
