// A private D-Bus bus for one test, standing in for the system bus, and python3-dbusmock templates
// on it (systemd, logind). The bus daemon and each mock run as child processes that the objects
// start and stop by process id, whatever the test's outcome. The test talks to the mocks through
// their control interface (org.freedesktop.DBus.Mock): adding methods and objects, emitting
// signals, reading the calls they received.
#pragma once

#include "servers/tls_test_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace testservers {

inline const char* const kDBusMockInterface = "org.freedesktop.DBus.Mock";
// How long a call to a mock may take: a Python mock answers slowly on a busy machine.
inline constexpr int kMockCallTimeoutMs = 60000;

// The bus daemon on a socket in a temporary folder.
class TPrivateBus {
public:
    TPrivateBus() {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>system</type><listen>unix:dir=" +
                    folder_.path().toUtf8() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                    "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "dbus-daemon cannot be started";
            return;
        }
        pid_ = pid_t(process_.processId());
        if (process_.waitForReadyRead(60000)) address_ = QString::fromUtf8(process_.readLine().trimmed());
        if (address_.isEmpty()) ADD_FAILURE() << "the private bus did not start";
    }
    ~TPrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("test-control"));
        StopServerProcess(process_, pid_, 5000);
    }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    const QString& Address() const { return address_; }
    // The test's own connection to the bus.
    QDBusConnection Control() const { return QDBusConnection::connectToBus(address_, QStringLiteral("test-control")); }

private:
    QTemporaryDir folder_;
    QProcess process_;
    pid_t pid_ = 0;
    QString address_;
};

// One dbusmock template on the bus, owning its well-known name.
class TDBusMock {
public:
    TDBusMock(const TPrivateBus& Bus, const QString& Template, const QString& BusName, QString MainPath)
        : bus_(Bus), name_(BusName), path_(std::move(MainPath)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), Bus.Address());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                        QStringLiteral("--template"), Template});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "python3-dbusmock cannot be started";
            return;
        }
        pid_ = pid_t(process_.processId());
        // Ready once the mock owns its name: Python's start-up alone takes seconds on a busy machine.
        const QDeadlineTimer deadline(120000);
        QDBusConnection c = Bus.Control();
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (c.interface()->isServiceRegistered(name_).value()) return;
            process_.waitForFinished(50);
        }
        ADD_FAILURE() << "the " << Template.toStdString() << " mock did not come up";
    }
    ~TDBusMock() { StopServerProcess(process_, pid_, 5000); }
    TDBusMock(const TDBusMock&) = delete;
    TDBusMock& operator=(const TDBusMock&) = delete;

    pid_t Pid() const { return pid_; }

    // A call of the mock's control interface on Path (the main object when empty).
    QDBusMessage Mock(const QString& Method, const QList<QVariant>& Args, const QString& Path = QString()) const {
        QDBusMessage m = QDBusMessage::createMethodCall(name_, Path.isEmpty() ? path_ : Path,
                                                        QString::fromLatin1(kDBusMockInterface), Method);
        m.setArguments(Args);
        const QDBusMessage r = bus_.Control().call(m, QDBus::Block, kMockCallTimeoutMs);
        EXPECT_NE(r.type(), QDBusMessage::ErrorMessage) << Method.toStdString() << ": " << r.errorMessage().toStdString();
        return r;
    }
    // Adds a method whose Python code sets "ret" from "args" and "self".
    void AddMethod(const QString& Interface, const QString& Name, const QString& In, const QString& Out,
                   const QString& Code, const QString& Path = QString()) const {
        Mock(QStringLiteral("AddMethod"), {Interface, Name, In, Out, Code}, Path);
    }
    // The names of the methods called on Path so far, in order.
    QStringList CalledMethods(const QString& Path = QString()) const {
        const QDBusMessage r = Mock(QStringLiteral("GetCalls"), {}, Path);
        QStringList names;
        if (r.arguments().isEmpty()) return names;
        const QDBusArgument calls = r.arguments().at(0).value<QDBusArgument>();
        calls.beginArray();
        while (!calls.atEnd()) {
            calls.beginStructure();
            qulonglong when = 0;
            QString method;
            calls >> when >> method;
            QDBusVariant ignored;
            calls.beginArray();
            while (!calls.atEnd()) calls >> ignored;
            calls.endArray();
            calls.endStructure();
            names << method;
        }
        calls.endArray();
        return names;
    }
    // The arguments of every call of Method on Path, as variants.
    QList<QVariantList> CallsOf(const QString& Method, const QString& Path = QString()) const {
        const QDBusMessage r = Mock(QStringLiteral("GetMethodCalls"), {Method}, Path);
        QList<QVariantList> out;
        if (r.arguments().isEmpty()) return out;
        const QDBusArgument calls = r.arguments().at(0).value<QDBusArgument>();
        calls.beginArray();
        while (!calls.atEnd()) {
            calls.beginStructure();
            qulonglong when = 0;
            calls >> when;
            QVariantList args;
            calls.beginArray();
            while (!calls.atEnd()) {
                QDBusVariant v;
                calls >> v;
                args << v.variant();
            }
            calls.endArray();
            calls.endStructure();
            out << args;
        }
        calls.endArray();
        return out;
    }
    void ClearCalls(const QString& Path = QString()) const { Mock(QStringLiteral("ClearCalls"), {}, Path); }

