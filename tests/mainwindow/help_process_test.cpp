// The help as a person reaches it in the real program on an X display: the Help menu's
// "Introduction" hands the installed help page's section to the desktop's opener (xdg-open). A
// recording xdg-open first in PATH stands in for the browser; the person's click reaches the
// program through the accessibility bus.
#include "accessibility_session.h"
#include "app/program_run_fixture.h"
#include "ui/xvfb_session.h"
#include "ui/ui_test_support.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

namespace {

class HelpProcess : public ProgramRunFixture {
protected:
    void SetUp() override { makeFolders({"bin", "a11y"}); }
    void TearDown() override {
        if (program_.state() == QProcess::NotRunning) return;
        program_.terminate();
        if (!program_.waitForFinished(10000)) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }
    // A stand-in for the desktop's opener that writes what it was given to Record (whole, then
    // renamed, so that it is read complete).
    void installRecordingOpener(const QString& Record) {
        QFile opener(path("bin/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Record.toUtf8() + ".part' && mv '" + Record.toUtf8() +
                     ".part' '" + Record.toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void startProgram(const TAccessibilitySession& A11y, const QString& Display) {
        QProcessEnvironment env = A11y.Environment(Display);
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.remove(QStringLiteral("BROWSER"));
        env.remove(QStringLiteral("DEFAULT_BROWSER"));
        env.insert(QStringLiteral("PATH"), path("bin") + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        program_.setProcessEnvironment(env);
        program_.setWorkingDirectory(path("home"));
        program_.start(QStringLiteral(QUORVANTA_BIN), {"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
        ASSERT_TRUE(program_.waitForStarted(10000));
    }
    // What Record holds once it appears (120 s at most: the opener is a started shell).
    static QString waitForRecord(const QString& Record) {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(Record) && clock.elapsed() < 120000) QThread::msleep(50);
        QFile f(Record);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return QString::fromUtf8(f.readAll()).trimmed();
    }

    QProcess program_;
};

}  // namespace

TEST_F(HelpProcess, HelpMenusIntroductionOpensTheInstalledSectionWithTheDesktopsOpener) {
    TestApplication();
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    TAccessibilitySession a11y(path("a11y"));
    if (!a11y.Ok()) GTEST_SKIP() << a11y.Why();
    const QString record = path("opened");
    installRecordingOpener(record);
    startProgram(a11y, x.Display());
    const TAccessible app = a11y.WaitForApplication(program_.processId());
    ASSERT_TRUE(app.Valid());

    const TAccessible intro = a11y.WaitFor(app, QStringLiteral("menu item"), QStringLiteral("Introduction"));
    ASSERT_TRUE(intro.Valid()) << a11y.Dump(app).toStdString();
    ASSERT_TRUE(a11y.Press(intro));
    const QString opened = waitForRecord(record);
    ASSERT_FALSE(opened.isEmpty()) << "the desktop's opener was not started";
    const QString file = opened.startsWith(QStringLiteral("file://")) ? QUrl(opened).toLocalFile() : opened;
    EXPECT_TRUE(file.endsWith(QStringLiteral("/share/doc/quorvanta/sections/introduction.html"))) << opened.toStdString();
    QFile forward(file);
    ASSERT_TRUE(forward.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_TRUE(forward.readAll().contains("../help.html#introduction"));
}
