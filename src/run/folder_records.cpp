// The database records of folders that the folder actions and the removal of folders ask for.
#include "run/sync_profile_run.h"

#include "database/sync_database.h"

// Passes changes to folder records on to the run's database. Each method does nothing without a
// database and otherwise holds the lock for its one call.
void tSyncProfileRun::DbMakeSurePathExists(const QString& Path, bool RightVolume, TFileTime Timestamp) {
    if (!Database) return;
    const TDBLock lock(*Database, QStringLiteral("DbMakeSurePathExists"));
    Database->MakeSurePathExists(Path, RightVolume ? Database->RightVolIdx : Database->LeftVolIdx, Timestamp, false);
}

void tSyncProfileRun::DbDeleteAllEntriesOfFolder(const QString& Path) {
    if (!Database) return;
    const TDBLock lock(*Database, QStringLiteral("DbDeleteAllEntriesOfFolder"));
    Database->DeleteAllEntriesOfFolder(Path, true);
}

void tSyncProfileRun::DbUpdateForFolderDeletion(const QString& Path) {
    if (!Database) return;
    const TDBLock lock(*Database, QStringLiteral("DbUpdateForFolderDeletion"));
    Database->UpdateForFolderDeletion(Path, false, false);
}

// Exceptions from the database are not caught here and reach the caller; DoRememberCreatedFolders
// catches them for each folder, so one failure does not stop the rest.
void tSyncProfileRun::DbUpdateForFolderExistence(const QString& Path) {
    if (!Database) return;
    const TDBLock lock(*Database, QStringLiteral("DbUpdateForFolderExistence"));
    Database->UpdateForFolderExistence(Path, false);
}
