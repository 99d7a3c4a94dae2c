// Job starting and supervision against a stand-in companion program (it records its arguments,
// holds the profile's job mutex or ends as told): the command line, where a job runs, the
// real-time changes handed to a job process, silent and vanished jobs, late registrations and a
// missing program. The clock is the tests' own.
#include "scheduler_test_support.h"

#include "foundation/column_store.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "platform/named_mutex.h"
#include "prep/change_queue.h"
#include "scheduler/job_starting.h"
#include "scheduler/realtime_info_file.h"
#include "run/sync_profile_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Send passes eight values and this keeps six. The two flags without a name in the override are
// dropped, so a test cannot check them.
struct THubMessage {
    TMultiComCommands Cmd;
    QString Name, Text;
    int32_t RunID;
    bool Completed;
    int64_t Target;
};

// The three state questions have fixed answers of true, so a test varies nothing but the thread
// runner's answers. Sent keeps the order of arrival, which lets tests take back() as the latest
// message.
class TRecordingJobHub : public IJobHub {
public:
    std::vector<THubMessage> Sent;
    bool Exists() override { return true; }
    bool HasRole() override { return true; }
    bool ServerOrForwarding() override { return true; }
    void Send(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool, int32_t RunID, bool Completed,
              bool, int64_t Target) override {
        Sent.push_back({Cmd, Name, Text, RunID, Completed, Target});
    }
    // What a thread runner answers: started, or already running the profile.
    bool RunnerStarts = false, RunnerHasIt = false;
    // One entry per request as name/thread limit/run ID, for example "Par/3/31".
    QStringList RunnerRequests;
    // AlreadyRunning is written on each call, whatever is returned. With both switches at false
    // the answer is "not taken and not running", which makes the caller start a process of its
    // own.
    bool StartAdditionalThreadW(const QString& Name, int MaxThreads, bool, bool& AlreadyRunning, int32_t RunID) override {
        RunnerRequests << Name + QLatin1Char('/') + QString::number(MaxThreads) + QLatin1Char('/') + QString::number(RunID);
        AlreadyRunning = RunnerHasIt;
        return RunnerStarts;
    }
    int Count(TMultiComCommands Cmd) const {
        int n = 0;
        for (const THubMessage& m : Sent) n += m.Cmd == Cmd;
        return n;
    }
};

// The defaults let a plain job go to a process of its own: the service program is usable, and no
// thread limit is set. Tests change the public fields before they call into jobs_.
class TJobHost : public TRecordingSchedulerHost {
public:
    QStringList Emails;
    int MaxThreads = 0;
    bool ViaService = false;
    bool ServiceCapable = true;
    bool NTServiceCapable() override { return ServiceCapable; }
    int iMaxThreads() override { return MaxThreads; }
    bool StartBackgroundJobsViaService() override { return ViaService; }
    void SendServiceStatusEmail(const QString& Text) override { Emails << Text; }
};

