/*
 * Asks the kernel once per thread and keeps the answer thread-locally.
 */
#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

uint32_t CurrentThreadId() {
    thread_local const uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}
