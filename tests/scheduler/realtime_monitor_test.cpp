// The real-time folder monitor on inotify: what it queues for changes in a real folder tree, how it
// filters them (duplicates, masks, the program's own changes, folder mode), parents and daughters,
// the queue's operations and the real-time info file, the keep-alive test of a silent folder, lost
// changes, the availability-only watch, and how the scheduler answers its state messages.
#include "foundation/settings_store.h"
#include "foundation/wide_mask.h"
#include "foundation/zq_thread.h"
#include "platform/volumes.h"
#include "profile/app_state.h"
#include "profile/wide_string_list.h"
#include "scheduler/realtime_info_file.h"
#include "scheduler/realtime_monitor.h"
#include "scheduler/realtime_status_log.h"
#include "scheduler_test_support.h"
#include "test_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>

#include <gtest/gtest.h>

namespace {

// Runs the GUI thread's share of the work (the monitors' state messages) until Done holds; false
// when it does not come about within Seconds.
bool PumpUntil(const std::function<bool()>& Done, int Seconds = 20) {
    // The steady clock keeps the limit independent of the test clock and of changes to the system
    // time. Done is tested before the limit, so a condition that already holds succeeds without
    // any pumping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        CheckSynchronizeQueue(20);
    }
    return true;
}

// One queue entry reduced to what the tests compare. The actions are 1 added, 2 removed, 3
// changed, 4 the old name of a rename and 5 its new name.
struct TQueued {
    uint32_t Action;
    QString Name;
    bool operator==(const TQueued&) const = default;
};

// GoogleTest finds this by argument lookup and prints entries as "1:sub/a.txt" in failure messages
// instead of raw bytes.
void PrintTo(const TQueued& q, std::ostream* os) { *os << q.Action << ":" << q.Name.toStdString(); }

// Copies the entries under the monitor's lock, because its thread may be adding to the queue
// meanwhile. Callers then compare the copy without holding the lock.
std::vector<TQueued> QueueOf(TCheckNetworkThread& M) {
    std::vector<TQueued> out;
    M.EnterCrit();
    for (int i = 0; i < M.GetNumberOfChanges(); ++i) out.push_back({M.GetChangedItem(i)->Action, M.GetChangedItem(i)->FileName});
    M.LeaveCrit();
    return out;
}

// Action and name must both match exactly. The side is not compared, so a test that watches both
// sides cannot tell them apart with this.
bool Holds(TCheckNetworkThread& M, const TQueued& Q) {
    const auto q = QueueOf(M);
    return std::find(q.begin(), q.end(), Q) != q.end();
}

// No masks give a null list rather than an empty one. Each mask object is allocated here and
// belongs to the list, which is why ownership is switched on before the first one is added.
std::unique_ptr<TWideStringList> MaskList(const QStringList& Masks) {
    if (Masks.isEmpty()) return nullptr;
    auto list = std::make_unique<TWideStringList>();
    list->SetOwnsObjects(true);
    for (const QString& m : Masks) list->AddObject(m, new TMaskObject(m));
    return list;
}

// Returns nothing because ASSERT_TRUE can only be used in a void function. A failed open is
// recorded as a failure but ends just this helper, not the calling test.
void WriteFile(const QString& Path, const QByteArray& Data = "data") {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << Path.toStdString();
    f.write(Data);
    f.close();
}

// Job starting that records which profiles it was asked to run.
class TJobStartRecorder : public ISchedulerJobs {
public:
    QStringList Started;
    // Reports success without starting anything, so the scheduler goes on as if the job had been
    // started.
    bool AddProcessW(const QString& Name, tSyncProfileBase*, int, bool, bool, bool, bool, bool, bool, int) override {
        Started << Name;
        return true;
    }
    int RunningCount() override { return 0; }
    void CheckRunningProcesses() override {}
    bool CheckIfRunning(const QString&) override { return false; }
    void CancelParallelProfileW(const QString&) override {}
};

class TMailHost : public TRecordingSchedulerHost {
public:
    QStringList Mails;
    void SendServiceStatusEmail(const QString& Text) override { Mails << Text; }
};

// What Make needs to set up a monitor. An empty Left or Right stands for the fixture's own folder,
// and by default only the left side is watched, with its subfolders.
struct TOptions {
    bool MonitorChanges = true;
    bool CheckNetwork = false;
    bool Subfolders = true;
    bool FolderMode = false;
    bool WatchRight = false;
    bool CanNeedCompleteRun = false;
    QString Left, Right;
    QStringList Excludes;
    int Interval = 20;
};

