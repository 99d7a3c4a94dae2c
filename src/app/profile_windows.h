// The windows of a profile's run on the GUI thread: the progress window, the results window, the
// run questions and the preview. tProfile hands the window part of its hooks to the windows object
// it made when the program installed a maker; without one (a program without a display, the
// companion) every hook keeps the answer of a host without windows.
//
// The interface names no window type, so that a program without windows links none. Every
// operation but one is called on the GUI thread only, and only while the profile that made the
// object lives; the hooks do their window-free part themselves, before or after calling in.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class tProfile;
class TFileListEntry;
struct tSyncResults;
struct TSafetyConfirmationTexts;

// The preview's filter groups as the user set them (radio indexes).
struct TPreviewFilterChoice {
    int32_t State = 0;          // " Show ": all, affected, L to R, R to L, unaffected
    int32_t Existence = 0;      // " Existence ": all, one side, both sides
    int32_t MovedFiles = 0;     // " Moved Files ": show, show only, don't show
    int32_t AdjustMoved = 0;    // " Adjust Them ": on the left, right
    int32_t FilesToDelete = 0;  // "Files To Delete": show, show only, don't show
};

// What the counters line of the preview shows.
struct TPreviewCounters {
    int32_t LeftToRight = 0, RightToLeft = 0, MoveL = 0, MoveR = 0, DeleteL = 0, DeleteR = 0, FilesShown = 0;
    int64_t LeftToRightBytes = 0, RightToLeftBytes = 0, MoveLBytes = 0, MoveRBytes = 0, DeleteLBytes = 0,
            DeleteRBytes = 0, TotalBytes = 0;
};

class IProfileWindows {
public:
    virtual ~IProfileWindows() = default;

