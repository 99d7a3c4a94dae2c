// The notification e-mails as the capture server receives them: the status e-mail of a profile
// run (subject, text, HTML, attachments, recipients, transport and failures), the digest, the
// daily summary, the service e-mail and the dialog's test e-mail.
#include "run/sync_email.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/program_texts.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/system_info.h"
#include "platform/smtp_send.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "profile/profile_storage.h"
#include "run/notification_info.h"
#include "run/sync_email_host.h"
#include "servers/smtp_capture_server.h"
#include "test_run_log.h"
#include "test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

using testservers::TCapturedMail;
using testservers::TSmtpCaptureServer;

namespace {

// Records every message box instead of showing it.
class TBoxRecorder : public TWindowlessQuestionHost {
public:
    // Answers with the default button, so the code that asked goes on without a user. Only the
    // text is kept, since the tests compare texts and not titles or buttons.
    int MessageBox(const QString& Text, const QString&, uint32_t, int DefaultAnswer) override {
        Texts.append(Text);
        return DefaultAnswer;
    }
    QStringList Texts;
};

// UseTransport turns these into stored settings: authentication is on for all but Plain, and the
// SSL choice is 2 for SecureWithAuth and 0 for the others.
enum class TTransport { Plain, PlainWithAuth, SecureWithAuth };

// Most tests here build a summary, pass it to send() and then read what arrived at the capture
// server, what the run log holds and which boxes were recorded. The senders take their delivery
// settings from the store and the time from EmailHost().Now, so a test steers them through
// WriteToRegistry and the member now.
class NotificationEmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without its folder or
        // server. TearDown still runs after it.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.Ready());
        // Has to come before UseTransport below, which writes to the settings.
        UseTestSettings(dir);
        SetQuestionHost(&boxes);
        // The computer's name is a global: it is fixed here so that subjects and the "Running on"
        // line can be compared literally, and put back in TearDown.
        savedDnsName = LocalComputerDnsName;
        LocalComputerDnsName = QStringLiteral("mailhost.example.test");
        ResetEmailHost();
        EmailHost().CAFile = server.CertFile();
        // The clock reads the member at each call, so a test moves the time just by assigning now.
        // The lambda holds this fixture, which is why TearDown resets the host as well.
        EmailHost().Now = [this] { return now; };
        TAppState& app = AppState();
        // These options are process-wide, so each test starts from plain text, no attached log and
        // no digest, and switches on only what it needs.
        app.HTMLEmail = false;
        app.EmailLogfile = false;
        app.DigestInterval = 0;
        app.ErrorsNotInDigest = false;
        app.EmailFilteredItems = false;
        app.parParallel = false;
        UseTransport(TTransport::Plain);
        logPath = dir.filePath(QStringLiteral("run.log"));
    }
    void TearDown() override {
        // A failed test may leave the log open. It is closed before its name is cleared, so the
        // next test can assign its own file.
        if (RunLog.IsOpen()) RunLog.Close();
        IOResult();
        RunLog.Assign(QString());
        ThreadRunLogFile = nullptr;
        ResetEmailHost();
        SetQuestionHost(nullptr);
        LocalComputerDnsName = savedDnsName;
        AppState().HTMLEmail = true;
        AppState().EmailLogfile = false;
        AppState().DigestInterval = 0;
        DropTestSettings();
    }

    // Stores the delivery settings the senders reload.
    void UseTransport(TTransport Kind, uint16_t Port = 0) {
        // Tests that change one of these fields afterwards must call WriteToRegistry again, or the
        // sender works with the values stored here.
        email.RecipientsText = QStringLiteral("one@example.test");
        email.SenderName = QStringLiteral("Quorvanta");
        email.SenderEmail = QStringLiteral("sender@example.test");
        email.SMTPServer = QStringLiteral("127.0.0.1");
        // User and password are stored for every kind, also for Plain. That lets the tests prove
        // that stored credentials are not sent when authentication is off.
        email.SMTPUser = QString::fromLatin1(TSmtpCaptureServer::User);
        email.SMTPPassword = QString::fromLatin1(TSmtpCaptureServer::Password);
        email.SMTPAuth = Kind != TTransport::Plain;
        email.EmailSSL = Kind == TTransport::SecureWithAuth ? 2 : 0;
        // Port 0 picks the capture server's own port for the kind. Another value overrides it, as
        // with ClosedPort() for a server that does not answer.
        const uint16_t port = Port ? Port : Kind == TTransport::SecureWithAuth ? server.SecurePort() : server.PlainPort();
        email.SMTPPort = QString::number(port);
        email.WriteToRegistry();
    }

    // A summary of one profile with one record per report; records after the first are attempts
    // (or parts).
    std::unique_ptr<tProfileSummaryInfo> summary(const QStringList& Reports, bool Attempts = true) {
        auto s = std::make_unique<tProfileSummaryInfo>();
        s->Name = QStringLiteral("Backup");
        s->ProfileInfosPlainText = QStringLiteral("Left: /data\r\nRight: /backup");
        s->RunningUnattended = true;
        // Times count in days, so 0.01 is 14.4 minutes.
        s->StartedAt = now - 0.01;
        s->EndedAt = now;
        for (int i = 0; i < Reports.size(); ++i) {
            tProfileRunInfo* r = s->AddRunInfo();
            r->SR = std::make_unique<tSyncResults>();
            r->LastRunReport = Reports[i];
            r->RunNumber = 1;
            r->PartNumber = i + 1;
            // The first record is never an attempt: three reports with Attempts set give false,
            // true, true, with part numbers 1, 2, 3. Without Attempts all of them are parts.
            r->ThisPartIsAnAttempt = Attempts && i > 0;
            r->StartedAt = now - 0.01;
            r->EndedAt = now;
        }
        return s;
    }

    // Sends for the last record and hands over the whole summary with it. The summary needs at
    // least one record, since back() on an empty list is undefined.
    void send(tProfileSummaryInfo& S) { email.SendEmail(S.Runs.back().get(), &S, nullptr, nullptr); }

    // A run log with a line in it, left closed as after a run.
    void prepareRunLog() {
        OpenTestRunLog(logPath);
        RunLog.Writeln(QByteArrayView("Run log line of the profile run"));
        RunLog.Close();
        IOResult();
    }
    // Closes the log before reading the file through a second handle, so that nothing written is
    // still held back. A file that cannot be opened gives an empty text, which makes any check for
    // a contained line fail.
    QString runLogText() {
        if (RunLog.IsOpen()) RunLog.Close();
        IOResult();
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no mail
    // it returns an empty one, so the caller's checks fail instead of back() being called on an
    // empty list.
    TCapturedMail onlyMail() {
        const auto mails = server.Mails();
        EXPECT_EQ(mails.size(), 1u);
        return mails.empty() ? TCapturedMail() : mails.back();
    }

    // A time on one fixed day. Adding 1 to the result gives the same time on the next day, and 1.0
    // / 24 is an hour.
    static TDateTime at(int Hour, int Minute) {
        TDateTime t = 0;
        TryEncodeDateTime(2026, 5, 14, Hour, Minute, 0, 0, t);
        return t;
    }

    QTemporaryDir dir;
    TSmtpCaptureServer server;
    TBoxRecorder boxes;
    TFSyncEmail email;
    TDateTime now = at(12, 0);
    QString logPath;
    QString savedDnsName;
};

}  // namespace

