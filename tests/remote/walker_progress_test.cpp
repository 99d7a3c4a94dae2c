// The remote walker's progress and status over the back-end double: listing progress, the
// position each report gives the copier (halves of a copy between two remote sides,
// verification), which reports are shown, the longer WebDAV time-out at the end of an upload,
// aborting a transfer while the run stops, status texts and where they go, one report at a time
// on a thread (other threads' copiers report on), every report charged to the bandwidth limit,
// and the start of a file's display. The report clock is a fake one.
#include "remote/backend_double.h"
#include "remote_walker_double.h"

#include "traversal/backend_registry.h"
#include "copy/file_copy_class.h"
#include "filesystem/display_texts.h"
#include "foundation/zq_thread.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"
#include "remote/remote_settings.h"
#include "run/run_test_host.h"
#include "test_protocol_capture.h"
#include "test_run_log.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The back-end double with what these tests look at: every time-out it was given and how often
// it was told to abort.
class TProgressServer : public TBackendDouble {
public:
    QList<uint32_t> Timeouts;
    int Aborts = 0;
    void SetFTPTimeout(uint32_t timeout) override { Timeouts << timeout; }
    // The abort is counted and then passed on, so the double still behaves as aborted. The
    // time-out above is merely recorded.
    void FTPAbort() override {
        ++Aborts;
        TBackendDouble::FTPAbort();
    }
};

// While it lives, walkers of Method get a TProgressServer.
class TProgressServers {
public:
    // Back-ends are registered by method for the whole process, and a walker gets its own while it
    // is constructed. This object has to live just that long; the walker keeps the back-end after
    // the registration is gone.
    explicit TProgressServers(int32_t Method) : method_(Method) {
        RegisterBackend(Method, [](int32_t M, tSyncProfileBase*) {
            auto d = std::make_unique<TProgressServer>();
            // The method has to be set by hand, since the double is made without it.
            d->Method = M;
            return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
        });
    }
    ~TProgressServers() { RegisterBackend(method_, nullptr); }

private:
    int32_t method_;
};

// The labels and bars of the windows layer, as opaque handles, and what the walker showed on them.
struct TControlsRecord {
    QStringList Captions;
    QList<int32_t> Positions;
    int32_t Min = 0, Max = 100;
    // It runs in the middle of a walker's report, which lets a test start a second report or look
    // at the state inside the first.
    std::function<void()> OnPosition;
};
class TRecordingControls : public tSyncFTPTraverser::IProgressControls {
public:
    // The record belongs to the fixture. Tests reset it by assigning a new value to the same
    // object, so this reference stays valid.
    TControlsRecord& Record;
    explicit TRecordingControls(TControlsRecord& R) : Record(R) {}
    void ShowLabelCaption(TElLabel&, const QString& Caption) override { Record.Captions << Caption; }
    void BarRange(TProgressBar&, int32_t& Min, int32_t& Max) override {
        Min = Record.Min;
        Max = Record.Max;
    }
    void SetBarPosition(TProgressBar&, int32_t Position) override {
        // The position is stored before the callback runs, so what happens inside the callback
        // cannot hide that the bar was set.
        Record.Positions << Position;
        if (Record.OnPosition) Record.OnPosition();
    }
};

// The walker needs addresses that are not null, and the recording controls ignore the objects
// behind them. No label or bar exists here, so nothing may read or write through these pointers.
alignas(8) char gLabelHandle[8];
alignas(8) char gBarHandle[8];
TElLabel* const kLabel = reinterpret_cast<TElLabel*>(gLabelHandle);
TProgressBar* const kBar = reinterpret_cast<TProgressBar*>(gBarHandle);

// The clock is a global because the tick hook captures nothing. Time passes when a test adds to
// it, in milliseconds.
int64_t gNow = 0;

// A run that records when it is asked to open a file's display.
class TDisplayRun : public TTestRun {
public:
    using TTestRun::TTestRun;
    struct TInit {
        bool ByFileBytes;
        int64_t Total, ResumedAt;
    };
    QList<TInit> Inits;
    // The call is recorded and not passed on, so no display is opened.
    void NotifyInitProgressForFile(bool ByFileBytes, int64_t Total, int64_t ResumedAt, bool) override {
        Inits << TInit{ByFileBytes, Total, ResumedAt};
    }
};

class WalkerProgressTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // The clock starts well above 0, so that a last report set to 0 lies far enough back to
        // make the next one due.
        gNow = 100000;
        tSyncFTPTraverser::SetProgressTicks([] { return gNow; });
        tSyncFTPTraverser::SetProgressControls(&controls_);
        // The WebDAV test derives its expected values from these 60 seconds. TearDown loads the
        // settings again in their place.
        FTPTimeout = 60;
    }
    void TearDown() override {
        tSyncFTPTraverser::SetProgressTicks(nullptr);
        // The walker class holds a plain pointer to a member of this fixture, which must be
        // withdrawn before the fixture is destroyed.
        tSyncFTPTraverser::SetProgressControls(nullptr);
        AppState().ThreadRunMode = false;
        LoadFTPTimeoutSettings();
        RunFixture::TearDown();
    }

    // A walker of Method over a TProgressServer, in run Run (nullptr: none).
    // Two walkers of one run reporting a file of 1000 bytes: the first shows a progress bar, the
    // second counts for Copier.
    static void reportPair(TRemoteWalkerDouble& First, TRemoteWalkerDouble& Second, TFileCopyClass& Copier) {
        // The two walkers differ in where their progress goes, so the bar's record shows what the
        // first did and the copier's position what the second did. With 1000 bytes, 500 bytes of
        // work is 50 percent.
        Second.Copier = &Copier;
        for (TRemoteWalkerDouble* w : {&First, &Second}) {
            w->TheFileSize = 1000;
            w->MaintainWorkCount = true;
        }
        First.FTPProgressBar = kBar;
    }
    // The registration ends when this function returns, but the walker already has its back-end. A
    // run without results gets them here, before a report could look for them.
    std::unique_ptr<TRemoteWalkerDouble> walker(tSyncProfileRun* Run, int32_t Method = 0) {
        TProgressServers servers(Method);
        if (Run && !Run->SR) Run->SR = std::make_unique<tSyncResults>();
        return std::make_unique<TRemoteWalkerDouble>(Run, Method);
    }
    // The cast throws if the walker has another back-end, so a wrong registration cannot pass
    // unnoticed.
    static TProgressServer& server(TRemoteWalkerDouble& W) { return dynamic_cast<TProgressServer&>(W.Server); }
    // A report of the back-end a second and a bit after the previous one, so that it is due.
    static void dueReport(TRemoteWalkerDouble& W, int64_t Work, int64_t ResumedFrom = 0) {
        // Reports are due when more than a second has passed, so 1001 is enough whenever the last
        // one was shown.
        gNow += 1001;
        W.Server.NotifyFTPWork(Work, ResumedFrom, true);
    }

    TControlsRecord shown_;
    TRecordingControls controls_{shown_};
};

// ---- Listing progress

