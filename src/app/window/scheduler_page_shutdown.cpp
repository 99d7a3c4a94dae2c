/*
 * Decides what happens to shut-down and start-up profiles at the ends of a session, and runs them.
 * An announced shutdown goes through QueryEndSession; a Yes there only sets flags and starts the
 * window's autostart timer, and RunShutdownProfiles later does the work and gives up the
 * inhibitor. Both run lists go through runOne. InRunShutdownProfiles, ShutDownProcessed and the
 * program-wide ShuttingDown flag together decide whether a further announcement asks again and
 * whether the inhibitor is wanted. The stored LastShutdownHandled stamp carries the same knowledge
 * between instances.
 */
#include "app/window/scheduler_page_shutdown.h"

#include "app/app_profile.h"
#include "app/qarn_scheduler.h"
#include "app/sync_main.h"
#include "app/window/main_window.h"
#include "app/window/profile_management.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "platform/end_session_source.h"
#include "platform/pipe_client.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_pipe_client.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A TDateTime counts days, and a day has 86400 seconds, so 1/8640 of it is ten seconds.
constexpr TDateTime kSchedulerPageShutdownTenSeconds = 1.0 / 8640;
const QString kWhy = u"Need to run profiles."_s;

}  // namespace

void TEndSessionHandler::SetInRunShutdownProfiles(bool Value) {
    InRunShutdownProfiles = Value;
    AppState().InRunShutdownProfiles = Value;
}

TEndSessionHandler::TEndSessionHandler(TFSyncMainWindow& Window, TQarnScheduler& Scheduler, IEndSessionSource* Source)
    : FWindow(Window), FScheduler(Scheduler), FSource(Source) {
    ShutdownLiveTimer = new QTimer(this);
    ShutdownLiveTimer->setInterval(1000);
    QObject::connect(ShutdownLiveTimer, &QTimer::timeout, this, [this] { ShutdownLiveTimerTimer(); });
    // The callback captures this while the source belongs to someone else, so the destructor has
    // to take it out again.
    if (FSource) FSource->OnPrepareForShutdown = [this](bool Starting) { PrepareForShutdown(Starting); };
}

TEndSessionHandler::~TEndSessionHandler() {
    if (FSource) {
        FSource->OnPrepareForShutdown = nullptr;
        FSource->ReleaseDelayInhibitor();
    }
}

// May be called repeatedly: once the lock is held, it returns true without a second attempt or log
// line.
bool TEndSessionHandler::TryToCreateCoordinationPipe() {
    if (CoordinationLock.Held()) return true;
    FWindow.Main.CP(u"Trying to create Coordination Pipe"_s);
    const bool ok = CoordinationLock.TryTake();
    FWindow.Main.CP(ok ? u" Coordination Pipe OK"_s : u" Coordination Pipe not OK"_s);
    return ok;
}

bool TEndSessionHandler::WeNeedToHandleShutdown() {
    FWindow.Main.CP(u"WeNeedToHandleShutdown?"_s);
    const bool yes = TryToCreateCoordinationPipe();
    FWindow.Main.CP(yes ? u"Yes."_s : u"No."_s);
    return yes;
}

void TEndSessionHandler::UpdateInhibitor() {
    // Shut-down profiles that are due or running keep the inhibitor until they have run.
    if (!FSource || InRunShutdownProfiles) return;
    // Each condition alone is enough to give the inhibitor up, so call this again after the lock,
    // the profile list or one of the flags has changed. With the lock held and two profiles listed
    // it is taken; once ShutDownProcessed is set, the next call releases it.
    const bool want = CoordinationLock.Held() && !FWindow.Main.ForShutDownProfiles.isEmpty() && !ShutDownProcessed &&
                      !InRunShutdownProfiles && !AppState().ShuttingDown.load();
    if (want) FSource->TakeDelayInhibitor(kWhy);
    else FSource->ReleaseDelayInhibitor();
}

