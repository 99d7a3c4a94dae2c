// The capturing SMTP server (smtp_capture_server.py beside this header) on 127.0.0.1: an SMTPS port
// that wants a log-in and a plain port that offers one without TLS and also takes mail without it.
// Every accepted message is kept with its envelope; every AUTH and STARTTLS command is noted; one
// recipient address is refused. It runs with a self-signed certificate made for the test (the
// client trusts it through CertFile()). Started by the test, stopped by its process id when the
// object goes, whatever the test's outcome.
#pragma once

#include "servers/tls_test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace testservers {

// One captured message: the envelope the server saw and the message text as it came.
struct TCapturedMail {
    QString From;
    QStringList To;
    QString Port;   // "smtps" or "plain"
    QString Helo;   // the greeting name the client gave
    QString Login;  // the user that logged in; empty without AUTH
    QByteArray Message;

    // The message's header block (up to the first empty line), unfolded.
    QByteArray HeaderBlock() const {
        const int end = Message.indexOf("\r\n\r\n");
        QByteArray head = end < 0 ? Message : Message.left(end);
        head.replace("\r\n ", " ");
        head.replace("\r\n\t", " ");
        return head;
    }
    // The value of the first header of that name (any case); empty when none.
    QString Header(const QString& Name) const {
        for (const QByteArray& line : HeaderBlock().split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            if (colon > 0 && QString::fromLatin1(l.left(colon)).compare(Name, Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(l.mid(colon + 1)).trimmed();
        }
        return QString();
    }
    bool HasHeader(const QString& Name) const {
        for (const QByteArray& line : HeaderBlock().split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            if (colon > 0 && QString::fromLatin1(l.left(colon)).compare(Name, Qt::CaseInsensitive) == 0) return true;
        }
        return false;
    }
    QByteArray Body() const {
        const int end = Message.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : Message.mid(end + 4);
    }
};

class TSmtpCaptureServer {
public:
    static constexpr const char* User = "mailer";
    static constexpr const char* Password = "mail-Pa55word";
    static constexpr const char* RefusedAddress = "refused@example.test";

    TSmtpCaptureServer() {
        const QString dir = folder_.path();
        OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                 QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
                dir);
        QDir(dir).mkpath(QStringLiteral("mail"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {ScriptPath(), MailFolder(), CertFile(), QDir(dir).filePath(QStringLiteral("key.pem")),
                        QString::fromLatin1(User), QString::fromLatin1(Password), QString::fromLatin1(RefusedAddress)});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "/usr/bin/python3 cannot be started";
            return;
        }
        pid_ = pid_t(process_.processId());
        // The first whole line names the ports; it may arrive split.
        while (process_.state() == QProcess::Running && (process_.canReadLine() || process_.waitForReadyRead(60000))) {
            if (!process_.canReadLine()) continue;
            const QStringList words = QString::fromLatin1(process_.readLine()).trimmed().split(u' ');
            if (words.size() == 3 && words[0] == QStringLiteral("ports")) {
                secure_ = words[1].toUShort();
                plain_ = words[2].toUShort();
                break;
            }
        }
        if (secure_ == 0 || plain_ == 0)
            ADD_FAILURE() << "the SMTP capture server did not start (Debian package python3-aiosmtpd needed)";
    }
    ~TSmtpCaptureServer() { StopServerProcess(process_, pid_, 5000); }
    TSmtpCaptureServer(const TSmtpCaptureServer&) = delete;
    TSmtpCaptureServer& operator=(const TSmtpCaptureServer&) = delete;

    static QString ScriptPath() {
        QString header = QStringLiteral(__FILE__);
        if (QFileInfo(header).isRelative())
            header = QDir(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget() + QStringLiteral("/../..")).filePath(header);
        return QDir::cleanPath(QFileInfo(header).dir().filePath(QStringLiteral("smtp_capture_server.py")));
    }

    bool Ready() const { return secure_ != 0 && plain_ != 0; }
    uint16_t SecurePort() const { return secure_; }
    uint16_t PlainPort() const { return plain_; }
    // The certificate the server shows, to be trusted as the client's CA file.
    QString CertFile() const { return QDir(folder_.path()).filePath(QStringLiteral("cert.pem")); }
    QString MailFolder() const { return QDir(folder_.path()).filePath(QStringLiteral("mail")); }

    // Every message accepted so far, in the order they came.
    std::vector<TCapturedMail> Mails() const {
        QStringList names = QDir(MailFolder()).entryList({QStringLiteral("*.eml")}, QDir::Files);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.section(u'.', 0, 0).toInt() < b.section(u'.', 0, 0).toInt();
        });
        std::vector<TCapturedMail> out;
        for (const QString& name : names) {
            QFile f(QDir(MailFolder()).filePath(name));
            if (!f.open(QIODevice::ReadOnly)) continue;
            QByteArray all = f.readAll();
            TCapturedMail m;
            for (int i = 0; i < 5; ++i) {
                const int eol = all.indexOf("\r\n");
                const QByteArray line = all.left(eol);
                all = all.mid(eol + 2);
                const QString value = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                if (line.startsWith("X-Envelope-From:")) m.From = value;
                else if (line.startsWith("X-Envelope-To:")) m.To = value.split(u',', Qt::SkipEmptyParts);
                else if (line.startsWith("X-Envelope-Port:")) m.Port = value;
                else if (line.startsWith("X-Envelope-Helo:")) m.Helo = value;
                else if (line.startsWith("X-Envelope-Login:")) m.Login = value;
            }
            m.Message = all;
            out.push_back(m);
        }
        return out;
    }
    // The AUTH and STARTTLS commands so far, one "<port> <verb> <mechanism> <result>" line each.
    QStringList Commands() const {
        QFile f(QDir(MailFolder()).filePath(QStringLiteral("commands.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
    pid_t pid_ = 0;
    uint16_t secure_ = 0;
    uint16_t plain_ = 0;
};

}  // namespace testservers
