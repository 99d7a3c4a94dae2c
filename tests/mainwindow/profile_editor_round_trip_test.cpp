// A stored profile opened in the profile editor from the overview and saved with OK, nothing
// touched: every stored field keeps its value, except the few the editor recomputes by design.
#include "main_window_test_support.h"

#include "app/window/profile_management.h"
#include "dialogs/profile_round_trip_rows.h"
#include "dialogs/profile_settings_dialog.h"
#include "profile/options_string.h"
#include "profile/profile_field_catalogue.h"

#include <QTest>

#include <cmath>
#include <set>
#include <string>

namespace {

using namespace profile_round_trip;

// The stored fields the editor sets anew on a save, in the profiles whose names begin with Case
// (every profile for nullptr), with the value they then hold (nullptr: one that depends on the time
// of the save), and why.
struct TRecomputed {
    const char* Case;
    const char* Field;
    const char* After;
    const char* Why;
};

constexpr const char* kNew = "A new profile's values";
constexpr const char* kNewAfter = "A new profile's values, after the others";
constexpr const char* kMirror = "One-way exact mirror";
constexpr const char* kMoving = "One-way moving";
constexpr const char* kTwoWay = "Two-way with a reference list";

const TRecomputed kRecomputed[] = {
    {nullptr, "LastModified", nullptr, "every save stamps the time of the save"},
    {kNew, "MVAction", "mvaAdjustOnRight",
     "outside the reference-list mode moved files are adjusted on the right unless the left is chosen"},
    {kNew, "NewCPInterval", "cWeek", "the checkpoint interval list has no entry for none and shows its second entry"},
    {kNew, "StoredVersionsFolder", "\"Older\"", "an empty versions folder is saved as Older"},
    {kNew, "MaximumReruns", "1", "a retry count below 1 is saved as 1"},
    {kNew, "NextDateTime", nullptr, "a next run before the date picker's range is shown as today"},
    {kNew, "OrigTimeOfDay", nullptr, "the daily time of day is the next run shown"},
    {kNew, "NextFullRun", nullptr, "the next full run is the next run shown"},
    {kNew, "MonitoringIntervalSeconds", "20", "a monitoring interval below 20 seconds is saved as 20"},
    {kMoving, "MinDate", nullptr, "an age filter counted back from now sets its date range at the save"},
    {kMoving, "MaxDate", nullptr, "an age filter counted back from now sets its date range at the save"},
    {kMoving, "AdjustCase", "false", "case adjustment is not offered while files are moved"},
    {kTwoWay, "MaxDate", nullptr, "an age filter counted back from now sets its date range at the save"},
    {kTwoWay, "AdjustCase", "false", "case adjustment is offered only where an exact mirror is, in one direction"},
    {kTwoWay, "AdjustFolderTimes", "false",
     "folder times are adjusted only where an exact mirror is offered, in one direction"},
    {kTwoWay, "DontScanDest", "false", "not scanning the destination is offered in one direction only"},
    {kTwoWay, "AlwaysCopy", "false", "always copying is offered in one direction only"},
    {kTwoWay, "CacheDestination", "false", "caching the destination is offered in one direction only"},
    {kTwoWay, "CacheSource", "false", "caching the source is offered in one direction only"},
};

const TRecomputed* recomputed(std::string_view Case, std::string_view Field) {
    for (const TRecomputed& r : kRecomputed)
        if ((!r.Case || Case.starts_with(r.Case)) && Field == r.Field) return &r;
    return nullptr;
}

struct TEditorCase {
    const char* Name;
    TSetter Set;
};

// Profiles with every stored field away from its default, in the three copying modes one editor
// can show at a time. Each is one a person could save with OK: the save checks pass.
const std::vector<TEditorCase>& editorCases() {
    static const std::vector<TEditorCase> cases = {
        {kNew, [](tProfile& p) { p.LeftToRight = true; }},
        {kMirror,
         [](tProfile& p) {
             setAllRows(p);
             p.LeftToRight = true;
             p.RightToLeft = false;
             p.CheckNetwork = false;
             p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = false;
             p.ExactMirrorDeletes = p.ExactMirrorOverwritesNewerFiles = true;
             p.DeleteNonMatchingFilters = p.DeleteDeselected = p.DeleteNonMatchingMasks = true;
             p.DelayDeletions = true;
             p.DeletionDelay = 3.5;
             p.OVDeletionDelay = 2.25;
             p.MVAction = mvaAdjustOnLeft;
             // A filter by dates rather than by age.
             p.FilterTimestamps = true;
             p.FromDaysOld = 365000;
             p.ToDaysOld = 0;
             p.HoursOld = 0;
             p.MinDate = 45000;
             p.MaxDate = 45100.99999;
             p.UseZIPPackages = p.UseProfileNameForPackage = true;
         }},
        {kMoving,
         [](tProfile& p) {
             setAllRows(p);
             p.LeftToRight = true;
             p.RightToLeft = false;
             p.UseReferenceList = p.DetectDateConflicts = p.DetectStructConflicts = false;
             p.MoveFilesMode = mmDeleteIdenticalSource;
             p.ScheduledNormally = false;
             p.NextDateTime = p.OrigTimeOfDay = p.NextFullRun = 45300.75 + 17.0 / 86400;
             p.DCAction = dcaCopyDest2Source;
             p.SCAction = scaNothing;
             p.MVAction = mvaAdjustOnRight;
             // Run when the drives appear, with a pause between runs.
             p.UseMinimumPause = true;
             // A past next run, which the further run times of the day do not overtake.
             p.UseAdditionalTimes[1] = p.UseAdditionalTimes[3] = true;
             // Unzipping on the server, and unzipping everything, while nothing is zipped here.
             p.UseRemoteUnzipService = p.UnzipAll = true;
             p.UseProfileNameForPackage = p.DontTimestampZIPs = p.ReplaceZIPPackages = false;
             p.UseZIPPackages = p.CompressIndividuallyR = false;
             p.FromDaysOld = 30;
             p.ToDaysOld = 0;
             p.HoursOld = -2.5;
         }},
        {kTwoWay,
         [](tProfile& p) {
             setAllRows(p);
             // Running when the drives appear and a schedule cannot go together.
             p.CheckNetwork = false;
             p.NextDateTime = p.OrigTimeOfDay = p.NextFullRun = futureRun() + 17.0 / 86400;
         }},
        {kNewAfter,
         [](tProfile& p) {
             p.LeftToRight = true;
             p.DCAction = dcaUnused;
             p.SCAction = scaOldDelete;
         }},
    };
    return cases;
}

class ProfileEditorRoundTrip : public MainWindowFixture {
protected:
    TMainProfileManagement& mgmt() { return *window().Profiles; }

