// A scripted share mounter: records every call, answers connections with the codes a test lines
// up (0 once none are left) and keeps the list of connected shares that its answers imply.
#pragma once

#include "platform/share_mount.h"

#include <QList>
#include <QMap>
#include <QStringList>

class TFakeShareMounter : public IShareMounter {
public:
    struct TConnectCall {
        QString Share, LocalName, Username, Password;
    };

    // Codes of the coming Connect calls, first first.
    QList<int> ConnectResults;
    // Codes for Disconnect by name; a name not listed is answered by the connection list.
    QMap<QString, int> DisconnectResults;
    QList<TShareConnection> Connected;

    QList<TConnectCall> ConnectCalls;
    QStringList Disconnects;
    // Every call in order: "connect <share> at <local name>", "disconnect <name>", "list".
    QStringList Calls;

    int Connect(const QString& Share, const QString& LocalName, const QString& Username, const QString& Password,
                QString& MadeAs) override {
        ConnectCalls.append({Share, LocalName, Username, Password});
        Calls << QStringLiteral("connect ") + Share + QStringLiteral(" at ") + LocalName;
        const QString unc = ShareUncName(Share);
        MadeAs = LocalName.isEmpty() ? unc : LocalName;
        const int r = ConnectResults.isEmpty() ? 0 : ConnectResults.takeFirst();
        if (r == 0) Connected.append({unc, LocalName, false});
        return r;
    }

    int Disconnect(const QString& Name) override {
        Disconnects << Name;
        Calls << QStringLiteral("disconnect ") + Name;
        if (DisconnectResults.contains(Name)) return DisconnectResults.value(Name);
        bool found = false;
        for (qsizetype i = Connected.size() - 1; i >= 0; --i)
            if (Connected[i].LocalName == Name || Connected[i].RemoteName.compare(Name, Qt::CaseInsensitive) == 0) {
                Connected.removeAt(i);
                found = true;
            }
        return found ? 0 : 2250;
    }

    QList<TShareConnection> Connections() override {
        Calls << QStringLiteral("list");
        return Connected;
    }
};

// Puts a mounter in place for a scope.
class TScopedShareMounter {
public:
    explicit TScopedShareMounter(IShareMounter* Mounter) { SetShareMounter(Mounter); }
    ~TScopedShareMounter() { SetShareMounter(nullptr); }
    TScopedShareMounter(const TScopedShareMounter&) = delete;
    TScopedShareMounter& operator=(const TScopedShareMounter&) = delete;
};
