// Starting the background scheduler and its automatic start with the desktop session.
//
// The background scheduler is the companion program "quorvanta-service" in the program's folder,
// started as "<folder>/quorvanta-service /TIMERASAPP". Its start with the session is a
// freedesktop.org autostart entry "quorvanta-background-scheduler.desktop" whose Exec line runs it
// with "/TIMERASAPP /STARTUP": the machine's entry in /etc/xdg/autostart (for every user) when it
// can be written, else the user's in $XDG_CONFIG_HOME/autostart. Both folders are injectable.
//
// The values the routines keep in the registry live under the current user's settings key.
//
// Failure contract: nothing here raises; a folder or file that cannot be written, or a registry
// value that cannot be read or written, leaves things as they were.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct TAutostartPlaces {
    // The machine's autostart folder.
    QString MachineFolder = QStringLiteral("/etc/xdg/autostart");
    // The user's; empty means $XDG_CONFIG_HOME/autostart (~/.config/autostart).
    QString UserFolder;
};
TAutostartPlaces AutostartPlaces();
void SetAutostartPlaces(const TAutostartPlaces& Places);

// The file name of the entry and the name it shows.
extern const QString AutostartEntryName;  // "quorvanta-background-scheduler.desktop"
extern const QString AutostartValueName;  // "Quorvanta Background Scheduler"

// The user's autostart folder as it is configured now.
QString UserAutostartFolder();
// The running program's file (the injected one of the configuration places when set).
QString ProgramFilePath();
// The companion program beside the running program.
QString ServiceProgramPath();

// The machine's entry exists, or else the user's.
bool RunValueExists();
// Writes the entry into Folder when it has none; true unless the folder cannot be made or the
// entry cannot be written.
bool WriteRunValueIfMissing(const QString& Folder);

// "StartupOptionV4" := "15" (the save is under way), the entry (machine, else user), then "5".
void EnableBackgroundSchedulerAutostart();
// "StartupOptionV4" := "0" unless it is "10"; both entries removed.
void DisableBackgroundSchedulerAutostart();
// The companion's arguments for the background scheduler: "/TIMERASAPP", and "/M" when the
// Scheduler page starts it (minimized).
QStringList BackgroundSchedulerArgs(bool Minimized);
// Starts the background scheduler ("/TIMERASAPP", with "/M" minimized) without waiting; true when
// the process was started.
bool StartBackgroundScheduler(bool Minimized = false);

// A DWORD value under Subkey of Root: 0 when missing or unreadable. ForWriting opens the key for
// writing (as a caller that will write back does).
uint32_t ReadRegistryDWord(const QString& Subkey, const QString& ValueName, uintptr_t Root, bool ForWriting);
// Creates the key when missing; a failure is ignored.
void WriteRegistryDWord(const QString& Subkey, const QString& ValueName, uint32_t Value, uintptr_t Root);
