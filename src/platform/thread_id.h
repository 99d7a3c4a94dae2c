// The kernel's identifier of the calling thread (gettid), the number logs and file names carry.
#pragma once

#include <cstdint>

uint32_t CurrentThreadId();
