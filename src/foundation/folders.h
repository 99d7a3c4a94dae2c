// Local folders, file sizes, moves and volumes as the rest of the program uses them: making a
// folder with all missing parents, listing and counting folder entries, file sizes, moving files,
// and the name, serial number and size of the volume a path lies on.
//
// Paths take any length the file system holds (platform/file_api.h). Drive texts keep their
// rules ("C:\" is a root, '\' the separator) but name nothing on Linux. The volume of a '/'-rooted
// path is the mount that holds it: its label is the volume name, its UUID gives the serial, and
// FindDriveByVolumeName answers with a mount point where Windows answers with a drive letter
// (platform/volumes.h).
//
// Failure contract: the routines report by result (false, -1, 0, empty) and keep the OS error in
// the thread's last OS error, LastPathCreationError or the out parameter. The only thing raised is
// ZQUtilsException "Invalid path" from GetVolumeNameAndSerial for a two-character text that is no
// drive. MakeSurePathExists writes its failures into the thread's run log while one is open.
#pragma once

#include "platform/file_api.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The serial number and file-system flags of this thread's last GetVolumeNameAndSerial.
extern thread_local uint32_t LastVolumeSerial;
extern thread_local uint32_t LastFileSystemFlags;
// The OS error of this thread's last MakeSurePathExists (0 when it made or found the folder).
extern thread_local int LastPathCreationError;
// The attributes (0x10: a folder) of the item this thread's last GetLongFileSize found; 0 when it
// found nothing.
extern thread_local uint32_t LastSizeQueryAttributes;

using TZQWideFiles = QStringList;

// The folder exists afterwards. count grows by the number of folders created and created (when
// given) receives them, parents first. A remote path gives false with 55, and so does a missing
// root; a folder that another thread creates at the same moment counts as existing.
bool MakeSurePathExists(const QString& path, int& count, QStringList* created);
bool MakeSurePathExists(const QString& path);
// Creates this one folder (its parent must exist).
bool LongCreateDir(const QString& path);
// False when the item is missing or cannot be read.
bool LongIsDirectory(const QString& path);
// The size of the file path names exactly ('*', '?', '[' and '\\' are characters of its name,
// never a mask), -1 when it is missing, -2 for a folder; lastWrite (when given) receives the
// item's last-write time, 0 when nothing is found.
int64_t GetLongFileSize(const QString& path, TFileTime* lastWrite = nullptr);
// The same for the first item a mask ('*' and '?' in its last element) finds: for a caller that
// asks whether any file of a kind is left.
int64_t GetLongFileSizeOfMask(const QString& mask, TFileTime* lastWrite = nullptr);
// The names the mask finds ("." and ".." left out; with attr other than faAnyFile only folders or
// only non-folders, as attr's folder bit says), sorted ignoring case. Names that differ only in
// case are two items on Linux and both stay. The number of names found.
int GetFileNameList(const QString& mask, int32_t attr, TZQWideFiles& list);
// The number of subfolders of the folder, counting stops at limit.
int CountSubfolders(const QString& folder, int limit);
// Renames or moves the file. Without replace an existing target is never replaced (183) and the
// move stays on its file system (17); with replace the target is replaced and a file may cross
// file systems. error: 0 or the OS error.
bool MoveFileLong(const QString& oldName, const QString& newName, bool replace, int& error);

// The size in bytes of the volume that holds the path (not its free space); 0 on failure.
int64_t GetVolumeTotalSize(const QString& path);
// name := the label of the volume the path lies on (empty when it cannot be read); LastVolumeSerial and LastFileSystemFlags get
// its serial and flags (all empty or 0 when it cannot be read). A drive text whose name the system
// calls invalid is asked again from each alternative folder in turn (the first call without any
// takes "C:\"), at most ten levels deep.
void GetVolumeNameAndSerial(const QString& path, const QString& alt1, const QString& alt2, const QString& alt3,
                            int depth, QString& name);
// The first mounted volume (in mount order) whose label equals the name ignoring case: its mount
// point; empty when none has that label.
QString FindDriveByVolumeName(const QString& volumeName);

// The bytes available to the caller on the volume that holds path; 0 when it cannot be learned.
int64_t GetFreeDiskSpace(const QString& path);
