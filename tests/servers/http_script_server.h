// The scripted HTTP server (http_script_server.py beside this file) on 127.0.0.1: statuses,
// redirects, delays, resets, Basic log-in and reply fixtures, with every request it got written to
// a log the test reads back. Started by the test, stopped by its process id when the object goes.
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

class TScriptHttpServer {
public:
    TScriptHttpServer() {
        const QString script = ScriptPath();
        log_ = folder_.filePath(QStringLiteral("requests.log"));
        QDir(folder_.path()).mkpath(QStringLiteral("fixtures"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"), {script, log_, FixtureFolder()});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "python3 cannot be started";
            return;
        }
        pid_ = pid_t(process_.processId());
        if (process_.waitForReadyRead(15000)) port_ = process_.readLine().trimmed().toUShort();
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
        return QStringLiteral("http://127.0.0.1:") + QString::number(port_) + Path;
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
    void write(const QString& Name, const QByteArray& Data) const {
        QFile f(QDir(FixtureFolder()).filePath(Name));
        if (f.open(QIODevice::WriteOnly)) f.write(Data);
    }

    QTemporaryDir folder_;
    QString log_;
    QProcess process_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
};

}  // namespace testservers
