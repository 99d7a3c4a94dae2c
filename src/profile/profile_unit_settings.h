// Program-wide settings of section "Main" that the logs and the profile engine read once when the
// main window is first shown, and the two flags of the connection to the external scheduler.
// They are plain values written by the GUI thread at start-up and read by any thread afterwards.
//
// Failure contract: nothing raises; missing or malformed values give the stated defaults.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

// "LogMD5" is exactly "1".
extern std::atomic<bool> LogMD5;

// Read by ReadGlobalProfileSettings.
extern int32_t AskForExactMirrorIfVestrelProfileNotExecutedForDays;  // 0 when missing or no number
extern QByteArray OfferExactMirrorDirections;                         // "BOTH" when empty
extern bool CheckForR_LockingFiles;
extern QString RemoveFromFileNames;
// RemoveFromFileNames split as comma text.
extern QStringList RemoveFromFileNamesList;
// The volume-shadow-copy account, unscrambled, unescaped and trimmed.
extern QString VSSAccount;
extern QString VSSPassword;
extern QString VSSDomain;

// Configures the deletion log and the timer log from "DeletionsLogFile", "TimerLogFile" and
// "TimerLogLevel" (1 when missing or no number), raises an unset level to 5 while the debug
// checkpoints are on (the texts then reach the checkpoint log only), and reads "LogMD5".
void ReadGlobalLogSettings();
// Reads the profile-engine settings above, in their order.
void ReadGlobalProfileSettings();

bool GetSchedulerConnected();
// Wanted and not connected.
bool SchedulerConnectionWanted();
// Stores both flags and returns Wanted.
bool SetSchedulerConnectionState(bool Connected, bool Wanted);

// Frees the settings read (the unit's shut-down).
void FinalizeProfileSettings();
