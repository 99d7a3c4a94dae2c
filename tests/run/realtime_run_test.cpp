// A scheduled run of a monitored profile copies what the monitor queued and nothing else.
#include "engine_test_host.h"

#include "prep/change_queue.h"

namespace {

class TMonitoredRun : public TWindowlessRunHost<tSyncProfileRun> {
public:
    TMonitoredRun() : TWindowlessRunHost<tSyncProfileRun>(nullptr, QStringLiteral("RT")) {}
    TCheckNetworkThread* Monitor = nullptr;
    QStringList MonitorsAskedFor;
    TCheckNetworkThread* EnquireMonitorThreadFor(const QString& ProfileName) override {
        MonitorsAskedFor << ProfileName;
        return Monitor;
    }
    tSyncProfileRun* CreateNewProfile() override { return new TMonitoredRun; }
    void ReadOptionsFromForm(QObject*) override {}
    void WriteOptionsToForm(QObject*) override {}
};

using RealTimeRun = EngineFixture;

TEST_F(RealTimeRun, AScheduledRunCopiesOnlyTheQueuedFile) {
    logText();
    WriteTestFile(leftPath() + QStringLiteral("/queued.txt"), "queued");
    WriteTestFile(leftPath() + QStringLiteral("/other.txt"), "not queued");
    TCheckNetworkThread monitor;
    monitor.AddToQueue(QStringLiteral("queued.txt"), 1, false, LocalNow() - 60.0 / 86400.0, kNoRealTimeTrigger);

    TMonitoredRun p;
    p.Monitor = &monitor;
    p.LogEnabled = true;
    p.LogPath = logs();
    p.LogPathNameFormula = 3;
    p.StoredLeftPath = leftPath();
    p.StoredRightPath = rightPath();
    p.LeftToRight = true;
    p.RightToLeft = false;
    p.MonitorChanges = true;
    p.RealtimeDelaySeconds = 0;
    EXPECT_TRUE(p.Run(true, true, false, true, 1)) << p.LastRunReport.toStdString();
    const QString log = runLog();
    EXPECT_EQ(p.MonitorsAskedFor, QStringList{QStringLiteral("RT")});
    EXPECT_EQ(ReadTestFile(rightPath() + QStringLiteral("/queued.txt")), QByteArray("queued"));
    EXPECT_FALSE(QFile::exists(rightPath() + QStringLiteral("/other.txt"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully processed real-time data."))) << log.toStdString();
    EXPECT_EQ(monitor.GetNumberOfChanges(), 0);

    // A run that the scheduler did not start lists both sides.
    TMonitoredRun manual;
    manual.Monitor = &monitor;
    manual.StoredLeftPath = leftPath();
    manual.StoredRightPath = rightPath();
    manual.LeftToRight = true;
    manual.MonitorChanges = true;
    EXPECT_TRUE(manual.Run(true, false, false, true, 2)) << manual.LastRunReport.toStdString();
    EXPECT_TRUE(manual.MonitorsAskedFor.isEmpty());
    EXPECT_EQ(ReadTestFile(rightPath() + QStringLiteral("/other.txt")), QByteArray("not queued"));
}

}  // namespace
