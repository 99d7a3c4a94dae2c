/*
 * Carries data between the monitoring window and remote schedulers over two kinds of pipe client.
 * Incoming messages are announced by the pipe, fetched by a call queued to the GUI thread, split
 * into parts and handed to the registered window; without a window they are dropped. Outgoing
 * commands are encoded into a record and written directly by the calling thread. Each client owns
 * a context object that ties its queued calls to its own lifetime.
 */
#include "scheduler/monitoring_pipe_clients.h"

#include "platform/pipe_client.h"
#include "scheduler/sync_comm.h"

#include <QCoreApplication>
#include <QObject>

namespace {

// Not owned. Whoever registers a window must set this back to nullptr before the window goes,
// because handlers call through it.
IMonitoringNotify* gMonitoringWindow = nullptr;

bool applicationRunning() { return QCoreApplication::instance() && !QCoreApplication::closingDown(); }

// Hands the client's messages and its end to the GUI thread, in the order they happened.
void wireToGuiThread(TPipeClient& Client, QObject* Context, std::function<void(TPipeClient*, QIODevice&)> OnMessage,
                     std::function<void(TPipeClient*)> OnEnd) {
    // The queued calls hold this plain pointer. That works because Context is their receiver and
    // is destroyed before the pipe client is gone, which discards calls not yet run.
    TPipeClient* client = &Client;
    Client.OnPipeMessage = [OnMessage](TPipeClient* Sender, int, QIODevice& Stream) { OnMessage(Sender, Stream); };
    Client.OnMessageWaiting = [client, Context] {
        QMetaObject::invokeMethod(Context, [client] { client->DeliverMessages(); }, Qt::QueuedConnection);
    };
    Client.OnPipeDisconnect = [client, Context, OnEnd] {
        QMetaObject::invokeMethod(
            Context,
            [client, OnEnd] {
                // Messages still waiting are delivered before the end is reported, so the window
                // gets the last list or status while it still knows the connection.
                client->DeliverMessages();
                OnEnd(client);
            },
            Qt::QueuedConnection);
    };
}

QObject* guiContext() {
    // It has no parent, because Qt cannot move an object that has one to another thread. The
    // caller takes ownership.
    auto* context = new QObject;
    // A client made on a connection thread still delivers on the GUI thread.
    if (QCoreApplication::instance() && context->thread() != QCoreApplication::instance()->thread())
        context->moveToThread(QCoreApplication::instance()->thread());
    return context;
}

}  // namespace

IMonitoringNotify* MonitoringWindow() { return gMonitoringWindow; }
void SetMonitoringWindow(IMonitoringNotify* Window) { gMonitoringWindow = Window; }

// ---- the scheduler pipe client

TdmSyncMonitoringPipeClient::TdmSyncMonitoringPipeClient()
    : FContext(guiContext()), FPipe1(std::make_unique<TPipeClient>()) {
    FPipe1->SetPipeName(QString::fromLatin1(MainPipeName));
    wireToGuiThread(
        *FPipe1, FContext.get(), [this](TPipeClient* Sender, QIODevice& Stream) { Pipe1PipeMessage(Sender, Stream); },
        [this](TPipeClient* Sender) { Pipe1PipeDisconnect(Sender); });
}

TdmSyncMonitoringPipeClient::~TdmSyncMonitoringPipeClient() {
    // Disconnecting comes first, while the context still exists, because the disconnect handler
    // may queue a call to it.
    FPipe1->Disconnect(false);
    // Events still queued for this client die with its context.
    FContext.reset();
}

void TdmSyncMonitoringPipeClient::SetServerAndPipe(const QString& ServerName, const QString& PipeName) {
    FPipe1->SetServerName(ServerName);
    FPipe1->SetPipeName(PipeName);
}

QString TdmSyncMonitoringPipeClient::ServerName() const { return FPipe1->ServerName(); }
bool TdmSyncMonitoringPipeClient::Connect(int WaitMs) { return FPipe1->Connect(WaitMs); }
bool TdmSyncMonitoringPipeClient::Connected() const { return FPipe1->Connected(); }
uint32_t TdmSyncMonitoringPipeClient::PipeHandle() const { return FPipe1->Pipe(); }
bool TdmSyncMonitoringPipeClient::WaitUntilWriteQueueEmpty(int64_t LimitMs) {
    return FPipe1->WaitUntilWriteQueueEmpty(LimitMs);
}

void TdmSyncMonitoringPipeClient::DisconnectPipes() {
    if (FPipe1->Connected()) FPipe1->Disconnect(false);
}

// Sends the shared record with this command. The result is false without a main window or a
// connection; AutoConnect allows one attempt of up to 500 ms.
bool TdmSyncMonitoringPipeClient::QarnCommand(TSyncCommMessages theMsg, bool AutoConnect) {
    if (!SyncMainWindow()) return false;
    QByteArray bytes;
    {
        std::lock_guard lock(RecordLock);
        // Only these two fields are set here. The others go out as they stand, and Receive
        // replaces the whole record when one arrives, so values meant for a command must be set
        // shortly before it.
        SyncCommRecord.Msg = theMsg;
        SyncCommRecord.ClientWndHandle = SyncClientWndHandle();
        // Encoding under the lock gives a consistent copy; connecting and writing then happen
        // without it, so a slow pipe does not block other users of the record.
        bytes = SyncCommRecord.Encode();
    }
    if (AutoConnect && !Connected()) Connect(500);
    if (!Connected()) return false;
    return FPipe1->Write(bytes.constData(), bytes.size());
}

