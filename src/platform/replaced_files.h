// The files that copies replaced, let go of in the background. Replacing a file by a rename takes
// its old contents with it, and the file system frees them in that rename: on some file systems
// (blocks handed back to the device one by one, a large file's extents) that is the slowest part of
// a small copy and waits for the device. The old file can be held open across the rename instead;
// its contents are then freed when the hold is closed, which threads of their own do while the
// copier goes on. The old file's name is gone with the rename either way: holding it changes
// nothing anyone sees but the free space, which comes back a moment later.
#pragma once

#include <cstdint>

namespace replacedfiles {

// Hands over fd, a descriptor that holds a replaced file, to be closed in the background. Never
// blocks for long: with many holds waiting, the caller closes this one itself. fd < 0 is ignored.
void Release(int fd);

// Returns once every hold handed over so far is closed and its file freed: a run calls it before it
// writes its file systems out, and before it refuses a file for want of room.
void WaitForReleases();

// How many holds were closed so far: a free-space measurement taken before a close missed the
// room that close gave back.
uint64_t ReleasedSoFar();

// Test seam: while paused, the holds handed over stay open.
void PauseReleasesForTest(bool On);

}  // namespace replacedfiles
