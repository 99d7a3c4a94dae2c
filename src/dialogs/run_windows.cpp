/*
 * Implements what a profile run shows and asks: a progress window, a grid for parallel copying,
 * the results window, the preview and the question dialogs. InstallRunWindows registers the maker,
 * and each object then serves one profile P. Windows are held by guarded pointers because they can
 * go away while events are handled, so several methods test them again after such calls.
 * SetupCopyingStatusWindow must have made a window before the progress methods are used, as many
 * do not test for it. A preview is created, filled between BeginPreviewFill and EndPreviewFill,
 * shown, and released.
 */
#include "dialogs/run_windows.h"

#include "dialogs/copying_result.h"
#include "dialogs/copying_status.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/subdialog_controls.h"
#include "dialogs/run_questions.h"

#include "app/app_profile.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_texts.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"
#include "foundation/system_info.h"
#include "prep/sync_results.h"
#include "profile/timer_log.h"
#include "run/run_log_lines.h"
#include "run/sync_profile_run.h"
#include "foundation/protocol_log.h"
#include "ui/label_fitting.h"
#include "ui/power_string_grid.h"
#include "ui/text_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScreen>
#include <QThread>
#include <QTextBlock>
#include <QTimer>
#include <limits>
#include <cmath>

namespace {

void realSleep(int Milliseconds) { QThread::msleep(Milliseconds); }

// A byte count and the percentage of a total, as the progress labels show them.
QString ofTotal(int64_t Position, int64_t Total) {
    // Total is the divisor and must be above 0; both callers test that first. Position 512 of 2048
    // gives 25 percent.
    return SizeTextForWindows(Position) + QStringLiteral(" of ") + SizeTextForWindows(Total) +
           QStringLiteral(" (") + FloatToStrLocal(100.0 * double(Position) / double(Total), 6, 2) +
           QStringLiteral("%)");
}

}  // namespace

// WaitBeforeNextPass sleeps through this pointer, so the real pause can be replaced for all
// objects at once.
void (*TProfileRunWindows::WaitSleep)(int Milliseconds) = realSleep;

// Only a reference is kept, so the profile must outlive this object; the destructor still reads
// it.
TProfileRunWindows::TProfileRunWindows(tProfile& Profile) : P(Profile) {}

// The guarded pointers read null once their object is gone, and deleting null does nothing, so
// windows released earlier are no problem here. Deleting the timer also matters for its handler,
// which holds this object's address and must not fire later.
TProfileRunWindows::~TProfileRunWindows() {
    delete PGrid.data();
    delete FCopyingStatus.data();
    delete FSyncStatus.data();
    delete HideFileProgressTimer.data();
    // The profile that wrote into the shared results window last frees it.
    if (P.OurFCopyingResult) delete ExistingCopyingResult();
}

// The caller's test for a usable progress window: false before setup, after release, or when the
// form could not be made.
bool TProfileRunWindows::HasProgressWindow() const { return !FCopyingStatus.isNull(); }

// A progress bar counts in int, so one step stands for 1000 bytes: 5,000,000 bytes give a maximum
// of 5000. Totals of 0 or less and those with too many steps get the largest int instead.
int TProfileRunWindows::barMax(int64_t Total) const {
    const int64_t steps = Total / 1000;
    return Total > 0 && steps < 2147483647 ? int(steps) : 2147483647;
}

void TProfileRunWindows::CopyingFile(const QString& Filename) {
    FitLabelText(FCopyingStatus->lbCopying, P.tCopierRun::txtCopying + u' ' + Filename);
    FCopyingStatus->cbSpeedLimit->show();
}

// HideFileStuff takes effect at once, HideFileProgress only after a second. If the next file
// reports progress within that time, the timer is stopped and the bar stays without flickering.
void TProfileRunWindows::ProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress) {
    TFCopyingStatus* w = FCopyingStatus;
    // With threads in use, messages about verifying leave the label alone, and only the hiding
    // below is done.
    if (!(P.UsingThreads && Msg.contains(QStringLiteral("Verifying")))) FitLabelText(w->lbCopying, Msg);
    if (HideFileStuff) {
        w->lbTime->hide();
        w->lbFileNumber->hide();
    }
    if (HideFileProgress) {
        if (!HideFileProgressTimer) {
            HideFileProgressTimer = new QTimer();
            HideFileProgressTimer->setInterval(500);
            QObject::connect(HideFileProgressTimer, &QTimer::timeout, [this] { OnHideFileProgressTimer(); });
        }
        HideFileProgressTimer->setInterval(1000);
        // Starting a running timer begins its second again, so the delay counts from the latest
        // call.
        HideFileProgressTimer->start();
    }
}

