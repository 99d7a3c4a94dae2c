// tProfile: the program's profile class, the last link of the profile chain. It binds a run to the
// program: every run of the shell, the RUN verb and the "/RUN=" call point is a tProfile. This
// program has no windows, so every hook behaves as the window host does off the GUI thread: what
// needs no window stays (progress messages to the other instances, the status text, the run-log
// header and notification block, the log clean-up after the preview, the reset of the e-mail flag),
// everything else does nothing and answers none, false or 0.
//
// Threads: a tProfile runs on the thread that runs the profile (the GUI thread, or a run thread);
// its hooks may be called from copier threads too. The progress bookkeeping belongs to the profile
// thread.
//
// Failure contract: hooks never raise, except EnquireBufSize for a buffer setting beyond 32 bits
// (ERangeError).
#pragma once

#include "app/profile_windows.h"
#include "database/sync_database.h"
#include "run/windowless_run_host.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class TFSyncMain;

class tProfile : public TWindowlessRunHost<tSyncProfileRun> {
public:
    explicit tProfile(tSyncMainFormBase* _FMainForm);
    tProfile(tSyncMainFormBase* _FMainForm, const QString& n);
    ~tProfile() override;

    // ---- Fields of this class
    // The pending-errors list handed out by NotifyStartPass, owned here until the next pass.
    std::unique_ptr<QStringList> ListToFree;
    // The last total byte position accepted by NotifyUpdateTotalCopyingProgress.
    int64_t LastTotalProgress = 0;
    // The last progress text sent to the other instances, and when (local time).
    QString LastMultiProgressString;
    TDateTime LastProgressSentAt = 0;

    void InitFromConstructor();
    // A new profile of this class with the same main window; the caller owns it.
    tSyncProfileRun* CreateNewProfile() override;
    // A fresh run: the inherited reset, then a new database object owned by this profile.
    void Reset(bool KeepPrelogBuffer) override;
    void FreeStuff(bool KeepPrelogBuffer) override;

    // ---- The settings dialog: reached through the main window's ProfileSettingsForm; nothing is
    // read or shown when none is installed.
    void ReadOptionsFromForm(QObject* Form) override;
    void WriteOptionsToForm(QObject* Form) override;

    // ---- Operations for the forms
    // The main window keeps the last run and the last success for its editor; a destination cache
    // that has reached its refresh count starts counting again.
    void UpdateMainForm(TFSyncMain& Form);
    // The encryption-method combo of the profile dialog and the encryption level (6 to 1).
    static int32_t ComboIndexToEncryptionLevel(int32_t Index);
    static int32_t EncryptionLevelToComboIndex(int32_t Level);

