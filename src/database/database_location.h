// Where a profile's file-list database lives, and finding it: the program-wide database folder, the
// newest copy of a profile's database among the candidate folders, opening it and judging whether
// it is outdated, and choosing a free database name when the old one cannot be used.
//
// These routines belong to the preparation of a run; they reach the preparation's fields and the
// user through TDatabaseLocator, which the preparation object provides.
//
// Database folder: the setting "DatabasePath" (section "Main") once determined; otherwise the
// all-users data folder + "/Database" when that root can be written, else the user's
// $XDG_DATA_HOME/quorvanta/Database.
//
// Failure contract: FindLatestDatabase raises EPrepException only with CanRaise (and for a
// database too large for memory); every other failure is its False result.
#pragma once

#include "database/sync_database.h"

#include <QString>
#include <atomic>
#include <memory>

// The program-wide database folder ("DatabasePath"), kept in memory once determined.
QString DatabasePathGlobal();
void SetDatabasePathGlobal(const QString& folder);
// Set by a program-wide switch: the search uses the profile's name, not its database name.
extern std::atomic<bool> IgnoreNameForDatabase;

// The folder the candidates give: the all-users one when its root is writable, else the user's.
QString CandidateDatabaseFolder();
// Sets the global folder when it is empty (storing "DatabasePath") and makes sure it exists.
void DetermineDatabaseFolder();

class TDatabaseLocator {
public:
    virtual ~TDatabaseLocator() = default;

    // ---- Preparation and profile fields the routines read and set.
    std::unique_ptr<tSyncDatabase> Database;
    QString Name;
    QString NameForDatabase;
    TDateTime DatabaseTimestamp = 0;
    bool DatabaseProbablyOutdated = false;
    bool DatabaseOriginallyThoughtToBeOutdated = false;
    QString NotStartedMsg;
    bool RunningUnattended = false;
    bool CacheDestination = false;
    bool DatabaseMustBeOutdated = false;
    TDateTime OriginalLastRun = 0;
    QString RealLeftPath;
    QString DBLeftBasePath;
    QString DBRightBasePath;
    bool UseDBPaths = false;

    bool FindLatestDatabase(bool CanCreate, bool CanDisposeOfDatabase, bool CanAskQuestions, bool CanCopy,
                            bool CanRaise, bool ThisDBReadOnly);
    void FindNewDatabaseName();
    // The database file of the current name in a folder.
    QString DatabaseFileIn(const QString& folder);
    // A profile that is deleted leaves no database that a new profile of its name could take for
    // its own: its database files (and the legacy ones of its name) go from the configured and the
    // candidate folder, from the candidate folder only when made for the profile's folders (given
    // as Database's ImportLeftBase and ImportRightBase; without Database, always). The files that
    // could not be removed.
    QStringList ForgetDatabase();

protected:
    // Whether the database whose main file is given was made for this profile's folders (the
    // database object's ImportLeftBase and ImportRightBase): it is opened read-only to tell, and
    // closed again. True when those folders are not known. Empty: set when the database holds no
    // entries (and so counts as made for any folders).
    bool madeForThisProfile(const QString& main, bool* Empty = nullptr);
    // A yes/no question to the user with a count-down in seconds (0: none); the windowless answer
    // is the default.
    virtual bool AskYesNo(const QString& text, bool defaultYes, int countdownSeconds) { return defaultYes; }
    virtual void ShowWarning(const QString& text) {}
    virtual void Checkpoint(const QString& text) {}
};
