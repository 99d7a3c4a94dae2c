// The FTP test servers themselves: proftpd (plain, "AUTH TLS" and implicit TLS, digests, resumed
// uploads) and the in-process fake (scripted replies, recorded commands, passive data), talked to
// with plain sockets and libcurl, so that the back-end tests can rely on them.
#include "servers/fake_ftp_server.h"
#include "servers/proftpd_server.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using testservers::TFakeFtpServer;
using testservers::TProftpdOptions;
using testservers::TProftpdServer;

namespace {

// A minimal FTP client on plain sockets: one control connection, replies read whole (multi-line
// ones up to their closing "NNN " line), passive data connections.
class TRawFtp {
public:
    // Closes the control connection alone. Data connections belong to the test that opened them,
    // until ReadAll or WriteAll closes them.
    ~TRawFtp() {
        if (control_ >= 0) ::close(control_);
    }
    static int Connect(const QString& Host, uint16_t Port) {
        addrinfo hints{};
        // Numeric host and port keep name lookups out of the tests: a host name fails at once
        // instead of asking a resolver.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(Host.toLatin1().constData(), QByteArray::number(Port).constData(), &hints, &found) != 0)
            return -1;
        int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A safety net against a server that never answers: the read fails instead of hanging.
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            // Falls through instead of returning, so that the address list is freed on failure
            // too.
            fd = -1;
        }
        ::freeaddrinfo(found);
        return fd;
    }
    // Keeps the host for later passive connections. The server's greeting is not read here: the
    // first Reply, or the one inside LogIn, must take it, or each later answer would be matched to
    // the wrong command.
    bool Open(const QString& Host, uint16_t Port) {
        host_ = Host;
        control_ = Connect(Host, Port);
        return control_ >= 0;
    }
    // The next reply, its lines joined by "\n"; empty when the connection ended first.
    QByteArray Reply() {
        QByteArray all;
        QByteArray code;
        for (;;) {
            const QByteArray line = readLine();
            // Tests for null and not for empty: readLine returns null when the connection has
            // ended, while a blank line within a reply is empty but not null and must not end the
            // loop.
            if (line.isNull()) return QByteArray();
            if (!all.isEmpty()) all += '\n';
            all += line;
            if (code.isEmpty()) {
                // A line under four characters has no separator after its code to look at, so it
                // counts as a whole reply.
                if (line.size() < 4) return all;
                code = line.left(3);
                // With "211-Features:" the code is 211 and reading goes on: " UTF8" does not close
                // the reply, "211 End" does. A first line such as "230 User logged in" is complete
                // by itself.
                if (line[3] != '-') return all;
            } else if (line.startsWith(code + ' ')) {
                return all;
            }
        }
    }
    // Reads one reply. A transfer that succeeds gives two, before and after the data, so the tests
    // use Send for it and call Reply around the data.
    QByteArray Command(const QByteArray& Line) {
        Send(Line);
        return Reply();
    }
    void Send(const QByteArray& Line) {
        const QByteArray out = Line + "\r\n";
        // MSG_NOSIGNAL turns writing to a closed connection into an error here instead of a signal
        // that would end the whole test program. A failed ASSERT leaves this function only; the
        // caller runs on.
        ASSERT_EQ(::send(control_, out.constData(), size_t(out.size()), MSG_NOSIGNAL), ssize_t(out.size()));
    }
    // The chain stops at the first unexpected answer. It begins with the greeting, so it must be
    // the first call after Open. "TYPE I" comes last so that files are transferred byte for byte,
    // without changes to line ends.
    bool LogIn(const char* User, const char* Pass) {
        return Reply().startsWith("220") && Command(QByteArray("USER ") + User).startsWith("331") &&
               Command(QByteArray("PASS ") + Pass).startsWith("230") && Command("TYPE I").startsWith("200");
    }
    // EPSV, then a connection to the port it names on the control connection's host.
    int PassiveData() {
        const QByteArray answer = Command("EPSV");
        // The port stands between bars: "(|||50000|)" gives 50000. The reply carries no address,
        // which is why the host from Open is used, and why this works for IPv4 and IPv6 alike.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"))
                                              .match(QString::fromLatin1(answer));
        if (!answer.startsWith("229") || !m.hasMatch()) return -1;
        return Connect(host_, uint16_t(m.captured(1).toUInt()));
    }
    // Reads until the server closes the data connection, which is how the end of a file or listing
    // is marked, then closes the descriptor. An error or the 30-second limit also ends the loop,
    // and what had arrived is returned.
    static QByteArray ReadAll(int Fd) {
        QByteArray data;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, n);
        }
        ::close(Fd);
        return data;
    }
    // Closing is part of the protocol: it tells the server that the file is complete. The final
    // 226 is therefore read after this call.
    static void WriteAll(int Fd, const QByteArray& Data) {
        EXPECT_EQ(::send(Fd, Data.constData(), size_t(Data.size()), MSG_NOSIGNAL), ssize_t(Data.size()));
        ::close(Fd);
    }
    // The bytes still arriving on the control connection until it closes.
    QByteArray Rest() {
        // Starts with the bytes readLine had already received but not handed out; otherwise a
        // reply that came in together with an earlier one would be missed.
        QByteArray data = buffer_;
        buffer_.clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(control_, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, n);
        }
        return data;
    }

