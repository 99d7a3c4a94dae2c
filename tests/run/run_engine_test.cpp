// The run engine: the job mutex, the result lines and the end of the run log, the run sequence
// with its retries and stored report, the end-of-run tests and the finishing steps.
#include "run_test_host.h"

#include "copy/file_copy_class.h"
#include "database/ibo_sync_database.h"
#include "filesystem/file_list_entry.h"
#include "foundation/question_host.h"
#include "foundation/url_pieces.h"
#include "profile/app_state.h"
#include "profile/profile_side_keys.h"
#include "traversal/local_folder_traverse.h"

#include "test_run_log.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

// Takes a run through its job mutex, preparation, execution, retries, stored report and finishing
// steps. Tests put their behaviour into the Prepare and Execute hooks of a TTestRun, call Run or
// one step of it, and then read its counters, LastRunReport and the log folder. TCountingHost
// counts each question before passing it on, which lets a test show that an unattended run asked
// nothing. The question host, LogFileExtension and the AppState values are shared by the whole
// process, so a test that changes them puts them back at its end.
class TCountingHost : public TWindowlessQuestionHost {
public:
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        ++Asked;
        return TWindowlessQuestionHost::MessageBox(Text, Caption, Style, DefaultAnswer);
    }
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override {
        ++Asked;
        return TWindowlessQuestionHost::DecisionDialog(Msg, DefaultYes, CanCancel, TimeOut);
    }
    int Asked = 0;
};

// Resolves the link in this process to the path of the running test program, so that a child can
// be started from the same program with another test filter.
QString selfExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Run by JobMutex_OneRunPerProfileAcrossProcesses in a process of its own: holds the job mutex of
// "P" until it is killed.
TEST(RunChild, DISABLED_HoldsTheJobMutex) {
    // The mutex folder comes from the parent, since both processes must look for the mutex of "P"
    // in the same place to exclude each other.
    SetNamedMutexFolder(qEnvironmentVariable("QV_MUTEX_DIR"));
    std::unique_ptr<TNamedMutex> handle;
    ASSERT_TRUE(CreateJobMutex(QStringLiteral("P"), handle));
    // Written only once the mutex is held: the parent takes this file as the signal. If the mutex
    // can't be had, the ASSERT above leaves the test and the file never appears.
    WriteTestFile(qEnvironmentVariable("QV_HELD_FILE"), "held");
    // Far longer than the parent needs before it kills this process, yet finite, so that a child
    // left behind ends by itself.
    QThread::sleep(60);
}

using RunEngine = RunFixture;