// ---- Status e-mail of a profile run

TEST_F(NotificationEmailTest, SubjectNamesTheRunsAndWhetherTheJobRunsAgain) {
    // The subject is the profile name and the last report up to its first line break: "3
    // copied\r\nsecond line" gives "Backup: 3 copied". More than one record adds the number of
    // attempts or parts and an overview in the text, and a last record that will be run again adds
    // the closing words.
    struct Case {
        const char* Name;
        QStringList Reports;
        bool Attempts;
        bool LastRunsAgain;
        QString Subject;
        bool Overview;
    } cases[] = {
        {"single run, cut at CR", {QStringLiteral("3 copied\r\nsecond line")}, true, false, QStringLiteral("Backup: 3 copied"), false},
        {"attempts", {QStringLiteral("ERROR a"), QStringLiteral("ERROR b"), QStringLiteral("ERROR c")}, true, false,
         QStringLiteral("Backup: ERROR c (3 Attempts)"), true},
        {"attempts, run again", {QStringLiteral("ERROR a"), QStringLiteral("ERROR b"), QStringLiteral("ERROR c")}, true, true,
         QStringLiteral("Backup: ERROR c (3 Attempts) - is being run again"), true},
        {"parts", {QStringLiteral("2 copied"), QStringLiteral("4 copied")}, false, false, QStringLiteral("Backup: 4 copied (2 Parts)"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The server keeps the mails of earlier cases, so each case counts from what was there
        // before.
        const size_t before = server.Mails().size();
        auto s = summary(c.Reports, c.Attempts);
        s->Runs.back()->WillBeReRun = c.LastRunsAgain;
        send(*s);
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), before + 1);
        const TCapturedMail& m = mails.back();
        EXPECT_EQ(m.Header(QStringLiteral("Subject")), c.Subject);
        EXPECT_EQ(m.Header(QStringLiteral("Content-Type")), QStringLiteral("text/plain; charset=\"UTF-8\""));
        EXPECT_EQ(m.Header(QStringLiteral("X-Mailer")), ProductDisplayName + QStringLiteral(" v") + ProgramVersionText());
        EXPECT_EQ(m.Body().contains("Overview:"), c.Overview);
        // Only the subject is cut; the text carries the report with all its lines.
        EXPECT_TRUE(m.Body().contains("Short Results: " + c.Reports.back().toUtf8()));
        EXPECT_TRUE(m.Body().contains("Running on : mailhost.example.test"));
        // One e-mail covers all records of the summary, so the earlier attempts are marked as sent
        // too and not just the record passed in.
        for (const auto& r : s->Runs) EXPECT_TRUE(r->EmailSent);
        if (c.Attempts && c.Reports.size() == 3) {
            // The label is filled with blanks on the left to 35 columns: "Attempt 3" has 9
            // characters, so 26 blanks stand before it.
            EXPECT_TRUE(m.Body().contains(QStringLiteral("Attempt 3").rightJustified(35).toUtf8() + ": ERROR c"));
        }
    }
}

TEST_F(NotificationEmailTest, RunLogIsAttachedInMultipartMessage) {
    AppState().EmailLogfile = true;
    prepareRunLog();
    auto s = summary({QStringLiteral("5 copied")});
    s->Runs.back()->Logfilename = logPath;
    send(*s);
    const TCapturedMail m = onlyMail();
    EXPECT_TRUE(m.Header(QStringLiteral("Content-Type")).startsWith(QStringLiteral("multipart/mixed; boundary=")));
    const QByteArray body = m.Body();
    EXPECT_TRUE(body.startsWith("This is multi-part message in MIME format.\r\n"));
    EXPECT_TRUE(body.contains("Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"));
    EXPECT_TRUE(body.contains("Log File Attached."));
    // The search text is 22 characters long: 18 for filename="run.log" and 4 for the two line
    // breaks that end the part's headers. The encoded data starts right behind it and ends at the
    // line break before the next boundary; base64 has no '-', so the first match is that boundary.
    const int at = body.indexOf("filename=\"run.log\"\r\n\r\n");
    ASSERT_GT(at, 0);
    const QByteArray encoded = body.mid(at + 22, body.indexOf("\r\n--", at) - at - 22);
    const QByteArray attached = QByteArray::fromBase64(QByteArray(encoded).replace("\r\n", ""));
    EXPECT_TRUE(attached.contains("Run log line of the profile run"));
    // The log went out complete: up to the line written just before sending.
    EXPECT_TRUE(attached.contains("Sending Email."));
    // These lines are looked for in the file on disk, not in the attachment, because the success
    // line is written only after the log has been sent.
    const QString log = runLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("The Notification Email is now being prepared.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Email sent successfully.")));
}

