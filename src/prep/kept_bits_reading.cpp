#include "prep/kept_bits_reading.h"

#include "prep/sync_profile_prep.h"

#include <limits>

bool DecisionsReadKeptBitsOfFiles(const tSyncProfilePrep& p) {
    return p.AttributeComparison || p.MindAttributes || p.NeedArchiveFlags || !p.RunningUnattended;
}

fileapi::TKeptBitsReading KeptBitsReadingFor(const tSyncProfilePrep& p) {
    fileapi::TKeptBitsReading reading;
    // A profile's first run copies most of what it lists, so the reads are a small part of its
    // cost; it lists every file's bits, and the saving belongs to the runs that follow.
    if (DecisionsReadKeptBitsOfFiles(p) || p.OriginalLastRun <= 0) return reading;
    // No moment lies after every change time: no file is asked.
    reading.AllFiles = false;
    reading.FilesChangedSince = std::numeric_limits<int64_t>::max();
    return reading;
}
