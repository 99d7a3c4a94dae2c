/*
 * Writes text to the run log bound to the calling thread and limits how often its buffer is
 * flushed. The line writers go through OpenRunLog, which wants the flag, the file pointer and
 * output mode together; a failed write turns the flag off, so later lines are dropped.
 * DrainIntoRunLog instead fills the log it is given and leaves the error pending for its caller.
 */
#include "run/run_log_lines.h"
#include "run/run_log_blocks.h"

#include "foundation/buffer_text_file.h"

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/file_names.h"

TTextFile* OpenRunLog() {
    if (!RunLogOpen || !ThreadRunLogFile || ThreadRunLogFile->Mode != fmOutput) return nullptr;
    return ThreadRunLogFile;
}

namespace {

// The longest a run log holds lines of finished work in its buffer.
constexpr int64_t kLogBlockMs = 1000;
// TickCount64 of this thread's last CommitRunLogBlock that wrote.
thread_local int64_t RunLogBlockAt = 0;

void write(const QString& Text, bool LineEnd) {
    TTextFile* log = OpenRunLog();
    if (!log) return;
    const QByteArray bytes = fsname::DisplayUtf8(Text);
    if (LineEnd)
        log->Writeln(QByteArrayView(bytes));
    else
        log->Write(QByteArrayView(bytes));
    if (IOResult() != 0) RunLogOpen = false;
}

}  // namespace

void RunLogLine(const QString& Text) { write(Text, true); }

void RunLogLineEnd() {
    TTextFile* log = OpenRunLog();
    if (!log) return;
    log->Writeln(QByteArrayView());
    if (IOResult() != 0) RunLogOpen = false;
}

void RunLogWrite(const QString& Text) { write(Text, false); }

void CommitRunLogBlock() {
    TTextFile* log = OpenRunLog();
    if (!log || log->BufPos == 0) return;
    const int64_t tick = int64_t(TickCount64());
    // With 5000 stored, tick 5400 waits and 6000 writes. A tick below the stored one writes at
    // once.
    if (tick - RunLogBlockAt < kLogBlockMs && tick >= RunLogBlockAt) return;
    RunLogBlockAt = tick;
    log->Flush();
    if (IOResult() != 0) RunLogOpen = false;
}

void DrainIntoRunLog(TZQBufferTextFileClass& Buffer, TTextFile& Log) {
    // An older error would otherwise end the loop below after its first chunk.
    IOResult();
    if (Buffer.AssignedTo && Buffer.AssignedTo->Mode == fmOutput) Buffer.AssignedTo->Flush();
    if (!Buffer.StringBuffer) return;
    for (const QByteArray& chunk : *Buffer.StringBuffer) {
        Log.Write(QByteArrayView(chunk));
        if (InOutRes != 0) break;
    }
    Buffer.StringBuffer->Clear();
}
