/*
 * Turns notifications from the scheduler, and progress messages from running profiles, into the
 * state of the scheduler page, the grid and the overview. NotifySchedulerStateUTF8 handles
 * scheduler actions and passes progress on through NotifyProgressW to NotifyParallelProgress,
 * which updates the profile's record and the list of running jobs. Progress for the overview, or
 * from other threads, is parked in ProgressBuffer and applied later by DoIdleStuff. The schedule
 * array is guarded by SchedLocker and the progress buffer by ProgressCrit. PerformXMLImport
 * separately fetches profiles as XML and strips their commands unless they came over https.
 */
#include "app/qarn_scheduler.h"

#include "app/app_profile.h"

#include "filesystem/display_texts.h"
#include "foundation/ansi_string_list.h"
#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/status_words.h"
#include "foundation/url_xml_codecs.h"
#include "foundation/xml_document.h"
#include "platform/pipe_client.h"
#include "profile/app_state.h"
#include "profile/profile_field_table.h"
#include "profile/profile_unit_settings.h"
#include "profile/schedule.h"
#include "profile/sync_profile_info.h"
#include "profile/timer_log.h"
#include "remote/http_helpers.h"
#include "run/sync_email.h"
#include "scheduler/job_starting.h"
#include "scheduler/scheduler_email_answers.h"
#include "scheduler/sync_pipe_client.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// TDateTime counts in days, so these limits are fractions of a day: 86400 seconds / 8640 = 10
// seconds, and 86400 / 5760 = 15 seconds.
constexpr TDateTime kTenSeconds = 1.0 / 8640;
constexpr TDateTime kFifteenSeconds = 1.0 / 5760;
constexpr TDateTime kThirtyMinutes = 0.0208333;
constexpr TDateTime kFirstKnownNextRun = 37750;  // 1 May 2003

const QString kInactive = u"Scheduler is inactive."_s;
const QString kRunning = u"Scheduler is running"_s;
const QString kRunningProfile = u"Running Profile"_s;
const QString kEasyStart = u"                   &Start the Scheduler"_s;
const QString kEasyStop = u"                   &Stop the Scheduler"_s;

QString Utf8(const QByteArray& Text) { return QString::fromUtf8(Text); }

QString WithoutLineBreaks(const QByteArray& Text) { return Utf8(Text).replace(u"\r\n"_s, u" "_s); }

// Actions exempt from the repeat filter in NotifySchedulerStateUTF8. Showing or toggling the
// window, for example, must work each time it is asked for, even twice within ten seconds with the
// same texts.
bool RepeatsAlwaysHandled(TSchedulerActions A) {
    switch (A) {
    case tsaShowMainProgram:
    case tsaToggleMainProgram:
    case tsaCloseMainProgram:
    case tsaStopped:
    case tsaTerminating:
    case tsaMinimizeMainProgram:
    case tsaHideMainTrayIcon:
    case tsaProgress:
    case tsaProgressText:
    case tsaShowMainTrayIcon:
        return true;
    default:
        return false;
    }
}

QString Stamp(TDateTime Now) { return DateTimeToStr(Now); }

// The text padded with blanks or cut to Width characters.
QString Fixed(const QString& Text, int Width) { return Text.left(Width).leftJustified(Width, u' '); }

}  // namespace

QString CopyProgressNumbersText(int64_t Position, int64_t Total) {
    const double percent = Total > 0 ? double(Position) * 100.0 / double(Total) : 0.0;
    return SizeToStr(u" "_s, Position) + u" of "_s + SizeToStr(u" "_s, Total) + u" ("_s +
           QString::number(percent, 'f', 2).rightJustified(6, u' ') + u"%)"_s;
}

namespace {

// Every Profile element of the tree, wherever it stands.
std::vector<IXMLDomNode*> ProfileNodes(IXMLDomNode* Root) {
    // The walk uses its own stack instead of recursion, so a deeply nested document cannot exhaust
    // the call stack. The result is not in document order, but trees of the same shape give the
    // same order, which the comparison in StripProfileCommandsFromXML relies on. A null root gives
    // an empty list.
    std::vector<IXMLDomNode*> pending{Root}, profiles;
    while (!pending.empty()) {
        IXMLDomNode* n = pending.back();
        pending.pop_back();
        if (!n || !n->HasChild()) continue;
        for (IXMLDomNode* c : *n->childNodes()) {
            if (c->IsSame("Profile", 0)) profiles.push_back(c);
            pending.push_back(c);
        }
    }
    return profiles;
}

// The settings of every profile as "name / key / value" lines, as the importer reads them.
QList<QByteArray> ProfileFieldLines(IXMLDomNode* Root) {
    // Looks exactly two levels below each profile, at the fields inside its groups. The character
    // 1 separates the three parts, so the key can be cut out again with split. Profiles and groups
    // without children add no lines.
    QList<QByteArray> lines;
    for (IXMLDomNode* profile : ProfileNodes(Root)) {
        if (!profile->HasChild()) continue;
        for (IXMLDomNode* group : *profile->childNodes()) {
            if (!group->HasChild()) continue;
            for (IXMLDomNode* field : *group->childNodes())
                lines << profile->getAttribute("Name") + '\x01' + field->nodeName() + '\x01' + field->nodeValue();
        }
    }
    return lines;
}

}  // namespace

