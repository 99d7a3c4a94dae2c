// The copier pool: the copiers that copy in threads of their own, the hand-out of a free copier for
// each file, the processing of finished jobs, the answers to the questions copier threads hand
// over, the wait for all copiers at the end of a pass, the parallel-copying grid, and the items a
// real-time run did not copy, queued again for the monitor.
//
// Each copier thread carries out the jobs of a few copiers (its host's and its guests'): the run
// hands a job to any free copier, and a thread that ends one job starts the next one waiting in it
// without sleeping. A thread wakes the run only when half of its copiers or fewer still hold a
// waiting job, or after every job while the run waits for particular jobs (ReportEveryJob). The
// run hands each small file to the thread with the fewest jobs ahead of it, so that all threads
// keep work and a thread that has some needs no waking.
//
// Everything here runs on the run's thread; copier threads touch only their own copiers and the
// run's ThreadAvailableEvent. A copier's state is the only hand-over between the two: the copier
// writes its fields before it publishes a state, the run reads them after it has seen the state
// (CopierState is atomic, stores release and loads acquire).
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "copy/copy_thread.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/zq_thread.h"
#include "prep/change_queue.h"
#include "prep/failure_line.h"
#include "remote/lost_servers.h"
#include "run/lost_server_stop.h"
#include "run/run_log_blocks.h"
#include "run/run_log_lines.h"

#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <thread>

namespace {

// A job for the monitor's queue that brings no run forward: its trigger time lies beyond any real
// time.
constexpr TDateTime kQueueAgainTrigger = 2147483647.0;
// Queued again after a run that did not copy the item.
constexpr int32_t kQueuedAgainAction = 99;

constexpr int kHandOutWaitMs = 250;
constexpr int64_t kHandOutRefreshMs = 500;
constexpr int64_t kAttendScanMs = 100;

int64_t nowTick() { return int64_t(TickCount64()); }

// The grid and the total progress are refreshed at most this often while copiers are handed out:
// their texts cost more than the copy of a small file.
constexpr int64_t kHandOutShowMs = 100;

// When the run on this thread last refreshed them while handing out a copier.
struct TLastHandOutShow {
    const void* Run = nullptr;
    int64_t Tick = 0;
};
thread_local TLastHandOutShow LastHandOutShow;

// How long a hand-over looks for its answer before it sleeps, where processors are to spare.
constexpr int kHandOverSpinMicros = 150;

// The processors this process may run on.
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

// The processors left to this run: those it may run on less the work the machine had ready to run
// over the last minute. On a busy machine a waiting copier that looks instead of sleeping takes a
// processor from the copier it waits for.
double spareProcessors() {
    double load = 0;
    if (::getloadavg(&load, 1) != 1) load = 0;
    return double(usableProcessors()) - load;
}

// Remote methods whose single copier thread shares the run's own connection: FTP on its three
// libraries, SFTP, and SSH.
bool sharesRunConnection(int32_t Method) { return (Method >= 0 && Method <= 3) || Method == 11 || Method == 12; }

// Copiers per thread for local copying: one job running and the rest waiting. A thread wakes the
// run once half of them are left (see the copier thread), so the run has the time of that many
// small copies to be scheduled and refill the thread; on a busy machine that takes milliseconds,
// many times the copy of a small file. A copier of a remote side holds a connection of its own and
// a copier of the external tool a batch of its own, so those keep a thread each.
constexpr int32_t kCopiersPerLocalThread = 16;
// A job waits behind others in a busy thread, while an idle thread could take it, only where the
// jobs of that thread and its own file come to no more than this: a large file is never held up
// behind another one, nor small ones behind it.
constexpr int64_t kQueueBehindBytes = int64_t(4) << 20;

// Calls Visit(copier, row) for every copier of the pool: each row's host, then its guests.
template <class F>
void forEachPoolCopier(const QList<TFileCopyClass*>& Copiers, F&& Visit) {
    for (int32_t row = 0; row < int32_t(Copiers.size()); ++row) {
        TFileCopyClass* host = Copiers[row];
        if (!host) continue;
        Visit(host, row);
        for (TFileCopyClass* guest : host->ThreadGuests) Visit(guest, row);
    }
}

// Ends the host's thread and frees its guests; the host stays.
void freeGuests(TFileCopyClass* Host) {
    Host->EndThread();
    for (TFileCopyClass* guest : Host->ThreadGuests) delete guest;
    Host->ThreadGuests.clear();
}

// While it lives, every job that ends wakes the run.
struct TReportEveryJob {
    std::atomic<int>& Count;
    explicit TReportEveryJob(std::atomic<int>& C) : Count(C) { Count.fetch_add(1, std::memory_order_acq_rel); }
    ~TReportEveryJob() { Count.fetch_sub(1, std::memory_order_acq_rel); }
};

// Sets the copier going again after the run answered its request, also when answering raised:
// the state first, then the event, so that the copier finds csBusy as soon as it wakes.
struct TReleaseCopier {
    TFileCopyClass* Copier;
    ~TReleaseCopier() {
        Copier->CopierState.store(csBusy, std::memory_order_release);
        if (Copier->ContinueEvent) Copier->ContinueEvent->SetEvent();
    }
};

// Answers the request a copier thread is waiting on, when State is one.
void answerRequest(tSyncProfileRun& Run, TFileCopyClass* Copier, tCopierStates State) {
    switch (State) {
        case csProblem:
            Run.HandleCopierProblem(Copier);
            break;
        case csWarning:
            Run.ShowCopierWarning(Copier);
            break;
        case csDecision:
            Run.GetCopierDecision(Copier);
            break;
        case csChoice:
            Run.GetCopierChoice(Copier);
            break;
        default:
            break;
    }
}

}  // namespace

