// The companion's "/INSTALL /USER=<account>" and "/UNINSTALL": the unit file of the service is
// written or removed (companion_unit.h) and systemd is told through ISystemdUnits: an installed
// unit is enabled and the unit files are read again; an uninstalled one is disabled first.
// Enabling and starting are left to this step: writing the file alone does neither.
//
// Failure contract: nothing raises; false with Error set when the unit could not be written or
// removed, or systemd refused (the unit file then stays as written).
#pragma once

#include "scheduler/companion_unit.h"

#include <QString>

class ISystemdUnits;

bool InstallServiceWithSystemd(const QString& ProgramFolder, const QString& Account, const TServiceUnitPlaces& Places,
                               ISystemdUnits& Units, QString& Error);
bool UninstallServiceWithSystemd(const TServiceUnitPlaces& Places, ISystemdUnits& Units, QString& Error);
