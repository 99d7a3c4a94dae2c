// The server end of a local pipe between programs of ours: a stream socket (AF_UNIX,
// SOCK_STREAM) named after the pipe in the program's runtime folder (NamedMutexFolder), carrying
// messages framed by their length (pipe_frame.h), so a message of any size up to 100 MiB arrives
// whole.
//
// Only one process can own a pipe's name, whatever MustBeFirstInstance says: the first that takes
// the named mutex "<pipe>.server". The owner removes a socket file left by an owner that died and
// binds the name; every other process is refused (183) and can connect as a client. The kernel
// frees the mutex when its owner ends, so the next process to try becomes the owner.
//
// The server's own thread accepts clients, receives and sends. Each connected client is a pipe
// handle, a connection number never reused and never 0 or $FFFFFFFF. Each client has its own write
// queue; Write and Broadcast queue a copy and never block. The server is made and used on the GUI
// thread, and its events run there (pipe_frame.h: TPipeEventQueue), in the order things happen: OnPipeConnect for a new client, OnPipeMessage for every non-empty
// message, OnPipeSent for every message written whole, OnPipeError for a connection's failure
// (not for a client that went away: that is the pipe's end, 109), OnPipeDisconnect when a client
// has gone. A client of another user (other than root;
// for a service's pipe also members of the group "quorvanta") is refused at once, unannounced.
// A client that announces a message above 100 MiB is closed.
//
// Nothing outside can tie the server down: the one thread polls every connection (no thread per
// client). A client must complete its first message (an empty one will do, and TPipeClient sends
// one as it connects) within FirstMessageTimeoutMs, or it is closed; at most MaxSilentClients wait
// for theirs at once (a newcomer closes the one that has waited longest); at most MaxClients are
// connected in all, a newcomer beyond them is refused unannounced. When the process has no descriptor
// left to take a client with, the server waits a while (50 ms, doubling up to 1 s) before it tries
// again instead of spinning. A message's buffer grows with the bytes that arrive.
//
// The socket file is made before the server listens, so nobody can connect while its rights are
// still being set: 0600 for a program's own pipe, 0660 with the service's group for a service's
// pipe (AcceptServiceGroup; 0600 when that group does not exist or cannot be given).
//
// A server made on another thread raises "Must be in main thread to create a TPipeServer.". Events
// that wait while the server deactivates, or that it no longer serves, are dropped.
//
// Failure contract: SetPipeName raises EPipeException for a bad name or while active; nothing
// else raises. Activate answers false and leaves the Windows code as the thread's last OS error
// (183: another process owns the name, 2: no runtime folder, a socket or thread that cannot be
// made: its errno's code); Write answers false for an unknown pipe or a message above 100 MiB.
#pragma once

#include "platform/pipe_frame.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TNamedMutex;

// One pass of Deactivate's wait for the clients to go away: lets the calling thread's queued
// events run and sleeps Ms milliseconds. Tests put a counter in its place; nullptr restores it.
using TPipeDeactivateWait = void (*)(int Ms);
void SetPipeDeactivateWait(TPipeDeactivateWait Wait);
// How long Deactivate waits at most for clients to go away, in milliseconds.
constexpr int PipeDeactivateWaitMs = 1000;
constexpr int PipeDeactivatePassMs = 10;
// What a server allows the clients that have not finished their first message yet, and clients in
// all.
constexpr int PipeFirstMessageTimeoutMs = 5000;
constexpr int PipeMaxSilentClients = 16;
constexpr int PipeMaxClients = 256;

class TPipeServer {
public:
    // Raises "Must be in main thread to create a TPipeServer." off the GUI thread.
    TPipeServer();
    // Deactivates.
    ~TPipeServer();
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;

    // Raises "Cannot change property while server is active!" while active, then checks the name.
    void SetPipeName(const QString& Name);
    const QString& PipeName() const { return FPipeName; }
    bool MustBeFirstInstance = false;
    // Accept members of the group "quorvanta" too (the system service's pipes), whose socket is
    // then made 0660 with that group.
    bool AcceptServiceGroup = false;
    // Read when the server activates.
    int FirstMessageTimeoutMs = PipeFirstMessageTimeoutMs;
    int MaxSilentClients = PipeMaxSilentClients;
    int MaxClients = PipeMaxClients;

    // Takes the pipe's name and starts listening; true also when already active.
    bool Activate();
    // Takes no new client and raises no further event, gives the clients still connected about
    // 1000 ms to go away (queued messages still go out meanwhile), then closes every connection
    // and gives the name up. Returns at once without clients. May be called from the server's own
    // event.
    void Deactivate();
    bool Active() const;
    // Active and ready to take a client.
    bool PipeCreatedOK() const;
    // Waits until PipeCreatedOK, at most about Ms milliseconds, in passes of 50 ms.
    bool WaitUntilActive(int Ms) const;

