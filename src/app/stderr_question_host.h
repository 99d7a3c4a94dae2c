// The question host of the program without a display: every text a window would show goes to
// standard error as one block, and nobody answers. A message box answers its stated default; a
// yes/no box without one (and every question whose default is not Yes) is answered No; an input
// is never confirmed. With Silent set ("/S") nothing is written.
//
// An attended run on a terminal (AnswersFromTerminal) reads the answer to a yes/no question from
// standard input instead: "y" or "yes" is Yes, "n" or "no" is No, the end of the input or the
// question's count-down (when it has one) leaves its default.
//
// Failure contract: nothing raises; a text that cannot be written is lost.
#pragma once

#include "foundation/question_host.h"

#include <atomic>

class TStderrQuestionHost : public TWindowlessQuestionHost {
public:
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override;
    TDecisionOutcome DecisionDialog(const QString& Msg, bool DefaultYes, bool CanCancel, int TimeOut) override;
    bool InputDialog(const QString& Msg, int MaxLen, QString& Value) override;
    std::optional<int> ChoiceDialog(const QString& Msg, const QStringList& Choices, bool AllowCancel,
                                    int Default) override;
    // The report's first line: "Error (" + class + "): " + message, and Where when given.
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool ShowAlways) override;

    // Writes Text and a line end to standard error unless Silent.
    void Show(const QString& Text);

    std::atomic<bool> Silent{false};
    std::atomic<bool> AnswersFromTerminal{false};

private:
    // The answer typed on the terminal: Yes, No, or RanOut when none came within TimeOutSeconds
    // (none when it is 0 or less) or the input ended.
    TDecisionOutcome ReadYesNo(int TimeOutSeconds);
};

// Whether the program's own standard input and standard error are a terminal, where a person can
// answer a question.
bool RunsOnTerminal();

// The exception's message as the program's texts give it.
QString ShellExceptionMessage(const std::exception& E);

// The host the shell shows its texts through (set by the main block; the windowless host's texts
// go nowhere when none is set).
void SetShellOutput(TStderrQuestionHost* Host);
// Shows the text on the shell's host, or nowhere without one.
void ShowShellText(const QString& Text);