// Works in three steps: note the settings that must survive, delete the command elements, then
// parse the written result again and compare. An empty return value means that nothing may be
// imported. Names receives the profiles that lost a command with content, and may be filled even
// when the result is empty.
QByteArray StripProfileCommandsFromXML(const QByteArray& XmlText, QStringList& Names) {
    Names.clear();
    tProfile table(nullptr, QString());
    TFieldTableScope scope(table);
    // The fields that make this machine start a program: the before and after commands, and the
    // external copying tool with the values it substitutes into its command line.
    QList<int> commandRows;
    for (const QString& field : {u"ExecuteBefore"_s, u"ExecuteAfter"_s, u"ExternalCopyingTool"_s,
                                 u"ExternalToolVar1"_s, u"ExternalToolVar2"_s, u"ExternalToolVar3"_s,
                                 u"ExternalToolVar4"_s, u"ExternalToolVar5"_s, u"ExternalToolVar6"_s}) {
        // Fields are compared by their row in the field table, not by their text, so each spelling
        // that the table resolves to a command's row counts as that command. A name the table does
        // not know gives a negative row and is never taken for a command.
        const int row = table.FieldInfos->IndexOf(field);
        if (row >= 0) commandRows << row;
    }
    const auto isCommand = [&](const QByteArray& Key) {
        const int row = table.FieldInfos->IndexOf(QString::fromUtf8(Key));
        return row >= 0 && commandRows.contains(row);
    };

    IXMLDomDocument doc;
    doc.loadXML(XmlText);
    // The expected lines must be collected before anything is deleted, because they are the
    // reference for the comparison at the end.
    QList<QByteArray> expected;
    for (const QByteArray& line : ProfileFieldLines(doc.RootNode()))
        if (!isCommand(line.split('\x01').value(1))) expected << line;
    for (IXMLDomNode* profile : ProfileNodes(doc.RootNode())) {
        if (!profile->HasChild()) continue;
        bool removed = false;
        // Wherever a reader might look for a setting below the profile: its groups' fields, and
        // any deeper or shallower element of a command's name.
        std::vector<IXMLDomNode*> doomed, pendingNodes{profile};
        // Elements are only collected here and deleted afterwards, since deleting them now would
        // change the child list being walked. The walk does not descend into a doomed element, so
        // none of its children is queued for a second deletion.
        while (!pendingNodes.empty()) {
            IXMLDomNode* n = pendingNodes.back();
            pendingNodes.pop_back();
            if (!n->HasChild()) continue;
            for (IXMLDomNode* c : *n->childNodes()) {
                if (isCommand(c->nodeName())) doomed.push_back(c);
                else pendingNodes.push_back(c);
            }
        }
        for (IXMLDomNode* field : doomed) {
            // Must be read before Delete. A command field that is blank and has no children is
            // deleted as well, but does not put the profile into Names, so the log reports only
            // profiles that really lost something.
            removed = removed || !field->nodeValue().trimmed().isEmpty() || field->HasChild();
            field->Delete();
        }
        if (removed) {
            // The attribute still holds XML entities, which are decoded so that the log shows the
            // readable name. Several profiles of the same name are listed once.
            const QString name = QString::fromUtf8(EntityDecodeA(profile->getAttribute("Name"), false));
            if (!Names.contains(name)) Names << name;
        }
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        doc.SaveToStream(out);
    } catch (const std::exception&) {
        // A tree too deep to be written is not imported.
        return QByteArray();
    }
    // The text written anew must give the importer exactly the other settings; when it would not,
    // nothing is imported rather than something the source did not say.
    IXMLDomDocument check;
    // Parses the written bytes rather than looking at the changed tree, so a difference that
    // arises in writing or reading is noticed too. Any added, missing, changed or reordered
    // setting makes the lists unequal.
    check.loadXML(out.data());
    if (ProfileFieldLines(check.RootNode()) != expected) return QByteArray();
    return out.data();
}

TQarnScheduler::TQarnScheduler(ISchedulerWindow& Window, TColumnStore& Grid, TSchedulerJobs* Jobs,
                               ISchedulerMonitors* Monitors)
    : FJobs(Jobs), FWindow(Window), FGrid(Grid),
      FEngine(std::make_unique<TdmScheduler>(*this, &Grid, Jobs, Monitors)) {
    // Qt knows the program's folder only while an application object exists; without one the
    // folder stays empty.
    ProgramFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    ServiceErrorMailer = [](const QString& Text) { SyncEmail().SendServiceStatusEmail(false, false, Text); };
    XMLDownloader = [](const QString& URL, TAnsiStringList* List, const QString& User, const QString& Password) {
        return HttpGetToStringList(URL, List, false, QString(), QString(), QString(), QString(), User, Password,
                                   false);
    };
    // The job list needs the engine to report back to, so the link is set only once the engine
    // exists. The destructor undoes it.
    if (FJobs) FJobs->SetScheduler(FEngine.get());
}

TQarnScheduler::~TQarnScheduler() {
    // The link is cut before the engine is destroyed, so the job list is never left holding a
    // pointer to a dead engine.
    if (FJobs) FJobs->SetScheduler(nullptr);
    FEngine.reset();
}

TDateTime TQarnScheduler::Now() const { return ScheduleNow(); }

// The list of names and the buffer belong together, since a name's index is also its slot, so both
// are dropped at once and the counters and the loop position go back to zero with them.
void TQarnScheduler::FreeStuff() {
    BufferProfiles.reset();
    ProgressBuffer.clear();
    ProgressBufferSize = 0;
    ProgressUpdatesNeeded = 0;
    ProgressLoop = 0;
}

// ---- Notifications

QString TQarnScheduler::StatusPrefix(bool Internal, TSchedulerActions Action) {
    // The early return leaves the connection flags as they were, so messages about the window or
    // the tray icon do not change what is known about the connection. Otherwise a server name on
    // the pipe wins over the scheduler type, and whatever is neither a remote nor a local service
    // counts as the background scheduler.
    TSyncCommRecord* rec = SharedSyncCommRecord();
    if (Internal || !rec || Action == tsaMinimizeMainProgram || Action == tsaHideMainTrayIcon ||
        Action == tsaShowMainTrayIcon)
        return QString();
    TdmSyncPipeClient* client = dmSyncPipeClient();
    const QString server = client ? client->Pipe1().ServerName() : QString();
    if (!server.isEmpty()) {
        Page.ConnectedToService = true;
        Page.ConnectedToBackgroundScheduler = false;
        return server + u": "_s;
    }
    if (rec->SchedulerType == stService) {
        Page.ConnectedToService = true;
        Page.ConnectedToBackgroundScheduler = false;
        return u"Local Service: "_s;
    }
    Page.ConnectedToBackgroundScheduler = true;
    Page.ConnectedToService = false;
    return u"Background Scheduler: "_s;
}

