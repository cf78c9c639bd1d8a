// One exchange of the libcurl transport (one hop of an attempt): the handles it uses and what its
// callbacks learn while it runs.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "homeserver/transport/transport.h"

namespace homeserver {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool IsRedirect(int code);

// The sockets libcurl opens through this transport, so that the progress callback can tell when a new
// connection's TCP handshake is done (libcurl itself records that only after the TLS handshake).
struct SocketRegistry {
  struct Entry {
    curl_socket_t fd;
    std::uint64_t exchange;
  };
  std::vector<Entry> open;
  std::uint64_t exchange = 0;  // the number of the exchange under way

  bool NewConnectionUp() const;
};

struct Exchange {
  enum class Stalled { No, Connecting, Handshake };

  CURL* handle = nullptr;
  const SocketRegistry* sockets = nullptr;
  Clock::time_point start;
  std::optional<Clock::time_point> connectedAt;
  std::chrono::microseconds connectLimit{0}, handshakeLimit{0};
  bool tls = false;
  Stalled stalled = Stalled::No;
  std::size_t cap = 0;
  int status = 0;
  std::string statusText;
  bool hasLocation = false;
  bool headersDone = false;
  bool overCap = false;
  std::size_t discarded = 0;
  std::string body;
  bool sent = false;    // the request has gone out once
  bool resent = false;  // libcurl was about to send it again, and was stopped
  // A streamed body: what libcurl pulls through OnUpload, how much of it since the last rewind, and
  // why it could not be written.
  BodySource* upload = nullptr;
  std::size_t uploaded = 0;
  std::optional<std::string> uploadFault;

  bool Redirecting() const { return headersDone && IsRedirect(status) && hasLocation; }
};

// libcurl's callbacks; their user data is the SocketRegistry (sockets) or the Exchange (the others).
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address);
int OnCloseSocket(void* user, curl_socket_t fd);
size_t OnHeader(char* data, size_t size, size_t count, void* user);
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
int OnPrerequest(void* user, char*, char*, int, int);
size_t OnBody(char* data, size_t size, size_t count, void* user);
// The streamed body: written into libcurl's upload buffer, and rewound to its start when libcurl asks.
// Without an exchange (between two) both refuse, so libcurl never falls back to reading elsewhere.
size_t OnUpload(char* data, size_t size, size_t count, void* user);
int OnSeekUpload(void* user, curl_off_t offset, int origin);

}  // namespace homeserver
