/*
 * Shows the outcome of a finished run in one reusable window and, if wanted, sends its
 * notification mail. FillCounts has to run before the window shows, because FormShow reads the
 * texts it left in the labels and in RichEdit1 to choose headings, verdict and window height.
 * FormShow then starts up to two one-second timers: Timer1 polls the ZIP packages still to be
 * unpacked, EmailTimer counts down to the mail. While a mail is pending or being sent, btOK acts
 * as Cancel.
 */
#include "dialogs/copying_result.h"

#include "dialogs/error_label_fit.h"

#include "app/app_profile.h"
#include "filesystem/display_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/status_words.h"
#include "prep/sync_results.h"
#include "profile/app_state.h"
#include "run/notification_info.h"
#include "run/sync_email.h"
#include "ui/log_files_dialog.h"

#include <QEvent>
#include <QPointer>

namespace {

QPointer<TFCopyingResult> theWindow;

const QString kCanceled = QStringLiteral("     Operation Canceled");
const QString kWithErrors = QStringLiteral("     Synchronization completed with errors.");

QLabel* label(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top, int Width) {
    auto* l = new QLabel(Caption, Parent);
    l->setObjectName(Name);
    l->setGeometry(Left, Top, Width, 17);
    return l;
}

QString countText(int64_t Count, int64_t Bytes, bool WithBytes) {
    QString text = QString::number(Count);
    if (WithBytes) text += QStringLiteral(" (") + SizeToStr(QString(), Bytes) + u')';
    return text;
}

// An empty text marks a count as absent. FillCounts reads the texts back to decide which row
// headings show, so a label must be cleared here and not merely hidden.
void setCount(QLabel* Label, bool Shown, const QString& Text) { Label->setText(Shown ? Text : QString()); }

// The progress bar record lives on this stack frame and is passed by address, so it is valid only
// until this function returns. SummaryInfo stays owned by the profile; without a profile nothing
// is sent.
void defaultSendEmail(TFCopyingResult& Window) {
    if (!Window.Profile) return;
    TEmailProgressBar bar;
    bar.Window = FProgress();
    bar.Max = 100;
    bar.Visible = true;
    SyncEmail().SendEmail(Window.Profile->ThisRunsInfo, Window.Profile->SummaryInfo.get(), Window.Profile, &bar);
}

}  // namespace

// Callers must be ready for null: off the GUI thread no window is made, and if SafeCreateForm
// leaves its pointer null, the next call tries again.
TFCopyingResult* FCopyingResult() {
    if (!IsGuiThread) return nullptr;
    if (!theWindow) {
        TFCopyingResult* made = nullptr;
        SafeCreateForm(made);
        theWindow = made;
    }
    return theWindow;
}

TFCopyingResult* ExistingCopyingResult() { return IsGuiThread ? theWindow.data() : nullptr; }

