/*
 * Builds profiles in memory, sets a few fields and checks what the methods derive from them. The
 * table-driven tests make a new profile for each case, so no case inherits settings from the one
 * before. The predicates combine flag bits and switches, the date range is computed from ages
 * relative to a given moment, and ownership is checked by counting live objects. Some calls also
 * leave a result in shared state, such as LastVolumeSerial, the check points or LastPosEmptyIsOne,
 * which the tests read before another call can replace it.
 */
#include "test_profile.h"
#include "profile/pos_empty_is_one.h"
#include "profile/sync_profile_base.h"
#include "profile/sync_selection.h"

#include "foundation/folders.h"
#include "foundation/system_info.h"
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An object the selection owns through its mask list: it counts how many are alive, so the tests
// see the profile destroy the selection it owns.
struct CountedObject : TObject {
    // Shared by all instances, so each test that uses it must bring the count back to 0; the next
    // one asserts exactly 1 after creating its selection.
    static inline int Alive = 0;
    CountedObject() { ++Alive; }
    ~CountedObject() override { --Alive; }
};

// Builds the ownership chain under test: the selection holds the mask list, and the list holds the
// counted object. SetOwnsObjects(true) is what makes the list delete the object along with itself;
// without it Alive would stay at 1 after the selection is gone.
tSyncSelection* countedSelection() {
    auto* selection = new tSyncSelection;
    selection->UseFileMaskList = std::make_unique<TWideStringList>();
    selection->UseFileMaskList->SetOwnsObjects(true);
    selection->UseFileMaskList->AddObject(QStringLiteral("*.txt"), new CountedObject);
    return selection;
}

TEST(SyncProfileBase, NamedConstructorKeepsTheDefaults) {
    const TTestProfile p(QStringLiteral("Daily backup"));
    EXPECT_EQ(p.Name, "Daily backup");
    EXPECT_EQ(p.txtCopying, "Copying");
    EXPECT_EQ(p.AppleDoublePrefix, "._");
    EXPECT_EQ(p.TimeWindow.Days, 127);
    EXPECT_TRUE(p.LeftFTPSettings.PassiveMode);
    EXPECT_TRUE(p.RightFTPSettings.PassiveMode);
}

// These are the values of a freshly constructed profile, which can differ from the defaults of the
// field table: MaxSizeForPackage is 1099511627776 here but 53687091200 in the table row. A change
// to one does not carry over to the other.
TEST(SyncProfileBase, NewProfileMatchesTheListedEdgeDefaults) {
    const TTestProfile p;
    EXPECT_EQ(p.FromDaysOld, 365000);
    EXPECT_EQ(p.MaxSizeForPackage, 1099511627776LL);
    EXPECT_EQ(p.MaxPackageSize, 1099511627776LL);
    EXPECT_EQ(p.FilesPerPackage, 25000);
    EXPECT_EQ(p.DeletionDelay, 14.0);
    EXPECT_EQ(p.OVDeletionDelay, 14.0);
    EXPECT_EQ(p.EmailFilesOverride, cbGrayed);
    EXPECT_EQ(p.VolumeShadowMode, vsLocked);
    EXPECT_EQ(p.SSHOpt, TSSHOptions{});
    EXPECT_FALSE(p.Selection);
}

TEST(SyncProfileBase, FreeStuffDestroysTheSelectionAndForgetsRunAsCredentials) {
    TTestProfile p;
    p.Selection.reset(countedSelection());
    p.RunAsUser = "alice";
    p.RunAsPassword = "secret";
    p.RunAsDomain = "HOME";
    p.DoRunAsUser = true;
    // Proves that the object exists before the call, so the 0 afterwards comes from its
    // destruction.
    ASSERT_EQ(CountedObject::Alive, 1);
    p.FreeStuff(false);
    EXPECT_EQ(CountedObject::Alive, 0);
    EXPECT_FALSE(p.Selection);
    EXPECT_TRUE(p.RunAsUser.isEmpty());
    EXPECT_TRUE(p.RunAsPassword.isEmpty());
    EXPECT_TRUE(p.RunAsDomain.isEmpty());
    // The switch survives although the user, password and domain are cleared, so code that runs
    // after FreeStuff can find it set with no credentials left.
    EXPECT_TRUE(p.DoRunAsUser);
    p.FreeStuff(true);  // nothing left to free
    EXPECT_EQ(CountedObject::Alive, 0);
}

