/*
 * Checks named mutexes between real processes: a child takes or asks for a mutex by name while the
 * parent looks on, and the mutex must come free on release, on destruction and when its holder is
 * killed. The first tests point the mutex folder into a temporary folder, a setting the forked
 * children inherit. Pipes order the steps, so that a parent asks only after its child has
 * reported. The last test, which needs root, has children act as a plain user without a session
 * and checks that two of them settle on the same runtime folder, in /tmp or below the home.
 */
#include "platform/named_mutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Only a path so far: the folder is not created here, so a test can watch it being made or
        // make it first with a mode of its own.
        folder = dir.filePath(u"run"_s);
        SetNamedMutexFolder(folder);
    }
    // The setting outlasts the fixture object, while dir deletes the folder along with it, so it
    // is undone here.
    void TearDown() override { SetNamedMutexFolder(QString()); }

    QTemporaryDir dir;
    QString folder;
};

// A child process that takes the mutex, reports it through a pipe and keeps it until killed.
pid_t StartHolder(const QString& name) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        TNamedMutex m(name);
        const char ok = m.TryAcquire() ? 'Y' : 'N';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        // pause returns when a signal handler has run, hence the loop. The process never leaves
        // this block, so m is not destroyed and only the kill ends the holding.
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies before answering ends the
    // read below with 0 bytes instead of blocking it for good.
    close(ready[1]);
    char answer = 0;
    const bool got = read(ready[0], &answer, 1) == 1 && answer == 'Y';
    close(ready[0]);
    // The test on pid matters: after a failed fork it is -1, and kill with -1 would signal every
    // process it may reach.
    if (!got && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST_F(NamedMutexTest, MutexHeldByAnotherProcessIsSeenUntilThatProcessDies) {
    const QString name = u"Global\\quorvanta$qarn$profilerunningmutex$Daily"_s;
    const pid_t child = StartHolder(name);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(IsNamedMutexHeld(name));
    TNamedMutex mine(name);
    EXPECT_FALSE(mine.TryAcquire());
    EXPECT_FALSE(mine.Held());

    // SIGKILL lets no destructor run, so the mutex must come free without any help from its
    // holder.
    kill(child, SIGKILL);
    int status = 0;
    // Returns only once the child has ended, so the checks below do not race with its death.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_FALSE(IsNamedMutexHeld(name));
    // The object that was refused before can simply try again.
    EXPECT_TRUE(mine.TryAcquire());
    EXPECT_TRUE(mine.Held());
}

TEST_F(NamedMutexTest, ReleaseAndDestructionFreeTheMutex) {
    const QString name = u"profile"_s;
    {
        TNamedMutex m(name);
        ASSERT_TRUE(m.TryAcquire());
        EXPECT_TRUE(m.TryAcquire());  // holding already counts as success
        EXPECT_TRUE(IsNamedMutexHeld(name));
        // Holding belongs to the object, not to the process: a second object of the same name in
        // this process is refused too.
        TNamedMutex other(name);
        EXPECT_FALSE(other.TryAcquire());
        m.Release();
        EXPECT_FALSE(IsNamedMutexHeld(name));
        EXPECT_TRUE(other.TryAcquire());
    }
    // It is the destruction of other that frees the mutex here, since m had released it before.
    EXPECT_FALSE(IsNamedMutexHeld(name));
}

TEST_F(NamedMutexTest, DifferentNamesDoNotBlockEachOther) {
    TNamedMutex a(u"one"_s), b(u"two"_s);
    EXPECT_TRUE(a.TryAcquire());
    EXPECT_TRUE(b.TryAcquire());
}

TEST_F(NamedMutexTest, NeverHeldNameIsFree) { EXPECT_FALSE(IsNamedMutexHeld(u"never"_s)); }

TEST_F(NamedMutexTest, FolderIsMadePrivate) {
    // This call is what creates the folder, so it must come before the stat.
    ASSERT_FALSE(NamedMutexFolder().isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, FolderOpenToOthersIsRefused) {
    ASSERT_TRUE(QDir().mkpath(folder));
    // chmod sets the mode exactly, while the mode given at creation is cut down by the umask.
    chmod(QFile::encodeName(folder).constData(), 0777);
    // An unfit folder is answered with an empty path, and a mutex then cannot be taken at all.
    EXPECT_TRUE(NamedMutexFolder().isEmpty());
    TNamedMutex m(u"x"_s);
    EXPECT_FALSE(m.TryAcquire());
}

TEST_F(NamedMutexTest, FileNamesOfAwkwardNames) {
    // A slash cannot stand in a file name, so a/b becomes a%2Fb. The percent sign is escaped as
    // well, so that a name containing %2F does not land on the same file. Names that cannot serve
    // as they are, such as .. or 300 letters, get a file name starting with sha1-.
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {u"a/b"_s, u"a%2Fb.lock"_s},
        {u"50%"_s, u"50%25.lock"_s},
        {u"Global\\x"_s, u"Global\\x.lock"_s},
        {u".."_s, u"sha1-"_s},
        {QString(300, u'n'), u"sha1-"_s},
    };
    for (const auto& c : cases) {
        const QString file = QFileInfo(NamedMutexFilePath(c.name)).fileName();
        // An expected name ending in .lock is compared whole; otherwise only the beginning is
        // checked.
        if (c.file.endsWith(u".lock"_s)) {
            EXPECT_EQ(file, c.file);
        } else {
            EXPECT_TRUE(file.startsWith(c.file)) << c.name.toStdString();
        }
        // Linux file systems commonly allow 255 bytes in a name, counted in bytes and not in
        // characters.
        EXPECT_LT(file.toUtf8().size(), 256);
        // Taking the mutex shows that the file can really be made under that name.
        TNamedMutex m(c.name);
        EXPECT_TRUE(m.TryAcquire()) << c.name.toStdString();
    }
}

// Asking whether a mutex is held never takes it, not even for a moment: a process that takes and
// releases the mutex over and over while another process keeps asking never finds it taken.
TEST_F(NamedMutexTest, AskingNeverMakesAnotherProcessFailToAcquire) {
    const QString name = u"asked"_s;
    // Makes the folder before the fork, so that neither process has to create it during the
    // contest.
    ASSERT_FALSE(NamedMutexFolder().isEmpty());
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(started[0]);
        int failures = 0;
        TNamedMutex m(name);
        // Sent just before the loop, so that the parent's questions overlap with the 3000 rounds.
        if (write(started[1], "s", 1) != 1) _exit(2);
        for (int i = 0; i < 3000; ++i) {
            if (!m.TryAcquire()) ++failures;
            m.Release();
        }
        _exit(failures == 0 ? 0 : 1);
    }
    close(started[1]);
    char s = 0;
    ASSERT_EQ(read(started[0], &s, 1), 1);
    close(started[0]);
    int status = 0;
    int asked = 0;
    // With WNOHANG the call gives 0 while the child is still running, so the questions go on for
    // as long as the child does, and the call that ends the loop also fills in status.
    while (waitpid(child, &status, WNOHANG) == 0) {
        IsNamedMutexHeld(name);
        ++asked;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "acquires failed while " << asked << " questions were asked";
    EXPECT_FALSE(IsNamedMutexHeld(name));
}

// ---- The runtime folder of a process without a session (no XDG_RUNTIME_DIR: cron, su, ssh)

// A user of its own, and another user who got to the shared name in /tmp first. Both are plain
// numbers without an account; only root can act as them, so the test needs root.
class RuntimeFolderWithoutSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
        ASSERT_TRUE(dir.isValid());
        // Process numbers give neighbouring pairs: 123456 leaves 23456, doubled 46912, so the user
        // is 3046912 and the squatter 3046913. The doubling keeps the pairs of different
        // remainders apart.
        user = uid_t(3000000 + (getpid() % 100000) * 2);
        squatter = user + 1;
        shared = "/tmp/quorvanta-" + QByteArray::number(user);
        removeShared();
        // The user reaches its home through the test's folder.
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
        home = QFile::encodeName(dir.filePath(u"home"_s));
        ASSERT_EQ(mkdir(home.constData(), 0700), 0);
        ASSERT_EQ(chown(home.constData(), user, user), 0);
        homeRun = home + "/.cache/quorvanta/run";
    }
    void TearDown() override {
        // gtest calls this after a skip as well; without root, shared was never set.
        if (geteuid() == 0) removeShared();
    }
    void removeShared() {
        struct stat st {};
        // lstat looks at the name itself, so a link is not taken for the folder it points to: it
        // is unlinked below and its target stays.
        if (lstat(shared.constData(), &st) != 0) return;
        if (S_ISDIR(st.st_mode))
            QDir(QFile::decodeName(shared)).removeRecursively();
        else
            unlink(shared.constData());
    }

    // A child process acting as the user, without XDG_RUNTIME_DIR: its runtime folder, and either
    // whether it took the mutex "probe" (held until Release is closed) or whether it found the
    // mutex held by somebody else.
    struct TChild {
        // Stays -1 when a pipe or the fork failed, so one check for a positive number covers both.
        pid_t Pid = -1;
        int Report = -1;
        int Release = -1;
    };
    TChild start(bool Hold) const {
        int report[2], release[2];
        if (pipe(report) != 0 || pipe(release) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(release[1]);
            // The uid goes last, because without root the process could change neither its groups
            // nor its gid.
            if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(3);
            unsetenv("XDG_RUNTIME_DIR");
            setenv("HOME", home.constData(), 1);
            // Drops a folder set by the caller, so that the process has to find its runtime folder
            // by itself.
            SetNamedMutexFolder(QString());
            const QByteArray folder = QFile::encodeName(NamedMutexFolder());
            TNamedMutex m(u"probe"_s);
            const char answer = Hold ? (m.TryAcquire() ? 'T' : 'F') : (IsNamedMutexHeld(u"probe"_s) ? 'H' : 'N');
            // One letter for the answer, then the folder, so that one comparison checks both.
            const QByteArray text = answer + folder;
            if (write(report[1], text.constData(), size_t(text.size())) != text.size()) _exit(4);
            close(report[1]);
            char c;
            // Blocks until the last copy of the write end is closed, which keeps m alive and the
            // mutex held for that long.
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        // Otherwise reportOf would never see the end of the child's text, as this process would
        // still hold a write end.
        close(report[1]);
        close(release[0]);
        return {pid, report[0], release[1]};
    }
    // Reads up to the end of the pipe, which comes when the child closes its end after writing.
    // The child itself is still running then and still holds its mutex.
    static QByteArray reportOf(TChild& Child) {
        QByteArray text;
        char buffer[512];
        ssize_t n;
        while ((n = read(Child.Report, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
        close(Child.Report);
        return text;
    }
    static int finish(TChild& Child) {
        // Closing comes before waiting: the child leaves only after its read has ended, so the
        // other order would hang.
        close(Child.Release);
        int status = 0;
        waitpid(Child.Pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QTemporaryDir dir;
    uid_t user = 0, squatter = 0;
    QByteArray shared, home, homeRun;
};

TEST_F(RuntimeFolderWithoutSessionTest, ANameInTmpTakenBySomebodyElseGivesWayToAFolderBelowTheHome) {
    enum class TShared { Free, OthersPrivateFolder, OthersOpenFolder, OthersLinkToOwnFolder, FreeButHomeMade };
    struct TCase {
        const char* Label;
        TShared Shared;
        bool ExpectHome;
    };
    const TCase cases[] = {
        {"free", TShared::Free, false},
        {"another user's private folder", TShared::OthersPrivateFolder, true},
        {"another user's folder open to all", TShared::OthersOpenFolder, true},
        {"another user's link to a folder of the user", TShared::OthersLinkToOwnFolder, true},
        {"free again after the home folder was needed", TShared::FreeButHomeMade, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        removeShared();
        // A run folder left below the home by an earlier case would be chosen again, as the last
        // case shows, so it has to go.
        QDir(QFile::decodeName(home + "/.cache")).removeRecursively();
        switch (c.Shared) {
            case TShared::Free: break;
            case TShared::OthersPrivateFolder:
            case TShared::OthersOpenFolder:
                ASSERT_EQ(mkdir(shared.constData(), 0700), 0);
                ASSERT_EQ(chown(shared.constData(), squatter, squatter), 0);
                // Set after mkdir, whose mode the umask narrows, so that the open case is really
                // 0777.
                ASSERT_EQ(chmod(shared.constData(), c.Shared == TShared::OthersOpenFolder ? 0777 : 0700), 0);
                break;
            // Followed, the link leads to a folder that passes for the user's own, with the right
            // owner and mode 0700. Only the link itself shows that somebody else put it there.
            case TShared::OthersLinkToOwnFolder: {
                const QByteArray own = home + "/own";
                ASSERT_EQ(mkdir(own.constData(), 0700), 0);
                ASSERT_EQ(chown(own.constData(), user, user), 0);
                ASSERT_EQ(symlink(own.constData(), shared.constData()), 0);
                // lchown changes the owner of the link; chown would give away the folder behind
                // it.
                ASSERT_EQ(lchown(shared.constData(), squatter, squatter), 0);
                break;
            }
            case TShared::FreeButHomeMade: {
                // Root makes these one level at a time and hands over each, since the user must be
                // able to pass and write there.
                for (const QByteArray& d : {home + "/.cache", home + "/.cache/quorvanta", homeRun}) {
                    ASSERT_EQ(mkdir(d.constData(), 0700), 0);
                    ASSERT_EQ(chown(d.constData(), user, user), 0);
                }
                break;
            }
        }
        const QByteArray expected = (c.ExpectHome ? homeRun : shared) + '/';

        // Two processes of the user meet at the same folder: the second sees the first's mutex.
        TChild holder = start(true);
        ASSERT_GT(holder.Pid, 0);
        const QByteArray held = reportOf(holder);
        TChild asker = start(false);
        ASSERT_GT(asker.Pid, 0);
        const QByteArray asked = reportOf(asker);
        // The asker must be finished first. It was forked while this process held the holder's
        // release pipe, so it has a copy of that write end, and the holder would not wake while
        // the asker lives.
        EXPECT_EQ(finish(asker), 0);
        EXPECT_EQ(finish(holder), 0);
        EXPECT_EQ(held, 'T' + expected);
        EXPECT_EQ(asked, 'H' + expected);

        struct stat st {};
        // The slash is cut off because lstat would follow a link whose path ends in one.
        ASSERT_EQ(lstat(expected.chopped(1).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, user);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.Shared == TShared::OthersOpenFolder) {
            // Nothing of the user's went into the other user's folder.
            EXPECT_TRUE(QDir(QFile::decodeName(shared)).isEmpty());
        }
        if (c.Shared == TShared::OthersLinkToOwnFolder) {
            EXPECT_TRUE(QDir(QFile::decodeName(home + "/own")).isEmpty());
        }
    }
}

}  // namespace