// Positions are fixed for the compact window: btOK ends at 274 + 25 = 299 and the height is 305.
// The error labels and RichEdit1 start at 306 and below, out of sight until FormShow makes the
// window taller.
TFCopyingResult::TFCopyingResult(QWidget* Parent) : tZQForm(QStringLiteral("FCopyingResult"), Parent) {
    setWindowTitle(QStringLiteral("Copying Results"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    BorderStyle = TFormBorderStyle::bsDialog;
    CanVaryWindowSize = false;
    resize(438, 305);

    const int left = 8, colL = 190, colR = 310, colW = 120;
    lbLeft = label(this, QStringLiteral("lbLeft"), QStringLiteral("Left"), colL, 8, colW);
    lbRight = label(this, QStringLiteral("lbRight"), QStringLiteral("Right"), colR, 8, colW);
    QFont bold = lbLeft->font();
    bold.setBold(true);
    lbLeft->setFont(bold);
    lbRight->setFont(bold);
    int top = 28;
    // Each row moves top down by 18. Eight rows from 28 end at 28 + 8 * 18 = 172, just above
    // lbConflicts at 176, so a ninth would need the labels below moved. A null L or R leaves that
    // column empty.
    const auto row = [&](QLabel*& Heading, const QString& HName, const QString& Caption, QLabel** L,
                         const QString& LName, QLabel** R, const QString& RName) {
        Heading = label(this, HName, Caption, left, top, colL - left - 4);
        if (L) *L = label(this, LName, QString(), colL, top, colW);
        if (R) *R = label(this, RName, QString(), colR, top, colW);
        top += 18;
    };
    row(lbFilesCopiedTo, QStringLiteral("lbFilesCopiedTo"), QStringLiteral("Files Copied To:"), &lbAddedL,
        QStringLiteral("lbAddedL"), &lbAddedR, QStringLiteral("lbAddedR"));
    row(lbMoved, QStringLiteral("lbMoved"), QStringLiteral("Files Moved:"), &lbMovedL, QStringLiteral("lbMovedL"),
        &lbMovedR, QStringLiteral("lbMovedR"));
    row(lbFoldersCreated, QStringLiteral("lbFoldersCreated"), QStringLiteral("Folders Created:"), &lbFoldersCreatedL,
        QStringLiteral("lbFoldersCreatedL"), &lbFoldersCreatedR, QStringLiteral("lbFoldersCreatedR"));
    row(lbFoldersRemoved, QStringLiteral("lbFoldersRemoved"), QStringLiteral("Folders Removed:"), &lbFoldersRemovedL,
        QStringLiteral("lbFoldersRemovedL"), &lbFoldersRemovedR, QStringLiteral("lbFoldersRemovedR"));
    row(lbDeleted, QStringLiteral("lbDeleted"), QStringLiteral("Files Deleted:"), &lbDeletedL,
        QStringLiteral("lbDeletedL"), &lbDeletedR, QStringLiteral("lbDeletedR"));
    row(lbRenamed, QStringLiteral("lbRenamed"), QStringLiteral("Files Renamed:"), &lbFilesRenamedL,
        QStringLiteral("lbFilesRenamedL"), &lbFilesRenamedR, QStringLiteral("lbFilesRenamedR"));
    row(lbFoldersRenamed, QStringLiteral("lbFoldersRenamed"), QStringLiteral("Folders Renamed/Moved:"),
        &lbFoldersRenamedL, QStringLiteral("lbFoldersRenamedL"), &lbFoldersRenamedR,
        QStringLiteral("lbFoldersRenamedR"));
    row(lbOlderVersionsRemoved, QStringLiteral("lbOlderVersionsRemoved"), QStringLiteral("Older Versions Removed:"),
        nullptr, QString(), &lbOlderVersionsRemovedR, QStringLiteral("lbOlderVersionsRemovedR"));
    const int full = 438 - 2 * left;
    lbConflicts = label(this, QStringLiteral("lbConflicts"), QStringLiteral("Conflicts: X"), left, 176, full);
    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("     Synchronization has completed successfully."),
                   left, 196, full);
    lbUnpacked = label(this, QStringLiteral("lbUnpacked"), QStringLiteral("Not all ZIP Packages unpacked yet"), left,
                       216, full);
    lbUnpacked->hide();
    lbEmail = label(this, QStringLiteral("lbEmail"), QStringLiteral("Sending Notification Email ..."), left, 236, 250);
    lbEmail->hide();
    lbCountDown = label(this, QStringLiteral("lbCountDown"), QStringLiteral("(closing in 60 seconds)"), 270, 236, 160);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(left, 254, full, 14);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    btOK = new TZQButton(this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setText(QStringLiteral("OK"));
    btOK->setGeometry(179, 274, 80, 25);
    btOK->setDefault(true);
    btViewLog = new TZQButton(this);
    btViewLog->setObjectName(QStringLiteral("btViewLog"));
    btViewLog->setText(QStringLiteral("View Log..."));
    btViewLog->setGeometry(330, 274, 100, 25);
    lbErrors = label(this, QStringLiteral("lbErrors"), QStringLiteral("Errors with 7 files"), left, 306, full);
    lbErrors->setWordWrap(true);
    lbLastError = label(this, QStringLiteral("lbLastError"), QStringLiteral("last error msg"), left, 326, full);
    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("Files That Could Not Be Processed:"), left, 346, full);
    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setGeometry(left, 364, full, 150);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    EmailTimer = new QTimer(this);
    EmailTimer->setInterval(1000);

    // The sample captions must go: FormShow takes a text in lbLastError for an error and one in
    // RichEdit1 for a list to show.
    RichEdit1->clear();
    lbLastError->clear();
    SendEmail = defaultSendEmail;
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btViewLog, &QPushButton::clicked, this, [this] { btViewLogClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(EmailTimer, &QTimer::timeout, this, [this] { EmailTimerTimer(); });
    DoCreate();
}

// A QPointer is cleared only in the base class destructors. Clearing it here keeps
// ExistingCopyingResult from handing out a half-destroyed window; the test leaves another window
// alone.
TFCopyingResult::~TFCopyingResult() {
    if (theWindow == this) theWindow = nullptr;
}

void TFCopyingResult::setOKCloses(bool Closes) {
    OKClosesWindow = Closes;
    btOK->setText(Closes ? QStringLiteral("OK") : QStringLiteral("Cancel"));
}

// All count labels are rewritten, so numbers of an earlier run do not linger, while RichEdit1
// changes only when there are invalid or corrected files. R is modified too: its skipped byte
// totals may become 0.
bool TFCopyingResult::FillCounts(tProfile& P, tSyncResults& R) {
    // Bytes a partial update did not send count for nothing when fewer bytes were sent at all.
    if (R.BytesCopiedL2R < R.TotalBytesSkippedInPartialUpdatingL2R) R.TotalBytesSkippedInPartialUpdatingL2R = 0;
    // The size shown is copied minus skipped. 400 copied and 250 skipped give 150; 100 copied and
    // 250 skipped would give -150, so the skipped total becomes 0 and 100 is shown.
    if (R.BytesCopiedR2L < R.TotalBytesSkippedInPartialUpdatingR2L) R.TotalBytesSkippedInPartialUpdatingR2L = 0;
    // The planned counts are named by the side copied from.
    setCount(lbAddedL, R.FilesCopiedR2L != 0 || R.RightFileCountToCopy != 0,
             countText(R.FilesCopiedR2L, R.BytesCopiedR2L - R.TotalBytesSkippedInPartialUpdatingR2L, true));
    // A planned copy keeps its label even when nothing was copied: LeftFileCountToCopy 5 with
    // FilesCopiedL2R 0 shows a count of 0 instead of an empty cell.
    setCount(lbAddedR, R.FilesCopiedL2R != 0 || R.LeftFileCountToCopy != 0,
             countText(R.FilesCopiedL2R, R.BytesCopiedL2R - R.TotalBytesSkippedInPartialUpdatingL2R, true));
    setCount(lbMovedL, R.FilesMovedL != 0 || P.LeftFileCountToMove != 0, countText(R.FilesMovedL, R.BytesMovedL, true));
    setCount(lbMovedR, R.FilesMovedR != 0 || P.RightFileCountToMove != 0,
             countText(R.FilesMovedR, R.BytesMovedR, true));
    setCount(lbFoldersRenamedL, R.FoldersRenamedL != 0, QString::number(R.FoldersRenamedL));
    setCount(lbFoldersRenamedR, R.FoldersRenamedR != 0, QString::number(R.FoldersRenamedR));
    setCount(lbDeletedL, R.FilesDeletedL != 0, countText(R.FilesDeletedL, R.BytesDeletedL, true));
    setCount(lbDeletedR, R.FilesDeletedR != 0, countText(R.FilesDeletedR, R.BytesDeletedR, true));
    setCount(lbFilesRenamedL, R.FilesRenamedL != 0, QString::number(R.FilesRenamedL));
    setCount(lbFilesRenamedR, R.FilesRenamedR != 0, QString::number(R.FilesRenamedR));
    setCount(lbFoldersCreatedL, R.FoldersCreatedL != 0, QString::number(R.FoldersCreatedL));
    setCount(lbFoldersCreatedR, R.FoldersCreatedR != 0, QString::number(R.FoldersCreatedR));
    setCount(lbFoldersRemovedL, R.FoldersRemovedL != 0, QString::number(R.FoldersRemovedL));
    setCount(lbFoldersRemovedR, R.FoldersRemovedR != 0, QString::number(R.FoldersRemovedR));
    setCount(lbOlderVersionsRemovedR, R.OlderVersionsDeletedR >= 1, QString::number(R.OlderVersionsDeletedR));
    setCount(lbErrors, R.FilesWithErrors >= 1,
             QStringLiteral("Errors with ") + QString::number(R.FilesWithErrors) + QStringLiteral(" File(s)."));
    setCount(lbConflicts, R.Conflicts >= 1, QStringLiteral("Conflicts: ") + QString::number(R.Conflicts));

    // Tests texts and not visibility, since a label in a window that is not yet shown reports
    // itself as invisible. B is null for the row that has no left label.
    const auto either = [](QLabel* A, QLabel* B) { return !A->text().isEmpty() || (B && !B->text().isEmpty()); };
    lbMoved->setVisible(either(lbMovedL, lbMovedR));
    lbFoldersRenamed->setVisible(either(lbFoldersRenamedL, lbFoldersRenamedR));
    lbDeleted->setVisible(either(lbDeletedL, lbDeletedR));
    lbRenamed->setText(QStringLiteral("Files Renamed:"));
    lbRenamed->setVisible(either(lbFilesRenamedL, lbFilesRenamedR));
    lbFoldersCreated->setVisible(either(lbFoldersCreatedL, lbFoldersCreatedR));
    lbFoldersRemoved->setVisible(either(lbFoldersRemovedL, lbFoldersRemovedR));
    lbOlderVersionsRemoved->setVisible(either(lbOlderVersionsRemovedR, nullptr));

    // Either list may be missing as well as empty. Both captions are written even if only one list
    // has entries, and the filled RichEdit1 makes FormShow open the lower part of the window.
    if ((P.InvalidFiles && !P.InvalidFiles->isEmpty()) || (P.CorrectedFiles && !P.CorrectedFiles->isEmpty())) {
        RichEdit1->clear();
        Label1->setText(QStringLiteral("SUMMARY"));
        QStringList lines;
        lines << (P.TestIntegrityMode < 1 ? QStringLiteral("Differing Files:") : QStringLiteral("INVALID FILES:"));
        if (P.InvalidFiles) lines << *P.InvalidFiles;
        lines << QString() << QStringLiteral("CORRECTED FILES:");
        if (P.CorrectedFiles) lines << *P.CorrectedFiles;
        RichEdit1->setPlainText(lines.join(u'\n'));
    }

    for (QLabel* l : {lbAddedL, lbAddedR, lbMovedL, lbMovedR, lbFoldersRenamedL, lbFoldersRenamedR, lbDeletedL,
                      lbDeletedR, lbFilesRenamedL, lbFilesRenamedR, lbFoldersCreatedL, lbFoldersCreatedR,
                      lbFoldersRemovedL, lbFoldersRemovedR, lbOlderVersionsRemovedR, lbErrors, lbConflicts})
        if (!l->text().isEmpty()) return true;
    return false;
}

// Texts and size are settled before the base class handles the event. showing_ is true while
// FormShow runs, so a show event arriving in the middle does not start it again.
void TFCopyingResult::showEvent(QShowEvent* Event) {
    if (!showing_) FormShow();
    tZQForm::showEvent(Event);
}

bool TFCopyingResult::event(QEvent* Event) {
    if (Event->type() == QEvent::WindowActivate) FormActivate();
    return tZQForm::event(Event);
}

// Clearing just the minimized bit keeps a maximized viewer maximized. LogViewer turns null when
// the viewer is deleted, hence the test. StopFlashing is the counterpart of FlashWhenInactive in
// FormShow.
void TFCopyingResult::FormActivate() {
    if (LogViewer && LogViewer->isVisible()) {
        if (LogViewer->windowState() & Qt::WindowMinimized)
            LogViewer->setWindowState(LogViewer->windowState() & ~Qt::WindowMinimized);
        LogViewer->raise();
    }
    StopFlashing();
}

void TFCopyingResult::btViewLogClick() {
    if (!Profile) return;
    if (QWidget* viewer = OpenTextFileInViewer(Profile->LogFileName)) LogViewer = viewer;
}

// Label3 is decided in layers, where a later one overwrites an earlier: first the state stored in
// the profile, then cancellation and errors, at the end a text in lbLastError. State of an earlier
// show, such as StopEmail and the red style, is reset first because the window is reused.
void TFCopyingResult::FormShow() {
    showing_ = true;
    StopEmail = false;
    CountDown = 60;
    Label3->setStyleSheet(QString());
    tProfile* p = Profile;
    if (p) {
        if (p->Aborted) {
            Label3->setText(kCanceled);
        } else if (p->Failed) {
            Label3->setText(QStringLiteral("     FAILED"));
        } else if (IsTroubleText(p->LastRunReport)) {
            Label3->setText(QStringLiteral("     ") + p->LastRunReport);
            Label3->setStyleSheet(QStringLiteral("color: red"));
        } else {
            Label3->setText(QStringLiteral("     Synchronization has completed successfully."));
        }
        // In a test run the first row reports tested files. Its heading depends on the right count
        // text from FillCounts: empty gives "Files tested OK:", otherwise corrected files are
        // named too.
        if (p->TestIntegrityMode > 0) {
            lbFilesCopiedTo->setText(lbAddedR->text().isEmpty() ? QStringLiteral("Files tested OK:")
                                                                : QStringLiteral("Tested OK/Corrected files:"));
            lbLeft->hide();
            lbRight->hide();
        }
    }
    const bool mustStop = p && p->DoEnquireAborting(true, true);
    if (!RichEdit1->toPlainText().isEmpty()) {
        RichEdit1->show();
        Label1->show();
        lbErrors->show();
        lbErrors->resize(lbErrors->width(), 17);
        lbLastError->show();
        Label3->setText(mustStop ? kCanceled : kWithErrors);
        SetClientHeight(RichEdit1->y() + RichEdit1->height() + 6);
    } else {
        RichEdit1->hide();
        Label1->hide();
        lbLastError->hide();
        // SR and the profile may be null. Only one message fits, so package errors go before the
        // full medium: a run with ErrorsCopyingPackage and IncompleteDiskFull both set shows the
        // copying message.
        const bool creating = SR && SR->ErrorsCreatingPackage, copying = SR && SR->ErrorsCopyingPackage;
        const bool diskFull = p && p->IncompleteDiskFull;
        if (creating || copying || diskFull) {
            if (creating && copying)
                lbErrors->setText(QStringLiteral(
                    "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!"));
            else if (copying)
                lbErrors->setText(QStringLiteral("Error copying ZIP package(s) to destination. Operation incomplete!"));
            else if (creating)
                lbErrors->setText(QStringLiteral("Error creating ZIP package(s). Operation may be incomplete!"));
            else
                lbErrors->setText(QStringLiteral("Not all files could be copied to the media."));
            lbErrors->show();
            // lbErrors wraps, so it grows from 17 to 30 for a longer message and the window
            // follows: 306 + 30 + 6 = 342 when unscaled.
            lbErrors->resize(lbErrors->width(), ScaleForDPI(30));
            SetClientHeight(lbErrors->y() + lbErrors->height() + 6);
        } else {
            lbErrors->hide();
            SetClientHeight(btOK->y() + btOK->height() + 6);
        }
        // Cancellation goes before file errors, and these before the last message. If none
        // applies, the verdict taken from the profile above stays.
        if (mustStop)
            Label3->setText(kCanceled);
        else if (SR && SR->FilesWithErrors > 0)
            Label3->setText(kWithErrors);
        else if (p && !p->LastErrorMsg.isEmpty() && !p->LastErrorMsg.contains(QStringLiteral("Operation Canceled")))
            Label3->setText(QStringLiteral("     ") + p->LastErrorMsg);
    }
    // Must come before the test of lbUnpacked, because it shows or hides that label and so decides
    // whether Timer1 has anything to poll. isHidden is asked since isVisible would be false until
    // the window itself is on screen.
    CheckZIPPackagesStillExist();
    lbCountDown->hide();
    if (!lbUnpacked->isHidden())
        Timer1->start();
    else
        Timer1->stop();
    SetErrorLabelWidth();
    SetLastErrorLabelWidth();

    const TAppState& app = AppState();
    // Without app.Email no count-down starts. Otherwise the switch for the kind of run counts: a
    // manual run with only ScheduledEmail set sends nothing, unless RunningWithoutDeletions holds,
    // which overrides both switches. EmailSent keeps a second show of the same run from sending
    // again.
    if (p && p->ActionWasInvoked && app.Email) {
        if (!p->ThisRunsInfo) p->StoreThisRunsNotificationInfo();
        tProfileRunInfo* info = p->ThisRunsInfo;
        const bool wanted = p->RunningWithoutDeletions || (p->ReallyRunningScheduled && app.ScheduledEmail) ||
                            (!p->ReallyRunningScheduled && app.ManualEmail);
        if (info && !info->EmailSent && info->EmailNeeded && wanted) {
            // Takes three ticks of EmailTimer: the first lowers 3 to 2, the second 2 to 1, and the
            // third finds 1 and sends. btOK reads Cancel from the start so the user can stop it in
            // time.
            EmailCountDown = 3;
            setOKCloses(false);
            lbEmail->setText(QStringLiteral("Sending email in 3s"));
            lbEmail->show();
            EmailTimer->start();
        }
    }
    if (!lbLastError->text().isEmpty()) Label3->setText(kWithErrors);
    btViewLog->setEnabled(p && RunLogOpen && !p->LogFileName.isEmpty());
    btOK->setFocus();
    resize(ScaleForDPI(438), height());
    btViewLog->move(Label3->x() + Label3->width() - btViewLog->width(), btViewLog->y());
    FlashWhenInactive();
    showing_ = false;
}

void TFCopyingResult::EmailTimerTimer() {
    if (EmailCountDown >= 2) {
        --EmailCountDown;
        lbEmail->setText(QStringLiteral("Sending email in ") + QString::number(EmailCountDown) + u's');
        return;
    }
    lbEmail->setText(QStringLiteral("Sending Notification Email ..."));
    // Stopped before the send, so that a tick handled during a long one cannot start a second.
    EmailTimer->stop();
    if (!StopEmail) {
        ProgressBar1->show();
        lbEmail->show();
        setOKCloses(false);
        if (TFProgress* progress = FProgress()) progress->SetCanceling(false);
        // An exception must not leave a timer slot and enter Qt's event loop. Swallowing it also
        // lets the lines below hide the bar and turn Cancel back into OK.
        try {
            if (SendEmail) SendEmail(*this);
        } catch (...) {
        }
    }
    ProgressBar1->hide();
    lbEmail->hide();
    setOKCloses(true);
}

// In its Cancel role the button leaves the window open: it stops the count-down, signals a running
// send through the progress object and becomes OK again, so the next click closes.
void TFCopyingResult::btOKClick() {
    if (OKClosesWindow) {
        btOK->setEnabled(false);
        if (EmailTimer->isActive()) {
            lbUnpacked->hide();
            EmailTimer->stop();
            EmailTimerTimer();
        }
        btOK->setEnabled(true);
        done(QDialog::Accepted);
        return;
    }
    StopEmail = true;
    if (TFProgress* progress = FProgress()) progress->SetCanceling(true);
    setOKCloses(true);
    EmailTimer->stop();
    lbEmail->hide();
    ProgressBar1->hide();
    // Marks the mail as done though the user canceled it; otherwise the next FormShow for this run
    // would start the count-down again.
    if (Profile && Profile->ThisRunsInfo) Profile->ThisRunsInfo->EmailSent = true;
}

// The text is set even for 0, but the label then stays hidden. 1 gives "One ZIP package not
// unpacked yet", 3 puts the number in front.
void TFCopyingResult::CheckZIPPackagesStillExist() {
    if (!Profile || !Profile->UseRemoteUnzipService) {
        lbUnpacked->hide();
        return;
    }
    const int count = ::CountZIPPackagesStillExist(Profile);
    lbUnpacked->setText(count == 1 ? QStringLiteral("One ZIP package not unpacked yet")
                                   : QString::number(count) + QStringLiteral("  ZIP packages not unpacked yet"));
    lbUnpacked->setVisible(count > 0);
}

// Polling ends by itself once the label is hidden; FormShow decides anew at the next show.
void TFCopyingResult::Timer1Timer() {
    CheckZIPPackagesStillExist();
    if (lbUnpacked->isHidden()) Timer1->stop();
}

// A single character above 255 makes the last argument of FitErrorLabel false: "é" (233) does not,
// "Ж" (1046) does.
void TFCopyingResult::SetErrorLabelWidth() {
    bool wide = false;
    for (QChar c : lbErrors->text())
        if (c.unicode() > 255) wide = true;
    FitErrorLabel(lbErrors, lbErrors->text(), RichEdit1->width(), QStringLiteral("Errors"), !wide);
}

void TFCopyingResult::SetLastErrorLabelWidth() {
    FitErrorLabel(lbLastError, lbLastError->text(), RichEdit1->width(), QStringLiteral("Errors"), true);
}
