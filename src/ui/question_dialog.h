// The program's yes/no(/cancel) question window: the question, Yes, No and (when allowed) Cancel,
// an optional count-down that answers with the default when it runs out, and an optional "Don't ask
// this again" box. The windowed question host shows it for AskQ; the skip memory itself lives with
// AskQ in src/foundation.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include "foundation/question_host.h"
#include "ui/base_form.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimer>

class TFDecision : public tZQForm {
public:
    explicit TFDecision(QWidget* Parent = nullptr);

    // Runs the dialog: 1 Yes, 0 No (also when the window is closed otherwise), -1 Cancel. A
    // question the user asked not to see again (SkipID above 0) answers from the skip memory
    // without a window; a ticked box is remembered there.
    int AskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int TimeOut, int SkipID,
                    tSkipTypes SkipType);
    // The window alone, as the question host asks for it.
    TDecisionOutcome Run(const IQuestionHost::TQuestion& Q, bool& SkipTicked);

    // One tick of the count-down timer.
    void Timer1Timer();
    void btJaClick() { Yes = true; }
    void btNeinClick() { Yes = false; }
    void btCancelClick() { Canceling = true; }

    QLabel* Label1;
    QLabel* CountDownLabel;
    TZQButton* btJa;
    TZQButton* btNein;
    TZQButton* btCancel;
    QCheckBox* cbSkip;
    QTimer* Timer1;

    int CountDown = 0;
    int MaxValue = 0;
    QWidget* MyParent = nullptr;
    bool defYes = false;
    bool Canceling = false;
    bool Yes = false;

    // "NOTE: in " + Seconds + " seconds, " + Yes or No + " will be assumed."
    static QString CountDownText(int Seconds, bool DefaultYes);

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void layOut();
};

// The question window for the windowed question host.
TDecisionOutcome ShowQuestionDialog(const IQuestionHost::TQuestion& Q, bool& SkipTicked);