class JobStartingTest : public SchedulerFixture {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        ASSERT_TRUE(mutexes_.isValid());
        // The closing slash belongs to the setting, as NamedMutexFolder() is later compared with a
        // path that ends in one. QTemporaryDir creates a folder that is closed to other users,
        // which the mutex code demands.
        SetNamedMutexFolder(mutexes_.path() + QLatin1Char('/'));
        record_ = dir_.filePath(QStringLiteral("fake.record"));
        qputenv("QUORVANTA_FAKE_SERVICE_RECORD", record_.toUtf8());
        qputenv("QUORVANTA_FAKE_SERVICE_MUTEXES", (mutexes_.path() + QLatin1Char('/')).toUtf8());
        qputenv("QUORVANTA_FAKE_SERVICE_MODE", "exit:0");
        // A value inherited from the shell would add /SHOW to the command line and shift the
        // argument positions that the tests check.
        qunsetenv("QUORVANTADEBUG");
        // The tests read results from column 3, so the grid needs at least four columns.
        grid_.SetColCount(5);
        // The scheduler got jobs_ in its constructor. jobs_ is built first, so it can learn of
        // sched_ only now.
        jobs_.SetScheduler(&sched_);
        jobs_.SetServiceProgram(QStringLiteral(QUORVANTA_FAKE_SERVICE));
        // A pause moves the test clock by a tenth of a second and does not sleep. Code that waits
        // for time to pass would otherwise wait on a clock that stands still.
        jobs_.SetPause([](int) { AdvanceTestClock(0.1); });
        // Nothing runs on a thread here: the request is noted as name/run ID and reported as
        // started.
        jobs_.SetThreadStarter([this](const QString& Name, bool, int RunID) {
            threadStarts_ << Name + QLatin1Char('/') + QString::number(RunID);
            return true;
        });
        jobs_.SetRunThreadBusy([](const QString&, QByteArray&) { return false; });
        jobs_.SetRunThreadAbort([](const QString&) { return false; });
    }
    void TearDown() override {
        // The holder looks for its stop file beside the record, so it has to end while that folder
        // still exists. Otherwise it would hold the mutex for up to a minute.
        StopHolder();
        // The close hook and the mutex folder are set through free functions and are not tied to
        // the fixture, so they are reset for the next test.
        SetRealtimeInfoClose(nullptr);
        SetNamedMutexFolder(QString());
        SchedulerFixture::TearDown();
    }
    static void AdvanceTestClock(double Seconds) { TestNow() = TestNow().load() + Seconds * kSecond; }

    // The grid has one row more than there are entries: entry 0 shows in row 1, entry 1 in row 2.
    void SetSchedEntries(const std::vector<TScheduledProfile>& Entries) {
        SetEntries(sched_, Entries);
        grid_.SetRowCount(static_cast<int>(Entries.size()) + 1);
    }
    // The three fixed flags stay false. A test that needs the third one, for the thread runner,
    // calls AddProcessW itself.
    bool Start(const QString& Name, int SchedIndex, bool Manual, int RunID, tSyncProfileBase* Profile = nullptr,
               bool UserEnvVars = false, bool MightBeRealtime = false) {
        return jobs_.AddProcessW(Name, Profile, SchedIndex, Manual, false, false, false, UserEnvVars, MightBeRealtime,
                                 RunID);
    }
    // The arguments the stand-in received, without the uid line; empty until it recorded.
    QStringList RecordedArgs(int WaitMs = 10000) {
        // Waits in real time for the file to appear. A record left by an earlier job would satisfy
        // this at once, so tests that start several jobs delete it in between.
        for (int waited = 0; !QFile::exists(record_) && waited < WaitMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QFile f(record_);
        // After a timeout the list is empty, which callers turn into a failure by checking its
        // size or content.
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("uid="))) lines.removeFirst();
        return lines;
    }
    // Starts the stand-in directly so that it holds the job mutex of Name.
    void HoldElsewhere(const QString& Name) {
        // The mode stays at "hold" for processes started later in the same test, since SetUp alone
        // puts it back to "exit:0".
        qputenv("QUORVANTA_FAKE_SERVICE_MODE", "hold");
        holder_ = StartProcessArgv({QStringLiteral(QUORVANTA_FAKE_SERVICE), QStringLiteral("/RUNX=") + Name},
                                   QString(), TChildChannels::None, false);
        ASSERT_NE(holder_, NoProcessHandle);
        // An ASSERT in a helper leaves the helper and not the test; the test goes on with the
        // failure recorded.
        ASSERT_FALSE(RecordedArgs().isEmpty());
        // With the holder's own record gone, a record seen later can only come from a job that the
        // tested code started.
        QFile::remove(record_);
    }
    // Does nothing without a holder, so a test may call it itself and TearDown may call it again.
    void StopHolder() {
        if (holder_ == NoProcessHandle) return;
        QFile stop(record_ + QStringLiteral(".stop"));
        stop.open(QIODevice::WriteOnly);
        stop.close();
        // The stop file must stay until the process has ended. The holder looks for it every 20 ms
        // and, if it were deleted too early, would go on for its full minute.
        WaitForExit(holder_);
        CloseProcessHandle(holder_);
        holder_ = NoProcessHandle;
        QFile::remove(record_ + QStringLiteral(".stop"));
    }
    // Waits about 20 seconds at most (2000 times 10 ms). A process that is still running then
    // gives STILL_ACTIVE, so a caller that cares compares the result with the status it expects.
    static uint32_t WaitForExit(intptr_t Process) {
        uint32_t code = STILL_ACTIVE;
        for (int i = 0; i < 2000 && GetExitCodeProcess(Process, code) && code == STILL_ACTIVE; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return code;
    }
    // One supervision pass Seconds after the job started.
    void SuperviseAt(TDateTime Started, double Seconds) {
        // The time is set from Started and not added to the current time, so pauses and earlier
        // passes do not shift the moments a test names.
        TestNow() = Started + Seconds * kSecond;
        jobs_.CheckRunningProcesses();
    }

    QTemporaryDir mutexes_;
    QString record_;
    TColumnStore grid_;
    TJobHost host_;
    TRecordingJobHub hub_;
    // The order of these members matters: jobs_ takes the address of hub_, and sched_ takes host_,
    // grid_ and jobs_. Members are destroyed in reverse, so the scheduler goes before the objects
    // it refers to.
    TSchedulerJobs jobs_{&hub_};
    TdmScheduler sched_{host_, &grid_, &jobs_};
    QStringList threadStarts_;
    intptr_t holder_ = NoProcessHandle;
};

}  // namespace

// The name holds a quote and a percent sign, which become %22 and %25. The text a"b%c therefore
// arrives as the single word a%22b%25c.
TEST_F(JobStartingTest, CommandLine_OneWordPerPartWithTheNameEncoded) {
    struct TCase {
        bool Manual, Ini;
        QStringList Extra;
    };
    const QString iniPath = SettingsIniPath();
    // The first case uses the registry mark and gets neither extra switch. In the second, /I comes
    // from the manual start and /INI= from the settings path; AFullRunNeedsNoFile shows /INI=
    // alone for a start that is not manual.
    for (const TCase& c : {TCase{false, false, {}}, TCase{true, true, {QStringLiteral("/I"), QStringLiteral("/INI=") + iniPath}}}) {
        SCOPED_TRACE(c.Manual);
        QFile::remove(record_);
        SetSettingsIniPath(c.Ini ? iniPath : SettingsRegistryMark);
        // Five seconds take the second start well past the half second that is kept between job
        // processes.
        AdvanceTestClock(5);
        const QString name = QStringLiteral("a\"b%c");
        const bool started = Start(name, -1, c.Manual, 7);
        // Put back before the ASSERT, so a failed start does not leave the registry mark set.
        SetSettingsIniPath(iniPath);
        ASSERT_TRUE(started);
        const QStringList expected = QStringList{QStringLiteral("/RUNX=a%22b%25c"), QStringLiteral("/M"),
                                                 QStringLiteral("/P"), QStringLiteral("/ID=7")} +
                                     c.Extra;
        EXPECT_EQ(RecordedArgs(), expected);
        // The log shows the encoded name in quotes, while the process receives it without them.
        EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" /RUNX=\"a%22b%25c\" /M /P /ID=7")));
        ASSERT_EQ(jobs_.RunningCount(), 1);
        const TRunningProcessRec r = jobs_.RunningProcessesCopy()[0];
        EXPECT_EQ(r.ProfileNameW, name);
        EXPECT_EQ(r.RunID, 7);
        ASSERT_NE(r.Process, 0);
        EXPECT_EQ(WaitForExit(r.Process), 0u);
        // The end of the process does not take the entry out of the list by itself; removal by
        // name and run ID does.
        jobs_.RemoveRunningProcessW(name, 7);
        EXPECT_EQ(jobs_.RunningCount(), 0);
        EXPECT_TRUE(threadStarts_.isEmpty());
    }
}

