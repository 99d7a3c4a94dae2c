// The hooks of the profile that have a window part: on the GUI thread, with the windows object the
// program's maker made, that part is done there; everywhere else the profile answers as a host
// without windows.
#include "app/app_profile.h"
#include "app/profile_settings_form.h"
#include "app/profile_windows.h"
#include "app/sync_main.h"

#include "filesystem/display_texts.h"
#include "foundation/date_texts.h"
#include "foundation/error_texts.h"
#include "platform/os_error.h"

namespace {

// The maker sits in a function-local static, built on first use, so a call made while other files'
// statics are still being set up finds a constructed object.
TProfileWindowsMaker& maker() {
    static TProfileWindowsMaker value;
    return value;
}

// Whether a maker is set, asked on every abort check: one load instead of the maker itself.
std::atomic<bool> gHasMaker{false};

using TWindowsBase = TWindowlessRunHost<tSyncProfileRun>;

}  // namespace

// The flag is taken from the stored maker and not from Maker, which has been moved from by then.
// An empty maker therefore stores false. The relaxed store orders nothing but itself, so the maker
// has to be in place before other threads begin work that depends on it.
void SetProfileWindowsMaker(TProfileWindowsMaker Maker) {
    maker() = std::move(Maker);
    gHasMaker.store(bool(maker()), std::memory_order_relaxed);
}

bool HasProfileWindows() { return gHasMaker.load(std::memory_order_relaxed); }

// Calling an empty std::function throws, hence the test. A null result leaves the profile with its
// windowless answers.
std::unique_ptr<IProfileWindows> MakeProfileWindows(tProfile& Profile) {
    return maker() ? maker()(Profile) : nullptr;
}

// The windows object is made on the first call from the GUI thread and kept in Windows, so
// removing the maker later does not take it away. If the maker returns null, the next call asks it
// again. Off the GUI thread the answer is null even when the object already exists.
IProfileWindows* tProfile::GuiWindows() {
    if (!IsGuiThread) return nullptr;
    if (!Windows && HasProfileWindows()) Windows = MakeProfileWindows(*this);
    return Windows.get();
}

namespace {

// The windows object when the progress window exists, else none.
IProfileWindows* withProgress(tProfile& P) {
    // Asking may create the windows object, but it does not create a progress window. Until one
    // exists the hooks that go through here do nothing or give their default answer.
    IProfileWindows* windows = P.GuiWindows();
    return windows && windows->HasProgressWindow() ? windows : nullptr;
}

}  // namespace

// Messages are handled only after the window has the new name, so the repaint shows this file and
// not the one before it.
void tProfile::NotifyCopyingFile(const QString& Filename, const QString&) {
    if (IProfileWindows* w = withProgress(*this)) {
        w->CopyingFile(Filename);
        MightProcessMessages();
    }
}

void tProfile::NotifyMovingFile(const QString& Path) {
    if (IProfileWindows* w = withProgress(*this)) {
        w->MovingFile(Path);
        Status(QStringLiteral("Moving ") + Path);
    }
}

// ShowStatus governs only the window's own line and the message handling. With false and FileName
// "a.txt" the window part is skipped, yet Status still receives "Deleting a.txt".
void tProfile::NotifyDeletingFile(bool ShowStatus, const QString& Path, const QString& FileName) {
    if (IProfileWindows* w = withProgress(*this)) {
        if (ShowStatus) {
            w->DeletingFile(Path, FileName);
            MightProcessMessages();
        }
        Status(QStringLiteral("Deleting ") + FileName);
    }
}

void tProfile::NotifyUpdateFileCopyingProgress(int64_t Position, int64_t Total) {
    if (IProfileWindows* w = withProgress(*this)) {
        // A failure while drawing progress must not end the copy it reports on, so a
        // std::exception becomes a checkpoint entry here. Anything thrown that is not a
        // std::exception still reaches the caller.
        try {
            w->FileCopyingProgress(Position, Total);
        } catch (const std::exception& E) {
            DatabaseCheckpoint(QStringLiteral("NUFCPEX:") + QString::fromUtf8(E.what()));
        }
    }
}

void tProfile::NotifyUpdateETA(const QString& sETA) {
    if (IProfileWindows* w = withProgress(*this)) w->ETA(sETA);
}

void tProfile::NotifyAborting() {
    if (IProfileWindows* w = withProgress(*this)) w->Aborting();
}

