// One main window per user and settings. The first window start of a user owns a local pipe named
// after that user's settings (the user's settings store and the settings file in use); a later
// plain window start with the same settings asks the owner to bring its window forward and ends
// instead of opening a second window exactly on top of the first. A start that must run anyway
// (command-line work, or an owner that does not answer) runs beside it, placed apart.
//
// The pipe is a socket in the user's runtime folder, 0600 (pipe_server.h). The owner obeys a
// request only from a process of its own user (the peer's credentials of the connection); any
// other peer is hung up on without an answer.
//
// GUI thread only. Failure contract: nothing here raises; a pipe that cannot be made leaves this
// process without a door (it then runs as if it were the only window).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class TFSyncMain;
class TPipeServer;

// The request a second start sends, and the owner's answer once its window has come forward.
inline const QByteArray InstanceRaiseRequest = QByteArrayLiteral("RAISE");
inline const QByteArray InstanceRaisedAnswer = QByteArrayLiteral("RAISED");

// The pipe name of the current user's settings (call after the settings file has been chosen).
QString InstanceDoorName();

// A start that only opens the window: no profile to run, no verb, no import, export, installation
// or scheduler start named on its command line.
bool IsPlainWindowStart(const TFSyncMain& Main);

class TInstanceDoor {
public:
    TInstanceDoor();
    ~TInstanceDoor();
    TInstanceDoor(const TInstanceDoor&) = delete;
    TInstanceDoor& operator=(const TInstanceDoor&) = delete;

    // Takes the pipe Name; false when another process owns it (or it cannot be made).
    bool Open(const QString& Name);
    bool IsOpen() const;
    // Brings this process's window forward; until it is set a request is answered all the same,
    // since the window being made comes up in front anyway.
    std::function<void()> OnRaise;
    // How many requests of this user were obeyed, and how many peers were refused.
    int RaisesObeyed() const { return FObeyed; }
    int PeersRefused() const { return FRefused; }

private:
    std::unique_ptr<TPipeServer> FServer;
    int FObeyed = 0;
    int FRefused = 0;
};

enum class TSecondStartOutcome {
    // This process owns the door now: no other window is open for these settings.
    First,
    // The other window came forward.
    Raised,
    // Another window owns the door but did not answer within the wait.
    NoAnswer,
};

// A plain window start: takes Door when nobody owns it, otherwise asks the owner to come forward
// and waits up to WaitMs for its answer.
TSecondStartOutcome OpenDoorOrRaiseFirst(TInstanceDoor& Door, const QString& Name, int WaitMs);
