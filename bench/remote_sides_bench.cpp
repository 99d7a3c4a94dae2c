// The whole program against each kind of remote side of the tests' servers on 127.0.0.1:
// "quorvanta /RUN=P /U" with an exact mirror and 3 copiers from a folder of 2,000 files of 4 KiB
// (20 folders of 100) into an empty folder on the server, then the same run with nothing changed.
// Beside them: the rsync daemon with a nested tree with empty folders (212 small files) against
// "rsync -rt" of the same tree to the same daemon, and one file of 50 MiB over the SSH shell with
// base64 and with scp against "scp" itself. Each row is the median of QUORVANTA_BENCH_RUNS runs
// (default 1).
//
// Not a test: run it by hand, e.g. build/bin/remote_sides_bench. The program is found beside this
// one (or as QUORVANTA_BIN). QUORVANTA_BENCH_FILES changes the file count, QUORVANTA_BENCH_BIG_MIB
// the big file's size, QUORVANTA_BENCH_KINDS (e.g. "s3,azure") the kinds measured.
#include "child_runs.h"

#include "servers/apache_dav_server.h"
#include "servers/azurite_server.h"
#include "servers/proftpd_server.h"
#include "servers/rsync_daemon_server.h"
#include "servers/s3rver_server.h"
#include "servers/sshd_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/time.h>
#include <vector>

namespace {

constexpr const char* kKeyName = "qvkey";

QString programPath() {
    const QString given = qEnvironmentVariable("QUORVANTA_BIN");
    if (!given.isEmpty()) return given;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvanta");
}

void writeFile(const QString& Path, const QByteArray& Content, int64_t UnixSeconds) {
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Content) != Content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
        std::exit(2);
    }
    f.close();
    struct timeval tv[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
    ::utimes(QFile::encodeName(Path).constData(), tv);
}

QByteArray content(int64_t Seed, int Size) {
    QByteArray data(Size, Qt::Uninitialized);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ uint64_t(Seed + 1);
    for (int i = 0; i < Size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = char(x);
    }
    return data;
}

// The SHA-1 of an OpenSSH public key's blob, as the settings keep a host's key.
QString hostKeyFingerprint(const QString& PublicKeyFile) {
    QFile f(PublicKeyFile);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    if (fields.size() < 2) return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(fields[1]), QCryptographicHash::Sha1).toHex(':'));
}

double median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

class TBench {
public:
    TBench() {
        if (!tmp_.isValid()) std::exit(2);
        for (const char* d : {"home/.ssh", "config", "runtime", "tmp", "logs"}) QDir().mkpath(path(d));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        runs_ = int(std::max<int64_t>(1, envNumber("QUORVANTA_BENCH_RUNS", 1)));
        const QString kinds = qEnvironmentVariable("QUORVANTA_BENCH_KINDS");
        if (!kinds.isEmpty()) kinds_ = kinds.split(u',', Qt::SkipEmptyParts);
    }

    QString path(const QString& Rel) const { return tmp_.path() + u'/' + Rel; }
    bool wanted(const char* Kind) const { return kinds_.isEmpty() || kinds_.contains(QLatin1String(Kind)); }

    // A settings file of its own for each profile; with SSH's host key and client key when given.
    void freshSettings(testservers::TSshdServer* Ssh) {
        QDir(path("db")).removeRecursively();
        QFile settings(ini());
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(2);
        QByteArray text = "[Main]\r\nDatabasePath=" + path("db").toUtf8() + "\r\n";
        if (Ssh) {
            text += QStringLiteral("KnownSSHHosts=,ssh:127.0.0.1:%1=%2\r\n[Certificates]\r\nname1=%3\r\ncert1=%4\r\nkey1=%5\r\n")
                        .arg(Ssh->Port())
                        .arg(hostKeyFingerprint(Ssh->HostPublicKeyFile()), QString::fromLatin1(kKeyName),
                             Ssh->ClientKeyFile(), Ssh->ClientPublicKeyFile())
                        .toUtf8();
            QFile::remove(path("home/.ssh/known_hosts"));
            QFile::copy(Ssh->KnownHostsFile(), path("home/.ssh/known_hosts"));
        }
        settings.write(text);
    }
    QString ini() const { return path("Quorvanta.ini"); }

    TOutcome quorvanta(const QStringList& Args) {
        const QStringList env{"HOME=" + path("home"), "XDG_CONFIG_HOME=" + path("config"),
                              "XDG_DATA_HOME=" + path("home/data"), "XDG_RUNTIME_DIR=" + path("runtime"),
                              "TMPDIR=" + path("tmp")};
        return timed(QStringList{programPath()} + Args + QStringList{"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"},
                     env);
    }

    // The tree of small files: Files files of 4 KiB in folders of 100.
    QString smallTree() {
        const QString root = path("small");
        if (QFileInfo::exists(root)) return root;
        const int64_t files = envNumber("QUORVANTA_BENCH_FILES", 2000);
        for (int64_t i = 0; i < files; ++i)
            writeFile(root + QStringLiteral("/d%1/f%2.bin").arg(i / 100, 2, 10, QChar(u'0')).arg(i), content(i, 4096),
                      1600000000 + i);
        return root;
    }

