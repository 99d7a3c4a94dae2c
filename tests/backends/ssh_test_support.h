// What the SSH back-end tests share: one sshd per test process (key log-on for the running user,
// password log-on for the password user), the client key as a certificate-store entry, the server's
// host-key fingerprint, fresh folders and back-ends connected to them.
#pragma once

#include "backends/ssh/sftp_backend.h"
#include "backends/ssh/ssh_shell_backend.h"
#include "remote/client_certificates.h"
#include "servers/sshd_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <atomic>
#include <memory>

namespace sshtests {

inline testservers::TSshdServer& Server() {
    static testservers::TSshdServer server(true);
    return server;
}

constexpr const char* CertificateName = "qvsshtestkey";

// The client key as an entry of the certificate store, as the settings window makes it: the
// certificate file is the private key, the key file the public key.
inline void RegisterClientKey() {
    std::lock_guard lock(ClientCertificates.Lock);
    if (ClientCertificates.Names.contains(QString::fromLatin1(CertificateName))) return;
    ClientCertificates.Names << QString::fromLatin1(CertificateName);
    ClientCertificates.CertFiles << Server().ClientKeyFile();
    ClientCertificates.KeyFiles << Server().ClientPublicKeyFile();
    ClientCertificates.Count = int32_t(ClientCertificates.Names.size());
}

// The colon form of the SHA-1 of the host key blob, computed from the public key file.
inline QString HostFingerprint() {
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_file(QFile::encodeName(Server().HostPublicKeyFile()).constData(), &key) != SSH_OK)
        return QString();
    unsigned char* hash = nullptr;
    size_t length = 0;
    QString result;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA1, &hash, &length) == 0) {
        result = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(length)).toHex(':'));
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return result;
}

// The server as the accepted host-key list names it, reached as 127.0.0.1.
inline QString ServerKey() { return QStringLiteral("ssh:127.0.0.1:%1").arg(Server().Port()); }
// The list element of the host key accepted for the server reached as 127.0.0.1.
inline QString StoredHostKey() { return u',' + ServerKey() + u'=' + HostFingerprint(); }

// A new folder in the server's area (owned by the password user for password log-ons).
inline QString NewFolder(bool ForPasswordUser) {
    static std::atomic<int> counter{0};
    return Server().MakeUserFolder(QStringLiteral("data%1").arg(++counter), ForPasswordUser);
}

struct TLogon {
    bool Password = false;  // the password user by password, else the running user by key
    int32_t AuthTypes = 0;
    QByteArray PasswordText;
};

inline TFTPSettings SettingsFor(const TLogon& Logon) {
    TFTPSettings settings;
    settings.FTPPort = Server().Port();
    settings.FTPFlags = 0x1;
    if (Logon.Password) {
        settings.SSHAuth = Logon.AuthTypes ? Logon.AuthTypes : 4;
    } else {
        RegisterClientKey();
        settings.SSHAuth = Logon.AuthTypes ? Logon.AuthTypes : 2;
        settings.CertificateName = CertificateName;
        settings.FTPFlags |= 0x4;  // the key has no pass phrase
    }
    return settings;
}

// Sets the parameters of Backend for Logon; the host key is taken as accepted by this object.
inline void Prepare(TdmSyncFTP_SSHBase& Backend, const TLogon& Logon) {
    bool forceUtc = false;
    const QByteArray user = Logon.Password ? QByteArray(testservers::TSshdServer::PasswordUser) : Server().User().toUtf8();
    const QByteArray password = Logon.Password ? (Logon.PasswordText.isEmpty() ? QByteArray(testservers::TSshdServer::PasswordOfUser)
                                                                              : Logon.PasswordText)
                                               : QByteArray();
    Backend.FTPSetParameters("", "127.0.0.1", user, password, "", 20000, SettingsFor(Logon), false, forceUtc);
    Backend.lastokkey = HostFingerprint();
    Backend.lastokhost = ServerKey();
}

template <class T, class... Args>
std::unique_ptr<T> Connected(const TLogon& Logon, const QString& Folder, Args&&... args) {
    auto backend = std::make_unique<T>(std::forward<Args>(args)...);
    Prepare(*backend, Logon);
    backend->FTPConnect(20000, true, true);
    if (!Folder.isEmpty()) backend->FTPChangeDir(Folder.toUtf8());
    return backend;
}

inline QByteArray ReadLocal(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline void WriteLocal(const QString& Path, const QByteArray& Data) {
    QFile f(Path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(Data);
}

}  // namespace sshtests
