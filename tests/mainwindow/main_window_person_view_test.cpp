// What a person sees of the main window on a real X server: the child starts the program's main
// block as the program does (application, windowed questions, main window) on a configuration of
// its own, checks the window, photographs it, presses F7 and leaves through "E&xit"; the parent
// reads the photographs back and checks that the window is drawn where it says it stands.
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include "app/app_profile.h"
#include "app/quorvanta_app.h"
#include "app/window/app_window_factory.h"
#include "app/window/main_window.h"
#include "app/window/profile_management.h"
#include "foundation/settings_store.h"
#include "test_settings.h"
#include "ui/windowed_question_host.h"

#include <QAction>
#include <functional>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

const char* const kScenario = "QV_MAIN_WINDOW_SCENARIO";

// Child side: the configuration of a scenario in Dir, and the program's arguments for it.
QStringList prepareConfiguration(const QTemporaryDir& Dir, bool WithProfiles) {
    const QString ini = Dir.filePath(QStringLiteral("Quorvanta.ini"));
    {
        auto store = UseTestSettings(Dir);
        store->Rename(ini, false);
        if (WithProfiles) {
            store->WriteString("Main", "WizardMode", "N");
            store->WriteString("Main", "StartupOptionV4", "0");
            for (const char* name : {"Grp: a", "Grp: b", "Grp: c", "Solo"}) {
                tProfile p(nullptr, QString::fromLatin1(name));
                p.StoredLeftPath = Dir.filePath(QStringLiteral("left"));
                p.StoredRightPath = Dir.filePath(QStringLiteral("right"));
                p.LeftToRight = true;
                p.SaveToRegistry();
            }
        }
        store->WriteString("Main", "DatabasePath", Dir.filePath(QStringLiteral("db")).toUtf8());
        store->UpdateFile();
        DropTestSettings();
    }
    SetRegistryRootFolder(Dir.filePath(QStringLiteral("registry")));
    // The program's pipes and locks stay in the test's own folder.
    const QString runtime = Dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QDir().mkpath(Dir.filePath(QStringLiteral("logs")));
    return {QStringLiteral("/INI=") + ini, QStringLiteral("/LOGPATH=") + Dir.filePath(QStringLiteral("logs")) + u'/'};
}

TFSyncMainWindow* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = dynamic_cast<TFSyncMainWindow*>(w); main && main->isVisible()) return main;
    return nullptr;
}

int visibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) ++n;
    return n;
}

QStringList visibleTabs(QTabWidget* Tabs) {
    QStringList texts;
    if (Tabs->tabBar()->isHidden()) return texts;
    for (int i = 0; i < Tabs->count(); ++i)
        if (Tabs->isTabVisible(i)) texts << Tabs->tabText(i);
    return texts;
}

// The drop-down menus of the menu bar, and its plain items.
QStringList visibleMenus(QMainWindow* W, bool Menus = true) {
    QStringList texts;
    for (QAction* a : W->menuBar()->actions())
        if (a->isVisible() && (a->menu() != nullptr) == Menus) texts << a->text();
    return texts;
}



// Child side: the OK button of a dialog still showing.
void pressOK(QWidget& Dialog) {
    if (!Dialog.isVisible()) return;
    for (QPushButton* b : Dialog.findChildren<QPushButton*>())
        if (b->isVisible() && b->text().remove(u'&') == QStringLiteral("OK")) {
            b->click();
            return;
        }
}

// Child side: while Action runs its modal question, the person photographs it as Shot and answers
// with Answer.
void answerModal(const QString& Shot, QAction* Action, const std::function<void(QWidget&)>& Answer) {
    bool seen = false;
    // Looks still pending when the action returned go with it.
    QObject guard;
    // The question may come up late on a busy machine: the person looks again until it is there.
    std::function<void(int)> look = [&](int TriesLeft) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (TriesLeft > 0) QTimer::singleShot(200, &guard, [&look, TriesLeft] { look(TriesLeft - 1); });
            return;
        }
        seen = true;
        ShowAndSettle(*modal);
        WritePersonViewRect(Shot, modal);
        EXPECT_TRUE(TakeScreenShot(Shot + QStringLiteral(".png")));
        Answer(*modal);
    };
    QTimer::singleShot(300, &guard, [&look] { look(300); });
    Action->trigger();
    EXPECT_TRUE(seen) << Shot.toStdString();
}

// Child side: "Rename Profile..." on Solo asks for the new name; Q typed and OK puts Q in its place.
// Deleting two profiles asks first; the person keeps them.
void lookAtRenameAndDelete(TFSyncMainWindow& W) {
    QStandardItemModel* m = W.MultipleModel;
    W.SelectItem(m->item(1, 0));
    answerModal(QStringLiteral("rename-question"), W.Profiles->acRenameProfile, [](QWidget& Dialog) {
        QLineEdit* edit = nullptr;
        for (QLineEdit* e : Dialog.findChildren<QLineEdit*>())
            if (e->isVisible()) edit = e;
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("Q"));
        QTest::keyClick(edit, Qt::Key_Return);
        pressOK(Dialog);
    });
    Settle();
    ASSERT_GE(m->rowCount(), 2);
    EXPECT_EQ(W.ProfileNameOf(m->item(1, 0)), QStringLiteral("Q"));

    QStandardItem* group = m->item(0, 0);
    W.clbMultiple->selectionModel()->clearSelection();
    for (int c = 0; c < group->rowCount(); ++c)
        if (W.IsProfileRow(group->child(c, 0)))
            W.clbMultiple->selectionModel()->select(group->child(c, 0)->index(),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    answerModal(QStringLiteral("delete-several"), W.Profiles->acDeleteProfile, [](QWidget& Dialog) {
        // "No, Cancel" is the default answer.
        pressOK(Dialog);
    });
    Settle();
    int profiles = 0;
    for (int c = 0; c < group->rowCount(); ++c)
        if (W.IsProfileRow(group->child(c, 0))) ++profiles;
    EXPECT_EQ(profiles, 3);
    // The person comes back to the main window.
    W.activateWindow();
    Settle();
}

