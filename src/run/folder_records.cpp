// The database records of folders that the folder actions and the removal of folders ask for, and
// the rule for a database failure while the run goes on.
#include "run/sync_profile_run.h"

#include "foundation/exceptions.h"
#include "foundation/question_host.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

void tSyncProfileRun::LogDatabaseException(const std::exception& E) {
    if (dynamic_cast<const ERangeError*>(&E) || dynamic_cast<const ESeriousError*>(&E)) {
        HandleException(E, true, !RunningUnattended, QStringLiteral("Database"));
        return;
    }
    RunLogLine(QStringLiteral("Database Exception ") + ExceptionClassName(E) + QStringLiteral(": ") + ExceptionMessage(E));
}

// Stand-ins until the run keeps its database current: nothing is recorded.
void tSyncProfileRun::DbMakeSurePathExists(const QString&, bool, TFileTime) {}
void tSyncProfileRun::DbDeleteAllEntriesOfFolder(const QString&) {}
void tSyncProfileRun::DbUpdateForFolderDeletion(const QString&) {}
void tSyncProfileRun::DbUpdateForFolderExistence(const QString&) {}