void tProfile::NotifyInitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, int64_t, bool CanProcessMessages) {
    if (IProfileWindows* w = withProgress(*this)) {
        w->InitProgressForFile(ShowProgressByFileBytes, Total, CanProcessMessages);
        if (CanProcessMessages) MightProcessMessages();
    }
}

void tProfile::NotifyFromToDirectories(const QString& Left, const QString& Right) {
    if (IProfileWindows* w = withProgress(*this)) w->FromToDirectories(Left, Right);
}

void tProfile::NotifyProgressBarFileNumber(int32_t FileNumSelected) {
    if (IProfileWindows* w = withProgress(*this)) w->ProgressBarFileNumber(FileNumSelected);
}

void tProfile::NotifyProgressTextFileNumber(int32_t FileNumSelected) {
    if (IProfileWindows* w = withProgress(*this)) w->ProgressTextFileNumber(FileNumSelected);
}

// The last error is appended only when there is one: msg "2 errors" with LastErrorMsg "Access
// denied" shows "2 errors. Last message: Access denied".
void tProfile::NotifyErrorsText(const QString& msg) {
    if (IProfileWindows* w = withProgress(*this))
        w->ErrorsText(LastErrorMsg.isEmpty() ? msg : msg + QStringLiteral(". Last message: ") + LastErrorMsg);
}

void tProfile::NotifyShowPendingErrors() {
    if (IProfileWindows* w = withProgress(*this)) w->ShowPendingErrors();
}

void tProfile::NotifyShowDatabaseModeOffButton(bool DoShow) {
    if (IProfileWindows* w = withProgress(*this)) w->ShowDatabaseModeOffButton(DoShow);
}

void tProfile::NotifyUpdatePendingErrorsMemo(QStringList*& MemoLines) {
    IProfileWindows* w = withProgress(*this);
    // Without a progress window, or when the window did not copy the lines, MemoLines keeps its
    // value and the list stays alive for the caller.
    if (!w || !w->UpdatePendingErrorsMemo(MemoLines)) return;
    // The window has its own copy now. The list is freed only if this profile owns it through
    // ListToFree; otherwise just the caller's pointer is cleared. Clearing it is needed in the
    // first case, because the pointer would otherwise refer to the freed list.
    if (MemoLines == ListToFree.get()) ListToFree.reset();
    MemoLines = nullptr;
}

// False means that there is nothing to wait for, so without a progress window the next pass is not
// held up. The start time goes by reference because the wait is spread over repeated calls.
bool tProfile::NotifyWaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) {
    IProfileWindows* w = withProgress(*this);
    return w ? w->WaitBeforeNextPass(WaitingStartTime, SR) : false;
}

// This goes through GuiWindows and not withProgress, so the release reaches the windows object
// even when it reports no progress window. The remembered total progress is reset before the call.
void tProfile::NotifyReleaseCopyingStatusWindow() {
    if (IProfileWindows* w = GuiWindows()) {
        LastTotalProgress = 0;
        w->ReleaseCopyingStatusWindow();
    }
}

void tProfile::NotifyDisableCancelButton() {
    if (IProfileWindows* w = withProgress(*this)) {
        w->DisableCancelButton();
        MightProcessMessages();
    }
}

void tProfile::NotifyCreateParallelCopyingGrid(int32_t Rows, int32_t Cols) {
    if (IProfileWindows* w = withProgress(*this)) w->CreateParallelCopyingGrid(Rows, Cols);
}

void tProfile::NotifyParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) {
    // Only this branch may use withProgress, because GuiWindows answers null on other threads. The
    // worker branch reads Windows directly and never creates the object, so a status sent before
    // it was made is dropped.
    if (IsGuiThread) {
        if (IProfileWindows* w = withProgress(*this)) w->ParallelCopyingStatus(Row, Col, Text);
        return;
    }
    // A copier thread: the windows were made on the GUI thread before any copier started and go
    // only with the profile, after its copiers.
    if (Windows) Windows->ParallelCopyingStatusFromWorker(Row, Col, Text);
}

// The windows object answers even without a progress window; the base class is asked only when
// there is no object or the call comes from another thread.
bool tProfile::EnquireRunningVisible() {
    IProfileWindows* w = GuiWindows();
    return w ? w->RunningVisible() : TWindowsBase::EnquireRunningVisible();
}

