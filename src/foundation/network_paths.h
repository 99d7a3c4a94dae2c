// Network locations as the comparison and security code asks about them: is this a UNC path or a
// path on a network drive, which computer holds a path, which share stands behind a drive, and
// which share of this computer exposes a local folder.
//
// Drive and UNC texts (still found in imported profiles and in URLs) keep their rules. Linux has
// no drive letters, so no drive text is ever connected to a share. A mount point stands in for a
// drive: the "drive" of a '/'-rooted path is the mount that holds it, and it counts as a network
// drive when it is a cifs or nfs mount; its share is the mount's source in UNC form
// (platform/volumes.h). A '/'-rooted path itself is never turned into a UNC text, since such a
// text names nothing the local file system can open.
//
// The shares of this computer are those of its Samba configuration: the sections of smb.conf with
// a folder (print shares left out), then the user shares, in their order.
//
// Failure contract: nothing here raises; a question that cannot be answered gives the input
// back, false, or the local computer.
#pragma once

#include <QList>
#include <QString>

// The per-thread one-entry caches (empty when a thread starts).
extern thread_local QString LastUNCInput;
extern thread_local QString LastUNCResult;
// The drive text ExpandDriveToUNC is expanding right now, so that the share lookup cannot start
// the same expansion again.
extern thread_local QString UNCExpansionInProgress;
extern thread_local QString LastComputerRoot;
extern thread_local QString LastComputerName;

// "\\" + a name + one final '\' and nothing else.
bool IsUNCServerPath(const QString& path);
// A UNC path, or a drive path (a '/'-rooted path) whose drive (mount) is no network drive.
bool IsUNCOrLocalDrivePath(const QString& path);
// A UNC text with a final '\' added when it lacks one; any other text unchanged. The free-space
// query of a UNC root needs the final '\'. Both names give the same; each call returns its own
// text, so results of several threads never overwrite each other.
QString UNCRootWithBackslash(const QString& path);
QString UNCRootWithBackslash2(const QString& path);

// The UNC name of the share behind a drive text ("Z:" or "Z:\") or a mount point; when there is
// none and allowShareLookup is set, the share of this computer that exposes it; otherwise the
// input. The last answer of the thread is reused for the same text whatever allowShareLookup
// says. An automount point whose volume is not mounted yet is touched (in the background) and
// asked again up to 20 times 250 ms apart.
QString ExpandDriveToUNC(const QString& drive, bool allowShareLookup);
// A drive path ("Z:\docs\a.txt") whose drive expands to a UNC name: result becomes that name
// followed by the path from its third character on, and the answer is true. Any other path
// (including '/'-rooted ones) gives false with result equal to the path.
bool DrivePathToUNC(const QString& path, QString& result, bool allowShareLookup);
// "\\" + computer + "\" + share for the first share of this computer whose folder is the path
// (drive texts compared ignoring case, local Linux paths exactly); else the path itself.
QString LocalPathToShareName(const QString& path);

// The computer that holds the path (no backslashes): the server of a UNC path, the server of the
// share behind a network drive, else LocalComputerName.
QString GetComputerNameOfPath(const QString& path);
// uncComputer := "\\" + that computer. computerName := nullptr when it is this computer (the
// network functions then act locally), else the text of uncComputer (valid while uncComputer is
// unchanged).
void SplitComputerName(const QString& path, QString& uncComputer, const char16_t*& computerName);
// GetComputerNameOfPath differs from LocalComputerName (case counts).
bool IsPathOnOtherComputer(const QString& path);

// ---- The shares of this computer.

struct TLocalShare {
    QString Name;
    QString Path;
};
// The Samba configuration in use: smb.conf and the user-share folder. Empty texts restore
// /etc/samba/smb.conf and /var/lib/samba/usershares. Program-wide; set before other threads ask.
void SetShareConfiguration(const QString& smbConfPath, const QString& usershareFolder);
// The smb.conf in use (what the share administration hands to Samba's tools).
QString ShareConfigurationFile();
// The shares with a folder, in configuration order. False when neither source could be read.
bool EnumerateLocalShares(QList<TLocalShare>& shares);
