// A back-end over a tree held in memory, answering as an FTP server on Unix would: its listings
// are "ls -l" text (recursive ones "ls -lR" text) that go through the real listing processing, and
// every command it is given is recorded. Tests make folders unreadable, refuse recursive listings
// or hand in canned replies to see how the layers above cope. Also the walker that owns a back-end
// in these tests: it records status texts and progress and answers as an attended or unattended run.
#pragma once

#include "traversal/ftp_folder_traverse.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>

class TFakeBackend : public TdmSyncFTP_Base {
public:
    // Time counts days from 30 December 1899 with the time of day as the fraction: 40973.25 is 5
    // March 2012, 06:00.
    struct TNode {
        bool Folder = false;
        QByteArray Data;
        TDateTime Time = 0;
    };
    // Absolute paths ("/", "/a", "/a/b.txt"); the root always exists.
    std::map<QString, TNode> Tree{{QStringLiteral("/"), TNode{true, {}, 0}}};
    // Every command, in order: "CWD <folder>", "<listing command> <folder>", "DELE <path>", ...
    QStringList Commands;
    // Folders whose listing the server refuses, and the refusal's text.
    QSet<QString> Unreadable;
    // Thrown as it stands for a folder in Unreadable, so a test can change it to see how another
    // wording of the refusal is handled.
    QString RefusalText = QStringLiteral("550 Permission denied");
    // The server answers a recursive listing command with an error.
    bool RefusesRecursive = false;
    // A reply used instead of the rendered listing, per listed folder.
    QMap<QString, QString> CannedReplies;
    // Set by FTPConnect and cleared by FTPDisconnect. The other commands do not check it, so a
    // test may list or transfer without connecting first.
    bool Connected = false;
    int ConnectCalls = 0;
    uint32_t LastConnectTimeout = 0;
    // These starting values say nothing about a connection. Look at ConnectCalls first; they are
    // filled in by FTPConnect.
    bool LastConnectUnattended = false, LastConnectFirstInJob = true;
    // Each upload, as "STOR <path> <bytes>".
    QStringList Uploads;
    // Called at the start of every listing command.
    std::function<void()> OnList;
    // Capabilities a test switches on: resumed transfers, renamed folders, times set exactly.
    bool Resumes = false, RenamesFolders = false, SetsTimes = false;

    // Relative names are joined to the current folder, so it has to be an absolute path from the
    // start.
    TFakeBackend() { FTPCurrentDir = "/"; }

