// vplan-post: posts today's and the next school day's substitution plan into a chat room.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "matrix-bot/send_message.h"
#include "modules/config/config.h"
#include "modules/logline/logline.h"

namespace {

// A long plan makes the HTML parser build a tree of many small objects, some 36 bytes of heap for
// each byte of the arguments, and faulting that memory in page by page took longer than the parse
// itself. For long arguments the heap is therefore grown at once to about that size, kept instead
// of trimmed back, marked for huge pages where the system offers them and faulted in at once (where
// the system refuses such advice nothing else changes). Short plans, the usual case, leave the heap
// alone, so that they stay small.
void PrepareHeapFor(size_t argumentBytes) {
  constexpr size_t kLongArguments = 64 * 1024;
  constexpr size_t kHeapPerArgumentByte = 36;
  if (argumentBytes < kLongArguments) return;
  const size_t reserve = argumentBytes * kHeapPerArgumentByte;
  // Large blocks come from the heap as well, so that freed ones are used again instead of being
  // mapped and faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));
  void* block = std::malloc(reserve);
  if (block == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + reserve) & ~(page - 1);
  if (to > from) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // One call faults the whole reserve in, cheaper than a fault per page later (kernels before
    // 5.14 refuse it, and the pages come in as they are touched).
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
  }
  std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) PrepareHeapFor(std::strlen(argv[1]) + std::strlen(argv[2]));

  // The configuration comes first: a missing or broken file ends the run
  // before the command line is even counted.
  config::LoadConfig();

  logline::Line({std::to_string(argc)});
  if (argc == 3) matrixbot::SendMessage(argv[1], argv[2]);
#if !defined(__SANITIZE_ADDRESS__)
  // Every line went out in a write of its own and nothing is buffered, so the clean-up that exit
  // runs (the TLS library's tables, static destructors) has nothing left to do for anyone; it only
  // costs time and touches memory that the run never needed. The sanitizer build keeps it, so that
  // leak checking still sees the whole run.
  _exit(0);
#endif
  return 0;
}