// Gives each test a real folder tree: left and right as the two sides, outside for moves across
// the border of the watched tree, and logs for the status log. Monitors belong either to owners_
// or to list_, and both are emptied before the rest of the fixture goes.
class RealtimeMonitor : public SchedulerFixture {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        ASSERT_TRUE(tree_.isValid());
        // The canonical form keeps text comparisons of paths valid when the temporary folder is
        // reached through a symbolic link.
        root = QFileInfo(tree_.path()).canonicalFilePath();
        left = root + QStringLiteral("/left");
        right = root + QStringLiteral("/right");
        QDir().mkpath(left + QStringLiteral("/sub"));
        QDir().mkpath(right);
        QDir().mkpath(root + QStringLiteral("/outside"));
        QDir().mkpath(root + QStringLiteral("/logs"));
        SetRealtimeStatusLogFolder([this] { return root + QStringLiteral("/logs"); });
    }
    void TearDown() override {
        // The monitors go first, because their receivers write to states and host, and the log
        // folder function reads root. The hooks are cleared only after that, and the base fixture
        // comes last.
        list_.reset();
        owners_.clear();
        SetRealtimeStatusLogFolder(nullptr);
        SetRealTimeClock(nullptr, nullptr);
        SchedulerFixture::TearDown();
    }

    // A monitor for the profile Name, not yet woken; in the list when InList.
    TCheckNetworkMonitor& Make(const QString& Name, const TOptions& O, bool InList = false) {
        auto owner = std::make_unique<TdmCheckNetwork>();
        TSchedTestProfile p(Name);
        p.RealtimeDelaySeconds = 1;
        p.RealtimeFolderMode = O.FolderMode;
        owner->SetParameters(Name, O.Left.isEmpty() ? left : O.Left, O.Right.isEmpty() ? right : O.Right, O.Interval, p,
                             O.CheckNetwork, O.MonitorChanges, true, O.WatchRight, O.Subfolders, O.CanNeedCompleteRun,
                             false, nullptr, MaskList(O.Excludes));
        // The reference stays good when the owner is moved into a container below, since moving
        // the unique_ptr does not move the object it points to.
        TCheckNetworkMonitor& m = *owner->Thread;
        // Host and receiver are set while the monitor has not been woken, so its first message
        // already finds them. states needs no lock, as the messages are run by the thread that
        // pumps.
        m.Host = &host;
        m.StateReceiver = [this](int State, TCheckNetworkMonitor& M) { states.push_back({State, M.ProfileName}); };
        if (InList) {
            if (!list_) list_ = std::make_unique<TNetMonitors>(&host);
            list_->Add(std::move(owner));
        } else {
            owners_.push_back(std::move(owner));
        }
        return m;
    }
    // Wakes M and waits until its folders are watched.
    void StartWatching(TCheckNetworkMonitor& M) {
        M.StartMonitoring();
        // A daughter gets its changes from its parent, so being attached counts as ready too. A
        // monitor that can reach neither state would time out here; tests of such monitors call
        // StartMonitoring themselves.
        ASSERT_TRUE(PumpUntil([&] { return M.ReadDirCh1Active.load() || M.isDaughter1.load(); }));
    }
    int Count(int State) const {
        return int(std::count_if(states.begin(), states.end(), [State](const auto& s) { return s.first == State; }));
    }
    QString StatusLog() const {
        return QString::fromUtf8(ReadTestFile(root + QStringLiteral("/logs/realtime status log.txt")));
    }

    QTemporaryDir tree_;
    QString root, left, right;
    TMailHost host;
    std::vector<std::pair<int, QString>> states;
    std::vector<std::unique_ptr<TdmCheckNetwork>> owners_;
    std::unique_ptr<TNetMonitors> list_;
};

}  // namespace

