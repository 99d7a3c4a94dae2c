// The scheduler engine and its job starting as the main window uses them (IMainScheduler): the
// window program binds its scheduler through this once it makes one.
#pragma once

#include "app/main_window_links.h"

class TdmScheduler;
class ISchedulerJobs;

class TMainSchedulerBinding : public IMainScheduler {
public:
    // Neither is owned; Jobs may be nullptr (then nothing starts in the background).
    TMainSchedulerBinding(TdmScheduler& Scheduler, ISchedulerJobs* Jobs) : FScheduler(Scheduler), FJobs(Jobs) {}

    bool SchedulerRunning() override;
    tSyncProfileBase* CurrentlyRunningProfile() override;
    void SetCurrentlyRunningProfile(tSyncProfileBase* Profile) override;
    void LockSchedProfiles() override;
    void UnlockSchedProfiles() override;
    int FindSchedProfileW(const QString& Name) override;
    int AddManuallyRunningProfile(tSyncProfileBase* Profile) override;
    bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                     bool ForceCommandLine, bool CanWarnAboutNotBeingAbleToStartViaService, bool MayUseThreads,
                     bool UserEnvVars, bool MightBeRealtime, int UseRunID) override;
    void CancelParallelProfileW(const QString& Name) override;
    bool AnyRunThreadBusy() override;
    void StopScheduler(const QString& Msg, bool CanSkipNotify) override;
    bool DoIdleStuff() override;
    void Warning(const QString& Msg) override;

private:
    TdmScheduler& FScheduler;
    ISchedulerJobs* FJobs;
};
