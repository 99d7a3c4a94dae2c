#include "profile/timer_log.h"

#include "profile/deletion_log.h"
#include "profile/profile_unit_settings.h"

#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/date_format.h"
#include "foundation/folders.h"
#include "foundation/protocol_log.h"
#include "foundation/zq_thread.h"
#include "platform/file_api.h"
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
    AntiFreezeNowAndThen(int64_t(TickCount64()));
}

void AntiFreezeNowAndThen(int64_t NowMs) {
    if (!IsGuiThread) return;
    // A hundred times a second keeps windows lively and spares each file the hand-over.
    static int64_t lastPumped = 0;
    if (lastPumped != 0 && NowMs - lastPumped < 10) return;
    lastPumped = NowMs;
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
std::mutex gTimerConfigLock;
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
    std::lock_guard lock(gTimerConfigLock);
    return gTimerLogFileName;
}

QByteArray RoleSnapshot() {
    std::lock_guard lock(gTimerConfigLock);
    return gRoleLabel;
}

QByteArray Right6(uint32_t Value) { return QByteArray::number(Value).rightJustified(6, ' '); }

QByteArray DateTimeTextA(TDateTime t) { return DateTimeToStr(t).toUtf8(); }

// A line's text with its control characters written as escapes ("\r", "\n", "\t", "\x1B"), and
// the line breaks of Unicode (NEL, LS, PS) as "\u0085", "\u2028", "\u2029": a profile name or a
// message from a pipe can never break the line it stands in or start one that looks like the
// program's own.
QByteArray OneLine(const QByteArray& Text) {
    QByteArray out;
    out.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const uchar c = uchar(Text.at(i));
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        else if (c == 0xC2 && i + 1 < Text.size() && uchar(Text.at(i + 1)) == 0x85) {
            out += "\\u0085";
            ++i;
        } else if (c == 0xE2 && i + 2 < Text.size() && uchar(Text.at(i + 1)) == 0x80 &&
                   (uchar(Text.at(i + 2)) == 0xA8 || uchar(Text.at(i + 2)) == 0xA9)) {
            out += uchar(Text.at(i + 2)) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += char(c);
        }
    }
    return out;
}

void AppendPending(const QByteArray& Text) {
    std::lock_guard lock(gPendingLock);
    gPendingText += Text;
}

}  // namespace

bool OpenLogForAppending(const QString& FileName, int& Handle, int& ErrorCode, bool* CreateFailed) {
    if (CreateFailed) *CreateFailed = false;
    Handle = -1;
    ErrorCode = 0;
    if (fsname::Encode(FileName).isEmpty()) {
        ErrorCode = 2;
        return false;
    }
    // The log lies in a folder others may write to (a shared log folder, /tmp): a link planted in
    // its place must never send the lines into a file the link names, so the file is opened (or
    // made, never truncated) through the platform's open, which follows no final link when it may
    // create. Whoever asks the thread's last OS error after a log line finds it unchanged.
    const int64_t keptError = GetLastOSError();
    const auto openOrCreate = [&]() -> int {
        const intptr_t h =
            fileapi::Open(FileName, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        return h == INVALID_HANDLE_VALUE ? -1 : int(h);
    };
    int fd = openOrCreate();
    if (fd < 0) {
        const int64_t err = GetLastOSError();
        if (err != 2 && err != 3) {
            ErrorCode = int(err);
            SetLastOSError(keptError);
            return false;
        }
        // Error 2 or 3: make the folder, then create the file.
        const QString folder = QFileInfo(FileName).path();
        if (!MakeSurePathExists(folder)) {
            ErrorCode = LastPathCreationError != 0 ? LastPathCreationError : 3;
            if (CreateFailed) *CreateFailed = true;
            SetLastOSError(keptError);
            return false;
        }
        fd = openOrCreate();
        if (fd < 0) {
            ErrorCode = int(GetLastOSError());
            if (CreateFailed) *CreateFailed = true;
            SetLastOSError(keptError);
            return false;
        }
    }
    SetLastOSError(keptError);
    // Every writer appends at the end as it is then, and waits for the disk as usual.
    ::fcntl(fd, F_SETFL, (::fcntl(fd, F_GETFL) | O_APPEND) & ~O_NONBLOCK);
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
    std::lock_guard lock(gTimerConfigLock);
    return gTimerLogEnabled;
}

QString TimerLogFileName() { return FileNameSnapshot(); }

void ConfigureTimerLog(const QString& FileName, int Level) {
    std::lock_guard lock(gTimerConfigLock);
    gTimerLogFileName = FileName;
    TimerLogLevel = Level;
    gTimerLogEnabled = Level > 0 && !FileName.isEmpty();
}

QByteArray ProcessRoleLabel() { return RoleSnapshot(); }

void SetProcessRoleLabel(const QByteArray& Label) {
    std::lock_guard lock(gTimerConfigLock);
    gRoleLabel = Label;
}

uint32_t MainThreadId() { return gMainThreadId; }
TDateTime ProgramStartTime() { return gProgramStartTime; }

QByteArray TimerLogPendingText() {
    std::lock_guard lock(gPendingLock);
    return gPendingText;
}

void SetLoggedCommandLine(const QStringList& Params) {
    std::lock_guard lock(gTimerConfigLock);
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
    // A leading line end is the caller's blank line before its own; any other stays in the line,
    // escaped.
    const bool blankLineFirst = Text.startsWith("\r\n");
    const QByteArray text = OneLine(blankLineFirst ? Text.mid(2) : Text);
    if (!gTimerFileLock.try_lock()) {
        AppendPending("S*" + role + Right6(threadId) + "/" + Right6(mainId) + "/" +
                      DateTimeTextA(gProgramStartTime) + " " + text + "\r\n");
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
                if (blankLineFirst) out += "\r\n";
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
    if (!written) AppendPending("S*" + role + Right6(threadId) + "/" + Right6(mainId) + text + "\r\n");
    gTimerFileLock.unlock();
}

void LogCommandLine(const QString& Origin) {
    if (TimerLogLevel <= 0) return;
    TimerLog(QStringLiteral("\r\n") + DateTimeToStr(LocalNow()) + QStringLiteral(" Command line logged from ") +
                 Origin + QStringLiteral(", running since ") + DateTimeToStr(gProgramStartTime),
             1);
    QStringList params;
    {
        std::lock_guard lock(gTimerConfigLock);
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
        std::lock_guard lock(gTimerConfigLock);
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
