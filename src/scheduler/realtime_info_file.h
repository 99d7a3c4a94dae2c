// The real-time info file: the changes a monitor queued for a profile, handed to the job process
// that runs it. A text file with CR LF line ends, one group of four lines per change in queue
// order: the action as a decimal number; the name relative to the side's folder in UTF-8; the
// time of the change as days since 1899-12-30 with exactly five digits after the decimal
// separator of the user's locale; five flag characters "Y" or "N" (isRight, GotFileDetails,
// MustScanThisFolder, isFolder, needRecursive).
//
// The scheduler writes the file into the program's runtime folder under a fresh name ending in
// ".$$$", created exclusively, never through a symlink, readable by this user alone. The job
// process reads it and deletes it.
//
// Failure contract: the writer raises nothing; it answers false and leaves no file behind. The
// reader raises SoftException "Cannot read real-time info file." when the file cannot be opened
// or a group is cut short, and EConvertError for a time that is no number.
#pragma once

#include "prep/change_queue.h"

#include <QString>
#include <functional>
#include <vector>

// How the writer closes its file; tests put a failing one in place (nullptr restores close).
using TRealtimeInfoClose = std::function<int(int Fd)>;
void SetRealtimeInfoClose(TRealtimeInfoClose Close);

// The text of the changes, as the file holds it.
QByteArray RealtimeInfoText(const std::vector<TNotifyRec>& Changes);

// Writes the changes into a new file in Folder (with its trailing '/'); the file's path, or empty
// when it could not be made, written or closed (nothing is left behind then, and the thread's
// last OS error tells why).
QString WriteRealtimeInfoFile(const QString& Folder, const std::vector<TNotifyRec>& Changes);

// The changes a file of this format holds, in order. Raises as the header says.
std::vector<TNotifyRec> ParseRealtimeInfoText(const QByteArray& Text);
// Reads the file, then deletes it.
std::vector<TNotifyRec> ReadRealtimeInfoFile(const QString& Path);