TEST_F(JobStartingTest, CommandLine_DebugSwitchShowsTheJob) {
    qputenv("QUORVANTADEBUG", "1");
    ASSERT_TRUE(Start(QStringLiteral("Dbg"), -1, false, 3));
    // Unset before the next ASSERT can leave the test.
    qunsetenv("QUORVANTADEBUG");
    const QStringList args = RecordedArgs();
    // The sixth argument is /INI=, because the settings path is in use. /SHOW stands between it
    // and /ID.
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args[4], QStringLiteral("/SHOW"));
    WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
}

TEST_F(JobStartingTest, Placement_UserEnvironmentVariablesKeepTheJobOnARunThread) {
    // Asks for a separate process, which the user environment variables must outweigh.
    sched_.UseSeparateProcess = true;
    ASSERT_TRUE(Start(QStringLiteral("Env"), -1, false, 11, nullptr, true));
    EXPECT_EQ(threadStarts_, QStringList{QStringLiteral("Env/11")});
    EXPECT_FALSE(QFile::exists(record_));
    // A job on a run thread is listed as running just like one with its own process.
    EXPECT_EQ(jobs_.RunningCount(), 1);
}

TEST_F(JobStartingTest, Placement_RunningElsewhereIsNotStartedAgain) {
    HoldElsewhere(QStringLiteral("Held"));
    EXPECT_FALSE(Start(QStringLiteral("Held"), -1, false, 0));
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Not Starting Held because it is running.")));
    EXPECT_EQ(jobs_.RunningCount(), 0);
    // HoldElsewhere deleted its own record, so a file here would mean that a second process had
    // been started.
    EXPECT_FALSE(QFile::exists(record_));
}

TEST_F(JobStartingTest, Placement_AnUnusableMutexFolderIsLoggedAndTheJobStartsToReportIt) {
    // A runtime folder that others may enter is not private: no job mutex can be taken there.
    const QString open = dir_.filePath(QStringLiteral("open-runtime"));
    ASSERT_TRUE(QDir().mkpath(open));
    // mkpath applies the umask, so the mode is set explicitly. With 0755 others can enter the
    // folder, whatever the umask is.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    SetNamedMutexFolder(open + QLatin1Char('/'));
    const bool started = Start(QStringLiteral("Unusable"), -1, false, 4);
    // The private folder is put back before the first check, so a failing check cannot leave the
    // open one in place.
    SetNamedMutexFolder(mutexes_.path() + QLatin1Char('/'));
    EXPECT_TRUE(started);
    EXPECT_FALSE(TimerLogText().contains(QStringLiteral(" Not Starting Unusable because it is running.")));
    EXPECT_TRUE(TimerLogText().contains(
        QStringLiteral(" Job mutex of Unusable could not be checked: the job mutex could not be taken: the program's "
                       "private runtime folder cannot be used")))
        << TimerLogText().toStdString();
    // The job's own run meets the same failure and reports it: the job was handed on.
    EXPECT_EQ(RecordedArgs().value(0), QStringLiteral("/RUNX=Unusable"));
    for (const TRunningProcessRec& r : jobs_.RunningProcessesCopy()) WaitForExit(r.Process);
}

// Each pause adds 0.1 seconds, so a wait for half a second ends at about 0.5 or 0.6. The limit of
// 0.8 leaves room for a step or two, and 1e-9 allows for rounding when tenths are added to a clock
// value.
TEST_F(JobStartingTest, Placement_JobProcessesStartHalfASecondApart) {
    ASSERT_TRUE(Start(QStringLiteral("First"), -1, false, 1));
    const TDateTime first = TestNow();
    WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
    // Without this the wait below would be satisfied by the first job's record.
    QFile::remove(record_);
    ASSERT_TRUE(Start(QStringLiteral("Second"), -1, false, 2));
    EXPECT_GE(TestNow().load() - first, 0.5 * kSecond - 1e-9);
    EXPECT_LT(TestNow().load() - first, 0.8 * kSecond);
    // Called for its wait alone: it gives the second process time to write its record before the
    // test ends.
    RecordedArgs();
    for (const TRunningProcessRec& r : jobs_.RunningProcessesCopy()) WaitForExit(r.Process);
}

