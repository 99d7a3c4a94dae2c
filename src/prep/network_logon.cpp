// Logging a run on as another account.
#include "prep/sync_profile_prep.h"

#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "profile/app_state.h"

#include <QFileInfo>
#include <atomic>

namespace {

void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

}  // namespace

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

