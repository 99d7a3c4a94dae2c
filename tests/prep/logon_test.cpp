// A run that acts as another account: the log-on's log lines, whose files the profile's thread and
// the traversal worker make while the run is logged on, and the way back at the log-off.
#include "walk_test_support.h"

#include "logon_test_support.h"
#include "platform/os_error.h"
#include "prep/traverse_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Answers like the windowless host and keeps the warnings it was asked to show.
class WarningHost : public TChoiceHost {
public:
    QStringList warnings;
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        warnings.append(Text);
        return DefaultAnswer;
    }
};

// A local walker whose first listing leaves two files behind: one made by the thread that lists,
// one made meanwhile by another thread of the process.
class ProbeWalker : public tZQWindowsFolderTraverse {
public:
    QString byWalker, byOtherThread;
    TBystander* bystander = nullptr;
    long otherOwner = -2;
    bool probed = false;
    int32_t FindFirst(const QString& Path, uint32_t Attr, PDirType& F, bool a, bool b, bool c, uint32_t m,
                      uint32_t n) override {
        if (!probed) {
            probed = true;
            CreateProbe(byWalker);
            if (bystander) otherOwner = bystander->OwnerOfNewFile(byOtherThread);
        }
        return tZQWindowsFolderTraverse::FindFirst(Path, Attr, F, a, b, c, m, n);
    }
};

class RunAs : public WalkFixture {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) GTEST_SKIP() << "logging on as another account needs root";
        WalkFixture::SetUp();
        ASSERT_TRUE(config.ok);
        OpenToEveryone(tmp.path());
        OpenToEveryone(left);
        OpenToEveryone(right);
        nobody = AccountUid("nobody");
        ASSERT_GE(nobody, 0);
        SetQuestionHost(&host);
        p.RunAsUser = "nobody";
        p.RunAsPassword = kLogOnPassword;
    }
    void TearDown() override {
        p.LogOff();
        RevertToSelf();
        SetQuestionHost(nullptr);
        WalkFixture::TearDown();
    }

    QString path(const QString& name) const { return tmp.path() + u'/' + name; }
    // Whose file this thread makes now.
    long ownerOfNewFile(const QString& name) {
        EXPECT_TRUE(CreateProbe(path(name))) << name.toStdString();
        return OwnerOf(path(name));
    }
    void attendedWalk() {
        skipped = good = false;
        TTraverseThread* t = CreateZQThread<TTraverseThread>(false, false, true, true, &skipped, &good, QString(), &p,
                                                             0, true, true, true);
        p.AttendThread(t, 50);
        EXPECT_EQ(t, nullptr);
    }

    TTestLogOnConfig config;
    WarningHost host;
    long nobody = -1;
};

TEST_F(RunAs, AWrongPasswordIsReportedAndTheRunGoesOnAsItself) {
    p.RunAsPassword = "wrong";
    // The words the system has for this refusal.
    uint32_t token = 0;
    QString error;
    ASSERT_FALSE(LogonUser("nobody", QString(), "wrong", token, error));
    const QString expected = "Error processing Log On for user nobody:\r\n\r\n" + error;

    openRunLog();
    p.LogOn();
    const QByteArray log = closeRunLog();
    EXPECT_TRUE(log.contains((expected + "\r\n").toUtf8())) << log.toStdString();
    EXPECT_FALSE(log.contains("Successfully")) << log.toStdString();
    EXPECT_FALSE(log.contains("wrong")) << log.toStdString();
    EXPECT_EQ(host.warnings, QStringList{expected});
    EXPECT_EQ(p.LogOnToken, 0u);
    EXPECT_TRUE(ThreadRunAsUser.isEmpty());
    EXPECT_TRUE(ThreadRunAsPassword.isEmpty());
    EXPECT_EQ(ownerOfNewFile("after-refusal"), 0);

    // Nothing to undo at the end of the run.
    openRunLog();
    p.LogOff();
    EXPECT_FALSE(closeRunLog().contains("logged off"));
}

TEST_F(RunAs, AnUnattendedRunShowsNoWarning) {
    p.RunAsPassword = "wrong";
    p.RunningUnattended = true;
    p.LogOn();
    EXPECT_EQ(p.LogOnToken, 0u);
    EXPECT_TRUE(host.warnings.isEmpty());
}

