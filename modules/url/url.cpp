#include "modules/url/url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>

#include "modules/utf8/utf8.h"

namespace url {
namespace {

// Each part of a URL has its own set of bytes that may stand unescaped.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // The sub-delimiters, ":" and the bracket of an IPv6 literal; "<", ">" and '"' stand unescaped in
    // hosts that some resolvers accept, so they are kept as they are too.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path:
          // The path is handled as a whole, so "/", ";" and "," keep their meaning unescaped.
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': case '\'':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

// Why a part failed to parse; the caller adds the URL. `piece` is the quoted part of the text, a view
// into the parsed text, so that the caller can mask it when it is a piece of a password.
struct Reason {
  std::string text;
  std::string_view piece{};
};

Reason EscapeReason(std::string_view bad) { return Reason{"invalid URL escape " + Quote(bad), bad}; }

// Decodes the "%" escapes of s; on failure gives back the reason instead.
result::Result<std::string, Reason> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeReason(s.substr(i, 3));
      }
      const std::string_view escape = s.substr(i, 3);
      const unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // A host may escape only non-ASCII bytes, and "%25" for the "%" that opens an IPv6 zone.
      if (mode == Mode::Host && v < 0x80 && escape != "%25") {
        return EscapeReason(escape);
      }
      // A zone may escape only what it could hold unescaped (and the blank some systems put there).
      if (mode == Mode::Zone && escape != "%25" && v != ' ' && ShouldEscape(v, Mode::Host)) {
        return EscapeReason(escape);
      }
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Reason{"invalid character " + Quote(s.substr(i, 1)) + " in host name", s.substr(i, 1)};
      }
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether s may stand as the written form of a path or fragment: every byte either allowed there
// unescaped or a "%" escape.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// The host text with its escapes decoded; an IPv6 zone after "%25" follows its own rules.
result::Result<std::string, Reason> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Reason{"missing ']' in host"};
    const std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) {
      return Reason{"invalid port " + Quote(colonPort) + " after host", colonPort};
    }
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto before = Unescape(host.substr(0, zone), Mode::Host);
      if (!before) return std::move(before).error();
      auto zoneText = Unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!zoneText) return std::move(zoneText).error();
      auto after = Unescape(host.substr(close), Mode::Host);
      if (!after) return std::move(after).error();
      return before.value() + zoneText.value() + after.value();
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) {
      return Reason{"invalid port " + Quote(colonPort) + " after host", colonPort};
    }
  }
  return Unescape(host, Mode::Host);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

struct Authority {
  std::optional<Userinfo> user;
  std::string host;
};

result::Result<Authority, Reason> ParseAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return std::move(host).error();
  Authority out;
  out.host = std::move(host).value();
  if (at == std::string_view::npos) return out;

  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Reason{"invalid userinfo"};
  Userinfo user;
  const std::size_t colon = userinfo.find(':');
  auto username = Unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!username) return std::move(username).error();
  user.username = std::move(username).value();
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    // The bad escape is a piece of the password, and reasons reach standard error.
    if (!password) return Reason{"invalid URL escape \"***\""};
    user.password = std::move(password).value();
    user.passwordSet = true;
  }
  out.user = std::move(user);
  return out;
}

// Everything but the fragment; reasons come back bare, the caller adds the URL.
result::Result<Url, Reason> ParseWithoutFragment(std::string_view text) {
  Url u;
  if (text.empty()) return u;

  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Reason{"missing protocol scheme"};
      u.scheme.assign(text.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; });
      rest = text.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque.assign(rest);
      return u;
    }
    // "host:port" without a scheme would otherwise read as a path that looks like a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Reason{"first path segment in URL cannot contain colon"};
    }
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    auto parsed = ParseAuthority(authority);
    if (!parsed) return std::move(parsed).error();
    u.user = std::move(parsed.value().user);
    u.host = std::move(parsed.value().host);
  }

  auto path = Unescape(rest, Mode::Path);
  if (!path) return std::move(path).error();
  u.path = std::move(path).value();
  if (rest != Escape(u.path, Mode::Path)) u.rawPath.assign(rest);
  return u;
}

