/*
 * Drives scheduled profiles from a timer on the GUI thread. Each tick runs a pass, which picks the
 * earliest entry of SchedProfiles and, while one is due, runs it in place or hands it to the job
 * starter, then works out its next time. NextRunOK says whether the chosen NextRunAt and NextRunNo
 * still hold; code that changes entries clears it to force a new choice. The timer is off during a
 * pass and is switched on again at its end, also after an exception. Entries are guarded by
 * SchedLocker, monitors by MonitorsCrit.
 */
#include "scheduler/scheduler_engine.h"

#include "copy/speed_limiter.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/date_format.h"
#include "foundation/message_helpers.h"
#include "foundation/multi_com.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/schedule.h"
#include "run/scheduler_question.h"
#include "foundation/ini_file.h"
#include "run/sync_profile_run.h"
#include "scheduler/sync_comm.h"
#include "scheduler/scheduler_hub_peer.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

// TDateTime counts days, so durations are fractions of a day: 30 * kEngineOneSecond is 30/86400.
constexpr TDateTime kEngineOneSecond = 1.0 / 86400.0;
constexpr TDateTime kEngineOneMinute = 1.0 / 1440.0;
constexpr TDateTime kOneHour = 1.0 / 24.0;
// A far-away start value for the search of the earliest entry.
constexpr TDateTime kFarAway = 2147483647.0;

// Atomic because run threads also ask for the scheduler, while it is set and cleared by the
// constructor and destructor.
std::atomic<TdmScheduler*> gScheduler{nullptr};

bool ShuttingDown() { return AppState().ShuttingDown.load(); }

QString TimeText(TDateTime t) { return DateTimeToStr(t); }

// Where an exception was caught: the place a report names instead of a machine address.
QString AddressText(const void* where) {
    // Pads to at least eight hex digits: 0x1a2b becomes 0x00001a2b. Longer addresses are not cut,
    // and null gives 0x00000000.
    return u"0x"_s + QString::number(reinterpret_cast<quintptr>(where), 16).rightJustified(8, u'0');
}

// std::exception is polymorphic, so typeid on the object names the class that was thrown, in the
// compiler's own spelling. Null stands for something thrown that is not a std::exception.
QString ClassName(const std::exception* E) { return E ? QString::fromLatin1(typeid(*E).name()) : u"Exception"_s; }

QString MessageOf(const std::exception* E) { return E ? QString::fromUtf8(E->what()) : u"Unknown exception"_s; }

// Sets a flag for the time of a scope.
struct TFlagHold {
    bool& Flag;
    explicit TFlagHold(bool& F) : Flag(F) { Flag = true; }
    // Clears the flag on an exception too. It does not restore an earlier value, so holds on the
    // same flag must not be nested.
    ~TFlagHold() { Flag = false; }
};

}  // namespace

TdmScheduler* CurrentScheduler() { return gScheduler.load(); }

// After the server start, an enquiry goes out through the hub if there is one.
void ISchedulerHost::StartMultiComServer(bool ForceServer) {
    ::StartMultiComServer(ForceServer, false);
    if (TdmMultiCom* hub = dmMultiCom())
        hub->SendCommandUTF8(mcEnquiry, QByteArray(), QByteArray(), false, 0, false, 0, false, -1, 0, false, 0);
}

bool ISchedulerHost::WriteRealtimeStatusLog(TCriticalSection& MonitorsCrit, ISchedulerMonitors* Monitors) {
    return LogRealtimeStatus(MonitorsCrit, [Monitors] { return Monitors ? Monitors->MonitorStatusList() : QList<TMonitorStatus>(); });
}

// What one pass knows about the due entry. RunPass fills in the index, name and reference time,
// HandleDueProfile the rest, and CalculateTheNextTimeAndSaveProfile reads the outcome from it.
struct TdmScheduler::TDueState {
    // Zero-based index into SchedProfiles; the grid row is one higher because row 0 is not an
    // entry.
    int Index = -1;
    QString Name;
    // Stays empty when a monitor has reported changes and no complete run is needed: the job is
    // then started by name alone.
    std::unique_ptr<tSyncProfileRun> P;
    bool ReadOK = false;
    bool RunMode = true;
    // Set once the next time has been worked out, so that the end of HandleDueProfile does not do
    // it again.
    bool Rescheduled = false;
    // The profile was due but not started; it gets a short delay instead of its next regular time.
    bool PostponedForCapacity = false;
    bool StartedThisPass = false;
    // The time the entry was due, 0 when it went back to waiting. RunPass continues with it as
    // reference time.
    TDateTime DueTime = 0;
    TDateTime RefTime = 0;
    ISchedulerMonitor* M = nullptr;
};

// Grid, Jobs and Monitors may be null, and the methods test for that before use. Several callbacks
// registered here capture this, so whatever is registered must be taken back in the destructor.
TdmScheduler::TdmScheduler(ISchedulerHost& Host, TColumnStore* Grid, ISchedulerJobs* Jobs,
                           ISchedulerMonitors* Monitors)
    : FProfilesGrid(Grid), FHost(Host), FJobs(Jobs), FMonitors(Monitors) {
    CreatedTime = Now();
    SchedLocker.Init();
    // The process's bandwidth coordinator lives with its scheduler: started here, finished when the
    // scheduler goes.
    SpeedLimiter().Init();
    ListenToSyncComm = false;
    InitialWaitSeconds = 0;
    MonitorThreadAlwaysValid = false;
    // A QTimer needs a running Qt application. Without one only the timer's state is kept, and
    // ticks must come from a direct call of Timer1Timer.
    if (QCoreApplication::instance()) {
        FQtTimer = std::make_unique<QTimer>();
        FQtTimer->setInterval(FTimerInterval);
        QObject::connect(FQtTimer.get(), &QTimer::timeout, [this] { Timer1Timer(); });
    }
    gScheduler.store(this);
    // The status log is written only while a scheduler exists, into its host's log folder.
    SetRealtimeStatusLogFolder([this] { return FHost.MainWindowExists() ? FHost.LogPath() : QString(); });
    FHubPeer = std::make_unique<TSchedulerHubPeer>(*this, FJobs);
    if (TdmMultiCom* hub = dmMultiCom()) hub->SetSchedulerPeer(FHubPeer.get());
    SetSchedulerQuestion([this](const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int SkipID,
                                tSkipTypes SkipType) {
        return AskQuestion(Msg, DefaultYes, CanCancel, Title, SkipID, SkipType);
    });
}

