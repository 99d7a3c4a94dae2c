/*
 * Connects the program's processes over one named pipe, each hub being its server, a client, or a
 * client that subscribes to have traffic forwarded. Start or StartServer takes a role;
 * SendCommandUTF8 then writes records to the pipe or gathers skippable progress in a pile.
 * HandleMessage splits what arrives, Dispatch routes it to the peers or to other pipes, and
 * DispatchRunThreads answers for the profiles running here. FStartLock serialises starting,
 * stopping and yielding, FLock guards subscribers, peers and role tag, and FPileLock guards the
 * pile, the clock and the send times.
 */
#include "foundation/multi_com.h"

#include "foundation/basics.h"
#include "foundation/settings_store.h"
#include "foundation/zq_thread.h"
#include "platform/pipe_client.h"
#include "platform/pipe_frame.h"
#include "platform/pipe_server.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>

namespace {

std::atomic<TdmMultiCom*> gHub{nullptr};
std::atomic<bool> gThreadRunner{false};
std::atomic<bool> gAcceptingThreads{true};
// One flag per thread, so the end of one profile does not silence the other run threads of the
// process.
thread_local bool tProfileEnded = false;

// Guards gLogSink and gRoleSink. A sink is copied under the lock and called after its release, so
// it may log or set a new sink itself without a deadlock.
std::mutex gLogLock;
std::function<void(int, const QString&)> gLogSink;

constexpr int kNotConnectedRetryMs = 500;
constexpr int kClientConnectMs = 2000;
constexpr int kServerAttempts = 101;  // the attempt after the 101st gives up
constexpr int kYieldEvery = 20;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMs(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// On the GUI thread: lets what waits for it run (pipe events, timers, worker threads' calls).
void ProcessMessages() { ProcessPipeEvents(); }

// How often the pile timer looks at the hub's clock.
constexpr int kPileCheckMs = 100;

QString NameOf(const TMultiComRecord& Rec) { return QString::fromUtf8(Rec.ProfileNameUTF8); }

}  // namespace

const QString TdmMultiCom::PipeName = QStringLiteral("QuorvantaMultiComPipe");

TdmMultiCom* dmMultiCom() { return gHub.load(); }

void SetMultiCom(TdmMultiCom* Hub) { gHub.store(Hub); }

void SetThreadRunnerProcess(bool On) { gThreadRunner = On; }
bool ThreadRunnerProcess() { return gThreadRunner; }
void StopAcceptingThreads() { gAcceptingThreads = false; }
bool AcceptingThreads() { return gAcceptingThreads; }
void SetThreadProfileEnded(bool Ended) { tProfileEnded = Ended; }
bool ThreadProfileEnded() { return tProfileEnded; }

void StartMultiComServer(bool AForceServer, bool AForceSubscriber) {
    TdmMultiCom* hub = dmMultiCom();
    if (!hub) return;  // the program makes its hub at start-up
    hub->StartServer(AForceServer, AForceSubscriber);
}

void TdmMultiCom::SetLogSink(std::function<void(int, const QString&)> Sink) {
    std::lock_guard lock(gLogLock);
    gLogSink = std::move(Sink);
}

static std::function<void(const QByteArray&)> gRoleSink;  // under gLogLock

void TdmMultiCom::SetRoleTagSink(std::function<void(const QByteArray&)> Sink) {
    std::lock_guard lock(gLogLock);
    gRoleSink = std::move(Sink);
}

// Takes FLock, so the caller must not hold it. The sink is called with neither lock held and may
// ask RoleTag in its turn.
void TdmMultiCom::SetRoleTag(const QByteArray& Tag) {
    {
        std::lock_guard lock(FLock);
        FRoleTag = Tag;
    }
    std::function<void(const QByteArray&)> sink;
    {
        std::lock_guard lock(gLogLock);
        sink = gRoleSink;
    }
    if (sink) sink(Tag);
}

void TdmMultiCom::Log(int Level, const QString& Text) const {
    std::function<void(int, const QString&)> sink;
    {
        std::lock_guard lock(gLogLock);
        sink = gLogSink;
    }
    if (sink) sink(Level, Text);
}

TdmMultiCom::TdmMultiCom(const QString& APipeName) : FPipeName(APipeName) {
    FRunningSince = LocalNow();
    MultiComProgressInterval();  // read here: the settings reader belongs to the creating thread
    // Parent of both timers and target of the calls other threads post for them. It belongs to the
    // constructing thread, which must be the GUI thread, because the timers are started and
    // stopped directly there.
    FTimerContext = std::make_unique<QObject>();
    FConnectTimer = new QTimer(FTimerContext.get());
    FConnectTimer->setSingleShot(true);
    QObject::connect(FConnectTimer, &QTimer::timeout, FTimerContext.get(), [this] { ConnectTimerTick(); });
    FPileTimer = new QTimer(FTimerContext.get());
    FPileTimer->setInterval(kPileCheckMs);
    QObject::connect(FPileTimer, &QTimer::timeout, FTimerContext.get(), [this] { PileTimerTick(); });

    FServer = std::make_unique<TPipeServer>();
    FServer->SetPipeName(FPipeName);
    // The enquiry carries the new pipe as its PipeNumber, so the clients already connected do not
    // get it.
    FServer->OnPipeConnect = [this](uint32_t pipe) {
        if (FStopping) return;
        if (FIsServer)
            if (IMultiComBandwidthPeer* peer = Peer()) peer->AddClient(pipe);
        // A generic enquiry asks the newcomer to report what it knows.
        SendCommandUTF8(mcEnquiry, QByteArray(), QByteArray(), false, 0, false, 0, false, pipe, 0, false, 0);
    };
    FServer->OnPipeDisconnect = [this](uint32_t pipe) {
        {
            std::lock_guard lock(FLock);
            auto it = std::find(FSubscribers.begin(), FSubscribers.end(), pipe);
            // The order of subscribers has no meaning, so the last entry fills the gap: {4, 7, 9}
            // without 4 becomes {9, 7}. This happens before the FStopping test, so the list stays
            // right during a stop too.
            if (it != FSubscribers.end()) {
                *it = FSubscribers.back();
                FSubscribers.pop_back();
            }
        }
        if (FStopping) return;
        if (IMultiComBandwidthPeer* peer = Peer()) peer->RemoveClient(pipe);
    };
    FServer->OnPipeMessage = [this](uint32_t pipe, const QByteArray& message) { HandleMessage(message, true, pipe); };

    FClient = std::make_unique<TPipeClient>();
    FClient->SetPipeName(FPipeName);
    FClient->OnPipeMessage = [this](TPipeClient*, int pipe, QIODevice& stream) {
        HandleMessage(stream.readAll(), false, uint32_t(pipe));
    };
    FClient->OnPipeDisconnect = [this] {
        if (FStopping || MainWindowGone()) return;
        // The flags cleared here decide what the timer tick does. In plain mode FIsClient must go,
        // or TakeRole would return at once. A subscriber drops all its client flags and so
        // competes for the server role again. Any other client keeps them and merely reconnects.
        if (FPlainMode) {
            FIsClient = false;
        } else if (FIsForwardingClient) {
            FIsForwardingClient = false;
            FIsClient = false;
            FWouldBeClient = false;
        }
        ScheduleReconnect(ReconnectDelayMs);
    };
}

TdmMultiCom::~TdmMultiCom() {
    // Set before the pipes close, so that a disconnect event they cause does not arm a timer that
    // is about to be deleted.
    FStopping = true;
    FConnectTimer->stop();
    FPileTimer->stop();
    StopPipes(false);
    // Another hub may have been registered since; its entry stays.
    if (gHub.load() == this) gHub.store(nullptr);
    // Timer calls handed over from other threads go with their object.
    FTimerContext.reset();
}

// The hub does not own the peer. Peer() hands out the pointer after releasing the lock, so setting
// nullptr does not end a call already under way; the peer must outlive such calls.
void TdmMultiCom::SetBandwidthPeer(IMultiComBandwidthPeer* APeer) {
    std::lock_guard lock(FLock);
    FPeer = APeer;
}

void TdmMultiCom::SetSchedulerPeer(IMultiComSchedulerPeer* APeer) {
    std::lock_guard lock(FLock);
    FScheduler = APeer;
}

void TdmMultiCom::SetClock(std::function<int64_t()> Clock) {
    std::lock_guard lock(FPileLock);
    FClock = std::move(Clock);
}

void TdmMultiCom::SetSleep(std::function<void(int)> Sleep) {
    std::lock_guard lock(FPileLock);
    FSleep = std::move(Sleep);
}

// Every wait of the hub goes through here. Since events are processed after the sleep, a message
// can arrive in the middle of a waiting routine and re-enter HandleMessage, which is what its
// nesting test is for. The sleep function is copied so that this routine does not sleep under its
// own hold of FPileLock.
void TdmMultiCom::Pause(int Ms) const {
    std::function<void(int)> sleep;
    {
        std::lock_guard lock(FPileLock);
        sleep = FSleep;
    }
    if (sleep)
        sleep(Ms);
    else
        SleepMs(Ms);
    ProcessMessages();
}

// Milliseconds on the clock that FPileDueAt and FLastSent are measured by. Times of two different
// clocks do not compare, so a new clock should be set before anything is sent.
int64_t TdmMultiCom::Now() const {
    std::lock_guard lock(FPileLock);
    return FClock ? FClock() : SteadyMs();
}

IMultiComBandwidthPeer* TdmMultiCom::Peer() const {
    std::lock_guard lock(FLock);
    return FPeer;
}

IMultiComSchedulerPeer* TdmMultiCom::Scheduler() const {
    std::lock_guard lock(FLock);
    return FScheduler;
}

QByteArray TdmMultiCom::RoleTag() const {
    std::lock_guard lock(FLock);
    return FRoleTag;
}

bool TdmMultiCom::IsSubscriber(uint32_t Pipe) const {
    std::lock_guard lock(FLock);
    return std::find(FSubscribers.begin(), FSubscribers.end(), Pipe) != FSubscribers.end();
}

int TdmMultiCom::SubscriberCount() const {
    std::lock_guard lock(FLock);
    return int(FSubscribers.size());
}

int TdmMultiCom::MultiComProgressInterval() {
    // The interval in seconds; 0 means not read yet. A setting that is absent, not a number or not
    // above 0 counts as 1.
    int interval = FProgressInterval;
    if (interval == 0) {
        bool ok = false;
        interval = QString::fromLatin1(
                       ReadSettingA(QStringLiteral("MultiComProgressInterval"), QStringLiteral("Main")).trimmed())
                       .toInt(&ok);
        if (!ok || interval <= 0) interval = 1;
        int expected = 0;
        // Stores only over 0: if an mcProgressInterval record set a value while the setting was
        // being read, that value stays, and the next line returns it.
        FProgressInterval.compare_exchange_strong(expected, interval);
        interval = FProgressInterval;
    }
    return interval;
}

// A process without a scheduler has a main window in no sense; one with a scheduler peer only
// while the peer says so.
bool TdmMultiCom::MainWindowGone() const {
    IMultiComSchedulerPeer* sch = Scheduler();
    return sch && !sch->MainWindowExists();
}

// ---- pipes

TdmMultiCom::TRole TdmMultiCom::TryServer(bool FirstInstance) {
    // A pipe that is already active is not opened again; the answer then depends only on whether
    // it was created properly.
    if (FServer->Active()) return FServer->PipeCreatedOK() ? TRole::Server : TRole::None;
    FServer->MustBeFirstInstance = FirstInstance;
    if (!FServer->Activate() || !FServer->PipeCreatedOK()) {
        // Without this, a half-opened server could still be active at the next attempt, and the
        // test above would answer without trying again.
        FServer->Deactivate();
        return TRole::None;
    }
    return TRole::Server;
}

bool TdmMultiCom::ConnectClient(int WaitMs) { return FClient->Connect(WaitMs); }

bool TdmMultiCom::ClientConnected() const { return FClient->Connected(); }

bool TdmMultiCom::ClientWrite(const QByteArray& Bytes) { return FClient->Write(Bytes.constData(), Bytes.size()); }

void TdmMultiCom::DisconnectClient(bool CanWait) { FClient->Disconnect(CanWait); }

void TdmMultiCom::ServerWrite(uint32_t Pipe, const QByteArray& Bytes) {
    if (FServer->Active()) FServer->Write(Pipe, Bytes.constData(), Bytes.size());
}

void TdmMultiCom::ForwardToSubscribers(const QByteArray& Bytes, uint32_t Except) {
    // Copied so that the writes run without FLock, which the disconnect handler needs to edit the
    // list.
    std::vector<uint32_t> subscribers;
    {
        std::lock_guard lock(FLock);
        subscribers = FSubscribers;
    }
    for (uint32_t pipe : subscribers)
        if (pipe != Except) FServer->Write(pipe, Bytes.constData(), Bytes.size());
}

void TdmMultiCom::ForwardToSyncProcesses(const QByteArray& Bytes) {
    std::vector<uint32_t> subscribers;
    {
        std::lock_guard lock(FLock);
        subscribers = FSubscribers;
    }
    // Reaches the clients that have not subscribed: with clients 1, 2 and 3 and subscriber 2, the
    // bytes go to 1 and 3.
    for (uint32_t pipe : FServer->ClientPipes())
        if (std::find(subscribers.begin(), subscribers.end(), pipe) == subscribers.end())
            FServer->Write(pipe, Bytes.constData(), Bytes.size());
}

// ---- roles

void TdmMultiCom::Start() {
    FStopping = false;
    // Plain mode knows only server and client: whoever gets the pipe serves, and the timer leads
    // back to TakeRole. StartServer switches to the other scheme, with forced starts, yielding and
    // subscribers.
    FPlainMode = true;
    TakeRole();
}

void TdmMultiCom::TakeRole() {
    std::lock_guard start(FStartLock);
    // Start and the timer ticks both come here; a call that waited for the lock while another took
    // a role ends at this test.
    if (FIsServer || FIsClient || FStopping) return;
    TRole role = TryServer(false);
    if (role == TRole::Server) {
        FIsServer = true;
        FIsClient = false;
        SetRoleTag("MULTISERV");
        DisconnectClient(false);
        // The coordinator learns its role outside the hub's lock: it sends through the hub itself.
        if (IMultiComBandwidthPeer* peer = Peer()) peer->MakeServer();
        return;
    }
    // A client learns its role before it connects: the server greets it at once.
    if (IMultiComBandwidthPeer* peer = Peer()) peer->MakeClient();
    // When neither role can be had, the timer repeats the whole choice, starting with the server
    // role.
    if (ConnectClient(ReconnectDelayMs)) {
        FIsClient = true;
        SetRoleTag("CLIE");
        return;
    }
    ScheduleReconnect(ReconnectDelayMs);
}

bool TdmMultiCom::StartClient() {
    IMultiComSchedulerPeer* sch = Scheduler();
    if (!sch || !sch->MainWindowExists()) return false;
    SetRoleTag("CLIE");
    // A connection that already exists is kept and the role flags stay as they are.
    if (ClientConnected()) return true;
    const bool connected = ConnectClient(kClientConnectMs);
    FIsClient = connected;
    // Stays set when the connection fails, so the timer tick goes on trying as a client instead of
    // calling StartServer. SubscribeToServer, BecomeServer and DoYield clear it.
    FWouldBeClient = true;
    FForceServer = false;
    if (connected) {
        if (IMultiComBandwidthPeer* peer = Peer()) peer->MakeClient();
    } else {
        ScheduleReconnect(ReconnectDelayMs);
    }
    return connected;
}

void TdmMultiCom::BecomeServer() {
    // Set before MakeServer, so that what the peer sends from there already takes the server
    // branch of SendCommandUTF8.
    FIsServer = true;
    Log(1, QStringLiteral(" IsServer = TRUE!"));
    if (IMultiComBandwidthPeer* peer = Peer()) peer->MakeServer();
    FWouldBeClient = false;
    FIsClient = false;
    FIsForwardingClient = false;
    DisconnectClient(false);
    SetRoleTag("MULTISERV");
}

void TdmMultiCom::SubscribeToServer() {
    Log(1, QStringLiteral(" Sending Subscribe Command"));
    TMultiComRecord rec;
    rec.Command = mcSubscribe;
    ClientWrite(rec.Encode());
    // A subscriber that loses its server is to compete for the pipe again. With this flag clear,
    // and FIsClient cleared by the disconnect handler, the timer tick gets through to StartServer.
    FWouldBeClient = false;
    if (ClientConnected()) {
        FIsForwardingClient = true;
        FIsServer = false;
        SetRoleTag("FORW.CLIE");
    }
}

void TdmMultiCom::StartServer(bool AForceServer, bool AForceSubscriber) {
    // The pauses below process events, so a second call can arrive while this one runs. A start
    // held by another thread is not waited for, and FInStartServer turns away a call coming in on
    // the same thread.
    std::unique_lock start(FStartLock, std::try_to_lock);
    if (!start.owns_lock() || FInStartServer.exchange(true)) {
        Log(1, QStringLiteral(" Recursive StartServer Call, ForceServer=") +
                   (AForceServer ? QStringLiteral("Y") : QStringLiteral("N")));
        return;
    }
    FPlainMode = false;
    FStopping = false;
    // Remembered because the timer must not fire into the attempts below; it is started again at
    // the end if no role was found.
    const bool savedTimer = FConnectTimer->isActive();
    FConnectTimer->stop();
    FForceServer = AForceServer;
    // A subscriber that is to serve by force first asks the present server to give up the pipe and
    // allows it 100 ms.
    if (AForceServer && FIsForwardingClient) {
        TMultiComRecord yield;
        yield.Command = mcYieldPipeServer;
        ClientWrite(yield.Encode());
        Pause(100);
    }
    IMultiComSchedulerPeer* sch = Scheduler();
    // Only a process whose scheduler has a main window and is service capable looks for a role
    // here. A hub that already subscribes is left alone unless AForceSubscriber is set.
    if (!FIsServer && (!FIsForwardingClient || AForceSubscriber) && sch && sch->MainWindowExists() &&
        sch->NTServiceCapable()) {
        // Without force, a server that answers is joined and subscribed to in the else branch. The
        // loop for the server role runs only when force is asked or no connection came about.
        if (AForceServer || !StartClient()) {
            for (int i = 0;; ++i) {
                if (FStopping) break;
                Log(1, QStringLiteral(" Trying to go active as server"));
                if (TryServer(true) == TRole::Server) {
                    BecomeServer();
                    break;
                }
                Pause(100);
                Log(1, QStringLiteral(" Server pipe not OK"));
                // Tested after the attempt, so passes 0 to 101 each try for the pipe once before
                // the hub settles for subscribing.
                if (i >= kServerAttempts) {
                    Log(1, QStringLiteral(" give up and try forwarding client mode now"));
                    if (StartClient()) SubscribeToServer();
                    break;
                }
                // Passes 0, 20, 40, 60, 80 and 100 ask the present server to yield; the others
                // only wait. Each pass that goes on pauses twice for 100 ms, so the loop can take
                // 20 seconds and more before it gives up.
                if (i % kYieldEvery == 0 && ConnectClient(kClientConnectMs)) {
                    Log(1, QStringLiteral(" Sending yield command, counter=") + QString::number(i));
                    TMultiComRecord yield;
                    yield.Command = mcYieldPipeServer;
                    ClientWrite(yield.Encode());
                    Pause(100);
                }
                Pause(100);
            }
        } else {
            SubscribeToServer();
        }
    }
    FInStartServer = false;
    // start() without an argument reuses the interval set last.
    if (!FIsServer && !FIsClient && !FStopping && savedTimer) FConnectTimer->start();
}

void TdmMultiCom::StopPipes(bool CanWait) {
    FStopping = true;  // ends a server start loop at its next pass
    std::lock_guard start(FStartLock);
    Log(10, QStringLiteral("TdmMultiCom.StopPipes") + QStringLiteral(" CanWait=") +
                (CanWait ? QStringLiteral("Y") : QStringLiteral("N")));
    // Set a second time because a start that held the lock meanwhile may have cleared it.
    FStopping = true;
    // A QTimer may be stopped only from its own thread. For a stop from elsewhere the tick still
    // comes and returns at its FStopping test.
    if (IsGuiThread) FConnectTimer->stop();
    {
        std::lock_guard lock(FLock);
        FSubscribers.clear();
    }
    DisconnectClient(CanWait);
    FServer->Deactivate();
    FIsServer = false;
    FIsClient = false;
    FIsForwardingClient = false;
    Log(10, QStringLiteral("TdmMultiCom.StopPipes") + QStringLiteral(" DONE"));
}

// Arms the connection timer; from another thread through the GUI thread's event loop.
void TdmMultiCom::ScheduleReconnect(int DelayMs) {
    if (IsGuiThread) {
        // Starting a running timer restarts it, so the delay given last counts.
        FConnectTimer->start(DelayMs);
        return;
    }
    QTimer* timer = FConnectTimer;
    QMetaObject::invokeMethod(FTimerContext.get(), [timer, DelayMs] { timer->start(DelayMs); }, Qt::QueuedConnection);
}

void TdmMultiCom::ConnectTimerTick() {
    if (FStopping || MainWindowGone()) return;
    if (FPlainMode) {
        // A client whose server went away, or an instance that found no pipe: the first to bind
        // the pipe now becomes the server.
        TakeRole();
        return;
    }
    if (FIsClient || FWouldBeClient) {
        // A connection made since by a sender counts as well. A failure is tried again after 500
        // ms, for as long as the hub is meant to be a client.
        bool connected = ClientConnected() || ConnectClient(100);
        FIsClient = connected;
        if (!connected) ScheduleReconnect(kNotConnectedRetryMs);
        return;
    }
    // Reached by a hub that yielded or by a subscriber whose server went away; for a hub that
    // serves already, StartServer changes no role.
    StartServer(FForceServer, false);
}

void TdmMultiCom::DoYield() {
    std::lock_guard start(FStartLock);
    {
        std::lock_guard lock(FLock);
        FSubscribers.clear();
    }
    SetRoleTag("YIELDED");
    FServer->Deactivate();
    FIsServer = false;
    FIsClient = false;
    FWouldBeClient = false;
    // With force cleared, the next StartServer tries to connect first, so this process joins the
    // one it made way for instead of taking the pipe back.
    FForceServer = false;
    ScheduleReconnect(ReconnectDelayMs);
}

void TdmMultiCom::PileTimerTick() {
    // Now() below takes FPileLock again, as do the pauses inside SendPileLocked, so this lock has
    // to be a recursive one.
    std::lock_guard pile(FPileLock);
    // The pile may have gone out early, because it was full or another command had to follow it; a
    // due time of 0 marks that nothing waits.
    if (FPileDueAt == 0 || FPile.empty()) {
        FPileDueAt = 0;
        FPileTimer->stop();
        return;
    }
    if (Now() < FPileDueAt) return;
    FPileTimer->stop();
    SendPileLocked();
}

// The pile timer runs on the hub's clock; the GUI thread looks at it ten times a second.
void TdmMultiCom::ArmPileTimer() {
    if (IsGuiThread) {
        if (!FPileTimer->isActive()) FPileTimer->start();
        return;
    }
    QTimer* timer = FPileTimer;
    QMetaObject::invokeMethod(
        FTimerContext.get(), [timer] { if (!timer->isActive()) timer->start(); }, Qt::QueuedConnection);
}

// ---- sending

bool TdmMultiCom::ReallyTryConnecting(bool ProfileCompleted) {
    // Ordinary records get one attempt, a completion up to 101. If each connection uses up its
    // 2000 ms and the pause of 100 ms follows, a completion can hold its sender for about 212
    // seconds; FStopping ends this early.
    for (int attempt = 0; attempt < (ProfileCompleted ? 101 : 1); ++attempt) {
        if (FStopping) return false;
        if (ConnectClient(kClientConnectMs)) return true;
        Pause(100);
        // The events processed in the pause include the connection timer, which may have connected
        // the client by now.
        if (ClientConnected()) return true;
    }
    return false;
}

void TdmMultiCom::AddToProgressPile(const TMultiComRecord& Rec) {
    std::lock_guard pile(FPileLock);
    // A full pile goes out before the new record is added, so a message never holds more than
    // MultiComMaxPile records.
    if (int(FPile.size()) >= MultiComMaxPile) SendPileLocked();
    if (int(FPile.size()) >= MultiComMaxPile) return;
    FPile.push_back(Rec);
    // A pile goes out at most one interval (less 100 ms) after its first record.
    if (FPileDueAt == 0) {
        // Counted from the first record only; later ones do not move it. With an interval of 1 the
        // pile is due after 900 ms, with 5 after 4900 ms.
        FPileDueAt = Now() + int64_t(MultiComProgressInterval()) * 1000 - 100;
        ArmPileTimer();
    }
}

void TdmMultiCom::SendProgressPile() {
    std::lock_guard pile(FPileLock);
    if (!FPile.empty()) SendPileLocked();
}

int TdmMultiCom::PileSize() const {
    std::lock_guard pile(FPileLock);
    return int(FPile.size());
}

// Under FPileLock.
void TdmMultiCom::SendPileLocked() {
    if (!ClientConnected()) ReallyTryConnecting(false);
    if (ClientConnected()) {
        FNeedConfirmationFromServer = false;
        QByteArray message;
        // The records are simply joined. The receiver recognises a pile by a length above one
        // MultiComRecordSize and splits it again.
        message.reserve(qsizetype(FPile.size()) * MultiComRecordSize);
        for (const TMultiComRecord& rec : FPile) message += rec.Encode();
        ClientWrite(message);
    }
    // A pile that cannot be delivered is dropped.
    FPile.clear();
    FPileDueAt = 0;
}

// On the server, PipeNumber 0 and above addresses one client, -2 the subscribers, and other
// negative values all clients. On a client everything goes to the server, and -2 only keeps
// progress out of the pile. True means written, piled or delivered locally, not that a receiver
// has acted on it.
bool TdmMultiCom::SendCommandUTF8(TMultiComCommands Cmd, const QByteArray& ProfileName, const QByteArray& ProgressText,
                                  bool ShowCancel, int32_t TheRunID, bool ProfileCompleted,
                                  TDateTime ProfileRunningSince, bool CanSkip, int64_t PipeNumber, int32_t IntValue,
                                  bool ManualStart, TDateTime NextRun) {
    // A thread whose profile has ended sends nothing but completions.
    if (ThreadProfileEnded() && !ProfileCompleted) return false;
    // Only skippable progress of a client may be dropped or delayed; completions and other
    // commands go out at once.
    const bool mayPile = Cmd == mcProgress && CanSkip && FIsClient && PipeNumber != -2 && !ProfileCompleted;
    {
        std::lock_guard pile(FPileLock);
        const int64_t now = Now();
        const auto me = std::this_thread::get_id();
        if (mayPile) {
            auto it = FLastSent.find(me);
            // The limit holds for each thread by itself: at an interval of 1, progress 400 ms
            // after the thread's last send is dropped and at 1000 ms it passes. Every command that
            // gets past this test renews the time, not only progress.
            if (it != FLastSent.end() && now - it->second < int64_t(MultiComProgressInterval()) * 1000) {
                Log(10, QStringLiteral("Skipping this progress item"));
                return false;
            }
        }
        FLastSent[me] = now;
    }

    TMultiComRecord record;
    record.Command = Cmd;
    record.ProfileNameUTF8 = CutUTF8(ProfileName, 255);
    record.ProgressTextUTF8 = CutUTF8(ProgressText, 251);
    record.ProfileRunID = TheRunID;
    record.ProfileRunningSince = ProfileRunningSince;
    record.NextRun = NextRun;
    record.ProfileCompleted = ProfileCompleted;
    record.ShowCancel = ShowCancel;
    record.ManualStart = ManualStart;
    record.IntValue = IntValue;

    // This instance's own scheduler hears of its own jobs directly.
    bool deliveredLocally = false;
    IMultiComSchedulerPeer* sch = Scheduler();
    if (!ThreadRunnerProcess() && sch) {
        try {
            if (Cmd == mcProgress && sch->SchedulerGridVisible()) {
                sch->NotifyParallelProgress(record, 0);
                deliveredLocally = true;
            } else if (Cmd == mcEnquiry && !record.ProfileNameUTF8.isEmpty() && IsGuiThread &&
                       sch->RunThreadCount() > 0 && sch->SchedulerGridVisible()) {
                // Passing true for ForwardedAsPile keeps Dispatch from forwarding the record to
                // subscribers, since the send below takes care of the pipes.
                Dispatch(record, true, 0, true);
                deliveredLocally = true;
            }
        } catch (const std::exception& e) {
            // An exception from the local peer is only logged, so the record still goes out over
            // the pipe.
            Log(1, QStringLiteral("Local delivery failed: ") + QString::fromUtf8(e.what()));
        }
    }

    const QByteArray bytes = record.Encode();
    if (FIsServer) {
        std::lock_guard lock(FLock);
        if (!FServer || !FServer->Active()) return deliveredLocally;
        if (PipeNumber >= 0) return FServer->Write(uint32_t(PipeNumber), bytes.constData(), bytes.size());
        // Without any subscriber, -2 falls through to the broadcast below.
        if (PipeNumber == -2 && !FSubscribers.empty()) {
            for (uint32_t pipe : FSubscribers) FServer->Write(pipe, bytes.constData(), bytes.size());
            return true;
        }
        return FServer->Broadcast(bytes.constData(), bytes.size());
    }
    if (!FIsClient) {
        // Start() arranges connection attempts of its own; a client-to-be hears of it too.
        if (FPlainMode && !FStopping) ScheduleReconnect(kNotConnectedRetryMs);
        return deliveredLocally;
    }
    if (mayPile) {
        AddToProgressPile(record);
        return true;
    }
    // Piled progress goes first, so that the server does not receive older progress of a profile
    // after its completion.
    SendProgressPile();
    if (!ClientConnected()) ReallyTryConnecting(ProfileCompleted);
    if (!ClientConnected()) {
        Log(1, QStringLiteral("Not sent, client not connected."));
        if (!FStopping) ScheduleReconnect(kNotConnectedRetryMs);
        return false;
    }
    // Set before the write, because the receipt can arrive during the first pause;
    // DispatchRunThreads clears it. A completion this process's own scheduler has already shown
    // needs no receipt.
    FNeedConfirmationFromServer = ProfileCompleted && !deliveredLocally;
    bool written = ClientWrite(bytes);
    // Each write but the last is followed by up to ten pauses of 100 ms for the receipt, and the
    // completion is written again if none came. The receiver can therefore see the same completion
    // more than once, and the result tells only that the last write succeeded.
    for (int writes = 1; written && FNeedConfirmationFromServer && writes < MaxCompletionWrites; ++writes) {
        for (int i = 0; i < 10 && FNeedConfirmationFromServer; ++i) {
            Pause(100);
        }
        if (!FNeedConfirmationFromServer) break;
        Log(1, NameOf(record) + QStringLiteral(": waiting for profile ended receipt confirmation (") +
                   QString::number(writes) + QStringLiteral(")"));
        written = ClientWrite(bytes);
    }
    return written;
}

bool TdmMultiCom::SendCommandW(TMultiComCommands Cmd, const QString& ProfileName, const QString& ProgressText,
                               bool ShowCancel, int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince,
                               bool CanSkip, int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun) {
    return SendCommandUTF8(Cmd, ProfileName.toUtf8(), ProgressText.toUtf8(), ShowCancel, TheRunID, ProfileCompleted,
                           ProfileRunningSince, CanSkip, PipeNumber, IntValue, ManualStart, NextRun);
}

void TdmMultiCom::WaitUntilMessagesDelivered() {
    if (FIsClient) FClient->WaitUntilWriteQueueEmpty(60000);
    if (FIsServer) FServer->WaitUntilWriteQueuesEmpty(60);
}

// Looks for a process that can run one more profile and hands the profile to it. The enquiry goes
// out, the answers come in as mcThreadRunner records during the pauses, and Dispatch notes the
// first answering pipe in FThreadRunnerPipe and whether the profile already runs. Returns true
// once the start command has been issued.
bool TdmMultiCom::StartAdditionalThreadW(const QString& ProfileNameW, int iMaxThreads, bool ManualStart,
                                         bool& AlreadyRunning, int32_t TheRunID) {
    AlreadyRunning = false;
    // A server has nobody to ask until a process connects, so it allows up to 30 pauses of 100 ms,
    // 3 seconds. A subscriber asks through its server and skips this.
    if (FIsServer && !FIsForwardingClient) {
        bool anyClient = false;
        for (int i = 0; i < 30 && !anyClient; ++i) {
            anyClient = FServer->ClientCount() > 0;
            if (!anyClient) Pause(100);
        }
        if (!anyClient) return false;
    }
    // Cleared before the enquiry, so an answer to an earlier search is not taken for this one.
    FThreadRunnerPipe = 0;
    FProfileAlreadyRunning = false;
    const QByteArray name = ProfileNameW.toUtf8();
    {
        std::lock_guard lock(FLock);
        // Dispatch compares the names in the answers with this one; it has to be in place before
        // the enquiry leaves.
        FAboutToStartProfile = name;
    }
    IMultiComSchedulerPeer* sch = Scheduler();
    QByteArray text = sch ? sch->IniFilePath().toUtf8() : QByteArray();
    bool indirect = false;
    // Runs for at most 50 pauses of 100 ms, 5 seconds, and asks at steps 1 and 30.
    for (int step = 1; step <= 50; ++step) {
        if (step == 1 || step == 30) {
            if (step == 30 && ManualStart && sch && sch->StartBackgroundJobsViaService()) {
                // If nobody offered in the first 29 steps, a manual start may go by way of the
                // service: a process that handles the text INDIRECT in Dispatch offers itself as
                // the runner.
                indirect = true;
                text = "INDIRECT";
            }
            SendCommandUTF8(mcEnquiry, name, text, false, TheRunID, false, 0, false, -1, iMaxThreads, ManualStart, 0);
        }
        Pause(100);
        // Even an early answer is not used before step 11, about 1.1 seconds in, which leaves time
        // for another process to report that the profile already runs.
        if (step > 10 && FThreadRunnerPipe != 0) break;
    }
    AlreadyRunning = FProfileAlreadyRunning;
    const uint32_t runner = FThreadRunnerPipe;
    if (runner == 0 || AlreadyRunning) return false;
    // An iMaxThreads of 0 travels as IntValue 1, and the receiving Dispatch passes IntValue == 0,
    // here false, to StartProfileFromHub.
    SendCommandUTF8(mcStartProfile, name, indirect ? QByteArray("INDIRECT") : QByteArray(), false, TheRunID, false, 0,
                    false, runner, iMaxThreads == 0 ? 1 : 0, ManualStart, 0);
    return true;
}

// ---- receiving

void TdmMultiCom::HandleMessage(const QByteArray& Message, bool OnServerPipe, uint32_t Pipe) {
    // The waits of a record's handling let further messages in: their progress waits its turn.
    const bool nested = FInPipeMessage;
    FInPipeMessage = true;
    FYielding = false;
    if (!FStopping && !MainWindowGone()) {
        bool forwarded = false;
        // A pile passes on to the subscribers whole, never record by record.
        if (OnServerPipe && FIsServer && Message.size() > MultiComRecordSize) {
            ForwardToSubscribers(Message);
            forwarded = true;
        }
        for (const TMultiComRecord& record : SplitMultiComMessage(Message)) {
            // Only noted here. DoYield takes down the server pipe, so it waits until the whole
            // message and the queue have been handled.
            if (record.Command == mcYieldPipeServer && OnServerPipe) FYielding = true;
            if (nested && record.Command == mcProgress)
                FMsgQueue.push_back(TQueued{record, Pipe, forwarded, OnServerPipe});
            else
                Dispatch(record, OnServerPipe, Pipe, forwarded);
        }
    }
    // Only the outermost call empties the queue and yields.
    if (nested) return;
    while (!FMsgQueue.empty()) {
        // Copied and removed before it is dispatched: handling it may pause, and a nested message
        // can then append to the queue and move its elements. The loop also picks up what was
        // added that way.
        const TQueued queued = FMsgQueue.front();
        FMsgQueue.erase(FMsgQueue.begin());
        Dispatch(queued.Rec, queued.SenderIsServer, queued.Pipe, queued.ForwardedAsPile);
    }
    FInPipeMessage = false;
    if (FYielding && FIsServer && FServer->Active()) {
        FYielding = false;
        DoYield();
    }
}

// Routes one record in stages. Speed limit status goes to the bandwidth peer; a server or
// subscriber with a scheduler then treats the record as the scheduler's side; whatever is still
// unhandled goes to the run threads of this process. An exception is logged and ends the handling
// of this record only.
void TdmMultiCom::Dispatch(const TMultiComRecord& Record, bool OnServerPipe, uint32_t Pipe, bool ForwardedAsPile) {
    IMultiComBandwidthPeer* peer = Peer();
    IMultiComSchedulerPeer* sch = Scheduler();
    // Read once, so that the record is treated under one role even if a nested message changes it.
    const bool server = FIsServer;
    bool handled = false;
    try {
        if (Record.Command == mcSpeedLimitStatus) {
            if (peer) peer->HandleStatusMessage(Pipe, Record);
            handled = true;
        } else if ((server || FIsForwardingClient) && sch && sch->MainWindowExists() && sch->SchedulerPresent()) {
            const bool fromSubscriber = OnServerPipe && IsSubscriber(Pipe);
            const QByteArray bytes = Record.Encode();
            switch (Record.Command) {
                case mcSubscribe:
                    if (OnServerPipe) {
                        std::lock_guard lock(FLock);
                        // A client that subscribes twice is listed once and so gets each forwarded
                        // message once.
                        if (std::find(FSubscribers.begin(), FSubscribers.end(), Pipe) == FSubscribers.end())
                            FSubscribers.push_back(Pipe);
                        handled = true;
                    }
                    break;
                case mcYieldPipeServer:
                    handled = OnServerPipe;
                    break;
                case mcThreadRunner: {
                    uint32_t none = 0;
                    // Stores only over 0, so the first process to answer wins and later offers do
                    // not replace it.
                    FThreadRunnerPipe.compare_exchange_strong(none, Pipe);
                    {
                        std::lock_guard lock(FLock);
                        // A process that already runs the profile answers with its name, one that
                        // merely has room answers with an empty name.
                        if (!FAboutToStartProfile.isEmpty() && Record.ProfileNameUTF8 == FAboutToStartProfile)
                            FProfileAlreadyRunning = true;
                    }
                    if (server && OnServerPipe) ForwardToSubscribers(bytes);
                    handled = true;
                    break;
                }
                case mcStartProfile:
                    handled = true;
                    // Starts that are not manual are left alone, and REDIR marks one that a hub
                    // has already passed on, so it does not go round in circles.
                    if (!Record.ManualStart || Record.ProgressTextUTF8 == "REDIR") break;
                    if (FThreadRunnerPipe != 0 && Record.ProgressTextUTF8 != "INDIRECT") {
                        // The exchange uses the runner up: one offer serves one start. Without an
                        // offer, or for an INDIRECT start, the profile is started by this
                        // process's scheduler below.
                        const uint32_t runner = FThreadRunnerPipe.exchange(0);
                        SendCommandUTF8(mcStartProfile, Record.ProfileNameUTF8, "REDIR", false, Record.ProfileRunID,
                                        false, 0, false, runner, 0, Record.ManualStart, 0);
                        break;
                    }
                    try {
                        sch->StartProfileFromHub(NameOf(Record), Record.ProfileRunID, Record.IntValue == 0);
                    } catch (const std::exception& e) {
                        Log(1, QStringLiteral("mcStartProfile: ") + QString::fromUtf8(e.what()));
                    }
                    break;
                case mcEnquiry:
                    if (Record.ProgressTextUTF8 == "INDIRECT") {
                        SendCommandUTF8(mcThreadRunner, QByteArray(), "Running", false, Record.ProfileRunID, false, 0,
                                        false, -1, 0, false, 0);
                        handled = true;
                    } else if (fromSubscriber) {
                        // A subscriber asking about a named profile begins a new search, and a
                        // runner left from the last one would keep the new answer out.
                        if (!Record.ProfileNameUTF8.isEmpty()) FThreadRunnerPipe = 0;
                        ForwardToSyncProcesses(bytes);
                        handled = true;
                    }
                    break;
                default:
                    // Commands of a subscriber, such as a stop, are meant for the job processes;
                    // its progress is not passed to them.
                    if (fromSubscriber && Record.Command != mcProgress) {
                        ForwardToSyncProcesses(bytes);
                        handled = true;
                    }
                    break;
            }
            if (!handled && !fromSubscriber) {
                if (Record.Command == mcProgress) {
                    if (Record.ProfileCompleted) {
                        Log(1, NameOf(Record) + QStringLiteral(": profile ended status received."));
                        // The sender writes its completion again until this receipt arrives. Only
                        // the server sends it; a subscriber sees the same completion as a
                        // forwarded copy.
                        if (server)
                            SendCommandUTF8(mcReceiptConfirmation, Record.ProfileNameUTF8, QByteArray(), false,
                                            Record.ProfileRunID, false, 0, false, Pipe, 0, false, 0);
                    }
                    TMultiComRecord copy = Record;
                    sch->NotifyParallelProgress(copy, Pipe);
                    handled = true;
                }
                if (server && OnServerPipe && !ForwardedAsPile) ForwardToSubscribers(bytes);
            }
        }
        // The greeting a server sends to each new connection is an enquiry without text, so a
        // client reports its groups again after every connect.
        if (!server && Record.Command == mcEnquiry && Record.ProgressTextUTF8.isEmpty())
            if (peer) peer->ResendAllGroups();
        if (!handled) DispatchRunThreads(Record, sch);
    } catch (const std::exception& e) {
        // The remainder keeps the index below 13 for a command number outside the named ones.
        Log(1, QStringLiteral("Dispatch ") + QString::fromLatin1(MultiComCommandNames[Record.Command % 13]) +
                   QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

bool TdmMultiCom::DispatchRunThreads(const TMultiComRecord& Record, IMultiComSchedulerPeer* Sch) {
    // A thread runner runs the profiles handed to it on run threads of its own, whether or not
    // one runs now.
    if (Record.Command == mcStartProfile && Sch && ThreadRunnerProcess()) {
        if (AcceptingThreads())
            Sch->StartProfileFromHub(NameOf(Record), Record.ProfileRunID, true);
        else
            Log(5, QStringLiteral(" cannot accept more threads"));
        return true;
    }
    // A process without a scheduler (a job process) still takes confirmations and intervals.
    const int threads = Sch ? Sch->RunThreadCount() : 0;
    // A scheduler that runs nothing at the moment has nothing to report or to stop.
    if (Sch && threads <= 0) return false;
    const QString name = NameOf(Record);
    // From here on Sch is null only for mcReceiptConfirmation and mcProgressInterval; the other
    // cases use it without a test, so a new case that needs Sch must keep to this.
    if (!Sch && Record.Command != mcReceiptConfirmation && Record.Command != mcProgressInterval) return false;
    switch (Record.Command) {
        case mcEnquiry: {
            QString status;
            // A positive IntValue is the largest number of threads a runner may have: the record
            // asks who can take another profile. Otherwise it only asks for the state of a
            // profile.
            if (Record.IntValue > 0) {
                if (!name.isEmpty() && Sch->AnyRunThreadHasProfile(name, status)) {
                    SendCommandUTF8(mcThreadRunner, Record.ProfileNameUTF8, "Running", false, Record.ProfileRunID,
                                    false, 0, false, -1, 0, false, 0);
                    return true;
                }
                // The enquiry names the asker's ini file. A process with a different one does not
                // offer itself, unless the text is empty or INDIRECT or it has no path of its own.
                const QByteArray ini = Sch->IniFilePath().toUtf8();
                const QByteArray text = Record.ProgressTextUTF8;
                // The first reason that applies is logged and no answer is sent. With IntValue 4,
                // a process with 3 threads may still offer itself and one with 4 may not. The age
                // is a TDateTime difference in days, so 1.0 is 24 hours.
                QString whyNot;
                if (!ThreadRunnerProcess())
                    whyNot = QStringLiteral(" not a threads runner.");
                else if (threads >= Record.IntValue)
                    whyNot = QStringLiteral(" too many threads (") + QString::number(threads) +
                             QStringLiteral(", max ") + QString::number(Record.IntValue) + QStringLiteral(")");
                else if (!(text.isEmpty() || text == "INDIRECT" || text == ini || ini.isEmpty()))
                    whyNot = QStringLiteral(" cannot accept more threads");
                else if (!AcceptingThreads())
                    whyNot = QStringLiteral(" cannot accept more threads");
                else if (LocalNow() - FRunningSince >= 1.0)
                    whyNot = QStringLiteral(" not accepting more threads (older than 1 day)");
                if (whyNot.isEmpty())
                    SendCommandUTF8(mcThreadRunner, QByteArray(), "Running", false, Record.ProfileRunID, false, 0,
                                    false, -1, 0, false, 0);
                else
                    Log(5, whyNot);
                return true;
            }
            if (!name.isEmpty()) {
                if (Sch->AnyRunThreadHasProfile(name, status)) {
                    const QString text =
                        status.isEmpty() ? QStringLiteral("Running")
                                         : QStringLiteral("Running") + QStringLiteral(" (") + status + QStringLiteral(")");
                    // Sent as skippable progress, so on a client it can be dropped or piled like
                    // any other progress of this thread.
                    SendCommandUTF8(mcProgress, Record.ProfileNameUTF8, text.toUtf8(), true, Record.ProfileRunID,
                                    false, 0, true, -1, 0, false, 0);
                } else {
                    Log(5, QStringLiteral(" not running here: ") + name);
                }
                return true;
            }
            Log(5, QStringLiteral(" sending generic reply"));
            SendCommandUTF8(mcProgress, QByteArray(), "Running", true, Record.ProfileRunID, false, 0, true, -1, 0,
                            false, 0);
            return true;
        }
        case mcStopProfile:
            Sch->AbortRunThreadProfile(name);
            return true;
        case mcReceiptConfirmation:
            // Ends the wait for the receipt in SendCommandUTF8.
            FNeedConfirmationFromServer = false;
            Log(5, name + QStringLiteral(": got receipt confirmation."));
            return true;
        case mcProgressInterval:
            // Values outside 1 to 60 seconds are ignored. An accepted one replaces the value from
            // the settings, which are read only while the interval is 0.
            if (Record.IntValue >= 1 && Record.IntValue <= 60) FProgressInterval = Record.IntValue;
            return true;
        default:
            return false;
    }
}
