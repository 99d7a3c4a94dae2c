// A profile a local user asks the scheduler to run gets that user's rights and no more: the same
// user's scheduler runs it, a root scheduler only through a job process that has become the
// user, any other scheduler refuses it.
#include "scheduler/companion_user_runs.h"

#include "profile/timer_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString LogText(const QTemporaryDir& Dir) {
    QFile f(Dir.filePath(QStringLiteral("timer.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(UserProfileRuns, WhoseRightsTheRunGets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ConfigureTimerLog(dir.filePath(QStringLiteral("timer.log")), 10);
    struct Case {
        const char* Label;
        uid_t Service, Peer;
        TUserRunDecision Want;
    };
    const std::vector<Case> cases = {
        {"the user's own scheduler", 1000, 1000, TUserRunDecision::RunHere},
        {"root's scheduler for a user", 0, 65534, TUserRunDecision::RunAsPeer},
        {"root's scheduler for root", 0, 0, TUserRunDecision::RunHere},
        {"another user's scheduler", 1000, 1001, TUserRunDecision::Refuse},
        {"a user's scheduler for root", 1000, 0, TUserRunDecision::Refuse},
        {"unknown sender", 0, uid_t(-1), TUserRunDecision::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        QString why;
        EXPECT_EQ(int(DecideUserProfileRun(c.Service, {c.Peer, 100}, why)), int(c.Want));
        EXPECT_EQ(why.isEmpty(), c.Want != TUserRunDecision::Refuse);
    }
    EXPECT_TRUE(LogText(dir).contains(QStringLiteral("msgRunUserProfile refused: the sender (uid 1001)")));
    ConfigureTimerLog(QString(), 0);
}

TEST(UserProfileRuns, PeerCredentialsOfALocalSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TPeerIdentity peer;
    EXPECT_TRUE(PeerIdentityOf(pair[0], peer));
    EXPECT_EQ(peer.Uid, ::getuid());
    EXPECT_EQ(peer.Gid, ::getgid());
    ::close(pair[0]);
    ::close(pair[1]);
}

class UserJobAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a job process as another user is not tested";
        ASSERT_TRUE(dir_.isValid());
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0777);
        ConfigureTimerLog(dir_.filePath(QStringLiteral("timer.log")), 10);
    }
    void TearDown() override { ConfigureTimerLog(QString(), 0); }
    QString out() const { return dir_.filePath(QStringLiteral("id.txt")); }
    // The stand-in job process writes the identity it runs with; the file's path is an argument of
    // its own, never part of the script.
    QStringList args() const {
        return {QStringLiteral("-c"),
                QStringLiteral("id -u > \"$1\"; id -g >> \"$1\"; echo \"$XDG_RUNTIME_DIR\" >> \"$1\""),
                QStringLiteral("sh"), out()};
    }
    QTemporaryDir dir_;
};

// The job runs as the user, in the user's runtime folder when the user has one; a user without a
// session folder of its own (no folder, root's, a link, one others may write to) gets none, so that
// the job's private folder falls back to /tmp/quorvanta-<uid>/ instead of failing.
TEST_F(UserJobAsRoot, TheJobProcessRunsAsTheAskingUserInItsOwnRuntimeFolderIfAny) {
    const QString base = dir_.filePath(QStringLiteral("run-user"));
    const QString own = base + QStringLiteral("/65534");
    struct Case {
        const char* Label;
        std::function<void()> Make;
        bool Given;
    };
    const auto folder = [&](uid_t Owner, mode_t Mode) {
        ASSERT_TRUE(QDir().mkpath(own));
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), Owner, Owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), Mode), 0);
    };
    const std::vector<Case> cases = {
        {"the user's session folder", [&] { folder(65534, 0700); }, true},
        {"no session folder", [] {}, false},
        {"root's folder", [&] { folder(0, 0700); }, false},
        {"a folder others may write to", [&] { folder(65534, 0777); }, false},
        {"a link to the user's folder",
         [&] {
             const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere"));
             ASSERT_TRUE(QDir().mkpath(elsewhere));
             ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
             ASSERT_TRUE(QDir().mkpath(base));
             ASSERT_TRUE(QFile::link(elsewhere, own));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        QDir(base).removeRecursively();
        ::unlink(QFile::encodeName(own).constData());
        QFile::remove(out());
        ASSERT_TRUE(QDir().mkpath(base));
        c.Make();
        TUserJobSeams seams;
        seams.RuntimeBase = base;
        QString error;
        const pid_t pid = StartJobProcessAs(QStringLiteral("/bin/sh"), args(), {65534, 65534}, seams, error);
        ASSERT_GT(pid, 0) << error.toStdString();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        QFile f(out());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray runtime = c.Given ? QFile::encodeName(own) : QByteArray();
        EXPECT_EQ(f.readAll(), "65534\n65534\n" + runtime + "\n");
    }
}

TEST_F(UserJobAsRoot, WithoutTheIdentityNothingRunsAndTheRefusalIsLogged) {
    struct Case {
        const char* Label;
        TPeerIdentity Peer;
        bool GroupsKnown;
    };
    const std::vector<Case> cases = {
        {"identity cannot be taken", {65534, 65534}, false},
        {"root is no user to become", {0, 0}, true},
        {"unknown sender", {uid_t(-1), gid_t(-1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TUserJobSeams seams;
        seams.LookUpGroups = [&](const TPeerIdentity&, std::vector<gid_t>&) { return c.GroupsKnown; };
        QString error;
        EXPECT_EQ(StartJobProcessAs(QStringLiteral("/bin/sh"), args(), c.Peer, seams, error), -1);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(out()));
        EXPECT_TRUE(LogText(dir_).contains(QStringLiteral("msgRunUserProfile refused: ") + error));
    }
}

}  // namespace
