// The main window of the program as a controller without a display: it keeps the state and the
// start-up, configuration, command-line and verb operations of the window and shows what the window
// would show through the question host (standard error in this program). It is created once by
// the main block, its create and show steps run once, and the deferred work (the profile verbs)
// follows; the program then ends with the exit status the steps decided.
//
// Everything here runs on the GUI thread.
#pragma once

#include "app/app_profile.h"
#include "app/main_pipe.h"
#include "app/main_window_links.h"
#include "app/profile_settings_form.h"

#include "foundation/date_time.h"
#include "foundation/settings_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class TStderrQuestionHost;

// Build number and version text of this program.
constexpr int BuildNumber = 72;
extern const QString VersionText;  // "6 Beta 72"

// Exit statuses of the program.
enum TExitStatus { exitDone = 0, exitVerbFailed = 1, exitNothingDone = 2 };

// Program-wide switches the command line sets for the runs of this process.
struct TCommandLineSwitches {
    QString LeftPathOverride;
    QString RightPathOverride;
    bool CheckPasswordOnly = false;
    bool NoDemangle = false;
    bool ChooseSubfolders = false;
    bool JobRunner = false;
    bool NoProfileListUpdates = false;
};
TCommandLineSwitches& CommandLineSwitches();

// The GUI timing log ("/GUITIMING"): open, and one line appended.
bool OpenGUITimingLog(const QString& FileName);
bool GUITimingLogOpen();
void GUITimingLog(const QByteArray& Line);
void CloseGUITimingLog();

// Opens FileName for writing, truncated, refusing a symbolic link and a file of another owner;
// -1 when it cannot (new files get mode 0600).
int OpenOwnFileForWriting(const QString& FileName);

class TFSyncMain {
public:
    TFSyncMain(QStringList Params, TProfileFactory Factory, std::shared_ptr<IMainPipeClient> Pipe);
    virtual ~TFSyncMain();
    TFSyncMain(const TFSyncMain&) = delete;
    TFSyncMain& operator=(const TFSyncMain&) = delete;

    // ---- Create, show, deferred work, destroy
    void FormCreate();
    void FormShow();
    // The work left after the show steps: the profile verb, else the version line.
    void DeferredStart();
    void FormDestroy();
    // What the program exits with.
    int ExitStatus() const { return FExitStatus; }

    void CommonFormCreate();
    void CommonFormShow();

    // ---- Shell contract (the bound window acts; without one they do nothing)
    void DisableMenu() {
        if (View) View->DisableMenu();
    }
    void EnableMenu() {
        if (View) View->EnableMenu();
    }
    void MakeProgramVisible(bool UpdateList) {
        if (View) View->MakeProgramVisible(UpdateList);
    }
    // The window bound to this controller and the scheduler it hosts (not owned; none without).
    IMainWindowView* View = nullptr;
    IMainScheduler* Scheduler = nullptr;
    // Asks once a day about backups that need an integrity check; the answer is stored as
    // "SyntheticStatus".
    void HandleSyntheticWarning(bool needsynthetic, bool needautoresume);
    bool CP(const QString& CPText);
    bool CPMain(const QString& MainText);
    bool CPError(const void* Address, const QString& Msg);

    // ---- Configuration location and opening
    void OpenINIFile(bool JustDetectPath);
    void CheckIfNeedToSwitchINI(bool EvenIfProfilesFound, bool DontAsk);
    void CheckIfPrefsReadOnly();
    void TryUpdateIniFile();
    void FindWriteableINIPath(bool MayExist);
    void CopySettingsToNewINIFile(const QString& SourceINI, const QString& DestINI);
    void MakeINIBackupFile();
    static QString NewPrefsLocationItemIndexToChar(int Index);
    static int CharToNewPrefsLocationItemIndex(const QString& Code);
    // The registry configuration as INI lines (section lines and name=value lines).
    virtual void GetQarnRegistryStrings(TAnsiStrings& Strings);

    // ---- Global settings
    void ReadConfiguration(bool CanChangeWizardMode);
    void ProcessBufSize(const QString& SizeText);
    void ProcessMemSize(const QString& SizeText, bool IncreaseForV5);
    void SetCPUAffinity();
    void ReadBalloonConfig() {}

    // ---- Command line
    void ProcessParameters();
    void AddRunProfile(const QString& Name);
    void ProcessRunProfiles();
    void ProcessProfileVerb();
    void StartIndyLogging();

    // ---- Program password
    void CheckProgramPassword();

    // ---- Profile-list notification
    void QarnCommandUpdateProfileList(bool WaitUntilSent);