TEST_F(RealtimeMonitor, ChangesInTheTreeAreQueuedWithTheirActionsAndNames) {
    // Both files exist before the watch begins, so the moves further down are the first the
    // monitor hears of them.
    WriteFile(left + QStringLiteral("/sub/d.txt"));
    WriteFile(root + QStringLiteral("/outside/e.txt"));
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    StartWatching(m);

    const QString a = left + QStringLiteral("/sub/a.txt"), b = left + QStringLiteral("/sub/b.txt");
    WriteFile(a);
    ASSERT_EQ(std::rename(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    ASSERT_TRUE(QFile::remove(b));
    // The removal is the last of the three steps. As the queue keeps their order, the whole
    // sequence is there once it has arrived.
    ASSERT_TRUE(PumpUntil([&] { return Holds(m, {2, QStringLiteral("sub/b.txt")}); }));
    // Writing the new file gives an addition and one change, since a repeated identical action is
    // dropped. The rename gives 4 with the old name and directly after it 5 with the new one.
    const std::vector<TQueued> expected = {{1, QStringLiteral("sub/a.txt")},
                                           {3, QStringLiteral("sub/a.txt")},
                                           {4, QStringLiteral("sub/a.txt")},
                                           {5, QStringLiteral("sub/b.txt")},
                                           {2, QStringLiteral("sub/b.txt")}};
    EXPECT_EQ(QueueOf(m), expected);
    EXPECT_GE(Count(nsRunProfile), 1);

    // A folder made now is watched at once: a file written into it straight away is queued too.
    ASSERT_TRUE(QDir().mkdir(left + QStringLiteral("/late")));
    WriteFile(left + QStringLiteral("/late/c.txt"));
    ASSERT_TRUE(PumpUntil([&] { return Holds(m, {1, QStringLiteral("late/c.txt")}); }));
    EXPECT_TRUE(Holds(m, {1, QStringLiteral("late")}));

    // Out of the tree is a removal, into it an addition.
    ASSERT_EQ(std::rename(QFile::encodeName(left + QStringLiteral("/sub/d.txt")).constData(),
                          QFile::encodeName(root + QStringLiteral("/outside/d.txt")).constData()),
              0);
    ASSERT_EQ(std::rename(QFile::encodeName(root + QStringLiteral("/outside/e.txt")).constData(),
                          QFile::encodeName(left + QStringLiteral("/e.txt")).constData()),
              0);
    // The move into the tree comes second, so its arrival shows that the move out has been handled
    // as well. Actions 4 and 5 are kept for renames with both ends inside the tree.
    ASSERT_TRUE(PumpUntil([&] { return Holds(m, {1, QStringLiteral("e.txt")}); }));
    EXPECT_TRUE(Holds(m, {2, QStringLiteral("sub/d.txt")}));
    EXPECT_FALSE(Holds(m, {4, QStringLiteral("sub/d.txt")}));
    EXPECT_FALSE(Holds(m, {5, QStringLiteral("e.txt")}));
}

TEST_F(RealtimeMonitor, TheSchedulerIsToldOnceUntilItStartsTheRun) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    // Whether a watching period began with the marker queued: every read before it is handled.
    std::atomic<bool> markerSeen{false};
    // Replaces the receiver that Make installed, so it has to record the states itself for Count
    // to work.
    m.StateReceiver = [&](int State, TCheckNetworkMonitor& M) {
        states.push_back({State, M.ProfileName});
        if (State == nsMonitoring && Holds(M, {1, QStringLiteral("marker.txt")})) markerSeen = true;
    };
    StartWatching(m);
    // One write, which inotify may hand over in several reads, and further changes before the
    // scheduler starts the run: the run takes them all, the scheduler is told once.
    WriteFile(left + QStringLiteral("/a.txt"), QByteArray(100000, 'a'));
    ASSERT_TRUE(PumpUntil([&] { return Count(nsRunProfile) > 0; }));
    WriteFile(left + QStringLiteral("/sub/b.txt"));
    WriteFile(left + QStringLiteral("/marker.txt"));
    ASSERT_TRUE(PumpUntil([&] { return markerSeen.load(); }));
    EXPECT_EQ(Count(nsRunProfile), 1);
    EXPECT_TRUE(Holds(m, {1, QStringLiteral("a.txt")}));
    EXPECT_TRUE(Holds(m, {1, QStringLiteral("sub/b.txt")}));

    // The scheduler starts the run: what is queued from now on is news again.
    m.ResourceIsAvailable = false;
    // Both flags are reset by hand, in the scheduler's place. Without the reset the next change
    // would be queued silently and the count would stay at 1.
    m.SchedulerHasBeenNotified = false;
    WriteFile(left + QStringLiteral("/c.txt"));
    ASSERT_TRUE(PumpUntil([&] { return Count(nsRunProfile) == 2; }));
    // The receiver refers to this test's own variables: the monitor ends before they go.
    m.StopMonitoring();
    ASSERT_TRUE(PumpUntil([&] { return m.Finished.load(); }));
}

TEST_F(RealtimeMonitor, TheProgramsOwnRenameIsIgnoredInBothHalves) {
    WriteFile(left + QStringLiteral("/sub/a.txt"));
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    StartWatching(m);
    // One ignore entry under the old name has to cover both halves, because the new name is not
    // announced. The return value is the entry's number, counted from 1.
    const int rec = m.AddIgnoreAction(4, left + QStringLiteral("/sub/a.txt"), false);
    ASSERT_EQ(rec, 1);
    ASSERT_EQ(std::rename(QFile::encodeName(left + QStringLiteral("/sub/a.txt")).constData(),
                          QFile::encodeName(left + QStringLiteral("/sub/b.txt")).constData()),
              0);
    // The marker is written after the rename, so once it is queued the rename has been read and
    // anything it left behind would be in the queue.
    WriteFile(left + QStringLiteral("/marker.txt"));
    ASSERT_TRUE(PumpUntil([&] { return Holds(m, {1, QStringLiteral("marker.txt")}); }));
    for (const TQueued& q : QueueOf(m)) EXPECT_TRUE(q.Name.startsWith(QStringLiteral("marker"))) << q.Name.toStdString();
}

// Feeds raw changes straight into ParseNotifyInfo on a monitor that was never woken, so the filter
// is tested without inotify or timing. Every case has a fresh monitor.
TEST_F(RealtimeMonitor, ReportedChangesAreFilteredBeforeTheyAreQueued) {
    struct TIgnore {
        uint32_t Action;
        const char* Name;
        double ValidSeconds;  // from now; 0: until further notice
    };
    struct TCase {
        const char* what;
        std::vector<TIgnore> ignores;
        std::vector<TRawChange> changes;
        std::vector<TQueued> queued;
    };
    const auto q = [](uint32_t a, const char* n) { return TQueued{a, QString::fromUtf8(n)}; };
    const auto c = [](uint32_t a, const char* n) { return TRawChange{a, QString::fromUtf8(n)}; };
    // In "a rename announced by its old name", the entry for sub/a.txt takes away the 4 and then
    // the 5 that follows it, although sub/b.txt was never announced; only the change of sub/c.txt
    // is left. An entry for an addition covers 1, 2 and 3 of its name but not 4, so in that case
    // the rename to b.txt stays whole.
    const std::vector<TCase> cases = {
        {"the same action twice in a row", {}, {c(3, "a.txt"), c(3, "a.txt"), c(2, "a.txt")}, {q(3, "a.txt"), q(2, "a.txt")}},
        {"an excluded name", {}, {c(1, "x.tmp"), c(1, "sub/y.txt")}, {q(1, "sub/y.txt")}},
        {"the watched folder itself", {}, {c(3, ""), c(1, "z")}, {q(1, "z")}},
        {"a rename announced by its old name", {{4, "sub/a.txt", 0}},
         {c(4, "sub/a.txt"), c(5, "sub/b.txt"), c(3, "sub/c.txt")}, {q(3, "sub/c.txt")}},
        {"an addition also hides removal and change", {{1, "a.txt", 0}},
         {c(1, "a.txt"), c(2, "a.txt"), c(3, "a.txt"), c(4, "a.txt"), c(5, "b.txt")}, {q(4, "a.txt"), q(5, "b.txt")}},
        {"a rename also hides the new name", {{4, "a.txt", 0}}, {c(5, "a.txt"), c(3, "a.txt")}, {q(3, "a.txt")}},
        {"an addition also hides its name's appearance by a rename", {{1, "b.txt", 0}},
         {c(4, "b.tmp"), c(5, "b.txt"), c(3, "c.txt")}, {q(3, "c.txt")}},
        {"a removal hides only removals", {{2, "a.txt", 0}}, {c(2, "a.txt"), c(1, "a.txt"), c(3, "a.txt")},
         {q(1, "a.txt"), q(3, "a.txt")}},
        {"a change of a file hides the change of its folder", {{3, "sub/a.txt", 30}}, {c(3, "sub")}, {}},
        {"not after its time has passed", {{3, "sub/a.txt", -1}}, {c(3, "sub")}, {q(3, "sub")}},
        {"the right side's item does not hide the left side's change", {}, {c(3, "a.txt")}, {q(3, "a.txt")}},
    };
    for (const TCase& k : cases) {
        TOptions o;
        o.Excludes = {QStringLiteral("*.tmp")};
        o.WatchRight = true;
        TCheckNetworkMonitor& m = Make(QStringLiteral("P"), o);
        // This entry exists in every case. If the sides were mixed up, it would swallow the left
        // side's changes of a.txt that several cases expect. The right side must be watched, or
        // the entry would be refused.
        m.AddIgnoreAction(3, right + QStringLiteral("/a.txt"), true);
        for (const TIgnore& i : k.ignores) {
            const int rec = m.AddIgnoreAction(i.Action, left + u'/' + QString::fromUtf8(i.Name), false);
            ASSERT_GT(rec, 0) << k.what;
            // With -1 the entry ran out a second ago and the folder's change is queued; with 30 it
            // still holds and the change is hidden. Zero leaves the entry without an end.
            if (i.ValidSeconds != 0) m.SetValidThruForIgnoreAction(rec, RealTimeNow() + i.ValidSeconds * kSecond);
        }
        m.ParseNotifyInfo(k.changes, false);
        EXPECT_EQ(QueueOf(m), k.queued) << k.what;
        // Destroys the monitor, so the next case starts with an empty queue and no ignore entries.
        owners_.clear();
    }
}

// The expected value serves twice: as the number returned for the entry and as the count of
// entries held afterwards. Zero means that nothing was registered.
TEST_F(RealtimeMonitor, IgnoreActionsAreRegisteredOnlyWhereTheyCanMatter) {
    struct TCase {
        const char* what;
        bool folderMode, watchRight, terminated;
        QString path;
        bool isRight;
        int expected;
    };
    // The sibling case builds ".../leftover/a.txt", which begins with ".../left". A plain
    // comparison of beginnings would accept it, so a separator has to follow the folder's name.
    const std::vector<TCase> cases = {
        {"a file of the watched side", false, false, false, left + QStringLiteral("/sub/a.txt"), false, 1},
        {"outside the side's folder", false, false, false, root + QStringLiteral("/outside/a.txt"), false, 0},
        {"a sibling whose name begins like the folder", false, false, false, left + QStringLiteral("over/a.txt"), false, 0},
        {"the side's folder itself", false, false, false, left + QStringLiteral("/"), false, 0},
        {"a folder of the side with its final separator", false, false, false, left + QStringLiteral("/sub/"), false, 1},
        {"a side that is not monitored", false, false, false, right + QStringLiteral("/a.txt"), true, 0},
        {"folder mode", true, false, false, left + QStringLiteral("/a.txt"), false, 0},
        {"a terminated monitor", false, false, true, left + QStringLiteral("/a.txt"), false, 0},
    };
    for (const TCase& c : cases) {
        TOptions o;
        o.FolderMode = c.folderMode;
        o.WatchRight = c.watchRight;
        TCheckNetworkMonitor& m = Make(QStringLiteral("P"), o);
        if (c.terminated) m.Terminate();
        EXPECT_EQ(m.AddIgnoreAction(1, c.path, c.isRight), c.expected) << c.what;
        EXPECT_EQ(m.IgnoreItems().size(), size_t(c.expected)) << c.what;
        owners_.clear();
    }
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    ASSERT_EQ(m.AddIgnoreAction(2, left + QStringLiteral("/sub/a.txt"), false), 1);
    ASSERT_EQ(m.AddIgnoreAction(1, left + QStringLiteral("/b.txt"), false), 2);
    const std::vector<TNotifyRec> items = m.IgnoreItems();
    // Names are kept relative to the side's folder, the form in which changes are reported.
    // 2147483647 is the end time of an entry that holds until further notice.
    EXPECT_EQ(items[0].FileName, QStringLiteral("sub/a.txt"));
    EXPECT_EQ(items[0].when, 2147483647.0);
    m.SetValidThruForIgnoreAction(2, 45000.0);
    // There are only two entries, so number 3 must change nothing, and the second one, at index 1,
    // keeps 45000.
    m.SetValidThruForIgnoreAction(3, 45001.0);
    EXPECT_EQ(m.IgnoreItems()[1].when, 45000.0);
    m.ClearIgnores();
    EXPECT_TRUE(m.IgnoreItems().empty());
    // Numbering starts again at 1 after a clear, so a number obtained before it must not be used
    // any more.
    EXPECT_EQ(m.AddIgnoreAction(3, left + QStringLiteral("/c.txt"), false), 1);
}

// In folder mode the queue holds the folder to list instead of the file that changed. Three
// changes below sub, one of them an addition, become a single entry with action 3.
TEST_F(RealtimeMonitor, FolderModeQueuesTheFolderToBeListed) {
    TOptions o;
    o.FolderMode = true;
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), o);
    m.ParseNotifyInfo({{1, QStringLiteral("sub/a.txt")}, {3, QStringLiteral("sub/b.doc")}, {3, QStringLiteral("sub/c.md")}},
                      false);
    ASSERT_EQ(m.GetNumberOfChanges(), 1);
    const TNotifyRec& r = *m.GetChangedItem(0);
    EXPECT_EQ(r.FileName, QStringLiteral("sub"));
    EXPECT_EQ(r.Action, 3u);
    EXPECT_TRUE(r.isFolder);
    EXPECT_TRUE(r.MustScanThisFolder);
    EXPECT_FALSE(r.needRecursive);
    EXPECT_FALSE(m.DetailedChangesAvailable());

    m.ParseNotifyInfo({{3, QStringLiteral("top.txt")}}, false);
    ASSERT_EQ(m.GetNumberOfChanges(), 2);
    // The parent of top.txt is the watched folder itself, which has an empty name here. Without
    // folder mode an empty name is dropped.
    EXPECT_EQ(m.GetChangedItem(1)->FileName, QString());
    EXPECT_TRUE(m.GetChangedItem(1)->isFolder);
}

