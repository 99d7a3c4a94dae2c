// The built-in rsync definitions name files exactly: a file named "*", "a?b", "[x]", "a\b",
// "#notes" or one with a line break is copied or deleted alone, through the real rsync and an rsync
// daemon (or sshd), while its neighbours that a pattern of that name would match keep their newer
// contents; the check afterwards reads the size of exactly that file.
#include "copy_phase_test_support.h"

#include "filesystem/paths_and_urls.h"
#include "profile/app_state.h"
#include "run/external_tool_manager.h"
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// The remote side seen on disk: "rsync://127.0.0.1" + Prefix + a path below it is Folder + that
// path, so that the check after a batch reads and deletes the remote side's files as the local
// walker does.
class TRsyncSideOnDisk : public tZQWindowsFolderTraverse {
public:
    TRsyncSideOnDisk(QString Prefix, QString Folder) : prefix_(std::move(Prefix)), folder_(std::move(Folder)) {}
    int64_t FileSize(const QString& Path, int32_t Retries) override {
        return tZQWindowsFolderTraverse::FileSize(onDisk(Path), Retries);
    }
    bool DeleteFile(const QString& Path, bool& ReallyExistedAndHasBeenDeleted) override {
        return tZQWindowsFolderTraverse::DeleteFile(onDisk(Path), ReallyExistedAndHasBeenDeleted);
    }

private:
    QString onDisk(const QString& Path) const {
        const QString url = QStringLiteral("rsync://127.0.0.1") + prefix_;
        EXPECT_TRUE(Path.startsWith(url)) << Path.toStdString();
        return folder_ + Path.mid(url.size());
    }
    QString prefix_, folder_;
};

// Every name of a folder: the odd ones and the names their patterns would match.
const QStringList kAllNames = {QStringLiteral("*"),      QStringLiteral("a?b"),   QStringLiteral("[x]"),
                               QStringLiteral("a\\b"),   QStringLiteral("a"),     QStringLiteral("ab"),
                               QStringLiteral("axb"),    QStringLiteral("x"),     QStringLiteral("b"),
                               QStringLiteral("#notes"), QStringLiteral("notes"), QStringLiteral("line\nbreak")};
// The names a test hands to rsync one at a time.
const QStringList kNamed = {QStringLiteral("*"),   QStringLiteral("a?b"),    QStringLiteral("[x]"),
                            QStringLiteral("a\\b"), QStringLiteral("#notes"), QStringLiteral("line\nbreak")};

constexpr int64_t kOld = 1600000000;
constexpr int64_t kNewer = 1900000000;
const QByteArray kNewerContent = "newer destination content";

// Content of a source file: its name and a length of its own, so that a size read from another
// file never passes for it.
QByteArray sourceContent(const QString& Name) {
    return "source " + QFile::encodeName(Name) + QByteArray(int(kAllNames.indexOf(Name)) + 1, '+');
}

class RsyncExactNames : public CopyPhaseFixture {
protected:
    void SetUp() override {
        CopyPhaseFixture::SetUp();
        oldPath_ = AppState().RsyncExePath();
        run.ExternalToolVar2 = QStringLiteral("127.0.0.1");
    }
    void TearDown() override {
        AppState().SetRsyncExePath(oldPath_);
        CopyPhaseFixture::TearDown();
    }

    // Folder with every name: the source's contents, old; or the destination's, newer.
    void fill(const QString& Folder, bool Source) {
        QDir().mkpath(Folder);
        for (const QString& n : kAllNames) {
            const QString path = Folder + u'/' + n;
            WriteTestFile(path, Source ? sourceContent(n) : kNewerContent);
            setTime(path, Source ? kOld : kNewer);
        }
    }
    // Only Named holds the source's content now; every other file kept its newer content and time.
    void expectOnlyCopied(const QString& Folder, const QString& Named) {
        for (const QString& n : kAllNames) {
            const QString path = Folder + u'/' + n;
            if (n == Named) {
                EXPECT_EQ(ReadTestFile(path), sourceContent(n)) << n.toStdString();
            } else {
                EXPECT_EQ(ReadTestFile(path), kNewerContent) << "replaced: " << n.toStdString();
                EXPECT_EQ(mtime(path), kNewer) << n.toStdString();
            }
        }
        EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), kAllNames.size());
    }
    void expectVerified(const QString& Path, const QString& Named) {
        const QString text = log();
        EXPECT_TRUE(text.contains(QStringLiteral("Destination file size verified (%1 Bytes): ")
                                      .arg(sourceContent(Named).size()) +
                                  QString::fromUtf8(PathForLogUTF8(Path))))
            << text.toStdString();
    }

    // One file through the manager, copied at once.
    int64_t copyOne(TExternalToolManager& M, const QString& From, const QString& To, bool L2R) {
        QString from = From;
        bool others = false;
        return M.CopyFile(from, To, L2R, nullptr, true, false, sourceContent(From.mid(From.lastIndexOf(u'/') + 1)).size(), nullptr,
                          others);
    }

    QString oldPath_;
};

