#include "ui/windowed_question_host.h"

#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "ui/base_form.h"
#include "ui/progress_form.h"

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

bool DisplayPresent() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TWindowedQuestionHost::TWindowedQuestionHost() = default;

TWindowedQuestionHost::~TWindowedQuestionHost() = default;

int TWindowedQuestionHost::MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) {
    QMessageBox box;
    box.setWindowTitle(Caption.isEmpty() ? QCoreApplication::applicationName() : Caption);
    box.setText(Text);
    switch (Style & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    std::map<QAbstractButton*, int> answers;
    auto add = [&](QMessageBox::StandardButton b, int answer) {
        answers[box.addButton(b)] = answer;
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
    IncModalLevel();
    box.exec();
    DecModalLevel();
    const auto it = answers.find(box.clickedButton());
    if (it != answers.end()) return it->second;
    // Closed without a button: the box's escape answer.
    if ((Style & 0xF) == MB_YESNO) return DefaultAnswer;
    return (Style & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

TDecisionOutcome TWindowedQuestionHost::DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel,
                                                       int TimeOut) {
    tZQForm dlg(QStringLiteral("FQuestion"));
    dlg.setWindowTitle(txtDecisionTitle());
    auto* layout = new QVBoxLayout(&dlg);
    auto* text = new QLabel(Msg, &dlg);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* countDown = new QLabel(&dlg);
    countDown->setObjectName(QStringLiteral("CountDown"));
    layout->addWidget(countDown);
    auto* buttons = new QDialogButtonBox(&dlg);
    QPushButton* yes = buttons->addButton(QStringLiteral("&Yes"), QDialogButtonBox::YesRole);
    QPushButton* no = buttons->addButton(QStringLiteral("&No"), QDialogButtonBox::NoRole);
    QPushButton* cancel = CanCancel ? buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole) : nullptr;
    layout->addWidget(buttons);
    (DefaultYes ? yes : no)->setDefault(true);
    TDecisionOutcome outcome = TDecisionOutcome::RanOut;
    QObject::connect(yes, &QPushButton::clicked, &dlg, [&] {
        outcome = TDecisionOutcome::Yes;
        dlg.accept();
    });
    QObject::connect(no, &QPushButton::clicked, &dlg, [&] {
        outcome = TDecisionOutcome::No;
        dlg.accept();
    });
    if (cancel)
        QObject::connect(cancel, &QPushButton::clicked, &dlg, [&] {
            outcome = TDecisionOutcome::Cancel;
            dlg.reject();
        });
    int left = TimeOut;
    const QString assumed = DefaultYes ? QStringLiteral("Yes") : QStringLiteral("No");
    auto showLeft = [&] {
        countDown->setText(QStringLiteral("NOTE: in ") + QString::number(left) + QStringLiteral(" seconds, ") + assumed +
                           QStringLiteral(" will be assumed."));
    };
    QTimer tick;
    if (TimeOut > 0) {
        showLeft();
        tick.setInterval(1000);
        QObject::connect(&tick, &QTimer::timeout, &dlg, [&] {
            if (--left <= 0) {
                outcome = TDecisionOutcome::RanOut;
                dlg.accept();
                return;
            }
            showLeft();
        });
        tick.start();
    } else {
        countDown->hide();
    }
    dlg.DoCreate();
    dlg.FlashWhenInactive();
    const int result = dlg.ShowModal();
    // Escape: Cancel when it is offered, else the default.
    if (result == QDialog::Rejected && outcome == TDecisionOutcome::RanOut)
        outcome = CanCancel ? TDecisionOutcome::Cancel : TDecisionOutcome::RanOut;
    return outcome;
}

bool TWindowedQuestionHost::InputDialog(const QString& Msg, int MaxLen, QString& Value) {
    QInputDialog dlg;
    dlg.setWindowTitle(QCoreApplication::applicationName());
    dlg.setLabelText(Msg);
    dlg.setTextValue(Value);
    if (InputPasswordMode) dlg.setTextEchoMode(QLineEdit::Password);
    if (MaxLen > 0)
        if (auto* edit = dlg.findChild<QLineEdit*>()) edit->setMaxLength(MaxLen);
    IncModalLevel();
    const bool ok = dlg.exec() == QDialog::Accepted;
    DecModalLevel();
    if (ok) Value = dlg.textValue();
    return ok;
}

std::optional<int> TWindowedQuestionHost::ChoiceDialog(const QString& Msg, const QStringList& Choices,
                                                       bool AllowCancel, int Default) {
    tZQForm dlg(QStringLiteral("FChoice"));
    dlg.setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(Msg, &dlg));
    QButtonGroup group(&dlg);
    for (int i = 0; i < Choices.size(); ++i) {
        auto* r = new QRadioButton(Choices[i], &dlg);
        group.addButton(r, i + 1);
        if (i + 1 == Default) r->setChecked(true);
        layout->addWidget(r);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | (AllowCancel ? QDialogButtonBox::Cancel : QDialogButtonBox::NoButton), &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    dlg.DoCreate();
    if (dlg.ShowModal() != QDialog::Accepted) return 0;
    return std::max(group.checkedId(), 0);
}

TFProgressForm* TWindowedQuestionHost::ProgressWindow(TFProgress& Progress) const {
    const auto it = progressForms_.find(&Progress);
    return it == progressForms_.end() ? nullptr : it->second.get();
}

bool TWindowedQuestionHost::ShowProgress(TFProgress& Progress, bool Visible) {
    TFProgressForm* form = ProgressWindow(Progress);
    if (!form) {
        if (!Visible) return false;
        form = new TFProgressForm(Progress);
        progressForms_[&Progress].reset(form);
    }
    if (Visible)
        form->ShowOver();
    else
        form->HideAgain();
    return form->isVisible();
}

void TWindowedQuestionHost::ProgressMessageChanged(TFProgress& Progress) {
    if (TFProgressForm* form = ProgressWindow(Progress)) form->Sync();
}

void TWindowedQuestionHost::ProgressDestroyed(TFProgress& Progress) {
    const auto it = progressForms_.find(&Progress);
    if (it == progressForms_.end()) return;
    it->second->HideAgain();
    progressForms_.erase(it);
}

void TWindowedQuestionHost::ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {
    if (!ShowAlways && !QApplication::activeWindow()) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error Report"),
                    ExceptionClassName(E) + QStringLiteral(": ") + QString::fromUtf8(E.what()) +
                        (Where.isEmpty() ? QString() : QStringLiteral("\r\n") + Where));
    IncModalLevel();
    box.exec();
    DecModalLevel();
}

bool TWindowedQuestionHost::HourglassCursor() { return hourglass_; }

void TWindowedQuestionHost::SetHourglassCursor(bool On) {
    if (On == hourglass_) return;
    hourglass_ = On;
    if (On)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TWindowedQuestionHost::ProcessMessages() {
    if (IsGuiThread) QCoreApplication::processEvents();
}

void TWindowedQuestionHost::ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) {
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