bool TdmSyncMonitoringPipeClient::WriteBuffer(const QByteArray& Bytes) {
    if (!Connected()) return false;
    return FPipe1->Write(Bytes.constData(), Bytes.size());
}

void TdmSyncMonitoringPipeClient::Pipe1PipeMessage(TPipeClient* Sender, QIODevice& Stream) {
    Receive(Stream.readAll(), Sender ? Sender->Pipe() : PipeHandle());
}

// Handles the parts of one message in their order. While SharedRecordBusy is set, the whole
// message is dropped, not kept for later.
void TdmSyncMonitoringPipeClient::Receive(const QByteArray& Message, uint32_t Pipe) {
    if (!applicationRunning() || !MonitoringWindow() || SharedRecordBusy) return;
    for (TSyncCommPart& part : SplitSyncCommMessage(Message, true, SchedProfiles)) {
        // A handler may close the window meanwhile.
        IMonitoringNotify* window = MonitoringWindow();
        if (!window) return;
        switch (part.Kind) {
        case TSyncCommPart::Record: {
            QByteArray status, hint;
            TSchedulerActions action;
            {
                std::lock_guard lock(RecordLock);
                SyncCommRecord = part.Rec;
                // These copies let Notify run after the lock is released, so a handler can call
                // QarnCommand, which takes the same lock.
                status = SyncCommRecord.NotifystatustxtUTF8;
                hint = SyncCommRecord.NotifyhinttxtUTF8;
                action = SyncCommRecord.NotifyAction;
            }
            window->Notify(this, action, Pipe, status, hint);
            break;
        }
        case TSyncCommPart::List:
            // An older list has been converted on the way; nothing of it is kept.
            SchedProfiles260.clear();
            // The list is stored before the window is told, because Notify carries only empty
            // texts here and the handler has to read the profiles from this client.
            SchedProfiles = std::move(part.Profiles);
            window->Notify(this, tsaUpdateGrid, Pipe, QByteArray(), QByteArray());
            break;
        case TSyncCommPart::Buffer:
            Buffer = part.Rest;
            window->Notify(this, tsaBufferReceived, Pipe, QByteArray(), QByteArray());
            break;
        }
    }
}

void TdmSyncMonitoringPipeClient::Pipe1PipeDisconnect(TPipeClient* Sender) {
    if (IMonitoringNotify* window = MonitoringWindow()) window->NotifyDisconnect(this, Sender ? Sender->Pipe() : 0);
}

// ---- the multi-communication client

TdmSyncMonitoringMultiComPipeClient::TdmSyncMonitoringMultiComPipeClient()
    : FContext(guiContext()), FClient(std::make_unique<TPipeClient>()) {
    FClient->SetPipeName(QStringLiteral("QuorvantaMultiComPipe"));
    wireToGuiThread(
        *FClient, FContext.get(),
        [this](TPipeClient* Sender, QIODevice& Stream) { MultiPipeClientPipeMessage(Sender, Stream); },
        [this](TPipeClient* Sender) { MultiPipeClientPipeDisconnect(Sender); });
}

TdmSyncMonitoringMultiComPipeClient::~TdmSyncMonitoringMultiComPipeClient() {
    FClient->Disconnect(false);
    FContext.reset();
}

void TdmSyncMonitoringMultiComPipeClient::DisconnectPipes() {
    if (FClient->Connected()) FClient->Disconnect(false);
}

bool TdmSyncMonitoringMultiComPipeClient::QarnCommand(TMultiComCommands theMsg, bool AutoConnect,
                                                      const QString& ProfileName) {
    // Unlike the scheduler client, this one builds a fresh record per command, so nothing from
    // earlier messages goes along and no lock is needed.
    if (!SyncMainWindow()) return false;
    TMultiComRecord record;
    record.Command = theMsg;
    // The limit counts bytes, not letters: a name of 200 two-byte letters takes 400 bytes and is
    // cut.
    record.ProfileNameUTF8 = CutUTF8(ProfileName.toUtf8(), 255);
    record.ManualStart = true;
    if (AutoConnect && !FClient->Connected()) FClient->Connect(500);
    if (!FClient->Connected()) return false;
    const QByteArray bytes = record.Encode();
    return FClient->Write(bytes.constData(), bytes.size());
}

void TdmSyncMonitoringMultiComPipeClient::MultiPipeClientPipeMessage(TPipeClient* Sender, QIODevice& Stream) {
    if (!applicationRunning() || !MonitoringWindow()) return;
    const QByteArray message = Stream.readAll();
    for (const TMultiComRecord& record : SplitMultiComMessage(message)) {
        // Looked up again for each record, since handling the previous one may have closed the
        // window; the remaining records are then dropped.
        IMonitoringNotify* window = MonitoringWindow();
        if (!window) return;
        window->NotifyMultiComMsg(this, record, Sender ? Sender->Pipe() : FClient->Pipe());
    }
}

void TdmSyncMonitoringMultiComPipeClient::MultiPipeClientPipeDisconnect(TPipeClient* Sender) {
    if (!applicationRunning()) return;
    if (IMonitoringNotify* window = MonitoringWindow())
        window->NotifyMultiComDisconnection(this, Sender ? Sender->Pipe() : FClient->Pipe());
}
