// The scheduler's smaller operations: finding entries, runs for a logged-on user, entries of
// profiles run by hand, the grid's action cell, a delayed start, and the scheduler's side of the
// inter-instance hub.
#include "scheduler_test_support.h"

#include "foundation/settings_store.h"
#include "scheduler/scheduler_hub_peer.h"
#include "scheduler/sync_comm.h"

#include <cmath>

namespace {

// Stands in for the job runner: nothing is started, and each request is written down so that a
// test can compare it as text. RunningCount and CheckIfRunning report an idle runner whatever was
// added before, so a test using this class cannot show how the scheduler treats a job still in
// progress.
class TRecordingJobs : public ISchedulerJobs {
public:
    QStringList Cancelled;
    QStringList Started;  // name, then the flags as 0/1 digits, then the index and the run ID
    bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                     bool ForceCommandLine, bool CanWarn, bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime,
                     int UseRunID) override {
        // Each arg call fills the lowest marker still left, so the order of the calls decides the
        // order of the digits, and %10 is read as one two-digit marker. Name goes in first, so a
        // name that itself held a marker such as %2 would shift everything after it.
        Started << QStringLiteral("%1 %2%3%4%5%6%7%8 %9 %10")
                       .arg(Name)
                       .arg(Profile != nullptr)
                       .arg(ManualStart)
                       .arg(ForceCommandLine)
                       .arg(CanWarn)
                       .arg(MayUseThreads)
                       .arg(UserEnvVars)
                       .arg(MightBeRealtime)
                       .arg(curschedidx)
                       .arg(UseRunID);
        return true;
    }
    int RunningCount() override { return 0; }
    void CheckRunningProcesses() override {}
    bool CheckIfRunning(const QString&) override { return false; }
    void CancelParallelProfileW(const QString& Name) override { Cancelled << Name; }
};

// Keeps the parallel progress that the base host drops, and lets a test choose what the scheduler
// hears when it asks whether an automatic restart is under way.
class TProgressHost : public TRecordingSchedulerHost {
public:
    std::vector<std::pair<QByteArray, int64_t>> Progress;
    bool ProcessingRestart = false;
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) override {
        Progress.emplace_back(Info.ProfileNameUTF8, PipeNum);
    }
    bool ProcessingAutoRestart() override { return ProcessingRestart; }
};

}  // namespace

// Both lookups must give the same index for the same name. "Grüße" has 5 characters but 7 UTF-8
// bytes, so it would expose a mix-up between the two forms. "alpha" and "Alph" rule out matching
// without case or by prefix, and a duplicate name yields the lower index.
TEST_F(SchedulerFixture, FindSchedProfile_MatchesExactNamesFirstEntryFirst) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("Alpha"), 0), Entry(QStringLiteral("Grüße"), 0), Entry(QStringLiteral("Alpha"), 0)});
    const std::vector<std::pair<QString, int>> cases = {{QStringLiteral("Alpha"), 0},
                                                        {QStringLiteral("Grüße"), 1},
                                                        {QStringLiteral("alpha"), -1},
                                                        {QStringLiteral("Alph"), -1},
                                                        {QString(), -1}};
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(s.FindSchedProfileW(name), expected) << name.toStdString();
        EXPECT_EQ(s.FindSchedProfileUTF8(name.toUtf8()), expected) << name.toStdString();
    }
}

