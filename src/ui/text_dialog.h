// The text window: a block of text in a read-only memo with OK (and Cancel) or two freely
// captioned choice buttons. The caller fills Memo1, shows the window (modally or not) and frees it.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QPlainTextEdit>

// The modal results the program's dialogs end with.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrIgnore = 5;

class TFShowStuff : public tZQForm {
public:
    explicit TFShowStuff(QWidget* Parent = nullptr);

    QPlainTextEdit* Memo1;
    TZQButton* btOK;
    TZQButton* btCancel;
    TZQButton* btOne;
    TZQButton* btTwo;
    // 1 after btOne, 2 after btTwo, 0 after OK or Cancel.
    int32_t OptionSelected = 0;

    void FormShow();
    void FormResize();
    void CenterOKButton();
    void btOneClick();
    void btTwoClick();
    void btOKClick();
    void btCancelClick();
    // OK answers Escape (set while Cancel is hidden).
    bool OkIsCancelButton() const { return okIsCancel_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    bool okIsCancel_ = false;
};

// The window with OK and Cancel shown as asked, the choice buttons hidden. Nullptr when the
// window could not be made.
TFShowStuff* CreateShowStuff(const QString& Caption, bool ShowOK, bool ShowCancel);
// The window with the two choice buttons captioned and shown, OK hidden, Cancel as asked.
TFShowStuff* CreateShowStuffTwoButtons(const QString& Caption, const QString& CaptionOne, const QString& CaptionTwo,
                                       bool ShowCancel);
