/*
 * Asks systemd's manager about units and has it start, stop, enable or disable them, turning each
 * D-Bus answer into a service error code, 0 for success. The public methods share one path: find
 * the connection, send a blocking call, and map the reply with codeOf. Unit requests that take a
 * computer name are refused at once when it is not empty, before the bus is touched. The
 * constructor only chooses a connection name; a private bus is opened by the first request and
 * closed by the destructor.
 */
#include "platform/dbus/systemd_units_dbus.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
// The limit holds for one call. QueryUnit makes up to three, so it can block for 75 seconds.
constexpr int kTimeoutMs = 25000;

// A message that is not an error gives 0 even when it carries no value, so callers that need one
// check the arguments themselves. Errors not listed here, a timeout among them, become
// kServiceRequestFailed.
uint32_t codeOf(const QDBusMessage& Reply) {
    if (Reply.type() != QDBusMessage::ErrorMessage) return 0;
    const QString name = Reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
        name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
        name == QLatin1String("org.freedesktop.DBus.Error.AuthFailed"))
        return kServiceAccessDenied;
    if (name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit") ||
        name == QLatin1String("org.freedesktop.systemd1.LoadFailed"))
        return kServiceDoesNotExist;
    return kServiceRequestFailed;
}

}  // namespace

TSystemdUnitsDBus::TSystemdUnitsDBus(QString Address) : FAddress(std::move(Address)) {
    static QAtomicInt counter;
    // Each object needs its own name ("quorvanta-systemd-0", then "-1"): connectToBus returns an
    // open connection of the same name whatever the address, and one object's destructor would
    // close the other's.
    FConnectionName = QStringLiteral("quorvanta-systemd-") + QString::number(counter.fetchAndAddRelaxed(1));
}

TSystemdUnitsDBus::~TSystemdUnitsDBus() {
    if (!FAddress.isEmpty()) QDBusConnection::disconnectFromBus(FConnectionName);
}

namespace {

QDBusConnection connectionFor(const QString& Address, const QString& Name) {
    if (Address.isEmpty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(Address, Name);
}

QDBusMessage call(const QDBusConnection& Bus, const QString& Path, const QString& Interface, const QString& Method,
                  const QList<QVariant>& Args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, Path, Interface, Method);
    m.setArguments(Args);
    m.setInteractiveAuthorizationAllowed(false);
    return Bus.call(m, QDBus::Block, kTimeoutMs);
}

// Properties.Get wraps its answer in a D-Bus variant, which is unwrapped before the text is read.
// An empty text can be a real value, so callers must look at Code to detect failure.
QString unitProperty(const QDBusConnection& Bus, const QString& Path, const QString& Name, uint32_t& Code) {
    const QDBusMessage r = call(Bus, Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {kUnit, Name});
    Code = codeOf(r);
    if (Code || r.arguments().isEmpty()) {
        if (!Code) Code = kServiceRequestFailed;
        return QString();
    }
    return qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant().toString();
}

}  // namespace

uint32_t TSystemdUnitsDBus::QueryUnit(const QString& Computer, const QString& Unit, bool& Running) {
    Running = false;
    if (!Computer.isEmpty()) return kRemoteComputerUnavailable;
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    // LoadUnit also answers for a unit that systemd does not have in memory, where GetUnit would
    // fail, so a stopped unit can still be queried.
    const QDBusMessage r = call(bus, kPath, kManager, QStringLiteral("LoadUnit"), {Unit});
    if (const uint32_t code = codeOf(r)) return code;
    if (r.arguments().isEmpty()) return kServiceRequestFailed;
    const QString path = qvariant_cast<QDBusObjectPath>(r.arguments().at(0)).path();
    uint32_t code = 0;
    const QString load = unitProperty(bus, path, QStringLiteral("LoadState"), code);
    if (code) return code;
    // LoadUnit succeeds for a unit without a file too; only its LoadState tells that it does not
    // exist.
    if (load == QLatin1String("not-found")) return kServiceDoesNotExist;
    const QString active = unitProperty(bus, path, QStringLiteral("ActiveState"), code);
    if (code) return code;
    // Units on their way up or down count as running. "inactive" and "failed" leave Running false,
    // still with code 0.
    Running = active == QLatin1String("active") || active == QLatin1String("activating") ||
              active == QLatin1String("reloading") || active == QLatin1String("deactivating");
    return 0;
}

uint32_t TSystemdUnitsDBus::StartUnit(const QString& Computer, const QString& Unit) {
    if (!Computer.isEmpty()) return kRemoteComputerUnavailable;
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    // systemd replies once the job is queued, so 0 does not mean that the unit is up; QueryUnit
    // tells that. "replace" lets this job displace a conflicting one already queued.
    return codeOf(call(bus, kPath, kManager, QStringLiteral("StartUnit"), {Unit, QStringLiteral("replace")}));
}

uint32_t TSystemdUnitsDBus::StopUnit(const QString& Computer, const QString& Unit) {
    if (!Computer.isEmpty()) return kRemoteComputerUnavailable;
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    return codeOf(call(bus, kPath, kManager, QStringLiteral("StopUnit"), {Unit, QStringLiteral("replace")}));
}

uint32_t TSystemdUnitsDBus::EnableUnitFiles(const QStringList& Files) {
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    // false makes the change permanent rather than until the next boot; true replaces links that
    // point elsewhere. systemd does not reload its configuration by itself after this, which is
    // what Reload is for.
    return codeOf(call(bus, kPath, kManager, QStringLiteral("EnableUnitFiles"), {Files, false, true}));
}

uint32_t TSystemdUnitsDBus::DisableUnitFiles(const QStringList& Files) {
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    return codeOf(call(bus, kPath, kManager, QStringLiteral("DisableUnitFiles"), {Files, false}));
}

uint32_t TSystemdUnitsDBus::Reload() {
    const QDBusConnection bus = connectionFor(FAddress, FConnectionName);
    if (!bus.isConnected()) return kServiceRequestFailed;
    return codeOf(call(bus, kPath, kManager, QStringLiteral("Reload"), {}));
}