TEST_F(NotificationEmailTest, HtmlKeepsTableRowsAndBreaksOtherLines) {
    AppState().HTMLEmail = true;
    auto s = summary({QStringLiteral("ERROR a"), QStringLiteral("ERROR b")});
    send(*s);
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("Content-Type")), QStringLiteral("text/html; charset=\"UTF-8\""));
    const QString body = QString::fromUtf8(m.Body());
    const QStringList lines = body.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[0], QStringLiteral("<html>"));
    // Of the three blanks after "Profile" the first two become &nbsp; and the last stays a blank.
    EXPECT_TRUE(lines.contains(QStringLiteral("Profile&nbsp;&nbsp; : Backup<BR><BR>")));
    int rows = 0;
    for (const QString& line : lines) {
        // The overview's table rows must stay as they are: a <BR> between rows or &nbsp; in the
        // markup would spoil the table. There is one row for each of the two records.
        if (!line.startsWith(QStringLiteral("<tr><td>"))) continue;
        ++rows;
        EXPECT_FALSE(line.contains(QStringLiteral("<BR>"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("&nbsp;"))) << line.toStdString();
    }
    EXPECT_EQ(rows, 2);
    // The detail heading links back to the overview. The second record carries _1, so records are
    // numbered from 0 in the anchors while the visible text says 2.
    EXPECT_TRUE(body.contains(QStringLiteral("<a id=\"#de0_1\" href=\"#ov0\">Attempt 2</a><BR><BR>")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("</font></body></html>\r\n")));
}

TEST_F(NotificationEmailTest, OverrideRecipientsAloneOrWithTheGlobalOnes) {
    for (const bool add : {false, true}) {
        SCOPED_TRACE(add);
        const size_t before = server.Mails().size();
        auto s = summary({QStringLiteral("1 copied")});
        // The blanks at both ends must not become part of an address; the expected list below has
        // them trimmed and split at the comma.
        s->OverrideRecipients = " over1@example.test,over2@example.test ";
        s->AddRecipients = add;
        send(*s);
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), before + 1);
        QStringList expected{QStringLiteral("over1@example.test"), QStringLiteral("over2@example.test")};
        // The override addresses come first and the global one is appended, so the order is
        // checked too.
        if (add) expected.append(QStringLiteral("one@example.test"));
        EXPECT_EQ(mails.back().To, expected);
    }
}

TEST_F(NotificationEmailTest, NoRecipientsSendsNothingAndSaysSo) {
    email.RecipientsText.clear();
    email.WriteToRegistry();
    prepareRunLog();
    auto s = summary({QStringLiteral("1 copied")});
    // In an attended run the refusal is expected in a box as well as in the log.
    s->RunningUnattended = false;
    send(*s);
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(runLogText().contains(QStringLiteral("** ERROR ** : No Recipients specified for the status email.")));
    EXPECT_TRUE(boxes.Texts.contains(QStringLiteral("No Recipients specified for the status email.")));
}

TEST_F(NotificationEmailTest, TransportSecurityAndAuthentication) {
    struct Case {
        const char* Name;
        TTransport Kind;
        QString Port;
        QString Login;
        QString AuthCommand;
    } cases[] = {
        {"SSL v2/3 with authentication", TTransport::SecureWithAuth, QStringLiteral("smtps"), QString::fromLatin1(TSmtpCaptureServer::User),
         QStringLiteral("smtps AUTH LOGIN -")},
        {"No SSL with authentication", TTransport::PlainWithAuth, QStringLiteral("plain"), QString::fromLatin1(TSmtpCaptureServer::User),
         QStringLiteral("plain AUTH LOGIN -")},
        {"No SSL without authentication, credentials stored", TTransport::Plain, QStringLiteral("plain"), QString(), QString()},
    };
    prepareRunLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        UseTransport(c.Kind);
        const size_t mailsBefore = server.Mails().size();
        // The server's command list also grows over the cases, so only the commands after this
        // position belong to the current one.
        const qsizetype commandsBefore = server.Commands().size();
        auto s = summary({QStringLiteral("2 copied")});
        send(*s);
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        EXPECT_EQ(mails.back().Port, c.Port);
        EXPECT_EQ(mails.back().Login, c.Login);
        // The greeting uses the computer's plain name, not the DNS name that SetUp has replaced.
        EXPECT_EQ(mails.back().Helo, LocalComputerName);
        const QStringList commands = server.Commands().mid(commandsBefore);
        // Exactly one AUTH is expected with authentication, and none for the Plain case although a
        // user and password are stored.
        EXPECT_EQ(commands.filter(QStringLiteral(" AUTH ")).size(), c.AuthCommand.isEmpty() ? 0 : 1);
        if (!c.AuthCommand.isEmpty()) {
            EXPECT_TRUE(commands.contains(c.AuthCommand));
        }
        // The secure port is encrypted from the first byte, so no case may switch over with
        // STARTTLS.
        EXPECT_TRUE(commands.filter(QStringLiteral("STARTTLS")).isEmpty());
    }
    const QString log = runLogText();
    // All three cases write to the same log, hence three success lines. The password must not
    // appear in it, whichever transport was used.
    EXPECT_EQ(log.count(QStringLiteral("Email sent successfully.")), 3);
    EXPECT_FALSE(log.contains(QString::fromLatin1(TSmtpCaptureServer::Password)));
}

