// Copier threads that hold more than one job: the run hands the next file to a thread that is still
// busy, the thread takes it as soon as its current job ends, no more files are copied at once than
// there are threads, each thread keeps the order the jobs were handed out in, and a job still
// waiting when the run is stopped is not begun.
#include "copy_phase_test_support.h"

#include "copy/file_copy_class.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Polls Condition until it holds or LimitMs have passed.
bool queueTestWaitUntil(const std::function<bool()>& Condition, int LimitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TQueueRun;

// A copier whose copy only records which thread ran which job, and waits at a gate the test opens.
class TGatedCopier : public TFileCopyClass {
public:
    explicit TGatedCopier(TQueueRun* Run);
    ~TGatedCopier() override { EndThread(); }

protected:
    int64_t FileCopyMain() override;
    void UpdateTotalBytes(int64_t, int64_t, int64_t, bool, bool) override {}

private:
    TQueueRun* FRun;
};

class TQueueRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TQueueRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("Q")) {}
    tSyncProfileRun* CreateNewProfile() override { return new TQueueRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
    std::unique_ptr<TFileCopyClass> CreateFileCopier() override { return std::make_unique<TGatedCopier>(this); }

    // The gate every copy waits at until the test opens it.
    std::mutex GateLock;
    std::condition_variable GateOpened;
    bool Open = false;
    void OpenGate() {
        std::lock_guard lock(GateLock);
        Open = true;
        GateOpened.notify_all();
    }

    // Per job name: the thread that ran it; the names in the order they began; the most copies
    // seen running at once.
    std::mutex RecordLock;
    std::map<QString, std::thread::id> ThreadOf;
    QStringList Began;
    int Running = 0, MostRunning = 0;
};

TGatedCopier::TGatedCopier(TQueueRun* Run) : TFileCopyClass(Run), FRun(Run) {}

int64_t TGatedCopier::FileCopyMain() {
    {
        std::lock_guard lock(FRun->RecordLock);
        FRun->ThreadOf[TheName] = std::this_thread::get_id();
        FRun->Began << TheName;
        FRun->MostRunning = std::max(FRun->MostRunning, ++FRun->Running);
    }
    {
        std::unique_lock lock(FRun->GateLock);
        FRun->GateOpened.wait(lock, [this] { return FRun->Open; });
    }
    std::lock_guard lock(FRun->RecordLock);
    --FRun->Running;
    return 0;
}

class CopierThreadQueue : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        IsGuiThread = false;
        q_ = std::make_unique<TQueueRun>();
        configureOneWayProfile(*q_);
        q_->UsingThreads = true;
        q_->RunningUnattended = true;
        q_->SR = std::make_unique<tSyncResults>();
        q_->CurrentSR = q_->SR.get();
    }
    void TearDown() override {
        // Whatever happened, no copy stays held at the gate.
        q_->OpenGate();
        if (watchdog_.joinable()) {
            {
                std::lock_guard lock(watchdogLock_);
                watchdogDone_ = true;
            }
            watchdogWake_.notify_all();
            watchdog_.join();
        }
        q_->FreeCopiers();
        q_.reset();
        IsGuiThread = wasGuiThread_;
        CopyPhaseFixture::TearDown();
    }

    // A run that waits for a free copier longer than any busy machine needs is stopped, so that a
    // hand-out that waits for a job to end fails the test instead of hanging it.
    void stopTheRunIfStuck() {
        watchdog_ = std::thread([this] {
            std::unique_lock lock(watchdogLock_);
            if (!watchdogWake_.wait_for(lock, std::chrono::seconds(60), [this] { return watchdogDone_; }))
                q_->FullAbort = 1;
        });
    }

    // Hands one file to a free copier of the pool as the central processing does; the copier, or
    // nil when the run found none.
    TFileCopyClass* handOut(const QString& Name) {
        tZQFolderTraverse* l = nullptr;
        tZQFolderTraverse* r = nullptr;
        TFileCopyClass* c = q_->GetFileCopier(l, r, true, 1024);
        if (!c) return nullptr;
        const int64_t code =
            c->FileCopy(QStringLiteral("L->R"), Name, QString(), left + u'/' + Name, right + u'/' + Name, right, left,
                        right, false, folders_, renames_, deletions_, 1024, 0, 1024, 0, 0, 0, 0, false, nullptr, l, r,
                        false, false, false, cmLeftToRight, false);
        EXPECT_EQ(code, rcHandedToCopierThread) << Name.toStdString();
        return c;
    }

    std::unique_ptr<TQueueRun> q_;
    int32_t folders_ = 0, renames_ = 0, deletions_ = 0;
    std::thread watchdog_;
    std::mutex watchdogLock_;
    std::condition_variable watchdogWake_;
    bool watchdogDone_ = false;
    const bool wasGuiThread_ = IsGuiThread;
};

