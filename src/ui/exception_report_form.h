// The "Application Error Report" window: the report of an exception that reached the event loop or
// that a caller handed to HandleException, with the stack where it was raised. Continue returns to
// the program; Close Program (or closing the window) ends it at once. Soft failures, "EFOpenError"
// and socket failures reaching the event loop are shown by their message alone.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "ui/controls.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QLabel>
#include <exception>
#include <functional>

class TFExceptionReport : public QDialog {
public:
    explicit TFExceptionReport(QWidget* Parent = nullptr);

    // Handles an exception that reached the event loop (HandleException calls it too): the warning
    // box for what is shown by its message, else the system error box and the report window; any
    // end but Continue ends the program.
    void ApplicationEventsException(const std::exception& E);
    void btContinueClick() { done(1); }
    void btStopClick() { done(2); }
    // Copies the report to the clipboard and says so.
    void Button1Click();

    QPlainTextEdit* ExceptionLogMemo;
    QLabel* Label1;
    TZQButton* btContinue;
    TZQButton* Button1;
    TZQButton* btStop;
    QString AddInfo;

    // How the steps reach the user and the program's end; tests replace them.
    std::function<void(const QString& Text)> ShowErrorBox;
    std::function<int()> RunModal;
    std::function<void()> EndProgram;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    // The buttons in a row from the left, each at least as wide as its design and its caption; the
    // window widens when they need more room.
    void fitButtons();
};

// The report window of the process, created on first use and kept.
TFExceptionReport* ExceptionReportForm();

// The windowed question host's report: with the window, progress dialogs allowed and ShowAlways
// or a visible active window, AddInfo becomes Where and the report is shown.
void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways);

// The support address named in the clipboard message.
extern const char* SupportEmailAddress;
