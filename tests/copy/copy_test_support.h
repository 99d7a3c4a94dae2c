// A run and a copier for the copy engine's tests: the run is the windowless host with its copier
// operations recording what they were asked, the copier fills in the copy flow's steps with
// recording doubles and a scripted main copying routine.
#pragma once

#include "copy/copy_thread.h"
#include "copy/file_copy_class.h"
#include "filesystem/buffered_copy.h"
#include "foundation/protocol_log.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"
#include "platform/trash.h"
#include "foundation/folders.h"
#include "traversal/local_folder_traverse.h"

#include "prep/prep_test_profile.h"
#include "test_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <dirent.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// Polls Condition every 10 ms for up to LimitMs; true when it held.
inline bool WaitUntil(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Bytes of a recognisable pattern that differs from block to block.
inline QByteArray TestPattern(int64_t Size, char Seed) {
    QByteArray data(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i) data[i] = char(Seed + (i * 7 + i / 4096) % 61);
    return data;
}

inline bool TestFileExists(const QString& Path) {
    TWin32FindDataW found;
    return fileapi::GetFindData(Path, found);
}

class TTestRun : public TTestPrepSlots<tCopierRun> {
public:
    TTestRun() {
        Name = QStringLiteral("TestProfile");
        LeftToRight = true;
    }

    // ---- ZIP packages: the package's failures and the pass-phrase question, recorded.
    QStringList PackageErrorsAsked;
    bool PackageErrorResult = false;
    QString PassPhraseAnswer;
    int PassPhraseQuestions = 0;
    bool HandleGlobalZIPPackageErrors(const QString& ThisSrcFilePath) override {
        PackageErrorsAsked << ThisSrcFilePath;
        return PackageErrorResult;
    }
    bool AskForEncryptionPassword() override {
        ++PassPhraseQuestions;
        EncryptionPassword = PassPhraseAnswer;
        return !PassPhraseAnswer.isEmpty();
    }

    // ---- The copier's run, recording.
    struct TProgressStart {
        bool ByBytes;
        int64_t Total;
    };
    std::mutex RecordLock;
    QList<TProgressStart> ProgressStarts;
    QStringList ParallelStatus;
    QList<std::pair<int64_t, int64_t>> FileProgress;
    bool SpeedLimitActive = false;
    int32_t ProblemAnswer = 0;
    std::atomic<int> ProblemsAsked{0};
    bool KeepVersions = true;
    QStringList VersionsAsked;
    QStringList Deletions;
    QList<int64_t> LoggedCodes;
    int WalkersMade = 0;
    bool WalkerFails = false;
    TCopyMode DecidedMode = cmLeftToRight;
    int EntriesDecided = 0;
    std::atomic<int> ExistenceChecks{0};
    // Scripted comparison results; when empty, the files are compared byte by byte.
    QList<int64_t> CompareResults;
    QStringList ComparedFiles;

    void InitProgressForFile(bool ByBytes, int64_t ATotal, int64_t, bool) override {
        std::lock_guard lock(RecordLock);
        ProgressStarts.append({ByBytes, ATotal});
    }
    void NotifyParallelCopyingStatus(int32_t Row, int32_t Column, const QString& Text) override {
        std::lock_guard lock(RecordLock);
        ParallelStatus.append(QString::number(Row) + u'/' + QString::number(Column) + u'/' + Text);
    }
    void NotifyProcessingFile(const QString&, bool, bool, bool, bool, bool) override {}
    void NotifyUpdateFileCopyingProgress(int64_t Position, int64_t ATotal) override {
        {
            std::lock_guard lock(RecordLock);
            FileProgress.append({Position, ATotal});
        }
        if (OnFileProgress) OnFileProgress(Position, ATotal);
    }
    // Called with every file progress shown (a test stops or kills the copy there).
    std::function<void(int64_t Position, int64_t Total)> OnFileProgress;
    bool EnquireSpeedLimitActive() override { return SpeedLimitActive; }
    int32_t HowToHandleProblem(TProblemKinds, const QString&, const QString&, int64_t, int64_t, TFileTime, TFileTime,
                               bool) override {
        ++ProblemsAsked;
        return ProblemAnswer;
    }
    bool HandleMultipleVersions(const QString& ADest, const QString&, int32_t&, int32_t&, tZQFolderTraverse*, TFileTime,
                                bool, bool, PFileListEntry, bool) override {
        VersionsAsked.append(ADest);
        return KeepVersions;
    }
    // Records the deletion and carries it out as a plain local deletion (to the trash when asked).
    int64_t FileDelete(const QString& Path, const QString&, int32_t&, int32_t&, int32_t& DeleteCounter, bool Recycle,
                       bool, bool, bool, tZQFolderTraverse*, TFileTime, bool, int32_t) override {
        Deletions.append((Recycle ? QStringLiteral("recycle ") : QStringLiteral("delete ")) + Path);
        if (!TestFileExists(Path)) return 0;
        const bool gone = Recycle ? trash::MoveToTrash(Path) : fileapi::DeleteFile(Path);
        if (!gone) return GetLastOSError();
        ++DeleteCounter;
        return 0;
    }
    bool IsErrorForVSS(int64_t) override { return false; }
    int32_t MaxUnattendedErrors = 2147483647;
    int32_t EnquireMaxUnattendedErrors() override { return MaxUnattendedErrors; }
    // Ends the log line as the run does: a line end, and the code on a line of its own.
    void LogWriteLnOrErrorCode(int64_t Code) override {
        LoggedCodes.append(Code);
        if (!ThreadRunLogFile || !ThreadRunLogFile->IsOpen()) return;
        ThreadRunLogFile->Writeln(QByteArrayView());
        if (Code != 0) ThreadRunLogFile->Writeln(QByteArrayView("                    * ERROR " + QByteArray::number(Code) + " *"));
    }
    std::unique_ptr<tZQFolderTraverse> CreateCopierTraverser(const QString&, TFTPSettings&, bool, bool, bool, bool, bool,
                                                             bool, bool, bool, bool) override {
        ++WalkersMade;
        if (WalkerFails) throw Exception(QStringLiteral("Cannot access the side"));
        return std::make_unique<tZQWindowsFolderTraverse>();
    }
    void DecideEntryAgain(PFileListEntry Entry) override {
        ++EntriesDecided;
        Entry->CopyMode = DecidedMode;
    }
    int64_t CompareFilesBinary(const QString& LeftFile, const QString& RightFile, int64_t, TMD5Digests&, TMD5Digests&,
                               tZQFolderTraverse*, tZQFolderTraverse*, TFileCopyClass*, std::atomic<int>* AbortFlag,
                               bool) override {
        ComparedFiles.append(LeftFile + QStringLiteral(" | ") + RightFile);
        if (!CompareResults.isEmpty()) return CompareResults.takeFirst();
        return CompareFilesBuffered(LeftFile, RightFile, true, false, nullptr, AbortFlag, {}, nullptr);
    }
    bool SideFileExists(const QString& Path, bool) override {
        ++ExistenceChecks;
        return TestFileExists(Path);
    }
    QStringList CopyingNotices, MovingNotices, Actions;
    QList<int64_t> TotalProgress;
    void NotifyCopyingFile(const QString& Filename, const QString&) override { CopyingNotices.append(Filename); }
    void NotifyMovingFile(const QString& Filename) override { MovingNotices.append(Filename); }
    void NotifyUpdateTotalCopyingProgress(tSyncResults*, int64_t Position) override {
        std::lock_guard lock(RecordLock);
        TotalProgress.append(Position);
    }
    void LogAction(const QString& s) override { Actions.append(s); }
    QStringList ETAs;
    void NotifyUpdateETA(const QString& sETA) override { ETAs.append(sETA); }
};

// Hands one file's job to a copier as the run engine does: the source's folder and the
// destination's folder are the two bases, the entry's mode is the direction's copy.
inline int64_t CopyJob(TFileCopyClass& Copier, int32_t& Folders, int32_t& Renames, int32_t& SourceDeletions,
                       const QString& From, const QString& To, bool DestExistsNow, bool Force,
                       const QString& Direction, PFileListEntry Entry, TCopyMode Mode = cmUndetermined) {
    const QFileInfo from(From), to(To);
    if (Mode == cmUndetermined) Mode = Direction == QStringLiteral("L->R") ? cmLeftToRight : cmRightToLeft;
    return Copier.FileCopy(Direction, from.fileName(), QString(), From, To, to.path(), from.path(), to.path(), false,
                           Folders, Renames, SourceDeletions, from.size(), DestExistsNow ? to.size() : -1, -1, 0, 0, 0,
                           0, false, Entry, nullptr, nullptr, DestExistsNow, false, false, Mode, Force);
}

class TTestCopier : public TFileCopyClass {
public:
    using TFileCopyClass::TFileCopyClass;
    ~TTestCopier() override { EndThread(); }

    // What the copy flow does in the test; without one the copy succeeds at once.
    std::function<int64_t(TTestCopier&)> Main;
    std::atomic<int> MainCalls{0};
    std::atomic<uint32_t> MainThread{0};
    std::atomic<bool> AnswerOfQuestion{false};
    QStringList IncompleteTagsRemoved, LastAccessRestored;
    QList<std::pair<int64_t, int64_t>> ByteUpdates;

    int64_t FileCopyMain() override {
        ++MainCalls;
        MainThread = CurrentThreadId();
        return Main ? Main(*this) : 0;
    }
    bool EndOfRetryLoop(tZQFile*, bool, int64_t, bool, const QString&) override { return true; }
    void UpdateTotalBytes(int64_t Position, int64_t ATotal, int64_t, bool, bool) override {
        ByteUpdates.append({Position, ATotal});
    }
    void RemoveIncompleteTag(const QString& Name) override { IncompleteTagsRemoved.append(Name); }
    void RestoreSourceTimes(const QString& Name) override { LastAccessRestored.append(Name); }

    using TFileCopyClass::AllocateBuffer;
    using TFileCopyClass::AppendIfPossible;
    using TFileCopyClass::CheckDestinationExistence;
    using TFileCopyClass::CleanUpCopy;
    using TFileCopyClass::CreateOrAppendDest;
    using TFileCopyClass::CreateTempCopyOfDestination;
    using TFileCopyClass::HandleDestinationFile;
    using TFileCopyClass::HandleIncompleteDest;
    using TFileCopyClass::MakeUniqueDestName;
    using TFileCopyClass::ReadSourceStatus;
    using TFileCopyClass::RenameWorkingCopy;
    using TFileCopyClass::ReportReadError;
    using TFileCopyClass::SetDestTimesAndAttributes;
    using TFileCopyClass::VerifyDestTimestamp;
    int32_t HandleUploadExceptionFor(const std::exception& E) { return HandleUploadException(E); }

    // A job for one file in the calling thread (or handed to the copier's thread), as the run
    // engine gives it: left to right unless told otherwise.
    int64_t Copy(const QString& From, const QString& To, bool DestExistsNow, bool Force = true,
                 const QString& Direction = QStringLiteral("L->R"), PFileListEntry Entry = nullptr) {
        return CopyJob(*this, Folders, Renames, SourceDeletions, From, To, DestExistsNow, Force, Direction, Entry);
    }

    // The writing steps of a whole local copy, as the copy flow runs them: prepare the destination,
    // write the file the copier chose (FailAfter bytes, then a read error, when given), set its
    // times, and put it in place.
    int64_t WriteDestination(const QString& From, int64_t FailAfter = -1) {
        int64_t code = HandleDestinationFile(Dst, true, false);
        if (code != 0 || DontCopy) return code;
        if (!CreateOrAppendDest(false)) return Dst->ErrorCode;
        const QByteArray content = ReadTestFile(From);
        const QByteArray part = FailAfter >= 0 ? content.left(FailAfter) : content;
        Dst->Write(part.constData(), int32_t(part.size()));
        if (FailAfter >= 0) {
            HandleIncompleteDest();
            CleanUpCopy(true);
            return 30;
        }
        Dst->Close();
        if (!RenameWorkingCopy(code)) return code;
        return 0;
    }

    int32_t Folders = 0, Renames = 0, SourceDeletions = 0;
};

// A copier with the copy flow itself, for the flow's tests.
class TFlowCopier : public TFileCopyClass {
public:
    using TFileCopyClass::TFileCopyClass;
    ~TFlowCopier() override { EndThread(); }

    int64_t Copy(const QString& From, const QString& To, const QString& Direction = QStringLiteral("L->R"),
                 PFileListEntry Entry = nullptr, TCopyMode Mode = cmUndetermined) {
        return CopyJob(*this, Folders, Renames, SourceDeletions, From, To, TestFileExists(To), true, Direction, Entry,
                       Mode);
    }

    using TFileCopyClass::AllocateBuffer;
    using TFileCopyClass::AppendIfPossible;
    using TFileCopyClass::EndOfRetryLoop;
    using TFileCopyClass::RemoveIncompleteTag;
    using TFileCopyClass::RestoreSourceTimes;
    using TFileCopyClass::UpdateTotalBytes;

    int32_t Folders = 0, Renames = 0, SourceDeletions = 0;
};

// A copier of the copy flow whose waits pass on a clock of the test's own: a pause moves the clock
// on at once, so minutes of waiting cost the test nothing.
class TClockedCopier : public TFlowCopier {
public:
    using TFlowCopier::TFlowCopier;

    std::atomic<TDateTime> Now{45000.5};
    std::mutex SleepLock;
    QList<int32_t> Sleeps;
    // Called after each pause (in the copier's thread).
    std::function<void()> OnSleep;

    TDateTime WaitClockNow() override { return Now; }
    void WaitClockSleep(int32_t Milliseconds) override {
        {
            std::lock_guard lock(SleepLock);
            Sleeps.append(Milliseconds);
        }
        Now = Now + Milliseconds / 86400000.0;
        if (OnSleep) OnSleep();
    }
    // Seconds passed on the clock since From.
    double SecondsSince(TDateTime From) const { return (Now - From) * 86400.0; }
    int64_t SleptMs() {
        std::lock_guard lock(SleepLock);
        int64_t sum = 0;
        for (const int32_t ms : Sleeps) sum += ms;
        return sum;
    }
};

// A rule of the file layer's test seam: calls of Op on paths holding PathPart fail with Errno (or,
// with Errno 0, change the file's size by ResizeBy once they succeeded, or only count), Times of
// them (-1: all) after Skip.
inline fileapi::TSeamRule SeamRule(fileapi::TSeamOp Op, const QString& PathPart, int Errno, int Times, int Skip = 0,
                                   int64_t ResizeBy = 0) {
    fileapi::TSeamRule rule;
    rule.Op = Op;
    rule.PathPart = PathPart;
    rule.Errno = Errno;
    rule.Times = Times;
    rule.Skip = Skip;
    rule.ResizeBy = ResizeBy;
    return rule;
}
// Counts the successful calls of Op on paths holding PathPart (TestSeamHits of the result).
inline int CountSeamCalls(fileapi::TSeamOp Op, const QString& PathPart) {
    return fileapi::AddTestSeamRule(SeamRule(Op, PathPart, 0, -1));
}

// The file descriptors the process holds open.
inline int OpenDescriptorCount() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(folder);
    return count - 1;  // the listing's own descriptor
}

