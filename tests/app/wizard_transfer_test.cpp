// The profile transfer of the Wizard Mode pages, over plain control values.
#include "app/app_profile.h"
#include "app/sync_main.h"
#include "app/wizard_transfer.h"
#include "profile/sync_profile_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace {

using W = TWizardControl;

// The wizard's controls as values; radio buttons of one group clear each other as on the page.
class TWizardValues : public IWizardControls {
public:
    // Checked() treats a control with no entry as unchecked, so a test only has to set the boxes
    // that matter to it.
    std::map<W, bool> Checks;
    std::map<W, QString> Texts;
    // Missing and Hidden are separate states: a control in Missing neither exists nor shows, while
    // one in Hidden still exists and keeps its value. A test switches a part of the page on or off
    // by editing these sets.
    std::set<W> Missing;
    std::set<W> Hidden{W::gbWizExactMirrorOptions, W::cbDestinationType};
    // A time of day as a fraction of a day: 22.0 / 24.0 is 22:00.
    TDateTime Time = 22.0 / 24.0;
    // Counts the WizardDependencies() calls, so a test can tell a completed page fill (1) from one
    // that stopped early (0).
    int Dependencies = 0;

    // The state of a freshly opened page. One button of each radio group is set here, because a
    // group has no checked member until SetChecked(..., true) picks one.
    TWizardValues() {
        Texts[W::edEasyMasks] = QStringLiteral("(all)");
        Texts[W::edEasyExclusions] = QStringLiteral("(none)");
        Texts[W::edEasyMinutes] = QStringLiteral("60");
        Texts[W::edWizVersions] = QStringLiteral("2");
        Texts[W::edWizRemDays] = QStringLiteral("60");
        SetChecked(W::rbWizAllSubfolders, true);
        SetChecked(W::rbWizStandardCopying, true);
        SetChecked(W::cbEasyAdjustOnRight, true);
        SetChecked(W::rbEasyRunDaily, true);
        SetChecked(W::rbWizDeleteFilesAfter, true);
        SetChecked(W::cbExactMirrorDeletes, true);
        SetChecked(W::cbExactMirrorOverwritesNewerFiles, true);
    }
    bool Exists(W C) const override { return !Missing.count(C); }
    bool Visible(W C) const override { return Exists(C) && !Hidden.count(C); }
    bool Checked(W C) const override {
        auto it = Checks.find(C);
        return it != Checks.end() && it->second;
    }
    // For a member of a radio group, true first clears the whole group, C included, and the last
    // line then sets C, so exactly one stays checked. False leaves the group untouched; to clear a
    // radio button a test must check another one of its group. A control outside the groups is a
    // plain check box and takes either value.
    void SetChecked(W C, bool Value) override {
        for (const auto& group : groups())
            for (W member : group)
                if (member == C) {
                    if (!Value) return;  // an exclusive radio button cannot be cleared
                    for (W other : group) Checks[other] = false;
                }
        Checks[C] = Value;
    }
    QString Text(W C) const override {
        auto it = Texts.find(C);
        return it == Texts.end() ? QString() : it->second;
    }
    void SetText(W C, const QString& Value) override { Texts[C] = Value; }
    TDateTime EasyTime() const override { return Time; }
    void SetEasyTime(TDateTime T) override { Time = T; }
    // MVAction is written only when Vestrel is false; otherwise the profile keeps the value it
    // had.
    void ReadVestrelSettings(tSyncProfileBase& P, bool Vestrel) override {
        P.UseReferenceList = Vestrel;
        if (!Vestrel) P.MVAction = Checked(W::cbEasyAdjustOnLeft) ? mvaAdjustOnLeft : mvaAdjustOnRight;
    }
    // Reports the choice as 1 for left and 2 for anything else, then checks the matching radio
    // button, which clears the other two of that group.
    void WriteVestrelSettings(tSyncProfileBase& P, int& LastAdjustValue) override {
        LastAdjustValue = P.MVAction == mvaAdjustOnLeft ? 1 : 2;
        SetChecked(LastAdjustValue == 1 ? W::cbEasyAdjustOnLeft : W::cbEasyAdjustOnRight, true);
    }
    // The sub-dialog and common settings transfer nothing here, so what the tests find in a
    // profile or on the page does not come from these four calls.
    void ReadExactMirrorSettings(tSyncProfileBase&, bool) override {}
    void WriteExactMirrorSettings(tSyncProfileBase&, bool) override {}
    void ReadCommonStoredSettings(tSyncProfileBase&) override {}
    void WriteCommonStoredSettings(const tSyncProfileBase&) override {}
    void WizardDependencies() override { ++Dependencies; }

private:
    // A function-local static is built at its first use, so the table is ready when the
    // constructor makes its first SetChecked call.
    static const std::vector<std::vector<W>>& groups() {
        static const std::vector<std::vector<W>> g{
            {W::rbWizNoSubfolders, W::rbWizAllSubfolders, W::rbWizSelectedSubfolders},
            {W::rbWizStandardCopying, W::rbWizExactMirror, W::rbWizVestrel},
            {W::cbEasyAdjustOnLeft, W::cbEasyAdjustOnRight, W::rbEasyAdjustAuto},
            {W::rbEasyRunDaily, W::rbEasyRunEvery},
            {W::rbWizDeleteFilesAfter, W::rbWizNeverDelete}};
        return g;
    }
};