// The parent already watches left when the daughter for left/sub wakes, so the daughter attaches
// to it. Each must still see names relative to its own folder: the parent queues sub/x, the
// daughter x.
TEST_F(RealtimeMonitor, ADaughterTakesOnlyItsOwnFolderFromItsParent) {
    QDir().mkpath(left + QStringLiteral("/other"));
    TCheckNetworkMonitor& parent = Make(QStringLiteral("P"), {}, true);
    TOptions o;
    o.Left = left + QStringLiteral("/sub");
    TCheckNetworkMonitor& daughter = Make(QStringLiteral("D"), o, true);
    StartWatching(parent);
    StartWatching(daughter);
    ASSERT_TRUE(daughter.isDaughter1);
    EXPECT_EQ(daughter.ParentMonitor1.load(), &parent);

    // Written before the daughter's own file, so that a change wrongly passed on would be in her
    // queue by the time the loop below looks at it.
    WriteFile(left + QStringLiteral("/other/x"));
    WriteFile(left + QStringLiteral("/sub/x"));
    ASSERT_TRUE(PumpUntil([&] { return Holds(daughter, {1, QStringLiteral("x")}); }));
    ASSERT_TRUE(PumpUntil([&] { return Holds(parent, {1, QStringLiteral("sub/x")}); }));
    EXPECT_TRUE(Holds(parent, {1, QStringLiteral("other/x")}));
    for (const TQueued& q : QueueOf(daughter)) EXPECT_EQ(q.Name, QStringLiteral("x"));

    // Asks directly as well: for a change outside her folder the daughter returns false, which
    // tells a refusal from a change that just has not come yet.
    TNotifyRec foreign;
    foreign.Action = 1;
    foreign.FileName = QStringLiteral("other/x");
    EXPECT_FALSE(daughter.AcceptChangeFromParent(foreign, false, RealTimeNow()));

    const QString dump = RealtimeStatusText(list_->MonitorStatusList(), RealTimeNow());
    EXPECT_TRUE(dump.contains(QStringLiteral("Left: is daughter of \"P\", ParentRightSide=FALSE"))) << dump.toStdString();
}

