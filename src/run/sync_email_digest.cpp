// The digest that collects notification e-mails and sends them together at fixed times, the
// daily summary of the stored profiles, and the service status e-mails.
#include "run/sync_email.h"

#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/status_words.h"
#include "platform/smtp_send.h"
#include "profile/app_state.h"
#include "profile/options_string.h"
#include "run/sync_email_common.h"
#include "run/sync_email_host.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace emailsend;

// ---- What the program around the sender answers

namespace {

// Builds the answers EmailHost starts with and ResetEmailHost returns to. Each function member
// gets a callable here because the senders call them without testing them first, and an empty
// std::function throws when called. A member added to TEmailHost needs its neutral answer here
// too.
TEmailHost neutralHost() {
    TEmailHost h;
    h.Now = [] { return LocalNow(); };
    h.MainWindowExists = [] { return false; };
    h.SchedulerRunning = [] { return false; };
    // The lambda reads the application state when it is called, so a later change of the run mode
    // is seen without installing the host again. RunProfilesCount works the same way.
    h.ThreadRunnerMode = [] { return AppState().ThreadRunMode.load(); };
    h.RunningSeveralProfiles = [] { return false; };
    h.RunProfilesCount = [] { return AppState().parRunProfilesCount.load(); };
    h.StartedManuallyInRunThread = [](tSyncProfileRun*) { return false; };
    h.BrandingEmailText = [] { return QString(); };
    h.ResultsWindowLastError = [] { return QString(); };
    h.EnumerateProfiles = [](const std::function<void(const QString&, const QByteArray&)>&) {};
    h.ScheduledProfiles = [] { return std::vector<TEmailScheduledProfile>(); };
    // On Linux this link points at the running executable, so the CA file is looked for beside the
    // program and not in the current directory.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    h.CAFile = QFileInfo(program).dir().filePath(QStringLiteral("cacert.pem"));
    return h;
}

// Minutes of the digest intervals "5 minutes" .. "day".
constexpr int kDigestSteps[24] = {5,   10,  15,  20,  30,  40,  45,  60,  90,   120,  180,  240,
                                  300, 360, 420, 480, 540, 600, 660, 720, 900, 1080, 1260, 1440};

// Interval is a 1-based index into the table: 1 gives 5 minutes, 8 gives 60 and 24 gives 1440. A
// value outside 1 to 24 falls back to an hour, so the result is never 0 and CalcNextDigestTime can
// divide by it.
int digestStepMinutes(int Interval) { return Interval >= 1 && Interval <= 24 ? kDigestSteps[Interval - 1] : 60; }

// Sets the separators from UseHTML, so UseHTML has to be final before this runs. The members are
// shared with SendEmail, which gives most of them other values for its overview; the digest and
// the daily summary therefore set them anew before they compose.
void setDigestMarkup(TFSyncEmail& E) {
    const bool html = E.UseHTML;
    E.LineStartSeparator = html ? QStringLiteral("<tr><td>") : QString();
    E.LineEndSeparator = html ? QStringLiteral("</td></tr>") : QString();
    E.CellSeparator = html ? QStringLiteral(" &nbsp;</td><td>&nbsp; ") : QStringLiteral(" / ");
    E.txtRightAlign = html ? QStringLiteral("<p align=\"right\">") : QString();
    E.LineBreak = html ? QStringLiteral("<br>") : QString();
}

// Leaves the body and font elements open. The callers close the font after their tables and the
// body at the very end.
void htmlStart(QStringList& Body) {
    Body << QStringLiteral("<html>") << QStringLiteral("<head>")
         << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">") << QStringLiteral("</head>")
         << QStringLiteral("<body><font face=\"Courier New,Courier\">");
}

// The last line gets a line end as well, so the text always ends with CR LF unless the list is
// empty.
QString syncEmailDigestJoined(const QStringList& Body) {
    QString text;
    for (const QString& line : Body) text += line + CRLF;
    return text;
}