namespace {

// Adds a folder-mode monitor that is returned for any profile name and starts with three queued
// changes. Each test alters the queue, the full-run flag or the closing of the file before it
// starts the job.
class RealtimeJobTest : public JobStartingTest {
protected:
    void SetUp() override {
        JobStartingTest::SetUp();
        profile_.MonitorChanges = true;
        profile_.RealtimeFolderMode = true;
        jobs_.SetMonitorLookup([this](const QString&, bool& FolderMode) {
            FolderMode = true;
            return &monitor_;
        });
        monitor_.AddToQueue(QStringLiteral("sub/one.txt"), 1, false, start_, kNoRealTimeTrigger);
        monitor_.AddToQueue(QStringLiteral("two"), 3, true, start_ + kSecond, kNoRealTimeTrigger);
        // The three changes differ in action, side and time, and this name is not ASCII. Mixed-up
        // fields or a wrong text encoding would therefore show when the file is read back.
        monitor_.AddToQueue(QStringLiteral("Ä/drei"), 2, false, start_ + 2 * kSecond, kNoRealTimeTrigger);
    }
    TSchedTestProfile profile_{QStringLiteral("RT")};
    TCheckNetworkThread monitor_;
};

}  // namespace

TEST_F(RealtimeJobTest, QueuedChangesTravelInAPrivateFile) {
    ASSERT_TRUE(Start(QStringLiteral("RT"), -1, false, 4, &profile_, false, true));
    const QStringList args = RecordedArgs();
    // /RTF= comes sixth, after /RUNX=, /M, /P, /ID= and /INI=.
    ASSERT_EQ(args.size(), 6);
    ASSERT_TRUE(args[5].startsWith(QStringLiteral("/RTF=")));
    const QString file = args[5].mid(5);
    EXPECT_EQ(QFileInfo(file).absolutePath() + QLatin1Char('/'), NamedMutexFolder());
    EXPECT_TRUE(file.endsWith(QStringLiteral(".$$$")));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a private file would not pass as one.
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw text is read first, because ReadRealtimeInfoFile below deletes the file.
    const QByteArray text = f.readAll();
    f.close();
    EXPECT_EQ(text.count("\r\n"), 12);
    // The changes now live in the file alone; they leave the queue once it has been written.
    EXPECT_EQ(monitor_.GetNumberOfChanges(), 0);
    const std::vector<TNotifyRec> back = ReadRealtimeInfoFile(file);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].FileName, QStringLiteral("Ä/drei"));
    EXPECT_TRUE(back[1].isRight);
    EXPECT_EQ(back[1].Action, 3u);
    EXPECT_FALSE(QFile::exists(file));
    WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
}

TEST_F(RealtimeJobTest, NothingQueuedStartsNothing) {
    // This takes out all three changes. As no full run is asked for either, the start is refused:
    // no process, no run thread and no list entry.
    monitor_.DeleteChangesUpTo(3);
    EXPECT_FALSE(Start(QStringLiteral("RT"), -1, false, 4, &profile_, false, true));
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Not Starting RT because there is nothing to do (realtime).")));
    EXPECT_EQ(jobs_.RunningCount(), 0);
    EXPECT_TRUE(threadStarts_.isEmpty());
    EXPECT_FALSE(QFile::exists(record_));
}

TEST_F(RealtimeJobTest, AFailingCloseKeepsTheChangesQueued) {
    // The descriptor is really closed, so none leaks, and then a failure is reported. errno is set
    // after ::close because that call may change it.
    SetRealtimeInfoClose([](int Fd) {
        ::close(Fd);
        errno = EIO;
        return -1;
    });
    ASSERT_TRUE(Start(QStringLiteral("RT"), -1, false, 4, &profile_, false, true));
    // The changes must not leave the queue before the file is known to be complete, or a failed
    // write would lose them.
    EXPECT_EQ(monitor_.GetNumberOfChanges(), 3);
    // Without its file the job runs here, where it reads the queue itself.
    EXPECT_EQ(threadStarts_, QStringList{QStringLiteral("RT/4")});
    EXPECT_FALSE(QFile::exists(record_));
    // The file that could not be completed is deleted and not left in the folder.
    EXPECT_TRUE(QDir(NamedMutexFolder()).entryList({QStringLiteral("*.$$$")}, QDir::Files).isEmpty());
}

TEST_F(RealtimeJobTest, AFullRunNeedsNoFile) {
    // A full run does not depend on single changes, so the job gets no /RTF= and the three changes
    // stay queued.
    monitor_.NeedCompleteRunFlagForProfile = true;
    ASSERT_TRUE(Start(QStringLiteral("RT"), -1, false, 4, &profile_, false, true));
    const QStringList args = RecordedArgs();
    ASSERT_EQ(args.size(), 5);
    EXPECT_TRUE(args[4].startsWith(QStringLiteral("/INI=")));
    EXPECT_EQ(monitor_.GetNumberOfChanges(), 3);
    WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
}

TEST_F(JobStartingTest, Supervision_AJobThatEndedSilentlyGoesAfterAMinuteWithoutEmail) {
    SetSchedEntries({Entry(QStringLiteral("Quiet"), start_ + 1)});
    const TDateTime started = TestNow();
    ASSERT_TRUE(Start(QStringLiteral("Quiet"), 0, false, 9));
    WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
    // Bit 0 of schFlags is set while the entry's job is listed as running and cleared when the job
    // is removed.
    EXPECT_EQ(sched_.SchedProfiles[0].schFlags & 1, 1);
    // The process has ended and its mutex is free, yet at 50 seconds the entry stays. At 61 it
    // goes, with a log line but no email, since the job is over and not stuck.
    SuperviseAt(started, 50);
    EXPECT_EQ(jobs_.RunningCount(), 1);
    SuperviseAt(started, 61);
    EXPECT_EQ(jobs_.RunningCount(), 0);
    EXPECT_TRUE(host_.Emails.isEmpty());
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" Job has terminated: Quiet")));
    EXPECT_EQ(sched_.SchedProfiles[0].schFlags & 1, 0);
    EXPECT_EQ(host_.ProfileListUpdates, 1);
}

