// The edges of a process that holds secrets, made safe before anything else runs.
#pragma once

namespace process {

// Opens each standard descriptor left closed by the caller on /dev/null (ends the process with status 1
// when that fails), ignores SIGPIPE and makes the process non-dumpable.
void SecureProcessEdges();

}  // namespace process
