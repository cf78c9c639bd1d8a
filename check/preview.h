// What the program would post for two plan arguments, and how large the homeserver would find it.
#pragma once

#include <cstddef>
#include <string_view>

#include "check/report.h"

namespace check {

// The homeserver refuses an event larger than this, counted in its own JSON form.
inline constexpr std::size_t kMaxEventBytes = 65536;
// What the homeserver adds around the content (room, sender, time, type, references to earlier
// events, hashes, signatures): a few hundred bytes; a content within this much of the limit may fail.
inline constexpr std::size_t kEventFrameBytes = 2048;

// The size of a JSON text as the homeserver writes it for the limit: the request's \u003c, \u003e
// and \u0026 are one byte there, \u2028, \u2029 and \ufffd three, \u0008 and \u000c two.
std::size_t HomeserverCountedSize(std::string_view json);

// Decodes both arguments as the program does ("-" a day without entries), composes the message and
// shows its plain text and its HTML, then the event's size against the limit. A decoding fault is an
// error in the program's words.
void Preview(std::string_view today, std::string_view nextDay, Report& report);

}  // namespace check
