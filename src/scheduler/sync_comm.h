// The window program's side of the scheduler pipes: the one shared record through which every
// command goes out and into which every received record is read, the command sender
// (QarnCommand), the profile-buffer sender (SendProfileINIThroughPipe), the fillers of the
// commands that carry fields, and the scheduler end's notification senders (which do nothing in
// the window program).
//
// The window and its scheduler object are reached through ISyncMainWindow; the export of one
// profile into an INI file through the installed TProfileIniExporter.
//
// Threads: everything here runs on the GUI thread.
// Failure contract: nothing raises; a command or buffer that cannot be sent answers false.
#pragma once

#include "scheduler/sync_comm_records.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class TPipeServer;
class TPipeClient;
class TdmSyncPipeClient;

// The window's scheduler object as the pipe client sees it.
class ISyncScheduler {
public:
    virtual ~ISyncScheduler() = default;
    // Shows a notification; texts are 8-bit strings holding UTF-8.
    virtual void NotifySchedulerStateUTF8(bool Internal, TSchedulerActions Action, const QByteArray& HintTxtUTF8,
                                          const QByteArray& StatusTxtUTF8) = 0;
    // The scheduled-profile list the scheduler grid shows.
    virtual std::vector<TScheduledProfile>& SchedProfiles() = 0;
};

// The main window as the scheduler pipes see it.
class ISyncMainWindow {
public:
    virtual ~ISyncMainWindow() = default;
    virtual bool NTServiceCapable() const = 0;
    virtual bool UseInternalScheduler() const = 0;
    // None while the window has no scheduler object.
    virtual ISyncScheduler* Scheduler() = 0;
    // Whether "/GUITIMING" timing lines are written, and the writer of one line.
    virtual bool GUITiming() const = 0;
    virtual void GUITimingLog(const QByteArray& Line) = 0;
};

// The window that exists now; none outside the window program.
ISyncMainWindow* SyncMainWindow();
void SetSyncMainWindow(ISyncMainWindow* Window);

// Exports the profile named ProfileNameUTF8 into the file FileName in the settings INI form and
// answers how many profiles it exported.
using TProfileIniExporter = std::function<int(const QByteArray& ProfileNameUTF8, const QString& FileName)>;
void SetProfileIniExporter(TProfileIniExporter Exporter);

// The shared record; exists from the first CreateSyncPipeClient on.
TSyncCommRecord* SharedSyncCommRecord();
// Set while a sender fills several fields; received messages are dropped meanwhile.
extern bool SharedRecordBusy;

// The identity every command carries as ClientWndHandle: this process's id.
uint32_t SyncClientWndHandle();

// Zero-fills the shared record (making it first) and makes the pipe client; true.
bool CreateSyncPipeClient();
// The pipe client; none before CreateSyncPipeClient.
TdmSyncPipeClient* dmSyncPipeClient();
// Frees the pipe client and the shared record (the program's end, and tests).
void FreeSyncPipeClient();
// CreateSyncPipeClient for a service-capable installation; otherwise logs
// "ERROR: REBUILD SOFTWARE (<program>)", warns when started without parameters, and answers false.
bool StartSyncPipeClient();

// Sends the shared record with Msg. PipeNo 0 main pipe, 1 secondary, 3 both, 4 main or else
// the secondary one.
bool QarnCommand(TSyncCommMessages Msg, bool Connect, uint8_t PipeNo, bool WaitUntilSent);

// msgUpdateProfileListWithINI over both pipes, with the settings location in INIFileUTF8.
bool SendUpdateProfileListWithINI(bool WaitUntilSent);
// msgCancelProfile for one profile over the main pipe.
bool SendCancelProfile(const QByteArray& ProfileNameUTF8);
// msgRunUserProfile over the main pipe for a start-up profile, with this user's environment.
// RandomDelayMinutes 1 or more puts the start a random whole number of minutes below it ahead.
bool SendRunUserProfile(const QByteArray& ProfileNameUTF8, int RandomDelayMinutes);

// The environment msgRunUserProfile carries: login name, home, data and config folders.
struct TUserEnvironment {
    QString UserName, Home, LocalAppData, AppData;
};
TUserEnvironment CurrentUserEnvironment();

// Builds the profile buffer of one profile: the profile exported into a private file of the
// runtime folder, read back, and removed. Empty when it cannot be built.
QByteArray BuildProfileINIBuffer(const QByteArray& ProfileNameUTF8, const QByteArray& ExtraText);
// Sends that buffer to all clients of an active Server (or tsaCannotSendINI when it cannot be
// built) or to a connected Client. True when the buffer was handed over.
bool SendProfileINIThroughPipe(const QByteArray& ProfileNameUTF8, TPipeServer* Server, TPipeClient* Client,
                               const QByteArray& ExtraText);

// The scheduler end of the pipes, when this process is one (the companion's background scheduler
// or service): it sends what the senders below are given. None in the window program.
class ISchedulerPipeEnd {
public:
    virtual ~ISchedulerPipeEnd() = default;
    virtual void SendNotify(TSchedulerActions Action, const QByteArray* HintUTF8, const QByteArray* StatusUTF8,
                            int32_t TrayNotificationLevel) = 0;
    virtual void SendList() = 0;
};
void SetSchedulerPipeEnd(ISchedulerPipeEnd* End);
ISchedulerPipeEnd* SchedulerPipeEnd();

// The scheduler end's notification senders: nothing to send in the window program.
TSchedulerActions SendSchedulerNotify(TSchedulerActions Action);
TSchedulerActions SendSchedulerNotifyW(TSchedulerActions Action, const QString& HintText, const QString& StatusText,
                                       int32_t TrayNotificationLevel);
TSchedulerActions SendSchedulerNotifyUTF8(TSchedulerActions Action, const QByteArray* HintUTF8,
                                          const QByteArray* StatusUTF8, int32_t TrayNotificationLevel);
void SendScheduledProfiles();
