// The external copying tool as a copier sees it. The run engine, a layer above, makes the real
// manager (tCopierRun::CreateExternalToolManager); a copier only asks whether the tool takes a
// file, hands files over, flushes what is queued and reads the flags below.
//
// Threads: a copier's manager is used by that copier's thread and, for the flush at the end of a
// pass, by the run's thread; the implementation keeps the two apart.
#pragma once

#include <QString>
#include <cstdint>

class TFileListEntry;
class TZQThread;
using PFileListEntry = TFileListEntry*;

class TCopierToolManager {
public:
    virtual ~TCopierToolManager() = default;

    // The tool takes a file of this size in this direction.
    virtual bool ShouldUseFor(int64_t srcsize, bool L2R) const = 0;
    // Queues one file and runs its batch when due. frompath may change (a temporary source renamed
    // to the destination's name). 0 when the file was only queued or its batch succeeded;
    // OtherFilesFailed is set when earlier queued files of the batch failed.
    virtual int64_t CopyFile(QString& frompath, const QString& topath, bool L2R, TZQThread* Thread,
                             bool ForceCopyNow, bool SrcIsTemp, int64_t thesize, PFileListEntry therec,
                             bool& OtherFilesFailed) = 0;
    // Waits for a batch running in another thread, then runs both queues; the last batch's result,
    // 0 when none ran.
    virtual int64_t CopyRemainingFiles(TZQThread* Thread) = 0;
    // A file the tool failed on is then copied by the program.
    virtual bool FallsBack() const = 0;
    // A batch has been started since the copier's current file began.
    virtual bool HasDeterminedIfCopyingNow() const = 0;
    virtual void SetDeterminedIfCopyingNow(bool Value) = 0;
};
