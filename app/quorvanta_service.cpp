// The companion program: a job process that runs one profile and reports to the hub, and later
// the background scheduler and the service. It has no windows and links no GUI library.
#include "app/app_profile.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "backends/builtin_backends.h"
#include "foundation/basics.h"
#include "foundation/question_host.h"
#include "platform/file_names.h"
#include "scheduler/companion.h"
#include "scheduler/companion_unit.h"

#include <QCoreApplication>

namespace {

int runJob(const TCompanionSwitches& Switches) {
    // The shared command line opens the configuration ("/INI=") and finds the stored profile.
    TFSyncMain main(Switches.ShellParams,
                    [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); }, nullptr);
    main.FormCreate();
    main.FormShow();
    if (main.CloseAppNow || main.parRunProfiles.isEmpty()) {
        // The end is still reported, so that the starter does not wait for this run.
        return RunCompanionJob({Switches.ProfileName, Switches.RunID, Switches.ManualStart, Switches.RealtimeFile, {}},
                               [](const QString&) { return std::unique_ptr<tSyncProfileRun>(); });
    }
    TCompanionJob job;
    job.ProfileName = main.parRunProfiles.first();
    job.RunID = Switches.RunID;
    job.ManualStart = Switches.ManualStart;
    job.RealtimeFile = Switches.RealtimeFile;
    const int status = RunCompanionJob(
        job, [](const QString& Name) -> std::unique_ptr<tSyncProfileRun> { return std::make_unique<tProfile>(nullptr, Name); });
    main.FormDestroy();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    MarkGuiThread();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvanta"));
    QStringList params;
    for (int i = 1; i < argc; ++i) params << fsname::Decode(argv[i]);
    const TCompanionSwitches switches = ParseCompanionSwitches(params);

    TStderrQuestionHost host;
    host.Silent = !switches.Show;
    SetQuestionHost(&host);
    SetShellOutput(&host);
    RegisterBuiltInBackends();

    int status = companionJobNotRun;
    switch (switches.Mode) {
    case TCompanionMode::Job: {
        TCompanionHub hub;
        status = runJob(switches);
        break;
    }
    case TCompanionMode::Install:
    case TCompanionMode::Uninstall: {
        QString error;
        const bool done = switches.Mode == TCompanionMode::Install
                              ? InstallServiceUnit(QCoreApplication::applicationDirPath(), switches.User,
                                                   TServiceUnitPlaces(), error)
                              : UninstallServiceUnit(TServiceUnitPlaces(), error);
        if (!done) {
            host.Silent = switches.Silent;
            host.Show(error);
        }
        status = done ? 0 : 1;
        break;
    }
    default:
        host.Silent = false;
        host.Show(QStringLiteral("quorvanta-service: nothing to do with these parameters."));
        break;
    }
    SetShellOutput(nullptr);
    SetQuestionHost(nullptr);
    return status;
}