// The callbacks that capture this are withdrawn first, then the timer is stopped, so nothing calls
// into the object while the host frees its things. The speed limiter leaves the hub before it is
// shut down.
TdmScheduler::~TdmScheduler() {
    SetSchedulerQuestion(TSchedulerQuestion());
    SetRealtimeStatusLogFolder(nullptr);
    TdmScheduler* self = this;
    // Clears the global pointer only if it still names this object, so a scheduler created later
    // stays registered.
    gScheduler.compare_exchange_strong(self, nullptr);
    if (FQtTimer) FQtTimer->stop();
    if (TdmMultiCom* hub = dmMultiCom()) hub->SetSchedulerPeer(nullptr);
    try {
        FHost.FreeStuff();
    } catch (...) {
    }
    if (TdmMultiCom* hub = dmMultiCom()) hub->SetBandwidthPeer(nullptr);
    SpeedLimiter().Done();
    SchedLocker.Done();
}

TDateTime TdmScheduler::Now() const { return ScheduleNow(); }

// FTimerEnabled and FTimerInterval are kept even without a Qt timer, because the rest of the class
// reads the state from them.
void TdmScheduler::SetTimer(bool Enabled, int Interval) {
    FTimerEnabled = Enabled;
    FTimerInterval = Interval;
    if (!FQtTimer) return;
    FQtTimer->setInterval(Interval);
    if (Enabled && !FQtTimer->isActive()) FQtTimer->start();
    if (!Enabled && FQtTimer->isActive()) FQtTimer->stop();
}

void TdmScheduler::SetGridCell(int Col, int Row, const QString& Text) {
    // A missing grid or a column beyond its width is ignored, so callers need no test of their
    // own.
    if (FProfilesGrid && Col < FProfilesGrid->ColCount()) FProfilesGrid->SetCellText(Col, Row, Text);
}

QString TdmScheduler::GridCell(int Col, int Row) const {
    return FProfilesGrid ? FProfilesGrid->GetCellText(Col, Row) : QString();
}

// 0 means not scheduled and gives an empty cell. Special dates are markers and must be caught
// before the formatting, which would print them as a meaningless date.
QString TdmScheduler::NextRunCellText(TDateTime When) {
    if (When == 0) return QString();
    if (IsSpecialScheduleDate(When)) return NextRunText(false, false, true, When);
    return DateToStr(When) + QChar(1) + TimeToStr(When);
}

QString TdmScheduler::UsingConfigText(bool WithPrefix) {
    QString text = WithPrefix ? u"Scheduler is running. "_s : QString();
    const QString ini = SettingsIniPath();
    if (ini.isEmpty() || ini == SettingsRegistryMark) return text + u"Using this user's settings store (~/.config/quorvanta)"_s;
    text += u"Using config file"_s + u' ' + ini;
    if (!ConfigWritable.load()) text += u": WARNING: config file is READ-ONLY"_s;
    return text;
}

// ---- Small operations

bool TdmScheduler::CP(const QString& CPText) {
    FHost.CP(CPText);
    return true;
}

bool TdmScheduler::CPMain(const QString& MainText) {
    FHost.CPMain(MainText);
    return true;
}

bool TdmScheduler::CPError(const QString& Address, const QString& Msg) {
    FHost.CPError(Address, Msg);
    return true;
}

// The comparison is byte for byte, so upper and lower case differ; -1 when there is no such entry.
int TdmScheduler::FindSchedProfileUTF8(const QByteArray& Name) {
    for (size_t i = 0; i < SchedProfiles.size(); ++i)
        if (SchedProfiles[i].schProfileNameUTF8 == Name) return static_cast<int>(i);
    return -1;
}

int TdmScheduler::FindSchedProfileW(const QString& Name) { return FindSchedProfileUTF8(Name.toUtf8()); }

// When reading fails, newProfile still points to the created object. The caller must take
// ownership of it whatever the result, as the callers here do with a unique_ptr before they look
// at the answer.
bool TdmScheduler::CreateOneProfileW(const QString& whichOne, tSyncProfileRun*& newProfile) {
    newProfile = FHost.CreateNewProfile();
    if (!newProfile) return false;
    newProfile->Name = whichOne;
    return newProfile->ReadFromRegistry(false, false);
}

int TdmScheduler::AskQuestion(const QString& Msg, bool DefaultYes, bool CanCancel, const QString& Title, int SkipID,
                              tSkipTypes SkipType, int TimeOut) {
    // A run thread's question is marshalled to the GUI thread by the question routine; the timer
    // belongs to the GUI thread and is left alone.
    if (!IsGuiThread) return AskQ(Msg, DefaultYes, CanCancel, SkipType, SkipID, TimeOut, Title);
    // A dialog lets events through, so ticks would arrive while the question is open. The timer is
    // paused for that time and restored on both ways out, but only if it was on before.
    const bool wasEnabled = FTimerEnabled;
    if (wasEnabled) SetTimer(false, FTimerInterval);
    int answer;
    try {
        answer = AskQ(Msg, DefaultYes, CanCancel, SkipType, SkipID, TimeOut, Title);
    } catch (...) {
        if (wasEnabled) SetTimer(true, FTimerInterval);
        throw;
    }
    if (wasEnabled) SetTimer(true, FTimerInterval);
    return answer;
}

void TdmScheduler::Warning(const QString& Msg) {
    const bool wasEnabled = FTimerEnabled;
    if (wasEnabled) SetTimer(false, FTimerInterval);
    ESCWarning(Msg, false);
    if (wasEnabled) SetTimer(true, FTimerInterval);
}

void TdmScheduler::ProfileAction(int schedidx) {
    // The index may come from an older state of the list, so it is checked against the current
    // size.
    if (schedidx < 0 || schedidx >= static_cast<int>(SchedProfiles.size())) return;
    if (FProfilesGrid && FProfilesGrid->ColCount() > 4) SetGridCell(4, schedidx + 1, QString());
    if (FJobs) FJobs->CancelParallelProfileW(QString::fromUtf8(SchedProfiles[schedidx].schProfileNameUTF8));
}

// The user's folders are kept for the coming run. The schUserEnvVars mark lasts for one start in
// place: RunOneProfile moves it to the profile and clears it. An unknown name still causes a new
// choice and a new sending of the list.
void TdmScheduler::RunUserProfile(TDateTime when, const QString& Name, const QString& UserName,
                                  const QString& UserProfile, const QString& LocalAppData, const QString& AppData,
                                  const QString& INIFileName) {
    (void)INIFileName;
    _UserName = UserName;
    _UserProfile = UserProfile;
    _LocalAppData = LocalAppData;
    _AppData = AppData;
    const int i = FindSchedProfileW(Name);
    if (i >= 0) {
        SchedLocker.EnterArrayStable();
        SchedLocker.EnterElementLock(i);
        SchedProfiles[i].schNextRun = when;
        SchedProfiles[i].schUserEnvVars = true;
        SchedLocker.LeaveElementLock(i);
        SchedLocker.LeaveArrayStable();
        SetGridCell(0, i + 1, NextRunCellText(when));
    }
    NeedToSendScheduledProfiles = true;
    NextRunOK = false;
}