// The job mutex is held, so the job looks alive although it sends nothing. The ten minutes pass on
// the test clock, so the holder's one real minute is enough.
TEST_F(JobStartingTest, Supervision_ASilentLiveJobIsEnquiredAndFailsAfterTenMinutes) {
    struct TCase {
        QByteArray Previous, Failed;
    };
    // The failure text takes up the previous result: an empty one gives "not started", and "Done"
    // gives "FAILED (Done)".
    for (const TCase& c : {TCase{"", "FAILED (not started)"}, TCase{"Done", "FAILED (Done)"}}) {
        SCOPED_TRACE(c.Failed.toStdString());
        hub_.Sent.clear();
        host_.Emails.clear();
        jobs_.LastCheckRunningProcesses = 0;
        SetSchedEntries({Entry(QStringLiteral("Other"), start_ + 1), Entry(QStringLiteral("Mute"), start_ + 1)});
        sched_.SchedProfiles[1].schLastRunResultUTF8 = c.Previous;
        // Entry 1 shows in row 2. The first case leaves its failure text there, which would break
        // the check for an empty cell below.
        grid_.SetCellText(3, 2, QString());
        HoldElsewhere(QStringLiteral("Mute"));
        AdvanceTestClock(1);
        const TDateTime started = TestNow();
        jobs_.AddRunningProfileW(QStringLiteral("Mute"), started, started, 1, 21, false);
        // The first pass after more than a minute sends an enquiry and leaves the cell alone. The
        // notice appears with the next pass: 76 seconds give 00:01:16.
        SuperviseAt(started, 65);
        EXPECT_EQ(grid_.GetCellText(3, 2), QString());
        EXPECT_EQ(hub_.Count(mcEnquiry), 1);
        SuperviseAt(started, 76);
        EXPECT_EQ(grid_.GetCellText(3, 2), QStringLiteral("No contact for 00:01:16") + QChar(1) +
                                               QStringLiteral("Waiting up to 10 minutes"));
        EXPECT_EQ(hub_.Count(mcEnquiry), 1);
        // The passes run from 87 to 593 seconds, 11 apart. Nine enquiries fit one at 65 and then
        // one at every sixth pass, 66 seconds apart: 131, 197 and so on up to 593.
        for (int s = 87; s <= 597; s += 11) SuperviseAt(started, s);
        EXPECT_EQ(jobs_.RunningCount(), 1);
        EXPECT_EQ(hub_.Count(mcEnquiry), 9);
        EXPECT_TRUE(host_.Emails.isEmpty());
        // The first pass beyond 600 seconds gives the job up. The result goes to the entry, the
        // grid, one email and a final completed progress message.
        SuperviseAt(started, 608);
        EXPECT_EQ(jobs_.RunningCount(), 0);
        EXPECT_EQ(sched_.SchedProfiles[1].schLastRunResultUTF8, c.Failed);
        EXPECT_EQ(grid_.GetCellText(3, 2), QString::fromUtf8(c.Failed));
        ASSERT_EQ(host_.Emails.size(), 1);
        EXPECT_TRUE(host_.Emails[0].contains(QStringLiteral(" No Contact With Process Mute, considering halted.")));
        ASSERT_FALSE(hub_.Sent.empty());
        EXPECT_EQ(hub_.Sent.back().Cmd, mcProgress);
        EXPECT_TRUE(hub_.Sent.back().Completed);
        EXPECT_EQ(hub_.Sent.back().Text, QString::fromUtf8(c.Failed));
        EXPECT_EQ(hub_.Sent.back().Target, -2);
        // The next case starts a holder for the same name, so this one must have released the
        // mutex first.
        StopHolder();
    }
}

TEST_F(JobStartingTest, Registration_LateRegistrationOfAnEndedRunIsIgnored) {
    struct TCase {
        double After;
        int RunID;
        bool Registered;
    };
    // Run 5 has just ended. Ten seconds later a registration with the same ID is ignored, while
    // run 6 is accepted at that moment. After 31 seconds run 5 is accepted again.
    for (const TCase c : {TCase{10, 5, false}, TCase{10, 6, true}, TCase{31, 5, true}}) {
        SCOPED_TRACE(c.After);
        const TDateTime t = TestNow();
        jobs_.AddRunningProfileW(QStringLiteral("Late"), t, t, -1, 5, false);
        jobs_.RemoveRunningProcessW(QStringLiteral("Late"), 5);
        ASSERT_EQ(jobs_.RunningCount(), 0);
        TestNow() = t + c.After * kSecond;
        jobs_.AddRunningProfileW(QStringLiteral("Late"), TestNow(), TestNow(), -1, c.RunID, true);
        EXPECT_EQ(jobs_.RunningCount(), c.Registered ? 1 : 0);
        EXPECT_EQ(TimerLogText().contains(
                      QStringLiteral(" AddRunningProfile: Late, Ignoring blocked profile which may have just ended.")),
                  !c.Registered);
        // A run ID of 0 removes the entry whatever its own run ID is.
        jobs_.RemoveRunningProcessW(QStringLiteral("Late"), 0);
        // The log is switched off, deleted and opened afresh, so the message of one case is not
        // found in the next.
        ConfigureTimerLog(QString(), 0);
        QFile::remove(dir_.filePath(QStringLiteral("timer.log")));
        ConfigureTimerLog(dir_.filePath(QStringLiteral("timer.log")), 10);
        // Moves past the time in which run 5 is ignored, or the next case's first registration
        // would be dropped.
        TestNow() = TestNow().load() + 60 * kSecond;
    }
}

