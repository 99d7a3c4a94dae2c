#include "foundation/error_texts.h"
#include "foundation/settings_store.h"
#include "monitoring_test_support.h"

#include <map>

namespace {

QStringList numberedComputers(int Count) {
    QStringList names;
    for (int i = 0; i < Count; ++i) names.append(QStringLiteral("pc%1").arg(i));
    return names;
}

class MonitoringConnectionsTest : public TMonitoringFixture {};

// With three computers and a limit of 25 nothing has to give way, so 200 ticks must leave exactly
// three attempts in the log. A fourth would mean that a live connection was recycled.
TEST_F(MonitoringConnectionsTest, FewComputers_AllConnectedByFewThreadsAndNeverRecycled) {
    TMonitoringTool& tool = MakeTool(numberedComputers(3));
    tool.FormShow();
    ASSERT_TRUE(tool.MonitoringPage());
    EXPECT_EQ(tool.MaxConnections(), 25);
    EXPECT_EQ(tool.MaxThreads(), 10);
    for (int i = 0; i < 200; ++i) Tick(tool.Pulse());
    const auto attempts = Net.Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(attempts[size_t(i)].Computer, QStringLiteral("pc%1").arg(i));
        EXPECT_NE(tool.PipeNumber(i), 0u);
        // Pipe number 0 means no connection and PipeConnecting an attempt still under way; any
        // other value is an established pipe.
        EXPECT_NE(tool.PipeNumber(i), PipeConnecting);
        EXPECT_EQ(tool.Cells[size_t(i + 1)][0], QStringLiteral("pc%1").arg(i));
    }
    EXPECT_GE(tool.ThreadCount(), 1);
    EXPECT_LE(tool.ThreadCount(), 3);
    EXPECT_EQ(tool.ActiveConnections(), 3);
    // New attempts are at least two ticks apart.
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i].At - attempts[i - 1].At, 2 * tool.Pulse() / 86400000.0 - 1e-9);
}

TEST_F(MonitoringConnectionsTest, FullPool_GivesTheOldestConnectionToWhoWaitedLongest) {
    TMonitoringTool& tool = MakeTool(numberedComputers(30));
    // Written before FormShow, because the limit is checked right after the form opens.
    WriteSetting(QStringLiteral("MonitoringToolMaxConnections"), QStringLiteral("5"), QStringLiteral("Main"));
    tool.FormShow();
    EXPECT_EQ(tool.MaxConnections(), 5);
    // Times are fractions of a day, so multiplying by 86400 gives seconds: a connection may be
    // held for five seconds before another computer takes its place.
    EXPECT_NEAR(tool.ConnectionTime() * 86400, 5.0, 1e-6);
    std::vector<int> activeSeen;
    for (int i = 0; i < 600; ++i) {
        Tick(tool.Pulse());
        activeSeen.push_back(tool.ActiveConnections());
    }
    const auto attempts = Net.Attempts();
    // 35 attempts are the 30 first ones plus at least five repeats, which is enough to see the
    // order start over at index 30.
    ASSERT_GE(attempts.size(), 35u);
    // Every computer once, in list order (they all waited since the start), then the longest
    // waiting again: the first one.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(attempts[size_t(i)].Computer, QStringLiteral("pc%1").arg(i)) << i;
    EXPECT_EQ(attempts[30].Computer, QStringLiteral("pc0"));
    EXPECT_EQ(attempts[31].Computer, QStringLiteral("pc1"));
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i].At - attempts[i - 1].At, 2 * tool.Pulse() / 86400000.0 - 1e-9) << i;
    // Checked for every tick and not just at the end, since a limit exceeded for a moment during a
    // handover would otherwise go unnoticed.
    for (int active : activeSeen) EXPECT_LE(active, 5);
    // Only five clients ever exist; released ones are reused.
    EXPECT_LE(Net.Alive.load(), 5);
    // Slots count from 1, so with a limit of five the sixth must stay empty.
    EXPECT_EQ(tool.MonitorClient(6), nullptr);
}

TEST_F(MonitoringConnectionsTest, RefusedComputer_TurnsRedAndWaitsBehindOlderOnes) {
    TMonitoringTool& tool = MakeTool(numberedComputers(4));
    // With a single connection the attempts form one sequence, so the log shows directly who was
    // preferred each time.
    WriteSetting(QStringLiteral("MonitoringToolMaxConnections"), QStringLiteral("1"), QStringLiteral("Main"));
    Net.Refuse(QStringLiteral("pc1"), 2);
    tool.FormShow();
    for (int i = 0; i < 200; ++i) Tick(tool.Pulse());
    const auto attempts = Net.Attempts();
    ASSERT_GE(attempts.size(), 12u);
    QStringList first;
    for (size_t i = 0; i < 4; ++i) first.append(attempts[i].Computer);
    EXPECT_EQ(first, (QStringList{"pc0", "pc1", "pc2", "pc3"}));
    // Each later attempt goes to the computer whose list is oldest: a failure counts from its
    // time, a connection from five seconds before it.
    std::map<QString, TDateTime> lastGrid;
    int retries = 0;
    for (size_t i = 0; i < attempts.size(); ++i) {
        const auto& a = attempts[i];
        // The first four attempts fill lastGrid with one entry per computer; from then on the
        // chosen computer must have the smallest time of all. Example: pc0 connected at second 20
        // counts as 15, pc1 refused at second 17 counts as 17, so pc0 goes first.
        if (i >= 4) {
            for (const auto& [name, when] : lastGrid) EXPECT_LE(lastGrid[a.Computer], when) << i << " " << name.toStdString();
            if (a.Computer == QStringLiteral("pc1")) ++retries;
        }
        EXPECT_EQ(a.Succeeded, a.Computer != QStringLiteral("pc1"));
        lastGrid[a.Computer] = a.Succeeded ? a.At - 5.0 / 86400 : a.At;
    }
    EXPECT_GE(retries, 1);
    // pc1 waits behind the three others at least once.
    size_t second = 4;
    while (second < attempts.size() && attempts[second].Computer != QStringLiteral("pc1")) ++second;
    // Indexes 4 to 6 belong to pc0, pc2 and pc3, so pc1 can come back at index 7 at the earliest.
    EXPECT_GE(second, 7u);
    EXPECT_EQ(tool.Cells[2][1], QStringLiteral("[r]Stopped, offline, or no response: ") +
                                    ErrorCodeText(QString(), QString(), true, 2));
    EXPECT_EQ(tool.Cells[2][0], QStringLiteral("pc1"));
    // The row of the refused pc1 offers Connect and none of the commands that need a connection.
    tool.Row = 2;
    EXPECT_TRUE(tool.PopupMenu1Popup().Connect);
    EXPECT_FALSE(tool.PopupMenu1Popup().Others);
}