void TQarnScheduler::StartStopEnabling(bool Start, bool Stop) {
    Page.acStartSchedulerEnabled = Start;
    Page.acStopSchedulerEnabled = Stop;
}

// Writes the line only when the notification brought no text of its own, because otherwise
// NotifySchedulerStateUTF8 has already shown that text. ServiceException stands in front so that a
// service error stays readable after the scheduler has stopped; tsaSchedulerRunning clears it.
void TQarnScheduler::InactiveText(const QString& Prefix, const QByteArray& StatusTxt) {
    if (StatusTxt.isEmpty()) Page.lbStatus = Page.ServiceException + Prefix + kInactive;
}

void TQarnScheduler::StopCaptions() {
    Page.btSchedulerCaption = u"Stop Scheduler"_s;
    Page.btEasyTimerCaption = kEasyStop;
}

void TQarnScheduler::StartCaptions() {
    Page.btSchedulerCaption = u"Start Scheduler"_s;
    Page.btEasyTimerCaption = kEasyStart;
}

// Decides by the text now on the page. During the idle time after startup the line is left alone
// and only the controls are disabled. Otherwise it is rewritten when the shared record names a
// running profile, or when the line still says inactive although progress is arriving.
void TQarnScheduler::RunningProfileStatusLine(const QString& Prefix) {
    if (Page.lbStatus.contains(u"In idle time after startup."_s)) {
        Page.btSchedulerEnabled = false;
        Page.cbSchedulerEnabled = false;
        return;
    }
    TSyncCommRecord* rec = SharedSyncCommRecord();
    if (rec && (!rec->TimerIsRunningProfileUTF8.isEmpty() || Page.lbStatus.contains(kInactive))) {
        Page.lbStatus = Prefix + kRunningProfile + u' ' + Utf8(rec->TimerIsRunningProfileUTF8);
        Page.btSchedulerEnabled = false;
        Page.cbSchedulerEnabled = false;
    }
}

