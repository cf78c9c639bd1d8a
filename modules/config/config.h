// The configuration file: where the homeserver is, which account posts, into which room.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modules/result/result.h"

namespace config {

struct Bot {
  std::string HomeserverUrl;  // key "homeserver_url"
  std::string User;           // key "user"
  std::string Password;       // key "password"
  std::string RoomId;         // key "room_id"
  // Optional: sent with the login, so that the homeserver keeps one device for the bot and replaces
  // its token, instead of adding a device and a token every run. Empty: the login names none.
  std::string DeviceId;  // key "device_id"
  // Optional: how long a run keeps trying a login or post that fails for a passing cause (no reply,
  // 502, 503, 504, 429) before it gives up, read by ParseRetryFor. Zero (the key absent or empty): as
  // without the key, no waiting.
  std::chrono::seconds RetryFor{0};  // key "retry_for"
};

// The keys under "bot", in the order of Bot's fields.
inline constexpr std::array<std::string_view, 6> kBotKeys = {"homeserver_url", "user",      "password",
                                                             "room_id",        "device_id", "retry_for"};

// The longest retry_for: a run that waits longer would meet the next morning's, or be too late to matter.
inline constexpr std::chrono::seconds kMaxRetryFor = std::chrono::hours(1);

// retry_for as written: a whole number of seconds, minutes or hours, its unit right after it ("90s",
// "10m", "1h"), at most kMaxRetryFor; "" gives zero. Errors, VALUE escaped and cut at 40 bytes:
//   retry_for: "VALUE" is not a duration; write a whole number and s, m or h, such as 90s or 10m
//   retry_for: "VALUE" is longer than 1h; write at most 1h, such as 10m
result::Result<std::chrono::seconds, result::Error> ParseRetryFor(std::string_view text);

struct Config {
  config::Bot Bot;  // key "bot"
};

// Filled once by LoadConfig at start-up, read-only afterwards.
inline Config Cfg;

// Relative to the working directory, not to the program.
inline constexpr std::string_view ConfigPath = "../quenbrook/config.yaml";

// The most that ReadConfigFile reads; a real file takes a few hundred bytes.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// The whole file, when it is a regular file (symbolic links followed) of at most kMaxConfigBytes, as
// file::ReadRegularFile reads it. Errors: "open PATH: TEXT" when it cannot be opened, "read PATH: TEXT"
// when reading fails (a directory: "is a directory"), TEXT being the system's text in lower case;
// "read PATH: not a regular file" for a device, FIFO or socket; "read PATH: file larger than 1 MiB".
result::Result<std::string, result::Error> ReadConfigFile(std::string_view path);

// The line the program writes when group or others may read or change a file of `mode` that holds the
// bot's password, and the check names as a warning: "PATH holds the bot's password, and group or
// others may read it (mode 0644); chmod 600 PATH" ("change", or "read and change", for a file they
// may write to). Empty when neither group nor others may read or change it.
std::string ExposedFileText(std::string_view path, unsigned mode);

// Decodes the first YAML document leniently: unknown keys are skipped, a later
// duplicate wins, null forms empty a text, value-type faults are collected
// into one "yaml: unmarshal errors:" text while the other values are still
// read. Every other fault ends the decoding at once with its "yaml: ..." text.
// A document without faults whose retry_for does not read fails with the
// error of ParseRetryFor.
result::Result<Config, result::Error> DecodeConfig(std::string_view bytes);

// What a decoding saw of the keys besides their values, for the administrator's check: the program
// itself passes over unknown keys and odd spellings without a word.
struct KeyReport {
  struct Given {
    bool present = false;    // the key was given (when given twice, the later one is described)
    std::size_t line = 0;    // the line of its value, counted from 1
    std::string tag;         // the value's explicit tag in full ("!AbCd:example.org"); empty without one
    bool plainNull = false;  // the value is an unquoted null form ("", "~", "null"...) or tagged null
  };
  struct Unknown {
    std::string section;    // "" for the top level, "bot" under bot
    std::string name;       // the key's text; empty when it is the password's value through an alias
    std::size_t line = 0;   // counted from 1
    bool password = false;  // the key is the password's value through an alias
  };
  // A known key written again in the same mapping: the later value is the one taken.
  struct Duplicate {
    std::string section;        // "" for the top level, "bot" under bot
    std::string name;           // the key's text
    std::size_t firstLine = 0;  // the earlier key's line, counted from 1
    std::size_t line = 0;       // the later key's line
  };
  Given bot;
  std::array<Given, kBotKeys.size()> fields;  // in the order of kBotKeys
  std::vector<Unknown> unknown;               // keys that select nothing, each once, in the order of their lines
  std::vector<Duplicate> duplicates;          // each later key once, in the order of their lines
};

// DecodeConfig, and the keys it met into *report.
result::Result<Config, result::Error> DecodeConfig(std::string_view bytes, KeyReport* report);

// Reads ConfigPath into Cfg; on failure writes the fatal line ("failed to load
// yaml file" or "failed to unmarshal config", then the error) and ends the process.
// When group or others may read or change the file it writes ExposedFileText as a warning line
// and goes on.
void LoadConfig();

}  // namespace config
