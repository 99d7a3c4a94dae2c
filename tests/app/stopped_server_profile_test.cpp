// Whole profiles (`quorvanta /RUN=P /U` as a child process) whose server is killed in the middle of
// the run: uploads to apache WebDAV, nginx WebDAV and an rsync daemon, and nginx's web site as the
// source of a mirror into a local folder. Checked from outside, on the server's folder on disk or the
// local destination: the cut run fails with one readable line (no socket numbers, no question, no
// credentials), no file holds a part of its content under its final name, the mirror of the site
// deletes nothing of its local copy, and a second run with the server back completes the job, the
// result matching the source byte for byte.
#include "program_run_fixture.h"

#include "servers/apache_dav_server.h"
#include "servers/nginx_server.h"
#include "servers/rsync_daemon_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace stopped_server_test {

using testservers::TApacheDavServer;
using testservers::TNginxServer;
using testservers::TRsyncDaemonServer;

using TTree = std::map<QString, QByteArray>;  // relative path → content

constexpr int kSmallFiles = 24;
constexpr int64_t kBigSize = 12 * 1024 * 1024;
constexpr int64_t kSmallSize = 256 * 1024;

// The source tree: one big file first in name order and many small ones after it, so that a run is
// still going when the first files arrived. Seed changes every content.
TTree sourceTree(quint32 Seed) {
    TTree tree;
    tree[QStringLiteral("a-big.bin")] = SeededBytes(kBigSize, Seed);
    for (int i = 0; i < kSmallFiles; ++i)
        tree[QStringLiteral("sub/s%1.bin").arg(i, 2, 10, QLatin1Char('0'))] = SeededBytes(kSmallSize, Seed * 100 + i);
    return tree;
}

// Every file below Root with its content. Left out: the web-site source's kept index pages, and
// the files apache's WebDAV module keeps beside a file while it receives it, which it shows to no
// client (a server killed in the middle leaves them behind).
TTree treeOnDisk(const QString& Root) {
    TTree tree;
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (it.fileName() == QStringLiteral("$index.html") || it.fileName().startsWith(QLatin1String(".davfs.tmp")))
            continue;
        QFile f(file);
        tree[QDir(Root).relativeFilePath(file)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return tree;
}

// A tree as a person reads it in a failure message: one line per file with its size and the
// beginning of its SHA-1.
std::string describe(const TTree& Tree) {
    std::string text;
    for (const auto& [rel, content] : Tree)
        text += rel.toStdString() + ' ' + std::to_string(content.size()) + ' ' +
                QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(10).toStdString() + '\n';
    return text;
}

// The names of Tree whose file below Root holds exactly the content Tree gives.
int filesArrived(const QString& Root, const TTree& Tree) {
    int count = 0;
    for (const auto& [rel, content] : Tree) {
        const QString file = Root + u'/' + rel;
        if (QFileInfo(file).size() != content.size()) continue;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll() == content) ++count;
    }
    return count;
}

// Names below Root that Tree knows and whose content is neither Tree's nor, when given, Older's: a
// part of a file under its final name. A name missing below Root is not one.
QStringList partialFiles(const QString& Root, const TTree& Tree, const TTree& Older = {}) {
    QStringList partial;
    const TTree onDisk = treeOnDisk(Root);
    for (const auto& [rel, content] : onDisk) {
        const auto newer = Tree.find(rel);
        if (newer == Tree.end()) continue;
        const auto older = Older.find(rel);
        if (content == newer->second || (older != Older.end() && content == older->second)) continue;
        partial << QStringLiteral("%1 (%2 bytes)").arg(rel).arg(content.size());
    }
    return partial;
}

// What a person must be able to read in the cut run's standard error: a failure in plain words,
// without the password, socket error numbers, internal addresses or a question.
void expectReadableFailure(const QString& Stderr, const QString& Password) {
    const QString text = Stderr.trimmed();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(Password)) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("SOCKET ERROR"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Checkpoints"))) << text.toStdString();
    static const QRegularExpression internalAddress(QStringLiteral("\\bat [0-9A-F]{8,16}\\b"));
    EXPECT_FALSE(internalAddress.match(text).hasMatch()) << text.toStdString();
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(line.trimmed().endsWith(u'?')) << text.toStdString();
}

