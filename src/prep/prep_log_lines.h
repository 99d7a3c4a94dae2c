// The lines the comparison writes into the calling thread's run log: the run's own log, or the
// memory buffer of a traversal thread. Nothing is written while no run log is open.
#pragma once

#include "platform/file_names.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "profile/logging_options.h"

#include <QByteArrayView>
#include <QString>
#include <exception>

inline bool PrepLogOpen() { return ThreadRunLogFile != nullptr && ThreadRunLogFile->IsOpen(); }

inline void PrepLog(const QString& line) {
    if (PrepLogOpen()) ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(line)));
}

// The walk's tracing lines: only with the file-list building details option.
inline bool PrepTraceOn() { return RunLogDetail(logFileListDetails); }
inline void PrepTrace(const QString& line) {
    if (PrepTraceOn()) PrepLog(line);
}

// The text of any exception: the program's own message, else what() read as UTF-8.
inline QString PrepExceptionText(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    return QString::fromUtf8(e.what());
}
