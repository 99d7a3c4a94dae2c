// The companion program: a job process that runs one profile and reports to the hub, and later
// the background scheduler and the service. It has no windows and links no GUI library.
#include "app/app_profile.h"
#include "exit_memory.h"
#include "app/qarn_scheduler_service.h"
#include "platform/dbus/systemd_units_dbus.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "backends/builtin_backends.h"
#include "foundation/basics.h"
#include "foundation/question_host.h"
#include "platform/file_names.h"
#include "scheduler/companion.h"
#include "scheduler/background_scheduler.h"
#include "scheduler/companion_thread_runner.h"
#include "scheduler/companion_unit.h"
#include "scheduler/run_thread.h"
#include "app/autostart.h"
#include "foundation/multi_com.h"
#include "profile/profile_ini_save.h"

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

// The thread runner (" /T"): the profile of the command line and those the hub hands over, each on
// a run thread, until 30 s after the last one.
int runThreadRunner(const TCompanionSwitches& Switches) {
    TFSyncMain main(Switches.ShellParams,
                    [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); }, nullptr);
    main.FormCreate();
    main.FormShow();
    SetRunThreadProfileFactory([](const QString& Name) -> tSyncProfileRun* { return new tProfile(nullptr, Name); });
    int status = companionJobNotRun;
    {
        TCompanionHub hub;
        TCompanionThreadRunner runner;
        hub.Hub().SetSchedulerPeer(&runner);
        TCompanionJob job;
        job.ProfileName = main.parRunProfiles.isEmpty() ? Switches.ProfileName : main.parRunProfiles.first();
        job.RunID = Switches.RunID;
        job.ManualStart = Switches.ManualStart;
        job.RealtimeFile = Switches.RealtimeFile;
        status = runner.Run(job);
        hub.Hub().SetSchedulerPeer(nullptr);
    }
    SetRunThreadProfileFactory(nullptr);
    main.FormDestroy();
    return status;
}

// The background scheduler ("/TIMERASAPP") and the service ("/SERVICE"): runs until a client
// ends it with msgEndTimerProcess.
int runScheduler(const TCompanionSwitches& Switches) {
    // The service and the job processes it starts keep their pipes and named mutexes in the folder
    // systemd makes for the service (/run/quorvanta), where the clients look for a service.
    if (Switches.Mode == TCompanionMode::Service) qputenv("XDG_RUNTIME_DIR", "/run");
    TFSyncMain main(Switches.ShellParams,
                    [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); }, nullptr);
    main.FormCreate();
    main.FormShow();
    if (main.CloseAppNow) return 1;
    // A profile a client asks for is the stored one, exported into a private file.
    SetProfileIniExporter([](const QByteArray& NameUTF8, const QString& FileName) {
        tProfile profile(nullptr, QString::fromUtf8(NameUTF8));
        return ExportStoredProfileToIniFile(profile, FileName);
    });
    // The hub this scheduler serves: its jobs report there.
    auto hub = std::make_unique<TdmMultiCom>();
    SetMultiCom(hub.get());
    int status = 0;
    {
        TBackgroundSchedulerSetup setup;
        setup.Type = Switches.Mode == TCompanionMode::Service ? stService : stBackground;
        setup.ProfileNames = [&main] { return main.StoredProfileNames(); };
        setup.NewProfile = []() -> tSyncProfileRun* { return new tProfile(nullptr, QString()); };
        setup.ReadConfiguration = [&main] { main.ReadConfiguration(false); };
        setup.GlobalSettings = [&main] { return uint32_t(main.GlobalSettings); };
        setup.RemoteEditingPassword = [&main] { return main.RemoteEditingPassword; };
        setup.ServiceProgram = ServiceProgramPath();
        setup.MaxProcesses = main.iSeparateProcesses;
        TBackgroundScheduler scheduler(std::move(setup));
        if (!scheduler.Start()) {
            status = 1;
        } else {
            status = QCoreApplication::exec();
            scheduler.Stop();
        }
    }
    hub->StopPipes(true);
    SetMultiCom(nullptr);
    SetProfileIniExporter(nullptr);
    main.FormDestroy();
    return status;
}

int companionMain(int argc, char** argv) {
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
    case TCompanionMode::ThreadRunner:
        status = runThreadRunner(switches);
        break;
    case TCompanionMode::TimerAsApp:
    case TCompanionMode::Service:
        status = runScheduler(switches);
        break;
    case TCompanionMode::Install:
    case TCompanionMode::Uninstall: {
        QString error;
        TServiceUnitPlaces places;
        places.UnitFolder = SystemdUnitFolder();
        TSystemdUnitsDBus units;
        const bool done = switches.Mode == TCompanionMode::Install
                              ? InstallServiceWithSystemd(QCoreApplication::applicationDirPath(), switches.User,
                                                          places, units, error)
                              : UninstallServiceWithSystemd(places, units, error);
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

}  // namespace

int main(int argc, char** argv) {
    const int status = companionMain(argc, argv);
    MarkProcessEnding();
    return status;
}
