/*
 * Runs the folder walk through TTraverseThread on real temporary trees and checks the resulting
 * file list, the log, the progress shown and the way failures come back. A test creates the thread
 * with pointers to its prep and result flags, then hands it to AttendThread, which serves
 * questions and progress until the walk ends and sets the pointer to null. Replacing LeftTraverser
 * before the thread is created lets a test break the walk or hold it at a chosen moment. With a
 * web source the same calls run the walk inline, without a separate worker.
 */
#include "walk_test_support.h"

#include "foundation/multi_com.h"
#include "platform/named_mutex.h"
#include "platform/pipe_server.h"

#include <QCoreApplication>
#include "prep/traverse_thread.h"
#include "profile/sync_profile_base.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Pairs meant to differ by age use one stamp each, with kNew 100000 later; pairs meant to tie in
// time both use kOld, so that only their sizes differ.
constexpr int64_t kOld = 1600000000;
constexpr int64_t kNew = 1600100000;

// A walker that breaks down in the middle of the walk.
class BreakingWalker : public tZQWindowsFolderTraverse {
public:
    int32_t FindFirst(const QString&, uint32_t, PDirType& F, bool, bool, bool, uint32_t, uint32_t) override {
        // F is an output of the call, so it is set to null before the throw; the caller's cleanup
        // must not meet an undefined pointer.
        F = nullptr;
        throw Exception(QStringLiteral("the walker broke"));
    }
};

// Holds a walker's first listing until the gate is opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and never set back to false: Open may be called again and again, and listings
    // after the first opening pass without waiting.
    bool open = false;
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

class HeldWalker : public tZQWindowsFolderTraverse {
public:
    // Not owned, and used without a null check: it has to be set before the walk starts and must
    // stay valid until the walk has ended.
    Gate* gate = nullptr;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool a, bool b, bool c, uint32_t m,
                      uint32_t n) override {
        std::unique_lock lock(gate->m);
        // The predicate covers both a gate opened before the wait began and a spurious wake-up.
        // The lock is still held during the real listing below, so a call of Open in that time
        // waits until the listing returns.
        gate->cv.wait(lock, [this] { return gate->open; });
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, a, b, c, m, n);
    }
};

// Records the progress the attending thread shows.
class ProgressHost : public TTestPrep {
public:
    QStringList steps;
    void NotifyPreparatoryStep(int32_t NumStep, int32_t, int64_t, const QString& Msg, bool, bool, bool) override {
        steps.append(QString::number(NumStep) + ":" + Msg);
    }
};

class TraverseThread : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        SetQuestionHost(&host);
        openRunLog();
    }
    void TearDown() override {
        // The question host is a member of this fixture while the pointer to it is global, so it
        // is withdrawn before the fixture goes away.
        SetQuestionHost(nullptr);
        WalkFixture::TearDown();
    }
    // The full walk in a worker thread, attended by this (the GUI) thread.
    void attendedWalk(tSyncProfilePrep& prep) {
        skipped = good = false;
        // The thread reports through the addresses of skipped, good and prep, so all three must
        // outlive AttendThread. That call takes t by reference and leaves it null, after which the
        // thread object must not be touched.
        TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, true, &skipped, &good, QString(),
                                                             &prep, 0, true, true, true);
        prep.AttendThread(t, 250);
        EXPECT_EQ(t, nullptr);
    }

    TChoiceHost host;
};

TEST_F(TraverseThread, TwoRealTreesTwoWayAttended) {
    file("left/a.txt");
    file("left/d/x.txt", "new", kNew);
    file("right/b.txt");
    file("right/d/x.txt", "old", kOld);
    // Same time, different sizes: the worker asks the user through this thread.
    file("left/s1.txt", "longer", kOld);
    file("right/s1.txt", "short", kOld);
    file("left/s2.txt", "s", kOld);
    file("right/s2.txt", "much longer", kOld);
    // One answer settles both conflicts, which is why the host is asked just once. It is applied
    // to each pair by itself: s1 has 6 bytes on the left against 5 and goes right, s2 has 1
    // against 11 and goes left.
    host.answer = 4;  // Copy Larger Files
    attendedWalk(p);
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/b.txt"), cmRightToLeft);
    ASSERT_NE(entry("/d"), nullptr);
    EXPECT_TRUE(entry("/d")->GetIsFolder());
    EXPECT_EQ(mode("/d/x.txt"), cmLeftToRight);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(mode("/s1.txt"), cmLeftToRight);
    EXPECT_EQ(mode("/s2.txt"), cmRightToLeft);
    EXPECT_TRUE(good);
}

TEST_F(TraverseThread, TheWorkersLogLinesReachTheRunLog) {
    // Unattended, nobody can be asked: the size conflict must go to the log and leave the question
    // host alone.
    p.RunningUnattended = true;
    file("left/s.txt", "longer", kOld);
    file("right/s.txt", "short", kOld);
    attendedWalk(p);
    EXPECT_EQ(host.asked, 0);
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("CONFLICT: /s.txt\r\n   (Size different, timestamp identical)")) << log.toStdString();
}

