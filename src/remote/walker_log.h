// The remote walker's log lines: the calling thread's protocol log and run log. Names that hold
// bytes which are not UTF-8 are written in their display form.
#pragma once

#include "filesystem/paths_and_urls.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/protocol_log.h"
#include "platform/file_names.h"

#include <QString>

namespace walkerlog {

// Local date and time as the protocol log's lines begin.
inline QString logTime() {
    const TDateTime now = LocalNow();
    return DateToISOStr(now) + QLatin1Char(' ') + TimeToISOStr(now);
}

// A URL in a line loses its credentials: exception texts may quote the whole URL.
inline void protocolLine(const QString& line) {
    if (ThreadLogActive()) ThreadLog.Writeln(fsname::ForDisplay(TextForLog(line)));
}

inline void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
        ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(TextForLog(line))));
}

// Whether the calling thread's run log takes the back-end's exceptions (on unless a
// TBackendExceptionLogOff of that thread lives).
inline thread_local bool LogBackendExceptions = true;

// A line that reports a back-end's exception: the run log takes it unless the thread turned such
// lines off. The protocol log is written by the caller either way.
inline void runLogExceptionLine(const QString& line) {
    if (LogBackendExceptions) runLogLine(line);
}

}  // namespace walkerlog
