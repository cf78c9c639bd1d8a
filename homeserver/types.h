// The records and identifiers that travel between this program and the homeserver, with their JSON shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "modules/json/json.h"

namespace homeserver {

// Matrix identifiers are plain texts, kept apart by type so that a room ID can't be passed as a user ID.
// Their text form is the stored text: nothing checks or normalises it.
template <class Tag>
struct Identifier {
  std::string text;

  const std::string& String() const { return text; }
  bool empty() const { return text.empty(); }
  friend bool operator==(const Identifier&, const Identifier&) = default;
};
using RoomId = Identifier<struct RoomIdTag>;
using UserId = Identifier<struct UserIdTag>;
using DeviceId = Identifier<struct DeviceIdTag>;
using EventId = Identifier<struct EventIdTag>;

enum class EventClass { Message, State, AccountData, Ephemeral };

// Only the type text reaches the wire.
struct EventType {
  std::string_view type;
  EventClass eventClass;
};
inline constexpr EventType RoomMessageEventType{"m.room.message", EventClass::Message};

// Who logs in: the "identifier" of the login request (POST /_matrix/client/r0/login).
struct LoginIdentifier {
  std::string Type;
  std::string User;
  std::string Medium;
  std::string Address;
  std::string Country;
  std::string Phone;
};

// The body of the login, POST /_matrix/client/r0/login.
struct LoginRequest {
  std::string Type;
  LoginIdentifier Identifier;
  std::string Password;
  std::string Token;
  std::string DeviceId;
  std::string InitialDeviceDisplayName;
  // Local flags: never written.
  bool StoreCredentials = false;
  bool StoreHomeserverUrl = false;
};

// One server of DiscoveryInfo.
struct ServerInfo {
  std::string BaseUrl;
};

// The "well_known" of the login's reply (POST /_matrix/client/r0/login).
struct DiscoveryInfo {
  ServerInfo Homeserver;
  ServerInfo IdentityServer;
};

// The reply of the login, POST /_matrix/client/r0/login.
struct LoginResponse {
  std::string AccessToken;
  std::string DeviceId;
  std::string UserId;
  std::optional<DiscoveryInfo> WellKnown;
};

// The reply of the post, PUT /_matrix/client/r0/rooms/{roomId}/send/{eventType}/{txnId}.
struct PostEventResponse {
  std::string EventId;
};

// The reply of GET /_matrix/client/r0/joined_rooms: the rooms the logged-in account has joined, by
// room ID.
struct JoinedRoomsResponse {
  std::vector<std::string> JoinedRooms;
};

// The reply of the logout, POST /_matrix/client/r0/logout: an object without members of meaning.
struct LogoutResponse {};

// Settings of one post; never serialised. This program gives none.
struct PostEventOptions {
  std::int64_t Timestamp = 0;  // above 0: sent as the query parameter "ts"
  std::string TransactionId;   // non-empty: used instead of a generated one
  std::string ParentEventId;   // non-empty: the relation form of the path
  std::string RelationType;
};

}  // namespace homeserver

template <>
struct json::Record<homeserver::LoginIdentifier> {
  using T = homeserver::LoginIdentifier;
  static constexpr std::string_view Name = "LoginIdentifier";
  static constexpr auto Fields = std::tuple{
      json::Field{"type", &T::Type, json::Write::Always},
      json::Field{"user", &T::User, json::Write::OmitEmpty},
      json::Field{"medium", &T::Medium, json::Write::OmitEmpty},
      json::Field{"address", &T::Address, json::Write::OmitEmpty},
      json::Field{"country", &T::Country, json::Write::OmitEmpty},
      json::Field{"phone", &T::Phone, json::Write::OmitEmpty},
  };
};

template <>
struct json::Record<homeserver::LoginRequest> {
  using T = homeserver::LoginRequest;
  static constexpr std::string_view Name = "LoginRequest";
  static constexpr auto Fields = std::tuple{
      json::Field{"type", &T::Type, json::Write::Always},
      json::Field{"identifier", &T::Identifier, json::Write::Always},
      json::Field{"password", &T::Password, json::Write::OmitEmpty},
      json::Field{"token", &T::Token, json::Write::OmitEmpty},
      json::Field{"device_id", &T::DeviceId, json::Write::OmitEmpty},
      json::Field{"initial_device_display_name", &T::InitialDeviceDisplayName, json::Write::OmitEmpty},
  };
};

template <>
struct json::Record<homeserver::ServerInfo> {
  using T = homeserver::ServerInfo;
  static constexpr std::string_view Name = "ServerInfo";
  static constexpr auto Fields = std::tuple{json::Field{"base_url", &T::BaseUrl}};
};

template <>
struct json::Record<homeserver::DiscoveryInfo> {
  using T = homeserver::DiscoveryInfo;
  static constexpr std::string_view Name = "DiscoveryInfo";
  static constexpr auto Fields = std::tuple{
      json::Field{"m.homeserver", &T::Homeserver},
      json::Field{"m.identity_server", &T::IdentityServer},
  };
};

template <>
struct json::Record<homeserver::LoginResponse> {
  using T = homeserver::LoginResponse;
  static constexpr std::string_view Name = "LoginResponse";
  static constexpr auto Fields = std::tuple{
      json::Field{"access_token", &T::AccessToken},
      json::Field{"device_id", &T::DeviceId},
      json::Field{"user_id", &T::UserId},
      json::Field{"well_known", &T::WellKnown, json::Write::OmitEmpty},
  };
};

template <>
struct json::Record<homeserver::PostEventResponse> {
  using T = homeserver::PostEventResponse;
  static constexpr std::string_view Name = "PostEventResponse";
  static constexpr auto Fields = std::tuple{json::Field{"event_id", &T::EventId}};
};

template <>
struct json::Record<homeserver::JoinedRoomsResponse> {
  using T = homeserver::JoinedRoomsResponse;
  static constexpr std::string_view Name = "JoinedRoomsResponse";
  static constexpr auto Fields = std::tuple{json::Field{"joined_rooms", &T::JoinedRooms}};
};

template <>
struct json::Record<homeserver::LogoutResponse> {
  static constexpr std::string_view Name = "LogoutResponse";
  static constexpr auto Fields = std::tuple{};
};