// GoogleTest builds a new fixture for each test, so Main and C start fresh there. Within one test
// they carry over from case to case, and a loop has to reset whatever the next case must not
// inherit.
class WizardTransferTest : public ::testing::Test {
protected:
    // Main is the second store beside the page: the transfer functions keep the subfolder
    // selection, the credentials and the deleted-files folder in it, so a write and the read that
    // follows must use the same Main.
    TFSyncMain Main{QStringList(), [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); },
                    nullptr};
    TWizardValues C;

    void read(tProfile& P) { ReadOptionsFromWizard(P, Main, C); }
};

TEST_F(WizardTransferTest, ScheduleChoicesAreStoredAndShownBack) {
    // Minutes count only with the "every" choice and only as a number. "45" with Every stores Mins
    // 45 and Days 0; "45" with daily stores Days 1 and Mins 0. Empty or "abc" with Every stores
    // neither, and whenever Mins is 0 the page shows "10" in place of its initial "60".
    struct Case {
        bool Every;
        QString Minutes;
        int Days, Mins;
        QString ShownMinutes;
    } cases[] = {
        {true, "", 0, 0, "10"},
        {true, "abc", 0, 0, "10"},
        {true, "45", 0, 45, "45"},
        {false, "45", 1, 0, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Minutes.toStdString());
        // A new page for each case, so that no radio choice or text of the case before it remains.
        TWizardValues fresh;
        C = fresh;
        C.SetChecked(W::cbEasySchedule, true);
        C.SetChecked(c.Every ? W::rbEasyRunEvery : W::rbEasyRunDaily, true);
        C.SetText(W::edEasyMinutes, c.Minutes);
        C.Time = 0.75;
        tProfile p(nullptr);
        read(p);
        EXPECT_TRUE(p.ScheduledNormally);
        EXPECT_TRUE(p.RepeatAfter);
        EXPECT_EQ(p.Days, c.Days);
        EXPECT_EQ(p.Mins, c.Mins);
        EXPECT_EQ(p.Hours, 0);
        // Only the fraction, the time of day (0.75 is 18:00), is compared; the date part depends
        // on when the test runs.
        EXPECT_NEAR(p.NextDateTime - std::floor(p.NextDateTime), 0.75, 1e-9);
        EXPECT_EQ(p.NextFullRun, p.NextDateTime);

        TWizardValues shown;
        WriteOptionsToWizard(p, Main, shown);
        EXPECT_EQ(shown.Text(W::edEasyMinutes), c.ShownMinutes);
        // The page tells the two choices apart by Mins alone, so "every" with an unusable number
        // comes back as daily.
        EXPECT_EQ(shown.Checked(W::rbEasyRunEvery), c.Mins != 0);
        // Neither choice stored leaves the radio buttons as the page had them (daily).
        EXPECT_EQ(shown.Checked(W::rbEasyRunDaily), c.Mins == 0);
        // The time may differ by up to one second, 1/86400 of a day.
        EXPECT_NEAR(shown.Time, 0.75, 1.0 / 86400);
        EXPECT_EQ(shown.Dependencies, 1);
        EXPECT_FALSE(Main.SilentChange);
    }
}