// The mutex belongs to a run object: its holder may ask again and succeeds, a second run of the
// same profile is refused until FreeMutex, and the refusal leaves a line in the timer log. The
// second half repeats this against another process and then kills it, to show that a crashed
// holder doesn't block the profile.
TEST_F(RunEngine, JobMutex_OneRunPerProfileAcrossProcesses) {
    TCountingHost host;
    SetQuestionHost(&host);
    auto first = profile();
    auto second = profile();
    ASSERT_TRUE(first->CheckIfMutexOK());
    EXPECT_TRUE(first->CheckIfMutexOK());
    EXPECT_FALSE(second->CheckIfMutexOK());
    EXPECT_FALSE(second->Run(true, false, false, true, 1));
    EXPECT_TRUE(timerLog().contains(" Not running job because it seems to be already running (mutex): P"))
        << timerLog().constData();
    EXPECT_EQ(second->Executed, 0);
    first->FreeMutex();
    EXPECT_TRUE(second->CheckIfMutexOK());
    second->FreeMutex();

    // The holder is another process, and it dies without releasing anything.
    const QString held = dir_.filePath(QStringLiteral("held"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_MUTEX_DIR"), dir_.filePath(QStringLiteral("mutexes")));
    env.insert(QStringLiteral("QV_HELD_FILE"), held);
    child.setProcessEnvironment(env);
    // GoogleTest skips tests whose names begin with DISABLED_ unless told otherwise, so the child
    // needs both the flag and the filter that selects this one test.
    child.start(selfExecutable(), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                   QStringLiteral("--gtest_filter=RunChild.DISABLED_HoldsTheJobMutex")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // A started process doesn't yet hold the mutex, so the test polls for the child's file every
    // 25 ms, for at most 60 seconds.
    for (QDeadlineTimer deadline(60000); !QFileInfo::exists(held) && !deadline.hasExpired();) QThread::msleep(25);
    ASSERT_TRUE(QFileInfo::exists(held));
    EXPECT_FALSE(second->CheckIfMutexOK());
    EXPECT_FALSE(second->Run(true, false, false, true, 2));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    bool taken = false;
    // The assignment inside the condition keeps the latest answer: the loop ends with the first
    // successful attempt, or after 30 seconds with taken still false. A single attempt could come
    // too early after the kill.
    for (QDeadlineTimer deadline(30000); !(taken = second->CheckIfMutexOK()) && !deadline.hasExpired();)
        QThread::msleep(25);
    EXPECT_TRUE(taken);
    // Neither the refusals nor the takeover may put up a question, as nobody would be there to
    // answer it in an unattended run.
    EXPECT_EQ(host.Asked, 0);
    SetQuestionHost(nullptr);
}

TEST_F(RunEngine, LogWriteLnOrErrorCode_EndsTheLineWithTheOutcome) {
    struct TCase {
        int32_t Code;
        bool Aborting;
        QByteArray Line;
    };
    // Codes 99 and 98 print LastErrorMsg, 100 and 101 have fixed texts, and -5 is printed as 32767
    // with "Verify mismatch". Code 217 prints its number, unless the run is aborting, when the
    // same code reads "Operation Canceled".
    const TCase cases[] = {
        {0, false, ""},
        {99, false, "                    ** FTP ERROR: ab **"},
        {98, false, "                    ** ZIP ERROR: ab **"},
        {100, false, "                    ** ERROR: Read error **"},
        {101, false, "                    ** ERROR: dest. R/O, missing or full **"},
        {-5, false, "                    * ERROR 32767, Verify mismatch"},
        {217, false, "                    * ERROR 217 *"},
        {217, true, "                    * Operation Canceled *"},
    };
    for (const TCase& c : cases) {
        auto p = profile();
        // The line break inside the message would tear the log line in two; it is removed, giving
        // "ab", and the cleaned text is also kept in LastErrorMsg, as checked below for 99 and 98.
        p->LastErrorMsg = QStringLiteral("a\r\nb");
        p->FullAbort = c.Aborting ? -1 : 0;
        const QString file = dir_.filePath(QStringLiteral("line.log"));
        OpenTestRunLog(file);
        // Leaves the line open, as a copy in progress does; the call under test has to end it.
        RunLog.Write(QByteArrayView("12:00 Copying x"));
        p->LogWriteLnOrErrorCode(c.Code);
        // Success only ends the open line. A failure ends it too and then adds a line of its own
        // for the error.
        const QByteArray expected = c.Code == 0 ? QByteArray("12:00 Copying x\r\n") : "12:00 Copying x\r\n" + c.Line + "\r\n";
        EXPECT_EQ(CloseTestRunLog(file), expected) << c.Code;
        if (c.Code == 99 || c.Code == 98) {
            EXPECT_EQ(p->LastErrorMsg, QStringLiteral("ab"));
        }
    }
}

TEST_F(RunEngine, NothingToBeDone_EndsTheLogWithTheSummaryAndNamesItAfterTheReport) {
    auto p = profile();
    EXPECT_TRUE(p->Run(true, false, false, true, 7));
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1) << files.join(u'|').toStdString();
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("P - "))) << files.first().toStdString();
    EXPECT_TRUE(files.first().endsWith(QStringLiteral(" - Nothing to be done.log"))) << files.first().toStdString();
    // The report becomes known only at the end of the run, so LogFileName must lead to the file
    // under its final name.
    EXPECT_EQ(p->LogFileName, QDir(logs()).filePath(files.first()));
    const QString log = QString::fromUtf8(ReadTestFile(QDir(logs()).filePath(files.first())));
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    // These are compared with whole lines, so extra text before or after one of them fails the
    // test.
    for (const QString& expected : {QStringLiteral("SUMMARY"), QString(66, u'-'), QStringLiteral("Short Results: Nothing to be done"),
                                    QStringLiteral("Profile Settings"), QStringLiteral("Name=P")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nTotal duration: "))) << log.toStdString();
    // The summary has to come before the profile's settings.
    EXPECT_LT(log.indexOf(QStringLiteral("SUMMARY")), log.indexOf(QStringLiteral("Profile Settings")));
    EXPECT_TRUE(ReadTestFile(QDir(logs()).filePath(files.first())).startsWith("\xEF\xBB\xBF"))
        << "the log begins with its byte-order mark";
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Nothing to be done"));
}

TEST_F(RunEngine, LogOfARunWithNothingToDo_IsDeletedWhenTheOptionsSaySo) {
    struct TCase {
        int32_t Options;
        int32_t Copied, Planned;
        QString Suffix;  // empty: no log remains
        QString Extension = QStringLiteral(".log");
    };
    // With 16384 set, the log of a run that had nothing to do is removed, but 7 copied of 10 keeps
    // its log. Without that bit even the empty run keeps one, as the last case shows.
    const TCase cases[] = {
        {3 | 16384, 0, 0, QString()},
        {3 | 16384, 7, 10, QStringLiteral(" - INCOMPLETE! 7 copied (3.2MB) of 10.log")},
        {3, 7, 10, QStringLiteral(" - INCOMPLETE! 7 copied (3.2MB) of 10.log")},
        // The report goes before the extension the program names its logs with.
        {3, 0, 0, QStringLiteral(" - Nothing to be done.txt"), QStringLiteral(".txt")},
    };
    for (const TCase& c : cases) {
        // Each case judges the folder by its number of files, so logs of the case before must be
        // gone.
        for (const QString& f : logFiles()) QFile::remove(QDir(logs()).filePath(f));
        LogFileExtension = c.Extension;
        auto p = profile();
        p->LogPathNameFormula = c.Options;
        p->Execute = [&c](TTestRun& r) {
            const bool ok = r.Finish(c.Copied, c.Planned, wrYes);
            // 3355443 bytes divided by 1048576 is just under 3.2, which the report shows as
            // "3.2MB". The report is built again afterwards because it has to include this size.
            if (c.Copied > 0) r.SR->BytesCopiedL2R = 3355443;
            r.LastRunReport = r.SR->GetResultReportString(false);
            return ok;
        };
        p->Run(true, false, false, true, 1);
        const QStringList files = logFiles();
        if (c.Suffix.isEmpty()) {
            EXPECT_TRUE(files.isEmpty()) << c.Options << ' ' << files.join(u'|').toStdString();
        } else {
            ASSERT_EQ(files.size(), 1) << c.Options;
            EXPECT_TRUE(files.first().endsWith(c.Suffix)) << files.first().toStdString();
            // The extension may occur just once: a report appended after it, followed by a second
            // extension, would give two.
            EXPECT_EQ(files.first().count(c.Extension), 1) << files.first().toStdString();
        }
    }
    LogFileExtension = QStringLiteral(".log");
}

TEST_F(RunEngine, FailingRunWithRetry_RunsTwiceTenSecondsApartAndTheSecondLogCountsBoth) {
    auto p = profile();
    p->RetryProfile = true;
    // One rerun means two attempts in all.
    p->MaximumReruns = 1;
    // Three seconds is below the least delay the engine accepts: it raises the value to 10, and
    // the attempts then start at least 10000 ms apart.
    p->RetryAfterSeconds = 3;
    QList<qint64> startedAt;
    p->Execute = [&startedAt](TTestRun& r) {
        startedAt << QDateTime::currentMSecsSinceEpoch();
        // wrNo fails every attempt, so the rerun is used up and Run returns false.
        return r.Finish(0, 0, wrNo);
    };
    EXPECT_FALSE(p->Run(true, false, false, true, 1));
    ASSERT_EQ(startedAt.size(), 2);
    EXPECT_GE(startedAt.at(1) - startedAt.at(0), 10000);
    EXPECT_EQ(p->RetryAfterSeconds, 10);
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 2) << files.join(u'|').toStdString();
    QString second;
    // Each attempt writes its own log; the second is recognized by "(Second Run)" in its name.
    for (const QString& f : files)
        if (f.contains(QStringLiteral("(Second Run)"))) second = QString::fromUtf8(ReadTestFile(QDir(logs()).filePath(f)));
    ASSERT_FALSE(second.isEmpty()) << files.join(u'|').toStdString();
    QStringList durations;
    for (const QString& line : second.split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("Total duration: "))) durations << line;
    // The second log gives two durations, first that of run number 2 and then the total over all
    // runs.
    ASSERT_EQ(durations.size(), 2) << second.toStdString();
    EXPECT_TRUE(durations.at(0).endsWith(QStringLiteral(" (Run Number 2)"))) << durations.at(0).toStdString();
    EXPECT_TRUE(durations.at(1).endsWith(QStringLiteral(" (All Runs)"))) << durations.at(1).toStdString();
}