void tSyncProfileRun::ConfigureCopierPool() {
    UsingThreads = !UseZIPPackages && MaxParallelCopiers >= 1;
    // A single copier thread only keeps a shown window responsive; otherwise the run's own copier
    // copies in the run's thread without any hand-over.
    if (MaxParallelCopiers == 1 && (!IsGuiThread || !EnquireRunningVisible())) UsingThreads = false;
    // The leading rows may be kept for the external copying tool's files.
    ThreadsReservedForExternalTool = 0;
    if (UsingThreads && !ExternalCopyingTool.isEmpty() && MaxParallelCopiers > 1)
        ThreadsReservedForExternalTool = ExternalToolMaxParallel < MaxParallelCopiers ? ExternalToolMaxParallel : 0;
    CopiersNeedSeparateFTPTravs = UsingThreads;
    if (MaxParallelCopiers == 1 && ((LeftisFTP && sharesRunConnection(LeftFTPSettings.FTPMethod)) ||
                                    (RightIsFTP && sharesRunConnection(RightFTPSettings.FTPMethod))))
        CopiersNeedSeparateFTPTravs = false;
    CopierGridShown.clear();
    HandOverSpinMicros = UsingThreads && spareProcessors() > MaxParallelCopiers + 1 ? kHandOverSpinMicros : 0;
}

std::unique_ptr<TFileCopyClass> tSyncProfileRun::CreateFileCopier() { return std::make_unique<TFileCopyClass>(this); }

std::unique_ptr<TCopierToolManager> tSyncProfileRun::CreateExternalToolManager(const QString& ToolName,
                                                                               const QString& Password) {
    return std::make_unique<TExternalToolManager>(ToolName, Password, this);
}