// The entry is first due a day later, at start_ + 1. RunUserProfile pulls it forward to start_ and
// marks it for the user's environment, and the next timer tick then runs it and takes the mark
// away again.
TEST_F(SchedulerFixture, RunUserProfile_RunsTheEntryWithTheUsersEnvironmentOnce) {
    TSchedTestProfile stored(QStringLiteral("User"));
    MakeHourly(stored, start_ + 1);
    StoreProfile(stored);
    TRecordingSchedulerHost host;
    TColumnStore grid;
    grid.SetColCount(5);
    grid.SetRowCount(2);
    TdmScheduler s(host, &grid);
    SetEntries(s, {Entry(QStringLiteral("User"), start_ + 1, start_ + 1)});
    s.StartScheduler(0);
    // Set to true by hand, so that the check below proves that RunUserProfile cleared it.
    s.NextRunOK = true;
    s.RunUserProfile(start_, QStringLiteral("User"), QStringLiteral("anna"), QStringLiteral("/home/anna"),
                     QStringLiteral("/home/anna/.local/share"), QStringLiteral("/home/anna/.config"), QString());
    EXPECT_FALSE(s.NextRunOK);
    EXPECT_TRUE(s.NeedToSendScheduledProfiles);
    EXPECT_EQ(s.SchedProfiles[0].schNextRun, start_);
    EXPECT_TRUE(s.SchedProfiles[0].schUserEnvVars);
    // Row 0 of the grid is not an entry: entry 0 is shown in row 1, and in general entry n in row
    // n + 1.
    EXPECT_EQ(grid.GetCellText(0, 1), TdmScheduler::NextRunCellText(start_));
    EXPECT_EQ(s._UserName, QStringLiteral("anna"));
    // _AppData takes the sixth argument, the .config folder, and not the .local/share folder
    // passed just before it.
    EXPECT_EQ(s._AppData, QStringLiteral("/home/anna/.config"));

    bool sawUserEnv = false;
    // The flag has to be read from inside the run, because the profile object is made during the
    // tick and the test holds no pointer to it. The script captures a local by reference, so it
    // must not be called after this test; TearDown removes it.
    TSchedTestProfile::Script() = [&](TSchedTestProfile& p) {
        sawUserEnv = p.UserEnvVars;
        return true;
    };
    s.Timer1Timer();
    ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
    EXPECT_TRUE(sawUserEnv);
    // The mark serves one run only. If it stayed set, a later run of the same entry would take on
    // the user's environment too.
    EXPECT_FALSE(s.SchedProfiles[0].schUserEnvVars);
}

// A profile started by hand gets an entry of its own at the end of the list, with both due times 0
// and flags of 1. The profile's last run, its left path and its report are carried over to the
// entry.
TEST_F(SchedulerFixture, AddManuallyRunningProfile_AppendsARunningEntry) {
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    SetEntries(s, {Entry(QStringLiteral("First"), start_)});
    struct TCase {
        const char* Report;
        const char* Stored;
    };
    // "First" holds index 0, so the two passes must return 1 and then 2; the list is not reset
    // between them.
    int expectedIndex = 1;
    // The report "Running" is a state and not a result, so it is stored as empty text, while "3
    // files copied" is kept word for word.
    for (const TCase c : {TCase{"Running", ""}, TCase{"3 files copied", "3 files copied"}}) {
        TSchedTestProfile p(QStringLiteral("Manual"));
        p.StoredLeftPath = QStringLiteral("/data/left");
        p.StoredRightPath = QStringLiteral("/backup/right");
        p.LastRun = start_ - 1;
        p.LastRunReport = QString::fromUtf8(c.Report);
        const int index = s.AddManuallyRunningProfile(&p);
        ASSERT_EQ(index, expectedIndex++);
        // Fetched again in each pass, since appending an entry may move the earlier ones in
        // memory.
        const TScheduledProfile& e = s.SchedProfiles[index];
        EXPECT_EQ(e.schProfileNameUTF8, QByteArray("Manual"));
        EXPECT_EQ(e.schNextRun, 0);
        EXPECT_EQ(e.schOrigNextRun, 0);
        EXPECT_EQ(e.schFlags, 1);
        EXPECT_EQ(e.schLastRun, start_ - 1);
        EXPECT_EQ(e.schLastRunResultUTF8, QByteArray(c.Stored));
        EXPECT_EQ(e.schLeftPathUTF8, QByteArray("/data/left"));
        // The locker keeps its own count of entries, which has to grow together with the list.
        EXPECT_EQ(s.SchedLocker.Count(), static_cast<int32_t>(s.SchedProfiles.size()));
    }
}

