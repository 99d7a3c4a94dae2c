// The server end of a local message pipe between instances of the program: a Unix socket of the
// packet kind (SOCK_SEQPACKET) named after the pipe in the program's runtime folder
// (NamedMutexFolder), the same kind of pipe TPipeClient connects to. One write is one message, and
// the other end reads it whole.
//
// Only one process can own a pipe's name: the first that takes the named mutex "<pipe>.server".
// The owner removes a socket file left by an owner that died and binds the name; every other
// process is refused (183) and can connect as a client. The kernel frees the mutex when its owner
// ends, so the next process to try becomes the owner.
//
// The server's own thread accepts clients and receives. Each connected client is a pipe handle
// (the connection's descriptor); the events run on that thread, in the order things happen:
// OnPipeConnect for a new client, OnPipeMessage for every message, OnPipeDisconnect when a client
// has gone. A client of another user (other than root) is refused at once, unannounced.
//
// Failure contract: nothing raises. Activate answers false and leaves the Windows code as the
// thread's last OS error (183: another process owns the name, 2: no runtime folder); Write answers
// false for an unknown pipe or a message the client cannot take now (it is dropped).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TNamedMutex;

class TPipeServer {
public:
    TPipeServer();
    // Deactivates.
    ~TPipeServer();
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;

    void SetPipeName(const QString& Name) { FPipeName = Name; }
    const QString& PipeName() const { return FPipeName; }

    // Takes the pipe's name and starts listening; true also when already active.
    bool Activate();
    // Closes every connection and gives the name up; the events stop before it returns. Must not be
    // called from an event.
    void Deactivate();
    bool Active() const;

    // Sends one message to one client without waiting.
    bool Write(uint32_t Pipe, const void* Buffer, int Size);
    // The handles of the clients connected now.
    std::vector<uint32_t> ClientPipes() const;

    std::function<void(uint32_t Pipe)> OnPipeConnect;
    std::function<void(uint32_t Pipe)> OnPipeDisconnect;
    std::function<void(uint32_t Pipe, const QByteArray& Message)> OnPipeMessage;

private:
    void Run();
    void DropClient(int Fd);

    QString FPipeName;
    std::unique_ptr<TNamedMutex> FOwner;
    int FListen = -1;
    int FWake = -1;
    std::thread FThread;
    mutable std::mutex FLock;
    std::vector<int> FClients;
    bool FStop = false;
};
