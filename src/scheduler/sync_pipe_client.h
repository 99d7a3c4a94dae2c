// The window program's connection to an external scheduler: two pipe clients, Pipe1 on the main
// pipe and Pipe2 on the secondary pipe. Commands go out through QarnCommand (sync_comm.h);
// notification records and scheduled-profile lists that come back are read into the shared
// record and handed to the window's scheduler object on the GUI thread.
//
// Threads: made, used and freed on the GUI thread; the clients' messages and disconnections are
// queued to it in the order they happened.
// Failure contract: nothing raises; messages that fit nothing are skipped.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <memory>

class QObject;
class TPipeClient;

class TdmSyncPipeClient {
public:
    TdmSyncPipeClient();
    // Disconnects both clients without waiting.
    ~TdmSyncPipeClient();
    TdmSyncPipeClient(const TdmSyncPipeClient&) = delete;
    TdmSyncPipeClient& operator=(const TdmSyncPipeClient&) = delete;

    TPipeClient& Pipe1() { return *FPipe1; }
    TPipeClient& Pipe2() { return *FPipe2; }

    // Disconnects, without waiting, each client that is connected.
    void DisconnectPipes();

    // The handlers of both clients.
    void Pipe1PipeMessage(TPipeClient* Sender, QIODevice& Stream);
    void Pipe1PipeDisconnect(TPipeClient* Sender);

private:
    void Wire(TPipeClient& Client);

    std::unique_ptr<QObject> FContext;  // queued events die with it
    std::unique_ptr<TPipeClient> FPipe1, FPipe2;
};

// Disconnects the clients of the pipe client, when there is one.
void DisconnectPipes();