int TdmScheduler::AddManuallyRunningProfile(tSyncProfileBase* newProfile) {
    TScheduledProfile e;
    e.schProfileNameUTF8 = CutUTF8(newProfile->Name.toUtf8(), 255);
    e.schLeftPathUTF8 = CutUTF8(PathForLog(newProfile->StoredLeftPath, true).toUtf8(), 255);
    e.schRightPathUTF8 = CutUTF8(PathForLog(newProfile->StoredRightPath, true).toUtf8(), 255);
    e.schLastRun = newProfile->LastRun;
    // The same bit that RunOneProfile sets while a profile runs in place, so the new entry shows
    // as running.
    e.schFlags = 1;
    if (newProfile->LastRunReport != u"Running"_s) e.schLastRunResultUTF8 = CutUTF8(newProfile->LastRunReport.toUtf8(), 251);
    // push_back may move the whole array, so it needs the resize lock; the entry is filled in
    // before, which keeps the locked time short.
    SchedLocker.LockForResize();
    SchedProfiles.push_back(e);
    const int index = static_cast<int>(SchedProfiles.size()) - 1;
    SchedLocker.ResizeAndUnlock(static_cast<int32_t>(SchedProfiles.size()));
    return index;
}

// Zeroing the times takes the entry out of the choice, which skips entries at 0, until the reload
// of the list gives it a new time. The name is cleared at the end because RunPass takes a
// non-empty name as an update still to be handled.
void TdmScheduler::HandleUpdatedProfile() {
    TSyncCommRecord* record = SharedSyncCommRecord();
    if (!record) return;
    const int i = FindSchedProfileUTF8(record->updatedProfileUTF8);
    if (i >= 0) {
        NextRunOK = false;
        SchedLocker.EnterArrayStable();
        SchedLocker.EnterElementLock(i);
        TScheduledProfile& e = SchedProfiles[i];
        e.schNextRun = e.schOrigNextRun = e.schMinimumNextRun = e.schMinimumInterval = 0;
        SchedLocker.LeaveElementLock(i);
        SchedLocker.LeaveArrayStable();
    }
    CommandQueue |= CommandReloadProfileList;
    record->updatedProfileUTF8.clear();
    // Another process changed the file this process keeps in memory.
    if (std::dynamic_pointer_cast<TZQMemIniFile>(ZQUseIniWrite.load())) tSyncProfileBase::ReloadMemIniIfNeeded();
}

// Does nothing when no file is named or the named one is already in use, so it can be called on
// each reload.
void TdmScheduler::SchedulerCheckINIPath() {
    TSyncCommRecord* record = SharedSyncCommRecord();
    if (!record || record->INIFileUTF8.isEmpty()) return;
    const QString path = QString::fromUtf8(record->INIFileUTF8);
    if (path == SettingsRegistryMark || path == SettingsIniPath()) return;
    // The write store, the read store and the path are all switched before the host reads its
    // configuration, so that everything comes from the new file.
    auto ini = std::make_shared<TZQMemIniFile>(path);
    ZQUseIniWrite.store(ini);
    ZQUseIniRead = ini;
    SetSettingsIniPath(path);
    WriteSetting(u"Preferences"_s, path, SettingsRegistryMark, true, false, 0, true);
    FHost.ReadConfiguration();
}

// ---- Start, stop, stop for today

void TdmScheduler::StartScheduler(TDateTime DefInactiveUntil) {
    NextRunOK = false;
    // A repeated start keeps the first time.
    if (TimerRunningSince == 0) TimerRunningSince = Now();
    InactiveUntil = DefInactiveUntil;
    FHost.NotifySchedulerStateUTF8(true, tsaStarting, QByteArray(), UsingConfigText(false).toUtf8());
    TimerLog(u" Starting Scheduler"_s, 1);
    if (Now() < InactiveUntil) CheckAllProfilesInactiveUntil();
    try {
        // The bandwidth coordinator and this scheduler take part in the hub's exchange; the hub
        // may be made only by the start.
        auto join = [this] {
            if (TdmMultiCom* hub = dmMultiCom()) {
                hub->SetSchedulerPeer(FHubPeer.get());
                hub->SetBandwidthPeer(&SpeedLimiter());
            }
        };
        join();
        FHost.StartMultiComServer(FThisSchedulerRunning);
        join();
    } catch (...) {
    }
    FHost.MainProcessMessages();
    // Entries that were waiting for a resource or for folder changes have a marker instead of a
    // time, and the monitors may be gone after a stop. They become due in 2 s, or when the
    // inactive time ends if that is later, and their pass then sets up the monitoring again.
    const TDateTime soon = std::max(Now() + 2 * kEngineOneSecond, DefInactiveUntil);
    for (size_t i = 0; i < SchedProfiles.size(); ++i) {
        TScheduledProfile& e = SchedProfiles[i];
        if (e.schNextRun == SPECIALTIMEWAITINGFORRESOURCE || e.schNextRun == SPECIALTIMEMONITORINGFOLDERS) {
            e.schNextRun = soon;
            SetGridCell(0, static_cast<int>(i) + 1, NextRunCellText(soon));
        }
    }
    SendScheduledProfiles();
    FHost.CheckIfNeedToSendDigest(0, false);
    SetTimer(true, 1000);
    FThisSchedulerRunning = true;
    FHost.SetProcessingAutoRestart(false);
    FHost.EnableSchedulerActions(true);
    TimerLog(u" Scheduler Started"_s, 1);
    FHost.LogProfileList();
}

