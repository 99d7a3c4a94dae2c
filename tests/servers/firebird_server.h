// A Firebird server for tests: its own configuration root with a firebird.conf that binds a free
// port on 127.0.0.1, its own security database (made by the embedded isql-fb) and lock folder, the
// server in the foreground, stopped by its process id.
#pragma once

#include "servers/port_owner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TFirebirdTestServer {
public:
    static constexpr const char* ServerProgram = "/usr/sbin/firebird";
    static constexpr const char* IsqlProgram = "/usr/bin/isql-fb";

    ~TFirebirdTestServer() { Stop(); }

    static bool Available() { return QFile::exists(ServerProgram) && QFile::exists(IsqlProgram); }

    // False with the reason when the server could not be made ready.
    bool Start(QString& error) {
        if (!Root.isValid()) return fail(error, QStringLiteral("no temporary folder"));
        QDir(Root.path()).mkpath(QStringLiteral("lock"));
        QDir(Root.path()).mkpath(QStringLiteral("data"));
        if (!configure(error)) return false;
        QProcess isql;
        isql.setProcessEnvironment(serverEnvironment());
        isql.start(QString::fromLatin1(IsqlProgram), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA")});
        if (!isql.waitForStarted(10000)) return fail(error, QStringLiteral("isql-fb did not start"));
        isql.write(QStringLiteral("create database '%1'; create user SYSDBA password '%2' using plugin Srp; commit;\n")
                       .arg(Root.filePath(QStringLiteral("security.fdb")), Password)
                       .toUtf8());
        isql.closeWriteChannel();
        if (!isql.waitForFinished(60000) || isql.exitCode() != 0)
            return fail(error, QStringLiteral("isql-fb failed: ") + QString::fromUtf8(isql.readAllStandardError()));

        // A port found free may be taken by a test running in parallel before the server binds it:
        // the server is then started again on another port.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) {
                Stop();
                if (!configure(error)) return false;
            }
            Server.setProcessEnvironment(serverEnvironment());
            Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            Server.start(QString::fromLatin1(ServerProgram), {});
            if (!Server.waitForStarted(10000)) return fail(error, QStringLiteral("the server did not start"));
            Pid = Server.processId();
            // A busy machine can take many seconds to bring the server up.
            QDeadlineTimer foreign;  // since when another program holds the port
            for (QDeadlineTimer deadline(120000); !deadline.hasExpired() && Server.state() == QProcess::Running;) {
                if (accepts()) {
                    if (testservers::ListenerBelongsTo(pid_t(Pid), uint16_t(Port))) return true;
                    if (foreign.isForever()) foreign.setRemainingTime(20000);
                    if (foreign.hasExpired()) break;
                }
                Server.waitForFinished(100);
            }
        }
        Stop();
        return fail(error, QStringLiteral("the server did not listen on its port"));
    }

    void Stop() {
        if (Pid > 0) {
            ::kill(pid_t(Pid), SIGTERM);
            if (!Server.waitForFinished(10000)) {
                ::kill(pid_t(Pid), SIGKILL);
                Server.waitForFinished(5000);
            }
            Pid = 0;
        }
    }

    QString DataFolder() const { return Root.filePath(QStringLiteral("data")); }
    QString Address() const { return QStringLiteral("127.0.0.1/%1").arg(Port); }

    int Port = 0;
    qint64 Pid = 0;
    QString Password = QStringLiteral("masterkey");

private:
    // Writes the configuration with a port found free.
    bool configure(QString& error) {
        Port = testservers::FreePort();
        if (Port <= 0) return fail(error, QStringLiteral("no free port"));
        QFile conf(Root.filePath(QStringLiteral("firebird.conf")));
        if (!conf.open(QIODevice::WriteOnly)) return fail(error, QStringLiteral("cannot write firebird.conf"));
        conf.write(QStringLiteral("RemoteServicePort = %1\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %2\n")
                       .arg(Port)
                       .arg(Root.filePath(QStringLiteral("security.fdb")))
                       .toUtf8());
        return true;
    }

    static bool fail(QString& error, const QString& text) {
        error = text;
        return false;
    }
    QProcessEnvironment serverEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), Root.path());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), Root.filePath(QStringLiteral("lock")));
        return env;
    }
    bool accepts() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(Port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    QTemporaryDir Root{QStringLiteral("/tmp/qv-fbserver-XXXXXX")};
    QProcess Server;
};
