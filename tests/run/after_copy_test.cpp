// After-copy processing with the run engine and its copier: a copy carried out by a copier in its
// own thread, followed up as the copier pool follows it up; and the follow-up of failed copies.
#include "run_test_host.h"

#include "copy/copy_thread.h"
#include "filesystem/display_texts.h"
#include "foundation/question_host.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "remote/backend_double.h"
#include "remote/sync_ftp_traverser.h"

#include <QDateTime>

#include <chrono>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()>& Condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TFileTime ModificationTime(const QString& path) {
    TWin32FindDataW found;
    return fileapi::GetFindData(path, found) ? found.ftLastWriteTime : 0;
}

// The run's copier, its log and two sides with one file.
class AfterCopyTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        Run = profile();
        Run->SR = std::make_unique<tSyncResults>();
        Left = dir_.filePath(QStringLiteral("left"));
        Right = dir_.filePath(QStringLiteral("right"));
        QDir().mkpath(Left);
        QDir().mkpath(Right);
        LogPath = dir_.filePath(QStringLiteral("run.log"));
        RunLog.Assign(LogPath);
        RunLog.Rewrite();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = &RunLog;
        Copier = std::make_unique<TFileCopyClass>(Run.get());
    }
    void TearDown() override {
        Copier.reset();
        Run.reset();
        RunFixture::TearDown();
    }
    QString LogText() {
        RunLog.Flush();
        return QString::fromUtf8(ReadTestFile(LogPath));
    }
    // An entry of one file as the list holds it: the left (or right) file and, when given, the
    // file on the other side.
    void MakeEntry(bool LeftToRight, bool OtherSideExists) {
        const QString from = (LeftToRight ? Left : Right) + QStringLiteral("/doc.txt");
        const QString to = (LeftToRight ? Right : Left) + QStringLiteral("/doc.txt");
        WriteTestFile(from, QByteArray(5000, 'n'));
        QFile f(from);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC),
                                  QFileDevice::FileModificationTime));
        if (OtherSideExists) WriteTestFile(to, "older content");
        Entry.SetName(QStringLiteral("doc.txt"));
        // A fresh entry: no times of an earlier case's copy, which a listing would not have.
        Entry.LeftTime = Entry.RightTime = 0;
        Entry.SetLeftAW(Left);
        Entry.SetRightAW(Right);
        Entry.CopyMode = LeftToRight ? cmLeftToRight : cmRightToLeft;
        Entry.SetHasLeftData(LeftToRight || OtherSideExists);
        Entry.SetHasRightData(!LeftToRight || OtherSideExists);
        Entry.LeftSize = LeftToRight ? 5000 : (OtherSideExists ? 13 : 0);
        Entry.RightSize = LeftToRight ? (OtherSideExists ? 13 : 0) : 5000;
        From = from;
        To = to;
    }
    // The copy in the copier's own thread, as the pool hands it out; the code it ended with.
    int64_t CopyInThread(bool LeftToRight) {
        Copier->RunSeparateThread = true;
        const int64_t handed =
            Copier->FileCopy(LeftToRight ? QStringLiteral("L->R") : QStringLiteral("L<-R"), QStringLiteral("doc.txt"),
                             QString(), From, To, QFileInfo(To).path(), QFileInfo(From).path(), QFileInfo(To).path(),
                             false, Run->SR->FoldersCreatedR, Run->SR->FilesRenamedR, Run->SR->FilesDeletedL,
                             QFileInfo(From).size(), QFileInfo::exists(To) ? QFileInfo(To).size() : -1, -1, 0, 0, 0,
                             0, false, &Entry, nullptr, nullptr, QFileInfo::exists(To), false, false, Entry.CopyMode,
                             false);
        EXPECT_EQ(handed, rcHandedToCopierThread);
        EXPECT_TRUE(WaitFor([this] { return Copier->CopierState == csDone; }));
        return Copier->ResultCode;
    }

    std::unique_ptr<TTestRun> Run;
    std::unique_ptr<TFileCopyClass> Copier;
    TFileListEntry Entry;
    QString Left, Right, LogPath, From, To;
};

