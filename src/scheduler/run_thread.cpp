/*
 * Runs profiles on worker threads and keeps their holders in one locked list. StartProfileInThread
 * makes a holder, whose RunProfile creates the thread, fills in its fields, releases it with SetGo
 * and adds the holder to the list. The thread's Execute builds the profile, runs it, reports the
 * end, withdraws theProfile under the list lock and stamps CompletedAt last. That stamp lets a
 * later start or busy check free the holder after a short grace time. Waiting for a thread is done
 * with the list lock released, because the thread needs that lock to finish.
 */
#include "scheduler/run_thread.h"

#include "foundation/exceptions.h"
#include "foundation/multi_com_peer.h"
#include "foundation/settings_store.h"
#include "profile/checkpoint_snapshot.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "run/multi_com_channel.h"
#include "scheduler/run_completion.h"
#include "run/sync_profile_run.h"
#include "scheduler/scheduler_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr TDateTime kRunThreadOneSecond = 1.0 / 86400.0;

// Holders are owned by the list: a holder leaves it just before it is deleted, in
// FreeFinishedLocked or FreeAllRunThreads.
struct THolderList {
    std::recursive_mutex Lock;
    std::vector<TdmSyncThread*> Holders;
};

THolderList& List() {
    static THolderList* list = new THolderList;  // lives to the end: run threads may still reach it
    return *list;
}

std::mutex gFactoryLock;
TRunThreadProfileFactory gFactory;

thread_local TRunThread* tlRunThread = nullptr;

// Returns a copy, so the factory itself is called with gFactoryLock already released and may be
// replaced meanwhile.
TRunThreadProfileFactory Factory() {
    std::lock_guard<std::mutex> hold(gFactoryLock);
    return gFactory;
}

// An installed factory has precedence and must set the name itself; the scheduler host's object is
// named here. Without a factory and a scheduler the result is nullptr, which PrepareProfile turns
// into an error.
tSyncProfileRun* NewProfile(const QString& Name) {
    if (TRunThreadProfileFactory f = Factory()) return f(Name);
    if (TdmScheduler* s = CurrentScheduler()) {
        tSyncProfileRun* p = s->Host().CreateNewProfile();
        if (p) p->Name = Name;
        return p;
    }
    return nullptr;
}

// Frees the holders that are due, with the list lock held by the caller; the lock is left while a
// holder is freed.
void FreeFinishedLocked(std::unique_lock<std::recursive_mutex>& hold) {
    THolderList& list = List();
    bool again = true;
    while (again) {
        again = false;
        const TDateTime now = ScheduleNow();
        // With two holders, one that completed 2 s ago stays until more than 3 s have passed; as
        // the sole holder it would be freed already.
        const TDateTime wait = list.Holders.size() > 1 ? 3 * kRunThreadOneSecond : kRunThreadOneSecond;
        for (size_t i = 0; i < list.Holders.size(); ++i) {
            TdmSyncThread* h = list.Holders[i];
            if (!h->Thread) continue;
            const TDateTime completed = h->Thread->CompletedAt.load();
            // CompletedAt 0 means the thread has not reached the end of Execute.
            if (completed == 0 || h->Thread->theProfile) continue;
            if (!(now - completed > wait)) continue;
            list.Holders.erase(list.Holders.begin() + static_cast<std::ptrdiff_t>(i));
            // The holder is already out of the list, so no other caller can find it while its
            // destructor waits for the thread. The list may change while unlocked, which makes the
            // index stale, so the scan starts over.
            hold.unlock();
            delete h;
            hold.lock();
            again = true;
            break;
        }
    }
}

}  // namespace

void SetRunThreadProfileFactory(TRunThreadProfileFactory F) {
    std::lock_guard<std::mutex> hold(gFactoryLock);
    gFactory = std::move(F);
}

TRunThread* CurrentRunThread() { return tlRunThread; }

// ---- TRunThread

TRunThread::TRunThread(TdmSyncThread* DM) : TZQThread(false), theDM(DM) {
    // A run is never cut short: waiting for its end never turns into a request to stop.
    SetStopTimeout(INT_MAX);
}