TEST_F(RsyncExactNames, DaemonUploadDownloadAndDeletionTouchExactlyTheNamedFile) {
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log().toStdString();
    testservers::TRsyncPathWrapper wrapper(daemon.Port(), 0, QString());
    AppState().SetRsyncExePath(wrapper.Path());
    run.ExternalToolVar1 = QString::fromLatin1(testservers::TRsyncDaemonServer::User);
    const QString module = QStringLiteral("/") + QString::fromLatin1(testservers::TRsyncDaemonServer::Module);
    const QString pass = QString::fromLatin1(testservers::TRsyncDaemonServer::Pass);

    for (int i = 0; i < kNamed.size(); ++i) {
        const QString& named = kNamed[i];
        SCOPED_TRACE(named.toStdString());
        const QString sub = QStringLiteral("/case%1").arg(i);

        // Upload: the local source folder to the daemon's folder, whose files are newer.
        {
            const QString source = left + sub, dest = daemon.ModuleFolder() + sub;
            fill(source, true);
            fill(dest, false);
            run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
            run.RightTraverser = std::make_unique<TRsyncSideOnDisk>(module, daemon.ModuleFolder());
            TExternalToolManager m(QStringLiteral("rsync_direct_internal"), pass, &run);
            m.RecheckDelayMs = 0;
            const QString to = QStringLiteral("rsync://127.0.0.1") + module + sub + u'/' + named;
            EXPECT_EQ(copyOne(m, source + u'/' + named, to, true), 0) << log().toStdString();
            expectOnlyCopied(dest, named);
            expectVerified(to, named);
            EXPECT_TRUE(m.NameListFile.isEmpty());
        }

        // Download: the daemon's folder to the local folder, whose files are newer.
        {
            const QString source = daemon.ModuleFolder() + sub + QStringLiteral("-src"), dest = right + sub;
            fill(source, true);
            fill(dest, false);
            run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
            run.RightTraverser = std::make_unique<TRsyncSideOnDisk>(module, daemon.ModuleFolder());
            TExternalToolManager m(QStringLiteral("rsync_direct_internal"), pass, &run);
            m.RecheckDelayMs = 0;
            const QString from =
                QStringLiteral("rsync://127.0.0.1") + module + sub + QStringLiteral("-src/") + named;
            EXPECT_EQ(copyOne(m, from, dest + u'/' + named, false), 0) << log().toStdString();
            expectOnlyCopied(dest, named);
            expectVerified(dest + u'/' + named, named);
        }

        // Deletion of the named file in the daemon's folder leaves every other file there.
        {
            const QString folder = daemon.ModuleFolder() + sub + QStringLiteral("-del");
            fill(folder, false);
            TExternalToolManager m(QStringLiteral("rsync_direct_internal"), pass, &run);
            EXPECT_EQ(m.DeleteFile(QStringLiteral("rsync://127.0.0.1") + module + sub + QStringLiteral("-del/") + named),
                      0)
                << log().toStdString();
            QStringList kept = kAllNames;
            kept.removeAll(named);
            QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            found.sort();
            kept.sort();
            EXPECT_EQ(found, kept);
        }
    }
}