TEST_F(JobStartingTest, Registration_RemovalMovesTheLastEntryAndASecondRegistrationReplaces) {
    const TDateTime t = TestNow();
    for (int i = 1; i <= 3; ++i) jobs_.AddRunningProfileW(QStringLiteral("J%1").arg(i), t, t, -1, i, false);
    // The gap is filled with the last entry, so J1, J2, J3 becomes J3, J2. An index is therefore
    // not valid across a removal.
    jobs_.RemoveRunningProcessW(QStringLiteral("J1"), 1);
    std::vector<TRunningProcessRec> list = jobs_.RunningProcessesCopy();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ProfileNameW, QStringLiteral("J3"));
    EXPECT_EQ(list[1].ProfileNameW, QStringLiteral("J2"));
    // A message of an older run leaves the entry alone.
    jobs_.RemoveRunningProfile(1, -1, false, 99);
    EXPECT_EQ(jobs_.RunningCount(), 2);
    // The same name with a new run ID takes over the existing place: J2 stays at index 1 and the
    // list does not grow.
    jobs_.AddRunningProfileW(QStringLiteral("J2"), t, t, -1, 8, false);
    list = jobs_.RunningProcessesCopy();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(jobs_.FindRunningProcessW(QStringLiteral("J2")), 1);
    EXPECT_EQ(list[1].RunID, 8);
}

TEST_F(JobStartingTest, Failure_AMissingProgramIsReportedAsTheLastResult) {
    SetSchedEntries({Entry(QStringLiteral("Missing"), start_ + 1)});
    // The folder does not exist either, so the program cannot be started at all.
    jobs_.SetServiceProgram(dir_.filePath(QStringLiteral("no-such-folder/quorvanta-service")));
    EXPECT_FALSE(Start(QStringLiteral("Missing"), 0, false, 12));
    EXPECT_EQ(jobs_.RunningCount(), 0);
    // The same report must reach the stored settings, the entry, the grid, the hub and the log, so
    // the text read here is the measure for the others.
    const QString report = QString::fromUtf8(ReadSettingAnsi("rep_Missing", "Reports"));
    EXPECT_TRUE(report.startsWith(QStringLiteral("Cannot start:"))) << report.toStdString();
    // A reason has to follow the prefix.
    EXPECT_GT(report.size(), QStringLiteral("Cannot start:").size());
    EXPECT_EQ(QString::fromUtf8(sched_.SchedProfiles[0].schLastRunResultUTF8), report);
    EXPECT_EQ(grid_.GetCellText(3, 1), report);
    EXPECT_EQ(sched_.SchedProfiles[0].schFlags & 1, 0);
    ASSERT_EQ(hub_.Sent.size(), 1u);
    EXPECT_EQ(hub_.Sent[0].Cmd, mcProgress);
    EXPECT_TRUE(hub_.Sent[0].Completed);
    EXPECT_EQ(hub_.Sent[0].Target, -1);
    EXPECT_EQ(hub_.Sent[0].RunID, 12);
    EXPECT_TRUE(hub_.Sent[0].Text.endsWith(QChar(1) + report));
    EXPECT_TRUE(TimerLogText().contains(QStringLiteral(" failed, Error=Cannot start:")));
}

TEST_F(JobStartingTest, Failure_OffTheGuiThreadRaises) {
    std::string what;
    // The exception is caught inside the thread, because one that leaves a thread function ends
    // the program. join() comes before what is read, so the two threads do not touch it at once.
    std::thread([&] {
        try {
            Start(QStringLiteral("X"), -1, false, 1);
        } catch (const std::exception& e) {
            what = e.what();
        }
    }).join();
    EXPECT_EQ(what, "AddProcessW must be in main thread");
}

TEST(JobSilenceTextTest, HoursMinutesSecondsAndDays) {
    struct TCase {
        double Seconds;
        const char* Text;
    };
    // The last case is one day and 61 seconds, which gives "1d 00:01:01". The products with
    // kSecond may lie slightly below a whole second, so cutting off the fraction could show one
    // second too few.
    for (const TCase c : {TCase{72, "00:01:12"}, TCase{3 * 3600 + 5, "03:00:05"}, TCase{86400 + 61, "1d 00:01:01"}})
        EXPECT_EQ(JobSilenceText(c.Seconds * kSecond), QString::fromLatin1(c.Text));
}

