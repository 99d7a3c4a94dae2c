// The preparation sequence: BuildFileList resolves both sides of a run, opens its database, makes
// the walkers and lists both sides into the comparison list, which it sorts; a failed listing is
// retried after a pause, up to three listings in one run.
#include "prep/cache_traverse.h"
#include "prep/merge_level.h"
#include "prep/run_log_names.h"
#include "prep/sync_profile_prep.h"
#include "prep/traverse_thread.h"

#include "filesystem/file_list_entry.h"
#include "filesystem/list_order.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "foundation/basics.h"
#include "foundation/cancellable_sort.h"
#include "foundation/code_page_text.h"
#include "foundation/compact_string.h"
#include "foundation/date_texts.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/skipped_questions.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "foundation/system_info.h"
#include "profile/app_state.h"
#include "profile/profile_side_keys.h"
#include "profile/schedule.h"
#include "remote/lost_servers.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"
#include "prep/failure_line.h"
#include "traversal/final_refusals.h"

#include <QDateTime>
#include <QThread>

#include <cstdlib>

namespace {

// Holds the replacement for the retry pause; while it is null the real sleep is used. It is atomic
// because it can be set on one thread while a preparation on another waits in retrySleep.
std::atomic<TPrepSleep> gRetrySleep{nullptr};

void retrySleep(int milliseconds) {
    // The pointer is loaded once into a local, so a change back to null between the test and the
    // call cannot lead to a call through null.
    if (TPrepSleep sleep = gRetrySleep.load()) {
        sleep(milliseconds);
        return;
    }
    QThread::msleep(unsigned(milliseconds));
}

// Lines go to the log of the calling thread and are dropped silently when it has none open, so
// callers need no check of their own.
void prepSequenceRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

QString messageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString prepSequenceYesNo(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

// Does nothing off the GUI thread, which lets the waiting loops below call it without asking which
// thread they run on.
void processMessages() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
}

// Adapts the typed comparison to the untyped signature that SortEntries takes; it may be used only
// on lists whose pointers really are TFileListEntry objects.
int compareEntries(void* a, void* b) {
    return CompareFileListEntries(static_cast<const TFileListEntry*>(a), static_cast<const TFileListEntry*>(b));
}

// The name-encoding settings of the user, read from the user's own registry root: the program-wide
// root may be switched by another thread at any moment, so it is neither read nor switched here.
void readUserManglingSettings() {
    QString key = SettingsRegKey();
    if (key.isEmpty()) key = DefaultSettingsRegKey;
    TAnsiRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    QByteArray tag, afterExt;
    if (reg.OpenKeyReadOnly(StrToAnsi(key))) {
        AnsiRegReadStringRetry(reg, "CustomManglingTag", tag);
        AnsiRegReadStringRetry(reg, "CustomManglingTagAfterExt", afterExt);
        reg.CloseKey();
    }
    // Assigned outside the if, so a key that cannot be opened clears the earlier settings instead
    // of leaving them in force.
    CustomManglingTag = AnsiToStr(tag);
    // Any non-empty stored text switches this on, whatever the text says.
    CustomManglingTagAfterExt = !afterExt.isEmpty();
}

}  // namespace

void SetPrepRetrySleep(TPrepSleep Sleep) { gRetrySleep = Sleep; }