// Order matters: the timer goes off and the running flag is cleared before the monitors are
// stopped, so no further pass begins. A RunPass that is under way sees the cleared flag, leaves
// its loop and keeps the timer off.
void TdmScheduler::StopScheduler(const QString& Msg, bool CanSkipNotify) {
    TimerLog(u" Stopping Scheduler"_s, 1);
    NextRunOK = false;
    InactiveUntil = 0;
    SetTimer(false, FTimerInterval);
    FThisSchedulerRunning = false;
    // Within 5 s of creation a caller may ask for a quiet stop, which sends no state messages and
    // also leaves the monitors alone.
    const bool skip = CanSkipNotify && Now() < CreatedTime + 5 * kEngineOneSecond;
    if (!skip) {
        FHost.NotifySchedulerStateUTF8(true, tsaStopping, QByteArray(), Msg.toUtf8());
        try {
            std::lock_guard<TCriticalSection> hold(MonitorsCrit);
            if (FMonitors) FMonitors->StopAndFreeAllNetworkMonitors();
        } catch (...) {
        }
        FHost.NotifySchedulerStateUTF8(true, tsaStopped, QByteArray(), Msg.toUtf8());
    }
    if (FProfilesGrid) {
        for (int row = 1; row < FProfilesGrid->RowCount(); ++row) {
            // Only the cell texts of waiting entries are wiped; their marker times stay, and
            // StartScheduler looks for those.
            const QString cell = GridCell(0, row);
            if (cell == u"Waiting For Availability"_s || cell == u"Monitoring Folders"_s) SetGridCell(0, row, QString());
        }
    }
    FHost.EnableSchedulerActions(false);
    FHost.CheckIfNeedToSendDigest(Now(), true);
}

void TdmScheduler::DoStopForToday(TDateTime When) {
    // Cleared at once, because Timer1Timer repeats this call as long as the value is above 0.
    StopForToday = 0;
    NextRunOK = false;
    // The midnight after When: 45000.6 gives 45001.
    InactiveUntil = std::floor(When) + 1;
    NextRunAt = 0;
    CheckAllProfilesInactiveUntil();
}

// Moves entries that would fall into the inactive time to a time after it. An entry less than 10 s
// before the end is left as it is. A profile that cannot be read keeps its time.
void TdmScheduler::CheckAllProfilesInactiveUntil() {
    for (size_t i = 0; i < SchedProfiles.size(); ++i) {
        if (!(SchedProfiles[i].schNextRun + 10 * kEngineOneSecond < InactiveUntil)) continue;
        tSyncProfileRun* raw = nullptr;
        const bool read = CreateOneProfileW(QString::fromUtf8(SchedProfiles[i].schProfileNameUTF8), raw);
        std::unique_ptr<tSyncProfileRun> p(raw);
        if (!read) continue;
        TDateTime next = SchedProfiles[i].schNextRun;
        // During an automatic restart the schedule is not consulted; such entries simply continue
        // when the inactive time ends.
        if (FHost.ProcessingAutoRestart()) {
            next = InactiveUntil;
        } else {
            const TDateTime yesterday = std::floor(Now()) - 1;
            // Skips long gaps but keeps the time of day: with yesterday at 200, an entry at 100.25
            // goes on from 200.25. Otherwise the loop below would step through each missed run.
            if (std::floor(next) < yesterday) next = yesterday + (next - std::floor(next));
            while (next < InactiveUntil) {
                p->SpecifyNextRun = false;
                bool missed = false;
                const TDateTime before = next;
                p->FindNextProfileTime(next, false, missed, true, true, InactiveUntil);
                if (missed) {
                    next = InactiveUntil;
                    break;
                }
                // A search that does not move the time forward would repeat for ever.
                if (!(next > before)) break;
            }
        }
        SchedProfiles[i].schNextRun = next;
        SetGridCell(0, static_cast<int>(i) + 1, NextRunCellText(next));
        p.reset();
        FHost.MainProcessMessages();
    }
    // Finds the earliest time over all entries, including those the loop above left alone; 0
    // counts as not scheduled.
    for (const TScheduledProfile& e : SchedProfiles)
        if (e.schNextRun > 0 && (NextRunAt == 0 || NextRunAt > e.schNextRun)) NextRunAt = e.schNextRun;
}

void TdmScheduler::SendStatusUpdate() {
    // Without a valid choice there is no next time to announce, so no text is sent.
    if (NextRunOK) {
        QString text;
        // A marker has no date or hour to print and is put into words instead.
        if (IsSpecialScheduleDate(NextRunAt))
            text = u"Scheduler is running"_s + u". "_s + NextRunText(false, false, true, NextRunAt) + u'.';
        else
            text = u"Scheduler is running"_s + u"."_s + u"\r\n"_s + u"Next profile starts on "_s + DateToStr(NextRunAt) +
                   u' ' + u"at"_s + u' ' + TimeToStr(NextRunAt);
        FHost.NotifySchedulerStateUTF8(true, tsaSchedulerRunning, QByteArray(), text.toUtf8());
    }
    if (FProfilesGrid) FProfilesGrid->SetUpdateState(false);
}

// ---- Running in place

bool TdmScheduler::RunOneProfile(tSyncProfileRun* P) {
    if (P->Disabled) {
        TimerLog(u" Not Running Disabled Job: "_s + P->Name, 1);
        return false;
    }
    P->RealLeftPath = P->ReplaceEnvironmentVariables(P->StoredLeftPath, Now(), false);
    P->RealRightPath = P->ReplaceEnvironmentVariables(P->StoredRightPath, Now(), false);
    FHost.NotifySchedulerSensitiveState(true);
    FHost.NotifySchedulerStateUTF8(true, tsaRunningProfile, P->Name.toUtf8(), QByteArray());
    CPMain(u"Running profile"_s + u"\r\n"_s + P->Name);
    // Held for the whole run so that the array is not resized and idx stays right. The element
    // lock is taken only for the moments in which the entry changes, leaving it readable during
    // the run.
    SchedLocker.EnterArrayStable();
    CurrentlyRunningProfile = P;
    P->StartedAt = Now();
    ++StartedProfilesCount;
    const int idx = FindSchedProfileW(P->Name);
    if (idx >= 0) {
        SchedLocker.EnterElementLock(idx);
        TScheduledProfile& e = SchedProfiles[idx];
        e.schFlags |= 1;
        // Cleared before the run starts, so a change reported while it runs sets the flag anew and
        // is not lost.
        e.schHasBeenNotifiedOfChanges = false;
        if (e.schUserEnvVars) {
            P->UserEnvVars = true;
            e.schUserEnvVars = false;
        }
        SchedLocker.LeaveElementLock(idx);
    }
    // The mask drops the top bit, so the number stays non-negative as an int: a counter at
    // 0x80000001 gives 1.
    const int runID = static_cast<int>((++RunIDCounter) & 0x7fffffff);
    bool result = false;
    std::exception_ptr failure;
    try {
        result = P->Run(true, true, FHost.EnquireScheduledWithPreview(), false, runID);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry learns how the run went also when it raised, before the failure is handled.
    if (idx >= 0 && idx < static_cast<int>(SchedProfiles.size())) {
        SchedLocker.EnterElementLock(idx);
        TScheduledProfile& e = SchedProfiles[idx];
        e.schFlags &= static_cast<uint8_t>(~1u);
        e.schLastRunResultUTF8 = CutUTF8(P->LastRunReport.toUtf8(), 251);
        e.schLastRun = P->LastRun;
        // The earliest time for another run. A minimum pause of 1 hour 30 minutes gives now +
        // 1.5/24; without a pause setting 5 s are kept between runs.
        e.schMinimumNextRun = P->UseMinimumPause ? Now() + P->PauseHours * kOneHour + P->PauseMinutes * kEngineOneMinute
                                                 : Now() + 5 * kEngineOneSecond;
        SchedLocker.LeaveElementLock(idx);
    }
    CurrentlyRunningProfile = nullptr;
    SchedLocker.LeaveArrayStable();
    // Handled only after the locks are released, because the warning may be shown to the user and
    // would otherwise keep them held.
    if (failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = u"Unknown exception"_s;
        }
        FHost.LogAndShowWarning(message, !P->RunningUnattended);
        P->LastRunReport = u"ERROR: "_s + message + u" @ "_s + AddressText(P);
        StoreRunReport(P->Name, P->LastRunReport);
        if (!P->UsingRealTimeInfo) P->LastRun = Now();
        result = false;
    }
    CPMain(u"Done with"_s + u"\r\n"_s + P->Name);
    return result;
}

