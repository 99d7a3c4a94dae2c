// What the controller reaches of a window bound to it, and of the scheduler that window hosts.
// Both are installed by the window layer; without them the controller stays the command line's
// (menus and visibility do nothing, there is no scheduler).
//
// Threads: the GUI thread only.
#pragma once

#include <QString>

class tSyncProfileBase;

class IMainWindowView {
public:
    virtual ~IMainWindowView() = default;
    // Locks and unlocks the overview and the tool bar around long operations.
    virtual void DisableMenu() = 0;
    virtual void EnableMenu() = 0;
    // Restores and shows the window (and refreshes the lists when UpdateList).
    virtual void MakeProgramVisible(bool UpdateList) = 0;
    // Loads the named profile into the profile editor, whose profile a run then runs (nothing
    // without an editor).
    virtual void ShowCurrentProfile(const QString& Name) { (void)Name; }
};

// The scheduler as the main window uses it: its state, its list of scheduled profiles and the
// starting of profiles in the background.
class IMainScheduler {
public:
    virtual ~IMainScheduler() = default;
    // The scheduler runs its own passes in this window.
    virtual bool SchedulerRunning() = 0;
    // The profile RunIt runs right now (for the time of its Run), else none.
    virtual tSyncProfileBase* CurrentlyRunningProfile() = 0;
    virtual void SetCurrentlyRunningProfile(tSyncProfileBase* Profile) = 0;
    // The list of scheduled profiles: index of Name (-1 when absent), adding a manual run; both
    // under LockSchedProfiles.
    virtual void LockSchedProfiles() = 0;
    virtual void UnlockSchedProfiles() = 0;
    virtual int FindSchedProfileW(const QString& Name) = 0;
    virtual int AddManuallyRunningProfile(tSyncProfileBase* Profile) = 0;
    // Starts the profile as a job; false when it was refused.
    virtual bool AddProcessW(const QString& Name, tSyncProfileBase* Profile, int curschedidx, bool ManualStart,
                             bool ForceCommandLine, bool CanWarnAboutNotBeingAbleToStartViaService,
                             bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime, int UseRunID) = 0;
    virtual void CancelParallelProfileW(const QString& Name) = 0;
    // A run thread of this process still holds a profile.
    virtual bool AnyRunThreadBusy() = 0;
    virtual void StopScheduler(const QString& Msg, bool CanSkipNotify) = 0;
    // The scheduler's share of the idle handling; true when it has nothing more to do.
    virtual bool DoIdleStuff() = 0;
    // The scheduler's warning (its timer pauses while it is shown).
    virtual void Warning(const QString& Msg) = 0;
};
