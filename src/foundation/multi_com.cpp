#include "foundation/multi_com.h"

#include "platform/pipe_client.h"
#include "platform/pipe_server.h"

#include <QBuffer>

#include <chrono>

namespace {

std::atomic<TdmMultiCom*> gHub{nullptr};

constexpr int kNotConnectedRetryMs = 500;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const QString TdmMultiCom::PipeName = QStringLiteral("QuorvantaMultiComPipe");

TdmMultiCom* dmMultiCom() { return gHub.load(); }

void SetMultiCom(TdmMultiCom* Hub) { gHub.store(Hub); }

namespace {
std::atomic<bool> gThreadRunner{false};
std::atomic<bool> gAcceptingThreads{true};
thread_local bool tProfileEnded = false;
}  // namespace

void SetThreadRunnerProcess(bool On) { gThreadRunner = On; }
bool ThreadRunnerProcess() { return gThreadRunner; }
void StopAcceptingThreads() { gAcceptingThreads = false; }
bool AcceptingThreads() { return gAcceptingThreads; }
void SetThreadProfileEnded(bool Ended) { tProfileEnded = Ended; }
bool ThreadProfileEnded() { return tProfileEnded; }

void StartMultiComServer(bool, bool) {
    if (TdmMultiCom* hub = dmMultiCom()) hub->Start();
}

TdmMultiCom::TdmMultiCom() { FSupervisor = std::thread([this] { Supervise(); }); }

TdmMultiCom::~TdmMultiCom() {
    FStopping = true;
    {
        std::lock_guard lock(FTimerLock);
        FQuit = true;
    }
    FTimerWake.notify_all();
    if (FSupervisor.joinable()) FSupervisor.join();
    StopPipes(false);
    if (gHub.load() == this) gHub.store(nullptr);
}

void TdmMultiCom::SetBandwidthPeer(IMultiComBandwidthPeer* APeer) {
    std::lock_guard lock(FLock);
    FPeer = APeer;
}

void TdmMultiCom::SetSchedulerPeer(IMultiComSchedulerPeer* APeer) {
    std::lock_guard lock(FLock);
    FScheduler = APeer;
}

IMultiComBandwidthPeer* TdmMultiCom::Peer() const {
    std::lock_guard lock(FLock);
    return FPeer;
}

void TdmMultiCom::Start() {
    FStopping = false;
    TakeRole();
}

void TdmMultiCom::TakeRole() {
    std::lock_guard start(FStartLock);
    if (FIsServer || FIsClient || FStopping) return;
    TRole role = TryServer();
    if (role == TRole::None) role = TryClient();
    if (role == TRole::None) {
        ScheduleReconnect(ReconnectDelayMs);
        return;
    }
    // The coordinator learns its role outside the hub's lock: it sends through the hub itself.
    if (IMultiComBandwidthPeer* peer = Peer()) {
        if (role == TRole::Server) peer->MakeServer();
    }
}

TdmMultiCom::TRole TdmMultiCom::TryServer() {
    auto server = std::make_unique<TPipeServer>();
    server->SetPipeName(PipeName);
    TPipeServer* raw = server.get();
    raw->OnPipeConnect = [this](uint32_t pipe) {
        if (FStopping) return;
        if (IMultiComBandwidthPeer* peer = Peer()) peer->AddClient(pipe);
        // A generic enquiry asks the newcomer to report what it knows.
        SendCommandUTF8(mcEnquiry, QByteArray(), QByteArray(), false, 0, false, 0, false, pipe, 0, false, 0);
    };
    raw->OnPipeDisconnect = [this](uint32_t pipe) {
        if (FStopping) return;
        if (IMultiComBandwidthPeer* peer = Peer()) peer->RemoveClient(pipe);
    };
    raw->OnPipeMessage = [this](uint32_t pipe, const QByteArray& message) { HandleMessage(message, true, pipe); };
    {
        std::lock_guard lock(FLock);
        FServer = std::move(server);
    }
    if (!raw->Activate()) {
        std::unique_ptr<TPipeServer> failed;
        std::lock_guard lock(FLock);
        failed = std::move(FServer);
        return TRole::None;
    }
    FIsServer = true;
    FIsClient = false;
    return TRole::Server;
}

TdmMultiCom::TRole TdmMultiCom::TryClient() {
    auto client = std::make_unique<TPipeClient>();
    client->SetPipeName(PipeName);
    TPipeClient* raw = client.get();
    raw->OnPipeMessage = [this](TPipeClient*, int pipe, QIODevice& stream) {
        HandleMessage(stream.readAll(), false, uint32_t(pipe));
    };
    raw->OnMessageWaiting = [raw] { raw->DeliverMessages(); };
    raw->OnPipeDisconnect = [this] {
        FIsClient = false;
        if (!FStopping) ScheduleReconnect(ReconnectDelayMs);
    };
    // A client learns its role before it connects: the server greets it at once.
    if (IMultiComBandwidthPeer* peer = Peer()) peer->MakeClient();
    std::unique_ptr<TPipeClient> previous;
    {
        std::lock_guard lock(FLock);
        previous = std::move(FClient);
        FClient = std::move(client);
    }
    previous.reset();
    if (!raw->Connect(ReconnectDelayMs)) return TRole::None;
    FIsClient = true;
    FIsServer = false;
    return TRole::Client;
}

void TdmMultiCom::StopPipes(bool CanWait) {
    std::lock_guard start(FStartLock);
    FStopping = true;
    {
        std::lock_guard lock(FTimerLock);
        FReconnectAt = 0;
    }
    std::unique_ptr<TPipeServer> server;
    std::unique_ptr<TPipeClient> client;
    {
        std::lock_guard lock(FLock);
        server = std::move(FServer);
        client = std::move(FClient);
    }
    if (client) client->Disconnect(CanWait);
    if (server) server->Deactivate();
    FIsServer = false;
    FIsClient = false;
}

void TdmMultiCom::ScheduleReconnect(int DelayMs) {
    {
        std::lock_guard lock(FTimerLock);
        const int64_t due = NowMs() + DelayMs;
        if (FReconnectAt == 0 || due < FReconnectAt) FReconnectAt = due;
    }
    FTimerWake.notify_all();
}

void TdmMultiCom::Supervise() {
    std::unique_lock lock(FTimerLock);
    for (;;) {
        if (FQuit) return;
        if (FReconnectAt == 0) {
            FTimerWake.wait(lock);
            continue;
        }
        const int64_t wait = FReconnectAt - NowMs();
        if (wait > 0) {
            FTimerWake.wait_for(lock, std::chrono::milliseconds(wait));
            continue;
        }
        FReconnectAt = 0;
        lock.unlock();
        // A client whose server went away, or an instance that found no pipe: the first to bind
        // the pipe now becomes the server.
        TakeRole();
        lock.lock();
    }
}

void TdmMultiCom::HandleMessage(const QByteArray& Message, bool OnServerPipe, uint32_t Pipe) {
    if (FStopping) return;
    for (const TMultiComRecord& record : SplitMultiComMessage(Message)) Dispatch(record, OnServerPipe, Pipe);
}

void TdmMultiCom::Dispatch(const TMultiComRecord& Record, bool OnServerPipe, uint32_t Pipe) {
    IMultiComBandwidthPeer* peer = Peer();
    if (!peer) return;
    switch (Record.Command) {
        case mcSpeedLimitStatus:
            peer->HandleStatusMessage(Pipe, Record);
            break;
        case mcEnquiry:
            // Any instance but the server answers a generic enquiry with its group counts.
            if (!FIsServer && Record.ProgressTextUTF8.isEmpty()) peer->ResendAllGroups();
            break;
        default:
            break;
    }
}

bool TdmMultiCom::SendCommandUTF8(TMultiComCommands Cmd, const QByteArray& ProfileName, const QByteArray& ProgressText,
                                  bool ShowCancel, int32_t TheRunID, bool ProfileCompleted,
                                  TDateTime ProfileRunningSince, bool CanSkip, int64_t PipeNumber, int32_t IntValue,
                                  bool ManualStart, TDateTime NextRun) {
    TMultiComRecord record;
    record.Command = Cmd;
    record.ProfileNameUTF8 = ProfileName;
    record.ProgressTextUTF8 = ProgressText;
    record.ShowCancel = ShowCancel;
    record.ProfileRunID = TheRunID;
    record.ProfileCompleted = ProfileCompleted;
    record.ProfileRunningSince = ProfileRunningSince;
    record.IntValue = IntValue;
    record.ManualStart = ManualStart;
    record.NextRun = NextRun;
    const QByteArray bytes = record.Encode();
    std::lock_guard lock(FLock);
    if (FIsServer && FServer) {
        if (PipeNumber >= 0) return FServer->Write(uint32_t(PipeNumber), bytes.constData(), int(bytes.size()));
        bool sent = false;
        for (uint32_t pipe : FServer->ClientPipes())
            sent = FServer->Write(pipe, bytes.constData(), int(bytes.size())) || sent;
        return sent;
    }
    if (FIsClient && FClient) {
        if (FClient->Write(bytes.constData(), int(bytes.size()))) return true;
        FIsClient = false;
    }
    if (!FIsServer && !FStopping && FClient) ScheduleReconnect(kNotConnectedRetryMs);
    return false;
}

bool TdmMultiCom::SendCommandW(TMultiComCommands Cmd, const QString& ProfileName, const QString& ProgressText,
                               bool ShowCancel, int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince,
                               bool CanSkip, int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun) {
    return SendCommandUTF8(Cmd, ProfileName.toUtf8(), ProgressText.toUtf8(), ShowCancel, TheRunID, ProfileCompleted,
                           ProfileRunningSince, CanSkip, PipeNumber, IntValue, ManualStart, NextRun);
}
