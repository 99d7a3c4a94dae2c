/*
 * Puts the program's questions on screen as modal windows and turns what the user did into the
 * answer codes the callers expect. Message boxes and the text window are built here; the other
 * dialogs are handed to functions of their own. Progress windows outlive a single call: they are
 * kept by the address of their TFProgress, made when first shown and deleted when that progress
 * reports its end. The hourglass flag mirrors the one override cursor this host may have pushed.
 */
#include "ui/windowed_question_host.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "ui/base_form.h"
#include "ui/choice_dialog.h"
#include "ui/exception_report_form.h"
#include "ui/google_captcha_dialog.h"
#include "ui/input_dialog.h"
#include "ui/progress_form.h"
#include "ui/question_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

// Reads the environment without trying to connect. A variable that is set but empty counts as no
// display.
bool DisplayPresent() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TWindowedQuestionHost::TWindowedQuestionHost() = default;

TWindowedQuestionHost::~TWindowedQuestionHost() = default;

int TWindowedQuestionHost::MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) {
    QMessageBox box;
    box.setWindowTitle(Caption.isEmpty() ? QCoreApplication::applicationName() : Caption);
    box.setText(Text);
    // The style packs two choices: this mask selects the icon, the lower four bits the buttons.
    // MB_YESNO combined with MB_ICONQUESTION gives a question icon with Yes and No.
    switch (Style & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    // Links each button the box created to its answer code. The box owns the buttons, so the
    // pointers serve only within this call.
    std::map<QAbstractButton*, int> answers;
    auto add = [&](QMessageBox::StandardButton b, int answer) {
        answers[box.addButton(b)] = answer;
        // A DefaultAnswer that belongs to none of the added buttons sets no default, and the box
        // chooses one by its own rules.
        if (answer == DefaultAnswer) box.setDefaultButton(b);
    };
    switch (Style & 0xF) {
        case MB_OKCANCEL:
            add(QMessageBox::Ok, IDOK);
            add(QMessageBox::Cancel, IDCANCEL);
            break;
        case MB_YESNOCANCEL:
            add(QMessageBox::Yes, IDYES);
            add(QMessageBox::No, IDNO);
            add(QMessageBox::Cancel, IDCANCEL);
            break;
        case MB_YESNO:
            add(QMessageBox::Yes, IDYES);
            add(QMessageBox::No, IDNO);
            break;
        default: add(QMessageBox::Ok, IDOK); break;
    }
    // The modal level is raised just for the time the box runs its nested event loop; every raise
    // needs its matching drop.
    IncModalLevel();
    box.exec();
    DecModalLevel();
    // clickedButton() is null when no button was used. Null is no key of the map, so such a close
    // falls through to the lines below.
    const auto it = answers.find(box.clickedButton());
    if (it != answers.end()) return it->second;
    // Closed without a button: the box's escape answer.
    if ((Style & 0xF) == MB_YESNO) return DefaultAnswer;
    return (Style & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

TDecisionOutcome TWindowedQuestionHost::DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel,
                                                       int TimeOut) {
    TQuestion q;
    q.Msg = Msg;
    q.DefaultYes = DefaultYes;
    q.CanCancel = CanCancel;
    q.TimeOut = TimeOut;
    // QuestionDialog needs somewhere to report the skip box; a plain decision has no use for it,
    // so the result is dropped.
    bool skipTicked = false;
    return QuestionDialog(q, skipTicked);
}

TDecisionOutcome TWindowedQuestionHost::QuestionDialog(const TQuestion& Q, bool& SkipTicked) {
    return ShowQuestionDialog(Q, SkipTicked);
}

bool TWindowedQuestionHost::TFGoogleCaptcha(const QByteArray& Image, QString& Answer) {
    return AskGoogleCaptcha(Image, Answer);
}

bool TWindowedQuestionHost::InputDialog(const QString& Msg, int MaxLen, QString& Value) {
    bool cancelled = false;
    const QString entered = ::GetInputDlg(Msg, MaxLen, Value, QString(), QString(), QString(), nullptr, nullptr,
                                          false, cancelled);
    // Value is written only on acceptance, so a cancelled dialog leaves the caller's text as it
    // was.
    if (!cancelled) Value = entered;
    return !cancelled;
}

std::optional<int> TWindowedQuestionHost::ChoiceDialog(const QString& Msg, const QStringList& Choices,
                                                       bool AllowCancel, int Default) {
    return std::max(ShowChoiceDialog(Msg, Choices, AllowCancel, Default), 0);
}

// Looks up without creating, and null means that no window was made yet. The key is an address, so
// the entry must go before the TFProgress does; ProgressDestroyed sees to that.
TFProgressForm* TWindowedQuestionHost::ProgressWindow(TFProgress& Progress) const {
    const auto it = progressForms_.find(&Progress);
    return it == progressForms_.end() ? nullptr : it->second.get();
}

bool TWindowedQuestionHost::ShowProgress(TFProgress& Progress, bool Visible) {
    TFProgressForm* form = ProgressWindow(Progress);
    if (!form) {
        // Hiding a progress that never had a window must not create one.
        if (!Visible) return false;
        form = new TFProgressForm(Progress);
        progressForms_[&Progress].reset(form);
    }
    if (Visible)
        form->ShowOver();
    else
        form->HideAgain();
    // Reports the state the form is really in, which need not be the one asked for.
    return form->isVisible();
}

void TWindowedQuestionHost::ProgressMessageChanged(TFProgress& Progress) {
    if (TFProgressForm* form = ProgressWindow(Progress)) form->Sync();
}

void TWindowedQuestionHost::ProgressDestroyed(TFProgress& Progress) {
    const auto it = progressForms_.find(&Progress);
    if (it == progressForms_.end()) return;
    // The form is hidden while it still exists; erasing the entry then deletes it.
    it->second->HideAgain();
    progressForms_.erase(it);
}

// The global function is called with a leading "::" because this method hides its name; without it
// the method would call itself without end.
void TWindowedQuestionHost::ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {
    ::ShowExceptionReport(E, Where, ShowAlways);
}

bool TWindowedQuestionHost::HourglassCursor() { return hourglass_; }

void TWindowedQuestionHost::SetHourglassCursor(bool On) {
    // Qt stacks override cursors, and each one set needs its own restore. Ignoring repeats keeps
    // at most one pushed from here, so On, On, Off ends with the normal cursor.
    if (On == hourglass_) return;
    hourglass_ = On;
    if (On)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TWindowedQuestionHost::ProcessMessages() {
    // On another thread this does nothing, so workers may call it freely without running events.
    if (IsGuiThread) QCoreApplication::processEvents();
}

void TWindowedQuestionHost::ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) {
    // The dialog lives on the stack and owns the controls given it as parent, so they all go when
    // the modal run returns.
    tZQForm dlg(QStringLiteral("FText"));
    dlg.setWindowTitle(Title);
    auto* layout = new QVBoxLayout(&dlg);
    auto* text = new QPlainTextEdit(Lines.join(QLatin1Char('\n')), &dlg);
    text->setReadOnly(true);
    text->setLineWrapMode(WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    layout->addWidget(buttons);
    dlg.DoCreate();
    dlg.ShowModal();
}
