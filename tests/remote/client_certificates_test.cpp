// The client certificate store against a test settings store: loading stops at the first gap,
// removing rewrites the keys and clears the stale ones, names are cut and found ignoring the case
// of a to z, and look-ups running while the list changes always see whole entries.
#include "remote/client_certificates.h"

#include "foundation/settings_store.h"
#include "test_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString kSection = QStringLiteral("Certificates");

class ClientCertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        UseTestSettings(dir_);
    }
    void TearDown() override { DropTestSettings(); }

    static void entry(int n, const QString& name) {
        WriteSetting(QStringLiteral("name%1").arg(n), name, kSection);
        WriteSetting(QStringLiteral("cert%1").arg(n), QStringLiteral("/keys/%1.key").arg(n), kSection);
        WriteSetting(QStringLiteral("key%1").arg(n), QStringLiteral("/keys/%1.pub").arg(n), kSection);
    }
    static QString setting(const char* prefix, int n) {
        return ReadSetting(QLatin1String(prefix) + QString::number(n), kSection);
    }

    QTemporaryDir dir_;
};

TEST_F(ClientCertificatesTest, LoadingStopsAtTheFirstMissingName) {
    entry(1, QStringLiteral("one"));
    entry(2, QStringLiteral("two"));
    entry(4, QStringLiteral("four"));
    TCertificates store;
    LoadClientCertificates(store);
    EXPECT_EQ(store.Count, 2);
    EXPECT_EQ(store.StoredCount, 2);
    EXPECT_EQ(store.Names, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(store.CertFiles[1], QStringLiteral("/keys/2.key"));
    EXPECT_EQ(store.KeyFiles[1], QStringLiteral("/keys/2.pub"));
}

TEST_F(ClientCertificatesTest, RemovingAnEntryRewritesTheKeysAndDeletesTheLastSlot) {
    entry(1, QStringLiteral("one"));
    entry(2, QStringLiteral("two"));
    entry(3, QStringLiteral("three"));
    TCertificates store;
    LoadClientCertificates(store);
    RemoveClientCertificate(store, 2);

    EXPECT_EQ(store.Count, 2);
    EXPECT_EQ(store.StoredCount, 2);
    EXPECT_EQ(setting("name", 1), QStringLiteral("one"));
    EXPECT_EQ(setting("name", 2), QStringLiteral("three"));
    EXPECT_EQ(setting("cert", 2), QStringLiteral("/keys/3.key"));
    EXPECT_EQ(setting("key", 2), QStringLiteral("/keys/3.pub"));
    for (const char* prefix : {"name", "cert", "key"}) EXPECT_TRUE(setting(prefix, 3).isEmpty()) << prefix;

    // A later save with two entries clears slot 3 again, whatever was put there meanwhile.
    entry(3, QStringLiteral("stray"));
    SaveClientCertificates(store);
    EXPECT_TRUE(setting("name", 3).isEmpty());
    TCertificates reloaded;
    LoadClientCertificates(reloaded);
    EXPECT_EQ(reloaded.Names, (QStringList{QStringLiteral("one"), QStringLiteral("three")}));

    // An index nobody has changes nothing.
    RemoveClientCertificate(store, 0);
    RemoveClientCertificate(store, 3);
    EXPECT_EQ(store.Count, 2);
}

TEST_F(ClientCertificatesTest, LongNamesAreCutAndLookUpsIgnoreTheCaseOfPlainLetters) {
    entry(1, QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    entry(2, QStringLiteral("MYKEY"));
    entry(3, QStringLiteral("\u00e9t\u00e9"));
    TCertificates store;
    LoadClientCertificates(store);
    EXPECT_EQ(store.Names[0], QStringLiteral("abcdefghijklmnopqrst"));

    QString cert, key;
    EXPECT_EQ(FindClientCertificate(store, QStringLiteral("mykey"), &cert, &key), 2);
    EXPECT_EQ(cert, QStringLiteral("/keys/2.key"));
    EXPECT_EQ(key, QStringLiteral("/keys/2.pub"));
    EXPECT_EQ(FindClientCertificate(store, QStringLiteral("ABCDEFGHIJKLMNOPQRST")), 1);
    // Only a to z change case: an accented capital is another name.
    EXPECT_EQ(FindClientCertificate(store, QStringLiteral("\u00c9T\u00c9")), 0);
    EXPECT_EQ(FindClientCertificate(store, QStringLiteral("\u00e9T\u00e9")), 3);
    EXPECT_EQ(FindClientCertificate(store, QStringLiteral("none")), 0);
}

TEST_F(ClientCertificatesTest, AddAndUpdateSaveAtOnce) {
    TCertificates store;
    AddClientCertificate(store, QStringLiteral("a"), QStringLiteral("/a.key"), QStringLiteral("/a.pub"));
    AddClientCertificate(store, QStringLiteral("b"), QStringLiteral("/b.key"), QStringLiteral("/b.pub"));
    UpdateClientCertificate(store, 1, QStringLiteral("/new.key"), QStringLiteral("/new.pub"));
    TCertificates reloaded;
    LoadClientCertificates(reloaded);
    EXPECT_EQ(reloaded.Names, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reloaded.CertFiles[0], QStringLiteral("/new.key"));
    EXPECT_EQ(reloaded.KeyFiles[0], QStringLiteral("/new.pub"));
}

// Connections read the store while the settings window changes it: each look-up sees an entry
// whole (the files of the name it found), never a half-changed list.
TEST_F(ClientCertificatesTest, LookUpsDuringChangesSeeWholeEntries) {
    TCertificates store;
    AddClientCertificate(store, QStringLiteral("fixed"), QStringLiteral("/fixed.key"), QStringLiteral("/fixed.pub"));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop) {
            QString cert, key;
            const int32_t i = FindClientCertificate(store, QStringLiteral("FIXED"), &cert, &key);
            if (i < 1 || cert != QStringLiteral("/fixed.key") || key != QStringLiteral("/fixed.pub")) ++wrong;
        }
    });
    for (int round = 0; round < 200; ++round) {
        AddClientCertificate(store, QStringLiteral("temp"), QStringLiteral("/t.key"), QStringLiteral("/t.pub"));
        RemoveClientCertificate(store, FindClientCertificate(store, QStringLiteral("temp")));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(store.Count, 1);
}

