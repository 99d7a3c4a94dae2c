// What the run windows' tests share: the application object and a question host whose answers a
// test sets beforehand and whose questions it reads afterwards.
#pragma once

#include "ui/ui_test_support.h"

#include "foundation/question_host.h"
#include "test_settings.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

// The settings of one test (window positions among them) in a folder of its own.
class TScopedTestSettings {
public:
    TScopedTestSettings() { UseTestSettings(Dir); }
    ~TScopedTestSettings() { DropTestSettings(); }
    QTemporaryDir Dir;
};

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

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "dialogs/run_windows.h"

#include <QTemporaryDir>

// A profile of the program whose run does nothing; it counts the calls that tell its folder
// walkers to stop.
class TWindowsTestProfile : public tProfile {
public:
    TWindowsTestProfile() : tProfile(nullptr, QStringLiteral("P")) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
    void NotifyTraversersAborting() override {
        ++TraversersTold;
        tProfile::NotifyTraversersAborting();
    }
    int TraversersTold = 0;
    TProfileRunWindows& windows() { return static_cast<TProfileRunWindows&>(*GuiWindows()); }
};

// The program with its run windows installed, a main window and a profile, for one test.
class TRunWindowsTest : public ::testing::Test {
protected:
    TRunWindowsTest() { InstallRunWindows(); }
    ~TRunWindowsTest() override { SetProfileWindowsMaker(nullptr); }

    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    TWindowsTestProfile Profile;
};