// Goes through fixed stages: drop repeats, drop messages of the scheduler kind not in use, find
// the prefix, show the status text, then handle the action. The prefix must come before the
// switch, because StatusPrefix sets the connection flags that tsaStopped reads.
void TQarnScheduler::NotifySchedulerStateUTF8(bool Internal, TSchedulerActions Action, const QByteArray& hinttxtutf8,
                                              const QByteArray& statustxtutf8) {
    if (!FWindow.Exists()) return;
    const TDateTime now = Now();
    // The time is kept only for messages that get through, so a steady repeat is still handled
    // about every ten seconds: of equal messages at 0, 4, 8 and 12 seconds, those at 4 and 8 are
    // dropped and the one at 12 is handled.
    if (Action == PrevAction && now - PrevActionTime < kTenSeconds && hinttxtutf8 == PrevHintTxtUTF8 &&
        statustxtutf8 == PrevStatusTxtUTF8 && !RepeatsAlwaysHandled(Action))
        return;
    PrevAction = Action;
    PrevHintTxtUTF8 = hinttxtutf8;
    PrevStatusTxtUTF8 = statustxtutf8;
    PrevActionTime = now;

    // The window follows either the internal scheduler or an external one. Messages from the other
    // kind stop here, but they have already replaced the values remembered for the repeat filter.
    if (Internal != FWindow.UseInternalScheduler()) return;

    const QString prefix = StatusPrefix(Internal, Action);
    TSyncCommRecord* rec = SharedSyncCommRecord();
    if (!Internal && rec) SetSchedulerConnectionState(rec->TimerRunning, true);

    // Exceptions and both kinds of progress write their texts elsewhere, so they must not
    // overwrite the status line. A status update is also kept out of it while profiles run in
    // separate processes.
    if (!statustxtutf8.isEmpty() && Action != tsaException && Action != tsaParallelProgress && Action != tsaProgress &&
        !(Action == tsaStatusUpdate && Page.iSeparateProcesses != 0)) {
        Page.lbStatus = prefix + WithoutLineBreaks(statustxtutf8);
        // The received text itself may report that the scheduler is inactive, whatever the action
        // is. The switch below runs later and can still set the captions to "Stop Scheduler".
        if (Page.lbStatus.contains(kInactive)) StartCaptions();
    }

    const QString hint = Utf8(hinttxtutf8);
    switch (Action) {
    case tsaStopped:
        StartCaptions();
        Page.btSchedulerEnabled = true;
        StartStopEnabling(true, false);
        Page.acQuitTimerEnabled = true;
        InactiveText(prefix, statustxtutf8);
        {
            TdmSyncPipeClient* client = dmSyncPipeClient();
            // With an external scheduler the check box needs someone to talk to: either the
            // background scheduler or a connected second pipe to the service.
            Page.cbSchedulerEnabled = Page.NTServiceCapable &&
                                      (Page.ConnectedToBackgroundScheduler || (client && client->Pipe2().Connected()));
        }
        Page.gbSchedProfilesCaption.clear();
        if (rec && rec->SchedulerType == stService) Page.btStopEnabled = true;
        break;
    case tsaStopping:
    case tsaTerminating:
        Page.TimerStoppedAt = now;
        Page.lbProgressInfo.clear();
        if (rec && rec->SchedulerType == stService) Page.btStopEnabled = false;
        InactiveText(prefix, statustxtutf8);
        StartStopEnabling(false, false);
        Page.acQuitTimerEnabled = false;
        // Terminating empties the grid and marks it as outdated; tsaUpdateGrid fills it and takes
        // the mark away again. Mere stopping keeps the rows and only has them painted anew.
        if (Action == tsaTerminating) {
            FWindow.InitGridProfiles();
            Page.gbSchedProfilesVisible = false;
            Page.gbSchedProfilesCaption.clear();
            Page.SchedGridNeedsUpdate = true;
        } else {
            ++Page.GridRepaints;
        }
        break;
    case tsaStarting:
        Page.cbSchedulerEnabled = false;
        StopCaptions();
        Page.btSchedulerEnabled = true;
        StartStopEnabling(false, true);
        Page.acQuitTimerEnabled = true;
        if (statustxtutf8.isEmpty()) Page.lbStatus = prefix + kRunning;
        break;
    case tsaSchedulerRunning:
        StopCaptions();
        Page.ServiceException.clear();
        Page.lbSchedProgressText.clear();
        if (statustxtutf8.isEmpty()) {
            if (Page.lbStatus != prefix + kRunning) Page.lbStatus = prefix + kRunning;
        } else {
            Page.lbStatus = prefix + WithoutLineBreaks(statustxtutf8);
        }
        Page.btSchedulerEnabled = true;
        Page.acQuitTimerEnabled = true;
        StartStopEnabling(false, true);
        Page.pbProfileVisible = false;
        Page.lbProgressNumbersVisible = false;
        Page.btCancelProfileVisible = false;
        Page.lbProgressInfoVisible = false;
        break;
    case tsaStatusUpdate:
        if (rec)
            FWindow.UpdateAfterProfileRun(Utf8(rec->TimerIsRunningProfileUTF8), rec->LastRun, rec->LastRunNoError,
                                          Utf8(rec->LastRunReportUTF8));
        break;
    case tsaUpdateGrid:
        UpdateGrid();
        Page.gbSchedProfilesVisible = true;
        Page.SchedGridNeedsUpdate = false;
        break;
    case tsaProgress:
        HandleProgress(Internal, prefix, hinttxtutf8, statustxtutf8);
        break;
    case tsaWaitState:
        if (rec) {
            Page.pbProfileVisible = false;
            Page.lbProgressNumbersVisible = false;
            Page.lbProgressInfoVisible = true;
            Page.lbProgressInfo = hint;
            Page.btCancelProfileCaption = u"Cancel"_s;
            Page.btCancelProfileVisible = true;
        }
        break;
    case tsaException:
        HandleException(statustxtutf8);
        FWindow.PageChanged();
        return;  // the grid selection of an external scheduler is left alone
    case tsaProgressText:
        if (rec) {
            RunningProfileStatusLine(prefix);
            Page.lbSchedProgressText = Utf8(rec->progressTextUTF8);
            Page.lbSchedProgressTextVisible = true;
            NotifyProgressW(Utf8(rec->TimerIsRunningProfileUTF8), Page.lbSchedProgressText, 0, 0, false, true,
                            rec->CancelMeansSkip);
        }
        break;
    case tsaShowMainProgram:
        FWindow.MakeProgramVisible(false);
        break;
    case tsaParallelProgress:
        if (rec) {
            // The lock keeps the index found here valid until the cells are written. Row 0 of the
            // grid is the heading, so profile 0 stands in row 1. The grid can have fewer rows than
            // there are profiles, hence the check against RowCount.
            FEngine->SchedLocker.EnterArrayStable();
            const int idx = FEngine->FindSchedProfileUTF8(rec->ParallelProgressProfileNameUTF8);
            if (idx >= 0 && idx + 1 < FGrid.RowCount()) {
                FGrid.SetCellText(3, idx + 1, Utf8(statustxtutf8));
                FGrid.SetCellText(4, idx + 1, hint);
            }
            FEngine->SchedLocker.LeaveArrayStable();
        }
        break;
    case tsaMinimizeMainProgram:
        FWindow.Minimize();
        break;
    case tsaCloseMainProgram:
        FWindow.ExitProgram();
        break;
    case tsaToggleMainProgram:
        if (FWindow.IsProgramVisible()) FWindow.Minimize();
        else FWindow.MakeProgramVisible(false);
        break;
    case tsaRunningProfile:
        StopCaptions();
        Page.lbSchedProgressText.clear();
        Page.lbStatus = prefix + kRunningProfile + u' ' + hint;
        Page.pbProfileVisible = false;
        Page.lbProgressNumbersVisible = false;
        Page.lbProgressInfoVisible = false;
        // The cancel button is offered here only for an external scheduler. With the internal one,
        // the progress messages that follow decide about it.
        Page.btCancelProfileVisible = !FWindow.UseInternalScheduler();
        if (Internal) Page.btSchedulerEnabled = false;
        Page.acQuitTimerEnabled = false;
        StartStopEnabling(false, false);
        break;
    default:
        break;
    }

    // NextRunNumber is used directly as a grid row, so 0 would be the heading and is left out.
    if (!FWindow.UseInternalScheduler() && rec && rec->NextRunNumber > 0 && rec->NextRunNumber < FGrid.RowCount()) {
        Page.GridSelectedRow = rec->NextRunNumber;
        ++Page.GridRepaints;
    }
    FWindow.PageChanged();
}

// Keeps the text in ServiceException with a blank at its end, because InactiveText puts further
// text straight behind it.
void TQarnScheduler::HandleException(const QByteArray& Status) {
    Page.ServiceException = u"SERVICE ERROR: "_s + Utf8(Status) + u' ';
    Page.lbStatus = Page.ServiceException;
    const TDateTime now = Now();
    // Limits the mails to one in about thirty minutes, however many errors arrive, and sends them
    // from the GUI thread only. An error ten minutes after a mail is shown on the page but not
    // mailed, and does not extend the wait.
    if (IsGuiThread && now - LastErrorEmail > kThirtyMinutes) {
        SendServiceStatusEmail(Page.ServiceException);
        LastErrorEmail = now;
    }
}

int TQarnScheduler::NeedToShutdownNow() { return AppState().NeedToShutdownNow.load(); }

void TQarnScheduler::SetNeedToShutdownNow(int Value) { AppState().NeedToShutdownNow = Value; }

void TQarnScheduler::SendServiceStatusEmail(const QString& Text) {
    if (ServiceErrorMailer) ServiceErrorMailer(Text);
}

void TQarnScheduler::CheckIfNeedToSendDigest(TDateTime RefTime, bool Forced) { SchedulerDigestCheck(RefTime, Forced); }

