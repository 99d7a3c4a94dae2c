// The scheduler's side of the inter-instance hub: what the hub asks of the scheduler of its
// process (state of the window, progress of jobs, start requests) and of the run threads. The
// scheduler makes one and installs it on the process's hub while it exists.
//
// Threads: NotifyParallelProgress may come from any thread (the host guards its own state); every
// other operation comes on the GUI thread.
//
// Failure contract: nothing here raises except what the host raises.
#pragma once

#include "foundation/multi_com_peer.h"

class TdmScheduler;
class ISchedulerJobs;

class TSchedulerHubPeer : public IMultiComSchedulerPeer {
public:
    TSchedulerHubPeer(TdmScheduler& Scheduler, ISchedulerJobs* Jobs) : FScheduler(Scheduler), FJobs(Jobs) {}

    bool MainWindowExists() const override;
    bool NTServiceCapable() const override;
    bool SchedulerPresent() const override { return true; }
    bool SchedulerGridVisible() const override;
    QString IniFilePath() const override;
    bool StartBackgroundJobsViaService() const override;
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) override;
    void StartProfileFromHub(const QString& ProfileName, int32_t RunID, bool MayUseThreads) override;
    int RunThreadCount() const override;
    bool AnyRunThreadHasProfile(const QString& ProfileName, QString& Status) const override;
    bool AbortRunThreadProfile(const QString& ProfileName) override;

private:
    TdmScheduler& FScheduler;
    ISchedulerJobs* FJobs;
};
