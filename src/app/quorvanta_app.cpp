#include "app/quorvanta_app.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/instance_door.h"
#include "foundation/program_texts.h"

#include "app/autostart.h"
#include "app/profile_import_export.h"
#include "app/stderr_question_host.h"
#include "app/sync_main.h"
#include "scheduler/main_pipe_client.h"
#include "scheduler/run_thread.h"
#include "scheduler/sync_comm.h"
#include "backends/builtin_backends.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/config_locations.h"
#include "foundation/localization.h"
#include "foundation/message_helpers.h"
#include "foundation/multi_com.h"
#include "foundation/protocol_log.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_ini_save.h"
#include "profile/timer_log.h"
#include "platform/file_names.h"
#include "platform/named_mutex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <optional>

#include <unistd.h>

namespace {

QString appProductName() { return AppState().ProductNameText(); }

bool HasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

// The settings key of this program: the pre-actions run before the main window sets it, and their
// values must land where the program reads them later.
void UseProgramSettingsKey() { SetSettingsRegKey(QStringLiteral("Software\\") + ProductFolderName); }

std::shared_ptr<IMainPipeClient> newPipe(const TAppHooks& Hooks) {
    std::shared_ptr<IMainPipeClient> pipe = Hooks.MainPipe ? Hooks.MainPipe() : nullptr;
    if (!pipe) pipe = std::make_shared<TSchedulerMainPipeClient>();
    return pipe;
}

TProfileFactory factoryOf(const TAppHooks& Hooks) {
    if (Hooks.ProfileFactory) return Hooks.ProfileFactory;
    return [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); };
}

// Removes the files of Folder (not its subfolders) and then the folder when it is empty.
void removeFilesAndFolder(const QString& Folder) {
    QDir dir(Folder);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) QFile::remove(f.absoluteFilePath());
    ::rmdir(fsname::Encode(Folder).constData());
}

// The main window as the scheduler pipes see it. The window program's own scheduler comes later;
// until then the external scheduler is the one in use.
class TMainWindowForPipes : public ISyncMainWindow {
public:
    explicit TMainWindowForPipes(TFSyncMain& Main) : FMain(Main) {
        SetSyncMainWindow(this);
        // A profile sent through a pipe is the stored one, exported into the sender's own file.
        SetProfileIniExporter([&Main](const QByteArray& NameUTF8, const QString& FileName) {
            return DoExportProfiles(Main, nullptr, false, QString::fromUtf8(NameUTF8), FileName, false);
        });
    }
    ~TMainWindowForPipes() override {
        SetProfileIniExporter(nullptr);
        SetSyncMainWindow(nullptr);
    }
    bool NTServiceCapable() const override { return FMain.NTServiceCapable; }
    bool UseInternalScheduler() const override { return false; }
    ISyncScheduler* Scheduler() override { return nullptr; }
    bool GUITiming() const override { return FMain.GUITiming && GUITimingLogOpen(); }
    void GUITimingLog(const QByteArray& Line) override { ::GUITimingLog(Line); }

private:
    TFSyncMain& FMain;
};

// Makes the process's hub for the main window's lifetime and takes it away afterwards.
class TProcessHub {
public:
    TProcessHub() {
        TdmMultiCom::SetLogSink([](int Level, const QString& Text) {
            if (TimerLogLevel >= Level) TimerLog(Text, uint8_t(Level));
        });
        // A thread runner keeps its own tag.
        TdmMultiCom::SetRoleTagSink([](const QByteArray& Tag) {
            if (!ThreadRunnerProcess()) SetProcessRoleLabel(Tag);
        });
        SetMultiCom(&FHub);
    }
    ~TProcessHub() {
        SetMultiCom(nullptr);
        FHub.StopPipes(true);
        TdmMultiCom::SetRoleTagSink(nullptr);
        TdmMultiCom::SetLogSink(nullptr);
    }

private:
    TdmMultiCom FHub;
};

}  // namespace

TRunThreadProfiles::TRunThreadProfiles(TProfileFactory Factory) {
    if (!Factory) Factory = [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); };
    SetRunThreadProfileFactory([Factory = std::move(Factory)](const QString& Name) -> tSyncProfileRun* {
        return Factory(Name).release();
    });
}

TRunThreadProfiles::~TRunThreadProfiles() { SetRunThreadProfileFactory(nullptr); }

void DeleteProgramSettingsKey() {
    try {
        TAnsiRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        const QByteArray key = (QStringLiteral("Software\\") + ProductFolderName).toLatin1();
        if (reg.OpenKey(key, false)) {
            TAnsiStringList names;
            reg.GetValueNames(names);
            for (int i = 0; i < names.Count(); ++i) reg.DeleteValue(names.Strings(i));
            reg.CloseKey();
        }
        reg.DeleteKey(key);
    } catch (const std::exception&) {
    }
}

