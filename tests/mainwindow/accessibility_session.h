// Driving the real programs as a person would, through the desktop's accessibility interface: a
// session bus and an accessibility bus of the test's own (started and stopped by process id), the
// programs started on an X display with accessibility switched on, and their windows found, read
// and pressed by what a person sees (names, captions and texts).
//
//   TXvfbSession x;                         // ui/xvfb_session.h
//   TAccessibilitySession a11y(folder);
//   QProcess p; p.setProcessEnvironment(a11y.Environment(x.Display())); p.start(...);
//   TAccessible app = a11y.WaitForApplication(p.processId());
//   a11y.Press(a11y.WaitFor(app, "push button", "Save As..."));
#pragma once

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>
#include <string>

// One accessible object of a program: its bus name and object path.
struct TAccessible {
    QString Service;
    QString Path;
    bool Valid() const { return !Service.isEmpty(); }
};

class TAccessibilitySession {
public:
    // Folder: a folder of the test's own for the buses' runtime files.
    explicit TAccessibilitySession(const QString& Folder) : Folder_(Folder) {
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !QFile::exists(launcher)) {
            Why_ = "dbus-daemon or the accessibility bus launcher is not installed";
            return;
        }
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Session_.setProcessEnvironment(baseEnvironment());
        Session_.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!Session_.waitForStarted(10000) || !waitForLine(Session_, SessionAddress_)) {
            Why_ = "the session bus did not start";
            return;
        }
        QProcessEnvironment env = baseEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), SessionAddress_);
        Launcher_.setProcessEnvironment(env);
        Launcher_.start(launcher, {QStringLiteral("--launch-immediately")});
        if (!Launcher_.waitForStarted(10000)) {
            Why_ = "the accessibility bus launcher did not start";
            return;
        }
        QDBusConnection session = QDBusConnection::connectToBus(SessionAddress_, sessionName());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && A11yAddress_.isEmpty()) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
            QDBusMessage reply = session.call(call, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                A11yAddress_ = reply.arguments().first().toString();
            else
                QThread::msleep(100);
        }
        if (A11yAddress_.isEmpty()) {
            Why_ = "the accessibility bus gave no address";
            return;
        }
        Bus_ = QDBusConnection::connectToBus(A11yAddress_, busName());
        if (!Bus_->isConnected()) {
            Why_ = "the accessibility bus cannot be reached";
            Bus_.reset();
        }
    }
    ~TAccessibilitySession() {
        Bus_.reset();
        QDBusConnection::disconnectFromBus(busName());
        QDBusConnection::disconnectFromBus(sessionName());
        for (QProcess* p : {&Launcher_, &Session_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();  // SIGTERM to the process started here
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    TAccessibilitySession(const TAccessibilitySession&) = delete;
    TAccessibilitySession& operator=(const TAccessibilitySession&) = delete;

    // How long a program may take to show what a person waits for: a started program on a busy
    // machine can take a minute before its first window reaches the accessibility bus.
    static constexpr int WaitMs = 120000;

    bool Ok() const { return Bus_.has_value(); }
    const std::string& Why() const { return Why_; }

    // The environment of a program started on Display with its accessibility on this session's bus.
    QProcessEnvironment Environment(const QString& Display) const {
        QProcessEnvironment env = baseEnvironment();
        env.insert(QStringLiteral("DISPLAY"), Display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), SessionAddress_);
        return env;
    }

    // ---- Reading the programs

    QList<TAccessible> Children(const TAccessible& Of) const {
        QList<TAccessible> out;
        QDBusMessage reply = call(Of, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            out.append({service, path.path()});
        }
        arg.endArray();
        return out;
    }
    QString Name(const TAccessible& Of) const { return property(Of, QStringLiteral("Name")).toString(); }
    QString RoleName(const TAccessible& Of) const {
        QDBusMessage reply = call(Of, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"), {});
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }
    // The text of an edit (a label's text is its name).
    QString Text(const TAccessible& Of) const {
        QDBusMessage reply = call(Of, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    // The running program with the process id Pid (a program started by the test), whatever name
    // it gives itself.
    TAccessible Application(qint64 Pid) const {
        const TAccessible root{QStringLiteral("org.a11y.atspi.Registry"),
                               QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const TAccessible& app : Children(root)) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
            m << app.Service;
            const QDBusMessage reply = Bus_->call(m, QDBus::Block, 30000);
            if (!reply.arguments().isEmpty() && reply.arguments().first().toLongLong() == Pid) return app;
        }
        return {};
    }
    TAccessible WaitForApplication(qint64 Pid, int Ms = WaitMs) const {
        return waitUntil(Ms, [&] { return Application(Pid); });
    }

    // The first object below From (depth first) whose role name is Role (any when empty) and whose
    // name (a label's caption) or, for an edit, text satisfies Match.
    TAccessible Find(const TAccessible& From, const QString& Role, const std::function<bool(const QString&)>& Match,
                     int Depth = 40) const {
        if (Depth <= 0) return {};
        for (const TAccessible& child : Children(From)) {
            const QString role = RoleName(child);
            if ((Role.isEmpty() || role == Role) &&
                (Match(Name(child)) || (role == QStringLiteral("text") && Match(Text(child)))))
                return child;
            const TAccessible below = Find(child, Role, Match, Depth - 1);
            if (below.Valid()) return below;
        }
        return {};
    }
    TAccessible WaitFor(const TAccessible& From, const QString& Role, const QString& Name, int Ms = WaitMs) const {
        return waitUntil(Ms, [&] { return Find(From, Role, [&](const QString& N) { return N == Name; }); });
    }
    TAccessible WaitForMatch(const TAccessible& From, const QString& Role,
                             const std::function<bool(const QString&)>& Match, int Ms = WaitMs) const {
        return waitUntil(Ms, [&] { return Find(From, Role, Match); });
    }

    // The tree below From as lines of role, name and text, for failure messages.
    QString Dump(const TAccessible& From, int Depth = 12, int Indent = 0) const {
        QString out;
        if (Depth <= 0) return out;
        for (const TAccessible& child : Children(From)) {
            const QString role = RoleName(child);
            out += QString(Indent * 2, u' ') + role + QStringLiteral(": \"") + Name(child) + u'"';
            if (role == QStringLiteral("text")) out += QStringLiteral(" [") + Text(child) + u']';
            out += u'\n' + Dump(child, Depth - 1, Indent + 1);
        }
        return out;
    }

    // ---- Acting on them

    // Presses a button or chooses a menu entry. The program may open a modal window in answer, so
    // the call does not wait for the program to finish.
    bool Press(const TAccessible& Of) const {
        if (!Of.Valid()) return false;
        QDBusMessage m = QDBusMessage::createMethodCall(Of.Service, Of.Path, QStringLiteral("org.a11y.atspi.Action"),
                                                        QStringLiteral("DoAction"));
        m << 0;
        return Bus_->send(m);
    }
    // Replaces the text of an edit.
    bool SetText(const TAccessible& Of, const QString& Text) const {
        QDBusMessage reply =
            call(Of, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {Text});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    }

private:
    QString runtime() const { return Folder_ + QStringLiteral("/runtime"); }
    QString sessionName() const { return QStringLiteral("qv-a11y-session-%1").arg(quintptr(this)); }
    QString busName() const { return QStringLiteral("qv-a11y-bus-%1").arg(quintptr(this)); }

    QProcessEnvironment baseEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("HOME"), Folder_);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }
    static bool waitForLine(QProcess& P, QString& Line) {
        QElapsedTimer t;
        t.start();
        QByteArray got;
        while (t.elapsed() < 60000) {
            P.waitForReadyRead(200);
            got += P.readAllStandardOutput();
            if (const qsizetype nl = got.indexOf('\n'); nl > 0) {
                Line = QString::fromUtf8(got.left(nl)).trimmed();
                return true;
            }
            if (P.state() == QProcess::NotRunning) return false;
        }
        return false;
    }
    QDBusMessage call(const TAccessible& Of, const QString& Interface, const QString& Method,
                      const QVariantList& Args) const {
        if (!Bus_ || !Of.Valid()) return {};
        QDBusMessage m = QDBusMessage::createMethodCall(Of.Service, Of.Path, Interface, Method);
        m.setArguments(Args);
        // A busy program answers late; a gone one answers at once with an error.
        return Bus_->call(m, QDBus::Block, 30000);
    }
    QVariant property(const TAccessible& Of, const QString& Name) const {
        QDBusMessage reply = call(Of, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                  {QStringLiteral("org.a11y.atspi.Accessible"), Name});
        if (reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    static TAccessible waitUntil(int Ms, const std::function<TAccessible()>& Look) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const TAccessible found = Look();
            if (found.Valid() || t.elapsed() > Ms) return found;
            QCoreApplication::processEvents();
            QThread::msleep(150);
        }
    }

    QString Folder_;
    std::string Why_;
    QProcess Session_, Launcher_;
    QString SessionAddress_, A11yAddress_;
    std::optional<QDBusConnection> Bus_;
};
