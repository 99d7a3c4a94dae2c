// Operations of the remote walker on single items outside a listing: whether a file or folder
// exists and how large it is, deleting a file, making a folder path, renaming and moving, the
// capability questions of the walker interface and the free space of the store.
//
// Sizes are asked directly where the back-end can (SIZE, MLST, a HEAD request) and otherwise read
// from a listing of the item's folder. A direct enquiry that fails is checked by a listing; once a
// listing found what the direct way missed, the walker keeps to listings for the connection, and
// after five failures that the listing confirmed, a failing direct enquiry answers "not found"
// without listing.
//
// Folder paths that a walker made or found are remembered per profile (and per server), so that
// the walkers of one run ask the server only once for the same folder; the folder steps of all
// walkers of a profile run one at a time under the profile's folder-change lock.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/generic_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "prep/sync_profile_prep.h"
#include "profile/timer_log.h"
#include "remote/remote_settings.h"

#include <QRegularExpression>
#include <algorithm>

using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;

namespace {

constexpr uint32_t kFolderAttr = 16;
// "Verify destination file size after transfer" is off; it also turns off the check after a
// failed delete.
constexpr int32_t kNoSizeVerification = 0x2;
// Enquiries that the listing confirmed as failures before the direct way is no longer listed after.
constexpr int32_t kConfirmedDirectFailures = 5;

void profileCheckpoint(tSyncFTPTraverser& Walker, const QString& text) {
    if (Walker.Profile) Walker.Profile->CPS(text);
}

void setBackendTimeout(tSyncFTPTraverser& Walker) {
    if (Walker.dmSyncFTP) Walker.dmSyncFTP->SetFTPTimeout(static_cast<uint32_t>(std::max<int32_t>(FTPTimeout, 0)) * 1000u);
}

TdmSyncFTP_Base& backendOf(tSyncFTPTraverser& Walker) {
    if (!Walker.dmSyncFTP) throw EZQFTPNotConnected(QStringLiteral("not connected"));
    return *Walker.dmSyncFTP;
}

// The path part of a URL; any other text as it is.
QString pathPartOf(const QString& urlpath) {
    QString protocol, host, path, user, password;
    ParseURL(urlpath, false, protocol, host, path, user, password);
    return path;
}

// A full server path split into its folder ("/" for an item of the root) and the name after it.
void splitServerPath(const QString& Full, QString& Folder, QString& Name) {
    const qsizetype cut = Full.lastIndexOf(u'/');
    Folder = cut > 0 ? Full.left(cut) : QStringLiteral("/");
    Name = Full.mid(cut + 1).left(2000);
}

// ";" and a number at the end of an OpenVMS name.
const QRegularExpression& versionSuffix() {
    static const QRegularExpression re(QStringLiteral(";[0-9]+$"));
    return re;
}

QString withoutVersion(QString name) {
    name.remove(versionSuffix());
    return name;
}

QString upperAscii(const QString& s) {
    QString result = s;
    for (QChar& c : result)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return result;
}

// A remote side is case-sensitive: names match exactly. An OpenVMS server keeps versions of a file
// and ignores case, so there the version suffix and the case of ASCII letters do not count.
bool namesMatch(const QString& Listed, const QString& Wanted, bool Vms) {
    const QString listed = Listed.mid(Listed.lastIndexOf(u'/') + 1);
    if (!Vms) return listed == Wanted;
    return upperAscii(withoutVersion(listed)) == upperAscii(withoutVersion(Wanted));
}

// The search of the listing way ended without the item. Clean: the server listed the folder and the
// item was not in it (or the folder is missing), as opposed to a listing that failed.
class TNotListed : public EZQFTPError {
public:
    explicit TNotListed(bool Clean) : EZQFTPError(QStringLiteral("not found")), Clean(Clean) {}
    bool Clean;
};

bool cleanMissCode(int32_t code) { return code == 2 || code == 3 || code == 18; }

// Lists the item's folder filtered by its name and moves F to the entry of that name; raises
// TNotListed when there is none.
void searchListing(tSyncFTPTraverser& Walker, const QString& Path, const QString& Name, PDirType& F,
                   bool ServerBaseHasBeenHandled, uint32_t MaxAttempts) {
    struct Inside {
        explicit Inside(bool& f) : flag(f) { flag = true; }
        ~Inside() { flag = false; }
        bool& flag;
    } const inside(Walker.FindFirstFromInside);
    const int32_t code = Walker.FindFirst(Path, 0x1FF, F, true, ServerBaseHasBeenHandled, false, MaxAttempts, 1);
    if (code != 0 || !F) throw TNotListed(code == 0 || cleanMissCode(code));
    while (!namesMatch(F->Name, Name, Walker.VaxMode)) {
        Checkpoint(QStringLiteral("TravGetFileSizeLoop"));
        const int32_t next = Walker.FindNext(F);
        if (next != 0 || !F) throw TNotListed(next == 0 || cleanMissCode(next));
    }
    Checkpoint(QStringLiteral("TravGetFileSizeLoop DONE"));
}

// What a remembered folder path is kept under: the server the walker serves and the path, so that
// a folder made on one side's server never stands for the same path on the other side's.
QString madeSureKey(tSyncFTPTraverser& Walker, const QString& p) {
    QString server;
    if (IsRemotePath(Walker.BasePath)) {
        QString protocol, host, path, user, password;
        ParseURL(Walker.BasePath, false, protocol, host, path, user, password);
        server = protocol.toLower() + user + u'@' + host;
    }
    return QString::number(Walker.UseFTPLibrary) + u'|' + server + u'|' + p;
}

// The folder of q without its last component; false for a root, which has none.
bool parentOf(const QString& q, QString& Parent) {
    if (IsRemotePath(q)) {
        const QString path = pathPartOf(q);
        if (path.isEmpty() || path == QLatin1String("/")) return false;
    }
    const qsizetype cut = q.lastIndexOf(u'/');
    if (cut < 0) return false;
    Parent = q.left(cut);
    return true;
}

// Makes sure folder q exists: when it cannot be entered its parent is made sure of first, then q is
// made in it. Counter grows by one per folder made.
bool folderStep(tSyncFTPTraverser& Walker, const QString& q, int32_t& Counter, bool RaiseException) {
    profileCheckpoint(Walker, QStringLiteral("Internal: ") + PathForLog(q, false));
    struct NoRetryAfterNoSuchFile {
        explicit NoRetryAfterNoSuchFile(bool& f) : flag(f) { flag = false; }
        ~NoRetryAfterNoSuchFile() { flag = true; }
        bool& flag;
    } const noRetry(Walker.RetryAfterNoSuchFile);
    if (Walker.ChDir(q) == 0) return true;
    profileCheckpoint(Walker, QStringLiteral("Internal3"));
    QString parent;
    if (!parentOf(q, parent)) return false;
    if (!Walker.FTPMakeSurePathExists(parent, Counter, false, RaiseException)) return false;
    profileCheckpoint(Walker, QStringLiteral("Internal5"));
    try {
        Walker.DoFTPChangeDir(Walker.CompleteFTPPath(parent), 2);
        const QString name = q.mid(parent.size() + 1).left(1000);
        backendOf(Walker).FTPMakeDir(Walker.WideToFTPCharSet(name));
    } catch (const std::exception&) {
        if (RaiseException) throw;
        return false;
    }
    ++Counter;
    profileCheckpoint(Walker, QStringLiteral("InternalX"));
    return true;
}

// The folder step under the profile's folder-change lock, skipped when the profile's walkers found
// or made the same folder last. Failures are followed by a connection check and one more try.
bool lockedMakeSure(tSyncFTPTraverser& Walker, const QString& p, int32_t& Counter, bool RaiseException) {
    profileCheckpoint(Walker, QStringLiteral("FTPMakeSure1"));
    tSyncProfilePrep* profile = Walker.Profile;
    const QString key = madeSureKey(Walker, p);
    try {
        struct Locked {
            explicit Locked(tSyncProfilePrep* p) : profile(p) {
                if (profile) EnterCriticalSectionTimed(profile->ChDirCritSec, QStringLiteral("ChDirCritSec"));
            }
            ~Locked() {
                if (profile) profile->ChDirCritSec.unlock();
            }
            tSyncProfilePrep* profile;
        } const locked(profile);
        profileCheckpoint(Walker, QStringLiteral("FTPMakeSure2"));
        if (profile && key == profile->LastFTPMadeSurePath) return true;
        const bool result = folderStep(Walker, p, Counter, RaiseException);
        if (result && profile) profile->LastFTPMadeSurePath = key;
        profileCheckpoint(Walker, QStringLiteral("FTPMakeSure3"));
        return result;
    } catch (const std::exception& e) {
        profileCheckpoint(Walker, QStringLiteral("FTPMakeSure Ex:") + ExceptionMessage(e));
    }
    profileCheckpoint(Walker, QStringLiteral("FTPMakeSure8"));
    if (profile && profile->DoEnquireAborting(true, true)) throw EZQFTPCanceled(txtOperationCanceled());
    try {
        Walker.CheckConnectionWithRetries();
        return folderStep(Walker, p, Counter, RaiseException);
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception&) {
        // The walker's callers that ask for no exception get the failure as the answer.
        if (RaiseException) throw;
        return false;
    }
}

// One delete of urlpath: true when the server deleted it or says it is not there.
bool deleteAttempt(tSyncFTPTraverser& Walker, const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) {
    try {
        QString folder, name;
        splitServerPath(Walker.CompleteFTPPath(pathPartOf(urlpath)), folder, name);
        if (name.isEmpty()) {
            // No item is named: nothing can be deleted, and nothing was.
            Walker.LastFTPError = QStringLiteral("NO FILE NAME IN ") + PathForLog(urlpath, false).toUpper();
            return false;
        }
        Walker.DoFTPChangeDir(folder, 5);
        backendOf(Walker).FTPDelete(Walker.WideToFTPCharSet(name));
        ReallyExistedAndHasBeenDeleted = true;
        return true;
    } catch (const std::exception& e) {
        // A C++ exception carries no code address; the message alone is kept.
        Walker.LastFTPError = ExceptionMessage(e).toUpper();
        // The server says the file is not there. With the connection gone the words may be about
        // the host instead; the check after a failed delete then finds out.
        if ((Walker.LastFTPError.contains(QLatin1String("NO SUCH")) ||
             Walker.LastFTPError.contains(QLatin1String("NOT FOUND"))) &&
            Walker.FTPConnected()) {
            Walker.LastFTPError.clear();
            return true;
        }
        return false;
    }
}

}  // namespace

