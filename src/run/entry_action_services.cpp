// What the folder, link and share actions and the end of the copy phase need of the stages around
// them: the fatal-error line, the pending-problems list, and the operations of stages that are not
// part of this program yet (each a stand-in until its stage exists, as its comment says).
#include "run/sync_profile_run.h"

#include "foundation/exceptions.h"
#include "foundation/generic_texts.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "run/run_log_lines.h"

void tSyncProfileRun::DoLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode,
                                      bool PutInPermErrorsList) {
    NotifyLogFatalError(Msg, CanUseLastError, AlternateErrorCode);
    if (!PutInPermErrorsList) return;
    if (!permerrorlist) permerrorlist = std::make_unique<QStringList>();
    permerrorlist->append(Msg);
}

void tSyncProfileRun::LogDatabaseException(const std::exception& E) {
    if (dynamic_cast<const ERangeError*>(&E) || dynamic_cast<const ESeriousError*>(&E)) {
        HandleException(E, true, !RunningUnattended, QStringLiteral("Database"));
        return;
    }
    const auto* ex = dynamic_cast<const Exception*>(&E);
    RunLogLine(QStringLiteral("Database Exception ") + ExceptionClassName(E) + QStringLiteral(": ") +
               (ex ? ex->Message() : QString::fromUtf8(E.what())));
}

void tSyncProfileRun::MemoLinesAdd(const QString& Line) {
    if (!MemoLines) return;
    try {
        if (MemoLines->size() == 1 && MemoLines->first().isEmpty())
            MemoLines->first() = Line;
        else
            MemoLines->append(Line);
    } catch (...) {
        // The list belongs to the run window; a line it cannot take is dropped.
    }
}

// Stand-in until the central processing of entries exists: the entry ends as aborted while the
// run stops, else with the thread's last OS error (5 when there is none), and the message goes to
// the run log.
void tSyncProfileRun::ReportEntryFailure(const std::exception& E, PFileListEntry Entry) {
    const auto* ex = dynamic_cast<const Exception*>(&E);
    const QString message = ex ? ex->Message() : QString::fromUtf8(E.what());
    if (DoEnquireAborting(true, true) || message.contains(txtOperationCanceled())) {
        CopyPhase.ResultCode = 217;
        return;
    }
    CopyPhase.ResultCode = Entry ? GetLastOSError() : 217;
    RunLogLine(QStringLiteral("Could not process ") + (Entry ? Entry->GetName() : QString()) +
               QStringLiteral("\"\r\nError message: ") + message + u'"');
    if (CopyPhase.ResultCode == 0) CopyPhase.ResultCode = oserr::AccessDenied;
}

// Stand-ins until moving files is built: nothing in this program carries a folder rename through
// the copy phase yet, so reaching these is a fault of the caller.
void tSyncProfileRun::AdjustChildrenAfterRenamedParent(int32_t) {
    throw ESeriousError(QStringLiteral("Giving the items of a renamed folder their new folder is not available."));
}

void tSyncProfileRun::AdjustNameCase(PFileListEntry, const QString&, const QString&) {
    throw ESeriousError(QStringLiteral("Correcting the letter case of a name is not available."));
}

// Stand-ins until the run keeps its database current: nothing is recorded.
void tSyncProfileRun::DbMakeSurePathExists(const QString&, bool, TFileTime) {}
void tSyncProfileRun::DbDeleteAllEntriesOfFolder(const QString&) {}
void tSyncProfileRun::DbUpdateForFolderDeletion(const QString&) {}
void tSyncProfileRun::DbUpdateForFolderExistence(const QString&) {}

// Stand-in until the copier pool exists: the run copies in its own thread only, so no copier is
// ever left to wait for.
void tSyncProfileRun::AttendAllCopiersDone(bool, bool) {}
