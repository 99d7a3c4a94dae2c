// Network connections, log-on, shadows and drive characteristics of a run, as far as this system
// provides them: drive mappings, logging on as another account and volume shadows at the start of
// a run do not exist here, and the free space of a side is not determined. Each routine takes the
// way a run takes when the facility is missing or fails, so a run goes on or stops as it must.
#include "prep/sync_profile_prep.h"

#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "profile/app_state.h"

namespace {

void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

// Windows drive types as the run records them.
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;

uint32_t driveTypeOf(const QString& path) {
    TMountEntry mount;
    if (FindMountOfPath(path, mount) && IsNetworkFileSystem(mount.FsType)) return kDriveRemote;
    return kDriveFixed;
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

// Stand-in until logging on as another account exists: every log-on fails as a refused one does,
// and the run goes on under the program's own account.
void tSyncProfilePrep::LogOn() {
    LogOnToken = 0;
    if (RunAsUser.isEmpty()) return;
    const QString error = WindowsErrorText(oserr::NotSupported);
    runLogLine(QStringLiteral("Error processing Log On for user ") + RunAsUser + QStringLiteral(":\r\n\r\n") + error +
               QStringLiteral("\r\n"));
    if (!TotallySilent() && IsGuiThread)
        ESCWarning(QStringLiteral("Error processing Log On for user ") + RunAsUser + QStringLiteral(":\r\n\r\n") + error,
                   false);
}

void tSyncProfilePrep::LogOff() {
    if (LogOnToken == 0) return;
    LogOnToken = 0;
    runLogLine(QStringLiteral("Successfully logged off as user ") + RunAsUser + QStringLiteral("\r\n"));
}

// Stand-in until free space and disk interfaces are determined: the space of both sides counts as
// not detected, and the copying function stays as configured.
void tSyncProfilePrep::DetermineFreeSpaceAndDriveCharacteristics() {
    UseWindowsAPIForProfile = AppState().UseWindowsAPI.load() || StoredUseWindowsAPIForProfile;
    LeftSpaceDetectedOK = RightSpaceDetectedOK = false;
    LeftIsRemoveable = RightIsRemoveable = false;
    LeftIsSmall = RightIsSmall = false;
    LeftDriveType = OneLeftDrive.isEmpty() || LeftisFTP ? kDriveRemote : driveTypeOf(RealLeftPath);
    RightDriveType = RightIsFTP ? kDriveRemote : driveTypeOf(RealRightPath);
    LeftInterface.clear();
    RightInterface.clear();
    if (StoredUseWindowsAPIForProfile) UseWindowsAPIForProfile = true;
}

// Stand-in until the remote listing service exists: no request can be sent, so the side is listed
// directly.
bool tSyncProfilePrep::SendRemoteListingRequest(bool) { return false; }
