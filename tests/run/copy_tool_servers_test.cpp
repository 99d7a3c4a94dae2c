// The servers the external copying tools are tested against answer as the tests expect: the rsync
// daemon lists and takes files for its user, sshd lets the generated key in, and the "RsyncPath"
// stand-in records its arguments and reaches both servers through the fixed ports.
#include "servers/rsync_daemon_server.h"
#include "servers/rsync_path_wrapper.h"
#include "servers/sshd_server.h"

#include "test_helpers.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// An exit code of -1 stands for a program that did not start, did not finish in time or crashed,
// so none of these can pass for success.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// The first word is the program and the rest are its arguments. No shell is involved, so words
// with spaces or quotes arrive unchanged.
Outcome runProgram(const QStringList& words, const QStringList& environment = {}) {
    QProcess p;
    // rsync and ssh report errors on stderr; merged, they reach the output that the checks search
    // and print.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first "=" separates name from value: "A=b=c" sets A to "b=c".
    for (const QString& item : environment) env.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
    p.setProcessEnvironment(env);
    p.start(words.first(), words.mid(1));
    // A timeout gives the default outcome with empty output, and the QProcess destructor kills a
    // program that is still running.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

TEST(CopyToolServers, RsyncDaemonAsksForThePasswordAndTakesFiles) {
    testservers::TRsyncDaemonServer daemon;
    ASSERT_TRUE(daemon.Ready());
    QTemporaryDir source;
    WriteTestFile(source.filePath(QStringLiteral("a.txt")), "alpha\n");

    const Outcome wrong = runProgram({QStringLiteral("/usr/bin/rsync"), QStringLiteral("--list-only"), daemon.Url()},
                                     {QStringLiteral("RSYNC_PASSWORD=wrong")});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output.toStdString();
    // The message tells a refused login from other failures, such as a daemon that can't be
    // reached.
    EXPECT_TRUE(wrong.output.contains(QLatin1String("auth failed"))) << wrong.output.toStdString();

    // The trailing slash makes rsync send the folder's contents, so a.txt lands directly in the
    // module folder.
    const Outcome put = runProgram({QStringLiteral("/usr/bin/rsync"), QStringLiteral("-a"), source.path() + u'/', daemon.Url()},
                                   {QStringLiteral("RSYNC_PASSWORD=syncpass")});
    ASSERT_EQ(put.exitCode, 0) << put.output.toStdString() << daemon.Log().toStdString();
    EXPECT_EQ(ReadTestFile(QDir(daemon.ModuleFolder()).filePath(QStringLiteral("a.txt"))), "alpha\n");

    const Outcome list = runProgram({QStringLiteral("/usr/bin/rsync"), QStringLiteral("--list-only"), daemon.Url()},
                                    {QStringLiteral("RSYNC_PASSWORD=syncpass")});
    ASSERT_EQ(list.exitCode, 0) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains(QLatin1String("a.txt"))) << list.output.toStdString();
}

TEST(CopyToolServers, SshdLetsTheGeneratedKeyIn) {
    testservers::TSshdServer sshd;
    ASSERT_TRUE(sshd.Ready());
    const Outcome ok = runProgram(sshd.SshCommand() + QStringList{sshd.User() + QStringLiteral("@127.0.0.1"),
                                                                  QStringLiteral("echo"), QStringLiteral("in")});
    EXPECT_EQ(ok.exitCode, 0) << ok.output.toStdString() << sshd.Log().toStdString();
    EXPECT_TRUE(ok.output.contains(QLatin1String("in")));

    // Without the key nobody gets in: passwords are off.
    QStringList noKey = sshd.SshCommand();
    // The key file goes first, while "-i" is still there to locate it. This needs "-i" and the
    // file as separate words: without "-i", indexOf gives -1 and the program name at 0 would be
    // removed.
    noKey.removeAt(noKey.indexOf(QStringLiteral("-i")) + 1);
    noKey.removeOne(QStringLiteral("-i"));
    // IdentitiesOnly keeps an agent's keys out. The options must precede the host, as words after
    // it form the remote command.
    noKey << QStringLiteral("-o") << QStringLiteral("IdentityFile=/dev/null") << QStringLiteral("-o")
          << QStringLiteral("IdentitiesOnly=yes") << sshd.User() + QStringLiteral("@127.0.0.1") << QStringLiteral("true");
    // "true" exits with 0 once it runs, so another code means it was never reached.
    EXPECT_NE(runProgram(noKey).exitCode, 0);
}

TEST(CopyToolServers, RsyncPathStandInRecordsItsWordsAndMapsTheFixedPorts) {
    testservers::TRsyncDaemonServer daemon;
    testservers::TSshdServer sshd;
    ASSERT_TRUE(daemon.Ready());
    ASSERT_TRUE(sshd.Ready());
    testservers::TRsyncPathWrapper wrapper(daemon.Port(), sshd.Port(), sshd.KnownHostsFile());
    QTemporaryDir source;
    WriteTestFile(source.filePath(QStringLiteral("b c.txt")), "beta\n");

    // The daemon through "host::module" on port 873, as the built-in definition writes it.
    const Outcome viaDaemon =
        runProgram({wrapper.Path(), QStringLiteral("-r"), source.path() + u'/',
                    QStringLiteral("syncuser@127.0.0.1::data/sub/")},
                   {QStringLiteral("RSYNC_PASSWORD=syncpass")});
    ASSERT_EQ(viaDaemon.exitCode, 0) << viaDaemon.output.toStdString();
    EXPECT_EQ(ReadTestFile(QDir(daemon.ModuleFolder()).filePath(QStringLiteral("sub/b c.txt"))), "beta\n");

    // The remote shell with port 22 and a known-hosts file of its own.
    QTemporaryDir target;
    // This is a single argument with quotes of its own, which rsync splits into the ssh command.
    // BatchMode makes ssh fail instead of asking about an unknown host key.
    const QString rsh = QStringLiteral("--rsh='ssh' -o PasswordAuthentication=no -o UserKnownHostsFile='/nonexistent' "
                                       "-o BatchMode=yes -i '") +
                        sshd.ClientKeyFile() + QStringLiteral("' -p 22");
    // One colon selects the remote shell, two the daemon.
    const Outcome viaSsh = runProgram({wrapper.Path(), rsh, QStringLiteral("-r"), source.path() + u'/',
                                       sshd.User() + QStringLiteral("@127.0.0.1:") + target.path() + u'/'});
    ASSERT_EQ(viaSsh.exitCode, 0) << viaSsh.output.toStdString() << sshd.Log().toStdString();
    EXPECT_EQ(ReadTestFile(target.filePath(QStringLiteral("b c.txt"))), "beta\n");

    const QList<QStringList> records = wrapper.Records();
    // Stops here on a wrong count, since the indexing below needs both records.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], (QStringList{QStringLiteral("-r"), source.path() + u'/',
                                       QStringLiteral("syncuser@127.0.0.1::data/sub/")}));
    // The recorded word still has port 22 and the original known-hosts path, so records hold what
    // the caller passed, before any mapping.
    EXPECT_EQ(records[1].value(0), rsh);
}

}  // namespace