TEST_F(RunAs, TheProfilesThreadAndTheWalkerActAsTheUserUntilTheLogOff) {
    file("left/a.txt");
    auto walker = std::make_unique<ProbeWalker>();
    walker->byWalker = path("by-walker");
    walker->byOtherThread = path("by-other-thread");
    TBystander bystander;
    walker->bystander = &bystander;
    ProbeWalker* probe = walker.get();
    p.LeftTraverser = std::move(walker);

    openRunLog();
    p.LogOn();
    ASSERT_NE(p.LogOnToken, 0u);
    EXPECT_EQ(CurrentThreadLogOnToken(), p.LogOnToken);
    EXPECT_EQ(ThreadRunAsUser, "nobody");
    EXPECT_EQ(ThreadRunAsPassword, kLogOnPassword);
    EXPECT_EQ(ownerOfNewFile("by-profile-thread"), nobody);
    EXPECT_EQ(bystander.OwnerOfNewFile(path("meanwhile")), 0);

    attendedWalk();
    EXPECT_TRUE(probe->probed);
    EXPECT_EQ(OwnerOf(probe->byWalker), nobody);
    EXPECT_EQ(probe->otherOwner, 0);
    EXPECT_EQ(mode("/a.txt"), cmLeftToRight);
    // The walk ends as the user on this thread, whatever the worker did.
    EXPECT_EQ(ownerOfNewFile("after-walk"), nobody);

    p.LogOff();
    EXPECT_EQ(p.LogOnToken, 0u);
    EXPECT_EQ(CurrentThreadLogOnToken(), 0u);
    EXPECT_TRUE(ThreadRunAsUser.isEmpty());
    EXPECT_TRUE(ThreadRunAsPassword.isEmpty());
    EXPECT_EQ(ownerOfNewFile("after-log-off"), 0);
    const QByteArray log = closeRunLog();
    EXPECT_EQ(log.count("Successfully logged on as user nobody\r\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count("Successfully logged off as user nobody\r\n"), 1) << log.toStdString();
    EXPECT_LT(log.indexOf("logged on"), log.indexOf("logged off"));
    EXPECT_FALSE(log.contains(kLogOnPassword.toUtf8())) << log.toStdString();
    EXPECT_TRUE(host.warnings.isEmpty());
}

// A worker that cannot act as the run's account lists nothing with the program's own rights.
TEST_F(RunAs, AWalkerThatCannotTakeTheAccountFailsTheWalk) {
    file("left/a.txt");
    auto walker = std::make_unique<ProbeWalker>();
    walker->byWalker = path("by-walker");
    walker->byOtherThread = path("by-other-thread");
    ProbeWalker* probe = walker.get();
    p.LeftTraverser = std::move(walker);
    uint32_t token = 0;
    QString error;
    ASSERT_TRUE(LogonUser("nobody", QString(), kLogOnPassword, token, error));
    ASSERT_TRUE(CloseLogOnToken(token));
    p.LogOnToken = token;
    try {
        attendedWalk();
        ADD_FAILURE() << "the walk went on";
    } catch (const EPrepException& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Unable to act as user nobody")) << e.what();
    }
    p.LogOnToken = 0;
    EXPECT_FALSE(probe->probed);
}

// The run leaves the account for a while (to search its database with the program's rights) and
// takes it again.
TEST_F(RunAs, LoggingOffAndOnAgainActsAsTheUserAgain) {
    openRunLog();
    p.LogOn();
    const uint32_t first = p.LogOnToken;
    ASSERT_NE(first, 0u);
    p.LogOff();
    EXPECT_EQ(ownerOfNewFile("between"), 0);
    p.LogOn();
    ASSERT_NE(p.LogOnToken, 0u);
    EXPECT_EQ(ownerOfNewFile("again"), nobody);
    p.LogOff();
    p.LogOff();
    const QByteArray log = closeRunLog();
    EXPECT_EQ(log.count("Successfully logged on as user nobody\r\n"), 2) << log.toStdString();
    EXPECT_EQ(log.count("Successfully logged off as user nobody\r\n"), 2) << log.toStdString();
    EXPECT_EQ(ownerOfNewFile("at-the-end"), 0);
}

}  // namespace
