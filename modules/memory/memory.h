// Asks the system for huge pages behind large buffers that are about to be filled.
#pragma once

#include <cstddef>

namespace memory {

// Buffers from this size on are worth it: on a virtual machine a page fault costs several
// microseconds, so filling a buffer of many MiB page by page costs more than writing it.
inline constexpr std::size_t kHugeBufferMin = std::size_t{4} << 20;

// For a buffer of at least kHugeBufferMin bytes whose storage is not touched yet: asks that the
// whole huge pages inside it be backed by huge pages where the system gives them on request
// (transparent huge pages in "madvise" mode). Only a request; smaller buffers are left alone, and
// where the system says no, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace memory
