// The copier pool: whole runs that copy with several copier threads (every file copied, the
// threads stopped at the end and started again by a later run, the files of a run that acts as
// another account owned by that account), the choice between the pool and the run's own copier,
// the parallel-copying grid, the answers to the copiers' requests, a copier that cannot reach its
// side, and the items a real-time run did not copy queued again for the monitor.
#include "copy_phase_test_support.h"

#include "copy/file_copy_class.h"
#include "platform/logon_identity.h"
#include "profile/logging_options.h"
#include "prep/change_queue.h"

#include <QFile>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine without windows, with the parallel-copying grid recorded.
class TPoolRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TPoolRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("R")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TPoolRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}

    int GridsCreated = 0, GridRows = 0, GridCols = 0;
    // Every text sent to a cell, in order; and what each cell shows now.
    QStringList CellTexts;
    std::map<std::pair<int, int>, QString> Cells;
    QString Cell(int Row, int Col) const {
        const auto it = Cells.find({Row, Col});
        return it == Cells.end() ? QString() : it->second;
    }
    // Raised by the problem question when set.
    QString FailProblemQuestion;
    bool FailConnections = false;
    // The run's window is shown.
    bool Visible = false;
    bool EnquireRunningVisible() override { return Visible; }

    void NotifyCreateParallelCopyingGrid(int32_t Rows, int32_t Cols) override {
        ++GridsCreated;
        GridRows = Rows;
        GridCols = Cols;
    }
    void NotifyParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) override {
        CellTexts << QString::number(Row) + u':' + QString::number(Col) + u'=' + Text;
        Cells[{Row, Col}] = Text;
    }
    int32_t HowToHandleProblem(TProblemKinds Kind, const QString& Source, const QString& Dest, int64_t SrcSize,
                               int64_t DstSize, TFileTime SrcDate, TFileTime DstDate, bool IsDestProblem) override {
        if (!FailProblemQuestion.isEmpty()) throw ERunException(FailProblemQuestion);
        return tSyncProfileRun::HowToHandleProblem(Kind, Source, Dest, SrcSize, DstSize, SrcDate, DstDate,
                                                   IsDestProblem);
    }
    std::unique_ptr<tZQFolderTraverse> CreateCopierTraverser(const QString& Path, TFTPSettings& Settings, bool isSrc,
                                                             bool isDst, bool isLeft, bool a, bool b, bool c, bool d,
                                                             bool e, bool f) override {
        if (FailConnections) throw Exception(QStringLiteral("cannot connect"));
        return tSyncProfileRun::CreateCopierTraverser(Path, Settings, isSrc, isDst, isLeft, a, b, c, d, e, f);
    }
};

class CopierPool : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        // The runs here are carried out by a run thread, not the GUI thread.
        IsGuiThread = false;
        pool_ = std::make_unique<TPoolRun>();
        configureOneWayProfile(*pool_);
    }
    void TearDown() override {
        pool_.reset();
        IsGuiThread = wasGuiThread_;
        CopyPhaseFixture::TearDown();
    }
    // Runs the profile unattended; the text of the log it leaves.
    QString runProfile() {
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        EXPECT_TRUE(p().Run(true, false, false, true, 1)) << p().LastRunReport.toStdString();
        QString text;
        for (const QString& f : logFiles()) text += QString::fromUtf8(ReadTestFile(logs() + u'/' + f));
        return text;
    }
    // Count files "f<i>.txt" on the left, each with its own content.
    void leftFiles(int Count, int64_t Time = 1600000000) {
        for (int i = 0; i < Count; ++i)
            file(QStringLiteral("left/f%1.txt").arg(i), QByteArray("content of ") + QByteArray::number(i), Time);
    }
    // How many of the Count files are on the right with their content.
    int copiedFiles(int Count) {
        int n = 0;
        for (int i = 0; i < Count; ++i)
            if (ReadTestFile(right + QStringLiteral("/f%1.txt").arg(i)) ==
                QByteArray("content of ") + QByteArray::number(i))
                ++n;
        return n;
    }
    // Copiers bound to the run, in their threads' states, without any thread.
    void poolOf(int Count) {
        p().MaxParallelCopiers = Count;
        p().UsingThreads = true;
        p().AllocateCopiers();
    }

    TPoolRun& p() { return *pool_; }
    std::unique_ptr<TPoolRun> pool_;
    const bool wasGuiThread_ = IsGuiThread;
};

