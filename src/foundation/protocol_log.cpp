/*
 * Opens and commits the logs that belong to a single thread, and runs text through installed
 * cleaners on its way into logs. A writer asks ThreadLogActive before it writes; the first call
 * that finds logging on and a base name set creates the file through OpenThreadLog. The log files
 * and their flags are thread_local and need no lock, while the base name is shared and sits behind
 * a mutex. The two cleaner hooks are atomic pointers, and with none installed text passes
 * unchanged.
 */
#include "foundation/protocol_log.h"

#include "foundation/log_text_cleaner.h"

#include <QStringDecoder>

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "platform/thread_id.h"

#include <mutex>
#include <time.h>

std::atomic<bool> ProtocolLogOn{false};
TSyncEvent GlobalWakeEvent(false);

thread_local bool ThreadLogOpen = false;
thread_local TTextFile ThreadLog;
thread_local bool ThreadLogTried = false;
thread_local bool RunLogOpen = false;
thread_local TTextFile RunLog;
thread_local int64_t RunLogFlushedAt = 0;
thread_local TTextFile* ThreadRunLogFile = nullptr;
std::atomic<bool> RunLogTimingInfo{false};
std::atomic<bool> RunLogTimingDetails{false};

namespace {

// The base name is set by the GUI thread and read by every worker.
std::mutex& BaseNameLock() {
    static std::mutex lock;
    return lock;
}
QString& BaseName() {
    static QString name;
    return name;
}

struct ProtocolLogUnitStart {
    ProtocolLogUnitStart() {
        CheckpointA("ZQGlobal.ini");
        CheckpointA("ZQGlobal ini done");
    }
} const gProtocolLogUnitStart;

const char kHeading[] = "FTP Log for separate thread";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Creates the calling worker's protocol log; true when every step succeeded.
bool OpenThreadLog(const QString& base) {
    // An error left over from earlier I/O would otherwise be counted against this log by the check
    // at the end.
    IOResult();
    ThreadLog.Assign(base + QStringLiteral(".thread") + QString::number(CurrentThreadId()) + QStringLiteral(".log"));
    ThreadLog.CodePage = TTextFile::CP_UTF8;
    ThreadLog.Rewrite();
    ThreadLog.Write(QByteArrayView(kByteOrderMark));
    ThreadLog.Flush();
    ThreadLog.Writeln(QByteArrayView(kHeading));
    if (IOResult() == 0) return true;
    // A half-made log is not used again: close it rather than keep its descriptor.
    if (ThreadLog.IsOpen()) ThreadLog.Close();
    IOResult();
    return false;
}

}  // namespace

QString ProtocolLogBaseName() {
    std::lock_guard lock(BaseNameLock());
    return BaseName();
}

void SetProtocolLogBaseName(const QString& Name) {
    std::lock_guard lock(BaseNameLock());
    BaseName() = Name;
}

bool ThreadLogActive() {
    // An empty base name leaves ThreadLogTried false, so a thread that logs before the name is set
    // gets its try on a later call.
    if (ProtocolLogOn.load(std::memory_order_relaxed) && !IsGuiThread && !ThreadLogOpen && !ThreadLogTried) {
        const QString base = ProtocolLogBaseName();
        if (!base.isEmpty()) {
            ThreadLogOpen = OpenThreadLog(base);
            ThreadLogTried = true;
        }
    }
    const int pending = IOResult();
    return ThreadLogOpen && pending == 0;
}

void FlushThreadLog() {
    IOResult();
    if (RunLog.IsDiskFile() && RunLog.Mode == fmOutput) {
        RunLog.Close();
        RunLog.Append();
        RunLogOpen = IOResult() == 0 && RunLog.Mode == fmOutput;
    }
    // Stamped even when nothing was committed, so it tells when a flush was last asked for, not
    // that one succeeded.
    RunLogFlushedAt = int64_t(TickCount64());
}

uint64_t TickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // 12 s and 345678901 ns give 12000 + 345 = 12345; the fraction of a millisecond is cut off.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

namespace {
std::atomic<TParameterCleaner> gParameterCleaner{nullptr};
}  // namespace

void SetParameterCleaner(TParameterCleaner Cleaner) { gParameterCleaner = Cleaner; }

namespace {
std::atomic<TLogTextCleaner> gLogTextCleaner{nullptr};
}  // namespace

void SetLogTextCleaner(TLogTextCleaner Cleaner) { gLogTextCleaner = Cleaner; }

QByteArray LogBytesWithoutCredentials(QByteArrayView Line) {
    const TLogTextCleaner clean = gLogTextCleaner.load();
    if (!clean) return Line.toByteArray();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(Line);
    const bool isUtf8 = !utf8.hasError();
    // Latin-1 gives each byte one character, so a line that is not valid UTF-8 can still pass
    // through the cleaner as text and become bytes again.
    if (!isUtf8) text = QString::fromLatin1(Line);
    const QString shown = clean(text);
    if (shown == text) return Line.toByteArray();
    return isUtf8 ? shown.toUtf8() : shown.toLatin1();
}

QString ParameterForLog(const QString& Param) {
    const TParameterCleaner clean = gParameterCleaner.load();
    if (!clean) return Param;
    const qsizetype eq = Param.indexOf(u'=');
    // "/LEFT=abc" has its "=" at 5: "/LEFT=" is kept and only "abc" goes to the cleaner.
    if (Param.startsWith(u'/') && eq > 0) return Param.left(eq + 1) + clean(Param.mid(eq + 1));
    return clean(Param);
}
