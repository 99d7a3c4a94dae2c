// The notification records of a profile run. A profile run can consist of several runs: a failed
// run repeated after a pause (each repetition an attempt), a run split into parts, and the
// verification after it. One summary per run object keeps the profile's e-mail options and one
// record per run, attempt or part; the e-mail reports them together.
//
// Both belong to the run object's thread (and the e-mail sender it calls).
#pragma once

#include "foundation/date_time.h"
#include "prep/sync_results.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class tSyncProfilePrep;
struct tProfileSummaryInfo;

// One run, attempt or part.
struct tProfileRunInfo {
    std::unique_ptr<tSyncResults> SR;
    QString LastRunReport;
    QString LastErrorMsg, NotStartedMsg;
    QString Logfilename;
    // The run did something worth reporting.
    bool SomethingWasDone = false;
    bool ErrorHasOccurred = false, RunningWithoutDeletions = false, ErrorShouldBeShown = false;
    // Inaccessible paths, error lines, permanent error lines, performed actions, items a filter
    // skipped; none until the run hands its lists over.
    std::unique_ptr<QStringList> FailedPaths, ErrorList, PermErrorList, ActionsLog, FilteredItems;
    bool ErrorsCopyingPackage = false, ErrorsCreatingPackage = false, CompletedPreviousPackageTransfer = false;
    // The run will be repeated; this record is a repetition rather than a further part; the
    // destination ran full.
    bool WillBeReRun = false, ThisPartIsAnAttempt = false, IncompleteDiskFull = false;
    // This run asks for an e-mail; this run has been reported.
    bool EmailNeeded = false, EmailSent = false;
    int32_t PackagesCopied = 0;
    int32_t RunNumber = 0, PartNumber = 0;
    TDateTime StartedAt = 0, EndedAt = 0;
    // The summary holding this record (not owned).
    tProfileSummaryInfo* SummaryInfo = nullptr;

    // The detailed results text of the run for the e-mail. AProfile, when given, is asked how many
    // uploaded packages still wait to be unzipped.
    QString GetResults(tSyncProfilePrep* AProfile) const;
};

// The options and combined results of all runs of one run object.
struct tProfileSummaryInfo {
    tProfileSummaryInfo();

    QString Name;
    QString ProfileInfosPlainText;
    bool RunningUnattended = false, ReallyRunningScheduled = false;
    // Scheduled normally, by availability check or by folder monitoring.
    bool Scheduled = false;
    bool RunningStartupProfile = false, RunningShutdownProfile = false;
    bool SendActionsLog = false;
    bool UseZIPPackages = false, UseRemoteUnzipService = false;
    // The profile's e-mail overrides.
    bool NoEmail = false, AddRecipients = false, NoDriveMissingEmail = false, EmailOnlyWhenError = false,
         EmailIfNothing = false, NoLogFileAttach = false;
    QByteArray OverrideRecipients;
    // Combined results and flags of all runs (CompileInformation).
    std::unique_ptr<tSyncResults> SR;
    bool ErrorHasOccurred = false, RunningWithoutDeletions = false, ErrorsCopyingPackage = false,
         ErrorsCreatingPackage = false, GotFailedPaths = false, IncompleteDiskFull = false;
    int32_t PackagesCopied = 0;
    TDateTime StartedAt = 0, EndedAt = 0;
    // The verification table written after the run.
    QStringList VerificationResults;
    // One record per run, in order.
    std::vector<std::unique_ptr<tProfileRunInfo>> Runs;

    // Appends a new record and returns it (owned by Runs).
    tProfileRunInfo* AddRunInfo();
    // Recomputes the combined results and flags from the records.
    void CompileInformation();
};

// How many uploaded ZIP packages of the profile's right side still exist (wait to be unzipped);
// the package transfer installs the counter. Negative when nobody can tell (no counter
// installed): the results text then says nothing about unzipping.
using TCountZIPPackagesStillExist = int (*)(tSyncProfilePrep* AProfile);
void SetCountZIPPackagesStillExistHook(TCountZIPPackagesStillExist Hook);
int CountZIPPackagesStillExist(tSyncProfilePrep* AProfile);

// Whether a failing run that will be repeated is reported now, after its n-th run, by the
// program's "Failing Jobs Being Retried: Send Email After" choice (1..14; others: always).
bool EmailDueForRetry(int EmailModeForRetries, int n);

// The pause between the steps of the countdown before an e-mail (tests replace it).
using TEmailCountdownSleep = void (*)(int Milliseconds);
void SetEmailCountdownSleep(TEmailCountdownSleep Sleep);
