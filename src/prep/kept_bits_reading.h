// Whether the listings of a run read the kept attribute bits of every file, or only of the files
// changed since the profile's last run (see platform/listing_options.h). The bits of files take
// part in a decision when the profile compares attributes, filters by attributes or by the archive
// bit, or when a window shows the comparison; otherwise no decision reads them, and a file that
// has not changed since the last run is not asked for them.
//
// Failure contract: nothing here raises.
#pragma once

#include "platform/listing_options.h"

class tSyncProfilePrep;

// Whether the run's decisions read the kept bits of files.
bool DecisionsReadKeptBitsOfFiles(const tSyncProfilePrep& p);
fileapi::TKeptBitsReading KeptBitsReadingFor(const tSyncProfilePrep& p);
