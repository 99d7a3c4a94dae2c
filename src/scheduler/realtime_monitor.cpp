/*
 * Watches the folders of profiles with inotify and tells the scheduler when a profile should run.
 * Each monitor has a thread that sleeps until StartMonitoring, then repeats RunPass: connect,
 * check that both sides are there, watch, announce. Kernel events go through DecodeBuffer and
 * ParseNotifyInfo into the queue FChanges, and NotifyNetworkAvailability turns the announcement
 * into a next run time on the GUI thread. A monitor whose folder another one already watches
 * becomes its daughter and is fed from the parent's thread. FLock guards queue, ignore list and
 * daughters; where FamilyLock is needed too, it is taken first.
 */
#include "scheduler/realtime_monitor.h"

#include "filesystem/path_masks.h"
#include "filesystem/path_variables.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "profile/sync_selection.h"
#include "profile/wide_string_list.h"
#include "profile/app_state.h"
#include "profile/schedule.h"
#include "profile/sync_profile_base.h"
#include "profile/timer_log.h"
#include "scheduler/realtime_info_file.h"
#include "scheduler/scheduler_engine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Stands for "no time set": later than any real date, so a trigger with this value does not fire
// and an ignore item with it stays valid.
constexpr TDateTime kUntilFurtherNotice = 2147483647.0;
// A TDateTime counts days, so a second is the 86400th part of one.
constexpr TDateTime kSecondDT = 1.0 / 86400.0;
// One read must have room for at least one event with its name, otherwise the kernel refuses it
// with EINVAL.
constexpr size_t kBufferSize = 51200;
// IN_ONLYDIR makes adding a watch fail for anything but a folder. The two SELF events report the
// end of a watched folder itself, which DecodeBuffer treats as an error when it is the top one.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The process-wide locks of the monitors: the set-up of reads, the name of the last test file, the
// keep-alive error e-mail.
std::recursive_mutex& ConnectionLock() {
    static std::recursive_mutex lock;
    return lock;
}
std::mutex& TestFileLock() {
    static std::mutex lock;
    return lock;
}
std::mutex& EmailLock() {
    static std::mutex lock;
    return lock;
}
// Guards the links between parents and daughters (a daughter's parent pointers, and their removal
// when either side ends); never held while waiting for a thread.
std::mutex& FamilyLock() {
    static std::mutex lock;
    return lock;
}
QString& LastTestFileName() {
    static QString name;
    return name;
}

// Actions are 1 added, 2 deleted, 3 modified, 4 the old name of a rename and 5 its new name. Other
// numbers print as question marks, so a log line cannot read past the table.
const char* ActionName(uint32_t Action) {
    static const char* names[] = {"ADD", "DEL", "MOD", "REN", "TO "};
    return Action >= 1 && Action <= 5 ? names[Action - 1] : "???";
}

QString yn(bool b) { return b ? u"Y"_s : u"N"_s; }

// The item's Action is matched by an ignore item of ItemAction. The program writes a file under a
// temporary name and renames it into place, so a file it adds also appears as a rename's new name.
bool ActionsMatch(uint32_t ItemAction, uint32_t Action) {
    // An ignore item 1 thus covers 1, 2, 3 and 5, an item 3 covers 1 to 3, an item 2 covers only
    // 2, and 4 and 5 cover each other.
    if (ItemAction == Action) return true;
    if ((ItemAction == 1 || ItemAction == 3) && Action >= 1 && Action <= 3) return true;
    if (ItemAction == 1 && Action == 5) return true;
    if ((ItemAction == 4 || ItemAction == 5) && (Action == 4 || Action == 5)) return true;
    return false;
}

// Item names Name itself or lies in the folder Name ("" is the watched folder, holding everything).
bool ItemWithin(const QString& Item, const QString& Name) {
    if (Name.isEmpty()) return true;
    // The character after the prefix must be a slash: "sub/a" lies in "sub", while "subway" does
    // not.
    return Item == Name || (Item.size() > Name.size() && Item.startsWith(Name) && Item.at(Name.size()) == u'/');
}

// The root folder "/" keeps its slash, as the length never drops below one.
QString WithoutTrailingSlash(QString p) {
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    return p;
}

QString JoinRel(const QString& Folder, const QString& Name) {
    if (Folder.isEmpty()) return Name;
    if (Name.isEmpty()) return Folder;
    return Folder + u'/' + Name;
}

// The extension test of folder mode: the last name has a dot that does not begin it.
bool HasExtension(const QString& Name) {
    // "a.txt" has an extension; ".profile", "name." and "folder" have none.
    const QString last = Name.mid(Name.lastIndexOf(u'/') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot > 0 && dot < last.size() - 1;
}

// "a/b.txt" gives "a", and "b.txt" gives the empty string, which stands for the watched folder.
QString FolderOf(const QString& Name) {
    const qsizetype slash = Name.lastIndexOf(u'/');
    return slash < 0 ? QString() : Name.left(slash);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The thread.

TCheckNetworkMonitor::TCheckNetworkMonitor()
    : TZQThread(false), TCheckNetworkThread(), ISchedulerMonitor(TCheckNetworkThread::NeedCompleteRunFlagForProfile) {
    // Non-blocking, because ResetNotifyEvent reads until nothing is left and would otherwise hang
    // on its last read.
    FNotifyEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FNotifyEvent < 0) throw EThread(u"Thread creation error: cannot create the notify event"_s);
    FTriggerWhen = kUntilFurtherNotice;
    // Set before the thread reaches its first wait, so that an early StartMonitoring is not
    // dropped; the event's counter keeps the signal until the thread polls it.
    Waiting = true;
    TimerLog(DateTimeToStr(RealTimeNow()) + u" Creating a new network monitor thread."_s, 7);
}

// The order matters: the thread is told to end, woken and joined before links, queue and
// descriptors go away, because it uses all of them until its last step.
TCheckNetworkMonitor::~TCheckNetworkMonitor() {
    TimerLog(DateTimeToStr(RealTimeNow()) + u" Destroying new network monitor thread for "_s + ProfileName, 7);
    TZQThread::Terminate();
    SignalNotifyEvent();
    // This can take a while: the thread does not leave Execute before the last user of the monitor
    // has released it.
    WaitFor();
    LeaveParents();
    {
        // Daughters keep their isDaughter flag but lose the pointer. On its next timer wake-up a
        // daughter sees this combination, starts over and watches for itself or finds another
        // parent.
        std::lock_guard<std::mutex> family(FamilyLock());
        std::lock_guard<std::recursive_mutex> lock(FLock);
        for (const TDaughter& d : FDaughters) {
            if (d.Monitor->ParentMonitor1 == this) d.Monitor->ParentMonitor1 = nullptr;
            if (d.Monitor->ParentMonitor2 == this) d.Monitor->ParentMonitor2 = nullptr;
        }
        FDaughters.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        Destroyed = true;
        FChanges.clear();
        FIgnoreItems.clear();
        FIgnoreCount = 0;
    }
    // CloseAll has normally set both to -1 at the end of the thread's run.
    for (TWatchSide& s : FSide)
        if (s.Fd >= 0) ::close(s.Fd);
    if (FNotifyEvent >= 0) ::close(FNotifyEvent);
}

// Most of these fields are read by the thread without a lock. FindOrCreateNetworkMonitor therefore
// calls this on a new monitor whose thread still waits for its first signal.
void TCheckNetworkMonitor::SetParameters(const QString& _ProfileName, const QString& _Path1, const QString& _Path2,
                                         int _IntervalSeconds, const tSyncProfileBase& Profile, bool _CheckNetwork,
                                         bool _MonitorChanges, bool _MonitorChangesLeft, bool _MonitorChangesRight,
                                         bool _MonitorSubfolders, bool _CanNeedCompleteRun, bool _WatchSecurity,
                                         std::unique_ptr<TWideStringList> _UseFileMaskList,
                                         std::unique_ptr<TWideStringList> _UseExcludeFileMaskList) {
    ProfileName = _ProfileName;
    Path1 = _Path1;
    Path2 = _Path2;
    // An interval of zero or less would make the waiting between two checks meaningless, so it
    // becomes 20 seconds.
    IntervalSeconds = _IntervalSeconds < 1 ? 20 : _IntervalSeconds;
    CheckNetwork = _CheckNetwork;
    MonitorChanges = _MonitorChanges;
    MonitorChangesLeft = _MonitorChangesLeft;
    MonitorChangesRight = _MonitorChangesRight;
    DelayAfterNetworkDetected = Profile.RealtimeDelaySeconds;
    // inotify can watch local folders only. A remote side counts as needing no watch, so
    // DoMonitorChanges does not wait for one, while MonitorChangesLeft and MonitorChangesRight
    // still say what the profile asked for.
    APIMonitorChangesLeft = MonitorChangesLeft && !IsRemotePath(Path1);
    APIMonitorChangesRight = MonitorChangesRight && !IsRemotePath(Path2);
    MonitorSubfolders = _MonitorSubfolders;
    CanNeedCompleteRun = _CanNeedCompleteRun;
    WatchSecurity = _WatchSecurity;
    Connection1 = Profile.Connection1;
    Connection2 = Profile.Connection2;
    // Zero means that no full run is planned; DoMonitorChanges then skips the comparison with the
    // clock.
    NextFullRun = Profile.ScheduledNormally ? Profile.NextFullRun : 0;
    ResourceIsAvailable = false;
    TimeWindow = Profile.TimeWindow;
    FUseFileMaskList = std::move(_UseFileMaskList);
    // A lone "*" lets everything through, so the list is dropped, and Status reports no inclusions
    // for it.
    if (FUseFileMaskList && FUseFileMaskList->CommaText() == u"*"_s) FUseFileMaskList.reset();
    FUseExcludeFileMaskList = std::move(_UseExcludeFileMaskList);
    FolderMode = Profile.RealtimeFolderMode;
    TimerLog(DateTimeToStr(RealTimeNow()) + u" Set parameters for network monitor for "_s + ProfileName, 7);
}

// ---- The notify event.

void TCheckNetworkMonitor::SignalNotifyEvent() {
    // An eventfd takes exactly eight bytes and adds them to its counter. Several signals before
    // the thread looks therefore merge into one wake-up.
    const uint64_t one = 1;
    if (FNotifyEvent >= 0) (void)!::write(FNotifyEvent, &one, sizeof one);
}

void TCheckNetworkMonitor::ResetNotifyEvent() {
    // One read takes the whole counter and sets it to zero; the next finds nothing, fails and ends
    // the loop.
    uint64_t v = 0;
    while (::read(FNotifyEvent, &v, sizeof v) > 0) {
    }
}

// Polls without a time limit. A signal given before the call is still in the counter, so it ends
// the wait at once.
void TCheckNetworkMonitor::WaitForNotifyEvent() {
    pollfd p{FNotifyEvent, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ResetNotifyEvent();
}

void TCheckNetworkMonitor::StartMonitoring() {
    // A monitor that is already watching is left alone, since a signal would end its current wait
    // for changes.
    if (Waiting) SignalNotifyEvent();
}

// Only asks the thread to end and returns at once; the destructor is what waits for it.
void TCheckNetworkMonitor::StopMonitoring() {
    WriteRealtimeStatusEntry(u"StopMonitoring for "_s + ProfileName);
    Terminate();
}

void TCheckNetworkMonitor::Terminate() {
    // The flag comes before the signal, so that the woken thread sees it and does not go back to
    // sleep.
    TZQThread::Terminate();
    SignalNotifyEvent();
}

bool TCheckNetworkMonitor::Ended() const { return Terminated() || Finished || Destroyed || TCheckNetworkThread::Ended(); }

// ---- Where the monitor reports.

ISchedulerHost* TCheckNetworkMonitor::HostNow() {
    // A host set on the monitor wins over that of the current scheduler. The answer is null when
    // there is neither, and callers test for it.
    if (Host) return Host;
    if (TdmScheduler* s = CurrentScheduler()) return &s->Host();
    return nullptr;
}

// With no MainWindowExists function set, the window counts as present.
bool TCheckNetworkMonitor::MainWindowGone() { return MainWindowExists && !MainWindowExists(); }

void TCheckNetworkMonitor::OnGuiThread(std::function<void()> Call) {
    if (IsGuiThread) {
        Call();
        return;
    }
    // The record lives on this thread's stack and Run reaches it through a pointer, so this relies
    // on Synchronize not returning before the call has run.
    struct TCall {
        std::function<void()> F;
        static void Run(void* Data) { static_cast<TCall*>(Data)->F(); }
    } call{std::move(Call)};
    TZQThread::Synchronize(this, TThreadMethod{&TCall::Run, &call});
}

// Called on the monitor's thread, it hands the state over to the GUI thread. A StateReceiver, when
// set, takes the place of the scheduler. ReportedState is updated even when the window is gone and
// nobody was told.
void TCheckNetworkMonitor::NotifyStateChange(int StateCode) {
    TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyStateChange("_s + QString::number(StateCode) + u"): "_s +
                 ProfileName,
             7);
    if (!MainWindowGone()) {
        OnGuiThread([this, StateCode] {
            if (StateReceiver) StateReceiver(StateCode, *this);
            else if (TdmScheduler* s = CurrentScheduler()) NotifyNetworkAvailability(*s, StateCode, *this);
        });
    }
    ReportedState = StateCode;
}

// Answers -1 for a setting that is no number. The test runs only with a value above zero, so a
// missing, unreadable, zero or negative setting switches it off.
int TCheckNetworkMonitor::KeepAliveSeconds() {
    bool ok = false;
    const int v = ReadSetting(u"RealtimeKeepAliveSeconds"_s, u"Main"_s).trimmed().toInt(&ok);
    return ok ? v : -1;
}

// ---- The queue.

void TCheckNetworkMonitor::EnterUsedBy() {
    // A user that is counted here keeps the thread waiting at the end of Execute, and with it the
    // destructor. The call raises once the monitor has ended, so a caller must be ready for that.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Terminated() || Finished || Destroyed) throw Exception(u"Monitor terminated"_s);
    ++FUsedBy;
}

// After the destructor has set Destroyed the queue counts as empty: this and the next two methods
// answer zero or null, or do nothing.
int32_t TCheckNetworkMonitor::GetNumberOfChanges() {
    if (Destroyed) return 0;
    return TCheckNetworkThread::GetNumberOfChanges();
}

PNotifyRec TCheckNetworkMonitor::GetChangedItem(int32_t Index) {
    if (Destroyed) return nullptr;
    return TCheckNetworkThread::GetChangedItem(Index);
}

void TCheckNetworkMonitor::DeleteChangesUpTo(int32_t ToIdx) {
    if (Destroyed) return;
    TCheckNetworkThread::DeleteChangesUpTo(ToIdx);
}

void TCheckNetworkMonitor::AddToQueue(const QString& AName, int32_t AnAction, bool AnIsRight, TDateTime AWhen,
                                      TDateTime ATriggerWhen) {
    if (Destroyed) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TCheckNetworkThread::AddToQueue(AName, AnAction, AnIsRight, AWhen, ATriggerWhen);
    // Every way into the queue raises this serial; HasUnannouncedChanges relies on it to notice
    // additions.
    ++FQueuedSerial;
}

TDateTime TCheckNetworkMonitor::TriggerWhenNow() { return GetTriggerWhen(); }

// Serials are compared because the queue's length proves nothing when a run removes records while
// others arrive. Three changes give serial 3, announcing stores 3, and a fourth change makes it 4,
// which is news even if the first three have left the queue meanwhile.
bool TCheckNetworkMonitor::HasUnannouncedChanges() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return !FChanges.empty() && FQueuedSerial != FAnnouncedSerial;
}