void TEndSessionHandler::StampLastShutdownHandled(TDateTime When) {
    TAnsiRegistry reg;
    if (!reg.OpenKey(SettingsRegKey().toLocal8Bit(), true)) return;
    // Eight decimals of a day resolve to 0.864 milliseconds, far finer than the ten-second
    // comparison needs. The number is written in the default locale's format, and
    // LastShutdownHandled must parse it with the same one.
    reg.WriteString("LastShutdownHandled", QLocale().toString(double(When), 'f', 8).toLatin1());
    reg.CloseKey();
}

TDateTime TEndSessionHandler::LastShutdownHandled() {
    TAnsiRegistry reg;
    if (!reg.OpenKeyReadOnly(SettingsRegKey().toLocal8Bit())) return 0;
    bool ok = false;
    const double v = QLocale().toDouble(QString::fromLatin1(reg.ReadString("LastShutdownHandled")), &ok);
    reg.CloseKey();
    // A missing key or unreadable text yields 0, a date so far back that QueryEndSession does not
    // take it for a recent stamp.
    return ok ? v : 0;
}

// Besides the timer, QueryEndSession calls this directly, because the timer's first tick comes
// only a second after its start.
void TEndSessionHandler::ShutdownLiveTimerTimer() {
    const TDateTime now = ScheduleNow();
    StampLastShutdownHandled(now);
    FWindow.Main.CP(u"Writing Now: "_s + QString::number(now, 'f', 8));
}

void TEndSessionHandler::PrepareForShutdown(bool Starting) {
    if (!Starting) {
        // The shutdown was called off: profiles still to run hold the delay again.
        UpdateInhibitor();
        return;
    }
    // logind's delay cannot refuse the shutdown: it goes on once the inhibitor is gone, which the
    // runs release at their end.
    QueryEndSession(false);
    // After a Yes the flag is already set and the inhibitor stays until RunShutdownProfiles ends.
    // With any other outcome, even a cancelled question, it is released here, since nothing is
    // left to wait for.
    if (FSource && !InRunShutdownProfiles) FSource->ReleaseDelayInhibitor();
}

bool TEndSessionHandler::QueryEndSession(bool LogOff) {
    TFSyncMain& m = FWindow.Main;
    const auto allow = [this](const char* Why) {
        FWindow.Main.CP(QString::fromLatin1(Why));
        return true;
    };
    // Nothing to run, an end already under way, or another instance in charge: the end is allowed
    // before ItsJustALogOff or any other state is touched.
    if (m.ForShutDownProfiles.isEmpty() || AppState().ShuttingDown.load() || !CoordinationLock.Held())
        return allow("WMQueryEndSession OK 1");
    ItsJustALogOff = LogOff;
    if (InRunShutdownProfiles) {
        m.CP(u"WMQueryEndSession not OK:"_s);
        return false;
    }
    if (ShutDownProcessed) return allow("WMQueryEndSession OK 1");
    const TDateTime now = ScheduleNow();
    // Guards against repeated announcements within this instance: after a query at 12:00:00, one
    // at 12:00:06 passes without a question. The stamp test below does the same across instances
    // sharing the settings key.
    if (now - LastWMQuery < kSchedulerPageShutdownTenSeconds) return allow("WMQueryEndSession OK 2");
    LastWMQuery = now;
    if (now - LastShutdownHandled() < kSchedulerPageShutdownTenSeconds) return allow("WMQueryEndSession OK 3");

    // The first stamp is written before the question opens, so that another instance asked at the
    // same moment already finds it fresh.
    ShutdownLiveTimerTimer();
    ShutdownLiveTimer->start();
    m.MakeProgramVisible(false);
    // Read before the question, which pauses the scheduler's timer; the Yes branch needs to know
    // whether it ran beforehand.
    const bool timerWasOn = FScheduler.Engine().FThisSchedulerRunning;
    const QString msg = FWindow.ApplicationTitle() + u" would like to run some profiles\r\n"_s +
                        (LogOff ? u"which are configured to run upon log off.\r\n\r\n"_s
                                : u"which are configured to run upon shutdown.\r\n\r\n"_s) +
                        u"Start these now?"_s;
    // Dialogs may be suppressed program-wide; the question has to appear regardless, so the switch
    // is turned off for its duration and then put back.
    const bool savedNoDialogs = NoDialogs.exchange(false);
    // The scheduler's timer rests while the question is open and goes on afterwards when it ran.
    const int answer = FScheduler.Engine().AskQuestion(msg, true, true, QString(), 0, stNone, 4);
    NoDialogs = savedNoDialogs;
    if (answer == 1) {
        // The window's autostart timer runs them a second from now; the end waits for them.
        FWindow.DoRunShutdownProfiles = true;
        // Set now and not when the runs begin: during the second in between, UpdateInhibitor must
        // leave the inhibitor alone and a further query must be refused. The live timer also keeps
        // stamping until RunShutdownProfiles stops it.
        SetInRunShutdownProfiles(true);
        FWindow.AutostartTimer->start(1000);
        if (timerWasOn && FWindow.PageControl1->currentWidget() == FWindow.tsScheduler)
            FScheduler.Engine().StopScheduler(QString(), true);
        m.CP(u"WMQueryEndSession: 0  A"_s);
        return false;
    }
    FWindow.DoRunShutdownProfiles = false;
    SetInRunShutdownProfiles(false);
    ShutdownLiveTimer->stop();
    // 1 is Yes and was handled above; a negative answer is a cancel and refuses the end; whatever
    // remains counts as No and allows it.
    if (answer < 0) {
        m.CP(u"WMQueryEndSession: 0  B"_s);
        return false;
    }
    return allow("Shutdown can continue");
}