// Child side: what the person sees of a configuration with profiles.
void lookAtTheOverview() {
    // A busy machine shows the window later: the person waits until the overview is filled.
    for (int i = 0; i < 600 && (!mainWindow() || mainWindow()->MultipleModel->rowCount() == 0); ++i) Settle(100);
    TFSyncMainWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(visibleTopLevels(), 1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorvanta 6 Beta 72"));
    EXPECT_EQ(visibleMenus(w), (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
    EXPECT_EQ(visibleMenus(w, false), QStringList{QStringLiteral("&Wizard Mode")});
    EXPECT_EQ(visibleTabs(w->PageControl1),
              (QStringList{QStringLiteral("&Profile Overview"), QStringLiteral("&Scheduler")}));
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsMultiple);

    QStandardItemModel* m = w->MultipleModel;
    ASSERT_EQ(m->rowCount(), 3);  // the group, then Solo with its detail row
    QStandardItem* group = m->item(0, 0);
    EXPECT_EQ(m->item(0, 1)->text(), QStringLiteral("Grp"));
    EXPECT_TRUE(m->item(0, 1)->font().bold());
    int profiles = 0;
    for (int c = 0; c < group->rowCount(); ++c)
        if (w->IsProfileRow(group->child(c, 0))) ++profiles;
    EXPECT_EQ(profiles, 3);
    EXPECT_EQ(w->ProfileNameOf(m->item(1, 0)), QStringLiteral("Solo"));

    ShowAndSettle(*w);
    WritePersonViewRect(QStringLiteral("main-overview"), w);
    EXPECT_TRUE(TakeScreenShot(QStringLiteral("main-overview.png")));

    lookAtRenameAndDelete(*w);

    QTest::keyClick(w, Qt::Key_F7);
    Settle();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsScheduler);
    WritePersonViewRect(QStringLiteral("main-scheduler"), w);
    EXPECT_TRUE(TakeScreenShot(QStringLiteral("main-scheduler.png")));

    EXPECT_EQ(w->mnExit->text(), QStringLiteral("E&xit"));
    w->mnExit->trigger();
}

// Child side: an empty configuration opens in Wizard Mode.
void lookAtWizardMode() {
    for (int i = 0; i < 600 && !mainWindow(); ++i) Settle(100);
    TFSyncMainWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsWizard);
    EXPECT_TRUE(visibleTabs(w->PageControl1).isEmpty());
    EXPECT_EQ(visibleMenus(w), QStringList{QStringLiteral("&Help")});
    EXPECT_EQ(visibleMenus(w, false), QStringList{QStringLiteral("&Advanced Mode")});
    ShowAndSettle(*w);
    WritePersonViewRect(QStringLiteral("main-wizard"), w);
    EXPECT_TRUE(TakeScreenShot(QStringLiteral("main-wizard.png")));
    w->mnExit->trigger();
}

TEST(MainWindowPersonView, OverviewSchedulerPageExitAndWizardMode) {
    if (InPersonViewChild()) {
        const bool withProfiles = qEnvironmentVariable(kScenario) == QStringLiteral("profiles");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QStringList args = prepareConfiguration(dir, withProfiles);
        QByteArrayList argBytes{QByteArrayLiteral("quorvanta")};
        for (const QString& a : args) argBytes << a.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& a : argBytes) argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = int(argBytes.size());

        TAppHooks hooks;
        hooks.MakeGuiApplication = [withProfiles](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
            auto app = std::make_unique<QApplication>(Argc, Argv);
            // The person looks once the window has come up.
            QTimer::singleShot(1000, [withProfiles] {
                withProfiles ? lookAtTheOverview() : lookAtWizardMode();
                // A check that stopped half-way still ends the program.
                if (TFSyncMainWindow* w = mainWindow()) w->close();
            });
            return app;
        };
        hooks.MakeWindowedHost = [] { return std::unique_ptr<IQuestionHost>(new TWindowedQuestionHost); };
        InstallMainWindow(hooks);
        EXPECT_EQ(QuorvantaMain(argc, argv.data(), hooks), 0);
        return;
    }

    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    for (const char* scenario : {"profiles", "empty"}) {
        SCOPED_TRACE(scenario);
        qputenv(kScenario, scenario);
        EXPECT_EQ(x.RunThisTestInChild(), 0);
    }
    qunsetenv(kScenario);
    for (const char* shot : {"main-overview", "main-scheduler", "main-wizard", "rename-question", "delete-several"}) {
        SCOPED_TRACE(shot);
        const QImage image = ReadScreenShot(QString::fromLatin1(shot) + QStringLiteral(".png"));
        ASSERT_FALSE(image.isNull());
        const QRect where = ReadPersonViewRect(QString::fromLatin1(shot));
        ASSERT_FALSE(where.isEmpty());
        EXPECT_TRUE(HoldsMoreThanOneColour(image, where));
    }
}

}  // namespace
