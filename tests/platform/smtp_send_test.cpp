// The MIME composer and the SMTP client against the capture server on 127.0.0.1.
#include "platform/smtp_send.h"

#include "servers/smtp_capture_server.h"

#include <QTimeZone>

using testservers::TSmtpCaptureServer;

namespace {

// The plain starting point that tests alter one field at a time. Its body is ASCII, has short
// lines and already ends them with CRLF, so the composer has no reason to encode or rewrite it.
TMailMessage simpleMessage() {
    TMailMessage m;
    m.FromAddress = QStringLiteral("sender@example.test");
    m.FromName = QStringLiteral("Quorvanta");
    m.Recipients = {QStringLiteral("one@example.test"), QStringLiteral("two@example.test")};
    m.Subject = QStringLiteral("Profile: 3 copied");
    m.ContentType = QStringLiteral("text/plain; charset=\"UTF-8\"");
    m.Body = QStringLiteral("line one\r\nline two\r\n");
    m.Mailer = QStringLiteral("Quorvanta v1.0");
    return m;
}

// The fixed offset of 3600 seconds makes the Date header end in +0100 whatever time zone the
// machine is set to.
QDateTime fixedDate() { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600)); }

}  // namespace

TEST(MailComposer, SingleTextPartCarriesHeadersAndBody) {
    TMailMessage m = simpleMessage();
    const QByteArray text = ComposeMailText(m, fixedDate());
    EXPECT_TRUE(text.startsWith("From: \"Quorvanta\" <sender@example.test>\r\n"));
    // Each further recipient goes on a folded line: the comma ends one line and the leading space
    // marks the next as its continuation. The CRLF at the front of these searches ties a header
    // name to the start of a line.
    EXPECT_TRUE(text.contains("\r\nTo: one@example.test,\r\n two@example.test\r\n"));
    EXPECT_TRUE(text.contains("\r\nSubject: Profile: 3 copied\r\n"));
    EXPECT_TRUE(text.contains("\r\nDate: Wed, 04 Mar 2026 05:06:07 +0100\r\n"));
    EXPECT_TRUE(text.contains("\r\nX-Mailer: Quorvanta v1.0\r\n"));
    EXPECT_TRUE(text.contains("\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"));
    // The empty line ends the headers, so this also shows that the encoding is the last header and
    // the body follows unchanged.
    EXPECT_TRUE(text.contains("\r\nContent-Transfer-Encoding: 8bit\r\n\r\nline one\r\nline two\r\n"));
    EXPECT_FALSE(text.contains("X-Priority"));
    m.HighestPriority = true;
    EXPECT_TRUE(ComposeMailText(m, fixedDate()).contains("\r\nX-Priority: 1\r\n"));
}

TEST(MailComposer, NonAsciiSubjectAndNameAreEncodedWords) {
    TMailMessage m = simpleMessage();
    // The subject is 139 bytes in UTF-8. An encoded word of 75 characters has 12 of framing, which
    // leaves room for 60 base64 characters or 45 bytes, so at least four words are needed.
    m.Subject = QStringLiteral("Sicherung: Grüße ") + QString(60, u'ä');
    m.FromName = QStringLiteral("Bäcker");
    const QByteArray text = ComposeMailText(m, fixedDate());
    EXPECT_TRUE(text.contains("From: =?UTF-8?B?" + QStringLiteral("Bäcker").toUtf8().toBase64() + "?= <sender@example.test>"));
    const int at = text.indexOf("Subject: ");
    // Skips the 9 characters of "Subject: " and stops at the Date header, which must come directly
    // after the subject; a header between them would be taken for another encoded word.
    QByteArray subject = text.mid(at + 9, text.indexOf("\r\nDate:") - at - 9);
    QString decoded;
    for (const QByteArray& word : subject.split('\n')) {
        const QByteArray w = word.trimmed();
        ASSERT_TRUE(w.startsWith("=?UTF-8?B?") && w.endsWith("?=")) << w.toStdString();
        EXPECT_LE(w.size(), 75);
        // The framing is 10 characters in front and 2 behind. Each word is decoded from UTF-8 by
        // itself, so a letter whose two bytes were split between words would come out damaged and
        // fail the comparison below.
        decoded += QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12)));
    }
    EXPECT_EQ(decoded, m.Subject);
}

