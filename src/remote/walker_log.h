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

}  // namespace walkerlog