// The argument of DeleteChangesUpTo is a count, not an index: of f0, f1 and f2, removing 1 leaves
// f1 in front. A count beyond the end, 5 with two left, empties the queue without an error.
TEST_F(RealtimeMonitor, TheQueueIsShortenedFromTheFrontAndGuardsItsIndexes) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    for (int i = 0; i < 3; ++i) m.AddToQueue(QStringLiteral("f%1").arg(i), 1, false, 45000.0, 45001.0);
    EXPECT_EQ(m.GetTriggerWhen(), 45001.0);
    m.DeleteChangesUpTo(1);
    EXPECT_EQ(m.GetChangedItem(0)->FileName, QStringLiteral("f1"));
    m.DeleteChangesUpTo(5);
    EXPECT_EQ(m.GetNumberOfChanges(), 0);
    // Caught by hand because EXPECT_THROW cannot check the message.
    try {
        m.GetChangedItem(-1);
        FAIL() << "no exception";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("Incorrect changed item index"));
    }
    // A terminated monitor lets no new user in; callers of EnterUsedBy have to expect the
    // exception.
    m.Terminate();
    EXPECT_THROW(m.EnterUsedBy(), Exception);
}

// The flag is set through one base class and read through the other, in both directions. If each
// base had a copy of its own, one of the two checks would fail.
TEST_F(RealtimeMonitor, TheSchedulerAndTheRunShareTheCompleteRunFlag) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    ISchedulerMonitor& scheduler = m;
    TCheckNetworkThread& run = m;
    scheduler.NeedCompleteRunFlagForProfile = true;
    EXPECT_TRUE(run.NeedCompleteRunFlagForProfile.load());
    run.NeedCompleteRunFlagForProfile = false;
    EXPECT_FALSE(scheduler.NeedCompleteRunFlagForProfile.load());
}

TEST_F(RealtimeMonitor, AJobProcessReadsItsChangesFromTheInfoFileAndDeletesIt) {
    TNotifyRec r;
    r.Action = 1;
    r.FileName = QStringLiteral("sub/a.txt");
    r.when = 45000.5;
    QByteArray text = RealtimeInfoText({r, r, r, r});
    // The first line is too short and clears everything; the others set one flag each, using a
    // different true letter every time.
    const QList<QByteArray> flags = {"YYYY", "yNNNN", "N1NNN", "NNJNN"};
    QList<QByteArray> lines = text.split('\n');
    // Each change takes four lines with the flags last, so group 1 has them at index 7. Splitting
    // at the line feed leaves the carriage return on every line, and it has to be put back here.
    for (int g = 0; g < 4; ++g) lines[g * 4 + 3] = flags[g] + '\r';
    text = lines.join('\n');
    const QString file = root + QStringLiteral("/changes.$$$");
    WriteTestFile(file, text);

    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    m.CreateDataFromRealTimeFile(file);
    ASSERT_EQ(m.GetNumberOfChanges(), 4);
    const TNotifyRec& all = *m.GetChangedItem(0);
    EXPECT_FALSE(all.isRight || all.GotFileDetails || all.MustScanThisFolder || all.isFolder || all.needRecursive);
    EXPECT_TRUE(m.GetChangedItem(1)->isRight);
    EXPECT_TRUE(m.GetChangedItem(2)->GotFileDetails);
    EXPECT_TRUE(m.GetChangedItem(3)->MustScanThisFolder);
    EXPECT_EQ(m.GetChangedItem(3)->FileName, QStringLiteral("sub/a.txt"));
    EXPECT_FALSE(QFile::exists(file));

    // The first call deleted the file, so the second finds none. It must raise an error, not pass
    // for a job without changes.
    try {
        m.CreateDataFromRealTimeFile(file);
        FAIL() << "no exception";
    } catch (const SoftException& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("Cannot read real-time info file."));
    }
}

