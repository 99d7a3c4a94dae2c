// Connecting the network share of a profile's side with the account stored in the side's
// connection record, and cancelling connections to a server. Used before every run of a profile
// that asks for connections, by the real-time monitors (without messages), and when a remote
// listing file is copied.
//
// A share is connected by mounting it (platform/share_mount.h). The local name of a connection is
// the configured mount point (file-system table or mount unit) that holds the side's folder, unless
// a local volume is mounted there; a side that lies on no configured mount point is connected
// without a local name. "Connected correctly" means the mount table shows the share mounted at the
// local name for the same account.
//
// Every step is written to the timer log; the thread's run log, when open, gets the outcome.
// Attempts of all threads are made one at a time under the connection lock, which the monitors
// also hold while they set up their change reads.
//
// Failure contract: nothing raises. MakeNetworkConnection answers false only when the final
// attempt failed because the mount point holds another connection (85); on any other failure it
// answers true with ErrorFlag set and ErrorText "Error connecting network drive".
#pragma once

#include "profile/profile_types.h"
#include "profile/timer_log.h"

#include <QString>

// The connection lock of the process.
TCriticalSection& ConnectionLock();

// Connects Conn's share for the side's folder Path. Silent suppresses the warning box (which is
// shown only on the GUI thread). May set Conn.DisconnectName: the name the connection was made
// under (the local name, or the share).
bool MakeNetworkConnection(TNetworkConnection& Conn, QString& Path, bool Silent, bool& ErrorFlag, QString& ErrorText);

// Cancels every connected share whose UNC name is Prefix or lies below it (letter case ignored);
// true when at least one was cancelled.
bool FindAndDisconnect(const QString& Prefix);

// Cancels the connection named Name (a mount point or a share); 0 or the Windows code of the
// failure.
int CancelNetworkConnection(const QString& Name);

// The local name a connection for the side's folder Path uses: the configured mount point that
// holds Path unless a local (non-network) volume is mounted there; empty when there is none.
QString ConnectionLocalName(const QString& Path);

// The server part of a UNC text: "\\" and the server name; empty when the text is no UNC text or
// its server name is empty.
QString ServerPartOf(const QString& Name);
