/*
 * Finds temp file names and empty temp folders, and wraps short file tasks: open probes, moves,
 * attribute and time changes, and reading link targets. Names are built in the current temp
 * folder; when a trial creation fails with a temp folder error, the search goes on in the next
 * folder, so the folder can change between calls. The file tasks use a new file object per call
 * and close what they opened before returning. RunLogOpen and Wow64RedirectionOff are state shared
 * with other code and are switched here for the length of a scope.
 */
#include "filesystem/temp_files.h"

#include "filesystem/file_objects.h"
#include "foundation/exceptions.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/temp_folder_fallback.h"
#include "foundation/text_file.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"

#include <QRandomGenerator>

namespace {

constexpr int kTempNameAttempts = 1000;
constexpr int kEmptyFolderAttempts = 1000;

void tempRunLogLine(const QString& line) {
    if (!ThreadRunLogFile || !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(line));
    // A failed write turns the log off, so later lines are skipped instead of failing again.
    if (IOResult() != 0) RunLogOpen = false;
}

// Keeps the run log quiet for the life of the object.
class RunLogSilence {
public:
    RunLogSilence() : saved_(RunLogOpen) { RunLogOpen = false; }
    // The saved value is put back, not true, so a log that was closed before stays closed and
    // nested objects work.
    ~RunLogSilence() { RunLogOpen = saved_; }
    RunLogSilence(const RunLogSilence&) = delete;
    RunLogSilence& operator=(const RunLogSilence&) = delete;

private:
    bool saved_;
};

QString tempName(const QString& folder, int attempt, const QString& ext) {
    // The name joins a random number from 0 to 99999, the thread id and the attempt. Threads of
    // one process thus differ by id and the tries of one call by attempt, even when the random
    // numbers are equal.
    const QString name = QStringLiteral("ZQTEMP") + QString::number(QRandomGenerator::global()->bounded(100000)) +
                         u'-' + QString::number(CurrentThreadId()) + u'-' + QString::number(attempt) + ext;
    return NormalizePath(IncludeTrailingBackslashWS(folder) + name, u' ');
}

// The folder exists and holds no entry at all: callers hand it to tools as an empty source, so a
// subfolder left behind counts as much as a file.
bool IsEmptyFolder(const QString& folder) {
    if (!LongDirectoryExists(folder)) return false;
    TSearchRecW rec;
    if (LongFindFirst(IncludeTrailingBackslashWS(folder) + u'*', faAnyFile, rec) != 0) return true;
    bool empty = true;
    do {
        if (rec.Name != u"." && rec.Name != u"..") {
            empty = false;
            break;
        }
    } while (LongFindNext(rec) == 0);
    // Reached both at the end of the search and after the early break, so the search handle is
    // released either way.
    LongFindClose(rec);
    return empty;
}

}  // namespace

QString GetTempDirectory(bool FromTempName) {
    if (!FromTempName) return TempFolderText();
    QString name;
    // Create is false, so this only builds a name and touches no file of that name.
    // MakeTempFileName asks for the folder with false in turn, which ends the recursion.
    MakeTempFileName(false, QStringLiteral(".$$$"), name);
    return ExtractFilePathEx(name);
}

void MakeTempFileName(bool Create, const QString& Ext, QString& Name) {
    QString folder = GetTempDirectory(false);
    MakeSurePathExists(folder);
    for (int attempt = 1; attempt <= kTempNameAttempts; ++attempt) {
        Name = tempName(folder, attempt, Ext);
        if (LongFileExists(Name)) continue;
        // Without Create the first name not in use is returned, and the folder is not tested for
        // writing.
        if (!Create) return;
        auto f = NewWinFile64();
        f->Name = Name;
        if (f->CreateNew()) {
            // The file was only a trial that the folder accepts new files; the caller gets the
            // name, not an open file.
            f->Close();
            f->Delete();
            return;
        }
        // Only a temp folder error changes the folder; after other errors the next attempt stays
        // in the same one. Attempts are counted over all folders together.
        if (IsTempFolderError(f->ErrorCode)) {
            SwitchToNextTempFolder();
            folder = GetTempDirectory(false);
        }
    }
    throw ZQUtilsException(QStringLiteral("No temp file name can be generated"));
}