// With every notification dropped, the monitor's own test file goes unanswered too. It first
// starts the watch over and reports an error only when that has not helped either; the log
// positions below check this order.
TEST_F(RealtimeMonitor, ASilentFolderIsTestedStartedOverAndReported) {
    WriteSetting(QStringLiteral("RealtimeKeepAliveSeconds"), QStringLiteral("2"), QStringLiteral("Main"));
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    // Nothing the folder reports reaches the monitor.
    m.CompletionFilter = [](bool, std::vector<TRawChange>&, bool&) { return false; };
    // Divides the monitor's waits by 20, so that 2000 ms become 100 ms and both rounds fit into
    // the time limit.
    m.AdjustDueTime = [](int Ms) { return Ms / 20; };
    StartWatching(m);
    ASSERT_TRUE(PumpUntil([&] { return !host.Mails.isEmpty(); }));
    ASSERT_TRUE(PumpUntil([&] { return host.Count(tsaException) > 0; }));
    // The monitor is stopped and finished before anything is counted, so no further round can add
    // a mail or a test file.
    m.StopMonitoring();
    ASSERT_TRUE(PumpUntil([&] { return m.Finished.load(); }));

    const QString log = StatusLog();
    const qsizetype created = log.indexOf(QStringLiteral("Creating and Deleting Test File ") + left +
                                          QStringLiteral("/qarn_realtimetest_"));
    const qsizetype over = log.indexOf(QStringLiteral("No Change Notifications Received, Starting Over for ") + left +
                                       QStringLiteral(", Profile \"P\""));
    const qsizetype error = log.indexOf(QStringLiteral("ERROR - Change Notifications Do Not Arrive for ") + left +
                                        QStringLiteral(", Profile \"P\""));
    ASSERT_GE(created, 0) << log.toStdString();
    EXPECT_GT(over, created);
    EXPECT_GT(error, over);
    EXPECT_EQ(host.Mails.size(), 1);
    EXPECT_TRUE(host.Mails[0].startsWith(QStringLiteral("ERROR - Change Notifications Do Not Arrive for ")));
    EXPECT_EQ(host.Count(tsaException), 1);
    EXPECT_TRUE(QDir(left).entryList({QStringLiteral("qarn_realtimetest_*")}, QDir::Files).isEmpty());
}

TEST_F(RealtimeMonitor, LostChangesAskForACompleteRun) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    // Imitates a lost batch: the filter lets the completion through, but with no names and the
    // overflow mark set. The queue therefore stays empty, and only a complete run can find what
    // changed.
    m.CompletionFilter = [](bool, std::vector<TRawChange>& Changes, bool& Overflow) {
        Changes.clear();
        Overflow = true;
        return true;
    };
    StartWatching(m);
    WriteFile(left + QStringLiteral("/a.txt"));
    ASSERT_TRUE(PumpUntil([&] { return Count(nsRunProfile) > 0; }));
    EXPECT_TRUE(m.NeedCompleteRun.load());
    EXPECT_EQ(m.GetNumberOfChanges(), 0);
    // It waits for the scheduler's complete run instead of watching on.
    ASSERT_TRUE(PumpUntil([&] { return m.Waiting.load() && m.CurrentAction() == 3; }));
}