// The runner's answer decides. If it takes the job, the job is listed without a process; if it
// already has the profile, the call returns false and lists nothing; otherwise a new process is
// started with /T as its last argument.
TEST_F(JobStartingTest, ThreadRunner_HandsTheJobOnOrStartsOne) {
    struct TCase {
        const char* What;
        bool RunnerStarts, RunnerHasIt, Result, ProcessStarted;
        int Running;
    };
    host_.MaxThreads = 3;
    for (const TCase c : {TCase{"runner took it", true, false, true, false, 1},
                          TCase{"runner already has it", false, true, false, false, 0},
                          TCase{"new runner", false, false, true, true, 1}}) {
        SCOPED_TRACE(c.What);
        QFile::remove(record_);
        AdvanceTestClock(5);
        hub_.RunnerStarts = c.RunnerStarts;
        hub_.RunnerHasIt = c.RunnerHasIt;
        hub_.RunnerRequests.clear();
        hub_.Sent.clear();
        // Called directly because the flag that Start fixes at false has to be true here.
        EXPECT_EQ(jobs_.AddProcessW(QStringLiteral("Par"), nullptr, -1, false, false, false, true, false, false, 31),
                  c.Result);
        EXPECT_EQ(hub_.RunnerRequests, QStringList{QStringLiteral("Par/3/31")});
        EXPECT_EQ(jobs_.RunningCount(), c.Running);
        if (c.ProcessStarted) {
            const QStringList args = RecordedArgs();
            ASSERT_FALSE(args.isEmpty());
            EXPECT_EQ(args.last(), QStringLiteral("/T"));
            WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
        } else {
            EXPECT_FALSE(QFile::exists(record_));
        }
        // A runner that has the profile already is no failure: nothing is reported.
        EXPECT_EQ(ReadSettingAnsi("rep_Par", "Reports"), QByteArray());
        EXPECT_TRUE(hub_.Sent.empty());
        jobs_.RemoveRunningProcessW(QStringLiteral("Par"), 0);
    }
}

TEST_F(JobStartingTest, Supervision_CancelledJobsGoAfterAMinuteAndBusyRunThreadsCountAsContact) {
    // "Stop" looks alive through another process, and "Busy" through a mutex that this test holds
    // itself until it ends.
    HoldElsewhere(QStringLiteral("Stop"));
    const TDateTime started = TestNow();
    jobs_.AddRunningProfileW(QStringLiteral("Stop"), started, started, -1, 41, false);
    jobs_.AddRunningProfileW(QStringLiteral("Busy"), started, started, -1, 42, false);
    std::unique_ptr<TNamedMutex> busyMutex;
    ASSERT_TRUE(CreateJobMutex(QStringLiteral("Busy"), busyMutex));
    // The status text is set for any name, but true is returned for "Busy" alone, so "Stop" gets
    // no contact from it.
    jobs_.SetRunThreadBusy([](const QString& Name, QByteArray& Status) {
        Status = "copying";
        return Name == QStringLiteral("Busy");
    });
    // Besides sending the stop message, this shortens the patience from ten minutes to one: the
    // job is still listed at 55 seconds and gone at 66.
    jobs_.CancelParallelProfileW(QStringLiteral("Stop"));
    ASSERT_EQ(hub_.Count(mcStopProfile), 1);
    EXPECT_EQ(hub_.Sent.back().Name, QStringLiteral("Stop"));
    SuperviseAt(started, 55);
    EXPECT_EQ(jobs_.RunningCount(), 2);
    SuperviseAt(started, 66);
    ASSERT_EQ(jobs_.RunningCount(), 1);
    EXPECT_EQ(jobs_.RunningProcessesCopy()[0].ProfileNameW, QStringLiteral("Busy"));
    // The busy run thread renewed the contact at the time of this very pass, so "Busy" is kept
    // although it sent no message.
    EXPECT_NEAR(jobs_.RunningProcessesCopy()[0].LastContact, started + 66 * kSecond, 1e-9);
    bool progress = false;
    for (const THubMessage& m : hub_.Sent)
        progress |= m.Cmd == mcProgress && m.Name == QStringLiteral("Busy") && m.Text == QStringLiteral("Running (copying)") &&
                    !m.Completed;
    EXPECT_TRUE(progress);
    // A cancelled job that still holds its mutex is reported by email as halted.
    ASSERT_EQ(host_.Emails.size(), 1);
    EXPECT_TRUE(host_.Emails[0].contains(QStringLiteral("Process Stop, considering halted.")));
}

