// Run threads: a profile held by a run thread is not started twice and can be aborted, finished
// holders are freed after their grace time, the memory allowance grows with the holders, and
// every end of a run, good or bad, reaches the other instances as completed records.
#include "scheduler_test_support.h"

#include "run/multi_com_channel.h"
#include "run/scheduler_question.h"
#include "scheduler/run_thread.h"

#include "foundation/settings_store.h"

#include <future>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Run threads send while the test thread reads, so the lock guards the list in both directions.
// Messages come out in the order they were sent.
class TRecordingChannel : public IMultiComChannel {
public:
    void SendCommandW(const TMultiComMessage& Message) override {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(Message);
    }
    // SendCommandW has stored the message by the time it returns, so nothing is ever left to wait
    // for.
    void WaitUntilMessagesDelivered() override {}
    // Returns a copy, so callers can walk the messages without holding the lock.
    std::vector<TMultiComMessage> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    // The completed records about one run.
    QStringList CompletionsFor(int32_t RunID) {
        // Takes no lock here: Messages() locks for itself, and a std::mutex must not be locked
        // twice by one thread.
        QStringList texts;
        for (const TMultiComMessage& m : Messages())
            if (m.RunID == RunID && m.ProfileCompleted && m.Command == mcProgress) texts << m.ProgressText;
        return texts;
    }

private:
    std::mutex lock_;
    std::vector<TMultiComMessage> messages_;
};

class RunThreadFixture : public SchedulerFixture {
protected:
    void SetUp() override {
        SchedulerFixture::SetUp();
        // The channel is a member of this fixture, so the registered pointer has to be withdrawn
        // in TearDown before the fixture goes away.
        SetMultiComChannel(&channel_);
        SetRunThreadProfileFactory([](const QString& Name) { return new TSchedTestProfile(Name); });
    }
    void TearDown() override {
        // Runs must have ended before their holders are freed, and the factory and channel are
        // taken away only once no run can use them any more.
        WaitForRunThreads();
        FreeAllRunThreads();
        SetRunThreadProfileFactory(nullptr);
        SetMultiComChannel(nullptr);
        SchedulerFixture::TearDown();
    }
    void Store(const QString& Name) {
        // The local object only serves to store the profile under its name; the run works on
        // another object, made by the factory.
        TSchedTestProfile p(Name);
        StoreProfile(p);
    }
    // Starts runs of the stored profiles that end at once and waits for them.
    void RunAndFinish(const QStringList& Names) {
        // Run IDs start at 101 on every call, so a test that calls this twice cannot tell its runs
        // apart by ID.
        int id = 100;
        for (const QString& n : Names) {
            Store(n);
            // A failed ASSERT leaves only this helper, not the calling test; callers check
            // RunThreadHolderCount afterwards.
            ASSERT_TRUE(StartProfileInThread(n, false, ++id));
        }
        WaitForRunThreads();
    }

    TRecordingChannel channel_;
};

}  // namespace

TEST_F(RunThreadFixture, HeldProfile_IsNotStartedAgainAndCanBeAborted) {
    Store(QStringLiteral("Held"));
    // Fulfilled from inside the run, so the checks below start only when the profile is really
    // being run. It can be set once only, so a second run would throw here.
    std::promise<void> running;
    std::atomic<bool> sawAbort{false};
    // The script refers to locals of the test, so the run has to end before the test returns.
    TSchedTestProfile::Script() = [&](TSchedTestProfile& p) {
        running.set_value();
        while (p.FullAbort.load() == 0) std::this_thread::yield();
        sawAbort = true;
        p.LastRunReport = QStringLiteral("Aborted");
        return false;
    };
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Held"), false, 5));
    running.get_future().wait();

    QByteArray status;
    EXPECT_TRUE(AnyRunThreadHasProfile(QStringLiteral("Held"), status));
    EXPECT_TRUE(AnyRunThreadBusy());
    EXPECT_FALSE(StartProfileInThread(QStringLiteral("Held"), false, 6));
    EXPECT_EQ(RunThreadHolderCount(), 1);
    // An abort under another name reports false and has to leave the held run alone.
    EXPECT_FALSE(AbortRunThreadProfile(QStringLiteral("Other")));
    // The abort is a request: the script leaves its loop when it sees FullAbort, so results are
    // read only after the wait.
    EXPECT_TRUE(AbortRunThreadProfile(QStringLiteral("Held")));
    WaitForRunThreads();

    EXPECT_TRUE(sawAbort);
    EXPECT_FALSE(AnyRunThreadHasProfile(QStringLiteral("Held"), status));
    EXPECT_FALSE(AnyRunThreadBusy());
    EXPECT_EQ(channel_.CompletionsFor(5), QStringList{QStringLiteral("Aborted")});
    // The refused start must leave no completed record under its own run ID.
    EXPECT_TRUE(channel_.CompletionsFor(6).isEmpty());
    EXPECT_EQ(TSchedTestProfile::Calls().size(), 1u);
}

