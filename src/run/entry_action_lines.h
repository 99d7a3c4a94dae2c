// Small pieces the file actions of the run (deleting, moving, older versions, the actions of an
// entry) share: joining paths of a side, the forms of a path in the run log, and the time-stamped
// diagnostic lines.
#pragma once

#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/path_utils.h"
#include "profile/logging_options.h"
#include "run/run_log_lines.h"

#include <QDateTime>
#include <QString>

namespace entryactions {

// Folder and rest joined by one '/' and brought into normal form (every side of this program,
// local or remote, separates with '/').
inline QString JoinPath(const QString& Folder, const QString& Rest) {
    return NormalizePath(Folder + u'/' + Rest, u'/');
}

// The path as the run log shows it.
inline QString LogPath(const QString& Path) { return QString::fromUtf8(PathForLogUTF8(Path)); }

inline QString SideLetter(bool isRight) { return isRight ? QStringLiteral("R") : QStringLiteral("L"); }

inline QString TrueFalse(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// The run log's time-stamp option ("With Timing Info") is on and the log is open.
inline bool TimingLines() { return RunLogDetail(logWithTimingInfo); }

inline QString ClockText() { return TimeToStr(LocalNow()); }

// A diagnostic line, written only with the time-stamp option.
inline void TimingLine(const QString& Text) {
    if (TimingLines()) RunLogLine(Text);
}

}  // namespace entryactions
