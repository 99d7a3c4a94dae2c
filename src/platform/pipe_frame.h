// The wire form shared by both ends of a local pipe: a stream socket (AF_UNIX, SOCK_STREAM)
// carrying messages, each a 4-byte little-endian length followed by that many bytes. Connections
// are numbered process-wide; a number is never reused and is never 0 or $FFFFFFFF, which callers
// keep for "none" and "all".
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Raised for a bad pipe name and for a property change the pipe's state forbids.
class EPipeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest message either end writes or accepts: 100 MiB.
constexpr int64_t MaxPipeMessage = 104857600;

// Where a pipe error was met: taking a client, or on a connection.
enum TPipeContext { pcListener, pcWorker };
// The end of a connection by the other side, as the server and the client name it; neither is
// reported as an error.
constexpr int PipeBrokenOnServer = 109;
constexpr int PipeNotConnectedOnClient = 233;

// Raises EPipeException "Invalid pipe name specified!" for an empty name, one of 64 characters
// or more, or one holding "\" or "/".
void CheckPipeName(const QString& Name);

// The next connection number.
uint32_t NextPipeConnectionNumber();

// Length and bytes as they go onto the socket.
QByteArray FramePipeMessage(const void* Buffer, int64_t Size);

// Cuts received bytes into messages. A message's buffer grows with the bytes that have arrived
// (at first one piece of 64 KiB, then at most twice what came): a peer that announces 100 MiB and
// sends nothing costs no more than that first piece.
class TPipeFrameReader {
public:
    // Appends the messages completed by these bytes to Messages (empty ones included); false once
    // a length above MaxPipeMessage has been announced (the connection is to be closed).
    bool Feed(const char* Data, size_t Size, std::vector<QByteArray>& Messages);
    // The bytes held for the message under way (its buffer's capacity).
    int64_t BufferedCapacity() const { return FBody.capacity(); }
    // The room a message's buffer starts with.
    static constexpr int64_t GrowthPiece = 65536;

private:
    uint8_t FHeader[4] = {};
    int FHeaderGot = 0;
    QByteArray FBody;
    int64_t FBodyLength = 0;
    bool FInBody = false;
    bool FBroken = false;
};

// The socket file of a pipe name: in the user's runtime folder, or, when that lacks the name, the
// system service's folder (/run/quorvanta/).
QString PipeSocketPath(const QString& Name, bool ForServer);
// The system service's socket folder.
extern const char* const ServicePipeFolder;

// The way pipe events reach the GUI thread. The pipes' own threads never run an event: they queue
// it, and the GUI thread's queue (the one its worker threads hand their calls to) runs it. The
// program installs the queue when it marks its GUI thread; until then every thread counts as the
// GUI thread and events run where they happen.
struct TPipeEventQueue {
    // True on the GUI thread.
    bool (*OnGuiThread)() = nullptr;
    // Hands Code(Data) to the GUI thread without waiting.
    void (*Post)(void (*Code)(void* Data), void* Data) = nullptr;
    // Drops the calls of Code(Data) not yet run; off the GUI thread it also waits for one that runs.
    void (*Recall)(void (*Code)(void* Data), void* Data) = nullptr;
    // Runs what waits for the GUI thread (its queue and its application events).
    void (*Pump)() = nullptr;
};
void SetPipeEventQueue(const TPipeEventQueue& Queue);
TPipeEventQueue PipeEventQueue();
// True on the GUI thread, and on every thread while no queue is installed.
bool PipeOnGuiThread();
// On the GUI thread: runs the pipe events (and whatever else) that wait for it; elsewhere nothing.
void ProcessPipeEvents();

// The events of one pipe component, in the order they happened, run one by one on the GUI thread.
// A component that goes away takes its events that have not run with it.
class TPipeEventLine {
public:
    TPipeEventLine();
    // Drops what has not run; an event that runs right now finishes first (off the GUI thread).
    ~TPipeEventLine();
    TPipeEventLine(const TPipeEventLine&) = delete;
    TPipeEventLine& operator=(const TPipeEventLine&) = delete;
    // Queues an event for the GUI thread (runs it at once without a queue installed).
    void Add(std::function<void()> Event);
    // Forgets the events that have not run.
    void Clear();

private:
    static void RunQueued(void* Data);
    void Run();
    struct TState;
    std::shared_ptr<TState> FState;
};
