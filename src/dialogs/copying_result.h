// "Copying Results": the modal window at the end of a run on the GUI thread. It shows per side
// what was added, moved, deleted and renamed, errors and conflicts, the files that could not be
// processed, a one-line verdict and the ZIP packages a remote unzip service still has to unpack,
// and it sends the run's notification e-mail after a three-second count-down the user can cancel.
//
// One window exists at most; FCopyingResult makes it on first use (none off the GUI thread).
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <functional>

class tProfile;
struct tSyncResults;

class TFCopyingResult : public tZQForm {
public:
    explicit TFCopyingResult(QWidget* Parent = nullptr);
    ~TFCopyingResult() override;

    QLabel *lbLeft, *lbRight, *lbFilesCopiedTo, *lbAddedL, *lbAddedR;
    QLabel *lbMoved, *lbMovedL, *lbMovedR;
    QLabel *lbFoldersCreated, *lbFoldersCreatedL, *lbFoldersCreatedR;
    QLabel *lbFoldersRemoved, *lbFoldersRemovedL, *lbFoldersRemovedR;
    QLabel *lbDeleted, *lbDeletedL, *lbDeletedR;
    QLabel *lbRenamed, *lbFilesRenamedL, *lbFilesRenamedR;
    QLabel *lbFoldersRenamed, *lbFoldersRenamedL, *lbFoldersRenamedR;
    QLabel *lbOlderVersionsRemoved, *lbOlderVersionsRemovedR;
    QLabel *lbErrors, *lbConflicts, *Label1;
    QPlainTextEdit* RichEdit1;
    QLabel *lbLastError, *Label3, *lbUnpacked, *lbEmail, *lbCountDown;
    QProgressBar* ProgressBar1;
    TZQButton* btOK;
    TZQButton* btViewLog;
    QTimer* Timer1;
    QTimer* EmailTimer;

    tProfile* Profile = nullptr;
    tSyncResults* SR = nullptr;
    int EmailCountDown = 0;
    int CountDown = 60;
    bool StopEmail = false;
    // btOK closes the window (its modal result is OK); otherwise it reads "Cancel".
    bool OKClosesWindow = true;

    // The log viewer the window opened last, brought back to the front when the window is activated.
    QPointer<QWidget> LogViewer;

    // Sends the run's notification e-mail (the program's e-mail object unless a test replaces it).
    std::function<void(TFCopyingResult&)> SendEmail;

    // Fills the count labels from SR and the profile; true when any of them got a text.
    bool FillCounts(tProfile& P, tSyncResults& Results);
    // What the window does before it shows (also called by the show event).
    void FormShow();
    void btOKClick();
    void btViewLogClick();
    void FormActivate();
    void EmailTimerTimer();
    void Timer1Timer();
    void CheckZIPPackagesStillExist();
    void SetErrorLabelWidth();
    void SetLastErrorLabelWidth();
    void SetClientHeight(int Height) { resize(width(), Height); }

protected:
    void showEvent(QShowEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    void setOKCloses(bool Closes);
    bool showing_ = false;
};

// The one results window of the GUI thread, made on first use; none on other threads.
TFCopyingResult* FCopyingResult();
// The window when it exists, without making one.
TFCopyingResult* ExistingCopyingResult();
