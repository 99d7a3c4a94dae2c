// The question host of the program with a display: message boxes, the question dialog with its
// count-down, the input box, the choice dialog, the progress dialogs, the error report and the
// Google account's captcha window shown as windows on the GUI thread.
#pragma once

#include "foundation/question_host.h"

#include <QPointer>
#include <map>
#include <memory>

class TFProgressForm;
class QWidget;

class TWindowedQuestionHost : public IQuestionHost {
public:
    TWindowedQuestionHost();
    ~TWindowedQuestionHost() override;

    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override;
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override;
    TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) override;
    bool InputDialog(const QString& Msg, int MaxLen, QString& Value) override;
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override;
    bool ShowProgress(TFProgress& Progress, bool Visible) override;
    void ProgressMessageChanged(TFProgress& Progress) override;
    void ProgressDestroyed(TFProgress& Progress) override;
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) override;
    bool HourglassCursor() override;
    void SetHourglassCursor(bool On) override;
    void ProcessMessages() override;
    void ShowTextWindow(const QString& Title, const QStringList& Lines, bool WordWrap) override;
    bool TFGoogleCaptcha(const QByteArray& Image, QString& Answer) override;

    // The window drawing Progress, when it has one.
    TFProgressForm* ProgressWindow(TFProgress& Progress) const;

private:
    std::map<TFProgress*, std::unique_ptr<TFProgressForm>> progressForms_;
    bool hourglass_ = false;
};

// A display the program can show windows on: X11's DISPLAY or Wayland's WAYLAND_DISPLAY is set.
bool DisplayPresent();