private:
    // Hands out one line without its CRLF. A single receive may bring half a line or several
    // lines, so the search runs over what has been gathered so far and the surplus waits for the
    // next call. When the connection ends or the time limit passes, the result is null, even if
    // part of a line is waiting.
    QByteArray readLine() {
        for (;;) {
            const qsizetype end = buffer_.indexOf("\r\n");
            if (end >= 0) {
                QByteArray line = buffer_.left(end);
                buffer_.remove(0, end + 2);
                return line;
            }
            char buf[4096];
            const ssize_t n = ::recv(control_, buf, sizeof buf, 0);
            if (n <= 0) return QByteArray();
            buffer_.append(buf, n);
        }
    }
    QString host_;
    int control_ = -1;
    // Received from the control connection and not yet handed out; shared by readLine and Rest.
    QByteArray buffer_;
};

// The marker makes a file that cannot be opened differ from an empty one in a comparison, and
// shows in the failure message.
QByteArray readDisk(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// libcurl against proftpd: "AUTH TLS" when Tls, the implicit TLS port when the URL says ftps.
struct TCurlResult {
    CURLcode Code = CURLE_OK;
    QByteArray Body;
    QByteArray Replies;  // every server reply line
    // Filled when TLS was used and the transfer succeeded; empty otherwise, which sha1Fingerprint
    // turns into an empty string.
    QByteArray CertificatePem;
};

// Appends a piece to the QByteArray behind Target; serves both the body and the reply lines.
// libcurl takes any count other than the one it passed as an error and stops the transfer, so the
// full size is returned.
size_t collect(char* Data, size_t Size, size_t Count, void* Target) {
    static_cast<QByteArray*>(Target)->append(Data, qsizetype(Size * Count));
    return Size * Count;
}
// Gives libcurl the next piece of the upload and takes it off the front of the source. With 10
// bytes left and room for 4 it gives 4, 4, 2 and then 0, which tells libcurl that the upload is
// finished.
size_t supply(char* Data, size_t Size, size_t Count, void* Source) {
    auto* src = static_cast<QByteArray*>(Source);
    const size_t n = std::min(Size * Count, size_t(src->size()));
    memcpy(Data, src->constData(), n);
    src->remove(0, qsizetype(n));
    return n;
}

// Runs one transfer on a handle of its own. With Upload it stores to Path, without it downloads; a
// Path ending in "/" gives a folder listing. Errors come back in Code, and the replies gathered so
// far are there even then.
TCurlResult curlFtp(const TProftpdServer& Server, const QString& Path, bool Tls, const QByteArray* Upload = nullptr,
                    const QList<QByteArray>& Quote = {}) {
    TCurlResult r;
    CURL* curl = curl_easy_init();
    const QByteArray url =
        (Server.ImplicitTLS() ? QStringLiteral("ftps://127.0.0.1:%1/%2") : QStringLiteral("ftp://127.0.0.1:%1/%2"))
            .arg(Server.Port())
            .arg(Path)
            .toUtf8();
    const QByteArray ca = Server.CertificateFile().toLocal8Bit();
    // A copy, because supply empties what it reads from; the caller's body stays whole for
    // comparing afterwards.
    QByteArray upload = Upload ? *Upload : QByteArray();
    curl_slist* quote = nullptr;
    for (const QByteArray& q : Quote) quote = curl_slist_append(quote, q.constData());
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, TProftpdServer::User);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, TProftpdServer::Pass);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.Body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.Replies);
    // Lets an upload to "sub/up.txt" make "sub" first when the server does not have it.
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    if (Tls || Server.ImplicitTLS()) {
        // Demands TLS for control and data connections alike: a server that refuses it makes the
        // transfer fail rather than go on in plain text.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // The test server's certificate is given as the one to trust, so libcurl's usual check of
        // the peer stays on.
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    }
    // libcurl keeps the pointer and does not copy the list, so the list is freed after the
    // transfer has run.
    if (quote) curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    if (Upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(Upload->size()));
    }
    r.Code = curl_easy_perform(curl);
    // The chain information belongs to the curl handle, so the PEM text is copied out before the
    // cleanup. Entry 0 is the server's own certificate, and the five characters of "Cert:" are cut
    // from its text.
    curl_certinfo* info = nullptr;
    if (r.Code == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
        info->num_of_certs > 0)
        for (curl_slist* s = info->certinfo[0]; s; s = s->next)
            if (qstrncmp(s->data, "Cert:", 5) == 0) r.CertificatePem = QByteArray(s->data + 5);
    curl_slist_free_all(quote);
    curl_easy_cleanup(curl);
    return r;
}

