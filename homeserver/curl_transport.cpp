// The libcurl transport. libcurl's own redirect following, proxy variables and default headers are all
// switched off or overridden here, so that what reaches the wire is decided by this file alone.
#include <curl/curl.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "homeserver/proxy.h"
#include "homeserver/status_text.h"
#include "homeserver/terminal_text.h"
#include "homeserver/transport.h"

namespace homeserver {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr const char* kSystemCertDir = "/etc/ssl/certs";
constexpr const char* kSystemCertFile = "/etc/ssl/certs/ca-certificates.crt";
// A redirect's own body is read and dropped so the connection can be reused, but only this much of it.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool HeaderIs(const std::string& name, std::string_view want) { return Lower(name) == Lower(want); }

std::string Base64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

std::string Seconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

std::string DefaultPort(const url::Url& u) { return u.scheme == "https" ? "443" : "80"; }

std::string HostPort(const url::Url& u) {
  std::string host = u.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + (u.Port().empty() ? DefaultPort(u) : u.Port());
}

// "https://host:443": what a redirect's target is named by in an error, never its path or query.
std::string Origin(const url::Url& u) { return u.scheme + "://" + HostPort(u); }

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// "1a2b3c4d.0" (a certificate) or "1a2b3c4d.r0" (a revocation list): the names c_rehash gives its links.
bool IsHashName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string_view counter = name.substr(9);
  if (counter.starts_with('r')) counter.remove_prefix(1);
  return !counter.empty() &&
         std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HoldsHashLinks(const std::string& dir) {
  DirHandle d(opendir(dir.c_str()));
  if (!d) return false;
  while (const dirent* e = readdir(d.get())) {
    if (IsHashName(e->d_name)) return true;
  }
  return false;
}

// Adds every certificate in the files of the given directories (symbolic links followed) to the
// connection's trust store. Files without certificates are passed over, as they are when the
// directory is searched by hash.
CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
  const auto* dirs = static_cast<const std::vector<std::string>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (const std::string& dir : *dirs) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) continue;
    while (const dirent* e = readdir(d.get())) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) X509_STORE_load_file(store, path.c_str());
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

// The sockets libcurl opens through this transport, so that the progress callback can tell when a new
// connection's TCP handshake is done (libcurl itself records that only after the TLS handshake).
struct SocketRegistry {
  struct Entry {
    curl_socket_t fd;
    std::uint64_t exchange;
  };
  std::vector<Entry> open;
  std::uint64_t exchange = 0;  // the number of the exchange under way

  bool NewConnectionUp() const {
    for (const Entry& e : open) {
      sockaddr_storage peer;
      socklen_t len = sizeof peer;
      if (e.exchange == exchange && getpeername(e.fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
    }
    return false;
  }
};

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* registry = static_cast<SocketRegistry*>(user);
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) registry->open.push_back({fd, registry->exchange});
  return fd;
}

int OnCloseSocket(void* user, curl_socket_t fd) {
  auto* registry = static_cast<SocketRegistry*>(user);
  std::erase_if(registry->open, [fd](const SocketRegistry::Entry& e) { return e.fd == fd; });
  return close(fd);
}

// What the callbacks learn during one exchange (one hop of an attempt).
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

  bool Redirecting() const { return headersDone && IsRedirect(status) && hasLocation; }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx reply is over, or this is the first.
    ex->status = 0;
    ex->statusText.clear();
    ex->hasLocation = false;
    ex->headersDone = false;
    size_t sp = line.find(' ');
    std::string_view proto = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int code = 0;
    for (size_t i = 0; i < 3 && i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
      code = code * 10 + (rest[i] - '0');
    }
    ex->status = code;
    if (proto.starts_with("HTTP/1")) {
      ex->statusText = std::string(rest);  // the server's own reason phrase
    } else {
      ex->statusText = std::to_string(code) + " " + std::string(StatusText(code));
    }
  } else if (line.empty()) {
    if (ex->status >= 200) ex->headersDone = true;
  } else if (line.size() > 9 && Lower(line.substr(0, 9)) == "location:") {
    ex->hasLocation = true;
  }
  return size * count;
}

// libcurl knows one time-out for connecting and the TLS handshake together; the two limits are kept
// apart here. Called at least once a second while a transfer waits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  curl_off_t ready = 0, handshaken = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
  if (ready > 0) return 0;  // a new connection is up, or an open one is reused
  const auto now = Clock::now();
  if (!ex->connectedAt && ex->sockets->NewConnectionUp()) ex->connectedAt = now;
  if (!ex->connectedAt) {
    if (now - ex->start <= ex->connectLimit) return 0;
    ex->stalled = Exchange::Stalled::Connecting;
    return 1;
  }
  if (!ex->tls) return 0;
  curl_easy_getinfo(ex->handle, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  if (handshaken != 0 || now - *ex->connectedAt <= ex->handshakeLimit) return 0;
  ex->stalled = Exchange::Stalled::Handshake;
  return 1;
}

