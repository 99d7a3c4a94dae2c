/*
 * Runs TSoftwareUpdate against a local TLS server whose folder holds an information file and a
 * shell script that acts as the installer. A test writes the information file, points the updater
 * at the server with prepare(), sets the answer to be given, and calls DoCheckForUpdate. The
 * outcome is read from side effects: the boxes and questions recorded by the question host, the
 * number of attempts, the download folder, and a file the script writes when it runs. The recorded
 * boxes and questions pile up within a test, so loops clear them before a run that compares them.
 */
#include "app/program_update.h"

#include "../servers/tls_test_server.h"
#include "foundation/config_locations.h"
#include "foundation/question_host.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

namespace {

using namespace testservers;

// Records every box; questions are answered with Yes or No as set.
class TUpdateQuestions : public TWindowlessQuestionHost {
public:
    // The object registers itself as the question host, so it has to outlive every update check
    // that may ask something. The destructor unregisters it, which leaves no dangling pointer
    // behind.
    TUpdateQuestions() { SetQuestionHost(this); }
    ~TUpdateQuestions() override { SetQuestionHost(nullptr); }
    bool Yes = true;
    QStringList Boxes, Questions;
    int MessageBox(const QString& Text, const QString&, uint32_t Style, int) override {
        // The low four bits of the style hold the button set. MB_OK is a plain notice and goes to
        // Boxes; every other set counts as a question and gets the preset answer.
        if ((Style & 0xF) == MB_OK) {
            Boxes << Text;
            return IDOK;
        }
        Questions << Text;
        return Yes ? IDYES : IDNO;
    }
};

// A TCP relay on 127.0.0.1 that resets the first ResetCount connections and passes the later ones
// through to Target. Its thread ends with the object.
class TResettingRelay {
public:
    // The address keeps port 0, so the system picks a free port and getsockname reads it back. The
    // socket is already listening before the thread starts, so a client may connect as soon as the
    // constructor returns.
    TResettingRelay(uint16_t Target, int ResetCount) : target_(Target), resets_(ResetCount) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses the listener, so it is joined before the descriptor is closed. Both loops
    // poll with a 50 ms timeout, which is how they notice stop_ without any traffic.
    ~TResettingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The count before the increment decides: with ResetCount 3, connections 0, 1 and 2
            // are reset and the fourth is relayed.
            if (accepted_++ < resets_) {
                // Lingering with a zero timeout makes close() send a reset instead of an orderly
                // end, so the client sees a connection error rather than an empty reply.
                linger l{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(client);
                continue;
            }
            // Blocks until this connection ends; later clients wait in the listen backlog
            // meanwhile.
            relay(client);
        }
    }
    void relay(int Client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char buffer[16384];
            pollfd fds[2] = {{Client, POLLIN, 0}, {server, POLLIN, 0}};
            while (!stop_) {
                if (::poll(fds, 2, 50) <= 0) continue;
                bool done = false;
                for (int i = 0; i < 2 && !done; ++i) {
                    // A hangup or error is also followed by a read, so bytes still queued are
                    // passed on before read() returns 0 or fails.
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                    // The entries are a pair, so 1 - i is the opposite side. End of stream, an
                    // error or a short write on either side ends the whole relay, and both sockets
                    // are then closed.
                    if (n <= 0 || ::write(fds[1 - i].fd, buffer, size_t(n)) != n) done = true;
                }
                if (done) break;
            }
        }
        ::close(server);
        ::close(Client);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    uint16_t target_;
    int resets_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each test gets its own folders, certificate, server and question host. The program's location is
// process-wide state, so SetUp saves it and TearDown puts it back.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site_.isValid() && downloads_.isValid() && records_.isValid() && program_.isValid());
        certificate_ = MakeSelfSignedCertificate(certs_.path());
        // The program as installed: the servers' CA is the "cacert.pem" in its folder.
        savedLocations_ = ConfigLocations();
        TConfigLocations locations = savedLocations_;
        locations.ProgramFile = program_.filePath(QStringLiteral("quorvanta"));
        SetConfigLocations(locations);
        // The certificate is self-signed, so the same file serves as the server's certificate and
        // as the CA that vouches for it.
        ASSERT_TRUE(QFile::copy(certificate_.CertificateFile, bundle()));
        QFile installer(site_.filePath(QStringLiteral("setup.sh")));
        ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
        // Written whole, then renamed: the test waits for the name and reads at once.
        const QByteArray argv = records_.filePath(QStringLiteral("argv")).toUtf8();
        installer.write("#!/bin/sh\necho \"$@\" > '" + argv + ".part' && mv '" + argv + ".part' '" + argv + "'\n");
        installer.close();
        QFile read(installer.fileName());
        read.open(QIODevice::ReadOnly);
        // Hashed from the file as stored on disk, so the digest covers exactly the bytes the
        // server will hand out. It is 64 hex digits long.
        digest_ = QCryptographicHash::hash(read.readAll(), QCryptographicHash::Sha256).toHex();
        server_ = std::make_unique<TTestTLSServer>(site_.path(), certificate_.CertificateFile, certificate_.KeyFile,
                                                   QStringList{QStringLiteral("-WWW")});
        ASSERT_TRUE(server_->Ready());
    }

    void TearDown() override { SetConfigLocations(savedLocations_); }
    QString bundle() const { return program_.filePath(QStringLiteral("cacert.pem")); }

    QString site(uint16_t Port = 0) const {
        return QStringLiteral("https://127.0.0.1:") + QString::number(Port ? Port : server_->Port());
    }
    // Position gives a line its meaning, so unused fields are passed as empty strings and still
    // take up a line. The file is flushed and closed when f goes out of scope, before the check
    // reads it.
    void writeInfo(const QStringList& Lines) {
        QFile f(site_.filePath(QStringLiteral("update.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    }
    // The information file of a newer build with its installer.
    QStringList newer(const QString& Installer, const QString& Name, const QByteArray& Digest) const {
        // The build number comes first, then the comma-enclosed list of builds that must update,
        // the installer's URL and its file name. The seventh line is left empty because an address
        // there leads to the web site question instead of a download; the digest is the eighth.
        return {QStringLiteral("73"), QStringLiteral(",60,"), Installer, Name, QStringLiteral("7.3"),
                QStringLiteral("Faster."), QString(), QString::fromLatin1(Digest)};
    }
    // Sleep does nothing, so retries follow at once, and StopSchedulers just counts its calls in
    // stops_. That callback holds this fixture's pointer, so the updater must not outlive the
    // test.
    void prepare(TSoftwareUpdate& U, uint16_t Port = 0) {
        U.InfoURL = site(Port) + QStringLiteral("/update.txt");
        U.DownloadParent = downloads_.path();
        U.Sleep = [](int) {};
        U.StopSchedulers = [this] { ++stops_; };
    }
    // What the installer recorded, waiting for the started child to write it.
    QString recordedArgs() {
        QFile f(records_.filePath(QStringLiteral("argv")));
        // The installer runs as a separate process, so its file may appear after DoCheckForUpdate
        // has returned. After 30 seconds without it the open fails and an empty string makes the
        // comparison fail.
        QDeadlineTimer deadline(30000);
        while (!f.exists() && !deadline.hasExpired()) QThread::msleep(25);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return QString::fromUtf8(f.readAll()).trimmed();
    }
    bool installerRan() const { return QFileInfo::exists(records_.filePath(QStringLiteral("argv"))); }

    // Members are destroyed in reverse order, so the question host and the server go before the
    // folders whose files the server uses.
    QTemporaryDir site_, downloads_, records_, certs_, program_;
    TConfigLocations savedLocations_;
    TSelfSignedCertificate certificate_;
    std::unique_ptr<TTestTLSServer> server_;
    QByteArray digest_;
    TUpdateQuestions questions_;
    int stops_ = 0;
};

// Build 72 gets no offer and 73 does. The list ",71,72," makes the update required, while ",720,"
// does not, as 72 must match between commas. In the last case the web address on line seven wins
// even though ",72," is listed.
TEST_F(UpdateCheck, AnswersByTheBuildNumbers) {
    const struct {
        QStringList Lines;
        QString Expected;  // the question, or the box when nothing is asked
        bool Asked;
    } cases[] = {
        {{QStringLiteral("72"), QStringLiteral(",60,"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("v"),
          QStringLiteral("d")},
         QStringLiteral("No update is available."), false},
        {{QStringLiteral("73"), QStringLiteral(",71,72,"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("v"),
          QStringLiteral("d")},
         QStringLiteral("This update is required. Would you like to install it now?"), true},
        {{QStringLiteral("73"), QStringLiteral(",720,"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("v"),
          QStringLiteral("d"), QString()},
         QStringLiteral("Would you like to download and install the update now?"), true},
        {{QStringLiteral("99"), QStringLiteral(",72,"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("v"),
          QStringLiteral("d"), QStringLiteral("https://example.invalid/info")},
         QStringLiteral("A new and improved version is available. Would you like to see information about it on our web "
                        "site?"),
         true},
    };
    questions_.Yes = false;
    for (const auto& c : cases) {
        questions_.Boxes.clear();
        questions_.Questions.clear();
        writeInfo(c.Lines);
        TSoftwareUpdate update;
        prepare(update);
        EXPECT_FALSE(update.DoCheckForUpdate(false));
        if (c.Asked) {
            ASSERT_EQ(questions_.Questions.size(), 1) << c.Expected.toStdString();
            // Only the end of the question is compared, so text before it, such as the version,
            // does not matter here.
            EXPECT_TRUE(questions_.Questions.at(0).endsWith(c.Expected)) << questions_.Questions.at(0).toStdString();
            EXPECT_TRUE(questions_.Boxes.isEmpty());
        } else {
            EXPECT_TRUE(questions_.Questions.isEmpty());
            EXPECT_EQ(questions_.Boxes, QStringList{c.Expected});
        }
    }
    EXPECT_FALSE(installerRan());
}

// Three resets and one relayed connection make four attempts. A refused connection is not retried,
// so the count stays at 1 and the failure box appears.
TEST_F(UpdateCheck, ResetsAreRetriedAndRefusalEndsAtOnce) {
    writeInfo({QStringLiteral("72"), QString(), QString(), QString(), QString(), QString()});
    {
        TResettingRelay relay(server_->Port(), 3);
        TSoftwareUpdate update;
        prepare(update, relay.Port());
        update.DoCheckForUpdate(false);
        EXPECT_EQ(update.Attempts, 4);
        EXPECT_EQ(questions_.Boxes, QStringList{QStringLiteral("No update is available.")});
    }
    questions_.Boxes.clear();
    TSoftwareUpdate refused;
    prepare(refused, ClosedPort());
    EXPECT_FALSE(refused.DoCheckForUpdate(false));
    EXPECT_EQ(refused.Attempts, 1);
    EXPECT_EQ(questions_.Boxes, QStringList{QStringLiteral("Could not contact the server")});
}

TEST_F(UpdateCheck, TheCAsBesideTheProgramDecideWhichServersAreTrusted) {
    writeInfo({QStringLiteral("72"), QString(), QString(), QString(), QString(), QString()});
    EXPECT_EQ(TSoftwareUpdate::CABundle(), bundle());
    // This first run must succeed: it shows that the failures below come from the changed CA file
    // or scheme and not from the server.
    TSoftwareUpdate trusted;
    prepare(trusted);
    EXPECT_FALSE(trusted.DoCheckForUpdate(false));
    EXPECT_EQ(questions_.Boxes, QStringList{QStringLiteral("No update is available.")});

    QTemporaryDir strangerFolder;
    const TSelfSignedCertificate stranger = MakeSelfSignedCertificate(strangerFolder.path());
    const struct {
        const char* What;
        QString Bundle;  // copied over "cacert.pem"; empty: no file there
        bool Plain;
    } cases[] = {
        {"another CA beside the program", stranger.CertificateFile, false},
        {"nothing beside the program (the system's CAs)", QString(), false},
        {"plain http", certificate_.CertificateFile, true},
    };
    for (const auto& c : cases) {
        questions_.Boxes.clear();
        // QFile::copy does not overwrite, so the previous bundle has to go first. With an empty
        // Bundle the removal itself is the case being set up.
        QFile::remove(bundle());
        if (!c.Bundle.isEmpty()) {
            ASSERT_TRUE(QFile::copy(c.Bundle, bundle())) << c.What;
        }
        TSoftwareUpdate update;
        prepare(update);
        if (c.Plain) update.InfoURL.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        EXPECT_FALSE(update.DoCheckForUpdate(false)) << c.What;
        EXPECT_EQ(questions_.Boxes, QStringList{QStringLiteral("Could not contact the server")}) << c.What;
    }
}

TEST_F(UpdateCheck, AnOversizedInformationFileIsNotReadToTheEnd) {
    QFile f(site_.filePath(QStringLiteral("update.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first line alone would announce a newer build, but the 3 MiB behind it make the fetch
    // fail. No question may come from the part already received, and the failure is not retried.
    f.write("73\r\n" + QByteArray(3 << 20, 'x'));
    f.close();
    TSoftwareUpdate update;
    prepare(update);
    EXPECT_FALSE(update.DoCheckForUpdate(false));
    EXPECT_EQ(update.Attempts, 1);
    EXPECT_EQ(questions_.Boxes, QStringList{QStringLiteral("Could not contact the server")});
}

// The starting case has to stay last: the file the script writes is not removed between cases, so
// installerRan() would remain true for any case after it.
TEST_F(UpdateCheck, InstallerStartsOnlyAfterYesWithMatchingDigest) {
    const QString installer = site() + QStringLiteral("/setup.sh");
    // As long as a real SHA-256 in hex, so the refusal comes from the value and not from the
    // length.
    const QByteArray other = QByteArray(64, 'a');
    const struct {
        const char* What;
        QString Url;
        QByteArray Digest;
        bool Yes;
        bool Starts;
        QString Box;
    } cases[] = {
        {"no", installer, digest_, false, false, QString()},
        {"other digest", installer, other, true, false, QStringLiteral("The update failed.\r\nChecksum mismatch.")},
        {"no digest", installer, QByteArray(), true, false, QStringLiteral("The update failed.\r\nChecksum mismatch.")},
        {"http", QString(installer).replace(QStringLiteral("https://"), QStringLiteral("http://")), digest_, true, false,
         QStringLiteral("The update failed.")},
        {"yes", installer, digest_, true, true, QString()},
    };
    for (const auto& c : cases) {
        questions_.Boxes.clear();
        questions_.Yes = c.Yes;
        writeInfo(newer(c.Url, QStringLiteral("setup.sh"), c.Digest));
        TSoftwareUpdate update;
        prepare(update);
        EXPECT_EQ(update.DoCheckForUpdate(false), c.Starts) << c.What;
        if (c.Starts)
            EXPECT_EQ(recordedArgs(), QStringLiteral("/SILENT"));
        else
            EXPECT_FALSE(installerRan()) << c.What;
        if (!c.Box.isEmpty()) {
            EXPECT_EQ(questions_.Boxes, QStringList{c.Box}) << c.What;
        }
    }
    // One call over five runs: schedulers are stopped for the started installer alone, not for a
    // declined or failed update.
    EXPECT_EQ(stops_, 1);
    // The refused download left nothing behind: only the started installer's folder is there.
    EXPECT_EQ(QDir(downloads_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

TEST_F(UpdateCheck, DownloadStaysInsideAPrivateFolder) {
    writeInfo(newer(site() + QStringLiteral("/setup.sh"), QStringLiteral("../../x.sh"), digest_));
    TSoftwareUpdate update;
    prepare(update);
    ASSERT_TRUE(update.DoCheckForUpdate(false));
    const QFileInfo file(update.DownloadedFile);
    EXPECT_EQ(file.fileName(), QStringLiteral("x.sh"));
    const QFileInfo folder(file.absolutePath());
    EXPECT_EQ(folder.absolutePath(), QFileInfo(downloads_.path()).absoluteFilePath());
    // The mask keeps the read, write and execute bits of owner, current user, group and others.
    // Equality therefore means mode 0700: 0x7700 in Qt's bits, with nothing for group or others.
    EXPECT_EQ(int(folder.permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    EXPECT_EQ(int(file.permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    // Nothing was written beside or above the private folder.
    QStringList outside;
    QDirIterator it(downloads_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).absolutePath() != folder.absoluteFilePath()) outside << path;
    }
    EXPECT_TRUE(outside.isEmpty());
    // Taken literally from the private folder, "../../x.sh" would land here, one level above the
    // download folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloads_.path()).absolutePath() + QStringLiteral("/x.sh")));
    // Also waits for the installer to finish its record before the temporary folders are removed.
    EXPECT_EQ(recordedArgs(), QStringLiteral("/SILENT"));
}

TEST_F(UpdateCheck, SilentUpdateStillAsks) {
    writeInfo(newer(site() + QStringLiteral("/setup.sh"), QStringLiteral("setup.sh"), digest_));
    questions_.Yes = false;
    // Without a display nobody answers: the question's default (No) holds.
    TWindowlessQuestionHost nobody;
    const struct {
        const char* What;
        IQuestionHost* Host;
    } cases[] = {{"No", &questions_}, {"no display", &nobody}};
    for (const auto& c : cases) {
        // Both hosts must lead to no update, but only questions_ records, hence the single
        // question expected below. It is registered again after the loop because nobody is a local
        // object.
        SetQuestionHost(c.Host);
        TSoftwareUpdate update;
        prepare(update);
        EXPECT_FALSE(update.DoCheckForUpdate(true)) << c.What;
        EXPECT_FALSE(installerRan()) << c.What;
    }
    SetQuestionHost(&questions_);
    EXPECT_EQ(questions_.Questions.size(), 1);
    EXPECT_TRUE(QDir(downloads_.path()).isEmpty());
}

// Slash and backslash both separate name parts. When nothing usable remains, as with "..", an
// empty line or "dir/", the name becomes "update".
TEST(UpdateNames, OnlyTheLastNamePartIsUsed) {
    const struct {
        const char* Line4;
        const char* Name;
    } cases[] = {{"../../x.sh", "x.sh"},   {"/etc/passwd", "passwd"}, {"..\\..\\y.exe", "y.exe"},
                 {"..", "update"},          {"", "update"},            {"dir/", "update"},
                 {"setup-7.3.run", "setup-7.3.run"}};
    for (const auto& c : cases)
        EXPECT_EQ(TSoftwareUpdate::SafeDownloadName(QString::fromLatin1(c.Line4)), QString::fromLatin1(c.Name))
            << c.Line4;
    EXPECT_TRUE(TSoftwareUpdate::BuildMustUpdate(QStringLiteral(",70,72,"), 72));
    EXPECT_FALSE(TSoftwareUpdate::BuildMustUpdate(QStringLiteral(",172,"), 72));
    // The empty middle line counts and the final line break adds none, giving "73", "" and "x".
    // Dropping empty lines would shift the fields after them.
    EXPECT_EQ(TSoftwareUpdate::InfoLines("73\r\n\r\nx\r\n").size(), 3);
}

}  // namespace
