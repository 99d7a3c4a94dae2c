#include "platform/named_mutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(u"run"_s);
        SetNamedMutexFolder(folder);
    }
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
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool got = read(ready[0], &answer, 1) == 1 && answer == 'Y';
    close(ready[0]);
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

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_FALSE(IsNamedMutexHeld(name));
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
        TNamedMutex other(name);
        EXPECT_FALSE(other.TryAcquire());
        m.Release();
        EXPECT_FALSE(IsNamedMutexHeld(name));
        EXPECT_TRUE(other.TryAcquire());
    }
    EXPECT_FALSE(IsNamedMutexHeld(name));
}

TEST_F(NamedMutexTest, DifferentNamesDoNotBlockEachOther) {
    TNamedMutex a(u"one"_s), b(u"two"_s);
    EXPECT_TRUE(a.TryAcquire());
    EXPECT_TRUE(b.TryAcquire());
}

TEST_F(NamedMutexTest, NeverHeldNameIsFree) { EXPECT_FALSE(IsNamedMutexHeld(u"never"_s)); }

TEST_F(NamedMutexTest, FolderIsMadePrivate) {
    ASSERT_FALSE(NamedMutexFolder().isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, FolderOpenToOthersIsRefused) {
    ASSERT_TRUE(QDir().mkpath(folder));
    chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_TRUE(NamedMutexFolder().isEmpty());
    TNamedMutex m(u"x"_s);
    EXPECT_FALSE(m.TryAcquire());
}

TEST_F(NamedMutexTest, FileNamesOfAwkwardNames) {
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
        if (c.file.endsWith(u".lock"_s)) {
            EXPECT_EQ(file, c.file);
        } else {
            EXPECT_TRUE(file.startsWith(c.file)) << c.name.toStdString();
        }
        EXPECT_LT(file.toUtf8().size(), 256);
        TNamedMutex m(c.name);
        EXPECT_TRUE(m.TryAcquire()) << c.name.toStdString();
    }
}

// Asking whether a mutex is held never takes it, not even for a moment: a process that takes and
// releases the mutex over and over while another process keeps asking never finds it taken.
TEST_F(NamedMutexTest, AskingNeverMakesAnotherProcessFailToAcquire) {
    const QString name = u"asked"_s;
    ASSERT_FALSE(NamedMutexFolder().isEmpty());
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(started[0]);
        int failures = 0;
        TNamedMutex m(name);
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
    while (waitpid(child, &status, WNOHANG) == 0) {
        IsNamedMutexHeld(name);
        ++asked;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "acquires failed while " << asked << " questions were asked";
    EXPECT_FALSE(IsNamedMutexHeld(name));
}

}  // namespace
