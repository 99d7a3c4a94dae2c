/*
 * Answers the hub by delegation: questions about the window and progress records go to the
 * scheduler's host, start requests to the job starter, and questions about run threads to the free
 * functions of run_thread.h. The object keeps a reference to the scheduler and a job pointer, owns
 * neither, and ignores start requests when the job pointer is null.
 */
#include "scheduler/scheduler_hub_peer.h"

#include "foundation/settings_store.h"
#include "scheduler/run_thread.h"
#include "scheduler/scheduler_engine.h"

bool TSchedulerHubPeer::MainWindowExists() const { return FScheduler.Host().MainWindowExists(); }

bool TSchedulerHubPeer::NTServiceCapable() const { return FScheduler.Host().NTServiceCapable(); }

bool TSchedulerHubPeer::SchedulerGridVisible() const { return FScheduler.Host().SchedulerGridVisible(); }

QString TSchedulerHubPeer::IniFilePath() const {
    const QString path = SettingsIniPath();
    // The registry mark is not a file path, so the hub gets an empty string for it.
    return path == SettingsRegistryMark ? QString() : path;
}

bool TSchedulerHubPeer::StartBackgroundJobsViaService() const {
    return FScheduler.Host().StartBackgroundJobsViaService();
}

void TSchedulerHubPeer::NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) {
    FScheduler.Host().NotifyParallelProgress(Info, PipeNum);
}

void TSchedulerHubPeer::StartProfileFromHub(const QString& ProfileName, int32_t RunID, bool MayUseThreads) {
    if (!FJobs) return;
    // index is a position in SchedProfiles, so the lock stays held until AddProcessW returns. A
    // name that is not in the list is still started, with index -1.
    FScheduler.SchedLocker.EnterArrayStable();
    try {
        const int index = FScheduler.FindSchedProfileW(ProfileName);
        FJobs->AddProcessW(ProfileName, nullptr, index, true, true, false, MayUseThreads, false, false, RunID);
    } catch (...) {
        FScheduler.SchedLocker.LeaveArrayStable();
        throw;
    }
    FScheduler.SchedLocker.LeaveArrayStable();
}

int TSchedulerHubPeer::RunThreadCount() const { return RunThreadHolderCount(); }

bool TSchedulerHubPeer::AnyRunThreadHasProfile(const QString& ProfileName, QString& Status) const {
    QByteArray status;
    const bool result = ::AnyRunThreadHasProfile(ProfileName, status);
    Status = QString::fromUtf8(status);
    return result;
}

// Without the leading :: the name would resolve to this method and recurse without end.
bool TSchedulerHubPeer::AbortRunThreadProfile(const QString& ProfileName) { return ::AbortRunThreadProfile(ProfileName); }