// A plain-text e-mail shown inside an HTML digest.
QString plainAsHtml(QString Text) {
    // Replaces blanks in pairs, so columns made of several blanks keep their width in HTML while
    // single blanks still allow wrapping. Three blanks become two fixed ones and a normal one.
    Text.replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"));
    return BreaksBeforeLineFeeds(Text) + QStringLiteral("<BR>");
}

// The progress window of a digest or daily summary on the GUI thread, its bar moved by the
// transfer; nothing elsewhere.
class TSendingProgress {
public:
    // Registers the bar as the object's _pb, through which IdSMTP1Work moves it and CancelPressed
    // finds the window's Cancel. The instance has to live until the transfer has ended, so the
    // callers create it before the sending block and let it go at the end of the function.
    TSendingProgress(TFSyncEmail& E, const QString& Caption) : e_(E) {
        if (!IsGuiThread) return;
        window_ = FProgress();
        if (!window_) return;
        window_->Start(Caption, 100);
        bar_.Window = window_;
        e_._pb = &bar_;
    }
    // The bar is a member of this object, so _pb must not keep pointing at it. The comparison
    // leaves a bar alone that somebody else has registered since. On other threads, or without a
    // window, nothing was registered and nothing is undone.
    ~TSendingProgress() {
        if (window_) window_->StopEntirely();
        if (e_._pb == &bar_) e_._pb = nullptr;
    }

private:
    TFSyncEmail& e_;
    TFProgress* window_ = nullptr;
    TEmailProgressBar bar_;
};

}  // namespace

// Made on first use and handed out as a reference that can be changed, so whoever installs answers
// assigns the members in place.
TEmailHost& EmailHost() {
    static TEmailHost host = neutralHost();
    return host;
}

// Assigns over the same object, so references obtained from EmailHost earlier stay valid and see
// the neutral answers.
void ResetEmailHost() { EmailHost() = neutralHost(); }

// ---- The digest

bool DigestStoreEmpty() {
    // The e-mail object is made on first use; without one nothing is collected.
    TFSyncEmail& e = SyncEmail();
    // Run threads add to the digest under the same lock, so the count must not be read without it.
    std::lock_guard guard(e.CritSec);
    return e.EmailCount == 0;
}

// Stores one finished e-mail. Emails, Subjects, ProfileNames, Problems, isHTML and Times are
// parallel lists: index i in each belongs to the same e-mail, and EmailCount is their common
// length. A new per-mail list must be appended here and emptied in ClearDigestStore, or the
// indexes drift apart.
void TFSyncEmail::AddToDigest(const QString& Body, const QStringList& ToAddresses, const QString& Subject,
                              const QString& ProfileName, bool Problem, bool Html) {
    std::lock_guard guard(CritSec);
    EmailCount += 1;
    Emails.append(Body);
    for (const QString& address : ToAddresses) {
        // Recipients stays sorted, so the binary search finds the insertion point and an address
        // already present is not added twice. The comparison is exact, so two spellings differing
        // in case count as two addresses.
        const auto at = std::lower_bound(Recipients.begin(), Recipients.end(), address);
        if (at == Recipients.end() || *at != address) Recipients.insert(at, address);
    }
    Subjects.append(Subject);
    ProfileNames.append(ProfileName);
    Problems.push_back(Problem);
    isHTML.push_back(Html);
    Times.push_back(EmailHost().Now());
    // The first e-mail of an empty store fixes the sending time, and later ones do not push it
    // back. It also resets AtLeastOneEmailisHTML, which ClearDigestStore leaves as it was.
    if (EmailCount == 1) {
        SendNextDigestAt = CalcNextDigestTime();
        AtLeastOneEmailisHTML = Html;
    } else if (Html) {
        AtLeastOneEmailisHTML = true;
    }
}