// ---- The tick and the pass

void TdmScheduler::ReportException(const QString& Place, const std::exception* E) {
    const QString message = MessageOf(E), cls = ClassName(E), address = AddressText(E);
    if (E) WriteExceptionReport(*E, Place + QString::fromUtf8(GlobalLastCheckPoint()), nullptr);
    const QString sep = Place.startsWith(u"Timer1I"_s) ? u" / "_s : u": "_s;
    FHost.NotifySchedulerStateUTF8(true, tsaException, QByteArray(),
                                   (message + u" at "_s + address + sep + cls + u'.').toUtf8());
    CPError(address, cls + u": "_s + message);
    // 1/48 of a day is 30 minutes: a fault that returns at each tick causes at most one mail in
    // that time.
    if (Now() - LastErrorEmail > 1.0 / 48) {
        FHost.SendServiceStatusEmail(Place + u": "_s + cls + u": "_s + message);
        LastErrorEmail = Now();
    }
}

void TdmScheduler::Timer1Timer() {
    // A pass lets events through, so another tick can arrive before this one has ended; FInTimer
    // turns it away. Without a main window, or with a shutdown pending, nothing is done.
    if (FInTimer || !FHost.MainWindowExists() || FHost.NeedToShutdownNow() >= 1) return;
    TFlagHold hold(FInTimer);
    // Shows a sign of life on every eleventh tick, not on each one.
    if (++FTickCount >= 11) {
        CPMain(u"Timer active and waiting"_s);
        FTickCount = 0;
    }
    try {
        if (DownloadXML && Now() - LastXMLImport >= XMLInterval) FHost.PerformXMLImport(true);
        RunPass();
        // The requests to stop for today or altogether are carried out after the pass. RunPass
        // leaves its loop when it sees one of them, so they take effect after the profile at hand.
        if (StopForToday > 0) DoStopForToday(StopForToday);
        if (StopIt) {
            StopIt = false;
            StopScheduler(QString(), false);
        }
    } catch (const std::exception& e) {
        ReportException(u"Timer1O / "_s, &e);
        // RunPass switched the timer off at its start and the exception skipped its end, so
        // without this the scheduler would fall silent. The running flag then follows the timer.
        SetTimer(FThisSchedulerRunning && !ShuttingDown(), 1000);
        FThisSchedulerRunning = FTimerEnabled;
    } catch (...) {
        ReportException(u"Timer1O / "_s, nullptr);
        SetTimer(FThisSchedulerRunning && !ShuttingDown(), 1000);
        FThisSchedulerRunning = FTimerEnabled;
    }
    CP(FTimerEnabled ? u"EOT, Timer Enabled After"_s : u"EOT, Timer NOT Enabled After"_s);
    const int minutes = FHost.iLogRealtimeStatusMinutes();
    if (minutes > 0 && Now() - LastRealtimeStatus > minutes * kEngineOneMinute) {
        // The time is stamped only after a successful write, so a failed one is tried again on the
        // next tick.
        if (FHost.WriteRealtimeStatusLog(MonitorsCrit, FMonitors)) LastRealtimeStatus = Now();
    }
}

// Finds the entry with the earliest next time. Two entries at the same time are decided by the
// original time: with 9.5 and 9.0 behind an equal next time, the one with 9.0 goes first.
// NextRunNo is one-based and 0 means none found. EndPass tells RunPass to return at once.
void TdmScheduler::ChooseNextProfile(int Iteration, bool& EndPass, TDateTime RefTime) {
    NextRunAt = kFarAway;
    NextRunNo = 0;
    TDateTime bestOrig = kFarAway;
    // As the scheduler end of the pipes, the profile a client names is never picked.
    const TSyncCommRecord* shared = ListenToSyncComm ? SharedSyncCommRecord() : nullptr;
    const QByteArray* doNotRun = shared ? &shared->DoNotRunProfileUTF8 : nullptr;
    SchedLocker.EnterArrayStable();
    for (size_t i = 0; i < SchedProfiles.size(); ++i) {
        const TScheduledProfile& e = SchedProfiles[i];
        // 0 marks an entry that is not scheduled.
        if (!(e.schNextRun > 0)) continue;
        if (doNotRun && !doNotRun->isEmpty() && e.schProfileNameUTF8 == *doNotRun) continue;
        if (e.schNextRun < NextRunAt ||
            (e.schNextRun == NextRunAt && e.schOrigNextRun > 0 && e.schOrigNextRun < bestOrig)) {
            NextRunAt = e.schNextRun;
            bestOrig = e.schOrigNextRun;
            NextRunNo = static_cast<int32_t>(i) + 1;
        }
    }
    SchedLocker.LeaveArrayStable();
    if (NextRunNo < 1) {
        FHost.NotifySchedulerStateUTF8(true, tsaSchedulerRunning, QByteArray(), UsingConfigText(true).toUtf8());
        // RunPass returns right after this without reaching its own end, so the timer has to be
        // switched on here.
        SetTimer(true, FTimerInterval);
        // The first pass that finds nothing only notes the time. If there is still nothing more
        // than 10 s later, the next pass reloads the list, and the waiting starts afresh.
        if (NoProfilesFoundSince != 0 && RefTime - NoProfilesFoundSince > 10 * kEngineOneSecond) {
            CommandQueue |= CommandReloadProfileList;
            NoProfilesFoundSince = 0;
        } else if (NoProfilesFoundSince == 0) {
            NoProfilesFoundSince = RefTime;
        }
        EndPass = true;
        return;
    }
    NextRunOK = true;
    NeedToSendUpdate = true;
    // In a long pass the status goes out for iterations 0, 10, 20 and so on; for the others
    // NeedToSendUpdate leaves it to the end of the pass.
    if (Iteration % 10 == 0) {
        SendStatusUpdate();
        NeedToSendUpdate = false;
    }
}

