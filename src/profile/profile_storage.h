// Storing profiles in the settings store: the program-wide switches that govern it, the lock that
// keeps one profile's keys together, the deletion of a profile's keys, the flush of the settings
// file, and the small path routines the profile's variable expansion and the credential dialogs
// use. The save, load, partial save and comparison themselves are operations of tSyncProfileBase
// (sync_profile_base.h), kept in profile_storage.cpp; the key names in profile_side_keys.h.
//
// A profile is many keys in many sections. Every operation here that reads or writes them holds
// the profile's storage lock, so a load never sees half of a save from another thread and two
// saves of one profile never interleave their keys: the stored state is always one whole save.
//
// Failure contract: SaveToRegistry reports a save it could not make (read-only configuration,
// settings file not written) by its result and a message; an exception of the options string
// travels to the caller. FlushSettingsFile re-raises only when asked. The path routines never raise.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

// Nothing is saved while it is set: the application shell sets it when the configuration could
// not be written at start-up or when profile editing is protected.
extern std::atomic<bool> ConfigurationReadOnly;
// The program option that forbids separate database names: HasSeparateNameForDatabase is then
// always false and "nfb_" is neither written nor read.
extern std::atomic<bool> NeverShareDatabase;

// The message of a save refused because the configuration is read-only.
QString ConfigurationReadOnlyMessage(const QString& ProfileName);

// The lock of the profile of that name, within this process. Names that differ only in letter
// case share one lock, as an INI file may store them under one key. Recursive: a save compares
// with the stored profile under the same lock.
std::recursive_mutex& ProfileStorageLock(const QString& Name);

// Deletes the stored keys of the profile (the options string and every side key except the
// database keys "nfb_", "dbl_", "dbr_" and the custom settings, which outlive the profile), under
// the name form the readers would find, then flushes the settings file. True when an options
// string existed under either form. Renaming a profile is this deletion under the old name
// followed by SaveToRegistry under the new one.
bool RenameOrDeleteProfileKeys(const QString& Name);

// Writes the in-memory settings file to disk, when the settings writer is one and the
// configuration is not read-only (the file's read-only permission is cleared first). On failure:
// the warning "Could not write to config file." when ShowError is set, the caller is the GUI
// thread and the program is not running unattended; the exception again when Reraise is set.
// Returns false when the file could not be written (nothing to write counts as success).
bool FlushSettingsFile(bool ShowError, bool Reraise);

// Stores the profile's last-run report ("rep_" + the escaped name in section "Reports", as UTF-8)
// and writes the settings file (FlushSettingsFile without a message).
void StoreRunReport(const QString& ProfileName, const QString& Report);
// The sub-path made usable inside the reference path: with a '/' in the reference every '\'
// becomes '/', else every '/' becomes '\'; ':' removed; leading and trailing separators removed.
// So D:\Data\Docs used inside a URL-style target becomes D/Data/Docs.
QString NormalizeRelativeSubPath(const QString& SubPath, const QString& ReferencePath);

// The URL-style path rebuilt with the given credentials: scheme + User + ":" + Password +
// credentials marker + host + "/" + folder.
QString URLWithCredentials(const QString& Path, const QString& User, const QString& Password);
// The parsed path has both a user part and a host part.
bool URLHasUserAndHost(const QString& Path);