// A QTimer repeats, so it is stopped here to fire once per request. It is not owned by the
// progress window and can fire after that window is gone, hence the test.
void TProfileRunWindows::OnHideFileProgressTimer() {
    if (HideFileProgressTimer) HideFileProgressTimer->stop();
    if (!FCopyingStatus) return;
    FCopyingStatus->lbBytes->hide();
    FCopyingStatus->pbBytes->hide();
}

void TProfileRunWindows::MovingFile(const QString& Path) {
    FitLabelText(FCopyingStatus->lbCopying, QStringLiteral("Moving ") + Path);
    FCopyingStatus->cbSpeedLimit->show();
    FCopyingStatus->lbBytes->hide();
    FCopyingStatus->pbBytes->hide();
}

// A deletion has one place and no byte progress, so the destination text, Label3 and the file's
// bar are taken away; FromToDirectories brings the directory labels back for the next copy.
void TProfileRunWindows::DeletingFile(const QString& Path, const QString& FileName) {
    TFCopyingStatus* w = FCopyingStatus;
    FitLabelText(w->lbCopying, QStringLiteral("Deleting ") + FileName);
    w->lbFromDir->setText(PathForLog(Path, false));
    w->lbToDir->clear();
    w->Label3->hide();
    w->pbBytes->hide();
    w->lbBytes->hide();
}

// Does nothing while the total label is hidden, as it is when setup found no bytes to copy.
// Without a total, only the bytes done so far are shown.
void TProfileRunWindows::TotalCopyingProgress(int64_t Position, int64_t Total) {
    TFCopyingStatus* w = FCopyingStatus;
    if (w->lbTotalBytes->isHidden()) return;
    if (Total > 0)
        w->lbTotalBytes->setText(ofTotal(Position, Total));
    else
        w->lbTotalBytes->setText(Position > 0 ? SizeTextForWindows(Position) : QString());
    // PBScale is a thousandth of the expected bytes: for 5,000,000 it is 5000, and position
    // 2,500,000 sets the bar to 500 of 1000. Below 1000 bytes it is 0, so the test also prevents a
    // division by zero. Positions past the end leave the bar where it is.
    if (Position >= 0 && PBScale > 0 && Position / PBScale <= w->pbTotalBytes->maximum())
        w->pbTotalBytes->setValue(int(Position / PBScale));
}

void TProfileRunWindows::FileCopyingProgress(int64_t Position, int64_t Total) {
    TFCopyingStatus* w = FCopyingStatus;
    const bool shown = Total > 0 && Position > 0;
    w->lbBytes->setVisible(shown);
    w->pbBytes->setVisible(shown);
    // Cancels a hiding still pending from ProcessingFile, which would otherwise take away the
    // progress of this file.
    if (HideFileProgressTimer) HideFileProgressTimer->stop();
    if (Total > 0) {
        w->lbBytes->setText(ofTotal(Position, Total));
        w->pbBytes->setMaximum(barMax(Total));
        // Works from the share done and not from bytes per step, so it also fits when barMax was
        // capped. At 1,250,000 of 5,000,000 bytes the share 0.25 of 5000 steps gives 1250.
        if (Position >= 0)
            w->pbBytes->setValue(int(std::trunc(double(Position) / double(Total) * w->pbBytes->maximum())));
    } else {
        w->lbBytes->setText(SizeTextForWindows(Position));
    }
}

void TProfileRunWindows::ETA(const QString& sETA) { FCopyingStatus->ShowTime(sETA); }

void TProfileRunWindows::Aborting() { FCopyingStatus->Aborting = 1; }

void TProfileRunWindows::InitProgressForFile(bool ShowProgressByFileBytes, int64_t Total, bool) {
    TFCopyingStatus* w = FCopyingStatus;
    w->lbBytes->setVisible(ShowProgressByFileBytes);
    w->pbBytes->setValue(0);
    w->pbBytes->setMaximum(barMax(Total));
    w->pbBytes->setVisible(ShowProgressByFileBytes);
    // A hiding requested for the previous file must not hit the bar of this one.
    if (HideFileProgressTimer) HideFileProgressTimer->stop();
    if (ShowProgressByFileBytes)
        w->lbBytes->setText(SizeTextForWindows(0) + QStringLiteral(" of ") +
                            SizeTextForWindows(Total));
}

void TProfileRunWindows::FromToDirectories(const QString& Left, const QString& Right) {
    TFCopyingStatus* w = FCopyingStatus;
    FitLabelText(w->lbFromDir, PathForLog(Left, false));
    FitLabelText(w->lbToDir, PathForLog(Right, false));
    w->Label2->show();
    // Label3 goes with the destination and is hidden when that text is empty.
    w->Label3->setVisible(!w->lbToDir->text().isEmpty());
}