// Handles due profiles one after another until none is due or a stop is asked for. Each round
// reloads the list if requested, looks after running jobs, chooses an entry if the old choice no
// longer holds and deals with it. The choice is dropped after each profile because its next time
// has changed.
void TdmScheduler::RunPass() {
    // Counted in ticks: a value of 5 lets five ticks go by before the first pass.
    if (InitialWaitSeconds >= 1) {
        --InitialWaitSeconds;
        return;
    }
    // Off during the pass, as handling a profile can take long and lets events through. Each way
    // out switches it on again if the scheduler goes on.
    SetTimer(false, FTimerInterval);
    TDateTime RefTime = Now();
    FHost.CheckIfNeedToSendDigest(RefTime, false);
    int iteration = 0;
    do {
        if (CommandQueue & CommandReloadProfileList) {
            SchedulerCheckINIPath();
            if (!ShuttingDown()) {
                if (TSyncCommRecord* record = SharedSyncCommRecord(); record && !record->updatedProfileUTF8.isEmpty())
                    HandleUpdatedProfile();
                FHost.UpdateProfileList(RefTime, true, false);
                NextRunOK = false;
            }
            // Cleared after the reload, because HandleUpdatedProfile sets the same bit again and
            // would cause a second reload.
            CommandQueue &= ~CommandReloadProfileList;
        }
        if (FJobs && FJobs->RunningCount() > 0) FJobs->CheckRunningProcesses();
        if (!NextRunOK) {
            bool endPass = false;
            ChooseNextProfile(iteration, endPass, RefTime);
            if (endPass) return;
        }
        // An entry is due once either the pass's reference time or the clock has reached it. The
        // reference time can lag behind, since it is set to the due time of the profile just
        // handled.
        if (!NextRunOK || NextRunNo > static_cast<int32_t>(SchedProfiles.size()) ||
            (RefTime < NextRunAt && Now() < NextRunAt))
            break;
        TDueState S;
        S.Index = NextRunNo - 1;
        S.Name = QString::fromUtf8(SchedProfiles[S.Index].schProfileNameUTF8);
        S.RefTime = RefTime;
        try {
            HandleDueProfile(S);
        } catch (...) {
            if (S.P) S.P.reset();
            throw;
        }
        if (S.DueTime != 0) RefTime = S.DueTime;
        NextRunOK = false;
        CP(u"All Done"_s);
        if (S.P) {
            // Only for a run in this process that really began; the object has to live until the
            // notifications are out.
            if (S.RunMode && S.P->ProfileWasStarted) S.P->CheckIfNotificationsNeedToBeSent(true);
            CP(u"Freeing"_s + u"\r\n"_s + S.Name);
            S.P.reset();
            CP(u"Freed Profile"_s);
        }
        FHost.MainProcessMessages();
        CheckMemoryUsage();
        ++iteration;
    } while (FThisSchedulerRunning && !ShutDownLikely && FHost.MainWindowExists() && FHost.NeedToShutdownNow() < 1 &&
             !ShuttingDown() && StopForToday <= 0 && !StopIt);
    if (NeedToSendUpdate) {
        SendStatusUpdate();
        NeedToSendUpdate = false;
    }
    if (NeedToSendScheduledProfiles) {
        SendScheduledProfiles();
        NeedToSendScheduledProfiles = false;
    }
    // StopScheduler may have been called during the pass; its cleared flag then keeps the timer
    // off. During a shutdown the timer stays off too, and the running flag follows it.
    SetTimer(FThisSchedulerRunning && !ShuttingDown(), 1000);
    FThisSchedulerRunning = FTimerEnabled;
    CP(FTimerEnabled ? u"Timer Enabled"_s : u"Timer NOT Enabled"_s);
}

