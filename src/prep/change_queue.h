// TCheckNetworkThread: what a run sees of a profile's real-time monitor, the queue of changes the
// monitor collected from the file system's change notifications, oldest first. The run reads the
// queue by index, may rewrite a record's action and name in place, puts records back at the end
// and deletes what it consumed from the front. It also registers the changes it is about to make
// itself (ignore actions), so that their notifications start no further run.
//
// This class is what the preparation, the copier and the run see of a monitor. On its own it is a
// plain queue that its owner fills (job processes, tests); the scheduler's monitor, which watches
// the folders, builds on it and replaces the operations it answers differently (the ignore list,
// whether it has ended).
//
// Threads: every accessor takes the change lock, so the monitor may append while a run reads;
// indexes stay valid because only the run deletes, and only from the front. Records belong to the
// queue; a pointer from GetChangedItem stays valid until DeleteChangesUpTo removes the record.
//
// Failure contract: GetChangedItem raises Exception "Incorrect changed item index" for an index
// outside the queue; EnterUsedBy raises Exception "Monitor terminated" once the monitor ended. Once
// the object is being destroyed the accessors answer nothing (0, nullptr) and change nothing.
#pragma once

#include "foundation/date_time.h"

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One queued change. Action: 1 added, 2 removed, 3 modified, 4 renamed (old name), 5 renamed (new
// name), 99 queued again for a retry; 0 once a run consumed the record as part of another one.
// FileName: the item's path below the monitored base folder of its side, '/'-separated. when: the
// local time of the notification.
struct TNotifyRec {
    uint32_t Action = 0;
    QString FileName;
    TDateTime when = 0;
    bool isRight = false;
    bool GotFileDetails = false;
    bool MustScanThisFolder = false;
    bool isFolder = false;
    bool needRecursive = false;
};
using PNotifyRec = TNotifyRec*;

// A change the program itself announced: its notification is not a change of the user's.
struct TIgnoreAction {
    int32_t Number = 0;
    uint32_t Action = 0;
    QString Path;
    bool isRight = false;
    TDateTime ValidThru = 0;  // 0: valid until the ignore actions are cleared
};

// No run is due: the trigger time of a monitor with nothing to start.
inline constexpr TDateTime kNoRealTimeTrigger = 2958465.0;  // 31 December 9999

class TCheckNetworkThread {
public:
    TCheckNetworkThread() = default;
    virtual ~TCheckNetworkThread();
    TCheckNetworkThread(const TCheckNetworkThread&) = delete;
    TCheckNetworkThread& operator=(const TCheckNetworkThread&) = delete;

    // A run uses the queue: the monitor is not ended while the count is above 0.
    virtual void EnterUsedBy();
    virtual void LeaveUsedBy();
    int32_t UsedBy() const { return FUsedBy.load(); }

    virtual int32_t GetNumberOfChanges();
    virtual PNotifyRec GetChangedItem(int32_t Index);
    // The queue holds changes of single items (not only of folders).
    virtual bool DetailedChangesAvailable() const { return FDetailed.load(); }
    void SetDetailedChangesAvailable(bool Value) { FDetailed = Value; }
    // Frees the records 0 .. ToIdx - 1; the others move to the front. A ToIdx beyond the count
    // empties the queue.
    virtual void DeleteChangesUpTo(int32_t ToIdx);
    // Appends a record (the four flags false) and lowers TriggerWhen to ATriggerWhen when that is
    // earlier.
    virtual void AddToQueue(const QString& AName, int32_t AnAction, bool AnIsRight, TDateTime AWhen,
                            TDateTime ATriggerWhen);

    // Registers a change the program is about to make; the record's number, 0 when the monitor
    // registered nothing (it never does here).
    virtual int32_t AddIgnoreAction(uint32_t Action, const QString& Path, bool isRight);
    virtual void SetValidThruForIgnoreAction(int32_t Number, TDateTime Time);
    virtual void ClearIgnores();
    QList<TIgnoreAction> IgnoreActions();

    // The change lock, for a caller that reads several records as one.
    void EnterCrit() { FLock.lock(); }
    void LeaveCrit() { FLock.unlock(); }

    // When the monitor starts the next run (local time); kNoRealTimeTrigger while none is due.
    TDateTime GetTriggerWhen();
    void SetTriggerWhen(TDateTime Value);

    // The next run of the profile must be a complete one.
    std::atomic<bool> NeedCompleteRunFlagForProfile{false};
    // The time of the profile's last complete run.
    std::atomic<TDateTime> LastFullRun{0};

    // The monitor's life as the scheduler sees it: registered with it, and ended (terminated or
    // finished). Only a registered monitor that has not ended is valid.
    void SetRegistered(bool Value) { FRegistered = Value; }
    void Terminate() { FEnded = true; }
    bool Registered() const { return FRegistered.load(); }
    virtual bool Ended() const { return FEnded.load(); }

protected:
    // The change lock: the queue, the ignore list and what a monitor keeps beside them.
    mutable std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TNotifyRec>> FChanges;
    QList<TIgnoreAction> FIgnores;
    int32_t FNextIgnoreNumber = 1;
    TDateTime FTriggerWhen = kNoRealTimeTrigger;
    std::atomic<int32_t> FUsedBy{0};
    std::atomic<bool> FDetailed{true}, FRegistered{true}, FEnded{false}, FDestroying{false};

private:
};

// The scheduler's view of a monitor: true while it is registered and neither being destroyed nor
// ended. Otherwise the timer log gets Where (the caller's place) and the answer is false.
bool MonitorValid(TCheckNetworkThread* Monitor, const QString& Where);

// The clock of real-time processing: the local time now and a pause of the calling thread. Tests
// put their own in place (nullptr restores the real ones).
using TRealTimeNow = TDateTime (*)();
using TRealTimeSleep = void (*)(int Milliseconds);
void SetRealTimeClock(TRealTimeNow Now, TRealTimeSleep Sleep);
TDateTime RealTimeNow();
void RealTimeSleep(int Milliseconds);

// The process's way to the scheduler's monitors: the monitor of a profile, or nullptr. The
// scheduler installs the lookup while it keeps monitors; nullptr removes it.
using TMonitorThreadLookup = std::function<TCheckNetworkThread*(const QString& ProfileName)>;
void SetMonitorThreadLookup(TMonitorThreadLookup Lookup);
TCheckNetworkThread* GetMonitorThreadFor(const QString& ProfileName);

// Changes the run is about to make itself, registered with its monitor so that their notifications
// start no further run: each Add registers one (only with a monitor that the scheduler still knows,
// outside real-time folder mode); when the guard ends, every registered change stays ignored for
// ValidSeconds more, provided the monitor is still valid.
class TIgnoreActionGuard {
public:
    TIgnoreActionGuard(TCheckNetworkThread* Monitor, bool FolderMode, const QString& Where, int ValidSeconds)
        : FMonitor(FolderMode ? nullptr : Monitor), FWhere(Where), FValidSeconds(ValidSeconds) {}
    ~TIgnoreActionGuard();
    TIgnoreActionGuard(const TIgnoreActionGuard&) = delete;
    TIgnoreActionGuard& operator=(const TIgnoreActionGuard&) = delete;

    // The record's number, 0 when nothing was registered.
    int32_t Add(uint32_t Code, const QString& Path, bool isRight);

private:
    TCheckNetworkThread* FMonitor;
    QString FWhere;
    int FValidSeconds;
    std::vector<int32_t> FRecords;
};