    // ---- Running profiles
    // The names of the stored profiles, as stored.
    QStringList StoredProfileNames();
    // Removes the database of a deleted profile unless another stored profile uses the same one.
    void ForgetDatabaseOf(const tProfile& Gone);
    // The profile to run: what the profile editor holds when one is installed (outside Wizard
    // Mode), else CurrentProfileName read from the store; none when it is not stored.
    std::unique_ptr<tProfile> MakeCurrentProfile();
    // Runs CurrentProfileName (or only verifies it, or only shows its summary); true when no error
    // occurred. RunReturned tells what Run answered (false also when it raised or did not start).
    bool RunIt(bool ForceUnattended, bool VerifyOnly, bool SummaryOnly, bool NoFatalMessages, bool CanRunDisabled,
               bool& bUserHasClickedSkipOrAbort, bool WithPreview);
    // A new profile object of the program's class named Name (not read yet).
    std::unique_ptr<tProfile> NewProfile(const QString& Name) { return FFactory(Name); }
    // The next run identifier of a run started in this window: the counter's low 32 bits, which
    // must stay a non-negative number (ERangeError beyond). Any thread.
    int NextGUIRunID();
    // Stops the profile RunIt runs now; false when none runs.
    bool StopRunningProfile();
    // How a profile starts on a run thread (the run-thread starter unless replaced).
    std::function<bool(const QString& Name, bool ManualStart, int RunID)> StartProfileInThreadHook;
    bool RunReturned = false;
    // The hook through which a command "RUN PROFILE name" runs a profile.
    bool RunProfileByName(const QString& WhichOne);
    // The profiles named by "/RUN=" and "/RUNX=", one after another, after the show steps.
    void RunCommandLineProfiles();

    // ---- State (names as the window has them)
    QStringList Params;  // the parameters without the program name
    int64_t GUIRunIDCounter = 0;
    bool CloseAppNow = false;
    bool GotFTPProfiles = false;
    bool InFormShow = false;
    bool FormShowDone = false;
    bool SilentChange = false;
    bool NTServiceCapable = false;
    bool CommunicationOK = false;
    bool DoNotStorePrefsUponExit = false;
    bool INIFileWrittenToDuringEnumeration = false;
    bool WizardMode = false;
    QStringList CountingParentFoldersTakesTooLong;
    QStringList ForShutDownProfiles;
    QStringList ForStartupProfiles;
    QStringList RealtimeFolders;
    QString CurrentProfileName;
    QByteArray CurrentProfileOptString;
    TDateTime LastRunStorage = 0;
    TDateTime LastSuccessStorage = 0;
    TDateTime LastCPTime = 0;
    double lastsyntheticwarning = 0;
    bool RememberedAppVisible = false;
    bool MainFormVis = false;
    QString StatusBarText = QStringLiteral(" Using configuration file:");
    QString IniFileLocationLabel;

    // Command-line fields.
    bool parAutoStart = false, parStartTimer = false, parRunMinimize = false;
    QString parIniFile, parImportFile, parLogPath, parLogFile, parChangeProfile, parRealTimeFile,
        parExportRightPaths;
    QStringList parRunProfiles;  // sorted, case-insensitive, without duplicates
    bool parRunProfile = false, parShutdown = false, parOnlyResults = false, parQuitIfNoINI = false,
         parNoErrorMessage = false, parNoTrayIcon = false, parGlobalManualStart = false, parIndyLogging = false,
         parAskPasswords = false, parInstallService = false, parInstallScheduler = false, parUpdate = false,
         SaveGlobalBrandingConfig = false;
    int parRunProfileIndex = 0;
    // Profiles were named on the command line ("/RUN=", "/RUNX="), whatever the show steps found.
    bool RunProfilesRequested = false;
    // The process ends once DeferredStart returns (the command line's road, with no window): its
    // last command-line run is the last work of the process.
    bool EndsAfterDeferredStart = false;
    bool parAdd = false, parRun = false, parDelete = false, parChange = false, parRename = false, parVerb = false;
    // Where the verb stands among Params (-1 for none), and the parameters that are the program's
    // own switches ("/INI=", "/U", ...), which a verb never takes as profile settings.
    int VerbIndex = -1;
    QList<int> ProgramSwitchIndexes;
    // The words after the verb that are no switches: the profile names of DELETE, RENAME, CHANGE.
    QStringList VerbWords() const;
    bool GUITiming = false;

    // Configuration.
    QString PrefsCode;
    int PrefsRadioIndex = 0;
    bool ProtectEditingProfiles = false;
    bool ProtectStartingProgram = false;
    QString ProgramPassword;