// Prepares the display for another pass. While the memo is hidden, the result is this object's own
// list, to be filled and handed to UpdatePendingErrorsMemo later; once the memo has been opened,
// or without a window, the result is null. The pointer is valid only as long as this object.
QStringList* TProfileRunWindows::StartPass() {
    if (TFCopyingResult* results = ExistingCopyingResult()) results->RichEdit1->clear();
    TFCopyingStatus* w = FCopyingStatus;
    if (!w) return nullptr;
    w->Profile = &P;
    w->GroupBox1->hide();
    // isHidden is the memo's own flag, so hiding GroupBox1 just before does not change it. It is
    // set at setup and lifted by ShowPendingErrors.
    if (w->Memo1->isHidden()) {
        w->SetClientHeight(w->Panel1->y() + w->Panel1->height() + ScaleForDPI(5));
        MemoLines.clear();
        return &MemoLines;
    }
    w->Memo1->clear();
    return nullptr;
}

// A number outside the range leaves the bar where it stands, but the bar is shown in either case.
void TProfileRunWindows::ProgressBarFileNumber(int32_t FileNumSelected) {
    QProgressBar* bar = FCopyingStatus->pbFileNumber;
    if (FileNumSelected >= bar->minimum() && FileNumSelected <= bar->maximum()) bar->setValue(FileNumSelected);
    bar->show();
}

void TProfileRunWindows::ProgressTextFileNumber(int32_t FileNumSelected) {
    FCopyingStatus->ShowFileNumber(FileNumSelected, P.FileCountSelected);
}

void TProfileRunWindows::ErrorsText(const QString& Text) {
    FCopyingStatus->SetErrorLabel(Text);
    FCopyingStatus->lbErrors->show();
}

// Replacing the text puts the cursor at the start of the document, so its column is saved before
// and restored on the first line.
void TProfileRunWindows::showMemoLines() {
    QPlainTextEdit* memo = FCopyingStatus->Memo1;
    const int column = memo->textCursor().positionInBlock();
    memo->setPlainText(MemoLines.join(u'\n'));
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock);
    // A block's length includes its line end, hence the minus one. With column 12 and a first line
    // "abc" the length is 4, and the cursor stops after 3 characters.
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::min(column, cursor.block().length() - 1));
    memo->setTextCursor(cursor);
}

// Opens the lower part of the window with the collected lines. Sizes are set from the outside in,
// because the group box is measured from the window and the memo from the group box.
void TProfileRunWindows::ShowPendingErrors() {
    TFCopyingStatus* w = FCopyingStatus;
    AntiFreezeMessageProcessor();
    // The window can go away during the call before, and w is a plain pointer that would not
    // notice, so the guarded pointer is tested.
    if (!FCopyingStatus) return;
    w->SetClientHeight(ScaleForDPI(488));
    w->GroupBox1->resize(w->GroupBox1->width(), w->ClientHeight() - w->GroupBox1->y() - ScaleForDPI(5));
    w->Memo1->resize(w->Memo1->width(), w->GroupBox1->contentsRect().height() - w->Memo1->y() - ScaleForDPI(3));
    showMemoLines();
    w->GroupBox1->show();
    AntiFreezeMessageProcessor();
    if (!FCopyingStatus) return;
    w->Memo1->show();
}

void TProfileRunWindows::ShowDatabaseModeOffButton(bool DoShow) {
    FCopyingStatus->btDatabaseModeOff->setVisible(DoShow);
    AntiFreezeMessageProcessor();
    // The button is enabled last, after pending events, and only if the window has survived them.
    if (FCopyingStatus) FCopyingStatus->btDatabaseModeOff->setEnabled(DoShow);
}

// True only when a foreign list was copied in. Null is ignored, and this object's own list,
// recognised by its address, is just shown, which avoids assigning it to itself.
bool TProfileRunWindows::UpdatePendingErrorsMemo(const QStringList* Lines) {
    if (!Lines) return false;
    if (Lines == &MemoLines) {
        // The window's own list: the engine filled it, the memo shows it now.
        showMemoLines();
        return false;
    }
    MemoLines = *Lines;
    showMemoLines();
    return true;
}

namespace {

// With the run log's timing detail on: the time with milliseconds and What.
void timingLine(const QString& What) {
    if (RunLogTimingDetails.load())
        RunLogLine(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) + What);
}

}  // namespace

