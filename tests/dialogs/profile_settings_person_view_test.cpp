// What a person sees of "Profile Settings": the dialog opens on the profile with its name, both
// paths and the category list, a click on "Safety" shows that category's sheets, and every
// category and the disabled dialog paint a real picture.
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include "app/app_profile.h"
#include "app/sync_main.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/xvfb_session.h"

#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// A profile whose run does nothing and reports success, so the dialog can be filled from a real
// profile object without any copying. The null first argument leaves the base class without the
// object it could be given there.
class TPersonViewProfile : public tProfile {
public:
    explicit TPersonViewProfile(const QString& Name = QString()) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

QString rectFile(const QString& Png) { return PersonViewFolder() + QLatin1Char('/') + Png + QStringLiteral(".rect"); }

// The child process writes the window's position and size beside the picture and the parent reads
// them back with keptRect, so both must keep the order x, y, width, height. A failed open ends
// this helper, not the test that called it.
void keepRect(const QString& Png, const QRect& R) {
    QFile f(rectFile(Png));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream(&f) << R.x() << ' ' << R.y() << ' ' << R.width() << ' ' << R.height();
}

// A file that cannot be opened gives a null rectangle, and numbers that cannot be read stay 0, so
// in both cases isEmpty() lets the caller notice.
QRect keptRect(const QString& Png) {
    QFile f(rectFile(Png));
    if (!f.open(QIODevice::ReadOnly)) return {};
    int x = 0, y = 0, w = 0, h = 0;
    QTextStream(&f) >> x >> y >> w >> h;
    return QRect(x, y, w, h);
}

// A person's click on a row of the category list.
void clickRow(QListWidget* List, int Row) {
    // A list view takes its mouse events on the viewport, and visualItemRect is in viewport
    // coordinates too, so the centre needs no conversion before it is sent there.
    QWidget* port = List->viewport();
    const QPointF centre = List->visualItemRect(List->item(Row)).center();
    const QPointF global = port->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(port, &release);
}

// Both processes build their file names here. Index 0 to 11 is the category row, and the disabled
// dialog must stay last because the test takes it with last().
QStringList pictures() {
    QStringList names;
    for (int i = 0; i < 12; ++i) names << QStringLiteral("profile-settings-%1.png").arg(i);
    names << QStringLiteral("profile-settings-disabled.png");
    return names;
}

TEST(PersonView, ProfileSettingsDialog) {
    // The test body runs twice: the parent starts a virtual screen and runs this same test again
    // as a child, which takes this branch, drives the dialog and returns before the parent's part.
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        TFSyncMain main(QStringList(), [](const QString& Name) { return std::make_unique<TPersonViewProfile>(Name); },
                        nullptr);
        TProfileSettingsForms forms;
        // The forms are registered before the profile writes its options, since the expectations
        // below read those options back from the controls of this very form set.
        main.ProfileSettingsForm = &forms;
        TPersonViewProfile p(QStringLiteral("P"));
        p.StoredLeftPath = QStringLiteral("/home/anna/Documents");
        p.StoredRightPath = QStringLiteral("/media/backup/Documents");
        p.LeftToRight = true;
        p.WriteOptionsToForm(nullptr);
        TFJob& job = *forms.FJob;
        job.move(20, 20);
        ShowAndSettle(job);
        EXPECT_EQ(job.windowTitle(), QStringLiteral("Profile Settings"));
        EXPECT_TRUE(job.edProfileName->isVisible());
        EXPECT_EQ(job.edProfileName->text(), QStringLiteral("P"));
        EXPECT_TRUE(job.edLeftPath->isVisible());
        EXPECT_EQ(job.edLeftPath->text(), QStringLiteral("/home/anna/Documents"));
        EXPECT_TRUE(job.edRightPath->isVisible());
        EXPECT_EQ(job.edRightPath->text(), QStringLiteral("/media/backup/Documents"));
        EXPECT_TRUE(job.lbAdvanced->isVisible());
        EXPECT_EQ(job.lbAdvanced->count(), 12);

        clickRow(job.lbAdvanced, 7);
        Settle();
        EXPECT_EQ(job.lbAdvanced->currentRow(), 7);
        QStringList shown;
        for (int i = 0; i < job.pgAdvanced->count(); ++i)
            if (job.pgAdvanced->isTabVisible(i)) shown << job.pgAdvanced->tabText(i);
        EXPECT_EQ(shown, QStringList({"Attended Mode", "Special Safety", "Unattended Mode"}));
        EXPECT_TRUE(job.cbWarnReadOnly->isVisible());

        const QStringList names = pictures();
        for (int row = 0; row < 12; ++row) {
            clickRow(job.lbAdvanced, row);
            Settle(300);
            EXPECT_TRUE(TakeScreenShot(names[row])) << row;
            // The frame rectangle lets the parent look at the dialog alone; colours elsewhere on
            // the screen would otherwise hide a blank window.
            keepRect(names[row], job.frameGeometry());
        }
        job.setEnabled(false);
        Settle(300);
        EXPECT_TRUE(TakeScreenShot(names.last()));
        keepRect(names.last(), job.frameGeometry());
        job.hide();
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    // A failure in the child shows as a result other than 0. The test still goes on to the
    // pictures, which narrow down what went wrong.
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    for (const QString& name : pictures()) {
        const QImage shot = ReadScreenShot(name);
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        const QRect r = keptRect(name);
        ASSERT_FALSE(r.isEmpty()) << name.toStdString();
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << name.toStdString();
    }
}

}  // namespace