// Has two displays: preparation, when there is a step number or a hint, and copying, when there is
// neither. Both end by passing the text on through NotifyProgressW, so the grid and the overview
// follow the same message.
void TQarnScheduler::HandleProgress(bool Internal, const QString& Prefix, const QByteArray& Hint,
                                    const QByteArray& Status) {
    TSyncCommRecord* rec = SharedSyncCommRecord();
    if (!rec) return;
    Page.acQuitEnabled = false;
    StartStopEnabling(false, false);
    if (Internal) Page.btSchedulerEnabled = false;
    RunningProfileStatusLine(Prefix);
    const QString hint = Utf8(Hint);
    const QString running = Utf8(rec->TimerIsRunningProfileUTF8);
    if (rec->progressPrepStep > 0 || !hint.isEmpty()) {
        // The bar and the numbers are shown only at step 0 exactly, because during preparation
        // there is no amount to measure against.
        Page.pbProfileVisible = rec->progressPrepStep == 0;
        Page.lbProgressNumbersVisible = rec->progressPrepStep == 0;
        Page.lbProgressInfoVisible = true;
        // A character 1 in the hint marks a finished run, and "Not started" one that never began,
        // so there is nothing to cancel. The same value goes to NotifyProgressW inverted as
        // ProfileCompleted.
        Page.btCancelProfileVisible = !hint.contains(QChar(1)) && !hint.contains(u"Not started"_s);
        if (rec->progressPrepStep < 0) Page.lbSchedProgressTextVisible = false;
        // The hint "Building File List" is passed over in favour of the entry count when there is
        // one: at position 1200 the line reads "Building List ... 1200 Entries". With position 0
        // and step 2 of 5 it reads "Preparation, Step 2 of 5".
        if (!hint.isEmpty() && hint != u"Building File List"_s) {
            Page.lbProgressInfo = hint;
        } else if (rec->progressPosition > 0) {
            Page.lbProgressInfo = u"Building List ... "_s + QString::number(rec->progressPosition) + u' ' + u"Entries"_s;
            Page.lbSchedProgressText.clear();
        } else if (rec->progressPrepStep <= rec->progressTotalPrepSteps) {
            Page.lbProgressInfo = u"Preparation, Step "_s + QString::number(rec->progressPrepStep) + u" of "_s +
                                  QString::number(rec->progressTotalPrepSteps);
        } else {
            Page.lbProgressInfo.clear();
        }
        Page.btCancelProfileCaption = rec->CancelMeansSkip ? u"Skip"_s : u"Cancel"_s;
        NotifyProgressW(running, Page.lbProgressInfo, 0, 0, !Page.btCancelProfileVisible, Page.btCancelProfileVisible,
                        rec->CancelMeansSkip);
        return;
    }
    Page.btCancelProfileCaption = u"Cancel"_s;
    Page.btCancelProfileVisible = true;
    Page.pbProfileVisible = true;
    if (rec->progressTotalBytesToCopy > 0) {
        Page.pbProfileMax = 100;
        // A position outside the range leaves the bar where it was, while the numbers below are
        // still rewritten. Position 50 of 200 bytes puts the bar at 25 of 100.
        if (rec->progressPosition >= 0 && rec->progressPosition <= rec->progressTotalBytesToCopy)
            Page.pbProfilePosition = int(rec->progressPosition * 100 / rec->progressTotalBytesToCopy);
        Page.lbProgressNumbers = CopyProgressNumbersText(rec->progressPosition, rec->progressTotalBytesToCopy);
        Page.lbProgressNumbersVisible = true;
    }
    NotifyProgressW(running, Status.isEmpty() ? Page.lbProgressNumbers : Utf8(Status), 0, 0,
                    !Page.btCancelProfileVisible, Page.btCancelProfileVisible, rec->CancelMeansSkip);
}

void TQarnScheduler::NotifySchedulerSensitiveState(bool Sensitive) {
    // Outside a sensitive state the button is always enabled; inside one it needs a connected
    // scheduler. Start and Stop derive from it and from whether this scheduler runs, so at most
    // one of them is enabled.
    Page.btSchedulerEnabled = !Sensitive || GetSchedulerConnected();
    StartStopEnabling(Page.btSchedulerEnabled && !FEngine->FThisSchedulerRunning,
                      Page.btSchedulerEnabled && FEngine->FThisSchedulerRunning);
    Page.acQuitTimerEnabled = Page.btSchedulerEnabled;
    FWindow.PageChanged();
}

// ---- Progress of jobs elsewhere

void TQarnScheduler::NotifyProgressW(const QString& ProfileName, const QString& ProgressInfo, TDateTime ARunningSince,
                                     TDateTime NextRun, bool ProfileCompleted, bool ShowCancel, bool ShowSkip) {
    if (!FWindow.Exists() || FWindow.ShowsWizardPage()) return;
    TMultiComRecord info;
    info.Command = mcProgress;
    info.ProfileNameUTF8 = CutUTF8(ProfileName.toUtf8(), 255);
    info.ProgressTextUTF8 = CutUTF8(ProgressInfo.toUtf8(), 251);
    info.ProfileRunningSince = ARunningSince;
    info.NextRun = NextRun;
    info.ProfileCompleted = ProfileCompleted;
    info.ShowCancel = ShowCancel;
    info.ShowSkip = ShowSkip;
    NotifyParallelProgress(info, 0);
}