// Waits one round of about three seconds (30 times 100 ms) and returns true. False means the whole
// waiting time is over, the window is gone, or the user aborted. The caller keeps WaitingStartTime
// between calls, starting with 0, so that the rounds add up.
bool TProfileRunWindows::WaitBeforeNextPass(TDateTime& WaitingStartTime, tSyncResults* SR) {
    timingLine(QStringLiteral(": Waiting Before Next Pass"));
    // WaitMinutes may be a fraction: 0.5 gives 30 seconds. Times are in days, so a difference
    // times 86400 is seconds.
    const int waitSeconds = int(std::trunc(60.0 * P.WaitMinutes));
    const TDateTime now = LocalNow();
    if (WaitingStartTime != 0 && (now - WaitingStartTime) * 86400.0 > waitSeconds) {
        timingLine(QStringLiteral(": Waiting Complete"));
        return false;
    }
    if (WaitingStartTime == 0) WaitingStartTime = now;
    TFCopyingStatus* w = FCopyingStatus;
    // The label and bar for file bytes are borrowed to show the waiting time, so the timer that
    // would hide them is stopped below.
    w->lbBytes->setText(QStringLiteral("Waiting For (Exclusive) Access To ") +
                        QString::number(SR ? SR->FilesWithAccessProblems : 0) + QStringLiteral(" Item(s)"));
    w->lbBytes->show();
    w->pbBytes->setMaximum(waitSeconds);
    w->pbBytes->show();
    w->pbBytes->setValue(0);
    if (HideFileProgressTimer) HideFileProgressTimer->stop();
    for (int round = 0; round < 30; ++round) {
        AntiFreezeMessageProcessor();
        if (!FCopyingStatus) return false;
        const TDateTime elapsed = LocalNow() - WaitingStartTime;
        const int seconds = int(elapsed * 86400.0);
        // A round may run past the waiting time; the bar then keeps its last value.
        if (seconds <= w->pbBytes->maximum()) w->pbBytes->setValue(seconds);
        w->lbCopying->setText(QStringLiteral("Waiting For ") + DurationToStr(elapsed));
        WaitSleep(100);
        // Read after the sleep, so an abort is noticed within about a tenth of a second; the event
        // handling at the top of the round is what lets the click arrive.
        if (w->Aborting) return false;
    }
    timingLine(QStringLiteral(": Waiting Complete"));
    return true;
}

void TProfileRunWindows::ReleaseCopyingStatusWindow() {
    if (TFCopyingStatus* w = FCopyingStatus) {
        w->InUseRightNow = false;
        w->hide();
    }
    delete PGrid.data();
    delete FCopyingStatus.data();
}

// Throws away any earlier window and sets up a new one for P. If no form can be made,
// FCopyingStatus stays null and HasProgressWindow reports it.
void TProfileRunWindows::SetupCopyingStatusWindow() {
    delete PGrid.data();
    delete FCopyingStatus.data();
    TFCopyingStatus* w = nullptr;
    SafeCreateForm(w);
    if (!w) return;
    FCopyingStatus = w;
    w->Profile = &P;
    w->SetClientHeight(w->Panel1->y() + w->Panel1->height() + ScaleForDPI(5));
    w->btDatabaseModeOff->hide();
    w->cbSpeedLimit->setText(QStringLiteral("Obey Speed Limit (") + FloatToStrLocal(P.SpeedLimit, 0, 2) +
                             QStringLiteral(" MB/sec)"));
    w->cbSpeedLimit->setChecked(P.ObeySpeedLimit);
    w->pbBytes->hide();
    w->lbBytes->hide();
    w->pbFileNumber->setRange(0, P.FileCountSelected);
    w->pbFileNumber->setValue(0);
    w->pbTotalBytes->setRange(0, 1000);
    const int64_t bytes = P.LeftFileBytes + P.RightFileBytes;
    if (bytes > 0) {
        // The total bar has 1000 steps, so this is the number of bytes per step, rounded down.
        PBScale = bytes / 1000;
        w->pbTotalBytes->show();
    } else {
        PBScale = 1;
        w->pbTotalBytes->hide();
    }
    // The label follows the bar. isHidden is used because isVisible is false for every child of a
    // window not yet on screen.
    w->lbTotalBytes->setVisible(!w->pbTotalBytes->isHidden());
    w->Memo1->clear();
    w->Memo1->hide();
    MemoLines.clear();
    if (TFCopyingResult* results = ExistingCopyingResult()) {
        results->lbLastError->clear();
        results->RichEdit1->clear();
    }
    w->InUseRightNow = true;
    if (RunningVisible()) {
        w->show();
        // Handles events until the window is really on screen, but at most 1000 rounds, so a
        // window that never appears cannot hold up the run. It may also be deleted meanwhile, so
        // the pointer is tested each time.
        for (int round = 0; round < 1000 && FCopyingStatus && !FCopyingStatus->isVisible(); ++round)
            AntiFreezeMessageProcessor();
    }
}

