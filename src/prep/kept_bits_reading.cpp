#include "prep/kept_bits_reading.h"

#include "foundation/date_time.h"
#include "prep/sync_profile_prep.h"

namespace {

constexpr int64_t kFileTimeEpochOffset = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
// A change a little before the last run's recorded start may not have been seen by it: its
// listing and the clock of the file system need not agree to the second.
constexpr int64_t kChangeMarginSeconds = 60;

}  // namespace

bool DecisionsReadKeptBitsOfFiles(const tSyncProfilePrep& p) {
    return p.AttributeComparison || p.MindAttributes || p.NeedArchiveFlags || !p.RunningUnattended;
}

fileapi::TKeptBitsReading KeptBitsReadingFor(const tSyncProfilePrep& p) {
    fileapi::TKeptBitsReading reading;
    // A profile never run before has no moment to trust.
    if (DecisionsReadKeptBitsOfFiles(p) || p.OriginalLastRun <= 0) return reading;
    reading.AllFiles = false;
    const int64_t lastRunUnix = DateTimeToFileTimeUTC(p.OriginalLastRun) / 10000000LL - kFileTimeEpochOffset;
    reading.FilesChangedSince = lastRunUnix - kChangeMarginSeconds;
    return reading;
}
