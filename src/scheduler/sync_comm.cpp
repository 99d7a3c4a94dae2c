/*
 * Lets program instances talk through pipes. The senders of commands fill fields of one shared
 * record and leave the rest to QarnCommand, which sets the message code, picks the pipe and writes
 * the encoded record; they return false until CreateSyncPipeClient has made the record and the
 * client. A profile travels differently: it is exported to a temporary INI file, read back and
 * packed into a buffer for a pipe server or client. Scheduler notices and the profile list go to
 * an installed pipe end, and without one they are dropped.
 */
#include "scheduler/sync_comm.h"

#include "foundation/config_locations.h"
#include "foundation/date_format.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/message_helpers.h"
#include "foundation/settings_store.h"
#include "foundation/short_strings.h"
#include "platform/file_names.h"
#include "platform/named_mutex.h"
#include "platform/pipe_client.h"
#include "platform/pipe_server.h"
#include "profile/timer_log.h"
#include "scheduler/sync_pipe_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// True while SendRunUserProfile fills and sends the shared record, whose fields then hold values
// that do not match their names.
bool SharedRecordBusy = false;

namespace {

ISyncMainWindow* gWindow = nullptr;
TProfileIniExporter gExporter;
std::unique_ptr<TSyncCommRecord> gShared;
std::unique_ptr<TdmSyncPipeClient> gClient;

constexpr int kConnectWaitMs = 500;
constexpr int kWaitUntilSentSecs = 5000;
constexpr int kServerQueueWaitSecs = 5;

// Whether the process's command line holds nothing beyond the program.
bool startedWithoutParameters() {
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = cmdline.readAll();
    // Each argument in this file ends with a NUL, so the program alone gives one and "prog /X"
    // gives two. A file that cannot be opened counts as started with parameters.
    return all.count('\0') <= 1;
}

}  // namespace

ISyncMainWindow* SyncMainWindow() { return gWindow; }
void SetSyncMainWindow(ISyncMainWindow* Window) { gWindow = Window; }
void SetProfileIniExporter(TProfileIniExporter Exporter) { gExporter = std::move(Exporter); }

TSyncCommRecord* SharedSyncCommRecord() { return gShared.get(); }

// The process id takes the place of a window handle as the sender's mark in the record.
uint32_t SyncClientWndHandle() { return uint32_t(::getpid()); }

bool CreateSyncPipeClient() {
    // An existing record is reset by assignment, not replaced, so pointers handed out by
    // SharedSyncCommRecord stay valid across repeated calls.
    if (!gShared) gShared = std::make_unique<TSyncCommRecord>();
    *gShared = TSyncCommRecord();
    if (!gClient) gClient = std::make_unique<TdmSyncPipeClient>();
    return true;
}

TdmSyncPipeClient* dmSyncPipeClient() { return gClient.get(); }

// Pointers obtained earlier from dmSyncPipeClient or SharedSyncCommRecord dangle after this call;
// the command senders see the empty pointers and return false.
void FreeSyncPipeClient() {
    gClient.reset();
    gShared.reset();
    SharedRecordBusy = false;
}

bool StartSyncPipeClient() {
    if (gWindow && gWindow->NTServiceCapable()) return CreateSyncPipeClient();
    // applicationFilePath needs an application object, so without one the path comes from the link
    // to the running executable.
    const QString self = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    TimerLog(QStringLiteral("ERROR: REBUILD SOFTWARE (") + self + u')', 1);
    const bool withoutParameters = startedWithoutParameters();
    if (withoutParameters)
        ESCWarning(QStringLiteral(
                       "INSTALLATION ERROR\r\n\r\nThe software installation has not completed. You must reboot to "
                       "complete the installation.\r\n\r\nOnly the program's GUI is available until you reboot. You "
                       "cannot use the background or service scheduler, and the program may behave in unexpected "
                       "ways.\r\n\r\nTo avoid having to reboot in the future, use Task Manager to make sure that no "
                       "Quorvanta processes are running before installing the update."),
                   false);
    return false;
}

