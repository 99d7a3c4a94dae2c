/*
 * Formats entries about monitor starts, stops, errors and overall state, and appends each to a
 * text file that is opened and closed again per entry. The event writers hand a body to
 * writeEntry, which waits for the status-log lock, while LogRealtimeStatus only tries its two
 * locks and gives up when one is taken. RealtimeStatusText does pure formatting and needs neither
 * lock nor file. The folder query and the clock are process-wide; until a query that answers a
 * folder is installed, the writers leave without touching a file.
 */
#include "scheduler/realtime_status_log.h"

#include "foundation/date_format.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex gFolderQueryLock;
TRealtimeStatusLogFolder gFolderQuery;
std::atomic<TStatusLogNow> gNow{nullptr};

TDateTime now() {
    // Loaded once, so the null test and the call see the same pointer even if the clock is
    // replaced in between.
    const TStatusLogNow f = gNow.load();
    return f ? f() : LocalNow();
}

QString separator() { return QString(112, u'-'); }

QString boolText(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

QString dateTimeText(TDateTime t) { return DateTimeToStr(t); }

// The items joined by ',', an item with a blank, a control character, a comma or a quote put in
// quotes (its quotes doubled).
QString commaText(const QStringList& items) {
    QStringList out;
    for (const QString& item : items) {
        // An empty item is quoted too, so it stays visible: the items a, b c and an empty one give
        // a,"b c","".
        bool quote = item.isEmpty();
        for (const QChar c : item)
            if (c.unicode() <= 32 || c == u',' || c == u'"') quote = true;
        out << (quote ? QString(u'"' + QString(item).replace(u'"', QStringLiteral("\"\"")) + u'"') : item);
    }
    return out.join(u',');
}

// Opens the status log for appending, creating it when it cannot be appended to. False when
// neither works or no log is written now.
bool openLog(TTextFile& f) {
    const QString name = RealtimeStatusLogFileName();
    // writeEntry and LogRealtimeStatus have already tested the name, but the folder query is asked
    // afresh here and may answer differently by now.
    if (name.isEmpty()) return false;
    f.CodePage = TTextFile::CP_UTF8;
    f.Assign(name);
    f.Append();
    if (IOResult() == 0) return true;
    f.Rewrite();
    return IOResult() == 0;
}

void writeLines(TTextFile& f, const QStringList& lines) {
    for (const QString& line : lines) f.Writeln(QStringView(line));
}

// One entry under the status-log lock, waited for as a monitor waits.
template <class Body>
void writeEntry(Body body) {
    // Tested before the lock, so that a caller does not wait for it when there is nothing to
    // write.
    if (RealtimeStatusLogFileName().isEmpty()) return;
    EnterCriticalSectionTimed(StatusLogLock(), QStringLiteral("StatusLogLock"));
    // Adopts the lock entered just above; the guard only has to release it, also when the body
    // throws.
    const std::lock_guard<TCriticalSection> held(StatusLogLock(), std::adopt_lock);
    // The I/O error state is shared with the caller's own file work, so its value is put back at
    // the end and a failed log write does not show up there.
    const int callersError = InOutRes;
    TTextFile f;
    if (openLog(f)) {
        body(f);
        f.Close();
    }
    IOResult();
    InOutRes = callersError;
}

QStringList sideLines(const TMonitorSideStatus& s, bool right) {
    const QString side = right ? QStringLiteral("Right") : QStringLiteral("Left");
    const QString n = right ? QStringLiteral("2") : QStringLiteral("1");
    QStringList lines;
    if (s.IsDaughter)
        lines << side + QStringLiteral(": is daughter of \"") + s.ParentName + QStringLiteral("\", ParentRightSide=") +
                     boolText(s.ParentRightSide) + QStringLiteral(", Monitoring") + n + u'=' + boolText(s.Monitoring) +
                     QStringLiteral(", Path=") + s.Path + QStringLiteral(", ParentOffset") + n + u':' + s.ParentOffset;
    else
        lines << side + QStringLiteral(": needed=") + boolText(s.Needed) + QStringLiteral(", ReadDirCh") + n +
                     QStringLiteral("Active=") + boolText(s.ReadDirChActive) + QStringLiteral(", Monitoring") + n +
                     u'=' + boolText(s.Monitoring) + QStringLiteral(" Actualmonitoredpath") + n + u'=' +
                     s.ActualMonitoredPath;
    // A side that is neither a daughter nor needed gets just its first line, without counts.
    if (s.IsDaughter || s.Needed)
        lines << side + QStringLiteral(" Notification Count: ") + QString::number(s.NotifyCount) +
                     QStringLiteral(", Event Count: ") + QString::number(s.EventCount) +
                     QStringLiteral(", Filtered Count: ") + QString::number(s.FilteredCount) +
                     QStringLiteral(", Last Event: ") + dateTimeText(s.LastNotify);
    return lines;
}

}  // namespace

// A call of RealtimeStatusLogFileName already under way may still run the previous query after
// this returns, so whatever that query refers to must outlive such calls.
void SetRealtimeStatusLogFolder(TRealtimeStatusLogFolder Query) {
    std::lock_guard<std::mutex> lock(gFolderQueryLock);
    gFolderQuery = std::move(Query);
}

QString RealtimeStatusLogFileName() {
    TRealtimeStatusLogFolder query;
    {
        std::lock_guard<std::mutex> lock(gFolderQueryLock);
        // Copied under the mutex but called outside it: a slow query blocks nobody, and one that
        // installs another query does not deadlock on this non-recursive mutex.
        query = gFolderQuery;
    }
    if (!query) return QString();
    QString folder = query();
    if (folder.isEmpty()) return QString();
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder + QLatin1String(kRealtimeStatusLogName);
}