// Returns the next time on the grid that starts at FirstDigestTime, a fraction of a day, and
// repeats at the chosen interval. Interval 0 answers now, which makes the digest due at once.
// Before today's first time the answer is that first time.
TDateTime TFSyncEmail::CalcNextDigestTime() {
    const TDateTime now = EmailHost().Now();
    const int interval = AppState().DigestInterval;
    if (interval == 0) return now;
    const double day = std::floor(now);
    const double first = AppState().FirstDigestTime;
    const double timeOfDay = now - day;
    if (timeOfDay < first) return day + first;
    // Whole minutes since today's first digest time (a hair added against rounding).
    const int64_t minutes = int64_t(std::floor((timeOfDay - first) * 1440.0 + 1e-6));
    // The division rounds down after a full step is added, so the result lies after the current
    // minute. With a first time of 8:00 and a step of 60, 9:30 gives 90 minutes, (90 + 60) / 60 *
    // 60 = 120, hence 10:00; exactly 9:00 also gives 10:00. A step of 1440 at 9:30 gives 8:00
    // tomorrow.
    const int64_t step = digestStepMinutes(interval);
    return day + first + double((minutes + step) / step * step) / 1440.0;
}

// Sends the daily summary when it is due, then the digest when it is due or Force is set. Callers
// pass the current time as n. The digest part runs under CritSec from the count check to the
// clearing, so an e-mail added by another thread meanwhile waits and is not wiped unsent.
void TFSyncEmail::CheckIfNeedToSendDigest(TDateTime n, bool Force, bool SettingsChanged, bool FromScheduler) {
    // The transfer lets the GUI thread process messages, and such a message may lead back here.
    // The flag turns that nested call away, which would otherwise send the same store twice. Calls
    // from other threads end here too.
    if (InCheckIfNeedToSendDigest || !IsGuiThread) return;
    InCheckIfNeedToSendDigest = true;
    // Clears the flag on each way out, including the early returns below and an exception.
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{InCheckIfNeedToSendDigest};
    TAppState& app = AppState();
    TEmailHost& host = EmailHost();

    // The daily summary, once a day after its time.
    if (host.MainWindowExists() && app.EmailDailySummary && FromScheduler) {
        // Drops the date part and keeps the time of day. With a summary time of 18:00 (0.75) and n
        // = 45000.80, the summary is due if the last one went out before 45000.75.
        // LastStatusSentAt then becomes 45000.80, so the test stays false until 45001.75.
        const double summaryTime = app.DailySummaryTime - std::floor(app.DailySummaryTime);
        const double day = std::floor(n);
        if (n - day >= summaryTime && day + summaryTime > LastStatusSentAt) {
            SendDailyStatus();
            // Set whatever became of the sending, since SendDailyStatus reports no result. The
            // summary is therefore tried once a day and not at each check.
            LastStatusSentAt = n;
        }
    }

    std::lock_guard lock(CritSec);
    if (EmailCount == 0) return;
    // A changed interval can bring the sending time forward but not delay it, because the earlier
    // of the old and new time wins. With interval 0 the time becomes 0, which lies before any n,
    // so the digest goes out in this call.
    if (SettingsChanged && host.MainWindowExists()) {
        if (app.DigestInterval == 0) SendNextDigestAt = 0;
        else SendNextDigestAt = std::min(SendNextDigestAt, CalcNextDigestTime());
    }
    if (!Force && n < SendNextDigestAt) return;

    // Compose.
    LoadFromRegistry();
    // One HTML e-mail in the store makes the whole digest HTML, since a plain digest could not
    // show it; plain entries can be converted the other way. Without a main window the digest is
    // always HTML.
    UseHTML = !host.MainWindowExists() || app.HTMLEmail || AtLeastOneEmailisHTML;
    setDigestMarkup(*this);
    QStringList body;
    if (UseHTML) htmlStart(body);
    body << ProductAndVersion() + QStringLiteral(" Digest") + LineBreak << LineBreak;
    body << QStringLiteral("Running on : ") + FullComputerName() + LineBreak;
    const QString branding = host.BrandingEmailText();
    if (!branding.trimmed().isEmpty()) body << branding + LineBreak;
    body << LineBreak;
    if (UseHTML) {
        body << SeparatorLine(true) + QStringLiteral("<a name=\"ov\">DIGEST OVERVIEW</a>:<br>");
        body << QStringLiteral("<table border=\"0\">");
    } else {
        body << SeparatorLine(false) + QStringLiteral("DIGEST OVERVIEW:");
    }
    for (int i = 0; i < EmailCount; ++i) {
        // The second, fourth and further even-numbered entries are coloured. SendEmail picks the
        // same colour for its fragment from the number of stored e-mails.
        const bool odd = i % 2 == 1;
        const QString time = DateTimeToStr(Times[size_t(i)]);
        QString number = QString::number(i + 1), subject = Subjects[i], when = time;
        if (UseHTML) {
            if (odd) {
                number = QStringLiteral("<font color=\"#800000\">") + number + QStringLiteral("</font>");
                subject = QStringLiteral("<font color=\"#800000\">") + subject + QStringLiteral("</font>");
            }
            // Links to the anchor that the detail section below gives the entry with the same
            // index; the heading there links back to the overview.
            when = QStringLiteral("<a href=\"#de") + QString::number(i) + QStringLiteral("\">") + time + QStringLiteral("</a>");
        }
        body << LineStartSeparator + number + CellSeparator + when + CellSeparator + subject + LineEndSeparator;
    }
    if (UseHTML) body << QStringLiteral("</table></font>");
    for (int i = 0; i < EmailCount; ++i) {
        body << SeparatorLine(UseHTML);
        if (i > 0) body << SeparatorLine(UseHTML);
        const QString time = DateTimeToStr(Times[size_t(i)]);
        if (UseHTML) {
            body << QStringLiteral("<br><font ") + (i % 2 == 1 ? QStringLiteral("color=\"#800000\" ") : QString()) +
                        QStringLiteral("face=\"Courier New,Courier\"><b>") + QString::number(i + 1) +
                        QStringLiteral(" &nbsp; &nbsp; <a  id=\"de") + QString::number(i) + QStringLiteral("\" href=\"#ov\">") +
                        time + QStringLiteral("</a> &nbsp; &nbsp; ") + Subjects[i] + QStringLiteral("</b></font><br><br>");
            // An HTML entry was stored as a fragment without its own html and body elements, so it
            // can be put in as it is.
            body << (isHTML[size_t(i)] ? Emails[i] : plainAsHtml(Emails[i]));
        } else {
            body << QString::number(i + 1).rightJustified(3, u' ') + QString(5, u' ') + time + QString(5, u' ') + Subjects[i];
            body << Emails[i];
        }
    }
    // High importance when some problem e-mail was not followed by a good one of its profile.
    bool high = false;
    // Looks for a later e-mail of the same profile without a problem. Profile A failing and then
    // running well leaves the priority normal; A running well and then failing raises it, as does
    // a failure of A followed only by successes of B. The order of the store is what decides, so
    // it must stay the order of arrival.
    for (int i = 0; i < EmailCount && !high; ++i) {
        if (!Problems[size_t(i)]) continue;
        bool cleared = false;
        for (int j = i + 1; j < EmailCount && !cleared; ++j)
            cleared = ProfileNames[j] == ProfileNames[i] && !Problems[size_t(j)];
        high = !cleared;
    }
    body << LineBreak << SeparatorLine(UseHTML)
         << (UseHTML ? QStringLiteral("<font face=\"Courier New,Courier\">End of digest.</font>") : QStringLiteral("End of digest."))
         << LineBreak;
    if (UseHTML) body << QStringLiteral("</body></html>");

    TSendingProgress progress(*this, QStringLiteral("Sending Email Digest"));
    bool ok = false;
    QString error;
    // SetConnectionValues throws on an invalid port. The exception leaves ok false, so such a
    // failure counts as an attempt like a refused connection.
    try {
        TEmailTransfer::SetConnectionValues(*this, UseHTML);
        TMailMessage& msg = TEmailTransfer::Message(*this);
        msg.HighestPriority = high;
        // One message goes to the united recipients of all stored e-mails. They are added after
        // SetConnectionValues because that call replaces the message with an empty one.
        for (const QString& r : Recipients)
            if (!r.trimmed().isEmpty()) msg.Recipients.append(r.trimmed());
        msg.Subject = QStringLiteral("Digest from ") + ProductAndVersion();
        msg.Body = syncEmailDigestJoined(body);
        ok = TEmailTransfer::ConnectAndSend(*this, true, error);
    } catch (const std::exception& x) {
        if (!CancelPressed()) ESCWarningW(QStringLiteral("ERROR ") + QString::fromUtf8(x.what()));
    }
    // After a failure the store and SendNextDigestAt stay as they are, so the next check finds the
    // digest still due and tries again. The fifth failure in a row drops the collected e-mails,
    // which keeps the store from growing without end while the server is unreachable.
    FailedAttempts = ok ? 0 : FailedAttempts + 1;
    if (ok || FailedAttempts >= 5) {
        ClearDigestStore();
        FailedAttempts = 0;
    }
}

