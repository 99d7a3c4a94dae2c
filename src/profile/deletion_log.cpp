/*
 * Appends audit lines to a shared file and keeps repeated lines out of the run log.
 * ConfigureDeletionLog stores the file name, the switch and the finished prefix under gConfigLock;
 * LogDeletion copies them out under that lock and does its file work under gDeletionSection alone,
 * so a blocked file does not hold up readers of the configuration. A version text set later
 * reaches the prefix only with the next ConfigureDeletionLog.
 */
#include "profile/deletion_log.h"

#include "profile/sync_profile_base.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/env_vars.h"
#include "foundation/protocol_log.h"
#include "foundation/system_info.h"

#include <QCoreApplication>
#include <QDateTime>
#include <mutex>

namespace {

std::mutex gConfigLock;
bool gEnabled = false;
QString gFileName;
QString gPrefix;
QString gVersion;
// Kept apart from gVersion so that an empty text set on purpose still replaces the application's
// version.
bool gVersionSet = false;

// Makes the threads of this process take turns at the file. It stays held through all attempts for
// a line, waits included.
TCriticalSection gDeletionSection;

struct TSectionGuard {
    explicit TSectionGuard(TCriticalSection& s) : Section(s) { EnterCriticalSectionTimed(Section, QStringLiteral("DeletionLog")); }
    ~TSectionGuard() { Section.unlock(); }
    TCriticalSection& Section;
};

// Does nothing when the calling thread has no open run log.
void ReportToRunLog(int Error, const QString& Line) {
    TTextFile* log = ThreadRunLogFile;
    if (log == nullptr || !log->IsOpen()) return;
    log->Writeln(QStringLiteral("Error ") + QString::number(Error) +
                 QStringLiteral(" logging the following deletion:\r\n") + Line);
    IOResult();
}

}  // namespace

QString ProgramVersionText() {
    std::lock_guard lock(gConfigLock);
    return gVersionSet ? gVersion : QCoreApplication::applicationVersion();
}

void SetProgramVersionText(const QString& Version) {
    std::lock_guard lock(gConfigLock);
    gVersion = Version;
    gVersionSet = true;
}

void ConfigureDeletionLog(const QString& FileName) {
    // Built before the lock is taken: ProgramVersionText locks gConfigLock itself, and a
    // std::mutex locked twice by one thread would deadlock.
    const QString prefix = LocalComputerName + QLatin1Char(',') + GetEnvVar(QStringLiteral("USERDOMAIN")) +
                           QLatin1Char('\\') + LocalUserName + QStringLiteral(",v") + ProgramVersionText() +
                           QLatin1Char(',');
    std::lock_guard lock(gConfigLock);
    gFileName = FileName;
    gEnabled = !FileName.isEmpty();
    gPrefix = prefix;
}

bool DeletionLogEnabled() {
    std::lock_guard lock(gConfigLock);
    return gEnabled;
}

QString DeletionLogFileName() {
    std::lock_guard lock(gConfigLock);
    return gFileName;
}

QString DeletionLogPrefix() {
    std::lock_guard lock(gConfigLock);
    return gPrefix;
}

void LogDeletion(const QString& txt) {
    QString fileName;
    QString prefix;
    {
        // Copied once, so reconfiguring or shutting down during the retries does not change where
        // this line goes.
        std::lock_guard lock(gConfigLock);
        if (!gEnabled) return;
        fileName = gFileName;
        prefix = gPrefix;
    }
    TSectionGuard guard(gDeletionSection);
    int lastError = 0;
    QString line;
    for (int attempt = 0; attempt < 40; ++attempt) {
        try {
            // Built anew for each attempt, so the line carries the time of the attempt that wrote
            // it.
            line = DateTimeToStr(LocalNow()) + QLatin1Char(',') + prefix + txt;
            int handle = -1;
            bool createFailed = false;
            if (OpenLogForAppending(fileName, handle, lastError, &createFailed)) {
                if (WriteAllAndClose(handle, line.toUtf8() + "\r\n")) return;
                // A line the file did not take counts as a failed attempt, never as written.
                lastError = 29;  // ERROR_WRITE_FAULT
            } else if (createFailed) {
                // A failed creation is not retried; it is reported at once, while other open
                // failures go on to the next attempt.
                ReportToRunLog(lastError, line);
                return;
            }
        } catch (...) {
            // An exception ends the attempt.
        }
        AntiFreezeMessageProcessor();
        ProfileUnitSleep(100);
        AntiFreezeMessageProcessor();
    }
    ReportToRunLog(lastError, line);
}

void LogLn(tSyncProfileBase& Profile, const QByteArray& s) {
    if (s == Profile.PrevLogStr) return;
    if (TTextFile* log = ThreadRunLogFile; log != nullptr && log->IsOpen()) {
        log->Writeln(QByteArrayView(s));
        IOResult();
    }
    Profile.PrevLogStr = s;
}

void FinalizeDeletionLog() {
    std::lock_guard lock(gConfigLock);
    gEnabled = false;
    gFileName.clear();
    gPrefix.clear();
}