// Sets up the run state, makes the walkers, lists both sides and then either sorts or hands over
// to RetryPreparation, which calls this method again with a higher ListRetryCounter. Except in
// password-check mode, each way out goes through FinishPreparation, so a failed run gets its
// report text there.
bool tSyncProfilePrep::BuildFileList(bool Recursive, bool RespectOnlySelected, bool MayRetry,
                                     int32_t ListRetryCounter, bool Unattended, bool FullOp) {
    Failed = false;
    ClearRemoteServerLost(this);
    DoRerunDueToListingProblem = false;
    RenameFoldersL = RenameFoldersR = 0;
    // Only an empty left path triggers this; paths that are already resolved are kept.
    if (RealLeftPath.isEmpty()) DetermineRealPaths(true);
    // The speed limiter belongs to the main window, which this engine has none of.
    SpeedLimiterGroupID = -1;
    const QByteArray name = EscapedProfileName(Name);
    LeftReplacementCode = AnsiToStr(ReadSettingAnsi("replaceleft_" + name, "CustomSettings"));
    RightReplacementCode = AnsiToStr(ReadSettingAnsi("replaceright_" + name, "CustomSettings"));
    ManglingUsesUTC = MangleUTC;
    readUserManglingSettings();
    // Later steps take a non-null Database to mean that this run works with one, so the object is
    // dropped here when the profile does not use it.
    if (!GetUsingDatabase()) Database.reset();
    ResetVariables();

    if (LeftToRight == RightToLeft) {
        ScanLeft = ScanRight = true;
    } else {
        // In a one-way run the source is always scanned and the destination only if DontScanDest
        // is off. With LeftToRight and DontScanDest both set, ScanLeft is true and ScanRight is
        // false.
        ScanLeft = LeftToRight || !DontScanDest;
        ScanRight = RightToLeft || !DontScanDest;
    }
    if (Verifying) {
        LeftSkippedFolders = std::make_unique<QStringList>();
        RightSkippedFolders = std::make_unique<QStringList>();
    } else {
        LeftSkippedFolders.reset();
        RightSkippedFolders.reset();
    }
    // Only a versions folder lying below the side itself has to be kept out of the listing. A
    // relative "old" sets this, while "..\old" or an absolute path leads elsewhere and does not.
    NeedToExcludeVersionsFolder = MultipleVersions && UseVersionsFolder && !IsAbsolutePath(RealVersionsFolder) &&
                                  !RealVersionsFolder.startsWith(QLatin1String("..\\")) &&
                                  !RealVersionsFolder.startsWith(QLatin1String("../"));
    if (IsGuiThread) {
        if (TFProgress* progress = FProgress()) progress->StopEntirely();
        // The lists are built under the list-progress window, whose Cancel aborts this run.
        CloseListProgress();
        ListProgress = std::make_unique<TFListProgress>();
        // The callback keeps a bare pointer to this preparation, so it must not run after the
        // object is gone. Aborted is set before the traversers are notified, so that one reacting
        // to the notice finds the flag already up.
        ListProgress->AbortRun = [this] {
            Aborted = 1;
            NotifyTraversersAborting();
            OverrideAndFixNotAborting = false;
        };
        SetCurrentProgress(ListProgress.get());
        ListProgress->TitleText = Verifying ? QStringLiteral("Building File List For Statistics Verification")
                                            : QStringLiteral("Building File List");
        ListProgress->StartMsg(QStringLiteral("Reading folders"));
        ListProgress->SetCancelButtonCaption(QStringLiteral("Cancel"));
    }
    PrepareFolderAndFileSelection(true);
    PrepareLeftPaths(true, true);
    RightPaths = std::make_unique<QStringList>();
    // The run threads of a scheduler would each raise the limit; this engine has no scheduler.
    PrepMemoryLimit = std::max<int64_t>(AppState().MemSize.load(), 52428800);

    if (Database) {
        // The database survives only in a full run that is not verifying and that either copies
        // or, in a move mode, is copying from the interim.
        if (!FullOp || (MoveFilesMode != mmCopy && !NowCopyingFromInterim) || Verifying) {
            Database.reset();
        } else if (!FindLatestDatabase(GetUsingDatabase() && !CacheSource, true, true, true, true, DBReadOnly) &&
                   Database) {
            LastRunReport = QStringLiteral("Error: cannot create database");
            LastRunReportSet = true;
            return FinishPreparation(false);
        }
        // This check needs a two-way run with a reference list and a database that is still there
        // after the search.
        if (Database && LeftToRight && RightToLeft && UseReferenceList) CheckIfVestrelOrExactMirror();
    }
    // Logging on comes after the database search, which works under the program's own account. The
    // token test prevents a second log-on when the run is already logged on, as it can be in a
    // retry.
    if (!RunAsUser.isEmpty() && LogOnToken == 0) LogOn();
    DetermineFreeSpaceAndDriveCharacteristics();
    NowReadingFavorites = false;
    // Any setting other than "ask" counts as a question already answered, and the three flags
    // below then hold that answer. With scaAsk they are left as they are.
    ConflictAsked = SizeConflictAction != scaAsk;
    if (ConflictAsked) {
        ConflictLeftToRight = SizeConflictAction == scaCopyLeftToRight;
        ConflictRightToLeft = SizeConflictAction == scaCopyRightToLeft;
        ConflictCopyLargerFile = SizeConflictAction == scaCopyLargerFile;
    }
    // A failure here can still be retried. FinishPreparation may then see the same failure twice,
    // once in the nested call and once here, and its HadAccessProblems test keeps the first
    // report.
    if (!MakeTraversers(false, true, true, true))
        return FinishPreparation(
            RetryPreparation(Recursive, RespectOnlySelected, MayRetry, ListRetryCounter, Unattended, FullOp));
    // Leaves with false but without FinishPreparation, so a password check writes no failure
    // report.
    if (AppState().CheckPasswordMode.load()) return false;

    // The list cannot be finished in the memory there is: the program ends rather than run on
    // with a partial list.
    const auto endForWantOfMemory = [this] {
        // The list is released first, so that there is memory again for showing the message.
        DisposeOfFileList();
        // Showing the warning may itself fail for want of memory; that must not keep the program
        // from ending.
        try {
            ESCWarning(QStringLiteral("This task required more memory than available.\r\n\r\nWe're sorry, but this "
                                      "application needs to close now."),
                       false);
        } catch (...) {
        }
        // std::exit does not unwind the stack, so the destructors of local objects in the callers
        // do not run.
        std::exit(8);
    };
    try {
        // Thrown inside the try block on purpose of one path: the handler below logs it and sets
        // the report, as for a failed listing.
        if (!ExternalCopyingTool.isEmpty() && MoveFilesMode != mmCopy)
            throw SoftException(QStringLiteral("The \"Move Files to Destination\" mode cannot be combined with an "
                                               "external copying tool or rsync."));
        // An FTP side counts as case sensitive whatever was set before.
        if (LeftisFTP) LeftCaseSensitive = true;
        if (RightIsFTP) RightCaseSensitive = true;
        // Unlike a failure of MakeTraversers, this one ends the preparation at once, with no
        // retry.
        if (!MakeNetworkconnections()) return FinishPreparation(false);
        CheckFoldersForDeletedFiles();
        InitialMemoryUsage = GetMemoryManagerOSBytes();
        // The remembered answers of skippable questions are read before the list is built, so that
        // a question the user asked not to see again stays away during the run.
        LoadSkippedQuestions();
        if (Database && Database->Open) Database->RunTests();

        // A cached destination makes sense only in a one-way run, whereas a cached source is taken
        // in either case.
        if ((CacheDestination && LeftToRight != RightToLeft) || CacheSource) {
            if (CacheDestination && DatabaseProbablyOutdated != 0) {
                // A database that is not current cannot stand for the destination: it is read.
                CacheNotRefreshedCounter = 0;
            } else {
                // With RefreshCacheEvery at 3 the counter goes 1, 2, 3: the first two runs use the
                // cache, the third fails the "less than" test, reads the real destination and sets
                // the counter back to 0. With 0 the cache is used in every such run.
                if (CacheDestination) ++CacheNotRefreshedCounter;
                if (CacheSource || RefreshCacheEvery == 0 || CacheNotRefreshedCounter < RefreshCacheEvery) {
                    UsingCacheTraverser = true;
                    MakeCacheTraverser(false, CacheDestination, CacheSource);
                }
                // This run lists the real side and so refreshes the database.
                if (CacheNotRefreshedCounter >= RefreshCacheEvery) CacheNotRefreshedCounter = 0;
            }
        }
        // Tells the listing whether a retry is possible at all. RetryPreparation decides later by
        // its own, stricter tests.
        const bool canRetry = MayRetry && (InfiniteReruns || ListRetryCounter < MaximumReruns);
        if (!SR) SR = std::make_unique<tSyncResults>();
        RealVersionsFolder = ReplaceEnvironmentVariables(StoredVersionsFolder, StartedAt, false);
        ThisLeftPath = ReplaceEnvironmentVariables(RealLeftPath, StartedAt, false);
        ThisRightPath = ReplaceEnvironmentVariables(RealRightPath, StartedAt, false);
        if (CreateNewFolderEachDay) {
            // An unset start time is fixed before it is used, so the date and the time part of the
            // folder name come from the same moment.
            if (StartedAt == 0) StartedAt = LocalNow();
            QString folder = DateToISOStr(StartedAt);
            if (IncludeTimeInCreatedFolderNames) folder += u' ' + TimeToISOStr(StartedAt);
            ThisRightPath = CombinePath(ThisRightPath, MakeValidLogName(folder, false), u' ');
        }
        // Has to follow the step that may append the day's folder, because the scopes and the two
        // encoded paths below are built from the final paths and do not follow later changes.
        RegisterSides();
        LeftAW = EncodeCompactStr(ThisLeftPath, 0);
        RightAW = EncodeCompactStr(ThisRightPath, 0);
        if (VolumeShadowMode == vsEarly && MoveFilesMode == mmCopy) {
            // The source sides are listed and copied from shadows made now. The cancel button skips
            // the shadows, not the run.
            TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
            if (progress) progress->SetCancelButtonCaption(QStringLiteral("Skip"));
            // A run started in a thread shows nothing in the window: shown is then null, the label
            // stays empty and FullAbort serves as the cancel flag.
            TFProgress* shown = StartedInThread ? nullptr : progress;
            TShadowLabel label;
            if (shown) label = [shown](const QString& Caption) { shown->Label1.SetCaption(Caption); };
            CreateVolumeShadows(label, LeftToRight, RightToLeft, shown ? shown->CancelingFlag() : &FullAbort,
                                TotalSteps + 1);
            if (progress) {
                progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
                // A press of "Skip" must not be taken for a cancelled run by the listing that
                // follows, so the flag is cleared.
                progress->SetCanceling(false);
            }
        }
        // The walkers were made before the final paths were known and get them here; a side may
        // have no walker.
        if (LeftTraverser) LeftTraverser->BasePath = ThisLeftPath;
        if (RightTraverser) RightTraverser->BasePath = ThisRightPath;
        if (TimerLogLevel.load() > 9) {
            TimerLog(stamp() + QStringLiteral(" Profile ") + Name + QStringLiteral(", before getting MonitorThread"), 10);
            TimerLog(stamp() + QStringLiteral(" Profile ") + Name + QStringLiteral(", after getting MonitorThread"), 10);
        }
        DecideIgnoreRealTimeInfo();
        bool needFullRun = true;

        // On false neither kind of listing takes place, and the checks after the try block decide
        // on failure or abort.
        if (AdditionalPreparationsBeforeBuildingTheFileList(RespectOnlySelected, ThisLeftPath, ThisRightPath,
                                                            canRetry)) {
            // Returns whether a full listing is still needed; false means the monitor's data was
            // enough.
            needFullRun = ListFromMonitorData(Unattended, FullOp, canRetry);
            if (TimerLogLevel.load() > 0)
                TimerLog(stamp() + QStringLiteral(" Profile ") + Name + QStringLiteral(", NeedFullRun=") +
                             prepSequenceYesNo(needFullRun),
                         1);
            // Without a full listing the database has not been compared with the real sides. If it
            // was already doubtful, or is so small that this matters, it is marked to be saved as
            // outdated: 199 entries mark it, 200 do not.
            if (!needFullRun && Database && Database->Open &&
                (DatabaseProbablyOutdated != 0 || Database->GetEntryCount() < 200))
                SaveDatabaseAsOutdated = -1;
            if (needFullRun) {
                // Cleared because the list now comes from reading the folders: the sorting below
                // and LastRun in FinishPreparation depend on this flag.
                UsingRealTimeInfo = false;
                // A side taken from the database cache is not listed at all.
                const auto cached = [](const std::unique_ptr<tZQFolderTraverse>& walker) {
                    return dynamic_cast<tZQCacheFolderTraverse*>(walker.get()) != nullptr;
                };
                // The cache test stands before the request, so nothing is sent for a cached side.
                // The walker is replaced only if the request went out; otherwise the side is
                // listed with the one it has.
                if (LeftRemoteListing && !cached(LeftTraverser) && SendRemoteListingRequest(false))
                    MakeRemoteListingTraverser(LeftTraverser, false, LeftRemoteListingRequestFile,
                                               LeftCurrentRemoteListingFilename, LeftRemoteListingPartNumber);
                if (RightRemoteListing && !cached(RightTraverser) && SendRemoteListingRequest(true))
                    MakeRemoteListingTraverser(RightTraverser, true, RightRemoteListingRequestFile,
                                               RightCurrentRemoteListingFilename, RightRemoteListingPartNumber);
                ListInTraversalThread(QString(), 0, ScanLeft, ScanRight, Recursive, FullOp, canRetry, 250);
                // Needs the complete list, so it comes after the traversal thread has been
                // attended.
                EnforceHardLinkGroups(*this);
            }
        }
        // The database's count went on while the sides were listed.
        if (Database && Database->InUseLinePending) {
            // Cleared before writing, so the line appears once, and also when the database has
            // been closed meanwhile and nothing is written.
            Database->InUseLinePending = false;
            if (Database->Open) prepSequenceRunLogLine(Database->InUseLine() + QStringLiteral("\r\n"));
        }
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, from which bad_alloc derives.
        // The call does not return.
        endForWantOfMemory();
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        // A shortage of memory can also arrive as an ordinary exception with this text, and ends
        // the program in the same way.
        if (message == QLatin1String("Out of memory")) endForWantOfMemory();
        if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
            WriteExceptionReport(e, QStringLiteral("BuildFileList"), ThreadRunLogFile);
        if (!Unattended) HandleException(e, false, false, QStringLiteral("BuildFileList"));
        EnoughErrorsShown = true;
        // Failed makes the result false further down, which leads into RetryPreparation.
        Failed = true;
        NotStartedMsg = QStringLiteral("Error building file list:  Exception ") + message;
        prepSequenceRunLogLine(NotStartedMsg);
        LastRunReport = DoEnquireAborting(true, false) ? txtOperationCanceled()
                                                       : WithAcceptHint(QStringLiteral("Access problem (") + message + u')');
        // This and HadAccessProblems keep FinishPreparation from replacing the precise message
        // with a general one.
        LastRunReportSet = true;
        HadAccessProblems = true;
        // Nobody sees a window: standard error gets the failure and its reason, once.
        if (Unattended && LastRunReport != txtOperationCanceled() && !AppState().parNoErrorMessage.load())
            WriteFailureLineOnce(QStringLiteral("Profile \"") + Name + QStringLiteral("\": ") +
                                 ReadableFailureLine(LastRunReport));
    }

    // Standing after the handlers, these steps run after an exception as well as after a good
    // listing.
    RevertFromRemoteListing(RightTraverser);
    RevertFromRemoteListing(LeftTraverser);
    if (UsingCacheTraverser) FinishUsingCacheTraverser();
    if (LeftIsHTTP || RightIsHTTP) ProcessLateFilesAndFolders();
    if (!AppState().ShuttingDown.load() && !AppState().RunningInvisibly.load()) Aborted = 0;
    if (AppState().ShuttingDown.load()) {
        prepSequenceRunLogLine(QStringLiteral("Stopping due to shutdown"));
        Failed = true;
    }
    // The prompt about conflicting sizes needs a window, which a host without windows skips.
    if (Selection) Selection->ClearFolderSel();

    const bool shuttingDown = AppState().ShuttingDown.load();
    const bool aborting = DoEnquireAborting(true, true);
    bool result = !(shuttingDown || Failed || aborting);
    if (shuttingDown) prepSequenceRunLogLine(QStringLiteral("Stopped due to \"InShutDown\""));
    if (Failed) prepSequenceRunLogLine(QStringLiteral("Stopped due to \"Failed\" (1)"));
    if (aborting) prepSequenceRunLogLine(QStringLiteral("Stopped due to User Abort"));
    // Only logged here: the end of the time window does not change the result of a finished
    // listing, but RetryPreparation tests it again before any retry.
    if (AbortDueToTimeWindow(true)) prepSequenceRunLogLine(QStringLiteral("Stopped due to Time Window"));

    if (!result) {
        // The value is that of the nested listing, which has already sorted its own list, so
        // nothing is sorted again here.
        result = RetryPreparation(Recursive, RespectOnlySelected, MayRetry, ListRetryCounter, Unattended, FullOp);
    } else {
        NotifyPreparatoryStep(2, TotalSteps, 0, QStringLiteral("Sorting"), true, false, false);
        TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
        if (progress) {
            progress->StartMsg(QStringLiteral("Sorting"));
            progress->SetCancelButtonCaption(QStringLiteral("Cancel"));
        }
        if (FullOp && !Verifying) {
            // A refusal at this question is the user's decision: the result turns false after the
            // retry branch, so no retry follows.
            if (!FailedPaths->isEmpty() && !NotifyShowFailedPaths()) {
                prepSequenceRunLogLine(QStringLiteral("Stopping due to user abort showing failed paths"));
                Failed = true;
                result = false;
            }
            // A list taken from real-time information is left unsorted unless RealtimeFolderMode
            // is on; a list from a full listing is always sorted here.
            if (result && !(UsingRealTimeInfo && !RealtimeFolderMode)) {
                SortFileList();
                // SortFileList returns no status, so the abort has to be asked for. A list whose
                // sorting broke off has no dependable order and must not be used.
                if (DoEnquireAborting(true, true)) {
                    NotifyErrorSound();
                    prepSequenceRunLogLine(QStringLiteral("Stopping due to user abort during sorting"));
                    Failed = true;
                    result = false;
                    if (!AppState().RunningInvisibly.load())
                        ESCWarning(QStringLiteral("Sorting was aborted - cannot continue."), false);
                    if (progress) {
                        progress->SetCanceling(true);
                        UserHasClickedSkipOrAbort = true;
                    }
                }
            }
        }
        NotifyPreparatoryStep(2, TotalSteps, 0,
                              Verifying ? QStringLiteral("Building File List For Statistics Verification")
                                        : QStringLiteral("Building File List"),
                              false, false, false);
        if (progress) {
            progress->Stop();
            // Hiding the window takes handled messages, so they are pumped until it is gone. The
            // limit of 11 passes with six calls each, 66 at most, keeps a window that stays
            // visible from holding up the run.
            for (int pass = 0; pass < 11; ++pass) {
                for (int i = 0; i < 3; ++i) processMessages();
                progress->Stop();
                for (int i = 0; i < 3; ++i) processMessages();
                if (!progress->Visible()) break;
            }
        }
    }

    return FinishPreparation(result);
}

