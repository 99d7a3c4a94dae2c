#include "scheduler/remote_relay.h"

#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "platform/pipe_frame.h"
#include "platform/pipe_signal.h"
#include "platform/safe_file_write.h"
#include "scheduler/remote_relay_stream.h"
#include "scheduler/sync_comm_records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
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

namespace {

const QString kMain = QStringLiteral("Main");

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

// Reads exactly Size bytes; false at the end of the stream or on an error.
bool readExactly(SSL* Ssl, char* Data, int Size) {
    while (Size > 0) {
        const int n = SSL_read(Ssl, Data, Size);
        if (n <= 0) return false;
        Data += n;
        Size -= n;
    }
    return true;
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
    const int port = ReadSetting(QStringLiteral("RemoteMonitoringPort"), kMain).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : DefaultRemoteMonitoringPort;
}

TRemoteRelaySettings ReadRemoteRelaySettings() {
    TRemoteRelaySettings s;
    s.GlobalSettings = ReadSetting(QStringLiteral("GlobalSettings"), kMain).toUInt();
    s.RemoteEditingPassword =
        IniValueToWide(UnscrambleWithLength(ReadSettingA(QStringLiteral("RemoteEditingPassword"), kMain)));
    s.Port = RemoteMonitoringPort();
    for (const QString& a : ReadSetting(QStringLiteral("RemoteMonitoringAddresses"), kMain)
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

struct TRemoteRelay::TImpl {
    SSL_CTX* Context = nullptr;
    std::vector<int> Listeners;
    int Wake = -1;
    std::thread Acceptor;
    std::mutex Lock;
    std::vector<std::thread> Connections;
    std::vector<int> OpenSockets;
    std::atomic<bool> Stopping{false};
    QString Password;
    TRemoteRelay* Owner = nullptr;

    void Accept() {
        std::vector<pollfd> fds;
        for (int l : Listeners) fds.push_back({l, POLLIN, 0});
        fds.push_back({Wake, POLLIN, 0});
        while (!Stopping) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds.back().revents) break;
            for (size_t i = 0; i + 1 < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const int s = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (s < 0) continue;
                std::lock_guard hold(Lock);
                OpenSockets.push_back(s);
                Connections.emplace_back([this, s] { Serve(s); });
            }
        }
    }

    void Serve(int Socket) {
        TPipeSignalBlocked noSigPipe;
        SSL* ssl = SSL_new(Context);
        SSL_set_fd(ssl, Socket);
        int local = -1;
        if (SSL_accept(ssl) == 1) {
            unsigned char nonce[RelayNonceSize];
            RAND_bytes(nonce, sizeof nonce);
            char header[4];
            QByteArray name;
            QByteArray opening;
            bool ok = SSL_write(ssl, nonce, sizeof nonce) == int(sizeof nonce) && readExactly(ssl, header, 4);
            const int length = ok ? RelayNameLength(header) : -1;
            ok = length > 0;
            if (ok) {
                opening = QByteArray(header, 4);
                opening.resize(4 + length + 32);
                ok = readExactly(ssl, opening.data() + 4, length + 32);
            }
            // A wrong answer ends here, before anything reaches a local pipe.
            if (ok && CheckRelayOpening(QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce), opening,
                                        Password, name)) {
                local = connectLocalPipe(name);
                const uint32_t status = local >= 0 ? 0 : 2;
                if (SSL_write(ssl, &status, 4) == 4 && local >= 0) {
                    ++Owner->FRelayed;
                    RelayStreams(ssl, Socket, local, true);
                }
            }
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        if (local >= 0) ::close(local);
        std::lock_guard hold(Lock);
        for (auto it = OpenSockets.begin(); it != OpenSockets.end(); ++it)
            if (*it == Socket) {
                OpenSockets.erase(it);
                break;
            }
        ::close(Socket);
    }
};

TRemoteRelay::TRemoteRelay() = default;
TRemoteRelay::~TRemoteRelay() { Stop(); }

bool TRemoteRelay::Start(const TRemoteRelaySettings& Settings) {
    Stop();
    if ((Settings.GlobalSettings & 8u) == 0 || Settings.RemoteEditingPassword.isEmpty() || Settings.Addresses.isEmpty())
        return false;
    auto impl = std::make_unique<TImpl>();
    impl->Owner = this;
    impl->Password = Settings.RemoteEditingPassword;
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
        const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(s, 16) != 0) {
            if (s >= 0) ::close(s);
            ok = false;
            break;
        }
        impl->Listeners.push_back(s);
    }
    impl->Wake = ::eventfd(0, EFD_CLOEXEC);
    if (!ok || impl->Wake < 0) {
        for (int l : impl->Listeners) ::close(l);
        if (impl->Wake >= 0) ::close(impl->Wake);
        SSL_CTX_free(impl->Context);
        return false;
    }
    TImpl* raw = impl.get();
    impl->Acceptor = std::thread([raw] { raw->Accept(); });
    FImpl = std::move(impl);
    return true;
}

void TRemoteRelay::Stop() {
    if (!FImpl) return;
    FImpl->Stopping = true;
    const uint64_t one = 1;
    (void)!::write(FImpl->Wake, &one, sizeof one);
    if (FImpl->Acceptor.joinable()) FImpl->Acceptor.join();
    for (int l : FImpl->Listeners) ::close(l);
    std::vector<std::thread> connections;
    {
        std::lock_guard hold(FImpl->Lock);
        // Relayed connections end when their sockets are shut down.
        for (int s : FImpl->OpenSockets) ::shutdown(s, SHUT_RDWR);
        connections.swap(FImpl->Connections);
    }
    for (auto& t : connections)
        if (t.joinable()) t.join();
    ::close(FImpl->Wake);
    SSL_CTX_free(FImpl->Context);
    FImpl.reset();
}

bool TRemoteRelay::Listening() const { return FImpl != nullptr; }