void tSyncProfileRun::AllocateCopiers() {
    FreeCopiers();
    const int32_t count = std::max(MaxParallelCopiers, 1);
    const bool local = !LeftisFTP && !RightIsFTP && ExternalCopyingTool.isEmpty();
    const int32_t perThread = local ? kCopiersPerLocalThread : 1;
    const auto make = [this] {
        TFileCopyClass* copier = CreateFileCopier().release();
        copier->RunSeparateThread = true;
        if (GlobalFileCopier) copier->BufSize = GlobalFileCopier->BufSize;
        return copier;
    };
    for (int32_t i = 0; i < count; ++i) Copiers.append(make());
    for (TFileCopyClass* host : Copiers)
        for (int32_t k = 1; k < perThread; ++k) {
            TFileCopyClass* guest = make();
            guest->ThreadHost = host;
            host->ThreadGuests.append(guest);
        }
    ThreadAvailableEvent.ResetEvent();
}

void tSyncProfileRun::FreeCopiers() {
    // Every thread ends before any copier goes: a thread may still carry out a guest's job.
    for (TFileCopyClass* copier : Copiers)
        if (copier) copier->EndThread();
    for (qsizetype i = 0; i < Copiers.size(); ++i) {
        TFileCopyClass* copier = Copiers[i];
        Copiers[i] = nullptr;
        if (!copier) continue;
        freeGuests(copier);
        delete copier;
    }
    Copiers.clear();
    CopierGridShown.clear();
}

// ---- Answers to the copiers' requests

void tSyncProfileRun::ShowCopierWarning(TFileCopyClass* TheFileCopier) {
    const TReleaseCopier release{TheFileCopier};
    if (IsGuiThread) ESCWarning(TheFileCopier->CurrentWarning, false);
}

void tSyncProfileRun::GetCopierDecision(TFileCopyClass* TheFileCopier) {
    const TReleaseCopier release{TheFileCopier};
    TFileCopyClass& c = *TheFileCopier;
    if (IsGuiThread)
        c.CurrentDecision = GetDecision(c.CurrentWarning, c.CurrentDefault, c.CurrentCanCancel, true, c.CurrentTimeout);
    else
        c.CurrentDecision = c.CurrentDefault;
}

void tSyncProfileRun::GetCopierChoice(TFileCopyClass* TheFileCopier) {
    const TReleaseCopier release{TheFileCopier};
    TFileCopyClass& c = *TheFileCopier;
    if (IsGuiThread)
        c.CurrentProblemHandlingCode = FChoice()->Choose(c.CurrentWarning, RetryChoices, true, c.CurrentDefaultChoice);
    else
        c.CurrentProblemHandlingCode = c.CurrentDefaultChoice;
}

void tSyncProfileRun::HandleCopierProblem(TFileCopyClass* TheFileCopier) {
    const TReleaseCopier release{TheFileCopier};
    TFileCopyClass& c = *TheFileCopier;
    c.CurrentProblemHandlingCode =
        HowToHandleProblem(c.CurrentProblemKind, c.Source, c.Dest, c.SrcSize, c.DstSize, c.SrcDate, c.DestDate, true);
}

// ---- Handing out copiers

bool CopyingStoppedForLostServer(tSyncProfileRun& Run) {
    if (!RemoteServerLost(&Run)) return false;
    const QString line = QStringLiteral("Connection to the server lost - copying stopped");
    if (!Run.errorlist || !Run.errorlist->contains(line)) {
        RunLogLine(line);
        Run.MemoLinesAdd(line);
        if (!Run.errorlist) Run.errorlist = std::make_unique<QStringList>();
        Run.errorlist->append(line);
    }
    // The run's message says why it stopped, with the failure that showed the server gone (the
    // reason it was marked with, else the last failure before the mark, on one line), not what
    // the files then in transfer met later.
    if (!Run.LastErrorMsg.startsWith(line)) {
        const QString marked = RemoteServerLostReason(&Run);
        const QString reason = ReadableFailureLine(marked.isEmpty() ? Run.LastErrorMsg : marked);
        Run.LastErrorMsg = reason.isEmpty() ? line : line + QStringLiteral(": ") + reason;
    }
    Run.Failed = true;
    return true;
}