TEST_F(NotificationEmailTest, FailedSendingIsLoggedOnlyAsFarAsItGot) {
    prepareRunLog();
    // The server refuses a recipient after the connection was made.
    email.RecipientsText = QString::fromLatin1(TSmtpCaptureServer::RefusedAddress);
    email.WriteToRegistry();
    auto refused = summary({QStringLiteral("ERROR Copying failed")});
    send(*refused);
    QString log = runLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** SENDING STATUS EMAIL FAILED ***")));
    // The quotation mark at the end belongs to the logged text and is part of the check.
    EXPECT_TRUE(log.contains(QStringLiteral("Error message: Sending email failed! 550 5.1.1 Mailbox unavailable\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sender: sender@example.test")));
    EXPECT_TRUE(server.Mails().empty());

    // Nobody listens: only the connection error.
    QFile::remove(logPath);
    // The log starts anew, since the failure text of the first half would otherwise break the
    // check that it is absent below.
    prepareRunLog();
    UseTransport(TTransport::PlainWithAuth, testservers::ClosedPort());
    auto unreachable = summary({QStringLiteral("ERROR Copying failed")});
    send(*unreachable);
    log = runLogText();
    // 10061 is the Winsock number for a refused connection. This failure is logged with that line
    // alone, without the longer report that a refusal by the server gets.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR Socket Error # 10061")));
    EXPECT_FALSE(log.contains(QStringLiteral("SENDING STATUS EMAIL FAILED")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(TSmtpCaptureServer::Password)));
}

// ---- Digest

TEST_F(NotificationEmailTest, DigestIsDueAtTheNextStepFromTheFirstDigestTime) {
    // The steps count from the first digest time, here 08:00. With 5 hours they fall on 13:00,
    // 18:00, 23:00 and 04:00; collecting at exactly 23:00 takes the following step, 04:00 on the
    // next day. Before 08:00 the first digest time itself is due. Interval holds the number of the
    // setting's choice, not always hours: 13 stands for 5 hours and 5 for 30 minutes.
    struct Case {
        const char* Name;
        int Interval;
        int Hour;
        TDateTime Due;
    } cases[] = {
        {"day, collected at 09:00", 24, 9, at(8, 0) + 1},
        {"5 hours, collected at 23:00", 13, 23, at(4, 0) + 1},
        {"5 hours, collected at 07:00", 13, 7, at(8, 0)},
        {"30 minutes, collected at 08:10", 5, 8, at(8, 30)},
    };
    // A time of day is stored as a fraction of a day.
    AppState().FirstDigestTime = 8.0 / 24.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        AppState().DigestInterval = c.Interval;
        now = at(c.Hour, c.Interval == 5 ? 10 : 0);
        // The tolerance is in days: 1e-7 is about 9 milliseconds, enough for rounding in the step
        // arithmetic.
        EXPECT_NEAR(email.CalcNextDigestTime(), c.Due, 1e-7);
    }
    // The first collected e-mail fixes the due time.
    AppState().DigestInterval = 24;
    now = at(9, 0);
    email.AddToDigest(QStringLiteral("text"), {QStringLiteral("one@example.test")}, QStringLiteral("A: 1 copied"),
                      QStringLiteral("A"), false, false);
    now = at(10, 0);
    email.AddToDigest(QStringLiteral("text"), {QStringLiteral("one@example.test")}, QStringLiteral("A: 1 copied"),
                      QStringLiteral("A"), false, false);
    EXPECT_NEAR(email.SendNextDigestAt, at(8, 0) + 1, 1e-7);
    // Not yet due: nothing goes out.
    email.CheckIfNeedToSendDigest(at(23, 0), false, false, false);
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_EQ(email.EmailCount, 2);
    // Reaching the due time exactly is enough to send. The count then falls to 0, so the same
    // e-mails cannot go out in a second digest.
    email.CheckIfNeedToSendDigest(at(8, 0) + 1, false, false, false);
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("Subject")), QStringLiteral("Digest from ") + ProductDisplayName + QStringLiteral(" v") + ProgramVersionText());
    EXPECT_EQ(email.EmailCount, 0);
}

TEST_F(NotificationEmailTest, DigestImportanceFollowsTheLastStateOfEachProfile) {
    struct Case {
        const char* Name;
        // Each pair holds a profile name and whether its e-mail reports a problem, in the order of
        // collecting.
        std::vector<std::pair<QString, bool>> Mails;
        bool High;
    } cases[] = {
        {"problem, then good", {{QStringLiteral("A"), true}, {QStringLiteral("A"), false}}, false},
        {"good, then problem", {{QStringLiteral("A"), false}, {QStringLiteral("A"), true}}, true},
        {"problem of another profile stays", {{QStringLiteral("B"), true}, {QStringLiteral("A"), false}}, true},
    };
    AppState().DigestInterval = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t before = server.Mails().size();
        for (const auto& [profile, problem] : c.Mails)
            email.AddToDigest(QStringLiteral("text of ") + profile, {QStringLiteral("one@example.test")}, profile + QStringLiteral(": x"),
                              profile, problem, false);
        // With true as the second argument the digest goes out without waiting for its due time.
        email.CheckIfNeedToSendDigest(now, true, false, false);
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), before + 1);
        // Only the last e-mail of each profile decides: A's problem is lifted by A's later good
        // run, but a good run of A does not lift the problem of B. A normal digest has no priority
        // header at all.
        EXPECT_EQ(mails.back().HasHeader(QStringLiteral("X-Priority")), c.High);
        if (c.High) {
            EXPECT_EQ(mails.back().Header(QStringLiteral("X-Priority")), QStringLiteral("1"));
        }
    }
}