// The "=" in the name must be escaped in the key, which the escaped flag confirms, and the "é" in
// the report must come back as UTF-8 bytes. The hook replaces the report after Finish, so the
// stored text is the one that stands when Execute returns.
TEST_F(RunEngine, Report_IsStoredUnderTheEscapedNameAsUtf8) {
    auto p = profile(QStringLiteral("a=b é"));
    p->Execute = [](TTestRun& r) {
        r.Finish(1, 1, wrYes);
        r.LastRunReport = QStringLiteral("1 copié");
        return true;
    };
    EXPECT_TRUE(p->Run(true, false, false, true, 1));
    bool escaped = false;
    const QByteArray key = "rep_" + EscapeEqualsA(QStringLiteral("a=b é"), escaped);
    EXPECT_TRUE(escaped);
    EXPECT_EQ(ReadSettingAS(key, profilekeys::Reports), QStringLiteral("1 copié").toUtf8());
}

TEST_F(RunEngine, DisabledProfile_IsRefusedUnlessItMayRunDisabled) {
    auto p = profile();
    p->Disabled = true;
    // The fourth argument of Run permits a disabled profile to run. With false the run is refused
    // before Execute and noted in the timer log; with true the same object runs normally.
    EXPECT_FALSE(p->Run(true, false, false, false, 1));
    EXPECT_EQ(p->Executed, 0);
    EXPECT_TRUE(timerLog().contains(" Not running disabled job: P")) << timerLog().constData();
    EXPECT_TRUE(p->Run(true, false, false, true, 1));
    EXPECT_EQ(p->Executed, 1);
}