TEST_F(RunThreadFixture, RunArguments_FollowManualStart) {
    struct TCase {
        bool ManualStart;
        bool FromScheduler;
    };
    int id = 20;
    for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
        // Forgets the call of the previous case, so that entry 0 below belongs to this one.
        TSchedTestProfile::Calls().clear();
        // The name takes the ID before it is raised: the first case stores Args20 and runs it as
        // 21, the second Args21 as 22.
        const QString name = QStringLiteral("Args%1").arg(id);
        Store(name);
        ASSERT_TRUE(StartProfileInThread(name, c.ManualStart, ++id));
        WaitForRunThreads();
        ASSERT_EQ(TSchedTestProfile::Calls().size(), 1u);
        const TRunCall& call = TSchedTestProfile::Calls()[0];
        EXPECT_TRUE(call.Unattended);
        // The only argument that differs between the cases; it is the opposite of ManualStart.
        EXPECT_EQ(call.FromScheduler, c.FromScheduler);
        EXPECT_TRUE(call.WithPreview);
        EXPECT_TRUE(call.CanRunDisabled);
        EXPECT_EQ(call.RunID, id);
        EXPECT_EQ(channel_.CompletionsFor(id), QStringList{QStringLiteral("Done")});
    }
}

TEST_F(RunThreadFixture, AdjustMemSizeForRunThreads_GrowsWithTheHolders) {
    struct TCase {
        int Holders;
        int Size;
        int Expected;
    };
    // The allowance grows more slowly than the holder count: 100 becomes 216 for three (72 each)
    // and 256 for four (64 each). At that last ratio 2000000000 would be 5120000000, so the result
    // is held at the largest 32-bit int.
    const std::vector<TCase> cases = {{0, 100, 100},           {1, 100, 100},
                                      {3, 100, 216},           {4, 100, 256},
                                      {4, 2000000000, 2147483647}};
    // Carries over between cases, as earlier holders stay. The rows must therefore be in rising
    // order of holders: they add Mem1, then Mem2 and Mem3, then Mem4, then none.
    int made = 0;
    for (const TCase& c : cases) {
        QStringList names;
        while (made < c.Holders) names << QStringLiteral("Mem%1").arg(++made);
        RunAndFinish(names);
        // The runs have ended but still count as holders, because the test clock is not moved on
        // and no grace time passes.
        ASSERT_EQ(RunThreadHolderCount(), c.Holders);
        int size = c.Size;
        // The size is passed by reference and changed in place.
        AdjustMemSizeForRunThreads(size);
        EXPECT_EQ(size, c.Expected) << c.Holders << " holders, " << c.Size;
    }
}

TEST_F(RunThreadFixture, FinishedHolders_AreFreedAfterOneSecondAloneOrThreeAmongOthers) {
    RunAndFinish({QStringLiteral("Alone")});
    // The test clock stands still unless assigned, so this is also the time at which the run
    // finished.
    const TDateTime finished = TestNow();
    // The checks sit a tenth of a second either side of the limit, which keeps rounding in the
    // time value from deciding the result.
    TestNow() = finished + 0.9 * kSecond;
    FreeFinishedRunThreads();
    EXPECT_EQ(RunThreadHolderCount(), 1);
    TestNow() = finished + 1.1 * kSecond;
    FreeFinishedRunThreads();
    EXPECT_EQ(RunThreadHolderCount(), 0);

    RunAndFinish({QStringLiteral("First"), QStringLiteral("Second")});
    const TDateTime both = TestNow();
    TestNow() = both + 2.9 * kSecond;
    // Finished holders still inside their grace time are counted but are not busy. At 2.9 seconds
    // both remain, although a lone one would have gone after one.
    EXPECT_FALSE(AnyRunThreadBusy());
    EXPECT_EQ(RunThreadHolderCount(), 2);
    TestNow() = both + 3.1 * kSecond;
    FreeFinishedRunThreads();
    EXPECT_EQ(RunThreadHolderCount(), 0);
}

