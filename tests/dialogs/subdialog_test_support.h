// The profile sub-dialogs' tests: the offscreen application, a settings store in a temporary
// folder, a question host that records every box and answers from a queue, and a standalone
// sub-dialog host whose storage fields the test sets.
#pragma once

#include "dialogs/subdialog_controls.h"
#include "foundation/fake_question_host.h"
#include "test_settings.h"
#include "ui/ui_test_support.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }
inline void PrintTo(const QStringList& L, std::ostream* Os) { *Os << '[' << L.join(QStringLiteral(" | ")).toStdString() << ']'; }

inline const QString kCheckQuestion =
    QStringLiteral("Would you like to check if the folders for deleted files exist or can be created?");

class SubDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestSettings(settings_);
        SetProfileSubDialogHost(&host_);
    }
    void TearDown() override {
        SetProfileSubDialogHost(nullptr);
        DropTestSettings();
    }
    // The texts of the boxes shown so far.
    QStringList Boxes() const {
        QStringList texts;
        for (const auto& s : questions_.Shown) texts << s.Text;
        return texts;
    }
    // Runs Action once the next modal dialog is up (from a single-shot timer).
    static void WhenModal(std::function<void(QWidget*)> Action) {
        QTimer::singleShot(0, [Action] {
            QWidget* modal = QApplication::activeModalWidget();
            Action(modal);
        });
    }

    TScopedTestScreen screen_;
    QTemporaryDir settings_;
    TFakeQuestionHost questions_;
    TStandaloneSubDialogHost host_;
};