TEST_F(NotificationEmailTest, RunEmailGoesIntoTheDigestAndFiveFailedSendsDropIt) {
    AppState().DigestInterval = 24;
    AppState().FirstDigestTime = 8.0 / 24.0;
    EmailHost().RunningSeveralProfiles = [] { return true; };
    prepareRunLog();
    auto s = summary({QStringLiteral("7 copied")});
    send(*s);
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(runLogText().contains(QStringLiteral("Email has been added to the digest.")));
    ASSERT_EQ(email.EmailCount, 1);
    // Subject and text are kept in separate lists under the same index.
    EXPECT_EQ(email.Subjects[0], QStringLiteral("Backup: 7 copied"));
    EXPECT_TRUE(email.Emails[0].contains(QStringLiteral("Short Results: 7 copied")));

    // The e-mail is already collected; the changed port only affects the sending of the digest.
    UseTransport(TTransport::Plain, testservers::ClosedPort());
    for (int attempt = 1; attempt <= 5; ++attempt) {
        email.CheckIfNeedToSendDigest(now, true, false, false);
        // Four failures keep the collected e-mail for another try, and the fifth drops it. The
        // failure count then returns to 0, so a later digest has its five tries again.
        EXPECT_EQ(email.EmailCount, attempt < 5 ? 1 : 0) << attempt;
    }
    EXPECT_EQ(email.FailedAttempts, 0);
    // Every failed try shows its own box, the dropping one included.
    EXPECT_TRUE(boxes.Texts.filter(QStringLiteral("ERROR Socket Error # 10061")).size() == 5);
}

// ---- Daily summary and service e-mail

TEST_F(NotificationEmailTest, DailySummarySortsTheStoredProfiles) {
    // Options strings with the scheduled flag and the last run time at their positions.
    auto options = [](bool Scheduled, TDateTime LastRun) {
        // The options are one string with fixed positions, counted from 0: the scheduled flag at
        // 1023 and the last run time in the 20 bytes from 1087. The rest can stay blank for this
        // test.
        QByteArray s(1400, ' ');
        s[1023] = Scheduled ? 'Y' : 'N';
        // Filled up to 20 characters, so that replacing 20 bytes keeps the length and moves
        // nothing behind them.
        const QByteArray last = QByteArray::number(LastRun, 'f', 8).leftJustified(20, ' ');
        s.replace(1087, 20, last);
        return s;
    };
    // One profile for each group. Late has a good report, but its last run was 25 hours ago, more
    // than a day, so it counts as not run. Manual ran without errors, yet it is counted only as
    // unscheduled.
    const std::vector<std::pair<QString, QByteArray>> profiles = {
        {QStringLiteral("Fine"), options(true, now - 1.0 / 24)},
        {QStringLiteral("Broken"), options(true, now - 2.0 / 24)},
        {QStringLiteral("Late"), options(true, now - 25.0 / 24)},
        {QStringLiteral("Manual"), options(false, now - 1.0 / 24)},
    };
    StoreRunReport(QStringLiteral("Fine"), QStringLiteral("3 copied"));
    StoreRunReport(QStringLiteral("Broken"), QStringLiteral("ERROR Access denied"));
    StoreRunReport(QStringLiteral("Late"), QStringLiteral("3 copied"));
    StoreRunReport(QStringLiteral("Manual"), QStringLiteral("3 copied"));
    EmailHost().EnumerateProfiles = [&](const std::function<void(const QString&, const QByteArray&)>& Visit) {
        for (const auto& [name, opt] : profiles) Visit(name, opt);
    };
    email.SendDailyStatus();
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("Subject")),
              QStringLiteral("Daily Summary From ") + ProductDisplayName + QStringLiteral(" v") + ProgramVersionText());
    // A job with errors does not make the summary urgent.
    EXPECT_FALSE(m.HasHeader(QStringLiteral("X-Priority")));
    const QString body = QString::fromUtf8(m.Body());
    EXPECT_TRUE(body.contains(QStringLiteral("Jobs Run Fine         : 1\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("Jobs Run With Errors  : 1\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("Scheduled Jobs Not Run: 1\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("Unscheduled Jobs      : 1\r\n")));
    // The line occurs twice, first among the counts and again as the heading of its list. Starting
    // at "Unscheduled Jobs", the last of the counts, finds the heading, so the text behind it is
    // the list of late profiles.
    const qsizetype notRun = body.indexOf(QStringLiteral("Scheduled Jobs Not Run: 1\r\n"), body.indexOf(QStringLiteral("Unscheduled Jobs")));
    ASSERT_GT(notRun, 0);
    EXPECT_TRUE(body.mid(notRun).contains(QStringLiteral(" / Late / 3 copied")));
    EXPECT_TRUE(body.contains(QStringLiteral("End of Summary")));
}

TEST_F(NotificationEmailTest, ServiceEmailSubjectsAndPriority) {
    struct Case {
        bool RegProblem, Stopped;
        QString Subject;
        bool High;
    } cases[] = {
        {true, false, QStringLiteral("Quorvanta Service On mailhost.example.test Could Not Be Started"), true},
        {false, true, QStringLiteral("Quorvanta Service On mailhost.example.test Was Stopped"), false},
        {false, false, QStringLiteral("Quorvanta Service Problem On mailhost.example.test"), false},
    };
    // Credentials stay home without authentication, even with a user and password stored.
    UseTransport(TTransport::Plain);
    for (const Case& c : cases) {
        const size_t before = server.Mails().size();
        email.SendServiceStatusEmail(c.RegProblem, c.Stopped, QStringLiteral("The service said so."));
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), before + 1);
        EXPECT_EQ(mails.back().Header(QStringLiteral("Subject")), c.Subject);
        // Only a service that could not be started is urgent; a stopped one or another problem
        // goes out without the header.
        EXPECT_EQ(mails.back().HasHeader(QStringLiteral("X-Priority")), c.High);
        EXPECT_EQ(mails.back().Login, QString());
        EXPECT_TRUE(mails.back().Body().contains("The service said so.\r\n"));
        EXPECT_EQ(mails.back().Body().contains("was stopped."), c.Stopped);
    }
    // Looks at the commands of all three e-mails together.
    EXPECT_TRUE(server.Commands().filter(QStringLiteral("AUTH")).isEmpty());
}

// ---- The dialog's test e-mail

TEST_F(NotificationEmailTest, TestEmailGoesOutWithTheDialogsValues) {
    email.FormCreate();
    // The blank entry must be passed over: the mail below goes to exactly two addresses.
    email.Form.edRecipients = {QStringLiteral("first@example.test"), QStringLiteral("  "), QStringLiteral("second@example.test")};
    email.Form.edSenderName.Text = QStringLiteral("Tester");
    email.Form.edSenderEmail.Text = QStringLiteral("tester@example.test");
    email.Form.edSMTPServer.Text = QStringLiteral("127.0.0.1");
    email.Form.edSMTPPort.Text = QString::number(server.SecurePort());
    email.Form.cbSMTPAuth = true;
    // The same value that UseTransport stores for SecureWithAuth, matching the secure port above.
    email.Form.cbSSL = 2;
    email.Form.edSMTPUser.Text = QString::fromLatin1(TSmtpCaptureServer::User);
    email.Form.edSMTPPassword.Text = QString::fromLatin1(TSmtpCaptureServer::Password);
    email.btTestEmailClick();
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("Subject")), QStringLiteral("Test Email from ") + ProductDisplayName + QStringLiteral(" v") + ProgramVersionText());
    EXPECT_EQ(m.To, (QStringList{QStringLiteral("first@example.test"), QStringLiteral("second@example.test")}));
    EXPECT_EQ(m.Port, QStringLiteral("smtps"));
    EXPECT_EQ(m.From, QStringLiteral("tester@example.test"));
    EXPECT_EQ(m.Header(QStringLiteral("From")), QStringLiteral("\"Tester\" <tester@example.test>"));
    EXPECT_TRUE(m.Body().startsWith(ProductDisplayName.toUtf8() + " v" + ProgramVersionText().toUtf8() + " Test Email\r\n"));
    EXPECT_EQ(m.Login, QString::fromLatin1(TSmtpCaptureServer::User));
    // The whole list is compared, so any box besides the closing one fails the test.
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Done")});

    // Nobody listens: the error is shown, nothing else; the stored settings stay as they were.
    boxes.Texts.clear();
    email.Form.edSMTPPort.Text = QString::number(testservers::ClosedPort());
    email.btTestEmailClick();
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("ERROR Socket Error # 10061"))) << boxes.Texts[0].toStdString();
    EXPECT_EQ(server.Mails().size(), 1u);
    // The dialog used the secure port and then a closed one, but the store still holds the plain
    // port written in SetUp: a test e-mail does not save the form.
    EXPECT_EQ(ReadSetting(QStringLiteral("EmailSMTPPort"), QStringLiteral("Main")), QString::number(server.PlainPort()));
}