void TCheckNetworkMonitor::MarkChangesAnnounced() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FAnnouncedSerial = FQueuedSerial;
    FUntakenPeriods = 0;
}

void TCheckNetworkMonitor::AnnounceRun() {
    // The flags go up before the message: the scheduler clears them when it starts the run, and a
    // late store after that would make it take the same changes for news and start the run again.
    MarkChangesAnnounced();
    ResourceIsAvailable = true;
    // While this is up, newly queued changes are not announced again.
    SchedulerHasBeenNotified = true;
    NotifyStateChange(nsRunProfile);
}

// One record that asks for a folder scan is enough for false, since the list then does not name
// every changed item. The records ParseNotifyInfo makes in folder mode all ask for it. An empty
// queue answers true.
bool TCheckNetworkMonitor::DetailedChangesAvailable() const {
    bool detailed = true;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        for (const auto& rec : FChanges)
            if (rec->MustScanThisFolder) {
                detailed = false;
                break;
            }
    }
    TimerLog(u"DetailedChangesAvailable: "_s + yn(detailed), 6);
    return detailed;
}

void TCheckNetworkMonitor::CreateDataFromRealTimeFile(const QString& fn) {
    // Read before the lock is taken, so the queue is not blocked during file access. An error in
    // the file passes on to the caller with the queue untouched.
    const std::vector<TNotifyRec> changes = ReadRealtimeInfoFile(fn);
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (const TNotifyRec& c : changes) FChanges.push_back(std::make_unique<TNotifyRec>(c));
    FQueuedSerial += changes.size();
}

// ---- The ignore list.

int32_t TCheckNetworkMonitor::AddIgnoreAction(uint32_t Code, const QString& Path, bool AnIsRight) {
    // Zero means that no item was added. Real numbers start at 1 and are what
    // SetValidThruForIgnoreAction expects.
    if (Destroyed || Terminated()) return 0;
    if (AnIsRight ? !MonitorChangesRight : !MonitorChangesLeft) return 0;
    // Folder mode queues the folder and not the item. An ignore item "a/b.txt" would match the
    // folder "a" in ItemWithin and so hide changes to other files there.
    if (FolderMode) return 0;
    const QString path = WithoutTrailingSlash(PathForLog(Path, false));
    const QString base1 = WithoutTrailingSlash(PathForLog(Path1, false));
    const QString base2 = WithoutTrailingSlash(PathForLog(Path2, false));
    TimerLog(u" Adding ignore item "_s + path + u"  /  RBase="_s + base2, 10);
    const QString& base = AnIsRight ? base2 : base1;
    if (base.isEmpty() || !path.startsWith(base)) return 0;
    // The path must continue with a separator: a sibling whose name begins like the base is outside.
    const bool rootBase = base == u"/"_s;
    // With the base "/data/a", the paths "/data/a" and "/data/ab" are refused, while "/data/a/x"
    // passes and is stored as "x". Below the root only the leading slash is cut.
    if (!rootBase && (path.size() <= base.size() + 1 || path.at(base.size()) != u'/')) return 0;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Destroyed) return 0;
    // The array grows by 50 and is not shrunk; FIgnoreCount says how many entries are in use, and
    // ClearIgnores resets that count so that the entries are used again.
    if (size_t(FIgnoreCount) >= FIgnoreItems.size()) FIgnoreItems.resize(FIgnoreItems.size() + 50);
    TIgnoreRec& r = FIgnoreItems[size_t(FIgnoreCount)];
    r.Action = Code;
    r.FileName = path.mid(rootBase ? 1 : base.size() + 1);
    r.isRight = AnIsRight;
    // Valid without end until the caller sets a limit, so that events arriving while the program
    // still works on the item are covered.
    r.when = kUntilFurtherNotice;
    return ++FIgnoreCount;
}

void TCheckNetworkMonitor::SetValidThruForIgnoreAction(int32_t RecNum, TDateTime ValidThru) {
    if (Destroyed || Terminated()) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Numbers start at 1. The zero of a refused item and numbers beyond the current count have no
    // effect.
    if (RecNum < 1 || RecNum > FIgnoreCount) return;
    FIgnoreItems[size_t(RecNum - 1)].when = ValidThru;
}

void TCheckNetworkMonitor::ClearIgnores() {
    if (Destroyed) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (TIgnoreRec& r : FIgnoreItems) r.FileName.clear();
    FIgnoreCount = 0;
}

std::vector<TNotifyRec> TCheckNetworkMonitor::IgnoreItems() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::vector<TNotifyRec> out;
    for (int32_t i = 0; i < FIgnoreCount; ++i) {
        TNotifyRec r;
        r.Action = FIgnoreItems[size_t(i)].Action;
        r.FileName = FIgnoreItems[size_t(i)].FileName;
        r.when = FIgnoreItems[size_t(i)].when;
        r.isRight = FIgnoreItems[size_t(i)].isRight;
        out.push_back(r);
    }
    return out;
}

