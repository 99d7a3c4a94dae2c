// The bandwidth one transfer of a remote walker may use, which back-ends whose transfer library
// paces a transfer itself hand to that library: the run's own limit when it obeys one, shared by
// its copiers, in bytes per second; none without a limit or without a run.
#include "remote_walker_double.h"

#include "copy/speed_limiter.h"
#include "run/run_test_host.h"

#include <gtest/gtest.h>

namespace walker_bandwidth_test {

class WalkerBandwidth : public RunFixture {};

TEST_F(WalkerBandwidth, OneTransferGetsTheRunsLimitSharedByItsCopiers) {
    struct TCase {
        bool Obey;
        double Limit;  // MB/s
        int32_t Copiers;
        int64_t Expected;
    } cases[] = {
        {true, 0.5, 0, 524288}, {true, 0.5, 1, 524288}, {true, 0.5, 2, 262144}, {true, 2, 4, 524288},
        {false, 0.5, 2, 0},     {true, 1000000, 2, 0},
    };
    for (const TCase& c : cases) {
        // A name of its own: the group limits go by the first word of the name.
        TTestRun run(QStringLiteral("WalkerBandwidthRun"));
        run.ObeySpeedLimit = c.Obey;
        run.SpeedLimit = c.Limit;
        run.ActiveCopyingThreadCount = c.Copiers;
        TRemoteWalkerDouble walker(&run);
        EXPECT_EQ(walker.TransferBytesPerSecond(), c.Expected) << c.Obey << ' ' << c.Limit << ' ' << c.Copiers;
    }
    TRemoteWalkerDouble alone;
    EXPECT_EQ(alone.TransferBytesPerSecond(), 0);
}

}  // namespace walker_bandwidth_test