void UninstallProgram(const QStringList& Params, const TAppHooks& Hooks) {
    DisableBackgroundSchedulerAutostart();
    TFSyncMain main(Params, factoryOf(Hooks), newPipe(Hooks));
    main.CommonFormCreate();
    std::shared_ptr<IMainPipeClient> pipe = newPipe(Hooks);
    if (pipe->StartClient()) pipe->Send(msgEndTimerProcess, QString(), false);
    QString language = QFileInfo(ProgramFilePath()).absoluteFilePath();
    language = QFileInfo(language).path() + u'/' + QFileInfo(language).completeBaseName() + QStringLiteral(".locr");
    language.replace(QStringLiteral("Timer"), QString());
    if (QFileInfo::exists(language)) LoadLocalizationFile(language, nullptr, false);

    const int answer = QuestionHost().MessageBox(
        QStringLiteral("Would you like to also remove the saved profiles and settings?"),
        QStringLiteral("Uninstalling ") + appProductName(), MB_YESNO | MB_ICONQUESTION, IDNO);
    if (answer == IDYES) {
        DeleteProgramSettingsKey();
        const QString D = QFileInfo(ProgramFilePath()).absolutePath();
        QFile::remove(D + u'/' + appProductName() + QStringLiteral("PRO.ini"));
        QFile::remove(D + u'/' + appProductName() + QStringLiteral(".ini"));
        // Only empty folders go: whatever else the user keeps there stays.
        removeFilesAndFolder(D + QStringLiteral("/Logs"));
        removeFilesAndFolder(D + QStringLiteral("/Database"));
        ::rmdir(fsname::Encode(D).constData());
    }
    // No service of this program is installed on this system, so there is none to stop or remove.
    main.FormDestroy();
}

void StopBackgroundScheduler(const QStringList& Params, const TAppHooks& Hooks) {
    TFSyncMain main(Params, factoryOf(Hooks), newPipe(Hooks));
    main.CommonFormCreate();
    std::shared_ptr<IMainPipeClient> pipe = newPipe(Hooks);
    bool wasRunning = pipe->StartClient() && pipe->Send(msgEndTimerProcess, QString(), true);
    const QString key = QStringLiteral("Software\\") + ProductFolderName;
    if (!wasRunning) {
        const uint32_t v = ReadRegistryDWord(key, QStringLiteral("BackgroundSchedulerRunning"), HKEY_CURRENT_USER, true);
        const uint32_t now = uint32_t(TickCount64());
        // Unsigned tick arithmetic: right after boot "now - 20 minutes" would wrap below zero.
        if (v > 0 && v != now && now - v <= 1200000u) wasRunning = true;
    }
    WriteRegistryDWord(key, QStringLiteral("BackgroundSchedulerRunning"), wasRunning ? 1 : 0, HKEY_CURRENT_USER);
    main.FormDestroy();
}

bool RunPreActions(const QStringList& Params, const TAppHooks& Hooks) {
    UseProgramSettingsKey();
    bool result = false;
    const QString first = Params.isEmpty() ? QString() : Params.first();
    if (first.compare(QStringLiteral("/UNINSTALL"), Qt::CaseInsensitive) == 0) {
        UninstallProgram(Params, Hooks);
        result = true;
    }
    if (first.compare(QStringLiteral("/STOPTIMER"), Qt::CaseInsensitive) == 0) {
        StopBackgroundScheduler(Params, Hooks);
        result = true;
    }
    if (Params.contains(QStringLiteral("/AUTOSTART"))) result = StartBackgroundScheduler();
    if (Params.contains(QStringLiteral("/AUTORUNON"))) {
        EnableBackgroundSchedulerAutostart();
        result = true;
    }
    if (Params.contains(QStringLiteral("/AUTORUNOFF"))) {
        DisableBackgroundSchedulerAutostart();
        result = true;
    }
    if (Params.size() == 3 && first == QStringLiteral("/FIXVS")) {
        FixVirtualStoreCopy(Params.at(1), Params.at(2));
        result = true;
    }
    return result;
}

namespace {
// How long a second start waits for the open window's answer before it opens a window of its own.
constexpr int SecondStartAnswerWaitMs = 10000;
}  // namespace