TEST_F(WalkerProgressTest, ListingProgressIsShownForLargeOrRecursiveListingsOnly) {
    struct TCase {
        const char* Name;
        bool WithRun, Show, Recursive, FromInside, InThread, ThreadRunner, Due;
        int64_t Work;
        const char* Prefix;  // nullptr: no text
    };
    // From "a transfer, not a listing" on, each row changes a single condition of the plain
    // listing of 150,000 bytes that is shown, so its result depends on that condition alone.
    // Exactly 100,000 bytes is still too small: the limit has to be exceeded.
    const TCase cases[] = {
        {"plain listing of 50,000 bytes", true, true, false, false, false, false, true, 50000, nullptr},
        {"plain listing of 150,000 bytes", true, true, false, false, false, false, true, 150000,
         "Downloading listing: "},
        {"plain listing of exactly 100,000 bytes", true, true, false, false, false, false, true, 100000, nullptr},
        {"recursive listing of 50,000 bytes", true, true, true, false, false, false, true, 50000,
         "Downloading recursive listing: "},
        {"a transfer, not a listing", true, false, false, false, false, false, true, 150000, nullptr},
        {"the walker's own single-file listing", true, true, false, true, false, false, true, 150000, nullptr},
        {"a run started in a thread", true, true, false, false, true, false, true, 150000, nullptr},
        {"the thread runner", true, true, false, false, false, true, true, 150000, nullptr},
        {"a walker without a run", false, true, false, false, false, false, true, 150000, nullptr},
        {"less than a second after the last report", true, true, false, false, false, false, false, 150000, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestRun run(QStringLiteral("L"));
        run.StartedInThread = c.InThread;
        AppState().ThreadRunMode = c.ThreadRunner;
        auto w = walker(c.WithRun ? &run : nullptr);
        w->ShowListingProgress = c.Show;
        w->FindFirstFromInside = c.FromInside;
        w->Server.ProbablyRecursive = c.Recursive;
        // The last report is put 1001 or 400 milliseconds back; the clock itself does not move in
        // this test.
        w->LastFTPWorkTickCount = c.Due ? gNow - 1001 : gNow - 400;
        w->Server.NotifyFTPWork(c.Work, 0, true);
        if (c.Prefix) {
            EXPECT_EQ(w->FTPStatusText, QString::fromLatin1(c.Prefix) + SizeToStr(QStringLiteral(" "), c.Work));
            EXPECT_TRUE(w->FTPStatusText.contains(QStringLiteral(" kB")));
            // The flag tells the owner that a text waits to be shown. A report that is held back
            // must leave both the text and the flag alone.
            EXPECT_TRUE(w->FTPStatusChanged);
        } else {
            EXPECT_TRUE(w->FTPStatusText.isEmpty()) << w->FTPStatusText.toStdString();
            EXPECT_FALSE(w->FTPStatusChanged);
        }
        // The mode belongs to the whole process, so it must not carry over to the next row.
        AppState().ThreadRunMode = false;
    }
}

// ---- What the copier is told

TEST_F(WalkerProgressTest, CopierPositionFollowsTheHalfAndTheVerification) {
    struct TCase {
        const char* Name;
        bool FirstHalf, SecondHalf, Verifying;
        int64_t Size, DoneBefore, Work, Expected;
    };
    // A half counts for 50 percent: 400 of 1000 bytes is 200 in the first half and 500 + 200 = 700
    // in the second. A verification reaches 95 percent at most, so 1000 gives 950, and in the
    // second half 700 x 0.95 = 665. With an unknown size the bytes pass unscaled.
    const TCase cases[] = {
        {"second half of a copy between remote sides", false, true, false, 1000, 0, 400, 700},
        {"first half of a copy between remote sides", true, false, false, 1000, 0, 400, 200},
        {"a plain transfer", false, false, false, 1000, 0, 400, 400},
        {"a round that continues an earlier one", false, false, false, 1000, 300, 400, 700},
        {"the verification's download of the whole file", false, false, true, 1000, 0, 1000, 950},
        {"the verification in the second half", false, true, true, 1000, 0, 400, 665},
        {"a file of unknown size", false, false, false, 0, 0, 400, 400},
        {"more than the file", false, false, false, 1000, 0, 1500, 1000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestRun run(QStringLiteral("C"));
        TFileCopyClass copier(&run);
        copier.CurrentActivity = c.Verifying ? acVerifying : acCopying;
        auto w = walker(&run);
        w->Copier = &copier;
        w->FirstHalf = c.FirstHalf;
        w->SecondHalf = c.SecondHalf;
        w->TheFileSize = c.Size;
        w->ProgressAddtoWorkCount = c.DoneBefore;
        w->MaintainWorkCount = true;
        dueReport(*w, c.Work);
        EXPECT_EQ(copier.Position(), c.Expected);
        // The count is the plain sum of earlier and present bytes. Halving, the 95 percent and the
        // cut at the file's size affect the copier's position alone, so 1500 stays 1500 here.
        EXPECT_EQ(w->ProgressWorkCount, c.DoneBefore + c.Work);
    }
}

TEST_F(WalkerProgressTest, ReportsInBetweenOnlyCountAndTheLastOneIsAlwaysShown) {
    TTestRun run(QStringLiteral("D"));
    TFileCopyClass copier(&run);
    copier.CurrentActivity = acCopying;
    auto w = walker(&run);
    w->Copier = &copier;
    w->TheFileSize = 1000;
    w->MaintainWorkCount = true;

    dueReport(*w, 100);
    EXPECT_EQ(copier.Position(), 100);
    // The next two reports come 300 and 400 milliseconds after the shown one, so neither is due by
    // time. The second is shown because it completes the file.
    gNow += 300;
    w->Server.NotifyFTPWork(500, 200, true);
    EXPECT_EQ(copier.Position(), 100);  // not due: counted only
    EXPECT_EQ(w->ProgressWorkCount, 500);
    EXPECT_EQ(w->ResumedFrom, 200);
    gNow += 100;
    w->Server.NotifyFTPWork(1000, 0, true);
    EXPECT_EQ(copier.Position(), 1000);  // the file is complete: shown at once
    EXPECT_EQ(w->ProgressPercentage, 100);
    EXPECT_EQ(w->ResumedFrom, 200);  // a smaller offset never replaces a larger one

    // Without a transfer running nothing is counted.
    w->MaintainWorkCount = false;
    dueReport(*w, 50);
    EXPECT_EQ(w->ProgressWorkCount, 1000);
}

TEST_F(WalkerProgressTest, ProgressTextReplacesTheCopierReport) {
    const QString prefix = QStringLiteral("Verifying a.txt");
    struct TCase {
        int64_t Size, Work;
        QString Expected;
    };
    // With a known size, 250 of 1000 bytes reads as 25%. With size 0 no percentage can be formed,
    // so the amount itself is given.
    for (const TCase& c : {TCase{1000, 250, prefix + QStringLiteral(" (25%)")},
                           TCase{0, 1572864, prefix + QStringLiteral(" (") + SizeToStr(QString(), 1572864) + u')'}}) {
        SCOPED_TRACE(c.Expected.toStdString());
        TTestRun run(QStringLiteral("T"));
        TFileCopyClass copier(&run);
        auto w = walker(&run);
        w->Copier = &copier;
        w->TheFileSize = c.Size;
        w->MaintainWorkCount = true;
        w->FTPProgressTextStartsWith = prefix;
        dueReport(*w, c.Work);
        EXPECT_EQ(w->FTPStatusText, c.Expected);
        // The text takes the place of the copier's report, so the position stays at 0 even though
        // the report was due.
        EXPECT_EQ(copier.Position(), 0);
    }
}

// ---- The end of a WebDAV upload

TEST_F(WalkerProgressTest, WebDAVUploadGetsThreeSecondsPerMiBOnceComplete) {
    struct TCase {
        const char* Name;
        int32_t Method;
        int64_t Size, Work;
        QList<uint32_t> Expected;
    };
    const int64_t MiB = 1048576;
    // The new time-out is the configured 60 seconds plus 3 for each full MiB, in milliseconds: 60
    // + 10 x 3 = 90 seconds. The single byte over 3 MiB adds nothing, which leaves 69 seconds. An
    // upload that is half done, or one by FTP, keeps its time-out.
    const TCase cases[] = {
        {"WebDAV, 10 MiB complete", 4, 10 * MiB, 10 * MiB, {90000}},
        {"secure WebDAV, half of 10 MiB", 5, 10 * MiB, 5 * MiB, {}},
        {"web storage service, 3 MiB and a byte", 10, 3 * MiB + 1, 3 * MiB + 1, {69000}},
        {"FTP, 10 MiB complete", 0, 10 * MiB, 10 * MiB, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestRun run(QStringLiteral("W"));
        auto w = walker(&run, c.Method);
        // Time-outs given while the walker was being made must not count as ones set by the
        // report.
        server(*w).Timeouts.clear();
        w->TheFileSize = c.Size;
        w->MaintainWorkCount = true;
        dueReport(*w, c.Work);
        EXPECT_EQ(server(*w).Timeouts, c.Expected);
    }
}

// ---- A stopped run

TEST_F(WalkerProgressTest, StoppedRunAbortsAtTheFirstDueReportThenEverySixth) {
    TTestRun run(QStringLiteral("A"));
    auto w = walker(&run);
    // The size is far beyond the bytes reported here, because a report that completes the file
    // would be shown, and so handled, without being due.
    w->TheFileSize = 1LL << 40;
    w->MaintainWorkCount = true;
    TProgressServer& s = server(*w);
    int64_t done = 0;
    for (int i = 0; i < 3; ++i) dueReport(*w, done += 1000);
    EXPECT_EQ(s.Aborts, 0);

    run.FullAbort = 1;
    QList<int> abortsAfterEachDueReport;
    for (int i = 0; i < 13; ++i) {
        dueReport(*w, done += 1000);
        abortsAfterEachDueReport << s.Aborts;
        // Reports in between are not due and never abort.
        gNow += 10;
        w->Server.NotifyFTPWork(done += 10, 0, true);
        EXPECT_EQ(s.Aborts, abortsAfterEachDueReport.last());
    }
    // The first due report after the stop aborts, the next five do not, and the seventh and
    // thirteenth abort again. The stop is thus repeated if the back-end goes on, but not with each
    // report.
    EXPECT_EQ(abortsAfterEachDueReport, (QList<int>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3}));
}

TEST_F(WalkerProgressTest, EndOfTheTimeWindowStopsAnAutomaticallyResumedTransferAtOnce) {
    struct TCase {
        bool AutoResume;
        QList<uint32_t> Timeouts;
        int64_t Position;
    };
    // A resumable transfer ends in mid-file, without its report; any other is told to abort at
    // the report's end, as for every stop.
    for (const TCase& c : {TCase{true, {1000}, 0}, TCase{false, {}, 400}}) {
        SCOPED_TRACE(c.AutoResume);
        TTestRun run(QStringLiteral("TW"));
        run.AutoResume = c.AutoResume;
        run.ReallyRunningScheduled = true;
        run.ScheduledNormally = true;
        // A window that opens in two hours and closes in four: now is outside it.
        const double timeOfDay = LocalNow() - std::floor(LocalNow());
        run.TimeWindow.Enabled = true;
        run.TimeWindow.InterruptRunning = true;
        run.TimeWindow.Days = 127;
        run.TimeWindow.MinTime = std::fmod(timeOfDay + 2.0 / 24, 1.0);
        run.TimeWindow.MaxTime = std::fmod(timeOfDay + 4.0 / 24, 1.0);
        TFileCopyClass copier(&run);
        copier.CurrentActivity = acCopying;
        auto w = walker(&run);
        w->Copier = &copier;
        w->TheFileSize = 1000;
        w->MaintainWorkCount = true;
        // The list is emptied so that it holds what the report itself set.
        server(*w).Timeouts.clear();
        dueReport(*w, 400);
        EXPECT_EQ(server(*w).Aborts, 1);
        EXPECT_EQ(server(*w).Timeouts, c.Timeouts);
        EXPECT_EQ(copier.Position(), c.Position);
    }
}

TEST_F(WalkerProgressTest, NotifyAbortingAbortsTheBackendAndShortensItsTimeout) {
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    TProtocolCapture protocol;
    // Aborting has to work without a run, so none is given.
    auto w = walker(nullptr);
    TProgressServer& s = server(*w);
    s.Timeouts.clear();
    w->NotifyAborting();
    EXPECT_EQ(s.Aborts, 1);
    // The time-out becomes one second, so a back-end stuck in a wait for the server comes back
    // soon after the abort.
    EXPECT_EQ(s.Timeouts, QList<uint32_t>{1000});
    EXPECT_EQ(GlobalLastCheckPoint(), QByteArray("FTPAbortX"));
    // The protocol and the run log each get a line of their own, with different wording, so both
    // are checked.
    EXPECT_TRUE(protocol.Text().contains(QStringLiteral("Notifying FTP module of abort")));
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Notifying Internet Protocol module of abort"))) << log.toStdString();
}

// ---- Status texts

TEST_F(WalkerProgressTest, StatusTextsReachTheLabelUnlessRoutineOrHidden) {
    struct TCase {
        const char* Name;
        const char* Text;
        bool WithRun, InThread, ThreadRunner, Shown;
    };
    // The rows after the first three each change one condition of the status that is shown.
    // Whether it is displayed or not, each text must still reach the protocol.
    const TCase cases[] = {
        {"a status of the server", "Connecting to srv", true, false, false, true},
        {"the start of a transfer", "Starting FTP transfer", true, false, false, false},
        {"the end of a transfer", "Transfer complete", true, false, false, false},
        {"a run started in a thread", "Connecting to srv", true, true, false, false},
        {"the thread runner", "Connecting to srv", true, false, true, false},
        {"a walker without a run", "Connecting to srv", false, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProtocolCapture protocol;
        shown_.Captions.clear();
        TTestRun run(QStringLiteral("S"));
        run.StartedInThread = c.InThread;
        AppState().ThreadRunMode = c.ThreadRunner;
        auto w = walker(c.WithRun ? &run : nullptr);
        w->FTPProgressLabel = kLabel;
        w->NotifyFTPStatus(QString::fromLatin1(c.Text), false);
        EXPECT_EQ(shown_.Captions, c.Shown ? QStringList{QString::fromLatin1(c.Text)} : QStringList());
        // A text that is not shown is not stored either, so an owner that asks later cannot
        // display it.
        EXPECT_EQ(w->FTPStatusText, c.Shown ? QString::fromLatin1(c.Text) : QString());
        // On the GUI thread the label is set at once, so nothing is left waiting for the owner.
        EXPECT_FALSE(w->FTPStatusChanged);
        EXPECT_TRUE(protocol.Text().contains(QString::fromLatin1(c.Text)));
        AppState().ThreadRunMode = false;
    }
}

TEST_F(WalkerProgressTest, StatusOffTheGuiThreadWaitsForTheOwner) {
    TTestRun run(QStringLiteral("O"));
    auto w = walker(&run);
    w->FTPProgressLabel = kLabel;
    // The text is longer than the 255 characters a status keeps; the rest is cut off.
    const QString longText(300, u'x');
    std::thread worker([&] { w->Server.NotifyFTPStatus(longText, true); });
    worker.join();
    // A label may be touched on the GUI thread only, so the other thread just stores the text and
    // raises the flag. UpdateFTPProgressLabel then shows it and takes the flag back.
    EXPECT_TRUE(shown_.Captions.isEmpty());
    EXPECT_EQ(w->FTPStatusText, longText.left(255));
    EXPECT_TRUE(w->FTPStatusChanged);
    // The owner shows it on the GUI thread.
    w->UpdateFTPProgressLabel();
    EXPECT_EQ(shown_.Captions, QStringList{longText.left(255)});
    EXPECT_FALSE(w->FTPStatusChanged);
}

// ---- The bar

TEST_F(WalkerProgressTest, BarShowsThePercentageWithinItsRange) {
    struct TCase {
        int32_t Max;
        QList<int32_t> Positions;
    };
    // 1 MiB of 2 MiB is 50 percent. A bar that ends at 40 cannot show that and is left alone, not
    // pushed to its end; the caption appears in both cases.
    for (const TCase& c : {TCase{100, {50}}, TCase{40, {}}}) {
        SCOPED_TRACE(c.Max);
        shown_ = TControlsRecord();
        shown_.Max = c.Max;
        TTestRun run(QStringLiteral("B"));
        TFileCopyClass copier(&run);
        auto w = walker(&run);
        w->Copier = &copier;
        w->FTPProgressBar = kBar;
        w->FTPProgressLabel = kLabel;
        w->TheFileSize = 2097152;
        w->MaintainWorkCount = true;
        dueReport(*w, 1048576);
        EXPECT_EQ(shown_.Positions, c.Positions);
        EXPECT_EQ(shown_.Captions, QStringList{QStringLiteral("Copying (") + SizeToStr(QString(), 1048576) +
                                               QStringLiteral(" of ") + SizeToStr(QString(), 2097152) +
                                               QStringLiteral(")")});
        EXPECT_EQ(copier.Position(), 0);  // the bar is the display of this walker
    }
}

// A worker of the program's own thread class that runs Work.
class TWorkThread : public TZQThread {
public:
    TWorkThread(bool Suspended, std::function<void()> Work) : TZQThread(Suspended), work_(std::move(Work)) {}
    // The thread is ended here and not in the base class, because Execute uses work_, which is
    // gone by the time the base destructor runs. A suspended thread has to be resumed first, or
    // the wait would not end.
    ~TWorkThread() override {
        Terminate();
        if (Suspended()) Resume();
        WaitFor();
    }

protected:
    void Execute() override {
        if (work_) work_();
    }

private:
    std::function<void()> work_;
};

TEST_F(WalkerProgressTest, BarOfAWorkersReportIsSetOnTheGuiThread) {
    enum TWay { InWorkerThread, ThroughOwnersThread, NoWay };
    struct TCase {
        const char* Name;
        TWay Way;
        bool Shown;
    };
    const TCase cases[] = {
        {"a worker of the program's thread class", InWorkerThread, true},
        {"another thread, through the owner's thread object", ThroughOwnersThread, true},
        {"another thread without either", NoWay, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        shown_ = TControlsRecord();
        std::optional<bool> onGuiThread;
        // The thread is noted at the moment the bar is set. The value stays empty if that does not
        // happen, which tells "not set" from "set on the wrong thread".
        shown_.OnPosition = [&] { onGuiThread = IsGuiThread; };
        TTestRun run(QStringLiteral("G"));
        auto w = walker(&run);
        w->FTPProgressBar = kBar;
        w->TheFileSize = 1000;
        w->MaintainWorkCount = true;
        gNow += 1001;
        const auto report = [&] { w->Server.NotifyFTPWork(500, 0, true); };
        if (c.Way == InWorkerThread) {
            std::unique_ptr<TWorkThread> worker(CreateZQThread<TWorkThread>(false, report));
            // The bar has to be set by this thread, so it must carry out the worker's request
            // while it waits here.
            worker->WaitFor();
        } else {
            // The owner stays suspended and has no work. It serves as the thread object through
            // which a foreign thread can pass its call to the GUI thread.
            std::unique_ptr<TWorkThread> owner(CreateZQThread<TWorkThread>(true, nullptr));
            if (c.Way == ThroughOwnersThread) w->FTPThread = owner.get();
            std::atomic<bool> done{false};
            std::thread other([&] {
                report();
                done = true;
            });
            while (!done) CheckSynchronizeQueue(10);
            other.join();
            // The walker must let go of the thread object before the scope ends and destroys it.
            w->FTPThread = nullptr;
        }
        EXPECT_EQ(shown_.Positions, c.Shown ? QList<int32_t>{50} : QList<int32_t>());
        EXPECT_EQ(onGuiThread, c.Shown ? std::optional<bool>(true) : std::nullopt);
        // The percentage is counted even where there is no way to reach the bar, so the failed
        // display costs no progress data.
        EXPECT_EQ(w->ProgressPercentage, 50);
    }
}

// ---- One report at a time

TEST_F(WalkerProgressTest, ReportDuringAnotherIsDroppedAndPumpingIsOffMeanwhile) {
    TTestRun run(QStringLiteral("R"));
    auto first = walker(&run);
    auto second = walker(&run);
    TFileCopyClass copier(&run);
    reportPair(*first, *second, copier);
    std::optional<bool> pumpingOffInside;
    shown_.OnPosition = [&] {
        pumpingOffInside = NoMessageProcessing;
        // With the last report at 0 the nested one is due, so it can be dropped for no other
        // reason than that another is running on this thread.
        second->LastFTPWorkTickCount = 0;
        second->Server.NotifyFTPWork(600, 0, true);
    };
    gNow += 1001;
    first->Server.NotifyFTPWork(500, 0, false);
    ASSERT_EQ(shown_.Positions, QList<int32_t>{50});
    EXPECT_EQ(pumpingOffInside, std::optional<bool>(true));
    // Both switches have to be back once the outer report ends, otherwise the program would go on
    // without handling its messages.
    EXPECT_FALSE(NoMessageProcessing);
    EXPECT_FALSE(tSyncFTPTraverser::NoMessagePumping);
    // A dropped report is not even counted. The work is given as a total, so the next report makes
    // up for it.
    EXPECT_EQ(second->ProgressWorkCount, 0);  // dropped
    EXPECT_EQ(copier.Position(), 0);

    // Once the first report is done, the next one is handled.
    shown_.OnPosition = nullptr;
    dueReport(*second, 600);
    EXPECT_EQ(copier.Position(), 600);
}

// Parallel copiers each report on their own thread: one copier's report (with its bandwidth wait)
// never makes another's be dropped.
TEST_F(WalkerProgressTest, AReportOnAnotherThreadIsHandledWhileOneRuns) {
    TTestRun run(QStringLiteral("R"));
    auto first = walker(&run);
    auto second = walker(&run);
    TFileCopyClass copier(&run);
    reportPair(*first, *second, copier);
    shown_.OnPosition = [&] {
        second->LastFTPWorkTickCount = 0;
        std::thread other([&] { second->Server.NotifyFTPWork(600, 0, false); });
        // The first report stays open until the second has finished. A lock held across threads
        // during a report would therefore hang the test here.
        other.join();
    };
    gNow += 1001;
    first->Server.NotifyFTPWork(500, 0, false);
    ASSERT_EQ(shown_.Positions, QList<int32_t>{50});
    EXPECT_EQ(second->ProgressWorkCount, 600);
    EXPECT_EQ(copier.Position(), 600);
}

// A copier whose waits pass on a clock of its own.
class TClockedWalkerCopier : public TFileCopyClass {
public:
    using TFileCopyClass::TFileCopyClass;
    // The clock counts in days, so a sleep adds its milliseconds divided by the 86,400,000 of a
    // day. It moves when the copier sleeps and at no other time.
    TDateTime Now = 45000.5;
    int64_t SleptMs = 0;
    TDateTime WaitClockNow() override { return Now; }
    void WaitClockSleep(int32_t Milliseconds) override {
        SleptMs += Milliseconds;
        Now += Milliseconds / 86400000.0;
    }
};

// Reports that are not shown (less than a second after the last shown one) still charge their
// bytes to the copier's share of the limit: 2 MiB at 1 MiB/s wait about two seconds, although
// only the first report was due.
TEST_F(WalkerProgressTest, ReportsThatAreNotShownAreChargedToTheBandwidthLimit) {
    TTestRun run(QStringLiteral("B"));
    run.ObeySpeedLimit = true;
    run.SpeedLimit = 1;
    TClockedWalkerCopier copier(&run);
    copier.CurrentActivity = acCopying;
    // The limit measures from this time, so it has to start on the copier's own clock. A value
    // from the real clock would make the elapsed time meaningless.
    run.PrevTime = copier.Now;
    auto w = walker(&run);
    w->Copier = &copier;
    // The file is larger than what is sent, so no report completes it and none is shown for that
    // reason.
    w->TheFileSize = 8 * 1048576;
    w->MaintainWorkCount = true;
    dueReport(*w, 65536);
    // These are 31 reports, 10 milliseconds apart: 310 milliseconds in all, too short for any to
    // be due. Together with the first they make 32 x 65536 bytes, which is 2 MiB.
    for (int64_t work = 2 * 65536; work <= 2 * 1048576; work += 65536) {
        gNow += 10;
        w->Server.NotifyFTPWork(work, 0, false);
    }
    EXPECT_EQ(copier.Position(), 65536) << "shown once";
    // As the copier's clock passes by sleeping alone, the whole two seconds must appear as sleep.
    // The margin of 50 milliseconds on either side allows for rounding in the single waits.
    EXPECT_GE(copier.SleptMs, 1950);
    EXPECT_LE(copier.SleptMs, 2050);
}

TEST_F(WalkerProgressTest, FailingReportEndsQuietlyAndFreesTheNextOne) {
    TTestRun run(QStringLiteral("F"));
    TFileCopyClass copier(&run);
    auto w = walker(&run);
    w->Copier = &copier;
    w->TheFileSize = 0;  // unknown: the percentage is the byte count, beyond an Integer here
    w->MaintainWorkCount = true;
    // The count exceeds 2147483647, the largest value of a 32-bit integer, so this report fails
    // inside the walker. A failed display must not break off the transfer, so no exception may
    // come out.
    EXPECT_NO_THROW(dueReport(*w, 3000000000LL));
    EXPECT_EQ(copier.Position(), 0);
    EXPECT_FALSE(NoMessageProcessing);
    // This report is handled, which shows that the failed one did not leave the mark of a running
    // report behind.
    dueReport(*w, 2000);
    EXPECT_EQ(copier.Position(), 2000);
}

// ---- The start of a file

TEST_F(WalkerProgressTest, WorkBeginOpensTheFileDisplayUnlessSecondHalfOrVerifying) {
    struct TCase {
        const char* Name;
        bool SecondHalf, Verifying, WithCopier;
        int64_t Size;
        bool Opened, ByFileBytes;
    };
    // ByFileBytes depends on the size: 1,000,000 bytes exceed the receive buffer and 1000 do not.
    // The second half and the verification belong to a file whose display is already open, so
    // opening it again would start its progress anew.
    const TCase cases[] = {
        {"a file larger than the receive buffer", false, false, true, 1000000, true, true},
        {"a file within the receive buffer", false, false, true, 1000, true, false},
        {"the second half of a copy between remote sides", true, false, true, 1000000, false, false},
        {"the verification's download", false, true, true, 1000000, false, false},
        {"a transfer without a copier", false, false, false, 1000000, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDisplayRun run(QStringLiteral("I"));
        TFileCopyClass copier(&run);
        copier.CurrentActivity = c.Verifying ? acVerifying : acCopying;
        auto w = walker(&run);
        w->Copier = c.WithCopier ? &copier : nullptr;
        w->SecondHalf = c.SecondHalf;
        w->TheFileSize = c.Size;
        w->Server.NotifyFTPWorkBegin(4096, true);
        // The number is asserted before the entry is read, since an empty list has no element 0.
        ASSERT_EQ(run.Inits.size(), c.Opened ? 1 : 0);
        if (c.Opened) {
            EXPECT_EQ(run.Inits[0].ByFileBytes, c.ByFileBytes);
            EXPECT_EQ(run.Inits[0].Total, c.Size);
            EXPECT_EQ(run.Inits[0].ResumedAt, 4096);
            // The resumed bytes are also added to the run's results. Each row has a new run, so
            // the total is this one offset.
            EXPECT_EQ(run.SR->TotalSkippedViaResume, 4096);
        }
    }
}

}  // namespace