// The files of the tree a run tried, by the lines its log names them with (as copied or as failed).
int filesTried(const QString& Log) {
    static const QRegularExpression transfer(QStringLiteral("(?:COPY [LR]->[LR]|Filename:) \\S*/(a-big\\.bin|s\\d\\d\\.bin)"));
    QSet<QString> tried;
    for (auto it = transfer.globalMatch(Log); it.hasNext();) tried.insert(it.next().captured(1));
    return int(tried.size());
}

// The newest run log below Folder.
QString newestLog(const QString& Folder) {
    const QFileInfoList files = QDir(Folder).entryInfoList(QDir::Files, QDir::Time);
    if (files.isEmpty()) return QString();
    QFile f(files.first().filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

constexpr int kCopiers = 2;

// ---- Uploads to a server killed in the middle

enum class TUploadServer { Apache, Nginx, RsyncDaemon };

std::string uploadServerName(const ::testing::TestParamInfo<TUploadServer>& Info) {
    switch (Info.param) {
        case TUploadServer::Apache: return "ApacheWebDav";
        case TUploadServer::Nginx: return "NginxWebDav";
        case TUploadServer::RsyncDaemon: return "RsyncDaemon";
    }
    return "?";
}

// One server started for the test, with the profile's folder "up" on it.
struct TUploadSide {
    std::unique_ptr<TApacheDavServer> Apache;
    std::unique_ptr<TNginxServer> Nginx;
    std::unique_ptr<TRsyncDaemonServer> Rsync;
    QString Url, Settings, Password;
    // The profile's folder on the server's disk.
    QString Folder;
    std::function<void()> Kill;
    std::function<bool()> Restart;
    bool Ready = false;
};

std::unique_ptr<TUploadSide> startUploadSide(TUploadServer Server) {
    auto side = std::make_unique<TUploadSide>();
    TUploadSide& s = *side;
    if (Server == TUploadServer::RsyncDaemon) {
        s.Rsync = std::make_unique<TRsyncDaemonServer>();
        TRsyncDaemonServer& daemon = *s.Rsync;
        s.Ready = daemon.Ready();
        s.Password = QString::fromLatin1(TRsyncDaemonServer::Pass);
        s.Folder = daemon.ModuleFolder() + QStringLiteral("/up");
        s.Url = QStringLiteral("rsync://%1:%2@127.0.0.1:%3/%4/up")
                    .arg(QString::fromLatin1(TRsyncDaemonServer::User), s.Password)
                    .arg(daemon.Port())
                    .arg(QString::fromLatin1(TRsyncDaemonServer::Module));
        s.Settings = QStringLiteral("YNNN/0/14/0/0/5/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");
        s.Kill = [&daemon] { daemon.Kill(); };
        s.Restart = [&daemon] { return daemon.Restart(); };
    } else {
        int port = 0;
        QString davFolder;
        if (Server == TUploadServer::Apache) {
            s.Apache = std::make_unique<TApacheDavServer>();
            TApacheDavServer& server = *s.Apache;
            s.Ready = server.Ready();
            port = QUrl(server.Url(QString())).port();
            davFolder = server.DavFolder();
            s.Kill = [&server] { server.Kill(); };
            s.Restart = [&server] { return server.Restart(); };
        } else {
            s.Nginx = std::make_unique<TNginxServer>();
            TNginxServer& server = *s.Nginx;
            s.Ready = server.Ready();
            port = server.DavPort();
            davFolder = server.DavFolder();
            s.Kill = [&server] { server.Kill(); };
            s.Restart = [&server] { return server.Restart(); };
        }
        s.Password = QString::fromLatin1(TApacheDavServer::Pass);
        s.Folder = davFolder + QStringLiteral("/up");
        // Writable by the user the server serves as.
        QDir().mkpath(s.Folder);
        ::chmod(QFile::encodeName(s.Folder).constData(), 0777);
        s.Url = QStringLiteral("http://%1:%2@127.0.0.1:%3/up")
                    .arg(QString::fromLatin1(TApacheDavServer::User), s.Password)
                    .arg(port);
        s.Settings = QStringLiteral("NNNN/0/4/0/1/1/%1/0/0/0/0/,:/0/0/0/0/0/0/none:/N").arg(port);
    }
    return side;
}

// Starts the profile's cut run and waits until its first file arrived whole in Folder, with the
// run still going.
class StoppedServerFixture : public ProgramRunFixture {
protected:
    void startUntilFirstFile(QProcess& Run, const QString& Folder, const TTree& Tree) {
        startQuorvanta(Run, {"/RUN=P", "/U"});
        ASSERT_TRUE(Run.waitForStarted(30000));
        ASSERT_TRUE(PollUntil([&] { return filesArrived(Folder, Tree) >= 1 || Run.state() == QProcess::NotRunning; },
                              180))
            << logs(4000).toStdString();
        ASSERT_NE(Run.state(), QProcess::NotRunning) << "the run ended before the kill: " << logs(4000).toStdString();
    }
};

class StoppedServerUpload : public StoppedServerFixture, public ::testing::WithParamInterface<TUploadServer> {
protected:
    void SetUp() override { makeFolders({"L", "bin"}); }

    // The rsync program the profile calls, limited in speed so that the upload is still going
    // when the first files arrived (the daemon is on the same machine). Each call adds a line to
    // the file rsyncCalls counts.
    void slowRsync() {
        const QString wrapper = path("bin/rsync");
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho call >> '" + path("rsync-calls").toUtf8() +
                "'\nexec /usr/bin/rsync --bwlimit=2048 \"$@\"\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile settings(ini());
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("RsyncPath=" + wrapper.toUtf8() + "\r\n");
    }

    // How many times the profile called rsync so far.
    int rsyncCalls() const {
        QFile f(path("rsync-calls"));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    void writeTree(const TTree& Tree, int64_t UnixSeconds) {
        for (const auto& [rel, content] : Tree) {
            QDir().mkpath(QFileInfo(path("L/" + rel)).path());
            writeFile("L/" + rel, content, UnixSeconds);
        }
    }
};

TEST_P(StoppedServerUpload, AServerKilledInTheMiddleFailsTheRunLeavesNoPartFileAndTheNextRunCompletes) {
    std::unique_ptr<TUploadSide> side = startUploadSide(GetParam());
    ASSERT_TRUE(side->Ready);
    if (GetParam() == TUploadServer::RsyncDaemon) {
        ASSERT_NO_FATAL_FAILURE(slowRsync());
    }
    const TTree tree = sourceTree(1);
    ASSERT_NO_FATAL_FAILURE(writeTree(tree, 1600000000));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + side->Url,
                         "/RightFTPSettings=" + side->Settings, "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR",
                         "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.5",
                         QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)},
                        &err),
              0)
        << err.constData();

    // Slow enough that the upload is still far from done when the first file is seen, even when
    // the machine is busy and the test looks late.
    QProcess run;
    ASSERT_NO_FATAL_FAILURE(startUntilFirstFile(run, side->Folder, tree));
    side->Kill();
    const int callsAtKill = GetParam() == TUploadServer::RsyncDaemon ? rsyncCalls() : 0;
    const int before = filesArrived(side->Folder, tree);
    // On a very busy machine the test may look only after the whole upload arrived: then the run's
    // success is true and there was nothing left to cut.
    if (before == int(tree.size())) {
        ASSERT_TRUE(run.waitForFinished(600000));
        GTEST_SKIP() << "the whole upload arrived before the server was stopped";
    }
    // Generous: a run that tries every further file against the dead server takes minutes.
    ASSERT_TRUE(run.waitForFinished(600000)) << logs(4000).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.exitCode(), 0) << report().toStdString();
    expectReadableFailure(QString::fromUtf8(run.readAllStandardError()), side->Password);
    EXPECT_FALSE(logs().contains(side->Password)) << logs(4000).toStdString();
    EXPECT_FALSE(report().startsWith(QStringLiteral("%1 copied").arg(tree.size()))) << report().toStdString();
    EXPECT_FALSE(report().contains(QLatin1String("Checkpoints"))) << report().toStdString();
    EXPECT_EQ(partialFiles(side->Folder, tree).join(u'\n').toStdString(), "") << logs(4000).toStdString();
    // A WebDAV upload counts as copied only once the server confirmed it: the server's disk holds
    // every file the run counts, whole.
    if (GetParam() != TUploadServer::RsyncDaemon) {
        static const QRegularExpression copiedCount(QStringLiteral("^(\\d+) copied"));
        const QRegularExpressionMatch counted = copiedCount.match(report());
        if (counted.hasMatch()) {
            EXPECT_LE(counted.captured(1).toInt(), filesArrived(side->Folder, tree))
                << report().toStdString() << describe(treeOnDisk(side->Folder));
        }
    }
    // Once the server was found gone, no further file is tried: after the kill, only the files in
    // transfer then (one per copier) and the one that found the server gone. rsync is given whole
    // batches of files, all named in the log before the batch runs; there the run's failure names
    // the lost server instead.
    const QString cutLog = newestLog(path("logs"));
    if (GetParam() == TUploadServer::RsyncDaemon) {
        EXPECT_TRUE(cutLog.contains(QLatin1String("Connection to the server lost"))) << cutLog.right(6000).toStdString();
        // After the kill each copier's batch fails and is tried once more, the reconnection that
        // finds the server gone; nothing of the run calls rsync after that (no listing before each
        // remaining check).
        EXPECT_LE(rsyncCalls() - callsAtKill, 2 * kCopiers + 2) << cutLog.right(6000).toStdString();
    } else {
        EXPECT_LE(filesTried(cutLog), before + kCopiers + 1) << cutLog.right(6000).toStdString();
    }

    ASSERT_TRUE(side->Restart());
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=No"}, &err), 0) << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(describe(treeOnDisk(side->Folder)), describe(tree)) << report().toStdString() << logs(6000).toStdString();
}