// When Prepare returns false, its message gets ", preparation not OK" appended and "Not started: "
// put in front to form the report. Execute isn't reached, but the run still counts as an error and
// still leaves a log that gives the reason.
TEST_F(RunEngine, PreparationFailing_IsReportedAsNotStarted) {
    auto p = profile();
    p->Prepare = [](TTestRun& r) {
        r.NotStartedMsg = QStringLiteral("Left path missing");
        return false;
    };
    EXPECT_FALSE(p->Run(true, false, false, true, 1));
    EXPECT_EQ(p->Executed, 0);
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Not started: Left path missing, preparation not OK"));
    EXPECT_TRUE(p->ErrorHasOccurred());
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    const QByteArray log = ReadTestFile(QDir(logs()).filePath(files.first()));
    EXPECT_TRUE(log.contains("The synchronization was prepared but not carried out.\r\nLeft path missing, preparation not OK.\r\n"))
        << log.constData();
}

TEST_F(RunEngine, PreparationRaising_EndsThePartWithTheException) {
    auto p = profile();
    // The return type has to be spelled out: a lambda that only throws would otherwise be deduced
    // as returning void and not fit a hook that yields bool.
    p->Prepare = [](TTestRun&) -> bool { throw SoftException(QStringLiteral("no way")); };
    EXPECT_FALSE(p->Run(true, false, false, true, 1));
    EXPECT_TRUE(p->NotStartedMsg.startsWith(QStringLiteral("Error no way @ "))) << p->NotStartedMsg.toStdString();
    EXPECT_TRUE(p->LastRunReport.startsWith(QStringLiteral("Not started: Error no way @ "))) << p->LastRunReport.toStdString();

    // An exception out of the execution itself fails the attempt with "ERROR: ".
    auto q = profile(QStringLiteral("Q"));
    // Unlike a failed preparation, this leaves no "Not started" text: the exception's message
    // itself becomes the report, and the run is marked wrNo.
    q->Execute = [](TTestRun&) -> bool { throw Exception(QStringLiteral("broken")); };
    EXPECT_FALSE(q->Run(true, false, false, true, 1));
    EXPECT_EQ(q->LastRunReport, QStringLiteral("ERROR: broken"));
    EXPECT_EQ(q->WellRun, wrNo);
}

