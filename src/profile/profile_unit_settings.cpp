/*
 * Loads program-wide settings from section "Main" into globals and keeps two flags about the
 * scheduler connection. The log settings and the profile-engine settings are read by separate
 * functions that do not depend on each other. Shut-down puts the globals back to their initial
 * values but leaves the scheduler flags as they are.
 */
#include "profile/profile_unit_settings.h"

#include "profile/deletion_log.h"
#include "profile/timer_log.h"

#include "foundation/ansi_string_list.h"
#include "foundation/ansi_strings.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"

std::atomic<bool> LogMD5{false};

int32_t AskForExactMirrorIfVestrelProfileNotExecutedForDays = 0;
QByteArray OfferExactMirrorDirections = "BOTH";
bool CheckForR_LockingFiles = false;
QString RemoveFromFileNames;
QStringList RemoveFromFileNamesList;
QString VSSAccount;
QString VSSPassword;
QString VSSDomain;

namespace {

const QString kMain = QStringLiteral("Main");

std::atomic<bool> gSchedulerConnected{false};
std::atomic<bool> gSchedulerWanted{false};

// Comma text as the string lists read it: quoted items, items ending at a comma or a blank. The
// delimiters are ASCII, so splitting the UTF-8 bytes keeps every other character intact.
QStringList CommaTextToList(const QString& Text) {
    TAnsiStringList list;
    list.SetCommaText(Text.toUtf8());
    QStringList result;
    for (int i = 0; i < list.Count(); ++i) result.append(QString::fromUtf8(list.Strings(i)));
    return result;
}

// The order matters: the stored bytes are unscrambled first, since the escapes are resolved in the
// plain text, and blanks are trimmed last.
QString ReadShadowCopySecret(const QString& Name) {
    return TrimBlanks(IniValueToWide(UnscrambleWithLength(ReadSettingA(Name, kMain))));
}

}  // namespace

void ReadGlobalLogSettings() {
    ConfigureDeletionLog(ReadSetting(QStringLiteral("DeletionsLogFile"), kMain));

    const QString timerFile = ReadSetting(QStringLiteral("TimerLogFile"), kMain);
    // The level stays 0 without a file name, whatever "TimerLogLevel" says. With a file, a missing
    // level gives 1, while a stored 0 or a negative number turns the file off.
    int level = 0;
    if (!timerFile.isEmpty()) level = StrToIntDefA(ReadSettingA(QStringLiteral("TimerLogLevel"), kMain), 1);
    if (level > 0) {
        ConfigureTimerLog(timerFile, level);
    } else {
        ConfigureTimerLog(QString(), 0);
        // Only a level of exactly 0 is raised; a stored -1 keeps the timer log off even with debug
        // checkpoints on.
        if (level == 0 && DebugCheckpoints.load()) TimerLogLevel = 5;
    }

    LogMD5 = ReadSettingA(QStringLiteral("LogMD5"), kMain) == "1";
}

void ReadGlobalProfileSettings() {
    AskForExactMirrorIfVestrelProfileNotExecutedForDays =
        StrToIntDefA(ReadSettingA(QStringLiteral("AskForExactMirrorIfVestrelProfileNotExecutedForDays"), kMain), 0);
    OfferExactMirrorDirections = ReadSettingA(QStringLiteral("OfferExactMirrorDirections"), kMain);
    // The read has just overwritten the initial value, so the default must be applied again here.
    if (OfferExactMirrorDirections.isEmpty()) OfferExactMirrorDirections = "BOTH";
    CheckForR_LockingFiles = YNToBoolA(ReadSettingA(QStringLiteral("CheckForR_LockingFiles"), kMain));
    RemoveFromFileNames = ReadSetting(QStringLiteral("RemoveFromFileNames"), kMain);
    // Derived from the text read above, so the two must change together.
    RemoveFromFileNamesList = CommaTextToList(RemoveFromFileNames);
    VSSAccount = ReadShadowCopySecret(QStringLiteral("VSSAccount"));
    VSSPassword = ReadShadowCopySecret(QStringLiteral("VSSPassword"));
    VSSDomain = ReadShadowCopySecret(QStringLiteral("VSSDomain"));
}

bool GetSchedulerConnected() { return gSchedulerConnected; }

bool SchedulerConnectionWanted() { return gSchedulerWanted && !gSchedulerConnected; }

// Returns the argument rather than rereading the flag, so a call on another thread cannot alter
// the result.
bool SetSchedulerConnectionState(bool Connected, bool Wanted) {
    gSchedulerConnected = Connected;
    gSchedulerWanted = Wanted;
    return Wanted;
}

void FinalizeProfileSettings() {
    RemoveFromFileNamesList.clear();
    RemoveFromFileNames.clear();
    // Set back to the default rather than cleared, so that readers still never find it empty.
    OfferExactMirrorDirections = "BOTH";
    AskForExactMirrorIfVestrelProfileNotExecutedForDays = 0;
    CheckForR_LockingFiles = false;
    VSSAccount.clear();
    VSSPassword.clear();
    VSSDomain.clear();
    LogMD5 = false;
}
