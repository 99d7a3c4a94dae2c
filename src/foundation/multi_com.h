// The inter-instance hub: every instance of the program owns one, and through one well-known pipe,
// "QuorvantaMultiComPipe", the instances form a star. The first instance that binds the pipe is the
// server; the others connect as clients. A client whose server goes away tries again after two
// seconds, so one of the remaining instances becomes the new server.
//
// This hub carries the bandwidth coordinator's records so far: it tells the coordinator its role
// (MakeServer, MakeClient), the clients that come and go (AddClient, RemoveClient), hands it every
// mcSpeedLimitStatus record (HandleStatusMessage), greets a new client with a generic mcEnquiry,
// and answers such an enquiry in a client by asking the coordinator to resend its groups. Records
// of other commands are not acted on.
//
// Threads: the pipes' own threads deliver the events and records; the coordinator's operations
// are called there, never while the hub holds its lock. SendCommandUTF8 may be called from any
// thread.
//
// Failure contract: nothing raises. A record that cannot be sent is dropped (false); a client
// that is not connected arranges a new connection attempt after 500 ms.
#pragma once

#include "foundation/multi_com_peer.h"
#include "foundation/multi_com_record.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class TPipeServer;
class TPipeClient;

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
    TdmMultiCom();
    // Stops the pipes.
    ~TdmMultiCom();
    TdmMultiCom(const TdmMultiCom&) = delete;
    TdmMultiCom& operator=(const TdmMultiCom&) = delete;

    static const QString PipeName;
    // After a lost or missing server, the next attempt; milliseconds.
    static constexpr int ReconnectDelayMs = 2000;

    void SetBandwidthPeer(IMultiComBandwidthPeer* Peer);
    // The scheduler of this process (not owned); nullptr removes it.
    void SetSchedulerPeer(IMultiComSchedulerPeer* Peer);

    // Takes the server role when no other instance holds the pipe, else connects as a client; when
    // neither works, tries again after ReconnectDelayMs.
    void Start();
    // Ends every role and every further attempt; with CanWait a client sends what it queued first.
    void StopPipes(bool CanWait);
    bool IsServer() const { return FIsServer; }
    bool IsClient() const { return FIsClient; }

    // Builds one record and sends it: a server to the client pipe PipeNumber, or to all clients
    // for -1; a client to its server. False when nothing could be sent.
    bool SendCommandUTF8(TMultiComCommands Cmd, const QByteArray& ProfileName, const QByteArray& ProgressText,
                         bool ShowCancel, int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince,
                         bool CanSkip, int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun);
    // The same with UTF-16 texts.
    bool SendCommandW(TMultiComCommands Cmd, const QString& ProfileName, const QString& ProgressText, bool ShowCancel,
                      int32_t TheRunID, bool ProfileCompleted, TDateTime ProfileRunningSince, bool CanSkip,
                      int64_t PipeNumber, int32_t IntValue, bool ManualStart, TDateTime NextRun);

private:
    enum class TRole { None, Server, Client };
    // Start's work, also for the reconnection attempts; nothing after StopPipes.
    void TakeRole();
    TRole TryServer();
    TRole TryClient();
    void ScheduleReconnect(int DelayMs);
    void Supervise();
    void HandleMessage(const QByteArray& Message, bool OnServerPipe, uint32_t Pipe);
    void Dispatch(const TMultiComRecord& Record, bool OnServerPipe, uint32_t Pipe);
    IMultiComBandwidthPeer* Peer() const;

    mutable std::mutex FLock;  // the pipes and the peer
    std::unique_ptr<TPipeServer> FServer;
    std::unique_ptr<TPipeClient> FClient;
    IMultiComBandwidthPeer* FPeer = nullptr;
    IMultiComSchedulerPeer* FScheduler = nullptr;
    std::atomic<bool> FIsServer{false}, FIsClient{false}, FStopping{false};
    std::mutex FStartLock;  // one role change at a time

    std::mutex FTimerLock;
    std::condition_variable FTimerWake;
    int64_t FReconnectAt = 0;  // steady-clock milliseconds; 0 = none due
    bool FQuit = false;
    std::thread FSupervisor;
};

// The process's hub; nil until the program makes one.
TdmMultiCom* dmMultiCom();
void SetMultiCom(TdmMultiCom* Hub);