// Runs one profile in this process and logs the outcome in RunLog. UserAborted is written only
// after an actual run; a profile that is not run leaves the previous value, so an abort before it
// still makes the caller ask about the next one.
bool TEndSessionHandler::runOne(const QString& Name, bool Shutdown, bool& UserAborted) {
    TFSyncMain& m = FWindow.Main;
    std::unique_ptr<tProfile> profile = m.NewProfile(Name);
    TDateTime nextAllowed = ScheduleNow();
    // The order matters: Disabled and TimeWindow mean something only once the profile exists and
    // has been read.
    if (!profile || !profile->ReadFromRegistry(false, true) || profile->Disabled ||
        (profile->TimeWindow.Enabled &&
         !tSyncProfileBase::TimeWindowAllows(profile->TimeWindow, nextAllowed, true, false, ScheduleNow()))) {
        m.CP(u"Shutdown profile not run: "_s + Name);
        RunLog << u"not run: "_s + Name;
        return true;
    }
    TSyncCommRecord* rec = SharedSyncCommRecord();
    // A shut-down run is announced through the scheduler's state notifications, a start-up run
    // through the engine's CurrentlyRunningProfile. The shared record may be absent, hence the
    // checks on rec.
    if (Shutdown) {
        FScheduler.NotifySchedulerSensitiveState(true);
        FScheduler.NotifySchedulerStateUTF8(true, tsaRunningProfile, QByteArray(), Name.toUtf8());
        if (rec) rec->TimerIsRunningProfileUTF8 = rec->NextProfileNameUTF8 = Name.toUtf8();
    } else {
        FScheduler.Engine().CurrentlyRunningProfile = profile.get();
        if (rec) rec->TimerIsRunningProfileUTF8 = Name.toUtf8();
    }
    bool ok = false;
    // An exception from the run is turned into a failed result with its own report, so the list
    // goes on with the next profile. Only exceptions from outside this block reach the caller and
    // end the list.
    try {
        ok = profile->Run(true, false, true, false, m.NextGUIRunID());
    } catch (const std::exception& E) {
        profile->WellRun = wrNo;
        profile->LastRunReport = u"Error"_s + u": "_s + QString::fromUtf8(E.what());
        profile->CheckIfNotificationsNeedToBeSent(true);
        m.CP(u"EXCEPTION "_s + profile->LastRunReport);
    }
    if (!Shutdown) {
        // The engine holds a plain pointer to a profile that this function owns, so it must be
        // cleared before the profile is destroyed on return.
        FScheduler.Engine().CurrentlyRunningProfile = nullptr;
        if (rec) rec->TimerIsRunningProfileUTF8.clear();
    }
    // The run's outcome is stored with the profile; the editor holding it shows it so.
    profile->SaveToRegistry();
    if (Name == m.CurrentProfileName && FWindow.Profiles) FWindow.Profiles->ShowCurrentProfile(Name);
    UserAborted = profile->UserHasClickedSkipOrAbort;
    RunLog << (ok ? u"ran: "_s : u"failed: "_s) + Name;
    return true;
}

