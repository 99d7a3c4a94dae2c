// The program's main block and the pre-actions that do their work and end the process without
// starting the program: uninstalling, stopping and starting the background scheduler, switching
// its automatic start, and the VirtualStore repair.
#pragma once

#include "app/app_profile.h"
#include "app/main_pipe.h"

#include <QStringList>
#include <functional>
#include <memory>

class TFSyncMain;
class TStderrQuestionHost;
class QCoreApplication;
class IQuestionHost;

// The main window of a program with a display, bound to the controller the main block made.
class IProgramWindow {
public:
    virtual ~IProgramWindow() = default;
    // The window's show steps (the controller's among them); the message loop follows.
    virtual void FormShow() = 0;
    // The deferred-start timer is still pending.
    virtual bool AutostartTimerEnabled() = 0;
    // A second start asked for this window: it comes out of the task bar and to the front.
    virtual void BringForward() = 0;
    // Another window of the same settings is open: after the show steps this one moves away from
    // where that one stands, so neither hides the other.
    virtual void PlaceApart() = 0;
};

// What a program built on the shell supplies.
struct TAppHooks {
    // The program's profile class.
    TProfileFactory ProfileFactory;
    // The inter-process channel; none means the silent client.
    std::function<std::shared_ptr<IMainPipeClient>()> MainPipe;
    // The question host; none means a TStderrQuestionHost of the main block.
    TStderrQuestionHost* Host = nullptr;
    // Called with the main window after its work, before it is destroyed.
    std::function<void(TFSyncMain&)> BeforeDestroy;
    // A program with windows: with a display present, its application object (made instead of the
    // command line's) and the question host it installs once that object exists.
    std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> MakeGuiApplication;
    std::function<std::unique_ptr<IQuestionHost>()> MakeWindowedHost;
    // With a display: the main window, made after the controller's create steps. None keeps the
    // command line's road.
    std::function<std::unique_ptr<IProgramWindow>(TFSyncMain&)> MakeMainWindow;
};

// Carries out the pre-actions named in Params (the parameters without the program name); true
// when the process must end now.
bool RunPreActions(const QStringList& Params, const TAppHooks& Hooks);

void UninstallProgram(const QStringList& Params, const TAppHooks& Hooks);
void StopBackgroundScheduler(const QStringList& Params, const TAppHooks& Hooks);
// Every value of the current user's settings key, then the key.
void DeleteProgramSettingsKey();

// While it lives, the run threads of this process build their profiles as the program's profile
// class: Factory, or a plain tProfile without one. The main block keeps one for its whole run.
class TRunThreadProfiles {
public:
    explicit TRunThreadProfiles(TProfileFactory Factory = nullptr);
    ~TRunThreadProfiles();
    TRunThreadProfiles(const TRunThreadProfiles&) = delete;
    TRunThreadProfiles& operator=(const TRunThreadProfiles&) = delete;
};

// The main block; returns the exit status.
int QuorvantaMain(int argc, char** argv, const TAppHooks& Hooks);