// The caller must hold FLock. The reported name is the outer one in the comparison: an item
// "sub/a.txt" hides reports for "sub/a.txt" and for "sub", as writing a file also touches its
// folder, but not for "sub/b.txt". Side, action and time limit must match as well.
bool TCheckNetworkMonitor::IgnoreMatches(const QString& Name, uint32_t Action, bool isRight, TDateTime Now, int&) {
    if (Action < 1 || Action > 5) return false;
    for (int32_t i = 0; i < FIgnoreCount; ++i) {
        const TIgnoreRec& r = FIgnoreItems[size_t(i)];
        if (r.isRight == isRight && ActionsMatch(r.Action, Action) && ItemWithin(r.FileName, Name) && Now <= r.when)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The thread's loop.

void TCheckNetworkMonitor::Execute() {
    // The outer loop runs once per start signal, the inner one repeats passes until the monitor is
    // terminated, the time window closes or the main window is gone. After a closed window the
    // thread is back at the wait and needs another StartMonitoring.
    Finished = false;
    TimeWindowEnded = false;
    // The keep-alive test measures silence from here, so a new monitor does not look silent from
    // the start.
    LastNotify1 = LastNotify2 = RealTimeNow();
    ImmediateStartOver = false;
    try {
        while (!Terminated()) {
            SchedulerHasBeenNotified = false;
            Waiting = true;
            WaitForNotifyEvent();
            Waiting = false;
            if (Terminated()) break;
            // The exchange makes this a single log entry, however often the monitor is started
            // again.
            if (!FStartLogged.exchange(true)) LogMonitorStartStop(false, ProfileName, QString(), UsedBy(), false, false);
            ReportedState = 1;
            // Changes made while nobody watched are unknown, so the first pass asks for a complete
            // run where the profile allows it.
            NeedCompleteRun = CanNeedCompleteRun.load();
            // A side that needs no connection counts as connected from the start.
            NW1OK = !Connection1.MakeConnection;
            NW2OK = !Connection2.MakeConnection;
            TimeWindowEnded = false;
            while (!Terminated() && !TimeWindowEnded && !MainWindowGone()) RunPass();
        }
    } catch (const std::exception& E) {
        // An exception ends this monitor for good. FindOrCreateNetworkMonitor later drops it from
        // the list and makes a new one.
        FStopMessage = ExceptionMessage(E);
        HandleMonitorException(FStopMessage);
    }
    // From here on GetMonitorThreadFor passes this monitor over, so no new run finds it while the
    // thread is closing down.
    Finished = true;
    // CloseAll wants a variable for the timer; none is open at this point.
    int noTimer = -1;
    CloseAll(noTimer);
    // A monitor that ends without having received parameters leaves no log entry.
    if (!ProfileName.isEmpty() || !Path1.isEmpty())
        LogMonitorStartStop(true, ProfileName, FStopMessage, UsedBy(), Terminated(), Finished);
    while (UsedBy() > 0) ::usleep(250 * 1000);
    // Reached only when UsedBy has dropped to zero.
    SetRegistered(false);
}

void TCheckNetworkMonitor::RunPass() {
    JustImmediateStartOvered = ImmediateStartOver;
    ImmediateStartOver = false;
    DetermineLookForPaths();
    KeepPathsForStatus();
    if (MainWindowGone()) return;
    // The value is 1 while the pass connects and checks, 2 while it watches and 3 while it waits
    // for a signal or the next check.
    FCurrentAction = 1;
    MakeConnections();
    CheckAvailability(true, true);
    // Kept as copies because DoMonitorChanges checks again and may change the members. If a folder
    // disappears while it is watched, these stay true, the pass ends without the sleep below and
    // the next pass starts setting up at once.
    const bool ok1 = Available1, ok2 = Available2;
    StartOver = false;
    StartOverWithCompleteRun = false;
    if (ok1 && ok2) {
        // Without change monitoring, the availability of both sides is itself the reason to run.
        if (!MonitorChanges) {
            NotifyNow = true;
        } else if (NeedCompleteRun || (!SchedulerHasBeenNotified && HasUnannouncedChanges())) {
            // Either a complete run is due or changes are waiting that the scheduler has not heard
            // of, for example those read in the pass before; watching first would only delay the
            // run.
            NotifyNow = true;
            TimerLog(u" NotifNow! 1 for "_s + ProfileName + u", NeedComplete="_s + yn(NeedCompleteRun) +
                         u", FNumberOfChanges="_s + QString::number(GetNumberOfChanges()) + u", HasBeenNotif="_s +
                         yn(SchedulerHasBeenNotified),
                     7);
        } else {
            FCurrentAction = 2;
            NotifyStateChange(nsMonitoring);
            DoMonitorChanges();
            // Between closing the old watches and opening new ones changes can go unseen, so the
            // next pass asks for a complete run if the profile permits it or the start-over
            // demands it.
            if (StartOver) NeedCompleteRun = CanNeedCompleteRun || StartOverWithCompleteRun;
        }
    }
    if (ok1 && ok2 && NotifyNow && !StartOver) {
        TimerLog(u" NotifNow! 2 for "_s + ProfileName + u", resource is available"_s, 7);
        if (Terminated()) return;
        AnnounceRun();
        // After announcing detected changes the thread goes straight back to watching, so that
        // changes made during the run are noticed. After a complete run or a plain availability
        // run it waits for a signal first.
        if (MonitorChanges && !NeedCompleteRun) return;
        Waiting = true;
        FCurrentAction = 3;
        WaitForNotifyEvent();
        Waiting = false;
        ReportedState = 1;
        return;
    }
    if (StartOver) {
        if (TimeWindowEnded) {
            // Raised before the message, in the same order as in AnnounceRun, because the
            // scheduler may clear it as soon as it has been told.
            SchedulerHasBeenNotified = true;
            NotifyStateChange(nsWindowEnded);
        } else {
            NotifyStateChange(nsStartOver);
        }
    }
    // The sleep is for a missing side only. In the other cases the next pass, or the end of the
    // loop, should follow without delay.
    if (Terminated() || TimeWindowEnded || ImmediateStartOver || (ok1 && ok2)) return;
    FCurrentAction = 3;
    SleepInterval();
}

// Sleeps in steps of a second and looks at the termination flag between them, as this wait does
// not listen to the notify event.
void TCheckNetworkMonitor::SleepInterval() {
    const int n = std::max(IntervalSeconds, 1);
    for (int i = 0; i < n && !Terminated(); ++i) RealTimeSleep(1000);
}

// Brings the monitor back to the state before any set-up. The timer comes by reference and is set
// to -1, so that the end of DoMonitorChanges does not close it a second time.
void TCheckNetworkMonitor::CloseAll(int& Timer) {
    if (Timer >= 0) {
        ::close(Timer);
        Timer = -1;
        --HandleCounter;
    }
    for (int side = 0; side < 2; ++side) {
        TWatchSide& s = FSide[side];
        // Closing the inotify descriptor removes all its watches, so the folder map needs only to
        // be emptied.
        if (s.Fd >= 0) ::close(s.Fd);
        s.Fd = -1;
        s.Folders.clear();
    }
    LeaveParents();
    ReadDirCh1Active = ReadDirCh2Active = false;
    Monitoring1 = Monitoring2 = false;
    // Zero tells the next DoMonitorChanges to begin with cleared flags.
    HandleCounter = 0;
}

void TCheckNetworkMonitor::LeaveParents() {
    std::lock_guard<std::mutex> family(FamilyLock());
    for (int side = 0; side < 2; ++side) {
        (side ? isDaughter2 : isDaughter1) = false;
        // The exchange clears the pointer and hands back the parent in one step. RemoveDaughter
        // drops the links of both sides, so with one parent for both sides the second call finds
        // nothing left.
        if (TCheckNetworkMonitor* p = (side ? ParentMonitor2 : ParentMonitor1).exchange(nullptr)) p->RemoveDaughter(this);
    }
}

// Sets up what is not being watched, then waits for the first of four things: a change, a signal,
// the timer or an error. It returns with NotifyNow for a run, with StartOver after closing
// everything, or with neither, in which case the watches stay open and the next pass continues
// with them.
void TCheckNetworkMonitor::DoMonitorChanges() {
    // After a normal return the counter is still above zero and the open watches are kept, so the
    // kernel goes on collecting events between two calls.
    if (HandleCounter == 0) {
        HandleCounter = 1;
        Monitoring1 = Monitoring2 = false;
        ReadDirCh1Active = ReadDirCh2Active = false;
    }
    int timer = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(FNotificationCrit);
        NotifyNow = false;
        StartOver = false;
        // Each completed read clears Monitoring1, so this also arms the side again after a change;
        // the watches themselves are still open then.
        if (APIMonitorChangesLeft && !Monitoring1) {
            StartReadingChanges(false);
            if (StartOver) {
                CloseAll(timer);
                return;
            }
        }
        if (APIMonitorChangesRight && !Monitoring2 && !IsRemotePath(lookforpath2)) {
            StartReadingChanges(true);
            if (StartOver) {
                CloseAll(timer);
                return;
            }
        }
    }
    // The set-up ran out of watches. Waiting would show nothing, so RunPass announces a complete
    // run at once.
    if (NotifyNow) return;
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) throw Exception(u"Cannot create the monitor's timer: "_s + QString::fromLocal8Bit(strerror(errno)));
    ++HandleCounter;
    const int keepAlive = KeepAliveSeconds();
    // True for a side that reads its own watches. A daughter is left out of the keep-alive test,
    // because its events come through the parent's descriptor.
    auto ownRead = [this](bool right) {
        return (right ? APIMonitorChangesRight : APIMonitorChangesLeft) && (right ? Monitoring2 : Monitoring1).load() &&
               !(right ? isDaughter2 : isDaughter1).load();
    };
    for (;;) {
        if (keepAlive > 0)
            for (bool right : {false, true})
                if (ownRead(right)) CreateKeepAliveTestFile(right);

        // The wait lasts 20 seconds at most. It is cut to the time left before a planned full run,
        // so 5 seconds left give 5000, and to 8 seconds while a keep-alive test waits for its
        // answer.
        int due = 20000;
        const TDateTime now = RealTimeNow();
        const TDateTime full = NextFullRun;
        if (full > now && full - now < 20 * kSecondDT) due = int((full - now) * 86400000.0);
        if (NotifyTestingState1 != ntsNone || NotifyTestingState2 != ntsNone) due = std::min(due, 8000);
        if (AdjustDueTime) due = AdjustDueTime(due);
        // A zero time would disarm the timer, and the thread would then wait without limit.
        due = std::max(due, 1);
        itimerspec wakeUp{};
        wakeUp.it_value.tv_sec = due / 1000;
        wakeUp.it_value.tv_nsec = long(due % 1000) * 1000000L;
        // The timer fires once, so it is set anew on each turn of the loop.
        timerfd_settime(timer, 0, &wakeUp, nullptr);

        bool eventSignalled = false, timerFired = false, completed = false;
        while (!eventSignalled && !timerFired && !completed) {
            pollfd fds[4];
            int n = 0;
            fds[n++] = {FNotifyEvent, POLLIN, 0};
            fds[n++] = {timer, POLLIN, 0};
            int sideAt[2] = {-1, -1};
            // Only sides with an open descriptor and an armed read are polled; sideAt remembers
            // where each one stands in the array.
            for (int side = 0; side < 2; ++side)
                if (FSide[side].Fd >= 0 && (side ? ReadDirCh2Active : ReadDirCh1Active)) {
                    sideAt[side] = n;
                    fds[n++] = {FSide[side].Fd, POLLIN, 0};
                }
            const int r = ::poll(fds, nfds_t(n), -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw Exception(u"Waiting for changes failed: "_s + QString::fromLocal8Bit(strerror(errno)));
            }
            // Both sides are read before the loop decides, since ReadCompletion comes first in the
            // expression. If it answers false, nothing usable was read and the waiting goes on.
            for (int side = 0; side < 2; ++side)
                if (sideAt[side] >= 0 && (fds[sideAt[side]].revents & (POLLIN | POLLERR | POLLHUP)))
                    completed = ReadCompletion(side == 1) || completed;
            if (fds[0].revents & POLLIN) eventSignalled = true;
            if (fds[1].revents & POLLIN) {
                uint64_t expirations = 0;
                (void)!::read(timer, &expirations, sizeof expirations);
                timerFired = true;
            }
        }
        // A signal means termination, a start or changes from a parent. Changes this monitor read
        // in the same turn are already queued, and the next RunPass announces them.
        if (eventSignalled) {
            ResetNotifyEvent();
            TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyEvent in DoMonitorChanges"_s, 7);
            // The exchange takes the flag down before the queue is looked at, so a parent that
            // adds more right afterwards raises it again and signals anew.
            if (FromParentChangesPresent.exchange(false) && !SchedulerHasBeenNotified && HasUnannouncedChanges()) {
                NotifyNow = true;
                TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyNow! due to FromParentChangesPresent"_s, 7);
            }
            break;
        }
        TDateTime nextAllowed = 0;
        // When the window has closed, nextAllowed holds the next time a run may start; it is
        // passed on in nextgoodtime for NotifyNetworkAvailability.
        TimeWindowEnded = !tSyncProfileBase::TimeWindowAllows(TimeWindow, nextAllowed, false, true, RealTimeNow());
        nextgoodtime = nextAllowed;
        const TDateTime fullNow = NextFullRun;
        // One second of tolerance, because the waiting time was cut to whole milliseconds and the
        // timer can fire just before the planned moment.
        if ((fullNow > 0 && RealTimeNow() + kSecondDT >= fullNow) || TimeWindowEnded) {
            if (!TimeWindowEnded)
                TimerLog(ProfileName + u": Initiating full run (NextFullRun="_s + DateTimeToStr(fullNow) + u")"_s, 7);
            StartOver = true;
            StartOverWithCompleteRun = true;
            CloseAll(timer);
            // Cleared so that the same planned time does not trigger again in the next pass.
            NextFullRun = 0;
            break;
        }
        // Set by ChangesCompletionRoutine, for example when the watched folder was deleted. The
        // old watches are useless then, so everything is closed and set up anew.
        if (MonitoringError != 0) {
            StartOver = true;
            TimerLog(ProfileName + u": Monitoring error:"_s + QString::number(MonitoringError), 1);
            WriteRealtimeStatusEntry(ProfileName + u": Monitoring error A:"_s + QString::number(MonitoringError));
            MonitoringError = 0;
            CloseAll(timer);
            break;
        }
        if (completed) {
            // Only what the scheduler has not been told of yet: the further reads of one write, and
            // reads while the scheduler is about to start the run, add nothing it does not act on.
            if (NotifyNow || (!SchedulerHasBeenNotified && HasUnannouncedChanges())) {
                NotifyNow = true;
                TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyNow! due to FNumberOfChanges"_s, 7);
            }
            break;
        }
        // The timer fired. A daughter whose parent has gone watches again by itself.
        if ((isDaughter1 && !ParentMonitor1.load()) || (isDaughter2 && !ParentMonitor2.load())) {
            // StartOver together with CloseAll clears the daughter flags, so the next set-up looks
            // for a parent again or opens its own watches.
            StartOver = true;
            CloseAll(timer);
            break;
        }
        // A connection or a folder can be lost without any event, so both are checked on each
        // timer wake-up. A side that is neither monitored nor checked nor connected is not
        // insisted on.
        MakeConnections();
        CheckAvailability(MonitorChangesLeft || CheckNetwork || Connection1.MakeConnection,
                          MonitorChangesRight || CheckNetwork || Connection2.MakeConnection);
        if (!Available1 || !Available2) {
            StartOver = true;
            CloseAll(timer);
            break;
        }
        const TDateTime trigger = GetTriggerWhen();
        // A trigger time is used once: it goes back to "no time set" as soon as it has caused an
        // announcement.
        if (trigger != kUntilFurtherNotice && QueueHasChanges() && RealTimeNow() >= trigger) {
            NotifyNow = true;
            SetTriggerWhen(kUntilFurtherNotice);
            TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyNow! due to TriggerWhen"_s, 7);
            break;
        }
        // Told changes still queued a whole period after the scheduler cleared its flag: it did not
        // start a run that takes them (a run takes the queue as it starts), so it is told again.
        if (!SchedulerHasBeenNotified && QueueHasChanges()) {
            // The first wake-up may come right after the flag was cleared, so it counts 1 and
            // nothing happens. Only the second in a row proves that a whole period has passed.
            if (++FUntakenPeriods >= 2) {
                NotifyNow = true;
                TimerLog(DateTimeToStr(RealTimeNow()) + u": NotifyNow! due to changes not taken"_s, 7);
                break;
            }
        } else {
            FUntakenPeriods = 0;
        }
        if (keepAlive > 0)
            for (bool right : {false, true})
                if (ownRead(right) && CheckKeepAliveTestFile(right)) {
                    StartOver = true;
                    WriteRealtimeStatusEntry(ProfileName + u": Monitoring error B:"_s + QString::number(MonitoringError));
                    CloseAll(timer);
                }
        // Goes on waiting only while exactly the needed sides are monitored. After CloseAll in the
        // test above Monitoring1 and Monitoring2 are false, the comparison fails for the needed
        // side, and the loop ends without touching the closed timer.
        if (APIMonitorChangesLeft == Monitoring1 && APIMonitorChangesRight == Monitoring2) continue;
        break;
    }
    // Paths through CloseAll arrive with -1. On the others just the timer goes, and the watches
    // stay open for the next call.
    if (timer >= 0) {
        ::close(timer);
        --HandleCounter;
    }
}