TEST_F(RsyncExactNames, SshUploadAndDownloadTouchExactlyTheNamedFile) {
    testservers::TSshdServer sshd;
    ASSERT_TRUE(sshd.Ready()) << sshd.Log().toStdString();
    testservers::TRsyncPathWrapper wrapper(0, sshd.Port(), sshd.KnownHostsFile());
    AppState().SetRsyncExePath(wrapper.Path());
    run.ExternalToolVar1 = sshd.User();
    run.RSyncPrivateKeyFile = sshd.ClientKeyFile();
    // Over SSH the remote side's paths are absolute: the URL's path is the folder on disk.
    const QString remote = sshd.Folder() + QStringLiteral("/remote");

    for (int i = 0; i < kNamed.size(); ++i) {
        const QString& named = kNamed[i];
        SCOPED_TRACE(named.toStdString());
        const QString sub = QStringLiteral("/case%1").arg(i);
        {
            const QString source = left + sub, dest = remote + sub;
            fill(source, true);
            fill(dest, false);
            run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
            run.RightTraverser = std::make_unique<TRsyncSideOnDisk>(QString(), QString());
            TExternalToolManager m(QStringLiteral("rsync_ssh_internal"), QString(), &run);
            m.RecheckDelayMs = 0;
            EXPECT_EQ(copyOne(m, source + u'/' + named, QStringLiteral("rsync://127.0.0.1") + dest + u'/' + named, true),
                      0)
                << log().toStdString();
            expectOnlyCopied(dest, named);
        }
        {
            const QString source = remote + sub + QStringLiteral("-src"), dest = right + sub;
            fill(source, true);
            fill(dest, false);
            run.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
            run.RightTraverser = std::make_unique<TRsyncSideOnDisk>(QString(), QString());
            TExternalToolManager m(QStringLiteral("rsync_ssh_internal"), QString(), &run);
            m.RecheckDelayMs = 0;
            EXPECT_EQ(copyOne(m, QStringLiteral("rsync://127.0.0.1") + source + u'/' + named, dest + u'/' + named, false),
                      0)
                << log().toStdString();
            expectOnlyCopied(dest, named);
            expectVerified(dest + u'/' + named, named);
        }
    }
}

// The list of names is the batch's own: a private file while rsync runs, gone afterwards, each
// entry "./" + the name's bytes + a zero byte.
TEST_F(RsyncExactNames, NameListIsAPrivateFileOfExactEntriesRemovedAfterTheRun) {
    run.ExternalToolVar1 = QStringLiteral("u");
    TExternalToolManager m(QStringLiteral("rsync_direct_internal"), QString(), &run);
    TFileQueue q;
    for (const char* n : {"*", "#notes", "line\nbreak"})
        q.push_back(TQueuedFile{left + u'/' + QString::fromUtf8(n),
                                std::make_unique<TFileObject>(QStringLiteral("rsync://h/module/dir/x"), 1, nullptr)});
    const TCommandWords w = m.MakeCommandLine(&q, QString(), true, false, false).Split(true, false);
    const qsizetype at = w.Arguments.indexOf(QStringLiteral("--from0"));
    ASSERT_GE(at, 0) << w.Arguments.join(u' ').toStdString();
    ASSERT_TRUE(w.Arguments.value(at + 1).startsWith(QStringLiteral("--files-from=")));
    const QString list = w.Arguments[at + 1].mid(13);
    EXPECT_EQ(list, m.NameListFile);
    EXPECT_EQ(ReadTestFile(list), QByteArray("./*\0./#notes\0./line\nbreak\0", 26));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(list).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(w.Arguments.contains(QStringLiteral("--include")));
    EXPECT_FALSE(w.Arguments.contains(QStringLiteral("--exclude")));
    EXPECT_EQ(w.Arguments.mid(at + 2), (QStringList{left + u'/', QStringLiteral("u@127.0.0.1::module/dir/")}));

    // A download lists each path below the daemon's module, its folder ended by "/./".
    TFileQueue down;
    down.push_back(TQueuedFile{QStringLiteral("rsync://h/module/dir/sub/[x]"),
                               std::make_unique<TFileObject>(right + QStringLiteral("/[x]"), 1, nullptr)});
    const TCommandWords d = m.MakeCommandLine(&down, QString(), false, false, false).Split(true, false);
    EXPECT_FALSE(QFileInfo::exists(list));
    EXPECT_EQ(ReadTestFile(m.NameListFile), QByteArray("./dir/sub/./[x]\0", 16));
    EXPECT_EQ(d.Arguments.mid(d.Arguments.size() - 2),
              (QStringList{QStringLiteral("u@127.0.0.1::module/"), right + u'/'}));

    const QString last = m.NameListFile;
    m.RemoveNameList();
    EXPECT_FALSE(QFileInfo::exists(last));
    EXPECT_TRUE(m.NameListFile.isEmpty());
}

}  // namespace