void TEndSessionHandler::RunShutdownProfiles() {
    TFSyncMain& m = FWindow.Main;
    m.CP(u"TFSyncMainCommon.RunShutdownProfiles"_s);
    FWindow.DoRunShutdownProfiles = false;
    SetInRunShutdownProfiles(true);
    m.DisableMenu();
    // Set when the list ends early, by a declined question or an exception. A profile that merely
    // ran badly does not set it.
    bool failed = false;
    bool aborted = false;
    FWindow.setEnabled(false);
    try {
        for (const QString& name : m.ForShutDownProfiles) {
            m.CP(u"About to run "_s + name);
            // After an abort the next profile needs a fresh Yes. If the program is already
            // shutting down there is no question and the list ends. Each run overwrites aborted,
            // so one completed without an abort lets the following ones proceed unasked.
            if (aborted && (AppState().ShuttingDown.load() ||
                            AskQ(u"Run the next selected profile ("_s + name + u")"_s, true, false, 30) != 1)) {
                failed = true;
                break;
            }
            runOne(name, true, aborted);
        }
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
        failed = true;
    }
    FWindow.setEnabled(true);
    m.CP(u"TFSyncMainCommon.RunShutdownProfiles DONE"_s);
    // Marks the list as done, so that later queries are allowed without a question and
    // UpdateInhibitor no longer wants the delay.
    if (!failed) ShutDownProcessed = true;
    m.EnableMenu();
    ShutdownLiveTimer->stop();
    SetInRunShutdownProfiles(false);
    AppState().ShuttingDown = true;
    // Comes last because logind proceeds as soon as the inhibitor is gone; stamping has stopped
    // and the flags are final by then.
    if (FSource) FSource->ReleaseDelayInhibitor();
}

// Decides for each profile anew whether to hand it over or run it here, so a scheduler that
// connects or drops out midway affects only the remaining ones.
void TEndSessionHandler::RunStartupProfiles() {
    TFSyncMain& m = FWindow.Main;
    bool aborted = false;
    FWindow.setEnabled(false);
    try {
        for (const QString& name : m.ForStartupProfiles) {
            if (aborted && AskQ(u"Run the next selected profile ("_s + name + u")"_s, true, false, 30) != 1) break;
            TdmSyncPipeClient* client = dmSyncPipeClient();
            TSyncCommRecord* rec = SharedSyncCommRecord();
            if (client && rec && client->Pipe1().Connected()) {
                // A connected scheduler runs it, in this user's environment.
                SharedRecordBusy = true;
                std::unique_ptr<tProfile> profile = m.NewProfile(name);
                // A profile that cannot be read is handed over with no delay.
                const int delay = profile && profile->ReadFromRegistry(false, false) ? profile->RandomDelay : 0;
                const TDateTime now = ScheduleNow();
                // RandomDelay is in minutes, and bounded(delay) draws a whole number from 0 to
                // delay - 1. A delay of 10 that draws 7 adds 7 / 1440 of a day, seven minutes.
                rec->NextProfileStartsAt =
                    delay < 1 ? now : now + QRandomGenerator::global()->bounded(delay) / (24.0 * 60);
                rec->ProfileToRunUTF8 = name.toUtf8();
                // These text fields serve as carriers for the user's environment here, whatever
                // their names say. The whole record must be filled before QarnCommand sends the
                // request that refers to it.
                rec->progressTextUTF8 = qgetenv("USER");
                rec->updatedProfileUTF8 = qgetenv("HOME");
                rec->LastRunReportUTF8 = qgetenv("XDG_DATA_HOME");
                rec->NotifystatustxtUTF8 = qgetenv("XDG_CONFIG_HOME");
                const QString ini = SettingsIniPath();
                rec->NotifyhinttxtUTF8 = ini == SettingsRegistryMark ? QByteArray() : ini.toUtf8();
                QarnCommand(msgRunUserProfile, false, 0, false);
                SharedRecordBusy = false;
                RunLog << u"handed over: "_s + name;
                continue;
            }
            runOne(name, false, aborted);
        }
    } catch (const std::exception& E) {
        ESCWarning(QString::fromUtf8(E.what()), false);
    }
    FWindow.setEnabled(true);
    m.EnableMenu();
}

