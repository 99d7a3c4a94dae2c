/*
 * Pins down the numbers that profiles store and the state the whole program shares. A table built
 * with ORD pairs enumeration constants with their number and spelling, and the tests hold
 * EnumValueName against it, inside the range and just past it. Others check the one-byte size, the
 * empty start of the records and the index shift of the one-based array. The last two work on the
 * one object that AppState() returns, so they call Reset before relying on it and leave it reset
 * for whatever runs next.
 */
#include "filesystem/buffered_copy.h"
#include "profile/app_state.h"
#include "profile/profile_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OrdinalCase {
    int Ordinal;        // the constant as compiled
    QString Name;       // its name as EnumValueName gives it for that ordinal
    QString NameByOrd;  // EnumValueName of the ordinal itself
};

// The # operator takes the constant's spelling from the source text, so Name does not depend on
// EnumValueName and can be compared with it. The cast to type picks the enumeration to look the
// name up in. ORD(TDCActions, dcaPrompt) is expected to give 6, "dcaPrompt" and the looked-up
// name.
#define ORD(type, value) OrdinalCase{int(value), QStringLiteral(#value), EnumValueName(type(value))}

// Every value in its stored order: the position in this list is the ordinal stored in profiles.
const std::vector<std::vector<OrdinalCase>> kEnumerations = {
    {ORD(tBinaryCompModes, bcmNone), ORD(tBinaryCompModes, bcmStandard)},
    {ORD(TSizeConflictAction, scaAsk), ORD(TSizeConflictAction, scaCopyLeftToRight),
     ORD(TSizeConflictAction, scaCopyRightToLeft), ORD(TSizeConflictAction, scaCopyLargerFile)},
    {ORD(TDCActions, dcaNothing), ORD(TDCActions, dcaCopySource2Dest), ORD(TDCActions, dcaCopyDest2Source),
     ORD(TDCActions, dcaRenameOneSource), ORD(TDCActions, dcaUnused), ORD(TDCActions, dcaTakeNewest),
     ORD(TDCActions, dcaPrompt)},
    {ORD(TSCActions, scaNothing), ORD(TSCActions, scaDelete), ORD(TSCActions, scaOldDelete),
     ORD(TSCActions, scaCopyAsUsual), ORD(TSCActions, scaDeletePermanently)},
    {ORD(TMVActions, mvaAdjustOnRight), ORD(TMVActions, mvaAdjustOnLeft), ORD(TMVActions, mvaSmartAdjust),
     ORD(TMVActions, mvaSyncInPlacesUnused), ORD(TMVActions, mvaNot)},
    {ORD(tVolumeShadowModes, vsNone), ORD(tVolumeShadowModes, vsLocked), ORD(tVolumeShadowModes, vsAll),
     ORD(tVolumeShadowModes, vsEarly)},
    {ORD(tMoveModes, mmCopy), ORD(tMoveModes, mmMoveNormal), ORD(tMoveModes, mmOverwriteDest),
     ORD(tMoveModes, mmRenameSource), ORD(tMoveModes, mmDeleteIdenticalSource)},
    {ORD(tCPStrategies, cpNone), ORD(tCPStrategies, cpRelativeToInitial),
     ORD(tCPStrategies, cpRelativeToPrevHigherOneMaxQuarter), ORD(tCPStrategies, cpRelativeToPrevHigherOneMaxMonth),
     ORD(tCPStrategies, cpRelativeToPrevHigherOneMaxWeek), ORD(tCPStrategies, cpRelativeToPreceding)},
    {ORD(tDWMQY, cNone), ORD(tDWMQY, cDay), ORD(tDWMQY, cWeek), ORD(tDWMQY, cMonth), ORD(tDWMQY, cQuarter),
     ORD(tDWMQY, cYear), ORD(tDWMQY, cAllTime)},
    {ORD(tRemoveCheckpoints, rcNone), ORD(tRemoveCheckpoints, rcDWMQ), ORD(tRemoveCheckpoints, rcAllUnneeded)},
    {ORD(TFolderMappingModes, sfmSYNC), ORD(TFolderMappingModes, sfmLastName),
     ORD(TFolderMappingModes, sfmWholePath), ORD(TFolderMappingModes, sfmDirect)},
    {ORD(TLinkAction, laIgnore), ORD(TLinkAction, laDownload), ORD(TLinkAction, laAnalyze)},
    {ORD(TCheckBoxState, cbUnchecked), ORD(TCheckBoxState, cbChecked), ORD(TCheckBoxState, cbGrayed)},
};