// Empties the parallel lists together with their count. The caller must hold CritSec.
// SendNextDigestAt and AtLeastOneEmailisHTML need no reset, as the first AddToDigest sets both.
void TFSyncEmail::ClearDigestStore() {
    Emails.clear();
    Recipients.clear();
    ProfileNames.clear();
    Subjects.clear();
    isHTML.clear();
    Problems.clear();
    Times.clear();
    EmailCount = 0;
}

// Makes a last forced attempt at sending what has been collected. Whatever is left after a failure
// is dropped then, without waiting for the five attempts.
void TFSyncEmail::FormDestroy() {
    CheckIfNeedToSendDigest(EmailHost().Now(), true, false, false);
    std::lock_guard guard(CritSec);
    ClearDigestStore();
}

// Returns the scheduler section of a run's e-mail. NotRunning tells SendEmail to raise the
// priority. A running scheduler without profiles gives an empty text.
QString TFSyncEmail::SchedulerStatusText(bool& NotRunning) {
    NotRunning = false;
    TEmailHost& host = EmailHost();
    if (!host.SchedulerRunning()) {
        NotRunning = true;
        return QStringLiteral("Scheduler is NOT running.") + CRLF;
    }
    QString text;
    bool first = true;
    const double today = std::floor(host.Now());
    for (const TEmailScheduledProfile& p : host.ScheduledProfiles()) {
        QString next;
        // Days are compared, not times: a run due earlier today still shows its date, while one
        // from yesterday or before is shown as waiting for an update. Special markers are no
        // dates, so they are excluded here and use their own text.
        if (today > std::floor(p.NextRun) && !p.SpecialDate) next = QStringLiteral("(to be updated)");
        else if (p.SpecialDate) next = p.NextRunText;
        else next = DateToStr(p.NextRun) + QStringLiteral(" at ") + TimeToStr(p.NextRun);
        if (first) {
            // The heading is written with the first profile because its column takes the width of
            // that profile's text.
            text += QStringLiteral("These profiles are currently scheduled:") + CRLF +
                    QStringLiteral("Next Run").leftJustified(int(next.size()), u' ', true) + QStringLiteral("  Profile Name") + CRLF;
            first = false;
        }
        text += next + QStringLiteral("  ") + QString::fromLatin1(p.Name.toUtf8()) + CRLF;
    }
    return text;
}

