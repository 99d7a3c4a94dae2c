// The preview hooks of the profile: on the GUI thread, with the windows object the program's maker
// made, they create, fill and release the preview window and read its filters; everywhere else
// they answer as a host without windows.
#include "app/app_profile.h"
#include "app/profile_windows.h"

#include "foundation/settings_store.h"

namespace {

using TBase = TWindowlessRunHost<tSyncProfileRun>;

// The preview setting reads as 0 when it is absent or no number.
bool storedCollapsed() {
    bool ok = false;
    const int value = ReadSetting(QStringLiteral("PreviewTreeCollapsed"), QStringLiteral("Main")).trimmed().toInt(&ok);
    return ok && value != 0;
}

}  // namespace

bool tProfile::previewFilters(TPreviewFilterChoice& Choice) {
    IProfileWindows* w = GuiWindows();
    return w && w->PreviewFilters(Choice);
}

bool tProfile::EnquirePreviewOK() {
    IProfileWindows* w = GuiWindows();
    return w ? w->HasPreviewWindow() : true;
}

void tProfile::NotifyCreateSyncPreviewWindow() {
    if (IProfileWindows* w = GuiWindows()) w->CreatePreviewWindow();
}

void tProfile::NotifyDisableStartButtons() {
    if (IProfileWindows* w = GuiWindows()) w->DisableStartButtons();
}

void tProfile::PopulateVisualFileList(bool DoBuildTreeData, bool KeepCopyModes) {
    IProfileWindows* w = GuiWindows();
    if (!w || !w->HasPreviewWindow()) return;
    if (DoBuildTreeData) {
        PrepareSyncPreview(true, false);
        BuildTreeData();
    }
    const bool expanded = ShownEntryCount <= MaxExpandedPreviewEntries && !storedCollapsed();
    if (!w->BeginPreviewFill(expanded, FileList ? int32_t(FileList->size()) : 0)) {
        // An empty list still has its counters: the window says there is nothing to be done.
        UpdateSyncStatusStatistics();
        return;
    }
    int32_t rows = 0;
    try {
        rows = PrepareSyncPreview(false, KeepCopyModes);
    } catch (...) {
        // The cursor comes back; the window stays disabled.
        w->EndPreviewFill(rows, false);
        throw;
    }
    w->EndPreviewFill(rows, true);
    UpdateSyncStatusStatistics();
}

void tProfile::NotifyAddShownFile(int32_t gRow, PFileListEntry Entry, bool, bool) {
    if (RunningUnattended) return;
    if (IProfileWindows* w = GuiWindows(); w && w->HasPreviewWindow()) w->AddShownFile(gRow, Entry);
}

void tProfile::UpdateSyncStatusStatistics() {
    IProfileWindows* w = GuiWindows();
    if (!w || !w->HasPreviewWindow()) return;
    TPreviewCounters c;
    c.LeftToRight = LeftFileCountToCopy;
    c.LeftToRightBytes = LeftFileBytes;
    c.RightToLeft = RightFileCountToCopy;
    c.RightToLeftBytes = RightFileBytes;
    c.MoveL = LeftFileCountToMove;
    c.MoveLBytes = LeftMoveFileBytes;
    c.MoveR = RightFileCountToMove;
    c.MoveRBytes = RightMoveFileBytes;
    c.DeleteL = LeftFileCountToDelete;
    c.DeleteLBytes = LeftDeleteBytes;
    c.DeleteR = RightFileCountToDelete;
    c.DeleteRBytes = RightDeleteBytes;
    c.FilesShown = FileCount;
    c.TotalBytes = TotalBytes;
    w->UpdatePreviewStatistics(c);
}

// ---- The filters.

bool tProfile::EnquireShowingOnlyUnaffectedFiles() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.State == 4 : TBase::EnquireShowingOnlyUnaffectedFiles();
}

bool tProfile::EnquireShowingOnlyFilesToDelete() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.FilesToDelete == 1 && c.State != 4 : TBase::EnquireShowingOnlyFilesToDelete();
}

bool tProfile::EnquireShowingOnlyMovedFiles() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingOnlyMovedFiles();
    return c.MovedFiles == 1 && !EnquireShowingOnlyFilesToDelete() && !EnquireShowingOnlyUnaffectedFiles();
}

bool tProfile::EnquireShowingLeftToRightFiles() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingLeftToRightFiles();
    return !(c.State > 2 || EnquireShowingOnlyFilesToDelete() || EnquireShowingOnlyMovedFiles());
}

bool tProfile::EnquireShowingRightToLeftFiles() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingRightToLeftFiles();
    return !(c.State == 2 || c.State == 4 || EnquireShowingOnlyFilesToDelete() || EnquireShowingOnlyMovedFiles());
}

bool tProfile::EnquireShowingMovedFiles() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingMovedFiles();
    return !(c.MovedFiles > 1 || EnquireShowingOnlyFilesToDelete());
}

bool tProfile::EnquireShowingUnaffectedFiles() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingUnaffectedFiles();
    return (c.State == 0 || c.State == 4) && !EnquireShowingOnlyFilesToDelete() && !EnquireShowingOnlyMovedFiles();
}

bool tProfile::EnquireShowingOnlyMatchingFilenames() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.Existence == 2 : TBase::EnquireShowingOnlyMatchingFilenames();
}

bool tProfile::EnquireShowingOnlyOrphans() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.Existence == 1 : TBase::EnquireShowingOnlyOrphans();
}

bool tProfile::EnquireShowingFilesToDelete() {
    TPreviewFilterChoice c;
    if (!previewFilters(c)) return TBase::EnquireShowingFilesToDelete();
    return !(!UsingRealTimeInfo && c.FilesToDelete == 2);
}

bool tProfile::EnquireOnlyAdjustingMovedFiles() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.MovedFiles == 1 : TBase::EnquireOnlyAdjustingMovedFiles();
}

bool tProfile::EnquireAdjustingMovedFilesOnLeftSide() {
    TPreviewFilterChoice c;
    return previewFilters(c) ? c.AdjustMoved == 0 : TBase::EnquireAdjustingMovedFilesOnLeftSide();
}
