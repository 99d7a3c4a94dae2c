// Unique temporary files, an empty scratch folder, and the small helpers that reach a file through
// a file object: open tests, size by opening, clearing the read-only state, setting times, and
// reading a symbolic link's target.
//
// Temporary names have the form <TEMP>/ZQTEMP<random 0..99999>-<thread id>-<attempt><extension>;
// the thread id keeps two threads apart in the same attempt. The TEMP folder and its fallback
// chain are those of foundation/temp_folder_fallback.h.
//
// Failure contract: MakeTempFileName raises ZQUtilsException "No temp file name can be generated"
// after 1000 attempts, GetEmptyTempFolder raises Exception "Unable to create en empty TEMP folder
// in " + the folder after 1001 folders; everything else reports by result and never raises.
#pragma once

#include "foundation/date_time.h"
#include "platform/file_api.h"

#include <QString>
#include <cstdint>

// With FromTempName: the folder (with its final separator) of a fresh MakeTempFileName(false,
// ".$$$"). Without: the TEMP text.
QString GetTempDirectory(bool FromTempName);

// A temporary file name that does not exist. With Create the file is created once as a test (and
// deleted again); a failure that says the folder is unusable moves on along the fallback chain.
void MakeTempFileName(bool Create, const QString& Ext, QString& Name);

// A folder without any entries: "empty" in the folder of a fresh temporary name, else "empty0" to
// "empty999" in the TEMP folder.
void GetEmptyTempFolder(QString& Folder);

// The file opens for reading (a failure is not written to the run log).
bool CanOpenForReading(const QString& Path);
// The size of the opened file; -1 when it cannot be opened (not written to the run log).
int64_t GetFileSizeByOpen(const QString& Path);
// The file opens for writing.
bool CanOpenForWriting(const QString& Path);

// MoveFileLong; when that fails for another reason than a missing file or path (2, 3), the
// read-only state of both names is cleared and the move tried once more. OSError: 0 or the error
// of the last try.
bool MoveFileLongRetryRO(const QString& OldName, const QString& NewName, bool Replace, int& OSError);

// Makes a file that is read-only for the current user writable.
void ClearReadOnlyIfNeeded(const QString& Path);

// Sets the times of the item itself (a link is not followed). The creation time cannot be set on
// Linux; a time of 0 is left as it is. False when the item cannot be opened or the times are
// refused.
bool SetFileTimes(const QString& Path, TFileTime LastWrite, TFileTime Creation, TFileTime LastAccess,
                  bool DontFollowLink);
// All three times set to the local date-time.
bool SetFileDateTime(const QString& Path, TDateTime DateTime);

// The text a symbolic link holds; empty when the item is no link or cannot be read, which the
// thread's run log notes while it is open.
void GetSymlinkTarget(const QString& Path, QString& Target);