// ---- The daily summary

void TFSyncEmail::EnumProfileCallback(const QString& ProfileName, const QByteArray& Opt, void*) {
    const TDateTime lastRun = OptStrLastRun(Opt);
    const QString report = LastRunReportFor(ProfileName, Opt);
    const QString line = DateTimeToStr(lastRun) + CellSeparator + ProfileName + CellSeparator + report;
    // The order of the tests decides the group. A disabled or manual profile is unscheduled
    // whatever its last result. A run exactly a day old already counts as not run: with RefTime
    // 45000.5, the limit is 44999.5. The report is judged only for a run within the day, so an old
    // error does not appear as a new one.
    if (OptStrDisabledFlag(Opt) || !OptStrRunsAutomatically(Opt)) UnscheduledJobs.append(line);
    else if (lastRun <= RefTime - 1.0) JobsNotRun.append(line);
    else if (IsTroubleText(report)) JobsRunError.append(line);
    else JobsRunFine.append(line);
}

void TFSyncEmail::SendDailyStatus() {
    LoadFromRegistry();
    // With the recipients missing or without an @ there is nobody to send to, so the check comes
    // before the profiles are read. The warning is a window and is left out on other threads.
    if (RecipientsText.isEmpty() || !RecipientsText.contains(u'@')) {
        if (IsGuiThread) ESCWarningW(QStringLiteral("Please specify the email recipients."));
        return;
    }
    std::lock_guard lock(CritSec);
    TAppState& app = AppState();
    TEmailHost& host = EmailHost();
    UseHTML = app.HTMLEmail;
    setDigestMarkup(*this);
    JobsRunFine.clear();
    JobsRunError.clear();
    JobsNotRun.clear();
    UnscheduledJobs.clear();
    // Taken once, so that all profiles are measured against the same moment however long the
    // enumeration lasts.
    RefTime = host.Now();
    // EnumProfileCallback sorts each profile into one of the four lists emptied above and uses
    // CellSeparator, so setDigestMarkup has to come first.
    host.EnumerateProfiles([this](const QString& Name, const QByteArray& Options) { EnumProfileCallback(Name, Options, nullptr); });

    QStringList body;
    if (UseHTML) htmlStart(body);
    body << ProductAndVersion() + QStringLiteral(" Daily Summary") + LineBreak << LineBreak;
    const QString computer = FullComputerName();
    if (!computer.isEmpty()) body << QStringLiteral("Running on : ") + computer + LineBreak;
    const QString branding = host.BrandingEmailText();
    if (!branding.trimmed().isEmpty()) body << branding + LineBreak;
    body << LineBreak << QStringLiteral("Statistics On Last 24 Hours:") + LineBreak;
    const std::pair<QString, const QStringList*> groups[] = {
        {QStringLiteral("Jobs Run Fine"), &JobsRunFine},
        {QStringLiteral("Jobs Run With Errors"), &JobsRunError},
        {QStringLiteral("Scheduled Jobs Not Run"), &JobsNotRun},
        {QStringLiteral("Unscheduled Jobs"), &UnscheduledJobs},
    };
    if (UseHTML) body << QStringLiteral("<table border=\"0\">");
    for (const auto& [label, list] : groups) {
        const QString count = QString::number(list->size());
        // In plain text the labels are padded to 22 characters, the length of "Scheduled Jobs Not
        // Run", so the counts stand in one column.
        if (UseHTML) body << LineStartSeparator + label + QStringLiteral(": ") + CellSeparator + count + LineEndSeparator;
        else body << label.leftJustified(22, u' ', true) + QStringLiteral(": ") + count;
    }
    if (UseHTML) body << QStringLiteral("</table>");
    body << LineBreak;
    // The first three groups are listed in detail; the unscheduled jobs, last in the array, appear
    // as a count alone. A reordering of the array changes which group is left out.
    for (int g = 0; g < 3; ++g) {
        const auto& [label, list] = groups[g];
        if (list->isEmpty()) continue;
        const QString count = QString::number(list->size());
        if (UseHTML) {
            body << SeparatorLine(true) + QStringLiteral("<a name=\"ov\">") + label + QStringLiteral("</a>: ") + count + QStringLiteral("<br>");
            body << QStringLiteral("<table border=\"0\">");
        } else {
            body << SeparatorLine(false) + label + QStringLiteral(": ") + count;
        }
        for (int i = 0; i < list->size(); ++i) {
            const bool mark = UseHTML && i % 2 == 1;
            body << LineStartSeparator + (mark ? QStringLiteral("<font color=\"#800000\">") : QString()) + list->at(i) +
                        (mark ? QStringLiteral("</font>") : QString()) + LineEndSeparator;
        }
        if (UseHTML) body << QStringLiteral("</table>");
    }
    if (UseHTML) body << QStringLiteral("</font>");
    body << SeparatorLine(UseHTML) << LineBreak
         << (UseHTML ? QStringLiteral("<font face=\"Courier New,Courier\">End of Summary</font>") : QStringLiteral("End of Summary"))
         << LineBreak;
    if (UseHTML) body << QStringLiteral("</body></html>");

    TSendingProgress progress(*this, QStringLiteral("Sending Daily Summary"));
    try {
        TEmailTransfer::SetConnectionValues(*this, UseHTML);
        TMailMessage& msg = TEmailTransfer::Message(*this);
        msg.HighestPriority = false;
        msg.Recipients = SplitCommaText(RecipientsText);
        msg.Subject = QStringLiteral("Daily Summary From ") + ProductAndVersion();
        msg.Body = syncEmailDigestJoined(body);
        QString error;
        // The error text is not needed here, because the call shows a failure itself when asked to
        // with true.
        TEmailTransfer::ConnectAndSend(*this, true, error);
    } catch (const std::exception& x) {
        if (!CancelPressed()) ESCWarningW(QStringLiteral("ERROR ") + QString::fromUtf8(x.what()));
    }
    JobsRunFine.clear();
    JobsRunError.clear();
    JobsNotRun.clear();
    UnscheduledJobs.clear();
}