int QuorvantaMain(int argc, char** argv, const TAppHooks& Hooks) {
    MarkGuiThread();
    InitDebugCheckpointsFromEnvironment();
    QStringList params;
    for (int i = 1; i < argc; ++i) params << fsname::Decode(argv[i]);

    std::optional<TStderrQuestionHost> ownHost;
    TStderrQuestionHost* host = Hooks.Host;
    if (!host) host = &ownHost.emplace();
    SetQuestionHost(host);
    SetShellOutput(host);
    // "/S" keeps every text to itself, from the first one on.
    bool unattended = false;
    for (const QString& p : params) {
        if (p.compare(QStringLiteral("/S"), Qt::CaseInsensitive) == 0) host->Silent = true;
        if (p.compare(QStringLiteral("/U"), Qt::CaseInsensitive) == 0) unattended = true;
    }
    // A person at a terminal answers the questions of an attended run there.
    host->AnswersFromTerminal = !unattended && !host->Silent && RunsOnTerminal();

    // Windows only with a display: without one the command line's host answers and no GUI
    // application object is made.
    std::unique_ptr<QCoreApplication> app;
    if (Hooks.MakeGuiApplication && HasDisplay()) app = Hooks.MakeGuiApplication(argc, argv);
    const bool withWindows = bool(app);
    std::unique_ptr<IQuestionHost> windowedHost;
    if (app) {
        if (Hooks.MakeWindowedHost) windowedHost = Hooks.MakeWindowedHost();
        if (windowedHost) SetQuestionHost(windowedHost.get());
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    RegisterBuiltInBackends();
    // The branding beside the program, before any window or controller exists.
    LoadBrandingAtStartup(QFileInfo(ProgramFilePath()).absolutePath());
    if (RunPreActions(params, Hooks)) {
        SetShellOutput(nullptr);
        SetQuestionHost(nullptr);
        return exitDone;
    }
    if (DebugCheckpoints) Checkpoint(QCoreApplication::applicationFilePath());
    QCoreApplication::setApplicationName(QStringLiteral("Quorvanta"));

    Checkpoint(QStringLiteral("Main.Create"));
    int status = exitDone;
    {
        // The hub exists before the main window and ends after it.
        TProcessHub hub;
        // Profiles started on run threads are the program's own profiles.
        TRunThreadProfiles runThreadProfiles(factoryOf(Hooks));
        TFSyncMain main(params, factoryOf(Hooks), newPipe(Hooks));
        TMainWindowForPipes forPipes(main);
        main.FormCreate();
        // One window per user and settings: a plain second start brings the open window forward
        // and ends; a start that must run beside it (command-line work, or an open window that
        // does not answer) is placed apart and says so in its status bar.
        TInstanceDoor door;
        bool raisedOther = false, placeApart = false;
        if (withWindows && Hooks.MakeMainWindow && !main.CloseAppNow) {
            const QString doorName = InstanceDoorName();
            if (IsPlainWindowStart(main)) {
                const TSecondStartOutcome outcome = OpenDoorOrRaiseFirst(door, doorName, SecondStartAnswerWaitMs);
                raisedOther = outcome == TSecondStartOutcome::Raised;
                placeApart = outcome == TSecondStartOutcome::NoAnswer;
            } else {
                placeApart = IsNamedMutexHeld(doorName + QStringLiteral(".server"));
            }
            if (placeApart) {
                Checkpoint(QStringLiteral("Another window of these settings is open: placed apart"));
                main.StatusBarText += QStringLiteral(" | Another window of this program is open with these settings; "
                                                     "this one is placed beside it.");
            }
        }
        std::unique_ptr<IProgramWindow> window;
        if (withWindows && Hooks.MakeMainWindow && !raisedOther) window = Hooks.MakeMainWindow(main);
        if (window) {
            door.OnRaise = [w = window.get()] { w->BringForward(); };
            // Closing the main window ends the message loop.
            window->FormShow();
            if (placeApart) window->PlaceApart();
            app->exec();
            Checkpoint(QStringLiteral("Main Program: Run done."));
            while (window->AutostartTimerEnabled()) {
                Checkpoint(QStringLiteral("Main Program: waiting for AutostartTimer work"));
                QCoreApplication::processEvents();
                QThread::msleep(100);
            }
        } else if (!raisedOther) {
            main.FormShow();
            main.EndsAfterDeferredStart = true;
            main.DeferredStart();
        }
        door.OnRaise = nullptr;
        if (Hooks.BeforeDestroy) Hooks.BeforeDestroy(main);
        window.reset();
        main.FormDestroy();
        status = main.ExitStatus();
    }
    Checkpoint(QStringLiteral("Main Program: done."));
    SetShellOutput(nullptr);
    SetQuestionHost(nullptr);
    return status;
}
