// The windows of a profile's run on the GUI thread: the progress window, the shared results
// window, the run questions and the synchronization preview.
// The program with a display installs them (InstallRunWindows) before it runs anything.
#pragma once

#include "app/profile_windows.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class QTimer;
class TFCopyingStatus;
class TFSyncStatus;
class TPowerStringGrid;

class TProfileRunWindows : public IProfileWindows {
public:
    explicit TProfileRunWindows(tProfile& Profile);
    ~TProfileRunWindows() override;

    tProfile& P;
    // A restore's run: its preview ticks the files found only in the backup.
    bool RestoresLostFiles = false;
    QPointer<TFCopyingStatus> FCopyingStatus;
    QPointer<TPowerStringGrid> PGrid;
    // Bytes per step of the total bar.
    int64_t PBScale = 1;
    // Hides the per-file bar a second after a file finished; made on first use.
    QPointer<QTimer> HideFileProgressTimer;
    // The pending-errors memo's own lines.
    QStringList MemoLines;
    QPointer<TFSyncStatus> FSyncStatus;
    // Whether the background scheduler or service runs this profile now (it then tells the user):
    // a started preview is then cancelled. When unset the program-wide CheckIfServiceIsRunningHook
    // answers.
    std::function<bool(const QString& ProfileName)> CheckIfServiceIsRunning;

    // The pause of each round of the wait between passes (tests replace it).
    static void (*WaitSleep)(int Milliseconds);

    bool HasProgressWindow() const override;
    void CopyingFile(const QString& Filename) override;
    void ProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress) override;
    void MovingFile(const QString& Path) override;
    void DeletingFile(const QString& Path, const QString& FileName) override;
    void TotalCopyingProgress(int64_t Position, int64_t Total) override;
    void FileCopyingProgress(int64_t Position, int64_t Total) override;
    void ETA(const QString& sETA) override;
    void Aborting() override;
    void InitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, bool CanProcessMessages) override;
    void FromToDirectories(const QString& Left, const QString& Right) override;
    QStringList* StartPass() override;
    void ProgressBarFileNumber(int32_t FileNumSelected) override;
    void ProgressTextFileNumber(int32_t FileNumSelected) override;
    void ErrorsText(const QString& Text) override;
    void ShowPendingErrors() override;
    void ShowDatabaseModeOffButton(bool DoShow) override;
    bool UpdatePendingErrorsMemo(const QStringList* Lines) override;
    bool WaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) override;
    void ReleaseCopyingStatusWindow() override;
    void SetupCopyingStatusWindow() override;
    void DisableCancelButton() override;
    void CreateParallelCopyingGrid(int32_t Rows, int32_t Cols) override;
    void ParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) override;
    void ParallelCopyingStatusFromWorker(int32_t Row, int32_t Col, const QString& Text) override;
    bool RunningVisible() override;
    void ClearFileProgressLabel() override;
    void CancelButtonCaption(const QString& Caption) override;
    void FileProgressCaption(const QString& Text) override;
    void FTPStatusCaption(const QString& Text) override;
    void ShowZIPPackageProgress() override;
    std::atomic<int>* AbortFlag() override;
    void CopyingErrorMsg(const QString& Msg) override;
    void LogFatalError(const QString& Msg, const QString& SecondLine) override;
    void ShowResults(tSyncResults* SR) override;
    bool AskExcludeFailedPaths(const QString& FailedPaths) override;
    int32_t InfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default, const QString& SourceName,
                       const QString& DestName, const QString& SourceSize, const QString& DestSize,
                       const QString& SourceDate, const QString& DestDate) override;
    int32_t SafetyConfirmations(const TSafetyConfirmationTexts& Texts) override;
    int32_t ShowPreviewWindow(bool DoShow, bool DoModal) override;
    int32_t PreviewModalResult() override;
    void CreatePreviewWindow() override;
    bool HasPreviewWindow() const override;
    void ReleasePreviewWindow() override;
    void DisableStartButtons() override;
    bool PreviewFilters(TPreviewFilterChoice& Choice) const override;
    bool BeginPreviewFill(bool ExpandedTree, int32_t EntryCount) override;
    void AddShownFile(int32_t gRow, TFileListEntry* Entry) override;
    void EndPreviewFill(int32_t RowCount, bool Completed) override;
    void UpdatePreviewStatistics(const TPreviewCounters& Counters) override;

    void OnHideFileProgressTimer();

private:
    // Receives what copier threads hand to the GUI thread; pending calls go with it.
    QObject receiver_;
    void showMemoLines();
    int barMax(int64_t Total) const;
    bool serviceRunsProfile() const;
};

class TFShowStuff;
// The question about paths that could not be reached, filled with them, not yet shown: its second
// button excludes them from the profile.
TFShowStuff* CreateFailedPathsDialog(const QString& FailedPaths);

// Makes every profile of the program show its runs in these windows.
void InstallRunWindows();

// The main window's check whether the connected background scheduler or service runs a profile
// (it tells the user when it does); unset, every profile counts as not running there.
std::function<bool(const QString& ProfileName)>& CheckIfServiceIsRunningHook();
