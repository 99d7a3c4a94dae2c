/*
 * Shows an unexpected exception to the user and lets them decide whether the program goes on.
 * ShowExceptionReport applies the conditions for showing anything, stores the place of the error
 * in AddInfo and calls ApplicationEventsException on the single shared form. That method either
 * gives a plain warning or shows an error box followed by the modal report, and the result of the
 * modal run decides whether the process ends. The box, the modal run and the ending are
 * replaceable functions that the constructor fills with the real ones.
 */
#include "ui/exception_report_form.h"

#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "profile/app_state.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QResizeEvent>
#include <cstdlib>

const char* SupportEmailAddress = "support@quorvanta.example";

TFExceptionReport::TFExceptionReport(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FExceptionReport"));
    setWindowTitle(QStringLiteral("Application Error Report"));
    resize(598, 488);
    Label1 = new QLabel(QStringLiteral("Information about the application error:"), this);
    Label1->move(8, 8);
    ExceptionLogMemo = new QPlainTextEdit(this);
    ExceptionLogMemo->setReadOnly(true);
    ExceptionLogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ExceptionLogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ExceptionLogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    ExceptionLogMemo->setFont(mono);
    ExceptionLogMemo->setGeometry(3, 26, 590, 416);
    Button1 = new TZQButton(this);
    Button1->setText(QStringLiteral("Send this report to the developer"));
    Button1->SetBounds(8, 453, 193, 25);
    btStop = new TZQButton(this);
    btStop->setText(QStringLiteral("Close Program"));
    btStop->SetBounds(212, 453, 177, 25);
    btContinue = new TZQButton(this);
    btContinue->setText(QStringLiteral("Continue (ignoring the error)"));
    btContinue->SetBounds(400, 453, 177, 25);
    // The component names language files and the text export address.
    ExceptionLogMemo->setObjectName(QStringLiteral("ExceptionLogMemo"));
    Label1->setObjectName(QStringLiteral("Label1"));
    btContinue->setObjectName(QStringLiteral("btContinue"));
    Button1->setObjectName(QStringLiteral("Button1"));
    btStop->setObjectName(QStringLiteral("btStop"));
    // Enter goes on with the program, as the window's main answer; it never sends a report.
    btContinue->setDefault(true);
    // Called again in showEvent, because captions and font may change between construction and
    // showing.
    fitButtons();
    connect(btContinue, &QPushButton::clicked, this, [this] { btContinueClick(); });
    connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    ShowErrorBox = [](const QString& Text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), Text, QMessageBox::Ok);
        // The box has no parent window, so it is made application modal to block every other
        // window while it is open.
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    };
    RunModal = [this] { return exec(); };
    // _Exit leaves at once without running destructors or exit handlers, so nothing more of the
    // program runs after an unexpected error.
    EndProgram = [] { std::_Exit(1); };
}

// With captions that fit, x runs 8, then 8+193+11 = 212, then 212+177+11 = 400, the designed
// positions. The row then needs 588-11+8+5 = 590 pixels, less than the designed 598, so the window
// keeps its width. It is only widened here, not narrowed.
void TFExceptionReport::fitButtons() {
    constexpr int Left = 8, Gap = 11;
    const std::pair<TZQButton*, int> row[] = {{Button1, 193}, {btStop, 177}, {btContinue, 177}};
    int x = Left;
    for (const auto& [button, designed] : row) {
        button->SetWidth(std::max(designed, button->sizeHint().width() - 2));
        button->SetLeft(x);
        x += button->Width() + Gap;
    }
    const int needed = x - Gap + Left + 5;
    if (width() < needed) resize(needed, height());
}

void TFExceptionReport::showEvent(QShowEvent* Event) {
    fitButtons();
    QDialog::showEvent(Event);
}

// The offsets reproduce the constructor's layout: at 598x488 the memo gets 590x416 and the buttons
// sit at 488-35 = 453.
void TFExceptionReport::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    // The memo keeps its distance to every side; the buttons stay at the bottom.
    ExceptionLogMemo->setGeometry(3, 26, width() - 8, height() - 72);
    const int top = height() - 35;
    Button1->SetTop(top);
    btStop->SetTop(top);
    btContinue->SetTop(top);
}

// The reports are built from E before the modal window runs, with AddInfo as it stands at that
// moment, so a caller has to set it first.
void TFExceptionReport::ApplicationEventsException(const std::exception& E) {
    if (ReportedByMessageAtEventLoop(E)) {
        ESCWarning(ExceptionMessage(E), false);
        return;
    }
    ShowErrorBox(ExceptionBoxText(E));
    ExceptionLogMemo->setPlainText(ExceptionReportWindowLines(E, AddInfo).join(u'\n'));
    // Only btContinueClick closes with 1. Close Program gives 2 and closing the window gives 0,
    // and both end the process.
    if (RunModal() != 1) EndProgram();
}

// The selection shows the user what was copied; the clipboard gets the complete text, and sending
// it is left to the user.
void TFExceptionReport::Button1Click() {
    ExceptionLogMemo->selectAll();
    QApplication::clipboard()->setText(ExceptionLogMemo->toPlainText());
    ESCWarning(QStringLiteral("The error report has been copied to the clipboard. Please send an email to ") +
                   QString::fromLatin1(SupportEmailAddress) +
                   QStringLiteral(" and paste the report into the email body by pressing Ctrl-V."),
               false);
}

// The form is deliberately reached through a pointer that is not deleted, so no widget is
// destroyed during static cleanup, after the application object is gone.
TFExceptionReport* ExceptionReportForm() {
    static TFExceptionReport* form = new TFExceptionReport;
    return form;
}

// Returns silently when ThreadRunMode is set. Otherwise, unless ShowAlways is given, the program
// must have an active, visible window.
void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) {
    TFExceptionReport* form = ExceptionReportForm();
    if (!form || AppState().ThreadRunMode) return;
    QWidget* active = QApplication::activeWindow();
    if (!ShowAlways && !(active && active->isVisible())) return;
    form->AddInfo = Where;
    form->ApplicationEventsException(E);
}
