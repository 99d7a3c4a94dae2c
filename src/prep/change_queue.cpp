/*
 * Holds a monitor's queue of noticed file changes and its list of ignore actions, both guarded by
 * one recursive lock. Changes are appended with AddToQueue, read by index and then dropped from
 * the front, while the trigger time moves along with the additions. TIgnoreActionGuard registers
 * ignore actions on a monitor and, on destruction, gives them an end of validity. The clock, the
 * sleep and the search for a profile's monitor can be replaced at run time through process-wide
 * hooks.
 */
#include "prep/change_queue.h"

#include "foundation/exceptions.h"
#include "profile/timer_log.h"

#include <QThread>

#include <algorithm>

namespace {

std::atomic<TRealTimeNow> gNow{nullptr};
std::atomic<TRealTimeSleep> gSleep{nullptr};

}  // namespace

// The flag is set before waiting for the lock, so queue calls that start from here on return early
// instead of touching the changes.
TCheckNetworkThread::~TCheckNetworkThread() {
    FDestroying = true;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FChanges.clear();
}

void TCheckNetworkThread::EnterUsedBy() {
    if (FEnded || FDestroying) throw Exception(QStringLiteral("Monitor terminated"));
    ++FUsedBy;
}

void TCheckNetworkThread::LeaveUsedBy() {
    if (FUsedBy > 0) --FUsedBy;
}

int32_t TCheckNetworkThread::GetNumberOfChanges() {
    if (FDestroying) return 0;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return int32_t(FChanges.size());
}

// The queue keeps ownership: the pointer dies when DeleteChangesUpTo removes the entry. Appending
// leaves it valid, since each record is its own heap object.
PNotifyRec TCheckNetworkThread::GetChangedItem(int32_t Index) {
    if (FDestroying) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Index < 0 || size_t(Index) >= FChanges.size())
        throw Exception(QStringLiteral("Incorrect changed item index"));
    return FChanges[size_t(Index)].get();
}

// ToIdx is a count, not an inclusive index: 2 removes entries 0 and 1, and the old entry 2 becomes
// entry 0. With 3 entries queued, 5 removes just those 3.
void TCheckNetworkThread::DeleteChangesUpTo(int32_t ToIdx) {
    if (FDestroying || ToIdx <= 0) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const size_t n = std::min(size_t(ToIdx), FChanges.size());
    FChanges.erase(FChanges.begin(), FChanges.begin() + ptrdiff_t(n));
}

void TCheckNetworkThread::AddToQueue(const QString& AName, int32_t AnAction, bool AnIsRight, TDateTime AWhen,
                                     TDateTime ATriggerWhen) {
    if (FDestroying) return;
    auto rec = std::make_unique<TNotifyRec>();
    rec->FileName = AName;
    rec->Action = uint32_t(AnAction);
    rec->isRight = AnIsRight;
    rec->when = AWhen;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FChanges.push_back(std::move(rec));
    // An addition can only bring the trigger forward; a later time leaves it alone. SetTriggerWhen
    // is the way to push it back.
    if (ATriggerWhen < FTriggerWhen) FTriggerWhen = ATriggerWhen;
}

int32_t TCheckNetworkThread::AddIgnoreAction(uint32_t Action, const QString& Path, bool isRight) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TIgnoreAction a;
    a.Number = FNextIgnoreNumber++;
    a.Action = Action;
    a.Path = Path;
    a.isRight = isRight;
    FIgnores.append(a);
    return a.Number;
}

void TCheckNetworkThread::SetValidThruForIgnoreAction(int32_t Number, TDateTime Time) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (TIgnoreAction& a : FIgnores)
        if (a.Number == Number) a.ValidThru = Time;
}

void TCheckNetworkThread::ClearIgnores() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FIgnores.clear();
}

QList<TIgnoreAction> TCheckNetworkThread::IgnoreActions() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FIgnores;
}

TDateTime TCheckNetworkThread::GetTriggerWhen() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FTriggerWhen;
}

void TCheckNetworkThread::SetTriggerWhen(TDateTime Value) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FTriggerWhen = Value;
}

bool MonitorValid(TCheckNetworkThread* Monitor, const QString& Where) {
    if (Monitor && Monitor->Registered() && !Monitor->Ended()) return true;
    TimerLog(QStringLiteral("Monitor not valid: ") + Where, 1);
    return false;
}

void SetRealTimeClock(TRealTimeNow Now, TRealTimeSleep Sleep) {
    gNow = Now;
    gSleep = Sleep;
}

TDateTime RealTimeNow() {
    if (TRealTimeNow now = gNow.load()) return now();
    return LocalNow();
}

void RealTimeSleep(int Milliseconds) {
    if (TRealTimeSleep sleep = gSleep.load()) {
        sleep(Milliseconds);
        return;
    }
    QThread::msleep(unsigned(std::max(Milliseconds, 0)));
}

namespace {

std::mutex& LookupLock() {
    static std::mutex lock;
    return lock;
}
TMonitorThreadLookup& Lookup() {
    static TMonitorThreadLookup lookup;
    return lookup;
}

}  // namespace

void SetMonitorThreadLookup(TMonitorThreadLookup NewLookup) {
    std::lock_guard<std::mutex> hold(LookupLock());
    Lookup() = std::move(NewLookup);
}

TCheckNetworkThread* GetMonitorThreadFor(const QString& ProfileName) {
    TMonitorThreadLookup lookup;
    {
        // Only the copy is made under the lock. The mutex is not recursive, so a lookup that
        // called SetMonitorThreadLookup while it was held would deadlock.
        std::lock_guard<std::mutex> hold(LookupLock());
        lookup = Lookup();
    }
    return lookup ? lookup(ProfileName) : nullptr;
}

TIgnoreActionGuard::~TIgnoreActionGuard() {
    if (!FMonitor || FRecords.empty() || !MonitorValid(FMonitor, FWhere)) return;
    // TDateTime counts in days, hence the division: 60 seconds add about 0.00069. The period
    // starts at destruction, not when the action was added.
    const TDateTime until = RealTimeNow() + FValidSeconds / 86400.0;
    for (int32_t rec : FRecords) FMonitor->SetValidThruForIgnoreAction(rec, until);
}

int32_t TIgnoreActionGuard::Add(uint32_t Code, const QString& Path, bool isRight) {
    if (!FMonitor || !MonitorValid(FMonitor, FWhere)) return 0;
    const int32_t rec = FMonitor->AddIgnoreAction(Code, Path, isRight);
    // 0 is what Add returns without a usable monitor, so only positive numbers are kept for the
    // destructor.
    if (rec > 0) FRecords.push_back(rec);
    return rec;
}