TEST_F(TraverseThread, AWorkerFailureIsRaisedHereAfterItsLogLines) {
    p.LeftTraverser = std::make_unique<BreakingWalker>();
    // This checkpoint is set before the walk, yet the list in the log line below begins with
    // Trav0/, so it is not at the head of the walk's own checkpoints.
    p.CP("before the walk");
    file("left/a.txt");
    try {
        attendedWalk(p);
        FAIL() << "no exception";
    } catch (const EPrepException& e) {
        // The checkpoints go to the log only: the message reaches the report and standard error.
        EXPECT_EQ(e.Message(), QStringLiteral("Exception: the walker broke @00000000"));
    }
    // The log is closed before it is read, so that the lines written for the worker are complete
    // in the file.
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains("Traverse Exception Exception: the walker broke @00000000, Checkpoints: Trav0/"))
        << log.toStdString();
}

TEST_F(TraverseThread, ProgressIsShownWhileTheWorkerWaits) {
    ProgressHost prep;
    prepare(prep);
    file("left/s.txt", "longer", kOld);
    file("right/s.txt", "short", kOld);
    // The last progress lies long back: the first time the worker lets this thread look, it shows.
    prep.LastAttendThreadProgressTickCount = 1;
    attendedWalk(prep);
    EXPECT_EQ(host.asked, 1);
    ASSERT_FALSE(prep.steps.isEmpty());
    EXPECT_EQ(prep.steps.first(), "1:Building File List");
    EXPECT_FALSE(prep.NeedTraverseProgressUpdate);
}

TEST_F(TraverseThread, ProgressIsReadWhileTheWorkerCounts) {
    // The worker holds its first listing until the attending thread has shown progress once; from
    // then on the attending thread shows the counters at every wake while the worker changes them.
    Gate gate;
    class Watcher : public TTestPrep {
    public:
        Gate* gate = nullptr;
        std::vector<int64_t> seen;
        QStringList texts;
        void NotifyPreparatoryStep(int32_t, int32_t, int64_t EntriesFound, const QString&, bool, bool, bool) override {
            seen.push_back(EntriesFound);
            // These counters are read without a lock while the worker changes them, so each sample
            // is only a rough figure.
            seen.push_back(TotalEntriesSeen + CurrentLevelEntries / 2 + FilteredByTraverser);
            {
                // The strings are different: the worker replaces them during the walk, and copying
                // a QString while it is being assigned is a data race, so they are read only while
                // this guard is held.
                const TResultsChanging changing(*SR);
                texts.append(CurrentTraverseFolder + CurrentStatus + CurrentFile);
            }
            // Making the last progress look long past again causes the next wake to show progress
            // too, which gives many reads during the walk instead of one.
            LastAttendThreadProgressTickCount = 1;
            gate->Open();
        }
    } w;
    w.gate = &gate;
    prepare(w);
    auto held = std::make_unique<HeldWalker>();
    held->gate = &gate;
    w.LeftTraverser = std::move(held);
    // 20 folders with 20 files each make 20 + 400 = 420 entries, the count expected at the end.
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 20; ++i) file(QStringLiteral("left/f%1/g%2").arg(f).arg(i));
    w.LastAttendThreadProgressTickCount = 1;
    // The attending side runs in a plain std::thread here. The join below comes before seen and
    // EntryCount are read, so those reads need no lock.
    std::thread attending([&] {
        bool s = false, g = false;
        TTraverseThread* t =
            CreateZQThread<TTraverseThread>(false, false, true, true, &s, &g, QString(), &w, 0, true, true, true);
        w.AttendThread(t, 1);
    });
    attending.join();
    ASSERT_FALSE(w.seen.empty());
    EXPECT_EQ(w.EntryCount, 420);
    // A sample can catch the counters between two updates, so the bound leaves room for one more
    // folder of 20 files: 440 at most.
    for (int64_t n : w.seen) EXPECT_LE(n, 420 + 20);
}

TEST_F(TraverseThread, AWebSourceWalksInlineAndRaisesDirectly) {
    p.LeftIsHTTP = true;
    p.LeftTraverser = std::make_unique<BreakingWalker>();
    TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, true, &skipped, &good, QString(), &p, 0,
                                                         true, true, true);
    // The choice is already made when the thread object is created, before AttendThread is called;
    // the walk itself runs inside AttendThread.
    EXPECT_TRUE(p.AvoidSeparateTraverseThread);
    EXPECT_TRUE(t->RunsInline());
    EXPECT_THROW(p.AttendThread(t, 250), Exception);
    // The pointer is null even though the call threw, so t can be used again for the second walk,
    // which is still inline because LeftIsHTTP stays set.
    EXPECT_EQ(t, nullptr);

    p.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    file("left/a.txt");
    t = CreateZQThread<TTraverseThread>(false, false, true, true, &skipped, &good, QString(), &p, 0, true, true, true);
    p.AttendThread(t, 250);
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
}