void tSyncProfilePrep::RegisterSides() {
    // Remote sides and the several folders of a "*" side have no local base to walk from.
    LeftSideScope = sides::TSideScope(ThisLeftPath);
    // Assigning replaces the scopes of an earlier attempt, so a retried listing can register again
    // without ReleaseSides in between.
    RightSideScope = sides::TSideScope(ThisRightPath);
}

// Puts empty scopes in place of the registered ones; a repeated call does no more than assign
// empty ones again.
void tSyncProfilePrep::ReleaseSides() {
    LeftSideScope = sides::TSideScope();
    RightSideScope = sides::TSideScope();
}

// Success passes straight through. A failure closes the list window and settles the report, taking
// the first that applies: a report already set, the last error, a cancellation, or a plain access
// problem. HadAccessProblems makes repeated calls from nested retries keep the first report.
bool tSyncProfilePrep::FinishPreparation(bool Result) {
    if (Result) return true;
    CloseListProgress();
    // A run on real-time information leaves LastRun as it was.
    if (!UsingRealTimeInfo) LastRun = StartedAt;
    if (!HadAccessProblems) {
        if (!LastRunReportSet) {
            if (!LastErrorMsg.isEmpty())
                LastRunReport = LastErrorMsg;
            else if (DoEnquireAborting(true, false))
                LastRunReport = txtOperationCanceled();
            else
                LastRunReport = QStringLiteral("Access problem");
        }
        LastRunReportSet = true;
        HadAccessProblems = true;
    }
    return false;
}