TEST_F(CopierPool, FourCopiersCopyEveryFileAndAreStoppedAtTheEndThenStartAgain) {
    leftFiles(200);
    p().MaxParallelCopiers = 4;
    // Each copy writes several lines.
    const uint32_t options = LoggingOptions.load();
    LoggingOptions.store(logTimestampDetails);
    const QString log = runProfile();
    LoggingOptions.store(options);

    EXPECT_EQ(copiedFiles(200), 200);
    EXPECT_TRUE(p().LastRunReport.contains(QStringLiteral("200"))) << p().LastRunReport.toStdString();
    EXPECT_EQ(p().GridsCreated, 1);
    EXPECT_EQ(p().GridRows, 4);
    EXPECT_EQ(p().GridCols, 4);
    // Every copier's lines reached the run log as one block per file: the lines that name a file
    // follow each other, and no other file's line comes between them.
    const QStringList lines = log.split(u'\n');
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("/f%1.txt").arg(i);
        QList<qsizetype> at;
        for (qsizetype n = 0; n < lines.size(); ++n)
            if (lines[n].contains(name)) at << n;
        ASSERT_GE(at.size(), 2) << i;
        for (qsizetype n = at.first(); n <= at.last(); ++n)
            EXPECT_FALSE(lines[n].contains(QStringLiteral(".txt")) && !lines[n].contains(name)) << lines[n].toStdString();
    }
    ASSERT_EQ(p().Copiers.size(), 4);
    for (TFileCopyClass* c : p().Copiers) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->CopierState.load(), csStopped);
        EXPECT_FALSE(c->TheThread);
    }

    // A later run hands the stopped copiers new jobs, each in a new thread.
    for (int i = 0; i < 10; ++i)
        file(QStringLiteral("left/f%1.txt").arg(i), QByteArray("new content ") + QByteArray::number(i), 1700000000);
    runProfile();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ReadTestFile(right + QStringLiteral("/f%1.txt").arg(i)),
                  QByteArray("new content ") + QByteArray::number(i));
    for (TFileCopyClass* c : p().Copiers) EXPECT_EQ(c->CopierState.load(), csStopped);
}

// A thread told to stop wakes the run as it leaves, with its copiers stopped by then: the run's
// wait for the end of its copiers needs no slice of its own.
TEST_F(CopierPool, AThreadThatStopsWakesTheRunOnceItsCopiersAreStopped) {
    poolOf(2);
    for (TFileCopyClass* host : p().Copiers) host->EnsureThread();
    for (int row = 0; row < 2; ++row) {
        TFileCopyClass* host = p().Copiers[row];
        p().ThreadAvailableEvent.ResetEvent();
        host->CopierState.store(csDoStop);
        host->ContinueEvent->SetEvent();
        ASSERT_TRUE(p().ThreadAvailableEvent.WaitFor(60000)) << row;
        EXPECT_EQ(host->CopierState.load(), csStopped) << row;
        for (TFileCopyClass* guest : host->ThreadGuests) EXPECT_EQ(guest->CopierState.load(), csNotStarted) << row;
        // The thread of the row not yet told still waits for a job.
        if (row == 0) {
            EXPECT_FALSE(p().Copiers[1]->TheThread->InternalFinished());
        }
    }
    for (TFileCopyClass* host : p().Copiers) host->EndThread();
}

TEST_F(CopierPool, OneCopierOffTheGuiThreadCopiesInTheRunsThread) {
    leftFiles(20);
    p().MaxParallelCopiers = 1;
    runProfile();
    EXPECT_EQ(copiedFiles(20), 20);
    EXPECT_TRUE(p().Copiers.isEmpty());
    EXPECT_EQ(p().GridsCreated, 0);
}

