// Shut-down and start-up runs of the main window. Of several running instances only the one that
// holds the coordination lock handles shut-down profiles: while it has some it holds logind's
// delay inhibitor ("Need to run profiles."); when logind announces the shutdown it asks whether to
// run them (a 4-second count-down takes Yes), runs them while stamping "LastShutdownHandled" every
// second, and then lets the shutdown go on. An instance that finds the stamp less than 10 seconds
// old lets it go on at once. A cancelled shutdown takes the inhibitor again while shut-down
// profiles are left. Start-up profiles go to a connected background scheduler or service, else
// they run here. The interactive shutdown a run asks for powers the computer off through logind.
//
// Threads: the GUI thread only.
// Failure contract: nothing raises; an exception of a run is shown and ends the list.
#pragma once

#include "foundation/date_time.h"
#include "platform/coordination_lock.h"

#include <QObject>
#include <QStringList>
#include <functional>

class TFSyncMain;

class IEndSessionSource;
class QTimer;
class TFSyncMainWindow;
class TQarnScheduler;

class TEndSessionHandler : public QObject {
public:
    // Source is not owned (none: the session's end is not followed).
    TEndSessionHandler(TFSyncMainWindow& Window, TQarnScheduler& Scheduler, IEndSessionSource* Source);
    ~TEndSessionHandler() override;

    TCoordinationLock CoordinationLock;
    bool TryToCreateCoordinationPipe();
    bool WeNeedToHandleShutdown();
    // Holds the delay inhibitor exactly while this instance owns the lock, has shut-down profiles
    // left and is not running them.
    void UpdateInhibitor();
    // logind's announcement (true) or its cancellation (false).
    void PrepareForShutdown(bool Starting);
    // The end of the session is near (LogOff: the user logs off, else the system shuts down): asks
    // whether to run the shut-down profiles; Yes has the window's autostart timer run them a second
    // later. False refuses the end (the question was cancelled or answered Yes, or the profiles run
    // right now); logind cannot be refused, a session manager can.
    bool QueryEndSession(bool LogOff);
    void ShutdownLiveTimerTimer();
    void RunShutdownProfiles();
    void RunStartupProfiles();
    void InteractiveShutdown();
    // The real-time folders without those inside another one of the list ("/" separated, exact
    // case).
    static QStringList DetermineRealtimeFolders(const QStringList& Folders);
    // Main's RealtimeFolders reduced so; emptied when separate real-time monitors are forced
    // (bit 5 of "GlobalSettings"). The profile list calls it after a rebuild of the grid.
    static void DetermineRealtimeFolders(TFSyncMain& Main);
    // The same for this window.
    void DetermineRealtimeFolders();
    // The scheduler restarted itself less than 20 seconds ago ("LastAutoRestart" of "Main", a
    // floating-point date; unreadable counts as never).
    static bool SchedulerRestarting();

    bool ItsJustALogOff = false;
    bool InRunShutdownProfiles = false;
    // Sets the flag above and its program-wide copy that the progress windows read.
    void SetInRunShutdownProfiles(bool Value);
    bool ShutDownProcessed = false;
    bool InInteractiveShutdown = false;
    TDateTime LastWMQuery = 0;
    QTimer* ShutdownLiveTimer = nullptr;
    // How the last run of a list went.
    QStringList RunLog;

    // "LastShutdownHandled" of the user's settings key: written as a floating-point date.
    static void StampLastShutdownHandled(TDateTime When);
    static TDateTime LastShutdownHandled();

private:
    bool runOne(const QString& Name, bool Shutdown, bool& UserAborted);
    TFSyncMainWindow& FWindow;
    TQarnScheduler& FScheduler;
    IEndSessionSource* FSource;
};
