// The end of a run releases the network connections made for it, once, and logs it in the run log.
#include "run_test_host.h"

#include "platform/fake_share_mounter.h"

namespace {

class RunDisconnects : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // The fake is installed only after the base set-up and taken out again before the base
        // tear-down. The pointer refers to a member of this fixture, so leaving it installed would
        // let later code reach a destroyed object.
        SetShareMounter(&mounter);
    }
    void TearDown() override {
        SetShareMounter(nullptr);
        RunFixture::TearDown();
    }
    TFakeShareMounter mounter;
};

TEST_F(RunDisconnects, BothSidesConnectionsAreReleasedAfterTheRunWhenTheProfileAsks) {
    const struct {
        bool leftDisconnect, rightDisconnect;
        QStringList released;
    } cases[] = {
        {true, true, {QStringLiteral("/mnt/left"), QStringLiteral("/mnt/right")}},
        {false, true, {QStringLiteral("/mnt/right")}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        // The mounter lives through the whole loop, so its record is emptied for each case.
        mounter.Disconnects.clear();
        mounter.DisconnectResults = {{QStringLiteral("/mnt/left"), 0}, {QStringLiteral("/mnt/right"), 0}};
        // Old logs are removed so that the count of one below means the log of this run.
        for (const QString& f : logFiles()) QFile::remove(logs() + u'/' + f);
        auto p = profile();
        p->Connection1.Disconnect = c.leftDisconnect;
        p->Connection2.Disconnect = c.rightDisconnect;
        // What connecting the sides would have recorded.
        p->Prepare = [](TTestRun& r) {
            r.Connection1.DisconnectName = QStringLiteral("/mnt/left");
            r.Connection2.DisconnectName = QStringLiteral("/mnt/right");
            return true;
        };
        p->Run(true, false, false, true, 1);
        p->DoSomeFinishingThings(true);
        // The lists are compared exactly, so a name released a second time by the finishing call
        // after Run would fail here.
        EXPECT_EQ(mounter.Disconnects, c.released) << "each once";
        ASSERT_EQ(logFiles().size(), 1);
        const QByteArray log = ReadTestFile(logs() + u'/' + logFiles().first());
        for (const QString& name : c.released)
            EXPECT_TRUE(log.contains("\r\nSuccessfully disconnected network drive " + name.toUtf8() + "\r\n\r\n"))
                << log.toStdString();
        // A released side has its name emptied, a side left alone keeps it: with {false, true}
        // only Connection2 ends up empty.
        EXPECT_EQ(p->Connection1.DisconnectName.isEmpty(), c.leftDisconnect);
        EXPECT_EQ(p->Connection2.DisconnectName.isEmpty(), c.rightDisconnect);
    }
}

}  // namespace