    // ---- The progress window ("Synchronization Progress"); each does nothing without it.
    virtual bool HasProgressWindow() const = 0;
    virtual void CopyingFile(const QString& Filename) = 0;
    virtual void ProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress) = 0;
    virtual void MovingFile(const QString& Path) = 0;
    virtual void DeletingFile(const QString& Path, const QString& FileName) = 0;
    // Position already clamped to the total; Total 0 or less: none.
    virtual void TotalCopyingProgress(int64_t Position, int64_t Total) = 0;
    virtual void FileCopyingProgress(int64_t Position, int64_t Total) = 0;
    virtual void ETA(const QString& sETA) = 0;
    virtual void Aborting() = 0;
    virtual void InitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, bool CanProcessMessages) = 0;
    virtual void FromToDirectories(const QString& Left, const QString& Right) = 0;
    // The pending-errors list of the new pass when the window's own list serves, else none.
    virtual QStringList* StartPass() = 0;
    virtual void ProgressBarFileNumber(int32_t FileNumSelected) = 0;
    virtual void ProgressTextFileNumber(int32_t FileNumSelected) = 0;
    virtual void ErrorsText(const QString& Text) = 0;
    virtual void ShowPendingErrors() = 0;
    virtual void ShowDatabaseModeOffButton(bool DoShow) = 0;
    // Shows the lines of a pass in the memo; true when it copied them from a list not its own
    // (which the profile then frees).
    virtual bool UpdatePendingErrorsMemo(const QStringList* MemoLines) = 0;
    // One call of the wait between passes; true while the wait goes on.
    virtual bool WaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) = 0;
    virtual void ReleaseCopyingStatusWindow() = 0;
    virtual void SetupCopyingStatusWindow() = 0;
    virtual void DisableCancelButton() = 0;
    virtual void CreateParallelCopyingGrid(int32_t Rows, int32_t Cols) = 0;
    virtual void ParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) = 0;
    // The same from a copier thread: handed to the GUI thread, dropped when the windows are gone.
    // The only operation called off the GUI thread.
    virtual void ParallelCopyingStatusFromWorker(int32_t Row, int32_t Col, const QString& Text) = 0;
    virtual bool RunningVisible() = 0;
    virtual void ClearFileProgressLabel() = 0;
    // The cancel button's caption ("Skip" while volume shadow copies are made) and the file
    // progress label's text.
    virtual void CancelButtonCaption(const QString& Caption) {}
    virtual void FileProgressCaption(const QString& Text) {}
    // The remote status label (below the package bar) shows Text.
    virtual void FTPStatusCaption(const QString& Text) {}
    virtual void ShowZIPPackageProgress() = 0;
    // The window's cancel flag, or none without a window.
    virtual std::atomic<int>* AbortFlag() = 0;

    // ---- The results window ("Copying Results").
    virtual void CopyingErrorMsg(const QString& Msg) = 0;
    // Adds Msg and, when given, a second line with an error text to the list of files that could
    // not be processed.
    virtual void LogFatalError(const QString& Msg, const QString& SecondLine) = 0;
    virtual void ShowResults(tSyncResults* SR) = 0;
    // The failed-paths question; true when the user chose to exclude them from the profile.
    virtual bool AskExcludeFailedPaths(const QString& FailedPaths) = 0;

    // ---- The run questions.
    virtual int32_t InfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default,
                               const QString& SourceName, const QString& DestName, const QString& SourceSize,
                               const QString& DestSize, const QString& SourceDate, const QString& DestDate) = 0;
    // 1 confirms the deletions, 5 continues without them, 2 does not continue.
    virtual int32_t SafetyConfirmations(const TSafetyConfirmationTexts& Texts) = 0;

    // ---- The preview ("Synchronization Preview"): shows (DoShow) or hides it; the answer while it
    // is up is PreviewModalResult.
    virtual int32_t ShowPreviewWindow(bool DoShow, bool DoModal) = 0;
    // 0 while undecided, 1 start, 2 cancelled.
    virtual int32_t PreviewModalResult() = 0;
    // Frees an old preview window and makes a new one for the profile.
    virtual void CreatePreviewWindow() = 0;
    virtual bool HasPreviewWindow() const = 0;
    // Frees the preview window; nothing without one.
    virtual void ReleasePreviewWindow() = 0;
    virtual void DisableStartButtons() = 0;
    // The indexes of the preview's filter groups; false without the window.
    virtual bool PreviewFilters(TPreviewFilterChoice& Choice) const = 0;
    // A fill of the tree: Begin with ExpandedTree and the number of shown entries (false with no
    // entries: the tree is then cleared and the fill ends); one AddShownFile per shown row; End
    // with the number of rows the walk produced, Completed false when the walk failed (the
    // window then stays disabled). Rows are taken only during a fill.
    virtual bool BeginPreviewFill(bool ExpandedTree, int32_t EntryCount) = 0;
    virtual void AddShownFile(int32_t gRow, TFileListEntry* Entry) = 0;
    virtual void EndPreviewFill(int32_t RowCount, bool Completed) = 0;
    // The counters line above the tree.
    virtual void UpdatePreviewStatistics(const TPreviewCounters& Counters) = 0;
};

// Makes the windows object of a profile.
using TProfileWindowsMaker = std::function<std::unique_ptr<IProfileWindows>(tProfile& Profile)>;
// Installed by the program with a display before it runs anything; an empty maker removes it.
void SetProfileWindowsMaker(TProfileWindowsMaker Maker);
// A maker is installed: runs can show windows.
bool HasProfileWindows();
// The windows object for Profile, or none without a maker.
std::unique_ptr<IProfileWindows> MakeProfileWindows(tProfile& Profile);

// ---- The main window's part in a preview.

// Brings the main window forward (without a list update) when there is one; the preview and the
// progress dialog call it before they show.
void MakeMainProgramVisible();
// The main window hears of the preview window showing (true) and going away (false); it keeps its
// "Start Scheduler" disabled meanwhile. The window installs the hook; an empty one removes it.
void SetPreviewShowingHook(std::function<void(bool Showing)> Hook);
void PreviewWindowShowing(bool Showing);