    // The path goes in as given, without Clean: it must be absolute and have no slash at the end.
    // Parents are not created, and a folder whose own parent is missing does not show up in any
    // rendered listing. An existing entry at the path is replaced.
    void AddFolder(const QString& path, TDateTime time = 40973.25) { Tree[path] = TNode{true, {}, time}; }
    void AddFile(const QString& path, const QByteArray& data, TDateTime time = 40973.25) {
        Tree[path] = TNode{false, data, time};
    }
    // A name that begins with a slash stands for itself; others are taken from the current folder.
    // In "/a", the name "b.txt" becomes "/a/b.txt" and an empty name becomes "/a". The commands
    // look up the tree through this, so its keys have to be in the same form.
    QString Absolute(const QByteArray& name) const {
        const QString n = QString::fromUtf8(name);
        if (n.startsWith(u'/')) return Clean(n);
        const QString cur = QString::fromUtf8(FTPCurrentDir);
        return Clean(cur.endsWith(u'/') ? cur + n : cur + u'/' + n);
    }
    // One pass does not remove longer runs of slashes: "/a////b" becomes "/a//b" and needs a
    // second pass to become "/a/b", hence the loop.
    static QString Clean(QString p) {
        while (p.contains(QStringLiteral("//"))) p.replace(QStringLiteral("//"), QStringLiteral("/"));
        // The length test keeps the root, which is nothing but a slash.
        if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
        return p.isEmpty() ? QStringLiteral("/") : p;
    }
    // Names of the direct children, without their path and in the tree's sort order, so listings
    // come out the same on each run.
    QStringList Children(const QString& folder) const {
        QStringList names;
        // The slash at the end keeps "/ab" from counting as a child of "/a". The root already ends
        // in one.
        const QString prefix = folder == u"/" ? folder : folder + u'/';
        // Goes through the whole tree. Below "/a", the path "/a/b/c.txt" leaves "b/c.txt", which
        // still holds a slash and so belongs to a deeper folder.
        for (const auto& [path, node] : Tree)
            if (path != folder && path.startsWith(prefix) && !path.mid(prefix.size()).contains(u'/'))
                names << path.mid(prefix.size());
        return names;
    }
    // One folder's lines as "ls -l" prints them for files older than half a year.
    QString RenderFolder(const QString& folder) const {
        // A fixed figure, not worked out from the files.
        QString text = QStringLiteral("total 8\r\n");
        const QString prefix = folder == u"/" ? folder : folder + u'/';
        for (const QString& name : Children(folder)) {
            const TNode& node = Tree.at(prefix + name);
            // The cast drops the time of day, as this form of listing shows the year in place of
            // the clock. A file added with 40973.25 therefore comes back from the listing as 5
            // March 2012 without its 06:00.
            const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(node.Time));
            // The size is padded to eight places and the month is taken from the C locale, so the
            // text does not depend on the machine's language. A file of day 40973 shows "Mar  5
            // 2012" before its name. The name is filled in last, so a "%1" inside a file name is
            // not taken for a placeholder.
            text += QStringLiteral("%1 1 user group %2 %3 %4\r\n")
                        .arg(node.Folder ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--"))
                        .arg(node.Folder ? 4096 : node.Data.size(), 8)
                        .arg(QLocale::c().monthName(date.month(), QLocale::ShortFormat) + u' ' +
                             QString::number(date.day()).rightJustified(2) + QStringLiteral("  ") +
                             QString::number(date.year()))
                        .arg(name);
        }
        return text;
    }
    // "ls -lR": the folder, then each subfolder under a "./sub:" header.
    QString RenderRecursive(const QString& folder, QString& text, const QString& relative = QString()) const {
        // The starting folder is ".", and the ones below it are "./sub", "./sub/deep" and so on.
        // The absolute path never appears in the headers, so the reader has to know which folder
        // it asked for.
        const QString header = relative.isEmpty() ? QStringLiteral(".") : QStringLiteral("./") + relative;
        // An unreadable subfolder leaves an error line in the middle of the reply, and nothing
        // below it is listed. The rest of the listing goes on. For the starting folder
        // GetOneListing throws before it gets here.
        if (Unreadable.contains(folder)) {
            text += QStringLiteral("ls: cannot open directory '%1': Permission denied\r\n").arg(header);
            return text;
        }
        // The calls append to the same text, so the sections follow each other in the order of the
        // walk.
        text += header + QStringLiteral(":\r\n") + RenderFolder(folder) + QStringLiteral("\r\n");
        const QString prefix = folder == u"/" ? folder : folder + u'/';
        // Goes depth first: the section of a subfolder and those of everything below it come
        // before the next sibling's.
        for (const QString& name : Children(folder))
            if (Tree.at(prefix + name).Folder)
                RenderRecursive(prefix + name, text, relative.isEmpty() ? name : relative + u'/' + name);
        return text;
    }