TEST_F(TraverseThread, AComparisonInAWorkerRunIsReportedToTheOtherInstances) {
    // The hub's pile timer is a timer of the GUI thread's event loop.
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so
        // these are static like the application itself.
        static int argc = 1;
        static char name[] = "prep_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // The instance showing the runs holds the multi-communication pipe; this instance's hub joins it.
    const QString run = tmp.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(run));
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetNamedMutexFolder(run);
    std::mutex m;
    QList<TMultiComRecord> heard;
    TPipeServer shower;
    shower.SetPipeName(TdmMultiCom::PipeName);
    shower.OnPipeMessage = [&](uint32_t, const QByteArray& message) {
        std::lock_guard lock(m);
        heard += SplitMultiComMessage(message);
    };
    // The server has to be listening before the hub starts; otherwise the hub would find no pipe
    // to join and would not be a client.
    ASSERT_TRUE(shower.Activate());
    TdmMultiCom hub;
    hub.Start();
    ASSERT_TRUE(hub.IsClient());
    SetMultiCom(&hub);

    class Opener : public TTestPrep {
    public:
        Gate* gate = nullptr;
        // The worker cannot list anything until progress has been shown once, so the walk cannot
        // finish before a progress message is sent.
        void NotifyPreparatoryStep(int32_t, int32_t, int64_t, const QString&, bool, bool, bool) override { gate->Open(); }
    } q;
    Gate gate;
    q.gate = &gate;
    prepare(q);
    auto held = std::make_unique<HeldWalker>();
    held->gate = &gate;
    q.LeftTraverser = std::move(held);
    q.Name = "Nightly";
    q.RunID = 7;
    q.StartedInThread = true;
    // A binary comparison is under way in the worker.
    q.BinaryComparePerc = 42;
    q.CurrentFile = "big.iso";
    q.LastAttendThreadProgressTickCount = 1;
    file("left/a.txt");
    bool s = false, g = false;
    TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, true, &s, &g, QString(), &q, 0, true, true, true);
    q.AttendThread(t, 10);

    // Returns the first progress record heard, or an empty record whose command is not mcProgress;
    // the waiting loop below relies on that difference.
    const auto progress = [&] {
        std::lock_guard lock(m);
        for (const TMultiComRecord& r : heard)
            if (r.Command == mcProgress) return r;
        return TMultiComRecord();
    };
    // The pipe server's events run on the GUI thread, the test's own.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         progress().Command != mcProgress && std::chrono::steady_clock::now() < end;) {
        // Messages reach OnPipeMessage only while this thread handles pipe events, so sleeping
        // alone would run into the 30 second limit.
        ProcessPipeEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const TMultiComRecord r = progress();
    EXPECT_EQ(r.ProfileNameUTF8, "Nightly");
    EXPECT_EQ(r.ProfileRunID, 7);
    // The status the attending thread showed (the walk's own status may follow it).
    EXPECT_EQ(r.ProgressTextUTF8, "Comparing 42%  big.iso");

    // The global pointer is withdrawn before the hub stops, and the client leaves before its
    // server. The mutex folder is global too and is reset because the temporary folder will be
    // removed.
    SetMultiCom(nullptr);
    hub.StopPipes(false);
    shower.Deactivate();
    SetNamedMutexFolder(QString());
}

TEST_F(TraverseThread, AnInlineWalkRaisesItsFailureOnAnyThread) {
    // A run in a thread of its own with a web-site side: the failure must not pass as success.
    p.LeftIsHTTP = true;
    p.LeftTraverser = std::make_unique<BreakingWalker>();
    bool raised = false, inline_ = false;
    std::thread run([&] {
        TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, true, &skipped, &good, QString(),
                                                             &p, 0, true, true, true);
        inline_ = t->RunsInline();
        // The exception is caught inside the thread function, since one that left it would end the
        // program. Its message is the walker's bare text, without the class name and address a
        // separate worker's failure carries.
        try {
            p.AttendThread(t, 10);
        } catch (const Exception& e) {
            raised = e.Message() == "the walker broke";
        }
    });
    run.join();
    EXPECT_TRUE(inline_);
    EXPECT_TRUE(raised);
}

TEST_F(TraverseThread, APerFolderWalkStartsBelowTheBase) {
    file("left/sub/in.txt");
    file("left/sub/deeper/more.txt");
    folder("right/sub");
    skipped = good = false;
    TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, false, &skipped, &good,
                                                         QStringLiteral("/sub"), &p, 1, true, true, true);
    p.AttendThread(t, 10);
    // The walk covers one level: the folder deeper is listed, but not more.txt inside it, and the
    // starting folder /sub is no entry either. The depth of 1 matches the 1 passed at creation,
    // where the full walks pass 0.
    EXPECT_EQ(paths(), QStringList({"/sub/deeper", "/sub/in.txt"}));
    EXPECT_EQ(entry("/sub/in.txt")->Depth, 1);
}

}  // namespace
