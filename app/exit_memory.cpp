// The program's munmap, in front of the system's.
//
// At exit the embedded database engine tears itself down: it ends its threads, removes its lock and
// trace files and hands back its memory pools, one 64 KiB extent per munmap call. On a virtual
// machine each of those calls costs a flush of the translation buffers, tens of them about 20 ms,
// and it buys nothing: exit gives the whole address space back in one step a moment later. So once
// the process is marked as ending (foundation/process_end.h), munmap leaves the mapping as it is and
// reports success; until then every call goes to the kernel unchanged. The teardown itself still
// runs in full, and the C library's own unmapping (its heaps, thread stacks, unloaded libraries)
// does not pass through here. The last run of a process that ends with it marks the process once
// its copies are done, so the engine's detach at the database's close leaves its pools too.
#include "exit_memory.h"

#include <cstddef>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int munmap(void* Address, size_t Length) noexcept {
    if (ProcessIsEnding()) return 0;
    return int(syscall(SYS_munmap, Address, Length));
}
