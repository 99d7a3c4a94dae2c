// The log and setting hooks of the profile: the run-log header and notification block, the log
// folder the program falls back to, the program's log settings, and the clean-up of old logs
// when the preview is released.
#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "foundation/program_texts.h"
#include "app/sync_main.h"

#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "foundation/folders.h"
#include "foundation/oldest_files.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"
#include "prep/run_log_names.h"
#include "profile/app_state.h"
#include "run/run_log_lines.h"
#include "run/sync_email.h"

#include <QDateTime>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kLogHooksMain = QStringLiteral("Main");

// Bits of the program's e-mail options.
constexpr uint64_t kEmail = 0x1;
constexpr uint64_t kScheduledEmail = 0x2;
constexpr uint64_t kManualEmail = 0x4;

QString onOff(bool On) { return On ? QStringLiteral("ON") : QStringLiteral("OFF"); }

}  // namespace

void tProfile::NotifyLogHeader() {
    RunLogLine(AppState().ProductNameText() + QStringLiteral(" v") + DisplayVersionText + QStringLiteral(", build ") +
               QString::number(BuildNumber));
    RunLogLine(QString());
    const QString computer = DatabaseComputerName();
    if (!computer.isEmpty()) RunLogLine(QStringLiteral("Running on : ") + computer);
    // The account the run acts as; an account without a name in the user database shows its number.
    const uid_t uid = ::geteuid();
    QString account = AccountName(uid);
    if (account.isEmpty()) account = QStringLiteral("uid ") + QString::number(uid);
    RunLogLine(QStringLiteral("Running as : ") + account + QStringLiteral("  ") +
               (uid == 0 ? QStringLiteral("(root)") : QStringLiteral("(not root)")));
    RunLogLine(QString());
}

void tProfile::NotifyLogFileAboutToClose() {
    TFSyncMain* main = FSyncMain();
    const uint64_t options = main ? main->EmailOptions : 0;
    const bool email = (options & kEmail) != 0;
    RunLogLine(QStringLiteral("Email Notification Settings:"));
    if (!email) {
        RunLogLine(QStringLiteral("Email Notification is OFF."));
    } else {
        if (ReallyRunningScheduled)
            RunLogLine(QStringLiteral("Profile was run scheduled, and email is turned ") +
                       onOff(options & kScheduledEmail) + QStringLiteral(" for scheduled runs."));
        else
            RunLogLine(QStringLiteral("Profile was started manually, and email is turned ") +
                       onOff(options & kManualEmail) + QStringLiteral(" for manual runs."));
        if (ActionWasInvoked) {
            RunLogLine(QStringLiteral("Profile has been carried out, so the email should be sent if above settings "
                                      "require it."));
        } else {
            const bool troubleReport = LastRunReport.startsWith(QStringLiteral("can't access left path")) ||
                                       LastRunReport == QStringLiteral("Access problem") ||
                                       LastRunReport.startsWith(QStringLiteral("can't access right path")) ||
                                       LastRunReport.contains(QStringLiteral("FAILED"), Qt::CaseInsensitive);
            if (!troubleReport && !HadAccessProblems && !ErrorHasOccurred() && !RunningWithoutDeletions)
                RunLogLine(QStringLiteral("Synchronization has not been carried out and no email should be sent."));
            else
                RunLogLine(QStringLiteral("Synchronization has not been carried out due to errors, the email should "
                                          "be sent if above settings require it."));
        }
        RunLogLine(QString());
        RunLogLine(QStringLiteral("These settings are stored in:"));
        if (SettingsIniPath() != SettingsRegistryMark)
            RunLogLine(SettingsIniPath());
        else
            RunLogLine(QStringLiteral("Registry Key: ") + SettingsRegKey());
        RunLogLine(QString());
        TFSyncEmail& mail = SyncEmail();
        mail.LoadFromRegistry();
        mail.LogSettings([](const QString& Line) { RunLogLine(Line); }, nullptr);
    }
    RunLogWrite(QStringLiteral("\r\n\r\n") + QString(66, u'-') + QStringLiteral("\r\n\r\n"));
    RunLogLine(QString());
}

bool tProfile::NotifyFindWriteableLogFolder() {
    TFSyncMain* main = FSyncMain();
    if (!main) return false;
    try {
        if (!main->parLogFile.isEmpty() || !ReadSetting(QStringLiteral("LockLogFolder"), kLogHooksMain).isEmpty()) return false;
        const QString candidate =
            ReplaceEnvironmentVariables(QStringLiteral("%APPDATA%/") + ProductFolderName + QStringLiteral("/Logs"),
                                        LocalNow(), false);
        if (candidate == main->LogPath) return false;
        if (!MakeSurePathExists(candidate)) return false;
        main->LogPath = candidate;
        WriteSetting(QStringLiteral("LogFolder"), candidate, kLogHooksMain);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool tProfile::EnquireLogging() {
    TFSyncMain* main = FSyncMain();
    if (!main) return TWindowlessRunHost<tSyncProfileRun>::EnquireLogging();
    return (main->LogOptCode & 0xF) != 0;
}

QString tProfile::EnquireLogPath() {
    TFSyncMain* main = FSyncMain();
    if (!main) return TWindowlessRunHost<tSyncProfileRun>::EnquireLogPath();
    return main->parLogFile.isEmpty() ? main->LogPath : main->parLogFile;
}

int32_t tProfile::EnquireLogPathNameFormula() {
    TFSyncMain* main = FSyncMain();
    if (!main) return TWindowlessRunHost<tSyncProfileRun>::EnquireLogPathNameFormula();
    return main->parLogFile.isEmpty() ? int32_t(main->LogOptCode) : 0;
}

void tProfile::NotifyReleasePreviewWindow() {
    if (IProfileWindows* w = GuiWindows()) w->ReleasePreviewWindow();
    TFSyncMain* main = FSyncMain();
    const QString current = RunLog.Name;
    if (current.trimmed().isEmpty() || !QFileInfo(current).isFile() || !main || main->iKeepMaxLogFiles < 0) return;
    const QString folder = ReplaceEnvironmentVariables(EnquireLogPath(), StartedAt, false);
    // The profile's name made safe, and the extension, as the run logs are named with them.
    const QString mask =
        NormalizePath(folder + QStringLiteral("/*") + MakeValidLogName(Name, false) + QStringLiteral(" - *") + LogFileExtension,
                      u'/');
    DeleteOldestFiles(main->iKeepMaxLogFiles, mask, QString(), 0);
}
