// The scripted HTTP server (http_script_server.py beside this file) on 127.0.0.1, plain or over
// TLS with a self-signed certificate: statuses, redirects, delays, resets, Basic log-in, reply
// fixtures and rules (method + path pattern → reply, also a reset half-way through the body),
// with every request it got written to a log the test reads back. Started by the test, stopped by
// its process id when the object goes.
#pragma once

#include "servers/tls_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <vector>

namespace testservers {

struct TRecordedRequest {
    QString Method;
    QString Path;
    QList<QPair<QString, QString>> Headers;
    qint64 Length = 0;
    QString MD5;
    QByteArray Body;

    // The value of the first header of that name (any case); empty when none.
    QString Header(const QString& Name) const {
        for (const auto& h : Headers)
            if (h.first.compare(Name, Qt::CaseInsensitive) == 0) return h.second;
        return QString();
    }
    bool HasHeader(const QString& Name) const {
        for (const auto& h : Headers)
            if (h.first.compare(Name, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    // The header lines in the order they came, as "Name: value".
    QStringList HeaderLines() const {
        QStringList lines;
        for (const auto& h : Headers) lines.append(h.first + QStringLiteral(": ") + h.second);
        return lines;
    }
};

// One scripted reply: the first rule whose method and path pattern match a request answers it.
struct TScriptRule {
    QString Method = QStringLiteral("*");  // or "GET", "PUT", ...
    QString Path = QStringLiteral(".*");   // a regular expression the whole path with its query must match
    int Status = 200;
    QString Reason;                        // the status's phrase; empty: the usual one
    QList<QPair<QString, QString>> Headers;
    QByteArray Body;
    int ResetAfter = -1;  // >= 0: the full length is announced, this many body bytes sent, then a reset
    bool Reset = false;   // the connection is reset instead of answered
    int Times = -1;       // >= 0: the rule answers this many requests, then is passed over
    double Delay = 0;     // seconds of silence first
};

class TScriptHttpServer {
public:
    // With Tls the server speaks HTTPS with a self-signed certificate for 127.0.0.1.
    explicit TScriptHttpServer(bool Tls = false) : tls_(Tls) {
        const QString script = ScriptPath();
        log_ = folder_.filePath(QStringLiteral("requests.log"));
        QDir(folder_.path()).mkpath(QStringLiteral("fixtures"));
        QStringList args{script, log_, FixtureFolder()};
        if (Tls) {
            certificate_ = MakeSelfSignedCertificate(folder_.path());
            args << certificate_.CertificateFile << certificate_.KeyFile;
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"), args);
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "python3 cannot be started";
            return;
        }
        pid_ = pid_t(process_.processId());
        if (process_.waitForReadyRead(60000)) port_ = process_.readLine().trimmed().toUShort();
        if (port_ == 0) ADD_FAILURE() << "the scripted HTTP server did not start";
    }
    ~TScriptHttpServer() { StopServerProcess(process_, pid_, 5000); }
    TScriptHttpServer(const TScriptHttpServer&) = delete;
    TScriptHttpServer& operator=(const TScriptHttpServer&) = delete;

    // The script beside this header. The compiler names the header relative to the build folder,
    // which is the parent of the test binaries' folder.
    static QString ScriptPath() {
        QString header = QStringLiteral(__FILE__);
        if (QFileInfo(header).isRelative())
            header = QDir(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget() + QStringLiteral("/../..")).filePath(header);
        return QDir::cleanPath(QFileInfo(header).dir().filePath(QStringLiteral("http_script_server.py")));
    }

    uint16_t Port() const { return port_; }
    QString Url(const QString& Path) const {
        return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
               QString::number(port_) + Path;
    }
    // The TLS server's certificate file and its SHA-1 fingerprint ("AB:CD:..."); empty without TLS.
    QString CertificateFile() const { return certificate_.CertificateFile; }
    QString Fingerprint() const { return certificate_.Fingerprint; }

    // Rules are tried in the order added, before the fixed paths.
    void AddRule(const TScriptRule& Rule) {
        QJsonObject o;
        o[QStringLiteral("method")] = Rule.Method;
        o[QStringLiteral("path")] = Rule.Path;
        o[QStringLiteral("status")] = Rule.Status;
        if (!Rule.Reason.isEmpty()) o[QStringLiteral("reason")] = Rule.Reason;
        QJsonArray headers;
        for (const auto& h : Rule.Headers) headers.append(QJsonArray{h.first, h.second});
        o[QStringLiteral("headers")] = headers;
        o[QStringLiteral("body")] = QString::fromLatin1(Rule.Body);
        if (Rule.ResetAfter >= 0) o[QStringLiteral("reset_after")] = Rule.ResetAfter;
        if (Rule.Reset) o[QStringLiteral("reset")] = true;
        if (Rule.Times >= 0) o[QStringLiteral("times")] = Rule.Times;
        if (Rule.Delay > 0) o[QStringLiteral("delay")] = Rule.Delay;
        rules_.append(o);
        writeRules();
    }
    void ClearRules() {
        rules_ = QJsonArray();
        writeRules();
    }
    QString FixtureFolder() const { return folder_.filePath(QStringLiteral("fixtures")); }

    // A reply served at /fixture/<Name>.
    void AddFixture(const QString& Name, const QByteArray& Body, int Status = 200,
                    const QString& Type = QStringLiteral("text/xml")) const {
        write(Name + QStringLiteral(".body"), Body);
        write(Name + QStringLiteral(".status"), QByteArray::number(Status));
        write(Name + QStringLiteral(".type"), Type.toUtf8());
    }

    // Every request so far, in order.
    std::vector<TRecordedRequest> Requests() const {
        std::vector<TRecordedRequest> out;
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            TRecordedRequest r;
            r.Method = o[QStringLiteral("method")].toString();
            r.Path = o[QStringLiteral("path")].toString();
            for (const QJsonValue& h : o[QStringLiteral("headers")].toArray())
                r.Headers.append({h.toArray()[0].toString(), h.toArray()[1].toString()});
            r.Length = o[QStringLiteral("length")].toInteger();
            r.MD5 = o[QStringLiteral("md5")].toString();
            r.Body = o[QStringLiteral("body")].toString().toLatin1();
            out.push_back(r);
        }
        return out;
    }
    TRecordedRequest Last() const {
        const auto all = Requests();
        return all.empty() ? TRecordedRequest() : all.back();
    }
    void ClearRequests() const { QFile::remove(log_); }

private:
    // Written whole under another name first: the server reads the rules at every request.
    void writeRules() const {
        write(QStringLiteral("rules.json.new"), QJsonDocument(rules_).toJson(QJsonDocument::Compact));
        const QString dir = FixtureFolder();
        ::rename(QDir(dir).filePath(QStringLiteral("rules.json.new")).toLocal8Bit().constData(),
                 QDir(dir).filePath(QStringLiteral("rules.json")).toLocal8Bit().constData());
    }
    void write(const QString& Name, const QByteArray& Data) const {
        QFile f(QDir(FixtureFolder()).filePath(Name));
        if (f.open(QIODevice::WriteOnly)) f.write(Data);
    }

    bool tls_ = false;
    TSelfSignedCertificate certificate_;
    QJsonArray rules_;
    QTemporaryDir folder_;
    QString log_;
    QProcess process_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
};

}  // namespace testservers