// Turns PEM text into the digest of the decoded certificate, in the form the server helper gives.
// Text that holds no certificate gives an empty string.
QString sha1Fingerprint(const QByteArray& Pem) {
    BIO* bio = BIO_new_mem_buf(Pem.constData(), int(Pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha1(), md, &len);
    X509_free(cert);
    QStringList pairs;
    // Two digits with a leading zero, in lower case: the bytes 0x0a and 0xff give "0a:ff". Without
    // the padding a small byte would shorten the string and break the comparison.
    for (unsigned int i = 0; i < len; ++i) pairs << QStringLiteral("%1").arg(md[i], 2, 16, QLatin1Char('0'));
    return pairs.join(u':');
}

// ---- proftpd -----------------------------------------------------------------------------------

class ProftpdFixture : public ::testing::TestWithParam<bool> {};

TEST_P(ProftpdFixture, StoresListsAndServesAFilePlainOrOverAuthTls) {
    const bool tls = GetParam();
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    const QByteArray body = "first line\nsecond line\n";
    // "sub" is not made beforehand, so this also relies on the missing folder being created.
    const TCurlResult put = curlFtp(server, QStringLiteral("sub/up.txt"), tls, &body);
    ASSERT_EQ(put.Code, CURLE_OK) << curl_easy_strerror(put.Code) << put.Replies.toStdString() << server.Logs().toStdString();
    if (tls) {
        // The leading newline ties the code to the start of a reply line. The 234 shows that the
        // control connection went over to TLS, and the 200 below that the data connections did
        // too.
        EXPECT_TRUE(put.Replies.contains("\n234 AUTH ")) << put.Replies.toStdString();
        EXPECT_TRUE(put.Replies.contains("\n200 Protection set to Private")) << put.Replies.toStdString();
    }
    // Read from the disk and not through the server, so a fault that storing and fetching had in
    // common could not hide itself.
    EXPECT_EQ(readDisk(QDir(server.Folder()).filePath(QStringLiteral("sub/up.txt"))), body);

    const TCurlResult list = curlFtp(server, QStringLiteral("sub/"), tls);
    ASSERT_EQ(list.Code, CURLE_OK);
    EXPECT_TRUE(list.Body.contains("up.txt")) << list.Body.toStdString();
    const TCurlResult get = curlFtp(server, QStringLiteral("sub/up.txt"), tls);
    ASSERT_EQ(get.Code, CURLE_OK);
    EXPECT_EQ(get.Body, body);
    if (tls) {
        // The certificate met on the wire must be the one the server helper reports, since the
        // back-end tests may compare with that value.
        EXPECT_EQ(sha1Fingerprint(get.CertificatePem), server.Fingerprint());
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ProftpdFixture, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "AuthTls" : "Plain"; });

TEST(ProftpdServer, FingerprintIsLowerCaseColonSeparatedSha1) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    // A SHA-1 digest has 20 bytes: 19 pairs followed by a colon and a last one without.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{2}:){19}[0-9a-f]{2}$")).match(server.Fingerprint()).hasMatch())
        << server.Fingerprint().toStdString();
}

