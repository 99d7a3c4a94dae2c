// The client end of a local pipe to a program of ours. A pipe is a stream socket (AF_UNIX,
// SOCK_STREAM) named after the pipe in the program's runtime folder (NamedMutexFolder), or, when
// that folder lacks the name, in the system service's folder (/run/quorvanta/). Messages are
// framed by their length (pipe_frame.h): one write is one message, and the other end reads it
// whole, whatever its size up to 100 MiB. The end we reach must belong to this user or to root;
// any other owner is refused as if no pipe were there. A server that announces a message above
// 100 MiB is disconnected.
//
// A connection begins with an empty message, which every server passes by: the server closes a
// connection that has said nothing within a few seconds (pipe_server.h).
//
// Writes are queued and sent by the client's own thread, which also receives. The events run on the
// GUI thread (pipe_frame.h: TPipeEventQueue) in the order things happened; a message arrives as one
// OnPipeMessage in a buffer positioned at 0. Connect, SetPipeName and SetServerName may run on any
// thread; the rest belongs to the GUI thread.
//
// Failure contract: SetPipeName and SetServerName raise EPipeException while connected, and for a
// bad pipe name. Otherwise nothing raises. Connect and Write answer false and leave the Windows
// code of the failure as the thread's last OS error (2: no pipe of that name, 5: an end of a
// foreign owner, 53: another computer while no transport to other computers is installed, 231:
// the pipe stayed busy for the whole wait, 233: not connected; a transport adds its own codes).
#pragma once

#include "platform/pipe_frame.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TPipeClient;

// The way to pipes of other computers, installed from outside: local sockets reach only this
// computer. OpenRemotePipe answers a connected stream socket that carries the pipe's messages in
// the local framing, or -1 with the Windows code of the failure as the thread's last OS error.
class IPipeRemoteTransport {
public:
    virtual ~IPipeRemoteTransport() = default;
    virtual int OpenRemotePipe(const QString& ServerName, const QString& PipeName, int WaitMs) = 0;
};
// None by default: another computer's pipe then fails with 53.
void SetPipeRemoteTransport(IPipeRemoteTransport* Transport);
IPipeRemoteTransport* PipeRemoteTransport();

// Only this user's own programs and root's are trusted at the other end of a pipe's socket; with
// ServiceGroup also members of the service's group (supplementary groups included).
bool PipePeerTrusted(int Socket, bool ServiceGroup = false);
// The group whose members may use the system service's pipes: "quorvanta". Tests name a group of
// their own; an empty name restores it.
QByteArray ServicePipeGroupName();
void SetServicePipeGroupName(const QByteArray& Name);

// Sender, the pipe handle (the socket's descriptor) and the message.
using TPipeMessageEvent = std::function<void(TPipeClient* Sender, int Pipe, QIODevice& Stream)>;

class TPipeClient {
public:
    TPipeClient();
    // Disconnects without waiting.
    ~TPipeClient();
    TPipeClient(const TPipeClient&) = delete;
    TPipeClient& operator=(const TPipeClient&) = delete;

    // The thread that made the client (the one that must use its events and free it).
    std::thread::id CreatedOn() const { return FCreatedOn; }

    // Both raise "Cannot change property when client is connected!" while connected; the pipe
    // name is checked like a server's.
    void SetPipeName(const QString& Name);
    const QString& PipeName() const { return FPipeName; }
    void SetServerName(const QString& Name);
    const QString& ServerName() const { return FServerName; }
    // The number of the current (or last) connection.
    uint32_t Pipe() const { return FHandle; }
    // The socket file the name stands for.
    QString PipePath() const;

    // Connects to a local pipe. A missing pipe fails at once; one whose end does not accept yet is
    // tried again every 50 ms for up to WaitMs milliseconds (0 means 1000). True also when already
    // connected. May run on any thread.
    bool Connect(int WaitMs);
    bool Connected() const;
    // Queues a copy of the bytes as one message without blocking; false when not connected or
    // above 100 MiB.
    bool Write(const void* Buffer, int64_t Size);
    // Waits up to LimitMs milliseconds until every queued message has been sent; true when so. On
    // the GUI thread the application's queued events keep running meanwhile.
    bool WaitUntilWriteQueueEmpty(int64_t LimitMs);
    // Closes the connection and ends the client's thread. With CanWait the queued messages are
    // sent first (for up to 5 seconds); without, they are dropped.
    void Disconnect(bool CanWait);

    TPipeMessageEvent OnPipeMessage;
    // The other end went away (not raised when the client disconnected itself first, nor once it
    // has connected again).
    std::function<void()> OnPipeDisconnect;
    // A message has been written whole (its size), and a failure of the connection other than the
    // server's going away (Windows code; 233 is the pipe's end and not reported), after which
    // OnPipeDisconnect follows.
    std::function<void(uint32_t Pipe, uint32_t Size)> OnPipeSent;
    std::function<void(uint32_t Pipe, TPipeContext Context, int32_t ErrorCode)> OnPipeError;

private:
    void Run();
    void RunLoop();
    // Queue the events for the GUI thread.
    void RaiseMessage(uint32_t Pipe, QByteArray Message);
    void RaiseSent(uint32_t Pipe, uint32_t Size);
    void RaiseError(uint32_t Pipe, int32_t Code);

    QString FPipeName = QStringLiteral("PipeServer");
    QString FServerName;
    std::atomic<uint32_t> FHandle{0};
    std::thread::id FCreatedOn = std::this_thread::get_id();
    int FSocket = -1;
    int FWake = -1;  // an eventfd that wakes the client's thread
    std::thread FThread;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<QByteArray> FWriteQueue;
    bool FSending = false;
    bool FStop = false;
    bool FPeerGone = false;
    TPipeEventLine FEvents;
};