#undef ORD

// The list position k is the expected ordinal, so a constant inserted or swapped in the middle
// shifts the ones behind it and fails here. Changing the list to match would change the meaning of
// values already stored in profiles.
TEST(ProfileTypes, EnumerationOrdinalsFollowTheStoredOrder) {
    for (const auto& values : kEnumerations) {
        for (size_t k = 0; k < values.size(); ++k) {
            SCOPED_TRACE(values[k].Name.toStdString());
            EXPECT_EQ(values[k].Ordinal, int(k));
            EXPECT_EQ(values[k].NameByOrd, values[k].Name);
        }
    }
}

TEST(ProfileTypes, EnumValueNameIsEmptyBeyondTheLastValue) {
    // 7 is the first number past dcaPrompt (6) and 2 the first past bcmStandard (1), so a constant
    // appended to either enumeration shows up here; 255 is the end of the one-byte range.
    EXPECT_TRUE(EnumValueName(TDCActions(7)).isEmpty());
    EXPECT_TRUE(EnumValueName(tBinaryCompModes(2)).isEmpty());
    EXPECT_TRUE(EnumValueName(TCheckBoxState(255)).isEmpty());
}

TEST(ProfileTypes, EnumerationsAreOneByte) {
    // A wrong size stops the build, so nothing is left to check at run time.
    static_assert(sizeof(TDCActions) == 1 && sizeof(tDWMQY) == 1 && sizeof(TCheckBoxState) == 1);
    SUCCEED();
}

TEST(ProfileTypes, RecordsStartEmpty) {
    EXPECT_EQ(TFTPSettings{}.PassiveMode, false);
    EXPECT_EQ(TFTPSettings{}.FTPPort, 0);
    EXPECT_TRUE(TFTPSettings{}.ProxyHost.isEmpty());
    EXPECT_EQ(TSSHOptions{}.EncryptionAlgorithms, 0);
    EXPECT_EQ(TTimeWindow{}.Days, 0);
    EXPECT_FALSE(TNetworkConnection{}.MakeConnection);
}

TEST(ProfileTypes, OneBasedArrayCountsFromOne) {
    TOneBasedArray<int, 4> a;
    // Index 1 maps to Items[0] and index 4 to Items[3]; 0 and 5 are the nearest indexes outside
    // and must throw instead of reaching past the storage.
    a[1] = 10;
    a[4] = 40;
    EXPECT_EQ(a.Items[0], 10);
    EXPECT_EQ(a.Items[3], 40);
    EXPECT_THROW(a[0], std::out_of_range);
    EXPECT_THROW(a[5], std::out_of_range);
}

TEST(AppState, StartsNeutralAndResetsToNeutral) {
    TAppState& s = AppState();
    s.Reset();
    EXPECT_FALSE(s.parRunAndExit);
    EXPECT_FALSE(s.parParallel);
    EXPECT_FALSE(s.parRunUnattended);
    EXPECT_FALSE(s.DetailedLogging);
    EXPECT_FALSE(s.RunIsInvisible);
    EXPECT_FALSE(s.ThreadRunMode);
    EXPECT_TRUE(s.GlobalExcludeMasks().isEmpty());
    EXPECT_EQ(s.ProductNameText(), "Quorvanta");

    s.parParallel = true;
    s.SetGlobalExcludeMasks("*.tmp");
    s.SetProductNameText("Brand");
    EXPECT_EQ(s.GlobalExcludeMasks(), "*.tmp");
    EXPECT_EQ(s.ProductNameText(), "Brand");
    s.Reset();
    EXPECT_FALSE(s.parParallel);
    EXPECT_TRUE(s.GlobalExcludeMasks().isEmpty());
    EXPECT_EQ(s.ProductNameText(), "Quorvanta");
}

TEST(AppState, HidesCopyProgressWhileTheRunIsInvisibleOrInThreadRunMode) {
    TAppState& s = AppState();
    s.Reset();
    // The hook is loaded and then called, so an empty one has to end the test before the call. The
    // Reset between the two flags makes sure that ThreadRunMode hides the progress by itself.
    ASSERT_NE(CopyProgressHidden.load(), nullptr);
    EXPECT_FALSE(CopyProgressHidden.load()());
    s.RunIsInvisible = true;
    EXPECT_TRUE(CopyProgressHidden.load()());
    s.Reset();
    s.ThreadRunMode = true;
    EXPECT_TRUE(CopyProgressHidden.load()());
    s.Reset();
}

}  // namespace