TEST(ProftpdServer, XMd5AnswersOnTheLastLineOfAMultiLineReply) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("sub/a.txt"), "hello world\n"));
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(QStringLiteral("127.0.0.1"), server.Port()));
    ASSERT_TRUE(ftp.LogIn(TProftpdServer::User, TProftpdServer::Pass));
    const QByteArray answer = ftp.Command("XMD5 \"sub/a.txt\"");
    const QList<QByteArray> lines = answer.split('\n');
    // The digest is expected on the last line, so a one-line reply would not show what this test
    // is for; the checks of the first and last line need both to exist.
    ASSERT_GE(lines.size(), 2) << answer.toStdString();
    EXPECT_TRUE(lines.first().startsWith("250-")) << answer.toStdString();
    EXPECT_EQ(lines.last().toStdString(), "250 6F5902AC237024BDD0C176CB93063DC4");
    // The plain MD5 command answers the same digest in another shape: code 251, and the path
    // before the digest.
    EXPECT_EQ(ftp.Command("MD5 sub/a.txt").split('\n').last().toStdString(), "251 sub/a.txt 6F5902AC237024BDD0C176CB93063DC4");
    EXPECT_EQ(ftp.Command("PWD").toStdString(),
              "257 \"" + server.LoginFolder().toStdString() + "\" is the current directory");
}

TEST(ProftpdServer, ResumesAStoreAndSetsTimesOnServedFiles) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    // A file put there by the test belongs to the served user: the server may write over it.
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("r.bin"), "0123456789"));
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(QStringLiteral("127.0.0.1"), server.Port()));
    ASSERT_TRUE(ftp.LogIn(TProftpdServer::User, TProftpdServer::Pass));
    // The data connection is made before REST, because REST has to come directly before the
    // transfer command it applies to.
    const int data = ftp.PassiveData();
    ASSERT_GE(data, 0);
    EXPECT_TRUE(ftp.Command("REST 4").startsWith("350"));
    ftp.Send("STOR r.bin");
    EXPECT_TRUE(ftp.Reply().startsWith("150"));
    TRawFtp::WriteAll(data, "abcdef");
    EXPECT_TRUE(ftp.Reply().startsWith("226"));
    // Writing starts at offset 4: "0123" stays and "abcdef" takes the place of "456789". Both
    // contents are 10 bytes long, so the size alone would not show a resume that started at 0 or
    // at the end.
    EXPECT_EQ(readDisk(QDir(server.Folder()).filePath(QStringLiteral("r.bin"))), "0123abcdef");


    // Each way of setting a time that the back-ends use, with a time of its own.
    const struct {
        // The second and third row are the two orders of SITE UTIME: time before path, and path
        // before three times and a zone. The years differ from row to row, so a command that
        // changed nothing would leave the previous row's time and fail.
        const char* Command;
        QDateTime Expected;
    } times[] = {
        {"MFMT 20120304050607 r.bin", QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7), QTimeZone::utc())},
        {"SITE UTIME 20130304050607 r.bin", QDateTime(QDate(2013, 3, 4), QTime(5, 6, 7), QTimeZone::utc())},
        {"SITE UTIME r.bin 20140304050607 20140304050607 20140304050607 UTC",
         QDateTime(QDate(2014, 3, 4), QTime(5, 6, 7), QTimeZone::utc())},
    };
    for (const auto& row : times) {
        SCOPED_TRACE(row.Command);
        const QByteArray answer = ftp.Command(row.Command);
        EXPECT_TRUE(answer.startsWith("2")) << answer.toStdString();
        // The time is checked on the disk first and then through MDTM, both in UTC, so a server
        // that shifted by the local zone when setting or reporting would be noticed.
        EXPECT_EQ(QFileInfo(QDir(server.Folder()).filePath(QStringLiteral("r.bin"))).lastModified().toUTC(), row.Expected);
        EXPECT_EQ(ftp.Command("MDTM r.bin").toStdString(),
                  "213 " + row.Expected.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString());
    }
}

