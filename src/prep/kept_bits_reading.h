// Whether the listings of a run read the kept attribute bits of files (see
// platform/listing_options.h). The bits of files take part in a decision only where the profile
// compares attributes, filters by attributes or by the archive bit, or where a window shows the
// comparison; a later run of a profile with none of these reads no file's bits at all.
//
// Why that is safe whenever a file changed: nothing else reads the listed bits of a file. The
// two-way check of files new on both sides reads the archive bit afresh, the copier reads the
// source's attributes itself before it copies, the reference database keeps only whether an item
// is a link, and a folder's bits are always listed. A file changed during the last run (after its
// listing, with its size and time kept) is therefore decided on its size and time alone, as every
// other file of such a run.
//
// Failure contract: nothing here raises.
#pragma once

#include "platform/listing_options.h"

class tSyncProfilePrep;

// Whether the run's decisions read the kept bits of files.
bool DecisionsReadKeptBitsOfFiles(const tSyncProfilePrep& p);
fileapi::TKeptBitsReading KeptBitsReadingFor(const tSyncProfilePrep& p);