    // ---- Progress hooks
    void NotifyPreparatoryStep(int32_t NumStep, int32_t TotalSteps, int64_t EntriesFound, const QString& Msg,
                               bool CancelIsSkip, bool EndOfProfile, bool CanSkip) override;
    void NotifyProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress, bool SendProgress,
                              bool SendViaMultiCom, bool SendAlways) override;
    void NotifyUpdateTotalCopyingProgress(tSyncResults* SR, int64_t Position) override;
    QStringList* NotifyStartPass() override;
    void NotifySetupCopyingStatusWindow() override;
    int32_t EnquireBufSize() override;

    // ---- Preview hooks (profile_preview_hooks.cpp): on the GUI thread with the windows object they
    // drive the preview window; elsewhere they answer as a host without windows.
    // Without a windows object the preview is built without a window, and nobody can close one
    // while it is built: true, never "no window", which would end the preview loop before its
    // first row and leave the run nothing to do. With one: the preview window exists.
    bool EnquirePreviewOK() override;
    // Frees the preview window; then, on every thread, deletes the oldest logs of this profile
    // beyond the number the program keeps.
    void NotifyReleasePreviewWindow() override;
    void NotifyCreateSyncPreviewWindow() override;
    void PopulateVisualFileList(bool DoBuildTreeData, bool KeepCopyModes) override;
    void NotifyAddShownFile(int32_t gRow, PFileListEntry Entry, bool AddLeft, bool AddRight) override;
    void NotifyDisableStartButtons() override;
    bool EnquireOnlyAdjustingMovedFiles() override;
    bool EnquireAdjustingMovedFilesOnLeftSide() override;
    bool EnquireShowingLeftToRightFiles() override;
    bool EnquireShowingRightToLeftFiles() override;
    bool EnquireShowingMovedFiles() override;
    bool EnquireShowingOnlyMovedFiles() override;
    bool EnquireShowingUnaffectedFiles() override;
    bool EnquireShowingOnlyMatchingFilenames() override;
    bool EnquireShowingOnlyOrphans() override;
    bool EnquireShowingFilesToDelete() override;
    bool EnquireShowingOnlyFilesToDelete() override;
    bool EnquireShowingOnlyUnaffectedFiles() override;
    // The counters line of the preview window from the run's counters.
    void UpdateSyncStatusStatistics();
    // The preview's tree is built fully expanded for this many shown entries at most.
    static constexpr int32_t MaxExpandedPreviewEntries = 9999;

    // ---- Log and setting hooks
    // The header block: program, version and build; the computer; the account.
    void NotifyLogHeader() override;
    bool NotifyFindWriteableLogFolder() override;
    bool EnquireLogging() override;
    QString EnquireLogPath() override;
    int32_t EnquireLogPathNameFormula() override;
    // The e-mail notification block at the end of the log.
    void NotifyLogFileAboutToClose() override;

    void DatabaseCheckpoint(const QString& text) override;

    // ---- The windows of a run on the GUI thread (profile_windows.cpp): each hook below does its
    // window part through the windows object when the program installed a maker, and keeps the
    // windowless answer otherwise and off the GUI thread.
    // The windows object, made on first use on the GUI thread; none elsewhere or without a maker.
    IProfileWindows* GuiWindows();
    std::unique_ptr<IProfileWindows> Windows;
    // This profile wrote into the shared results window (it frees it when it goes).
    bool OurFCopyingResult = false;
    // Adds the failed places to the exclusion masks (not twice; "(none)" and "(keine)" are
    // replaced); true when something was added.
    bool AddFailedWheresToExclusions();

    void NotifyCopyingFile(const QString& Filename, const QString& FullPath) override;
    void NotifyMovingFile(const QString& Path) override;
    void NotifyDeletingFile(bool ShowStatus, const QString& Path, const QString& FileName) override;
    void NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) override;
    void NotifyUpdateETA(const QString& sETA) override;
    void NotifyAborting() override;
    void NotifyInitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, int64_t ResumedAt,
                                   bool CanProcessMessages) override;
    void NotifyFromToDirectories(const QString& Left, const QString& Right) override;
    void NotifyProgressBarFileNumber(int32_t FileNumSelected) override;
    void NotifyProgressTextFileNumber(int32_t FileNumSelected) override;
    void NotifyErrorsText(const QString& msg) override;
    void NotifyShowPendingErrors() override;
    void NotifyShowDatabaseModeOffButton(bool DoShow) override;
    void NotifyUpdatePendingErrorsMemo(QStringList*& MemoLines) override;
    bool NotifyWaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) override;
    void NotifyReleaseCopyingStatusWindow() override;
    void NotifyDisableCancelButton() override;
    void NotifyCopyingCancelCaption(const QString& Caption) override;
    void NotifyFileProgressCaption(const QString& Text) override;
    bool NotifyFTPStatusCaption(const QString& Text) override;
    void NotifyDriveCharacteristicsChecked() override;
    void NotifyCreateParallelCopyingGrid(int32_t Rows, int32_t Cols) override;
    void NotifyParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) override;
    bool EnquireRunningVisible() override;
    TProgressBar* EnquireProgressbarFileBytes() override;
    TProgressBar* EnquirePBCopyingZIPPackage() override;
    bool EnquireAborting() override;
    std::atomic<int>* EnquireAbortFlag() override;
    void NotifyCopyingErrorMsg(const QString& Msg) override;
    void NotifyLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode) override;
    void NotifyShowResults(tSyncResults* SR) override;
    bool NotifyShowFailedPaths() override;
    int32_t EnquireInfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default, TFileTime DstDate,
                              TFileTime SrcDate, int64_t DstSize, int64_t SrcSize, const QString& Dest,
                              const QString& Source) override;
    int32_t EnquireSafetyConfirmations(const TSafetyConfirmationTexts& Texts) override;
    int32_t NotifyShowPreviewWindow(bool DoShow, bool DoModal) override;
    int32_t EnquirePreviewModalResult() override;

private:
    // The filter groups of the preview window on the GUI thread; false without it.
    bool previewFilters(TPreviewFilterChoice& Choice);

    // Copier threads report through the progress hooks too: their bookkeeping is taken under it.
    std::mutex FProgressLock;

    bool RunsParallelOrInThread() const;
};

// Makes a profile object of the program's class for the name (no settings loaded yet).
using TProfileFactory = std::function<std::unique_ptr<tProfile>(const QString& Name)>;