TEST_F(CopierPool, ThePoolCopiesOnlyWhenItHelps) {
    // A single copier has a thread of its own only to keep a shown window responsive.
    struct TCase {
        int32_t Max;
        bool Zip, Gui, Visible, Expected;
    } cases[] = {
        {4, false, false, false, true}, {4, false, true, true, true},    {1, false, false, true, false},
        {1, false, true, true, true},   {1, false, true, false, false},  {4, true, false, false, false},
        {0, false, true, true, false},
    };
    for (const TCase& c : cases) {
        p().MaxParallelCopiers = c.Max;
        p().UseZIPPackages = c.Zip;
        IsGuiThread = c.Gui;
        p().Visible = c.Visible;
        p().ConfigureCopierPool();
        EXPECT_EQ(p().UsingThreads, c.Expected) << c.Max << c.Zip << c.Gui << c.Visible;
        EXPECT_EQ(p().CopiersNeedSeparateFTPTravs, c.Expected);
    }
    // Copiers that outnumber the processors never look for an answer without sleeping: that
    // would hold up the side they wait for.
    IsGuiThread = false;
    p().UseZIPPackages = false;
    p().MaxParallelCopiers = 4096;
    p().ConfigureCopierPool();
    EXPECT_TRUE(p().UsingThreads);
    EXPECT_EQ(p().HandOverSpinMicros, 0);

    // A single copier thread shares the run's FTP connection.
    p().UseZIPPackages = false;
    p().MaxParallelCopiers = 1;
    p().RightIsFTP = true;
    p().RightFTPSettings.FTPMethod = 2;
    IsGuiThread = true;
    p().Visible = true;
    p().ConfigureCopierPool();
    EXPECT_TRUE(p().UsingThreads);
    EXPECT_FALSE(p().CopiersNeedSeparateFTPTravs);
}

TEST_F(CopierPool, TheGridShowsEachCopiersStateOrActivityAndRepeatsNothing) {
    poolOf(5);
    struct TRow {
        tCopierStates State;
        tCopyingActivities Activity;
        const char* Text;
    } rows[] = {
        {csReady, acNone, "Ready"},           {csDone, acNone, "Done"},         {csStopped, acNone, "Completed"},
        {csBusy, acCopying, "Testing"},       {csBusy, acVerifying, "Verifying"},
    };
    p().TestIntegrityMode = 1;
    for (int i = 0; i < 5; ++i) {
        p().Copiers[i]->CopierState = rows[i].State;
        p().Copiers[i]->CurrentActivity = rows[i].Activity;
    }
    p().ShowParallelCopierStatus(false);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p().Cell(i, 2), QString::fromLatin1(rows[i].Text)) << i;
    EXPECT_EQ(p().Cell(1, 3), QStringLiteral("100%"));

    // Nothing changed: nothing is sent again.
    const qsizetype sent = p().CellTexts.size();
    p().ShowParallelCopierStatus(false);
    EXPECT_EQ(p().CellTexts.size(), sent);

    p().TestIntegrityMode = 0;
    p().ShowParallelCopierStatus(false);
    EXPECT_EQ(p().Cell(3, 2), QStringLiteral("Copying"));
}

TEST_F(CopierPool, OffTheGuiThreadRequestsTakeTheirDefaultsAndEveryAnswerReleasesTheCopier) {
    poolOf(1);
    TFileCopyClass& c = *p().Copiers[0];
    c.ContinueEvent = std::make_shared<TSyncEvent>(false);

    c.CurrentDefault = true;
    c.CurrentDecision = false;
    c.CopierState = csDecision;
    p().GetCopierDecision(&c);
    EXPECT_TRUE(c.CurrentDecision);
    EXPECT_EQ(c.CopierState.load(), csBusy);
    EXPECT_TRUE(c.ContinueEvent->WaitFor(0));

    c.ContinueEvent->ResetEvent();
    c.CurrentDefaultChoice = 3;
    c.CopierState = csChoice;
    p().GetCopierChoice(&c);
    EXPECT_EQ(c.CurrentProblemHandlingCode, 3);
    EXPECT_EQ(c.CopierState.load(), csBusy);
    EXPECT_TRUE(c.ContinueEvent->WaitFor(0));

    // A question that raises still lets the copier go on.
    c.ContinueEvent->ResetEvent();
    p().FailProblemQuestion = QStringLiteral("dialog failed");
    c.CopierState = csProblem;
    EXPECT_THROW(p().HandleCopierProblem(&c), ERunException);
    EXPECT_EQ(c.CopierState.load(), csBusy);
    EXPECT_TRUE(c.ContinueEvent->WaitFor(0));
}

