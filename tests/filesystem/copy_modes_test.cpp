/*
 * Pins the numeric values, the names and the set memberships of the copy modes. One table lists
 * each mode with its expected ordinal and name, and the tests walk through it, so a new mode needs
 * a row here and a decision about the two sets.
 */
#include "filesystem/copy_modes.h"

#include <set>

namespace {

// The name is used both as an expected value and as the label of a failed check.
struct ModeCase {
    TCopyMode mode;
    int ordinal;
    const char* name;
};

// The stored ordinals: the file-list database and the dumps depend on them.
const ModeCase kModes[] = {
    {cmNot, 0, "cmNot"},
    {cmLeftToRight, 1, "cmLeftToRight"},
    {cmRightToLeft, 2, "cmRightToLeft"},
    {cmUndetermined, 3, "cmUndetermined"},
    {cmConflict, 4, "cmConflict"},
    {cmMove, 5, "cmMove"},
    {cmUnsuccessful, 6, "cmUnsuccessful"},
    {cmDelete, 7, "cmDelete"},
    {cmDeleteFromSource, 8, "cmDeleteFromSource"},
    {cmLeftToRightAfterRename, 9, "cmLeftToRightAfterRename"},
    {cmRightToLeftAfterRename, 10, "cmRightToLeftAfterRename"},
    {cmRenameLeftCopyBoth, 11, "cmRenameLeftCopyBoth"},
    {cmRenameRightCopyBoth, 12, "cmRenameRightCopyBoth"},
    {cmAdjustCase, 13, "cmAdjustCase"},
    {cmAdjustFolderTime, 14, "cmAdjustFolderTime"},
    {cmSkipped, 15, "cmSkipped"},
    {cmOwner, 16, "cmOwner"},
    {cmGroup, 17, "cmGroup"},
    {cmPermissions, 18, "cmPermissions"},
    {cmOwnPerm, 19, "cmOwnPerm"},
    {cmGrpPerm, 20, "cmGrpPerm"},
    {cmAttributes, 21, "cmAttributes"},
    {cmRename, 22, "cmRename"},
    {cmDefault, 23, "cmDefault"},
};

}  // namespace

TEST(CopyModes, TCopyMode_KeepsStoredOrdinalsInOneByte) {
    static_assert(sizeof(TCopyMode) == 1);
    EXPECT_EQ(CopyModeCount, 24);
    // Without this a mode missing from the table would escape the loops unnoticed.
    EXPECT_EQ(std::size(kModes), size_t(CopyModeCount));
    for (const ModeCase& c : kModes) EXPECT_EQ(int(c.mode), c.ordinal) << c.name;
}

TEST(CopyModes, CopyModeNames_PrintsEachValueName) {
    ASSERT_EQ(CopyModeNames.size(), size_t(24));
    // The names are indexed by the mode itself, so their order has to follow the ordinals.
    for (const ModeCase& c : kModes) EXPECT_STREQ(CopyModeNames[c.mode], c.name);
}

TEST(CopyModes, ModeSets_HoldExactlyTheirModes) {
    const std::set<int> renameOrMove = {cmMove, cmRename};
    const std::set<int> removing = {cmMove, cmDelete, cmDeleteFromSource, cmRename};
    for (const ModeCase& c : kModes) {
        // Checks both directions: members must be found and the other modes refused.
        EXPECT_EQ(RenameOrMoveModes.Contains(c.mode), renameOrMove.count(c.ordinal) == 1) << c.name;
        EXPECT_EQ(RemovingModes.Contains(c.mode), removing.count(c.ordinal) == 1) << c.name;
    }
    // 200 lies beyond the last ordinal, 23, and must simply count as not contained.
    EXPECT_FALSE(RemovingModes.Contains(TCopyMode(200)));
}
