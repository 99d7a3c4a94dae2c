// Memory at the process's end: once the program's own work is over and it is about to exit, the
// mappings that libraries give back one by one at exit stay until the kernel takes the whole
// address space at once.
#pragma once

// Called by an executable's main after its work, just before it returns (and so exits); from then
// on, munmap leaves every mapping in place and reports success.
void MarkProcessEnding();
