// The configuration file: where the homeserver is, which account posts, into which room.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "modules/result/result.h"

namespace config {

struct Bot {
  std::string HomeserverUrl;  // key "homeserver_url"
  std::string User;           // key "user"
  std::string Password;       // key "password"
  std::string RoomId;         // key "room_id"
};

struct Config {
  config::Bot Bot;  // key "bot"
};

// Filled once by LoadConfig at start-up, read-only afterwards.
inline Config Cfg;

// Relative to the working directory, not to the program.
inline constexpr std::string_view ConfigPath = "../quenbrook/config.yaml";

// The most that ReadConfigFile reads; a real file takes a few hundred bytes.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// The whole file, when it is a regular file (symbolic links followed) of at most kMaxConfigBytes.
// Errors: "open PATH: TEXT" when it cannot be opened, "read PATH: TEXT" when reading fails (a
// directory: "is a directory"), where TEXT is ErrnoText of the failure; "read PATH: not a regular
// file" for a device, FIFO or socket; "read PATH: file larger than 1 MiB".
result::Result<std::string, result::Error> ReadConfigFile(std::string_view path);

// The system's text for an error number in lower case ("no such file or
// directory"), or "errno N" for a number the system has no text for.
std::string ErrnoText(int errnum);

// Decodes the first YAML document leniently: unknown keys are skipped, a later
// duplicate wins, null forms empty a text, value-type faults are collected
// into one "yaml: unmarshal errors:" text while the other values are still
// read. Every other fault ends the decoding at once with its "yaml: ..." text.
result::Result<Config, result::Error> DecodeConfig(std::string_view bytes);

// Reads ConfigPath into Cfg; on failure writes the fatal line ("failed to load
// yaml file" or "failed to unmarshal config", then the error) and ends the process.
void LoadConfig();

}  // namespace config
