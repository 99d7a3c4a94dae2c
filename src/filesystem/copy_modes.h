// The action decided for one entry of the comparison list. The ordinals are a stored format: the
// file-list database keeps the last action of each item by its ordinal, and the dump of the
// comparison list prints the value names, so values are never reordered or inserted.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

enum TCopyMode : uint8_t {
    cmNot,                     // nothing to do: equal items, or a cancelled action
    cmLeftToRight,             // copy left over right (a folder: create it on the right)
    cmRightToLeft,
    cmUndetermined,            // every new entry starts here
    cmConflict,                // nothing is copied; the entry's reason text says why
    cmMove,                    // moved on the source side; the reason text holds the other location
    cmUnsuccessful,            // the run engine's mark for an action that failed
    cmDelete,                  // delete on the side where the item remains
    cmDeleteFromSource,        // an identical copy exists on the destination
    cmLeftToRightAfterRename,  // keep the right file under a new name, then copy left to right
    cmRightToLeftAfterRename,
    cmRenameLeftCopyBoth,      // two-way conflict kept both: rename the left file, copy both across
    cmRenameRightCopyBoth,
    cmAdjustCase,              // only the case of the name differs
    cmAdjustFolderTime,        // only a folder's time differs
    cmSkipped,
    cmOwner,
    cmGroup,
    cmPermissions,
    cmOwnPerm,
    cmGrpPerm,
    cmAttributes,
    cmRename,                  // rename on the destination to the text held in the reason
    cmDefault,                 // no action of its own; never stored in an entry
};

inline constexpr int CopyModeCount = cmDefault + 1;

// The value names, for the file-list dump and log lines.
inline constexpr std::array<const char*, CopyModeCount> CopyModeNames = {
    "cmNot",
    "cmLeftToRight",
    "cmRightToLeft",
    "cmUndetermined",
    "cmConflict",
    "cmMove",
    "cmUnsuccessful",
    "cmDelete",
    "cmDeleteFromSource",
    "cmLeftToRightAfterRename",
    "cmRightToLeftAfterRename",
    "cmRenameLeftCopyBoth",
    "cmRenameRightCopyBoth",
    "cmAdjustCase",
    "cmAdjustFolderTime",
    "cmSkipped",
    "cmOwner",
    "cmGroup",
    "cmPermissions",
    "cmOwnPerm",
    "cmGrpPerm",
    "cmAttributes",
    "cmRename",
    "cmDefault",
};

// A set of copy modes, one bit per ordinal.
class TCopyModes {
public:
    constexpr TCopyModes() = default;
    constexpr TCopyModes(std::initializer_list<TCopyMode> modes) {
        for (TCopyMode m : modes) bits_ |= bit(m);
    }
    constexpr bool Contains(TCopyMode m) const { return m < CopyModeCount && (bits_ & bit(m)) != 0; }
    constexpr bool operator==(const TCopyModes&) const = default;

private:
    static constexpr uint32_t bit(TCopyMode m) { return m < CopyModeCount ? uint32_t(1) << m : 0; }
    uint32_t bits_ = 0;
};

// The modes whose entry leaves its place on one side; the preview draws them apart.
inline constexpr TCopyModes RenameOrMoveModes = {cmMove, cmRename};
inline constexpr TCopyModes RemovingModes = {cmMove, cmDelete, cmDeleteFromSource, cmRename};