TEST_F(RunEngine, ErrorTests_FollowTheRunsFlagsAndReport) {
    struct TCase {
        const char* Label;
        std::function<void(TTestRun&)> Set;
        bool Occurred;
        bool Shown;
    };
    // An error that occurred isn't necessarily shown. Showing it also takes a message in
    // NotStartedMsg or LastErrorMsg, so "INCOMPLETE: 1 copied of 2" alone isn't shown, while
    // "Access problem" with a last error is. Results already shown, a canceled preview or an
    // action that ran suppress the display even with a message present, but the error still counts
    // as occurred.
    const TCase cases[] = {
        {"clean", [](TTestRun&) {}, false, false},
        {"well run no", [](TTestRun& r) { r.WellRun = wrNo; }, true, false},
        {"failed, not started", [](TTestRun& r) { r.Failed = true; r.NotStartedMsg = QStringLiteral("x"); }, true, true},
        {"trouble report", [](TTestRun& r) { r.LastRunReport = QStringLiteral("INCOMPLETE: 1 copied of 2"); }, true, false},
        {"trouble with last error", [](TTestRun& r) { r.LastRunReport = QStringLiteral("Access problem"); r.LastErrorMsg = QStringLiteral("e"); }, true, true},
        {"aborting", [](TTestRun& r) { r.FullAbort = -1; }, true, false},
        {"results shown", [](TTestRun& r) { r.Failed = true; r.LastErrorMsg = QStringLiteral("e"); r.ResultsShownOrUnattendedFinishedOK = true; }, true, false},
        {"preview canceled", [](TTestRun& r) { r.Failed = true; r.LastErrorMsg = QStringLiteral("e"); r.PreviewCanceled = true; }, true, false},
        {"action ran", [](TTestRun& r) { r.Failed = true; r.ActionWasInvoked = true; r.NotStartedMsg = QStringLiteral("x"); }, true, false},
        {"package errors", [](TTestRun& r) { r.ErrorsCopyingPackage = true; }, true, false},
    };
    for (const TCase& c : cases) {
        auto p = profile();
        c.Set(*p);
        EXPECT_EQ(p->ErrorHasOccurred(), c.Occurred) << c.Label;
        EXPECT_EQ(p->ErrorShouldBeShown(), c.Shown) << c.Label;
    }
    // Without error messages nothing is shown.
    AppState().parNoErrorMessage = true;
    auto p = profile();
    p->Failed = true;
    p->LastErrorMsg = QStringLiteral("e");
    EXPECT_FALSE(p->ErrorShouldBeShown());
    // The switch applies to the whole process; left on, it would suppress errors in later tests.
    AppState().parNoErrorMessage = false;
}

