// ISystemdUnits over systemd's D-Bus API (org.freedesktop.systemd1 on the system bus, or on the
// bus at a given address). Requests do not ask polkit for interactive authorization: a request
// that needs it is refused and answers 5.
//
// Threads: the calling thread; one object per thread.
// Failure contract: nothing raises; see systemd_units.h for the codes.
#pragma once

#include "platform/systemd_units.h"

#include <QString>

class TSystemdUnitsDBus : public ISystemdUnits {
public:
    // Address empty: the system bus.
    explicit TSystemdUnitsDBus(QString Address = QString());
    ~TSystemdUnitsDBus() override;

    uint32_t QueryUnit(const QString& Computer, const QString& Unit, bool& Running) override;
    uint32_t StartUnit(const QString& Computer, const QString& Unit) override;
    uint32_t StopUnit(const QString& Computer, const QString& Unit) override;
    uint32_t EnableUnitFiles(const QStringList& Files) override;
    uint32_t DisableUnitFiles(const QStringList& Files) override;
    uint32_t Reload() override;

private:
    QString FAddress;
    QString FConnectionName;
};
