// Network connections of a profile's side: making sure the share behind a side can be reached
// before the side is used, and releasing a connection after the run.
//
// This system does not mount shares itself (yet): a connection counts as made when the side's
// folder, or the folder where the share is mounted, exists and can be listed; nothing is mounted,
// and no DisconnectName is ever recorded, so nothing the user mounted is unmounted after a run.
// A share is found by its UNC text ("\\server\share" or "//server/share") in the mount table; a
// '/'-rooted network path is a folder of its own.
//
// Failure contract: nothing raises. MakeNetworkConnection answers false when the side cannot be
// reached, with ErrorFlag set and ErrorText "Error connecting network drive".
#pragma once

#include <QString>

// The connection routine on the fields of a side's connection record. DisconnectName is the
// record's: non-empty means the connection was made before.
bool MakeNetworkConnectionTo(const QString& NetworkPath, const QString& Username, const QString& Password,
                             bool Reconnect, QString& DisconnectName, QString& Path, bool Silent, bool& ErrorFlag,
                             QString& ErrorText);

// Connects a side's share (Conn is the side's connection record of the profile) for the side's
// folder Path. True at once when the connection was made before, when the share or the folder is
// there already (unless Conn.Reconnect asks to connect anyway), and when the record names no
// share, user or password to connect with. Otherwise the folder or the share must be reachable:
// when it is not, the thread's run log (when open) gets "Error 53 connecting network drive " + the
// share + " " + the error text and an empty line, and unless Silent, on the GUI thread, a warning
// box says "Error connecting network drive " + the share + ", " + the error text. Attempts of all
// threads are made one at a time.
template <class TConnection>
bool MakeNetworkConnection(TConnection& Conn, QString& Path, bool Silent, bool& ErrorFlag, QString& ErrorText) {
    return MakeNetworkConnectionTo(Conn.NetworkPath, Conn.Username, Conn.Password, Conn.Reconnect,
                                   Conn.DisconnectName, Path, Silent, ErrorFlag, ErrorText);
}

// The folder where a network path is reached: for a UNC text the mount point of the mounted share
// (empty when it is not mounted), a '/'-rooted path itself, anything else empty.
QString NetworkPathFolder(const QString& NetworkPath);

// Releases the connection named name (a mount point): umount2 without flags. Answers 0 on success,
// else the errno of the failure.
int UnmountNetworkDrive(const QString& name);

// The unmount call in use; tests count calls with their own. nullptr restores the real call.
using TUnmountFunc = int (*)(const QString& name);
void SetUnmountFunc(TUnmountFunc func);