void TEndSessionHandler::InteractiveShutdown() {
    // A second request that arrives while the question is still open is dropped.
    if (InInteractiveShutdown) return;
    InInteractiveShutdown = true;
    TFSyncMain& m = FWindow.Main;
    m.MakeProgramVisible(false);
    const bool savedNoDialogs = NoDialogs.exchange(false);
    m.CP(u"QSHUT:"_s + QString::number(m.iShutdownWait));
    const QString msg =
        ItsJustALogOff
            ? u"This computer is about to log off the user!\r\n\r\nTo log off now, click Yes.\r\nTo cancel logging off, click No.\r\n\r\nProceed with log-off?"_s
            : u"This computer is about to shut down and turn off!!\r\n\r\nTo shut down now, click Yes.\r\nTo cancel shutting down, click No.\r\n\r\nProceed with shutdown?"_s;
    if (AskQ(msg, true, false, m.iShutdownWait) == 1) {
        // Set before the request, so that the announcement it brings about passes
        // QueryEndSession's first test without another question. The stamp does the same for other
        // instances during the next ten seconds.
        AppState().ShuttingDown = true;
        StampLastShutdownHandled(ScheduleNow());
        if (ItsJustALogOff) {
            if (!FSource || !FSource->TerminateSession()) ESCWarning(u"Unable to log off the user."_s, false);
        } else if (!FSource || !FSource->PowerOff()) {
            ESCWarning(u"Unable to shut down the computer."_s, false);
        }
    }
    NoDialogs = savedNoDialogs;
    InInteractiveShutdown = false;
}

QStringList TEndSessionHandler::DetermineRealtimeFolders(const QStringList& Folders) {
    const auto inside = [](QString Inner, QString Outer) {
        // Only the copies are normalised; the folders that stay in the list keep their own
        // spelling.
        Inner.replace(u'\\', u'/');
        Outer.replace(u'\\', u'/');
        // The closing slash makes the comparison stop at folder borders: "/a/b" lies inside "/a",
        // but "/ab" does not.
        if (!Outer.endsWith(u'/')) Outer += u'/';
        return Inner.startsWith(Outer) || Inner + u'/' == Outer;
    };
    QStringList list = Folders;
    bool changed = true;
    // Removing an entry shifts the indexes, so the search starts over after each removal and ends
    // with a pass that finds none. Of two equal folders the earlier goes and the later stays,
    // because i != j protects an entry from itself.
    while (changed) {
        changed = false;
        for (qsizetype i = 0; i < list.size() && !changed; ++i)
            for (qsizetype j = 0; j < list.size() && !changed; ++j)
                if (i != j && inside(list[i], list[j])) {
                    list.removeAt(i);
                    changed = true;
                }
    }
    return list;
}

void TEndSessionHandler::DetermineRealtimeFolders(TFSyncMain& Main) {
    QStringList& folders = Main.RealtimeFolders;
    if (Main.GlobalSettings & 32) folders.clear();
    else folders = DetermineRealtimeFolders(folders);
}

void TEndSessionHandler::DetermineRealtimeFolders() { DetermineRealtimeFolders(FWindow.Main); }

bool TEndSessionHandler::SchedulerRestarting() {
    const QString stored = ReadSetting(u"LastAutoRestart"_s, u"Main"_s).trimmed();
    bool ok = false;
    double when = QLocale().toDouble(stored, &ok);
    // Text that the locale's format does not accept gets a second try with a decimal point; if
    // that fails too, 0 puts the restart far in the past.
    if (!ok) when = stored.toDouble(&ok);
    if (!ok) when = 0;
    return ScheduleNow() - when < 20.0 / 86400;
}
