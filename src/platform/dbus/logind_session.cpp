/*
 * Passes logind's shutdown announcement on to a callback, holds at most one delay inhibitor, and
 * asks logind for a power-off or the end of a session. The constructor subscribes to the signal
 * and the destructor unsubscribes, so the announcement is heard only while the object lives and
 * its thread runs an event loop. Requests block the caller, and each finds its connection again by
 * address and name.
 */
#include "platform/dbus/logind_session.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// connectToBus hands back the connection already open under Name, so only the first call opens
// one.
QDBusConnection busOf(const QString& Address, const QString& Name) {
    return Address.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection::connectToBus(Address, Name);
}

QDBusMessage call(const QDBusConnection& Bus, const QString& Method, const QList<QVariant>& Args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kManager, Method);
    m.setArguments(Args);
    m.setInteractiveAuthorizationAllowed(false);
    return Bus.call(m, QDBus::Block, 25000);
}

}  // namespace

TLogindSession::TLogindSession(QString Address, QString Session)
    : FAddress(std::move(Address)), FSession(std::move(Session)) {
    static QAtomicInt counter;
    FConnectionName = QStringLiteral("quorvanta-logind-") + QString::number(counter.fetchAndAddRelaxed(1));
    if (FSession.isEmpty()) FSession = qEnvironmentVariable("XDG_SESSION_ID");
    // SLOT is matched as text at run time: a renamed slot still compiles, but the signal no longer
    // arrives.
    busOf(FAddress, FConnectionName)
        .connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
}

TLogindSession::~TLogindSession() {
    ReleaseDelayInhibitor();
    busOf(FAddress, FConnectionName)
        .disconnect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
    // The system bus connection is shared by the whole process; only the private one is closed
    // here.
    if (!FAddress.isEmpty()) QDBusConnection::disconnectFromBus(FConnectionName);
}

void TLogindSession::prepareForShutdown(bool Starting) {
    if (OnPrepareForShutdown) OnPrepareForShutdown(Starting);
}

bool TLogindSession::TakeDelayInhibitor(const QString& Why) {
    // A second take keeps the first inhibitor and its reason; the new Why is not sent.
    if (FFd >= 0) return true;
    const QDBusMessage r = call(busOf(FAddress, FConnectionName), QStringLiteral("Inhibit"),
                                {QStringLiteral("shutdown"), QStringLiteral("Quorvanta"), Why, QStringLiteral("delay")});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
    const QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(r.arguments().at(0));
    if (!fd.isValid()) return false;
    // The message's copy closes with it; the inhibitor lives as long as this duplicate.
    FFd = ::dup(fd.fileDescriptor());
    return FFd >= 0;
}

void TLogindSession::ReleaseDelayInhibitor() {
    if (FFd < 0) return;
    ::close(FFd);
    FFd = -1;
}

bool TLogindSession::PowerOff() {
    // A reply means that logind accepted the request, not that the computer is off already.
    return call(busOf(FAddress, FConnectionName), QStringLiteral("PowerOff"), {false}).type() ==
           QDBusMessage::ReplyMessage;
}

bool TLogindSession::TerminateSession() {
    return call(busOf(FAddress, FConnectionName), QStringLiteral("TerminateSession"), {FSession}).type() ==
           QDBusMessage::ReplyMessage;
}