TEST(ProftpdServer, ImplicitTlsInstanceAnswersOnlyOverTls) {
    TProftpdOptions options;
    options.ImplicitTLS = true;
    TProftpdServer server(options);
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("i.txt"), "implicit"));
    const TCurlResult get = curlFtp(server, QStringLiteral("i.txt"), true);
    ASSERT_EQ(get.Code, CURLE_OK) << curl_easy_strerror(get.Code) << server.Logs().toStdString();
    EXPECT_EQ(get.Body, "implicit");
    EXPECT_EQ(sha1Fingerprint(get.CertificatePem), server.Fingerprint());
    // With implicit TLS the handshake comes before the greeting, so no reply should speak of an
    // upgrade.
    EXPECT_FALSE(get.Replies.contains("AUTH TLS")) << get.Replies.toStdString();
}

// ---- the in-process fake -----------------------------------------------------------------------

class FakeFtp : public ::testing::TestWithParam<TFakeFtpServer::TFamily> {};

TEST_P(FakeFtp, ScriptedRepliesReachTheClientAndEveryCommandIsRecorded) {
    TFakeFtpServer server(GetParam());
    ASSERT_TRUE(server.Ready());
    server.SetGreeting("220 FRITZ!Box FTP server ready");
    server.Reply(QStringLiteral("FEAT"), "211-Features:\n UTF8\n MFMT\n211 End");
    // Two replies under one key are used in order and the last then repeats: the first "SITE
    // UTIME" gets 501, the second and third get 500. The shorter key "SITE" matches those commands
    // too, but the longer one wins, so "SITE" answers just "SITE HELP".
    server.Reply(QStringLiteral("SITE UTIME"), "501 first refusal");
    server.Reply(QStringLiteral("SITE UTIME"), "500 then always this");
    server.Reply(QStringLiteral("SITE"), "200 any other SITE");
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
    EXPECT_EQ(ftp.Reply(), "220 FRITZ!Box FTP server ready");
    EXPECT_EQ(ftp.Command("USER u"), "331 Password required");
    EXPECT_EQ(ftp.Command("PASS p"), "230 User logged in");
    EXPECT_EQ(ftp.Command("FEAT"), "211-Features:\n UTF8\n MFMT\n211 End");
    EXPECT_EQ(ftp.Command("SITE UTIME f.txt 20120304050607 UTC"), "501 first refusal");
    // Lower case finds the same script as upper case and takes its next reply, while the log below
    // keeps the spelling that was sent.
    EXPECT_EQ(ftp.Command("site utime f.txt 1"), "500 then always this");
    EXPECT_EQ(ftp.Command("SITE UTIME f.txt 2"), "500 then always this");
    EXPECT_EQ(ftp.Command("SITE HELP"), "200 any other SITE");
    EXPECT_EQ(ftp.Command("XYZZY"), "500 XYZZY not understood");
    EXPECT_EQ(ftp.Command("QUIT"), "221 Goodbye.");
    EXPECT_EQ(server.Commands(),
              QStringList({QStringLiteral("USER u"), QStringLiteral("PASS p"), QStringLiteral("FEAT"),
                           QStringLiteral("SITE UTIME f.txt 20120304050607 UTC"), QStringLiteral("site utime f.txt 1"),
                           QStringLiteral("SITE UTIME f.txt 2"), QStringLiteral("SITE HELP"), QStringLiteral("XYZZY"),
                           QStringLiteral("QUIT")}));
    EXPECT_EQ(server.Connections(), 1);
}