TEST_F(RunThreadFixture, UnreadableProfile_ReportsCannotReadFirstAndLeavesNothingBusy) {
    // Nothing was stored under this name. The start still succeeds, since the failure comes up in
    // the run and is reported through the channel.
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Ghost"), false, 9));
    WaitForRunThreads();
    const QStringList texts = channel_.CompletionsFor(9);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts[0], QStringLiteral("Cannot read profile Ghost"));
    // Matches a whole entry, so the final text with its ERROR prefix does not satisfy it; at least
    // three records are needed.
    EXPECT_TRUE(texts.contains(QStringLiteral("Can't prepare profile Ghost")));
    EXPECT_EQ(texts.back(), QStringLiteral("ERROR: Can't prepare profile Ghost"));
    EXPECT_TRUE(TSchedTestProfile::Calls().empty());
    QByteArray status;
    EXPECT_FALSE(AnyRunThreadHasProfile(QStringLiteral("Ghost"), status));
    EXPECT_FALSE(AnyRunThreadBusy());
}

TEST_F(RunThreadFixture, RunThatRaises_GivesBareMessageThenErrorReport) {
    Store(QStringLiteral("Boom"));
    // The return type has to be spelled out: a body that only throws would be deduced as void.
    TSchedTestProfile::Script() = [](TSchedTestProfile&) -> bool { throw std::runtime_error("boom"); };
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Boom"), false, 7));
    WaitForRunThreads();
    EXPECT_EQ(channel_.CompletionsFor(7), (QStringList{QStringLiteral("boom"), QStringLiteral("ERROR: boom")}));
    // Covers the messages of every kind, not just the completed records.
    for (const TMultiComMessage& m : channel_.Messages()) EXPECT_EQ(m.ProfileName, QStringLiteral("Boom"));
}

namespace {

// Starts with a shutdown pending and notes which thread carries it out. InteractiveShutdown does
// not clear Need itself, so a zero afterwards must have come through SetNeedToShutdownNow.
class TShutdownHost : public TRecordingSchedulerHost {
public:
    std::atomic<int> Need{1};
    std::vector<std::thread::id> ShutdownThreads;
    int NeedToShutdownNow() override { return Need; }
    void SetNeedToShutdownNow(int Value) override { Need = Value; }
    void InteractiveShutdown() override { ShutdownThreads.push_back(std::this_thread::get_id()); }
};

}  // namespace

