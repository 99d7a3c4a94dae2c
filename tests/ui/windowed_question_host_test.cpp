/*
 * Drives the program's modal questions through the windowed host without a person. Each test first
 * queues an action with OnModal, then makes the blocking call; the dialog's own event loop runs
 * the action, which presses a button or accepts, and the call returns the answer to check. The
 * fixture registers the host for the length of a test.
 */
#include "ui_test_support.h"

#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "ui/question_dialog.h"
#include "ui/windowed_question_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

#include "test_settings.h"

namespace {

// Runs Act on the modal dialog that is open once the event loop turns.
void OnModal(std::function<void(QWidget*)> Act) {
    // The zero timer fires only when an event loop runs, so OnModal must come before the call that
    // opens the dialog. Act is copied into the lambda because OnModal has returned by then.
    QTimer::singleShot(0, [Act] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        Act(w);
    });
}

// Matches the whole text, including the ampersand, and returns null when nothing matches.
QPushButton* button(QWidget* W, const QString& Text) {
    for (QPushButton* b : W->findChildren<QPushButton*>())
        if (b->text() == Text) return b;
    return nullptr;
}

class WindowedHost : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestSettings(dir);
        SetQuestionHost(&host);
    }
    void TearDown() override {
        // Unregistered here because the host is a fixture member, destroyed after TearDown.
        SetQuestionHost(nullptr);
        DropTestSettings();
    }
    QTemporaryDir dir;
    TScopedTestScreen screen;
    TWindowedQuestionHost host;
};

TEST_F(WindowedHost, QuestionWithCountDownAnsweredNo) {
    QString countDown;
    bool hasYes = false;
    OnModal([&](QWidget* w) {
        auto* question = dynamic_cast<TFDecision*>(w);
        ASSERT_NE(question, nullptr) << "the question goes to the program's question window";
        countDown = question->CountDownLabel->text();
        hasYes = button(w, QStringLiteral("&Yes")) != nullptr;
        button(w, QStringLiteral("&No"))->click();
    });
    EXPECT_EQ(AskQ(QStringLiteral("Delete?"), false, false, 30), 0);
    EXPECT_EQ(countDown, QStringLiteral("NOTE: in 30 seconds, No will be assumed."));
    EXPECT_TRUE(hasYes);
}

// Escape is the Cancel button; without one it changes nothing and the question waits for an answer.
TEST_F(WindowedHost, EscapeWithCancelShownCancels) {
    auto escape = [](QWidget* w) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key before returning, so the visibility check below already sees
        // its effect.
        QApplication::sendEvent(w, &key);
    };
    OnModal(escape);
    EXPECT_EQ(AskQ(QStringLiteral("Delete?"), true, true, 30), -1);
    EXPECT_TRUE(LastAnswerCanceled);
    OnModal([&](QWidget* w) {
        escape(w);
        ASSERT_TRUE(w->isVisible());
        button(w, QStringLiteral("&Yes"))->click();
    });
    EXPECT_EQ(AskQ(QStringLiteral("Delete?"), false, false, 30), 1);
}

TEST_F(WindowedHost, MessageBoxAnswersTheButtonPressed) {
    // Each press is the opposite of the second argument, so returning that argument unchanged
    // would fail.
    OnModal([](QWidget* w) { button(w, QStringLiteral("&No"))->click(); });
    EXPECT_FALSE(GetDec(QStringLiteral("Go on"), true, false, 0));
    OnModal([](QWidget* w) { button(w, QStringLiteral("&Yes"))->click(); });
    EXPECT_TRUE(GetDec(QStringLiteral("Go on"), false, false, 0));
}

TEST_F(WindowedHost, ChoiceAndInput) {
    OnModal([](QWidget* w) {
        auto radios = w->findChildren<QAbstractButton*>();
        for (QAbstractButton* r : radios)
            if (r->text() == QStringLiteral("second")) r->click();
        static_cast<QDialog*>(w)->accept();
    });
    // The answer counts from 1: "second" has list index 1 and gives 2.
    EXPECT_EQ(FChoice()->Choose(QStringLiteral("Pick"), {QStringLiteral("first"), QStringLiteral("second")}, false, 1), 2);
    OnModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    bool ok = false;
    QString value = QStringLiteral("abc");
    GetInputDlg(QStringLiteral("Name"), 20, ok, value);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, QStringLiteral("abc"));
}

}  // namespace
