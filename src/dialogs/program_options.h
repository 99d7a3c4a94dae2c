// "Program Settings": the program-wide settings on nine pages (where the configuration lives,
// scheduler start-up, logs, notification e-mail, miscellaneous run options, performance limits,
// global masks, rsync and S3, the file-list database server). The dialog is made once and lives as
// long as the program; its controls double as the program-wide store of several values, which the
// main window reads (buffer and memory size, log folder, auto-start choice, e-mail options).
//
// Most settings are written to section "Main" as soon as their control changes (unless the main
// window fills controls by code, SilentChange); the rest when the dialog closes. What the main
// window does around the dialog (moving, exporting and merging the configuration, storing its
// general settings, the e-mail options word) it offers through IProgramOptionsHost.
//
// GUI thread only. Failure contract: nothing raises; non-numeric input falls back to the defaults
// named beside the fields, the reporting interval and the S3 part size are clamped silently.
#pragma once

#include "ui/base_form.h"

#include <QString>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TFSyncMain;
class TFOptions;
class TRadioGroup;

// The main window's operations the dialog calls. The defaults do what a window-less host can:
// nothing for the configuration moves, the e-mail options word from the dialog's own controls.
class IProgramOptionsHost {
public:
    virtual ~IProgramOptionsHost() = default;
    // The configuration location choice was clicked (the dialog is visible).
    virtual void rgPrefsLocationClick() {}
    virtual void btSavePrefsClick() {}
    virtual void btLoadPrefsClick() {}
    // The number of simultaneous jobs changed; stores "SeparateProcesses".
    virtual void cbSeparateProcessClick(int MaxSimultaneous);
    // The auto-start choice changed; Item 1 is "Auto-Start At Desktop Log-In ON".
    virtual void AutostartChoiceChanged(int Item) { (void)Item; }
    // Stores the window's general settings (the dialog's part of them among others).
    virtual void StoreGeneralPrefs() {}
    // Collects the dialog's e-mail controls into the options word (and the window's fields).
    virtual uint64_t GetEmailOptFromForm(TFOptions& Form);
};

// A radio group with a caption: the items are radio buttons, ItemIndex the checked one (-1 none).
class TRadioGroup : public QWidget {
public:
    TRadioGroup(const QString& Name, const QString& Caption, const QStringList& Items, QWidget* Parent);
    int ItemIndex() const;
    void SetItemIndex(int Index);
    QRadioButton* Item(int Index) const { return FButtons.value(Index); }
    int Count() const { return int(FButtons.size()); }
    QGroupBox* Box = nullptr;
    // Called after a click of an item (not when code sets the index).
    std::function<void()> OnClick;

private:
    QList<QRadioButton*> FButtons;
};

class TFOptions : public tZQForm {
public:
    TFOptions(TFSyncMain& Main, IProgramOptionsHost* Host, QWidget* Parent = nullptr);
    ~TFOptions() override;

    TFSyncMain& Main;
    IProgramOptionsHost* Host;

    // ---- Seams: the file and folder choosers, the opener of links and folders, and the sending of
    // the progress interval to the other instances. An empty answer of a chooser is Cancel.
    std::function<QString(const QString& Title, const QString& StartFolder)> ChooseFolder;
    std::function<QString(const QString& Title, const QString& StartFolder, const QString& Preselected)> ChooseFile;
    std::function<void(const QString& Target)> OpenInShell;
    std::function<void(int Seconds)> SendProgressInterval;
    // Shows the e-mail settings dialog modally (the program's TFSyncEmail rules).
    std::function<void()> ShowEmailSettings;

    QTabWidget* ElPageControl1;
    QPushButton* btClose;