void GetEmptyTempFolder(QString& Folder) {
    Folder = CombinePath(GetTempDirectory(true), QStringLiteral("empty"), u' ');
    for (int n = 0; n <= kEmptyFolderAttempts; ++n) {
        // The result is not looked at, because the folder may exist already; the check that
        // follows decides.
        LongCreateDir(Folder);
        if (IsEmptyFolder(Folder)) return;
        // The names tried are "empty", "empty0", "empty1" and so on. Folders with contents are
        // passed over, not emptied.
        Folder = CombinePath(GetTempDirectory(false), QStringLiteral("empty") + QString::number(n), u' ');
    }
    throw Exception(QStringLiteral("Unable to create en empty TEMP folder in ") + GetTempDirectory(false));
}

bool CanOpenForReading(const QString& Path) {
    // Declared before the file object, so it is destroyed after it and the log stays quiet through
    // the object's destruction too.
    RunLogSilence silence;
    auto f = NewWinFile64();
    f->Name = Path;
    const bool ok = f->OpenForReading(false);
    f->Close();
    return ok;
}

int64_t GetFileSizeByOpen(const QString& Path) {
    RunLogSilence silence;
    auto f = NewWinFile64();
    f->Name = Path;
    // -1 marks a file that cannot be opened, as 0 is a valid size.
    if (!f->OpenForReading(false)) return -1;
    const int64_t size = f->GetSize();
    f->Close();
    return size;
}

bool CanOpenForWriting(const QString& Path) {
    auto f = NewWinFile64();
    f->Name = Path;
    const bool ok = f->OpenForWriting();
    f->Close();
    return ok;
}

bool MoveFileLongRetryRO(const QString& OldName, const QString& NewName, bool Replace, int& OSError) {
    if (MoveFileLong(OldName, NewName, Replace, OSError)) return true;
    // Clearing attributes cannot help when a path is missing, so there is no second try. OSError
    // holds the code of the last attempt made.
    if (OSError == oserr::FileNotFound || OSError == oserr::PathNotFound) return false;
    ClearReadOnlyIfNeeded(OldName);
    // An existing target can be what blocks the move, so both names are treated. The attributes
    // are not put back if the second try fails as well.
    ClearReadOnlyIfNeeded(NewName);
    return MoveFileLong(OldName, NewName, Replace, OSError);
}

void ClearReadOnlyIfNeeded(const QString& Path) {
    auto f = NewWinFile64();
    f->Name = Path;
    const std::unique_ptr<tZQFileStat> stat = f->GetStat(false);
    if (f->isReadOnlyForMe(*stat)) f->SetReadWriteAttr(*stat);
}

bool SetFileTimes(const QString& Path, TFileTime LastWrite, TFileTime Creation, TFileTime LastAccess,
                  bool DontFollowLink) {
    auto f = NewWinFile64();
    f->Name = Path;
    // Must be set before the open, which decides whether the link or its target is reached.
    f->DontFollowLink = DontFollowLink;
    if (!f->OpenForAttributes(false)) return false;
    tWinFile64Stat times;
    times.CreationTime = Creation;
    times.LastAccessTime = LastAccess;
    times.LastWriteTime = LastWrite;
    // Times the system refused are reported, not passed over as set.
    const bool ok = f->SetTimes(times);
    f->Close();
    return ok;
}

bool SetFileDateTime(const QString& Path, TDateTime DateTime) {
    const TFileTime t = DateTimeToFileTimeUTC(DateTime);
    // One moment is used for all three times, and a link is changed itself, not its target.
    return SetFileTimes(Path, t, t, t, true);
}

void GetSymlinkTarget(const QString& Path, QString& Target) {
    bool ok;
    {
        // The destructor ends the switch at the closing brace, also on an exception, so the
        // logging below runs with Wow64RedirectionOff false again.
        struct RedirectionSwitch {
            RedirectionSwitch() { Wow64RedirectionOff = Wow64RedirectionWanted; }
            ~RedirectionSwitch() { Wow64RedirectionOff = false; }
        } const redirection;
        ok = fileapi::ReadLink(AddLongPathPrefix(Path), Target);
    }
    if (ok) return;
    // A failed read leaves the caller an empty target, not a partial or earlier text.
    Target.clear();
    tempRunLogLine(QStringLiteral("Cannot read symbolic link: ") + Path + QStringLiteral(", error ") +
               QString::number(GetLastOSError()));
}