private:
    const TPrivateBus& bus_;
    QString name_, path_;
    QProcess process_;
    pid_t pid_ = 0;
};

// systemd's manager with the unit-file methods the program uses.
class TSystemdMock : public TDBusMock {
public:
    explicit TSystemdMock(const TPrivateBus& Bus)
        : TDBusMock(Bus, QStringLiteral("systemd"), QStringLiteral("org.freedesktop.systemd1"),
                    QStringLiteral("/org/freedesktop/systemd1")) {
        const QString manager = QStringLiteral("org.freedesktop.systemd1.Manager");
        // A unit that was never added loads as "not-found", as systemd answers for a missing file.
        AddUnit(QStringLiteral("not-found"));
        Mock(QStringLiteral("UpdateProperties"),
             {QStringLiteral("org.freedesktop.systemd1.Unit"),
              QVariantMap{{QStringLiteral("LoadState"), QStringLiteral("not-found")}}},
             UnitPath(QStringLiteral("not-found")));
        AddMethod(manager, QStringLiteral("LoadUnit"), QStringLiteral("s"), QStringLiteral("o"),
                  QStringLiteral("ret = self.units.get(args[0], '/org/freedesktop/systemd1/unit/not_found')"));
        AddMethod(manager, QStringLiteral("EnableUnitFiles"), QStringLiteral("asbb"), QStringLiteral("ba(sss)"),
                  QStringLiteral("ret = (True, [])"));
        AddMethod(manager, QStringLiteral("DisableUnitFiles"), QStringLiteral("asb"), QStringLiteral("a(sss)"),
                  QStringLiteral("ret = []"));
        AddMethod(manager, QStringLiteral("Reload"), QString(), QString(), QString());
    }
    // A loaded unit of that name, stopped.
    void AddUnit(const QString& Name) { Mock(QStringLiteral("AddMockUnit"), {Name}); }
    QString UnitPath(const QString& Name) const {
        QString escaped = Name;
        escaped.replace(u'.', u'_').replace(u'-', u'_');
        return QStringLiteral("/org/freedesktop/systemd1/unit/") + escaped;
    }
    void SetActiveState(const QString& Name, const QString& State) {
        QVariantMap props{{QStringLiteral("ActiveState"), State}};
        Mock(QStringLiteral("UpdateProperties"), {QStringLiteral("org.freedesktop.systemd1.Unit"), props}, UnitPath(Name));
    }

};

// logind's manager: Inhibit, ListInhibitors, PowerOff, TerminateSession and the signals.
class TLogindMock : public TDBusMock {
public:
    explicit TLogindMock(const TPrivateBus& Bus)
        : TDBusMock(Bus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1")) {}
    // The inhibitors logind lists now, each as "what who why mode".
    QStringList Inhibitors(const TPrivateBus& Bus) const {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                        QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("ListInhibitors"));
        const QDBusMessage r = Bus.Control().call(m, QDBus::Block, kMockCallTimeoutMs);
        QStringList out;
        // A failed call is no empty list: it would pass a wait for the inhibitors to go.
        if (r.type() == QDBusMessage::ErrorMessage) {
            ADD_FAILURE() << "ListInhibitors: " << r.errorMessage().toStdString();
            return {QStringLiteral("(no answer)")};
        }
        if (r.arguments().isEmpty()) return out;
        const QDBusArgument list = r.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            out << what + u' ' + who + u' ' + why + u' ' + mode;
        }
        list.endArray();
        return out;
    }
    void EmitPrepareForShutdown(bool Starting) const {
        Mock(QStringLiteral("EmitSignal"), {QStringLiteral("org.freedesktop.login1.Manager"),
                                            QStringLiteral("PrepareForShutdown"), QStringLiteral("b"),
                                            QVariant::fromValue(QVariantList{Starting})});
    }
};

}  // namespace testservers