// Returns false when no retry is due, otherwise the result of the nested BuildFileList. Everything
// that forbids a retry is tested before the walkers, the database and the list are given up.
bool tSyncProfilePrep::RetryPreparation(bool Recursive, bool RespectOnlySelected, bool MayRetry,
                                        int32_t ListRetryCounter, bool Unattended, bool FullOp) {
    if (AbortDueToTimeWindow(true)) {
        prepSequenceRunLogLine(QStringLiteral("Not retrying due to end of time window."));
        return false;
    }
    if (!MayRetry) return false;
    // The limit itself is still allowed: with MaximumReruns at 2, a sum of 2 goes on and a sum of
    // 3 stops.
    if (!InfiniteReruns && ProfileRetryCounter + ListingRetryCounter > MaximumReruns) return false;
    // A refusal for good (a wrong password, an identity nobody accepted) is not waited for.
    if (IsFinalRefusal(NotStartedMsg) || IsFinalRefusal(LastErrorMsg) || IsFinalRefusal(LastRunReport))
        UnrecoverableError = true;
    if (!RetryFileList || UnrecoverableError || UserHasClickedSkipOrAbort) return false;
    // A shorter pause is raised to ten seconds: 3 becomes 10, 60 stays.
    RetryAfterSeconds = std::max(RetryAfterSeconds, 10);
    // A scheduled run without a retry limit does not wait here; it sets ScheduleARetry and ends.
    if (InfiniteReruns && ReallyRunningScheduled && !AppState().parParallel.load()) {
        ScheduleARetry = true;
        prepSequenceRunLogLine(QStringLiteral("A re-run will be scheduled."));
        return false;
    }
    // Three listings at most in one run: this was the third when two retries came before it.
    if (ListRetryCounter >= 2) {
        // BuildFileList clears this flag on entry, so it has to be set after the last nested call
        // has begun, as here.
        DoRerunDueToListingProblem = true;
        return false;
    }

    const QString waiting = QStringLiteral("Failed - waiting for retry");
    NotifyPreparatoryStep(-2, TotalSteps, 0, waiting, false, false, true);
    // Cleared together with the walkers, so that no pointer to a destroyed walker remains.
    TrueLeftTraverser = TrueRightTraverser = nullptr;
    LeftTraverser.reset();
    RightTraverser.reset();
    // Closed before the pause; the nested BuildFileList looks for the database again.
    if (Database && Database->Open) Database->CloseDatabase(SaveDatabaseAsOutdated != 0, !Unattended, StartedAt);
    // Set only around the notification calls, which thus see that this failure is not the final
    // word.
    WillBeReRun = true;
    // LastRunReportSet stays off, so FinishPreparation may still replace this provisional text.
    if (!LastRunReportSet) LastRunReport = QStringLiteral("Failed, try a manual run.");
    StoreThisRunsNotificationInfo();
    CheckIfNotificationsNeedToBeSent(false);
    WillBeReRun = false;
    // If the run's log is closed at this point, it is opened again for appending, which keeps the
    // lines already in it. Should that fail, ThreadRunLogFile becomes null and further lines are
    // dropped.
    if (OurLogFile && LoggingStarted && !RunLog.IsOpen() && !LogFileName.isEmpty()) {
        RunLog.Assign(LogFileName);
        RunLog.CodePage = TTextFile::CP_UTF8;
        RunLog.Append();
        RunLogOpen = IOResult() == 0;
        ThreadRunLogFile = RunLogOpen ? &RunLog : nullptr;
    }

    if (RetryAfterSeconds > 0) {
        TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
        if (progress) {
            // One more than the seconds, because the reports start at 1: with 10 seconds there are
            // 100 passes, and the last one reports 100 / 10 + 1 = 11.
            progress->Start(waiting, RetryAfterSeconds + 1);
            progress->SetCancelButtonCaption(QStringLiteral("Skip"));
            progress->Report(1);
        }
        // Each pass sleeps a tenth of a second, so a cancel is noticed quickly while the step
        // notice and the status go out about once a second.
        for (int32_t pass = 1; pass <= RetryAfterSeconds * 10; ++pass) {
            if (pass % 10 == 1) NotifyPreparatoryStep(-2, TotalSteps, 0, waiting, false, false, true);
            processMessages();
            retrySleep(100);
            processMessages();
            if (progress) progress->Report(pass / 10 + 1);
            if (pass % 10 == 0) Status(QStringLiteral("Waiting For Access"));
            // Leaves only the waiting loop; the test after it ends the retry.
            if (DoEnquireAborting(true, true)) break;
        }
        if (progress) progress->Stop();
    }
    if (DoEnquireAborting(true, true)) return false;

    // The failed listing may have merged some levels before it broke off: the new one starts from
    // an empty list, and the hard-link groups that point into the old one go with it.
    DisposeOfFileList();
    FileList = std::make_unique<TFileList>();
    InodeListClear(LeftInodes);
    InodeListClear(RightInodes);
    // Counts towards the MaximumReruns limit above, while the ListRetryCounter argument counts the
    // listings nested in this run.
    ++ListingRetryCounter;
    ResetVariables();
    prepSequenceRunLogLine(QStringLiteral("RETRYING"));
    ++PartCounter;
    ThisPartIsAnAttempt = true;
    // MayRetry was tested above, so true is passed on. The raised counter is what ends the
    // recursion.
    return BuildFileList(Recursive, RespectOnlySelected, true, ListRetryCounter + 1, Unattended, FullOp);
}