void TProfileRunWindows::DisableCancelButton() { FCopyingStatus->btCancel->setEnabled(false); }

// Widens the window up to 800 pixels or the screen's width and lays a grid over the area from
// Label2 down to the file's bar. Without a screen, 800 by 600 is assumed. An earlier grid is
// deleted first.
void TProfileRunWindows::CreateParallelCopyingGrid(int32_t Rows, int32_t Cols) {
    TFCopyingStatus* w = FCopyingStatus;
    QRect screenRect(0, 0, 800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) screenRect = screen->availableGeometry();
    w->resize(std::min(screenRect.width(), 800), w->height());
    // A window that grew past the screen's right edge moves back onto it.
    if (w->x() + w->width() > screenRect.right() + 1)
        w->move(std::max(screenRect.left(), screenRect.right() + 1 - w->width()), w->y());
    // The panel, the group box and the memo are widened in turn, as each takes its width from the
    // one before.
    w->Panel1->resize(w->width() - 2 * w->Panel1->x(), w->Panel1->height());
    w->GroupBox1->resize(w->Panel1->width(), w->GroupBox1->height());
    w->Memo1->resize(w->GroupBox1->contentsRect().width() - 2 * w->Memo1->x(), w->Memo1->height());
    delete PGrid.data();
    auto* grid = new TPowerStringGrid(w->Panel1);
    grid->setObjectName(QStringLiteral("PGrid"));
    const int left = w->pbTotalBytes->x(), top = w->Label2->y();
    const int width = w->Panel1->contentsRect().width() - 2 * left;
    grid->setGeometry(left, top, width, w->pbBytes->y() + w->pbBytes->height() - top);
    grid->SetRowCount(Rows);
    grid->SetColCount(Cols);
    // For a grid 700 wide the columns get 300, 265, 70 and 35, which leaves 30 pixels spare.
    // Columns beyond the fourth keep their default width.
    const double widths[] = {0.45 * width - 15, 0.40 * width - 15, 0.10 * width, 0.05 * width};
    for (int c = 0; c < std::min<int>(Cols, 4); ++c) grid->setColumnWidth(c, int(widths[c]));
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    QFont font = grid->font();
    font.setPointSize(8);
    grid->setFont(font);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(21);
    grid->show();
    PGrid = grid;
}

// Text for a missing grid or a cell outside it is dropped, so late messages do no harm. SetCells
// takes the column first, unlike this method.
void TProfileRunWindows::ParallelCopyingStatus(int32_t Row, int32_t Col, const QString& Text) {
    if (PGrid && Row >= 0 && Col >= 0 && Row < PGrid->RowCount() && Col < PGrid->ColCount())
        PGrid->SetCells(Col, Row, Text);
}

// Widgets may only be used on the GUI thread, so the call is queued to the thread receiver_ lives
// in, with its own copy of the text. Qt drops calls still waiting when receiver_ is destroyed.
void TProfileRunWindows::ParallelCopyingStatusFromWorker(int32_t Row, int32_t Col, const QString& Text) {
    QMetaObject::invokeMethod(
        &receiver_, [this, Row, Col, Text] { ParallelCopyingStatus(Row, Col, Text); }, Qt::QueuedConnection);
}

bool TProfileRunWindows::RunningVisible() { return IsAppWindowShown(); }

void TProfileRunWindows::ClearFileProgressLabel() { FCopyingStatus->lbBytes->clear(); }

void TProfileRunWindows::CancelButtonCaption(const QString& Caption) { FCopyingStatus->btCancel->setText(Caption); }

void TProfileRunWindows::FileProgressCaption(const QString& Text) {
    FCopyingStatus->lbCopying->setText(Text);
    FCopyingStatus->lbCopying->show();
}

void TProfileRunWindows::FTPStatusCaption(const QString& Text) {
    FCopyingStatus->lbCopyingZIPPackage->setText(Text);
    FCopyingStatus->lbCopyingZIPPackage->show();
}

void TProfileRunWindows::ShowZIPPackageProgress() {
    FCopyingStatus->pbCopyingZIPPackage->show();
    FCopyingStatus->lbCopyingZIPPackage->show();
}

// The flag lives inside the progress window, so the pointer must not be used after that window is
// released or set up again.
std::atomic<int>* TProfileRunWindows::AbortFlag() { return FCopyingStatus ? &FCopyingStatus->Aborting : nullptr; }

