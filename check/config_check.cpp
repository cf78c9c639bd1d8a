#include "check/config_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "homeserver/client.h"
#include "modules/ascii/ascii.h"
#include "modules/config/yaml_resolve.h"
#include "modules/url/url.h"

namespace check {
namespace {

constexpr std::string_view kExampleFile = "/usr/share/doc/vplan-post/config.example.yaml";
// More unknown keys than this are counted, not listed.
constexpr std::size_t kMaxUnknownListed = 20;

enum Field : std::size_t { HomeserverUrl, User, Password, RoomId, DeviceId, RetryFor };

// What each key should hold, as written in the file.
constexpr std::array<std::string_view, config::kBotKeys.size()> kExamples = {
    "https://matrix.example.org",      "vplan-bot", R"("the bot's password")",
    "'!AbCdEfGhIjKlMnOp:example.org'", "VPLANPOST", "10m"};

// What config.example.yaml, and the copy of it in the README and the advice below, hold where the
// school's own values belong: a run with one of them cannot work. The example's user name (vplan-bot)
// is a fine name for a real account and is not one of them.
constexpr std::string_view kPlaceholderHost = "matrix.example.org";
struct Placeholder {
  Field field;
  std::string_view value;
};
constexpr Placeholder kPlaceholders[] = {
    {User, "@vplan-bot:example.org"},          {Password, "change me"},         {Password, "the bot's password"},
    {RoomId, "!AbCdEfGhIjKlMnOp:example.org"}, {RoomId, "!AbCdEf:example.org"},
};

std::string Quoted(std::string_view text) { return "\"" + Shorten(text) + "\""; }

// The edit distance of two short texts, for the nearest known key.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known key an unknown one was probably meant as, or "".
std::string_view NearestKey(std::string_view name, std::span<const std::string_view> keys) {
  if (name.size() > 40) return {};
  std::string_view best;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  // The keys are all in lower case: "Bots" is as near to bot as "bots".
  const std::string lower = ascii::Lower(name);
  for (std::string_view key : keys) {
    const std::size_t d = Distance(lower, key);
    // Up to a third of the key may differ: two letters of "password", one of "bot".
    if (d < bestDistance && d * 3 <= key.size()) {
      best = key;
      bestDistance = d;
    }
  }
  return best;
}

std::string KeyList() {
  std::string list;
  for (std::size_t i = 0; i < config::kBotKeys.size(); ++i) {
    if (i > 0) list += i + 1 == config::kBotKeys.size() ? " and " : ", ";
    list += config::kBotKeys[i];
  }
  return list;
}

// The example's values left in place. A password is named by its line alone.
void ReportPlaceholders(const config::Bot& bot, const config::KeyReport& keys, Report& report) {
  const std::string* values[] = {&bot.HomeserverUrl, &bot.User, &bot.Password, &bot.RoomId, &bot.DeviceId};
  for (const Placeholder& placeholder : kPlaceholders) {
    if (*values[placeholder.field] != placeholder.value) continue;
    const std::string key = "bot." + std::string(config::kBotKeys[placeholder.field]);
    switch (placeholder.field) {
      case Password:
        report.Error(key + " (line " + std::to_string(keys.fields[Password].line) +
                     ") is the example's placeholder; write the bot account's password, in quotes");
        break;
      case User:
        report.Error(key + " " + Quoted(placeholder.value) +
                     " is the example's placeholder; write the bot account's user name, or its full user ID in "
                     "quotes");
        break;
      default:
        report.Error(key + " " + Quoted(placeholder.value) +
                     " is the example's placeholder; write the ID of the room to post into, which begins with ! "
                     "(the room's settings show it), in quotes");
        break;
    }
  }
}

// A key given twice: the program takes the later value without a word.
void ReportDuplicates(const config::KeyReport& keys, Report& report) {
  for (const config::KeyReport::Duplicate& key : keys.duplicates) {
    const std::string where = "line " + std::to_string(key.line) + ": ";
    const std::string first = " is given a second time (first on line " + std::to_string(key.firstLine) + ")";
    if (key.section.empty()) {
      report.Warning(where + "bot:" + first +
                     ", and its keys are laid over those of the first; write bot: once, with each key once under "
                     "it");
    } else {
      report.Warning(where + key.section + "." + key.name + first +
                     ", and only the later value is taken; remove one of them");
    }
  }
}

// Whether an unknown key can be shown as it is. A key holding a blank, a colon or the like is most
// likely a line run together, value and all ("password Sup3rSecret", "{password:Sup3rSecret}"), and
// then it may hold the password.
bool ShowableKey(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

void ReportUnknownKeys(const config::KeyReport& keys, Report& report) {
  static constexpr std::string_view kTop[] = {"bot"};
  std::size_t listed = 0;
  for (const config::KeyReport::Unknown& key : keys.unknown) {
    if (++listed > kMaxUnknownListed) continue;
    const bool underBot = key.section == "bot";
    const std::string where = "line " + std::to_string(key.line) + ": ";
    if (key.password) {
      report.Warning(where + "an unknown key" + (underBot ? " under bot:" : " at the top of the file") +
                     " is ignored (not shown: it is the password's value, through an alias); remove it");
      continue;
    }
    if (!ShowableKey(key.name)) {
      report.Warning(where + "an unknown key" + (underBot ? " under bot:" : " at the top of the file") +
                     " is ignored (not shown: it holds more than a key's name, perhaps a value run into it); write "
                     "each key as name: value on a line of its own" +
                     (underBot ? ", the keys under bot: being " + KeyList() : std::string()));
      continue;
    }
    std::string text = where + "unknown key " + Quoted(key.name) +
                       (underBot ? " under bot:" : " at the top of the file") + " is ignored; ";
    std::string_view nearest = underBot ? NearestKey(key.name, config::kBotKeys) : NearestKey(key.name, kTop);
    if (!nearest.empty()) {
      text += "write " + std::string(nearest) + ": instead";
    } else if (underBot) {
      text += "the keys under bot: are " + KeyList() + "; remove it or correct it";
    } else {
      text += "the file holds only bot:; remove it or move it under bot:";
    }
    report.Warning(text);
  }
  if (listed > kMaxUnknownListed) {
    report.Warning(std::to_string(listed - kMaxUnknownListed) + " more unknown keys are ignored; remove them");
  }
}

// A tag of the file's own (not one of the types YAML names), such as the one an unquoted "!room:server"
// or "!!Sup3r" makes.
bool IsOwnTag(std::string_view tag) { return !tag.empty() && !config::IsStandardTag(tag); }

// A value that begins with an unquoted "!": YAML reads the text up to the first blank as a tag and
// drops it, and only the rest is the value. The tag of a password is part of the password.
std::string TaggedValue(Field field, const std::string& value, const config::KeyReport::Given& given) {
  const std::string where = "bot." + std::string(config::kBotKeys[field]) + " (line " + std::to_string(given.line) +
                            ") begins with ! unquoted: ";
  if (field == Password) {
    return where +
           "its text up to the first blank is read as a YAML tag and left out, so the login would send only the "
           "rest; write the whole password in quotes";
  }
  return where + Quoted(config::ShortTag(given.tag)) + " is read as a YAML tag and left out, so the value is " +
         Quoted(value) + "; write the whole value in quotes";
}

// A key that must be set and hold a text. True when it does.
bool RequireText(Field field, const std::string& value, const config::KeyReport::Given& given, Report& report) {
  const std::string key(config::kBotKeys[field]);
  const std::string example = key + ": " + std::string(kExamples[field]);
  if (!given.present) {
    report.Error("bot." + key + " is missing; add it under bot:, for example " + example);
    return false;
  }
  if (!value.empty()) {
    if (!IsOwnTag(given.tag)) return true;
    report.Error(TaggedValue(field, value, given));
    return false;
  }
  const std::string where = "bot." + key + " (line " + std::to_string(given.line) + ") is empty";
  if (IsOwnTag(given.tag)) {
    // The tag is what was meant as the value; a password is never repeated.
    if (field == Password) {
      report.Error(where + ": unquoted, a value that begins with ! is read as a YAML tag; write it in quotes");
    } else {
      const std::string tag = config::ShortTag(given.tag);
      report.Error(where + ": unquoted, " + Quoted(tag) + " is read as a YAML tag; write it in quotes: " + key + ": '" +
                   Shorten(tag) + "'");
    }
  } else if (given.plainNull) {
    report.Error(where + ": nothing, ~ or null unquoted is no text; write " + example);
  } else {
    report.Error(where + "; write " + example);
  }
  return false;
}

// The hosts plain http may go to without a warning. The check's own rule, apart from the transport's
// hosts that are reached past a proxy (homeserver/transport/proxy.cpp): it judges the file, not the
// transport.
bool IsLoopback(const url::Url& u) {
  const std::string host = ascii::Lower(u.Hostname());
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// "host:port" without a scheme, which the URL rules read as a scheme and an opaque rest, or refuse
// outright when it begins with a digit or "[".
bool LooksLikeHostAndPort(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.find("//") != std::string_view::npos) return false;
  std::string_view rest = text.substr(colon + 1);
  return !rest.empty() && rest[0] >= '0' && rest[0] <= '9' && text.substr(0, colon).find('/') == std::string_view::npos;
}

// Every request path is put after the URL's own path, so a URL that already holds the API's path
// ("https://host/_matrix/client") doubles it on every request. Another path may be where a proxy
// serves the homeserver, and is left alone.
void CheckUrlPath(const url::Url& base, const std::string& subject, const url::Url& login, Report& report) {
  const std::string& path = base.path;
  std::size_t at = 0;
  while ((at = path.find("/_matrix", at)) != std::string::npos) {
    const std::size_t end = at + std::string_view("/_matrix").size();
    if (end == path.size() || path[end] == '/') break;
    at = end;
  }
  if (at == std::string::npos) return;
  url::Url fixed = base;
  fixed.path = path.substr(0, at);
  fixed.rawPath.clear();
  report.Warning(subject + " holds the path " + Quoted(path) +
                 ", which every request goes below, so the login would go to " + Quoted(login.Redacted()) +
                 "; write homeserver_url: " + Shorten(fixed.Redacted()));
}

// The URL rules take any digits as the port; a connection to one beyond 65535, or to 0, is refused.
// True when the port is usable or the default.
bool CheckPort(const url::Url& target, const std::string& subject, Report& report) {
  const std::string port = target.Port();
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::size_t digits = port.find_first_not_of('0');
  if (digits != std::string::npos && port.size() - digits <= 5 && std::stoul(port.substr(digits)) <= 65535) {
    return true;
  }
  report.Error(subject + " names the port " + port +
               ", and a port is a number from 1 to 65535; write the homeserver's port, or leave it out");
  return false;
}

void CheckHomeserverUrl(const std::string& text, Report& report) {
  const std::string shown = url::RedactUserinfoPassword(text);
  const std::string subject = "bot.homeserver_url " + Quoted(shown);
  if (text.find_first_of(" \t") != std::string::npos) {
    std::string joined = shown;
    std::erase_if(joined, [](char c) { return c == ' ' || c == '\t'; });
    report.Error(subject + " holds a blank, which no URL may hold; write homeserver_url: " + Shorten(joined));
    return;
  }
  const bool hostAndPort = LooksLikeHostAndPort(text);
  auto client = homeserver::CreateHomeserverClient(text, "", "", std::unique_ptr<homeserver::Transport>());
  if (!client) {
    // The program's own words come first: they are what the run would write.
    std::string line = client.error().Text() + "; ";
    line += hostAndPort
                ? "write the scheme before it: homeserver_url: https://" + Shorten(shown)
                : "write the homeserver's whole address, for example homeserver_url: https://matrix.example.org";
    report.Error(line);
    return;
  }
  // What the requests will go to, as the transport reads it.
  auto login = url::Parse(client->BuildApiUrl({"login"}));
  if (!login) {
    report.Error(subject + " gives no usable request URL: " + login.error().Text());
    return;
  }
  const url::Url& target = login.value();
  if (target.scheme != "https" && target.scheme != "http") {
    if (hostAndPort) {
      report.Error(subject +
                   " has no scheme, so its host is read as one and the login fails (unsupported "
                   "protocol scheme " +
                   Quoted(target.scheme) + "); write homeserver_url: https://" + Shorten(shown));
    } else {
      report.Error(subject + " names the scheme " + Quoted(target.scheme) +
                   ", and only https and http are spoken; write homeserver_url: https://matrix.example.org");
    }
    return;
  }
  if (target.Hostname().empty()) {
    report.Error(subject + " names no host; write homeserver_url: https://matrix.example.org");
    return;
  }
  if (!CheckPort(target, subject, report)) return;
  if (ascii::EqualsIgnoringCase(target.Hostname(), kPlaceholderHost)) {
    report.Error(subject + " names " + std::string(kPlaceholderHost) +
                 ", the example's placeholder; write the address of the bot's homeserver");
  }
  CheckUrlPath(client->HomeserverUrl(), subject, target, report);
  if (target.scheme == "http" && !IsLoopback(target)) {
    url::Url secure = client->HomeserverUrl();
    secure.scheme = "https";
    report.Warning(subject + " is plain http to " + Quoted(target.Hostname()) +
                   ": the password and the access token would travel unencrypted; write homeserver_url: " +
                   Shorten(secure.Redacted()));
  }
}

// "!opaque:server": a room alias ("#name:server") is the usual mistake.
void CheckRoomId(const std::string& roomId, Report& report) {
  const std::string subject = "bot.room_id " + Quoted(roomId);
  const std::string how =
      "write the room's ID, which begins with ! (the room's settings show it), in quotes: "
      "room_id: " +
      std::string(kExamples[RoomId]);
  if (roomId.starts_with('#')) {
    report.Error(subject + " is a room alias, not a room ID; " + how);
    return;
  }
  const std::size_t colon = roomId.find(':');
  const bool formed = roomId.starts_with('!') && colon != std::string::npos && colon > 1 && colon + 1 < roomId.size() &&
                      std::none_of(roomId.begin(), roomId.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  if (!formed) report.Error(subject + " is not a room ID of the form !id:server; " + how);
}

void CheckDeviceId(const std::string& deviceId, const config::KeyReport::Given& given, Report& report) {
  if (!given.present) return;
  if (!deviceId.empty()) {
    if (IsOwnTag(given.tag)) report.Warning(TaggedValue(DeviceId, deviceId, given));
    return;
  }
  report.Warning("bot.device_id (line " + std::to_string(given.line) +
                 ") is empty, so every run adds a device and a token to the account; write a stable text, "
                 "for example device_id: VPLANPOST, or remove the key");
}

// retry_for is named whenever it is set: it decides how long a failing run goes on.
void NoteRetryFor(std::chrono::seconds retryFor, Report& report) {
  if (retryFor.count() == 0) return;
  const auto n = retryFor.count();
  const std::string shown = n % 3600 == 0 ? std::to_string(n / 3600) + "h"
                            : n % 60 == 0 ? std::to_string(n / 60) + "m"
                                          : std::to_string(n) + "s";
  report.Note("configuration", "retry_for " + shown +
                                   ": a login or post that gets no reply, 502, 503, 504 or 429 "
                                   "is tried again for up to " +
                                   shown);
}

// What to do about the program's fault line for the text.
std::string DecodeAdvice(std::string_view fault) {
  if (fault.ends_with(" are one value through an alias")) {
    return "write each of the two values out, without the alias, so that the password shows nowhere else";
  }
  if (fault.starts_with("retry_for: ")) return "or remove the key, and a run does not wait out a failing homeserver";
  if (fault.ends_with(" into string")) return "write one text there, not a list or a mapping";
  if (fault.ends_with(" into config.Bot")) return "write the keys indented under bot:, one per line";
  if (fault.ends_with(" into config.Config")) return "the file must begin with bot: and hold its keys under it";
  if (fault.starts_with("yaml: line ")) {
    return "correct that line: quote a value that holds \": \" or \" #\", or that begins with one of ! & * @ ` % | > ' "
           "\" [ {";
  }
  return "correct the file";
}

// The line a syntax fault names ("yaml: line N: ..."), or 0.
std::size_t FaultLine(std::string_view fault) {
  static constexpr std::string_view kLine = "yaml: line ";
  if (!fault.starts_with(kLine)) return 0;
  std::size_t line = 0;
  for (std::size_t i = kLine.size(); i < fault.size() && fault[i] >= '0' && fault[i] <= '9'; ++i) {
    if (line > 10000000) return 0;
    line = line * 10 + static_cast<std::size_t>(fault[i] - '0');
  }
  return line;
}

// True when line `number` (counted from 1) of the text is indented with a tab, among blanks or alone.
bool IndentedWithTab(std::string_view bytes, std::size_t number) {
  if (number == 0) return false;
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    start = bytes.find('\n', start);
    if (start == std::string_view::npos) return false;
    ++start;
  }
  for (std::size_t i = start; i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'); ++i) {
    if (bytes[i] == '\t') return true;
  }
  return false;
}

void ReportDecodeFault(const std::string& text, std::string_view bytes, Report& report) {
  static constexpr std::string_view kPrefix = "failed to unmarshal config ";
  static constexpr std::string_view kList = "yaml: unmarshal errors:";
  if (!text.starts_with(kList)) {
    // A tab where the indentation is looks like blanks in most editors, and YAML allows no tab there.
    // A fault on the first line is given without a line number.
    const std::size_t named = FaultLine(text);
    const std::size_t line = named != 0 ? named : text.starts_with("yaml: ") ? 1 : 0;
    const std::string advice = IndentedWithTab(bytes, line)
                                   ? "line " + std::to_string(line) +
                                         " is indented with a tab, which YAML does not allow; indent with spaces only"
                                   : DecodeAdvice(text);
    report.Error(std::string(kPrefix) + text + "; " + advice);
    return;
  }
  // The program lists the faults on lines of their own; here each is a finding.
  std::size_t start = kList.size();
  while (start < text.size()) {
    std::size_t end = text.find('\n', start + 1);
    if (end == std::string::npos) end = text.size();
    std::string fault = text.substr(start, end - start);
    fault.erase(0, fault.find_first_not_of("\n "));
    report.Error(std::string(kPrefix) + std::string(kList) + " " + fault + "; " + DecodeAdvice(fault));
    start = end;
  }
}

std::string UserName(unsigned uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return entry.pw_name;
  return "uid " + std::to_string(uid);
}

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// " (owner NAME, mode 0700)" of what the path names, or "" when that cannot be told.
std::string OwnerAndMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return " (owner " + UserName(info.st_uid) + ", mode " + ModeText(info.st_mode) + ")";
}

// Where the way to the file was barred to the check's user: each directory that the program's open
// passes through, from the working directory on, and then the file itself.
std::string DeniedAdvice(const std::string& file) {
  const std::string runner = UserName(::geteuid());
  const std::string how =
      "; run the check as the user that runs vplan-post, and if that is " + runner + ": chown " + runner + " ";
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  std::vector<std::filesystem::path> dirs = {"."};
  for (const std::filesystem::path& part : std::filesystem::path(config::ConfigPath).parent_path()) {
    dirs.push_back(dirs.back() / part);
  }
  for (const std::filesystem::path& dir : dirs) {
    if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0 || errno != EACCES) continue;
    std::string shown = error ? dir.string() : (cwd / dir).lexically_normal().string();
    if (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
    return runner + ", who runs this check, may not enter the directory " + shown + OwnerAndMode(dir) +
           " on the way to " + file + how + shown + "; chmod 700 " + shown;
  }
  return runner + ", who runs this check, may not read " + file + OwnerAndMode(std::string(config::ConfigPath)) + how +
         file + "; chmod 600 " + file;
}

std::string ReadAdvice(std::string_view error, const std::string& file) {
  if (error.ends_with(": no such file or directory")) {
    return "create it from " + std::string(kExampleFile) +
           ", or run from the working directory that the program runs in";
  }
  if (error.ends_with(": permission denied")) return DeniedAdvice(file);
  return "put the configuration file itself at this path";
}

}  // namespace

std::string AbsoluteConfigPath() {
  std::error_code error;
  // The working directory as the system knows it, symbolic links resolved: ".." then leads where the
  // program's open leads.
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::string(config::ConfigPath);
  return (cwd / config::ConfigPath).lexically_normal().string();
}

std::optional<config::Config> CheckConfigText(std::string_view bytes, Report& report) {
  config::KeyReport keys;
  auto decoded = config::DecodeConfig(bytes, &keys);
  if (!decoded) {
    ReportDecodeFault(decoded.error().Text(), bytes, report);
    return std::nullopt;
  }
  const config::Bot& bot = decoded.value().Bot;
  if (!keys.bot.present || keys.bot.plainNull) {
    report.Error("the file holds no bot: mapping, so all its keys are empty; write bot: and, indented under it, " +
                 KeyList() + " (see " + std::string(kExampleFile) + ")");
  } else {
    if (RequireText(HomeserverUrl, bot.HomeserverUrl, keys.fields[HomeserverUrl], report)) {
      CheckHomeserverUrl(bot.HomeserverUrl, report);
    }
    RequireText(User, bot.User, keys.fields[User], report);
    RequireText(Password, bot.Password, keys.fields[Password], report);
    if (RequireText(RoomId, bot.RoomId, keys.fields[RoomId], report)) CheckRoomId(bot.RoomId, report);
    CheckDeviceId(bot.DeviceId, keys.fields[DeviceId], report);
    ReportPlaceholders(bot, keys, report);
    NoteRetryFor(bot.RetryFor, report);
  }
  ReportDuplicates(keys, report);
  ReportUnknownKeys(keys, report);
  return std::move(decoded).value();
}

void CheckFileFacts(const FileFacts& facts, std::string_view path, Report& report) {
  const std::string file(path);
  // The program itself writes the same text as a warning line at every run.
  if (std::string exposed = config::ExposedFileText(file, facts.mode); !exposed.empty()) report.Warning(exposed);
  if (facts.owner != facts.runner) {
    report.Warning(file + " belongs to " + facts.ownerName + ", not to " + facts.runnerName +
                   ", who runs this check; run the check as the user that runs vplan-post, and if that is " +
                   facts.runnerName + ", let it own the file: chown " + facts.runnerName + " " + file);
  }
}

std::optional<config::Config> CheckConfiguration(Report& report) {
  report.Checked("configuration");
  const std::string path = AbsoluteConfigPath();
  report.Note("configuration", path);
  auto bytes = config::ReadConfigFile(config::ConfigPath);
  if (!bytes) {
    report.Error("failed to load yaml file " + bytes.error().Text() + "; " + ReadAdvice(bytes.error().Text(), path));
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(std::string(config::ConfigPath).c_str(), &info) == 0) {
    FileFacts facts;
    facts.mode = info.st_mode & 07777;
    facts.owner = info.st_uid;
    facts.runner = ::geteuid();
    facts.ownerName = UserName(facts.owner);
    facts.runnerName = UserName(facts.runner);
    CheckFileFacts(facts, path, report);
  }
  return CheckConfigText(bytes.value(), report);
}

}  // namespace check