// The inner block ends the profile's lifetime before the count is checked, so the destructor
// alone, without FreeStuff, must release the selection.
TEST(SyncProfileBase, DestroyingTheProfileDestroysItsSelection) {
    {
        TTestProfile p;
        p.Selection.reset(countedSelection());
        ASSERT_EQ(CountedObject::Alive, 1);
    }
    EXPECT_EQ(CountedObject::Alive, 0);
}

// Two flag words and the directions go in, and the expected answer of each predicate comes out.
// BiDiOK is passed as an argument to the comparisons and is not stored in the profile.
struct SecurityCase {
    int SecurityFlag, SecurityFlag2;
    bool L2R, R2L, BiDiOK;
    bool Process, Translate, Compare, Owner, Group, Permissions;
    int MaxDeny;
};

TEST(SyncProfileBase, SecurityPredicatesReadTheirBits) {
    // In SecurityFlag the bits 1, 4 and 16 copy owner, group and permissions, and the next higher
    // bits 2, 8 and 32 compare them. A comparison needs its copy bit too, so 2 | 8 | 32 alone
    // yields nothing. In SecurityFlag2 the bit 2 translates SIDs and the three bits from 4 upwards
    // hold the deny limit: 2 | (5 << 2) | 32 is 54, and (54 >> 2) & 7 gives 5.
    const SecurityCase cases[] = {
        // flags          dirs, BiDiOK         process trans compare owner group perms deny
        {0, 0, true, false, false, false, false, false, false, false, false, 0},
        {1 | 2, 2, true, false, false, true, true, true, true, false, false, 0},
        // Both directions: the comparisons need BiDiOK.
        {1 | 2, 0, true, true, false, true, false, false, false, false, false, 0},
        {1 | 2, 0, true, true, true, true, false, true, true, false, false, 0},
        // Compare bits without copy bits compare nothing.
        {2 | 8 | 32, 0, true, false, false, false, false, false, false, false, false, 0},
        {4 | 8, 0, false, true, false, true, false, true, false, true, false, 0},
        {16 | 32 | 64, 2 | (5 << 2) | 32, true, false, false, true, true, true, false, false, true, 5},
        {16, 0, true, false, false, true, false, false, false, false, false, 0},
        {0, 7 << 2, true, false, false, false, false, false, false, false, false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.SecurityFlag << "/" << c.SecurityFlag2 << " " << c.L2R << c.R2L
                                        << c.BiDiOK);
        TTestProfile p;
        p.SecurityFlag = c.SecurityFlag;
        p.SecurityFlag2 = c.SecurityFlag2;
        p.LeftToRight = c.L2R;
        p.RightToLeft = c.R2L;
        EXPECT_EQ(p.ProcessSecurity(), c.Process);
        EXPECT_EQ(p.TranslateSIDs(), c.Translate);
        EXPECT_EQ(p.CompareSecurity(c.BiDiOK), c.Compare);
        EXPECT_EQ(p.CompareOwner(c.BiDiOK), c.Owner);
        EXPECT_EQ(p.CompareGroup(c.BiDiOK), c.Group);
        EXPECT_EQ(p.ComparePermissions(c.BiDiOK), c.Permissions);
        // The cast turns the masked value into true or false; without it 4 or 16 would be compared
        // with a bool and fail.
        EXPECT_EQ(p.CopyOwner(), bool(c.SecurityFlag & 1));
        EXPECT_EQ(p.CopyGroup(), bool(c.SecurityFlag & 4));
        EXPECT_EQ(p.CopyPermissions(), bool(c.SecurityFlag & 16));
        EXPECT_EQ(p.MaxDenyACEs(), c.MaxDeny);
        EXPECT_FALSE(p.DetectInheritance());
    }
}