TEST_F(CopierThreadQueue, BusyThreadsTakeFurtherFilesWithoutTheRunWaitingAndKeepTheirOrder) {
    struct TCase {
        int32_t Copiers;
        int Files;
    } cases[] = {{1, 3}, {2, 6}, {4, 12}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Copiers);
        q_->FreeCopiers();
        {
            std::lock_guard lock(q_->GateLock);
            q_->Open = false;
        }
        q_->ThreadOf.clear();
        q_->Began.clear();
        q_->MostRunning = 0;
        q_->MaxParallelCopiers = t.Copiers;
        q_->AllocateCopiers();
        stopTheRunIfStuck();

        // Every copy waits at the gate: all files are handed out while no job has ended.
        QStringList names;
        for (int i = 0; i < t.Files; ++i) {
            names << QStringLiteral("f%1.txt").arg(i);
            ASSERT_NE(handOut(names.last()), nullptr) << "the run waited for a job to end: " << i;
        }
        q_->OpenGate();
        q_->AttendAllCopiersDone(true, false);
        {
            std::lock_guard lock(watchdogLock_);
            watchdogDone_ = true;
        }
        watchdogWake_.notify_all();
        watchdog_.join();
        watchdogDone_ = false;

        EXPECT_EQ(q_->Began.size(), t.Files);
        EXPECT_LE(q_->MostRunning, t.Copiers) << "more files at once than copiers";
        std::set<std::thread::id> threads;
        for (const QString& n : names) threads.insert(q_->ThreadOf[n]);
        EXPECT_LE(int(threads.size()), t.Copiers);
        // Each thread began its files in the order they were handed out.
        std::map<std::thread::id, int> lastBegun;
        for (const QString& n : q_->Began) {
            const int index = int(names.indexOf(n));
            auto it = lastBegun.find(q_->ThreadOf[n]);
            if (it != lastBegun.end()) {
                EXPECT_LT(it->second, index) << n.toStdString();
            }
            lastBegun[q_->ThreadOf[n]] = index;
        }
        for (TFileCopyClass* c : q_->Copiers) EXPECT_EQ(c->CopierState.load(), csStopped);
    }
}

TEST_F(CopierThreadQueue, AJobStillWaitingWhenTheRunIsStoppedIsNotBegun) {
    q_->MaxParallelCopiers = 1;
    q_->AllocateCopiers();
    stopTheRunIfStuck();
    QList<TFileCopyClass*> held;
    for (int i = 0; i < 3; ++i) {
        TFileCopyClass* c = handOut(QStringLiteral("s%1.txt").arg(i));
        ASSERT_NE(c, nullptr) << "the run waited for a job to end: " << i;
        held << c;
    }
    // The first job runs; the run is stopped before the others begin.
    ASSERT_TRUE(queueTestWaitUntil([&] {
        std::lock_guard lock(q_->RecordLock);
        return q_->Began.size() == 1;
    }));
    q_->FullAbort = 1;
    q_->OpenGate();
    ASSERT_TRUE(queueTestWaitUntil([&] {
        for (TFileCopyClass* c : held)
            if (c->CopierState.load() != csDone) return false;
        return true;
    }, 30000));
    EXPECT_EQ(q_->Began, QStringList{QStringLiteral("s0.txt")});
    EXPECT_EQ(held[0]->ResultCode.load(), 0);
    EXPECT_EQ(held[1]->ResultCode.load(), rcAborted);
    EXPECT_EQ(held[2]->ResultCode.load(), rcAborted);
}

}  // namespace
