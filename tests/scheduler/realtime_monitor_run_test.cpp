// A run of a watched profile and its monitor: what the run itself writes into a watched folder is
// not taken for a change of the user's.
#include "../run/engine_test_host.h"

#include "foundation/zq_thread.h"
#include "prep/change_queue.h"
#include "profile/sync_selection.h"
#include "scheduler/realtime_monitor.h"

#include <QFileInfo>
#include <chrono>

namespace {

class TWatchedRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TWatchedRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("RT")) {}
    TCheckNetworkThread* Monitor = nullptr;
    TCheckNetworkThread* EnquireMonitorThreadFor(const QString&) override { return Monitor; }
    tSyncProfileRun* CreateNewProfile() override { return new TWatchedRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

bool PumpWhile(const std::function<bool()>& NotYet) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (NotYet()) {
        if (std::chrono::steady_clock::now() > end) return false;
        CheckSynchronizeQueue(20);
    }
    return true;
}

bool Queued(TCheckNetworkThread& M, const QString& Name, bool Right) {
    M.EnterCrit();
    bool found = false;
    for (int i = 0; i < M.GetNumberOfChanges(); ++i)
        found = found || (M.GetChangedItem(i)->FileName == Name && M.GetChangedItem(i)->isRight == Right);
    M.LeaveCrit();
    return found;
}

using WatchedRun = EngineFixture;

TEST_F(WatchedRun, WhatTheRunCopiesIntoTheWatchedFolderIsNotQueued) {
    const QString left = QFileInfo(leftPath()).canonicalFilePath();
    const QString right = QFileInfo(rightPath()).canonicalFilePath();
    TWatchedRun p;
    p.StoredLeftPath = left;
    p.StoredRightPath = right;
    p.LeftToRight = true;
    p.RightToLeft = true;
    p.MonitorChanges = true;
    p.RealtimeDelaySeconds = 0;

    // The masks the scheduler gives a monitor: the profile's, with the program's working names.
    p.RealLeftPath = left;
    p.RealRightPath = right;
    p.PrepareFileMasks(true);
    TdmCheckNetwork owner;
    owner.SetParameters(QStringLiteral("RT"), left, right, 20, p, false, true, true, true, true, false, false,
                        std::move(p.Selection->UseFileMaskList), std::move(p.Selection->UseExcludeFileMaskList));
    TCheckNetworkMonitor& m = *owner.Thread;
    m.StateReceiver = [](int, TCheckNetworkMonitor&) {};
    // The user's new file, as the monitor queued it a minute ago.
    WriteTestFile(left + QStringLiteral("/x.txt"), "made by the user");
    m.AddToQueue(QStringLiteral("x.txt"), 1, false, LocalNow() - 60.0 / 86400.0, kNoRealTimeTrigger);
    m.StartMonitoring();
    ASSERT_TRUE(PumpWhile([&] { return !(m.ReadDirCh1Active.load() && m.ReadDirCh2Active.load()); }));

    p.Monitor = &m;
    EXPECT_TRUE(p.Run(true, true, false, true, 1)) << p.LastRunReport.toStdString();
    EXPECT_EQ(ReadTestFile(right + QStringLiteral("/x.txt")), QByteArray("made by the user"));

    // A change of the user's on the right after the run shows that the monitor has read on.
    WriteTestFile(right + QStringLiteral("/marker.txt"), "marker");
    ASSERT_TRUE(PumpWhile([&] { return !Queued(m, QStringLiteral("marker.txt"), true); }));
    EXPECT_FALSE(Queued(m, QStringLiteral("x.txt"), true));
    EXPECT_FALSE(Queued(m, QStringLiteral("x.txt"), false));
    owner.StopMonitoring();
}

}  // namespace
