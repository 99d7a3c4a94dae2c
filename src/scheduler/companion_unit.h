// The companion as a systemd service: the unit file "quorvanta-service.service" that runs
// "quorvanta-service /SERVICE" as a given account in the group "quorvanta", written into the unit
// folder ("/INSTALL /USER=<account>") and removed again ("/UNINSTALL").
//
// The unit folder and the group handling are injectable, so tests work in a folder of their own.
//
// Threads: any. Failure contract: nothing raises; false with Error set when it did not work.
#pragma once

#include <QString>
#include <functional>

inline constexpr const char* kServiceUnitName = "quorvanta-service.service";
inline constexpr const char* kServiceGroupName = "quorvanta";

struct TServiceUnitPlaces {
    QString UnitFolder = QStringLiteral("/etc/systemd/system");
    // Whether the group exists; the default asks the system's group database.
    std::function<bool(const QString& Group)> GroupExists;
    // Makes a system group; the default runs "groupadd --system <group>".
    std::function<bool(const QString& Group, QString& Error)> AddGroup;
};

// The account name of "/USER=": what follows the last "\" ("host\nobody" gives "nobody"). Empty
// when the name is not a plain account name (letters, digits, ".", "_", "-", a trailing "$"; not
// starting with "-"), which keeps anything else out of the unit file.
QString ServiceAccountName(const QString& Account);

// The unit's text for the companion in ProgramFolder running as User.
QString ServiceUnitText(const QString& ProgramFolder, const QString& User);

// Makes the group when it is missing and writes the unit (under a temporary name, renamed over
// the unit when complete, mode 0644).
bool InstallServiceUnit(const QString& ProgramFolder, const QString& Account, const TServiceUnitPlaces& Places,
                        QString& Error);
// Removes the unit; true also when there was none.
bool UninstallServiceUnit(const TServiceUnitPlaces& Places, QString& Error);