TEST_F(WizardTransferTest, RealTimeDefaultsOnlyForAProfileThatStartsMonitoring) {
    C.SetChecked(W::cbEasyRealTime, true);
    // This profile already monitors, so checking the box again must leave its own delay of 30 and
    // its deletions setting alone. The profile named other does not monitor yet and gets the
    // defaults, which replace the values set beforehand.
    tProfile monitoring(nullptr);
    monitoring.MonitorChanges = true;
    monitoring.RealTimeDeletionsSafetyDelay = 30;
    monitoring.RealTimeDeletions = true;
    ReadOptionsFromWizard(monitoring, Main, C);
    EXPECT_TRUE(monitoring.MonitorChanges);
    EXPECT_EQ(monitoring.RealTimeDeletionsSafetyDelay, 30);
    EXPECT_TRUE(monitoring.RealTimeDeletions);

    tProfile other(nullptr);
    other.RealTimeDeletions = true;
    other.RealtimeDelaySeconds = 9;
    ReadOptionsFromWizard(other, Main, C);
    EXPECT_TRUE(other.MonitorChanges);
    EXPECT_EQ(other.RealTimeDeletionsSafetyDelay, 223);
    EXPECT_FALSE(other.RealTimeDeletions);
    EXPECT_TRUE(other.RunCompletelyOnce);
    EXPECT_TRUE(other.RealTimeRenames);
    EXPECT_EQ(other.RealtimeDelaySeconds, 5);

    C.SetChecked(W::cbEasyRealTime, false);
    ReadOptionsFromWizard(monitoring, Main, C);
    EXPECT_FALSE(monitoring.MonitorChanges);

    // Without the box the profile's monitoring stays as it was.
    C.Missing.insert(W::cbEasyRealTime);
    // The box's stored value is still unchecked from the step above, so monitoring survives only
    // if the read asks whether the control exists before it uses its value.
    other.MonitorChanges = true;
    ReadOptionsFromWizard(other, Main, C);
    EXPECT_TRUE(other.MonitorChanges);
}

TEST_F(WizardTransferTest, TimeStampsInNamesOnlyWithARemoteRightPath) {
    struct Case {
        const char* Right;
        bool Box, Stored;
    } cases[] = {
        {"/srv/backup", true, false},
        {"ftp://host/backup", true, true},
        {"ftp://host/backup", false, false},
        {"/srv/backup", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Right);
        // The blanks around the path are there to be trimmed: the profile must hold "/home/a".
        C.SetText(W::edWizardLeftPath, QStringLiteral("  /home/a  "));
        C.SetText(W::edWizardRightPath, QString::fromLatin1(c.Right));
        C.SetChecked(W::cbStoreTimeStampsInNameR, c.Box);
        tProfile p(nullptr);
        read(p);
        EXPECT_EQ(p.StoredLeftPath, QStringLiteral("/home/a"));
        EXPECT_EQ(p.StoredRightPath, QString::fromLatin1(c.Right));
        EXPECT_EQ(p.StoreTimestampInFileNameR, c.Stored);
        EXPECT_EQ(p.FilenameEncodingEvenIfNotSynthetic, c.Stored);
    }
}

