/*
 * Checks the profile field catalogue against itself, against a freshly built test profile and
 * against fixed expectations. One index ties the parts together: ProfileFieldIndex turns a name
 * into a position in ProfileFields, and ProfileFieldValueText takes the same position to print
 * that field of a profile. The storage tests treat a field's place as one-based character ranges
 * in the options string, a side key prefix, both or neither.
 */
#include "test_profile.h"
#include "profile/profile_field_catalogue.h"
#include "profile/sync_profile_base.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Positions count from 1, so this is also the last position, the one held by the end marker.
constexpr int kOptionsStringLength = 2529;

TEST(ProfileFieldCatalogue, ListsEveryFieldOnceInDeclarationOrder) {
    const auto fields = ProfileFields();
    ASSERT_EQ(int(fields.size()), 387);
    std::set<std::string> names;
    // insert reports false in second for a name already in the set, so the failure message shows
    // the repeated field.
    for (const auto& f : fields) EXPECT_TRUE(names.insert(f.Name).second) << f.Name;
    EXPECT_STREQ(fields.front().Name, "IgnoreSmallTimeDifferences");
    EXPECT_STREQ(fields.back().Name, "ActiveCopyingThreadCount");
}

TEST(ProfileFieldCatalogue, NewProfileHoldsEveryCataloguedDefault) {
    const TTestProfile p;
    const auto fields = ProfileFields();
    // Defaults are compared as text, so changing an initial value in the profile also means
    // changing the catalogue's Default, in the exact form ProfileFieldValueText prints.
    for (int i = 0; i < int(fields.size()); ++i)
        EXPECT_EQ(ProfileFieldValueText(p, i), QString::fromUtf8(fields[i].Default)) << fields[i].Name;
}

TEST(ProfileFieldCatalogue, StoragePlacesAreConsistent) {
    for (const auto& f : ProfileFields()) {
        SCOPED_TRACE(f.Name);
        // A First of 0 marks an unused slot. Only slot 0 is looked at, so a field with any range
        // must fill that slot first.
        const bool hasRange = f.Ranges[0].First != 0;
        const bool hasKey = f.SideKey != nullptr;
        switch (f.Storage) {
            case TFieldStorage::OptionsString: EXPECT_TRUE(hasRange && !hasKey); break;
            case TFieldStorage::SideKey:
            case TFieldStorage::ReadOnlyKey: EXPECT_TRUE(hasKey && !hasRange); break;
            case TFieldStorage::SideKeyAndOptionsString: EXPECT_TRUE(hasKey && hasRange); break;
            // Covers kinds such as KeyName, RecordFields and NotStored, which have neither a range
            // nor a prefix.
            default: EXPECT_TRUE(!hasKey && !hasRange); break;
        }
        for (const auto& r : f.Ranges) {
            if (r.First == 0) {
                EXPECT_EQ(r.Last, 0);
                continue;
            }
            EXPECT_GE(r.First, 1);
            EXPECT_LE(r.First, r.Last);
            EXPECT_LE(r.Last, kOptionsStringLength);
            // The generation marker and the end marker belong to no field.
            EXPECT_FALSE(r.First <= 1168 && 1168 <= r.Last);
            // Strictly less, so 2528 is the highest position a field may use; ConflictsAddNumber
            // sits exactly there.
            EXPECT_LT(r.Last, kOptionsStringLength);
        }
    }
}

// Expected place of one field. First and Last describe only its first range, and 0, 0 means it has
// none.
struct PlaceCase {
    const char* Name;
    TFieldStorage Storage;
    int First, Last;
    const char* SideKey;
};

TEST(ProfileFieldCatalogue, KnownFieldsSitWhereTheLayoutPutsThem) {
    const PlaceCase cases[] = {
        {"StoredLeftPath", TFieldStorage::OptionsString, 1, 255, nullptr},
        {"StoredRightPath", TFieldStorage::OptionsString, 256, 510, nullptr},
        {"MaxSecondsDiff", TFieldStorage::OptionsString, 988, 992, nullptr},
        {"StoredVersionsFolder", TFieldStorage::OptionsString, 1119, 1167, nullptr},
        {"LastRun", TFieldStorage::OptionsString, 1088, 1107, nullptr},
        {"ConflictsAddNumber", TFieldStorage::OptionsString, 2528, 2528, nullptr},
        {"VSSWriters", TFieldStorage::SideKey, 0, 0, "vss_"},
        {"RunAsDomain", TFieldStorage::SideKeyAndOptionsString, 1993, 2017, "rad_"},
        {"LeftReplacementCode", TFieldStorage::ReadOnlyKey, 0, 0, "replaceleft_"},
        {"Name", TFieldStorage::KeyName, 0, 0, nullptr},
        {"TimeWindow", TFieldStorage::RecordFields, 0, 0, nullptr},
        {"AutoUnzip", TFieldStorage::NotStored, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int i = ProfileFieldIndex(c.Name);
        // Must stop here on failure: an index of -1 cast to size_t would read far outside the
        // catalogue.
        ASSERT_GE(i, 0);
        const auto& f = ProfileFields()[size_t(i)];
        EXPECT_EQ(f.Storage, c.Storage);
        EXPECT_EQ(f.Ranges[0].First, c.First);
        EXPECT_EQ(f.Ranges[0].Last, c.Last);
        // A null prefix is not compared here; StoragePlacesAreConsistent already ties the absence
        // of a key to the storage kind.
        if (c.SideKey) {
            EXPECT_STREQ(f.SideKey, c.SideKey);
        }
    }
    // This field is split: 1119 to 1167 gives 49 characters and 629 to 708 another 80. The slots
    // are therefore not in ascending order of position.
    const auto& versions = ProfileFields()[size_t(ProfileFieldIndex("StoredVersionsFolder"))];
    EXPECT_EQ(versions.Ranges[1].First, 629);
    EXPECT_EQ(versions.Ranges[1].Last, 708);
    EXPECT_EQ(ProfileFieldIndex("NoSuchField"), -1);
    // The lookup is case-sensitive, since "Name" is found in the cases above.
    EXPECT_EQ(ProfileFieldIndex("name"), -1);
}

TEST(ProfileFieldCatalogue, ValueTextFollowsTheField) {
    TTestProfile p;
    p.LeftFTPSettings.FTPPort = 21;
    p.LeftFTPSettings.ProxyHost = "proxy";
    p.RightDriveCheckedForUSB = 'E';
    p.StoredLeftPath = "/data";
    p.DCAction = dcaPrompt;
    p.UseAdditionalTimes[2] = true;
    const auto text = [&](const char* name) { return ProfileFieldValueText(p, ProfileFieldIndex(name)); };
    // Record members are listed by name where they differ from zero, and the others collapse into
    // "rest 0". PassiveMode shows up although this test never sets it, because a new profile
    // starts with it on.
    EXPECT_EQ(text("LeftFTPSettings"), "PassiveMode true, FTPPort 21, ProxyHost \"proxy\", rest 0");
    EXPECT_EQ(text("RightDriveCheckedForUSB"), "\"E\"");
    EXPECT_EQ(text("StoredLeftPath"), "\"/data\"");
    EXPECT_EQ(text("DCAction"), "dcaPrompt");
    EXPECT_EQ(text("UseAdditionalTimes"), "2 true, rest 0");
    EXPECT_TRUE(ProfileFieldValueText(p, -1).isEmpty());
    // One past the last valid index, 386. An index outside the catalogue gives empty text at
    // either end.
    EXPECT_TRUE(ProfileFieldValueText(p, 387).isEmpty());
}

}  // namespace