// The finishing work and the message about the end are tracked apart. While a further part is due,
// a call does nothing and the log stays open. The next call does the work but, given false, tells
// nobody; a later call with true still delivers the message, and one more adds nothing.
TEST_F(RunEngine, FinishingSteps_WaitForTheLastPartAndRunOnce) {
    auto p = profile();
    p->ProfileWasStarted = true;
    p->StartNextPartAfter = QStringLiteral("/m");
    const QString file = dir_.filePath(QStringLiteral("parts.log"));
    OpenTestRunLog(file);
    p->OurLogFile = true;
    p->DoSomeFinishingThings(true);
    EXPECT_FALSE(p->FinishingThingsDone);
    EXPECT_TRUE(RunLogOpen);
    EXPECT_EQ(RunLog.Mode, fmOutput);

    p->StartNextPartAfter.clear();
    // Set between the calls, so the report made by the final finishing steps must pick it up with
    // "Not started: " in front.
    p->NotStartedMsg = QStringLiteral("Preview Canceled");
    p->DoSomeFinishingThings(false);
    EXPECT_TRUE(p->FinishingThingsDone);
    EXPECT_EQ(p->LastRunReport, QStringLiteral("Not started: Preview Canceled"));
    EXPECT_FALSE(p->EndOfProfileCommunicated);
    EXPECT_TRUE(p->Steps.isEmpty());
    // A later call may still tell the end, once.
    p->DoSomeFinishingThings(true);
    p->DoSomeFinishingThings(true);
    ASSERT_EQ(p->Steps.size(), 1);
    // The message begins with "-1 " and ends with the report, which a character of value 1
    // separates from what comes before.
    EXPECT_TRUE(p->Steps.first().startsWith(QStringLiteral("-1 "))) << p->Steps.first().toStdString();
    EXPECT_TRUE(p->Steps.first().endsWith(QChar(1) + QStringLiteral("Not started: Preview Canceled")));
}

TEST_F(RunEngine, FinishingSteps_AskTheShellToShutDownAsTheProfileWants) {
    struct TCase {
        bool Scheduled, Unattended, ViaScheduler, WhenUnattended, WhenAttended;
        int Expected;
    };
    // The way the run was started selects the one setting that counts. A scheduled run looks only
    // at ViaScheduler, so the second case expects 0 although both other settings are on. Otherwise
    // WhenUnattended applies to an unattended run and WhenAttended to an attended one.
    const TCase cases[] = {
        {true, true, true, false, false, 2},  {true, true, false, true, true, 0},
        {false, true, false, true, false, 2}, {false, false, false, true, false, 0},
        {false, false, false, false, true, 2},
    };
    for (const TCase& c : cases) {
        // Both values outlive a case; without clearing them, a request from the case before would
        // pass for one made by this case.
        AppState().NeedToShutdownNow = 0;
        AppState().SetShutdownProfileName(QString());
        auto p = profile(QStringLiteral("S"));
        p->ProfileWasStarted = true;
        p->ReallyRunningScheduled = c.Scheduled;
        p->RunningUnattended = c.Unattended;
        p->ShutDownWhenRunViaScheduler = c.ViaScheduler;
        p->ShutDownWhenRunUnattended = c.WhenUnattended;
        p->ShutDownWhenRunAttended = c.WhenAttended;
        p->DoSomeFinishingThings(false);
        EXPECT_EQ(AppState().NeedToShutdownNow.load(), c.Expected);
        EXPECT_EQ(AppState().ShutdownProfileName(), c.Expected ? QStringLiteral("S") : QString());
    }
    AppState().NeedToShutdownNow = 0;
    AppState().SetShutdownProfileName(QString());
}

TEST_F(RunEngine, Reset_DropsTheErrorListsAndThePackageCountAndReadiesTheRunsCopier) {
    auto p = profile();
    // The run has a copier of its own, bound to it.
    ASSERT_NE(p->GlobalFileCopier, nullptr);
    EXPECT_EQ(p->GlobalFileCopier->P, p.get());
    // A finished state is set first, so that csNotStarted after Reset can only come from Reset
    // itself.
    p->GlobalFileCopier->CopierState = csDone;
    p->errorlist = std::make_unique<QStringList>(QStringList{QStringLiteral("e")});
    // An empty list counts as well: Reset must drop the list object, not just its entries.
    p->permerrorlist = std::make_unique<QStringList>();
    p->PackagesCopied = 3;
    p->ActionWasInvoked = true;
    p->Reset(true);
    EXPECT_FALSE(p->errorlist);
    EXPECT_FALSE(p->permerrorlist);
    EXPECT_EQ(p->PackagesCopied, 0);
    EXPECT_FALSE(p->ActionWasInvoked);
    EXPECT_EQ(p->GlobalFileCopier->CopierState.load(), csNotStarted);
    // The run gives up its copier here, ahead of its own destruction.
    p->BeforeDestruction();
    EXPECT_EQ(p->GlobalFileCopier, nullptr);
}

