// TSpeedLimiter: the bandwidth limits shared by all copy jobs of all processes of the program. A
// transfer is limited by its profile's own limit, by the limit of the profile's speed-limit group
// (shared by the group's jobs) and by one global limit (shared by all jobs). Limits are MB/s (1 MB =
// 1,048,576 bytes), fractions allowed; 1,000,000 means no limit. A group limit of -1 exempts the
// group from the global limit; 0 is no group limit.
//
// Several processes may copy at once, so the group and global limits are divided among the jobs
// of all processes: the multi-communication hub's server collects the job counts of its clients
// and sends each client the counts of everybody else (mcSpeedLimitStatus records). A profile counts
// as one job however many of its copier threads transfer; its threads share its part equally.
//
// Two choices where the exchange leaves room: a server takes the global limit and its on/off
// switch only from global-limit messages (a client's group report never switches the server's
// global limit off), and job counts are kept per group name, so adding a group later never mixes
// up the counts of the others. A profile's group is the group named like the first token of the
// profile's name, unless the preparation marked the profile as in no group (SpeedLimiterGroupID
// below 0).
//
// Threads: Lock guards the counts, the groups and the clients; the copier threads, the hub's pipe
// threads and the send timer's thread take it. Pending reports go out on the send timer's thread,
// 500 ms after something changed.
//
// Failure contract: nothing raises to the callers. An exception while sending or handling a report
// is reported through the program's exception reporter and dropped; missing or unreadable settings
// give the defaults (global limit 100 MB/s, off).
#pragma once

#include "foundation/multi_com.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class tSyncProfileBase;

inline constexpr float NoSpeedLimit = 1000000.0f;

// A profile's own limit as transfers apply it: between 0.001 and 1,000,000 MB/s (the latter is no
// limit). The profile keeps the value the user stored.
double ClampedSpeedLimit(double SpeedLimit);

class TSpeedLimiter : public IMultiComBandwidthPeer {
public:
    TSpeedLimiter();
    // Done.
    ~TSpeedLimiter() override;
    TSpeedLimiter(const TSpeedLimiter&) = delete;
    TSpeedLimiter& operator=(const TSpeedLimiter&) = delete;

    // Starts empty, with the send timer; Done stops the timer and sending for good.
    void Init();
    void Done();

    // "GlobalSpeedLimit" in section "Main" (a negative value is a limit that is switched off), and
    // with an INI configuration the group limits of section "GroupSpeedLimits".
    void ReadSettings();
    void WriteSettings();

    // Sets the global limit; a change of its switch, or of the limit while it is on, goes to the
    // other processes.
    void SetGlobalLimit(bool On, double Limit);
    // Adds a group or replaces its limit; MarkChanged sends it to the other processes.
    void SetGroupLimit(const QString& Group, bool MarkChanged, float Limit);
    // The stored limit of a group, 0 when unknown.
    float GetGroupLimit(const QString& Group);
    // The position of the profile's group among the groups in name order; -1 when none.
    int32_t GetGroupIndexOfProfile(const tSyncProfileBase& Profile);

    // A transfer of the run starts or ends (one per copier thread).
    void JobStarted(tSyncProfileBase& Run);
    void JobEnded(tSyncProfileBase& Run);
    // The limit for one transfer of the run now, in MB/s; OwnLimitActive tells whether the
    // profile's own limit applies (the run's EnquireSpeedLimitActive).
    float GetSpeedLimitForProfile(tSyncProfileBase& Run, bool OwnLimitActive);

    // The hub's calls.
    void MakeServer() override;
    void MakeClient() override;
    void AddClient(uint32_t Pipe) override;
    void RemoveClient(uint32_t Pipe) override;
    void HandleStatusMessage(uint32_t Pipe, const TMultiComRecord& Record) override;
    void ResendAllGroups() override;

    // The hub the reports go through; nil (the default) means the process's hub.
    void SetMultiCom(TdmMultiCom* Hub);
    // Called after a received report changed counts or limits (the main window refreshes its list
    // of running jobs); on the thread that received it.
    std::function<void()> OnCountsChanged;

    // What the other processes' reports and the own jobs add up to, for displays and diagnostics.
    double GlobalLimit() const { return FGlobalLimit; }
    bool GlobalLimitOn() const { return FGlobalLimitOn; }
    bool IsServer() const { return FIsServer; }
    int32_t JobCountOverAllProcesses();
    int32_t GroupJobCountOverAllProcesses(const QString& Group);
    int32_t ClientCount();

    // Sends what is pending now (the send timer's work).
    void SendTimerTick();

private:
    struct TGroup {
        QString Name;
        float Limit = 0;
        int32_t OwnJobs = 0;
        int32_t OtherJobs = 0;  // client: all other processes, as the server last reported
        bool Changed = false;
    };
    struct TClient {
        uint32_t Pipe = 0;
        int32_t JobCount = 0;
        std::map<QString, int32_t> GroupJobCounts;  // by group key
    };

    static QString KeyOf(const QString& Group) { return Group.toLower(); }
    TGroup* GroupOf(const tSyncProfileBase& Run);
    TGroup& GroupNamed(const QString& Group);
    int32_t TotalCountLocked() const;
    int32_t GroupCountLocked(const QString& Key) const;
    TClient& ClientOf(uint32_t Pipe, bool* Added = nullptr);
    TdmMultiCom* Hub() const;
    void EnableSendTimer();
    void SendTimerLoop();
    void Diagnose(const QString& Text) const;

    std::recursive_mutex Lock;
    std::atomic<double> FGlobalLimit{100};
    std::atomic<bool> FGlobalLimitOn{false};
    std::map<QString, TGroup> Groups;  // by group key, in name order
    int32_t OwnJobCount = 0;
    std::atomic<bool> FIsServer{false};
    int32_t OtherJobCount = 0;
    std::vector<TClient> Clients;
    std::atomic<TdmMultiCom*> FHub{nullptr};

    // The send timer: a thread that ticks 500 ms after it was enabled, while enabled.
    std::mutex FTimerLock;
    std::condition_variable FTimerWake;
    bool FTimerEnabled = false;
    bool FTimerQuit = false;
    std::thread FTimerThread;
    std::atomic<bool> SpeedLimiterClosing{false};
};

// The process's one limiter, made and initialised on first use.
TSpeedLimiter& SpeedLimiter();
