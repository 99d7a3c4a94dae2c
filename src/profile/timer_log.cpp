#include "profile/timer_log.h"

#include "profile/deletion_log.h"
#include "profile/profile_unit_settings.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_format.h"
#include "foundation/folders.h"
#include "foundation/zq_thread.h"
#include "platform/os_error.h"
#include "platform/thread_id.h"
#include "platform/file_names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

thread_local bool NoMessageProcessing = false;

void AntiFreezeMessageProcessor() {
    if (!IsGuiThread) return;
    const int64_t keptError = GetLastOSError();
    CheckSynchronizeQueue(0);
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    SetLastOSError(keptError);
}

void AntiFreezeNowAndThen() {
    if (!IsGuiThread) return;
    // A hundred times a second keeps windows lively and spares each file the hand-over.
    static int64_t lastPumped = 0;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (lastPumped != 0 && now - lastPumped < 10) return;
    lastPumped = now;
    AntiFreezeMessageProcessor();
}

namespace {

std::atomic<TProfileUnitSleep> gSleep{nullptr};

}  // namespace

void SetProfileUnitSleep(TProfileUnitSleep Sleep) { gSleep = Sleep; }

void ProfileUnitSleep(int Milliseconds) {
    if (TProfileUnitSleep sleep = gSleep.load()) {
        sleep(Milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void EnterCriticalSectionTimed(TCriticalSection& Section, const QString& Name) {
    Q_UNUSED(Name);
    if (IsGuiThread && !NoMessageProcessing) {
        while (!Section.try_lock()) {
            AntiFreezeMessageProcessor();
            ProfileUnitSleep(10);
        }
        return;
    }
    Section.lock();
}

// ---- Timer log

std::atomic<int> TimerLogLevel{0};

namespace {

// The configuration, written at start-up; guarded for the readers of other threads.
std::mutex gConfigLock;
QString gTimerLogFileName;
bool gTimerLogEnabled = false;
QByteArray gRoleLabel;
QStringList gCommandLine;
bool gCommandLineSet = false;

std::atomic<uint32_t> gMainThreadId{0};
std::atomic<double> gProgramStartTime{0.0};

// The mark that the command line has been logged, for which main thread.
std::mutex gCommandLineMarkLock;
bool gCommandLineLogged = false;
uint32_t gCommandLineLoggedFor = 0;

// The file lock (never waited for) and the pending-text lock.
TCriticalSection gTimerFileLock;
std::mutex gPendingLock;
QByteArray gPendingText;

QString FileNameSnapshot() {
    std::lock_guard lock(gConfigLock);
    return gTimerLogFileName;
}

QByteArray RoleSnapshot() {
    std::lock_guard lock(gConfigLock);
    return gRoleLabel;
}

QByteArray Right6(uint32_t Value) { return QByteArray::number(Value).rightJustified(6, ' '); }

QByteArray DateTimeTextA(TDateTime t) { return DateTimeToStr(t).toUtf8(); }

void AppendPending(const QByteArray& Text) {
    std::lock_guard lock(gPendingLock);
    gPendingText += Text;
}

}  // namespace

bool OpenLogForAppending(const QString& FileName, int& Handle, int& ErrorCode, bool* CreateFailed) {
    if (CreateFailed) *CreateFailed = false;
    Handle = -1;
    ErrorCode = 0;
    const QByteArray path = fsname::Encode(FileName);
    if (path.isEmpty()) {
        ErrorCode = 2;
        return false;
    }
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR) {
            ErrorCode = int(WindowsErrorFromErrno(err));
            return false;
        }
        // Error 2 or 3: make the folder and create the file, never truncating one that another
        // writer created in the meantime.
        const QString folder = QFileInfo(FileName).path();
        if (!MakeSurePathExists(folder)) {
            ErrorCode = LastPathCreationError != 0 ? LastPathCreationError : 3;
            if (CreateFailed) *CreateFailed = true;
            return false;
        }
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            ErrorCode = int(WindowsErrorFromErrno(errno));
            if (CreateFailed) *CreateFailed = true;
            return false;
        }
    }
    // Others are denied writing while the file is open: an exclusive advisory lock that the other
    // writers of the program take as well; a busy file is a sharing violation.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        ErrorCode = err == EWOULDBLOCK ? 32 : int(WindowsErrorFromErrno(err));
        return false;
    }
    Handle = fd;
    return true;
}

bool WriteAllAndClose(int Handle, const QByteArray& Bytes) {
    qsizetype done = 0;
    bool ok = true;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Handle, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += n;
    }
    ::flock(Handle, LOCK_UN);
    if (::close(Handle) != 0) ok = false;
    return ok;
}

bool TimerLogEnabled() {
    std::lock_guard lock(gConfigLock);
    return gTimerLogEnabled;
}

