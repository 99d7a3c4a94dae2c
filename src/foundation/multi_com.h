// The inter-instance hub: every instance of the program owns one, and through one well-known pipe,
// "QuorvantaMultiComPipe", the instances form a star. The first instance that binds the pipe is the
// server (normally the one whose scheduler runs); other window instances subscribe to it as
// forwarding clients and hear everything it hears; job processes report to it as plain clients.
//
// Jobs report progress and their end in 537-byte records; a client throttles progress per thread
// and piles it (up to 50 records in one message); the server hands every record to its scheduler
// (the scheduler peer), forwards it to the subscribers and confirms each end-of-job record, which a
// client writes again until the confirmation comes (11 writes at most). The same pipe carries
// enquiries about running profiles, stop and start requests, thread-runner negotiation, the
// bandwidth coordinator's records (the bandwidth peer) and requests to yield the server role.
//
// Threads: the hub is made, and its pipes' events, its roles, its timers (the connection timer and
// the pile timer, Qt timers of the GUI thread) and its dispatching run, on the GUI thread; the
// peers' operations are called there (and, for locally delivered progress, on the sending thread),
// never while the hub holds its lock. SendCommandUTF8 may be called from any thread. The GUI
// thread's waits for other instances (server attempts, receipts) let its waiting events run.
//
// Failure contract: nothing raises; what a peer raises is logged. A record that cannot be sent is
// dropped (false); a client that is not connected arranges a new connection attempt after 500 ms.
#pragma once

#include "foundation/multi_com_peer.h"
#include "foundation/multi_com_record.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <thread>

class TPipeServer;
class TPipeClient;
class QObject;
class QTimer;

// The bandwidth coordinator as the hub sees it (the copy engine's speed limiter).
class IMultiComBandwidthPeer {
public:
    virtual ~IMultiComBandwidthPeer() = default;
    virtual void MakeServer() = 0;
    virtual void MakeClient() = 0;
    virtual void AddClient(uint32_t Pipe) = 0;
    virtual void RemoveClient(uint32_t Pipe) = 0;
    virtual void HandleStatusMessage(uint32_t Pipe, const TMultiComRecord& Record) = 0;
    virtual void ResendAllGroups() = 0;
};

class TdmMultiCom {
public:
    // APipeName: the pipe the instances meet on; tests give one of their own.
    // GUI thread only.
    explicit TdmMultiCom(const QString& APipeName = PipeName);
    // Stops the pipes.
    ~TdmMultiCom();
    TdmMultiCom(const TdmMultiCom&) = delete;
    TdmMultiCom& operator=(const TdmMultiCom&) = delete;

    static const QString PipeName;
    // After a lost or missing server, the next attempt; milliseconds.
    static constexpr int ReconnectDelayMs = 2000;
    // An end-of-job record is written at most this often until the server confirms it.
    static constexpr int MaxCompletionWrites = 11;

    void SetBandwidthPeer(IMultiComBandwidthPeer* Peer);
    // The scheduler of this process (not owned); nullptr removes it.
    void SetSchedulerPeer(IMultiComSchedulerPeer* Peer);
    // Log lines of the hub (level, text); the program routes them into its timer log.
    static void SetLogSink(std::function<void(int Level, const QString& Text)> Sink);
    // Told every new role tag; the program writes it into its timer log lines.
    static void SetRoleTagSink(std::function<void(const QByteArray& Tag)> Sink);
    // Milliseconds of the hub's clock (the progress throttle and the pile); tests put their own.
    void SetClock(std::function<int64_t()> Clock);
    // The hub's pauses (between connection attempts, receipt waits); tests put their own.
    void SetSleep(std::function<void(int Milliseconds)> Sleep);

    // For a process without a scheduler (a job process, a helper): takes the server role when no
    // other instance holds the pipe, else connects as a plain client; when neither works, tries
    // again after ReconnectDelayMs, and a client whose server went away tries for the server role.
    void Start();
    // The scheduler's way to take a role: server (AForceServer: also by making a current server
    // yield), else forwarding client of the current server. Needs the scheduler peer's main window
    // and NTServiceCapable.
    void StartServer(bool AForceServer, bool AForceSubscriber);
    // Connects as client; false when no server answers (a new attempt follows after 2 s).
    bool StartClient();
    // Ends every role and every further attempt; with CanWait a client sends what it queued first.
    void StopPipes(bool CanWait);
    bool IsServer() const { return FIsServer; }
    bool IsClient() const { return FIsClient; }
    bool IsForwardingClient() const { return FIsForwardingClient; }
    // "MULTISERV", "CLIE", "FORW.CLIE", "YIELDED" or empty.
    QByteArray RoleTag() const;
    bool IsSubscriber(uint32_t Pipe) const;
    int SubscriberCount() const;
    // The progress batching interval in seconds (read from the settings on first use).
    int MultiComProgressInterval();
    TDateTime MultiComRunningSince() const { return FRunningSince; }