struct Range {
  char32_t lo, hi;
};
constexpr Range kPrintable[] = {
#include "modules/url/printable_table.inc"
};

bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                                   [](char32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kPrintable) && r <= std::prev(it)->hi;
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const utf8::Sequence s = utf8::Decode(text);
    if (!s.valid) {
      // Each byte of an ill-formed sequence is shown on its own.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t rune = s.rune;
    if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (IsPrintable(rune)) {
      out.append(text.substr(0, s.length));
    } else {
      switch (rune) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (rune < 0x20 || rune == 0x7F) {
            out += "\\x";
            AppendHex(out, rune, 2);
          } else if (rune < 0x10000) {
            out += "\\u";
            AppendHex(out, rune, 4);
          } else {
            out += "\\U";
            AppendHex(out, rune, 8);
          }
      }
    }
    text.remove_prefix(s.length);
  }
  out.push_back('"');
  return out;
}

std::string EscapePathSegment(std::string_view s) { return Escape(s, Mode::PathSegment); }
std::string EscapePath(std::string_view s) { return Escape(s, Mode::Path); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::QueryComponent); }

Values ParseQuery(std::string_view rawQuery) {
  Values values;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    // ";" once separated pairs too; a pair holding one is ambiguous, so it is dropped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq), Mode::QueryComponent);
    if (!name) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                          Mode::QueryComponent);
    if (!value) continue;
    values[std::move(name).value()].push_back(std::move(value).value());
  }
  return values;
}

