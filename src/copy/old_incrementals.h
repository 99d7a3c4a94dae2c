// Clean-up of a file's older versions kept at the destination as chains of incremental versions.
// After a new version was written, the file's older versions (its alternates in the file-list
// database, oldest first) are sorted into needed and unneeded ones: a version is needed when it is
// young enough, when it represents a recent day, week, month or quarter, when it is a checkpoint
// the profile keeps, or when a needed version depends on it, directly or through a chain. The
// unneeded ones are deleted through the run's FileDelete on the right side and leave the entry's
// list of alternates.
//
// Failure contract: a file without a database record, without alternates, or whose version just
// written depends on a version missing from the list (or described differently by its name than
// by the database) keeps all its versions. A deletion that fails is logged by FileDelete and the
// clean-up goes on. Database exceptions propagate, with the database lock released.
//
// Threads: runs on the copier's thread; the decision and the deletions happen inside the
// database lock.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <cstdint>

struct TPartialUpdateLogic;
class TFileListEntry;
class tZQFolderTraverse;

// DBPathName: the file's path as the database knows it; DestFolder: the folder that holds the
// versions on the right side; VolIdx: the right side's volume slot in the database.
void RemoveOldIncrementals(TPartialUpdateLogic& PUD, TFileListEntry& Entry, const QString& DBPathName,
                           const QString& DestFolder, int32_t VolIdx, tZQFolderTraverse* DestTraverser);
// As above, with the current local time given.
void RemoveOldIncrementals(TPartialUpdateLogic& PUD, TFileListEntry& Entry, const QString& DBPathName,
                           const QString& DestFolder, int32_t VolIdx, tZQFolderTraverse* DestTraverser,
                           TDateTime Now);