// One suite per server, so that each stays short and they run side by side.
INSTANTIATE_TEST_SUITE_P(Apache, StoppedServerUpload, ::testing::Values(TUploadServer::Apache), uploadServerName);
INSTANTIATE_TEST_SUITE_P(Nginx, StoppedServerUpload, ::testing::Values(TUploadServer::Nginx), uploadServerName);
INSTANTIATE_TEST_SUITE_P(Rsync, StoppedServerUpload, ::testing::Values(TUploadServer::RsyncDaemon), uploadServerName);

// The profile reruns itself after a failure: the server killed in the middle is found gone and
// the copying stops, the server is back before the pause ends, and the rerun asks the server
// afresh, finds it and completes the job in the same program run.
class StoppedServerRetriedRun : public StoppedServerUpload {};

TEST_P(StoppedServerRetriedRun, TheRerunAfterItsPauseFindsTheServerBackAndCompletes) {
    std::unique_ptr<TUploadSide> side = startUploadSide(GetParam());
    ASSERT_TRUE(side->Ready);
    ASSERT_NO_FATAL_FAILURE(slowRsync());
    const TTree tree = sourceTree(5);
    ASSERT_NO_FATAL_FAILURE(writeTree(tree, 1600000000));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + path("L"), "/RIGHT=" + side->Url,
                         "/RightFTPSettings=" + side->Settings, "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR",
                         "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No", "/RetryProfile=Yes", "/MaximumReruns=1",
                         "/RetryAfterSeconds=10", QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)},
                        &err),
              0)
        << err.constData();

    QProcess run;
    ASSERT_NO_FATAL_FAILURE(startUntilFirstFile(run, side->Folder, tree));
    side->Kill();
    if (filesArrived(side->Folder, tree) == int(tree.size())) {
        ASSERT_TRUE(run.waitForFinished(600000));
        GTEST_SKIP() << "the whole upload arrived before the server was stopped";
    }
    // The first pass found the server gone; its rerun waits ten seconds before it starts.
    ASSERT_TRUE(PollUntil([&] { return logs().contains(QLatin1String("Connection to the server lost")) ||
                                       run.state() == QProcess::NotRunning; },
                          300))
        << logs(4000).toStdString();
    ASSERT_NE(run.state(), QProcess::NotRunning) << "no rerun: " << logs(4000).toStdString();
    ASSERT_TRUE(side->Restart());
    ASSERT_TRUE(run.waitForFinished(600000)) << logs(4000).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(describe(treeOnDisk(side->Folder)), describe(tree)) << report().toStdString() << logs(6000).toStdString();
    // The rerun completed the job: the program's result is a success, and its report counts the
    // files of the whole job (those the cut pass confirmed and those of the rerun) as complete.
    EXPECT_EQ(run.exitCode(), 0) << report().toStdString() << run.readAllStandardError().constData()
                                 << logs(6000).toStdString();
    const QString final = report();
    EXPECT_FALSE(final.contains(QLatin1String("INCOMPLETE"))) << final.toStdString();
    static const QRegularExpression copiedCount(QStringLiteral("^(\\d+) copied"));
    const QRegularExpressionMatch counted = copiedCount.match(final);
    ASSERT_TRUE(counted.hasMatch()) << final.toStdString();
    EXPECT_GE(counted.captured(1).toInt(), 1) << final.toStdString();
    EXPECT_LE(counted.captured(1).toInt(), int(tree.size())) << final.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rsync, StoppedServerRetriedRun, ::testing::Values(TUploadServer::RsyncDaemon),
                         uploadServerName);