TEST_F(NotificationEmailTest, ScheduledRunOfAnUnscheduledProfileIsUrgentAndSaysWhy) {
    auto s = summary({QStringLiteral("3 copied")});
    // The run was started by the scheduler while the profile is no longer marked as scheduled.
    // This contradiction brings the warning into the text.
    s->ReallyRunningScheduled = true;
    s->Scheduled = false;
    send(*s);
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("X-Priority")), QStringLiteral("1"));
    const QByteArray body = m.Body();
    EXPECT_TRUE(body.contains("\r\nWARNING: This profile is no longer scheduled!\r\n         This can have several causes. Please check the\r\n"
                              "         scheduling settings for this profile.\r\n"));
    // This test sets no SchedulerRunning hook, and the text reports the scheduler as not running.
    EXPECT_TRUE(body.contains("\r\nScheduler Status\r\n-----------------------\r\nScheduler is NOT running.\r\n"));
}

TEST_F(NotificationEmailTest, ErrorListsAreCutAtOneHundredLinesEach) {
    auto s = summary({QStringLiteral("ERROR many")});
    tProfileRunInfo& r = *s->Runs.back();
    r.ErrorList = std::make_unique<QStringList>();
    r.PermErrorList = std::make_unique<QStringList>();
    for (int i = 0; i < 150; ++i) r.ErrorList->append(QStringLiteral("error line %1").arg(i));
    for (int i = 0; i < 120; ++i) r.PermErrorList->append(QStringLiteral("permanent line %1").arg(i));
    send(*s);
    const QByteArray body = onlyMail().Body();
    EXPECT_TRUE(body.contains("Errors / Access problems with :\r\nerror line 0\r\n"));
    // The second list follows the first directly, with no line that tells of the cut.
    EXPECT_TRUE(body.contains("error line 99\r\npermanent line 0\r\n"));
    EXPECT_FALSE(body.contains("error line 100"));
    EXPECT_TRUE(body.contains("permanent line 99\r\n"));
    EXPECT_FALSE(body.contains("permanent line 100"));
}

TEST_F(NotificationEmailTest, WithoutRunLogAFailedSendShowsNothing) {
    email.RecipientsText = QString::fromLatin1(TSmtpCaptureServer::RefusedAddress);
    email.WriteToRegistry();
    auto s = summary({QStringLiteral("ERROR Copying failed")});
    // The run is attended, so a box would be possible; the check below is for the text "Error
    // sending email" only.
    s->RunningUnattended = false;
    send(*s);
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(boxes.Texts.filter(QStringLiteral("Error sending email")).isEmpty());
    // No log was prepared, and the failed sending must not create one.
    EXPECT_FALSE(QFileInfo::exists(logPath));
}

