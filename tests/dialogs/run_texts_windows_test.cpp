// Texts a run hands to the windows through the profile's hooks: the file progress label of the
// copying window and the main window's "system's copy routine" box after the disks were looked at.
#include "dialogs_test_support.h"

#include "dialogs/copying_status.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include <QCheckBox>

namespace {

class RunTextsWindows : public TRunWindowsTest {};

TEST_F(RunTextsWindows, TheChecksumWaitShowsInTheFileProgressLabel) {
    Profile.NotifySetupCopyingStatusWindow();
    TFCopyingStatus* w = Profile.windows().FCopyingStatus;
    ASSERT_NE(w, nullptr);
    Profile.NotifyFileProgressCaption(QStringLiteral("Waiting for remotely generated checksum file (5s)"));
    EXPECT_EQ(w->lbCopying->text(), QStringLiteral("Waiting for remotely generated checksum file (5s)"));
    EXPECT_FALSE(w->lbCopying->isHidden());
    Profile.NotifyReleaseCopyingStatusWindow();
}

TEST_F(RunTextsWindows, TheShownProfilesDriveVerdictReachesTheSystemCopyBox) {
    const struct {
        const char* Name;
        const char* Shown;
        bool Verdict;
        bool Checked;
    } cases[] = {
        {"the shown profile, disks on USB", "P", true, true},
        {"the shown profile, names differ in case only", "p", true, true},
        {"the shown profile, internal disks", "P", false, false},
        {"another profile is shown", "Other", true, false},
    };
    TProfileSettingsForms forms;
    Main.ProfileSettingsForm = &forms;
    QCheckBox* box = forms.FJob->cbWindowsAPI;
    int toggles = 0;
    QObject::connect(box, &QCheckBox::toggled, [&] { ++toggles; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        box->setChecked(false);
        toggles = 0;
        Main.CurrentProfileName = QString::fromLatin1(c.Shown);
        Profile.StoredUseWindowsAPIForProfile = c.Verdict;
        Profile.NotifyDriveCharacteristicsChecked();
        EXPECT_EQ(box->isChecked(), c.Checked);
        // The profile does not count as edited by the user.
        EXPECT_EQ(toggles, 0);
    }
    EXPECT_EQ(box->text(), QStringLiteral("Use the System's Copy Routine"));

    // Without the settings dialog (a program without windows) the hook has nothing to show.
    Main.ProfileSettingsForm = nullptr;
    Main.CurrentProfileName = QStringLiteral("P");
    box->setChecked(false);
    Profile.NotifyDriveCharacteristicsChecked();
    EXPECT_FALSE(box->isChecked());
}

}  // namespace
