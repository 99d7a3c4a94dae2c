/*
 * Passes the main window's scheduler calls straight on to the scheduler engine, and passes job
 * starts and cancels to an optional job object. The class adds no state, queue or error handling
 * of its own, so both objects must outlive it and each call runs on the caller's thread.
 */
#include "app/window/main_scheduler_binding.h"

#include "scheduler/run_thread.h"
#include "scheduler/scheduler_engine.h"

bool TMainSchedulerBinding::SchedulerRunning() { return FScheduler.FThisSchedulerRunning; }

tSyncProfileBase* TMainSchedulerBinding::CurrentlyRunningProfile() { return FScheduler.CurrentlyRunningProfile; }

void TMainSchedulerBinding::SetCurrentlyRunningProfile(tSyncProfileBase* Profile) {
    FScheduler.CurrentlyRunningProfile = Profile;
}

void TMainSchedulerBinding::LockSchedProfiles() { FScheduler.SchedLocker.LockForResize(); }

void TMainSchedulerBinding::UnlockSchedProfiles() {
    // Hands over the size SchedProfiles has now, so the list must be changed between
    // LockSchedProfiles and this call: with three entries and one added in between, 4 is passed.
    FScheduler.SchedLocker.ResizeAndUnlock(int32_t(FScheduler.SchedProfiles.size()));
}

int TMainSchedulerBinding::FindSchedProfileW(const QString& Name) { return FScheduler.FindSchedProfileW(Name); }

int TMainSchedulerBinding::AddManuallyRunningProfile(tSyncProfileBase* Profile) {
    return FScheduler.AddManuallyRunningProfile(Profile);
}

bool TMainSchedulerBinding::AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx,
                                        bool ManualStart, bool ForceCommandLine,
                                        bool CanWarnAboutNotBeingAbleToStartViaService, bool MayUseThreads,
                                        bool UserEnvVars, bool MightBeRealtime, int UseRunID) {
    // Without a job object the answer is false, so a caller sees that nothing was started.
    if (!FJobs) return false;
    return FJobs->AddProcessW(Name, Profile, curschedidx, ManualStart, ForceCommandLine,
                              CanWarnAboutNotBeingAbleToStartViaService, MayUseThreads, UserEnvVars, MightBeRealtime,
                              UseRunID);
}

void TMainSchedulerBinding::CancelParallelProfileW(const QString& Name) {
    if (FJobs) FJobs->CancelParallelProfileW(Name);
}

// The leading :: is needed: without it the name would find this member again and recurse without
// end.
bool TMainSchedulerBinding::AnyRunThreadBusy() { return ::AnyRunThreadBusy(); }

void TMainSchedulerBinding::StopScheduler(const QString& Msg, bool CanSkipNotify) {
    FScheduler.StopScheduler(Msg, CanSkipNotify);
}

bool TMainSchedulerBinding::DoIdleStuff() { return FScheduler.Host().DoIdleStuff(); }

void TMainSchedulerBinding::Warning(const QString& Msg) { FScheduler.Warning(Msg); }