TEST_F(NotificationEmailTest, PortBeyondRangeEndsTheSendingWithAnError) {
    // A TCP port has 16 bits, so 65535 is the highest. The value is stored as text and is refused
    // only when the sender uses it.
    email.SMTPPort = QStringLiteral("70000");
    email.WriteToRegistry();
    prepareRunLog();
    auto s = summary({QStringLiteral("3 copied")});
    // The exception leaves SendEmail, so a caller has to be ready for it; other failures, such as
    // a refused recipient, are only logged.
    EXPECT_THROW(send(*s), std::exception);
    EXPECT_TRUE(server.Mails().empty());
    // The clean-up still closed the log with its closing line.
    EXPECT_TRUE(runLogText().contains(QString(66, u'-')));
}

TEST_F(NotificationEmailTest, ProgressBarRunsToTheEnd) {
    TEmailProgressBar bar;
    auto s = summary({QStringLiteral("3 copied")});
    email.SendEmail(s->Runs.back().get(), s.get(), nullptr, &bar);
    // Called for its check that one mail arrived; the mail itself is not needed.
    onlyMail();
    EXPECT_EQ(bar.Max, 100);
    // The bar has to end at its maximum, or it would look unfinished after a successful sending.
    EXPECT_EQ(bar.Position, 100);
}

TEST_F(NotificationEmailTest, WorkerThreadsWaitTheirTurnAndLogIt) {
    const QString workerLog = dir.filePath(QStringLiteral("worker.log"));
    QByteArray logged;
    std::thread worker([&] {
        // The worker assigns its own log file and releases the name before it ends, so the log
        // lines of its sending can be read from that file afterwards.
        RunLog.Assign(workerLog);
        RunLog.Rewrite();
        RunLog.Close();
        IOResult();
        auto s = summary({QStringLiteral("4 copied")});
        send(*s);
        if (RunLog.IsOpen()) RunLog.Close();
        IOResult();
        RunLog.Assign(QString());
    });
    // Joined at once, so the worker and the test never use email and now at the same time.
    worker.join();
    QFile f(workerLog);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    logged = f.readAll();
    // Both lines are written even though no other thread is sending here, so the waiting line does
    // not prove that there was a real wait.
    EXPECT_TRUE(logged.contains("Waiting to send email at "));
    EXPECT_TRUE(logged.contains("Now sending email at "));
    EXPECT_TRUE(logged.contains("Email sent successfully."));
    onlyMail();
}

TEST_F(NotificationEmailTest, DailySummaryGoesOutOnceADayFromSchedulerPasses) {
    EmailHost().MainWindowExists = [] { return true; };
    AppState().EmailDailySummary = true;
    AppState().DailySummaryTime = 7.0 / 24.0;
    // With the summary due from 07:00: 06:00 is too early, 08:00 outside a scheduler pass sends
    // nothing, and the same time from the scheduler sends the first. 09:00 adds none on the same
    // day, 06:00 on the next day is again too early, and 07:30 sends the second.
    struct Pass {
        TDateTime When;
        bool FromScheduler;
        size_t MailsAfter;
    } passes[] = {
        {at(6, 0), true, 0}, {at(8, 0), false, 0}, {at(8, 0), true, 1}, {at(9, 0), true, 1}, {at(6, 0) + 1, true, 1}, {at(7, 30) + 1, true, 2},
    };
    for (const Pass& p : passes) {
        // The host's clock moves together with the time passed in, so both agree on the day.
        now = p.When;
        email.CheckIfNeedToSendDigest(p.When, false, false, p.FromScheduler);
        EXPECT_EQ(server.Mails().size(), p.MailsAfter) << DateTimeToQDateTime(p.When).toString().toStdString();
    }
    // Neither SetUp nor TearDown touches this option, so the test has to switch it off itself or
    // later tests would inherit it.
    AppState().EmailDailySummary = false;
}

TEST_F(NotificationEmailTest, CancelInTheProgressWindowStopsQuietly) {
    TFProgress window;
    // Canceled before the sending starts, so the first look at the window already finds it.
    window.SetCanceling(true);
    TEmailProgressBar bar;
    bar.Window = &window;
    prepareRunLog();
    auto s = summary({QStringLiteral("ERROR x")});
    s->RunningUnattended = false;
    email.SendEmail(s->Runs.back().get(), s.get(), nullptr, &bar);
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(boxes.Texts.isEmpty());
    const QString log = runLogText();
    // The log shows how far it came: the connection line is there, but neither a success nor a
    // failure, because a cancel is not treated as an error.
    EXPECT_TRUE(log.contains(QStringLiteral("Connecting to 127.0.0.1")));
    EXPECT_FALSE(log.contains(QStringLiteral("Email sent successfully.")));
    EXPECT_FALSE(log.contains(QStringLiteral("SENDING STATUS EMAIL FAILED")));
}

TEST_F(NotificationEmailTest, LateFoundProblemSendsTheDigestAtOnceWhenErrorsStayOutOfIt) {
    AppState().DigestInterval = 24;
    AppState().ErrorsNotInDigest = true;
    EmailHost().RunningSeveralProfiles = [] { return true; };
    prepareRunLog();
    auto s = summary({QStringLiteral("3 copied")});
    // The report reads like a good run, and only this flag marks the problem. The e-mail is
    // therefore put into the digest first, and the digest is then sent at once instead of waiting
    // for its time.
    s->Runs.back()->IncompleteDiskFull = true;
    send(*s);
    const TCapturedMail m = onlyMail();
    EXPECT_TRUE(m.Header(QStringLiteral("Subject")).startsWith(QStringLiteral("Digest from ")));
    EXPECT_EQ(m.Header(QStringLiteral("X-Priority")), QStringLiteral("1"));
    EXPECT_TRUE(m.Body().contains("Not all files could be copied to the media."));
    const QString log = runLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Email has been added to the digest.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sending digest now due to high importance.")));
    // The digest that went out early was the collected one, so nothing is left for the regular
    // time.
    EXPECT_EQ(email.EmailCount, 0);
    AppState().ErrorsNotInDigest = false;
}