    // 212 small files in nested folders, with empty folders among them (1.2 MB).
    QString nestedTree() {
        const QString root = path("nested");
        if (QFileInfo::exists(root)) return root;
        for (int i = 0; i < 212; ++i)
            writeFile(root + QStringLiteral("/a%1/b%2/f%3.txt").arg(i % 4).arg(i % 7).arg(i), content(i, 5800),
                      1600000000 + i);
        for (const char* e : {"empty", "a1/empty", "a2/b3/empty/inner"}) QDir().mkpath(root + u'/' + QLatin1String(e));
        return root;
    }

    QString bigFile() {
        const QString root = path("big");
        if (QFileInfo::exists(root)) return root;
        const int64_t mib = envNumber("QUORVANTA_BENCH_BIG_MIB", 50);
        writeFile(root + QStringLiteral("/big.bin"), content(7, int(mib * 1048576)), 1600000000);
        return root;
    }

    // An exact mirror of Source into Url with 3 copiers: the first upload and the unchanged run.
    // Clear empties the server's side before each first upload.
    void mirror(const char* Name, const QString& Source, const QString& Url, const QString& Settings,
                testservers::TSshdServer* Ssh, const std::function<void()>& Clear, bool Unchanged = true) {
        std::vector<double> first, again;
        bool ok = true;
        for (int r = 0; r < runs_; ++r) {
            freshSettings(Ssh);
            Clear();
            QStringList add{"ADD", "/NEWNAME=P", "/LEFT=" + Source, "/RIGHT=" + Url, "/L2R=Yes", "/R2L=No",
                            "/MODE=EXACTMIRROR", "/UADel=Yes", "/UADelPerc=100", "/UASpecWarn=No",
                            "/MaxParallelCopiers=3"};
            if (!Settings.isEmpty()) add << "/RightFTPSettings=" + Settings;
            if (!quorvanta(add).Ok) {
                std::printf("%-34s ADD failed\n", Name);
                return;
            }
            const TOutcome a = quorvanta({"/RUN=P", "/U"});
            ok = ok && a.Ok;
            first.push_back(a.Seconds);
            if (Unchanged) {
                const TOutcome b = quorvanta({"/RUN=P", "/U"});
                ok = ok && b.Ok;
                again.push_back(b.Seconds);
            }
        }
        if (Unchanged)
            std::printf("%-34s first %8.2f s   unchanged %7.2f s%s\n", Name, median(first), median(again),
                        ok ? "" : "   (a run failed)");
        else
            std::printf("%-34s %8.2f s%s\n", Name, median(first), ok ? "" : "   (a run failed)");
        std::fflush(stdout);
    }

    void peer(const char* Name, const QStringList& Argv, const std::function<void()>& Clear,
              const QStringList& Env = {}) {
        std::vector<double> times;
        bool ok = true;
        for (int r = 0; r < runs_; ++r) {
            Clear();
            const TOutcome o = timed(Argv, Env);
            ok = ok && o.Ok;
            times.push_back(o.Seconds);
        }
        std::printf("%-34s %8.2f s%s\n", Name, median(times), ok ? "" : "   (failed)");
        std::fflush(stdout);
    }

    static void clearFolder(const QString& Folder) {
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
    }

    // SSH side settings: method, key log-on with the stored key.
    static QString sshSettings(int Method) {
        return QStringLiteral("YNNY/0/%1/0/2/5/0/0/0/0/0/,:/0/0/0/0/0/0/%2:/N").arg(Method).arg(QLatin1String(kKeyName));
    }