// FStopping wakes a thread that was never given its go, which then returns from Execute without
// running. The wait belongs here because Execute uses members of this class that are destroyed
// right after this body.
TRunThread::~TRunThread() {
    {
        std::lock_guard<std::mutex> hold(FGoLock);
        FStopping = true;
    }
    FGoWake.notify_all();
    if (!InternalFinished()) WaitFor();
}

void TRunThread::Synchronize(const std::function<void()>& Proc) {
    // The GUI thread gets the address of this local copy, which stays valid because the call below
    // returns only when Proc has run.
    std::function<void()> call = Proc;
    TZQThread::Synchronize(this, TThreadMethod{[](void* data) { (*static_cast<std::function<void()>*>(data))(); },
                                               &call});
}

void TRunThread::SetGo() {
    {
        // Setting Go under the lock keeps the wake-up from falling between the waiter's test of
        // the flag and its sleep.
        std::lock_guard<std::mutex> hold(FGoLock);
        Go = true;
    }
    FGoWake.notify_all();
}

// Profile may be null when none could be created; the record then carries 0 as the running time. A
// failing notification is swallowed so that the record is still sent.
void TRunThread::ReportFailure(tSyncProfileRun* Profile, const QString& Message) {
    TDateTime since = 0;
    if (Profile) {
        Profile->WellRun = wrNo;
        Profile->LastRunReport = u"ERROR: "_s + Message;
        try {
            Profile->CheckIfNotificationsNeedToBeSent(true);
        } catch (...) {
        }
        since = Profile->LastRun;
    }
    SendRunCompletion(ProfileName, since, RunID, Message);
}

bool TRunThread::PrepareProfile(const QString& _Profilename, std::unique_ptr<tSyncProfileRun>& Profile) {
    try {
        Profile.reset(NewProfile(_Profilename));
        if (!Profile) throw Exception(u"Cannot read profile "_s + _Profilename);
        {
            // Published before the settings are read, so a status question or an abort can already
            // reach the profile while it loads. Other threads read the pointer through the list,
            // hence its lock.
            std::lock_guard<std::recursive_mutex> hold(List().Lock);
            theProfile = Profile.get();
        }
        Profile->CPS(u"ThradsPrep "_s + _Profilename);
        TimerLog(u" ReadFromRegistry: "_s + _Profilename, 10);
        Profile->CPS(u"ThradsPrep1"_s);
        if (!Profile->ReadFromRegistry(false, true)) throw Exception(u"Cannot read profile "_s + _Profilename);
        Profile->CPS(u"ThradsPrep2"_s);
        Profile->StartedInThread = true;
        Profile->CPS(u"ThradsPrep3"_s);
        return true;
    } catch (...) {
        const QString message = ExceptionText(std::current_exception());
        StopAcceptingThreads();
        TimerLog(u" Exception: "_s + message, 1);
        SendRunCompletion(_Profilename, 0, RunID, message);
        return false;
    }
}