void tProfile::NotifyCopyingCancelCaption(const QString& Caption) {
    if (IProfileWindows* w = withProgress(*this)) w->CancelButtonCaption(Caption);
}

void tProfile::NotifyFileProgressCaption(const QString& Text) {
    if (IProfileWindows* w = withProgress(*this)) w->FileProgressCaption(Text);
}

// The result tells the caller whether a progress window was there to take the text.
bool tProfile::NotifyFTPStatusCaption(const QString& Text) {
    IProfileWindows* w = withProgress(*this);
    if (w) w->FTPStatusCaption(Text);
    return w != nullptr;
}

// The main window holds the fields of one shown profile, so the results are copied only when its
// current name equals this profile's, ignoring case. Another profile's run would otherwise
// overwrite what is on display. The settings dialog is told last, and only if one is installed.
void tProfile::NotifyDriveCharacteristicsChecked() {
    if (!IsGuiThread) return;
    TFSyncMain* main = FSyncMain();
    if (!main || main->CurrentProfileName.compare(Name, Qt::CaseInsensitive) != 0) return;
    main->StoreLeftDriveCheckedForUSB = LeftDriveCheckedForUSB;
    main->StoreRightDriveCheckedForUSB = RightDriveCheckedForUSB;
    if (main->ProfileSettingsForm) main->ProfileSettingsForm->ShowSystemCopyChoice(StoredUseWindowsAPIForProfile);
}

// The engine never draws into the window's bars itself: their window parts are done here and
// the bars stay the window's.
TProgressBar* tProfile::EnquireProgressbarFileBytes() {
    // The answer is null with or without a window; the call matters only for clearing the label.
    if (IProfileWindows* w = withProgress(*this)) w->ClearFileProgressLabel();
    return nullptr;
}

TProgressBar* tProfile::EnquirePBCopyingZIPPackage() {
    if (IProfileWindows* w = withProgress(*this)) w->ShowZIPPackageProgress();
    return nullptr;
}

// Only the window's flag is read here, so this is false off the GUI thread and without a progress
// window, whatever FullAbort holds.
bool tProfile::EnquireAborting() {
    IProfileWindows* w = withProgress(*this);
    std::atomic<int>* flag = w ? w->AbortFlag() : nullptr;
    return flag && flag->load() != 0;
}

// The result is never null: when the window has no flag to offer, the profile's own FullAbort
// stands in. A call off the GUI thread gets FullAbort even while a progress window is up.
std::atomic<int>* tProfile::EnquireAbortFlag() {
    IProfileWindows* w = withProgress(*this);
    std::atomic<int>* flag = w ? w->AbortFlag() : nullptr;
    return flag ? flag : &FullAbort;
}

// An empty message neither opens anything nor touches OurFCopyingResult. The flag is set before
// the window is called, so it stays set if that call throws.
void tProfile::NotifyCopyingErrorMsg(const QString& Msg) {
    if (Msg.isEmpty()) return;
    if (IProfileWindows* w = GuiWindows()) {
        OurFCopyingResult = true;
        w->CopyingErrorMsg(Msg);
    }
}

void tProfile::NotifyLogFatalError(const QString& Msg, bool CanUseLastError, int64_t AlternateErrorCode) {
    IProfileWindows* w = GuiWindows();
    if (!w) return;
    // The code is saved before the string and window work below, which may change it, and is put
    // back on the way out so that the caller can still examine the original error.
    const int lastError = GetLastOSError();
    OurFCopyingResult = true;
    // Whatever is thrown while the entry is built or shown ends here, so logging one failure does
    // not raise a second one in the caller.
    try {
        QString second;
        if (CanUseLastError) {
            // The text lookup works from the last OS error, so the saved code is restored right
            // before it. With CanUseLastError false the second line stays empty.
            SetLastOSError(lastError);
            second = GetLastErrorText(QStringLiteral("  Last message: "), QString(), true, AlternateErrorCode);
        }
        w->LogFatalError(Msg, second);
    } catch (...) {
    }
    SetLastOSError(lastError);
}

void tProfile::NotifyShowResults(tSyncResults* SR) {
    if (!SR) return;
    if (IProfileWindows* w = GuiWindows()) {
        OurFCopyingResult = true;
        w->ShowResults(SR);
    }
}