TEST_F(RealtimeMonitor, AnAvailabilityWatchChecksEveryIntervalAndTellsOnceWhenReachable) {
    // The right side lies below a configured mount point whose volume is not mounted.
    const QByteArray r = QFile::encodeName(root);
    // The folder exists on the local disk although nothing is mounted there. A mere test for
    // existence would succeed, so the monitor has to go by the mount table.
    QDir().mkpath(root + QStringLiteral("/mnt/share/deep"));
    WriteTestFile(root + QStringLiteral("/fstab"), "//srv/data " + r + "/mnt/share cifs user,noauto 0 0\n");
    WriteTestFile(root + QStringLiteral("/mountinfo"), "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    SetFstabPath(root + QStringLiteral("/fstab"));
    SetMountUnitFolder(root + QStringLiteral("/units"));
    SetMountInfoPath(root + QStringLiteral("/mountinfo"));
    // The sleep function below captures nothing, so what it uses has to be static. The counter is
    // atomic because the monitor's thread raises it while the test reads it.
    static std::atomic<int> sleeps{0};
    static QString mountinfo;
    static QByteArray mounted;
    // Set again on every run, as static variables keep their values when the test is repeated in
    // one process.
    sleeps = 0;
    mountinfo = root + QStringLiteral("/mountinfo");
    mounted = "27 1 254:0 / / rw - ext4 /dev/vda rw\n40 27 0:50 / " + r + "/mnt/share rw - cifs //srv/data rw\n";
    // Two intervals pass unreachable; then the volume is there.
    SetRealTimeClock(nullptr, [](int) {
        // With an interval of 3 there are three sleeps between two checks. The first check and the
        // one after sleep 3 fail, the mount appears in sleep 6, and the third check succeeds: two
        // failures in the log and six sleeps in all.
        if (++sleeps == 6) WriteTestFile(mountinfo, mounted);
    });

    TOptions o;
    o.MonitorChanges = false;
    o.CheckNetwork = true;
    o.Interval = 3;
    o.Right = root + QStringLiteral("/mnt/share/deep");
    TCheckNetworkMonitor& m = Make(QStringLiteral("A"), o);
    m.StartMonitoring();
    ASSERT_TRUE(PumpUntil([&] { return Count(nsRunProfile) > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return m.Waiting.load(); }));
    EXPECT_EQ(sleeps.load(), 6);
    EXPECT_EQ(Count(nsRunProfile), 1);
    EXPECT_EQ(m.CurrentAction(), 3);
    EXPECT_TRUE(m.ResourceIsAvailable.load());
    EXPECT_EQ(TimerLogText().count(QStringLiteral(" Right (") + root + QStringLiteral("/mnt/share): OK=0")), 2);

    // The monitor has to be finished before the paths are reset, because its checks depend on
    // them.
    m.StopMonitoring();
    ASSERT_TRUE(PumpUntil([&] { return m.Finished.load(); }));
    SetFstabPath(QString());
    SetMountUnitFolder(QString());
    SetMountInfoPath(QString());
}

TEST_F(RealtimeMonitor, TheSchedulerMovesTheProfilesNextRunAsTheStateAsks) {
    struct TCase {
        const char* what;
        int state;
        bool needComplete;
        double current;     // schNextRun: seconds from now, or a special value when above 400000
        double minimum;     // schMinimumNextRun: seconds from now, 0 none
        double expected;    // seconds from now, or a special value
        bool notified;
    };
    // In the third case the delay of 30 seconds would end before the minimum of 60, so 60 wins. In
    // the fourth the run is already planned in 10 seconds, which is earlier than 30, so the time
    // stays but the profile is still marked as notified.
    const std::vector<TCase> cases = {
        {"run after the delay", 3, false, 500000.0, 0, 30, true},
        {"a complete run starts in 5 seconds", 3, true, 500000.0, 0, 5, true},
        {"not before the minimum next run", 3, false, 500000.0, 60, 60, true},
        {"only when earlier than the planned run", 3, false, 10, 0, 10, true},
        {"the time window ended", 4, false, 500001.0, 0, 3600, false},
        {"watching shows Monitoring Folders", 2, false, 500000.0, 0, 500001.0, false},
        {"starting over shows waiting", 1, false, 500001.0, 0, 500000.0, false},
        {"a real date stays", 2, false, 10, 0, 10, false},
    };
    // Turns a case's value into a time: 10 becomes start_ plus 10 seconds, while 500000 and 500001
    // are special values and pass through unchanged.
    const auto at = [&](double v) { return v > 400000 ? v : start_ + v * kSecond; };
    for (const TCase& c : cases) {
        TRecordingSchedulerHost schedHost;
        TColumnStore grid;
        grid.SetColCount(2);
        grid.SetRowCount(2);
        TdmScheduler s(schedHost, &grid);
        // The cell starts with the text of the old time, so the comparison below shows whether it
        // was rewritten together with the entry.
        grid.SetCellText(0, 1, TdmScheduler::NextRunCellText(at(c.current)));
        TScheduledProfile e = Entry(QStringLiteral("P"), at(c.current), start_);
        e.schMinimumNextRun = c.minimum > 0 ? at(c.minimum) : 0;
        SetEntries(s, {e});
        TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
        m.DelayAfterNetworkDetected = 30;
        m.NeedCompleteRun = c.needComplete;
        m.nextgoodtime = at(3600);
        // Set to true first, so that the check for false proves that the call itself asked for the
        // next run to be worked out again.
        s.NextRunOK = true;
        NotifyNetworkAvailability(s, c.state, m);
        const TScheduledProfile& after = s.SchedProfiles[0];
        EXPECT_NEAR(after.schNextRun, at(c.expected), kSecond / 100) << c.what;
        EXPECT_EQ(after.schHasBeenNotifiedOfChanges, c.notified) << c.what;
        if (c.state >= 3) {
            EXPECT_EQ(after.schOrigNextRun, 0.0) << c.what;
        }
        EXPECT_EQ(grid.GetCellText(0, 1), TdmScheduler::NextRunCellText(after.schNextRun)) << c.what;
        EXPECT_FALSE(s.NextRunOK) << c.what;
        EXPECT_TRUE(s.NeedToSendScheduledProfiles) << c.what;
        owners_.clear();
    }
    EXPECT_EQ(TdmScheduler::NextRunCellText(500001.0), QStringLiteral("Monitoring Folders"));
}

// The whole path in one test: the first timer call creates the monitor for the stored profile, a
// written file makes the monitor report, the scheduler moves the next run close, and a later timer
// call starts the job.
TEST_F(RealtimeMonitor, AWrittenFileLeadsToTheProfilesRunSoonAfter) {
    TSchedTestProfile stored(QStringLiteral("RT"));
    stored.MonitorChanges = true;
    stored.LeftToRight = true;
    stored.Subfolders = true;
    stored.StoredLeftPath = left;
    stored.StoredRightPath = right;
    stored.RealtimeDelaySeconds = 2;
    StoreProfile(stored);
    TRecordingSchedulerHost schedHost;
    TJobStartRecorder jobs;
    // Declared outside the block, so that the monitors' list outlives the scheduler that uses it.
    TNetMonitors monitors(&schedHost);
    {
        TdmScheduler s(schedHost, nullptr, &jobs, &monitors);
        SetEntries(s, {Entry(QStringLiteral("RT"), start_)});
        s.StartScheduler(0);
        s.Timer1Timer();
        TCheckNetworkMonitor* m = monitors.GetMonitorThreadFor(QStringLiteral("RT"));
        ASSERT_NE(m, nullptr);
        // The entry is due at once, yet the job must not start: a watched profile waits for
        // changes, and its next run becomes a special value.
        EXPECT_TRUE(jobs.Started.isEmpty());
        EXPECT_EQ(GetMonitorThreadFor(QStringLiteral("RT")), m);
        ASSERT_TRUE(PumpUntil([&] { return m->ReadDirCh1Active.load(); }));
        EXPECT_EQ(s.SchedProfiles[0].schNextRun, SPECIALTIMEMONITORINGFOLDERS);

        const TDateTime written = TestNow().load();
        WriteFile(left + QStringLiteral("/new.txt"));
        ASSERT_TRUE(PumpUntil([&] { return s.SchedProfiles[0].schHasBeenNotifiedOfChanges; }));
        // The profile's delay is 2 seconds, and up to 3 more are allowed. The test clock is moved
        // on by the same 5 seconds below, so the run is certainly due then.
        EXPECT_LE(s.SchedProfiles[0].schNextRun, written + (2 + 3) * kSecond);
        // The write's creation and its contents may come in reads of their own; both are queued
        // before the profile's time comes.
        ASSERT_TRUE(PumpUntil([&] { return Holds(*m, {1, QStringLiteral("new.txt")}) && Holds(*m, {3, QStringLiteral("new.txt")}); }));
        AdvanceSeconds(2 + 3);
        s.Timer1Timer();
        EXPECT_EQ(jobs.Started, QStringList{QStringLiteral("RT")});
        // Starting the job does not empty the queue; the change is still there for the run to
        // take.
        EXPECT_TRUE(Holds(*m, {1, QStringLiteral("new.txt")}));
        s.StopScheduler(QString(), true);
    }
    EXPECT_EQ(GetMonitorThreadFor(QStringLiteral("RT")), nullptr);
}

TEST_F(RealtimeMonitor, AFolderThatCannotBeWatchedAsksForACompleteRun) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    // The system has no watches left when the subfolder's turn comes.
    m.AddWatch = [](int Fd, const QString& Folder, uint32_t Mask) {
        if (Folder.endsWith(QStringLiteral("/sub"))) {
            errno = ENOSPC;
            return -1;
        }
        return inotify_add_watch(Fd, QFile::encodeName(Folder).constData(), Mask);
    };
    // StartWatching is no use here, because the channel never becomes active and it would wait in
    // vain.
    m.StartMonitoring();
    ASSERT_TRUE(PumpUntil([&] { return Count(nsRunProfile) > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return m.Waiting.load(); }));
    EXPECT_TRUE(m.NeedCompleteRun.load());
    // The monitor does not start over but waits for the complete run. A tree that is only partly
    // watched must not count as active, or changes below sub would be missed unnoticed.
    EXPECT_EQ(Count(nsStartOver), 0);
    EXPECT_FALSE(m.ReadDirCh1Active.load());
    EXPECT_TRUE(StatusLog().contains(QStringLiteral("Monitoring ") + left + QStringLiteral(" failed: ") +
                                     QString::fromLocal8Bit(strerror(ENOSPC))))
        << StatusLog().toStdString();
}