    // Builds one record and sends it: a server to the client pipe PipeNumber, to the subscribers
    // for -2, or to all clients; a client to its server (progress that may be skipped is throttled
    // and piled). False when nothing could be sent.
    bool SendCommandUTF8(TMultiComCommands Cmd, const QByteArray& ProfileName, const QByteArray& ProgressText,
                         bool ShowCancel, int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince,
                         bool CanSkip, int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun);
    // The same with UTF-16 texts.
    bool SendCommandW(TMultiComCommands Cmd, const QString& ProfileName, const QString& ProgressText, bool ShowCancel,
                      int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince, bool CanSkip,
                      int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun);
    // Hands a manual start to a thread runner of another instance; AlreadyRunning tells that one
    // runs the profile already.
    bool StartAdditionalThreadW(const QString& ProfileNameW, int iMaxThreads, bool ManualStart, bool& AlreadyRunning,
                                int32_t TheRunID);
    // Returns once the write queues (the client's, or every client's of the server) are empty, at
    // most 60 s each.
    void WaitUntilMessagesDelivered();
    // Sends the piled progress records now.
    void SendProgressPile();
    int PileSize() const;

private:
    enum class TRole { None, Server, Client };
    struct TQueued {
        TMultiComRecord Rec;
        uint32_t Pipe = 0;
        bool ForwardedAsPile = false;
        bool SenderIsServer = false;
    };
    void TakeRole();
    TRole TryServer(bool FirstInstance);
    bool ConnectClient(int WaitMs);
    bool ClientConnected() const;
    bool ClientWrite(const QByteArray& Bytes);
    void DisconnectClient(bool CanWait);
    void ScheduleReconnect(int DelayMs);
    void ConnectTimerTick();
    void PileTimerTick();
    void ArmPileTimer();
    void DoYield();
    void BecomeServer();
    void SubscribeToServer();
    bool ReallyTryConnecting(bool ProfileCompleted);
    void AddToProgressPile(const TMultiComRecord& Rec);
    void SendPileLocked();
    void ServerWrite(uint32_t Pipe, const QByteArray& Bytes);
    void ForwardToSubscribers(const QByteArray& Bytes, uint32_t Except = 0);
    void ForwardToSyncProcesses(const QByteArray& Bytes);
    void HandleMessage(const QByteArray& Message, bool OnServerPipe, uint32_t Pipe);
    void Dispatch(const TMultiComRecord& Record, bool OnServerPipe, uint32_t Pipe, bool ForwardedAsPile);
    bool DispatchRunThreads(const TMultiComRecord& Record, IMultiComSchedulerPeer* Sch);
    IMultiComBandwidthPeer* Peer() const;
    IMultiComSchedulerPeer* Scheduler() const;
    bool MainWindowGone() const;
    int64_t Now() const;
    void Pause(int Ms) const;
    void Log(int Level, const QString& Text) const;
    void SetRoleTag(const QByteArray& Tag);

    const QString FPipeName;
    TDateTime FRunningSince = 0;
    mutable std::mutex FLock;  // the peers, the subscribers
    // Both live as long as the hub.
    std::unique_ptr<TPipeServer> FServer;
    std::unique_ptr<TPipeClient> FClient;
    IMultiComBandwidthPeer* FPeer = nullptr;
    IMultiComSchedulerPeer* FScheduler = nullptr;
    std::vector<uint32_t> FSubscribers;
    QByteArray FRoleTag;
    std::function<int64_t()> FClock;  // under FPileLock
    std::function<void(int)> FSleep;  // under FPileLock
    std::atomic<bool> FIsServer{false}, FIsClient{false}, FStopping{false}, FIsForwardingClient{false};
    std::atomic<bool> FWouldBeClient{false}, FForceServer{false}, FPlainMode{false}, FInStartServer{false};
    std::atomic<bool> FNeedConfirmationFromServer{false}, FProfileAlreadyRunning{false};
    std::atomic<uint32_t> FThreadRunnerPipe{0};
    std::atomic<int> FProgressInterval{0};
    QByteArray FAboutToStartProfile;  // under FLock
    std::recursive_mutex FStartLock;  // one role change at a time
    // A message is being handled; progress that arrives meanwhile (through the waits of its
    // handling) waits in FMsgQueue until the outer message is done. GUI thread.
    bool FInPipeMessage = false;
    bool FYielding = false;
    std::vector<TQueued> FMsgQueue;

    mutable std::recursive_mutex FPileLock;
    std::vector<TMultiComRecord> FPile;
    std::map<std::thread::id, int64_t> FLastSent;  // per sending thread, hub clock
    int64_t FPileDueAt = 0;                        // hub clock; 0 = no pile timer

    // The timers and the object they belong to, all of the GUI thread.
    std::unique_ptr<QObject> FTimerContext;
    QTimer* FConnectTimer = nullptr;
    QTimer* FPileTimer = nullptr;
};

// The process's hub; nil until the program makes one.
TdmMultiCom* dmMultiCom();
void SetMultiCom(TdmMultiCom* Hub);