TEST_F(WizardTransferTest, MasksOnSeveralLinesBecomeOneLineInTheProfileAndThePage) {
    // Each kind of line break ends up as one semicolon and empty entries vanish: "a\nb\rc\r\n"
    // gives "a;b;c" without a trailing semicolon, and "a;;b;;;" gives "a;b".
    struct Case {
        const char* Stored;
        const char* Shown;
    } cases[] = {
        {"a\r\nb\r\nc", "a;b;c"},
        {"a\nb\rc\r\n", "a;b;c"},
        {"a;;b;;;", "a;b"},
        {"*.txt", "*.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored);
        tProfile p(nullptr);
        p.StoredFileMasks = QString::fromLatin1(c.Stored);
        p.StoredExcludeFileMasks = QString::fromLatin1(c.Stored);
        TWizardValues shown;
        WriteOptionsToWizard(p, Main, shown);
        EXPECT_EQ(shown.Text(W::edEasyMasks), QString::fromLatin1(c.Shown));
        EXPECT_EQ(shown.Text(W::edEasyExclusions), QString::fromLatin1(c.Shown));
        // Filling the page also rewrites the masks in the profile itself, so the profile passed in
        // is changed by the write.
        EXPECT_EQ(p.StoredFileMasks, QString::fromLatin1(c.Shown));
        EXPECT_EQ(p.StoredExcludeFileMasks, QString::fromLatin1(c.Shown));
    }
}

TEST_F(WizardTransferTest, SyncModesAndSubfoldersRoundTrip) {
    // A fresh page has both exact mirror boxes checked, yet Deletes and Overwrites are expected
    // only in the exact mirror case: the mode decides whether the boxes count.
    struct Case {
        W Mode, Subfolders;
        bool LeftToRight, RightToLeft;
        bool Deletes, Overwrites, Vestrel, Sub, Selection;
    } cases[] = {
        {W::rbWizStandardCopying, W::rbWizAllSubfolders, true, false, false, false, false, true, false},
        {W::rbWizExactMirror, W::rbWizNoSubfolders, true, false, true, true, false, false, false},
        {W::rbWizVestrel, W::rbWizSelectedSubfolders, true, true, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        TWizardValues fresh;
        C = fresh;
        C.SetChecked(c.Mode, true);
        C.SetChecked(c.Subfolders, true);
        C.SetChecked(W::cbEasyLeftToRight, c.LeftToRight);
        C.SetChecked(W::cbEasyRightToLeft, c.RightToLeft);
        // The selection is kept in Main and not in a page control, so it must be set before the
        // read.
        Main.CurrentBaseFolderSelections = c.Selection ? QStringLiteral("/sub") : QString();
        tProfile p(nullptr);
        read(p);
        EXPECT_EQ(p.ExactMirrorDeletes, c.Deletes);
        EXPECT_EQ(p.ExactMirrorOverwritesNewerFiles, c.Overwrites);
        EXPECT_EQ(p.UseReferenceList, c.Vestrel);
        EXPECT_EQ(p.Subfolders, c.Sub);
        EXPECT_EQ(p.UseSubfolderSelection, c.Selection);
        EXPECT_EQ(p.LeftToRight, c.LeftToRight);
        EXPECT_EQ(p.RightToLeft, c.RightToLeft);
        // The fixed settings of every wizard profile.
        EXPECT_TRUE(p.WarnMoving && p.UA_OverwriteReadOnly && p.UA_OverwriteLarger && p.RemoveEmptyFolders &&
                    p.IgnoreSmallTimeDifferences && p.IgnoreExactHourDifferences);

        // Cleared so that the "/sub" expected after the write can only have come from the profile.
        Main.CurrentBaseFolderSelections.clear();
        TWizardValues shown;
        WriteOptionsToWizard(p, Main, shown);
        EXPECT_TRUE(shown.Checked(c.Mode));
        EXPECT_TRUE(shown.Checked(c.Subfolders));
        EXPECT_EQ(shown.Checked(W::cbEasyLeftToRight), c.LeftToRight);
        EXPECT_EQ(Main.CurrentBaseFolderSelections, c.Selection ? QStringLiteral("/sub") : QString());
        // Outside exact mirror the sub-dialog's two boxes stand checked for the next choice.
        EXPECT_TRUE(shown.Checked(W::cbExactMirrorDeletes));
        EXPECT_TRUE(shown.Checked(W::cbExactMirrorOverwritesNewerFiles));
    }
}

TEST_F(WizardTransferTest, ExactMirrorOptionsGroupDecidesDeletionsAndVersions) {
    // The group is hidden on a fresh page. Once it is visible its own radio buttons decide about
    // deletions, and newer files are overwritten even though standard copying is the checked mode.
    C.Hidden.erase(W::gbWizExactMirrorOptions);
    C.SetChecked(W::rbWizStandardCopying, true);
    C.SetChecked(W::rbWizNeverDelete, true);
    C.SetText(W::edWizVersions, QStringLiteral("3"));
    tProfile never(nullptr);
        read(never);
    EXPECT_FALSE(never.ExactMirrorDeletes);
    EXPECT_TRUE(never.ExactMirrorOverwritesNewerFiles);
    EXPECT_FALSE(never.DelayDeletions);
    EXPECT_EQ(never.MaxVersions, 3);
    EXPECT_TRUE(never.MultipleVersions);

    C.SetChecked(W::rbWizDeleteFilesAfter, true);
    C.SetText(W::edWizRemDays, QStringLiteral("60"));
    // Text that is no number gives 2 versions, not 0 and not the 3 entered before.
    C.SetText(W::edWizVersions, QStringLiteral("x"));
    tProfile after(nullptr);
        read(after);
    EXPECT_TRUE(after.ExactMirrorDeletes);
    EXPECT_TRUE(after.DelayDeletions);
    EXPECT_DOUBLE_EQ(after.DeletionDelay, 60.0);
    EXPECT_EQ(after.MaxVersions, 2);

    TWizardValues shown;
    // Each page has its own Hidden set, so the group must be made visible here as well.
    shown.Hidden.erase(W::gbWizExactMirrorOptions);
    WriteOptionsToWizard(after, Main, shown);
    EXPECT_TRUE(shown.Checked(W::rbWizDeleteFilesAfter));
    EXPECT_EQ(shown.Text(W::edWizRemDays), QStringLiteral("60"));
    EXPECT_EQ(shown.Text(W::edWizVersions), QStringLiteral("2"));
    // The profile was read with standard copying checked, but its stored deletions and overwriting
    // bring it back as an exact mirror.
    EXPECT_TRUE(shown.Checked(W::rbWizExactMirror));
}

TEST_F(WizardTransferTest, CredentialsAndDeletedFilesFoldersGoThroughTheStorageFields) {
    tProfile p(nullptr);
    p.StoredLeftPath = QStringLiteral("/data");
    p.StoredRightPath = QStringLiteral("ftp://user:pw{.:CRED:.}host/dir");
    p.MoveDeletedFilesIntoFolderL = QStringLiteral("/trash");
    TWizardValues shown;
    WriteOptionsToWizard(p, Main, shown);
    EXPECT_EQ(shown.Text(W::edWizardRightPath), QStringLiteral("ftp://host/dir"));
    EXPECT_EQ(Main.RFTPCredentials, QStringLiteral("user:pw"));
    EXPECT_EQ(Main.StoreMoveDeletedFilesIntoFolderR, QStringLiteral("/trash"));

    tProfile back(nullptr);
    // The page text no longer holds the credentials, so the full stored path can be rebuilt only
    // with what the write left in Main.
    ReadOptionsFromWizard(back, Main, shown);
    EXPECT_EQ(back.StoredRightPath, p.StoredRightPath);
    EXPECT_EQ(back.MoveDeletedFilesIntoFolderR, QStringLiteral("/trash"));

    // Without the exact-mirror sub-dialog only the times are snapped.
    TWizardValues none;
    // With this control missing the write stops before it fills the page: the left path stays
    // empty although the profile has "/data", and the dependencies are not updated.
    none.Missing.insert(W::FExactMirror);
    WriteOptionsToWizard(p, Main, none);
    EXPECT_TRUE(none.Text(W::edWizardLeftPath).isEmpty());
    EXPECT_EQ(none.Dependencies, 0);
}

}  // namespace