void TProfileRunWindows::CopyingErrorMsg(const QString& Msg) {
    TFCopyingResult* results = FCopyingResult();
    if (!results) return;
    // A message of a single space is the signal to clear the label.
    if (Msg == QStringLiteral(" "))
        results->lbLastError->clear();
    else
        FitLabelText(results->lbLastError, QStringLiteral("Last message: ") + Msg);
}

void TProfileRunWindows::LogFatalError(const QString& Msg, const QString& SecondLine) {
    TFCopyingResult* results = FCopyingResult();
    if (!results) return;
    results->RichEdit1->appendPlainText(Msg);
    if (!SecondLine.isEmpty()) results->RichEdit1->appendPlainText(SecondLine);
}

// SR is dereferenced and must not be null. The results window keeps the addresses of the profile
// and SR after this returns, so both have to live as long as it uses them. With nothing to count,
// a plain message takes its place.
void TProfileRunWindows::ShowResults(tSyncResults* SR) {
    TFCopyingResult* results = FCopyingResult();
    if (!results) return;
    const bool anyCount = results->FillCounts(P, *SR);
    results->Profile = &P;
    results->SR = SR;
    results->setEnabled(true);
    if (anyCount)
        results->ShowModal();
    else
        QuestionHost().MessageBox(QStringLiteral("No files copied or folders created."), QString(),
                                  MB_OK | MB_ICONINFORMATION, IDOK);
}

// The caller owns the returned dialog and must delete it; null means it could not be made.
TFShowStuff* CreateFailedPathsDialog(const QString& FailedPaths) {
    TFShowStuff* dialog = CreateShowStuffTwoButtons(QStringLiteral("Access to these paths was not possible:"),
                                                    QStringLiteral("Continue"),
                                                    QStringLiteral("Exclude from profile"), false);
    if (!dialog) return nullptr;
    // The buttons are as wide as their captions need.
    for (TZQButton* button : {dialog->btOne, dialog->btTwo}) {
        // Buttons only grow: a caption of 100 pixels needs 124, and a wider button keeps its
        // width.
        const int need = QFontMetrics(button->font()).horizontalAdvance(button->text()) + 24;
        if (button->Width() < need) button->SetWidth(need);
    }
    dialog->Memo1->setPlainText(FailedPaths);
    return dialog;
}

bool TProfileRunWindows::AskExcludeFailedPaths(const QString& FailedPaths) {
    TFShowStuff* dialog = CreateFailedPathsDialog(FailedPaths);
    if (!dialog) return false;
    dialog->ShowModal();
    // The second button, "Exclude from profile", gives 2. Other ways out, like a dialog that could
    // not be made, leave the paths in the profile.
    const bool exclude = dialog->OptionSelected == 2;
    delete dialog;
    return exclude;
}

int32_t TProfileRunWindows::InfoChoice(const QString& Msg, const QStringList& Choices, int32_t Default,
                                       const QString& SourceName, const QString& DestName, const QString& SourceSize,
                                       const QString& DestSize, const QString& SourceDate, const QString& DestDate) {
    TFInfoChoice* dialog = FInfoChoice();
    // Without a dialog the answer is 0, the same as Cancel.
    if (!dialog) return 0;
    return dialog->Choose(Msg, Choices, SourceName, DestName, SourceSize, DestSize, SourceDate, DestDate, Default);
}

