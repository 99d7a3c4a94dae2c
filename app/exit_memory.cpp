// The program's munmap, in front of the system's.
//
// At exit the embedded database engine tears itself down: it ends its threads, removes its lock and
// trace files and hands back its memory pools, one 64 KiB extent per munmap call. On a virtual
// machine each of those calls costs a flush of the translation buffers, tens of them about 20 ms,
// and it buys nothing: exit gives the whole address space back in one step a moment later. So once
// the executable's main has marked the process as ending, munmap leaves the mapping as it is and
// reports success; until then every call goes to the kernel unchanged. The teardown itself still
// runs in full, and the C library's own unmapping (its heaps, thread stacks, unloaded libraries)
// does not pass through here.
#include "exit_memory.h"

#include <atomic>
#include <cstddef>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> processEnding{false};

}  // namespace

void MarkProcessEnding() { processEnding.store(true, std::memory_order_relaxed); }

extern "C" int munmap(void* Address, size_t Length) noexcept {
    if (processEnding.load(std::memory_order_relaxed)) return 0;
    return int(syscall(SYS_munmap, Address, Length));
}