// ---- Existence and size

int32_t tSyncFTPTraverser::ChDir(const QString& Path) { return ChangeServerDir(Path); }

bool tSyncFTPTraverser::DirectoryExists(const QString& Path, bool NoCache) {
    setBackendTimeout(*this);
    if (dmSyncFTP) {
        if (NoCache) dmSyncFTP->ClearKnownFoldersCache();
        // The next folder change really goes to the server.
        dmSyncFTP->FTPCurrentDir.clear();
    }
    bool result = ChDir(Path) == 0;
    if (!result && !VaxMode && (ServerBaseFolder + Path).contains(QLatin1String(":["))) {
        VaxMode = true;
        result = ChDir(Path) == 0;
        if (!result) VaxMode = false;
    }
    return result;
}

bool tSyncFTPTraverser::FileExists(const QString& Path, bool NeedToKnowIfIsDirectoryViaLastFileAttributes,
                                   int32_t Retries) {
    setBackendTimeout(*this);
    try {
        if (TravGetFileSize(Path, false, NeedToKnowIfIsDirectoryViaLastFileAttributes, false, Retries, 0) < 0)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    LastSize = LastFileSize;
    if (LastFileTime != 0) LastTime = LastFileTime;
    return true;
}

int64_t tSyncFTPTraverser::FileSize(const QString& Path, int32_t Retries) {
    setBackendTimeout(*this);
    try {
        return TravGetFileSize(Path, false, false, false, Retries, 0);
    } catch (const std::exception&) {
        return -1;
    }
}

void tSyncFTPTraverser::PrepareSizeChecks(const QStringList& Paths) {
    if (!dmSyncFTP || RunServerLost() || !dmSyncFTP->FTPCanGetSize()) return;
    try {
        // Each name as FileSize hands it to the back-end, in the folder it changes to.
        for (const QString& path : Paths) {
            QString n = CompleteFTPPath(path);
            ChangeDirIfPathContainsOne(n, true);
            dmSyncFTP->FTPNoteSizeCheck(WideToFTPCharSet(n));
        }
        dmSyncFTP->FTPPrepareSizeChecks();
    } catch (const std::exception&) {
        // Each size is then asked by itself.
        dmSyncFTP->FTPEndSizeChecks();
    }
}

void tSyncFTPTraverser::EndSizeChecks() {
    if (dmSyncFTP) dmSyncFTP->FTPEndSizeChecks();
}

int64_t tSyncFTPTraverser::TravGetFileSize(const QString& Path, bool NeedTimestamp, bool NeedDirAttr,
                                           bool ServerBaseHasBeenHandled, int32_t MaxRetries,
                                           int32_t RetryNumber) {
    Checkpoint(QStringLiteral("TravGetFileSize Max=") + QString::number(MaxRetries));
    LastFileTime = 0;
    LastFileSize = 0;
    LastFileAttributes = 0;
    SizeLookupFailed = false;
    // A run that found its server gone asks it nothing more: the size is unknown.
    if (!dmSyncFTP || RunServerLost()) {
        SizeLookupFailed = true;
        return -1;
    }
    TdmSyncFTP_Base& backend = *dmSyncFTP;
    bool directFailed = false;

    // The direct way, while every failure of it was confirmed by a listing.
    if (backend.FTPCanGetSize() && ListSizeFailCount >= DirectSIZEFailCount) {
        try {
            QString n = CompleteFTPPath(Path);
            ChangeDirIfPathContainsOne(n, true);
            const QByteArray name = WideToFTPCharSet(n);
            const auto found = [this](int64_t size, TDateTime time) {
                if (size < 0) return int64_t(-1);
                LastFileTime = ConvertFTPTimeToOurUTCTime(time);
                LastFileSize = size;
                return size;
            };
            if (NeedDirAttr && backend.FTPCanGetSizeAndTimestampAndDirAttr()) {
                TDateTime time = 0;
                bool isFolder = false;
                const int64_t size = backend.FTPGetSizeAndTimestampAndDirAttr(name, time, isFolder);
                if (size >= 0 && isFolder) LastFileAttributes = kFolderAttr;
                return found(size, time);
            }
            if (!NeedTimestamp) {
                const int64_t size = backend.FTPGetFileSize(name);
                if (size < 0) return -1;
                LastFileSize = size;
                return size;
            }
            if (backend.FTPCanGetSizeAndTimestamp()) {
                TDateTime time = 0;
                // The time is filled by the enquiry: read it only after the enquiry returned.
                const int64_t size = backend.FTPGetSizeAndTimestamp(name, time);
                return found(size, time);
            }
            // No time from the direct way: the listing gives it.
        } catch (const EZQFTPCanceled&) {
            throw;
        } catch (const std::exception& e) {
            protocolLine(QStringLiteral("Direct file attribute enquiry failed for ") + Path + QStringLiteral(": ") +
                         ExceptionMessage(e));
            if (DirectSIZEFailCount >= kConfirmedDirectFailures && DirectSIZEFailCount == ListSizeFailCount) {
                SizeLookupFailed = true;
                return -1;
            }
            ++DirectSIZEFailCount;
            directFailed = true;
        }
    }

    // The listing way: the item's folder listed without recursion, filtered by the name.
    const int32_t savedCommand = backend.FTPSettings.FTPCommandNumber;
    int plainCommand = savedCommand;
    tSyncProfileBase::NormalizeFTPCommandNumber(plainCommand);
    backend.FTPSettings.FTPCommandNumber = plainCommand;
    int64_t result = -1;
    PDirType F = nullptr;
    struct Finally {
        tSyncFTPTraverser& walker;
        TdmSyncFTP_Base& backend;
        PDirType& F;
        int64_t& result;
        int32_t savedCommand;
        bool directFailed;
        ~Finally() {
            try {
                walker.FindClose(F);
            } catch (...) {
            }
            backend.FTPSettings.FTPCommandNumber = savedCommand;
            if (result == -1 && directFailed) ++walker.ListSizeFailCount;
            Checkpoint(QStringLiteral("TravGetFileSizeX"));
        }
    } const finally{*this, backend, F, result, savedCommand, directFailed};

    QString path = Path;
    if (VaxMode && !path.contains(versionSuffix())) path += QStringLiteral(";0");
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const uint32_t attempts = MaxRetries > 0 ? 2 : 1;
    try {
        searchListing(*this, path, name, F, ServerBaseHasBeenHandled, attempts);
        result = std::max<int64_t>(F->Size, 0);
        LastFileTime = F->Time;
        LastFileAttributes = F->Attr;
        LastFileSize = result;
    } catch (const EZQFTPAllocationExceeded&) {
        throw;
    } catch (const std::exception& e) {
        const auto* miss = dynamic_cast<const TNotListed*>(&e);
        profileCheckpoint(*this, QStringLiteral("ZQFS:") + ExceptionMessage(e));
        result = -1;
        SizeLookupFailed = !(miss && miss->Clean);
        if (MaxRetries == 0 || DetectingTimezone || RunServerLost()) return result;

        try {
            Reconnect();
        } catch (const std::exception&) {
        }
        try {
            if (IsGuiThread)
                for (int32_t i = 0; i < 100 * RetryNumber; ++i) AntiFreezeMessageProcessor();
            CheckConnection();
        } catch (const std::exception& ce) {
            const QString line = QStringLiteral("Exception checking the connection: ") + ExceptionMessage(ce);
            protocolLine(line);
            runLogExceptionLine(line);
        }
        profileCheckpoint(*this, QStringLiteral("ZQFS Retry"));
        try {
            FindClose(F);
            searchListing(*this, path, name, F, ServerBaseHasBeenHandled, attempts);
            // A folder may be listed without a size.
            result = std::max<int64_t>(F->Size, 0);
            SizeLookupFailed = false;
        } catch (const TNotListed& again) {
            if (MaxRetries > 1) {
                result = TravGetFileSize(Path, NeedTimestamp, NeedDirAttr, ServerBaseHasBeenHandled, MaxRetries - 1,
                                         RetryNumber + 1);
            } else {
                result = -1;
                SizeLookupFailed = !again.Clean;
            }
        } catch (const std::exception&) {
            result = -1;
            SizeLookupFailed = true;
        }
    }
    return result;
}

// ---- Capabilities

bool tSyncFTPTraverser::CanResume() { return dmSyncFTP && dmSyncFTP->FTPCanResume(); }
bool tSyncFTPTraverser::CanRename() { return dmSyncFTP && dmSyncFTP->FTPCanRename(); }
bool tSyncFTPTraverser::CanRenameFolders() { return CanRename() && dmSyncFTP->FTPCanRenameFolders(); }
bool tSyncFTPTraverser::CanDeleteFolders() {
    return ChDirAllowed && dmSyncFTP && dmSyncFTP->FTPFoldersExplicitlyListed();
}
bool tSyncFTPTraverser::ShouldCheckEvenApparentlyAbsentFolders() { return UseFTPLibrary == 7; }
bool tSyncFTPTraverser::FTPCanRename() { return dmSyncFTP && dmSyncFTP->FTPCanRename(); }
bool tSyncFTPTraverser::FTPHasTrash() { return dmSyncFTP && dmSyncFTP->FTPHasTrash(); }
bool tSyncFTPTraverser::FTPConnected() { return dmSyncFTP && !ServerLost && dmSyncFTP->FTPConnected(); }
bool tSyncFTPTraverser::CanGetMD5() { return dmSyncFTP && dmSyncFTP->CanGetMD5(); }
bool tSyncFTPTraverser::isHTTP() { return dmSyncFTP && UseFTPLibrary == 7; }

bool tSyncFTPTraverser::SwitchPassiveMode() {
    if (!dmSyncFTP || !dmSyncFTP->SwitchPassiveMode()) return false;
    FTPSettings.PassiveMode = !FTPSettings.PassiveMode;
    return true;
}

TMD5 tSyncFTPTraverser::GetMD5(const QString& Path) {
    QString n = CompleteFTPPath(Path);
    ChangeDirIfPathContainsOne(n, true);
    return backendOf(*this).GetMD5(WideToFTPCharSet(n));
}

// ---- Free space

int64_t tSyncFTPTraverser::GetFreeSpace() { return dmSyncFTP ? dmSyncFTP->GetFreeSpace() : -1; }

void tSyncFTPTraverser::AdjustFreeSpace(int64_t By) {
    if (!dmSyncFTP || dmSyncFTP->FreeSpace < 0) return;
    // A store that is full stays known as full: a negative value would read as "not reported".
    dmSyncFTP->FreeSpace = std::max<int64_t>(dmSyncFTP->FreeSpace + By, 0);
}

// ---- Deleting

bool tSyncFTPTraverser::DeleteFile(const QString& urlpath, bool& ReallyExistedAndHasBeenDeleted) {
    ReallyExistedAndHasBeenDeleted = false;
    profileCheckpoint(*this, QStringLiteral("FTPDelete"));
    setBackendTimeout(*this);
    bool result = deleteAttempt(*this, urlpath, ReallyExistedAndHasBeenDeleted);
    if (!result && !(FTPSettings.FTPFlags & kNoSizeVerification)) {
        try {
            CheckConnectionWithRetries();
            if (FileExists(urlpath, false, 0)) {
                result = deleteAttempt(*this, urlpath, ReallyExistedAndHasBeenDeleted);
            } else if (!SizeLookupFailed) {
                // The server lists the folder without the file: it is gone.
                LastFTPError.clear();
                result = true;
            }
        } catch (const std::exception& e) {
            // Without a connection nobody knows whether the file is still there: not deleted.
            if (LastFTPError.isEmpty()) LastFTPError = ExceptionMessage(e).toUpper();
            result = false;
        }
    }
    profileCheckpoint(*this, QStringLiteral("FTPDeleteX"));
    return result;
}

// ---- Folders

bool tSyncFTPTraverser::MakeSurePathExists(const QString& Path, int32_t& Counter, bool IncludesFileName,
                                           bool RaiseException) {
    return FTPMakeSurePathExists(Path, Counter, IncludesFileName, RaiseException);
}

bool tSyncFTPTraverser::FTPMakeSurePathExists(const QString& APath, int32_t& Counter, bool IncludesFileName,
                                              bool RaiseException) {
    if (APath.isEmpty() || APath == QLatin1String("/")) return true;
    QString p = APath;
    if (p.endsWith(u'/')) p.chop(1);
    if (IncludesFileName) {
        const qsizetype cut = p.lastIndexOf(u'/');
        p = cut < 0 ? QString() : p.left(cut);
        if (p.isEmpty() || p == QLatin1String("/")) return true;
        // The file of a URL on the server's root folder.
        if (IsRemotePath(p) && pathPartOf(p).isEmpty()) return true;
    }
    setBackendTimeout(*this);
    bool result = lockedMakeSure(*this, p, Counter, RaiseException);
    if (!result && !VaxMode && (ServerBaseFolder + APath).contains(QLatin1String(":["))) {
        VaxMode = true;
        result = lockedMakeSure(*this, p, Counter, RaiseException);
        if (!result) VaxMode = false;
    }
    profileCheckpoint(*this, QStringLiteral("FTPMakeSureX"));
    return result;
}

// ---- Renaming

bool tSyncFTPTraverser::RenameFileEx(const QString& fromName, const QString& toName, const TFileTime* settimestamp,
                                     const TFileTime* creationtimestamp) {
    profileCheckpoint(*this, QStringLiteral("FTPRename"));
    setBackendTimeout(*this);
    bool result = false;
    try {
        const QString fromPath = pathPartOf(fromName);
        QString toPath = pathPartOf(toName);
        if (toPath.isEmpty()) toPath = toName;

        QString fromFolder, oldName;
        splitServerPath(CompleteFTPPath(fromPath), fromFolder, oldName);
        DoFTPChangeDir(fromFolder, 5);
        QString toFolder = fromFolder, newName = toName, to;
        if (toName.contains(u'/')) {
            to = CompleteFTPPath(toPath);
            splitServerPath(to, toFolder, newName);
        }
        if (oldName.isEmpty() || newName.isEmpty())
            throw Exception(QStringLiteral("Invalid rename arguments: \"") + PathForLogReplaced(fromName) +
                            QStringLiteral("\"->\"") + PathForLogReplaced(toName) + u'"');
        if (oldName.startsWith(u'/')) oldName.remove(0, 1);
        if (newName.startsWith(u'/')) newName.remove(0, 1);
        if (oldName.isEmpty() || newName.isEmpty())
            throw Exception(QStringLiteral("Invalid rename arguments: \"") + PathForLogReplaced(fromName) +
                            QStringLiteral("\"->\"") + PathForLogReplaced(toName) + u'"');
        // A move names the whole new path; a rename within the folder the new name alone.
        const QString target = toFolder != fromFolder ? MakeVAXPath(to, true) : newName;
        backendOf(*this).FTPRename(WideToFTPCharSet(oldName), WideToFTPCharSet(target), settimestamp,
                                   creationtimestamp);
        result = true;
    } catch (const std::exception& e) {
        ErrorMsg = ExceptionMessage(e);
        result = false;
    }
    profileCheckpoint(*this, QStringLiteral("FTPRenameX"));
    return result;
}

void tSyncFTPTraverser::ZQRename(const QString& FromF, const QString& ToF, const TFileTime* settimestamp,
                                 const TFileTime* creationtimestamp) {
    setBackendTimeout(*this);
    if (RenameFileEx(FromF, ToF, settimestamp, creationtimestamp)) return;
    if (Profile && Profile->DoEnquireAborting(true, true)) throw EZQFTPCanceled(txtOperationCanceled());
    try {
        CheckConnectionWithRetries();
    } catch (const std::exception& e) {
        const QString line = QStringLiteral("Exception checking the connection: ") + ExceptionMessage(e);
        protocolLine(line);
        runLogExceptionLine(line);
    }
    if (!RenameFileEx(FromF, ToF, settimestamp, creationtimestamp)) throw EZQFTPError(QStringLiteral("Rename failed"));
}

tRenameResult tSyncFTPTraverser::RenameFolder(const QString& OldName, const QString& NewName) {
    return dmSyncFTP && dmSyncFTP->FTPCanRenameFolders() && RenameFileEx(OldName, NewName, nullptr, nullptr)
               ? rrOK
               : rrOtherError;
}

// Files are renamed only where folders can be too, as for folders.
tRenameResult tSyncFTPTraverser::RenameFile(const QString& OldName, const QString& NewName) {
    return RenameFolder(OldName, NewName);
}
