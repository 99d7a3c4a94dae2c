/*
 * Checks the checkpoint files, one for each thread, that are written to the temporary folder and
 * named after the thread's id. A thread's first checkpoint creates its file with a header, and
 * later ones only append. Since that state belongs to the thread, the tests run their checkpoints
 * in a new thread and join it before they look at the folder. The last test starts the real
 * program as a process of its own to see the environment variable switch checkpoints on.
 */
#include "foundation/checkpoint_log.h"
#include "platform/registry_store.h"
#include "platform/thread_id.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <thread>

namespace {

// Points the temporary folder at a fresh directory for the test and restores the switch after.
class CheckpointLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const char* old = std::getenv("TMPDIR");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        oldTmp_ = old ? QByteArray(old) : QByteArray();
        // An unset variable and an empty one both give an empty oldTmp_; this flag lets TearDown
        // tell them apart and unset the variable again.
        hadTmp_ = old != nullptr;
        // The environment belongs to the whole process and changing it is not thread-safe, so the
        // tests set it only while no checkpoint thread is running.
        setenv("TMPDIR", QFile::encodeName(dir_.path()).constData(), 1);
        oldFlag_ = DebugCheckpoints;
    }
    void TearDown() override {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.constData(), 1); else unsetenv("TMPDIR");
        DebugCheckpoints = oldFlag_;
    }
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files); }
    QByteArray read(const QString& name) const {
        QFile f(dir_.path() + u'/' + name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    QTemporaryDir dir_;
    QByteArray oldTmp_;
    bool hadTmp_ = false;
    bool oldFlag_ = false;
};

}  // namespace