    void run() {
        std::printf("Quorvanta: %s\n", qPrintable(programPath()));
        const QString small = smallTree();
        std::printf("%lld files of 4 KiB, exact mirror, 3 copiers\n", (long long)envNumber("QUORVANTA_BENCH_FILES", 2000));
        if (wanted("ftp")) {
            testservers::TProftpdServer server;
            if (server.Ready()) {
                const QString folder = server.Folder() + QStringLiteral("/bench");
                mirror("FTP (proftpd)", small,
                       QStringLiteral("ftp://ftpuser:ftppass@127.0.0.1:%1/bench").arg(server.Port()), QString(), nullptr,
                       [&] { QDir(folder).removeRecursively(); });
            }
        }
        if (wanted("webdav")) {
            testservers::TApacheDavServer server;
            if (server.Ready())
                mirror("WebDAV (apache)", small,
                       QStringLiteral("webdav://davuser:davpass@127.0.0.1:") + server.Url(QStringLiteral("/bench")).section(u':', 2),
                       QString(), nullptr, [&] { QDir(server.DavFolder() + QStringLiteral("/bench")).removeRecursively(); });
        }
        if (wanted("s3")) {
            testservers::TS3rverServer server;
            if (server.Ready())
                mirror("S3 (s3rver)", small,
                       QStringLiteral("s3://S3RVER:S3RVER@") + server.HostPort() + QStringLiteral("/testbucket/bench"),
                       QString(), nullptr, [] {});
        }
        if (wanted("azure")) {
            testservers::TAzuriteServer server;
            int round = 0;
            if (server.Ready()) {
                const QString hostPort = server.Endpoint().section(u'/', 2, 2);
                // Each round a container of its own: the first upload finds it empty.
                for (int r = 0; r < runs_; ++r) {
                    const QString container = QStringLiteral("bench%1").arg(++round);
                    const int saved = runs_;
                    runs_ = 1;
                    mirror("Azure (azurite)", small,
                           QStringLiteral("az://") + QLatin1String(testservers::TAzuriteServer::Account) + u':' +
                               QLatin1String(testservers::TAzuriteServer::Key) + u'@' + hostPort + u'/' + container +
                               QStringLiteral("/files"),
                           QString(), nullptr, [] {});
                    runs_ = saved;
                }
            }
        }
        const bool anySsh = wanted("sftp") || wanted("scp") || wanted("base64") || wanted("big");
        std::unique_ptr<testservers::TSshdServer> ssh;
        if (anySsh) ssh = std::make_unique<testservers::TSshdServer>();
        const auto sshSide = [&](const char* Name, int Method, const QString& Source, bool Unchanged) {
            const QString folder = QDir(ssh->Folder()).filePath(QStringLiteral("bench"));
            mirror(Name, Source, QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(ssh->User()).arg(ssh->Port()).arg(folder),
                   sshSettings(Method), ssh.get(), [&] { clearFolder(folder); }, Unchanged);
        };
        if (ssh && ssh->Ready()) {
            if (wanted("sftp")) sshSide("SFTP (sshd)", 3, small, true);
            if (wanted("scp")) sshSide("SSH shell, scp (sshd)", 11, small, true);
            if (wanted("base64")) sshSide("SSH shell, base64 (sshd)", 12, small, true);
        }
        if (wanted("rsync")) {
            testservers::TRsyncDaemonServer daemon;
            if (daemon.Ready()) {
                const QString folder = QDir(daemon.ModuleFolder()).filePath(QStringLiteral("bench"));
                const QString url = QStringLiteral("rsync://%1:%2@127.0.0.1:%3/%4/bench")
                                        .arg(QLatin1String(testservers::TRsyncDaemonServer::User),
                                             QLatin1String(testservers::TRsyncDaemonServer::Pass))
                                        .arg(daemon.Port())
                                        .arg(QLatin1String(testservers::TRsyncDaemonServer::Module));
                const QString settings = QStringLiteral("YNNN/0/14/0/0/5/0/0/0/0/0/,:/0/0/0/0/0/0/:/N");
                mirror("rsync daemon", small, url, settings, nullptr, [&] { clearFolder(folder); });
                std::printf("212 files in nested folders with empty folders, to the rsync daemon\n");
                mirror("rsync daemon, nested", nestedTree(), url, settings, nullptr, [&] { clearFolder(folder); });
                const QString password = path("rsync.pass");
                writeFile(password, QByteArray(testservers::TRsyncDaemonServer::Pass) + '\n', 1600000000);
                QFile::setPermissions(password, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                peer("rsync -rt, nested",
                     {findInPath(QStringLiteral("rsync")), QStringLiteral("-rt"), QStringLiteral("--port=%1").arg(daemon.Port()),
                      "--password-file=" + password, nestedTree() + u'/',
                      QStringLiteral("%1@127.0.0.1::%2/bench/")
                          .arg(QLatin1String(testservers::TRsyncDaemonServer::User),
                               QLatin1String(testservers::TRsyncDaemonServer::Module))},
                     [&] { clearFolder(folder); });
            }
        }
        if (ssh && ssh->Ready() && wanted("big")) {
            const QString big = bigFile();
            std::printf("One file of %lld MiB over the SSH shell\n", (long long)envNumber("QUORVANTA_BENCH_BIG_MIB", 50));
            sshSide("SSH shell, base64, big file", 12, big, false);
            sshSide("SSH shell, scp, big file", 11, big, false);
            const QString folder = QDir(ssh->Folder()).filePath(QStringLiteral("bench"));
            peer("scp, big file",
                 {findInPath(QStringLiteral("scp")), QStringLiteral("-q"), QStringLiteral("-P"), QString::number(ssh->Port()),
                  QStringLiteral("-i"), ssh->ClientKeyFile(), QStringLiteral("-o"),
                  "UserKnownHostsFile=" + ssh->KnownHostsFile(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                  big + QStringLiteral("/big.bin"),
                  QStringLiteral("%1@127.0.0.1:%2/big.bin").arg(ssh->User(), folder)},
                 [&] { clearFolder(folder); });
        }
    }

private:
    QTemporaryDir tmp_{QDir::tempPath() + QStringLiteral("/remote_sides_bench-XXXXXX")};
    int runs_ = 1;
    QStringList kinds_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TBench bench;
    bench.run();
    return 0;
}
