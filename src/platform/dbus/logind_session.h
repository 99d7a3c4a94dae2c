// IEndSessionSource over logind's D-Bus API (org.freedesktop.login1 on the system bus, or on the
// bus at a given address).
//
// Threads: the GUI thread (the signal arrives through its event loop).
#pragma once

#include "platform/end_session_source.h"

#include <QObject>
#include <QString>

class TLogindSession : public QObject, public IEndSessionSource {
    Q_OBJECT
public:
    // Address empty: the system bus. Session: the session TerminateSession ends (XDG_SESSION_ID
    // when empty).
    explicit TLogindSession(QString Address = QString(), QString Session = QString());
    ~TLogindSession() override;

    bool TakeDelayInhibitor(const QString& Why) override;
    void ReleaseDelayInhibitor() override;
    bool HoldsDelayInhibitor() const override { return FFd >= 0; }
    bool PowerOff() override;
    bool TerminateSession() override;

private Q_SLOTS:
    void prepareForShutdown(bool Starting);

private:
    QString FAddress, FSession, FConnectionName;
    int FFd = -1;
};
