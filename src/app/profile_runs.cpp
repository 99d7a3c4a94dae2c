// Running profiles from the program: the profiles named on the command line are looked up after
// the configuration is read, and then run one after another through RunIt, the road every run of
// a stored profile takes.
#include "app/stderr_question_host.h"
#include "app/sync_main.h"

#include "foundation/basics.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/process_end.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/selection_prep.h"
#include "filesystem/path_variables.h"
#include "run/sync_email.h"
#include "run/sync_profile_run.h"
#include "scheduler/run_thread.h"

#include <mutex>

#include <QDateTime>
#include <QRegularExpression>

namespace {

const QString kVolumeMissing = QStringLiteral("Could not find a volume named ");

QString notFoundWarning(const QString& Name) {
    return QStringLiteral("The profile specified on the command line, \"") + Name +
           QStringLiteral("\", was not found.\r\n\r\nPlease note that profile names are case-sensitive.\r\n\r\n"
                          "To specify profile names with spaces, use quotation marks like this:\r\n"
                          "/RUN=\"My favorite profile\"");
}

}  // namespace

void TFSyncMain::FindCommandLineProfiles() {
    RunProfilesRequested = parRunProfile;
    QString lookFor;
    if (parRunProfile) {
        ProcessRunProfiles();
        AppState().parRunProfilesEmpty = parRunProfiles.isEmpty();
        AppState().parRunProfilesCount = int(parRunProfiles.size());
        if (parRunProfiles.isEmpty()) {
            parRunProfile = false;
            AppState().parRun = false;
            if (!parNoErrorMessage) {
                MakeProgramVisible(false);
                ESCWarning(QStringLiteral("Profile not found."), false);
                parAutoStart = false;
                if (AppState().parRunAndExit)
                    AppState().parRunAndExit = false;
                else
                    CommunicationOK = FPipe->StartClient();
            }
        } else {
            lookFor = parRunProfiles.first();
        }
    } else {
        AppState().parRunProfilesEmpty = true;
        AppState().parRunProfilesCount = 0;
        lookFor = ReadSetting(QStringLiteral("CurrentProfileName"), QStringLiteral("Main"));
    }
    if (!parRunProfile) {
        CurrentProfileName = lookFor;
        return;
    }
    // Names are compared exactly: a profile stored as "backup" is not "Backup".
    if (StoredProfileNames().contains(lookFor)) {
        CurrentProfileName = lookFor;
    } else {
        ESCWarning(notFoundWarning(lookFor), false);
        parAutoStart = false;
    }
}

void TFSyncMain::RunCommandLineProfiles() {
    if (!parAutoStart || parRunProfiles.isEmpty()) return SetExitStatus(exitNothingDone);
    bool failed = false;
    const QStringList names(parRunProfiles);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        if (!StoredProfileNames().contains(name)) {
            ESCWarning(notFoundWarning(name), false);
            failed = true;
            continue;
        }
        if (View) View->ShowCurrentProfile(name);
        CurrentProfileName = name;
        bool skipOrAbort = false;
        SetLastRunOfProcess(EndsAfterDeferredStart && i == names.size() - 1);
        const bool ok = RunIt(AppState().parRunUnattended, false, false, false, true, skipOrAbort, false);
        SetLastRunOfProcess(false);
        if (!ok || !RunReturned) failed = true;
    }
    SetExitStatus(failed ? exitVerbFailed : exitDone);
}

std::unique_ptr<tProfile> TFSyncMain::MakeCurrentProfile() {
    std::unique_ptr<tProfile> profile = FFactory(CurrentProfileName);
    // With the profile editor the current profile is the one it holds, edits included. The
    // wizard's pages carry their own transfer: there the stored profile runs.
    if (ProfileSettingsForm && !WizardMode) {
        profile->ReadOptionsFromForm(nullptr);
        if (profile->Name == CurrentProfileName) return profile;
        // The editor holds another profile (the current one could not be loaded into it): never
        // run that one in its place.
        profile = FFactory(CurrentProfileName);
    }
    if (!profile->ReadFromRegistry(false, false)) return nullptr;
    return profile;
}

int TFSyncMain::NextGUIRunID() {
    static std::mutex counterLock;
    std::lock_guard<std::mutex> guard(counterLock);
    // The identifier is the counter's low 32 bits, and it must stay a non-negative number.
    if (GUIRunIDCounter + 1 > INT32_MAX) throw ERangeError(QStringLiteral("Range check error"));
    ++GUIRunIDCounter;
    return int(GUIRunIDCounter);
}

