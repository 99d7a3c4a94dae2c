// Network shares as mounts. Where the Windows program maps a share to a drive or connects it by its
// UNC name, this program mounts it: the share "\\server\share" (also written "//server/share" or
// "smb://server/share") is the cifs source "//server/share". One mounter makes and ends every such
// connection, by one of three commands:
//   - "mount <point>" when the file-system table has an entry at the wanted mount point for this
//     very share: the administrator's options (and credentials) hold, the password goes to the
//     command's standard input in case it asks;
//   - "mount.cifs //server/share <point> -o credentials=<file>" for the administrator (effective
//     user 0): the account goes into a credentials file of mode 0600 in a private folder, removed
//     right after the command; without a wanted mount point the share is mounted on a folder of
//     the program's own share folder;
//   - "gio mount smb://server/share" for everyone else: the user's session mounts it (gvfs), the
//     account is answered on the command's standard input.
// A password never appears on a command line.
//
// The results are Windows codes, as the connection routines above this layer expect: 0 done,
// 53 the server cannot be reached, 67 no such share, 85 the mount point holds another share or
// volume, 1219 the mount point holds this share for another account, 1326 the account was refused,
// 5 the command may not be run by this user, 50 no mount command is installed, 2250 (disconnect)
// nothing is connected under that name, 59 any other failure.
//
// The commands are run through a replaceable runner, so tests hand in their own and see the
// argument vectors; the mount table and the file-system table are read through volumes.h.
//
// Failure contract: nothing here raises; every failure is a code.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// What one command did. Started is false when the program could not be started at all.
struct TShareCommandResult {
    bool Started = false;
    int ExitCode = -1;
    // Standard output and standard error together.
    QByteArray Output;
};

// Runs Argv (the program first) with Input on its standard input, waits for its end.
using TShareCommandRunner = std::function<TShareCommandResult(const QStringList& Argv, const QByteArray& Input)>;

// One connected share as the enumeration of connections reports it.
struct TShareConnection {
    // The share in UNC form, "\\server\share" (a sub-folder of the share follows with '\').
    QString RemoteName;
    // The mount point it is reached at; for a gvfs mount the folder gvfs presents it in (empty
    // when that is not known).
    QString LocalName;
    // Made by the user's session (gvfs) rather than the kernel's mount table.
    bool Gvfs = false;
};

class IShareMounter {
public:
    virtual ~IShareMounter() = default;
    // Connects Share with the account. LocalName is the mount point wanted (empty: any place).
    // MadeAs receives the name the connection is later ended by: LocalName when the share was (or
    // was to be) mounted there, else the share's UNC name. A Windows code, 0 when connected.
    virtual int Connect(const QString& Share, const QString& LocalName, const QString& Username,
                        const QString& Password, QString& MadeAs) = 0;
    // Ends the connection named Name: a mount point, or a UNC name (every mount of that share).
    // 0, 2250 when nothing is connected under that name, or the code of the failure.
    virtual int Disconnect(const QString& Name) = 0;
    // The shares connected now: network mounts of the mount table, then the user's gvfs shares.
    virtual QList<TShareConnection> Connections() = 0;
};

// The mounter of the process. Program-wide; tests put their own in place (nullptr restores the
// real one). The caller keeps ownership of what it puts in place.
IShareMounter& ShareMounter();
void SetShareMounter(IShareMounter* Mounter);

// The real mounter.
class TShareMounter : public IShareMounter {
public:
    TShareMounter();
    int Connect(const QString& Share, const QString& LocalName, const QString& Username, const QString& Password,
                QString& MadeAs) override;
    int Disconnect(const QString& Name) override;
    QList<TShareConnection> Connections() override;

    // The command runner (the default starts the programs and waits without limit).
    void SetCommandRunner(TShareCommandRunner Runner);
    // Whether this process counts as the administrator (default: effective user id 0).
    void SetAdministrator(bool Value);
    // The folder the user's gvfs mounts appear in (default: $XDG_RUNTIME_DIR/gvfs, else
    // /run/user/<uid>/gvfs).
    void SetGvfsFolder(const QString& Folder);
    // Where shares without a wanted mount point are mounted for the administrator (default
    // /run/quorvanta/shares); each share gets <folder>/<server>/<share>.
    void SetShareFolder(const QString& Folder);
    // Where the credentials file is written (default: a new private folder in the temporary
    // folder).
    void SetCredentialsFolder(const QString& Folder);

private:
    TShareCommandResult run(const QStringList& Argv, const QByteArray& Input);
    int endConnection(const TShareConnection& Connection);
    int mountWithCifs(const QString& Source, const QString& Point, const QString& Username,
                      const QString& Password);

    TShareCommandRunner FRunner;
    bool FAdministrator;
    QString FGvfsFolder, FShareFolder, FCredentialsFolder;
};

// ---- Texts of shares.

// The UNC form "\\server\share[\sub...]" of a share text written "\\server\share", "//server/share"
// or "smb://server/share" (a final separator removed); empty for any other text.
QString ShareUncName(const QString& Share);
// The cifs source "//server/share[/sub...]" of a share text; empty for any other text.
QString ShareCifsSource(const QString& Share);
// Two share texts name the same share (letter case ignored).
bool SameShare(const QString& A, const QString& B);
// The share named by a gvfs folder name "smb-share:server=srv,share=data[,user=..]" as
// "\\srv\data"; empty for any other name.
QString GvfsFolderShare(const QString& FolderName);

// The Windows code a failed mount or unmount command stands for, judged by its output.
int ShareCommandError(const TShareCommandResult& Result);