TEST(SyncProfileBase, ShareBitsApplyOnlyWhenSharesAreCopied) {
    ASSERT_TRUE(IsWin2000OrLater);  // a Linux kernel counts as a later system
    struct Case {
        int Flag;
        bool Copy, Paths, Perms, Selected, Translate;
    };
    // Bit 2 switches the copying of shares on and the bits 4, 8, 16 and 32 refine it. So 60 (4 | 8
    // | 16 | 32) gives false everywhere, while 10 (2 | 8) also compares the permissions.
    const Case cases[] = {
        {0, false, false, false, false, false},
        {1, false, false, false, false, false},
        {4 | 8 | 16 | 32, false, false, false, false, false},
        {2, true, false, false, false, false},
        {2 | 4, true, true, false, false, false},
        {2 | 8, true, false, true, false, false},
        {2 | 16, true, false, false, true, false},
        {1 | 2 | 32, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flag);
        TTestProfile p;
        p.SharesFlag = c.Flag;
        EXPECT_EQ(p.CopyShares(), c.Copy);
        EXPECT_EQ(p.CompareSharePaths(), c.Paths);
        EXPECT_EQ(p.CompareSharePermissions(), c.Perms);
        EXPECT_EQ(p.ShareSelectedFoldersOnly(), c.Selected);
        EXPECT_EQ(p.ShareTranslatePaths(), c.Translate);
    }
}

// The warnings need an unattended run with UnattendedSpecialWarnings on, plus a source of
// deletions: either the exact mirror, or a reference list whose action deletes. A deleting action
// without the reference list does not count, as the last case shows.
TEST(SyncProfileBase, SpecialSafetyWarningsFollowMirrorAndTrackingDeletions) {
    struct Case {
        bool Mirror, Reference;
        TSCActions Action;
        bool Unattended, Expected;
    };
    const Case cases[] = {
        {true, false, scaNothing, true, true},
        {true, false, scaNothing, false, false},
        {false, true, scaDelete, true, true},
        {false, true, scaDeletePermanently, true, true},
        {false, true, scaDelete, false, false},
        {false, true, scaCopyAsUsual, true, false},
        {false, false, scaDelete, true, false},
    };
    for (const auto& c : cases) {
        TTestProfile p;
        p.ExactMirrorDeletes = c.Mirror;
        p.UseReferenceList = c.Reference;
        p.SCAction = c.Action;
        p.UnattendedSpecialWarnings = c.Unattended;
        EXPECT_EQ(p.SpecialSafetyWarningsCouldApply(), c.Expected)
            << c.Mirror << c.Reference << int(c.Action) << c.Unattended;
    }
}

