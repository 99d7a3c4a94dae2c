// The windows' tests: one application object for the process (offscreen unless the test's
// environment names another platform), and a 1920 x 1080 desktop at an injected resolution.
#pragma once

#include "ui/base_form.h"

#include <QApplication>
#include <cstdlib>

inline QApplication& TestApplication() {
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

class TTestScreen : public IScreenInfo {
public:
    int Ppi = 96;
    QRect Desktop{0, 0, 1920, 1080};
    int PixelsPerInch() const override { return Ppi; }
    QRect VirtualDesktop() const override { return Desktop; }
};

// Installs a test screen for the life of the object.
class TScopedTestScreen : public TTestScreen {
public:
    TScopedTestScreen() {
        TestApplication();
        SetScreenInfo(this);
    }
    ~TScopedTestScreen() override { SetScreenInfo(nullptr); }
};