    // Order matters here: the command is recorded, OnList runs, the refusals are checked, and then
    // the reply text is chosen and parsed. A refused listing therefore still appears in Commands.
    void GetOneListing(const QByteArray& ASpecifier, bool, bool Incremental, const QByteArray& thesubfolder,
                       const QString& FTPCommand) override {
        (void)ASpecifier;
        // An empty subfolder means the current folder; a relative one is taken from there.
        const QString folder = thesubfolder.isEmpty() ? Clean(QString::fromUtf8(FTPCurrentDir)) : Absolute(thesubfolder);
        const QString command = FTPCommand.isEmpty() ? QStringLiteral("LIST") : FTPCommand;
        Commands << command + u' ' + folder;
        // Runs before the tree and the refusals are looked at, so a test can change them, or
        // throw, and affect this same listing.
        if (OnList) OnList();
        // Looks for the R in the options after the first space, not in the command word: "LIST
        // -lR" is recursive and a plain "LIST" is not.
        const bool recursive = command.section(u' ', 1).contains(u'R');
        // Comes before the check of the folder, so a server without recursion answers 501 even for
        // a folder that is unreadable or missing.
        if (recursive && RefusesRecursive) throw EZQFTPProtocolReplyError(QStringLiteral("501 Unknown option R"));
        if (Unreadable.contains(folder)) throw EZQFTPProtocolReplyError(RefusalText);
        auto node = Tree.find(folder);
        if (node == Tree.end() || !node->second.Folder)
            throw EZQFTPProtocolReplyError(QStringLiteral("550 No such file or directory"));
        QString text;
        // A canned reply replaces the text but not the checks above it: the folder still has to be
        // in the tree and readable. It is used for plain and recursive listings alike.
        if (CannedReplies.contains(folder)) text = CannedReplies.value(folder);
        else if (recursive) RenderRecursive(folder, text);
        else text = RenderFolder(folder);
        // The text takes the same way as a real server's reply, so the entries in DirectoryListing
        // are the parser's work and not copies of the nodes.
        ProcessDirList(text, DirectoryListing, false, Incremental, QString::fromUtf8(thesubfolder), QString());
    }
    // Null as long as there is no listing. Otherwise it points at the back-end's own one, which a
    // later GetOneListing passes to the parser again.
    TFTPListItems* FTPDirectoryListing() override { return DirectoryListing ? &*DirectoryListing : nullptr; }
    // The current folder changes in the last step, so a refused change leaves it as it was.
    // Unreadable is not looked at: such a folder can be entered but not listed.
    void FTPChangeDir(const QByteArray& AFolder) override {
        const QString folder = Absolute(AFolder);
        Commands << QStringLiteral("CWD ") + folder;
        auto node = Tree.find(folder);
        if (node == Tree.end() || !node->second.Folder)
            throw EZQFTPProtocolReplyError(QStringLiteral("550 No such file or directory"));
        FTPCurrentDir = folder.toUtf8();
    }
    void FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool ADetails, bool, bool PrepareRecursive) override {
        BaseGetFTPListing(ASpecifier, ADetails, PrepareRecursive, false, 0);
    }
    void FTPSetParameters(const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&,
                          const QByteArray& _basefolder, uint32_t, const TFTPSettings& Settings, bool,
                          bool&) override {
        FTPSettings = Settings;
        // Taken over without a look at the tree, unlike FTPChangeDir. A wrong base folder shows up
        // when it is listed. An empty one keeps the current folder.
        if (!_basefolder.isEmpty()) FTPCurrentDir = _basefolder;
    }
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override {
        // Counts each call, also one made while already connected, so a test can tell a reconnect
        // from a kept connection.
        ++ConnectCalls;
        LastConnectTimeout = ConnectTimeout;
        LastConnectUnattended = Unattended;
        LastConnectFirstInJob = FirstConnectionInJob;
        Connected = true;
    }
    void FTPDisconnect() override { Connected = false; }
    bool FTPConnected() override { return Connected; }
    QByteArray FTPRetrieveCurrentDir() override { return FTPCurrentDir; }
    // The command is recorded before the lookup, so an attempt that fails can be seen in Commands
    // as well. A folder is refused just like a missing file.
    void FTPDelete(const QByteArray& AFileName) override {
        const QString path = Absolute(AFileName);
        Commands << QStringLiteral("DELE ") + path;
        auto node = Tree.find(path);
        if (node == Tree.end() || node->second.Folder)
            throw EZQFTPProtocolReplyError(QStringLiteral("550 No such file"));
        Tree.erase(node);
    }
    void FTPMakeDir(const QByteArray& AFolderName) override {
        const QString path = Absolute(AFolderName);
        Commands << QStringLiteral("MKD ") + path;
        // Any entry of that name is in the way, be it a file or a folder.
        if (Tree.count(path)) throw EZQFTPProtocolReplyError(QStringLiteral("550 Exists"));
        // Dropping the last part gives the parent: "/a/b" gives "/a", while "/a" gives an empty
        // text that stands for the root. Missing levels are not made on the way, so callers have
        // to create folders from the top down.
        if (!Tree.count(path.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : path.section(u'/', 0, -2)))
            throw EZQFTPProtocolReplyError(QStringLiteral("550 No such folder"));
        AddFolder(path);
    }
    void FTPRemoveDir(const QByteArray& AFolderName) override {
        const QString path = Absolute(AFolderName);
        Commands << QStringLiteral("RMD ") + path;
        auto node = Tree.find(path);
        if (node == Tree.end() || !node->second.Folder) throw EZQFTPProtocolReplyError(QStringLiteral("550 No such folder"));
        // A type of its own, so that callers can tell a folder that still has content from one
        // that is missing.
        if (!Children(path).isEmpty()) throw EZQFTPFolderNotEmpty(QStringLiteral("550 Folder not empty"));
        Tree.erase(node);
    }
    void FTPRename(const QByteArray& AFromFileName, const QByteArray& AToFileName, const TFileTime*,
                   const TFileTime*) override {
        const QString from = Absolute(AFromFileName), to = Absolute(AToFileName);
        Commands << QStringLiteral("RNFR ") + from << QStringLiteral("RNTO ") + to;
        auto node = Tree.find(from);
        // Never replaces: an entry that already has the new name makes the rename fail, and the
        // tree stays unchanged.
        if (node == Tree.end() || Tree.count(to)) throw EZQFTPProtocolReplyError(QStringLiteral("550 Rename refused"));
        // With the slash, a rename of "/a" takes "/a/x.txt" along but leaves "/ab" alone.
        const QString prefix = from + u'/';
        // Moved entries wait here until the loop is done, so that it does not walk over keys it
        // has just added.
        std::map<QString, TNode> moved;
        for (auto it = Tree.begin(); it != Tree.end();) {
            if (it->first == from || it->first.startsWith(prefix)) {
                // Keeps what follows the old name: from "/a" to "/b", the path "/a/x.txt" keeps
                // "/x.txt" and becomes "/b/x.txt". For the entry itself nothing is left over and
                // the key is just the new name.
                moved[to + it->first.mid(from.size())] = it->second;
                // Erasing makes the iterator invalid, so the loop goes on from the one that erase
                // returns.
                it = Tree.erase(it);
            } else {
                ++it;
            }
        }
        Tree.insert(moved.begin(), moved.end());
    }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override {
        const QString path = Absolute(ASourceFile);
        Commands << QStringLiteral("MLST ") + path;
        auto node = Tree.find(path);
        // A missing path is reported by -1 and not by an exception, and Timestamp and IsDirectory
        // keep what the caller had in them.
        if (node == Tree.end()) return -1;
        Timestamp = node->second.Time;
        IsDirectory = node->second.Folder;
        // Folders and empty files both give 0; IsDirectory tells them apart.
        return node->second.Folder ? 0 : node->second.Data.size();
    }
    bool FTPCanGetSizeAndTimestampAndDirAttr() override { return true; }
    void FTPGet(const QByteArray& ASourceFile, QIODevice& ADest, bool AResume) override {
        const QString path = Absolute(ASourceFile);
        Commands << QStringLiteral("RETR ") + path;
        auto node = Tree.find(path);
        if (node == Tree.end() || node->second.Folder) throw EZQFTPProtocolReplyError(QStringLiteral("550 No such file"));
        // What the destination already holds decides where to go on. With 4 bytes there and 10 on
        // the server, the transfer starts at offset 4 and brings the other 6. If the destination
        // is as long as the file or longer, nothing is written.
        const qint64 from = AResume ? ADest.size() : 0;
        // A freshly opened file stands at its beginning, so without this the rest would overwrite
        // the bytes already there.
        if (AResume) ADest.seek(from);
        NotifyFTPWorkBegin(from, false);
        const QByteArray rest = node->second.Data.mid(from);
        // A short write counts as a failure, so a full disk is not taken for a finished download.
        if (ADest.write(rest) != rest.size()) throw EZQFTPError(QStringLiteral("Cannot write: ") + ADest.errorString());
        // The whole transfer is reported in one step: the bytes of this call and, apart from them,
        // the offset it resumed from.
        NotifyFTPWork(rest.size(), from, true);
    }
    void FTPGet(const QByteArray& ASourceFile, const QString& ADestFile, bool, bool AResume) override {
        QFile file(ADestFile);
        // ReadWrite keeps the existing content that a resume builds on; a fresh download empties
        // the file first.
        if (!file.open(AResume ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate))
            throw EZQFTPAccessDenied(file.errorString());
        FTPGet(ASourceFile, file, AResume);
    }
    void FTPPut(QIODevice& ASource, const TFileTime*, const TFileTime*, const QByteArray& ADestFile, int64_t,
                int64_t AAppend, TDateTime* UploadedTimestamp) override {
        // Comes before anything is recorded or stored, so if it throws, neither Uploads nor the
        // tree has changed.
        TestReadSourceStream(ASource);
        const QString path = Absolute(ADestFile);
        // The source is the complete file, so a resumed upload skips the part that the server
        // already has.
        if (AAppend > 0) ASource.seek(AAppend);
        const QByteArray data = ASource.readAll();
        // Counts the bytes sent by this call and not the size of the file: 10 bytes resumed at 4
        // are recorded with a 6.
        Uploads << QStringLiteral("STOR %1 %2").arg(path).arg(data.size());
        NotifyFTPWorkBegin(AAppend, false);
        // Creates the entry if the path is new. The parent folder is not checked.
        TNode& node = Tree[path];
        node.Folder = false;
        // A resume keeps the first AAppend bytes of the old content and puts the new ones behind
        // them: 4 kept and 6 sent make 10. Otherwise the old content is replaced.
        node.Data = AAppend > 0 ? node.Data.left(AAppend) + data : data;
        // A fixed upload time, 9 December 2025 at noon, so tests can compare with a known value.
        // The times passed in by the caller are not used.
        node.Time = 46000.5;
        if (UploadedTimestamp) *UploadedTimestamp = node.Time;
        NotifyFTPWork(data.size(), AAppend, true);
    }
    void FTPPut(const QString& ASourceFile, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SourceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        // Opens the local file and hands it to the overload above, so both kinds of upload are
        // recorded and stored in the same way.
        QFile file(ASourceFile);
        if (!file.open(QIODevice::ReadOnly))
            throw EZQFTPAccessDenied(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + file.errorString());
        FTPPut(file, timestamp, creationtimestamp, ADestFile, SourceSize, AAppend, UploadedTimestamp);
    }
    // Only leaves a trace for the test. A transfer here is finished before its call returns, so
    // there is nothing to stop.
    void FTPAbort() override { Commands << QStringLiteral("ABOR"); }
    uint32_t FTPRecvBufferSize() override { return 65536; }
    void SetFTPTimeout(uint32_t) override {}
    bool FTPReportsSeconds() override { return false; }
    TMD5 GetMD5(const QByteArray&) override { throw EZQFTPError(QStringLiteral("No checksums here")); }
    // This is just the answer given to the layers above. FTPGet and FTPPut resume when asked to,
    // whatever the flag says.
    bool FTPCanResume() override { return Resumes; }
    // As with Resumes, FTPRename itself does not look at the flag and moves folders either way.
    bool FTPCanRenameFolders() override { return RenamesFolders; }
    TCanSetTimestamp FTPCanSetTimestamp() override { return SetsTimes ? cstDefinitely : cstNot; }
    // The file time as the clock reading the server keeps.
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime) override {
        auto node = Tree.find(Absolute(aFileName));
        // Refused by returning false, without an exception and without an entry in Commands.
        if (!SetsTimes || node == Tree.end()) return false;
        Commands << QStringLiteral("MFMT ") + node->first;
        node->second.Time = FileTimeToDateTimeSafe(timestamp);
        return true;
    }
};

