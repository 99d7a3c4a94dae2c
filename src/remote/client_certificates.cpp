#include "remote/client_certificates.h"

#include "foundation/settings_store.h"

#include <QFile>

TCertificates ClientCertificates;

namespace {

const QString kSection = QStringLiteral("Certificates");

QString key(const char* Prefix, int32_t n) { return QLatin1String(Prefix) + QString::number(n); }

// Only the letters a to z become capitals: an accented letter keeps its case.
QString asciiUpper(QString s) {
    for (QChar& c : s)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 'a' + 'A');
    return s;
}

void saveLocked(TCertificates& Store) {
    for (int32_t n = 1; n <= Store.Count; ++n) {
        WriteSetting(key("name", n), Store.Names[n - 1], kSection);
        WriteSetting(key("cert", n), Store.CertFiles[n - 1], kSection);
        WriteSetting(key("key", n), Store.KeyFiles[n - 1], kSection);
    }
    // The slot after the last entry is always cleared: it ends the list for the next load.
    for (int32_t n = Store.Count + 1; n <= std::max(Store.StoredCount, Store.Count + 1); ++n) {
        DeleteSetting(key("name", n), kSection);
        DeleteSetting(key("cert", n), kSection);
        DeleteSetting(key("key", n), kSection);
    }
    Store.StoredCount = Store.Count;
    Store.Loaded = true;
}

// Whether File begins like a private key: OpenSSH's own form or a PEM private key of any kind
// ("-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----", ...), or PuTTY's.
bool holdsPrivateKey(const QString& File) {
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(4096);
    const qsizetype begin = head.indexOf("-----BEGIN ");
    if (begin >= 0) {
        const qsizetype end = head.indexOf("-----", begin + 11);
        if (end > begin && head.mid(begin, end - begin).contains("PRIVATE KEY")) return true;
    }
    return head.startsWith("PuTTY-User-Key-File-");
}

// Whether File is an SSH public key: its name ends in ".pub", or it begins like one
// ("ssh-ed25519 AAAA...", "ecdsa-sha2-...", "-----BEGIN SSH2 PUBLIC KEY-----").
bool looksPublic(const QString& File) {
    if (File.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive)) return true;
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(64);
    return head.startsWith("ssh-") || head.startsWith("ecdsa-") || head.startsWith("sk-") ||
           head.startsWith("---- BEGIN SSH2 PUBLIC KEY") || head.startsWith("-----BEGIN PUBLIC KEY");
}

}  // namespace

void LoadClientCertificates(TCertificates& Store) {
    QStringList names, certs, keys;
    for (int32_t n = 1;; ++n) {
        const QString name = ReadSetting(key("name", n), kSection).left(kClientCertificateNameLength);
        if (name.isEmpty()) break;
        names << name;
        certs << ReadSetting(key("cert", n), kSection);
        keys << ReadSetting(key("key", n), kSection);
    }
    std::lock_guard lock(Store.Lock);
    Store.Names = names;
    Store.CertFiles = certs;
    Store.KeyFiles = keys;
    Store.Count = static_cast<int32_t>(names.size());
    Store.StoredCount = Store.Count;
    Store.Loaded = true;
}

void EnsureClientCertificatesLoaded() {
    {
        std::lock_guard lock(ClientCertificates.Lock);
        if (ClientCertificates.Loaded || ClientCertificates.Count > 0) return;
    }
    LoadClientCertificates(ClientCertificates);
}

QString ClientPrivateKeyFile(const QString& CertFile, const QString& KeyFile) {
    if (holdsPrivateKey(CertFile)) return CertFile;
    if (KeyFile.isEmpty()) return CertFile;
    if (holdsPrivateKey(KeyFile)) return KeyFile;
    // Neither can be read as a private key (missing, unreadable, in a form not known here): the
    // one that is not the public key is named, so that a message names the file that is missing.
    if (looksPublic(CertFile) && !looksPublic(KeyFile)) return KeyFile;
    return CertFile;
}

void SaveClientCertificates(TCertificates& Store) {
    std::lock_guard lock(Store.Lock);
    saveLocked(Store);
}

void AddClientCertificate(TCertificates& Store, const QString& Name, const QString& CertFile, const QString& KeyFile) {
    // The entries the settings hold stay: the save below writes the whole list.
    if (&Store == &ClientCertificates) EnsureClientCertificatesLoaded();
    std::lock_guard lock(Store.Lock);
    Store.Names << Name;
    Store.CertFiles << CertFile;
    Store.KeyFiles << KeyFile;
    ++Store.Count;
    saveLocked(Store);
}

void RemoveClientCertificate(TCertificates& Store, int32_t Index) {
    std::lock_guard lock(Store.Lock);
    if (Index < 1 || Index > Store.Count) return;
    Store.Names.removeAt(Index - 1);
    Store.CertFiles.removeAt(Index - 1);
    Store.KeyFiles.removeAt(Index - 1);
    --Store.Count;
    saveLocked(Store);
}

void UpdateClientCertificate(TCertificates& Store, int32_t Index, const QString& CertFile, const QString& KeyFile) {
    std::lock_guard lock(Store.Lock);
    if (Index < 1 || Index > Store.Count) return;
    Store.CertFiles[Index - 1] = CertFile;
    Store.KeyFiles[Index - 1] = KeyFile;
    saveLocked(Store);
}

int32_t FindClientCertificate(const TCertificates& Store, const QString& Name, QString* CertFile, QString* KeyFile) {
    if (&Store == &ClientCertificates) EnsureClientCertificatesLoaded();
    const QString wanted = asciiUpper(Name);
    std::lock_guard lock(Store.Lock);
    for (int32_t i = 0; i < Store.Count; ++i) {
        if (asciiUpper(Store.Names[i]) != wanted) continue;
        if (CertFile) *CertFile = Store.CertFiles[i];
        if (KeyFile) *KeyFile = Store.KeyFiles[i];
        return i + 1;
    }
    return 0;
}

QStringList ClientCertificateNames(const TCertificates& Store) {
    if (&Store == &ClientCertificates) EnsureClientCertificatesLoaded();
    std::lock_guard lock(Store.Lock);
    return Store.Names;
}