// ---- Setting up the watching of one side.

void TCheckNetworkMonitor::StartReadingChanges(bool Right) {
    // Ends in one of four ways: the side reads its own watches, it has become a daughter,
    // StartOver asks for a new attempt, or NotifyNow with NeedCompleteRun replaces watching when
    // the system has no watches left.
    std::atomic<bool>& monitoring = Right ? Monitoring2 : Monitoring1;
    std::atomic<bool>& active = Right ? ReadDirCh2Active : ReadDirCh1Active;
    if (active) {
        monitoring = true;
        return;
    }
    // One set-up at a time in the whole process. Of two monitors that start together on the same
    // folder, the second finds the first already reading and can become its daughter; otherwise
    // both might find no parent.
    std::lock_guard<std::recursive_mutex> connection(ConnectionLock());
    const QString lookfor = Right ? lookforpath2 : lookforpath1;
    const QString monitorpath = Right ? monitorpath2 : monitorpath1;
    // Still fed by a living parent, so there is nothing to open.
    if ((Right ? isDaughter2 : isDaughter1) && (Right ? ParentMonitor2 : ParentMonitor1).load()) {
        monitoring = true;
        return;
    }
    bool noDaughters;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        noDaughters = FDaughters.empty();
    }
    // A monitor that has daughters does not become one itself, as its own descriptor is what feeds
    // them.
    if (noDaughters && !(List && List->ForceSeparateMonitors()) && SetupDaughterMonitor(Right, lookfor)) {
        monitoring = true;
        (Right ? isDaughter2 : isDaughter1) = true;
        KeepPathsForStatus();
        return;
    }
    monitoring = false;
    QString& offset = Right ? ParentOffset2 : ParentOffset1;
    // The profile's folder may lie below a common top folder. With "/data/a/b" to look for and
    // "/data" as the top, "/data" is watched and the offset becomes "/a/b"; ParseNotifyInfo later
    // keeps what lies in "a/b" and cuts that part off.
    const bool underTop = !monitorpath.isEmpty() && IsPathWithin(lookfor, monitorpath, false) && lookfor != monitorpath;
    offset = underTop ? lookfor.mid(WithoutTrailingSlash(monitorpath).size()) : QString();
    TWatchSide& s = FSide[Right ? 1 : 0];
    QString& actual = Right ? actualmonitoredpath2 : actualmonitoredpath1;
    // After a completed read the descriptor is still open and has gone on collecting, so only the
    // flags below need setting. Opening a new one would lose the events in between.
    if (s.Fd < 0) {
        actual = WithoutTrailingSlash(underTop ? monitorpath : lookfor);
        s.Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        s.Folders.clear();
        if (s.Fd < 0) {
            StartOver = true;
            return;
        }
        // Without watches left (the system's limit) the folder cannot be watched: a read that could
        // not be started. Its changes can only be found by listing it, so the profile runs completely.
        const auto cannotWatch = [&](int Error) {
            const QString text = u"Monitoring "_s + actual + u" failed: "_s + QString::fromLocal8Bit(strerror(Error));
            WriteRealtimeStatusEntry(text);
            TimerLog(u" "_s + text, 7);
            ::close(s.Fd);
            s.Fd = -1;
            s.Folders.clear();
            // Trying again would not bring back missing watches, so these two errors lead to a
            // complete run. Any other error, such as a folder that has gone, leads to a new
            // attempt.
            if (Error == ENOSPC || Error == ENOMEM) {
                NeedCompleteRun = true;
                NotifyNow = true;
            } else {
                NeedCompleteRun = CanNeedCompleteRun.load();
                StartOver = true;
            }
        };
        const int wd = addWatch(s.Fd, actual);
        if (wd < 0) {
            cannotWatch(errno);
            return;
        }
        // The empty path marks the top folder; DecodeBuffer recognises the loss of the whole watch
        // by it.
        s.Folders[wd] = QString();
        if (MonitorSubfolders) {
            try {
                AddWatchTree(Right, QString(), false, nullptr);
            } catch (const std::system_error& E) {
                cannotWatch(E.code().value());
                return;
            }
        }
    }
    if (s.Buffer.empty()) s.Buffer.resize(kBufferSize);
    KeepPathsForStatus();
    MonitoringError = 0;
    TimerLog(u" Monitoring "_s + actual, 7);
    // Set after the actual path, because SetupDaughterMonitor of another monitor reads that path
    // once it sees this side active.
    monitoring = true;
    active = true;
}

int TCheckNetworkMonitor::addWatch(int Fd, const QString& Folder) {
    if (AddWatch) return AddWatch(Fd, Folder, kWatchMask);
    return inotify_add_watch(Fd, QFile::encodeName(Folder).constData(), kWatchMask);
}