// The caller must unlock ProgressCrit itself. The GUI thread does not block but keeps processing
// messages while it waits, so that a thread holding the lock and needing the window can go on.
// Window code may therefore run inside this call.
void TQarnScheduler::EnterProgressCrit() {
    if (!IsGuiThread) {
        FEngine->ProgressCrit.lock();
        return;
    }
    while (!FEngine->ProgressCrit.try_lock()) {
        FWindow.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes its locks in a fixed order: the array lock for the whole method, then ProgressCrit,
// released before the lock on the running jobs is taken. Info can be changed: an empty progress
// text is replaced by the last one buffered.
void TQarnScheduler::NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) {
    if (!FWindow.Exists() || Info.ProfileNameUTF8.isEmpty()) return;
    const bool gui = IsGuiThread;
    if (gui && FWindow.ShowsWizardPage()) return;
    TdmScheduler& e = *FEngine;
    const TDateTime now = Now();
    const QString name = Utf8(Info.ProfileNameUTF8);
    const int level = TimerLogLevel.load();

    e.SchedLocker.EnterArrayStable();
    const QString text = Utf8(Info.ProgressTextUTF8);
    // Counts from 1, so 0 means that the text holds no character 1; at index 4 it gives 5. A value
    // above 0 marks the run as completed even when ProfileCompleted is not set.
    const int poundpos = int(text.indexOf(QChar(1))) + 1;
    bool important = !text.startsWith(u"Copying"_s) && !text.startsWith(u"Processing "_s);
    const bool completed = Info.ProfileCompleted || poundpos > 0;
    const int idx = e.FindSchedProfileUTF8(Info.ProfileNameUTF8);
    if (idx >= 0) {
        TScheduledProfile& s = e.SchedProfiles[size_t(idx)];
        s.schLastStatusReceived = now;
        // Copying and processing messages come in masses and normally do not reach the grid. One
        // is let through when the last important one is more than ten seconds old: after 4 seconds
        // it stays unimportant, after 12 it counts as important and restarts the period.
        if (!important && now - s.schLastImportantProgressReceived > kTenSeconds) important = true;
        if (important) s.schLastImportantProgressReceived = s.schLastStatusReceived;
        // An empty text or a "No contact for" message says nothing about the result, so the last
        // real text is kept.
        if (!text.isEmpty() && !text.contains(u"No contact for"_s)) s.schLastRunResultUTF8 = CutUTF8(Info.ProgressTextUTF8, 251);
        // Bit 0 says that the profile is running, and UpdateGrid reads it. The other bits are
        // preserved.
        s.schFlags = uint8_t((s.schFlags & ~1u) | ((!Info.ProfileCompleted && poundpos == 0) ? 1u : 0u));
        s.schPipeNum = uint32_t(PipeNum);
        if (level >= 10)
            TimerLog(Stamp(now) + u" NPP for "_s + name + u", schRunning="_s + ((s.schFlags & 1) ? u"Y"_s : u"N"_s) +
                         u", prog="_s + text + u", cmd="_s + QString::fromLatin1(Info.Command < MultiComCommandNames.size() ? MultiComCommandNames[Info.Command] : ""),
                     uint8_t(level));
        if (completed && Info.ProfileRunningSince > 0) {
            s.schLastRun = Info.ProfileRunningSince;
            if (level >= 10)
                TimerLog(Stamp(now) + u" NotifyParallelProgress, "_s + name +
                             u" schLastRun set to ProfileRunningSince="_s + Stamp(Info.ProfileRunningSince),
                         uint8_t(level));
        }
        if (Info.ProfileCompleted) e.CP(u"ProfileCompleted: "_s + name);
        // Only the GUI thread writes to the grid here. Progress from other threads goes through
        // the buffer below and reaches the grid in DoIdleStuff.
        if (gui && FWindow.ShowsSchedulerPage() && idx + 1 < FGrid.RowCount()) {
            if (!text.isEmpty() && important) FGrid.SetCellText(3, idx + 1, text);
            FGrid.SetCellText(4, idx + 1, Info.ShowCancel ? u"[b]Cancel"_s : QString());
        }
    }

    const bool buffer = (gui && FWindow.ShowsOverviewPage()) ||
                        (!gui && !FWindow.RunsCommandLineProfiles() && FWindow.IsProgramVisible());
    if (buffer) {
        EnterProgressCrit();
        // Tells UpdateOneProfilesProgress that a record is being written. It then returns at once
        // instead of waiting for the lock, which matters when messages processed meanwhile lead
        // back into it.
        ProgressCritFree = false;
        if (!BufferProfiles) BufferProfiles = std::make_unique<QStringList>();
        qsizetype i = BufferProfiles->indexOf(name);
        if (i < 0) {
            BufferProfiles->append(name);
            i = BufferProfiles->size() - 1;
            ++ProgressBufferSize;
            // Grows with 100 spare records so that not each new profile moves the buffer: the
            // first makes 101 records, enough until the 102nd. The reference below must be taken
            // after this, since resizing may move the records. ProgressBufferSize counts only the
            // slots in use.
            if (ProgressBuffer.size() < size_t(i) + 1) ProgressBuffer.resize(size_t(i) + 1 + 100);
        }
        TProgressBufferRec& r = ProgressBuffer[size_t(i)];
        // A second completion message without text would add nothing, so the record with the final
        // text of the first one is kept.
        const bool keep = r.theInfo.ProfileCompleted && Info.ProfileCompleted && text.isEmpty();
        if (!keep) {
            if (text.isEmpty()) {
                // Unimportant texts replace the shown one only after fifteen seconds, but theInfo
                // below takes over each message that gets here, so the cancel and completion flags
                // are never delayed.
                Info.ProgressTextUTF8 = CutUTF8(r.theProgressTextW.toUtf8(), 251);
            } else if (important || now - r.theLastProgressUpdateUTC > kFifteenSeconds) {
                r.thepoundpos = poundpos;
                r.theProgressTextW = text;
                r.theLastProgressUpdateUTC = now;
            }
            // ProgressUpdatesNeeded counts the records waiting, not the messages, so it rises only
            // when the record was not waiting yet. Counting twice would keep DoIdleStuff from
            // reaching zero.
            if (!r.theToDo) {
                r.theToDo = true;
                ++ProgressUpdatesNeeded;
            }
            r.theInfo = Info;
            r.thecurschedidx = idx;
        }
        ProgressCritFree = true;
        e.ProgressCrit.unlock();
    }

    if (FJobs) {
        bool found = false;
        {
            std::lock_guard<std::recursive_mutex> lock(FJobs->RunningLock());
            const int job = FJobs->FindRunningProcessW(name);
            if (job >= 0) {
                found = true;
                if (completed) {
                    if (level >= 5)
                        TimerLog(Stamp(now) + u" Calling RemoveRunningProfile("_s + QString::number(job) + u","_s +
                                     QString::number(idx) + u"), RunID="_s + QString::number(Info.ProfileRunID),
                                 uint8_t(level));
                    FJobs->RemoveRunningProfile(job, idx, true, Info.ProfileRunID);
                }
            }
        }
        // An unknown profile that is still running must have been started elsewhere, so it is
        // added to the running jobs. If it is unknown and already completed, there is nothing to
        // remove or add.
        if (!found) {
            if (level >= 5)
                TimerLog(Stamp(now) + u" Profile \""_s + name + u"\" not in RunningProcesses, RunID="_s +
                             QString::number(Info.ProfileRunID) + u", Progress="_s + text,
                         uint8_t(level));
            if (!completed) {
                if (level >= 5)
                    TimerLog(Stamp(now) + u" Calling AddRunningProfileW for "_s + name + u", Progress="_s + text,
                             uint8_t(level));
                FJobs->AddRunningProfileW(name, Info.ProfileRunningSince, now, idx, Info.ProfileRunID, true);
            }
        }
    }
    // From level 5 each completion is logged; at levels 1 to 4 only those whose text contains a
    // hyphen.
    if (completed && level > 0 && (level >= 5 || text.contains(u'-')))
        TimerLog(Stamp(now) + u" Profile "_s + name + u" has completed, curschedidx="_s + QString::number(idx) +
                     u", "_s + text + u"."_s,
                 uint8_t(level));
    if (completed && level >= 5 && FJobs) FJobs->LogRunningJobs();
    e.SchedLocker.LeaveArrayStable();
}

// Applies buffered progress for a limited time. False means that records are still waiting and
// another call is needed; true means that none are, or that a call is already in progress.
bool TQarnScheduler::DoIdleStuff() {
    if (InDoingIdle) return true;
    InDoingIdle = true;
    // Clears the flag on each way out, including an exception. Without that, a single failure
    // would make all later calls return at once.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{InDoingIdle};
    if (ProgressUpdatesNeeded == 0 || ProgressBufferSize == 0) return true;

    QElapsedTimer clock;
    clock.start();
    FWindow.BeginOverviewUpdate();
    // ProgressLoop survives between calls, so the next call goes on where this one stopped and
    // profiles late in the buffer get their turn. With three records and a start at 2, the order
    // is 2, 0, 1, and the round ends on reaching 2 again.
    int start = ProgressLoop;
    for (;;) {
        // The position can lie outside the buffer after FreeStuff has emptied it. The waiting
        // marks and the count are then reset together, so that they agree again.
        if (ProgressLoop < 0 || ProgressLoop >= ProgressBufferSize || size_t(ProgressLoop) >= ProgressBuffer.size()) {
            for (TProgressBufferRec& r : ProgressBuffer) r.theToDo = false;
            ProgressLoop = 0;
            ProgressUpdatesNeeded = 0;
            break;
        }
        TProgressBufferRec& r = ProgressBuffer[size_t(ProgressLoop)];
        bool applied = false;
        if (r.theToDo) {
            UpdateOneProfilesProgress(r);
            r.theToDo = false;
            --ProgressUpdatesNeeded;
            applied = true;
        }
        ++ProgressLoop;
        if (ProgressLoop >= ProgressBufferSize) ProgressLoop = 0;
        // The time is checked only after a record was applied, so each call that finds a waiting
        // record makes progress even with a very small budget.
        if (applied && (ProgressUpdatesNeeded <= 0 || clock.elapsed() >= IdleBudgetMs)) break;
        if (ProgressBufferSize <= start) start = 0;
        if (ProgressLoop == start) break;
    }
    FWindow.EndOverviewUpdate();
    return ProgressUpdatesNeeded == 0;
}

void TQarnScheduler::UpdateOneProfilesProgress(TProgressBufferRec& ProgressRec) {
    if (!ProgressCritFree) return;
    EnterProgressCrit();
    if (FWindow.ShowsSchedulerPage() && ProgressRec.thecurschedidx >= 0 &&
        ProgressRec.thecurschedidx + 1 < FGrid.RowCount()) {
        if (!ProgressRec.theProgressTextW.isEmpty())
            FGrid.SetCellText(3, ProgressRec.thecurschedidx + 1, ProgressRec.theProgressTextW);
        FGrid.SetCellText(4, ProgressRec.thecurschedidx + 1,
                          ProgressRec.theInfo.ShowCancel ? u"[b]Cancel"_s : QString());
    }
    if (FWindow.ShowsOverviewPage()) {
        TDateTime scheduled = 0;
        const int idx = ProgressRec.thecurschedidx;
        // The index was noted when the message came in, and the schedule may have changed since.
        // The name is compared so that another profile's next run is not shown; without a match
        // the time stays 0.
        if (idx >= 0 && size_t(idx) < FEngine->SchedProfiles.size() &&
            FEngine->SchedProfiles[size_t(idx)].schProfileNameUTF8 == ProgressRec.theInfo.ProfileNameUTF8)
            scheduled = FEngine->SchedProfiles[size_t(idx)].schNextRun;
        try {
            FWindow.ApplyOverviewProgress(ProgressRec, scheduled);
        } catch (...) {
            // One overview item that cannot be updated does not stop the others.
        }
    }
    FEngine->ProgressCrit.unlock();
}

// ---- The grid

void TQarnScheduler::UpdateGrid() {
    if (!FWindow.Exists() || FWindow.ShowsWizardPage()) return;
    const bool sched = FWindow.ShowsSchedulerPage();
    const bool overview = FWindow.ShowsOverviewPage();
    TdmScheduler& e = *FEngine;
    if (overview) FWindow.BeginOverviewUpdate();
    if (sched) {
        FGrid.SetUpdateState(true);
        FWindow.InitGridProfiles();
        // One row more than there are profiles, for the heading in row 0.
        FGrid.SetRowCount(int(e.SchedProfiles.size()) + 1);
    }
    // True only when a scheduler is wanted but not connected. The dates then stand in parentheses,
    // as planned times that nobody is acting on at present. Connected, or not wanted at all, gives
    // false.
    const bool off = !GetSchedulerConnected() && !SchedulerConnectionWanted() ? false : !GetSchedulerConnected();
    const bool debug = !qEnvironmentVariableIsEmpty("QUORVANTADEBUG");
    for (size_t i = 0; i < e.SchedProfiles.size(); ++i) {
        const TScheduledProfile& s = e.SchedProfiles[i];
        const int row = int(i) + 1;
        if (sched) {
            try {
                QString c0;
                // A time of 0 or less means that the next run has not been worked out yet. Special
                // dates are tested before ordinary ones, because they stand for a state and must
                // appear as words, not as a date.
                if (s.schNextRun <= 0) c0 = u"(to be updated)"_s;
                else if (IsSpecialScheduleDate(s.schNextRun)) c0 = NextRunText(off, false, true, s.schNextRun);
                else if (off) c0 = u"("_s + DateToStr(s.schNextRun) + QChar(1) + u' ' + TimeToStr(s.schNextRun) + u")"_s;
                else c0 = DateToStr(s.schNextRun) + QChar(1) + TimeToStr(s.schNextRun);
                FGrid.SetCellText(0, row, c0);
                const QString name = Utf8(s.schProfileNameUTF8);
                FGrid.SetCellText(1, row, debug ? QString::number(s.schLastRunID) + u": "_s + name : name);
                FGrid.SetCellText(2, row,
                                  u"L: "_s + Utf8(s.schLeftPathUTF8) + QChar(1) + u"R: "_s + Utf8(s.schRightPathUTF8));
                // While a profile runs, column 3 belongs to its progress text and is not
                // overwritten with the last result.
                if (!(s.schFlags & 1)) {
                    const QString result = Utf8(s.schLastRunResultUTF8);
                    const QString last = DateTimeToStr(s.schLastRun);
                    QString c3;
                    // A profile that never ran gets an empty cell. The date is put in front only
                    // when the result does not already contain it or a character 1, so it does not
                    // appear twice.
                    if (s.schLastRun != 0)
                        c3 = result.contains(QChar(1)) || result.contains(last) ? result : last + QChar(1) + result;
                    FGrid.SetCellText(3, row, c3);
                }
                FGrid.SetCellText(4, row, Page.iSeparateProcesses > 0 && (s.schFlags & 1) ? u"[b]Cancel"_s : QString());
            } catch (...) {
                // A row that cannot be filled leaves the others.
            }
        } else if (overview) {
            FWindow.UpdateProfileListItem(s);
        }
    }
    if (overview) FWindow.EndOverviewUpdate();
    if (sched) {
        FGrid.SetUpdateState(false);
        TSyncCommRecord* rec = SharedSyncCommRecord();
        if (rec && rec->NextRunNumber > 0 && rec->NextRunNumber < FGrid.RowCount()) Page.GridSelectedRow = rec->NextRunNumber;
    }
}

// Reads the grid rather than the schedule, so the log shows what the cells hold. Columns are cut
// or padded to 22, 30, 60 and 50 characters, and the character 1 that separates parts of a cell
// becomes a blank, which keeps the columns aligned.
void TQarnScheduler::LogProfileList() {
    const int level = TimerLogLevel.load();
    if (level == 0) return;
    const QString rule = u"\r\n"_s + QString(40, u'-') + u"\r\n"_s;
    QString text = rule + u"Scheduled Profiles At "_s + Stamp(Now());
    for (int row = 1; row < FGrid.RowCount(); ++row) {
        text += u"\r\n"_s + Fixed(FGrid.GetCellText(0, row), 22) + Fixed(FGrid.GetCellText(1, row), 30) + u"  "_s +
                Fixed(FGrid.GetCellText(2, row), 60) + u"  "_s + Fixed(FGrid.GetCellText(3, row), 50);
    }
    text.replace(QChar(1), u' ');
    TimerLog(text + rule, 1);
}

tSyncProfileRun* TQarnScheduler::CreateNewProfile() { return FWindow.CreateNewProfile(); }

void TQarnScheduler::UpdateProfileList(TDateTime RefTime, bool CanReloadSettings, bool CanStartMultiServer) {
    (void)CanReloadSettings;
    if (!FWindow.Exists()) return;
    FWindow.UpdateProfileList(RefTime, CanStartMultiServer);
    // Logged after the update, so that the new list is written.
    if (TimerLogLevel.load() >= 5) LogProfileList();
}

void TQarnScheduler::ResendStatusInfo() {
    // The notification senders of the window program are empty: nothing goes anywhere.
}

// ---- Profiles downloaded as XML

void TQarnScheduler::PerformXMLImport(bool CanUpdateGUI) {
    QByteArray user, password;
    QFile acc(QDir(ProgramFolder).filePath(u"user.acc"_s));
    if (acc.open(QIODevice::ReadOnly)) {
        // The first line is the user and the second the password; trimming also removes the
        // carriage return of Windows line ends. Without the file both stay empty.
        const QList<QByteArray> lines = acc.readAll().split('\n');
        if (lines.size() > 0) user = lines.at(0).trimmed();
        if (lines.size() > 1) password = lines.at(1).trimmed();
    }
    // The user name is also the file name: for the user "office" the address ends in
    // "/office.xml".
    const QString url = FEngine->XMLURL + u'/' + QString::fromLocal8Bit(user) + u".xml"_s;
    TAnsiStringList list;
    bool ok = false;
    try {
        ok = XMLDownloader && XMLDownloader(url, &list, QString::fromLocal8Bit(user), QString::fromLocal8Bit(password));
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        QByteArray text = list.Text();
        // Commands that come from an unauthenticated source must never run here: over plain
        // HTTP the before and after commands and the external copying tool of every profile are
        // dropped before it is stored.
        if (!url.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
            QStringList names;
            text = StripProfileCommandsFromXML(text, names);
            for (const QString& n : names)
                TimerLog(Stamp(Now()) + u" XML import over unencrypted HTTP: before and after commands and external copying tool of profile \""_s +
                             n + u"\" removed"_s,
                         1);
            // StripProfileCommandsFromXML returns an empty text when it could not reproduce the
            // other settings exactly. That refuses the whole import, not just the profile
            // concerned.
            if (text.isEmpty()) {
                TimerLog(Stamp(Now()) + u" XML import over unencrypted HTTP refused: the profiles could not be read"_s, 1);
                ok = false;
            }
        }
        if (ok) FWindow.ImportIni(text, CanUpdateGUI);
    }
    // Set after failures too, so it holds the time of the last attempt, not of the last success.
    FEngine->LastXMLImport = Now();
}
