// What a person sees of the Scheduler page in service mode on a real X server: the child starts
// the program's main block as the program does, with a systemd on a private bus whose service unit
// runs; it chooses "Service Scheduler", photographs the window and notes where the service status
// line stands; the parent checks that the picture shows drawn text there.
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include "app/app_profile.h"
#include "app/quorvanta_app.h"
#include "app/window/app_window_factory.h"
#include "app/window/main_window.h"
#include "foundation/settings_store.h"
#include "servers/dbus_mock.h"
#include "test_settings.h"
#include "ui/windowed_question_host.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The cast skips other top-level widgets, and the visibility check skips a main window that is not
// yet shown or already closed. The result is then null, so callers test it before use.
TFSyncMainWindow* shownWindowWithPanel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = dynamic_cast<TFSyncMainWindow*>(w); main && main->isVisible()) return main;
    return nullptr;
}



// Child side: the Scheduler page in service mode.
void lookAtTheServicePanel() {
    TFSyncMainWindow* w = shownWindowWithPanel();
    ASSERT_NE(w, nullptr);
    // The page has to be current before the checks below, because widgets on a tab page that is
    // not current report isVisible() as false.
    w->TryChangePage(w->tsScheduler);
    Settle();
    ASSERT_EQ(w->PageControl1->currentWidget(), w->tsScheduler);
    auto* use = w->findChild<QLabel*>(QStringLiteral("lbShowWhichScheduler"));
    auto* combo = w->findChild<QComboBox*>(QStringLiteral("cbScheduler"));
    ASSERT_NE(use, nullptr);
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(use->isVisible());
    EXPECT_EQ(use->text(), QStringLiteral("Use:"));
    combo->setCurrentIndex(2);
    // 1800 ms spans at least one whole one-second tick, wherever in the cycle the mode change
    // falls.
    Settle(1800);  // the connection watchdog refreshes the panel once a second
    auto* panel = w->findChild<QGroupBox*>(QStringLiteral("gbServiceControlPanel"));
    auto* status = w->findChild<QLabel*>(QStringLiteral("lbServiceStatus"));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->title(), QStringLiteral(" Quorvanta Service Control Panel "));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("The Service is running."))) << status->text().toStdString();
    // The parent reads the rectangles and the picture back under these same names, so the strings
    // have to match on both sides. They are taken before the close, while the window still stands
    // where the picture shows it.
    WritePersonViewRect(QStringLiteral("scheduler-service"), w);
    WritePersonViewRect(QStringLiteral("scheduler-service-status"), status);
    EXPECT_TRUE(TakeScreenShot(QStringLiteral("scheduler-service.png")));
    w->close();
}

TEST(SchedulerPagePersonView, ServiceModeShowsTheRunningUnit) {
    // The same test body runs in two processes: the child takes this branch, and the parent goes
    // past it to start the child and judge the picture.
    if (InPersonViewChild()) {
        testservers::TPrivateBus bus;
        testservers::TSystemdMock systemd(bus);
        systemd.AddUnit(QStringLiteral("quorvanta-service.service"));
        systemd.SetActiveState(QStringLiteral("quorvanta-service.service"), QStringLiteral("active"));
        // The variable has to be set before QuorvantaMain connects to the system bus, or the
        // program would look for its service on the machine's own bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toLocal8Bit());

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString ini = dir.filePath(QStringLiteral("Quorvanta.ini"));
        {
            auto store = UseTestSettings(dir);
            store->Rename(ini, false);
            store->WriteString("Main", "WizardMode", "N");
            store->WriteString("Main", "StartupOptionV4", "0");
            tProfile p(nullptr, QStringLiteral("Nightly"));
            p.StoredLeftPath = dir.filePath(QStringLiteral("left"));
            p.StoredRightPath = dir.filePath(QStringLiteral("right"));
            p.LeftToRight = true;
            p.SaveToRegistry();
            store->WriteString("Main", "DatabasePath", dir.filePath(QStringLiteral("db")).toUtf8());
            // The values have to be in the file before QuorvantaMain reads it through /INI=, so
            // the flush comes before the test settings are dropped.
            store->UpdateFile();
            DropTestSettings();
        }
        SetRegistryRootFolder(dir.filePath(QStringLiteral("registry")));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // The XDG rules want the runtime folder to be accessible to its owner alone.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        QDir().mkpath(dir.filePath(QStringLiteral("logs")));

        QByteArrayList argBytes{QByteArrayLiteral("quorvanta"), (QStringLiteral("/INI=") + ini).toLocal8Bit(),
                                (QStringLiteral("/LOGPATH=") + dir.filePath(QStringLiteral("logs")) + u'/').toLocal8Bit()};
        // The pointers lead into the byte arrays of argBytes, so that list must stay unchanged and
        // alive until QuorvantaMain returns. The closing null is not counted: argc is 3 while argv
        // holds 4 entries.
        std::vector<char*> argv;
        for (QByteArray& a : argBytes) argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = int(argBytes.size());
        TAppHooks hooks;
        hooks.MakeGuiApplication = [](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
            auto app = std::make_unique<QApplication>(Argc, Argv);
            // The timer is created after the QApplication and fires only once the program's event
            // loop runs, so the look happens inside the running program.
            QTimer::singleShot(1000, [] {
                lookAtTheServicePanel();
                // A failed ASSERT leaves lookAtTheServicePanel before its own close. Closing here
                // as well keeps the child from sitting in its event loop for good.
                if (TFSyncMainWindow* w = shownWindowWithPanel()) w->close();
            });
            return app;
        };
        hooks.MakeWindowedHost = [] { return std::unique_ptr<IQuestionHost>(new TWindowedQuestionHost); };
        InstallMainWindow(hooks);
        EXPECT_EQ(QuorvantaMain(argc, argv.data(), hooks), 0);
        // The child must not go on to the parent's half, which would start an X server and another
        // child.
        return;
    }

    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    const QImage image = ReadScreenShot(QStringLiteral("scheduler-service.png"));
    ASSERT_FALSE(image.isNull());
    const QRect window = ReadPersonViewRect(QStringLiteral("scheduler-service"));
    const QRect status = ReadPersonViewRect(QStringLiteral("scheduler-service-status"));
    ASSERT_FALSE(window.isEmpty());
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(HoldsMoreThanOneColour(image, window));
    // The status line's area holds drawn text, not just its background.
    EXPECT_TRUE(HoldsMoreThanOneColour(image, status));
}

}  // namespace