TCriticalSection& StatusLogLock() {
    // Built on first use, so the lock is also ready for callers that run during static
    // initialisation.
    static TCriticalSection lock;
    return lock;
}

void SetStatusLogClock(TStatusLogNow Now) { gNow.store(Now); }

void WriteRealtimeStatusEntry(const QString& Text) {
    writeEntry([&Text](TTextFile& f) {
        writeLines(f, {QString(), separator(), dateTimeText(now()), Text, separator(), QString()});
    });
}

void LogMonitorStartStop(bool IsStop, const QString& ProfileName, const QString& Text, int32_t UsedBy,
                         bool Terminated, bool Finished) {
    writeEntry([&](TTextFile& f) {
        // Read once, so the heading and the START or STOP line show the same time, and read under
        // the lock, so times are taken in the order of the entries.
        const QString at = dateTimeText(now());
        QStringList lines{QString(), separator(), at};
        if (IsStop)
            lines << QStringLiteral("STOP: Realtime Monitor for Profile \"") + ProfileName +
                         QStringLiteral("\" ended at ") + at + QStringLiteral(", UsedBy:") + QString::number(UsedBy);
        else
            lines << QStringLiteral("START: Realtime Monitor for Profile \"") + ProfileName + QStringLiteral("\" at ") +
                         at;
        if (!Text.isEmpty()) lines << Text;
        lines << QStringLiteral("Terminated: ") + boolText(Terminated) + QStringLiteral(", Finished: ") +
                     boolText(Finished);
        lines << separator() << QString();
        writeLines(f, lines);
    });
}

void LogMonitorException(const QString& ErrorMsg, const std::exception& E) {
    writeEntry([&](TTextFile& f) {
        writeLines(f, {QString(), separator(), dateTimeText(now()), ErrorMsg, QString::fromUtf8(E.what())});
        // The report goes into the file that is already open, between the message and the closing
        // separator, so no other entry can come between them.
        WriteExceptionReport(E, QStringLiteral("RealTimeEnd"), &f);
        writeLines(f, {separator(), QString()});
    });
}

QString RealtimeStatusText(const QList<TMonitorStatus>& Monitors, TDateTime Now) {
    int withThread = 0;
    for (const TMonitorStatus& m : Monitors)
        if (m.HasThread) ++withThread;
    QStringList lines;
    lines << separator() << QStringLiteral("Realtime Monitoring Status at ") + dateTimeText(Now)
          << QStringLiteral("Number of monitor threads: %1 (array size: %2)").arg(withThread).arg(Monitors.size())
          << QString();
    for (qsizetype i = 0; i < Monitors.size(); ++i) {
        const TMonitorStatus& m = Monitors[i];
        if (!m.HasThread) continue;
        // The number is the place in the array, not a running count: with threads in entries 1 and
        // 3 of three, the dump shows #1 and #3 under "2 (array size: 3)".
        lines << QStringLiteral("Monitor #") + QString::number(i + 1) + QStringLiteral(": ") + m.ProfileName +
                     QStringLiteral(", FolderMode: ") + boolText(m.FolderMode) + QStringLiteral(", MonitorSubfolders: ") +
                     boolText(m.MonitorSubfolders) + QStringLiteral(", Daughters: ") + QString::number(m.Daughters) +
                     QStringLiteral(", Terminated: ") + boolText(m.Terminated) + QStringLiteral(", Finished: ") +
                     boolText(m.Finished) + QStringLiteral(", UsedByCounter: ") + QString::number(m.UsedByCounter) +
                     QStringLiteral(", NumberOfChanges:") + QString::number(m.NumberOfChanges) +
                     QStringLiteral(", NextFullRun: ") + dateTimeText(m.NextFullRun);
        // A list that is present but empty still gets its line, with nothing after the colon; an
        // absent one gets no line.
        if (m.HasInclusions) lines << QStringLiteral("Inclusions: ") + commaText(m.Inclusions);
        if (m.HasExclusions) lines << QStringLiteral("Exclusions: ") + commaText(m.Exclusions);
        lines << sideLines(m.Left, false) << sideLines(m.Right, true) << QString();
    }
    lines << QString() << QString();
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

bool LogRealtimeStatus(TCriticalSection& MonitorsCrit, const std::function<QList<TMonitorStatus>()>& Monitors) {
    // The scheduler's timer never waits for a monitor: a busy lock skips this dump.
    std::unique_lock<TCriticalSection> monitors(MonitorsCrit, std::try_to_lock);
    if (!monitors.owns_lock()) return false;
    // Tried rather than waited for, since MonitorsCrit is already held: a thread taking the two
    // locks in the opposite order cannot deadlock with this one.
    std::unique_lock<TCriticalSection> log(StatusLogLock(), std::try_to_lock);
    if (!log.owns_lock()) return false;
    if (RealtimeStatusLogFileName().isEmpty()) return false;
    const int callersError = InOutRes;
    TTextFile f;
    bool written = false;
    if (openLog(f)) {
        // Asked for only once the file is open, so a dump that cannot be written costs no
        // snapshot; an empty function gives a dump of zero monitors.
        const QList<TMonitorStatus> list = Monitors ? Monitors() : QList<TMonitorStatus>();
        QString text = RealtimeStatusText(list, now());
        text.chop(2);  // Writeln ends the last line
        f.Writeln(QStringView(text));
        f.Close();
        // Read before the caller's error value is restored below, as that would overwrite the
        // outcome of this write.
        written = IOResult() == 0;
    }
    IOResult();
    InOutRes = callersError;
    return written;
}