// Called each time libcurl is about to send the request. It sends it again by itself when a reused
// connection turns out closed or an HTTP/2 stream is refused before any reply, and a body that the
// homeserver may already have acted on must not go out twice; a request without a body is no
// exception, so the guard is here rather than in the body's rewinding.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->sent) {
    ex->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ex->sent = true;
  return CURL_PREREQFUNC_OK;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex->Redirecting()) {
    ex->discarded += n;
    return ex->discarded > kRedirectBodyLimit ? 0 : n;
  }
  if (n > ex->cap - ex->body.size()) {
    ex->overCap = true;
    return 0;  // aborts the transfer
  }
  ex->body.append(data, n);
  return n;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const TransportSettings& settings) : settings_(settings) {
    GlobalInit();
    proxies_ = ReadProxyEnvironment(settings_.environment);
    auto env = [&](const char* name) -> std::string {
      const char* v = settings_.environment ? settings_.environment(name) : std::getenv(name);
      return v ? v : "";
    };
    // The variables replace the system's file and directory each; without SSL_CERT_FILE the system's
    // certificates are looked up by hash in its directory, which is much faster than parsing the
    // whole bundle and trusts the same authorities.
    std::string file = env("SSL_CERT_FILE");
    std::string dirs = env("SSL_CERT_DIR");
    if (!dirs.empty()) {
      // The hashed lookup finds nothing in a directory without hash links, so the files of such a
      // directory are read when a TLS connection is set up.
      for (size_t start = 0; start <= dirs.size();) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, colon - start);
        start = colon + 1;
        if (dir.empty()) continue;
        if (HoldsHashLinks(dir)) {
          caDir_ += (caDir_.empty() ? "" : ":") + dir;
        } else {
          readDirs_.push_back(std::move(dir));
        }
      }
      caFile_ = file.empty() ? std::string(kSystemCertFile) : file;
    } else if (IsDirectory(kSystemCertDir)) {
      caDir_ = kSystemCertDir;
      caFile_ = file;
    } else {
      caFile_ = file.empty() ? std::string(kSystemCertFile) : file;
    }
    easy_.reset(curl_easy_init());
    if (easy_) Configure();
  }

  result::Result<TransportReply, TransportError> RoundTrip(const TransportRequest& request) override;

 private:
  void Configure();
  // A reason may quote what the server sent: libcurl's text (a certificate's name, a header), or a host
  // name decoded from a redirect's Location.
  TransportError Fail(const TransportRequest& request, const url::Url& at, const std::string& reason) const {
    return TransportError{MethodWord(request.method) + " " + url::Quote(at.Redacted()) + ": " + TerminalSafe(reason)};
  }
  std::string ConnectReason(CURLcode code, const url::Url& at, const std::string& proxy, const Exchange& ex) const;
  std::string BodyReason(CURLcode code) const;

  TransportSettings settings_;
  ProxyEnvironment proxies_;
  std::string caFile_, caDir_;
  std::vector<std::string> readDirs_;  // certificate directories without hash links, read whole
  SocketRegistry sockets_;  // outlives easy_, whose clean-up still closes sockets through it
  EasyHandle easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

void CurlTransport::Configure() {
  CURL* h = easy_.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Headers set by the envelope (Authorization among them) never go to a proxy.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  long tls = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  for (CURLoption opt : {CURLOPT_SSLVERSION, CURLOPT_PROXY_SSLVERSION}) curl_easy_setopt(h, opt, tls);
  for (CURLoption opt : {CURLOPT_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYPEER}) curl_easy_setopt(h, opt, 1L);
  for (CURLoption opt : {CURLOPT_SSL_VERIFYHOST, CURLOPT_PROXY_SSL_VERIFYHOST}) curl_easy_setopt(h, opt, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, caDir_.empty() ? nullptr : caDir_.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, caDir_.empty() ? nullptr : caDir_.c_str());

  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepAliveInterval.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings_.keepAliveInterval.count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, settings_.maxIdleConnections);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.idleConnectionTimeout.count()));

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &sockets_);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets_);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Without the guard against libcurl's own re-sending (libcurl before 7.80) no request is made at all.
  if (curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnPrerequest) != CURLE_OK) {
    easy_.reset();
    return;
  }
  if (!readDirs_.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &readDirs_);
  }
}