    // ---- Prefs
    QWidget* tsPrefs;
    TRadioGroup* rgNewPrefsLocation;
    QLabel* lbIniFileLocation;
    QPushButton *btSelectINI, *btSavePrefs, *btLoadPrefs;
    // ---- Startup
    QWidget* tsStartup;
    QComboBox* cbAutostart;
    QCheckBox* cbSchedulerIdleTime;
    QLineEdit* edSchedulerIdleTime;
    QLabel* lbSchedulerIdle;
    QCheckBox* cbShowTips;
    // ---- Logs
    QWidget* tsLogs;
    TRadioGroup* rgLogging;
    QCheckBox *cbAbbreviatedLogs, *cbLogTiming, *cbLogFTP, *cbDetailedVestrel, *cbDetailedFileList,
        *cbDetailedSecurity, *cbLogTimestamps, *cbLogShares, *cbSyntheticDetails, *cbLogTimingDetails,
        *cbDeleteNothingToDoLogs;
    QLineEdit* edLogPath;
    QPushButton* btBrowseLogPath;
    QLabel* hllLogPath;
    QCheckBox* cbKeepLogFiles;
    QLineEdit* edKeepLogFiles;
    QLabel* lbPerProfile;
    QCheckBox* cbLogRealtimeStatus;
    QLineEdit* edLogRealtimeStatus;
    QLabel* lbLogRealtimeStatus;
    // ---- Notify
    QWidget* tsEmail;
    QGroupBox* cbEmail;
    QCheckBox *cbScheduledEmail, *cbManualEmail, *cbEmailLogfile, *cbEmailEmpty, *cbEmailOnlyWhenError,
        *cbEmailWhenFileReplaced, *cbEmailConflict, *cbIncludeCopiedFiles, *cbNoEmailIfVolumeMissing,
        *cbEmailFilteredItems, *cbNoEmailIfRerunSucceeds;
    QComboBox* cbEmailModeForRetries;
    QCheckBox* cbDigests;
    QComboBox* cbDigestInterval;
    QLabel* lbFirstDigest;
    QDateTimeEdit* dtFirstDigest;
    QCheckBox* cbErrorsNotInDigest;
    QCheckBox* cbDailySummary;
    QDateTimeEdit* dtDailySummary;
    QCheckBox* cbHTMLEmails;
    QPushButton *btEmailSettings, *btSendSummaryNow;
    // ---- Misc
    QWidget* tsMisc;
    QLineEdit* edShutdownWait;
    QCheckBox *cbVSSAccount, *cbStartBackgroundJobsViaService, *cbRemoteEditing;
    QLineEdit *edRemotePassword, *edRemoteConfirm;
    QLabel *Label5, *Label6;
    QLineEdit* edDiffTool;
    QPushButton* btBrowseDiffTool;
    QLineEdit* edTempPath;
    QPushButton* btBrowseTemp;
    QCheckBox* cbFailIfRemoteListingFails;
    QCheckBox* cbRealTimeKeepAlive;
    QLineEdit* edRealTimeKeepAliveSeconds;
    QLabel* lbRealTimeKeepAlive;
    QCheckBox* cbSchedulerCanPromptForVolumes;
    // ---- Advanced
    QWidget* tsAdvanced;
    QLineEdit *edBufSize, *edMemSize;
    QCheckBox *cbUseWindowsAPI, *cbNeverSplitJobs;
    QLineEdit *edMaxThreads, *edMaxSimultaneous, *edReportingInterval;
    QCheckBox *cbIgnoreWeekdays, *cbNeverShareDatabase, *cbForceSeparateMonitors;
    QCheckBox *cbCPU0, *cbCPU1, *cbCPU2, *cbCPU3;
    QComboBox* cbThreadPriority;
    QCheckBox* cbGlobalSpeedLimit;
    QLineEdit* edGlobalSpeedLimit;
    QLabel* lbGlobalSpeedLimit;
    QPushButton* btResetKnownCerts;
    // ---- Types, Limits
    QWidget* tsTypesAndLimits;
    QPlainTextEdit *edGlobalExcludeMasks, *edNotToZipMasks, *edNotForPartialMasks;
    QLineEdit* edMinPartialSize;
    QRadioButton *rbGlobalMasksDontCopy, *rbGlobalMasksIgnoreTotally;
    // ---- Rsync, S3
    QWidget* rsRsync;
    QLineEdit* edRsyncPath;
    QPushButton *btRsyncPath, *btRsyncDownload;
    QLineEdit* edS3PartSize;
    // ---- Database
    QWidget* tsDatabase;
    QLineEdit* edDatabasePath;
    QPushButton* btDatabasePath;
    TRadioGroup* rgDatabaseType;
    QLabel *lbServerAddress, *lbServerPassword, *lbServerUsername;
    QLineEdit *edServerAddress, *edServerPassword, *edServerUsername;
    QPushButton* btDownloadFirebird;