// ProfileAction takes an entry index, not a grid row: index 1 is "B", shown in row 2. Row 1 holds
// the same text beforehand, so clearing the wrong row or the whole column would be noticed.
TEST_F(SchedulerFixture, ProfileAction_ClearsTheActionCellAndCancelsTheJob) {
    TRecordingSchedulerHost host;
    TRecordingJobs jobs;
    TColumnStore grid;
    grid.SetColCount(5);
    grid.SetRowCount(3);
    TdmScheduler s(host, &grid, &jobs);
    SetEntries(s, {Entry(QStringLiteral("A"), 0), Entry(QStringLiteral("B"), 0)});
    grid.SetCellText(4, 2, QStringLiteral("[b]Cancel"));
    grid.SetCellText(4, 1, QStringLiteral("[b]Cancel"));
    s.ProfileAction(1);
    EXPECT_TRUE(grid.GetCellText(4, 2).isEmpty());
    EXPECT_EQ(grid.GetCellText(4, 1), QStringLiteral("[b]Cancel"));
    EXPECT_EQ(jobs.Cancelled, QStringList{QStringLiteral("B")});
}

// The clock stands at 12:00 and the scheduler may not act before 12:30. The three entries cover a
// missed time (09:00), a marker that is no real time, and a time already late enough (14:00),
// which has to stay as it is.
TEST_F(SchedulerFixture, DelayedStart_MovesEntriesDueBeforeItPastIt) {
    TSchedTestProfile stored(QStringLiteral("Hourly"));
    MakeHourly(stored, start_ - 3.0 / 24);
    StoreProfile(stored);
    const TDateTime until = start_ + 0.5 / 24;  // 12:30
    for (const bool restart : {false, true}) {
        // Host and scheduler are made anew in each pass, so times moved in the first pass cannot
        // leak into the second.
        TProgressHost host;
        host.ProcessingRestart = restart;
        TdmScheduler s(host, nullptr);
        SetEntries(s, {Entry(QStringLiteral("Hourly"), start_ - 3.0 / 24), Entry(QStringLiteral("Wait"), SPECIALTIMEWAITINGFORRESOURCE),
                       Entry(QStringLiteral("Later"), start_ + 2.0 / 24)});
        s.StartScheduler(until);
        EXPECT_EQ(s.InactiveUntil, until);
        const TDateTime moved = s.SchedProfiles[0].schNextRun;
        if (restart) {
            // During an automatic restart the missed entry is due as soon as the delay ends, at
            // 12:30, and does not wait for its next regular hour.
            EXPECT_EQ(moved, until);
        } else {
            // The hourly times fall on the full hour: 13:00 is the first one after 12:30.
            EXPECT_NEAR(moved, start_ + 1.0 / 24, 1e-6);
        }
        // An entry waiting for a resource is moved to the end of the delay in both cases, with or
        // without a restart.
        EXPECT_EQ(s.SchedProfiles[1].schNextRun, until);
        EXPECT_EQ(s.SchedProfiles[2].schNextRun, start_ + 2.0 / 24);
    }
}

TEST_F(SchedulerFixture, HubPeer_PassesStartRequestsAndProgressToTheScheduler) {
    TProgressHost host;
    TRecordingJobs jobs;
    TdmScheduler s(host, nullptr, &jobs);
    SetEntries(s, {Entry(QStringLiteral("X"), 0), Entry(QStringLiteral("Y"), 0)});
    TSchedulerHubPeer peer(s, &jobs);
    peer.StartProfileFromHub(QStringLiteral("Y"), 42, true);
    peer.StartProfileFromHub(QStringLiteral("Z"), 43, false);
    // Read "Y 0110100 1 42" as: no profile object, manual start, forced command line, no warnings,
    // threads allowed, no user environment, not realtime, entry 1, run ID 42. The last argument of
    // StartProfileFromHub becomes the threads digit, hence 0 for "Z". "Z" has no entry, yet it is
    // still passed on, with index -1.
    EXPECT_EQ(jobs.Started, (QStringList{QStringLiteral("Y 0110100 1 42"), QStringLiteral("Z 0110000 -1 43")}));

    TMultiComRecord r;
    r.ProfileNameUTF8 = "Y";
    peer.NotifyParallelProgress(r, 7);
    ASSERT_EQ(host.Progress.size(), 1u);
    // The record went from the peer through the scheduler to the host, with the pipe number
    // unchanged.
    EXPECT_EQ(host.Progress[0], std::make_pair(QByteArray("Y"), int64_t(7)));

    EXPECT_TRUE(peer.SchedulerPresent());
    EXPECT_EQ(peer.IniFilePath(), SettingsIniPath());
    SetSettingsIniPath(SettingsRegistryMark);
    // When the settings path is the registry mark there is no file to name, so the peer answers
    // with an empty path.
    EXPECT_TRUE(peer.IniFilePath().isEmpty());
    EXPECT_EQ(peer.RunThreadCount(), 0);
    QString status;
    EXPECT_FALSE(peer.AnyRunThreadHasProfile(QStringLiteral("Y"), status));
    EXPECT_FALSE(peer.AbortRunThreadProfile(QStringLiteral("Y")));
}