// PipeNo 1 selects Pipe2, 3 sends to both pipes, 4 tries Pipe1 and falls back to Pipe2, and other
// values mean Pipe1. True means that the write was accepted, for 3 by at least one pipe.
bool QarnCommand(TSyncCommMessages Msg, bool Connect, uint8_t PipeNo, bool WaitUntilSent) {
    // The /STOP switch lets a process without a service-capable main window send commands too.
    const bool allowed = (gWindow && gWindow->NTServiceCapable()) || ParamSwitchPresent(QStringLiteral("/STOP"), false);
    if (!allowed) return false;
    TdmSyncPipeClient* dm = gClient.get();
    if (!dm || !gShared) return false;
    if (PipeNo == 3) {
        // Both results are computed before they are combined; a direct || would skip the second
        // pipe once the first had succeeded.
        const bool main = QarnCommand(Msg, Connect, 0, WaitUntilSent);
        const bool secondary = QarnCommand(Msg, Connect, 1, WaitUntilSent);
        return main || secondary;
    }
    gShared->Msg = Msg;
    if (gWindow) gShared->ClientWndHandle = SyncClientWndHandle();
    TPipeClient& client = PipeNo == 1 ? dm->Pipe2() : dm->Pipe1();
    if (Connect && !client.Connected()) client.Connect(kConnectWaitMs);
    bool result = false;
    if (client.Connected()) {
        const QByteArray bytes = gShared->Encode();
        result = client.Write(bytes.constData(), int(bytes.size()));
    } else if (PipeNo == 4) {
        // Reached when Pipe1 has no connection. The fallback does not wait for the write queue,
        // whatever WaitUntilSent says.
        return QarnCommand(Msg, Connect, 1, false);
    }
    if (WaitUntilSent) client.WaitUntilWriteQueueEmpty(int64_t(kWaitUntilSentSecs) * 1000);
    return result;
}

bool SendUpdateProfileListWithINI(bool WaitUntilSent) {
    if (!gShared) return false;
    const QString location = SettingsIniPath();
    // The registry mark itself is sent here, whereas SendRunUserProfile sends an empty name for
    // registry settings.
    gShared->INIFileUTF8 = location == SettingsRegistryMark ? SettingsRegistryMark.toUtf8() : location.toUtf8();
    return QarnCommand(msgUpdateProfileListWithINI, true, 3, WaitUntilSent);
}

bool SendCancelProfile(const QByteArray& ProfileNameUTF8) {
    if (!gShared) return false;
    gShared->ParallelProgressProfileNameUTF8 = ProfileNameUTF8;
    return QarnCommand(msgCancelProfile, true, 0, false);
}

TUserEnvironment CurrentUserEnvironment() {
    TUserEnvironment env;
    env.UserName = fsname::Decode(qgetenv("USERNAME"));
    if (env.UserName.isEmpty()) env.UserName = fsname::Decode(qgetenv("USER"));
    env.Home = fsname::Decode(qgetenv("HOME"));
    if (env.Home.isEmpty()) env.Home = QDir::homePath();
    const TShellFolderKey folders = DesktopShellFolders(false);
    folders.Value(QStringLiteral("Local AppData"), env.LocalAppData);
    folders.Value(QStringLiteral("AppData"), env.AppData);
    return env;
}

// Needs Pipe1 to be connected already, since the command is sent with Connect false. The user's
// environment travels in fields named for other uses: the user name in progressTextUTF8, the home
// folder in updatedProfileUTF8, the two application data folders in LastRunReportUTF8 and
// NotifystatustxtUTF8, and the INI path in NotifyhinttxtUTF8. A receiver must read them in the
// same way.
bool SendRunUserProfile(const QByteArray& ProfileNameUTF8, int RandomDelayMinutes) {
    if (!gShared || !gClient || !gClient->Pipe1().Connected()) return false;
    SharedRecordBusy = true;
    TDateTime startAt = LocalNow();
    // TDateTime counts days, so a minute is 1/1440. bounded excludes its limit: a value of 30
    // delays by 0 to 29 whole minutes, and 1 gives no delay.
    if (RandomDelayMinutes >= 1) startAt += double(QRandomGenerator::global()->bounded(RandomDelayMinutes)) / 1440.0;
    const TUserEnvironment env = CurrentUserEnvironment();
    const QString location = SettingsIniPath();
    gShared->NextProfileStartsAt = startAt;
    gShared->ProfileToRunUTF8 = ProfileNameUTF8;
    gShared->progressTextUTF8 = env.UserName.toUtf8();
    gShared->updatedProfileUTF8 = env.Home.toUtf8();
    gShared->LastRunReportUTF8 = env.LocalAppData.toUtf8();
    gShared->NotifystatustxtUTF8 = env.AppData.toUtf8();
    gShared->NotifyhinttxtUTF8 = location == SettingsRegistryMark ? QByteArray() : location.toUtf8();
    const bool sent = QarnCommand(msgRunUserProfile, false, 0, false);
    SharedRecordBusy = false;
    return sent;
}

namespace {

// Reads the whole file behind Fd; false on any read error.
bool readAll(int Fd, QByteArray& Bytes) {
    struct stat info {};
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Bytes.clear();
    char chunk[65536];
    // An interrupted read is repeated, and a read of 0 bytes is the end of the file. The size
    // check follows the append, so Bytes can exceed MaxBufferLength by up to one chunk.
    for (;;) {
        const ssize_t got = ::read(Fd, chunk, sizeof(chunk));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        Bytes.append(chunk, got);
        // Past what any buffer can describe: no need to read on.
        if (Bytes.size() > MaxBufferLength) return true;
    }
}

}  // namespace