bool TFSyncMain::RunIt(bool ForceUnattended, bool VerifyOnly, bool SummaryOnly, bool NoFatalMessages,
                       bool CanRunDisabled, bool& bUserHasClickedSkipOrAbort, bool WithPreview) {
    bUserHasClickedSkipOrAbort = false;
    RunReturned = false;
    // Path variables with a list of choices ask again in every run.
    ClearPathVarChoices();
    DisableMenu();
    struct TMenuBack {
        TFSyncMain& Main;
        ~TMenuBack() { Main.EnableMenu(); }
    } menuBack{*this};

    std::unique_ptr<tProfile> profile = MakeCurrentProfile();
    if (!profile) {
        ESCWarning(notFoundWarning(CurrentProfileName), false);
        return false;
    }
    if (profile->StoredLeftPath.trimmed().isEmpty()) {
        ESCWarning(QStringLiteral("Please specify a left hand path"), false);
        return false;
    }
    if (profile->StoredRightPath.trimmed().isEmpty()) {
        ESCWarning(QStringLiteral("Please specify a right hand path"), false);
        return false;
    }

    try {
        if (VerifyOnly) {
            profile->VerifySync(false, true, nullptr);
        } else if (SummaryOnly) {
            profile->ShowSummary();
        } else {
            profile->StartedAt = LocalNow();
            // The scheduler knows which profile the window runs, for exactly the time of its Run.
            struct TRunningMark {
                IMainScheduler* S;
                TRunningMark(IMainScheduler* Sched, tSyncProfileBase* P) : S(Sched) {
                    if (S) S->SetCurrentlyRunningProfile(P);
                }
                ~TRunningMark() {
                    if (S) S->SetCurrentlyRunningProfile(nullptr);
                }
            } mark(Scheduler, profile.get());
            const int runID = NextGUIRunID();
            const bool fromScheduler = AppState().parParallel.load() && !parGlobalManualStart;
            RunReturned = profile->Run(ForceUnattended, fromScheduler, WithPreview, CanRunDisabled, runID);
        }
    } catch (const std::exception& E) {
        const QString message = ShellExceptionMessage(E);
        profile->WellRun = wrNo;
        profile->LastRunReport = QStringLiteral("ERROR: ") + message;
        profile->CheckIfNotificationsNeedToBeSent(true);
        StoreRunReport(profile->Name, profile->LastRunReport);
        if (ZQUseIniWrite.load() && ConfigWritable) FlushSettingsFile(false, false);
        if (!parNoErrorMessage && !NoFatalMessages) {
            MakeProgramVisible(false);
            if ((profile->LastErrorMsg + profile->NotStartedMsg).contains(kVolumeMissing))
                ESCWarning(message, false);
            else
                HandleUserException(E, profile.get());
        }
    }

    if (!VerifyOnly && !SummaryOnly) {
        profile->UpdateMainForm(*this);
        const bool overridden = !CommandLineSwitches().LeftPathOverride.isEmpty() ||
                                !CommandLineSwitches().RightPathOverride.isEmpty() ||
                                !InclusionMaskOverride().isEmpty();
        if (ZQUseIniWrite.load() && ConfigWritable && !overridden) FlushSettingsFile(true, false);
    }

    if (profile->ErrorShouldBeShown() && !profile->LastErrorMsg.contains(kVolumeMissing)) {
        MakeProgramVisible(false);
        // Where inside the program a failure arose (its checkpoint trail) is for the log only.
        static const QRegularExpression trail(QStringLiteral("\\s*Checkpoints:[^\r\n]*"));
        QString text = QStringLiteral("The following message is available from the profile run:\r\n\r\n") +
                       QString(profile->LastErrorMsg).remove(trail) + QStringLiteral("\r\n") + profile->NotStartedMsg;
        if (parRunProfile)
            text += QStringLiteral("\r\n\r\nThis message can be avoided by adding the /S command line parameter "
                                   "(/S=silent).");
        ESCWarning(text, false);
    }

    const bool result = !profile->ErrorHasOccurred();
    bUserHasClickedSkipOrAbort = profile->UserHasClickedSkipOrAbort;
    profile.reset();
    CommandLineSwitches().LeftPathOverride.clear();
    CommandLineSwitches().RightPathOverride.clear();
    AppState().SetPathOverrides(QString(), QString());
    SetMaskOverrides(QString(), ExclusionMaskOverride());
    SyncEmail().CheckIfNeedToSendDigest(LocalNow(), false, false, false);
    return result;
}

bool TFSyncMain::RunProfileByName(const QString& WhichOne) {
    // A "before" command runs while its own profile holds the window's road, and another thread
    // must not touch the window: both start the profile on a run thread instead.
    if (!IsGuiThread || FSyncMain() != this || RunningBeforeCommand) {
        const int runID = NextGUIRunID();
        if (StartProfileInThreadHook) StartProfileInThreadHook(WhichOne, true, runID);
        else StartProfileInThread(WhichOne, true, runID);
        return true;
    }
    const QString remembered = CurrentProfileName;
    // The editor takes the profile; one that could not be loaded is still the one asked for.
    if (View) View->ShowCurrentProfile(WhichOne);
    CurrentProfileName = WhichOne;
    bool skipOrAbort = false;
    const bool result = RunIt(true, false, false, false, true, skipOrAbort, false);
    CurrentProfileName = remembered;
    return result;
}

bool TFSyncMain::StopRunningProfile() {
    tSyncProfileBase* running = Scheduler ? Scheduler->CurrentlyRunningProfile() : nullptr;
    if (!running) return false;
    if (auto* run = dynamic_cast<tSyncProfileRun*>(running)) {
        run->FullAbort = 1;
        // The copying status window's aborting flag, then both folder walkers.
        run->NotifyAborting();
        run->NotifyTraversersAborting();
    }
    if (TFProgress* progress = FProgress()) {
        progress->SetCanceling(true);
        progress->SetSkipping(true);
    }
    return true;
}