void TRunThread::Execute() {
    Going = true;
    {
        std::unique_lock<std::mutex> hold(FGoLock);
        // The condition is tested before sleeping, so a SetGo that came before this thread got
        // here is not lost.
        FGoWake.wait(hold, [this] { return Go.load() || FStopping; });
        if (!Go) return;
    }
    tlRunThread = this;
    parThreadManualStart = ManualStart;
    SetThreadProfileEnded(false);
    const TDateTime delay = ScheduleNow() - ThreadCreatedAt;
    TimerLog(u" Thread started for  "_s + ProfileName + u", Manual="_s + (ManualStart ? u"1"_s : u"0"_s) +
                 u", Startup Delay="_s + QString::number(delay / kRunThreadOneSecond, 'f', 3),
             1);
    if (delay > 10 * kRunThreadOneSecond)
        TimerLog(u"RunThread starting delay: "_s + QString::number(std::lround(delay / kRunThreadOneSecond)) + u" sec"_s, 1);

    std::unique_ptr<tSyncProfileRun> profile;
    try {
        if (!PrepareProfile(ProfileName, profile)) throw Exception(u"Can't prepare profile "_s + ProfileName);
        profile->StartedAt = ScheduleNow();
        // Cleared only now that theProfile is set: until then JustStarted is what makes
        // AnyRunThreadHasProfile report the profile as taken.
        JustStarted = false;
        TimerLog(u" Calling Run for Profile "_s + ProfileName, 10);
        profile->Run(true, !ManualStart, true, true, RunID);
        // A run that asked for a shutdown: the main window's shutdown sequence runs on the GUI thread.
        if (TdmScheduler* s = CurrentScheduler(); s && s->Host().NeedToShutdownNow() > 0) {
            Synchronize([s] { s->Host().InteractiveShutdown(); });
            s->Host().SetNeedToShutdownNow(0);
        }
    } catch (...) {
        ReportFailure(profile.get(), ExceptionText(std::current_exception()));
    }
    // Repeated for a run that failed before the first clearing; otherwise the name would stay
    // taken.
    JustStarted = false;
    try {
        if (profile) {
            if (profile->VerifyResults && !profile->ResultsVerified && !profile->UsingRealTimeInfo) {
                profile->Reset(true);
                profile->VerifySync(true, false, nullptr);
            }
            // The run may have sent its completed record itself; the flag keeps a second one from
            // going out.
            if (!profile->ProfileCompletedMsgSent) {
                SendRunCompletion(ProfileName, profile->LastRun, RunID, profile->LastRunReport);
                profile->ProfileCompletedMsgSent = true;
            }
        }
    } catch (...) {
        ReportFailure(profile.get(), ExceptionText(std::current_exception()));
    }
    {
        // Withdrawn under the lock before the object is destroyed below, so a thread that reads
        // the profile's status or sets its abort flag under the same lock cannot touch freed
        // memory.
        std::lock_guard<std::recursive_mutex> hold(List().Lock);
        theProfile = nullptr;
    }
    SetThreadProfileEnded(true);
    try {
        profile.reset();
    } catch (...) {
    }
    tlRunThread = nullptr;
    // Last step: from this moment the grace time in FreeFinishedLocked counts.
    CompletedAt = ScheduleNow();
}

// ---- TdmSyncThread

TdmSyncThread::TdmSyncThread() = default;

TdmSyncThread::~TdmSyncThread() { Thread.reset(); }

namespace {

// The program's thread priority: "ThreadPriority" in "Main", 0 (idle) to 6 (time-critical);
// anything else is normal.
TThreadPriority ProgramThreadPriority() {
    bool ok = false;
    const int value = ReadSetting(u"ThreadPriority"_s, u"Main"_s).trimmed().toInt(&ok);
    if (!ok || value < tpIdle || value > tpTimeCritical) return tpNormal;
    return TThreadPriority(value);
}

}  // namespace

// The new thread waits in Execute until SetGo, so each field it reads must be set before that
// call. The holder joins the list only afterwards, and from then on the list owns it.
bool TdmSyncThread::RunProfile(const QString& Profilename, bool _ManualStart, int TheRunID) {
    Thread.reset(CreateZQThread<TRunThread>(this));
    Thread->ThreadCreatedAt = ScheduleNow();
    // Lowering always works; a higher priority needs a privilege the process may lack, and the run
    // then goes on at its own.
    try {
        Thread->SetPriority(ProgramThreadPriority());
    } catch (const EThread& e) {
        TimerLog(u" Thread priority not set for "_s + Profilename + u": "_s + e.Message(), 1);
    }
    Thread->ManualStart = _ManualStart;
    Thread->JustStarted = true;
    Thread->ProfileName = Profilename;
    Thread->RunID = TheRunID;
    Thread->SetGo();
    {
        std::lock_guard<std::recursive_mutex> hold(List().Lock);
        List().Holders.push_back(this);
    }
    TimerLog(u" RunProfile done for "_s + Profilename, 5);
    return true;
}

// ---- The list