    // Queues one message to one client; false for an unknown pipe or more than 100 MiB.
    bool Write(uint32_t Pipe, const void* Buffer, int64_t Size);
    // Writes to every client from the last to the first; false at the first that fails (the rest
    // get nothing); true with no clients.
    bool Broadcast(const void* Buffer, int64_t Size);
    // Drops every queued message not yet started.
    void ClearWriteQueues();
    // Ends the connection of one client (what is still queued for it is lost); the server's
    // thread then announces its going. False for an unknown pipe.
    bool Hangup(uint32_t Pipe);
    // Waits up to MaxWaitSecs seconds (passes of 50 ms) until every queue is empty.
    bool WaitUntilWriteQueuesEmpty(int MaxWaitSecs);
    // Drops each client's oldest queued messages until at most Limit remain.
    void LimitWriteQueues(int Limit);

    // The handles of the clients connected now.
    std::vector<uint32_t> ClientPipes() const;
    int ClientCount() const;
    // The user and group of the process at the other end of a connected client (its credentials
    // when it connected); false for an unknown pipe.
    bool PeerCredentials(uint32_t Pipe, uint32_t& Uid, uint32_t& Gid) const;
    uint32_t Clients(int Index) const;
    // How often taking a client failed because the process or the system was out of descriptors
    // or memory (each failure begins a pause before the next try).
    uint64_t AcceptFailures() const { return FAcceptFailures.load(); }

    std::function<void(uint32_t Pipe)> OnPipeConnect;
    std::function<void(uint32_t Pipe)> OnPipeDisconnect;
    std::function<void(uint32_t Pipe, const QByteArray& Message)> OnPipeMessage;
    // A message has been written whole into the connection: its size in bytes.
    std::function<void(uint32_t Pipe, uint32_t Size)> OnPipeSent;
    // A connection met an error other than the client's going away (Windows code); the connection
    // then ends and OnPipeDisconnect follows.
    std::function<void(uint32_t Pipe, TPipeContext Context, int32_t ErrorCode)> OnPipeError;

private:
    struct TConnection {
        uint32_t Handle = 0;
        int Fd = -1;
        std::deque<QByteArray> Queue;  // framed messages; the front one may be partly sent
        int64_t SentOfFront = 0;
        TPipeFrameReader Reader;
        // Its first message has arrived whole; until then it must come before SilentUntil.
        bool Greeted = false;
        std::chrono::steady_clock::time_point SilentUntil;
    };
    void Run();
    // Reads what the connection holds now into Messages (server thread only); false when the
    // connection broke or cannot be trusted, with the Windows code in Error.
    bool Receive(TConnection& C, std::vector<QByteArray>& Messages, int& Error);
    // Takes the clients waiting on the listening socket; false when it had to stop for want of
    // descriptors (the caller then pauses).
    bool AcceptClients(bool Quiet);
    // A crowd of silent clients is logged at most every 10 s (server thread only).
    bool CrowdWarningDue();
    std::chrono::steady_clock::time_point FLastCrowdWarning{};
    void Wake();
    // Queue the events for the GUI thread.
    void RaiseConnect(uint32_t Pipe);
    void RaiseDisconnect(uint32_t Pipe);
    void RaiseMessage(uint32_t Pipe, QByteArray Message);
    void RaiseSent(uint32_t Pipe, uint32_t Size);
    void RaiseError(uint32_t Pipe, int32_t Code);
    // Inactive or deactivating: events are dropped.
    bool Silenced() const;
    // Removes the connection (under no lock); announces it unless Quiet.
    void DropClient(uint32_t Handle, bool Quiet);
    // Sends what the socket takes of the queue, adding the size of every message completed to
    // Sent; false when the connection broke, with the Windows code in Error.
    bool FlushFront(TConnection& C, std::vector<uint32_t>& Sent, int& Error);
    TConnection* Find(uint32_t Handle);

    QString FPipeName = QStringLiteral("PipeServer");
    std::unique_ptr<TNamedMutex> FOwner;
    int FListen = -1;
    int FWake = -1;
    std::thread FThread;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TConnection>> FClients;
    bool FStop = false;
    // Deactivation under way: no new clients, no events.
    bool FInShutDown = false;
    TPipeEventLine FEvents;
    std::atomic<uint64_t> FAcceptFailures{0};
    // The limits in force while active.
    int FSilentMs = PipeFirstMessageTimeoutMs, FMaxSilent = PipeMaxSilentClients, FMaxClients = PipeMaxClients;
};