// A reload request carries two values in the shared record: the profile that was updated and the
// ini file to use. One timer tick has to act on both and clear the request.
TEST_F(SchedulerFixture, ReloadCommand_ForgetsTheUpdatedProfilesTimesAndSwitchesToTheNamedIni) {
    class THost : public TProgressHost {
    public:
        int ConfigurationReads = 0;
        void ReadConfiguration() override { ++ConfigurationReads; }
    } host;
    // The client has to exist before the shared record is used below, and it is freed at the end
    // of the test.
    ASSERT_TRUE(CreateSyncPipeClient());
    TdmScheduler s(host, nullptr);
    TScheduledProfile b = Entry(QStringLiteral("B"), start_ + 1, start_ + 1);
    // These fields start out non-zero, so that the zeros expected later can only come from the
    // reload.
    b.schMinimumNextRun = start_ + 0.5;
    b.schMinimumInterval = 0.1;
    SetEntries(s, {Entry(QStringLiteral("A"), start_ + 2, start_ + 2), b, Entry(QStringLiteral("B"), start_ + 3)});
    const QString other = dir_.filePath(QStringLiteral("other.ini"));
    SharedSyncCommRecord()->updatedProfileUTF8 = "B";
    SharedSyncCommRecord()->INIFileUTF8 = other.toUtf8();
    // Added with OR, so that commands already waiting in the queue are kept.
    s.CommandQueue |= TdmScheduler::CommandReloadProfileList;
    s.Timer1Timer();

    EXPECT_EQ(host.ProfileListUpdates, 1);
    EXPECT_EQ(s.CommandQueue & TdmScheduler::CommandReloadProfileList, 0u);
    EXPECT_EQ(s.SchedProfiles[0].schNextRun, start_ + 2);
    EXPECT_EQ(s.SchedProfiles[1].schNextRun, 0);
    EXPECT_EQ(s.SchedProfiles[1].schOrigNextRun, 0);
    EXPECT_EQ(s.SchedProfiles[1].schMinimumNextRun, 0);
    EXPECT_EQ(s.SchedProfiles[1].schMinimumInterval, 0);
    EXPECT_EQ(s.SchedProfiles[2].schNextRun, start_ + 3);  // only the first match
    // The name is used up by the reload. Left in place, it would make the next reload wipe that
    // profile's times again.
    EXPECT_TRUE(SharedSyncCommRecord()->updatedProfileUTF8.isEmpty());
    EXPECT_EQ(SettingsIniPath(), other);
    EXPECT_EQ(host.ConfigurationReads, 1);
    EXPECT_EQ(ReadSetting(QStringLiteral("Preferences"), SettingsRegistryMark), other);

    // The same file again, or the registry mark, changes nothing.
    for (const QByteArray& named : {other.toUtf8(), QByteArray("**REGISTRY**")}) {
        SharedSyncCommRecord()->INIFileUTF8 = named;
        // The earlier tick cleared the command bit, so it has to be set again for each pass.
        s.CommandQueue |= TdmScheduler::CommandReloadProfileList;
        s.Timer1Timer();
        EXPECT_EQ(SettingsIniPath(), other);
        // Still 1 from the first switch: the configuration is read again only when the path really
        // changes.
        EXPECT_EQ(host.ConfigurationReads, 1);
    }
    FreeSyncPipeClient();
}