QString TimerLogFileName() { return FileNameSnapshot(); }

void ConfigureTimerLog(const QString& FileName, int Level) {
    std::lock_guard lock(gConfigLock);
    gTimerLogFileName = FileName;
    TimerLogLevel = Level;
    gTimerLogEnabled = Level > 0 && !FileName.isEmpty();
}

QByteArray ProcessRoleLabel() { return RoleSnapshot(); }

void SetProcessRoleLabel(const QByteArray& Label) {
    std::lock_guard lock(gConfigLock);
    gRoleLabel = Label;
}

uint32_t MainThreadId() { return gMainThreadId; }
TDateTime ProgramStartTime() { return gProgramStartTime; }

QByteArray TimerLogPendingText() {
    std::lock_guard lock(gPendingLock);
    return gPendingText;
}

void SetLoggedCommandLine(const QStringList& Params) {
    std::lock_guard lock(gConfigLock);
    gCommandLine = Params;
    gCommandLineSet = true;
}

void TimerLog(const QString& Text, uint8_t Level) { TimerLogAnsi(Text.toUtf8(), Level); }

void TimerLogAnsi(const QByteArray& Text, uint8_t Level) {
    Q_UNUSED(Level);
    if (DebugCheckpoints.load(std::memory_order_relaxed)) CheckpointA(Text);
    if (!TimerLogEnabled()) return;

    const uint32_t mainId = gMainThreadId;
    bool logCommandLine = false;
    {
        std::lock_guard lock(gCommandLineMarkLock);
        if (!gCommandLineLogged || gCommandLineLoggedFor != mainId) {
            gCommandLineLogged = true;
            gCommandLineLoggedFor = mainId;
            logCommandLine = true;
        }
    }
    if (logCommandLine) LogCommandLine(QStringLiteral("TimerLog"));

    const QByteArray role = RoleSnapshot();
    const uint32_t threadId = CurrentThreadId();
    if (!gTimerFileLock.try_lock()) {
        AppendPending("S*" + role + Right6(threadId) + "/" + Right6(mainId) + "/" +
                      DateTimeTextA(gProgramStartTime) + " " + Text + "\r\n");
        return;
    }
    const QString fileName = FileNameSnapshot();
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
        int handle = -1;
        int error = 0;
        if (OpenLogForAppending(fileName, handle, error)) {
            try {
                QByteArray out;
                QByteArray text = Text;
                if (text.startsWith("\r\n")) {
                    out += "\r\n";
                    text.remove(0, 2);
                }
                {
                    // Taken inside the file lock; the pending text is cleared only once it is
                    // handed to the file, so a failing write keeps it for the next line.
                    std::lock_guard lock(gPendingLock);
                    out += gPendingText;
                    out += "G " + role + Right6(threadId) + "/" + Right6(mainId) + " " + text + "\r\n";
                    if (WriteAllAndClose(handle, out)) gPendingText.clear();
                }
            } catch (...) {
                // Input/output errors and exceptions while writing are swallowed.
            }
            written = true;
        } else {
            ProfileUnitSleep(100);
        }
    }
    if (!written) AppendPending("S*" + role + Right6(threadId) + "/" + Right6(mainId) + Text + "\r\n");
    gTimerFileLock.unlock();
}

void LogCommandLine(const QString& Origin) {
    if (TimerLogLevel <= 0) return;
    TimerLog(QStringLiteral("\r\n") + DateTimeToStr(LocalNow()) + QStringLiteral(" Command line logged from ") +
                 Origin + QStringLiteral(", running since ") + DateTimeToStr(gProgramStartTime),
             1);
    QStringList params;
    {
        std::lock_guard lock(gConfigLock);
        params = gCommandLineSet ? gCommandLine : QCoreApplication::arguments();
    }
    QString line = DateTimeToStr(LocalNow());
    for (const QString& param : params) line += QLatin1Char(' ') + param;
    TimerLog(line, 1);
    Checkpoint(line);
}

void InitializeProfileUnit() {
    std::srand(unsigned(std::time(nullptr)) ^ CurrentThreadId());
    gMainThreadId = CurrentThreadId();
    gProgramStartTime = LocalNow();
    std::lock_guard lock(gCommandLineMarkLock);
    gCommandLineLogged = false;
    gCommandLineLoggedFor = 0;
}

void FinalizeProfileUnit() {
    FinalizeDeletionLog();
    {
        std::lock_guard lock(gConfigLock);
        gTimerLogEnabled = false;
        gTimerLogFileName.clear();
        gRoleLabel.clear();
        TimerLogLevel = 0;
    }
    {
        std::lock_guard lock(gPendingLock);
        gPendingText.clear();
    }
    FinalizeProfileSettings();
}
