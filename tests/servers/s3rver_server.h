// The S3 test store s3rver (npm s3rver 3.7.1 under QV_NPM_TOOLS, default
// /opt/quorvanta-test-tools) on 127.0.0.1 at a free port, holding files on disk in a temporary
// folder, with the bucket "testbucket" made at start. Key and secret are both "S3RVER"; it is
// started with mismatched version-2 signatures allowed, because its own check leaves the Date line
// empty. Started by the test under timeout, stopped by TERM when the object goes.
//
// Read-back goes through curl with its own version-4 signing, independent of the program's client.
#pragma once

#include "servers/tls_test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace testservers {

inline QString NpmToolsFolder() {
    const QByteArray env = qgetenv("QV_NPM_TOOLS");
    return env.isEmpty() ? QStringLiteral("/opt/quorvanta-test-tools") : QString::fromLocal8Bit(env);
}

class TS3rverServer {
public:
    static constexpr const char* Key = "S3RVER";
    static constexpr const char* Bucket = "testbucket";

    // With Tls the store answers https only, with a self-signed certificate for 127.0.0.1 that no
    // authority vouches for (Certificate()).
    explicit TS3rverServer(bool Tls = false) : tls_(Tls) {
        const QString binary = NpmToolsFolder() + QStringLiteral("/node_modules/.bin/s3rver");
        if (!QFileInfo(binary).isExecutable()) {
            ADD_FAILURE() << "s3rver is not installed under " << NpmToolsFolder().toStdString();
            return;
        }
        QDir(folder_.path()).mkpath(QStringLiteral("data"));
        if (tls_) certificate_ = MakeSelfSignedCertificate(folder_.path());
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            if (!start()) break;
        }
        if (!ready_) {
            QFile log(folder_.filePath(QStringLiteral("s3rver.log")));
            log.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "s3rver did not start: " << log.readAll().toStdString();
        }
    }
    ~TS3rverServer() { Stop(); }
    TS3rverServer(const TS3rverServer&) = delete;
    TS3rverServer& operator=(const TS3rverServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // Kills the store at once, in the middle of whatever it does (KillServerTree).
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    // Starts the killed store again on its port, with what it kept on disk.
    bool Restart() { return start(); }
    QString HostPort() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }
    // The certificate of a store started with Tls.
    const TSelfSignedCertificate& Certificate() const { return certificate_; }
    // Where the store keeps its buckets: the object "k" of bucket "b" is the file
    // "<DataFolder>/b/k._S3rver_object".
    QString DataFolder() const { return folder_.filePath(QStringLiteral("data")); }
    static QString ObjectFile(const QString& Folder, const QString& Bucket, const QString& Key) {
        return Folder + u'/' + Bucket + u'/' + Key + QStringLiteral("._S3rver_object");
    }

    // curl with its own signing: the status code and the body of one request to Path
    // ("/testbucket/a/b.txt", already percent-encoded).
    // With Upload the request sends those bytes as its body.
    int Curl(const QString& Method, const QString& Path, QByteArray* Body = nullptr,
             const QByteArray* Upload = nullptr) const {
        QProcess curl;
        const QString out = folder_.filePath(QStringLiteral("curl.out"));
        const QString in = folder_.filePath(QStringLiteral("curl.in"));
        QFile::remove(out);
        QStringList args{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("-X"), Method,
                         QStringLiteral("--aws-sigv4"), QStringLiteral("aws:amz:us-east-1:s3"), QStringLiteral("--user"),
                         QStringLiteral("S3RVER:S3RVER"), QStringLiteral("-H"),
                         QStringLiteral("x-amz-content-sha256: UNSIGNED-PAYLOAD"), QStringLiteral("-o"), out,
                         QStringLiteral("-w"), QStringLiteral("%{http_code}")};
        if (Upload) {
            QFile f(in);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(*Upload) != Upload->size()) return -1;
            f.close();
            args << QStringLiteral("--data-binary") << u'@' + in;
        }
        if (tls_) args << QStringLiteral("--cacert") << certificate_.CertificateFile;
        curl.start(QStringLiteral("curl"), args << (tls_ ? QStringLiteral("https://") : QStringLiteral("http://")) + HostPort() + Path);
        curl.waitForFinished(30000);
        if (Body) {
            QFile f(out);
            *Body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
        return curl.readAllStandardOutput().trimmed().toInt();
    }

private:
    void Stop() { StopServerProcess(process_, pid_, 10000); }
    bool start() {
        const QString binary = NpmToolsFolder() + QStringLiteral("/node_modules/.bin/s3rver");
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(folder_.filePath(QStringLiteral("s3rver.log")), QIODevice::Append);
        QStringList args{QStringLiteral("-k"), QStringLiteral("5"), QStringLiteral("900"), binary, QStringLiteral("-d"),
                         DataFolder(), QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port_), QStringLiteral("-s"), QStringLiteral("--configure-bucket"),
                         QString::fromLatin1(Bucket), QStringLiteral("--allow-mismatched-signatures")};
        if (tls_) args << QStringLiteral("--key") << certificate_.KeyFile << QStringLiteral("--cert") << certificate_.CertificateFile;
        process_.start(QStringLiteral("timeout"), args);
        if (!process_.waitForStarted(10000)) return false;
        pid_ = pid_t(process_.processId());
        ready_ = WaitUntilAccepting(process_, {port_}, 120);
        return true;
    }

    bool tls_ = false;
    TSelfSignedCertificate certificate_;
    QTemporaryDir folder_;
    QProcess process_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// One store for the whole test process, started on first use.
inline TS3rverServer& SharedS3rver() {
    static TS3rverServer server;
    return server;
}

}  // namespace testservers