TEST_F(RunThreadFixture, RunThreadQuestionsAndShutdown_HappenOnTheGuiThread) {
    Store(QStringLiteral("Asks"));
    TShutdownHost host;
    TdmScheduler s(host, nullptr);
    questions_.Answer = TDecisionOutcome::Yes;
    TSchedTestProfile::Script() = [](TSchedTestProfile& p) {
        // AskQ returns the answer to the run thread, where 1 means yes; the report then carries it
        // out to the channel.
        p.LastRunReport = AskQ(QStringLiteral("Go on?"), false, false, 0) == 1 ? QStringLiteral("yes")
                                                                                 : QStringLiteral("no");
        return true;
    };
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Asks"), true, 11));
    // The test thread plays the GUI thread. The run cannot end without its answer, so the question
    // has to be served before this call returns.
    WaitForRunThreads();
    ASSERT_EQ(questions_.Questions.size(), 1u);
    EXPECT_TRUE(questions_.Questions[0].Msg.startsWith(QStringLiteral("Go on?")));
    EXPECT_EQ(channel_.CompletionsFor(11), QStringList{QStringLiteral("yes")});
    // Exactly one entry, so the shutdown happened once and on the test's own thread.
    EXPECT_EQ(host.ShutdownThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(host.Need.load(), 0);
}

TEST_F(RunThreadFixture, SchedulerQuestionFromARunThread_IsAskedOnTheGuiThread) {
    Store(QStringLiteral("Asker"));
    TRecordingSchedulerHost host;
    TdmScheduler s(host, nullptr);
    // Gets the timer going, so that the checks at the end can tell whether the question paused it.
    s.StartScheduler(0);
    questions_.Answer = TDecisionOutcome::Yes;
    TSchedTestProfile::Script() = [](TSchedTestProfile& p) {
        const int answer = SchedulerAskQuestion(QStringLiteral("Run it?"), false, false, QString(), 0, stNone);
        p.LastRunReport = QString::number(answer);
        return true;
    };
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Asker"), false, 12));
    WaitForRunThreads();
    ASSERT_EQ(questions_.Questions.size(), 1u);
    EXPECT_EQ(channel_.CompletionsFor(12), QStringList{QStringLiteral("1")});
    // The timer was left running: only the GUI thread pauses it.
    EXPECT_EQ(questions_.TimerEnabledWhileAsked, std::vector<bool>{true});
    EXPECT_TRUE(s.Timer1Enabled());
}

// The status of a held profile is its last checkpoint, read whole while the run goes on marking
// its way; before the run holds a profile, and after it ended, there is none.
TEST_F(RunThreadFixture, StatusIsTheLastCheckpointReadWholeWhileTheRunWritesIt) {
    Store(QStringLiteral("Busy"));
    // Three lengths that follow one another, so a half-written status would show as a mixture. The
    // third is 262 bytes, of which a status keeps the first 255.
    const QByteArray texts[] = {QByteArray(200, 'a'), QByteArray("b"), QByteArray(255, 'c') + "cut off"};
    std::promise<void> marking;
    std::atomic<bool> stop{false};
    TSchedTestProfile::Script() = [&](TSchedTestProfile& p) {
        // Marked before the test is let go, so the reader finds a checkpoint from its very first
        // look.
        p.CP(texts[0]);
        marking.set_value();
        for (size_t i = 1; !stop; ++i) p.CP(texts[i % 3]);
        // Written only after stop is set, when the reading loop is over, so this text need not be
        // among the expected ones.
        p.CP("Finished");
        return true;
    };
    ASSERT_TRUE(StartProfileInThread(QStringLiteral("Busy"), false, 40));
    marking.get_future().wait();
    const QList<QByteArray> whole = {texts[0], texts[1], QByteArray(255, 'c')};
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        QByteArray status;
        ASSERT_TRUE(AnyRunThreadHasProfile(QStringLiteral("Busy"), status));
        const qsizetype at = whole.indexOf(status);
        // indexOf gives -1 for a status that is none of the three whole texts, such as one with a
        // new start and an old tail.
        ASSERT_GE(at, 0) << status.left(20).toStdString() << " (" << status.size() << " bytes)";
        ++seen[at];
    }
    stop = true;
    WaitForRunThreads();
    // Filled beforehand, so that an empty result proves the call cleared it.
    QByteArray status = "left over";
    EXPECT_FALSE(AnyRunThreadHasProfile(QStringLiteral("Busy"), status));
    EXPECT_TRUE(status.isEmpty());
}

// The run thread takes the program's thread priority before it runs; a priority the process may
// not raise to leaves the thread at its own and the run goes on.
TEST_F(RunThreadFixture, RunThreadTakesTheProgramsThreadPriority) {
    // On Linux the nice value belongs to the thread, so it is asked for by thread ID. Lower
    // numbers mean higher priority, from 19 down to -20.
    const int ownNice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    // What the thread ends up with: raising above the process's own needs the privilege.
    const auto reached = [&](int Nice) { return ::geteuid() == 0 || Nice >= ownNice ? Nice : ownNice; };
    struct TCase {
        const char* Setting;
        int Nice;
    };
    // An empty setting and the unknown 9 give the same result as 3.
    const TCase cases[] = {
        {"0", reached(19)}, {"1", reached(10)}, {"2", reached(5)},    {"3", reached(0)},
        {"", reached(0)},   {"9", reached(0)},  {"6", reached(-20)},
    };
    int id = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        WriteSetting(QStringLiteral("ThreadPriority"), QString::fromLatin1(c.Setting), QStringLiteral("Main"));
        // Lies outside the range of nice values, so it shows up if the script never ran.
        std::atomic<int> nice{1000};
        TSchedTestProfile::Script() = [&](TSchedTestProfile&) {
            nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
            return true;
        };
        const QString name = QStringLiteral("Nice%1").arg(id);
        Store(name);
        ASSERT_TRUE(StartProfileInThread(name, false, ++id));
        WaitForRunThreads();
        EXPECT_EQ(nice.load(), c.Nice);
        // One completed record in every case, including those where the priority was refused.
        EXPECT_EQ(channel_.CompletionsFor(id).size(), 1);
    }
}
