/*
 * Pairs writing or removing the service's unit file with the matching systemd calls, which follow
 * the write on install but surround the removal on uninstall.
 */
#include "app/qarn_scheduler_service.h"

#include "platform/systemd_units.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

bool InstallServiceWithSystemd(const QString& ProgramFolder, const QString& Account, const TServiceUnitPlaces& Places,
                               ISystemdUnits& Units, QString& Error) {
    if (!InstallServiceUnit(ProgramFolder, Account, Places, Error)) return false;
    const QString unit = QDir(Places.UnitFolder).filePath(QString::fromLatin1(kServiceUnitName));
    // Both calls share one code: a failed reload, say 5, skips enabling and supplies the error
    // text.
    uint32_t code = Units.Reload();
    if (code == 0) code = Units.EnableUnitFiles({unit});
    if (code != 0) {
        Error = u"The service unit could not be enabled: "_s + ServiceControlErrorText(code);
        return false;
    }
    return true;
}

bool UninstallServiceWithSystemd(const TServiceUnitPlaces& Places, ISystemdUnits& Units, QString& Error) {
    const QString name = QString::fromLatin1(kServiceUnitName);
    // With no unit file there is nothing to stop or disable, yet UninstallServiceUnit still runs
    // and decides the result.
    if (QFileInfo::exists(QDir(Places.UnitFolder).filePath(name))) {
        bool running = false;
        if (Units.QueryUnit(QString(), name, running) == 0 && running) Units.StopUnit(QString(), name);
        Units.DisableUnitFiles({name});
    }
    if (!UninstallServiceUnit(Places, Error)) return false;
    // Only after the file is gone can a reload make systemd forget the unit.
    Units.Reload();
    return true;
}
