// The companion as thread runner (" /T"): it runs the profile of its command line on a run thread
// of its own, takes further profiles the hub hands it (mcStartProfile) on more run threads, and
// ends 30 seconds after its last run thread has finished. It takes part in the hub as the peer of
// a process without a scheduler: it answers enquiries about its run threads and offers them to the
// schedulers that look for a thread runner.
//
// Clock: the schedule clock (profile/schedule.h). Starting a run thread and asking whether one is
// busy are seams that tests replace.
//
// Threads: the GUI thread of the companion (the hub calls the peer there).
// Failure contract: nothing raises; a profile that cannot be started is logged.
#pragma once

#include "foundation/date_time.h"
#include "foundation/multi_com_peer.h"
#include "scheduler/companion.h"

#include <QString>
#include <functional>

class TCompanionThreadRunner : public IMultiComSchedulerPeer {
public:
    // Starts the profile on a run thread; false when one already holds it.
    using TStarter = std::function<bool(const QString& Name, bool ManualStart, int RunID)>;
    // Whether any run thread still holds a profile (finished holders are freed on the way).
    using TBusy = std::function<bool()>;

    static constexpr int IdleEndSeconds = 30;

    TCompanionThreadRunner();
    void SetStarter(TStarter Starter) { FStart = std::move(Starter); }
    void SetBusy(TBusy Busy) { FBusy = std::move(Busy); }

    // Takes the real-time info file of the command line and starts the first profile; false when
    // it could not be started.
    bool StartFirst(const TCompanionJob& Job);
    // One look (once a second): true when no run thread has been busy for IdleEndSeconds.
    bool TimeToEnd();
    // Starts the first profile, then serves the hub until it is time to end; the exit status.
    int Run(const TCompanionJob& Job);

    // ---- IMultiComSchedulerPeer
    bool MainWindowExists() const override { return true; }
    bool NTServiceCapable() const override { return true; }
    bool SchedulerPresent() const override { return false; }
    bool SchedulerGridVisible() const override { return false; }
    QString IniFilePath() const override;
    bool StartBackgroundJobsViaService() const override { return false; }
    void NotifyParallelProgress(TMultiComRecord&, int64_t) override {}
    void StartProfileFromHub(const QString& ProfileName, int32_t RunID, bool MayUseThreads) override;
    int RunThreadCount() const override;
    bool AnyRunThreadHasProfile(const QString& ProfileName, QString& Status) const override;
    bool AbortRunThreadProfile(const QString& ProfileName) override;

private:
    TStarter FStart;
    TBusy FBusy;
    TDateTime FIdleSince = 0;
};