// ---- Service status

void TFSyncEmail::SendServiceStatusEmail(bool RegProblem, bool Stopped, const QString& aMsg) {
    LoadFromRegistry();
    // Without recipients the service gives up quietly, with no warning window.
    if (RecipientsText.isEmpty()) return;
    const QString computer = FullComputerName();
    const QString on = computer.isEmpty() ? QString() : QStringLiteral(" On ") + computer;
    QString subject;
    // A failed start takes precedence over a stop in the subject. The sentence about the stop
    // further down depends on Stopped alone.
    if (RegProblem) subject = QStringLiteral("Quorvanta Service") + on + QStringLiteral(" Could Not Be Started");
    else if (Stopped) subject = QStringLiteral("Quorvanta Service") + on + QStringLiteral(" Was Stopped");
    else subject = QStringLiteral("Quorvanta Service Problem") + on;
    try {
        // SendEmail leaves its bar in _pb, and the transfer would go on moving that one.
        _pb = nullptr;
        TEmailTransfer::SetConnectionValues(*this, false);
        TMailMessage& msg = TEmailTransfer::Message(*this);
        msg.Recipients = SplitCommaText(RecipientsText);
        msg.Subject = QString::fromLatin1(subject.toLatin1());
        QString body = ProductAndVersion() + QStringLiteral(" Report") + CRLF + CRLF;
        if (!computer.isEmpty()) body += QStringLiteral("Running on : ") + computer + CRLF;
        if (!aMsg.isEmpty()) body += aMsg + CRLF + CRLF;
        if (Stopped) body += QStringLiteral("This email is to inform you that the Quorvanta Service was stopped.");
        msg.Body = body;
        msg.HighestPriority = RegProblem;
        QString error;
        // With false for the error box a failure stays in the unused error text.
        TEmailTransfer::ConnectAndSend(*this, false, error);
    } catch (const std::exception&) {
        // A service e-mail that cannot go out is given up silently.
    }
}
