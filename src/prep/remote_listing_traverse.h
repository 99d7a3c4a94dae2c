// tZQRemoteListingTraverse: lists a side from a listing file that the remote listing service made
// next to the data, instead of walking the side folder by folder. It wraps the side's own walker
// (OriginalTraverser) and forwards to it everything but the listing; the preparation puts it in
// front of the side's walker (remote_listing_request.cpp) and takes it away again before copying.
//
// The listing file is 8-bit text, one item per line (CR LF or LF):
//   "VER":1.3           the format version (a first line "DIR": or "SEP": means 1.2)
//   "SEP":/             the server separates folders by "/"; without it line 2 is a folder line
//   "DIR":/a/b          a folder, relative to the listed base ("DIR": alone is the base); every
//                       entry up to the next folder line belongs to it
//   name                an entry; the line after it is its attribute line:
//   A:xxxxxxxxS:xxxxxxxxxxxxxxxxM:xxxxxxxxxxxxxxxx[R:xxxxxxxx]
//                       attributes, 64-bit size, last-write FILETIME (UTC), reparse tag, in hex
//   "ERR":5             in place of a folder's entries or of an attribute line: the OS error
//   :::PARTEND          the listing goes on in the next part file
//   :::END              the listing is complete
// Names and folder paths are UTF-8 (an invalid sequence reads as U+FFFD); from version 1.3 on
// they are escaped first: 0xFF c stands for the byte c - 32, 0xFF 0xFF for 0xFF.
//
// The file is read once, forward. The merge walk asks for folders in its own order, so the lines
// of folders passed over are kept (SkippedDirectories) and replayed once when asked for.
//
// A listed name that cannot be an item of its folder ("", ".", "..", a "/" or NUL in it, or an
// escape that stands for a control byte) is never delivered. A listing that ends without an end
// marker is incomplete: the folder it stops in fails (38) instead of looking complete, and folders
// it does not hold are read through the wrapped walker. An empty line or a read error fails the
// folder being read (13, or the OS error) after a run-log line, so that a damaged listing never
// makes items look deleted.
//
// Failure contract: the constructor raises EPrepException "Incorrect first line in remote listing"
// for a file that is no listing, and EPrepException with the I/O error's text for one that cannot
// be opened or read; FindFirst raises EPrepException when a listing part cannot be switched to.
// Everything else reports by result like any walker. The record F of FindFirst/FindNext belongs
// to the caller's variable as the walker interface says.
#pragma once

#include "traversal/folder_traverse.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

class tSyncProfilePrep;

class tZQRemoteListingTraverse : public tZQFolderTraverse {
public:
    // Opens ListingFileName and reads its beginning; on success the walker takes Orig over (Orig
    // becomes null), on an exception Orig stays with the caller. Orig may be null: operations it
    // would answer get the answers of a walker that reaches nothing. _TheProfile (may be null)
    // switches listing parts; ABasePath is the side's base folder.
    tZQRemoteListingTraverse(const QString& ListingFileName, std::unique_ptr<tZQFolderTraverse>& Orig,
                             const QString& ABasePath, tSyncProfilePrep* _TheProfile, bool _IsRightSide,
                             bool _MustSwitchPartsInternally);
    // Deletes the local listing file unless file-list building details are logged.
    ~tZQRemoteListingTraverse() override;

    QString thelistingfilename;
    QString thebasepath;          // "/"-separated; a remote base's URL path part
    QString CurrentFolder;        // asked for: relative, with a leading and a trailing "/"
    QString CurrentListingFolder; // the block the file is at, with a trailing "/"; "" when none
    int32_t CurrentSkippedDirectoryIndex = -1;
    int32_t CurrentFolderLine = 0;
    bool ServerIsWindows = false;
    bool WarningShown = false;
    tSyncProfilePrep* TheProfile = nullptr;
    bool MustSwitchPartsInternally = false;
    bool IsRightSide = false;
    double Version = 1.2;
    bool ReadingDirectly = false;
    bool SplitJobNow = false;
    bool EndMarkerFound = false;

    tZQFolderTraverse* OriginalTraverser() const { return FOriginal.get(); }
    // Hands the wrapped walker back; the walker keeps none afterwards.
    std::unique_ptr<tZQFolderTraverse> TakeOriginalTraverser() { return std::move(FOriginal); }
    // The folders whose lines are kept, in sorted order (for the run's diagnostics and tests).
    QStringList SkippedDirectoryNames() const;