// Takes one due entry from the monitor check through the time window and the start to its next
// time. A monitored profile with nothing to do goes back to waiting and returns early. After a
// failed or refused start the later steps still run, so that the entry does not remain due.
void TdmScheduler::HandleDueProfile(TDueState& S) {
    // Looked up afresh at each use: events handled on the way can add entries, and the growing
    // array would leave a kept reference dangling.
    auto entry = [&]() -> TScheduledProfile& { return SchedProfiles[S.Index]; };
    auto load = [&]() {
        tSyncProfileRun* raw = nullptr;
        S.ReadOK = CreateOneProfileW(S.Name, raw);
        S.P.reset(raw);
    };
    // After a change notice the settings are not read at first; they are loaded below if the
    // monitor is missing or asks for a complete run.
    if (!entry().schHasBeenNotifiedOfChanges) load();
    S.RunMode = true;

    // Monitored profiles run only when their monitor says so.
    if (FMonitors && (entry().schHasBeenNotifiedOfChanges || (S.P && (S.P->CheckNetwork || S.P->MonitorChanges)))) {
        {
            std::lock_guard<TCriticalSection> hold(MonitorsCrit);
            S.M = FMonitors->FindOrCreateNetworkMonitor(S.Name, S.P.get());
        }
        // No monitor was found by name alone. The notice is dropped, the settings are loaded and
        // the search is repeated with the profile at hand.
        if (!S.M) {
            entry().schHasBeenNotifiedOfChanges = false;
            if (!S.P) load();
            std::lock_guard<TCriticalSection> hold(MonitorsCrit);
            S.M = FMonitors->FindOrCreateNetworkMonitor(S.Name, S.P.get());
        }
        if (S.M && S.M->NeedCompleteRun) load();
        if (S.M) {
            ISchedulerMonitor& T = *S.M;
            // Bit 2 remembers from an earlier pass that the profile watches for changes, which
            // must be known here even when the profile was not loaded.
            const bool realtime = (entry().schFlags & 2) || (S.P && S.P->MonitorChanges);
            // Two reasons to keep waiting: the resource is missing and no notice has come, or the
            // profile watches for changes and has neither queued ones nor a complete run to make.
            if ((!T.ResourceIsAvailable && !T.SchedulerHasBeenNotified) ||
                (realtime && !T.HasQueuedChanges() && !T.NeedCompleteRun)) {
                S.RunMode = false;
                T.StartMonitoring();
                if (S.P) {
                    if (S.P->MonitorChanges)
                        entry().schFlags |= 2;
                    else
                        entry().schFlags &= static_cast<uint8_t>(~2u);
                }
                TimerLog(u" Monitoring started for "_s + S.Name, 5);
            } else {
                // The notice is used up here, so the next pass waits for a new one.
                T.ResourceIsAvailable = false;
                T.SchedulerHasBeenNotified = false;
                // The request is handed on for the coming run before it is cleared; the other
                // order would lose it.
                if (T.NeedCompleteRun) {
                    T.NeedCompleteRunFlagForProfile = true;
                    TimerLog(u"Needs complete run:"_s + S.Name, 5);
                }
                T.NeedCompleteRun = false;
                if (entry().schFlags & 2) T.StartMonitoring();
            }
        }
    }

    // Bit 4 marks an entry whose start failed earlier. It is tried again even if the monitor has
    // nothing new, because its notice was already used up by the failed attempt.
    if (!S.RunMode && !(entry().schFlags & 4)) {
        const TDateTime wait =
            S.M && S.M->CurrentAction() == 2 ? SPECIALTIMEMONITORINGFOLDERS : SPECIALTIMEWAITINGFORRESOURCE;
        // A marker takes the place of the time until the monitor reports or StartScheduler sets a
        // real one.
        entry().schNextRun = wait;
        SetGridCell(0, S.Index + 1, NextRunCellText(wait));
        NeedToSendScheduledProfiles = true;
        if (S.P) S.P->NextDateTime = NextRunAt;
        TimerLog(S.Name + u": SPECIALTIMEWAITINGFORRESOURCE"_s, 5);
        return;
    }

    S.Rescheduled = false;
    S.DueTime = NextRunAt;
    bool started = false;
    // Without a loaded profile there is no window to check, and the start goes ahead.
    bool windowAllows = true;
    if (S.P) {
        TDateTime nextAllowed = 0;
        windowAllows = tSyncProfileBase::TimeWindowAllows(S.P->TimeWindow, nextAllowed, false, true, Now());
    }
    if (windowAllows) {
        try {
            // Runs in this process when separate processes are not in use, or when the profile
            // shuts the machine down after a scheduled run.
            if (S.P && (!UseSeparateProcess || S.P->ShutDownWhenRunViaScheduler)) {
                TimerLog(u" Running "_s + S.Name, 1);
                started = RunOneProfile(S.P.get());
                S.StartedThisPass = true;
                TimerLog(u" Completed "_s + S.Name, 1);
            } else if (!FJobs) {
                // Without job starting a profile that must run elsewhere waits like one refused for capacity.
                S.PostponedForCapacity = true;
                NeedToSendScheduledProfiles = true;
            } else if (!UseSeparateProcess || MaxProcesses < 1 || FJobs->RunningCount() < MaxProcesses ||
                       (entry().schFlags & 2)) {
                // Worked out and saved before the job starts; Rescheduled then skips the same step
                // at the end.
                if (S.P) CalculateTheNextTimeAndSaveProfile(S);
                TimerLog(u" Starting "_s + S.Name + u" via AddProcessW"_s, 1);
                started = FJobs->AddProcessW(S.Name, S.P.get(), S.Index, false, false, false, true,
                                             entry().schUserEnvVars, true, 0);
                // With no profile loaded the regular calculation cannot run, so the entry gets its
                // new time here: 30 s from now, or later if its minimum says so. Bit 4 lets the
                // next attempt pass the monitor check.
                if (!started && !S.P) {
                    TScheduledProfile& e = entry();
                    if (e.schMinimumInterval > 0 && Now() + e.schMinimumInterval > e.schMinimumNextRun)
                        e.schMinimumNextRun = Now() + e.schMinimumInterval;
                    e.schNextRun = std::max(Now() + 30 * kEngineOneSecond, e.schMinimumNextRun);
                    SetGridCell(0, S.Index + 1, NextRunCellText(e.schNextRun));
                    e.schFlags |= 4;
                    TimerLog(u" Postponing "_s + S.Name + u" until "_s + TimeText(e.schNextRun), 1);
                } else if (started) {
                    entry().schFlags &= static_cast<uint8_t>(~4u);
                    S.StartedThisPass = true;
                    if (S.P) {
                        // The old report is cleared so that it is not taken for the result of the
                        // new job, except when it announces a retry of failed copies.
                        if (!S.P->UsingRealTimeInfo) S.P->LastRun = Now();
                        if (!S.P->LastRunReport.contains(u"Error copying, will retry next time:"_s)) {
                            S.P->LastRunReport.clear();
                            StoreRunReport(S.Name, QString());
                        }
                    }
                }
                NeedToSendScheduledProfiles = true;
            } else {
                TimerLog(u" Postponing "_s + S.Name + u", Running Processes="_s +
                             QString::number(FJobs->RunningCount()),
                         1);
                S.PostponedForCapacity = true;
                NeedToSendScheduledProfiles = true;
            }
        } catch (const std::exception& e) {
            // Caught here and not left to Timer1Timer, so that the code below still moves the
            // entry on; otherwise it would stay due and fail again at each tick.
            ReportException(u"Timer1I / "_s, &e);
            started = false;
        } catch (...) {
            ReportException(u"Timer1I / "_s, nullptr);
            started = false;
        }
    }
    (void)started;

    // A run the user stopped by hand may mean the user wants the scheduler to stop.
    if (S.P && S.P->Aborted.load() != 0 && !S.P->ScheduleARetry && !S.P->AbortDueToTimeWindow(true) &&
        StopForToday <= 0 && !StopIt) {
        bool stop = ShuttingDown();
        if (!stop)
            stop = AskQuestion(u"Would you like to stop the scheduler?"_s, false, false, QString(), 0, stNone, 30) == 1;
        if (stop) StopScheduler(u"Stopped By User"_s, false);
    }
    FHost.NotifySchedulerSensitiveState(false);
    if (S.P && !S.Rescheduled) CalculateTheNextTimeAndSaveProfile(S);
    // The monitor's own fields are written below, so its lock is held to the end of the method.
    std::lock_guard<TCriticalSection> hold(MonitorsCrit);
    if (FThisSchedulerRunning && S.M && FMonitors && FMonitors->MonitorsHeld() && S.P && S.P->ScheduledNormally) {
        S.M->NextFullRun = S.P->NextFullRun;
        TimerLog(S.Name + u": set NextFullRun="_s + TimeText(S.P->NextFullRun), 5);
    }
}