// A walker that records that the run told it to give up.
class TAbortRecordingWalker : public tZQWindowsFolderTraverse {
public:
    // Keeps a reference to the caller's counter, so several walkers can add to one number; the
    // counter must exist for as long as a walker may be notified.
    explicit TAbortRecordingWalker(int& Told) : FTold(Told) {}
    void NotifyAborting() override { ++FTold; }

private:
    int& FTold;
};

TEST_F(RunEngine, AnAbort_ReachesTheWalkersOfBothSidesAndOfEveryCopier) {
    auto p = profile();
    int told = 0;
    p->LeftTraverser = std::make_unique<TAbortRecordingWalker>(told);
    TFileCopyClass withBoth(p.get()), withNone(p.get());
    withBoth.PrivateLeftTraverser = std::make_unique<TAbortRecordingWalker>(told);
    withBoth.PrivateRightTraverser = std::make_unique<TAbortRecordingWalker>(told);
    // The null entry and the copier without walkers must be passed over. That leaves three
    // notifications: the run's left walker and the two private walkers of withBoth.
    p->Copiers = {&withBoth, nullptr, &withNone};
    p->NotifyTraversersAborting();
    EXPECT_EQ(told, 3);
    // The list holds addresses of local copiers, which are destroyed before the run because they
    // were declared after it; emptying it keeps the run from reaching them at its end.
    p->Copiers.clear();
}

// A database that stands open without a file and counts its closes.
class TClosingDatabase : public tIBOSyncDatabase {
public:
    // Setting Open makes the run treat this as an open database that it has to close, though no
    // file is behind it.
    TClosingDatabase(IDatabaseOwner* Owner, int& Closed) : tIBOSyncDatabase(Owner), FClosed(Closed) { Open = true; }
    bool CloseDatabase(bool, bool, TDateTime) override {
        ++FClosed;
        Open = false;
        return true;
    }

private:
    int& FClosed;
};

TEST_F(RunEngine, TwoStageRun_ClosesTheDatabaseOfStageOneAndStopsAfterAnIncompleteStage) {
    auto p = profile();
    // The leading spaces must be trimmed, as the path seen by Execute is compared without them.
    p->IntermediateRightPath = QStringLiteral("  ") + dir_.filePath(QStringLiteral("interim"));
    p->LeftToRight = true;
    p->MoveFilesMode = mmCopy;
    p->ExactMirrorDeletes = true;
    int closed = 0;
    QStringList rightPaths;
    p->Execute = [&](TTestRun& r) {
        rightPaths << r.CopyToRightPath;
        // Every stage that runs brings its own database, so one left open by stage one would be
        // replaced or linger until the run object goes.
        r.Database = std::make_unique<TClosingDatabase>(&r, closed);
        // Three copied of ten planned is incomplete even with wrYes, so the second stage must not
        // start: Execute is called once, with the intermediate folder as its right side.
        return r.Finish(3, 10, wrYes);
    };
    EXPECT_TRUE(p->Run(true, false, false, true, 1));
    EXPECT_EQ(p->Executed, 1);
    EXPECT_EQ(rightPaths, QStringList{dir_.filePath(QStringLiteral("interim"))});
    // Closed at the end of the first stage, not left to the object's end.
    EXPECT_EQ(closed, 1);
    // The intermediate folder may only stand in during the stage; afterwards the right path is
    // empty again, and the move mode and mirror setting have the values the profile came with.
    EXPECT_TRUE(p->CopyToRightPath.isEmpty());
    EXPECT_EQ(p->MoveFilesMode, mmCopy);
    EXPECT_TRUE(p->ExactMirrorDeletes);
}