TEST(MailComposer, AttachmentsMakeMultipartWithEightBitTextAndBase64Files) {
    TMailMessage m = simpleMessage();
    // A bare line feed and no final line break: the composed part is expected to have CRLF in both
    // places, since the next boundary must start on its own line.
    m.Body = QStringLiteral("Überblick\nzweite Zeile");
    m.Preamble = QStringLiteral("This is multi-part message in MIME format.");
    // 300 bytes make 400 base64 characters, so the attachment needs at least six lines and the
    // wrapping is really exercised.
    const QByteArray log = QByteArray("log line\r\n").repeated(30);
    m.Attachments.append({QStringLiteral("/var/log/run 1.log"), log});
    // Passing the boundary in lets the part headers be compared literally.
    const QByteArray text = ComposeMailText(m, fixedDate(), "BOUNDARY");
    EXPECT_TRUE(text.contains("\r\nContent-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\nThis is multi-part message in MIME format.\r\n"));
    EXPECT_TRUE(text.contains("--BOUNDARY\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                              QStringLiteral("Überblick\r\nzweite Zeile\r\n").toUtf8()));
    // Only the last part of the attachment's path is sent as its name, and the space in it is kept
    // inside the quotes.
    EXPECT_TRUE(text.contains("--BOUNDARY\r\nContent-Type: application/octet-stream; name=\"run 1.log\"\r\n"
                              "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"run 1.log\"\r\n\r\n"));
    EXPECT_TRUE(text.endsWith("--BOUNDARY--\r\n"));
    // 24 is the length of the searched text, so start is the first base64 character.
    const int start = text.indexOf("filename=\"run 1.log\"\r\n\r\n") + 24;
    const QByteArray encoded = text.mid(start, text.indexOf("--BOUNDARY--") - start);
    for (const QByteArray& line : encoded.split('\n')) EXPECT_LE(line.trimmed().size(), 76);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(encoded).replace("\r\n", "")), log);
}

TEST(MailComposer, LinesTooLongForSmtpGoQuotedPrintable) {
    TMailMessage m = simpleMessage();
    // SMTP allows 998 characters in a line before its CRLF, so 1200 rule out sending the text as
    // 8bit. The equals sign is the escape character of quoted-printable and must itself arrive as
    // =3D.
    m.Body = QString(1200, u'x') + QStringLiteral("\r\nshort=end");
    const QByteArray text = ComposeMailText(m, fixedDate());
    EXPECT_TRUE(text.contains("Content-Transfer-Encoding: quoted-printable"));
    // Splitting at the line feed leaves the carriage return on each piece, so it counts towards
    // the 78. The headers are held to the same limit.
    for (const QByteArray& line : text.split('\n')) EXPECT_LE(line.size(), 78);
    EXPECT_TRUE(text.contains("short=3Dend"));
}

TEST(SmtpReplyParser, CodesAndTexts) {
    // In a multi-line reply the code is stripped from each line and the texts are joined with
    // spaces. An enhanced status such as 5.1.1 stays in the text. Input that does not start with
    // three digits gives code 0 and keeps its text, as "12x bad" does.
    struct Case {
        QByteArray In;
        int Code;
        QString Text;
    } cases[] = {
        {"250 OK\r\n", 250, QStringLiteral("OK")},
        {"250-first\r\n250-SIZE 100\r\n250 HELP\r\n", 250, QStringLiteral("first SIZE 100 HELP")},
        {"550 5.1.1 Mailbox unavailable\n", 550, QStringLiteral("5.1.1 Mailbox unavailable")},
        {"535", 535, QString()},
        {"hello there", 0, QStringLiteral("hello there")},
        {"", 0, QString()},
        {"12x bad\r\n", 0, QStringLiteral("12x bad")},
    };
    for (const Case& c : cases) {
        const TSmtpReply r = ParseSmtpReply(c.In);
        EXPECT_EQ(r.Code, c.Code) << c.In.toStdString();
        EXPECT_EQ(r.Text, c.Text) << c.In.toStdString();
    }
}

class SmtpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Ready()); }

    // Runs one whole delivery: compose, Connect, Send, Disconnect. Send is skipped when Connect
    // fails, and ConnectFailed tells the caller which of the two steps went wrong.
    bool deliver(TSmtpClient& Client, const QStringList& To, QString* Failure = nullptr, bool* ConnectFailed = nullptr) {
        TMailMessage m = simpleMessage();
        m.Recipients = To;
        const QByteArray text = ComposeMailText(m, QDateTime::currentDateTime());
        const bool connected = Client.Connect(m.FromAddress, To);
        if (ConnectFailed) *ConnectFailed = !connected;
        const bool ok = connected && Client.Send(text);
        // Copied before Disconnect, so that the text is the one left by Connect or Send.
        if (Failure) *Failure = Client.ErrorMessage;
        Client.Disconnect();
        return ok;
    }

    TSmtpCaptureServer server;
};

TEST_F(SmtpClientTest, ImplicitTlsWithAuthLoginDelivers) {
    TSmtpClient c;
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = server.SecurePort();
    c.ImplicitTLS = true;
    // Makes the test server's certificate acceptable; with no CA file the same connection fails,
    // as the untrusted certificate case below shows.
    c.CAFile = server.CertFile();
    c.UserName = QString::fromLatin1(TSmtpCaptureServer::User);
    c.Password = QString::fromLatin1(TSmtpCaptureServer::Password);
    c.HeloName = QStringLiteral("workstation7");
    int64_t lastWork = 0;
    c.OnWork = [&](int64_t Bytes) { lastWork = Bytes; };
    QString failure;
    // The second recipient has a display name, yet the server must see only the bare address in
    // the envelope.
    ASSERT_TRUE(deliver(c, {QStringLiteral("one@example.test"), QStringLiteral("Two <two@example.test>")}, &failure))
        << failure.toStdString();
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Port, QStringLiteral("smtps"));
    EXPECT_EQ(mails[0].Login, QString::fromLatin1(TSmtpCaptureServer::User));
    EXPECT_EQ(mails[0].Helo, QStringLiteral("workstation7"));
    EXPECT_EQ(mails[0].From, QStringLiteral("sender@example.test"));
    EXPECT_EQ(mails[0].To, (QStringList{QStringLiteral("one@example.test"), QStringLiteral("two@example.test")}));
    EXPECT_EQ(mails[0].Header(QStringLiteral("Subject")), QStringLiteral("Profile: 3 copied"));
    EXPECT_EQ(mails[0].Body(), QByteArray("line one\r\nline two\r\n"));
    EXPECT_TRUE(server.Commands().contains(QStringLiteral("smtps AUTH LOGIN -")));
    EXPECT_GT(lastWork, 0);
}

TEST_F(SmtpClientTest, PlainConnectionLogsInOnlyWithUserAndNeverAsksForTls) {
    for (const bool withUser : {true, false}) {
        SCOPED_TRACE(withUser);
        TSmtpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = server.PlainPort();
        if (withUser) {
            c.UserName = QString::fromLatin1(TSmtpCaptureServer::User);
            c.Password = QString::fromLatin1(TSmtpCaptureServer::Password);
        }
        // Both rounds talk to one server whose command log keeps growing, so only the entries
        // added after this point belong to the current round. For the same reason the newest mail
        // is taken with back().
        const size_t before = server.Commands().size();
        QString failure;
        ASSERT_TRUE(deliver(c, {QStringLiteral("one@example.test")}, &failure)) << failure.toStdString();
        const auto mails = server.Mails();
        ASSERT_FALSE(mails.empty());
        EXPECT_EQ(mails.back().Port, QStringLiteral("plain"));
        EXPECT_EQ(mails.back().Login, withUser ? QString::fromLatin1(TSmtpCaptureServer::User) : QString());
        const QStringList added = server.Commands().mid(qsizetype(before));
        EXPECT_EQ(added.contains(QStringLiteral("plain AUTH LOGIN -")), withUser);
        EXPECT_TRUE(added.filter(QStringLiteral("STARTTLS")).isEmpty());
    }
}