// ---- The web-site source stopped in the middle of a mirror

class StoppedWebSite : public StoppedServerFixture {
protected:
    void SetUp() override { makeFolders({"local"}); }

    static void putSite(const QString& Root, const TTree& Tree, int64_t UnixSeconds) {
        for (const auto& [rel, content] : Tree) {
            const QString file = Root + u'/' + rel;
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
            ASSERT_EQ(f.write(content), content.size());
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(UnixSeconds), QFileDevice::FileModificationTime));
        }
    }
};

// The site changed every file since the last mirror and then dies while they are fetched: the
// local copy loses nothing (each file is its older or its newer content, none deleted), the run
// fails, and the next run with the site back brings every file.
TEST_F(StoppedWebSite, ASiteKilledInTheMiddleDeletesNothingLocalAndTheNextRunCompletes) {
    TNginxServer server;
    ASSERT_TRUE(server.Ready());
    const QString site = server.SiteFolder() + QStringLiteral("/base");
    const TTree older = sourceTree(3);
    // Whole minutes: the site's index pages give times to the minute.
    ASSERT_NO_FATAL_FAILURE(putSite(site, older, 1609556640));
    QByteArray err;
    ASSERT_EQ(quorvanta({"ADD", "/NEWNAME=P", "/LEFT=" + server.SiteUrl(QStringLiteral("/base/")),
                         "/RIGHT=" + path("local"), "/L2R=Yes", "/R2L=No", "/MODE=EXACTMIRROR", "/UADel=Yes",
                         "/UADelPerc=100", "/UASpecWarn=No",
                         "/LeftFTPSettings=NNNN/0/7/0/0/0/0/0/0/0/0/,:/0/0/0/0/0/0/:/N"},
                        &err),
              0)
        << err.constData();
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(6000).toStdString();
    ASSERT_EQ(describe(treeOnDisk(path("local"))), describe(older)) << logs(6000).toStdString();

    const TTree newer = sourceTree(4);
    ASSERT_NO_FATAL_FAILURE(putSite(site, newer, 1641092640));
    ASSERT_EQ(quorvanta({"CHANGE", "P", "/ObeySpeedLimit=Yes", "/SpeedLimit=2",
                         QStringLiteral("/MaxParallelCopiers=%1").arg(kCopiers)},
                        &err),
              0)
        << err.constData();
    QProcess run;
    ASSERT_NO_FATAL_FAILURE(startUntilFirstFile(run, path("local"), newer));
    server.Kill();
    const int before = filesArrived(path("local"), newer);
    ASSERT_TRUE(run.waitForFinished(600000)) << logs(4000).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.exitCode(), 0) << report().toStdString();
    expectReadableFailure(QString::fromUtf8(run.readAllStandardError()), QStringLiteral("davpass"));
    EXPECT_FALSE(report().startsWith(QStringLiteral("%1 copied").arg(newer.size()))) << report().toStdString();
    EXPECT_FALSE(report().contains(QLatin1String("Checkpoints"))) << report().toStdString();
    // Nothing deleted, nothing half there.
    const TTree local = treeOnDisk(path("local"));
    for (const auto& [rel, content] : older) EXPECT_TRUE(local.count(rel)) << rel.toStdString() << " was deleted";
    EXPECT_EQ(partialFiles(path("local"), newer, older).join(u'\n').toStdString(), "") << logs(4000).toStdString();
    // A site found gone ends the copying: no further file goes through its retries.
    const QString cutLog = newestLog(path("logs"));
    EXPECT_LE(filesTried(cutLog), before + kCopiers + 1) << cutLog.right(6000).toStdString();

    ASSERT_TRUE(server.Restart());
    ASSERT_EQ(quorvanta({"/RUN=P", "/U"}, &err), 0) << err.constData() << logs(6000).toStdString();
    EXPECT_EQ(describe(treeOnDisk(path("local"))), describe(newer)) << report().toStdString() << logs(6000).toStdString();
}

}  // namespace stopped_server_test