// Works out when the profile runs next and stores it in the entry, the grid and the settings.
// givenUp starts true and is cleared by each branch that finds a time; if it stays true the
// profile is taken off the schedule. Needs S.P to be loaded and S.DueTime to be set.
void TdmScheduler::CalculateTheNextTimeAndSaveProfile(TDueState& S) {
    tSyncProfileRun& P = *S.P;
    S.Rescheduled = true;
    const TDateTime RefTime = S.DueTime;
    bool givenUp = true;
    // A profile that could not be read, or whose first save fails, is not saved at the end either.
    bool canSave = S.ReadOK;
    if (ConfigWritable.load() && canSave) {
        if (!P.SaveSpecificFields(false, true, true, true, false)) canSave = false;
    }
    TScheduledProfile& e = SchedProfiles[S.Index];
    TDateTime N = 0;
    if (P.ScheduledNormally) {
        if (P.RepeatAfter || S.PostponedForCapacity || P.ScheduleARetry) {
            givenUp = false;
            const TDateTime now0 = Now();
            // The searches below may move NextFullRun, so the old value is kept for the comparison
            // further down.
            const TDateTime rememberedFullRun = P.NextFullRun;
            P.SpecifyNextRun = false;
            bool missed = false;
            // The cases are tried in order of precedence: an inactive time beats a lack of
            // capacity, which beats a retry, and only then does the regular schedule count.
            if (InactiveUntil > now0) {
                P.ScheduleARetry = false;
                N = InactiveUntil;
                P.FindNextProfileTime(N, true, missed, true, false, 0);
            } else if (S.PostponedForCapacity) {
                // A profile that is still running is tried again after 30 s, one that only lacked
                // a free place after 9 s.
                if (FJobs && FJobs->CheckIfRunning(S.Name)) {
                    N = now0 + 30 * kEngineOneSecond;
                    TimerLog(u" Postponing "_s + S.Name + u" because it is running."_s, 1);
                } else {
                    N = now0 + 9 * kEngineOneSecond;
                }
            } else if (P.ScheduleARetry) {
                N = now0 + P.RetryAfterSeconds * kEngineOneSecond;
            } else {
                N = e.schNextRun;
                P.FindNextProfileTime(N, true, missed, false, true, 0);
            }
            // Raises the earliest allowed time but does not lower it: with an interval of 10
            // minutes at 12:00, a minimum of 12:05 becomes 12:10, while 12:20 stays.
            if (e.schMinimumInterval > 0 && Now() + e.schMinimumInterval > e.schMinimumNextRun)
                e.schMinimumNextRun = Now() + e.schMinimumInterval;
            N = std::max(N, e.schMinimumNextRun);
            // A monitored profile that was started or had nothing to do goes back to its monitor.
            // One whose report says INCOMPLETE keeps the time found above, so that the rest is not
            // left until the next change.
            if ((P.CheckNetwork || P.MonitorChanges) &&
                (S.StartedThisPass || P.LastRunReport == u"Nothing to be done"_s) &&
                !P.LastRunReport.contains(u"INCOMPLETE: "_s)) {
                if (P.MonitorChanges) {
                    // A change reported in the meantime is followed up after one second instead of
                    // going back to waiting.
                    N = e.schHasBeenNotifiedOfChanges ? Now() + kEngineOneSecond : SPECIALTIMEMONITORINGFOLDERS;
                    if (!e.schHasBeenNotifiedOfChanges)
                        TimerLog(S.Name + u": CalculateTheNextTimeAndSaveProfile: SPECIALTIMEMONITORINGFOLDERS"_s, 5);
                    // A run for changes must not push back the full run: if 18:00 today was
                    // planned and the search now gives 18:00 tomorrow, today's time is put back.
                    if (rememberedFullRun >= Now() && rememberedFullRun < P.NextFullRun) {
                        P.NextFullRun = rememberedFullRun;
                        TimerLog(S.Name + u": Reinstating original next full run time="_s + TimeText(rememberedFullRun),
                                 5);
                    }
                } else {
                    N = std::max(N, now0 + P.PauseHours * kOneHour + P.PauseMinutes * kEngineOneMinute);
                }
            }
            // The new time must lie after the one just handled; an equal or earlier one would make
            // the entry due again at once, round after round. Such a profile is unscheduled.
            if (!(N > RefTime)) {
                TimerLog(u" Not OK, schNextRun="_s + TimeText(N) + u" < n="_s + TimeText(RefTime), 1);
                givenUp = true;
            }
        }
    } else {
        // Profiles outside the regular schedule can still be started by a monitor, a logon or a
        // logoff, in this order of precedence. Monitored ones start in 2 s, or when their time
        // window next opens.
        if (P.CheckNetwork || P.MonitorChanges) {
            N = Now() + 2 * kEngineOneSecond;
            TDateTime nextAllowed = 0;
            if (!tSyncProfileBase::TimeWindowAllows(P.TimeWindow, nextAllowed, false, true, N)) N = nextAllowed;
            givenUp = false;
        } else if (P.RunUponStartUp) {
            N = SPECIALTIMEWAITINGFORLOGON;
            givenUp = false;
        } else if (P.RunUponShutDown) {
            N = SPECIALTIMEWAITINGFORLOGOFF;
            givenUp = false;
        }
    }
    if (!givenUp) {
        e.schNextRun = N;
        // Kept equal to the new time; ChooseNextProfile uses it to decide between entries that
        // fall due together.
        e.schOrigNextRun = N;
        SetGridCell(0, S.Index + 1, NextRunCellText(N));
        P.NextDateTime = N;
        TimerLog(u"Found Next Time For "_s + S.Name + u": "_s + TimeText(N), 5);
    } else {
        TimerLog(u" Not OK, unscheduling this profile!"_s, 1);
        // Switched off in the profile too, not only in the entry, so that the save below can
        // record it.
        P.ScheduledNormally = false;
        e.schNextRun = 0;
        e.schOrigNextRun = 0;
        SetGridCell(0, S.Index + 1, QString());
        P.LastModified = Now();
        CP(u"   --> this profile won't run again."_s);
    }
    // The second save comes after the new times are set, because the first one was made before
    // they were known.
    if (ConfigWritable.load() && canSave) P.SaveSpecificFields(false, true, true, false, true);
}