// Returns 1 for confirmed deletions, 5 for going on without them, which is also what the
// count-down gives, and 2 for any other way out, so closing the dialog never deletes.
int32_t TProfileRunWindows::SafetyConfirmations(const TSafetyConfirmationTexts& Texts) {
    TFSafetyConfirmations dialog;
    dialog.lbProfileName->setText(QStringLiteral("Profile:  ") + Texts.Profile);
    // The path is added to the caption only when there is one; otherwise the plain side name from
    // the constructor stays.
    if (!Texts.LeftPath.isEmpty()) dialog.lbLeftSide->setText(QStringLiteral("Left Side: ") + Texts.LeftPath);
    if (!Texts.RightPath.isEmpty()) dialog.lbRightSide->setText(QStringLiteral("Right Side: ") + Texts.RightPath);
    dialog.lbLeftFiles->setText(Texts.LeftFiles);
    dialog.lbRightFiles->setText(Texts.RightFiles);
    dialog.lbLeftFolders->setText(Texts.LeftFolders);
    dialog.lbRightFolders->setText(Texts.RightFolders);
    dialog.memLeftFiles->setPlainText(Texts.LeftFileList.join(u'\n'));
    dialog.memRightFiles->setPlainText(Texts.RightFileList.join(u'\n'));
    dialog.memLeftFolders->setPlainText(Texts.LeftFolderList.join(u'\n'));
    dialog.memRightFolders->setPlainText(Texts.RightFolderList.join(u'\n'));
    // ShowLeft and ShowRight govern the side's caption and file list. The folder lists depend only
    // on having entries, and the dialog's FormShow picks its focus from what stays unhidden.
    for (QWidget* c : {static_cast<QWidget*>(dialog.lbLeftSide), static_cast<QWidget*>(dialog.lbLeftFiles),
                       static_cast<QWidget*>(dialog.memLeftFiles)})
        c->setVisible(Texts.ShowLeft);
    for (QWidget* c : {static_cast<QWidget*>(dialog.lbRightSide), static_cast<QWidget*>(dialog.lbRightFiles),
                       static_cast<QWidget*>(dialog.memRightFiles)})
        c->setVisible(Texts.ShowRight);
    dialog.lbLeftFolders->setVisible(!Texts.LeftFolderList.isEmpty());
    dialog.memLeftFolders->setVisible(!Texts.LeftFolderList.isEmpty());
    dialog.lbRightFolders->setVisible(!Texts.RightFolderList.isEmpty());
    dialog.memRightFolders->setVisible(!Texts.RightFolderList.isEmpty());
    switch (dialog.ShowModal()) {
    case mrOk:
        return 1;
    case mrIgnore:
        return 5;
    default:
        return 2;
    }
}

// Returns an answer only when modal: 1 to start, 2 to give up. Shown without modality it returns 0
// at once, and PreviewModalResult is asked for the answer later.
int32_t TProfileRunWindows::ShowPreviewWindow(bool DoShow, bool DoModal) {
    TFSyncStatus* w = FSyncStatus.data();
    if (!w) return 0;
    if (!DoShow) {
        w->hide();
        PreviewWindowShowing(false);
        return 0;
    }
    w->ModalResult = 0;
    w->btStart->setEnabled(true);
    w->btCancel->setEnabled(true);
    w->btMenu->setEnabled(false);
    // Names the part when the profile runs in several. For part 2 starting with "m" and no next
    // part, the title gains " - PART 2 (m through end)".
    if (!P.ThisPartIsComplete && P.PartCounter > 0)
        w->setWindowTitle(w->windowTitle() + QStringLiteral(" - PART ") + QString::number(P.PartCounter) +
                          QStringLiteral(" (") + P.StartedThisPartWith + QStringLiteral(" through ") +
                          (P.StartNextPartAfter.isEmpty() ? QStringLiteral("end)") : P.StartNextPartAfter + u')'));
    MakeMainProgramVisible();
    PreviewWindowShowing(true);
    if (DoModal) {
        w->ShowModal();
        PreviewWindowShowing(false);
        // The window may have been destroyed during the modal loop, so this test comes before w is
        // used again.
        if (FSyncStatus.isNull()) return 2;
        // No result set means the window was closed without a choice, which counts as cancelled. A
        // start is also turned into a cancel while the service runs this profile.
        if (w->ModalResult == 0) w->ModalResult = 2;
        if (w->ModalResult == 1 && serviceRunsProfile()) w->ModalResult = 2;
        w->RemovePopupMenu();
        return w->ModalResult;
    }
    w->show();
    if (!P.RunningUnattended) {
        w->raise();
        w->activateWindow();
    }
    return 0;
}

// Polled while the preview is open without modality: 0 means no answer yet. Without a window the
// result is 1, so the run goes on; a window hidden without an answer gives 2.
int32_t TProfileRunWindows::PreviewModalResult() {
    TFSyncStatus* w = FSyncStatus.data();
    if (!w) return 1;
    if (!w->isVisible() && w->ModalResult == 0) return 2;
    if (w->ModalResult != 1) return w->ModalResult;
    if (serviceRunsProfile()) {
        w->ModalResult = 2;
        return 2;
    }
    return 1;
}

// The hook set on this object comes before the program-wide one. With neither set, the service
// counts as not running.
bool TProfileRunWindows::serviceRunsProfile() const {
    if (CheckIfServiceIsRunning) return CheckIfServiceIsRunning(P.Name);
    const auto& hook = CheckIfServiceIsRunningHook();
    return hook && hook(P.Name);
}

// Returns a reference so that the program can assign the hook. The static inside is made on the
// first call, so it does not depend on the order in which files are initialised.
std::function<bool(const QString& ProfileName)>& CheckIfServiceIsRunningHook() {
    static std::function<bool(const QString&)> hook;
    return hook;
}