// A temporary folder with a run and the thread's run log opened on a file in it.
class CopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Run = std::make_unique<TTestRun>();
        LogPath = Path(QStringLiteral("run.log"));
        RunLog.Assign(LogPath);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = &RunLog;
    }
    void TearDown() override {
        if (RunLog.IsOpen()) RunLog.Close();
        IOResult();
        RunLogOpen = false;
        ThreadRunLogFile = nullptr;
    }
    QString Path(const QString& Name) const { return Dir.filePath(Name); }
    // What the run log holds so far.
    QString LogText() {
        if (RunLog.IsOpen()) RunLog.Flush();
        return QString::fromUtf8(ReadTestFile(LogPath));
    }

    QTemporaryDir Dir;
    std::unique_ptr<TTestRun> Run;
    QString LogPath;
};

inline TFileTime ModificationTime(const QString& path) {
    TWin32FindDataW found;
    return fileapi::GetFindData(path, found) ? found.ftLastWriteTime : 0;
}

// The working files a copy could have left beside the destination.
inline QStringList WorkingFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.$*$"), QStringLiteral("*.incomplete"), QStringLiteral(".qv*")},
                                  QDir::Files | QDir::Hidden);
}

// One file copied through the whole copy flow, from left/file.dat to right/file.dat; the copier's
// waits pass on the test's clock.
class CopyFlowTest : public CopyTest {
protected:
    void SetUp() override {
        CopyTest::SetUp();
        Copier = std::make_unique<TClockedCopier>(Run.get());
        Run->SR = std::make_unique<tSyncResults>();
        Source = Path(QStringLiteral("left/file.dat"));
        Dest = Path(QStringLiteral("right/file.dat"));
        QDir().mkpath(Path(QStringLiteral("left")));
        QDir().mkpath(Path(QStringLiteral("right")));
    }
    void TearDown() override {
        fileapi::ClearTestSeam();
        CopyTest::TearDown();
    }

    // A source with its own content and a modification time of its own.
    void MakeSource(int64_t size, const QString& path = QString()) {
        const QString file = path.isEmpty() ? Source : path;
        WriteTestFile(file, TestPattern(size, 'a'));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2021, 5, 4), QTime(10, 11, 12), Qt::UTC),
                                  QFileDevice::FileModificationTime));
    }
    // Counts the openings of files whose name holds Part.
    int CountOpens(const QString& Part) { return CountSeamCalls(fileapi::TSeamOp::Open, Part); }
    // Stops the run once the file's progress passed half of it.
    void AbortHalfWay() {
        Run->OnFileProgress = [this](int64_t position, int64_t total) {
            if (total > 0 && position * 2 >= total) Run->FullAbort = -1;
        };
    }

    EnvVarScope TrashHome{"XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data")))};
    std::unique_ptr<TClockedCopier> Copier;
    QString Source, Dest;
};

