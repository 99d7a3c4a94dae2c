// The window of the shared progress dialog: a bar or a one-line message, an optional Cancel and
// an optional Skip button, over the window that was active when it came up (which stays disabled
// while it shows). It draws the state of its TFProgress and hands the buttons' clicks to it.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

class TFProgress;

class TFProgressForm : public tZQForm {
public:
    explicit TFProgressForm(TFProgress& Progress, QWidget* Parent = nullptr);
    ~TFProgressForm() override;

    // The window that draws Progress, when one exists.
    static TFProgressForm* WindowOf(const TFProgress& Progress);

    QLabel* Label1;
    QLabel* lbSubTitle;
    TZQButton* btSkip;
    QProgressBar* ProgressBar1;
    TZQButton* CancelButton;
    // "Parse All Pages": shown below the buttons while the dialog is the list-progress window of a
    // web-site source; the user's choice goes to the window's cbParseHTML at once.
    QCheckBox* cbParseHTML;
    // The window that was active when the dialog came up.
    QPointer<QWidget> MyParent;
    bool MyParentEnabled = false;
    bool CanChangeHeight = true;

    // Takes over the dialog's texts, bar, buttons and size.
    void Sync();
    // Shows the window (disabling the active window), or hides it (enabling that one again).
    void ShowOver();
    void HideAgain();
    TFProgress& Progress() { return progress_; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void placeButtons(bool MessageMode);
    void syncParseBox();
    TFProgress& progress_;
    QString shownMessage_;
};