TFileCopyClass* tSyncProfileRun::GetFileCopier(tZQFolderTraverse*& TheLeftTrav, tZQFolderTraverse*& TheRightTrav,
                                              bool forL2R, int64_t ASrcSiz) {
    CopyTraceLine(QStringLiteral(": Get File Copier"));
    // Nothing more goes to a server that was found gone: the entry is skipped.
    if (CopyingStoppedForLostServer(*this)) return nullptr;
    TheLeftTrav = LeftTraverser.get();
    TheRightTrav = RightTraverser.get();
    TFileCopyClass* result = nullptr;
    if (!UsingThreads) {
        result = GlobalFileCopier;
    } else {
        if (Copiers.isEmpty()) AllocateCopiers();
        const int64_t shownAt = nowTick();
        if (LastHandOutShow.Run != this || shownAt - LastHandOutShow.Tick >= kHandOutShowMs ||
            shownAt < LastHandOutShow.Tick) {
            ShowParallelCopierStatus(true);
            LastHandOutShow = {this, shownAt};
        }
        const bool useTool = GlobalTM && GlobalTM->ShouldUseFor(ASrcSiz, forL2R);
        // A wait for a free copier refreshes them again only once it has lasted a while: most
        // waits end within a copy or two, long before anyone could read a new figure.
        int64_t lastRefresh = shownAt;
        for (;;) {
            // Reset before the scan, not after it: a job that ends during the scan then wakes the
            // wait below at once instead of costing a whole slice.
            ThreadAvailableEvent.ResetEvent();
            int32_t resultRow = -1;
            int32_t count = 0;
            bool skipped = false;
            const auto suits = [&](int32_t Row) {
                if (ThreadsReservedForExternalTool <= 0) return true;
                const bool reserved = Row < ThreadsReservedForExternalTool;
                if (useTool != reserved) {
                    skipped = true;
                    return false;
                }
                return true;
            };
            // Every finished job is followed up and every request answered. Of the free copiers,
            // one of the thread with the fewest small jobs ahead of it comes first (an idle thread
            // has none): every thread keeps work, and none runs dry while another holds a long
            // queue. Then, all threads being busy with larger files, the thread with the fewest
            // bytes ahead of the job.
            int32_t resultTier = 3;
            int64_t resultRank = 0;
            const auto consider = [&](TFileCopyClass* Copier, int32_t Row) {
                if (!suits(Row)) return;
                const TFileCopyClass* owner = Copier->ThreadOwner();
                const int32_t load = owner->ThreadJobsOpen.load(std::memory_order_relaxed);
                const int64_t ahead = owner->ThreadBytesOpen.load(std::memory_order_relaxed);
                int32_t tier;
                int64_t rank;
                if (load == 0 || ahead + std::max<int64_t>(ASrcSiz, 0) <= kQueueBehindBytes) {
                    tier = 0;
                    rank = load;
                } else {
                    tier = 2;
                    rank = ahead;
                }
                if (tier < resultTier || (tier == resultTier && rank < resultRank)) {
                    result = Copier;
                    resultRow = Row;
                    resultTier = tier;
                    resultRank = rank;
                }
            };
            for (TFileCopyClass* host : Copiers)
                if (host) ++count;
            forEachPoolCopier(Copiers, [&](TFileCopyClass* copier, int32_t row) {
                const tCopierStates state = copier->CopierState.load(std::memory_order_acquire);
                switch (state) {
                    case csNotStarted:
                    case csReady:
                    case csStopped:
                        consider(copier, row);
                        break;
                    case csDone:
                        PerformStuffAfterCopying(copier, true, copier->PFileRec, copier->ResultCode);
                        if (copier->CopierState.load(std::memory_order_acquire) == csReady) {
                            copier->ResetProgressData();
                            consider(copier, row);
                        }
                        break;
                    default:
                        answerRequest(*this, copier, state);
                        break;
                }
            });

            // A reserved copier whose tool has not yet decided whether its batch runs now may
            // still take the file: it is waited for rather than skipped.
            const auto reservedUndecided = [&] {
                for (int32_t j = 0; j < ThreadsReservedForExternalTool && j < int32_t(Copiers.size()); ++j) {
                    TFileCopyClass* copier = Copiers[j];
                    if (copier && copier->ExternalToolManager &&
                        !copier->ExternalToolManager->HasDeterminedIfCopyingNow())
                        return true;
                }
                return false;
            };
            if (MayNeedToSkipAny && skipped && !result && !(useTool && reservedUndecided())) {
                MustRepeatDueToSkippedFiles = true;
                if (useTool)
                    SkippedAnyExternal = true;
                else
                    SkippedAnyDirect = true;
                CopyTraceLine(QStringLiteral(": Skipping a file to be copied later"));
                return nullptr;
            }
            if (count == 0) {
                Failed = true;
                throw ERunException(QStringLiteral("Copying has stopped"));
            }
            // A copier that has just failed may have found the server gone.
            if (CopyingStoppedForLostServer(*this)) return nullptr;
            if (!result) {
                ThreadAvailableEvent.WaitFor(kHandOutWaitMs, HandOverSpinMicros);
                MightProcessMessages();
                CommitRunLogBlock();
                const int64_t tick = nowTick();
                if (tick - lastRefresh > kHandOutRefreshMs || tick < lastRefresh) {
                    ShowParallelCopierStatus(true);
                    lastRefresh = tick;
                }
            } else {
                CopyTraceLine(QStringLiteral(": File Copier OK"));
                if (CopiersNeedSeparateFTPTravs) {
                    tZQFolderTraverse* left = TheLeftTrav;
                    tZQFolderTraverse* right = TheRightTrav;
                    bool missing = false;
                    if (LeftisFTP) {
                        left = result->GetPrivateLeftTraverser(resultRow);
                        missing = !left;
                    }
                    if (!missing && RightIsFTP) {
                        right = result->GetPrivateRightTraverser(resultRow);
                        missing = !right;
                    }
                    if (missing) {
                        // The copier cannot reach a side: its row is dropped for the rest of the run.
                        TFileCopyClass* host = Copiers[resultRow];
                        Copiers[resultRow] = nullptr;
                        freeGuests(host);
                        delete host;
                        result = nullptr;
                        for (int32_t col = 0; col < 4; ++col) {
                            const QString text = col == 2 ? QStringLiteral("ERROR") : QString();
                            NotifyParallelCopyingStatus(resultRow, col, text);
                            if (resultRow < CopierGridShown.size()) CopierGridShown[resultRow][col] = text;
                        }
                    } else {
                        TheLeftTrav = left;
                        TheRightTrav = right;
                        // Connecting showed its own text in the row: the next refresh sends the
                        // row's state again.
                        if (resultRow < CopierGridShown.size()) CopierGridShown[resultRow][2] = QStringLiteral("\n");
                    }
                }
            }
            if (result || DoEnquireAborting(false, true)) break;
        }
    }
    if (result) result->ResetProgressData();
    CopyTraceLine(QStringLiteral(": Get File Copier Done"));
    return result;
}