// Adds watches to every folder below Rel (relative to the side's watched folder); with
// QueueContents every item found is reported in Added as Action 1, folders before what they hold.
// A watch that cannot be added for lack of watches raises std::system_error.
void TCheckNetworkMonitor::AddWatchTree(bool Right, const QString& Rel, bool QueueContents,
                                        std::vector<TRawChange>* Added) {
    TWatchSide& s = FSide[Right ? 1 : 0];
    const QString root = Right ? actualmonitoredpath2 : actualmonitoredpath1;
    const QString folder = Rel.isEmpty() ? root : root + u'/' + Rel;
    QDir dir(folder);
    const QFileInfoList items =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : items) {
        const QString rel = JoinRel(Rel, fi.fileName());
        if (QueueContents && Added) Added->push_back({1, rel});
        // Linked folders are not followed, which keeps the walk inside the tree and out of endless
        // loops.
        if (!fi.isDir() || fi.isSymLink()) continue;
        // The watch is added before the folder's contents are listed. An item created in between
        // may be seen twice, but in the opposite order it could be missed.
        const int wd = addWatch(s.Fd, fi.filePath());
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) throw std::system_error(errno, std::generic_category());
            continue;  // gone meanwhile
        }
        // inotify answers the existing number for a folder it already watches, so a second visit
        // just stores the path again.
        s.Folders[wd] = rel;
        AddWatchTree(Right, rel, QueueContents, Added);
    }
}

bool TCheckNetworkMonitor::SetupDaughterMonitor(bool OurRightSide, const QString& thePath) {
    if (!List) return false;
    // Tries and sleeps 10 ms at a time, so that Terminate still works while another thread holds
    // the list. Once taken, the lock stays until the end, and no monitor leaves the list while it
    // is being chosen.
    std::unique_lock<TCriticalSection> hold(List->MonitorsCrit(), std::try_to_lock);
    while (!hold.owns_lock()) {
        if (Terminated()) return false;
        ::usleep(10 * 1000);
        hold.try_lock();
    }
    for (TCheckNetworkMonitor* m : List->Threads()) {
        // Both must agree on folder mode, because a parent in folder mode replaces an item by its
        // folder before passing it on.
        if (m == this || m->FolderMode != FolderMode || m->Ended()) continue;
        for (bool right : {false, true}) {
            // The parent must read this side itself; a side that is fed by another monitor has no
            // events of its own to hand on.
            const bool watched = right ? (m->APIMonitorChangesRight && m->ReadDirCh2Active && !m->isDaughter2)
                                       : (m->APIMonitorChangesLeft && m->ReadDirCh1Active && !m->isDaughter1);
            if (!watched) continue;
            const QString folder = right ? m->actualmonitoredpath2 : m->actualmonitoredpath1;
            const QString path = WithoutTrailingSlash(thePath);
            const bool same = path == folder;
            if (!IsPathWithin(path, folder, false) && !same) continue;
            // A parent without subfolders sees one level only. It will do just for a daughter that
            // wants the same folder and no subfolders either.
            if (!(m->MonitorSubfolders || (same && !MonitorSubfolders))) continue;
            // The offset set below is what remains after the parent's folder: "/data/a" under
            // "/data" gives "/a", under "/" it gives "/data/a", and the same folder gives an empty
            // one.
            TimerLog(u" "_s + ProfileName + u", "_s + thePath + u" now set up a daughter"_s, 7);
            TimerLog(u" Parent found: "_s + m->ProfileName + (right ? u" (right side:"_s : u" (left side:"_s) + folder +
                         u")"_s,
                     7);
            (OurRightSide ? ParentRightSide2 : ParentRightSide1) = right;
            (OurRightSide ? ParentOffset2 : ParentOffset1) = same ? QString() : path.mid(folder == u"/"_s ? 0 : folder.size());
            (OurRightSide ? actualmonitoredpath2 : actualmonitoredpath1) = folder;
            // Pointer and daughter entry are made under one lock, so a destructor on either side
            // finds both or neither.
            std::lock_guard<std::mutex> family(FamilyLock());
            (OurRightSide ? ParentMonitor2 : ParentMonitor1) = m;
            m->AddDaughter(this, right, OurRightSide);
            return true;
        }
    }
    return false;
}

void TCheckNetworkMonitor::AddDaughter(TCheckNetworkMonitor* Daughter, bool FromRight, bool ToRight) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // A daughter can be listed twice when its two sides are fed here, but the same pair of sides
    // is entered once, so no change reaches it double.
    for (const TDaughter& d : FDaughters)
        if (d.Monitor == Daughter && d.FromRight == FromRight && d.ToRight == ToRight) return;
    FDaughters.push_back({Daughter, FromRight, ToRight});
    TimerLog(u" Daughter "_s + QString::number(FDaughters.size()) + u" of "_s + ProfileName + u" is now "_s +
                 Daughter->ProfileName,
             7);
}

void TCheckNetworkMonitor::RemoveDaughter(TCheckNetworkMonitor* Daughter) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Takes out the links for both sides at once.
    std::erase_if(FDaughters, [Daughter](const TDaughter& d) { return d.Monitor == Daughter; });
}

// ---- Completions.

bool TCheckNetworkMonitor::ReadCompletion(bool Right) {
    TWatchSide& s = FSide[Right ? 1 : 0];
    // The kernel puts only whole events into the buffer. What does not fit stays in its queue for
    // the next read.
    const ssize_t got = ::read(s.Fd, s.Buffer.data(), s.Buffer.size());
    uint32_t error = 0;
    if (got < 0) {
        // Nothing was there after all, or a signal interrupted the read. The caller goes on
        // polling and no flag changes.
        if (errno == EAGAIN || errno == EINTR) return false;
        error = uint32_t(errno);
    }
    std::vector<TRawChange> changes;
    bool overflow = false;
    if (got > 0 && !DecodeBuffer(Right, s.Buffer.data(), size_t(got), changes, overflow, error)) {
        // An entry that does not fit: what came before it is still parsed.
    }
    if (CompletionFilter && !CompletionFilter(Right, changes, overflow)) return false;
    ChangesCompletionRoutine(Right, changes, overflow, error, got > 0 ? size_t(got) : 0);
    return true;
}

// Works in two steps: first the bytes are unpacked into events, then the events become changes.
// The second step needs the whole list, since the two halves of a rename can have other events
// between them. Answers false when the data ends within an entry, but still delivers what came
// before.
bool TCheckNetworkMonitor::DecodeBuffer(bool Right, const char* Data, size_t Size, std::vector<TRawChange>& Changes,
                                        bool& Overflow, uint32_t& Error) {
    TWatchSide& s = FSide[Right ? 1 : 0];
    struct TEvent {
        int wd;
        uint32_t mask, cookie;
        QString name;
    };
    std::vector<TEvent> events;
    size_t offset = 0;
    bool valid = true;
    while (offset < Size) {
        inotify_event ev;
        if (Size - offset < sizeof ev) {
            valid = false;
            break;
        }
        // Copied out, as the position in the buffer need not suit the structure's alignment.
        std::memcpy(&ev, Data + offset, sizeof ev);
        // Tested before the name is touched, so a wrong length cannot lead the read beyond the
        // received bytes.
        if (ev.len > 65534 || offset + sizeof ev + ev.len > Size) {
            WriteRealtimeStatusEntry(u"ERROR: invalid change notification data received.\r\n"_s +
                                     u"Info.NextEntryOffset="_s + QString::number(sizeof ev + ev.len) +
                                     u", Info.FileNameLength="_s + QString::number(ev.len) + u", TotalSize="_s +
                                     QString::number(Size) + u", AccumOffset="_s + QString::number(offset));
            valid = false;
            break;
        }
        QString name;
        // The length includes the zero bytes that pad the name, so the name ends at the first
        // zero.
        if (ev.len > 0) name = QFile::decodeName(QByteArray(Data + offset + sizeof ev, qstrnlen(Data + offset + sizeof ev, ev.len)));
        events.push_back({ev.wd, ev.mask, ev.cookie, name});
        offset += sizeof ev + ev.len;
    }

    std::vector<bool> used(events.size(), false);
    for (size_t i = 0; i < events.size(); ++i) {
        if (used[i]) continue;
        const TEvent& e = events[i];
        // This event belongs to no folder, so it has to be handled before the lookup of the watch
        // number.
        if (e.mask & IN_Q_OVERFLOW) {
            Overflow = true;
            continue;
        }
        auto folderIt = s.Folders.find(e.wd);
        if (e.mask & IN_IGNORED) {
            // The kernel has dropped this watch. For the top folder that ends the monitoring with
            // an error, for a subfolder the map entry just goes.
            if (folderIt != s.Folders.end() && folderIt->second.isEmpty()) Error = ENOENT;
            if (folderIt != s.Folders.end()) s.Folders.erase(folderIt);
            continue;
        }
        // Events of watches that were given up meanwhile can still be in the queue and no longer
        // have a path.
        if (folderIt == s.Folders.end()) continue;
        const QString folder = folderIt->second;
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // For a subfolder nothing is reported here, because its parent folder's watch already
            // reports the deletion or move.
            if (folder.isEmpty()) Error = ENOENT;  // the watched folder itself went away
            continue;
        }
        const QString rel = JoinRel(folder, e.name);
        const bool isDir = e.mask & IN_ISDIR;
        if (e.mask & IN_MOVED_FROM) {
            // Both halves of a rename carry the same cookie. The new name is searched behind the
            // old one.
            size_t to = i + 1;
            while (to < events.size() && !(events[to].cookie == e.cookie && (events[to].mask & IN_MOVED_TO))) ++to;
            if (to < events.size() && e.cookie != 0 && s.Folders.count(events[to].wd)) {
                used[to] = true;
                const QString newRel = JoinRel(s.Folders[events[to].wd], events[to].name);
                // The two are put side by side, because ParseNotifyInfo skips the record after an
                // ignored rename and expects the new name there.
                Changes.push_back({4, rel});
                Changes.push_back({5, newRel});
                // A watch follows the folder itself, so it survives the rename and only the stored
                // paths change. After "a" becomes "b", the entry "a/x" becomes "b/x".
                if (isDir)
                    for (auto& [wd, path] : s.Folders)
                        if (path == rel || path.startsWith(rel + u'/')) path = newRel + path.mid(rel.size());
            } else {
                // The new name lies outside the watched tree or came in a later read. Here the
                // item is gone, and a later IN_MOVED_TO shows up as an added item.
                Changes.push_back({2, rel});
                if (isDir)
                    for (auto it = s.Folders.begin(); it != s.Folders.end();) {
                        if (it->second == rel || it->second.startsWith(rel + u'/')) {
                            // The watches would follow the folder to its new place and report
                            // changes there under the old names, so they are removed.
                            inotify_rm_watch(s.Fd, it->first);
                            it = s.Folders.erase(it);
                        } else {
                            ++it;
                        }
                    }
            }
            continue;
        }
        if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            Changes.push_back({1, rel});
            // A new folder needs its own watch. Files may have been put in before the watch
            // existed, so its contents are listed and reported as added; some of them can appear a
            // second time through their own events.
            if (isDir && MonitorSubfolders) {
                const QString root = Right ? actualmonitoredpath2 : actualmonitoredpath1;
                const int wd = addWatch(s.Fd, root + u'/' + rel);
                if (wd >= 0) {
                    s.Folders[wd] = rel;
                    try {
                        AddWatchTree(Right, rel, true, &Changes);
                    } catch (const std::system_error&) {
                        NeedCompleteRun = CanNeedCompleteRun.load();
                        // Without a watch the changes in this folder go unseen. ENOSPC passes this
                        // on, also for lack of memory, and ChangesCompletionRoutine answers it
                        // with a complete run.
                        Error = ENOSPC;
                    }
                } else if (errno == ENOSPC || errno == ENOMEM) {
                    NeedCompleteRun = CanNeedCompleteRun.load();
                    Error = ENOSPC;
                }
            }
            continue;
        }
        // For a deleted subfolder the map entry is removed when its IN_IGNORED arrives.
        if (e.mask & IN_DELETE) {
            Changes.push_back({2, rel});
            continue;
        }
        // Writing one file causes several of these events; ParseNotifyInfo drops the ones that
        // repeat the last queued record.
        if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) Changes.push_back({3, rel});
    }
    return valid;
}