void TProfileRunWindows::CreatePreviewWindow() {
    delete FSyncStatus.data();
    TFSyncStatus* w = nullptr;
    SafeCreateForm(w);
    FSyncStatus = w;
    if (!w) return;
    // The window and its model get the profile before PreparePreviewWindow runs on them.
    w->Profile = &P;
    w->Model->Profile = &P;
    w->RestoresLostFiles = RestoresLostFiles;
    w->PreparePreviewWindow();
}

bool TProfileRunWindows::HasPreviewWindow() const { return !FSyncStatus.isNull(); }

void TProfileRunWindows::ReleasePreviewWindow() {
    TFSyncStatus* w = FSyncStatus.data();
    if (!w) return;
    // Cleared before the delete, so that code running during the destruction already finds no
    // preview.
    FSyncStatus = nullptr;
    delete w;
    // Until the freed window is no longer the active one.
    for (int round = 0; round < 999 && QApplication::activeWindow() == w; ++round) QCoreApplication::processEvents();
}

void TProfileRunWindows::DisableStartButtons() {
    if (TFSyncStatus* w = FSyncStatus.data())
        for (QPushButton* b : {w->btStart, w->btCancel, w->btMenu}) b->setEnabled(false);
}

// Without a window the result is false and Choice stays untouched.
bool TProfileRunWindows::PreviewFilters(TPreviewFilterChoice& Choice) const {
    const TFSyncStatus* w = FSyncStatus.data();
    if (!w) return false;
    Choice.State = w->rgState->ItemIndex();
    Choice.Existence = w->rgExistence->ItemIndex();
    Choice.MovedFiles = w->rgMovedFiles->ItemIndex();
    Choice.AdjustMoved = w->rgAdjustMovedFiles->ItemIndex();
    Choice.FilesToDelete = w->rgFilesToDelete->ItemIndex();
    return true;
}

// Only a true result opens a fill that EndPreviewFill must close: it has disabled the window,
// hidden the tree and set the wait cursor. With no entries the model is just cleared and none of
// this happens.
bool TProfileRunWindows::BeginPreviewFill(bool ExpandedTree, int32_t EntryCount) {
    TFSyncStatus* w = FSyncStatus.data();
    if (!w) return false;
    w->ExpandedLevel = 0;
    w->Model->ExpandedTree = ExpandedTree;
    if (EntryCount <= 0) {
        w->Model->Clear();
        return false;
    }
    w->setEnabled(false);
    QCoreApplication::processEvents();
    w->Tree->hide();
    QCoreApplication::processEvents();
    w->Model->Unattended = P.RunningUnattended;
    // An unattended run skips the tree's update mode, as nobody is there to look at the tree.
    if (!P.RunningUnattended) w->Model->BeginFill(ExpandedTree, EntryCount);
    w->PrepareGrid();
    w->PrepareTree();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return true;
}

void TProfileRunWindows::AddShownFile(int32_t gRow, TFileListEntry* Entry) {
    // Rows are taken only while the model is in its update mode and otherwise ignored.
    if (TFSyncStatus* w = FSyncStatus.data(); w && w->Model->Updating()) w->Model->AddShownFile(gRow, Entry);
}

void TProfileRunWindows::EndPreviewFill(int32_t RowCount, bool Completed) {
    // The wait cursor belongs to the whole application, so it is taken back even if the window has
    // gone meanwhile.
    QApplication::restoreOverrideCursor();
    TFSyncStatus* w = FSyncStatus.data();
    if (!w) return;
    if (!Completed) {
        // The tree leaves update mode; the window stays disabled.
        w->Model->EndFill(std::numeric_limits<int32_t>::max());
        return;
    }
    const bool expand = !P.RunningUnattended && w->Model->ExpandedTree;
    w->Model->EndFill(P.RunningUnattended ? std::numeric_limits<int32_t>::max() : RowCount);
    // Expanding and finishing come before the tree is shown, so the user does not see it being
    // rearranged, and input is enabled last.
    if (expand) w->ExpandWholeTree();
    w->FinishTreeBeforeShowing();
    w->TickLostFiles();
    w->Tree->show();
    w->setEnabled(true);
}

void TProfileRunWindows::UpdatePreviewStatistics(const TPreviewCounters& Counters) {
    if (TFSyncStatus* w = FSyncStatus.data()) w->SetCounters(Counters);
}

// Must be called before a run needs windows. The maker builds a new object for each profile it is
// given, and the unique_ptr passes ownership to the run.
void InstallRunWindows() {
    SetProfileWindowsMaker([](tProfile& Profile) { return std::make_unique<TProfileRunWindows>(Profile); });
}