// Returns whether the masks changed. The check runs against the growing text, so a path that
// occurs twice in FailedWheres is added once.
bool tProfile::AddFailedWheresToExclusions() {
    if (!FailedWheres) return false;
    bool added = false;
    for (const QString& where : *FailedWheres) {
        if (where.isEmpty() || StoredExcludeFileMasks.contains(where)) continue;
        // Trailing line ends would put the separator on a line of its own. Masks "*.tmp\r\n" with
        // the path "C:\a" become "*.tmp;C:\a".
        while (StoredExcludeFileMasks.endsWith(u'\r') || StoredExcludeFileMasks.endsWith(u'\n'))
            StoredExcludeFileMasks.chop(1);
        // The placeholder texts for an empty list are replaced instead of extended: "(none)" with
        // "C:\a" and then "C:\b" gives "C:\a;C:\b".
        if (StoredExcludeFileMasks.isEmpty() || StoredExcludeFileMasks == QStringLiteral("(none)") ||
            StoredExcludeFileMasks == QStringLiteral("(keine)"))
            StoredExcludeFileMasks = where;
        else
            StoredExcludeFileMasks += u';' + where;
        added = true;
    }
    return added;
}

// The answer is true on every path; the question only decides whether the profile is changed. An
// unattended run leaves before any window is made. After a yes the profile is saved even if no
// path was new.
bool tProfile::NotifyShowFailedPaths() {
    if (RunningUnattended) return true;
    IProfileWindows* w = GuiWindows();
    if (!w) return true;
    const QString paths = FailedPaths ? FailedPaths->join(QStringLiteral("\r\n")) : QString();
    if (w->AskExcludeFailedPaths(paths)) {
        AddFailedWheresToExclusions();
        SaveToRegistry();
    }
    return true;
}

int32_t tProfile::EnquireInfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default,
                                    TFileTime DstDate, TFileTime SrcDate, int64_t DstSize, int64_t SrcSize,
                                    const QString& Dest, const QString& Source) {
    IProfileWindows* w = GuiWindows();
    if (!w) return TWindowsBase::EnquireInfoChoice(Msg, Choices, Default, DstDate, SrcDate, DstSize, SrcSize, Dest, Source);
    // An empty path means that side has no file to describe, so its size and date are left blank
    // instead of showing a zero value as if it were real.
    const auto size = [](const QString& Path, int64_t Bytes) { return Path.isEmpty() ? QString() : SizeToStrBytes(Bytes); };
    const auto date = [](const QString& Path, TFileTime Time) {
        return Path.isEmpty() ? QString() : FileTimeToStr(Time, true, false);
    };
    // The window takes source before destination, while this method receives destination first.
    // The arguments are mostly plain strings, so the compiler would not notice a swapped pair.
    return w->InfoChoice(Msg, Choices, Default, Source, Dest, size(Source, SrcSize), size(Dest, DstSize),
                         date(Source, SrcDate), date(Dest, DstDate));
}

int32_t tProfile::EnquireSafetyConfirmations(const TSafetyConfirmationTexts& Texts) {
    IProfileWindows* w = GuiWindows();
    return w ? w->SafetyConfirmations(Texts) : TWindowsBase::EnquireSafetyConfirmations(Texts);
}

int32_t tProfile::NotifyShowPreviewWindow(bool DoShow, bool DoModal) {
    IProfileWindows* w = GuiWindows();
    return w ? w->ShowPreviewWindow(DoShow, DoModal) : TWindowsBase::NotifyShowPreviewWindow(DoShow, DoModal);
}

int32_t tProfile::EnquirePreviewModalResult() {
    IProfileWindows* w = GuiWindows();
    return w ? w->PreviewModalResult() : TWindowsBase::EnquirePreviewModalResult();
}

namespace {

std::function<void(bool)>& previewShowingHook() {
    static std::function<void(bool)> hook;
    return hook;
}

}  // namespace

void MakeMainProgramVisible() {
    if (!IsGuiThread) return;
    if (TFSyncMain* main = FSyncMain()) main->MakeProgramVisible(false);
}

void SetPreviewShowingHook(std::function<void(bool Showing)> Hook) { previewShowingHook() = std::move(Hook); }

// The thread is tested first, so the hook object is not read off the GUI thread. Without a hook
// the call does nothing.
void PreviewWindowShowing(bool Showing) {
    if (IsGuiThread && previewShowingHook()) previewShowingHook()(Showing);
}