bool tSyncProfileRun::FinishCopierJob(TFileCopyClass* Copier) {
    const TReportEveryJob report(ReportEveryJob);
    for (;;) {
        // Reset before looking, so that a job ending meanwhile wakes the wait at once.
        ThreadAvailableEvent.ResetEvent();
        const tCopierStates state = Copier->CopierState.load(std::memory_order_acquire);
        if (state == csDone) {
            PerformStuffAfterCopying(Copier, true, Copier->PFileRec, Copier->ResultCode);
            return true;
        }
        // A copier without a job (its thread ended, or the job was followed up already) has
        // nothing left to wait for.
        if (state == csReady || state == csNotStarted || state == csStopped) return true;
        // The job may wait on a question of its own; the other copiers' questions are not left
        // waiting meanwhile either.
        answerRequest(*this, Copier, state);
        forEachPoolCopier(Copiers, [&](TFileCopyClass* copier, int32_t) {
            if (copier != Copier) answerRequest(*this, copier, copier->CopierState.load(std::memory_order_acquire));
        });
        if (DoEnquireAborting(false, true)) return false;
        ThreadAvailableEvent.WaitFor(kHandOutWaitMs, HandOverSpinMicros);
        MightProcessMessages();
        CommitRunLogBlock();
    }
}

void tSyncProfileRun::MakeSureFTPConnectionIsAvailableToThisThread() {
    if (!UsingThreads || CopiersNeedSeparateFTPTravs) return;
    CopyTraceLine(QStringLiteral(": Ensuring Availability"));
    tZQFolderTraverse* left = nullptr;
    tZQFolderTraverse* right = nullptr;
    GetFileCopier(left, right, true, 0);
}