bool StartProfileInThread(const QString& ProfileName, bool ManualStart, int TheRunID) {
    // The status text is not used here; only the answer counts. Finished holders are cleared
    // before a new one is added, which keeps the list from growing with each start.
    QByteArray status;
    if (AnyRunThreadHasProfile(ProfileName, status)) return false;
    {
        std::unique_lock<std::recursive_mutex> hold(List().Lock);
        FreeFinishedLocked(hold);
    }
    TimerLog(u" Creating dmSyncThread for "_s + ProfileName, 10);
    auto* holder = new TdmSyncThread;
    TimerLog(u" calling RunProfile"_s, 10);
    const bool result = holder->RunProfile(ProfileName, ManualStart, TheRunID);
    TimerLog(u" back from calling RunProfile"_s, 10);
    return result;
}

bool AnyRunThreadHasProfile(const QString& ProfileName, QByteArray& Status) {
    Status.clear();
    std::lock_guard<std::recursive_mutex> hold(List().Lock);
    for (TdmSyncThread* h : List().Holders) {
        TRunThread* t = h->Thread.get();
        if (!t || t->ProfileName != ProfileName) continue;
        // The run's own thread goes on marking its way meanwhile: the text is read whole.
        if (t->theProfile) Status = LastCheckPointSnapshot(*t->theProfile);
        if (t->JustStarted) return true;
        // A profile whose completed record is out no longer counts as running, even while its
        // thread still verifies or cleans up. Only the first holder with this name is looked at.
        return t->CompletedAt.load() == 0 && t->theProfile && !t->theProfile->ProfileCompletedMsgSent;
    }
    return false;
}

bool AbortRunThreadProfile(const QString& ProfileName) {
    std::lock_guard<std::recursive_mutex> hold(List().Lock);
    for (TdmSyncThread* h : List().Holders) {
        TRunThread* t = h->Thread.get();
        if (!t || !t->theProfile || t->theProfile->Name != ProfileName) continue;
        // Only a request: the call returns at once and the run ends when it next looks at the
        // flag.
        t->theProfile->FullAbort = -1;
        return true;
    }
    return false;
}

bool AnyRunThreadBusy() {
    std::unique_lock<std::recursive_mutex> hold(List().Lock);
    FreeFinishedLocked(hold);
    for (TdmSyncThread* h : List().Holders)
        if (h->Thread && h->Thread->theProfile) return true;
    return false;
}

void FreeFinishedRunThreads() {
    std::unique_lock<std::recursive_mutex> hold(List().Lock);
    FreeFinishedLocked(hold);
}

// With Size 100 and three holders the sum is 100 + 66 (two thirds, rounded down) + 50 (two
// quarters) = 216. No holder or a single one leaves Size as it is. The sum is kept in 64 bits so
// that passing the 32-bit limit is noticed before the result is narrowed.
void AdjustMemSizeForRunThreads(int& Size) {
    const int64_t n = RunThreadHolderCount();
    const int64_t s = Size;
    int64_t total = s;
    for (int64_t i = 1; i <= n - 1; ++i) {
        total += static_cast<int64_t>(std::floor(2.0 / static_cast<double>(i + 2) * static_cast<double>(s)));
        if (total > INT32_MAX) {
            Size = INT32_MAX;
            return;
        }
    }
    Size = static_cast<int>(total);
}

int RunThreadHolderCount() {
    std::lock_guard<std::recursive_mutex> hold(List().Lock);
    return static_cast<int>(List().Holders.size());
}

// The thread pointers are collected under the lock but waited for without it: a run takes the same
// lock to withdraw its profile, so waiting with it held would block both sides for good.
void WaitForRunThreads() {
    std::vector<TRunThread*> threads;
    {
        std::lock_guard<std::recursive_mutex> hold(List().Lock);
        for (TdmSyncThread* h : List().Holders)
            if (h->Thread) threads.push_back(h->Thread.get());
    }
    // Only this call and the freeing, which happens on the caller's thread, remove holders.
    for (TRunThread* t : threads) t->WaitForEnd();
}

// The list is emptied in one swap and the holders are deleted unlocked, since each deletion waits
// for a thread that may still need the list lock.
void FreeAllRunThreads() {
    std::vector<TdmSyncThread*> holders;
    {
        std::lock_guard<std::recursive_mutex> hold(List().Lock);
        holders.swap(List().Holders);
    }
    for (TdmSyncThread* h : holders) delete h;
}