    // Global settings.
    bool UseWindowsAPI = false;
    bool NeverSplitJobs = false;
    int ThreadPriority = 3;
    int GlobalSettings = 0;
    QString RemoteEditingPassword;
    QString RsyncPath;
    QString SUO;
    int32_t BufSize = 1024;
    int64_t MemSize = 0;
    int64_t EffectiveMemoryLimit = 0;
    uint32_t LogOptCode = 3;
    uint64_t EmailOptions = 2;
    QByteArray GlobalExcludeMasks, NotToZipMasks, NotForPartialMasks;
    int64_t MinPartialSize = 524288;
    int64_t S3PartSize = 536870912;
    QString TempPath;
    int iKeepMaxLogFiles = 50;
    int iLogRealtimeStatusMinutes = -1;
    int iRealtimeKeepAliveSeconds = -1;
    int iMaxThreads = 20;
    int iSeparateProcesses = 3;
    int iShutdownWait = 300;
    QString LogPath;
    QString DiffTool;
    QString DatabasePath;

    // ---- The profile settings dialog: the dialog itself (installed by the window library, not
    // owned), the settings its sub-dialogs edit instead of its own controls, and its state flags.
    IProfileSettingsForm* ProfileSettingsForm = nullptr;
    bool CanLaunchSubdialog = true;
    int LastAdjustValue = 0;
    bool SchedTimeChangedManually = false;
    bool ModifiedFlag = false;
    bool WizardIsEditing = false;
    QString LeftPresetBasePath, RightPresetBasePath;
    QString LFTPCredentials, RFTPCredentials;
    TFTPSettings LFTPSettingsStorage{}, RFTPSettingsStorage{};
    QString StoreHiddenPrefixR;
    QByteArray ExternalToolStorage;
    QString ExternalToolVar1Storage, ExternalToolVar2Storage, ExternalToolVar3Storage, ExternalToolVar4Storage,
        ExternalToolVar5Storage, ExternalToolVar6Storage;
    int32_t ExternalToolMaxParallelStorage = 0;
    QString StoreMoveDeletedFilesIntoFolderL, StoreMoveDeletedFilesIntoFolderR;
    QString StoreExecuteBefore, StoreExecuteAfter;
    QString StoreIntermediateRightPath;
    bool storeContinueAfterInterimIncomplete = false;
    QString StoreFolderMasks;
    bool storeScanWholeTreeForFolderMasks = false, storeIncludeAllSubfoldersOfMatchingFolders = false;
    QString StoreRestrictions;
    bool storeRestrictLeftToRight = false, storeRestrictRightToLeft = false;
    char StoreLeftDriveCheckedForUSB = 0, StoreRightDriveCheckedForUSB = 0;
    bool storeDatabaseMustBeOutdated = false;
    bool storeSpecifyVSSWriters = false;
    QString storeVSSWriters;
    bool StoreUseRemoteUnzipService = false;
    QString StoreDifferentRemoteServiceFolderL, StoreDifferentRemoteServiceFolderR;
    QString StoreLocalRemoteServiceFolderL, StoreLocalRemoteServiceFolderR;
    QString storeRunAsUser, storeRunAsDomain, storeRunAsPassword;
    bool storeHTMLParseAll = true, storeHTMLDownloadIndexPages = true;
    int32_t storeHTMLParseLimit = 1000;
    bool storeHTMLHEAD = true, storeHTMLPreciseData = true, storeHTMLPreferLocalCopy = false,
         storeHTMLAssumeLocalFilesExist = true, storeHTMLAvoidDynamic = true;
    TLinkAction storeHTMLAboveBaseFolder = laIgnore, storeHTMLOtherDomains = laIgnore;
    TSSHOptions StoreSSHOpt{};
    QString CurrentBaseFolderSelections;
    bool StoreLeftFolderSelExcludesBasePath = false, StoreRightFolderSelExcludesBasePath = false;
    // The options string of the profile last shown: the stored settings the dialog has no control
    // or storage field for start from it when the dialog is read back (empty for a new profile).
    QByteArray StoreUnshownSettings;

protected:
    TProfileFactory FFactory;
    std::shared_ptr<IMainPipeClient> FPipe;
    int FExitStatus = exitDone;

    void SetExitStatus(int Status);
    void AppendReadOnlyNotice();
    void ProcessProfileVerbInner();
    // Show steps 16 and 17: the profiles named on the command line are looked up.
    void FindCommandLineProfiles();
};

// The one main window while it exists.
TFSyncMain* FSyncMain();
