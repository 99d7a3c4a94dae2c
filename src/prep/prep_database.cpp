// The database of a run and the left base paths: finding, opening and renaming the profile's
// file-list database through the database layer's locator, and settling the left base folders
// before anything is listed.
#include "prep/sync_profile_prep.h"

#include "database/database_location.h"
#include "foundation/message_helpers.h"
#include "profile/wide_string_list.h"

namespace {

// The locator works on its own copy of the fields it needs; this one takes them from the
// preparation and gives them back on every way out, and asks the preparation's user.
class TPrepDatabaseLocator : public TDatabaseLocator {
public:
    explicit TPrepDatabaseLocator(tSyncProfilePrep& prep) : P(prep) {
        Database = std::move(P.Database);
        Name = P.Name;
        NameForDatabase = P.NameForDatabase;
        DatabaseTimestamp = P.DatabaseTimestamp;
        DatabaseProbablyOutdated = P.DatabaseProbablyOutdated != 0;
        DatabaseOriginallyThoughtToBeOutdated = P.DatabaseOriginallyThoughtToBeOutdated != 0;
        NotStartedMsg = P.NotStartedMsg;
        RunningUnattended = P.RunningUnattended;
        CacheDestination = P.CacheDestination;
        DatabaseMustBeOutdated = P.DatabaseMustBeOutdated;
        OriginalLastRun = P.OriginalLastRun;
        RealLeftPath = P.RealLeftPath;
        DBLeftBasePath = P.DBLeftBasePath;
        DBRightBasePath = P.DBRightBasePath;
        UseDBPaths = P.UseDBPaths;
    }
    ~TPrepDatabaseLocator() override {
        P.Database = std::move(Database);
        P.NameForDatabase = NameForDatabase;
        P.DatabaseTimestamp = DatabaseTimestamp;
        P.DatabaseProbablyOutdated = DatabaseProbablyOutdated ? -1 : 0;
        P.DatabaseOriginallyThoughtToBeOutdated = DatabaseOriginallyThoughtToBeOutdated ? -1 : 0;
        P.NotStartedMsg = NotStartedMsg;
        P.DBLeftBasePath = DBLeftBasePath;
        P.DBRightBasePath = DBRightBasePath;
        P.UseDBPaths = UseDBPaths;
    }
    TPrepDatabaseLocator(const TPrepDatabaseLocator&) = delete;
    TPrepDatabaseLocator& operator=(const TPrepDatabaseLocator&) = delete;

protected:
    bool AskYesNo(const QString& text, bool defaultYes, int countdownSeconds) override {
        return GetDecision(text, defaultYes, false, true, countdownSeconds);
    }
    void ShowWarning(const QString& text) override { ESCWarning(text, false); }
    void Checkpoint(const QString& text) override { P.CPW(text); }

private:
    tSyncProfilePrep& P;
};

// A run logged on as another account searches the database under the program's own account.
class TLoggedOffScope {
public:
    explicit TLoggedOffScope(tSyncProfilePrep& prep) : P(prep), WasLoggedOn(prep.LogOnToken != 0) {
        if (WasLoggedOn) P.LogOff();
    }
    ~TLoggedOffScope() {
        if (WasLoggedOn) P.LogOn();
    }
    TLoggedOffScope(const TLoggedOffScope&) = delete;
    TLoggedOffScope& operator=(const TLoggedOffScope&) = delete;

private:
    tSyncProfilePrep& P;
    bool WasLoggedOn;
};

}  // namespace

void tSyncProfilePrep::DatabaseCheckpoint(const QString& text) { CPW(text); }

bool tSyncProfilePrep::FindLatestDatabase(bool CanCreate, bool CanDisposeOfDatabase, bool CanAskQuestions,
                                          bool CanCopy, bool CanRaise, bool ThisDBReadOnly) {
    if (!Database) return false;
    // A new database that takes over a legacy one is recorded as made for this run's folders.
    Database->ImportLeftBase = DBLeftBasePath.isEmpty() ? RealLeftPath : DBLeftBasePath;
    Database->ImportRightBase = DBRightBasePath.isEmpty() ? RealRightPath : DBRightBasePath;
    const TLoggedOffScope loggedOff(*this);
    TPrepDatabaseLocator locator(*this);
    return locator.FindLatestDatabase(CanCreate, CanDisposeOfDatabase, CanAskQuestions, CanCopy, CanRaise,
                                      ThisDBReadOnly);
}

void tSyncProfilePrep::FindNewDatabaseName() {
    const TLoggedOffScope loggedOff(*this);
    TPrepDatabaseLocator locator(*this);
    locator.FindNewDatabaseName();
}

void tSyncProfilePrep::PrepareLeftPaths(bool Optimize, bool IncludeFav) {
    BaseFolders.reset();
    if (StoredLeftPath == QLatin1String("*")) {
        // The left half of the selection text names the left side's folders.
        const qsizetype rightHalf = SubfolderSelections.indexOf(u'/');
        BaseFolders = DetermineBaseFolders(rightHalf < 0 ? SubfolderSelections : SubfolderSelections.left(rightHalf),
                                           Optimize, IncludeFav, false);
        if (BaseFolders->size() == 1) {
            TheOneLeftPath = BaseFolders->first();
            OneLeftDrive = TheOneLeftPath;
        } else {
            TheOneLeftPath.clear();
            OneLeftDrive.clear();
        }
    } else {
        TheOneLeftPath = RealLeftPath;
        OneLeftDrive = RealLeftPath;
    }
}

bool tSyncProfilePrep::CheckShouldSwapFolders() { return false; }
