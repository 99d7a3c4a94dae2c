// The copy phase's end when a walker found a remote side's server gone (remote/lost_servers.h).
#pragma once

class tSyncProfileRun;

// The run's server was found gone: the run fails and its copying stops, logged once (the run log,
// the run window's lines, the error list); every call makes it the run's message again. False
// while the servers answer.
bool CopyingStoppedForLostServer(tSyncProfileRun& Run);