// The remote walker that owns a back-end in these tests: no store of its own, only the back-end's
// side of the walker.
class TRecordingWalker : public tZQFTPFolderTraverse {
public:
    // Holds each text the back-end reports, in order, including those that arrive after Aborting
    // was set.
    QStringList Statuses;
    QList<QPair<int64_t, int64_t>> Work;  // (bytes, resumed from)
    QList<int64_t> WorkBegins;
    // A test sets these two, and the back-end reads them through RunAborting and RunUnattended.
    // They can change in the middle of a run.
    bool Aborting = false, Unattended = false;
    QString NotStartedMsg;
    int KnownFoldersCleared = 0;
    // Called with every status text, e.g. to abort the run half-way.
    std::function<void(const QString&)> OnStatus;

    // Links the two in both directions: the walker reaches the back-end through dmSyncFTP, and the
    // back-end reports here through TheFTPTraverser. The pointer must not be null.
    explicit TRecordingWalker(TdmSyncFTP_Base* backend) {
        dmSyncFTP = backend;
        backend->TheFTPTraverser = this;
    }

    void BackendStatus(const QString& Text, bool CanProcessMessages) override {
        tZQFTPFolderTraverse::BackendStatus(Text, CanProcessMessages);
        Statuses << Text;
        // Called last, so the callback finds the text already in Statuses. If it sets Aborting,
        // the next call of RunAborting returns it.
        if (OnStatus) OnStatus(Text);
    }
    void BackendWorkBegin(int64_t ResumedAt) override { WorkBegins << ResumedAt; }
    void BackendWork(int64_t WorkCount, int64_t ResumedFrom, bool) override { Work << qMakePair(WorkCount, ResumedFrom); }
    bool RunAborting() override { return Aborting; }
    bool RunUnattended() override { return Unattended; }
    void SetNotStartedMsg(const QString& Msg) override { NotStartedMsg = Msg; }
    void ClearKnownRemoteFolders() override { ++KnownFoldersCleared; }