// Messages are handled during the sort only on the GUI thread. The caller must ask for an abort
// afterwards.
void tSyncProfilePrep::SortFileList() {
    if (AppState().DetailedLogging.load()) prepSequenceRunLogLine(QStringLiteral("Sorting file list"));
    SortEntries(*FileList, compareEntries, IsGuiThread, QStringLiteral(" files."), QStringLiteral(" files complete."));
}

// Sorts a copy of the pointers and writes them back, so entries are neither copied nor change
// owner. List must keep its size meanwhile, also while messages are processed. The order is
// written back after a cancelled sort too, so callers have to check for an abort.
void tSyncProfilePrep::SortEntries(TFileList& List, int (*Compare)(void*, void*), bool ProcessMessages,
                                   const QString& StartText, const QString& DoneText) {
    const bool logSorting = AppState().LogSorting.load() && ThreadRunLogFile && ThreadRunLogFile->IsOpen();
    const QString count = QString::number(List.size());
    if (logSorting) prepSequenceRunLogLine(stamp() + QStringLiteral(" Sorting ") + count + StartText);
    QList<void*> items;
    items.reserve(List.size());
    for (TFileListEntry* e : List) items.append(e);
    SortListCancellable(&items, Compare, ProcessMessages, GetAbortFlagPointer());
    for (qsizetype i = 0; i < items.size(); ++i) List[i] = static_cast<TFileListEntry*>(items[i]);
    if (logSorting) prepSequenceRunLogLine(stamp() + QStringLiteral(" Sorting ") + count + DoneText);
}

void tSyncProfilePrep::ListInTraversalThread(const QString& Where, int32_t BaseDepth, bool ThisScanLeft,
                                             bool ThisScanRight, bool Recursive, bool FullOp, bool CanRetry,
                                             int32_t WaitMs) {
    // The thread receives the addresses of these two locals, so this method must not return while
    // it is running; AttendThread is the wait for it.
    bool hasSkippedEntries = false, hasGoodEntries = false;
    TTraverseThread* thread =
        CreateZQThread<TTraverseThread>(OnlySelected, CanRetry, FullOp, Recursive, &hasSkippedEntries, &hasGoodEntries,
                                        Where, this, BaseDepth, ThisScanLeft, ThisScanRight, true);
    AttendThread(thread, WaitMs);
}
