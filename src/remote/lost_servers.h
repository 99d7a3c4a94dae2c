// The runs whose remote server was found gone during the copying: after a failure, a walker's
// fresh connection to the server was refused or its enquiry went unanswered. The walker of any
// copier thread marks its run; the run hands out no further file once it is marked, instead of
// having every remaining file go through its retries against a dead server. A run is named by the
// address of its preparation object; the preparation clears the mark when it starts.
//
// Failure contract: nothing here raises.
#pragma once

#include <QString>

class tSyncProfilePrep;

// Reason: what showed the server gone (the system's message), kept for the lines that stop the
// run later; the first reason given for a run stays.
void MarkRemoteServerLost(const tSyncProfilePrep* Run, const QString& Reason = QString());
bool RemoteServerLost(const tSyncProfilePrep* Run);
// "Connection to the server lost", with the first reason known for the run.
QString RemoteServerLostText(const tSyncProfilePrep* Run);
// The failure that showed the server gone, as it was marked; empty when none was given.
QString RemoteServerLostReason(const tSyncProfilePrep* Run);
void ClearRemoteServerLost(const tSyncProfilePrep* Run);
