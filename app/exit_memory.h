// Memory at the process's end: once the program's own work is over and it is about to exit, the
// mappings that libraries give back one by one at exit stay until the kernel takes the whole
// address space at once.
#pragma once

// MarkProcessEnding: called by an executable's main after its work, just before it returns (and
// so exits), or earlier by the last run of a process that ends with it; from then on, munmap leaves
// every mapping in place and reports success.
#include "foundation/process_end.h"