    // Closes the current part and opens the part file ListingFileName from its beginning; the
    // previous local part file goes (unless details are logged). False when it cannot be read.
    bool SwitchToNextPart(const QString& ListingFileName);

    int32_t ChDir(const QString& Path) override;
    bool DirectoryExists(const QString& Path, bool NoCache) override;
    bool FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes, int32_t Retries) override;
    int64_t FileSize(const QString& Path, int32_t Retries) override;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool ForceFreshRead,
                      bool ServerBaseHasBeenHandled, bool PrepareRecursive, uint32_t MaxAttempts,
                      uint32_t Attempt) override;
    int32_t FindNext(PDirType& F) override;
    void FindClose(PDirType& F) override;
    bool HandleFindClose(intptr_t hFindFile) override;
    bool SettingTimeStamp(bool ShouldBeProbable) override;
    void NotifyAborting() override;
    bool CanResume() override;
    bool CanRename() override;
    bool CanRenameFolders() override;
    bool CanDeleteFolders() override;
    QChar GetDelim() override;
    bool MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName, bool RaiseException) override;
    bool SwitchPassiveMode() override;
    bool CanGetMD5() override;
    TMD5 GetMD5(const QString& Path) override;
    // Not provided: callers unwrap the walker first (EAbstractError).
    tRenameResult RenameFolder(const QString& OldName, const QString& NewName) override;
    tRenameResult RenameFile(const QString& OldName, const QString& NewName) override;
    bool DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) override;

private:
    struct TSkippedDirectory {
        QString Folder;
        QList<QByteArray> Lines;
        // 18 when the block ended as a block does; else the failure that cut it short.
        int32_t EndCode = 18;
    };

    bool OpenAndReadBeginningOfFile();
    bool ReadLine(QByteArray& l);
    // The next line of the file itself; false at its end or on a read error (FReadFailed).
    bool ReadFileLine(QByteArray& l);
    void ParseDirLine(const QByteArray& l);
    static int32_t ParseErrorLine(const QByteArray& l);
    bool SkipCurrentDirectory();
    bool CheckIO(const char* Where, int Code);
    void CloseFile();
    // Nothing more to read from the file (its end, an end marker, a read error).
    bool AtEnd();
    bool FileCanAnswer();
    // Index of the first stored block of Folder, -1 when none.
    int32_t FindSkippedDirectory(const QString& Folder) const;
    void StartReplay(int32_t Index, bool ThenFile);
    void ClearReplay();
    bool SwitchPartThroughProfile();
    // A listed name or folder path as text; nothing when its escapes cannot be read.
    bool DecodeText(const QByteArray& Bytes, QString& Text) const;
    // Fills F from an entry line and its attribute line; false when the name is refused.
    bool FillRecord(PDirType& F, const QByteArray& NameLine, const QByteArray* AttrLine);

    std::unique_ptr<tZQFolderTraverse> FOriginal;
    intptr_t FHandle = -1;
    QByteArray FBuffer;
    qsizetype FBufferPos = 0;
    bool FFileAtEnd = true;
    // The file ended without an end marker: the listing is incomplete.
    bool FEndedWithoutMarker = false;
    bool FReadFailed = false;
    int FReadError = 0;
    bool FEmptyLine = false;
    QList<TSkippedDirectory> SkippedDirectories;
    // The stored block being replayed is CurrentSkippedDirectoryIndex (while FReplaying); after its
    // blocks the replay goes on in the file when the file stands at the same folder.
    bool FReplaying = false;
    bool FReplayThenFile = false;
    // Why the latest ReadLine gave no line: 18 for the end of a block, part or listing, else the
    // code the folder being read fails with.
    int32_t FEndCode = 18;
    // The latest ReadLine switched parts and the new part goes on with another folder.
    bool FFolderSwitched = false;
    bool FMissingEndLogged = false;
    // A listing part could not be had: no later part is asked for either.
    bool FPartSwitchFailed = false;
};

// For a remote-listing walker with a wrapped walker: frees the listing walker and returns the
// walker it wraps; any other walker comes back unchanged.
std::unique_ptr<tZQFolderTraverse> ReleaseRemoteListingTraverser(std::unique_ptr<tZQFolderTraverse> Walker);

// The clock of the waits for a remote listing: milliseconds from any start, and a pause. Tests put
// their own in place (nullptr restores the real ones); the run never waits on anything else.
using TRemoteListingTicks = uint64_t (*)();
using TRemoteListingSleep = void (*)(int Milliseconds);
void SetRemoteListingClock(TRemoteListingTicks Ticks, TRemoteListingSleep Sleep);