TEST_F(CheckpointLog, SwitchedOffWritesNothing) {
    DebugCheckpoints = false;
    std::thread([] {
        Checkpoint(u"a"_qs);
        CheckpointA("b");
    }).join();
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(CheckpointLog, FirstCheckpointCreatesThreadFileWithHeaderThenAppends) {
    DebugCheckpoints = true;
    uint32_t tid = 0;
    QString name;
    std::thread([&] {
        tid = CurrentThreadId();
        Checkpoint(u"first"_qs);
        CheckpointA("second");
        // Asked for inside the thread, because the name belongs to the thread that calls.
        name = CheckpointFileName();
    }).join();
    const QString expected = QStringLiteral("ZQCP-%1.log").arg(tid);
    ASSERT_EQ(files(), QStringList{expected});
    EXPECT_TRUE(name.endsWith(u'/' + expected));
    // Splitting at LF leaves the CR at the end of each line, so the comparisons below also prove
    // the CR LF line ends.
    const QList<QByteArray> lines = read(expected).split('\n');
    ASSERT_EQ(lines.size(), 7);  // four header lines, two checkpoints, the empty rest after the last CR LF
    EXPECT_EQ(lines[0], "NEW ZQCP FILE\r");
    EXPECT_EQ(lines[1], "-------------\r");
    EXPECT_TRUE(lines[2].startsWith("exe: /"));
    EXPECT_EQ(lines[3], "-------------\r");
    EXPECT_TRUE(lines[4].endsWith(" first\r"));
    EXPECT_TRUE(lines[5].endsWith(" second\r"));
    EXPECT_EQ(lines[4].indexOf(' '), 8);  // "hh:nn:ss" then the text
    EXPECT_TRUE(lines[6].isEmpty());
}

TEST_F(CheckpointLog, FirstCheckpointReplacesAnEarlierThreadsFileOfTheSameName) {
    DebugCheckpoints = true;
    QString name;
    std::thread([&] {
        // The old file is made inside the thread because only there is the id known that names it.
        // The system may give a finished thread's id to a new one, so such a file can really be
        // waiting.
        QFile old(dir_.path() + QStringLiteral("/ZQCP-%1.log").arg(CurrentThreadId()));
        old.open(QIODevice::WriteOnly);
        old.write("left over from an earlier thread\r\n");
        // Closed first, so that the old text is on disk before the checkpoint replaces the file.
        old.close();
        CheckpointA("fresh");
        name = CheckpointFileName();
    }).join();
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_TRUE(content.startsWith("NEW ZQCP FILE\r\n"));
    EXPECT_FALSE(content.contains("left over"));
}

TEST_F(CheckpointLog, TextIsWrittenInTheSystemCodePage) {
    DebugCheckpoints = true;
    uint32_t tid = 0;
    std::thread([&] {
        tid = CurrentThreadId();
        Checkpoint(u"caf\u00e9 \u03a9"_qs);
    }).join();
    const QByteArray content = read(QStringLiteral("ZQCP-%1.log").arg(tid));
    // The accented letter takes the single byte E9; the Greek letter has no place in the code page
    // and turns into a question mark.
    EXPECT_TRUE(content.endsWith(" caf\xe9 ?\r\n"));
}

TEST_F(CheckpointLog, MissingTemporaryFolderIsSwallowed) {
    DebugCheckpoints = true;
    setenv("TMPDIR", QFile::encodeName(dir_.path() + QStringLiteral("/missing")).constData(), 1);
    // An exception leaving the thread function would end the whole test program, so getting past
    // the join shows that the failure stayed inside.
    std::thread([] { CheckpointA("lost"); }).join();
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(CheckpointLog, LaterCheckpointsNeverRecreateAMissingFile) {
    DebugCheckpoints = true;
    // Either way the thread's file is gone when its next checkpoint comes: creation failed, or the
    // file was removed after the first line.
    struct Case { const char* label; bool createFails; };
    for (const Case& c : {Case{"creation failed", true}, Case{"file removed", false}}) {
        SCOPED_TRACE(c.label);
        const QString sub = dir_.path() + QStringLiteral("/sub");
        // Clears what the case before left behind; the first case must start without the folder
        // for its creation to fail.
        QDir(sub).removeRecursively();
        if (!c.createFails) QDir().mkpath(sub);
        setenv("TMPDIR", QFile::encodeName(sub).constData(), 1);
        std::thread([&] {
            CheckpointA("first");
            // From here on the folder exists, so a second checkpoint that tried to create the file
            // would succeed and be noticed.
            if (c.createFails) QDir().mkpath(sub);
            else QFile::remove(CheckpointFileName());
            CheckpointA("second");
        }).join();
        EXPECT_TRUE(QDir(sub).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(CheckpointLog, MainBlockEnablesCheckpointsFromEnvironment) {
    // A variable that is set but empty counts as switched off.
    for (const char* value : {"1", ""}) {
        SCOPED_TRACE(value);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_qs, dir_.path());
        // The program opens its configuration: keep it in a folder of the test, in registry mode.
        QTemporaryDir config;
        // The path has to match the place where the program looks, which XDG_CONFIG_HOME below
        // moves into the same folder.
        TRegistryStore userHive(config.path() + u"/quorvanta/registry.ini"_qs);
        uint32_t granted = 0, disposition = 0;
        ASSERT_EQ(userHive.CreateKey({}, {"Software", "Quorvanta"}, KEY_ALL_ACCESS, &granted, &disposition), 0);
        // The two bytes are the digit and its terminating NUL, which the stored string includes.
        ASSERT_EQ(userHive.SetValue({"Software", "Quorvanta"}, "Preferences", REG_SZ, QByteArray("0", 2)), 0);
        // Its database folder too.
        ASSERT_EQ(userHive.SetValue({"Software", "Quorvanta"}, "DatabasePath", REG_SZ,
                                    QFile::encodeName(config.path() + u"/db"_qs) + '\0'),
                  0);
        env.insert(u"HOME"_qs, config.path());
        env.insert(u"XDG_CONFIG_HOME"_qs, config.path());
        env.insert(u"QUORVANTADEBUG"_qs, QString::fromLatin1(value));
        p.setProcessEnvironment(env);
        // Removes the file of the round before, which would otherwise spoil the check that the
        // second round leaves the folder empty.
        for (const QString& f : files()) QFile::remove(dir_.path() + u'/' + f);
        p.start(QStringLiteral(QUORVANTA_BIN), {});
        ASSERT_TRUE(p.waitForStarted(30000));
        // Read while the process runs, since QProcess reports 0 once it has finished. The main
        // thread's id equals the process id on Linux, so this number names the expected file.
        const qint64 pid = p.processId();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("Quorvanta ")) << out.constData();
        const QString expected = QStringLiteral("ZQCP-%1.log").arg(pid);
        if (*value) {
            EXPECT_EQ(files(), QStringList{expected});
            EXPECT_TRUE(read(expected).startsWith("NEW ZQCP FILE\r\n"));
        } else {
            EXPECT_TRUE(files().isEmpty());
        }
    }
}
