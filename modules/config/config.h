// The configuration file: where the homeserver is, which account posts, into which room.
#pragma once

namespace config {
void LoadConfig();
}
