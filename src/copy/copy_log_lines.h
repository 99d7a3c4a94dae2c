// The copier's lines in the run log of the calling thread (a copier thread's lines land in its
// copier's log buffer). Texts are written as UTF-8, so every file name survives.
#pragma once

#include "platform/file_names.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/error_texts.h"
#include "foundation/protocol_log.h"
#include "profile/logging_options.h"

#include <QDateTime>
#include <QString>

// The system's message for a code, as log lines and warnings quote it.
inline QString SystemMessage(int64_t Code) { return ErrorCodeText(QString(), QString(), true, Code); }

inline bool CopyLogOpen() { return ThreadRunLogFile != nullptr && ThreadRunLogFile->IsOpen(); }

inline void CopyLogLine(const QString& Line) {
    if (CopyLogOpen()) ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(Line)));
}

// The start of a line that something else ends.
inline void CopyLogWrite(const QString& Text) {
    if (CopyLogOpen()) ThreadRunLogFile->Write(QByteArrayView(fsname::DisplayUtf8(Text)));
}

// The note of a source whose size differs from the listed one when it is copied (it is copied
// whole, at its current size), on every way a file is copied.
inline void CopyLogSizeChangedSinceListing(const QString& SourceForLog, int64_t Current) {
    CopyLogLine(QStringLiteral("File size of ") + SourceForLog +
                QStringLiteral(" has changed since building the file list. Current size is: ") +
                QString::number(Current) + QStringLiteral(" (this is not an error)."));
}

// The option is on and the run log is open.
inline bool CopyLogDetail(uint32_t Option) { return RunLogDetail(Option); }

// The time of day with milliseconds, as trace lines begin.
inline QString CopyLogTimeMs() {
    return FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), LocalNow());
}
// The time of day, as the timing lines begin.
inline QString CopyLogTime() { return TimeToStr(LocalNow()); }

// With "With Timing Info": the time and the text.
inline void CopyTimingLine(const QString& Text) {
    if (CopyLogDetail(logWithTimingInfo)) CopyLogLine(CopyLogTime() + Text);
}

// With "With Timing Info" and "Detailed": the time with milliseconds and the text.
inline void CopyTraceLine(const QString& Text) {
    // Every copy passes several of these: without both options nothing more is asked.
    constexpr uint32_t both = logWithTimingInfo | logDetailedTiming;
    if ((LoggingOptions.load() & both) != both) return;
    if (CopyLogOpen()) CopyLogLine(CopyLogTimeMs() + Text);
}