// Counts the read as used up: both flags go down, and DoMonitorChanges has to arm the side again.
// The renewed LastNotify is what shows the keep-alive test that notifications arrive.
void TCheckNetworkMonitor::ChangesCompletionRoutine(bool Right, std::vector<TRawChange>& Changes, bool Overflow,
                                                    uint32_t Error, size_t Bytes) {
    if (MainWindowGone()) return;
    (Right ? ReadDirCh2Active : ReadDirCh1Active) = false;
    (Right ? Monitoring2 : Monitoring1) = false;
    ++(Right ? NotifyCount2 : NotifyCount1);
    (Right ? LastNotify2 : LastNotify1) = RealTimeNow();
    TimerLog(u" Got Real Time Info with Error="_s + QString::number(Error) + u", Bytes="_s +
                 QString::number(Bytes),
             6);
    // ENOSPC is kept apart because the existing watches still work. With any other error the
    // changes are dropped and DoMonitorChanges starts over.
    if (Error != 0 && Error != ENOSPC) {
        MonitoringError = Error;
        return;
    }
    if (Overflow || Error == ENOSPC) {
        // Changes were lost (the kernel's queue overflowed, or a new folder could not be watched):
        // only a complete run finds them.
        NeedCompleteRun = true;
        NotifyNow = true;
        WriteRealtimeStatusEntry(ProfileName + u": change notifications were lost, a complete run follows"_s);
    }
    // Even when some changes were lost, those that did arrive are queued below.
    if (Changes.empty()) return;
    try {
        std::lock_guard<std::recursive_mutex> lock(FNotificationCrit);
        ParseNotifyInfo(Changes, Right);
    } catch (const std::exception& E) {
        HandleMonitorException(ExceptionMessage(E));
        WriteRealtimeStatusEntry(u"TERMINATING THIS THREAD ("_s + ProfileName + u")"_s);
        // A failure in here ends the thread through the flag; the loop in Execute sees it and
        // closes down.
        TZQThread::Terminate();
    }
}

// Takes each change through a fixed order: repetition, folder mode, daughters, masks, offset,
// ignore list, queue. Daughters come before the masks, the offset and the ignore list, because
// those three belong to this profile and a change it does not want may matter to a daughter. FLock
// is held throughout.
void TCheckNetworkMonitor::ParseNotifyInfo(const std::vector<TRawChange>& Changes, bool isRight) {
    if (Destroyed) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const TDateTime now = RealTimeNow();
    std::atomic<int32_t>& events = isRight ? EventCount2 : EventCount1;
    std::atomic<int32_t>& filtered = isRight ? FilteredCount2 : FilteredCount1;
    const QString& offset = isRight ? ParentOffset2 : ParentOffset1;
    const QString offsetRel = offset.startsWith(u'/') ? offset.mid(1) : offset;
    bool skipNext = false, anyAccepted = false;
    TimerLog(u" ParseNotifyInfo for "_s + ProfileName + u", Daughters:"_s + QString::number(FDaughters.size()), 7);
    for (const TRawChange& raw : Changes) {
        // The new name of a rename whose old name was ignored; it is part of the same action.
        if (skipNext) {
            skipNext = false;
            continue;
        }
        TNotifyRec rec;
        rec.Action = raw.Action;
        rec.FileName = raw.Name;
        rec.isRight = isRight;
        rec.when = now;
        ++events;
        bool skip = false;
        // Compared with the last queued record only: saving a file gives several equal reports in
        // a row, and one is enough. An equal record further back does not count.
        if (!FChanges.empty()) {
            const TNotifyRec& last = *FChanges.back();
            skip = last.Action == rec.Action && last.FileName == rec.FileName && last.isRight == isRight;
            if (skip)
                TimerLog(u" Ignoring Duplicate Real Time Info: "_s + QString::fromLatin1(ActionName(rec.Action)) +
                             u" "_s + rec.FileName + u" for "_s + ProfileName,
                         10);
        }
        bool folderReplaced = false, duplicateFolder = false;
        if (FolderMode && !skip) {
            QString folder = FolderOf(rec.FileName);
            // In folder mode "a/b.txt" becomes the folder "a". A modified item without an
            // extension, such as "a/sub", is taken for a folder and stands for itself.
            if (rec.Action == 3 && !HasExtension(rec.FileName)) folder = rec.FileName;
            // A folder already in the queue will be scanned anyway, so it is not entered twice.
            for (const auto& q : FChanges)
                if (q->FileName == folder && q->isFolder) duplicateFolder = true;
            rec.FileName = folder;
            rec.Action = 3;
            rec.isFolder = true;
            rec.MustScanThisFolder = true;
            rec.needRecursive = false;
            folderReplaced = true;
            // Skipped for this queue only. The next condition still offers it to the daughters,
            // whose queues may not hold it.
            skip = duplicateFolder;
        }
        if (!skip || duplicateFolder) {
            std::vector<TDaughter> daughters = FDaughters;
            for (const TDaughter& d : daughters) {
                // A parent can watch two sides, and a daughter wants the events of the one it is
                // linked to.
                if (d.FromRight != isRight) continue;
                if (Terminated()) return;
                if (d.Monitor->AcceptChangeFromParent(rec, d.ToRight, now)) {
                    anyAccepted = true;
                    TimerLog(u" GotActionForDaughter "_s + d.Monitor->ProfileName, 10);
                } else {
                    TimerLog(u" Got NO ActionForDaughter "_s + d.Monitor->ProfileName, 10);
                }
            }
        }
        if (!skip) {
            uint8_t value = 0;
            const QString bare = rec.FileName.mid(rec.FileName.lastIndexOf(u'/') + 1);
            const QString relPath = u"/"_s + rec.FileName;
            if (!MatchesPathMaskList(bare, relPath, FUseFileMaskList.get(), value, true) ||
                MatchesPathMaskList(bare, relPath, FUseExcludeFileMaskList.get(), value, false)) {
                skip = true;
                TimerLog(u" Skipping Real Time Info: "_s + QString::fromLatin1(ActionName(rec.Action)) + u" "_s +
                             rec.FileName,
                         10);
            }
        }
        if (!skip && !offsetRel.isEmpty()) {
            // With the offset "a/b", the name "a/b/c.txt" becomes "c.txt" and "a/x.txt" is left
            // out. The name is then relative to the profile's own folder.
            if (ItemWithin(rec.FileName, offsetRel)) {
                rec.FileName = rec.FileName.mid(offsetRel.size());
                if (rec.FileName.startsWith(u'/')) rec.FileName.remove(0, 1);
            } else {
                skip = true;
                TimerLog(u" Ignoring Real Time Info: "_s + QString::fromLatin1(ActionName(rec.Action)) + u" "_s +
                             rec.FileName + (isRight ? u" because it does not match (1) "_s
                                                     : u" because it does not match (2) "_s) +
                             ProfileName,
                         10);
            }
        }
        // An empty name is the profile's folder itself. Only folder mode has a use for it, as the
        // order to scan the top folder.
        if (!skip && rec.FileName.isEmpty() && !folderReplaced) skip = true;
        if (!skip && rec.Action >= 1 && rec.Action <= 5) {
            int dummy = 0;
            if (IgnoreMatches(rec.FileName, rec.Action, isRight, now, dummy)) {
                skip = true;
                // The new name follows directly and must not be queued without the old one.
                if (rec.Action == 4) skipNext = true;
                TimerLog(u" Ignoring Real Time Info: "_s + QString::fromLatin1(ActionName(rec.Action)) + u" "_s +
                             rec.FileName,
                         10);
            }
        }
        if (skip) {
            ++filtered;
            continue;
        }
        TimerLog(u" Got Real Time Info: "_s + QString::fromLatin1(ActionName(rec.Action)) + u" "_s + rec.FileName, 10);
        FChanges.push_back(std::make_unique<TNotifyRec>(rec));
        ++FQueuedSerial;
    }
    // The daughters are woken once after the whole batch, and only those that took something.
    if (anyAccepted) {
        std::vector<TDaughter> daughters = FDaughters;
        for (const TDaughter& d : daughters)
            if (d.FromRight == isRight && d.Monitor->GotActionFromParent) d.Monitor->NotifyFromParent(isRight);
    }
}

// Runs on the parent's thread, while ParseNotifyInfo holds the parent's FLock; the daughter's own
// lock is taken on top of that. False means that the change lies outside the daughter's folder, is
// already queued in folder mode or is on its ignore list.
bool TCheckNetworkMonitor::AcceptChangeFromParent(const TNotifyRec& Change, bool ToRight, TDateTime Now) {
    ++(ToRight ? EventCount2 : EventCount1);
    std::atomic<int32_t>& filtered = ToRight ? FilteredCount2 : FilteredCount1;
    const QString& offset = ToRight ? ParentOffset2 : ParentOffset1;
    const QString offsetRel = offset.startsWith(u'/') ? offset.mid(1) : offset;
    QString name = Change.FileName;
    if (!offsetRel.isEmpty()) {
        if (!ItemWithin(name, offsetRel)) {
            ++filtered;
            return false;
        }
        name = name.mid(offsetRel.size());
        if (name.startsWith(u'/')) name.remove(0, 1);
    }
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Destroyed) return false;
    if (FolderMode)
        for (const auto& q : FChanges)
            if (q->FileName == name) {
                ++filtered;
                return false;
            }
    int dummy = 0;
    if (Change.Action >= 1 && Change.Action <= 5 && IgnoreMatches(name, Change.Action, ToRight, Now, dummy)) {
        ++filtered;
        return false;
    }
    // A copy, because the parent goes on with the same record for other daughters and for itself.
    // Name and side are changed to the daughter's view.
    auto rec = std::make_unique<TNotifyRec>(Change);
    rec->FileName = name;
    rec->isRight = ToRight;
    FChanges.push_back(std::move(rec));
    ++FQueuedSerial;
    // Collects over the batch; the parent tests it before calling NotifyFromParent, which takes it
    // down again.
    GotActionFromParent = true;
    TimerLog(u" Accepted Change From Parent: "_s + QString::fromLatin1(ActionName(Change.Action)) + u" "_s + name +
                 u" for "_s + ProfileName,
             10);
    return true;
}