TEST_F(RunEngine, ARaisingLaterPartOrStage_FailsTheRunEvenAfterAGoodOne) {
    struct TCase {
        const char* Label;
        std::function<void(TTestRun&)> Set;
    };
    const TCase cases[] = {
        {"second part",
         [](TTestRun& r) {
             // Prepared already counts the current call, so it is 1 in the first part. Only then
             // is a further part requested, which brings the second call of Execute.
             r.Prepare = [](TTestRun& run) {
                 if (run.Prepared == 1) run.StartNextPartAfter = QStringLiteral("m");
                 return true;
             };
         }},
        {"second stage",
         [this](TTestRun& r) {
             // An intermediate folder together with a left-to-right run splits the work into two
             // stages, and Execute is called once for each.
             r.IntermediateRightPath = dir_.filePath(QStringLiteral("interim"));
             r.LeftToRight = true;
         }},
    };
    for (const TCase& c : cases) {
        auto p = profile();
        c.Set(*p);
        p->Execute = [](TTestRun& r) -> bool {
            // The first call succeeds completely, so that the run goes on to the second. That one
            // raises, and its "ERROR: " report and failure must replace the good result before it.
            if (r.Executed == 1) return r.Finish(1, 1, wrYes);
            throw Exception(QStringLiteral("later one broke"));
        };
        EXPECT_FALSE(p->Run(true, false, false, true, 1)) << c.Label;
        EXPECT_EQ(p->Executed, 2) << c.Label;
        EXPECT_EQ(p->LastRunReport, QStringLiteral("ERROR: later one broke")) << c.Label;
    }
}

TEST_F(RunEngine, FinishingSteps_EndTheAccountTheRunActedAs) {
    auto p = profile();
    p->RunAsUser = QStringLiteral("bob");
    p->Prepare = [](TTestRun& r) {
        // Any value other than 0 serves as a logon that has to be ended; the finishing steps set
        // it back to 0.
        r.LogOnToken = 7;
        return true;
    };
    EXPECT_TRUE(p->Run(true, false, false, true, 1));
    EXPECT_EQ(p->LogOnToken, 0u);
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    const QByteArray log = ReadTestFile(QDir(logs()).filePath(files.first()));
    const qsizetype loggedOff = log.indexOf("Successfully logged off as user bob");
    EXPECT_GE(loggedOff, 0) << log.constData();
    // The logoff has to be written before the summary begins.
    EXPECT_LT(loggedOff, log.indexOf("SUMMARY"));
}

// A run whose last package upload failed, and whose resumed upload finishes the run.
class TResumingRun : public TTestRun {
public:
    using TTestRun::TTestRun;
    // Answering false ends the run at the resumed upload, which is why Prepared stays 0 in the
    // test below.
    void TryResumingLastPackageUpload(bool& ContinueNormally) override { ContinueNormally = false; }
    void CheckIfNotificationsNeedToBeSent(bool AllRunsDone) override {
        // Counts only checks made when all runs are done, leaving out any made between attempts.
        if (AllRunsDone) ++Checked;
    }
    int Checked = 0;
};

TEST_F(RunEngine, ResumedUploadEndingTheRun_ChecksNotificationsUnlessTheSchedulerStartedIt) {
    struct TCase {
        bool FromScheduler;
        bool SchedulerRanItBefore;  // what an earlier run of the object left behind
        int Checked;
    };
    // The run's own end always checks once; the upload's end once more unless scheduled.
    const TCase cases[] = {{false, true, 2}, {true, false, 1}, {false, false, 2}};
    for (const TCase& c : cases) {
        TResumingRun p(QStringLiteral("P"));
        p.LogEnabled = false;
        p.LastRunReport = QStringLiteral("Error copying, will retry next time: package 2");
        p.ProfileWasStarted = true;
        // Holds what an earlier run left, which may contradict the argument of the present one. In
        // the first case it says scheduled while Run is told otherwise, and the expected 2 shows
        // that the argument decides; a stale flag would give 1.
        p.ReallyRunningScheduled = c.SchedulerRanItBefore;
        p.Run(true, c.FromScheduler, false, true, 1);
        EXPECT_EQ(p.Prepared, 0);
        EXPECT_EQ(p.Checked, c.Checked) << c.FromScheduler << c.SchedulerRanItBefore;
    }
}

}  // namespace
