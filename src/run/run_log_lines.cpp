#include "run/run_log_lines.h"

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"
#include "platform/file_names.h"

TTextFile* OpenRunLog() {
    if (!RunLogOpen || !ThreadRunLogFile || ThreadRunLogFile->Mode != fmOutput) return nullptr;
    return ThreadRunLogFile;
}

namespace {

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

void RunLogWrite(const QString& Text) { write(Text, false); }