TEST_P(FakeFtp, ServesAndTakesFilesOverEpsv) {
    TFakeFtpServer server(GetParam());
    ASSERT_TRUE(server.Ready());
    server.SetFile(QStringLiteral("d.bin"), QByteArray(3000, 'd'));
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
    ASSERT_TRUE(ftp.LogIn("u", "p"));
    int data = ftp.PassiveData();
    ASSERT_GE(data, 0);
    // The offset holds for the transfer that follows. The 150 line still names the full 3000
    // bytes, while 2000 arrive: 3000 less the 1000 skipped.
    EXPECT_TRUE(ftp.Command("REST 1000").startsWith("350"));
    ftp.Send("RETR d.bin");
    EXPECT_EQ(ftp.Reply(), "150 Opening BINARY mode data connection for d.bin (3000 bytes)");
    EXPECT_EQ(TRawFtp::ReadAll(data), QByteArray(2000, 'd'));
    EXPECT_EQ(ftp.Reply(), "226 Transfer complete");

    // Each transfer needs a data connection of its own, since the previous one ended with its
    // data.
    data = ftp.PassiveData();
    ASSERT_GE(data, 0);
    ftp.Send("APPE d.bin");
    EXPECT_TRUE(ftp.Reply().startsWith("150"));
    TRawFtp::WriteAll(data, "tail");
    EXPECT_EQ(ftp.Reply(), "226 Transfer complete");
    EXPECT_EQ(server.File(QStringLiteral("d.bin")), QByteArray(3000, 'd') + "tail");
    // The 3000 bytes plus the four of "tail": the append is visible to later commands, and the
    // earlier REST did not affect it.
    EXPECT_EQ(ftp.Command("SIZE d.bin"), "213 3004");
    // A missing file is refused with a single reply and no data connection is needed, so Command
    // fits here.
    EXPECT_EQ(ftp.Command("RETR missing.bin"), "550 missing.bin: No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(Families, FakeFtp,
                         ::testing::Values(TFakeFtpServer::TFamily::IPv4, TFakeFtpServer::TFamily::IPv6),
                         [](const auto& Info) { return Info.param == TFakeFtpServer::TFamily::IPv6 ? "IPv6" : "IPv4"; });

TEST(FakeFtpServer, PasvNamesTheScriptedAddressWhileDataIsServedOnItsOwn) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.SetPassiveAddress(QStringLiteral("127.0.0.2"));
    server.SetListing("-rw-r--r-- 1 u g 5 Mar  4  2012 a.txt\r\n");
    // Only the closing reply is changed; the opening 150 and the data stay as the fake gives them
    // by default.
    TFakeFtpServer::TTransfer truncated;
    truncated.Final = "226 Transfer complete (listing truncated)";
    server.SetTransfer(QStringLiteral("LIST"), truncated);
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
    ASSERT_TRUE(ftp.LogIn("u", "p"));
    const QByteArray answer = ftp.Command("PASV");
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^227 .*\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)$")).match(QString::fromLatin1(answer));
    ASSERT_TRUE(m.hasMatch()) << answer.toStdString();
    // The first four numbers are the address. It is one the data connection is not served on,
    // which lets back-end tests check how a client treats an address that differs from the
    // server's.
    EXPECT_EQ(m.captured(1) + u'.' + m.captured(2) + u'.' + m.captured(3) + u'.' + m.captured(4), QStringLiteral("127.0.0.2"));
    const int data = TRawFtp::Connect(QStringLiteral("127.0.0.1"), uint16_t(m.captured(5).toUInt() * 256 + m.captured(6).toUInt()));
    ASSERT_GE(data, 0);
    ftp.Send("LIST");
    EXPECT_EQ(ftp.Reply(), "150 Opening ASCII mode data connection for file list");
    EXPECT_EQ(TRawFtp::ReadAll(data), "-rw-r--r-- 1 u g 5 Mar  4  2012 a.txt\r\n");
    EXPECT_EQ(ftp.Reply(), "226 Transfer complete (listing truncated)");
}

TEST(FakeFtpServer, CutsADownloadShortAndHangsUpWithoutAFinalReply) {
    TFakeFtpServer server;
    ASSERT_TRUE(server.Ready());
    server.SetFile(QStringLiteral("a.bin"), QByteArray(5000, 'a'));
    TFakeFtpServer::TTransfer cut;
    cut.Preliminary = "150 Data connection accepted; transfer starting for a.bin (5000 bytes)";
    // The 150 line announces 5000 bytes and 1000 are sent, so a client can notice the loss by
    // counting.
    cut.SendBytes = 1000;
    cut.HangUp = true;
    server.SetTransfer(QStringLiteral("RETR a.bin"), cut);
    TRawFtp ftp;
    ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
    ASSERT_TRUE(ftp.LogIn("u", "p"));
    const int data = ftp.PassiveData();
    ASSERT_GE(data, 0);
    ftp.Send("RETR a.bin");
    EXPECT_EQ(ftp.Reply(), "150 Data connection accepted; transfer starting for a.bin (5000 bytes)");
    EXPECT_EQ(TRawFtp::ReadAll(data), QByteArray(1000, 'a'));
    // Nothing follows the data on the control connection: no 226 and no error, just its end. A
    // client must not take the closed data connection alone for success.
    EXPECT_EQ(ftp.Rest(), QByteArray());

    // The server takes the next connection as usual.
    TRawFtp again;
    ASSERT_TRUE(again.Open(server.Host(), server.Port()));
    EXPECT_TRUE(again.LogIn("u", "p"));
    // The cut connection and this one: hanging up ended the session, not the server.
    EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
