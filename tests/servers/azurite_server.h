// The Azure blob test service azurite-blob (npm azurite 3.37.0 under QV_NPM_TOOLS, default
// /opt/quorvanta-test-tools) on 127.0.0.1 at a free port, in memory, with the development account
// devstoreaccount1 and its published key. It runs under "timeout -k 5": azurite outlives its first
// TERM, so the TERM goes to timeout, which kills it 5 s later.
//
// Read-back goes through curl with a shared-key signature made here, independent of the program's
// client.
#pragma once

#include "servers/s3rver_server.h"
#include "servers/tls_test_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace testservers {

class TAzuriteServer {
public:
    static constexpr const char* Account = "devstoreaccount1";
    static constexpr const char* Key =
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

    // With Tls the service answers https only, with a self-signed certificate for 127.0.0.1 that
    // no authority vouches for (Certificate()).
    explicit TAzuriteServer(bool Tls = false) : tls_(Tls) {
        const QString binary = NpmToolsFolder() + QStringLiteral("/node_modules/.bin/azurite-blob");
        if (!QFileInfo(binary).isExecutable()) {
            ADD_FAILURE() << "azurite-blob is not installed under " << NpmToolsFolder().toStdString();
            return;
        }
        if (tls_) certificate_ = MakeSelfSignedCertificate(folder_.path());
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            Stop();
            port_ = FreePort();
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.setStandardOutputFile(folder_.filePath(QStringLiteral("azurite.log")));
            QStringList args{QStringLiteral("-k"), QStringLiteral("5"), QStringLiteral("900"), binary,
                             QStringLiteral("--blobHost"), QStringLiteral("127.0.0.1"), QStringLiteral("--blobPort"),
                             QString::number(port_), QStringLiteral("--inMemoryPersistence"), QStringLiteral("--silent")};
            if (tls_) args << QStringLiteral("--cert") << certificate_.CertificateFile << QStringLiteral("--key") << certificate_.KeyFile;
            process_.start(QStringLiteral("timeout"), args);
            if (!process_.waitForStarted(10000)) break;
            pid_ = pid_t(process_.processId());
            ready_ = WaitUntilAccepting(process_, {port_}, 120);
        }
        if (!ready_) {
            QFile log(folder_.filePath(QStringLiteral("azurite.log")));
            log.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "azurite did not start: " << log.readAll().toStdString();
        }
    }
    ~TAzuriteServer() { Stop(); }
    TAzuriteServer(const TAzuriteServer&) = delete;
    TAzuriteServer& operator=(const TAzuriteServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // Kills the service at once, in the middle of whatever it does (KillServerTree).
    void Kill() {
        KillServerTree(process_, pid_);
        ready_ = false;
    }
    QString Endpoint() const {
        return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(port_) +
               u'/' + QString::fromLatin1(Account);
    }
    // The certificate of a service started with Tls.
    const TSelfSignedCertificate& Certificate() const { return certificate_; }

    // A signed PUT of Data as the block blob Path ("/cont/a%3Fb.txt"); the status code.
    int Put(const QString& Path, const QByteArray& Data) const {
        const QString file = folder_.filePath(QStringLiteral("curl.in"));
        QFile in(file);
        if (!in.open(QIODevice::WriteOnly | QIODevice::Truncate) || in.write(Data) != Data.size()) return 0;
        in.close();
        const QString date = QDateTime::currentDateTimeUtc().toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        const QByteArray length = Data.isEmpty() ? QByteArray() : QByteArray::number(Data.size());
        const QByteArray text = "PUT\n\n\n" + length + "\n\napplication/octet-stream\n\n\n\n\n\n\nx-ms-blob-type:BlockBlob\n" +
                                "x-ms-date:" + date.toLatin1() + "\nx-ms-version:2021-08-06\n/" + Account + '/' + Account +
                                Path.toUtf8();
        const QByteArray signature =
            QMessageAuthenticationCode::hash(text, QByteArray::fromBase64(Key), QCryptographicHash::Sha256).toBase64();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("-X"),
                    QStringLiteral("PUT"), QStringLiteral("-H"), QStringLiteral("x-ms-date: ") + date,
                    QStringLiteral("-H"), QStringLiteral("x-ms-version: 2021-08-06"), QStringLiteral("-H"),
                    QStringLiteral("x-ms-blob-type: BlockBlob"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: SharedKey ") + QString::fromLatin1(Account) + u':' +
                        QString::fromLatin1(signature),
                    QStringLiteral("--data-binary"), u'@' + file, QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}")} +
                       trust() + QStringList{Endpoint() + Path});
        curl.waitForFinished(90000);
        return curl.readAllStandardOutput().trimmed().toInt();
    }

    // A signed GET of Path ("/cont/a%20b.txt") with Query ("comp=blocklist&blocklisttype=committed",
    // values as sent); the status code, the body into Body.
    int Get(const QString& Path, const QString& Query = QString(), QByteArray* Body = nullptr) const {
        const QString date = QDateTime::currentDateTimeUtc().toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        QByteArray resource = ("/" + QString::fromLatin1(Account) + u'/' + QString::fromLatin1(Account) + Path).toUtf8();
        std::map<QByteArray, QByteArray> params;
        for (const QString& pair : Query.split(u'&', Qt::SkipEmptyParts)) {
            const int eq = pair.indexOf(u'=');
            params[pair.left(eq).toUtf8()] = QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
        }
        for (const auto& [k, v] : params) resource += '\n' + k + ':' + v;
        const QByteArray text = "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:" + date.toLatin1() + "\nx-ms-version:2021-08-06\n" + resource;
        const QByteArray signature =
            QMessageAuthenticationCode::hash(text, QByteArray::fromBase64(Key), QCryptographicHash::Sha256).toBase64();
        QProcess curl;
        const QString out = folder_.filePath(QStringLiteral("curl.out"));
        QFile::remove(out);
        curl.start(QStringLiteral("curl"),
                   QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("-H"),
                    QStringLiteral("x-ms-date: ") + date, QStringLiteral("-H"), QStringLiteral("x-ms-version: 2021-08-06"),
                    QStringLiteral("-H"),
                    QStringLiteral("Authorization: SharedKey ") + QString::fromLatin1(Account) + u':' + QString::fromLatin1(signature),
                    QStringLiteral("-o"), out, QStringLiteral("-w"), QStringLiteral("%{http_code}")} +
                       trust() + QStringList{Endpoint() + Path + (Query.isEmpty() ? QString() : u'?' + Query)});
        curl.waitForFinished(90000);
        if (Body) {
            QFile f(out);
            *Body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
        return curl.readAllStandardOutput().trimmed().toInt();
    }

private:
    void Stop() { StopServerProcess(process_, pid_, 10000); }
    // What curl trusts over https: the service's own certificate.
    QStringList trust() const { return tls_ ? QStringList{QStringLiteral("--cacert"), certificate_.CertificateFile} : QStringList(); }

    bool tls_ = false;
    TSelfSignedCertificate certificate_;
    QTemporaryDir folder_;
    QProcess process_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// One service for the whole test process, started on first use.
inline TAzuriteServer& SharedAzurite() {
    static TAzuriteServer server;
    return server;
}

}  // namespace testservers
