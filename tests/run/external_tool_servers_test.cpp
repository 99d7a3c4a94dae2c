// The external copying tool manager with the real rsync: a tool the user defined copies 100 files
// through an rsync daemon, answering its password prompt, and the same over sshd with a key; the
// built-in daemon definition lists a folder of the daemon through the "RsyncPath" stand-in, whose
// records show the definition's words.
#include "copy_phase_test_support.h"

#include "profile/app_state.h"
#include "foundation/zq_thread.h"
#include "run/external_tool_manager.h"
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace {

// Drives TExternalToolManager against a live rsync daemon or sshd started within each test. The
// copy tests fill the left folder, set up a manager by hand, give it the files one at a time and
// check the copies and the run log afterwards. The listing tests pick a definition by name
// instead, so the run's two tool variables and the application's rsync path are set before the
// manager is built. One of them lists from a worker while the test's own thread serves the
// synchronize queue.
class ExternalToolServers : public CopyPhaseFixture {
protected:
    // 100 files on the left, each with its own content and size.
    void leftFiles() {
        // File i holds the 8 bytes of "content " and then i times x, so sizes run from 8 for
        // f0.txt to 107 for f99.txt and no two are alike. A file copied under another's name would
        // differ in both content and size.
        for (int i = 0; i < 100; ++i)
            file(QStringLiteral("left/f%1.txt").arg(i), QByteArray("content ") + QByteArray(i, 'x'));
    }
    // Hands the 100 files to M for the folder To; the last one runs the batch. The batch's result.
    int64_t handAll(TExternalToolManager& M, const QString& To) {
        // Each call overwrites it, so the returned value belongs to the hundredth file, the one
        // that fills FilesPerInvoke.
        int64_t result = -1;
        for (int i = 0; i < 100; ++i) {
            QString from = left + QStringLiteral("/f%1.txt").arg(i);
            bool others = false;
            result = M.CopyFile(from, To + QStringLiteral("/f%1.txt").arg(i), true, nullptr, false, false,
                                QFileInfo(from).size(), nullptr, others);
            EXPECT_FALSE(others);
        }
        return result;
    }
    void expectAllCopied(const QString& To) {
        // The log is read once after the batch and searched for each file: f5.txt needs a line
        // with 13 Bytes followed by its own destination path.
        const QString text = log();
        for (int i = 0; i < 100; ++i) {
            const QString dest = To + QStringLiteral("/f%1.txt").arg(i);
            EXPECT_EQ(ReadTestFile(dest), QByteArray("content ") + QByteArray(i, 'x')) << i;
            EXPECT_TRUE(text.contains(QStringLiteral("Destination file size verified (%1 Bytes): ").arg(8 + i) + dest))
                << i;
        }
    }
    // FilesPerInvoke has to equal the number of files handAll passes, or its last call would not
    // be the one that completes the batch. The manager keeps a pointer to the fixture's run, so it
    // must not outlive the test.
    std::unique_ptr<TExternalToolManager> userTool(const QString& Template) {
        auto m = std::make_unique<TExternalToolManager>();
        m->theProfile = &run;
        m->TheToolName = QStringLiteral("mine");
        m->CmdLineL2R = Template;
        m->FilesPerInvoke = 100;
        m->Attempts = 1;
        m->MaxFailures = 5;
        m->SecondsPerFile = 10;
        m->SecondsPer100MB = 6000;
        return m;
    }
};

TEST_F(ExternalToolServers, UserToolAnswersTheDaemonsPasswordPromptAndCopiesAHundredFiles) {
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log().toStdString();
    leftFiles();
    // The first arg call puts the port into %1, then the two-string call fills %2 and %3 in one
    // go. The double colon is what makes rsync talk to a daemon, and -t carries the modification
    // times over.
    auto m = userTool(QStringLiteral("/usr/bin/rsync --port=%1 -t $fromfilepath %2@127.0.0.1::%3/")
                          .arg(daemon.Port())
                          .arg(QString::fromLatin1(testservers::TRsyncDaemonServer::User),
                               QString::fromLatin1(testservers::TRsyncDaemonServer::Module)));
    // Given without the blank that rsync writes after the colon, so the manager has to recognise
    // the prompt although the real text is longer.
    m->Prompts = QStringList{QStringLiteral("Password:")};
    m->Replies = QStringList{QString::fromLatin1(testservers::TRsyncDaemonServer::Pass)};

    EXPECT_EQ(handAll(*m, daemon.ModuleFolder()), 0) << log().toStdString() << daemon.Log().toStdString();
    expectAllCopied(daemon.ModuleFolder());
    const QString text = log();
    // The line shows the prompt as rsync wrote it, its blank included.
    EXPECT_EQ(text.count(QStringLiteral("Reply to \"Password: \" sent.")), 1) << text.toStdString();
    // The log may name the prompt that was answered, but never the password sent for it.
    EXPECT_FALSE(text.contains(QString::fromLatin1(testservers::TRsyncDaemonServer::Pass)));
    EXPECT_EQ(m->Failures, 0);
}

TEST_F(ExternalToolServers, UserToolCopiesAHundredFilesOverSshWithAKey) {
    testservers::TSshdServer sshd;
    ASSERT_TRUE(sshd.Ready()) << sshd.Log().toStdString();
    leftFiles();
    const QString dest = sshd.Folder() + QStringLiteral("/dest");
    QDir().mkpath(dest);
    // BatchMode=yes makes ssh fail instead of asking for a password, so the copy can only succeed
    // with the key. The separate known hosts file keeps the test independent of the user's own.
    auto m = userTool(QStringLiteral("/usr/bin/rsync -t -e \"ssh -p %1 -i '%2' -o UserKnownHostsFile='%3' -o "
                                     "BatchMode=yes\" $fromfilepath %4@127.0.0.1:$tofolder")
                          .arg(sshd.Port())
                          .arg(sshd.ClientKeyFile(), sshd.KnownHostsFile(), sshd.User()));

    EXPECT_EQ(handAll(*m, dest), 0) << log().toStdString() << sshd.Log().toStdString();
    expectAllCopied(dest);
}

TEST_F(ExternalToolServers, BuiltInDaemonDefinitionListsAFolderThroughTheRsyncPath) {
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log().toStdString();
    // The file in the inner folder shows whether the listing goes below the folder asked for.
    QDir().mkpath(daemon.ModuleFolder() + QStringLiteral("/dir/inner"));
    WriteTestFile(daemon.ModuleFolder() + QStringLiteral("/dir/one.txt"), "1");
    WriteTestFile(daemon.ModuleFolder() + QStringLiteral("/dir/inner/two.txt"), "22");
    testservers::TRsyncPathWrapper wrapper(daemon.Port(), 0, QString());
    const QString oldPath = AppState().RsyncExePath();
    AppState().SetRsyncExePath(wrapper.Path());
    run.ExternalToolVar1 = QString::fromLatin1(testservers::TRsyncDaemonServer::User);
    run.ExternalToolVar2 = QStringLiteral("127.0.0.1");

    {
        TExternalToolManager m(QStringLiteral("rsync_direct_internal"),
                               QString::fromLatin1(testservers::TRsyncDaemonServer::Pass), &run);
        EXPECT_EQ(m.List(QStringLiteral("rsync://127.0.0.1/data/dir/"), nullptr), 0) << log().toStdString();
        EXPECT_FALSE(m.FolderDoesNotExist);
        const QString listing = m.theListing.join(u'\n');
        EXPECT_TRUE(listing.contains(QStringLiteral("one.txt"))) << listing.toStdString() << log().toStdString();
        EXPECT_TRUE(listing.contains(QStringLiteral("inner/two.txt"))) << listing.toStdString();
        // The definition passes --stats, but rsync's summary must not be kept among the listed
        // names.
        EXPECT_FALSE(listing.contains(QStringLiteral("total: matches="))) << listing.toStdString();

        // Checked before the second listing adds its own record, and as an assertion because
        // first() needs a list that is not empty.
        ASSERT_EQ(wrapper.Records().size(), 1);
        const QStringList argv = wrapper.Records().first();
        for (const char* word : {"-t", "--no-perms", "--no-owner", "--no-group", "-H", "--chmod=u+w,a+rX", "-v",
                                 "--stats", "--progress", "-r", "syncuser@127.0.0.1::data/dir/"})
            EXPECT_TRUE(argv.contains(QString::fromLatin1(word))) << word << " in " << argv.join(u' ').toStdString();

        // A folder the daemon does not have ends the listing with the folder reported missing.
        EXPECT_NE(m.List(QStringLiteral("rsync://127.0.0.1/data/nothere/"), nullptr), 0);
        EXPECT_TRUE(m.FolderDoesNotExist) << log().toStdString();
    }
    AppState().SetRsyncExePath(oldPath);
}

// A worker that lists through the tool, as a copier thread does.
class TServerListingWorker : public TZQThread {
public:
    TServerListingWorker(TExternalToolManager& M, QString Path) : TZQThread(false), m_(M), path_(std::move(Path)) {}
    std::atomic<bool> Done{false};
    // Neither this nor RanOnGuiThread starts with the value the test expects, so a worker that
    // never ran cannot pass.
    int64_t Result = -1;
    bool RanOnGuiThread = true;

protected:
    void Execute() override {
        RanOnGuiThread = IsGuiThread;
        Result = m_.List(path_, this);
        // Set last, so a thread that sees Done also sees the two values stored before it.
        Done = true;
    }

private:
    // Held by reference, so the manager must live until the worker has ended; the test deletes the
    // worker inside the manager's block.
    TExternalToolManager& m_;
    QString path_;
};

// A listing asked for by a worker runs on the GUI thread: the worker waits until the GUI thread
// has served it, then has the listing.
TEST_F(ExternalToolServers, AListingAskedForByAWorkerIsRunOnTheGuiThread) {
    // The test's thread plays the GUI thread here, because it is the one that serves the queue
    // below.
    ASSERT_TRUE(IsGuiThread);
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log().toStdString();
    QDir().mkpath(daemon.ModuleFolder() + QStringLiteral("/dir"));
    WriteTestFile(daemon.ModuleFolder() + QStringLiteral("/dir/one.txt"), "1");
    testservers::TRsyncPathWrapper wrapper(daemon.Port(), 0, QString());
    const QString oldPath = AppState().RsyncExePath();
    AppState().SetRsyncExePath(wrapper.Path());
    run.ExternalToolVar1 = QString::fromLatin1(testservers::TRsyncDaemonServer::User);
    run.ExternalToolVar2 = QStringLiteral("127.0.0.1");
    run.StartedInThread = false;
    {
        TExternalToolManager m(QStringLiteral("rsync_direct_internal"),
                               QString::fromLatin1(testservers::TRsyncDaemonServer::Pass), &run);
        auto* worker = CreateZQThread<TServerListingWorker>(m, QStringLiteral("rsync://127.0.0.1/data/dir/"));
        // Remembers whether any turn of the loop served something. The queue call stands left of
        // the || so that it still runs on each turn after served has become true.
        bool served = false;
        const QDeadlineTimer deadline(60000);
        while (!worker->Done && !deadline.hasExpired()) served = CheckSynchronizeQueue(50) || served;
        worker->WaitFor();
        EXPECT_TRUE(worker->Done);
        EXPECT_FALSE(worker->RanOnGuiThread);
        EXPECT_TRUE(served) << "the listing was never handed to the GUI thread";
        EXPECT_EQ(worker->Result, 0) << log().toStdString();
        EXPECT_TRUE(m.theListing.join(u'\n').contains(QStringLiteral("one.txt"))) << log().toStdString();
        // Handing the request to the other thread must not run the tool a second time.
        EXPECT_EQ(wrapper.Records().size(), 1);
        delete worker;
    }
    AppState().SetRsyncExePath(oldPath);
}

}  // namespace
