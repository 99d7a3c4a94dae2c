// Whether a remote destination holds what the last complete upload left there.
#pragma once

class tSyncProfilePrep;
class TFileListEntry;

// The remote destination of a one-way profile holds another size than the source, and not the
// size the reference list recorded there after the last complete upload (or the list does not
// know the file): the remains of an upload cut short, never a newer or larger version. False for
// every other entry. Raises only what reading the reference list raises.
bool DestinationIsNoCompleteUpload(tSyncProfilePrep& Prep, const TFileListEntry& Rec);
