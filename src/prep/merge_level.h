// The merge of one folder level inside the merge walk: the two sorted listings of a folder become
// file-list entries in one linear pass, each with its first action, and the survivors are stored
// in the preparation's FileList. The walk (merge_walk.cpp) lists the level before and descends
// after; this pass shares the level's part state with it.
//
// Failure contract: exceptions of the per-pair decision and of the database check pass through;
// the entry of the step is released, the listings stay with the caller.
#pragma once

#include "prep/sync_profile_prep.h"

#include <QString>

// The left name carries encoded version or size information (second flag word).
inline constexpr uint32_t LeftNameEncoded = EncSizeAndDate;
// The status codes the second flag word holds during the statistics verification, beside those of
// the listing: every code is at least StatusCodes.
inline constexpr uint32_t StatusCodes = 0x10000000;
inline constexpr uint32_t VerifySkipped = 0x10000008;
inline constexpr uint32_t VerifyInternal = 0x10000010;
inline constexpr uint32_t VerifyEmptyFolder = 0x10000020;

struct TMergeLevel {
    QString Where;          // "" at the top, else "/a/b"
    QString LeftFolder;     // the listed folders of both sides
    QString RightFolder;
    QString LeftBase;       // the base texts the entries carry
    QString RightBase;
    int32_t ThisDepth = 0;
    bool OnlyForMoving = false;
    bool SkipCompletely = false;
    bool CanUseVestrel = false;
    const TDirList* Left = nullptr;
    const TDirList* Right = nullptr;

    // The part state of the level: whether the resume point of this part lies behind us, and
    // whether the remaining files of the level belong to the previous part.
    bool PartStarted = true;
    bool DropFilesOfLevel = false;

    bool* HasSkippedEntries = nullptr;
    bool* HasGoodEntries = nullptr;
};

void MergeFolderLevel(tSyncProfilePrep& p, TMergeLevel& level);

// After the listing of a one-way profile that enforces hard links: the names of a source-side group
// that are files at the destination must be one file there too, linked to no other listed name. The
// names of a group that is not are copied again, and the run links them anew. A name missing at the
// destination does not count: a name that cannot be made there leaves the others as they are. (A
// destination name linked where the source's stands alone is decided by the merge of its level.)
void EnforceHardLinkGroups(tSyncProfilePrep& p);

// A working copy or marker file of the program itself, by its name alone: checksum and partial
// files, requests of the remote services, numbered backups ("report.doc.$3$", "report.$12$.doc",
// "report.KOPIE $3$.doc"), and a web source's "$index.html".
bool IsInternalFileName(const QString& Name, bool WebSide);
// The name is internal for this profile: backup files are not copied, and no statistics
// verification runs.
bool IsInternalItem(const tSyncProfilePrep& p, const QString& Name);
// What the progress shows while both sides are listed.
QString ListingCaption(const tSyncProfilePrep& p);