// The run must be unattended, by the profile's own setting or because it is asked for the
// schedule. Then one complete pair is enough: the mirror overwrites newer files and the unattended
// permission allows it, or it deletes and that is allowed and deleted files are not moved into a
// folder. Half a pair gives false.
TEST(SyncProfileBase, DangerousProfileNeedsUnattendedOverwritesOrDeletions) {
    struct Case {
        bool AlwaysUnattended, ForSchedule, OverwritesNewer, UAOverwriteNewer, Deletes, UADelete, MoveDeleted;
        bool Expected;
    };
    const Case cases[] = {
        {false, false, true, true, true, true, false, false},  // attended and not for the schedule
        {true, false, true, true, false, false, false, true},
        {false, true, true, true, false, false, false, true},
        {false, true, true, false, false, false, false, false},
        {false, true, false, false, true, true, false, true},
        {false, true, false, false, true, true, true, false},  // deleted files go into a folder
        {false, true, false, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        TTestProfile p;
        p.AlwaysUnattended = c.AlwaysUnattended;
        p.ExactMirrorOverwritesNewerFiles = c.OverwritesNewer;
        p.UA_OverwriteNewer = c.UAOverwriteNewer;
        p.ExactMirrorDeletes = c.Deletes;
        p.UA_DeleteFiles = c.UADelete;
        p.DoMoveDeletedFilesIntoFolder = c.MoveDeleted;
        EXPECT_EQ(p.IsDangerousProfile(c.ForSchedule), c.Expected)
            << c.AlwaysUnattended << c.ForSchedule << c.OverwritesNewer << c.UAOverwriteNewer << c.Deletes
            << c.UADelete << c.MoveDeleted;
    }
}

TEST(SyncProfileBase, DefaultSSHOptionsSetsTheConnectionDefaults) {
    TTestProfile p;
    p.DefaultSSHOptions();
    const TSSHOptions& o = p.SSHOpt;
    EXPECT_EQ(o.CompressionLevel, 9);
    EXPECT_TRUE(o.AutoAdjustCiphers);
    EXPECT_TRUE(o.AutoAdjustTransferBlock);
    EXPECT_EQ(o.EncryptionAlgorithms, 2013261823);
    EXPECT_EQ(o.KeyExchangeAlgorithms, 7);
    EXPECT_EQ(o.PublicKeyAlgorithms, 255);
    EXPECT_EQ(o.MACAlgorithms, 16383);
    EXPECT_EQ(o.DownloadBlockSize, 8192);
    EXPECT_EQ(o.UploadBlockSize, 32768);
    EXPECT_EQ(o.SFTPBufferSize, 131072);
    EXPECT_EQ(o.PipelineLength, 32);
}

TEST(SyncProfileBase, UpdateDateRangeFollowsTheRelativeAgeFilter) {
    // Dates are day counts with the time as a fraction, so .5 is noon and an hour is 1/24.
    constexpr TDateTime now = 46000.5;
    // Neither value can result from a computed bound in the table, so finding them again proves
    // that the dates were left alone.
    constexpr TDateTime keepMin = 123, keepMax = 456;  // absolute dates set before
    struct Case {
        int From, To;
        double Hours;
        TDateTime Min, Max;
    };
    // Positive hours make files older than that age match and lower the upper bound, while
    // negative hours ask for newer files and raise the lower one: 36 hours give Max 46000.5 - 1.5
    // = 45999, and -6 hours give Min 46000.25. When days are set on a side, the hours add to them
    // by size: 7 days and -12 hours give 45993. A From of 0 or -1 sets no lower bound, and 109574
    // stands in for a missing upper bound.
    const Case cases[] = {
        {365000, 0, 0, keepMin, keepMax},         // no relative filter: absolute dates stay
        {7, 0, 0, now - 7, 109574},
        {365000, 3, 0, now - 365000, now - 3},  // 365000 days back is no limit in practice
        {0, 3, 0, 0, now - 3},
        {-1, 3, 0, 0, now - 3},
        {10, 2, 0, now - 10, now - 2},
        {365000, 2, 12, 0, now - 2 - 0.5},        // hours with only an upper age
        {7, 0, -12, now - 7 - 0.5, 109574},       // the hours count by their size
        {365000, 0, 36, 0, now - 1.5},
        {365000, 0, -6, now - 0.25, 109574},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From << " " << c.To << " " << c.Hours);
        TTestProfile p;
        p.MinDate = keepMin;
        p.MaxDate = keepMax;
        p.FromDaysOld = c.From;
        p.ToDaysOld = c.To;
        p.HoursOld = c.Hours;
        p.UpdateDateRangeAt(now);
        EXPECT_DOUBLE_EQ(p.MinDate, c.Min);
        EXPECT_DOUBLE_EQ(p.MaxDate, c.Max);
    }
}

TEST(SyncProfileBase, UpdateDateRangeUsesTheCurrentTime) {
    TTestProfile p;
    p.FromDaysOld = 7;
    // The clock moves during the test, so the result is bracketed between readings taken before
    // and after the call rather than compared exactly.
    const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
    p.UpdateDateRange();
    const TDateTime after = QDateTimeToDateTime(QDateTime::currentDateTime());
    EXPECT_GE(p.MinDate, before - 7);
    EXPECT_LE(p.MinDate, after - 7);
    EXPECT_EQ(p.MaxDate, 109574);
}