TEST_F(CopierPool, ACopierThatCannotConnectIsDroppedAndNoneLeftStopsTheRun) {
    poolOf(2);
    p().LeftisFTP = true;
    p().CopiersNeedSeparateFTPTravs = true;
    p().FailConnections = true;
    tZQFolderTraverse* l = nullptr;
    tZQFolderTraverse* r = nullptr;
    try {
        p().GetFileCopier(l, r, true, 10);
        FAIL() << "no error";
    } catch (const ERunException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Copying has stopped"));
    }
    EXPECT_TRUE(p().Failed);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(p().Copiers[row], nullptr);
        EXPECT_EQ(p().Cell(row, 2), QStringLiteral("ERROR"));
        EXPECT_EQ(p().Cell(row, 0), QString());
        EXPECT_EQ(p().Cell(row, 1), QString());
        EXPECT_EQ(p().Cell(row, 3), QString());
    }
}

TEST_F(CopierPool, ARunActingAsAnotherAccountCopiesAsThatAccountInEveryCopier) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The account's threads must reach both sides.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(left).constData(), 0755);
    ::chmod(QFile::encodeName(right).constData(), 0777);
    leftFiles(12);
    uint32_t token = 0;
    ASSERT_TRUE(RegisterLogOnIdentityForTests(4242, 4242, {4242}, token));
    p().MaxParallelCopiers = 3;
    p().LogOnToken = token;
    runProfile();
    p().LogOnToken = 0;
    CloseLogOnToken(token);
    EXPECT_EQ(copiedFiles(12), 12);
    for (int i = 0; i < 12; ++i) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(right + QStringLiteral("/f%1.txt").arg(i)).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 4242u) << i;
        EXPECT_EQ(st.st_gid, 4242u) << i;
    }

    // Without it the files belong to the program's own account.
    for (int i = 0; i < 12; ++i) QFile::remove(right + QStringLiteral("/f%1.txt").arg(i));
    runProfile();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(right + QStringLiteral("/f0.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// The real-time queue after a run: which entries are queued again, on which side.
class UncopiedFilesQueue : public CopyPhaseFixture {};

TEST_F(UncopiedFilesQueue, EntriesStillToCopyAreQueuedAgainWithoutBringingARunForward) {
    TCheckNetworkThread monitor;
    run.TheMonitorThread = &monitor;
    run.UsingRealTimeInfo = true;
    add(QStringLiteral("/a"), QStringLiteral("todo.txt"), onLeft, cmLeftToRight);
    add(QString(), QStringLiteral("sub"), onLeft, cmLeftToRight, true);
    for (TCopyMode m : {cmNot, cmUndetermined, cmConflict, cmSkipped}) add(QString(), QStringLiteral("n.txt"), onBoth, m);
    run.PutUncopiedFilesBackInQueue();

    ASSERT_EQ(monitor.GetNumberOfChanges(), 1);
    const TNotifyRec* rec = monitor.GetChangedItem(0);
    EXPECT_EQ(rec->FileName, QStringLiteral("a/todo.txt"));
    EXPECT_EQ(rec->Action, 99u);
    EXPECT_FALSE(rec->isRight);
    // Its trigger time lies beyond any real time: the next run is not brought forward.
    EXPECT_EQ(monitor.GetTriggerWhen(), kNoRealTimeTrigger);

    // Without real-time information, or without a valid monitor, nothing is queued.
    monitor.DeleteChangesUpTo(1);
    run.UsingRealTimeInfo = false;
    run.PutUncopiedFilesBackInQueue();
    run.UsingRealTimeInfo = true;
    monitor.Terminate();
    run.PutUncopiedFilesBackInQueue();
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);
    run.TheMonitorThread = nullptr;
}

}  // namespace
