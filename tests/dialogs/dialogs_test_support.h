// What the run windows' tests share: the application object and a question host whose answers a
// test sets beforehand and whose questions it reads afterwards.
#pragma once

#include "ui/ui_test_support.h"

#include "foundation/question_host.h"

#include <QStringList>

class TScriptedQuestionHost : public TWindowlessQuestionHost {
public:
    TScriptedQuestionHost() { SetQuestionHost(this); }
    ~TScriptedQuestionHost() override { SetQuestionHost(nullptr); }

    // The outcome every question gets.
    TDecisionOutcome Answer = TDecisionOutcome::No;
    // Run while a question is open (a test clicks in the window meanwhile).
    std::function<void()> WhileAsking;
    QStringList Asked;
    QStringList Boxes;
    int BoxAnswer = IDOK;
    // Whether the shared progress dialog counts as showing when asked to show.
    bool ProgressShows = false;
    bool ShowProgress(TFProgress&, bool Visible) override { return Visible && ProgressShows; }

    TDecisionOutcome DecisionDialog(const QString& Msg, bool, bool, int) override {
        Asked << Msg;
        if (WhileAsking) WhileAsking();
        return Answer;
    }
    TDecisionOutcome QuestionDialog(const TQuestion& Q, bool& SkipTicked) override {
        SkipTicked = false;
        return DecisionDialog(Q.Msg, Q.DefaultYes, Q.CanCancel, Q.TimeOut);
    }
    int MessageBox(const QString& Text, const QString&, uint32_t, int) override {
        Boxes << Text;
        return BoxAnswer;
    }
};