void tSyncProfileRun::FlushExternalToolBatch(TFileCopyClass* Copier) {
    if (!Copier || !Copier->ExternalToolManager) return;
    const int64_t code = Copier->ExternalToolManager->CopyRemainingFiles(CurrentZQThread);
    if (code != 0 && Copier->ExternalToolManager->FallsBack()) {
        // The files the tool failed on are copied by the program in a pass of their own.
        NeedToRepeatThisPass = true;
        NoMoreExternalCopying = true;
    }
}

void tSyncProfileRun::AttendAllCopiersDone(bool FreeThreads, bool FastMode) {
    CopyTraceLine(QStringLiteral(" AttendAllCopiersDone"));
    if (MaxParallelCopiers >= 1 && Copiers.size() == MaxParallelCopiers) AttendPoolCopiers(FreeThreads, FastMode);
    // The run's own copier may hold a batch for the tool as well.
    FlushExternalToolBatch(GlobalFileCopier);
}

void tSyncProfileRun::AttendPoolCopiers(bool FreeThreads, bool FastMode) {
    const TReportEveryJob report(ReportEveryJob);
    int64_t lastScan = 0;
    bool scannedOnce = false;
    bool lookAgain = false;
    for (;;) {
        int32_t count = 0;
        int32_t total = 0;
        const int64_t tick = nowTick();
        // A copier that finished a job since the last scan is looked at at once.
        const bool scan = FastMode || !scannedOnce || lookAgain || tick - lastScan > kAttendScanMs ||
                          tick < lastScan || ThreadAvailableEvent.WaitFor(0);
        lookAgain = false;
        // A scan that followed up a job or answered or stopped a copier looks again at once: the
        // copier it changed is counted by that look, not after a slice of waiting.
        bool changedAny = false;
        if (scan) {
            ThreadAvailableEvent.ResetEvent();
            scannedOnce = true;
            lastScan = tick;
            for (TFileCopyClass* host : Copiers)
                if (!host) {
                    ++count;
                    ++total;
                }
            forEachPoolCopier(Copiers, [&](TFileCopyClass* copier, int32_t) {
                ++total;
                const tCopierStates state = copier->CopierState.load(std::memory_order_acquire);
                // A copier that does not copy now: its tool's remaining batch is run.
                const bool idle =
                    state == csNotStarted || state == csStopped || state == csReady || state == csDone;
                switch (state) {
                    case csNotStarted:
                    case csStopped:
                        ++count;
                        break;
                    case csReady:
                        if (FreeThreads) {
                            TFileCopyClass* owner = copier->ThreadOwner();
                            if (owner->TheThread && !owner->TheThread->InternalFinished()) {
                                // The thread ends once every copier it serves is told so, and
                                // wakes this wait as it leaves.
                                copier->CopierState.store(csDoStop, std::memory_order_release);
                                if (owner->ContinueEvent) owner->ContinueEvent->SetEvent();
                            } else {
                                // A copier that never got a thread has none to stop.
                                copier->CopierState.store(csStopped, std::memory_order_release);
                                changedAny = true;
                            }
                        } else {
                            ++count;
                        }
                        break;
                    case csDone:
                        PerformStuffAfterCopying(copier, true, copier->PFileRec, copier->ResultCode);
                        changedAny = true;
                        break;
                    case csProblem:
                    case csWarning:
                    case csDecision:
                    case csChoice:
                        answerRequest(*this, copier, state);
                        changedAny = true;
                        break;
                    default:
                        break;
                }
                if (idle) FlushExternalToolBatch(copier);
            });
        }
        if (scan && count >= total) break;
        if (changedAny) {
            CommitRunLogBlock();
            lookAgain = true;
            continue;
        }
        CommitRunLogBlock();
        if (scan) {
            ShowParallelCopierStatus(true);
            if (MaxParallelCopiers > 1)
                NotifyProcessingFile(QStringLiteral("Waiting for operations to complete"), false, false, false, false,
                                     false);
        }
        if (IsGuiThread) {
            MightProcessMessages();
            ThreadAvailableEvent.WaitFor(FastMode ? 50 : 500);
            MightProcessMessages();
        } else {
            // A copier that finishes wakes the wait at once; otherwise the slice ends it.
            ThreadAvailableEvent.WaitFor(FastMode ? 50 : 200);
        }
    }
    if (FreeThreads) {
        // The threads have left their loops or are leaving them; their objects go now, so that no
        // stopped thread outlives the pass. A row that never had a job is stopped as well.
        for (TFileCopyClass* host : Copiers) {
            if (!host) continue;
            host->EndThread();
            tCopierStates idle = csNotStarted;
            host->CopierState.compare_exchange_strong(idle, csStopped);
        }
    }
}