void TCheckNetworkMonitor::NotifyFromParent(bool FromRight) {
    TimerLog(u" NotifyFromParent: "_s + ProfileName, 7);
    // Raised before the signal, since the daughter's thread looks at it as soon as it wakes.
    FromParentChangesPresent = true;
    // The daughter's own side that the parent feeds is the one it counts on.
    const bool side = ParentMonitor2.load() && ParentRightSide2 == FromRight ? true : false;
    ++(side ? NotifyCount2 : NotifyCount1);
    (side ? LastNotify2 : LastNotify1) = RealTimeNow();
    SignalNotifyEvent();
    GotActionFromParent = false;
}

// ---- The keep-alive test.

void TCheckNetworkMonitor::CreateKeepAliveTestFile(bool Right) {
    // After a silence longer than the setting, a file is created and deleted in the watched
    // folder. A working watch reports this, which renews LastNotify and resets the state. Without
    // a report CheckKeepAliveTestFile asks for a start-over; a second file tests the new watch,
    // and if that stays silent too, the state becomes ntsError.
    if (!(Right ? Monitoring2 : Monitoring1)) return;
    std::atomic<TNotifyTestingState>& state = Right ? NotifyTestingState2 : NotifyTestingState1;
    const TDateTime idle = RealTimeNow() - (Right ? LastNotify2 : LastNotify1).load();
    if (idle <= KeepAliveSeconds() * kSecondDT) {
        state = ntsNone;
        return;
    }
    const TNotifyTestingState st = state;
    // A test is already waiting for its answer, or has failed for good; in both cases no further
    // file is made.
    if (st != ntsNone && st != ntsStartedOver) return;
    if (st == ntsStartedOver) RealTimeSleep(1000);
    const QString folder = Right ? actualmonitoredpath2 : actualmonitoredpath1;
    const QString name = u"qarn_realtimetest_"_s + MakeValidFileName(DateTimeToStr(RealTimeNow()), false) + u".$$$"_s;
    const QString path = folder + u'/' + name;
    bool create = false;
    {
        std::lock_guard<std::mutex> hold(TestFileLock());
        // The process-wide name keeps two monitors of one folder from making the same file. One
        // file is enough, as its events reach both watches.
        if (path != LastTestFileName() && !QFile::exists(path)) {
            LastTestFileName() = path;
            create = true;
        }
    }
    if (create) {
        QFile f(path);
        // NewOnly refuses an existing file, so nothing of the user's is overwritten and then
        // deleted.
        if (f.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
            f.close();
            WriteRealtimeStatusEntry(u"Creating and Deleting Test File "_s + path + u" for profile \""_s + ProfileName +
                                     u"\""_s);
            QFile::remove(path);
        }
    }
    state = st == ntsNone ? ntsFirstTestFileCreated : ntsSecondTestFileCreated;
}

// True asks DoMonitorChanges to start over, which happens after the first test file only. After
// the second one the failure is reported to the host and by e-mail, once, because ntsError matches
// neither case on later calls.
bool TCheckNetworkMonitor::CheckKeepAliveTestFile(bool Right) {
    if (!(Right ? Monitoring2 : Monitoring1)) return false;
    std::atomic<TNotifyTestingState>& state = Right ? NotifyTestingState2 : NotifyTestingState1;
    const TDateTime idle = RealTimeNow() - (Right ? LastNotify2 : LastNotify1).load();
    if (idle <= KeepAliveSeconds() * kSecondDT) {
        state = ntsNone;
        return false;
    }
    const QString folder = Right ? actualmonitoredpath2 : actualmonitoredpath1;
    if (state == ntsFirstTestFileCreated) {
        ErrorMsg = u"No Change Notifications Received, Starting Over for "_s + folder + u", Profile \""_s + ProfileName +
                   u"\""_s;
        WriteRealtimeStatusEntry(ErrorMsg);
        // LastNotify is not renewed by starting over, so the silence still counts and the next
        // call of CreateKeepAliveTestFile makes the second file.
        state = ntsStartedOver;
        return true;
    }
    if (state == ntsSecondTestFileCreated) {
        ErrorMsg = u"ERROR - Change Notifications Do Not Arrive for "_s + folder + u", Profile \""_s + ProfileName +
                   u"\""_s;
        WriteRealtimeStatusEntry(ErrorMsg);
        state = ntsError;
        const QString msg = ErrorMsg;
        OnGuiThread([this, msg] {
            if (ISchedulerHost* h = HostNow()) h->NotifySchedulerStateUTF8(true, tsaException, QByteArray(), msg.toUtf8());
        });
        // Lets one monitor at a time send its message.
        std::lock_guard<std::mutex> hold(EmailLock());
        OnGuiThread([this, msg] {
            if (ISchedulerHost* h = HostNow()) h->SendServiceStatusEmail(msg);
        });
    }
    return false;
}

// ---- Exceptions.

void TCheckNetworkMonitor::HandleMonitorException(const QString& Message) {
    // Nothing may escape from here: Execute calls this inside its own catch block, and closing the
    // watches comes after it.
    try {
        // Fetched once, so that both reports go to the same host. With no host or no window
        // nothing is reported.
        ISchedulerHost* host = HostNow();
        if (!host || MainWindowGone()) return;
        ErrorMsg = u"Realtime Monitor for Profile \""_s + ProfileName + u"\" EXCEPTION at "_s +
                   DateTimeToStr(RealTimeNow()) + u", UsedBy:"_s + QString::number(UsedBy());
        LogMonitorException(ErrorMsg, Exception(Message));
        const QByteArray status = (u"Monitoring for "_s + ProfileName + u": "_s + Message).toUtf8();
        OnGuiThread([host, status] { host->NotifySchedulerStateUTF8(true, tsaException, QByteArray(), status); });
        ErrorMsg += u"; "_s + Message;
        const QString msg = ErrorMsg;
        OnGuiThread([host, msg] { host->SendServiceStatusEmail(msg); });
    } catch (...) {
    }
}

// ---- The status dump.

void TCheckNetworkMonitor::KeepPathsForStatus() {
    // Status runs on other threads and cannot read these strings while the monitor's thread
    // assigns them, so it gets copies made under the lock. This has to be called after each change
    // of the paths.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FShownPath[0] = lookforpath1;
    FShownPath[1] = lookforpath2;
    FShownActual[0] = actualmonitoredpath1;
    FShownActual[1] = actualmonitoredpath2;
    FShownOffset[0] = ParentOffset1;
    FShownOffset[1] = ParentOffset2;
}

TMonitorStatus TCheckNetworkMonitor::Status() {
    TMonitorStatus st;
    st.HasThread = true;
    st.ProfileName = ProfileName;
    st.FolderMode = FolderMode;
    st.MonitorSubfolders = MonitorSubfolders;
    QString shownPath[2], shownActual[2], shownOffset[2];
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        st.Daughters = int32_t(FDaughters.size());
        st.NumberOfChanges = int32_t(FChanges.size());
        for (int side = 0; side < 2; ++side) {
            shownPath[side] = FShownPath[side];
            shownActual[side] = FShownActual[side];
            shownOffset[side] = FShownOffset[side];
        }
    }
    st.Terminated = Terminated();
    st.Finished = Finished;
    st.UsedByCounter = UsedBy();
    st.NextFullRun = NextFullRun;
    if (FUseFileMaskList) {
        st.HasInclusions = true;
        for (int i = 0; i < FUseFileMaskList->Count(); ++i) st.Inclusions << FUseFileMaskList->Strings(i);
    }
    if (FUseExcludeFileMaskList) {
        st.HasExclusions = true;
        for (int i = 0; i < FUseExcludeFileMaskList->Count(); ++i) st.Exclusions << FUseExcludeFileMaskList->Strings(i);
    }
    for (int side = 0; side < 2; ++side) {
        TMonitorSideStatus& s = side ? st.Right : st.Left;
        TCheckNetworkMonitor* parent = (side ? ParentMonitor2 : ParentMonitor1).load();
        // The flag outlives a parent that was destroyed, so the pointer decides as well.
        s.IsDaughter = (side ? isDaughter2 : isDaughter1) && parent;
        if (s.IsDaughter) s.ParentName = parent->ProfileName;
        s.ParentRightSide = side ? ParentRightSide2 : ParentRightSide1;
        s.ParentOffset = shownOffset[side];
        s.Needed = side ? APIMonitorChangesRight : APIMonitorChangesLeft;
        s.ReadDirChActive = side ? ReadDirCh2Active : ReadDirCh1Active;
        s.Monitoring = side ? Monitoring2 : Monitoring1;
        s.Path = shownPath[side];
        s.ActualMonitoredPath = shownActual[side];
        s.NotifyCount = side ? NotifyCount2 : NotifyCount1;
        s.EventCount = side ? EventCount2 : EventCount1;
        s.FilteredCount = side ? FilteredCount2 : FilteredCount1;
        s.LastNotify = side ? LastNotify2 : LastNotify1;
    }
    return st;
}

// ---------------------------------------------------------------------------------------------
// The owner.

TdmCheckNetwork::TdmCheckNetwork() {
    TimerLog(DateTimeToStr(RealTimeNow()) + u" Creating new network monitor."_s, 7);
    Thread = CreateZQThread<TCheckNetworkMonitor>();
}

TdmCheckNetwork::~TdmCheckNetwork() {
    // The monitor's destructor ends and joins the thread, so this may block until the last user
    // has released it.
    delete Thread;
    TimerLog(DateTimeToStr(RealTimeNow()) + u" Destroyed a network monitor."_s, 7);
}