TEST_F(RealtimeMonitor, AnExceptionEndsTheMonitorAndIsReported) {
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), {});
    // Throws on the monitor's own thread. The exception must not leave the thread but end the
    // monitor, with one notification, one mail and a line in the log.
    m.CompletionFilter = [](bool, std::vector<TRawChange>&, bool&) -> bool { throw std::runtime_error("broken"); };
    StartWatching(m);
    WriteFile(left + QStringLiteral("/a.txt"));
    // Waits for both, as the mail reaches the host by a message of its own and need not be there
    // when the monitor has finished.
    ASSERT_TRUE(PumpUntil([&] { return m.Finished.load() && !host.Mails.isEmpty(); }));
    ASSERT_EQ(host.Count(tsaException), 1);
    EXPECT_EQ(host.Notifications.back().Status, QStringLiteral("Monitoring for P: broken"));
    ASSERT_EQ(host.Mails.size(), 1);
    // The time stands between the two parts, so beginning and end are compared separately.
    EXPECT_TRUE(host.Mails[0].startsWith(QStringLiteral("Realtime Monitor for Profile \"P\" EXCEPTION at ")));
    EXPECT_TRUE(host.Mails[0].endsWith(QStringLiteral("; broken")));
    // The object still exists in owners_, but a finished monitor no longer counts as valid and
    // lets nobody in.
    EXPECT_FALSE(MonitorValid(&m, QStringLiteral("T")));
    EXPECT_THROW(m.EnterUsedBy(), Exception);
    ASSERT_TRUE(PumpUntil([&] { return StatusLog().contains(QStringLiteral("STOP: Realtime Monitor for Profile \"P\"")); }));
    const QString log = StatusLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Realtime Monitor for Profile \"P\" EXCEPTION at "))) << log.toStdString();
    EXPECT_LT(log.indexOf(QStringLiteral("EXCEPTION at ")), log.indexOf(QStringLiteral("STOP: ")));
}

// A profile whose folder lies inside another real-time folder can share that folder's watch. The
// first half checks which folder is chosen, the second that the wider watch does not bring in
// changes that are not the profile's.
TEST_F(RealtimeMonitor, AFolderInsideARealtimeFolderIsWatchedFromTheTopFolder) {
    struct TCase {
        const char* what;
        QString path;
        bool forceSeparate;
        QString expected;
    };
    const QStringList folders = {root + QStringLiteral("/data"), left};
    const std::vector<TCase> cases = {
        {"a folder inside a real-time folder", left + QStringLiteral("/sub"), false, left},
        {"a real-time folder itself", left, false, left},
        {"a folder elsewhere", root + QStringLiteral("/outside"), false, root + QStringLiteral("/outside")},
        {"separate monitors forced", left + QStringLiteral("/sub"), true, left + QStringLiteral("/sub")},
    };
    for (const TCase& c : cases) {
        AppState().GlobalSettings = c.forceSeparate ? 32u : 0u;
        EXPECT_EQ(TdmCheckNetwork::FindTopParentToMonitor(c.path, folders), c.expected) << c.what;
    }
    // The settings are shared by the whole process, so the value of the last case has to go before
    // the monitor below and later tests run.
    AppState().GlobalSettings = 0;

    // The top folder's changes outside the profile's own folder are not the profile's.
    QDir().mkpath(left + QStringLiteral("/other"));
    TOptions o;
    o.Left = left + QStringLiteral("/sub");
    TCheckNetworkMonitor& m = Make(QStringLiteral("P"), o);
    // Set before the monitor is woken: it watches left, while the profile's own folder remains
    // left/sub.
    m.monitorpath1 = left;
    StartWatching(m);
    EXPECT_EQ(m.actualmonitoredpath1, left);
    // The foreign file is written first, so it has been read when y arrives. The queued name is
    // relative to the profile's folder, so sub/y is queued as y.
    WriteFile(left + QStringLiteral("/other/x"));
    WriteFile(left + QStringLiteral("/sub/y"));
    ASSERT_TRUE(PumpUntil([&] { return Holds(m, {1, QStringLiteral("y")}); }));
    for (const TQueued& q : QueueOf(m)) EXPECT_EQ(q.Name, QStringLiteral("y"));
}