// ---- The parallel-copying grid

QString tSyncProfileRun::CopierGridStateText(const TFileCopyClass& Copier) const {
    const tCopierStates state = Copier.CopierState.load(std::memory_order_acquire);
    if (state != csBusy) return CopierStateTexts[state];
    const tCopyingActivities activity = Copier.CurrentActivity.load();
    if (activity == acCopying && TestIntegrityMode > 0) return QStringLiteral("Testing");
    return CopyingActivityTexts[activity];
}

// The copier a row shows: the one whose job the row's thread carries out now, else the one it
// carried out last, else the row's host.
static TFileCopyClass* shownCopier(TFileCopyClass* Host) {
    if (!Host || Host->ThreadGuests.isEmpty()) return Host;
    if (TFileCopyClass* now = Host->ThreadJob.load(std::memory_order_acquire)) return now;
    if (TFileCopyClass* last = Host->LastThreadJob.load(std::memory_order_acquire)) return last;
    return Host;
}

void tSyncProfileRun::ShowParallelCopierStatus(bool WithProgress) {
    int64_t inProgress = 0;
    if (MaxParallelCopiers == 1 && Copiers.size() == 1) {
        TFileCopyClass* copier = shownCopier(Copiers[0]);
        if (copier) {
            try {
                const int32_t stage = copier->Stage;
                const int32_t stages = copier->NumStages;
                if (stage == 0 || !WithProgress) {
                    NotifyProcessingFile(copier->GetCurrentActivityDescription(false), false, false, true, true, false);
                } else {
                    copier->CalcCompletionFactor(copier->FPosition);
                    const int64_t total = copier->TotalForProgress;
                    const bool large = EnquireSpeedLimitActive() ? total > 32768 : total >= 1048576;
                    bool lastStage;
                    if (large || LeftisFTP || RightIsFTP) {
                        lastStage = VerifyAfterCopy ? stage >= stages - 1 : stage == stages;
                        if (lastStage) NotifyUpdateFileCopyingProgress(copier->PositionForProgress, total);
                        NotifyProcessingFile(copier->GetCurrentActivityDescription(false), false, !lastStage, true,
                                             true, false);
                    } else {
                        NotifyProcessingFile(copier->GetCurrentActivityDescription(false), false, true, true, true,
                                             false);
                        lastStage = stage == stages;
                    }
                    if (lastStage || copier->ContinuingZipSequence)
                        inProgress = int64_t(double(copier->TheOriginalCurrentFileSize) * copier->CompletionFactor);
                    else if (stage == stages)
                        inProgress = copier->TheOriginalCurrentFileSize;
                }
            } catch (...) {
                // The display is only a display: a failure to compute it changes nothing.
            }
        }
    } else {
        while (CopierGridShown.size() < Copiers.size()) CopierGridShown.append(std::array<QString, 4>{});
        // Sends a cell only when its text changed.
        const auto show = [&](int32_t Row, int32_t Col, const QString& Text) {
            QString& shown = CopierGridShown[Row][Col];
            if (shown == Text) return;
            shown = Text;
            NotifyParallelCopyingStatus(Row, Col, Text);
        };
        for (int32_t row = 0; row < int32_t(Copiers.size()); ++row) {
            TFileCopyClass* copier = shownCopier(Copiers[row]);
            if (!copier) continue;
            const tCopierStates state = copier->CopierState.load(std::memory_order_acquire);
            show(row, 2, CopierGridStateText(*copier));
            switch (state) {
                case csNotStarted:
                case csReady:
                    show(row, 3, QString());
                    break;
                case csBusy:
                    if (copier->Stage > 0) {
                        show(row, 0, copier->SubPath);
                        show(row, 1, copier->TheName);
                        copier->CalcCompletionFactor(copier->FPosition);
                        const double factor = copier->CompletionFactor;
                        show(row, 3,
                             copier->TotalForProgress > 0 ? QString::number(int64_t(factor * 100)) + u'%' : QString());
                        inProgress += int64_t(double(copier->TheOriginalCurrentFileSize) * factor);
                    }
                    break;
                case csDone:
                    show(row, 0, copier->SubPath);
                    show(row, 1, copier->TheName);
                    show(row, 3, QStringLiteral("100%"));
                    inProgress += copier->TotalForProgress;
                    break;
                default:
                    break;
            }
        }
    }
    if (WithProgress && SR) {
        const int64_t total = SR->BytesCopiedL2R + SR->BytesCopiedR2L + inProgress;
        NotifyUpdateTotalCopyingProgress(SR.get(), total);
        UpdateETA(total);
    }
}

// ---- Real-time monitoring

void tSyncProfileRun::PutUncopiedFilesBackInQueue() {
    if (!TheMonitorThread || !MonitorValid(TheMonitorThread, QStringLiteral("R11")) || !UsingRealTimeInfo) return;
    if (!FileList) return;
    const bool oneWay = LeftToRight != RightToLeft;
    for (const TFileListEntry* e : *FileList) {
        if (e->GetIsFolder() || e->GetRightIsFolder()) continue;
        const TCopyMode mode = e->CopyMode;
        if (mode == cmNot || mode == cmUndetermined || mode == cmConflict || mode == cmSkipped) continue;
        QString path = e->GetRelativePath(true);
        while (path.startsWith(u'/')) path.remove(0, 1);
        if (path.isEmpty()) continue;
        bool isRight;
        if (oneWay)
            isRight = RightToLeft;
        else
            isRight = !e->GetLeftExists() || mode == cmRightToLeft || mode == cmRightToLeftAfterRename ||
                      e->FirstCopyMode == cmRightToLeft || e->FirstCopyMode == cmRightToLeftAfterRename;
        TheMonitorThread->AddToQueue(path, kQueuedAgainAction, isRight, RealTimeNow(), kQueueAgainTrigger);
    }
}