TEST_F(AfterCopyTest, CopyToTheRightIsLoggedCountedAndMarksACreatedFile) {
    MakeEntry(true, false);
    const int64_t code = CopyInThread(true);
    ASSERT_EQ(code, 0);
    Run->PerformStuffAfterCopying(Copier.get(), true, &Entry, code);
    EXPECT_EQ(ReadTestFile(To), ReadTestFile(From));
    EXPECT_EQ(ModificationTime(To), ModificationTime(From));
    EXPECT_TRUE(LogText().contains(QStringLiteral("COPY L->R ") + From + QStringLiteral("  (") +
                                   SizeToStr(QString(), 5000) + u')'));
    EXPECT_EQ(Run->SR->FilesCopiedL2R, 1);
    EXPECT_EQ(Run->SR->FilesReplacedR, 0);
    EXPECT_TRUE(Entry.ActionFlags & afDestinationCreated);
    EXPECT_EQ(Entry.DoneCopyMode, cmLeftToRight);
    EXPECT_FALSE(Entry.GetFlag20()) << "no longer in progress";
    EXPECT_EQ(Copier->CopierState, csReady) << "free for the next file";
}

TEST_F(AfterCopyTest, CopyOverAnExistingFileCountsAReplacedFileInstead) {
    MakeEntry(true, true);
    const int64_t code = CopyInThread(true);
    ASSERT_EQ(code, 0);
    Run->PerformStuffAfterCopying(Copier.get(), true, &Entry, code);
    EXPECT_EQ(ReadTestFile(To), ReadTestFile(From));
    EXPECT_EQ(Run->SR->FilesCopiedL2R, 1);
    EXPECT_EQ(Run->SR->FilesReplacedR, 1);
    EXPECT_FALSE(Entry.ActionFlags & afDestinationCreated);
}

// A copy to a remote side uses the space of the new file less that of the file it replaces; a
// failed copy uses none, and a store that never said how much it has stays unknown.
TEST_F(AfterCopyTest, CopyToARemoteSideCorrectsItsKnownFreeSpace) {
    TBackendDoubles doubles({0});
    struct Case {
        bool toRight;
        bool replaces;
        int64_t result;
        int64_t known;
        int64_t after;
    };
    const Case cases[] = {
        {true, false, 0, 100000, 95000},   // a new file of 5000 bytes
        {true, true, 0, 100000, 95013},    // replacing one of 13 bytes
        {false, true, 0, 100000, 95013},   // the same to the left
        {true, false, 112, 100000, 100000},  // the copy failed
        {true, false, 0, -1, -1},          // unknown stays unknown
    };
    for (const Case& c : cases) {
        auto remote = std::make_unique<tSyncFTPTraverser>(0, Run.get());
        tSyncFTPTraverser* walker = remote.get();
        (c.toRight ? Run->RightTraverser : Run->LeftTraverser) = std::move(remote);
        walker->dmSyncFTP->FreeSpace = c.known;
        MakeEntry(c.toRight, c.replaces);
        Copier->ResultCode = c.result;
        if (c.toRight)
            Run->PerformStuffImmediatelyAfterCopyingL2R(&Entry, Copier.get());
        else
            Run->PerformStuffImmediatelyAfterCopyingR2L(&Entry, Copier.get());
        EXPECT_EQ(walker->dmSyncFTP->FreeSpace, c.after) << c.toRight << c.replaces << c.result << c.known;
        Run->LeftTraverser.reset();
        Run->RightTraverser.reset();
    }
}

// To the left a copy counts as to the right; a failed one (its source cannot be opened) changes
// neither the replaced files nor the created bit.
TEST_F(AfterCopyTest, CopyToTheLeftCountsOnlyWhenItSucceeded) {
    struct Case {
        bool leftExists;
        bool fails;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.leftExists ? "over a file" : "new") + (c.fails ? ", failing" : ""));
        Entry.ActionFlags = 0;
        QFile::remove(Left + QStringLiteral("/doc.txt"));
        MakeEntry(false, c.leftExists);
        Run->SR = std::make_unique<tSyncResults>();
        if (c.fails) {
            fileapi::TSeamRule unreadable;
            unreadable.Op = fileapi::TSeamOp::Open;
            unreadable.PathPart = From;
            unreadable.Errno = EACCES;
            unreadable.Times = -1;
            fileapi::AddTestSeamRule(unreadable);
        }
        const int64_t code = CopyInThread(false);
        fileapi::ClearTestSeam();
        ASSERT_EQ(code, c.fails ? int64_t(oserr::AccessDenied) : 0);
        Run->PerformStuffAfterCopying(Copier.get(), true, &Entry, code);
        EXPECT_EQ(Copier->CopierState, csReady);
        if (c.fails) {
            EXPECT_EQ(Run->SR->FilesReplacedL, 0);
            EXPECT_FALSE(Entry.ActionFlags & afDestinationCreated);
            EXPECT_EQ(Run->SR->FilesCopiedR2L, 0);
            EXPECT_EQ(Run->SR->FilesWithErrors, 1);
            continue;
        }
        EXPECT_EQ(ReadTestFile(To), ReadTestFile(From));
        EXPECT_TRUE(LogText().contains(QStringLiteral("COPY L<-R ") + From));
        EXPECT_EQ(Run->SR->FilesCopiedR2L, 1);
        EXPECT_EQ(Run->SR->FilesReplacedL, c.leftExists ? 1 : 0);
        EXPECT_EQ(bool(Entry.ActionFlags & afDestinationCreated), !c.leftExists);
    }
}