TEST_F(SmtpClientTest, FailuresAreReadableAndKeepThePasswordOut) {
    struct Case {
        const char* Name;
        bool Tls;
        bool UseSecurePort;
        bool WrongPassword;
        QString Recipient;
        bool UntrustedCert;
        // True only where the connection itself fails. A refused recipient and a wrong password
        // both come up in Send, after Connect has returned true.
        bool ExpectConnectFailure;
        QString Expected;
    } cases[] = {
        {"refused recipient", false, false, false, QStringLiteral("refused@example.test"), false, false, QStringLiteral("550 5.1.1 Mailbox unavailable")},
        {"wrong password", true, true, true, QStringLiteral("one@example.test"), false, false, QStringLiteral("535")},
        {"untrusted certificate", true, true, false, QStringLiteral("one@example.test"), true, true, QStringLiteral("TLS connection failed")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        TSmtpClient c;
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = k.UseSecurePort ? server.SecurePort() : server.PlainPort();
        c.ImplicitTLS = k.Tls;
        // An empty path leaves the client without the certificate it would need to accept this
        // server.
        c.CAFile = k.UntrustedCert ? QString() : server.CertFile();
        c.UserName = QString::fromLatin1(TSmtpCaptureServer::User);
        c.Password = k.WrongPassword ? QStringLiteral("NotThePassword9") : QString::fromLatin1(TSmtpCaptureServer::Password);
        QString failure;
        bool connectFailed = false;
        EXPECT_FALSE(deliver(c, {k.Recipient}, &failure, &connectFailed));
        EXPECT_EQ(connectFailed, k.ExpectConnectFailure);
        EXPECT_TRUE(failure.startsWith(k.Expected)) << failure.toStdString();
        EXPECT_FALSE(failure.contains(c.Password));
        // AUTH LOGIN sends the password in base64, so an error text that quoted the exchange could
        // reveal it in that form too.
        EXPECT_FALSE(failure.contains(QString::fromLatin1(c.Password.toUtf8().toBase64())));
    }
    EXPECT_TRUE(server.Mails().empty());
}

TEST_F(SmtpClientTest, RefusedConnectionFailsInConnectWithTheSocketText) {
    TSmtpClient c;
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = testservers::ClosedPort();
    QString failure;
    bool connectFailed = false;
    EXPECT_FALSE(deliver(c, {QStringLiteral("one@example.test")}, &failure, &connectFailed));
    EXPECT_TRUE(connectFailed);
    // The whole text is compared, including the CRLF between its two lines, so callers can show it
    // as it is.
    EXPECT_EQ(failure, QStringLiteral("Socket Error # 10061\r\nConnection refused"));
}

TEST_F(SmtpClientTest, AbortStopsTheTransfer) {
    TSmtpClient c;
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = server.PlainPort();
    TMailMessage m = simpleMessage();
    // 200000 lines of 18 bytes make 3.6 million bytes, enough for the transfer to be still under
    // way when the first progress report arrives.
    m.Body = QString::fromLatin1(QByteArray("0123456789abcdef\r\n").repeated(200000));
    const QByteArray text = ComposeMailText(m, QDateTime::currentDateTime());
    // Abort is called from inside the client's own progress callback, so it has to work while Send
    // is still running further up the stack.
    c.OnWork = [&](int64_t) { c.Abort(); };
    ASSERT_TRUE(c.Connect(m.FromAddress, m.Recipients)) << c.ErrorMessage.toStdString();
    EXPECT_FALSE(c.Send(text));
    EXPECT_TRUE(c.Aborted());
    c.Disconnect();
    // A message cut off before its end must not count as delivered.
    EXPECT_TRUE(server.Mails().empty());
}
