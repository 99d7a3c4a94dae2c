// Network connections of a run's sides.
#include "prep/sync_profile_prep.h"

#include "foundation/protocol_log.h"

namespace {

void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

}  // namespace

// Stand-in until drive mappings exist: without a configured connection nothing is to be done; a
// configured one cannot be made.
bool tSyncProfilePrep::MakeNetworkconnections() {
    if (NetworkConnectionsMade) return true;
    // With a real-time monitor the connections are the monitor's.
    if (!TheMonitorThread) {
        for (const TNetworkConnection* connection : {&Connection1, &Connection2}) {
            if (!connection->MakeConnection) continue;
            LastRunReport = QStringLiteral("Unable to connect to network volume");
            LastRunReportSet = true;
            runLogLine(QStringLiteral("Unable to connect to network volume") + QStringLiteral(": ") +
                       connection->NetworkPath);
            return false;
        }
    }
    NetworkConnectionsMade = true;
    return true;
}
