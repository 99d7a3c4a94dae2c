// Network connections of a run's sides: made before the sides are listed, released after the run.
#include "prep/sync_profile_prep.h"

#include "prep/prep_log_lines.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "prep/change_queue.h"
#include "prep/share_connections.h"

bool tSyncProfilePrep::MakeNetworkconnections() {
    if (NetworkConnectionsMade) return true;
    // With a real-time monitor the connections are the monitor's, and count as made.
    if (!TheMonitorThread) {
        const bool silent = TotallySilent() || !IsGuiThread;
        const struct {
            TNetworkConnection& connection;
            QString& path;
        } sides[] = {{Connection1, RealLeftPath}, {Connection2, RealRightPath}};
        for (const auto& side : sides) {
            if (!side.connection.MakeConnection) continue;
            bool errorFlag = false;
            QString errorText;
            const bool made = MakeNetworkConnection(side.connection, side.path, silent, errorFlag, errorText);
            // A side that reports an error is not usable, whatever the result says.
            if (made && !errorFlag) continue;
            // A failed attempt leaves nothing to release, and must not count as made next time.
            side.connection.DisconnectName.clear();
            LastRunReport = QStringLiteral("Unable to connect to network volume");
            LastRunReportSet = true;
            PrepLog(QStringLiteral("Unable to connect to network volume") + QStringLiteral(": ") +
                       side.connection.NetworkPath);
            return false;
        }
    }
    NetworkConnectionsMade = true;
    return true;
}

bool tSyncProfilePrep::Disconnect(TNetworkConnection& Connection) {
    // The monitor of the profile goes on using the connection.
    if (TheMonitorThread && MonitorValid(TheMonitorThread, QStringLiteral("P4:") + Name)) return false;
    if (!Connection.Disconnect || Connection.DisconnectName.isEmpty()) return false;
    const QString name = Connection.DisconnectName;
    const int err = CancelNetworkConnection(name);
    if (PrepLogOpen()) {
        PrepLog(QString());
        if (err == 0)
            PrepLog(QStringLiteral("Successfully disconnected network drive ") + name);
        else
            PrepLog(QStringLiteral("Error disconnecting network drive ") + name + QStringLiteral(": ") +
                       SysErrorMessageText(true, err));
        PrepLog(QString());
    }
    if (err != 0) return false;
    Connection.DisconnectName.clear();
    return true;
}
