// Other computers' monitoring tools reach this computer's pipes through a TLS relay: there are no
// pipes between computers here. The relay listens on "RemoteMonitoringPort" (section "Main",
// default 47150) on the addresses of "RemoteMonitoringAddresses" only, and only while remote
// editing is allowed (bit 3 of "GlobalSettings") with a "RemoteEditingPassword".
//
// A connection: TLS 1.2 or later with this computer's self-signed certificate (made at the first
// start; the key is readable by its owner only). The relay sends a 32-byte random nonce; the client
// answers with the pipe's name (a 4-byte little-endian length, then the name) and the HMAC-SHA256
// of nonce + name keyed with the password. Then the relay connects the local pipe of that name
// (main, secondary or "QuorvantaMultiComPipe"), answers a 4-byte status (0, or the Windows code of
// the failure), and passes messages unchanged both ways, refusing any message above the pipes'
// 100 MiB limit.
//
// Callers who have not answered yet are worked off by one thread with poll: at most MaxWaiting of
// them at once (a new one pushes the oldest out), each closed when its handshake and answer take
// longer than HandshakeLimitMs to answer. A wrong answer is logged with the caller's address and
// answered (by closing) only after a delay that starts at WrongAnswerDelayMs and doubles with every
// further wrong answer from that address; meanwhile answers from there wait their turn, and a right
// one clears the count. Across all addresses, wrong answers draw on one budget of
// WrongAnswerBudget that refills by one every WrongAnswerRefillMs: while it is spent, no answer is
// checked (a warning is logged once), and answers are checked in the order they came as it
// refills. A caller that has answered is never closed unchecked for time, nor pushed out by new
// callers while only its turn holds it (a new caller is turned away when every waiting one has
// answered that way), so a right answer is served within MaxWaiting refills after it came, plus
// its own address's delay. Only a
// caller with the right answer gets a thread of its own (at most
// MaxRelayed; more are answered 231, a thread that cannot be made 1450). When no more descriptors
// can be had, the relay stops taking connections for a while (100 ms, doubling up to 2 s) instead
// of trying again at once.
//
// The client end is a transport installed into TPipeClient: a pipe client whose server name is
// another computer's goes through the relay of that computer (port: this computer's own
// "RemoteMonitoringPort"). Failures: no answer 53, a wrong password 1326, a certificate not
// accepted 5. The certificate is checked like any TLS server's, for the computer's name and the
// relay port: known ones pass; on the GUI thread the user is asked about an unknown one (and
// "KnownSSLServers" keeps the answer yes for that name and port); any other thread gets no.
//
// The relay follows the settings: Follow stops it when remote editing is switched off and restarts
// it when the password (or anything else it listens with) changed, which ends every relayed
// connection made with the old password.
//
// Failure contract: nothing raises; Start and Follow answer false when the relay is off or cannot
// listen.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

constexpr int DefaultRemoteMonitoringPort = 47150;
constexpr int RelayNonceSize = 32;

struct TRemoteRelaySettings {
    uint32_t GlobalSettings = 0;
    QString RemoteEditingPassword;
    int Port = DefaultRemoteMonitoringPort;
    QStringList Addresses;
    // Where the certificate and its key are kept.
    QString CertificateFolder;
    // Bounds on callers that have not proved the password yet (see above); values of 0 or less
    // mean the defaults.
    int HandshakeLimitMs = 5000;
    int WrongAnswerDelayMs = 1000;
    int WrongAnswerBudget = 20;
    int WrongAnswerRefillMs = 5000;
    int MaxWaiting = 32;
    int MaxRelayed = 32;

    bool operator==(const TRemoteRelaySettings&) const = default;
};

// The relay's settings from the settings store (the password unscrambled).
TRemoteRelaySettings ReadRemoteRelaySettings();
// This computer's "RemoteMonitoringPort".
int RemoteMonitoringPort();

// HMAC-SHA256 of Nonce + PipeName keyed with the password's UTF-8 bytes.
QByteArray RelayAnswer(const QByteArray& Nonce, const QByteArray& PipeName, const QString& Password);

// The length of the pipe name a client's opening announces in its first 4 bytes, or -1 when it
// is no length a pipe name can have.
int RelayNameLength(const char Header[4]);
// Checks a client's whole opening (length, name, answer) against the nonce sent and the password:
// true, with the pipe's name, only for one of this program's pipes and the right answer.
bool CheckRelayOpening(const QByteArray& Nonce, const QByteArray& Opening, const QString& Password,
                       QByteArray& PipeName);

// Lets the integrator start the relay from the settings store: ReadRemoteRelaySettings, then Start.
class TRemoteRelay;
bool StartRemoteRelayFromSettings(TRemoteRelay& Relay);
// ReadRemoteRelaySettings, then Follow: for a program whose settings may have changed.
bool FollowRemoteRelaySettings(TRemoteRelay& Relay);

class TRemoteRelay {
public:
    TRemoteRelay();
    ~TRemoteRelay();
    TRemoteRelay(const TRemoteRelay&) = delete;
    TRemoteRelay& operator=(const TRemoteRelay&) = delete;

    // Starts listening when remote editing is allowed with a password and addresses are given;
    // false (nothing listening) otherwise, or when the certificate or a listener cannot be made.
    bool Start(const TRemoteRelaySettings& Settings);
    // Brings a running (or stopped) relay to Settings: stops it when they turn it off, keeps it
    // as it is when they are the ones it runs with, else starts it anew with them. Answers
    // Listening().
    bool Follow(const TRemoteRelaySettings& Settings);
    // Stops listening and ends every relayed connection.
    void Stop();
    bool Listening() const;
    // Connections whose local pipe has been opened (for diagnostics and tests).
    int RelayedConnections() const { return FRelayed; }
    // Times a new connection could not be taken (no descriptor, no memory), for diagnostics and
    // tests: each is followed by a pause, so the count grows slowly however long it lasts.
    int AcceptFailures() const { return FAcceptFailures; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::atomic<int> FRelayed{0};
    std::atomic<int> FAcceptFailures{0};
};

// The client end: installs the relay transport into TPipeClient (once; later calls only update
// the passwords). Passwords are kept per computer name as the monitoring tool lists them.
void InstallRemotePipeTransport();
void SetRemotePipePassword(const QString& Computer, const QString& Password);
// The port clients connect to; 0 restores RemoteMonitoringPort().
void SetRemotePipePort(int Port);