    // From here on the walker's own store gives fixed answers: folders exist, files do not, and
    // searches find nothing. What a test observes thus comes from the back-end.
    int32_t ChDir(const QString&) override { return 0; }
    bool DirectoryExists(const QString&, bool) override { return true; }
    bool FileExists(const QString&, bool, int32_t) override { return false; }
    int64_t FileSize(const QString&, int32_t) override { return -1; }
    int32_t FindFirst(const QString&, uint32_t, PDirType&, bool, bool, bool, uint32_t, uint32_t) override { return 18; }
    int32_t FindNext(PDirType&) override { return 18; }
    void FindClose(PDirType& F) override {
        delete F;
        // Cleared so that a second close of the same search deletes a null pointer, which does
        // nothing.
        F = nullptr;
    }
    bool HandleFindClose(intptr_t) override { return true; }
    bool CanResume() override { return false; }
    bool CanRename() override { return true; }
    tRenameResult RenameFolder(const QString&, const QString&) override { return rrOtherError; }
    tRenameResult RenameFile(const QString&, const QString&) override { return rrOtherError; }
    bool DeleteFile(const QString&, bool& existed) override {
        // The caller's variable is set even though nothing was deleted, so it does not keep an old
        // value.
        existed = false;
        return false;
    }
    bool FTPCanRename() override { return true; }
    bool FTPHasTrash() override { return false; }
    // Not a fixed answer like its neighbours: it passes on the state of the back-end.
    bool FTPConnected() override { return dmSyncFTP->FTPConnected(); }
    bool FTPMakeSurePathExists(const QString&, int32_t&, bool, bool) override { return false; }
    bool RenameFileEx(const QString&, const QString&, const TFileTime*, const TFileTime*) override { return false; }
    QString CompleteFTPPath(const QString& Path) override { return Path; }
    // UTF-8, because TFakeBackend reads the names it is given as UTF-8; another encoding would
    // miss the tree's keys for names beyond ASCII.
    QByteArray WideToFTPCharSet(const QString& a) override { return a.toUtf8(); }
};
