// Logging a run on as another account: the profile's thread acts as the run-as user from the
// log-on to the log-off; the threads that work for it take the same identity themselves.
#include "prep/sync_profile_prep.h"

#include "prep/prep_log_lines.h"

#include "database/ibo_sync_database.h"
#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "platform/logon_identity.h"
#include "platform/os_error.h"

namespace {

void clearThreadRunAs() {
    ThreadRunAsUser.clear();
    ThreadRunAsDomain.clear();
    ThreadRunAsPassword.clear();
}

}  // namespace

// The program keeps no default account of its own to act as outside runs, so there is none to
// leave before the log-on or to take again after it.
void tSyncProfilePrep::LogOn() {
    LogOnToken = 0;
    if (RunAsUser.isEmpty()) return;
    // The database client library is loaded while the program's own rights still apply: the user
    // may not be able to read it.
    PreloadDatabaseClientLibrary();

    uint32_t token = 0;
    QString error;
    bool ok = LogonUser(RunAsUser, RunAsDomain, RunAsPassword, token, error);
    if (ok) {
        if (ImpersonateLoggedOnUser(token)) {
            LogOnToken = token;
            ThreadRunAsUser = RunAsUser;
            ThreadRunAsDomain = RunAsDomain;
            ThreadRunAsPassword = RunAsPassword;
        } else {
            error = WindowsErrorText(GetLastOSError());
            CloseLogOnToken(token);
            ok = false;
        }
    }
    if (!ok) {
        // The run goes on under the program's own account; nothing of the other one stays.
        clearThreadRunAs();
        const QString text = QStringLiteral("Error processing Log On for user ") + RunAsUser +
                             QStringLiteral(":\r\n\r\n") + error;
        PrepLog(text + QStringLiteral("\r\n"));
        if (!TotallySilent() && IsGuiThread) ESCWarning(text, false);
        return;
    }
    PrepLog(QStringLiteral("Successfully logged on as user ") + RunAsUser + QStringLiteral("\r\n"));
}

// Must run on the thread that logged on: only that thread acts as the user.
void tSyncProfilePrep::LogOff() {
    if (LogOnToken == 0) return;
    const bool reverted = RevertToSelf();
    const QString error = reverted ? QString() : WindowsErrorText(GetLastOSError());
    CloseLogOnToken(LogOnToken);
    LogOnToken = 0;
    clearThreadRunAs();
    if (reverted)
        PrepLog(QStringLiteral("Successfully logged off as user ") + RunAsUser + QStringLiteral("\r\n"));
    else
        PrepLog(QStringLiteral("Error logging off as user ") + RunAsUser + QStringLiteral(": ") + error);
}