std::string EncodeQuery(const Values& v) {
  std::string out;
  for (const auto& [name, list] : v) {
    const std::string escapedName = QueryEscape(name);
    for (const auto& value : list) {
      if (!out.empty()) out.push_back('&');
      out += escapedName;
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

std::optional<Span> PasswordSpan(std::string_view text) {
  std::size_t begin = 0;
  if (text.starts_with("//")) {
    begin = 2;
  } else if (!text.empty() && IsAlnum(static_cast<unsigned char>(text[0])) && !(text[0] >= '0' && text[0] <= '9')) {
    std::size_t i = 1;
    while (i < text.size() && (IsAlnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' ||
                               text[i] == '.')) {
      ++i;
    }
    if (text.substr(i).starts_with("://")) begin = i + 3;
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = text.find(':', begin);
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  // A user name holds none of these unescaped: before them there is no user information to speak of.
  if (text.substr(begin, colon - begin).find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  return Span{colon + 1, at - colon - 1};
}

std::string RedactUserinfoPassword(std::string_view urlText) {
  const auto span = PasswordSpan(urlText);
  if (!span) return std::string(urlText);
  std::string out(urlText.substr(0, span->offset));
  out += "***";
  out += urlText.substr(span->offset + span->size);
  return out;
}

std::string Error::Text() const { return op + " " + Quote(RedactUserinfoPassword(url)) + ": " + reason; }

result::Result<Url, Error> Parse(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view beforeFragment = text.substr(0, hash);
  // The error shows the text without its fragment (all of it for a fault in the fragment). The
  // password is masked on the whole text first, since a "#" in it would otherwise cut it early; a
  // reason that quotes a piece of it is masked alike.
  const auto fail = [text](bool withFragment, Reason reason) {
    const auto span = PasswordSpan(text);
    std::string shown = RedactUserinfoPassword(text);
    if (!withFragment) shown.erase(std::min(shown.find('#'), shown.size()));
    const std::less_equal<const char*> le;
    if (span && !reason.piece.empty() && le(text.data(), reason.piece.data()) &&
        le(reason.piece.data() + reason.piece.size(), text.data() + text.size())) {
      const std::size_t at = static_cast<std::size_t>(reason.piece.data() - text.data());
      const bool overlaps = at < span->offset + span->size && span->offset < at + reason.piece.size();
      const std::string quoted = Quote(reason.piece);
      if (const std::size_t q = reason.text.find(quoted); overlaps && q != std::string::npos) {
        reason.text.replace(q, quoted.size(), "\"***\"");
      }
    }
    return Error{"parse", std::move(shown), std::move(reason.text)};
  };
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return fail(false, Reason{"invalid control character in URL", {}});
  }
  auto parsed = ParseWithoutFragment(beforeFragment);
  if (!parsed) return fail(false, std::move(parsed).error());
  Url u = std::move(parsed).value();
  if (hash == std::string_view::npos) return u;
  const std::string_view rawFragment = text.substr(hash + 1);
  if (rawFragment.empty()) return u;
  auto fragment = Unescape(rawFragment, Mode::Fragment);
  if (!fragment) return fail(true, std::move(fragment).error());
  u.fragment = std::move(fragment).value();
  if (rawFragment != Escape(u.fragment, Mode::Fragment)) u.rawFragment.assign(rawFragment);
  return u;
}

namespace {

// Splits "host:port" where the port is all digits; the brackets of an IPv6 literal are dropped.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

std::string EscapedFragment(const Url& u) {
  if (!u.rawFragment.empty() && ValidEncoded(u.rawFragment, Mode::Fragment)) {
    auto decoded = Unescape(u.rawFragment, Mode::Fragment);
    if (decoded && decoded.value() == u.fragment) return u.rawFragment;
  }
  return Escape(u.fragment, Mode::Fragment);
}

}  // namespace

std::string Url::Hostname() const { return std::string(SplitHostPort(host).first); }
std::string Url::Port() const { return std::string(SplitHostPort(host).second); }

std::string Url::EscapedPath() const {
  if (!rawPath.empty() && ValidEncoded(rawPath, Mode::Path)) {
    auto decoded = Unescape(rawPath, Mode::Path);
    if (decoded && decoded.value() == path) return rawPath;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

namespace {

std::string Write(const Url& u, bool redactPassword) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out.push_back(':');
  }
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.user) {
      if (!u.host.empty() || !u.path.empty() || u.user) out += "//";
      if (u.user) {
        out += Escape(u.user->username, Mode::UserPassword);
        if (u.user->passwordSet) {
          out.push_back(':');
          out += redactPassword ? std::string("***") : Escape(u.user->password, Mode::UserPassword);
        }
        out.push_back('@');
      }
      out += Escape(u.host, Mode::Host);
    }
    std::string escapedPath = u.EscapedPath();
    if (!escapedPath.empty() && escapedPath[0] != '/' && !u.host.empty()) out.push_back('/');
    if (out.empty()) {
      // With nothing before it, a first segment holding ":" would read back as a scheme, and a leading
      // "//" (but not "///") as a host.
      if (escapedPath.substr(0, escapedPath.find('/')).find(':') != std::string::npos) {
        out += "./";
      } else if (escapedPath.starts_with("//") && !escapedPath.starts_with("///")) {
        escapedPath.replace(0, 1, "%2F");
      }
    }
    out += escapedPath;
  }
  if (u.forceQuery || !u.rawQuery.empty()) {
    out.push_back('?');
    out += u.rawQuery;
  }
  if (!u.fragment.empty()) {
    out.push_back('#');
    out += EscapedFragment(u);
  }
  return out;
}

}  // namespace

std::string Url::String() const { return Write(*this, false); }
// With an authority the parsed password is the one masked; an opaque text ("bot:secret@host") has no
// parsed user information, so the rule on the raw text finds what reads as a password there.
std::string Url::Redacted() const {
  return opaque.empty() ? Write(*this, true) : RedactUserinfoPassword(Write(*this, true));
}

}  // namespace url