TEST_F(NotificationEmailTest, SwitchingDigestsOffSendsTheCollectedEmailsAtTheNextCall) {
    EmailHost().MainWindowExists = [] { return true; };
    AppState().DigestInterval = 24;
    AppState().FirstDigestTime = 8.0 / 24.0;
    email.AddToDigest(QStringLiteral("collected"), {QStringLiteral("one@example.test")}, QStringLiteral("A: 1 copied"),
                      QStringLiteral("A"), false, false);
    // With the interval still on, the e-mail collected at 12:00 is not due before 08:00 on the
    // next day.
    email.CheckIfNeedToSendDigest(now, false, true, false);
    EXPECT_TRUE(server.Mails().empty());
    // Only the option changes; the e-mails already collected must still go out and not stay
    // behind.
    AppState().DigestInterval = 0;
    email.CheckIfNeedToSendDigest(now, false, true, false);
    const TCapturedMail m = onlyMail();
    EXPECT_TRUE(m.Body().contains("collected"));
    EXPECT_EQ(email.EmailCount, 0);
}

TEST_F(NotificationEmailTest, PlainEmailsInAnHtmlDigestKeepTheirBlanksAndLines) {
    AppState().DigestInterval = 24;
    // HTMLEmail is off in this test; the last argument tells for each e-mail whether its text is
    // HTML. A single HTML e-mail makes the whole digest HTML, so the plain one has to be
    // converted.
    email.AddToDigest(QStringLiteral("Profile   : A\r\nsecond  line"), {QStringLiteral("one@example.test")}, QStringLiteral("A: x"),
                      QStringLiteral("A"), false, false);
    email.AddToDigest(QStringLiteral("<b>html</b>"), {QStringLiteral("two@example.test")}, QStringLiteral("B: y"),
                      QStringLiteral("B"), false, true);
    email.CheckIfNeedToSendDigest(now, true, false, false);
    const TCapturedMail m = onlyMail();
    EXPECT_EQ(m.Header(QStringLiteral("Content-Type")), QStringLiteral("text/html; charset=\"UTF-8\""));
    // The digest is one mail to the recipients of all collected e-mails together.
    EXPECT_EQ(m.To, (QStringList{QStringLiteral("one@example.test"), QStringLiteral("two@example.test")}));
    const QByteArray body = m.Body();
    // Blanks are replaced in pairs: three become two &nbsp; and a blank, two become two &nbsp;. A
    // line break gets a <br> in front, while the text that was HTML already is taken over
    // unchanged.
    EXPECT_TRUE(body.contains("Profile&nbsp;&nbsp; : A<br>\r\nsecond&nbsp;&nbsp;line<BR>"));
    EXPECT_TRUE(body.contains("\r\n<b>html</b>\r\n"));
    EXPECT_TRUE(body.contains("DIGEST OVERVIEW</a>:<br>"));
    EXPECT_TRUE(body.contains("End of digest."));
}

TEST_F(NotificationEmailTest, SchedulerStatusListsTheScheduledProfiles) {
    EmailHost().SchedulerRunning = [] { return true; };
    EmailHost().ScheduledProfiles = [this] {
        // Three kinds of entry: a run in the future shows its date and time, one whose time has
        // passed shows "(to be updated)", and one without a time shows its own text.
        TEmailScheduledProfile later{QStringLiteral("Nightly"), now + 0.5, false, QString()};
        TEmailScheduledProfile overdue{QStringLiteral("Weekly"), now - 2, false, QString()};
        TEmailScheduledProfile special{QStringLiteral("OnLogon"), 0, true, QStringLiteral("At log-on")};
        return std::vector<TEmailScheduledProfile>{later, overdue, special};
    };
    // Starts as true so that the check below proves the method has set it.
    bool notRunning = true;
    const QString text = email.SchedulerStatusText(notRunning);
    EXPECT_FALSE(notRunning);
    const QString next = DateToStr(now + 0.5) + QStringLiteral(" at ") + TimeToStr(now + 0.5);
    // The heading is filled to the width of the formatted time, so "Profile Name" stands above the
    // names of entries with a time. The other two texts are not aligned to it.
    EXPECT_EQ(text, QStringLiteral("These profiles are currently scheduled:\r\n") +
                        QStringLiteral("Next Run").leftJustified(int(next.size()), u' ', true) + QStringLiteral("  Profile Name\r\n") +
                        next + QStringLiteral("  Nightly\r\n") + QStringLiteral("(to be updated)  Weekly\r\n") +
                        QStringLiteral("At log-on  OnLogon\r\n"));
    // A scheduled run's e-mail carries it, and a running scheduler keeps the priority normal.
    auto s = summary({QStringLiteral("3 copied")});
    // Scheduled and run by the scheduler, unlike the urgent case of an unscheduled profile.
    s->ReallyRunningScheduled = true;
    s->Scheduled = true;
    send(*s);
    const TCapturedMail m = onlyMail();
    EXPECT_FALSE(m.HasHeader(QStringLiteral("X-Priority")));
    EXPECT_TRUE(m.Body().contains("Scheduler Status\r\n-----------------------\r\nThese profiles are currently scheduled:"));
}
