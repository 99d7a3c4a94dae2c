// The two pipe clients of the monitoring window. TdmSyncMonitoringPipeClient talks to another
// computer's external scheduler over its main or secondary pipe (lists, notifications, buffers,
// commands); TdmSyncMonitoringMultiComPipeClient talks to that computer's inter-instance hub over
// "QuorvantaMultiComPipe" (subscribe, start and stop profiles, progress). Both hand everything
// they receive to the monitoring window (IMonitoringNotify) on the GUI thread.
//
// Threads: made, used and freed on the GUI thread, except that the window's connection threads
// set the names of a pipe client they hold Busy, connect it and send its first list request.
// Failure contract: nothing raises; a command that cannot be sent answers false.
#pragma once

#include "foundation/multi_com_record.h"
#include "scheduler/sync_comm_records.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class TPipeClient;
class TdmSyncMonitoringPipeClient;
class TdmSyncMonitoringMultiComPipeClient;

// The monitoring window as its clients report to it; every call comes on the GUI thread.
class IMonitoringNotify {
public:
    virtual ~IMonitoringNotify() = default;
    virtual void Notify(TdmSyncMonitoringPipeClient* Sender, TSchedulerActions Action, uint32_t Pipe,
                        const QByteArray& StatusTxtUTF8, const QByteArray& HintTxtUTF8) = 0;
    virtual void NotifyDisconnect(TdmSyncMonitoringPipeClient* Sender, uint32_t Pipe) = 0;
    virtual void NotifyMultiComMsg(TdmSyncMonitoringMultiComPipeClient* Sender, const TMultiComRecord& Rec,
                                   uint32_t Pipe) = 0;
    virtual void NotifyMultiComDisconnection(TdmSyncMonitoringMultiComPipeClient* Sender, uint32_t Pipe) = 0;
};

// The monitoring window that exists now; none while it is closed or not made.
IMonitoringNotify* MonitoringWindow();
void SetMonitoringWindow(IMonitoringNotify* Window);

class TdmSyncMonitoringPipeClient {
public:
    TdmSyncMonitoringPipeClient();
    // Disconnects without waiting.
    virtual ~TdmSyncMonitoringPipeClient();
    TdmSyncMonitoringPipeClient(const TdmSyncMonitoringPipeClient&) = delete;
    TdmSyncMonitoringPipeClient& operator=(const TdmSyncMonitoringPipeClient&) = delete;

    // The connection to one computer. Names change only while not connected.
    virtual void SetServerAndPipe(const QString& ServerName, const QString& PipeName);
    virtual QString ServerName() const;
    virtual bool Connect(int WaitMs);
    virtual bool Connected() const;
    // The handle of the current (or last) connection; 0 before the first.
    virtual uint32_t PipeHandle() const;
    // Sends the queued messages for up to LimitMs milliseconds; true when all went.
    virtual bool WaitUntilWriteQueueEmpty(int64_t LimitMs);
    // Disconnects without waiting when connected.
    virtual void DisconnectPipes();
    // Sends SyncCommRecord with Msg (and this program's ClientWndHandle), connecting first with a
    // wait of 500 ms when AutoConnect is set. False without the main window or when not connected.
    virtual bool QarnCommand(TSyncCommMessages theMsg, bool AutoConnect);
    // Queues a whole buffer (a profile buffer) on the connection; false when not connected.
    virtual bool WriteBuffer(const QByteArray& Bytes);

    TPipeClient* Pipe1() { return FPipe1.get(); }

    void Pipe1PipeMessage(TPipeClient* Sender, QIODevice& Stream);
    void Pipe1PipeDisconnect(TPipeClient* Sender);

    // The record received last and the command to send next; guarded by RecordLock.
    TSyncCommRecord SyncCommRecord;
    std::mutex RecordLock;
    std::vector<TScheduledProfile260> SchedProfiles260;
    std::vector<TScheduledProfile> SchedProfiles;
    QByteArray Buffer;
    std::atomic<bool> Busy{false};
    std::atomic<bool> Available{false};
    TDateTime ConnectedSince = 0;
    std::atomic<int32_t> GotStatus{0};

protected:
    // Lets a stand-in client answer through the same receive path.
    void Receive(const QByteArray& Message, uint32_t Pipe);

private:
    std::unique_ptr<QObject> FContext;
    std::unique_ptr<TPipeClient> FPipe1;
};

class TdmSyncMonitoringMultiComPipeClient {
public:
    TdmSyncMonitoringMultiComPipeClient();
    virtual ~TdmSyncMonitoringMultiComPipeClient();
    TdmSyncMonitoringMultiComPipeClient(const TdmSyncMonitoringMultiComPipeClient&) = delete;
    TdmSyncMonitoringMultiComPipeClient& operator=(const TdmSyncMonitoringMultiComPipeClient&) = delete;

    TPipeClient& MultiPipeClient() { return *FClient; }
    void DisconnectPipes();
    // A zero-filled record with Command, the profile's name (UTF-8, at most 255 bytes) and
    // ManualStart; connects first with 500 ms when AutoConnect is set. False when not connected.
    bool QarnCommand(TMultiComCommands theMsg, bool AutoConnect, const QString& ProfileName);

    void MultiPipeClientPipeMessage(TPipeClient* Sender, QIODevice& Stream);
    void MultiPipeClientPipeDisconnect(TPipeClient* Sender);

    int32_t ComputerNum = -1;

private:
    std::unique_ptr<QObject> FContext;
    std::unique_ptr<TPipeClient> FClient;
};
