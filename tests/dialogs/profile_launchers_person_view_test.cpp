// What a person sees of the profile dialog's rules: unticking "Detect moved files" greys the
// choice of side, ticking the schedule box brings its fields to life, and checking the second
// direction turns the arrow and greys "Move Files"; each change shows on the screen.
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include "app/app_profile.h"
#include "app/sync_main.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/xvfb_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// Runs one test in two roles. The parent starts an X session and runs the same test again inside
// it; that child builds a main object and a profile dialog, works the boxes, takes five pictures
// and writes down where the dialog stood. The parent then crops the pictures to that place and
// compares neighbours. Results pass between the two through files and the exit code, so the child
// has to finish before the parent reads. The profile class lets the main object be built while its
// Run merely reports success.
class TRulesViewProfile : public tProfile {
public:
    explicit TRulesViewProfile(const QString& Name = QString()) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// The order carries meaning: the child shoots by index, and the parent compares 0 with 1, 2 with 3
// and 3 with 4. A new picture also changes the count of 5 in the parent.
const char* const kRulesShots[] = {"rules-files.png", "rules-files-unmoved.png", "rules-schedule.png",
                                   "rules-scheduled.png", "rules-both-ways.png"};

QString rulesRectFile() { return PersonViewFolder() + QStringLiteral("/rules-dialog.rect"); }

TEST(PersonView, ProfileDialogRulesShowOnScreen) {
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        TFSyncMain main(QStringList(), [](const QString& Name) { return std::make_unique<TRulesViewProfile>(Name); },
                        nullptr);
        TProfileSettingsForms forms;
        main.ProfileSettingsForm = &forms;
        TRulesViewProfile p(QStringLiteral("Rules"));
        p.StoredLeftPath = QStringLiteral("/home/anna/Documents");
        p.StoredRightPath = QStringLiteral("/media/backup/Documents");
        p.LeftToRight = true;
        p.WriteOptionsToForm(nullptr);
        TFJob& job = *forms.FJob;
        job.Main = &main;
        job.move(20, 20);
        ShowAndSettle(job);
        auto category = [&](int Row) {
            job.lbAdvanced->setCurrentRow(Row);
            job.lbAdvancedClick();
            Settle(300);
        };
        auto shoot = [&](int I) { EXPECT_TRUE(TakeScreenShot(QLatin1String(kRulesShots[I]))) << kRulesShots[I]; };

        category(3);
        ASSERT_TRUE(job.cbDetectMoved->isVisible());
        // The box may start either way; this brings it to ticked, so that the later click is
        // certain to untick it.
        if (!job.cbDetectMoved->isChecked()) {
            job.cbDetectMoved->click();
            Settle(300);
        }
        EXPECT_TRUE(job.cbAdjustOnRight->isEnabled());
        shoot(0);
        job.cbDetectMoved->click();
        Settle(300);
        EXPECT_FALSE(job.cbAdjustOnLeft->isEnabled());
        EXPECT_FALSE(job.cbAdjustOnRight->isEnabled());
        shoot(1);

        category(0);
        ASSERT_TRUE(job.cbScheduled->isVisible());
        EXPECT_FALSE(job.rbRunEvery->isEnabled());
        shoot(2);
        job.cbScheduled->click();
        Settle(300);
        EXPECT_TRUE(job.rbRunEvery->isEnabled());
        shoot(3);

        EXPECT_TRUE(job.rbMoveFiles->isEnabled());
        // Left to right is already set in the profile, so this click makes the job run both ways.
        job.cbRightToLeft->click();
        Settle(300);
        EXPECT_FALSE(job.rbMoveFiles->isEnabled());
        EXPECT_FALSE(job.rbExactMirror->isEnabled());
        EXPECT_TRUE(job.imBi->isVisible());
        shoot(4);

        QFile f(rulesRectFile());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The frame is taken in screen coordinates, window border included, which lets the parent
        // cut the dialog out of a picture of the screen.
        const QRect r = job.frameGeometry();
        QTextStream(&f) << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height();
        f.close();
        job.hide();
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    QFile f(rulesRectFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Zeros remain if the file holds no numbers, and the empty rectangle then stops the test
    // below.
    int rx = 0, ry = 0, rw = 0, rh = 0;
    QTextStream(&f) >> rx >> ry >> rw >> rh;
    const QRect rect(rx, ry, rw, rh);
    ASSERT_FALSE(rect.isEmpty());
    QImage shots[5];
    for (int i = 0; i < 5; ++i) {
        shots[i] = ReadScreenShot(QLatin1String(kRulesShots[i]));
        ASSERT_FALSE(shots[i].isNull()) << kRulesShots[i];
        EXPECT_TRUE(HoldsMoreThanOneColour(shots[i], rect)) << kRulesShots[i];
    }
    // Each flip changed what the dialog shows.
    for (int i = 0; i + 1 < 5; ++i) {
        if (i == 1) continue;  // another category, not a flip
        // Cropping first keeps a change elsewhere on the screen from passing as a change in the
        // dialog.
        EXPECT_NE(shots[i].copy(rect), shots[i + 1].copy(rect)) << kRulesShots[i] << " / " << kRulesShots[i + 1];
    }
}

}  // namespace
