// The companion's background scheduler ("/TIMERASAPP") and service ("/SERVICE"): the scheduler
// engine with job starting, a host without windows, and the scheduler end of the main and the
// secondary pipe. Clients (the window program, the monitoring window) send commands there; each
// command joins the command queue and is worked off on the GUI thread in the order it came. The
// state goes back to every client as whole records (NotifyAction set, SchedulerType 1 or 2), the
// scheduled profiles as one message of list entries, or a record with tsaNoScheduledProfiles when
// there are none.
//
// Only root and the scheduler's own user command it. Another user the pipes let in (a member of
// the service's group) may only run its own profiles (msgRunUserProfile) and hear the scheduler's
// state: its other commands are refused and logged, msgEnquireGrid answers it with no profile, and
// the scheduled-profile lists and the jobs' progress go only to root's and the scheduler user's
// clients.
//
// Remote editing (msgGetProfileINI, msgGetProfileList, received profile buffers) is answered only
// for root or the scheduler's user, and only with a password RemoteEditingAllowed accepts. A
// profile a user asks for with msgRunUserProfile runs under that user's rights
// (companion_user_runs.h).
//
// The list of scheduled profiles is made here from the stored profiles: every enabled profile
// that runs on a schedule, monitors its folders, waits for availability or runs at start-up or
// shut-down.
//
// While it runs (Start to Stop) it answers the e-mail sender's questions about the program
// around it (its controller stands for the main window, its scheduler, the stored profiles and
// the scheduled ones), and each pass lets the daily summary and a due digest go out.
//
// Threads: made, used and freed on the GUI thread. The pipes' events are queued to it.
// Failure contract: nothing raises; a pipe that cannot be opened makes Start answer false.
#pragma once

#include "scheduler/companion_user_runs.h"
#include "scheduler/realtime_monitor.h"
#include "scheduler/remote_relay.h"
#include "scheduler/scheduler_host.h"
#include "scheduler/sync_comm.h"
#include "scheduler/sync_comm_records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <sys/types.h>

class QObject;
class TPipeServer;
class TSchedulerJobs;
class TdmScheduler;
class tSyncProfileRun;
struct TEmailHost;

struct TBackgroundSchedulerSetup {
    // stBackground for "/TIMERASAPP", stService for "/SERVICE".
    TSchedulerType Type = stBackground;
    // The names of the stored profiles.
    std::function<QStringList()> ProfileNames;
    // A new, empty profile object of the program's class; the caller owns it.
    std::function<tSyncProfileRun*()> NewProfile;
    // Re-reads the global settings.
    std::function<void()> ReadConfiguration;
    // The remote-editing switch (bit 3 of GlobalSettings) and password, read when asked.
    std::function<uint32_t()> GlobalSettings;
    std::function<QString()> RemoteEditingPassword;
    // The companion program that runs jobs.
    QString ServiceProgram;
    // How many job processes run at once.
    int MaxProcesses = 3;
    // Peer credentials of a client; the default asks the pipe server.
    std::function<bool(uint32_t Pipe, TPeerIdentity& Peer)> PeerOf;
    // The user id this scheduler runs as (the process's by default).
    uid_t OwnUid = uid_t(-1);
    // Starts a job process of the asking user; the default is StartJobProcessAs.
    std::function<pid_t(const QString& Program, const QStringList& Args, const TPeerIdentity& Peer, QString& Error)>
        StartAsPeer;
    // Ends the program with this status (msgEndTimerProcess); the default ends the event loop.
    std::function<void(int Status)> Quit;
};

class TBackgroundScheduler : public ISchedulerHost, public ISchedulerPipeEnd {
public:
    explicit TBackgroundScheduler(TBackgroundSchedulerSetup Setup);
    ~TBackgroundScheduler() override;
    TBackgroundScheduler(const TBackgroundScheduler&) = delete;
    TBackgroundScheduler& operator=(const TBackgroundScheduler&) = delete;

    // Opens the pipes, reads the profile list and starts scheduling; false when a pipe cannot be
    // opened (another scheduler serves it).
    bool Start();
    // Stops scheduling and closes the pipes.
    void Stop();

    // The main and the secondary pipe; both opened in this one place.
    bool OpenSchedulerPipes();
    void CloseSchedulerPipes();

    TdmScheduler& Scheduler() { return *FScheduler; }
    TSchedulerJobs& Jobs() { return *FJobs; }
    TPipeServer& MainPipe() { return *FMainPipe; }
    TPipeServer& SecondaryPipe() { return *FSecondaryPipe; }

