// Whether a remote destination holds what the last complete upload left there.
#pragma once

class tSyncProfilePrep;
class TFileListEntry;

// The remote destination of a one-way profile holds another size than the source, and is the part
// an upload of this profile's, begun in place and never ended, left there (the record of such
// uploads says so, and the part is shorter than what was sent): the remains of an upload cut
// short, never a newer or larger version. False for every other entry, a newer file someone else
// wrote included. Raises nothing.
bool DestinationIsNoCompleteUpload(tSyncProfilePrep& Prep, const TFileListEntry& Rec);