TEST_F(MonitoringConnectionsTest, FailedAttempt_WordsTheRowByItsError) {
    // Code 0 adds no error text. 1326 and 1300 lead to the wording that the user can fix by
    // right-clicking, while 1396 stays with the computers that do not answer.
    struct Case {
        int Code;
        QString Text;
    } cases[] = {
        {0, QStringLiteral("[r]Stopped, offline, or no response")},
        {53, QStringLiteral("[r]Stopped, offline, or no response: ") + ErrorCodeText(QString(), QString(), true, 53)},
        {5, QStringLiteral("[r]Stopped, offline, or no response: ") + ErrorCodeText(QString(), QString(), true, 5)},
        {1326, QStringLiteral("[r]Not connected. Right-click to fix. ") + ErrorCodeText(QString(), QString(), true, 1326)},
        {1300, QStringLiteral("[r]Not connected. Right-click to fix. ") + ErrorCodeText(QString(), QString(), true, 1300)},
        {1396, QStringLiteral("[r]Stopped, offline, or no response: ") + ErrorCodeText(QString(), QString(), true, 1396)},
    };
    QStringList names;
    for (const Case& c : cases) {
        names.append(QStringLiteral("host%1").arg(c.Code));
        Net.Refuse(names.last(), c.Code);
    }
    TMonitoringTool& tool = MakeTool(names);
    tool.FormShow();
    // Attempts are at least two ticks apart, so six hosts need a little over ten ticks; 40 leave
    // room for all of them to fail.
    for (int i = 0; i < 40; ++i) Tick(tool.Pulse());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(tool.Cells[i + 1][1], cases[i].Text) << cases[i].Code;
        EXPECT_EQ(tool.Cells[i + 1][0], names[qsizetype(i)]);
        EXPECT_EQ(tool.PipeNumber(int(i)), 0u);
    }
    EXPECT_EQ(tool.ActiveConnections(), 0);
    EXPECT_EQ(tool.BusyConnections(), 0);
}

TEST_F(MonitoringConnectionsTest, Refresh_OneListRequestPerTickEachAfterThirtySeconds) {
    TMonitoringTool& tool = MakeTool(numberedComputers(3));
    tool.FormShow();
    for (int i = 0; i < 20; ++i) Tick(tool.Pulse());
    ASSERT_EQ(tool.ActiveConnections(), 3);
    // One request each when connected.
    EXPECT_EQ(Net.Requests().size(), 3u);
    // Within thirty seconds nothing more is asked.
    for (int i = 0; i < 10; ++i) Tick(2000);
    EXPECT_EQ(Net.Requests().size(), 3u);
    Tick(15000);
    const std::vector<QString> expected{"pc0", "pc1", "pc2"};
    // The long tick sends the request for pc0 and each further 1 ms tick sends one more, so the
    // count goes 4, 5, 6. The last tick finds nothing due and the count stays at 6.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Net.Requests().size(), 4 + i);
        EXPECT_EQ(Net.Requests().back(), expected[i]);
        Tick(1);
    }
    EXPECT_EQ(Net.Requests().size(), 6u);

    // A connection that went away is noticed at the refresh.
    Net.Drop(QStringLiteral("pc1"));
    // All lists are due again after 31 seconds: this tick asks pc0, and the next one reaches pc1
    // and finds its pipe gone.
    Tick(31000);
    Tick(1);
    EXPECT_EQ(tool.Cells[2][1], QStringLiteral("[r]Disconnected"));
    EXPECT_EQ(tool.PipeNumber(1), 0u);
    EXPECT_EQ(tool.ActiveConnections(), 2);
}

// FormClose must not return before the threads have ended and the clients are freed, because the
// counts are read right after it without another tick.
TEST_F(MonitoringConnectionsTest, Closing_EndsWaitingThreadsAndFreesEveryClient) {
    TMonitoringTool& tool = MakeTool(numberedComputers(12));
    tool.FormShow();
    for (int i = 0; i < 60; ++i) Tick(tool.Pulse());
    ASSERT_GT(tool.ThreadCount(), 0);
    ASSERT_GT(Net.Alive.load(), 0);
    tool.FormClose();
    EXPECT_TRUE(Host.Progress.contains(QStringLiteral("Waiting for monitoring threads to close")));
    EXPECT_EQ(tool.ThreadCount(), 0);
    EXPECT_EQ(Net.Alive.load(), 0);
    EXPECT_EQ(tool.ActiveConnections(), 0);
    for (int slot = 1; slot <= MonitorClientSlots; ++slot) EXPECT_EQ(tool.MonitorClient(slot), nullptr);
    EXPECT_FALSE(tool.Polling());
}

}  // namespace
