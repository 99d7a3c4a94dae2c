// What a person sees of the Wizard Mode pages and the restore wizard on a real X server: the child
// walks the welcome page, the six steps and the six restore pages and photographs each; the parent
// checks that every picture shows something and that the first button's face carries its text.
#include "main_window_test_support.h"

#include "app/window/wizard_pages.h"
#include "dialogs/restore_wizard.h"
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

using WizardPersonView = MainWindowFixture;

const QStringList& shots() {
    static const QStringList names{
        "wizard-welcome", "wizard-step1", "wizard-step2", "wizard-step3", "wizard-step4", "wizard-step5",
        "wizard-step6",   "restore-1",    "restore-2",    "restore-3",    "restore-4",    "restore-5",
        "restore-6"};
    return names;
}



TEST_F(WizardPersonView, WelcomeStepsAndRestorePagesAreDrawn) {
    if (InPersonViewChild()) {
        store({"B"});
        TFSyncMainWindow& w = window();
        main().FormShowDone = true;
        w.acWizardModeExecute();
        TWizardPages& p = *w.Wizard;
        ShowAndSettle(w);
        WritePersonViewRect(QStringLiteral("btPerformNew"), p.btPerformNew);
        WritePersonViewRect(QStringLiteral("wizard-welcome"), &w);
        EXPECT_TRUE(TakeScreenShot(QStringLiteral("wizard-welcome.png")));
        p.btPerformNew->click();
        p.edWizardLeftPath->setText(dir_.filePath("L"));
        p.edWizardRightPath->setText(dir_.filePath("R"));
        p.cbEasyLeftToRight->setChecked(true);
        for (int step = 1; step <= 6; ++step) {
            p.ShowPage(TWizardPages::TPage(step));
            Settle(200);
            const QString name = QStringLiteral("wizard-step%1").arg(step);
            WritePersonViewRect(name, &w);
            EXPECT_TRUE(TakeScreenShot(name + QStringLiteral(".png")));
        }
        TFRestoreWizard restore(main(), &w);
        restore.Prepare(QStringLiteral("B"));
        restore.resize(620, 460);
        ShowAndSettle(restore);
        for (int page = 0; page < 6; ++page) {
            restore.GoToPage(page);
            restore.pcRestoreChange();
            Settle(200);
            const QString name = QStringLiteral("restore-%1").arg(page + 1);
            WritePersonViewRect(name, &restore);
            EXPECT_TRUE(TakeScreenShot(name + QStringLiteral(".png")));
        }
        restore.close();
        return;
    }

    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    ASSERT_EQ(x.RunThisTestInChild(), 0);
    for (const QString& shot : shots()) {
        SCOPED_TRACE(shot.toStdString());
        const QImage image = ReadScreenShot(shot + QStringLiteral(".png"));
        ASSERT_FALSE(image.isNull());
        const QRect where = ReadPersonViewRect(shot);
        ASSERT_FALSE(where.isEmpty());
        EXPECT_TRUE(HoldsMoreThanOneColour(image, where));
    }
    // The button's inner face, away from its frame, holds the drawn caption.
    const QRect button = ReadPersonViewRect(QStringLiteral("btPerformNew")).adjusted(8, 8, -8, -8);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(HoldsMoreThanOneColour(ReadScreenShot(QStringLiteral("wizard-welcome.png")), button));
}

}  // namespace