std::string CurlTransport::ConnectReason(CURLcode code, const url::Url& at, const std::string& proxy,
                                         const Exchange& ex) const {
  std::string detail = errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(code));
  std::string proxyHost;
  if (!proxy.empty()) {
    auto p = url::Parse(proxy);
    if (p) proxyHost = HostPort(p.value());
    // libcurl may quote the proxy setting whole, credentials included.
    std::string password = p && p.value().user ? p.value().user->password : "";
    detail = ReplaceAll(detail, proxy, url::RedactUserinfoPassword(proxy));
    if (!password.empty()) detail = ReplaceAll(detail, password, "***");
  }
  long osErrno = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErrno);
  long connectCode = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // Zero until the request is about to be sent: over a new connection and over a reused one alike.
  curl_off_t sending = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &sending);

  if (code == CURLE_ABORTED_BY_CALLBACK && ex.stalled == Exchange::Stalled::Handshake) return "TLS handshake timeout";
  if (code == CURLE_ABORTED_BY_CALLBACK && ex.stalled == Exchange::Stalled::Connecting) code = CURLE_OPERATION_TIMEDOUT;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "lookup " + at.Hostname() + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxyconnect " + proxyHost + ": lookup of the proxy host failed";
    case CURLE_COULDNT_CONNECT: {
      std::string why = osErrno == ECONNREFUSED ? "connection refused"
                        : osErrno != 0          ? std::string(std::strerror(static_cast<int>(osErrno)))
                                                : detail;
      if (!proxyHost.empty()) return "proxyconnect " + proxyHost + ": " + why;
      return "dial " + HostPort(at) + ": " + why;
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (sending == 0) {
        return "dial " + (proxyHost.empty() ? HostPort(at) : proxyHost) + ": time-out while connecting";
      }
      return "client time-out (" + Seconds(settings_.attemptTimeout) + ") exceeded while awaiting response headers";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "TLS certificate verification failed: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed: " + detail;
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS: the trusted certificates could not be read: " + detail;
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without a reply";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
        return "proxyconnect " + proxyHost + ": the proxy refused the tunnel with status " +
               std::to_string(connectCode);
      }
      if (detail.starts_with("Too large response headers")) return "reply headers too large (over 300 KiB)";
      return "connection lost before the reply: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 error before the reply: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
      return "malformed HTTP response: " + detail;
    case CURLE_PROXY:
      return "proxyconnect " + proxyHost + ": " + detail;
    default:
      return detail;
  }
}

std::string CurlTransport::BodyReason(CURLcode code) const {
  // libcurl's text may quote what the server sent.
  std::string detail =
      TerminalSafe(errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(code)));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "client time-out (" + Seconds(settings_.attemptTimeout) + ") exceeded while reading body";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF: the connection closed before the whole body arrived";
    case CURLE_BAD_CONTENT_ENCODING:
      return "the gzip-encoded body could not be decoded: " + detail;
    default:
      return "connection lost while reading the body: " + detail;
  }
}

