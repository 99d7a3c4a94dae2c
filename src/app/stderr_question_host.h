// The question host of the program without a display: every text a window would show goes to
// standard error as one block, and nobody answers. A message box answers its stated default; a
// yes/no box without one (and every question whose default is not Yes) is answered No; an input
// is never confirmed. With Silent set ("/S") nothing is written.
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
};

// The exception's message as the program's texts give it.
QString ShellExceptionMessage(const std::exception& E);

// The host the shell shows its texts through (set by the main block; the windowless host's texts
// go nowhere when none is set).
void SetShellOutput(TStderrQuestionHost* Host);
// Shows the text on the shell's host, or nowhere without one.
void ShowShellText(const QString& Text);
