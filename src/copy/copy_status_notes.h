// What one job of a copier learnt about its files that a later step of the same job takes instead
// of asking the file system again. A job runs from start to end on one thread, so the notes live
// with the thread and name the copier and the status they belong to; any other copier or status
// finds none.
#pragma once

#include "platform/file_api.h"

class TFileCopyClass;
struct tWinFile64Stat;

struct TCopyStatusNotes {
    const TFileCopyClass* Copier = nullptr;
    // The source's status as the look before the copy read it, without the kept attribute bits,
    // which only setting the destination's attributes needs.
    const tWinFile64Stat* StatusWithoutKeptBits = nullptr;
    // The last-write time the unnamed copy read from the file it linked under the destination's
    // name (0: none), which the check of the destination's time takes instead of a look by name.
    TFileTime LinkedDestWriteTime = 0;
    // The look at the source before the copy was left to the copy: a small new file that is
    // written unnamed reads the source's status from the source it opens. Whatever takes another
    // way reads it first (ReadLocalSourceStatus).
    bool SourceStatusDeferred = false;
};

// The calling thread's notes for Copier, empty when they were another copier's.
TCopyStatusNotes& CopyStatusNotes(const TFileCopyClass* Copier);