// Each case sets up one profile and checks the answer, the noPrompt result and the question shown.
// An empty Warning means that no question may be asked.
TEST_F(JobStartingTest, ServiceCheck_ProfilesThatNeedAUserStayInBackgroundMode) {
    struct TCase {
        const char* What;
        std::function<void(TSchedTestProfile&)> Set;
        bool Manual, Result, NoPrompt;
        const char* Warning;
    };
    host_.ViaService = true;
    const std::vector<TCase> cases{
        {"plain", [](TSchedTestProfile&) {}, true, true, true, ""},
        {"mirror that deletes",
         [](TSchedTestProfile& p) {
             p.UA_DeleteFiles = true;
             p.ExactMirrorDeletes = true;
         },
         true, false, true, "Enable Special Safety Warnings..."},
        {"shutdown after manual run", [](TSchedTestProfile& p) { p.ShutDownWhenRunUnattended = true; }, true, false,
         false, "you chose the shutdown for unattended runs."},
        {"shutdown only when scheduled", [](TSchedTestProfile& p) { p.ShutDownWhenRunViaScheduler = true; }, true,
         true, true, ""},
        {"password prompt", [](TSchedTestProfile& p) { p.StoredRightPath = QStringLiteral("ftp://host/dir"); }, false,
         false, false, "it needs to display a password prompt."},
        {"full login", [](TSchedTestProfile& p) { p.StoredRightPath = QStringLiteral("ftp://me:pw@host/dir"); },
         false, true, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSchedTestProfile p(QStringLiteral("S"));
        c.Set(p);
        questions_.Questions.clear();
        // Starts at false, so a result of true must have been set by the call.
        bool noPrompt = false;
        EXPECT_EQ(jobs_.CanStartViaService(&p, c.Manual, true, noPrompt), c.Result);
        EXPECT_EQ(noPrompt, c.NoPrompt);
        if (*c.Warning) {
            ASSERT_EQ(questions_.Questions.size(), 1u);
            EXPECT_TRUE(questions_.Questions[0].Msg.contains(QString::fromUtf8(c.Warning)))
                << questions_.Questions[0].Msg.toStdString();
        } else {
            EXPECT_TRUE(questions_.Questions.empty());
        }
    }
}

TEST_F(JobStartingTest, Supervision_AnEndedJobProcessGoesAfterAMinuteEvenWhileItsNameIsHeld) {
    const TDateTime started = TestNow();
    ASSERT_TRUE(Start(QStringLiteral("Twice"), -1, false, 51));
    // The job's own process has ended before supervision begins; the mutex taken below belongs to
    // a different process.
    EXPECT_EQ(WaitForExit(jobs_.RunningProcessesCopy()[0].Process), 0u);
    QFile::remove(record_);
    // Something else runs the profile now, so only the ended process tells that this job is over.
    HoldElsewhere(QStringLiteral("Twice"));
    SuperviseAt(started, 55);
    EXPECT_EQ(jobs_.RunningCount(), 1);
    // The held name does not buy the job ten minutes, since its known process has ended. It goes
    // after one minute, but as a halted job with an email and not as one that terminated.
    SuperviseAt(started, 66);
    EXPECT_EQ(jobs_.RunningCount(), 0);
    EXPECT_FALSE(TimerLogText().contains(QStringLiteral(" Job has terminated: Twice")));
    ASSERT_EQ(host_.Emails.size(), 1);
    EXPECT_TRUE(host_.Emails[0].contains(QStringLiteral("Process Twice, considering halted.")));
}

TEST_F(JobStartingTest, RunIDs_ComeFromTheSchedulersCounterAndStayPositive) {
    struct TCase {
        int64_t Counter;
        int32_t RunID;
    };
    // The next ID is the counter plus one within 31 bits. After 0x7FFFFFFF the sum would be
    // negative as a signed number, and after 0xFFFFFFFF it would wrap to 0, which means "no ID
    // yet"; both start again at 1.
    for (const TCase c : {TCase{0, 1}, TCase{41, 42}, TCase{0x7FFFFFFE, 0x7FFFFFFF}, TCase{0x7FFFFFFF, 1},
                          TCase{0xFFFFFFFF, 1}}) {
        SCOPED_TRACE(c.Counter);
        sched_.RunIDCounter = c.Counter;
        EXPECT_EQ(jobs_.NewRunID(), c.RunID);
        // The counter is written back as well: its low 32 bits equal the ID just given out.
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(sched_.RunIDCounter)), c.RunID);
    }
    // A run ID of 0 asks for a new one.
    sched_.RunIDCounter = 9;
    // "Pre" takes index 0, so the job started next is found at index 1. Its ID of 10 comes from
    // the counter 9.
    jobs_.AddRunningProfileW(QStringLiteral("Pre"), TestNow(), TestNow(), -1, 1, false);
    ASSERT_TRUE(Start(QStringLiteral("Fresh"), -1, false, 0));
    EXPECT_EQ(RecordedArgs().value(3), QStringLiteral("/ID=10"));
    WaitForExit(jobs_.RunningProcessesCopy()[1].Process);
}

// User variables, an unusable service program or a monitor outside folder mode keep the job on a
// run thread. A profile without monitoring and a folder-mode monitor that wants a full run get a
// process.
TEST_F(JobStartingTest, Placement_WhereAJobRuns) {
    struct TCase {
        const char* What;
        bool UserEnvVars, ServiceCapable, MightBeRealtime, WithProfile, Monitoring, FolderMode, HasMonitor;
        bool InThread;
    };
    TCheckNetworkThread monitor;
    for (const TCase c : {TCase{"user variables", true, true, false, false, false, false, false, true},
                          TCase{"no service program", false, false, false, false, false, false, false, true},
                          TCase{"monitored profile", false, true, true, true, true, false, false, true},
                          TCase{"monitor without profile", false, true, true, false, false, false, true, true},
                          TCase{"scheduled profile", false, true, false, true, false, false, false, false},
                          TCase{"folder-mode monitor, full run", false, true, true, false, false, true, true, false}}) {
        SCOPED_TRACE(c.What);
        QFile::remove(record_);
        threadStarts_.clear();
        AdvanceTestClock(5);
        host_.ServiceCapable = c.ServiceCapable;
        // The monitor's queue is empty. Without the full-run flag there would be nothing to do,
        // and a folder-mode start would be refused.
        monitor.NeedCompleteRunFlagForProfile = true;
        jobs_.SetMonitorLookup([&](const QString&, bool& FolderMode) -> TCheckNetworkThread* {
            FolderMode = c.FolderMode;
            return c.HasMonitor ? &monitor : nullptr;
        });
        TSchedTestProfile p(QStringLiteral("Where"));
        p.MonitorChanges = c.Monitoring;
        ASSERT_TRUE(Start(QStringLiteral("Where"), -1, false, 61, c.WithProfile ? &p : nullptr, c.UserEnvVars,
                          c.MightBeRealtime));
        EXPECT_EQ(threadStarts_.size(), c.InThread ? 1 : 0);
        if (!c.InThread) {
            EXPECT_FALSE(RecordedArgs().isEmpty());
            WaitForExit(jobs_.RunningProcessesCopy()[0].Process);
        }
        // Clears the entry whatever its ID, so the next pass does not find "Where" listed and
        // index 0 is the new job.
        jobs_.RemoveRunningProcessW(QStringLiteral("Where"), 0);
    }
}