    // One message as a pipe delivered it (also what the pipes' events end in).
    void ReceiveMessage(uint32_t Pipe, const QByteArray& Message, bool FromMainPipe);
    // Works off the command queue.
    void WorkOffCommands();

    // The state record every notification starts from.
    TSyncCommRecord StateRecord();
    // What of a state record a client of another user (a member of the service's group) gets:
    // whether the scheduler runs and is busy, and nothing that names or times its profiles.
    static TSyncCommRecord StateRecordForMembers(TSyncCommRecord Rec);

    // ---- ISchedulerPipeEnd
    void SendNotify(TSchedulerActions Action, const QByteArray* HintUTF8, const QByteArray* StatusUTF8,
                    int32_t TrayNotificationLevel) override;
    void SendList() override;

    // ---- ISchedulerHost
    void NotifySchedulerStateUTF8(bool Internal, TSchedulerActions Action, const QByteArray& hinttxtutf8,
                                  const QByteArray& statustxtutf8) override;
    void NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) override;
    void NotifySchedulerSensitiveState(bool Sensitive) override;
    void LogProfileList() override;
    tSyncProfileRun* CreateNewProfile() override;
    void UpdateProfileList(TDateTime RefTime, bool CanReloadSettings, bool CanStartMultiServer) override;
    void ResendStatusInfo() override;
    void ReadConfiguration() override;
    bool NTServiceCapable() override { return true; }
    void CheckIfNeedToSendDigest(TDateTime RefTime, bool Forced) override;
    // Its jobs are job processes of its own: no thread runner is looked for first.
    bool StartBackgroundJobsViaService() override { return false; }
    int iMaxThreads() override { return 0; }

    // The scheduled-profile list made from the stored profiles at RefTime; Previous is the list
    // the scheduler holds now (entries of the same name carry their run state over).
    std::vector<TScheduledProfile> MakeScheduledProfiles(TDateTime RefTime, const std::vector<TScheduledProfile>& Previous);

private:
    struct TCommand {
        uint32_t Pipe = 0;
        bool FromMainPipe = true;
        TSyncCommRecord Rec;
        QByteArray Buffer;  // a received buffer instead of a record
    };
    void HandleCommand(const TCommand& C);
    void HandleRunUserProfile(const TCommand& C);
    TPeerIdentity PeerOfCommand(const TCommand& C);
    // Whether the sender commands this scheduler (its settings, its profiles, its jobs, its end):
    // its own user or root.
    bool MaySwitchSettings(const TCommand& C);
    void AnswerProfileINI(const TCommand& C);
    void AnswerProfileList(const TCommand& C);
    void StoreProfileBuffer(const TCommand& C);
    bool RemoteEditingOK(const QByteArray& Scrambled);
    void SendTo(const TCommand& C, const QByteArray& Bytes);
    // Only to the clients of root and the scheduler's own user.
    void Broadcast(const QByteArray& Bytes);
    // A state record to every client: members of the service's group get it without the
    // scheduler's profiles (see StateRecordForMembers).
    void BroadcastState(const TSyncCommRecord& Rec);
    bool PipeOfOwnerOrRoot(bool Main, uint32_t Pipe);
    void EndProcess();
    // Installs this scheduler's answers to the e-mail sender, keeping the ones they replace;
    // RestoreEmailAnswers puts those back.
    void InstallEmailAnswers();
    void RestoreEmailAnswers();

    TBackgroundSchedulerSetup FSetup;
    std::unique_ptr<QObject> FContext;  // queued pipe events die with it
    std::unique_ptr<TPipeServer> FMainPipe, FSecondaryPipe;
    // Lets other computers' monitoring tools reach the pipes when remote editing is allowed; made
    // by Start, brought to the settings again whenever they are re-read, freed by Stop.
    std::unique_ptr<TRemoteRelay> FRelay;
    std::unique_ptr<TSchedulerJobs> FJobs;
    // The profiles' real-time monitors; made before the scheduler and freed after it.
    std::unique_ptr<TNetMonitors> FMonitors;
    std::unique_ptr<TdmScheduler> FScheduler;
    std::deque<TCommand> FQueue;
    // The identity of each client (by pipe, and connection) as its last message found it.
    std::map<std::pair<bool, uint32_t>, TPeerIdentity> FPeers;
    bool FWorking = false;
    bool FEnding = false;
    bool FMadeSharedRecord = false;
    std::unique_ptr<TEmailHost> FSavedEmailHost;
};