    std::unique_ptr<tProfile> load(const QString& Name) {
        std::unique_ptr<tProfile> p = main().NewProfile(Name);
        return p->ReadFromRegistry(false, false) ? std::move(p) : nullptr;
    }

    // Opens the stored profile Name in the editor as the overview's Edit does and presses OK.
    void editAndPressOK(const QString& Name) {
        mgmt().ShowCurrentProfile(Name);
        TFJob& job = *mgmt().FJob;
        job.show();
        QTest::mouseClick(job.btOK, Qt::LeftButton);
        EXPECT_FALSE(job.isVisible()) << "OK did not close the editor: " << host_.Boxes.join(u'|').toStdString();
        job.hide();
    }
};

TEST_F(ProfileEditorRoundTrip, OpeningAndSavingChangesNoStoredField) {
    window();
    const auto fields = ProfileFields();
    auto stored = [](const TProfileFieldInfo& f) {
        return f.Storage != TFieldStorage::NotStored && f.Storage != TFieldStorage::ReadOnlyKey &&
               f.Storage != TFieldStorage::KeyName;
    };
    // The fields some profile stores with a value other than a new profile's.
    std::set<std::string> awayFromDefault;
    for (const TEditorCase& c : editorCases()) {
        SCOPED_TRACE(c.Name);
        const QString name = QLatin1String(c.Name);
        {
            TRecordingProfile p(nullptr, name);
            p.StoredLeftPath = dir_.filePath("L");
            p.StoredRightPath = dir_.filePath("R");
            c.Set(p);
            QString error;
            ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        }
        std::unique_ptr<tProfile> before = load(name);
        ASSERT_NE(before, nullptr);
        for (int i = 0; i < int(fields.size()); ++i)
            if (ProfileFieldValueText(*before, i) != QLatin1String(fields[i].Default))
                awayFromDefault.insert(fields[i].Name);
        rebuild();
        host_.Boxes.clear();
        editAndPressOK(name);
        std::unique_ptr<tProfile> after = load(name);
        ASSERT_NE(after, nullptr);
        for (int i = 0; i < int(fields.size()); ++i) {
            const TProfileFieldInfo& f = fields[i];
            if (!stored(f)) continue;
            const QString was = ProfileFieldValueText(*before, i), is = ProfileFieldValueText(*after, i);
            if (const TRecomputed* r = recomputed(c.Name, f.Name)) {
                if (r->After) {
                    EXPECT_EQ(is, QLatin1String(r->After)) << f.Name << ": " << r->Why;
                }
                continue;
            }
            EXPECT_EQ(is, was) << f.Name << ": " << was.toStdString() << " -> " << is.toStdString();
        }
    }
    // Every stored field was put to the test with a value of its own.
    for (const TProfileFieldInfo& f : fields)
        if (stored(f) && std::string_view(f.Name) != "LastModified") {
            EXPECT_TRUE(awayFromDefault.count(f.Name)) << f.Name;
        }
}

}  // namespace