    // ---- Handlers
    void FormShow();
    // False keeps the dialog open (the remote-editing passwords differ); nothing is saved then.
    bool FormClose();
    void btSelectINIClick();
    void cbAutostartChange();
    void cbSchedulerIdleTimeClick();
    void rgLoggingClick();
    void edLogPathExit();
    void btBrowseLogPathClick();
    void hllLogPathClick();
    void cbKeepLogFilesClick();
    void cbLogRealtimeStatusClick();
    void EmailDependencies();
    void cbHTMLEmailsClick();
    void btEmailSettingsClick();
    void btSendSummaryNowClick();
    void edShutdownWaitChange();
    void cbStartBackgroundJobsViaServiceClick();
    void cbRemoteEditingClick();
    void edDiffToolExit();
    void btBrowseDiffToolClick();
    void edTempPathExit();
    void btBrowseTempClick();
    void cbFailIfRemoteListingFailsClick();
    void cbRealTimeKeepAliveClick();
    void edBufSizeChange();
    void edMemSizeChange();
    void cbUseWindowsAPIClick();
    void cbNeverSplitJobsClick();
    void edMaxThreadsChange();
    void edMaxSimultaneousChange();
    void edReportingIntervalChange();
    void cbIgnoreWeekdaysClick();
    void cbNeverShareDatabaseClick();
    void cbForceSeparateMonitorsClick();
    void cbCPUClick();
    void cbThreadPriorityClick();
    void cbGlobalSpeedLimitClick();
    void btResetKnownCertsClick();
    void rbGlobalMasksClick();
    void edRsyncPathExit();
    void btRsyncPathClick();
    void btRsyncDownloadClick();
    void edDatabasePathExit();
    void btDatabasePathClick();
    void rgDatabaseTypeClick();
    void btDownloadFirebirdClick();

    // The "Logging" word the log page shows.
    uint32_t LoggingCode() const;
    // The "GlobalSettings" bits the dialog's boxes hold (remote editing as the program has it).
    int GlobalSettingsBits() const;
    // The addresses the two download buttons open.
    static const QString RsyncDownloadAddress;
    static const QString FirebirdDownloadAddress;

    // The numeric rules of the fields, for the callers that store the same values.
    static int ReportingIntervalOf(const QString& Text);
    static int64_t S3PartSizeOf(const QString& Text);
    static int64_t MinPartialSizeOf(const QString& Text);
    static int ThreadPriorityOf(int ItemIndex);
    static uint32_t CPUAffinityOf(bool Cpu0, bool Cpu1, bool Cpu2, bool Cpu3);

    // The options word of the e-mail controls (times rounded to whole minutes, 11 bits each), and
    // the controls set from a word.
    uint64_t EmailOptionsWord() const;
    void SetEmailOptionsWord(uint64_t Options);

protected:
    void showEvent(QShowEvent* Event) override;
    void done(int Result) override;

private:
    void makePrefsPage();
    void makeStartupPage();
    void makeLogsPage();
    void makeEmailPage();
    void makeMiscPage();
    void makeAdvancedPage();
    void makeTypesPage();
    void makeRsyncPage();
    void makeDatabasePage();
    bool silent() const;
    void writeMain(const QString& Name, const QString& Value) const;
    void setGlobalBit(int Bit, bool On);
};