TEST(SyncProfileBase, FillComputerAndVolumeFieldsFillsOnlyWhatIsMissing) {
    QString label;
    GetVolumeNameAndSerial(QStringLiteral("/"), QString(), QString(), QString(), 0, label);
    // The serial is handed over in a global, so it is copied before further volume lookups can
    // replace it.
    const uint32_t rootSerial = LastVolumeSerial;
    const QByteArray here = ToAnsi(LocalComputerName);

    TTestProfile p;
    p.FillComputerAndVolumeFields(false);
    EXPECT_EQ(p.OriginalComputerName, here);
    EXPECT_EQ(p.OriginalDriveCVolID, rootSerial);

    p.OriginalComputerName = "ELSEWHERE";
    // One more than the real serial is certain to differ from it, even if the unsigned addition
    // wraps.
    p.OriginalDriveCVolID = rootSerial + 1;
    p.FillComputerAndVolumeFields(false);
    EXPECT_EQ(p.OriginalComputerName, "ELSEWHERE");
    EXPECT_EQ(p.OriginalDriveCVolID, rootSerial + 1);

    p.OriginalComputerName = "   ";  // blanks count as empty
    p.FillComputerAndVolumeFields(false);
    EXPECT_EQ(p.OriginalComputerName, here);

    // With true the stored name and serial are replaced even though both are filled in.
    p.OriginalComputerName = "ELSEWHERE";
    p.FillComputerAndVolumeFields(true);
    EXPECT_EQ(p.OriginalComputerName, here);
    EXPECT_EQ(p.OriginalDriveCVolID, rootSerial);
}

// The marking methods store the text in the profile and for the current thread; the later call
// replaces the earlier mark. The global check point is separate, and setting it leaves the
// profile's mark alone.
TEST(SyncProfileBase, TraceMarkersKeepTheLastMarkCutToAShortString) {
    TTestProfile p;
    p.CP("step 1");
    EXPECT_EQ(p.LastCheckPoint, "step 1");
    EXPECT_EQ(CurrentThreadCheckPoint(), "step 1");

    const QString longText = QString(300, u'x');
    p.CPS(longText);
    // A short string holds at most 255 characters, so 300 are cut to that.
    EXPECT_EQ(p.LastCheckPoint.size(), 255);
    p.CPW(QStringLiteral("Gr\u00FC\u00DFe"));
    // The wide text is stored with one byte per character. The literal is split before the "e"
    // because a hex escape takes as many hex digits as follow, and "\xDFe" would be read as one
    // oversized character.
    EXPECT_EQ(p.LastCheckPoint, QByteArray("Gr\xFC\xDF" "e"));
    p.DebugPointS(QStringLiteral("s"));
    EXPECT_EQ(p.LastCheckPoint, "s");
    p.DebugPointW(QStringLiteral("w"));
    EXPECT_EQ(p.LastCheckPoint, "w");
    p.DebugPoint("d");
    EXPECT_EQ(p.LastCheckPoint, "d");
    EXPECT_EQ(CurrentThreadCheckPoint(), "d");

    SetGlobalCheckPoint("global");
    EXPECT_EQ(GlobalLastCheckPoint(), "global");
    EXPECT_EQ(p.LastCheckPoint, "d");
}

// Positions count from 1 and 0 means not found. An empty substring gives 1 even in an empty text.
// The result is also left in LastPosEmptyIsOne by both the byte and the wide variant.
TEST(PosEmptyIsOne, EmptySubstringIsFoundAtOne) {
    struct Case {
        const char* Sub;
        const char* S;
        int Expected;
    };
    const Case cases[] = {
        {"", "", 1}, {"", "abc", 1}, {"b", "abc", 2}, {"c", "abc", 3}, {"x", "abc", 0}, {"abcd", "abc", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosEmptyIsOneA(c.Sub, c.S), c.Expected) << c.Sub << "|" << c.S;
        EXPECT_EQ(LastPosEmptyIsOne, c.Expected);
        EXPECT_EQ(PosEmptyIsOne(QString::fromLatin1(c.Sub), QString::fromLatin1(c.S)), c.Expected);
        EXPECT_EQ(LastPosEmptyIsOne, c.Expected);
    }
    // The explicit length 4 keeps the zero byte inside the array, and the search must go by length
    // too: a search that stopped at the zero byte would see an empty substring and answer 1
    // instead of 3.
    EXPECT_EQ(PosEmptyIsOneA(QByteArray(1, '\0'), QByteArray("ab\0c", 4)), 3);
}

}  // namespace