// The process's store as a run started from the command line meets it: nothing loaded yet.
class ProcessCertificateStore : public ClientCertificatesTest {
protected:
    void SetUp() override {
        ClientCertificatesTest::SetUp();
        forget();
    }
    void TearDown() override {
        forget();
        ClientCertificatesTest::TearDown();
    }
    static void forget() {
        std::lock_guard lock(ClientCertificates.Lock);
        ClientCertificates.Names.clear();
        ClientCertificates.CertFiles.clear();
        ClientCertificates.KeyFiles.clear();
        ClientCertificates.Count = ClientCertificates.StoredCount = 0;
        ClientCertificates.Loaded = false;
    }
};

TEST_F(ProcessCertificateStore, TheFirstLookUpFindsWhatTheSettingsHold) {
    entry(1, QStringLiteral("mykey"));
    QString cert, key;
    EXPECT_EQ(FindClientCertificate(ClientCertificates, QStringLiteral("MYKEY"), &cert, &key), 1);
    EXPECT_EQ(cert, QStringLiteral("/keys/1.key"));
    EXPECT_EQ(key, QStringLiteral("/keys/1.pub"));
    EXPECT_EQ(ClientCertificateNames(ClientCertificates), QStringList{QStringLiteral("mykey")});
}

TEST_F(ProcessCertificateStore, AnEntryAddedFirstKeepsThoseTheSettingsHold) {
    entry(1, QStringLiteral("old"));
    AddClientCertificate(ClientCertificates, QStringLiteral("new"), QStringLiteral("/n.key"), QStringLiteral("/n.pub"));
    EXPECT_EQ(ClientCertificateNames(ClientCertificates), (QStringList{QStringLiteral("old"), QStringLiteral("new")}));
    EXPECT_EQ(setting("name", 1), QStringLiteral("old"));
    EXPECT_EQ(setting("name", 2), QStringLiteral("new"));
}

// A store filled by its owner is not replaced by the settings behind its back.
TEST_F(ProcessCertificateStore, EntriesPutInDirectlyStay) {
    entry(1, QStringLiteral("stored"));
    {
        std::lock_guard lock(ClientCertificates.Lock);
        ClientCertificates.Names << QStringLiteral("direct");
        ClientCertificates.CertFiles << QStringLiteral("/d.key");
        ClientCertificates.KeyFiles << QStringLiteral("/d.pub");
        ClientCertificates.Count = 1;
    }
    EXPECT_EQ(FindClientCertificate(ClientCertificates, QStringLiteral("direct")), 1);
    EXPECT_EQ(FindClientCertificate(ClientCertificates, QStringLiteral("stored")), 0);
}

// The private key is the file that holds one, whichever of the entry's two places it is in.
TEST_F(ClientCertificatesTest, ThePrivateKeyIsTheFileThatHoldsOne) {
    const auto file = [this](const char* name, const QByteArray& content) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    };
    const QString openssh = file("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                               "-----END OPENSSH PRIVATE KEY-----\n");
    const QString pem = file("id_rsa", "-----BEGIN RSA PRIVATE KEY-----\nMIIEow==\n-----END RSA PRIVATE KEY-----\n");
    const QString pkcs8 = file("key.pem", "Bag Attributes\n-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n");
    const QString pub = file("id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA user@host\n");
    const QString cert = file("cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    struct TCase {
        QString Cert, Key, Expected;
    };
    const TCase cases[] = {
        {openssh, pub, openssh},  // as the settings window asks for them
        {pub, openssh, openssh},  // the other way round
        {cert, pem, pem},
        {pkcs8, cert, pkcs8},
        {pem, openssh, pem},      // both hold one: the first
        {pub, cert, cert},        // neither: not the public key, so that the log-on names the other
        {cert, pub, cert},
        {missing + QStringLiteral(".pub"), missing, missing},  // an entry of public key first, both gone
        {missing, missing + QStringLiteral(".pub"), missing},
        {missing, openssh, openssh},
        {openssh, QString(), openssh},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ClientPrivateKeyFile(c.Cert, c.Key), c.Expected) << c.Cert.toStdString() << " " << c.Key.toStdString();
}

}  // namespace
