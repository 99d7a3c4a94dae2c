// The branding seen through the real programs: the customiser started as a process saves a plain
// branding file, and the program started beside it warns that the branding is in test mode and
// carries the branded product name; About, plain and branded, and the customiser photographed on
// an X server for a reviewer. A person's actions reach the programs through the accessibility bus.
#include "accessibility_session.h"
#include "app/program_run_fixture.h"
#include "ui/xvfb_session.h"
#include "ui/ui_test_support.h"

#include "app/branding.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <unistd.h>

namespace {

class BrandingProcesses : public ProgramRunFixture {
protected:
    void SetUp() override {
        makeFolders({"bin", "a11y"});
        // The program looks for the branding beside itself: a link in a folder of the test's own,
        // with the window program it becomes on a display beside it.
        Program = path("bin/quorvanta");
        ASSERT_EQ(::link(QUORVANTA_BIN, QFile::encodeName(Program).constData()), 0);
        const QString windows = QFileInfo(QStringLiteral(QUORVANTA_BIN)).absolutePath() + QStringLiteral("/quorvanta-windows");
        ASSERT_EQ(::link(QFile::encodeName(windows).constData(), QFile::encodeName(path("bin/quorvanta-windows")).constData()), 0);
    }
    void TearDown() override {
        for (QProcess* p : {&customizer_, &program_}) stop(*p);
    }
    // Ends a program started here, by its process id.
    static void stop(QProcess& P) {
        if (P.state() == QProcess::NotRunning) return;
        P.terminate();
        if (!P.waitForFinished(10000)) {
            P.kill();
            P.waitForFinished(5000);
        }
    }
    void startCustomizer(const TAccessibilitySession& A11y, const QString& Display, const QStringList& Args = {}) {
        QProcessEnvironment env = A11y.Environment(Display);
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        customizer_.setProcessEnvironment(env);
        customizer_.setWorkingDirectory(path("home"));
        customizer_.start(QStringLiteral(QUORVANTA_CUSTOMIZER_BIN), Args);
        ASSERT_TRUE(customizer_.waitForStarted(10000));
    }
    // The program with the settings file and log folder of the test, on Display.
    void startProgram(const TAccessibilitySession& A11y, const QString& Display) {
        QProcessEnvironment env = A11y.Environment(Display);
        env.remove(QStringLiteral("QUORVANTADEBUG"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        program_.setProcessEnvironment(env);
        program_.setWorkingDirectory(path("home"));
        program_.start(Program, {"/INI=" + ini(), "/LOGPATH=" + path("logs") + "/"});
        ASSERT_TRUE(program_.waitForStarted(10000));
    }

    QProcess customizer_, program_;
};

// Photographs the whole screen of Display into the person's-view folder once the window that just
// appeared has painted (the bare screen is of one colour), within 60 s: a busy machine paints late.
// The last picture read back.
QImage screenShot(const QString& Display, const QString& Name) {
    const QString target = PersonViewFolder() + u'/' + Name;
    for (QDeadlineTimer deadline(60000);;) {
        QProcess p;
        p.start(QStringLiteral("import"),
                {QStringLiteral("-display"), Display, QStringLiteral("-window"), QStringLiteral("root"), target});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
        const QImage shot(target);
        if (deadline.hasExpired() || (!shot.isNull() && HoldsMoreThanOneColour(shot, shot.rect()))) return shot;
        QThread::msleep(100);
    }
}

TEST_F(BrandingProcesses, TheCustomizersPlainFileBrandsTheProgramInTestMode) {
    TestApplication();
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    TAccessibilitySession a11y(path("a11y"));
    if (!a11y.Ok()) GTEST_SKIP() << a11y.Why();
    const QString display = x.Display();
    const QString product = QStringLiteral("Acme Backup");
    // The About window, opened with the welcome page's button.
    auto about = [&](const TAccessible& App) {
        const TAccessible button = a11y.WaitFor(App, QStringLiteral("push button"), QStringLiteral("About"));
        EXPECT_TRUE(button.Valid()) << a11y.Dump(App).toStdString();
        a11y.Press(button);
        return a11y.WaitForMatch(App, QStringLiteral("dialog"),
                                 [](const QString& N) { return N.startsWith(QStringLiteral("About ")); });
    };

    // Without a branding file: the program's own name, and its About.
    startProgram(a11y, display);
    TAccessible app = a11y.WaitForApplication(program_.processId());
    ASSERT_TRUE(app.Valid());
    EXPECT_TRUE(a11y.WaitFor(app, QStringLiteral("frame"), QStringLiteral("Quorvanta 6 Beta 72")).Valid())
        << a11y.Dump(app, 3).toStdString();
    EXPECT_TRUE(about(app).Valid());
    const QImage plain = screenShot(display, QStringLiteral("process-about-plain.png"));
    stop(program_);

    // The customiser: a person types the names, saves the branding beside the program under a name
    // of their choice, changes the product name and saves again.
    startCustomizer(a11y, display);
    const TAccessible customizer = a11y.WaitForApplication(customizer_.processId());
    ASSERT_TRUE(customizer.Valid());
    const TAccessible nameEdit = a11y.WaitFor(customizer, QStringLiteral("text"), QStringLiteral("Product Name"));
    ASSERT_TRUE(nameEdit.Valid()) << a11y.Dump(customizer).toStdString();
    ASSERT_TRUE(a11y.SetText(nameEdit, QStringLiteral("Acme Draft")));
    ASSERT_TRUE(
        a11y.SetText(a11y.WaitFor(customizer, QStringLiteral("text"), QStringLiteral("About dialog: special line 1")),
                     QStringLiteral("Acme Backup Service")));
    ASSERT_TRUE(
        a11y.SetText(a11y.WaitFor(customizer, QStringLiteral("text"), QStringLiteral("About dialog: special web URL")),
                     QStringLiteral("acme.example")));
    const QImage customizerShot = screenShot(display, QStringLiteral("process-customizer.png"));
    a11y.Press(a11y.WaitFor(customizer, QStringLiteral("push button"), QStringLiteral("Save As...")));
    const TAccessible saveAs = a11y.WaitFor(customizer, QStringLiteral("dialog"), QStringLiteral("Save As"));
    ASSERT_TRUE(saveAs.Valid()) << a11y.Dump(customizer, 3).toStdString();
    const QString brandingFile = path("bin/") + QStringLiteral("Quorvanta.brd");
    ASSERT_TRUE(a11y.SetText(a11y.WaitFor(saveAs, QStringLiteral("text"), QStringLiteral("File name:")), brandingFile));
    a11y.Press(a11y.WaitFor(saveAs, QStringLiteral("push button"), QStringLiteral("Save")));
    auto savedFile = [&](const QByteArray& Holding) {
        QByteArray saved;
        for (QDeadlineTimer deadline(120000); !saved.contains(Holding) && !deadline.hasExpired();) {
            QThread::msleep(100);
            QFile f(brandingFile);
            if (f.open(QIODevice::ReadOnly)) saved = f.readAll();
        }
        return saved;
    };
    QByteArray saved = savedFile(QByteArray("Acme Draft"));
    EXPECT_TRUE(saved.startsWith("TPF0")) << saved.left(40).toStdString();
    // Now that the file is known, "Save" writes the changed name into it.
    ASSERT_TRUE(a11y.SetText(nameEdit, product));
    a11y.Press(a11y.WaitFor(customizer, QStringLiteral("push button"), QStringLiteral("Save")));
    saved = savedFile(product.toUtf8());
    EXPECT_TRUE(saved.startsWith("TPF0")) << saved.left(40).toStdString();
    EXPECT_TRUE(saved.contains(product.toUtf8()));
    a11y.Press(a11y.WaitFor(customizer, QStringLiteral("push button"), QStringLiteral("Quit")));
    EXPECT_TRUE(customizer_.waitForFinished(60000));
    EXPECT_EQ(customizer_.exitCode(), 0);

    // The program beside the plain file: the test-mode warning, then the branded window.
    startProgram(a11y, display);
    app = a11y.WaitForApplication(program_.processId());
    ASSERT_TRUE(app.Valid());
    const TAccessible warning = a11y.WaitFor(
        app, QStringLiteral("label"), QStringLiteral("This branding is running in test mode only. Do not distribute!"));
    ASSERT_TRUE(warning.Valid()) << a11y.Dump(app, 4).toStdString();
    a11y.Press(a11y.WaitFor(app, QStringLiteral("push button"), QStringLiteral("OK")));
    const TAccessible window = a11y.WaitFor(app, QStringLiteral("frame"), product + QStringLiteral(" 6 Beta 72"));
    EXPECT_TRUE(window.Valid()) << a11y.Dump(app, 2).toStdString();
    const TAccessible brandedAbout = about(app);
    EXPECT_TRUE(brandedAbout.Valid());
    EXPECT_EQ(a11y.Name(brandedAbout), QStringLiteral("About ") + product);
    const QImage branded = screenShot(display, QStringLiteral("process-about-branded.png"));
    stop(program_);

    // With "ENCRYPT" and the program's phrase the customiser writes a file without "TPF0", which
    // the program loads without a word.
    ASSERT_TRUE(QFile::remove(brandingFile));
    startCustomizer(a11y, display, {QStringLiteral("ENCRYPT"), BrandingPassPhrase});
    const TAccessible encrypting = a11y.WaitForApplication(customizer_.processId());
    ASSERT_TRUE(encrypting.Valid());
    const QString secure = QStringLiteral("Acme Secure");
    ASSERT_TRUE(a11y.SetText(a11y.WaitFor(encrypting, QStringLiteral("text"), QStringLiteral("Product Name")), secure));
    a11y.Press(a11y.WaitFor(encrypting, QStringLiteral("push button"), QStringLiteral("Save As...")));
    const TAccessible saveEncrypted = a11y.WaitFor(encrypting, QStringLiteral("dialog"), QStringLiteral("Save As"));
    ASSERT_TRUE(
        a11y.SetText(a11y.WaitFor(saveEncrypted, QStringLiteral("text"), QStringLiteral("File name:")), brandingFile));
    a11y.Press(a11y.WaitFor(saveEncrypted, QStringLiteral("push button"), QStringLiteral("Save")));
    QByteArray encrypted;
    for (QDeadlineTimer deadline(120000); encrypted.size() < 40 && !deadline.hasExpired();) {
        QThread::msleep(100);
        QFile f(brandingFile);
        if (f.open(QIODevice::ReadOnly)) encrypted = f.readAll();
    }
    EXPECT_GE(encrypted.size(), 40);
    EXPECT_FALSE(encrypted.startsWith("TPF0"));
    EXPECT_FALSE(encrypted.contains(secure.toUtf8()));
    a11y.Press(a11y.WaitFor(encrypting, QStringLiteral("push button"), QStringLiteral("Quit")));
    EXPECT_TRUE(customizer_.waitForFinished(60000));
    startProgram(a11y, display);
    app = a11y.WaitForApplication(program_.processId());
    ASSERT_TRUE(app.Valid());
    EXPECT_TRUE(a11y.WaitFor(app, QStringLiteral("frame"), secure + QStringLiteral(" 6 Beta 72")).Valid())
        << a11y.Dump(app, 4).toStdString();
    stop(program_);

    for (const QImage* shot : {&plain, &customizerShot, &branded}) {
        ASSERT_FALSE(shot->isNull());
        EXPECT_TRUE(HoldsMoreThanOneColour(*shot, shot->rect()));
    }
    EXPECT_NE(plain, branded) << "the branded About shows the branded name and panel";
}

}  // namespace