void TdmCheckNetwork::SetParameters(const QString& _ProfileName, const QString& _Path1, const QString& _Path2,
                                    int _IntervalSeconds, const tSyncProfileBase& Profile, bool _CheckNetwork,
                                    bool _MonitorChanges, bool _MonitorChangesLeft, bool _MonitorChangesRight,
                                    bool _MonitorSubfolders, bool _CanNeedCompleteRun, bool _WatchSecurity,
                                    std::unique_ptr<TWideStringList> _UseFileMaskList,
                                    std::unique_ptr<TWideStringList> _UseExcludeFileMaskList,
                                    const QStringList& RealtimeFolders) {
    ProfileName = _ProfileName;
    Thread->SetParameters(_ProfileName, _Path1, _Path2, _IntervalSeconds, Profile, _CheckNetwork, _MonitorChanges,
                          _MonitorChangesLeft, _MonitorChangesRight, _MonitorSubfolders, _CanNeedCompleteRun,
                          _WatchSecurity, std::move(_UseFileMaskList), std::move(_UseExcludeFileMaskList));
    // Emptied first, so that without the search below each side watches its own folder.
    Thread->monitorpath1.clear();
    Thread->monitorpath2.clear();
    if (IsGuiThread && _MonitorSubfolders) {
        for (int side = 0; side < 2; ++side) {
            const QString replaced = ReplacePathVariables(side ? _Path2 : _Path1, 0);
            QString top = FindTopParentToMonitor(replaced, RealtimeFolders);
            // A top folder equal to the path brings nothing; empty then means watching the path
            // itself.
            if (top == replaced) top.clear();
            (side ? Thread->monitorpath2 : Thread->monitorpath1) = top;
        }
    }
}

// Answers the first folder of the list that holds p, so the order of the list decides between
// nested ones. With no match, or when separate monitors are forced by the same settings bit that
// ForceSeparateMonitors tests, p itself comes back.
QString TdmCheckNetwork::FindTopParentToMonitor(const QString& p, const QStringList& RealtimeFolders) {
    if (RealtimeFolders.isEmpty() || !IsGuiThread || (AppState().GlobalSettings.load() & 32)) return p;
    for (const QString& folder : RealtimeFolders)
        if (IsPathWithin(p, folder, false)) return folder;
    return p;
}

// ---------------------------------------------------------------------------------------------
// The list.

namespace {

// The list whose monitors the process's runs find; the latest one made.
std::atomic<TNetMonitors*> gRunsList{nullptr};

}  // namespace

TNetMonitors::TNetMonitors(ISchedulerHost* Host, TCriticalSection* MonitorsCrit)
    : FCrit(MonitorsCrit ? MonitorsCrit : &FOwnCrit), FHost(Host) {
    // A newer list takes the lookup over from an older one.
    gRunsList = this;
    SetMonitorThreadLookup([this](const QString& Name) -> TCheckNetworkThread* { return GetMonitorThreadFor(Name); });
}

TNetMonitors::~TNetMonitors() {
    TNetMonitors* self = this;
    // The lookup is removed only if it is still this list's, so an older list that goes away does
    // not cut off a newer one. This comes before the monitors are freed, so that no run finds one
    // of them in the middle of it.
    if (gRunsList.compare_exchange_strong(self, nullptr)) SetMonitorThreadLookup(nullptr);
    StopAndFreeAllNetworkMonitors();
}

bool TNetMonitors::ForceSeparateMonitors() const { return (AppState().GlobalSettings.load() & 32) != 0; }

// Answers a snapshot of plain pointers that FOwners still owns. A caller that must rely on them
// for longer keeps the list's lock, as SetupDaughterMonitor does.
std::vector<TCheckNetworkMonitor*> TNetMonitors::Threads() {
    std::lock_guard<TCriticalSection> hold(*FCrit);
    std::vector<TCheckNetworkMonitor*> out;
    for (const auto& o : FOwners)
        if (o->Thread) out.push_back(o->Thread);
    return out;
}

TdmCheckNetwork* TNetMonitors::Add(std::unique_ptr<TdmCheckNetwork> Owner) {
    std::lock_guard<TCriticalSection> hold(*FCrit);
    // SetupDaughterMonitor finds possible parents through this pointer; without it a monitor
    // always watches for itself.
    Owner->Thread->List = this;
    if (!Owner->Thread->Host) Owner->Thread->Host = FHost;
    Owner->Thread->SetRegistered(true);
    FOwners.push_back(std::move(Owner));
    return FOwners.back().get();
}

// Just takes back the registration. The owner stays in the list until FindOrCreateNetworkMonitor
// finds the monitor finished and unused.
void TNetMonitors::RemoveNetworkMonitor(TCheckNetworkMonitor* Thread) {
    std::lock_guard<TCriticalSection> hold(*FCrit);
    for (const auto& o : FOwners)
        if (o->Thread == Thread) Thread->SetRegistered(false);
}

TCheckNetworkMonitor* TNetMonitors::GetMonitorThreadFor(const QString& Name) {
    std::lock_guard<TCriticalSection> hold(*FCrit);
    for (const auto& o : FOwners)
        if (o->Thread && o->ProfileName == Name && !o->Thread->Finished) return o->Thread;
    return nullptr;
}

// With a null Profile this only looks up. Otherwise a missing monitor is built from the profile
// and added, but not started here.
ISchedulerMonitor* TNetMonitors::FindOrCreateNetworkMonitor(const QString& Name, tSyncProfileBase* Profile) {
    // GetMonitorThreadFor and Add take the same lock again below, so it has to be a recursive one.
    std::lock_guard<TCriticalSection> hold(*FCrit);
    // Monitors that ended (after an exception) and that nobody uses any more leave the list.
    for (auto it = FOwners.begin(); it != FOwners.end();) {
        // Both conditions are needed: the destructor waits for the thread and its users, and would
        // do so while this holds the list's lock.
        if ((*it)->Thread->Finished && (*it)->Thread->UsedBy() == 0) it = FOwners.erase(it);
        else ++it;
    }
    if (TCheckNetworkMonitor* m = GetMonitorThreadFor(Name)) return m;
    if (!Profile) return nullptr;
    auto owner = std::make_unique<TdmCheckNetwork>();
    const QString left = ReplacePathVariables(Profile->StoredLeftPath, 0);
    const QString right = ReplacePathVariables(Profile->StoredRightPath, 0);
    if (Profile->RealLeftPath.isEmpty()) Profile->RealLeftPath = left;
    if (Profile->RealRightPath.isEmpty()) Profile->RealRightPath = right;
    // The mask lists are moved out of the selection below, so they must be prepared first, and the
    // profile no longer has them afterwards.
    Profile->PrepareFileMasks(true);
    std::unique_ptr<TWideStringList> inclusions, exclusions;
    if (Profile->Selection) {
        inclusions = std::move(Profile->Selection->UseFileMaskList);
        exclusions = std::move(Profile->Selection->UseExcludeFileMaskList);
    }
    const int interval = Profile->CheckNetwork ? Profile->MonitoringIntervalSeconds : 20;
    owner->SetParameters(Name, left, right,
                         interval, *Profile, Profile->CheckNetwork, Profile->MonitorChanges, Profile->LeftToRight,
                         Profile->RightToLeft, Profile->Subfolders, Profile->RunCompletelyOnce,
                         Profile->CompareSecurity(true), std::move(inclusions), std::move(exclusions),
                         RealtimeFolders ? RealtimeFolders() : QStringList());
    // Comes before Add, so List is not set yet, and a host set here is kept.
    if (OnCreate) OnCreate(*owner->Thread);
    return Add(std::move(owner))->Thread;
}

void TNetMonitors::StopAndFreeAllNetworkMonitors() {
    std::vector<std::unique_ptr<TdmCheckNetwork>> owners;
    {
        std::lock_guard<TCriticalSection> hold(*FCrit);
        // The owners are taken out under the lock but stopped and freed without it, because an
        // ending thread may still want the lock while it looks for a parent.
        owners.swap(FOwners);
    }
    // All threads are told to stop before the first one is waited for, so they wind down side by
    // side.
    for (auto& o : owners) o->StopMonitoring();
    owners.clear();
}

QList<TMonitorStatus> TNetMonitors::MonitorStatusList() {
    QList<TMonitorStatus> out;
    for (TCheckNetworkMonitor* m : Threads()) out << m->Status();
    return out;
}

// ---------------------------------------------------------------------------------------------
// The state message on the GUI thread.

void NotifyNetworkAvailability(TdmScheduler& Scheduler, int State, TCheckNetworkMonitor& Monitor) {
    // A state for a profile that is not in the schedule changes no row but still sets the two
    // flags at the end.
    const QString name = Monitor.ProfileName;
    TimerLog(DateTimeToStr(ScheduleNow()) + u": msg received, availability for "_s + name + u" = "_s +
                 QString::number(State),
             7);
    const int row = Scheduler.FindSchedProfileW(name);
    if (row >= 0) {
        TimerLog(name + u": found as sched profile #"_s + QString::number(row), 7);
        TScheduledProfile& e = Scheduler.SchedProfiles[size_t(row)];
        // The grid's first row is the heading, so profile 0 stands in row 1. A grid with too few
        // rows is left alone.
        auto showCell = [&](TDateTime When) {
            if (Scheduler.FProfilesGrid && Scheduler.FProfilesGrid->RowCount() > row + 1)
                Scheduler.FProfilesGrid->SetCellText(0, row + 1, TdmScheduler::NextRunCellText(When));
        };
        const TDateTime now = ScheduleNow();
        if (State == nsRunProfile) {
            // A complete run starts 5 seconds from now. A run for changes waits for the profile's
            // delay, so that changes made shortly after one another go into one run.
            TDateTime next = Monitor.NeedCompleteRun ? now + 5 * kSecondDT
                                                     : now + Monitor.DelayAfterNetworkDetected * kSecondDT;
            // The earliest allowed time wins over the delay: with 10 seconds of delay and a
            // minimum 60 seconds away, the run comes in 60 seconds.
            if (e.schMinimumNextRun > 0 && next < e.schMinimumNextRun) next = e.schMinimumNextRun;
            // The planned time is moved forward only; a run that is due sooner keeps its time.
            if (next < e.schNextRun) e.schNextRun = next;
            e.schOrigNextRun = 0;
            e.schHasBeenNotifiedOfChanges = true;
            showCell(e.schNextRun);
        } else if (State == nsWindowEnded) {
            // Computed by DoMonitorChanges before it reported the closed window.
            e.schNextRun = Monitor.nextgoodtime;
            e.schOrigNextRun = 0;
            showCell(e.schNextRun);
        } else if (e.schNextRun >= SPECIALTIMEWAITINGFORRESOURCE && e.schNextRun <= SPECIALTIMEWAITINGFORLOGOFF) {
            // Only a row that shows one of the special waiting values is changed here, so a real
            // planned time is not overwritten by a mere change of state.
            e.schNextRun = State == nsMonitoring ? SPECIALTIMEMONITORINGFOLDERS : SPECIALTIMEWAITINGFORRESOURCE;
            showCell(e.schNextRun);
        }
        TimerLog(name + u": Notif Rcv, state="_s + QString::number(State), 7);
    }
    Scheduler.NextRunOK = false;
    Scheduler.NeedToSendScheduledProfiles = true;
}
