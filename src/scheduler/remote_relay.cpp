#include "scheduler/remote_relay.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "platform/pipe_frame.h"
#include "platform/pipe_signal.h"
#include "platform/safe_file_write.h"
#include "profile/timer_log.h"
#include "scheduler/remote_relay_stream.h"
#include "scheduler/sync_comm_records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <system_error>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kRelayMain = QStringLiteral("Main");

bool knownPipeName(const QByteArray& Name) {
    return Name == MainPipeName || Name == SecondaryPipeName || Name == "QuorvantaMultiComPipe";
}

// Makes the self-signed certificate and its key, or loads them; false when neither works.
bool loadOrMakeCertificate(SSL_CTX* Context, const QString& Folder) {
    const QString keyPath = Folder + QStringLiteral("/relay-key.pem");
    const QString certPath = Folder + QStringLiteral("/relay-cert.pem");
    if (!QFile::exists(keyPath) || !QFile::exists(certPath)) {
        if (!QDir().mkpath(Folder)) return false;
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        if (!key) return false;
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        serial[0] &= 0x7F;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 86400);
        X509_set_pubkey(cert, key);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvanta relay"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
        QByteArray keyPem, certPem;
        if (ok) {
            BIO* kb = BIO_new(BIO_s_mem());
            BIO* cb = BIO_new(BIO_s_mem());
            ok = PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                 PEM_write_bio_X509(cb, cert) == 1;
            char* data = nullptr;
            long n = BIO_get_mem_data(kb, &data);
            keyPem = QByteArray(data, int(n));
            n = BIO_get_mem_data(cb, &data);
            certPem = QByteArray(data, int(n));
            BIO_free(kb);
            BIO_free(cb);
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        TSafeWriteOptions options;
        options.NewFileMode = 0600;  // the key: its owner only
        if (!ok || SafeWriteFile(keyPath, keyPem, options) != 0 || SafeWriteFile(certPath, certPem, options) != 0)
            return false;
    }
    return SSL_CTX_use_certificate_file(Context, QFile::encodeName(certPath).constData(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_use_PrivateKey_file(Context, QFile::encodeName(keyPath).constData(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(Context) == 1;
}

int connectLocalPipe(const QByteArray& Name) {
    QString path = PipeSocketPath(QString::fromLatin1(Name), false);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int RemoteMonitoringPort() {
    bool ok = false;
    const int port = ReadSetting(QStringLiteral("RemoteMonitoringPort"), kRelayMain).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : DefaultRemoteMonitoringPort;
}

TRemoteRelaySettings ReadRemoteRelaySettings() {
    TRemoteRelaySettings s;
    s.GlobalSettings = ReadSetting(QStringLiteral("GlobalSettings"), kRelayMain).toUInt();
    s.RemoteEditingPassword =
        IniValueToWide(UnscrambleWithLength(ReadSettingA(QStringLiteral("RemoteEditingPassword"), kRelayMain)));
    s.Port = RemoteMonitoringPort();
    for (const QString& a : ReadSetting(QStringLiteral("RemoteMonitoringAddresses"), kRelayMain)
                                .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
        s.Addresses.append(a);
    s.CertificateFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/quorvanta/relay");
    return s;
}

QByteArray RelayAnswer(const QByteArray& Nonce, const QByteArray& PipeName, const QString& Password) {
    const QByteArray key = Password.toUtf8();
    const QByteArray data = Nonce + PipeName;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), out, &size);
    return QByteArray(reinterpret_cast<const char*>(out), int(size));
}

int RelayNameLength(const char Header[4]) {
    uint32_t length = 0;
    std::memcpy(&length, Header, 4);
    return length > 0 && length < 64 ? int(length) : -1;
}

bool CheckRelayOpening(const QByteArray& Nonce, const QByteArray& Opening, const QString& Password,
                       QByteArray& PipeName) {
    PipeName.clear();
    if (Opening.size() < 4) return false;
    const int length = RelayNameLength(Opening.constData());
    if (length < 0 || Opening.size() != 4 + length + 32) return false;
    const QByteArray name = Opening.mid(4, length);
    const QByteArray answer = Opening.right(32);
    const QByteArray expected = RelayAnswer(Nonce, name, Password);
    if (!knownPipeName(name) || expected.size() != 32 ||
        CRYPTO_memcmp(expected.constData(), answer.constData(), 32) != 0)
        return false;
    PipeName = name;
    return true;
}

bool StartRemoteRelayFromSettings(TRemoteRelay& Relay) { return Relay.Start(ReadRemoteRelaySettings()); }
bool FollowRemoteRelaySettings(TRemoteRelay& Relay) { return Relay.Follow(ReadRemoteRelaySettings()); }

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The Windows codes a client is answered with when the relay cannot serve it.
constexpr uint32_t kPipeNotThere = 2;        // ERROR_FILE_NOT_FOUND
constexpr uint32_t kAllBusy = 231;           // ERROR_PIPE_BUSY
constexpr uint32_t kNoResources = 1450;      // ERROR_NO_SYSTEM_RESOURCES
// The longest a wrong answer waits, however many came before it.
constexpr int64_t kLongestDelayMs = 15 * 60 * 1000;
// An address that has been quiet this long after its last delay starts again from the first one.
constexpr auto kForgetWrongAnswers = std::chrono::hours(1);
constexpr size_t kMostRememberedAddresses = 4096;
// A relayed peer that takes no bytes for this long is given up.
constexpr int kRelayedSendLimitSeconds = 60;
constexpr int kFirstPauseMs = 100;
constexpr int kLongestPauseMs = 2000;

int orDefault(int Value, int Default) { return Value > 0 ? Value : Default; }

QString addressText(const sockaddr_storage& Peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (Peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Peer).sin_addr, text, sizeof text);
    else if (Peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(Peer).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

int64_t msUntil(TClock::time_point When, TClock::time_point Now) {
    if (When <= Now) return 0;
    // Rounded up, so that a wake-up never comes before its time and finds nothing to do.
    return std::chrono::duration_cast<milliseconds>(When - Now + std::chrono::microseconds(999)).count();
}

}  // namespace

struct TRemoteRelay::TImpl {
    // A caller that has not proved the password yet.
    struct TWaiting {
        enum TPhase { Handshake, Greeting, Answering, Queued, Refused };
        int Socket = -1;
        SSL* Ssl = nullptr;
        QString Address;
        TPhase Phase = Handshake;
        // Until when the handshake and answer may take, or (refused) when the connection closes.
        TClock::time_point Deadline;
        unsigned char Nonce[RelayNonceSize] = {};
        QByteArray Opening;
        // The opening's whole size as far as its header tells; -1 for a header no opening has.
        int Needed = 4;
        short Events = POLLIN;
    };
    // A caller with the right answer, served by a thread of its own.
    struct TRelayed {
        std::thread Thread;
        SSL* Ssl = nullptr;
        int Socket = -1;
        int Local = -1;
        QByteArray Name;
        bool Done = false;  // under Lock: the thread has closed its descriptors
    };
    struct TWrongAnswers {
        int Count = 0;
        // Answers from the address are checked from then on.
        TClock::time_point NotBefore;
    };

    TRemoteRelaySettings Settings;
    SSL_CTX* Context = nullptr;
    std::vector<int> Listeners;
    int Wake = -1;
    std::thread Acceptor;
    std::atomic<bool> Stopping{false};
    TRemoteRelay* Owner = nullptr;
    // Only the acceptor thread touches these.
    std::vector<std::unique_ptr<TWaiting>> Waiting;  // in the order they came
    std::map<QString, TWrongAnswers> WrongAnswers;
    TClock::time_point PausedUntil;
    int PauseMs = 0;
    // The wrong answers all addresses together may still give before answers wait for a refill,
    // and when the next one comes.
    int Budget = 0;
    TClock::time_point RefillAt;
    bool BudgetWarned = false;
    // Shared with the relayed connections' threads.
    std::mutex Lock;
    std::vector<std::unique_ptr<TRelayed>> Relayed;

    void Nudge() {
        const uint64_t one = 1;
        (void)!::write(Wake, &one, sizeof one);
    }

    void Run() {
        ::pthread_setname_np(::pthread_self(), "qv-relay");
        TPipeSignalBlocked noSigPipe;
        std::vector<pollfd> fds;
        while (!Stopping) {
            Reap();
            TClock::time_point now = TClock::now();
            Expire(now);
            const bool listening = now >= PausedUntil;
            fds.clear();
            fds.push_back({Wake, POLLIN, 0});
            if (listening)
                for (int l : Listeners) fds.push_back({l, POLLIN, 0});
            const size_t first = fds.size();
            for (const auto& w : Waiting) fds.push_back({w->Socket, w->Events, 0});
            const int n = ::poll(fds.data(), nfds_t(fds.size()), NextWakeMs(now, listening));
            if (n < 0) {
                if (errno == EINTR) continue;
                // Out of memory for the poll itself: try again a little later rather than at once.
                ::poll(nullptr, 0, kFirstPauseMs);
                continue;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(Wake, &count, sizeof count);
            }
            if (Stopping) break;
            // Callers that were there before new ones; the list only grows behind them meanwhile.
            std::vector<std::pair<TWaiting*, short>> ready;
            for (size_t i = 0; i < Waiting.size() && first + i < fds.size(); ++i)
                if (fds[first + i].revents) ready.emplace_back(Waiting[i].get(), fds[first + i].revents);
            for (const auto& [w, events] : ready) {
                if (w->Phase == TWaiting::Queued || w->Phase == TWaiting::Refused) {
                    // Nothing is read from these any more; a caller that has gone needs no waiting.
                    if (events & (POLLHUP | POLLERR | POLLNVAL)) Close(*w);
                } else {
                    Drive(*w);
                }
            }
            Forget();
            if (listening)
                for (size_t i = 1; i < first; ++i)
                    if (fds[i].revents & POLLIN) AcceptFrom(fds[i].fd);
        }
        for (auto& w : Waiting) Close(*w);
        Waiting.clear();
    }

    int NextWakeMs(TClock::time_point Now, bool Listening) const {
        int64_t wait = -1;
        const auto consider = [&](TClock::time_point When) {
            const int64_t ms = msUntil(When, Now);
            if (wait < 0 || ms < wait) wait = ms;
        };
        if (!Listening) consider(PausedUntil);
        for (const auto& w : Waiting) {
            if (w->Phase != TWaiting::Queued) {
                consider(w->Deadline);
                continue;
            }
            // An answer waits for its address's delay, then for the budget.
            const auto it = WrongAnswers.find(w->Address);
            if (it != WrongAnswers.end() && Now < it->second.NotBefore)
                consider(it->second.NotBefore);
            else if (Budget <= 0)
                consider(RefillAt);
        }
        return wait < 0 ? -1 : int(std::min<int64_t>(wait, 60000));
    }

    // Closes callers whose time is up and checks those whose turn has come, oldest first. An answer
    // that has come is checked in its turn, however long that takes: it has no deadline.
    void Expire(TClock::time_point Now) {
        Refill(Now);
        for (auto& w : Waiting) {
            if (w->Socket < 0) continue;
            if (w->Phase != TWaiting::Queued && Now >= w->Deadline) {
                if (w->Phase != TWaiting::Refused)
                    TimerLog(u" Remote monitoring: no answer in time from "_s + w->Address, 3);
                Close(*w);
            } else if (w->Phase == TWaiting::Queued) {
                Drive(*w);
            }
        }
        Forget();
    }

    void Forget() {
        std::erase_if(Waiting, [](const auto& w) { return w->Socket < 0; });
    }

    int MostWrongAnswers() const { return orDefault(Settings.WrongAnswerBudget, 20); }
    milliseconds RefillStep() const { return milliseconds(orDefault(Settings.WrongAnswerRefillMs, 5000)); }

    void Refill(TClock::time_point Now) {
        const int most = MostWrongAnswers();
        while (Budget < most && Now >= RefillAt) {
            ++Budget;
            RefillAt += RefillStep();
        }
        if (Budget >= most) {
            Budget = most;
            BudgetWarned = false;
        }
    }

    void SpendOnWrongAnswer(TClock::time_point Now) {
        if (Budget >= MostWrongAnswers()) RefillAt = Now + RefillStep();
        if (Budget > 0) --Budget;
        if (Budget == 0 && !BudgetWarned) {
            BudgetWarned = true;
            TimerLog(u" Remote monitoring: WARNING: "_s + QString::number(MostWrongAnswers()) +
                         u" wrong answers from all addresses together; answers are checked only one per "_s +
                         QString::number(RefillStep().count()) + u" ms from now on"_s,
                     1);
        }
    }

    // The caller that makes room when MaxWaiting are waiting: the oldest that has not answered
    // yet or has been refused, else the oldest answer that waits for its own address's delay;
    // none (the new caller is turned away) when every one waits only for its turn.
    TWaiting* MakesRoom(TClock::time_point Now) const {
        for (const auto& w : Waiting)
            if (w->Phase != TWaiting::Queued) return w.get();
        for (const auto& w : Waiting) {
            const auto it = WrongAnswers.find(w->Address);
            if (it != WrongAnswers.end() && Now < it->second.NotBefore) return w.get();
        }
        return nullptr;
    }

    void AcceptFrom(int Listener) {
        // A bounded batch, so that callers already waiting get their turn between batches.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int s = ::accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // Out of descriptors or memory (or any other lasting refusal): the listener stays
                // readable, so trying again at once would only spin.
                Pause(errno);
                return;
            }
            PauseMs = 0;
            if (int(Waiting.size()) >= orDefault(Settings.MaxWaiting, 32)) {
                TWaiting* room = MakesRoom(TClock::now());
                if (!room) {
                    ::close(s);
                    continue;
                }
                Close(*room);
                Forget();
            }
            auto w = std::make_unique<TWaiting>();
            w->Socket = s;
            w->Address = addressText(peer);
            w->Deadline = TClock::now() + milliseconds(orDefault(Settings.HandshakeLimitMs, 5000));
            w->Ssl = SSL_new(Context);
            if (!w->Ssl || SSL_set_fd(w->Ssl, s) != 1) {
                Close(*w);
                continue;
            }
            Waiting.push_back(std::move(w));
            Drive(*Waiting.back());
        }
    }

    void Pause(int Error) {
        ++Owner->FAcceptFailures;
        const bool first = PauseMs == 0;
        PauseMs = first ? kFirstPauseMs : std::min(PauseMs * 2, kLongestPauseMs);
        PausedUntil = TClock::now() + milliseconds(PauseMs);
        if (first)
            TimerLog(u" Remote monitoring: cannot take connections ("_s + QString::fromLocal8Bit(std::strerror(Error)) +
                         u"), waiting before trying again"_s,
                     1);
    }

    void Close(TWaiting& W) {
        if (W.Ssl) SSL_free(W.Ssl);
        W.Ssl = nullptr;
        if (W.Socket >= 0) ::close(W.Socket);
        W.Socket = -1;
    }

    // After an SSL call that did not complete: what the connection waits for, or false when it
    // failed.
    static bool Waits(TWaiting& W, int Result) {
        switch (SSL_get_error(W.Ssl, Result)) {
        case SSL_ERROR_WANT_READ:
            W.Events = POLLIN;
            return true;
        case SSL_ERROR_WANT_WRITE:
            W.Events = POLLOUT;
            return true;
        default:
            ERR_clear_error();
            return false;
        }
    }

    // Takes a caller as far as the bytes that have arrived allow.
    void Drive(TWaiting& W) {
        while (W.Socket >= 0) {
            switch (W.Phase) {
            case TWaiting::Handshake: {
                const int r = SSL_accept(W.Ssl);
                if (r != 1) {
                    if (!Waits(W, r)) Close(W);
                    return;
                }
                RAND_bytes(W.Nonce, sizeof W.Nonce);
                W.Phase = TWaiting::Greeting;
                break;
            }
            case TWaiting::Greeting: {
                const int r = SSL_write(W.Ssl, W.Nonce, sizeof W.Nonce);
                if (r != int(sizeof W.Nonce)) {
                    if (!Waits(W, r)) Close(W);
                    return;
                }
                W.Phase = TWaiting::Answering;
                break;
            }
            case TWaiting::Answering: {
                // Never more than the opening: what follows it belongs to the pipe.
                char buffer[128];
                const int r = SSL_read(W.Ssl, buffer, W.Needed - int(W.Opening.size()));
                if (r <= 0) {
                    if (!Waits(W, r)) Close(W);
                    return;
                }
                W.Opening.append(buffer, r);
                if (W.Needed == 4 && W.Opening.size() == 4) {
                    const int length = RelayNameLength(W.Opening.constData());
                    W.Needed = length < 0 ? -1 : 4 + length + 32;
                }
                if (W.Needed < 0 || int(W.Opening.size()) == W.Needed) {
                    W.Phase = TWaiting::Queued;
                    W.Events = 0;
                }
                break;
            }
            case TWaiting::Queued: {
                // After a wrong answer, answers from that address take turns at its delay; all
                // addresses together wait while the budget of wrong answers is spent.
                const TClock::time_point now = TClock::now();
                const auto it = WrongAnswers.find(W.Address);
                if (it != WrongAnswers.end() && now < it->second.NotBefore) return;
                Refill(now);
                if (Budget <= 0) return;
                Check(W);
                return;
            }
            case TWaiting::Refused:
                return;
            }
        }
    }

    void Check(TWaiting& W) {
        QByteArray name;
        const bool right =
            W.Needed > 0 && CheckRelayOpening(QByteArray(reinterpret_cast<const char*>(W.Nonce), RelayNonceSize),
                                              W.Opening, Settings.RemoteEditingPassword, name);
        if (!right) {
            Refuse(W);
            return;
        }
        WrongAnswers.erase(W.Address);
        HandOn(W, name);
    }

    // A wrong answer: held (not a byte more is read) and closed when its delay is over.
    void Refuse(TWaiting& W) {
        const TClock::time_point now = TClock::now();
        SpendOnWrongAnswer(now);
        TWrongAnswers& wrong = WrongAnswers[W.Address];
        ++wrong.Count;
        const int64_t base = orDefault(Settings.WrongAnswerDelayMs, 1000);
        const int64_t delay = std::min(kLongestDelayMs, base << std::min(wrong.Count - 1, 20));
        wrong.NotBefore = now + milliseconds(delay);
        W.Phase = TWaiting::Refused;
        W.Deadline = wrong.NotBefore;
        W.Events = 0;
        TimerLog(u" Remote monitoring: wrong answer from "_s + W.Address + u" ("_s + QString::number(wrong.Count) +
                     u" in a row), refused after "_s + QString::number(delay) + u" ms"_s,
                 1);
        // What is remembered stays bounded: long-quiet addresses go first, then the earliest.
        std::erase_if(WrongAnswers, [&](const auto& e) { return now > e.second.NotBefore + kForgetWrongAnswers; });
        while (WrongAnswers.size() > kMostRememberedAddresses) {
            auto oldest = WrongAnswers.begin();
            for (auto it = WrongAnswers.begin(); it != WrongAnswers.end(); ++it)
                if (it->second.NotBefore < oldest->second.NotBefore) oldest = it;
            WrongAnswers.erase(oldest);
        }
    }

    // Answers a caller that is not served, as far as the connection takes it at once.
    void Answer(TWaiting& W, uint32_t Status) {
        (void)SSL_write(W.Ssl, &Status, 4);
        ERR_clear_error();
        Close(W);
    }

    void HandOn(TWaiting& W, const QByteArray& Name) {
        size_t count;
        {
            std::lock_guard hold(Lock);
            count = Relayed.size();
        }
        if (int(count) >= orDefault(Settings.MaxRelayed, 32)) {
            TimerLog(u" Remote monitoring: too many connections, refused one from "_s + W.Address, 1);
            Answer(W, kAllBusy);
            return;
        }
        auto r = std::make_unique<TRelayed>();
        r->Ssl = W.Ssl;
        r->Socket = W.Socket;
        r->Name = Name;
        // The relayed connection is served blocking, by a thread of its own; a peer that takes no
        // bytes for long is given up.
        ::fcntl(W.Socket, F_SETFL, ::fcntl(W.Socket, F_GETFL) & ~O_NONBLOCK);
        timeval limit{kRelayedSendLimitSeconds, 0};
        ::setsockopt(W.Socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        TRelayed* raw = r.get();
        {
            std::lock_guard hold(Lock);
            try {
                r->Thread = std::thread([this, raw] { Serve(*raw); });
            } catch (const std::system_error&) {
                TimerLog(u" Remote monitoring: no thread for a connection from "_s + W.Address, 1);
                Answer(W, kNoResources);
                return;
            }
            Relayed.push_back(std::move(r));
        }
        W.Ssl = nullptr;
        W.Socket = -1;
    }

    void Serve(TRelayed& R) {
        TPipeSignalBlocked noSigPipe;
        const int local = connectLocalPipe(R.Name);
        {
            std::lock_guard hold(Lock);
            R.Local = local;
        }
        const uint32_t status = local >= 0 ? 0 : kPipeNotThere;
        if (SSL_write(R.Ssl, &status, 4) == 4 && local >= 0) {
            ++Owner->FRelayed;
            RelayStreams(R.Ssl, R.Socket, local, true);
        }
        SSL_shutdown(R.Ssl);
        SSL_free(R.Ssl);
        {
            std::lock_guard hold(Lock);
            if (local >= 0) ::close(local);
            ::close(R.Socket);
            R.Done = true;
        }
        Nudge();
    }

    // Joins the threads of relayed connections that have ended.
    void Reap() {
        std::vector<std::unique_ptr<TRelayed>> ended;
        {
            std::lock_guard hold(Lock);
            for (auto it = Relayed.begin(); it != Relayed.end();)
                if ((*it)->Done) {
                    ended.push_back(std::move(*it));
                    it = Relayed.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& r : ended)
            if (r->Thread.joinable()) r->Thread.join();
    }
};

TRemoteRelay::TRemoteRelay() = default;
TRemoteRelay::~TRemoteRelay() { Stop(); }

namespace {

bool relayWanted(const TRemoteRelaySettings& Settings) {
    return (Settings.GlobalSettings & 8u) != 0 && !Settings.RemoteEditingPassword.isEmpty() &&
           !Settings.Addresses.isEmpty();
}

}  // namespace

bool TRemoteRelay::Follow(const TRemoteRelaySettings& Settings) {
    if (!relayWanted(Settings)) {
        if (FImpl) TimerLog(u" Remote monitoring: relay stopped (remote editing off, or no password or address)"_s, 1);
        Stop();
        return false;
    }
    if (FImpl && FImpl->Settings == Settings) return true;
    if (FImpl) TimerLog(u" Remote monitoring: relay settings changed, restarting"_s, 1);
    return Start(Settings);
}

bool TRemoteRelay::Start(const TRemoteRelaySettings& Settings) {
    Stop();
    if (!relayWanted(Settings)) return false;
    auto impl = std::make_unique<TImpl>();
    impl->Owner = this;
    impl->Settings = Settings;
    impl->Budget = impl->MostWrongAnswers();
    impl->Context = SSL_CTX_new(TLS_server_method());
    if (!impl->Context) return false;
    SSL_CTX_set_min_proto_version(impl->Context, TLS1_2_VERSION);
    if (!loadOrMakeCertificate(impl->Context, Settings.CertificateFolder)) {
        SSL_CTX_free(impl->Context);
        return false;
    }
    bool ok = true;
    for (const QString& text : Settings.Addresses) {
        const QByteArray host = text.toLatin1();
        sockaddr_storage storage{};
        socklen_t size;
        int family;
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        if (::inet_pton(AF_INET, host.constData(), &a4->sin_addr) == 1) {
            a4->sin_family = AF_INET;
            a4->sin_port = htons(uint16_t(Settings.Port));
            size = sizeof(sockaddr_in);
            family = AF_INET;
        } else if (::inet_pton(AF_INET6, host.constData(), &a6->sin6_addr) == 1) {
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(uint16_t(Settings.Port));
            size = sizeof(sockaddr_in6);
            family = AF_INET6;
        } else {
            ok = false;
            break;
        }
        // Non-blocking: a caller that gives up between poll and accept must not stall the relay.
        const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        if (s >= 0) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(s, 64) != 0) {
            if (s >= 0) ::close(s);
            ok = false;
            break;
        }
        impl->Listeners.push_back(s);
    }
    impl->Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TImpl* raw = impl.get();
    if (ok && impl->Wake >= 0) {
        try {
            impl->Acceptor = std::thread([raw] { raw->Run(); });
        } catch (const std::system_error&) {
            ok = false;
        }
    }
    if (!ok || impl->Wake < 0) {
        for (int l : impl->Listeners) ::close(l);
        if (impl->Wake >= 0) ::close(impl->Wake);
        SSL_CTX_free(impl->Context);
        return false;
    }
    FImpl = std::move(impl);
    return true;
}

void TRemoteRelay::Stop() {
    if (!FImpl) return;
    FImpl->Stopping = true;
    FImpl->Nudge();
    if (FImpl->Acceptor.joinable()) FImpl->Acceptor.join();
    for (int l : FImpl->Listeners) ::close(l);
    std::vector<std::unique_ptr<TImpl::TRelayed>> relayed;
    {
        std::lock_guard hold(FImpl->Lock);
        // Relayed connections end when their sockets are shut down; a thread that has closed its
        // descriptors is not touched (their numbers may belong to others by now).
        for (const auto& r : FImpl->Relayed)
            if (!r->Done) {
                ::shutdown(r->Socket, SHUT_RDWR);
                if (r->Local >= 0) ::shutdown(r->Local, SHUT_RDWR);
            }
        relayed.swap(FImpl->Relayed);
    }
    for (auto& r : relayed)
        if (r->Thread.joinable()) r->Thread.join();
    ::close(FImpl->Wake);
    SSL_CTX_free(FImpl->Context);
    FImpl.reset();
}

bool TRemoteRelay::Listening() const { return FImpl != nullptr; }