// The copier's error texts become the run's; an aborted copy ends the pass and leaves the entry.
TEST_F(AfterCopyTest, ErrorTextsAreTakenOverAndAnAbortLeavesTheEntry) {
    MakeEntry(true, false);
    Copier->CopierState = csDone;
    Copier->ResultCode = rcAborted;
    Copier->WeAreCopyingL2R = true;
    Copier->OurLastErrorMsg = QStringLiteral("last");
    Copier->OurSpecialErrorReport = QStringLiteral("writing problems (full?)");
    Run->PerformStuffAfterCopying(Copier.get(), true, &Entry, rcAborted);
    EXPECT_EQ(Run->LastErrorMsg, QStringLiteral("last"));
    EXPECT_EQ(Run->SpecialErrorReport, QStringLiteral("writing problems (full?)"));
    EXPECT_EQ(Entry.CopyMode, cmLeftToRight);
    EXPECT_EQ(Entry.DoneCopyMode, cmNot);
    EXPECT_EQ(Run->SR->FilesCopiedL2R, 0);
}

// A follow-up that raises is written into the run log with its report and the last checkpoints,
// and the copier is set free all the same.
TEST_F(AfterCopyTest, ExceptionOfTheFollowUpIsLoggedWithTheLastCheckpoints) {
    class TFailingRun : public TTestRun {
    public:
        using TTestRun::TTestRun;
        void UpdateEntryAfterCopying(TFileListEntry&, TFileCopyClass*) override {
            RunCheckpoint(QStringLiteral("UpdatingEntry"));
            SetGlobalCheckPoint("DatabaseWrite");
            throw Exception(QStringLiteral("database gone"));
        }
    };
    Copier.reset();
    auto failing = std::make_unique<TFailingRun>(QStringLiteral("P"));
    failing->SR = std::make_unique<tSyncResults>();
    Run = std::move(failing);
    Copier = std::make_unique<TFileCopyClass>(Run.get());
    MakeEntry(true, false);
    Copier->CopierState = csDone;
    Copier->ResultCode = 0;
    Copier->WeAreCopyingL2R = true;
    Run->PerformStuffAfterCopying(Copier.get(), false, &Entry, 0);
    EXPECT_EQ(Copier->CopierState.load(), csReady);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nException in PerformStuffAfterCopying: ") +
                             ExceptionClassName(Exception(QString())) + QStringLiteral(", database gone\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Checkpoints: UpdatingEntry/DatabaseWrite")));
    EXPECT_LT(log.indexOf(QStringLiteral("database gone")), log.indexOf(QStringLiteral("Checkpoints: UpdatingEntry")));
}

// In an integrity test a test copy that failed marks the backup file invalid; a failed transfer
// says so.
TEST_F(AfterCopyTest, IntegrityTestListsInvalidAndCorrectedFiles) {
    struct Case {
        const char* what;
        TCopyMode mode;
        int64_t code;
        int32_t actions;
        const char* invalid;
        const char* corrected;
    };
    const Case cases[] = {
        {"transfer problem", cmRightToLeft, 112, 1, "doc.txt (transfer problem?)", nullptr},
        {"only report", cmRightToLeft, 32767, 3, "doc.txt", nullptr},
        {"new backup done", cmLeftToRight, 0, 1, nullptr, "doc.txt"},
        {"new backup failed", cmLeftToRight, 5, 1, "doc.txt (new backup attempt failed)", nullptr},
    };
    MakeEntry(true, true);
    Run->TestIntegrityMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run->InvalidFiles = std::make_unique<QStringList>();
        Run->CorrectedFiles = std::make_unique<QStringList>();
        Run->TestIntegrityActions = c.actions;
        Copier->CopierState = csDone;
        Copier->ResultCode = c.code;
        Copier->TheCopyMode = c.mode;
        Copier->WeAreCopyingL2R = c.mode == cmLeftToRight;
        Run->PerformStuffAfterCopying(Copier.get(), false, &Entry, c.code);
        EXPECT_EQ(*Run->InvalidFiles, c.invalid ? QStringList{QString::fromLatin1(c.invalid)} : QStringList());
        EXPECT_EQ(*Run->CorrectedFiles, c.corrected ? QStringList{QString::fromLatin1(c.corrected)} : QStringList());
    }
}

}  // namespace