result::Result<TransportReply, TransportError> CurlTransport::RoundTrip(const TransportRequest& request) {
  const auto deadline = Clock::now() + settings_.attemptTimeout;
  std::string method = request.method;
  std::optional<std::string_view> body = request.body;
  bool dropContentType = false;
  url::Url at = request.url;
  if (!easy_) return Fail(request, at, "the HTTP client could not be initialised");
  CURL* h = easy_.get();

  for (int redirects = 0;; ++redirects) {
    if (at.scheme != "http" && at.scheme != "https") {
      return Fail(request, at, "unsupported protocol scheme " + url::Quote(at.scheme));
    }
    if (at.host.empty()) return Fail(request, at, "no host in request URL");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Fail(request, at,
                  "client time-out (" + Seconds(settings_.attemptTimeout) + ") exceeded while awaiting response headers");
    }

    url::Url wire = at;
    wire.user.reset();  // credentials travel in the Authorization header, built here
    wire.fragment.clear();
    wire.rawFragment.clear();
    const std::string wireUrl = wire.String();
    const std::string proxy = ProxyFor(proxies_, at);

    // Every header libcurl would add of its own is listed so that it is replaced or removed.
    HeaderList headers;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) {
        headers.release();
        headers.reset(next);
      }
    };
    add("Host: " + at.host);
    bool hasAuthorization = false;
    for (const auto& [name, value] : request.headers) {
      // A line break would end the header early and start one the caller never set.
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Fail(request, at, "invalid header field value for " + url::Quote(name));
      }
      if (HeaderIs(name, "Authorization")) {
        if (!SameOrigin(request.url, at)) continue;
        hasAuthorization = true;
      }
      if (dropContentType && HeaderIs(name, "Content-Type")) continue;
      add(name + ": " + value);
    }
    if (!hasAuthorization && at.user) {
      add("Authorization: Basic " + Base64(at.user->username + ":" + at.user->password));
    }
    add("Accept:");
    add("Expect:");
    bool hasContentType = false;
    for (curl_slist* l = headers.get(); l; l = l->next) {
      if (Lower(std::string_view(l->data).substr(0, 13)) == "content-type:") hasContentType = true;
    }
    if (!hasContentType) add("Content-Type:");

    Exchange ex;
    ex.handle = h;
    ex.sockets = &sockets_;
    ++sockets_.exchange;
    ex.start = Clock::now();
    ex.connectLimit = settings_.connectTimeout;
    ex.handshakeLimit = settings_.tlsHandshakeTimeout;
    ex.tls = at.scheme == "https";
    ex.cap = settings_.maxBodyBytes;
    errorBuffer_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, wireUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Only a backstop: the progress callback holds the two limits.
    const auto connectBackstop = settings_.connectTimeout + settings_.tlsHandshakeTimeout + std::chrono::seconds(2);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, connectBackstop).count()));
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // resets the method and any body of the previous exchange
    const bool sendsBody = body.has_value() || method == "POST" || method == "PUT" || method == "PATCH";
    std::string_view payload = body.value_or(std::string_view{});
    if (sendsBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data() ? payload.data() : "");
    }
    if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == "GET" || method == "HEAD" ? nullptr : method.c_str());

    CURLcode code = curl_easy_perform(h);
    // Nothing may point at this exchange's locals once it is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

    if (ex.resent) {
      return Fail(request, at,
                  "no reply came (the connection closed or the stream was refused); the request is not sent again");
    }
    if (code != CURLE_OK && !ex.headersDone) return Fail(request, at, ConnectReason(code, at, proxy, ex));
    if (!ex.headersDone) return Fail(request, at, "the server closed the connection inside the reply headers");

    if (ex.Redirecting()) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!location) return Fail(request, at, "the redirect's Location could not be resolved");
      if (redirects >= settings_.maxRedirects) {
        return Fail(request, at, "stopped after " + std::to_string(settings_.maxRedirects) + " redirects");
      }
      auto next = url::Parse(location);
      if (!next) return Fail(request, at, "failed to parse Location header: " + next.error().reason);
      const url::Url& to = next.value();
      // The request could then be read by anyone on the way, credentials and all.
      if (at.scheme == "https" && to.scheme == "http") {
        return Fail(request, at, "redirect from https to http not followed: " + url::Quote(Origin(to)));
      }
      const bool toGet = ex.status == 301 || ex.status == 302 || ex.status == 303;
      if (toGet && request.refuseRedirectToGet && method != "GET" && method != "HEAD") {
        return Fail(request, at,
                    "redirect " + std::to_string(ex.status) + " would turn the " + method +
                        " into a GET: not followed, nothing was posted");
      }
      if (!toGet && body && request.sensitive && !SameOrigin(request.url, to)) {
        return Fail(request, at,
                    "redirect to another origin not followed: " + std::to_string(ex.status) + " to " +
                        url::Quote(Origin(to)) + " would re-send the credentials");
      }
      if (toGet) {
        if (method != "GET" && method != "HEAD") method = "GET";
        body.reset();
        dropContentType = true;
      }
      at = std::move(next).value();
      continue;
    }

    TransportReply reply;
    reply.statusCode = ex.status;
    reply.status = std::move(ex.statusText);
    if (ex.overCap) {
      reply.bodyError = "response body larger than the limit of " + std::to_string(settings_.maxBodyBytes) + " bytes";
    } else if (code != CURLE_OK) {
      reply.bodyError = BodyReason(code);
    }
    reply.body = std::move(ex.body);
    return reply;
  }
}

}  // namespace

std::string MethodWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

bool SameOrigin(const url::Url& a, const url::Url& b) {
  const std::string aport = a.Port().empty() ? DefaultPort(a) : a.Port();
  const std::string bport = b.Port().empty() ? DefaultPort(b) : b.Port();
  return Lower(a.scheme) == Lower(b.scheme) && Lower(a.Hostname()) == Lower(b.Hostname()) && aport == bport;
}

std::unique_ptr<Transport> MakeCurlTransport(const TransportSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace homeserver
