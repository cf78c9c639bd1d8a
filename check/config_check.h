// The configuration file as the program reads it, and what an administrator should change in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "check/report.h"
#include "modules/config/config.h"

namespace check {

// What the check knows of the file beside its bytes.
struct FileFacts {
  unsigned mode = 0;                  // the permission bits
  unsigned owner = 0;                 // the file's user ID
  unsigned runner = 0;                // the effective user ID of the check
  std::string ownerName, runnerName;  // their names, or "uid N"
};

// ConfigPath made absolute from the working directory, as the system resolves it for the program;
// the relative path itself when the working directory cannot be told.
std::string AbsoluteConfigPath();

// Findings on the text: the program's own fault lines when it would not take the file, otherwise
// missing and empty keys, an unusable homeserver URL, a room alias or malformed room ID, unknown keys.
// Gives the configuration when the program would take it.
std::optional<config::Config> CheckConfigText(std::string_view bytes, Report& report);

// A warning when group or others may read or change the file, or it is not the check's user's.
void CheckFileFacts(const FileFacts& facts, std::string_view path, Report& report);

// The configuration check from the working directory: the path, the read, the file's mode and owner,
// the text. Gives the configuration when the program would take it.
std::optional<config::Config> CheckConfiguration(Report& report);

}  // namespace check
