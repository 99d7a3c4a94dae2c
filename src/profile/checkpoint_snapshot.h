// A profile's last checkpoint text as another thread may read it while the profile's own thread
// goes on marking its way: the text and its reader share a lock, so the reader always gets one
// whole text.
#pragma once

#include <QByteArray>

class tSyncProfileBase;

// The text of the profile's last checkpoint (empty before the first).
QByteArray LastCheckPointSnapshot(const tSyncProfileBase& Profile);
