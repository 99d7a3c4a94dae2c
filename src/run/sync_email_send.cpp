// The status e-mail of a profile run, the SMTP connection set-up shared by every sender of the
// e-mail object, and the test e-mail of the "Email Settings" dialog.
#include "run/sync_email.h"

#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/program_texts.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"
#include "foundation/system_info.h"
#include "foundation/text_file.h"
#include "platform/smtp_send.h"
#include "profile/app_state.h"
#include "profile/deletion_log.h"
#include "run/notification_info.h"
#include "run/sync_email_common.h"
#include "run/sync_email_host.h"
#include "run/sync_profile_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

using namespace emailsend;

// ---- Shared helpers

namespace emailsend {

QString ProductAndVersion() { return ProductDisplayName + QStringLiteral(" v") + ProgramVersionText(); }

QString FullComputerName() { return LocalComputerDnsName; }

// The window behind the given bar is asked first, since it need not be the one FProgress returns.
// On other threads the answer is always false, so a transfer running there is not stopped through
// this function.
bool CancelPressed(const TEmailProgressBar* Bar) {
    if (!IsGuiThread) return false;
    if (Bar && Bar->Window && Bar->Window->Canceling()) return true;
    TFProgress* progress = FProgress();
    return progress && progress->Canceling();
}

// Input handled here can call back into the program, so callers must expect state to change across
// this call. CheckIfNeedToSendDigest guards itself with a flag for that reason.
void ProcessMessages() {
    if (IsGuiThread) QuestionHost().ProcessMessages();
}

QStringList SplitCommaText(const QString& Text) {
    QStringList out;
    QString entry;
    for (QChar c : Text) {
        // Each separator ends the current entry, and an empty entry is not stored. So "a, b,,c"
        // gives a, b and c: the blank after the first comma and the second of two commas add
        // nothing. A semicolon is no separator and stays in the entry.
        if (c == u',' || c == u' ' || c == u'\r' || c == u'\n' || c == u'\t') {
            if (!entry.isEmpty()) out.append(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    // The last entry usually has no separator behind it.
    if (!entry.isEmpty()) out.append(entry);
    return out;
}

QString BreaksBeforeLineFeeds(const QString& Text) {
    QString out;
    out.reserve(Text.size() + Text.size() / 8);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        // The pair is handled as one line end, and the extra step skips its LF; otherwise that LF
        // would get a second break. A CR standing alone is copied without a break.
        if (Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') {
            out += QStringLiteral("<br>\r\n");
            ++i;
        } else if (Text[i] == u'\n') {
            out += QStringLiteral("<br>\n");
        } else {
            out += Text[i];
        }
    }
    return out;
}

// The plain form brings its own line end and gets another when the body is joined, which leaves an
// empty line below the hyphens.
QString SeparatorLine(bool Html) { return Html ? QStringLiteral("<hr>") : QString(78, u'-') + CRLF; }

// Decides anew whether the log can be used; the other methods rely on that answer. A log already
// open for output is used as it stands. One open in another mode is closed first, and the result
// of that close is read and dropped so that the final check concerns the append.
void TEmailRunLog::Open() {
    usable_ = false;
    if (RunLog.Name.trimmed().isEmpty() || !QFileInfo::exists(RunLog.Name)) return;
    if (RunLog.Mode == fmOutput) {
        usable_ = true;
        return;
    }
    if (RunLog.Mode != fmClosed) {
        RunLog.Close();
        IOResult();
    }
    RunLog.Append();
    usable_ = IOResult() == 0;
}

bool TEmailRunLog::IsOpen() const { return usable_ && RunLog.Mode == fmOutput; }

// A log that Open rejected stays rejected. If the append fails here, the log becomes unusable for
// the rest of the e-mail, and later lines are dropped without further attempts.
bool TEmailRunLog::Reopen() {
    if (!usable_) return false;
    if (RunLog.Mode == fmOutput) return true;
    RunLog.Append();
    if (IOResult() != 0) usable_ = false;
    return usable_;
}

// Reopens the log when needed, so Close is a pause and not an end: a line written after it opens
// the file again. A write error is read and discarded, as the e-mail should not fail because of
// its log.
void TEmailRunLog::Line(const QString& Text) {
    if (!usable_) return;
    if (RunLog.Mode != fmOutput && !Reopen()) return;
    RunLog.Writeln(QByteArrayView(Text.toUtf8()));
    IOResult();
}

// Leaves usable_ alone, which is what lets Reopen and Line continue later.
void TEmailRunLog::Close() {
    if (RunLog.Mode != fmClosed) {
        RunLog.Close();
        IOResult();
    }
}

int64_t TEmailRunLog::Size() const { return QFileInfo(RunLog.Name).size(); }

}  // namespace emailsend

// Creates the client on first use and keeps it in the e-mail object, so the values set by
// SetConnectionValues are still there when ConnectAndSend or SendEmail asks for it again.
TSmtpClient& TEmailTransfer::Client(TFSyncEmail& E) {
    if (!E.IdSMTP1) E.IdSMTP1 = std::make_shared<TSmtpClient>();
    return *E.IdSMTP1;
}

// Like the client, one message per e-mail object, reused by the senders. References stay valid
// through SetConnectionValues, which assigns a new value to the same object.
TMailMessage& TEmailTransfer::Message(TFSyncEmail& E) {
    if (!E.Msg) E.Msg = std::make_shared<TMailMessage>();
    return *E.Msg;
}

// Has to run before a sender fills in the message: it ends a connection left from before and
// empties the message, so recipients, subject, body and attachments set earlier would be lost. The
// callers load or read the settings into the object first, since the values are copied from there.
void TEmailTransfer::SetConnectionValues(TFSyncEmail& E, bool Html) {
    TSmtpClient& c = Client(E);
    c.Disconnect();
    TMailMessage& m = Message(E);
    m = TMailMessage();
    m.Mailer = ProductAndVersion();
    c.HeloName = LocalComputerName;
    // Credentials go out only when authentication is asked for: a plain connection would carry
    // them in clear text.
    c.UserName = E.SMTPAuth ? E.SMTPUser : QString();
    c.Password = E.SMTPAuth ? E.SMTPPassword : QString();
    // Fetched for each e-mail, so a host installed later takes effect with the next one.
    c.CAFile = EmailHost().CAFile;
    m.ContentType = Html ? QStringLiteral("text/html; charset=\"UTF-8\"") : QStringLiteral("text/plain; charset=\"UTF-8\"");
    m.FromAddress = E.SenderEmail;
    m.FromName = E.SenderName;
    c.Host = E.SMTPServer;
    bool isNumber = false;
    // Blanks around the number are allowed. " 587 " gives 587, an empty text or "abc" gives 25,
    // and 70000 throws before any connection is tried.
    const qlonglong port = E.SMTPPort.trimmed().toLongLong(&isNumber);
    if (!isNumber) c.Port = 25;
    else if (port < 0 || port > 65535) throw Exception(QStringLiteral("Invalid port number: ") + E.SMTPPort.trimmed());
    else c.Port = int(port);
}

// Composes from the message as it stands now, so attachments and body must be complete before the
// call.
QByteArray TEmailTransfer::ComposedText(TFSyncEmail& E) {
    return ComposeMailText(Message(E), QDateTime::currentDateTime());
}

// The short way to send, used by the digest, the summary, the service e-mail and the test e-mail.
// SendEmail runs the same steps itself because it writes to the run log and checks for Cancel
// between them.
bool TEmailTransfer::ConnectAndSend(TFSyncEmail& E, bool ErrorBox, QString& Error) {
    TSmtpClient& c = Client(E);
    TMailMessage& m = Message(E);
    E.PrepareSMTPIO();
    bool ok = c.Connect(m.FromAddress, m.Recipients);
    ProcessMessages();
    if (ok) {
        // There is no log whose size could serve as an estimate. The value also has to replace the
        // one a previous SendEmail left behind.
        E.ApproxSize = 1000;
        ok = c.Send(ComposedText(E));
    }
    if (!ok) {
        // The text is copied for the caller before the connection is closed. The box is left out
        // after a Cancel, which is looked for both in the client's aborted state and in the
        // windows.
        Error = c.ErrorMessage;
        if (ErrorBox && IsGuiThread && !c.Aborted() && !CancelPressed(E._pb)) ESCWarningW(QStringLiteral("ERROR ") + Error);
    }
    c.Disconnect();
    ProcessMessages();
    return ok;
}

// ---- Connection set-up and progress

void TFSyncEmail::PrepareSMTPIO() {
    // Must follow SetConnectionValues, because the port decides about TLS.
    TSmtpClient& c = TEmailTransfer::Client(*this);
    // Every security choice, whatever its old name, is TLS 1.2 or later from the first byte;
    // otherwise the connection stays plain and never asks for STARTTLS.
    c.ImplicitTLS = c.Port == 465 || EmailSSL > 0;
    // The callback holds a bare pointer to this object, so the client must not transfer anything
    // after the object is gone.
    c.OnWork = [this](int64_t Bytes) { IdSMTP1Work(Bytes); };
}

// Called by the client with the bytes transferred so far. It moves the bar, keeps the window alive
// and passes on a Cancel. On other threads it does nothing.
void TFSyncEmail::IdSMTP1Work(int64_t AWorkCount) {
    if (!IsGuiThread) return;
    // The first test keeps the division from meeting a zero size. The first 1000 bytes do not move
    // the bar.
    if (ApproxSize >= 1 && AWorkCount > 1000) {
        // Maps the transfer to 20 to 90 percent. With ApproxSize 15000, 7500 bytes give 7500 * 70
        // / 15000 + 20 = 55, and 15000 bytes give 90. The size is an estimate, so when more is
        // sent the bar stays where it is instead of running past 90.
        const int64_t position = AWorkCount * 70 / ApproxSize + 20;
        if (position <= 90 && _pb && position >= _pb->Min && position <= _pb->Max) _pb->SetPosition(int(position));
    }
    // Messages come first so that a click on Cancel waiting in the queue is seen by the check
    // right after it. Abort makes the client report Aborted, by which the senders tell a Cancel
    // from an error.
    ProcessMessages();
    if (CancelPressed(_pb) && IdSMTP1) IdSMTP1->Abort();
}

// ---- The status e-mail of a profile run

namespace {

// E-mails of threads other than the GUI thread go out one at a time.
std::mutex& ThreadEmailLock() {
    // A local static is created once even when two threads arrive together.
    static std::mutex lock;
    return lock;
}

const QString kSyncEmailSendNothingToBeDone = QStringLiteral("Nothing to be done");

QString hyphens(int n) { return QString(n, u'-'); }

// The lists of a run are optional, so a null pointer counts as empty.
bool hasLines(const std::unique_ptr<QStringList>& List) { return List && !List->isEmpty(); }

// Converts the body lines of an HTML e-mail from From up to (not including) the last: blanks
// kept as non-breaking pairs, every line ended by line breaks; the lines of tables stay as they are.
void convertToHtmlLines(QStringList& Body, int From) {
    bool inTable = false;
    for (int i = From; i < Body.size() - 1; ++i) {
        QString& line = Body[i];
        // The table tags are found by exact comparison, so they must be list entries of their own
        // with this very spelling. Rows inside need no breaks, since the row elements already
        // separate them.
        if (line == QStringLiteral("<table border=\"0\">")) {
            inTable = true;
            continue;
        }
        if (inTable) {
            if (line == QStringLiteral("</table>")) inTable = false;
            continue;
        }
        line.replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"));
        // An entry may hold several lines. Its inner line ends each get a break, and the entry as
        // a whole is followed by two, which shows as an empty line after it.
        line = BreaksBeforeLineFeeds(line + QStringLiteral("<BR>")) + QStringLiteral("<BR>");
    }
}

QString joinedBody(const QStringList& Body) {
    QString text;
    for (const QString& line : Body) text += line + CRLF;
    return text;
}

}  // namespace

void TFSyncEmail::SendEmail(tProfileRunInfo* ALastRunInfo, tProfileSummaryInfo* ASummaryInfo, tSyncProfileRun* AProfile,
                            TEmailProgressBar* pb) {
    // The method fixes the recipients, decides between digest and direct sending, composes the
    // body and then either stores or sends it. UseHTML, _pb and the message belong to the object
    // and are set anew for each call.
    TAppState& app = AppState();
    // 1.
    UseHTML = app.HTMLEmail;
    ASummaryInfo->CompileInformation();
    LoadFromRegistry();

    // 2. One address per line.
    QString recipientText;
    // The profile's own recipients replace the general ones, or are joined with them when
    // AddRecipients is set. Both forms are brought to one address per line, so that a single split
    // handles them below.
    if (!TrimBlanksA(ASummaryInfo->OverrideRecipients).isEmpty()) {
        recipientText = QString::fromLatin1(CommaToCRLFA(TrimBlanksA(ASummaryInfo->OverrideRecipients)));
        if (ASummaryInfo->AddRecipients) recipientText += CRLF + TrimBlanks(CommaToCRLF(RecipientsText));
    } else {
        recipientText = CommaToCRLF(StripBlanks(RecipientsText));
    }
    QStringList recipients;
    // The pair stands first in the pattern, so CR LF counts as one line end. Empty lines are
    // dropped, and thus a list of commas and blanks ends up as no recipients.
    for (const QString& line : recipientText.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        if (!StripBlanks(line).isEmpty()) recipients.append(StripBlanks(line));

    // 3.
    TEmailRunLog log;
    log.Open();
    log.Line(QString());
    log.Line(QStringLiteral("The Notification Email is now being prepared."));
    log.Line(QStringLiteral("Recipients : ") + recipients.join(u','));
    // Nobody is there to answer a window in an unattended run, so errors then go to the log alone.
    const bool unattended = ASummaryInfo->RunningUnattended;

    // 4.
    if (recipients.isEmpty()) {
        if (!unattended) ESCWarningW(QStringLiteral("No Recipients specified for the status email."));
        log.Line(QStringLiteral("** ERROR ** : No Recipients specified for the status email."));
        // Closed by hand, because the clean-up object that does it for later returns does not
        // exist yet.
        log.Close();
        return;
    }

    TEmailHost& host = EmailHost();
    const bool parallel = app.parParallel;
    // 5.
    bool high = ASummaryInfo->ErrorHasOccurred || ASummaryInfo->RunningWithoutDeletions;
    // The run was started by the schedule, yet the profile has none any more. Parallel runs are
    // left out of this check.
    const bool noLongerScheduled = ASummaryInfo->ReallyRunningScheduled && !ASummaryInfo->Scheduled && !parallel;
    if (noLongerScheduled || ASummaryInfo->GotFailedPaths) high = true;

    // 6.
    const bool threadRunner = host.ThreadRunnerMode();
    const int runProfiles = host.RunProfilesCount();
    // A digest needs an interval and a run that belongs to a series: started by the running
    // scheduler, run in a thread runner, or one of several profiles. A single profile named on the
    // command line is mailed directly by the normal program (1 > 1 is false) but collected by a
    // thread runner (1 > 0). A problem known by now goes out directly if errors are kept out of
    // the digest.
    const bool digest = app.DigestInterval > 0 && !(high && app.ErrorsNotInDigest) &&
                        ((ASummaryInfo->ReallyRunningScheduled && host.SchedulerRunning()) || (parallel && threadRunner) ||
                         host.RunningSeveralProfiles() || runProfiles > (threadRunner ? 0 : 1));

    // 7.
    std::unique_lock<std::mutex> threadLock(ThreadEmailLock(), std::defer_lock);
    if (!IsGuiThread) {
        log.Line(QStringLiteral("Waiting to send email at ") + TimeToStr(host.Now()));
        // The wait can last as long as another thread's whole transfer, and the log file is not
        // kept open meanwhile.
        log.Close();
        threadLock.lock();
        log.Reopen();
        log.Line(QStringLiteral("Now sending email at ") + TimeToStr(host.Now()));
    }

    // 27. The clean-up, whatever ends the sending.
    struct TCleanUp {
        TEmailRunLog& Log;
        ~TCleanUp() {
            // Line opens the log again if it was closed, so the closing rule is written on each
            // return from here on, after a Cancel as well.
            if (Log.Usable()) {
                Log.Line(CRLF + hyphens(66) + CRLF + CRLF);
                Log.Close();
            }
        }
    } cleanUp{log};

    // 8.
    int job = 0;
    {
        std::lock_guard guard(CritSec);
        // Several e-mails with overviews can end up in one digest. The number goes into their
        // anchor names, so that a link does not jump into another e-mail.
        job = NextJobID++;
    }

    // 9., 11.
    _pb = pb;
    TEmailTransfer::SetConnectionValues(*this, UseHTML);
    TMailMessage& msg = TEmailTransfer::Message(*this);
    TSmtpClient& smtp = TEmailTransfer::Client(*this);
    // Set after SetConnectionValues, which has emptied the message.
    msg.Recipients = recipients;

    // 10.
    QString subject = ASummaryInfo->Name + QStringLiteral(": ") + ALastRunInfo->LastRunReport;
    // The report can have several lines, but a subject is a single header line, so everything from
    // the first CR on is cut off. "Backup: OK" followed by a second line stays "Backup: OK".
    if (const qsizetype cr = subject.indexOf(u'\r'); cr >= 0) subject.truncate(cr);

    const QString computer = FullComputerName();
    const QString branding = host.BrandingEmailText();
    QStringList body;
    // 12.
    if (UseHTML) {
        if (!digest) {
            body << QStringLiteral("<html>") << QStringLiteral("<head>")
                 << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">")
                 << QStringLiteral("</head>") << QStringLiteral("<body><font face=\"Courier New,Courier\">");
        } else {
            // In a digest the e-mail is a fragment inside the digest's own page, so it opens a
            // font element and nothing else. With one e-mail stored this becomes the second, and
            // (1 + 1) % 2 = 0 chooses the colour, as in the digest's overview.
            int stored = 0;
            {
                std::lock_guard guard(CritSec);
                stored = EmailCount;
            }
            body << ((stored + 1) % 2 == 1 ? QStringLiteral("<font face=\"Courier New,Courier\">")
                                           : QStringLiteral("<font color=\"#800000\" face=\"Courier New,Courier\">"));
        }
    }
    // 13.
    if (!digest) {
        // The digest writes these lines once in its own heading.
        body << ProductAndVersion() + QStringLiteral(" Report") + CRLF;
        if (!computer.isEmpty()) body << QStringLiteral("Running on : ") + computer + CRLF;
        if (!branding.trimmed().isEmpty()) body << branding + CRLF;
    }
    // 14.
    body << QStringLiteral("Profile   : ") + ASummaryInfo->Name;
    if (ASummaryInfo->StartedAt > 0) body << QStringLiteral("Start time: ") + DateTimeToStr(ASummaryInfo->StartedAt);
    // Without an end later than the start, the current time stands in for it.
    body << QStringLiteral("Completed : ") +
                DateTimeToStr(ASummaryInfo->EndedAt > ASummaryInfo->StartedAt ? ASummaryInfo->EndedAt : host.Now());
    if (noLongerScheduled)
        body << CRLF + QStringLiteral("WARNING: This profile is no longer scheduled!") + CRLF + QString(9, u' ') +
                    QStringLiteral("This can have several causes. Please check the") + CRLF + QString(9, u' ') +
                    QStringLiteral("scheduling settings for this profile.") + CRLF;

    // 15. The overview of several runs.
    const auto& runs = ASummaryInfo->Runs;
    // A single run needs neither an overview nor headings of its own.
    const bool several = runs.size() > 1;
    // Part number 1 starts a run; higher numbers are continuations, which are either further
    // attempts or parts.
    auto isAttempt = [](const tProfileRunInfo& r) { return r.PartNumber != 1 && r.ThisPartIsAnAttempt; };
    if (several) {
        body << QString();
        body << (UseHTML ? SeparatorLine(true) + QStringLiteral("<a name=\"ov") + QString::number(job) +
                               QStringLiteral("\">Overview</a>:")
                         : SeparatorLine(false) + QStringLiteral("Overview:"));
        if (UseHTML) body << QStringLiteral("<table border=\"0\">");
        // Overwrites the separators the digest functions use. They set their own again before
        // composing.
        LineStartSeparator = UseHTML ? QStringLiteral("<tr><td>") : QString();
        LineEndSeparator = UseHTML ? QStringLiteral("</td></tr>") : QString();
        CellSeparator = UseHTML ? QStringLiteral("</td><td>") : QString();
        txtRightAlign = UseHTML ? QStringLiteral("<p align=\"right\">") : QString();
        LinkEnd = UseHTML ? QStringLiteral("</a>") : QString();
        bool anyAttempt = false, anyPart = false;
        for (size_t i = 0; i < runs.size(); ++i) {
            const tProfileRunInfo& r = *runs[i];
            const QString link = UseHTML ? QStringLiteral("<a href=\"#de") + QString::number(job) + u'_' + QString::number(i) +
                                               QStringLiteral("\">")
                                         : QString();
            if (r.PartNumber == 1) {
                body << LineStartSeparator + link + QStringLiteral("Run Number ") + QString::number(r.RunNumber) +
                            QStringLiteral(" at ") + DateTimeToStr(r.StartedAt) + LinkEnd + QStringLiteral(": ") +
                            CellSeparator + r.LastRunReport + LineEndSeparator;
            } else {
                const bool attempt = isAttempt(r);
                (attempt ? anyAttempt : anyPart) = true;
                const QString label = (attempt ? QStringLiteral("Attempt ") : QStringLiteral("PART ")) + QString::number(r.PartNumber);
                body << LineStartSeparator + txtRightAlign + link + label.rightJustified(35, u' ') + LinkEnd +
                            QStringLiteral(": ") + CellSeparator + r.LastRunReport + LineEndSeparator;
            }
        }
        if (UseHTML) body << QStringLiteral("</table>");
        body << SeparatorLine(UseHTML);
        // One attempt among the runs is enough for the word Attempts, then one part for Parts.
        // Three entries with an attempt give "(3 Attempts)", two separate runs give "(2 Runs)".
        subject += QStringLiteral(" (") + QString::number(runs.size()) +
                   (anyAttempt ? QStringLiteral(" Attempts)") : anyPart ? QStringLiteral(" Parts)") : QStringLiteral(" Runs)"));
    }

    // 16. The log stays closed while the records are written.
    const bool guiThread = IsGuiThread;
    // Must agree with the conditions under which the attachments are collected further down, or
    // the body announces a file that is not there.
    const bool attachLogs = app.EmailLogfile && !ASummaryInfo->NoLogFileAttach;
    log.Close();
    // 17.
    for (size_t i = 0; i < runs.size(); ++i) {
        tProfileRunInfo& r = *runs[i];
        // Such a run was reported in an earlier e-mail. It still has its line in the overview
        // above, but its details are not repeated.
        if (r.EmailSent) continue;
        if (several) {
            const QString link = UseHTML ? QStringLiteral("<a id=\"#de") + QString::number(job) + u'_' + QString::number(i) +
                                               QStringLiteral("\" href=\"#ov") + QString::number(job) + QStringLiteral("\">")
                                         : QString();
            const QString end = UseHTML ? QStringLiteral("</a>") : QString();
            body << QString();
            if (r.PartNumber == 1) {
                body << link + QStringLiteral("Run Number ") + QString::number(r.RunNumber) + end;
                if (r.StartedAt > 0) body << QStringLiteral("Start time: ") + DateTimeToStr(r.StartedAt);
                if (r.EndedAt > r.StartedAt) body << QStringLiteral("Completed : ") + DateTimeToStr(r.EndedAt);
            } else {
                body << link + (isAttempt(r) ? QStringLiteral("Attempt ") : QStringLiteral("PART ")) + QString::number(r.PartNumber) + end;
            }
        }
        // Only the last run can still be followed by another, so the note depends on that one.
        if (i + 1 == runs.size() && r.WillBeReRun) subject += QStringLiteral(" - is being run again");
        body << CRLF + QStringLiteral("Short Results: ") + r.LastRunReport;
        if (r.ErrorShouldBeShown) {
            if (!r.LastErrorMsg.isEmpty()) body << r.LastErrorMsg;
            if (!r.NotStartedMsg.isEmpty()) body << r.NotStartedMsg;
        } else if (r.LastRunReport.contains(QStringLiteral("Not started")) && !r.NotStartedMsg.isEmpty()) {
            body << r.NotStartedMsg;
        }
        if (r.IncompleteDiskFull) {
            body << QStringLiteral("Not all files could be copied to the media.") + CRLF;
            // The choice between digest and direct sending has already been made, so this raises
            // the priority without changing the way. The digest branch below deals with that case.
            high = true;
        }
        if (hasLines(r.FailedPaths)) {
            body << QStringLiteral("Access to these paths was not possible:");
            body << *r.FailedPaths;
            body << QString();
        }
        if (r.RunningWithoutDeletions)
            body << CRLF + QStringLiteral("WARNING: the profile was run with deletions disabled due to Special Safety settings.");
        body << CRLF + QStringLiteral("Detailed Results") + CRLF + hyphens(23);
        // Compares addresses: only the very record passed in as the last run belongs to the
        // profile object, which supplies its results and exception report. Earlier runs are
        // described from their records alone.
        if (&r == ALastRunInfo) {
            body << r.GetResults(AProfile);
            if (AProfile && !AProfile->ExceptionReport.isEmpty()) body << AProfile->ExceptionReport;
        } else {
            body << r.GetResults(nullptr);
        }
        if (guiThread) {
            // The window belongs to the GUI thread, so other threads do not ask for it. The text
            // "last error msg" is treated like no error.
            const QString shown = host.ResultsWindowLastError();
            if (!shown.isEmpty() && shown != QStringLiteral("last error msg")) body << shown + CRLF + CRLF;
        }
        if (r.ErrorList && r.PermErrorList && r.ErrorList->size() + r.PermErrorList->size() > 0) {
            body << QStringLiteral("Errors / Access problems with :");
            // At most 100 lines come from each list, so a run with thousands of errors adds 200
            // lines at the most.
            body << r.ErrorList->mid(0, 100);
            body << r.PermErrorList->mid(0, 100);
        }
        if (ASummaryInfo->SendActionsLog && hasLines(r.ActionsLog))
            body << CRLF + QStringLiteral("Actions Performed") + CRLF + hyphens(23) + CRLF + r.ActionsLog->join(CRLF);
        // A digest carries no attachments, so the note is left out there. The other tests repeat
        // those that pick the attachments before sending; change both together.
        if (attachLogs && r.LastRunReport != kSyncEmailSendNothingToBeDone && !r.Logfilename.trimmed().isEmpty() &&
            QFileInfo::exists(r.Logfilename) && !digest)
            body << QStringLiteral("Log File Attached.");
        if (several) body << QString() << SeparatorLine(UseHTML);
    }
    // 18.
    log.Reopen();

    // 19.
    body << CRLF + QStringLiteral("Profile Description") + CRLF + hyphens(23) + CRLF + ASummaryInfo->ProfileInfosPlainText + CRLF;
    if (!ASummaryInfo->VerificationResults.isEmpty()) body << ASummaryInfo->VerificationResults.join(CRLF);

    // 20.
    if (ASummaryInfo->RunningStartupProfile) {
        body << CRLF + QStringLiteral("The profile is running as a log-on job.");
    } else if (ASummaryInfo->RunningShutdownProfile) {
        body << CRLF + QStringLiteral("The profile is running as a log-off job.");
    } else if (host.StartedManuallyInRunThread(AProfile)) {
        body << CRLF + QStringLiteral("The profile has been started manually in a separate thread.");
    } else if (parallel) {
        body << CRLF + QStringLiteral("The profile is executed by the scheduler in a separate thread.");
    } else if (ASummaryInfo->ReallyRunningScheduled) {
        bool notRunning = false;
        const QString status = SchedulerStatusText(notRunning);
        body << CRLF + QStringLiteral("Scheduler Status") + CRLF + hyphens(23) + CRLF + status + CRLF;
        // Also found out after the digest decision. A schedule whose scheduler no longer runs will
        // not start again by itself, so the e-mail is marked as important.
        if (notRunning) high = true;
    } else {
        body << CRLF + QStringLiteral("Profile was started manually.");
    }

    // 21.
    if (app.EmailFilteredItems && hasLines(ALastRunInfo->FilteredItems))
        body << CRLF + QStringLiteral("Filtered Items (skipped by a filter, not by a mask)") + CRLF + hyphens(51) + CRLF +
                    ALastRunInfo->FilteredItems->join(CRLF);

    // 22.
    if (UseHTML) {
        // The closing tags have to be the last entry, because the conversion leaves that one out.
        // It starts after the opening entries: 5 for a full page, 1 for the font element of a
        // fragment.
        body << (digest ? QStringLiteral("</font>") : QStringLiteral("</font></body></html>"));
        convertToHtmlLines(body, digest ? 1 : 5);
    }

    // 23.
    msg.HighestPriority = high;
    msg.Subject = subject;
    // Marked before the result is known, so a later call for the same summary does not report
    // these runs in detail again, even if this sending fails.
    for (const auto& r : runs) r->EmailSent = true;

    // 24.
    if (digest) {
        {
            // AddToDigest takes the same lock again, which relies on CritSec being recursive.
            std::lock_guard guard(CritSec);
            AddToDigest(joinedBody(body), recipients, subject, ASummaryInfo->Name, high, UseHTML);
        }
        log.Line(QStringLiteral("Email has been added to the digest."));
        // Reached when the problem showed up during composing, such as a full disk or a stopped
        // scheduler. The e-mail is already bound for the digest, so the digest is forced out
        // instead of waiting for its time.
        if (high && app.ErrorsNotInDigest) {
            log.Line(QStringLiteral("Sending digest now due to high importance."));
            CheckIfNeedToSendDigest(host.Now(), true, false, false);
        }
        return;
    }

    msg.Body = joinedBody(body);
    // 25. The logs are read when the message goes out, so that they are complete.
    QStringList attachments;
    // Collects the names alone. A run with nothing to do and a log that no longer exists are
    // passed over.
    if (app.EmailLogfile) {
        for (const auto& r : runs) {
            if (ASummaryInfo->NoLogFileAttach || r->LastRunReport == kSyncEmailSendNothingToBeDone) continue;
            if (r->Logfilename.trimmed().isEmpty() || !QFileInfo::exists(r->Logfilename)) continue;
            attachments.append(r->Logfilename);
        }
        if (!attachments.isEmpty())
            msg.Preamble = UseHTML ? QStringLiteral("This is an HTML email.") : QStringLiteral("This is multi-part message in MIME format.");
    }

    // 26.
    const bool withBar = guiThread && pb;
    QString error;
    if (withBar) {
        // The stages are 10 before connecting, 20 when connected, up to 90 during the transfer and
        // 100 at the end.
        pb->SetMax(100);
        pb->SetPosition(10);
    }
    log.Line(QStringLiteral("Connecting to ") + SMTPServer);
    // Cancel is asked for between the steps because each may take long. Leaving here needs no
    // disconnect, as no connection has been made; the clean-up object finishes the log.
    if (CancelPressed(pb)) return;
    PrepareSMTPIO();
    if (CancelPressed(pb)) return;
    if (!smtp.Connect(msg.FromAddress, msg.Recipients)) {
        // Asked before the error is logged, since an aborted connection also returns false but is
        // the user's wish and no failure.
        if (smtp.Aborted() || CancelPressed(pb)) {
            smtp.Disconnect();
            return;
        }
        log.Line(QStringLiteral("ERROR ") + smtp.ErrorMessage);
        if (!unattended && guiThread) ESCWarningW(QStringLiteral("ERROR ") + smtp.ErrorMessage);
        smtp.Disconnect();
        return;
    }
    bool cancelled = false;
    log.Line(QStringLiteral("Connection successful."));
    if (withBar) {
        ProcessMessages();
        pb->SetPosition(20);
    }
    // Estimates the message from the run log, the usual attachment. Files grow by about a third
    // when encoded for mail, so 7/5 and 1000 bytes for the text leave some room: 100000 bytes give
    // 141000. It steers the bar and limits nothing.
    ApproxSize = log.Usable() ? log.Size() * 7 / 5 + 1000 : 1000;
    if (CancelPressed(pb)) {
        cancelled = true;
    } else {
        log.Line(QStringLiteral("Sending Email."));
        // Closes the run log before the files are read, so that an attached copy holds the lines
        // written so far. The lines about the outcome come later and are missing from that copy.
        log.Close();
        if (CancelPressed(pb)) {
            cancelled = true;
        } else {
            for (const QString& name : attachments) {
                // A file that cannot be opened is skipped, and the e-mail goes out without it.
                QFile f(name);
                if (f.open(QIODevice::ReadOnly)) msg.Attachments.append({name, f.readAll()});
            }
            // The text is composed after the attachments are in the message. An aborted transfer
            // counts as a Cancel and leaves the error text empty, which also skips the failure
            // report below.
            if (smtp.Send(TEmailTransfer::ComposedText(*this))) {
                log.Reopen();
                log.Line(QStringLiteral("Email sent successfully."));
            } else if (smtp.Aborted()) {
                cancelled = true;
            } else {
                error = QStringLiteral("Sending email failed! ") + CRLF + smtp.ErrorMessage;
                log.Reopen();
                log.Line(error);
                // Takes the larger value so that the bar does not move backwards.
                if (withBar) pb->SetPosition(std::max(pb->Position, 95));
            }
        }
    }
    if (guiThread) ProcessMessages();
    smtp.Disconnect();
    if (withBar) {
        ProcessMessages();
        pb->SetPosition(100);
    }
    // The error text is set by a failed transfer only; a failed connection was reported and left
    // above. A run with nothing to do gets no such report.
    if (!error.isEmpty() && log.Usable() && ALastRunInfo->LastRunReport != kSyncEmailSendNothingToBeDone) {
        // The message was built with a line break after its first sentence. The break is taken out
        // so that the text fits on one line of the report and in the window.
        error.remove(CRLF);
        log.Line(CRLF + QStringLiteral("*** SENDING STATUS EMAIL FAILED ***") + CRLF + QStringLiteral("Sender: ") + SenderEmail +
                 CRLF + QStringLiteral("Recipients:") + CRLF + RecipientsText + CRLF + QStringLiteral("Error message: ") + error +
                 u'"' + CRLF);
        if (!unattended && guiThread && !cancelled && !CancelPressed(pb))
            ESCWarningW(QStringLiteral("Error sending email: ") + error);
    }
}

// ---- The test e-mail of the dialog

void TFSyncEmail::SendTestEmail() {
    // Tests the list in the form, not the stored recipients, so an empty field is caught before
    // anything is read from the dialog.
    if (Form.edRecipients.isEmpty()) {
        ESCWarningW(QStringLiteral("Please specify the email recipients."));
        return;
    }
    // Has to come before SetConnectionValues, which copies server, port, sender and login from the
    // object. The test then uses what the dialog shows.
    GetFromGUI();
    // The dialog's own bar serves the transfer, and through it CancelPressed can find the dialog's
    // window.
    _pb = &Form.progress;
    TEmailTransfer::SetConnectionValues(*this, false);
    TMailMessage& msg = TEmailTransfer::Message(*this);
    // Reads the lines of the form directly and skips blank ones. It follows SetConnectionValues
    // because that empties the message.
    for (const QString& line : Form.edRecipients)
        if (!StripBlanks(line).isEmpty()) msg.Recipients.append(StripBlanks(line));
    msg.Subject = QStringLiteral("Test Email from ") + ProductAndVersion();
    msg.Body = ProductAndVersion() + QStringLiteral(" Test Email") + CRLF + CRLF;
    msg.HighestPriority = false;
    QString error;
    // A failure has already been shown by the call itself, so only success needs a message here.
    if (TEmailTransfer::ConnectAndSend(*this, true, error)) ESCWarning(QStringLiteral("Done"), true);
}
