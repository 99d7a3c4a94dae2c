// The wire form shared by both ends of a local pipe: a stream socket (AF_UNIX, SOCK_STREAM)
// carrying messages, each a 4-byte little-endian length followed by that many bytes. Connections
// are numbered process-wide; a number is never reused and is never 0 or $FFFFFFFF, which callers
// keep for "none" and "all".
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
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

// Cuts received bytes into messages.
class TPipeFrameReader {
public:
    // Appends the messages completed by these bytes to Messages (empty ones included); false once
    // a length above MaxPipeMessage has been announced (the connection is to be closed).
    bool Feed(const char* Data, size_t Size, std::vector<QByteArray>& Messages);

private:
    uint8_t FHeader[4] = {};
    int FHeaderGot = 0;
    QByteArray FBody;
    int64_t FBodyGot = 0;
    bool FInBody = false;
    bool FBroken = false;
};

// The socket file of a pipe name: in the user's runtime folder, or, when that lacks the name, the
// system service's folder (/run/quorvanta/).
QString PipeSocketPath(const QString& Name, bool ForServer);
// The system service's socket folder.
extern const char* const ServicePipeFolder;
