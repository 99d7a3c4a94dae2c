// The listing's view of two items beyond their content: whether their owners, groups and
// permissions differ (and which security copy mode that calls for), copying attributes and times
// from one item to another, clearing the archive attribute after a copy, and resolving a volume
// label at the start of a path ("LABEL:/rest") to the mount point of the volume that carries it.
//
// Failure contract: ReadItemAttributesAndSecurity and CopyAttributesAndTimes never raise (failures
// are logged or answered false); FindVolumeByLabel raises EVolumeNotFound for a label no mounted
// volume carries when nobody brings it.
#pragma once

#include "filesystem/file_list_entry.h"
#include "filesystem/file_security.h"

#include <QString>

// Compares the security of the left and right items of Entry (LeftPath and RightPath themselves
// when the entry has no name) and sets its copy mode to cmOwner, cmOwnPerm, cmGroup, cmGrpPerm or
// cmPermissions for a difference; ActionFlags bit 4 follows LeftToRight. ParentSecurity is the
// caller's cache of the destination's parent folder, read here when empty. ComputerName is the
// target domain of the SID translation.
void ReadItemAttributesAndSecurity(const QString& LeftPath, const QString& RightPath, TFileListEntry& Entry,
                                   bool CompareOwner, bool CompareGroup, bool ComparePermissions,
                                   bool TranslateSIDs, bool DetectInheritance, bool LeftToRight,
                                   ZQFileSecurityObject& ParentSecurity, int MaxDenyACEs,
                                   const QString& ComputerName);

// Gives Destination the attributes (unless KeepAttributes) and times of Source. False when the
// source cannot be read or anything cannot be set, the failure's code left as the thread's last OS
// error (5 when the system gave none).
bool CopyAttributesAndTimes(const QString& Source, const QString& Destination, bool KeepAttributes);

// Takes the archive attribute off a file that has it.
void ClearArchiveAttribute(const QString& Path);

// A path that begins with a volume label and ':' gets the label replaced by the mount point of the
// volume that carries it ("DATA:/x" becomes "/media/data/x"). Paths with "://", drive texts and
// paths without ':' stay. A missing volume is asked for (when Ask is set and the application
// object exists) until it is there or the question is declined; then LastMissingVolume := label
// and EVolumeNotFound "Could not find a volume named  " + label is raised.
void FindVolumeByLabel(QString& Path, bool Ask, bool AllowCountDown);
