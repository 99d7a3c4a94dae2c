// The service control of the program on systemd: the companion runs as the system unit
// "quorvanta-service.service". What the windows and the companion need of systemd is this small
// interface; its D-Bus client (platform/dbus/systemd_units_dbus.h) is linked only by the programs
// that control the unit, so the engine libraries carry no D-Bus.
//
// Results are the codes the service control of the program reports: 0 success, 1060 the unit does
// not exist, 5 systemd or polkit refused the request (access denied), 1722 a computer name was
// given (units of another computer are not reachable), 1053 any other failure of the request.
//
// Failure contract: nothing raises; every operation answers one of the codes above.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceAccessDenied = 5;
inline constexpr uint32_t kRemoteComputerUnavailable = 1722;
inline constexpr uint32_t kServiceRequestFailed = 1053;

class ISystemdUnits {
public:
    virtual ~ISystemdUnits() = default;
    // Whether the unit exists on Computer (empty: this one) and runs: ActiveState active,
    // activating, reloading or deactivating count as running; inactive and failed as stopped.
    virtual uint32_t QueryUnit(const QString& Computer, const QString& Unit, bool& Running) = 0;
    virtual uint32_t StartUnit(const QString& Computer, const QString& Unit) = 0;
    virtual uint32_t StopUnit(const QString& Computer, const QString& Unit) = 0;
    // Enables (links into the wanted targets) or disables unit files of the unit folder.
    virtual uint32_t EnableUnitFiles(const QStringList& Files) = 0;
    virtual uint32_t DisableUnitFiles(const QStringList& Files) = 0;
    // Makes systemd read the unit files again.
    virtual uint32_t Reload() = 0;
};

// The folder of the system's unit files (/etc/systemd/system unless a test sets another).
QString SystemdUnitFolder();
void SetSystemdUnitFolder(const QString& Folder);
// Units may be created, started and stopped by this process: the unit folder is writable (root).
bool CanControlSystemUnits();

// The English text of a service-control code, as the status line shows it.
QString ServiceControlErrorText(uint32_t Code);