// The exporter writes to a path, not to memory, hence the detour through a file that is unlinked
// before the buffer is returned. An empty result covers every failure: registry settings, no
// exporter, no runtime folder, or an export that gave nothing.
QByteArray BuildProfileINIBuffer(const QByteArray& ProfileNameUTF8, const QByteArray& ExtraText) {
    if (SettingsIniPath() == SettingsRegistryMark || !gExporter) return {};
    const QString folder = NamedMutexFolder();
    if (folder.isEmpty()) return {};
    // A private file in the runtime folder: the export holds scrambled passwords.
    QString path;
    int fd = -1;
    // A name that is already taken leads to another try with a fresh time stamp and a suffix from
    // .1 to .99; any other error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const QString stamp = MakeValidFileName(FormatDateTime(QStringLiteral("yyyy-mm-dd hh.nn.ss.zzz"), LocalNow()), true);
        path = folder + QStringLiteral("qarnexport") + MakeValidFileName(QString::fromUtf8(ProfileNameUTF8), true) +
               u'.' + stamp + (attempt ? QStringLiteral(".%1").arg(attempt) : QString()) + QStringLiteral(".ini");
        // O_EXCL makes the call fail if the name exists, so the file is new and has owner-only
        // rights before the exporter writes passwords to it.
        fd = ::open(fsname::Encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return {};
    }
    if (fd < 0) return {};
    ::close(fd);
    const QByteArray encoded = fsname::Encode(path);
    QByteArray buffer;
    const int exported = gExporter(ProfileNameUTF8, path);
    if (exported >= 1) {
        const int in = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        QByteArray contents;
        if (in >= 0) {
            if (readAll(in, contents) && !contents.isEmpty())
                buffer = BuildSyncCommBuffer(QByteArray(ProfileBufferMarker), contents, ExtraText);
            ::close(in);
        }
    }
    ::unlink(encoded.constData());
    return buffer;
}

// An active server takes precedence, and the client is then not tried. True means that the profile
// itself was handed over; a notice sent in its place still returns false.
bool SendProfileINIThroughPipe(const QByteArray& ProfileNameUTF8, TPipeServer* Server, TPipeClient* Client,
                               const QByteArray& ExtraText) {
    if (SettingsIniPath() == SettingsRegistryMark) return false;
    const QByteArray buffer = BuildProfileINIBuffer(ProfileNameUTF8, ExtraText);
    if (Server && Server->Active()) {
        Server->WaitUntilWriteQueuesEmpty(kServerQueueWaitSecs);
        // Whatever has not gone out after the wait of up to five seconds is discarded, so the
        // profile does not queue behind old records.
        Server->ClearWriteQueues();
        if (!buffer.isEmpty()) return Server->Broadcast(buffer.constData(), int(buffer.size()));
        // The notice is a copy, so the shared record keeps its own NotifyAction.
        TSyncCommRecord notice = gShared ? *gShared : TSyncCommRecord();
        notice.NotifyAction = tsaCannotSendINI;
        const QByteArray bytes = notice.Encode();
        Server->Broadcast(bytes.constData(), int(bytes.size()));
        return false;
    }
    if (Client && Client->Connected() && !buffer.isEmpty()) return Client->Write(buffer.constData(), int(buffer.size()));
    return false;
}

TSchedulerActions SendSchedulerNotify(TSchedulerActions Action) {
    return SendSchedulerNotifyUTF8(Action, nullptr, nullptr, -1);
}

TSchedulerActions SendSchedulerNotifyW(TSchedulerActions Action, const QString& HintText, const QString& StatusText,
                                       int32_t TrayNotificationLevel) {
    // These texts live until the call returns, so a pipe end that needs them later must copy them.
    const QByteArray hint = HintText.toUtf8(), status = StatusText.toUtf8();
    return SendSchedulerNotifyUTF8(Action, &hint, &status, TrayNotificationLevel);
}

namespace {
ISchedulerPipeEnd* gPipeEnd = nullptr;
}  // namespace

void SetSchedulerPipeEnd(ISchedulerPipeEnd* End) { gPipeEnd = End; }
ISchedulerPipeEnd* SchedulerPipeEnd() { return gPipeEnd; }

// A null text pointer means that no text was given, which a pipe end can tell from an empty text.
// Action comes back unchanged whether or not a pipe end is installed.
TSchedulerActions SendSchedulerNotifyUTF8(TSchedulerActions Action, const QByteArray* HintUTF8,
                                          const QByteArray* StatusUTF8, int32_t TrayNotificationLevel) {
    if (gPipeEnd) gPipeEnd->SendNotify(Action, HintUTF8, StatusUTF8, TrayNotificationLevel);
    return Action;
}

void SendScheduledProfiles() {
    if (gPipeEnd) gPipeEnd->SendList();
}
