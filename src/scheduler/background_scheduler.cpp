/*
 * Runs the profile scheduler of a background process and serves its clients over a main and a
 * secondary pipe. Incoming messages are handed to the thread of FContext, split into commands and
 * worked off one at a time, after the sender's user id has been compared with the scheduler's own
 * user and root. Commands act on the engine, the job list or the stored profiles; the results go
 * back as state records and encoded profile lists, with profile details blanked for other users.
 * The engine in turn calls this object as its host, to rebuild the profile list and to pass on job
 * progress. Start opens the pipes before the engine runs, and Stop closes them after it has
 * stopped.
 */
#include "scheduler/background_scheduler.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/ansi_string_list.h"
#include "foundation/ini_file.h"
#include "foundation/multi_com_record.h"
#include "foundation/settings_store.h"
#include "foundation/url_pieces.h"
#include "platform/file_names.h"
#include "platform/named_mutex.h"
#include "platform/pipe_server.h"
#include "profile/profile_side_keys.h"
#include "profile/profile_storage.h"
#include "scheduler/run_completion.h"
#include "foundation/basics.h"
#include "profile/schedule.h"
#include "profile/timer_log.h"
#include "run/sync_profile_run.h"
#include "scheduler/companion.h"
#include "scheduler/companion_user_runs.h"
#include "scheduler/job_starting.h"
#include "scheduler/scheduler_email_answers.h"
#include "scheduler/scheduler_engine.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// TDateTime counts in days, so intervals are written as multiples of these: 10 * kOneSecond is
// 10/86400 of a day.
constexpr TDateTime kOneSecond = 1.0 / 86400.0;
constexpr TDateTime kOneMinute = 1.0 / 1440.0;

// The limit counts UTF-8 bytes, not characters: 200 letters of two bytes each make 400 bytes and
// are cut at a limit of 255.
QByteArray cut(const QString& Text, int MaxBytes) { return CutUTF8(Text.toUtf8(), MaxBytes); }

// What a stored profile's options say about running by itself.
bool runsAutomatically(const tSyncProfileRun& P) {
    // Disabled outweighs every trigger; otherwise a single trigger is enough.
    // MakeScheduledProfiles leaves out profiles that fail this test unless their job is still
    // marked as running.
    return !P.Disabled && (P.ScheduledNormally || P.MonitorChanges || P.CheckNetwork || P.RunUponStartUp ||
                           P.RunUponShutDown);
}

// The profile names of a list buffer: one comma text, names with blanks or commas quoted.
QByteArray profileListText(const QStringList& Names) {
    TAnsiStringList list;
    for (const QString& n : Names) list.Add(n.toUtf8());
    return list.CommaText();
}

}  // namespace

TBackgroundScheduler::TBackgroundScheduler(TBackgroundSchedulerSetup Setup)
    : FSetup(std::move(Setup)),
      FContext(std::make_unique<QObject>()),
      FMainPipe(std::make_unique<TPipeServer>()),
      FSecondaryPipe(std::make_unique<TPipeServer>()),
      FJobs(std::make_unique<TSchedulerJobs>()) {
    // uid_t(-1) stands for "not given". The value must be settled before a message arrives,
    // because the sender checks compare peers with it.
    if (FSetup.OwnUid == uid_t(-1)) FSetup.OwnUid = ::geteuid();
    // The engine's code reads the commands' fields (updated profile, settings location) from the
    // shared record.
    if (!SharedSyncCommRecord()) FMadeSharedRecord = CreateSyncPipeClient();
    // The engine receives bare pointers to the jobs and the monitors, so both must exist before
    // it. The jobs need the engine as well, which is why SetScheduler closes the circle only
    // afterwards.
    FMonitors = std::make_unique<TNetMonitors>(this);
    FScheduler = std::make_unique<TdmScheduler>(*this, nullptr, FJobs.get(), FMonitors.get());
    FScheduler->ListenToSyncComm = true;
    FScheduler->UseSeparateProcess = true;
    FScheduler->MaxProcesses = FSetup.MaxProcesses;
    FJobs->SetScheduler(FScheduler.get());
    // A job process takes the changes its profile's monitor has queued.
    FJobs->SetMonitorLookup([this](const QString& Name, bool& FolderMode) -> TCheckNetworkThread* {
        // Without a monitor for that name the caller gets null and FolderMode false, so FolderMode
        // is set in either case.
        TCheckNetworkMonitor* m = FMonitors->GetMonitorThreadFor(Name);
        FolderMode = m && m->FolderMode;
        return m;
    });
    if (!FSetup.ServiceProgram.isEmpty()) FJobs->SetServiceProgram(FSetup.ServiceProgram);
    SetSchedulerPipeEnd(this);
}

// The order matters: the e-mail answers and the pipe end refer to this object and are withdrawn
// first, and the engine goes before the monitors and jobs whose pointers it holds. The shared
// record is freed last, and only if the constructor made it.
TBackgroundScheduler::~TBackgroundScheduler() {
    RestoreEmailAnswers();
    SetSchedulerPipeEnd(nullptr);
    // Destroying the context drops the calls still queued for it, so no message or progress report
    // runs into a half-destroyed scheduler.
    FContext.reset();
    CloseSchedulerPipes();
    FScheduler.reset();
    FMonitors.reset();
    FJobs.reset();
    if (FMadeSharedRecord) FreeSyncPipeClient();
}

// Leaves either both pipes open or neither: when one cannot be opened, the other is closed again
// too. Servers that are already active are skipped, so a repeated call does no harm to existing
// connections.
bool TBackgroundScheduler::OpenSchedulerPipes() {
    const bool service = FSetup.Type == stService;
    struct TOne {
        TPipeServer* Server;
        const char* Name;
        bool Main;
    };
    for (const TOne& one : {TOne{FMainPipe.get(), MainPipeName, true}, TOne{FSecondaryPipe.get(), SecondaryPipeName, false}}) {
        TPipeServer& server = *one.Server;
        if (server.Active()) continue;
        server.SetPipeName(QString::fromLatin1(one.Name));
        // As a service the pipes also admit members of the service's group; what these may ask for
        // is narrowed down later in HandleCommand.
        server.AcceptServiceGroup = service;
        const bool main = one.Main;
        // The pointer turns null once FContext is destroyed, and the callbacks then drop what they
        // receive.
        QPointer<QObject> context(FContext.get());
        server.OnPipeMessage = [this, context, main, &server](uint32_t Pipe, const QByteArray& Message) {
            // The sender's identity is taken while its connection is known to be there.
            TPeerIdentity peer;
            uint32_t uid = 0, gid = 0;
            // If the credentials cannot be read, the peer keeps its default identity, and the
            // later checks treat uid_t(-1) as an unknown sender.
            if (server.PeerCredentials(Pipe, uid, gid)) {
                peer.Uid = uid;
                peer.Gid = gid;
            }
            if (!context) return;
            QMetaObject::invokeMethod(
                context.data(),
                [this, Pipe, Message, main, peer] {
                    // Stored before the message is handled, since PeerOfCommand looks the sender
                    // up here. The main flag is part of the key so that equal numbers on the two
                    // pipes stay apart.
                    FPeers[{main, Pipe}] = peer;
                    ReceiveMessage(Pipe, Message, main);
                },
                Qt::QueuedConnection);
        };
        // The removal takes the same queue as the messages, so messages posted before the
        // disconnect are still handled with their sender known.
        server.OnPipeDisconnect = [this, context, main](uint32_t Pipe) {
            if (context)
                QMetaObject::invokeMethod(context.data(), [this, main, Pipe] { FPeers.erase({main, Pipe}); },
                                          Qt::QueuedConnection);
        };
        if (!server.Activate()) {
            TimerLog(u" Cannot open the pipe "_s + QString::fromLatin1(one.Name), 1);
            CloseSchedulerPipes();
            return false;
        }
    }
    TimerLog(u" Scheduler pipes open"_s, 1);
    return true;
}

void TBackgroundScheduler::CloseSchedulerPipes() {
    for (TPipeServer* server : {FMainPipe.get(), FSecondaryPipe.get()}) {
        if (!server) continue;
        // The server is stopped before its callbacks are taken away. The whole method may run more
        // than once, as it does when the destructor follows Stop or EndProcess.
        server->Deactivate();
        server->OnPipeMessage = nullptr;
        server->OnPipeDisconnect = nullptr;
    }
}

// The pipes come first, because a failure there ends the start with nothing else set up. The
// profile list is built before the engine starts, so the engine has its entries from the first
// moment.
bool TBackgroundScheduler::Start() {
    if (!OpenSchedulerPipes()) return false;
    // Off unless remote editing is allowed with a password and listening addresses are set.
    if (!FRelay) FRelay = std::make_unique<TRemoteRelay>();
    FollowRemoteRelaySettings(*FRelay);
    UpdateProfileList(ScheduleNow(), true, false);
    InstallEmailAnswers();
    FScheduler->StartScheduler(0);
    return true;
}

void TBackgroundScheduler::Stop() {
    // The pipes are still open at this point, so that what the engine reports while stopping can
    // reach the clients.
    if (FScheduler->FThisSchedulerRunning) FScheduler->StopScheduler(QString(), false);
    RestoreEmailAnswers();
    // Gone for good: a later settings change does not bring it back.
    FRelay.reset();
    CloseSchedulerPipes();
}

void TBackgroundScheduler::CheckIfNeedToSendDigest(TDateTime RefTime, bool Forced) { SchedulerDigestCheck(RefTime, Forced); }

// Puts four answers of this scheduler into the process-wide e-mail host. The saved copy doubles as
// the mark that they are installed: a second call returns at once, since it would otherwise save
// the scheduler's own answers as the former ones.
void TBackgroundScheduler::InstallEmailAnswers() {
    if (FSavedEmailHost) return;
    TEmailHost& host = EmailHost();
    FSavedEmailHost = std::make_unique<TEmailHost>(host);
    host.MainWindowExists = [] { return true; };
    // The answers capture this object, so RestoreEmailAnswers must have run before the object
    // goes. The test for FScheduler covers a question that comes while there is no engine.
    host.SchedulerRunning = [this] { return FScheduler && FScheduler->FThisSchedulerRunning; };
    host.ScheduledProfiles = [this] {
        return FScheduler ? EmailScheduledProfiles(FScheduler->SchedProfiles) : std::vector<TEmailScheduledProfile>();
    };
    host.EnumerateProfiles = [this](const std::function<void(const QString&, const QByteArray&)>& Visit) {
        const QStringList names = FSetup.ProfileNames ? FSetup.ProfileNames() : QStringList();
        for (const QString& name : names) {
            // Each profile is read anew from the stored settings. One that cannot be read is
            // passed over, while a missing profile factory ends the whole enumeration.
            std::unique_ptr<tSyncProfileRun> p(CreateNewProfile());
            if (!p) return;
            p->Name = name;
            if (p->ReadFromRegistry(false, false)) Visit(name, p->OptionsString(false));
        }
    };
}

// Puts back just the four answers that were replaced and leaves the host's other members as they
// are now. Without a saved copy there is nothing to do, so Stop and the destructor may both call
// it.
void TBackgroundScheduler::RestoreEmailAnswers() {
    if (!FSavedEmailHost) return;
    TEmailHost& host = EmailHost();
    host.MainWindowExists = FSavedEmailHost->MainWindowExists;
    host.SchedulerRunning = FSavedEmailHost->SchedulerRunning;
    host.ScheduledProfiles = FSavedEmailHost->ScheduledProfiles;
    host.EnumerateProfiles = FSavedEmailHost->EnumerateProfiles;
    FSavedEmailHost.reset();
}

// ---- Receiving

void TBackgroundScheduler::ReceiveMessage(uint32_t Pipe, const QByteArray& Message, bool FromMainPipe) {
    if (FEnding) return;
    // One message can carry several parts. Records and buffers each become a command of their own,
    // queued in the order in which they stood in the message.
    for (TSyncCommPart& part : SplitSyncCommMessage(Message, false)) {
        TCommand c;
        c.Pipe = Pipe;
        c.FromMainPipe = FromMainPipe;
        if (part.Kind == TSyncCommPart::Record) {
            c.Rec = part.Rec;
        } else if (part.Kind == TSyncCommPart::Buffer) {
            c.Buffer = part.Rest;
        } else {
            continue;  // a list means nothing to the scheduler end
        }
        FQueue.push_back(std::move(c));
    }
    WorkOffCommands();
}

void TBackgroundScheduler::WorkOffCommands() {
    // A message may arrive while a command is being handled, for instance if events are processed
    // meanwhile. It is then just queued, so commands keep their order and are not nested in one
    // another.
    if (FWorking) return;  // an outer call works the rest off
    FWorking = true;
    while (!FQueue.empty() && !FEnding) {
        // Taken off the queue before it is handled, because handling may append commands or, in
        // EndProcess, clear the queue.
        const TCommand c = std::move(FQueue.front());
        FQueue.pop_front();
        try {
            // A command holds either a buffer or a record, and a buffer that is not empty decides.
            // Exceptions are caught per command: the rest of the queue still gets its turn, and
            // FWorking is reset at the end instead of blocking later messages.
            if (!c.Buffer.isEmpty())
                StoreProfileBuffer(c);
            else
                HandleCommand(c);
        } catch (...) {
            TimerLog(u" Exception handling "_s + QString::fromLatin1(SyncCommMessageNames[size_t(c.Rec.Msg) % SyncCommMessageNames.size()]) + u": "_s +
                         ExceptionText(std::current_exception()),
                     1);
        }
    }
    FWorking = false;
}

namespace {

// What a member of the service's group may ask of a scheduler that is not its own: nothing that
// acts on the scheduler, its settings or its jobs; only to run its own profiles and to hear the
// scheduler's state.
bool memberMayAsk(TSyncCommMessages Msg) {
    // An allow list: a message kind added later is refused to members until it is named here.
    switch (Msg) {
    case msgNone:
    case msgGoodBye:
    case msgShowMainWindow:
    case msgManuallyRunningInfoOBSOLETE:
    case msgUpdateProfileDetails:
    case msgTrayStatus:
    case msgEnquireGrid:
    case msgRunUserProfile:
        return true;
    default:
        return false;
    }
}

QString commandName(TSyncCommMessages Msg) {
    return QString::fromLatin1(SyncCommMessageNames[size_t(Msg) % SyncCommMessageNames.size()]);
}

}  // namespace

// Works in three steps: refuse what the sender may not ask, copy the fields the engine reads into
// the shared record, then act on the message. Later steps rely on the first, so a new message kind
// needs its place in memberMayAsk decided as well.
void TBackgroundScheduler::HandleCommand(const TCommand& C) {
    const TSyncCommRecord& r = C.Rec;
    TimerLog(u" Command "_s + commandName(r.Msg), 5);
    TdmScheduler& s = *FScheduler;
    TSyncCommRecord* shared = SharedSyncCommRecord();
    const bool commander = MaySwitchSettings(C);
    if (!commander && !memberMayAsk(r.Msg)) {
        // A monitoring window waits for an answer to these.
        if (r.Msg == msgGetProfileINI || r.Msg == msgGetProfileList) {
            // The refusal still carries a general state, but with the profile names, times and
            // texts blanked.
            TSyncCommRecord rec = StateRecordForMembers(StateRecord());
            rec.NotifyAction = tsaCannotSendINI;
            SendTo(C, rec.Encode());
        }
        TimerLog(u" Command "_s + commandName(r.Msg) + u" refused: the sender (uid "_s +
                     QString::number(qlonglong(PeerOfCommand(C).Uid)) + u") is neither root nor the scheduler's user"_s,
                 1);
        return;
    }
    // The scheduled profiles are the scheduler's user's: another user's client learns none of them.
    if (!commander && r.Msg == msgEnquireGrid) {
        // The answer is the same whether or not profiles are scheduled, so the client cannot tell
        // the two cases apart.
        TSyncCommRecord rec = StateRecordForMembers(StateRecord());
        rec.NotifyAction = tsaNoScheduledProfiles;
        SendTo(C, rec.Encode());
        return;
    }
    // The fields the engine reads: the settings location, the changed profile, the one not to run;
    // only the scheduler's own user and root steer it through them.
    if (shared && commander && r.Msg != msgGetProfileINI && r.Msg != msgGetProfileList && r.Msg != msgRunUserProfile) {
        // Another user could otherwise make this scheduler (a root service perhaps) run the
        // profiles of a settings file of their choosing with its rights.
        const QString current = SettingsIniPath();
        // An empty location, or the one already in use, does not count as a switch.
        const bool switches = !r.INIFileUTF8.isEmpty() && QString::fromUtf8(r.INIFileUTF8) != current;
        if (!switches || MaySwitchSettings(C)) {
            shared->INIFileUTF8 = r.INIFileUTF8;
        } else {
            shared->INIFileUTF8.clear();
            TimerLog(u" Settings location of another user ignored: "_s + QString::fromUtf8(r.INIFileUTF8), 1);
        }
        // Copied even when empty, which lifts an earlier exclusion. The message kinds left out
        // above use these fields differently: the two remote-editing requests carry their
        // scrambled password in DoNotRunProfileUTF8, and msgRunUserProfile passes its own value in
        // updatedProfileUTF8. Copying those would steer the engine by mistake.
        shared->DoNotRunProfileUTF8 = r.DoNotRunProfileUTF8;
        // Only a name that is present is taken over, so a command without one does not wipe a
        // change the engine has yet to handle.
        if (!r.updatedProfileUTF8.isEmpty()) {
            shared->updatedProfileUTF8 = r.updatedProfileUTF8;
            s.CommandQueue |= TdmScheduler::CommandReloadProfileList;
        }
    }
    auto reloadNow = [&] {
        // The settings location is checked first so that everything after it reads from the right
        // file. The changed profile is dealt with before the list is rebuilt. Then the reload
        // request is cleared, as it has just been carried out, and NextRunOK is reset because the
        // old next-run number refers to the former list.
        s.SchedulerCheckINIPath();
        if (shared && !shared->updatedProfileUTF8.isEmpty()) s.HandleUpdatedProfile();
        UpdateProfileList(ScheduleNow(), true, false);
        s.CommandQueue &= ~TdmScheduler::CommandReloadProfileList;
        s.NextRunOK = false;
        SendList();
    };
    switch (r.Msg) {
    case msgNone:
    case msgGoodBye:
    case msgShowMainWindow:
    case msgManuallyRunningInfoOBSOLETE:
    case msgUpdateProfileDetails:
        // These messages are accepted without an action here.
        break;
    case msgUpdateProfileListAndStartTimer:
        // The reload comes before the start, so a stopped engine begins with the new list.
        reloadNow();
        if (!s.FThisSchedulerRunning) s.StartScheduler(0);
        break;
    case msgStartTimer:
        if (!s.FThisSchedulerRunning) s.StartScheduler(0);
        break;
    case msgStopTimer:
        if (s.FThisSchedulerRunning) s.StopScheduler(QString(), true);
        break;
    case msgStopTimerAndClosePipe: {
        if (s.FThisSchedulerRunning) s.StopScheduler(QString(), true);
        // What the stop told the client goes out before its connection ends.
        TPipeServer& server = C.FromMainPipe ? *FMainPipe : *FSecondaryPipe;
        server.WaitUntilWriteQueuesEmpty(5);
        server.Hangup(C.Pipe);
        break;
    }
    case msgEndTimerProcess:
        EndProcess();
        break;
    case msgEnquireGrid: {
        const std::vector<TScheduledProfile> list = s.SchedProfiles;
        if (list.empty()) {
            TSyncCommRecord rec = StateRecord();
            rec.NotifyAction = tsaNoScheduledProfiles;
            SendTo(C, rec.Encode());
        } else {
            QByteArray bytes;
            // The entries are joined and sent with one write, just as SendList does for all
            // clients.
            for (const TScheduledProfile& e : list) bytes += e.Encode();
            SendTo(C, bytes);
        }
        break;
    }
    case msgCancel:
    case msgStopAll:
        // The loop runs over a copy, since cancelling may change the list of running jobs.
        for (const TRunningProcessRec& job : FJobs->RunningProcessesCopy()) FJobs->CancelParallelProfileW(job.ProfileNameW);
        break;
    case msgCancelProfile:
        FJobs->CancelParallelProfileW(QString::fromUtf8(r.ParallelProgressProfileNameUTF8));
        break;
    case msgUpdateProfileListWithINI:
        reloadNow();
        break;
    case msgTrayStatus:
        ResendStatusInfo();
        break;
    case msgUpdateProgramSettings:
        ReadConfiguration();
        break;
    case msgRunUserProfile:
        HandleRunUserProfile(C);
        break;
    case msgGetProfileINI:
        AnswerProfileINI(C);
        break;
    case msgGetProfileList:
        AnswerProfileList(C);
        break;
    }
}

// The stop and the last notice must come before FEnding is set, because SendNotify sends nothing
// afterwards. FEnding also ends the loop in WorkOffCommands, which is usually the caller, and the
// queues are given time to empty before the pipes close.
void TBackgroundScheduler::EndProcess() {
    TimerLog(u" Ending the scheduler process"_s, 1);
    if (FScheduler->FThisSchedulerRunning) FScheduler->StopScheduler(QString(), true);
    SendNotify(tsaTerminating, nullptr, nullptr, -1);
    FEnding = true;
    FQueue.clear();
    for (TPipeServer* server : {FMainPipe.get(), FSecondaryPipe.get()}) server->WaitUntilWriteQueuesEmpty(5);
    CloseSchedulerPipes();
    // A Quit function in the setup replaces the end of the Qt event loop; the loop is left
    // directly only without one.
    if (FSetup.Quit)
        FSetup.Quit(0);
    else if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

// ---- Sending

TSyncCommRecord TBackgroundScheduler::StateRecord() {
    // Starting point of the notices and of many answers: callers take this snapshot and then set
    // the action and texts they need.
    TSyncCommRecord rec;
    TdmScheduler& s = *FScheduler;
    rec.TimerProcessRunning = true;
    rec.TimerRunning = s.FThisSchedulerRunning;
    rec.TimerBusy = s.CurrentlyRunningProfile != nullptr;
    rec.ProcessesRunning = FJobs->RunningCount();
    rec.LocalTime = ScheduleNow();
    rec.FromService = FSetup.Type == stService;
    rec.SchedulerType = FSetup.Type;
    // Counts from 1, and 0 means that no next run is known. With NextRunNo 3 the name and time
    // come from SchedProfiles[2]; a number beyond the list brings neither.
    rec.NextRunNumber = s.FThisSchedulerRunning && s.NextRunOK ? s.NextRunNo : 0;
    if (rec.NextRunNumber >= 1 && rec.NextRunNumber <= int32_t(s.SchedProfiles.size())) {
        const TScheduledProfile& e = s.SchedProfiles[size_t(rec.NextRunNumber - 1)];
        rec.NextProfileStartsAt = e.schNextRun;
        rec.NextProfileNameUTF8 = e.schProfileNameUTF8;
    }
    if (s.CurrentlyRunningProfile) rec.TimerIsRunningProfileUTF8 = cut(s.CurrentlyRunningProfile->Name, 255);
    // The field carries this process's id.
    rec.ClientWndHandle = uint32_t(::getpid());
    return rec;
}

// Works on its own copy, so the caller's record stays whole. Flags such as TimerRunning and the
// number of running jobs remain; a new record field that tells something about a profile has to be
// cleared here too.
TSyncCommRecord TBackgroundScheduler::StateRecordForMembers(TSyncCommRecord Rec) {
    Rec.NextRunNumber = 0;
    Rec.NextProfileStartsAt = 0;
    Rec.NextProfileNameUTF8.clear();
    Rec.TimerIsRunningProfileUTF8.clear();
    Rec.ParallelProgressProfileNameUTF8.clear();
    Rec.NotifyhinttxtUTF8.clear();
    Rec.NotifystatustxtUTF8.clear();
    Rec.LastRun = 0;
    Rec.LastRunNoError = 0;
    Rec.LastRunReportUTF8.clear();
    Rec.progressTextUTF8.clear();
    Rec.updatedProfileUTF8.clear();
    Rec.UpdatedLastLogFileNameUTF8.clear();
    Rec.ProfileToRunUTF8.clear();
    Rec.DoNotRunProfileUTF8.clear();
    Rec.INIFileUTF8.clear();
    return Rec;
}

// Sends the bytes unchanged, and therefore only to clients of the scheduler's user and root. Use
// BroadcastState for what group members should hear in reduced form.
void TBackgroundScheduler::Broadcast(const QByteArray& Bytes) {
    for (TPipeServer* server : {FMainPipe.get(), FSecondaryPipe.get()}) {
        if (!server->Active()) continue;
        const bool main = server == FMainPipe.get();
        const std::vector<uint32_t> pipes = server->ClientPipes();
        for (auto it = pipes.rbegin(); it != pipes.rend(); ++it)
            if (PipeOfOwnerOrRoot(main, *it)) server->Write(*it, Bytes.constData(), Bytes.size());
    }
}

void TBackgroundScheduler::BroadcastState(const TSyncCommRecord& Rec) {
    const QByteArray whole = Rec.Encode();
    QByteArray members;
    for (TPipeServer* server : {FMainPipe.get(), FSecondaryPipe.get()}) {
        if (!server->Active()) continue;
        const bool main = server == FMainPipe.get();
        const std::vector<uint32_t> pipes = server->ClientPipes();
        for (auto it = pipes.rbegin(); it != pipes.rend(); ++it) {
            if (PipeOfOwnerOrRoot(main, *it)) {
                server->Write(*it, whole.constData(), whole.size());
                continue;
            }
            // Encoded when the first such client turns up and then reused for the others, on both
            // pipes.
            if (members.isEmpty()) members = StateRecordForMembers(Rec).Encode();
            server->Write(*it, members.constData(), members.size());
        }
    }
}

// Asks the connection itself rather than FPeers, because a client that has connected but not yet
// sent a message has no entry there. Missing credentials count as a refusal.
bool TBackgroundScheduler::PipeOfOwnerOrRoot(bool Main, uint32_t Pipe) {
    TPeerIdentity peer;
    if (FSetup.PeerOf) {
        FSetup.PeerOf(Pipe, peer);
    } else {
        uint32_t uid = 0, gid = 0;
        TPipeServer& server = Main ? *FMainPipe : *FSecondaryPipe;
        if (!server.PeerCredentials(Pipe, uid, gid)) return false;
        peer.Uid = uid;
    }
    // With OwnUid 1000, the user ids 1000 and 0 pass and 1001 does not.
    return peer.Uid != uid_t(-1) && (peer.Uid == FSetup.OwnUid || peer.Uid == 0);
}

void TBackgroundScheduler::SendTo(const TCommand& C, const QByteArray& Bytes) {
    TPipeServer& server = C.FromMainPipe ? *FMainPipe : *FSecondaryPipe;
    server.Write(C.Pipe, Bytes.constData(), Bytes.size());
}

void TBackgroundScheduler::SendNotify(TSchedulerActions Action, const QByteArray* HintUTF8, const QByteArray* StatusUTF8,
                                      int32_t TrayNotificationLevel) {
    if (FEnding) return;
    TSyncCommRecord rec = StateRecord();
    rec.NotifyAction = Action;
    if (HintUTF8) rec.NotifyhinttxtUTF8 = *HintUTF8;
    if (StatusUTF8) rec.NotifystatustxtUTF8 = *StatusUTF8;
    rec.TrayNotificationLevel = TrayNotificationLevel;
    // A stop notice names no next run, even if the engine's fields still hold one.
    if (Action == tsaStopped) rec.NextRunNumber = 0;
    BroadcastState(rec);
}

void TBackgroundScheduler::SendList() {
    if (FEnding) return;
    std::vector<TScheduledProfile> list;
    {
        // The list is copied under the lock and then encoded and written without it, so a slow
        // client does not hold up the engine.
        TdmScheduler& s = *FScheduler;
        s.SchedLocker.EnterArrayStable();
        list = s.SchedProfiles;
        s.SchedLocker.LeaveArrayStable();
    }
    if (list.empty()) {
        // Unlike the list itself, this notice goes through BroadcastState and so reaches group
        // members as well.
        SendNotify(tsaNoScheduledProfiles, nullptr, nullptr, -1);
        return;
    }
    QByteArray bytes;
    for (const TScheduledProfile& e : list) bytes += e.Encode();
    Broadcast(bytes);
}

// ---- The host

void TBackgroundScheduler::NotifySchedulerStateUTF8(bool, TSchedulerActions Action, const QByteArray& hinttxtutf8,
                                                    const QByteArray& statustxtutf8) {
    SendNotify(Action, &hinttxtutf8, &statustxtutf8, -1);
}

// Takes a job's progress report in three stages: the profile's list entry under the list lock, the
// job list under its own lock, and finally the clients on the GUI thread. A report without a
// profile name is dropped.
void TBackgroundScheduler::NotifyParallelProgress(TMultiComRecord& Info, int64_t PipeNum) {
    if (Info.ProfileNameUTF8.isEmpty()) return;
    TdmScheduler& s = *FScheduler;
    const QString name = QString::fromUtf8(Info.ProfileNameUTF8);
    const QString text = QString::fromUtf8(Info.ProgressTextUTF8);
    // The character U+0001 in the text marks the end of a run as well as the flag does.
    const bool completed = Info.ProfileCompleted || text.contains(QChar(1));
    const TDateTime now = ScheduleNow();
    int idx;
    s.SchedLocker.EnterArrayStable();
    idx = s.FindSchedProfileUTF8(Info.ProfileNameUTF8);
    if (idx >= 0) {
        TScheduledProfile& e = s.SchedProfiles[size_t(idx)];
        const bool important = !text.startsWith(u"Copying"_s) && !text.startsWith(u"Processing "_s);
        e.schLastStatusReceived = now;
        // Copying and processing texts do not count as important, but they refresh the time once
        // more than ten seconds have passed: one that comes 4 seconds after the last refresh
        // changes nothing, one after 11 seconds does.
        if (important || now - e.schLastImportantProgressReceived > 10 * kOneSecond)
            e.schLastImportantProgressReceived = now;
        // An empty text or a "No contact for" text must not replace the last real result.
        if (!text.isEmpty() && !text.contains(u"No contact for"_s)) e.schLastRunResultUTF8 = CutUTF8(Info.ProgressTextUTF8, 251);
        if (completed)
            e.schFlags &= uint8_t(~1u);
        else
            e.schFlags |= 1;
        e.schPipeNum = uint32_t(PipeNum);
        if (completed && Info.ProfileRunningSince > 0) e.schLastRun = Info.ProfileRunningSince;
    }
    s.SchedLocker.LeaveArrayStable();

    bool known = false;
    {
        // The lock spans both the search and the removal, so the index found still belongs to the
        // same job when it is removed.
        std::lock_guard<std::recursive_mutex> hold(FJobs->RunningLock());
        const int runidx = FJobs->FindRunningProcessW(name);
        if (runidx >= 0) {
            known = true;
            if (completed) FJobs->RemoveRunningProfile(runidx, idx, true, Info.ProfileRunID);
        }
    }
    // A job not yet known is entered at its first report, also when its profile is not in the
    // list. One first heard of through its completion is not entered, as nothing would remove it
    // again.
    if (!known && !completed) FJobs->AddRunningProfileW(name, Info.ProfileRunningSince, now, idx, Info.ProfileRunID, true);
    if (completed) TimerLog(u" Profile "_s + name + u" has completed, curschedidx="_s + QString::number(idx) + u", "_s + text + u"."_s, 5);

    // The clients hear of it on the GUI thread, where the pipes are served.
    auto tell = [this, name, text, completed, Info] {
        // This may run later from the event queue, so it works on copies of the name, text and
        // record instead of the caller's reference, and it asks again whether the scheduler has
        // ended meanwhile.
        if (FEnding) return;
        TSyncCommRecord rec = StateRecord();
        if (completed) {
            rec.NotifyAction = tsaStatusUpdate;
            rec.Feedback = msgUpdateProfileDetails;
            rec.TimerIsRunningProfileUTF8 = Info.ProfileNameUTF8;
            rec.LastRun = Info.ProfileRunningSince;
            rec.LastRunReportUTF8 = Info.ProgressTextUTF8;
            rec.NotifystatustxtUTF8 = "Profile completed.";
            rec.TrayNotificationLevel = -1;
        } else {
            rec.NotifyAction = tsaParallelProgress;
            rec.ParallelProgressProfileNameUTF8 = Info.ProfileNameUTF8;
            rec.NotifyhinttxtUTF8 = Info.ProgressTextUTF8;
            rec.NotifystatustxtUTF8 = Info.ProgressTextUTF8;
        }
        // What the scheduler's own jobs do is for its own user's and root's clients.
        Broadcast(rec.Encode());
        // The completion changed the entry's running mark and perhaps its last run, so the clients
        // get the list anew.
        if (completed) SendList();
    };
    if (IsGuiThread)
        tell();
    else if (FContext)
        QMetaObject::invokeMethod(FContext.get(), tell, Qt::QueuedConnection);
}

void TBackgroundScheduler::NotifySchedulerSensitiveState(bool) {}

void TBackgroundScheduler::LogProfileList() {
    TdmScheduler& s = *FScheduler;
    for (const TScheduledProfile& e : s.SchedProfiles)
        TimerLog(u" Scheduled: "_s + QString::fromUtf8(e.schProfileNameUTF8) + u", next run "_s +
                     TdmScheduler::NextRunCellText(e.schNextRun).replace(QChar(1), u' '),
                 5);
}

// The callers in these methods take ownership at once, and each has to expect null when the setup
// has no factory.
tSyncProfileRun* TBackgroundScheduler::CreateNewProfile() { return FSetup.NewProfile ? FSetup.NewProfile() : nullptr; }

// Builds a fresh list from the stored profiles and carries over from Previous what only the
// running scheduler knows. Unreadable profiles are left out. It does not touch the engine's list;
// UpdateProfileList swaps the result in.
std::vector<TScheduledProfile> TBackgroundScheduler::MakeScheduledProfiles(TDateTime RefTime,
                                                                         const std::vector<TScheduledProfile>& Previous) {
    std::vector<TScheduledProfile> list;
    const QStringList names = FSetup.ProfileNames ? FSetup.ProfileNames() : QStringList();
    for (const QString& name : names) {
        std::unique_ptr<tSyncProfileRun> p(CreateNewProfile());
        if (!p) break;
        p->Name = name;
        if (!p->ReadFromRegistry(false, false)) continue;
        // Cut in the same way as the names in the list. Comparing the full name would lose the
        // former entry of a profile whose name is longer than 255 bytes.
        const QByteArray nameUTF8 = cut(name, 255);
        const TScheduledProfile* before = nullptr;
        for (const TScheduledProfile& e : Previous)
            if (e.schProfileNameUTF8 == nameUTF8) before = &e;
        const bool automatic = runsAutomatically(*p);
        // A profile that has been switched off stays listed while its job is marked as running, so
        // that the job's reports still find an entry. It drops out at the first rebuild after
        // completion.
        if (!automatic && !(before && (before->schFlags & 1))) continue;

        TDateTime next = 0;
        if (automatic && p->ScheduledNormally) {
            next = p->NextDateTime;
            // A stored time that is still ahead is used as it is; only a missing or past one is
            // worked out again.
            if (next <= 0 || next < RefTime) {
                bool missed = false;
                if (next > 0 && p->CalcLaunchMissed(next) && p->HandleMissedJobsApplies()) {
                    // A missed job is set to a full minute more than 15 and at most 75 seconds
                    // ahead: at 10:00:20 the sum is 10:01:35 and gives 10:01:00, at 10:00:50 it is
                    // 10:02:05 and gives 10:02:00.
                    next = std::floor((RefTime + 1.25 * kOneMinute) / kOneMinute) * kOneMinute;
                } else {
                    p->FindNextProfileTime(next, false, missed, true, false, RefTime);
                }
            }
        } else if (before && before->schNextRun > 0) {
            // A profile without a timetable keeps its former time, so reloading the list does not
            // push its next check back.
            next = before->schNextRun;
        } else if (automatic && (p->MonitorChanges || p->CheckNetwork)) {
            // A monitoring profile that is new to the list gets its first turn ten seconds after
            // RefTime.
            next = RefTime + 10 * kOneSecond;
        } else if (automatic && p->RunUponStartUp) {
            // A marker for an event, not a date; the branch for the shutdown run below works
            // likewise.
            next = SPECIALTIMEWAITINGFORLOGON;
        } else if (automatic && p->RunUponShutDown) {
            next = SPECIALTIMEWAITINGFORLOGOFF;
        }

        TScheduledProfile e;
        e.schNextRun = e.schOrigNextRun = next;
        e.schProfileNameUTF8 = nameUTF8;
        e.schLeftPathUTF8 = cut(PathForLog(p->StoredLeftPath, true), 255);
        e.schRightPathUTF8 = cut(PathForLog(p->StoredRightPath, true), 255);
        e.schLastRun = p->LastRun;
        // "Running" is a state and not a result, so the last result stays empty in that case.
        if (p->LastRunReport != u"Running"_s) e.schLastRunResultUTF8 = cut(p->LastRunReport, 251);
        // One hour and 30 minutes make 90 * kOneMinute, which is 0.0625 of a day.
        if (p->ScheduledNormally && p->UseMinimumPause)
            e.schMinimumInterval = (p->PauseHours * 60.0 + p->PauseMinutes) * kOneMinute;
        else if (p->MonitorChanges || p->CheckNetwork)
            e.schMinimumInterval = p->MonitoringIntervalSeconds * kOneSecond;
        if (p->MonitorChanges) e.schFlags |= 2;
        if (before) {
            // These values are not taken from the stored profile here, so a rebuild without this
            // step would forget them.
            e.schMinimumNextRun = before->schMinimumNextRun;
            e.schLastStatusReceived = before->schLastStatusReceived;
            e.schFlags = before->schFlags;
            e.schUserEnvVars = before->schUserEnvVars;
            e.schLastRunID = before->schLastRunID;
            // If a job reported less than 50 seconds ago, its live text is kept in place of the
            // stored report.
            if (RefTime - before->schLastStatusReceived < 50 * kOneSecond)
                e.schLastRunResultUTF8 = before->schLastRunResultUTF8;
        }
        list.push_back(std::move(e));
    }
    return list;
}

// The former list is copied under the lock, but the profiles are read without it, because that
// goes through the stored settings. The two flags are not used here.
void TBackgroundScheduler::UpdateProfileList(TDateTime RefTime, bool, bool) {
    TdmScheduler& s = *FScheduler;
    std::vector<TScheduledProfile> previous;
    s.SchedLocker.EnterArrayStable();
    previous = s.SchedProfiles;
    s.SchedLocker.LeaveArrayStable();
    std::vector<TScheduledProfile> list = MakeScheduledProfiles(RefTime, previous);
    // The swap is enclosed by LockForResize and ResizeAndUnlock, and the latter is told the new
    // number of entries. Replacing the vector moves its elements, so indexes and references from
    // before must not be used afterwards.
    s.SchedLocker.LockForResize();
    s.SchedProfiles = std::move(list);
    s.SchedLocker.ResizeAndUnlock(int32_t(s.SchedProfiles.size()));
    s.NeedToSendScheduledProfiles = true;
    LogProfileList();
}

void TBackgroundScheduler::ResendStatusInfo() {
    SendNotify(FScheduler->FThisSchedulerRunning ? tsaSchedulerRunning : tsaStopped, nullptr, nullptr, -1);
    SendList();
}

void TBackgroundScheduler::ReadConfiguration() {
    if (FSetup.ReadConfiguration) FSetup.ReadConfiguration();
    // Remote editing switched off or its password changed: the relay follows at once, ending the
    // connections made with the old password.
    if (FRelay) FollowRemoteRelaySettings(*FRelay);
}

// ---- Who sends

TPeerIdentity TBackgroundScheduler::PeerOfCommand(const TCommand& C) {
    // Uses the identity noted when the message came in, while PipeOfOwnerOrRoot asks the live
    // connection. A PeerOf function in the setup takes precedence in both.
    TPeerIdentity peer;
    if (FSetup.PeerOf) {
        FSetup.PeerOf(C.Pipe, peer);
    } else {
        const auto it = FPeers.find({C.FromMainPipe, C.Pipe});
        if (it != FPeers.end()) peer = it->second;
    }
    return peer;
}

// Besides the settings location, this decides which commands HandleCommand accepts in full and
// whether a received profile may be stored. An unknown sender is refused.
bool TBackgroundScheduler::MaySwitchSettings(const TCommand& C) {
    const TPeerIdentity peer = PeerOfCommand(C);
    return peer.Uid != uid_t(-1) && (peer.Uid == FSetup.OwnUid || peer.Uid == 0);
}

// ---- Profiles a user asks for

void TBackgroundScheduler::HandleRunUserProfile(const TCommand& C) {
    const TSyncCommRecord& r = C.Rec;
    const QString name = QString::fromUtf8(r.ProfileToRunUTF8);
    const TPeerIdentity peer = PeerOfCommand(C);
    QString why;
    // Checked before the sender's identity, so on the secondary pipe even root's request is
    // refused. The refusal is logged and the client gets no answer.
    if (!C.FromMainPipe) {
        TimerLog(u" msgRunUserProfile refused: "_s + name + u": it came on the secondary pipe"_s, 1);
        return;
    }
    switch (DecideUserProfileRun(FSetup.OwnUid, peer, why)) {
    case TUserRunDecision::Refuse:
        TimerLog(u" msgRunUserProfile refused: "_s + name + u": "_s + why, 1);
        return;
    case TUserRunDecision::RunHere:
        // The request reuses general record fields for its parameters: NextProfileStartsAt and the
        // progress, report and notice texts are passed on in the order RunUserProfile expects
        // them.
        FScheduler->RunUserProfile(r.NextProfileStartsAt, name, QString::fromUtf8(r.progressTextUTF8),
                                   QString::fromUtf8(r.updatedProfileUTF8), QString::fromUtf8(r.LastRunReportUTF8),
                                   QString::fromUtf8(r.NotifystatustxtUTF8), QString::fromUtf8(r.NotifyhinttxtUTF8));
        return;
    case TUserRunDecision::RunAsPeer: {
        // A job process that has become the asking user runs the profile from that user's own
        // configuration; never a thread of this process.
        QStringList args{u"/RUNX="_s + PercentEncodeQuotes(name), u"/M"_s, u"/P"_s,
                         u"/ID="_s + QString::number(FJobs->NewRunID())};
        // The hint text of the record carries the settings file here; the argument is left out
        // when it is empty.
        if (!r.NotifyhinttxtUTF8.isEmpty()) args << u"/INI="_s + QString::fromUtf8(r.NotifyhinttxtUTF8);
        QString error;
        const pid_t pid = FSetup.StartAsPeer
                              ? FSetup.StartAsPeer(FJobs->ServiceProgram(), args, peer, error)
                              : StartJobProcessAs(FJobs->ServiceProgram(), args, peer, TUserJobSeams(), error);
        // A pid of 0 or below means that no process was started, and error then holds the reason.
        if (pid <= 0)
            TimerLog(u" msgRunUserProfile refused: "_s + name + u": "_s + error, 1);
        else
            TimerLog(u" Started "_s + name + u" for user "_s + QString::number(peer.Uid) + u", pid "_s + QString::number(pid), 1);
        return;
    }
    }
}

// ---- Remote editing

bool TBackgroundScheduler::RemoteEditingOK(const QByteArray& Scrambled) {
    // Settings and password are asked for at every request and not kept here. Without the
    // functions in the setup they count as 0 and as no password, and RemoteEditingAllowed decides
    // on that basis.
    const uint32_t settings = FSetup.GlobalSettings ? FSetup.GlobalSettings() : 0;
    const QString password = FSetup.RemoteEditingPassword ? FSetup.RemoteEditingPassword() : QString();
    return RemoteEditingAllowed(settings, password, Scrambled);
}

// The request names the profile in NextProfileNameUTF8 and brings the scrambled password in
// DoNotRunProfileUTF8. A refused password and a profile that yields no buffer get the same answer;
// only the log tells them apart.
void TBackgroundScheduler::AnswerProfileINI(const TCommand& C) {
    const QByteArray name = C.Rec.NextProfileNameUTF8;
    QByteArray buffer;
    if (RemoteEditingOK(C.Rec.DoNotRunProfileUTF8)) {
        buffer = BuildProfileINIBuffer(name, QByteArray());
    } else {
        TimerLog(u" Remote editing refused: "_s + QString::fromUtf8(name), 1);
    }
    if (buffer.isEmpty()) {
        TSyncCommRecord rec = StateRecord();
        rec.NotifyAction = tsaCannotSendINI;
        SendTo(C, rec.Encode());
        return;
    }
    SendTo(C, buffer);
}

// Expects the password in the same field as AnswerProfileINI and refuses with the same answer.
void TBackgroundScheduler::AnswerProfileList(const TCommand& C) {
    if (!RemoteEditingOK(C.Rec.DoNotRunProfileUTF8)) {
        TimerLog(u" Remote editing refused: profile list"_s, 1);
        TSyncCommRecord rec = StateRecord();
        rec.NotifyAction = tsaCannotSendINI;
        SendTo(C, rec.Encode());
        return;
    }
    const QStringList names = FSetup.ProfileNames ? FSetup.ProfileNames() : QStringList();
    SendTo(C, BuildSyncCommBuffer(QByteArray(ListBufferMarker), profileListText(names), QByteArray()));
}

void TBackgroundScheduler::StoreProfileBuffer(const TCommand& C) {
    // The first of two hurdles: the sender must be root or the scheduler's user, and further down
    // the password carried in the buffer's extra text must fit as well. Refusals are only logged.
    if (!MaySwitchSettings(C)) {
        TimerLog(u" A received profile from uid "_s + QString::number(qlonglong(PeerOfCommand(C).Uid)) +
                     u" was not stored: only root and the scheduler's user change its profiles"_s,
                 1);
        return;
    }
    const TSyncCommBuffer buffer = ParseSyncCommBuffer(C.Buffer, QByteArray(ProfileBufferMarker));
    if (!buffer.Accepted) {
        TimerLog(u" A received buffer was not a profile; ignored"_s, 1);
        return;
    }
    if (!RemoteEditingOK(buffer.ExtraText)) {
        TimerLog(u" Remote editing refused: a received profile was not stored"_s, 1);
        return;
    }
    // The settings arrive as an INI file; the profile is read from it and stored the way the
    // program stores profiles, so nothing but that profile's own keys is written.
    const QString folder = NamedMutexFolder();
    if (folder.isEmpty()) return;
    QString file;
    int fd = -1;
    // O_EXCL makes the open fail when the name exists, and the loop then tries the next number,
    // received-<pid>-0.ini, then -1 and so on, at most 100 times. Links are not followed, and mode
    // 0600 keeps the received settings from other users.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        file = folder + u"received-"_s + QString::number(::getpid()) + u'-' + QString::number(attempt) + u".ini"_s;
        fd = ::open(fsname::Encode(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return;
    // Blanks at the end are dropped before the text is written.
    QByteArray payload = buffer.Payload;
    while (payload.endsWith(' ')) payload.chop(1);
    bool written = true;
    // write may take fewer bytes than offered, so done moves on by what was accepted. An
    // interrupted call is repeated; any other failure, and also a result of 0, ends the loop,
    // which could otherwise run on forever.
    for (qsizetype done = 0; done < payload.size();) {
        const ssize_t n = ::write(fd, payload.constData() + done, size_t(payload.size() - done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            written = false;
            break;
        }
        done += n;
    }
    // close stands first so that the descriptor is closed even after a failed write. An error
    // reported by close counts as a failed write too.
    written = (::close(fd) == 0) && written;
    const QByteArray encoded = fsname::Encode(file);
    if (!written) {
        ::unlink(encoded.constData());
        return;
    }

    // The names are taken from the keys of the Profiles section that begin with opt_: the key
    // opt_Backup gives Backup. At most 200 bytes after the prefix are used.
    QStringList stored;
    std::shared_ptr<TZQMemIniFile> received;
    try {
        received = std::make_shared<TZQMemIniFile>(file);
        TAnsiStringList keys;
        received->ReadSection("Profiles", keys);
        for (int i = 0; i < keys.Count(); ++i)
            if (keys.Strings(i).startsWith("opt_")) stored << UnescapeEqualsA(keys.Strings(i).mid(4, 200));
    } catch (...) {
        // A file that cannot be read counts as naming no profile and is turned away by the check
        // below.
        stored.clear();
    }
    // The file stays until the profile has been read from it: the reader may load it again.
    struct TRemove {
        QByteArray Name;
        ~TRemove() { ::unlink(Name.constData()); }
    } remove{encoded};
    // Exactly one profile is accepted, since only one is read and stored below.
    if (stored.size() != 1) {
        TimerLog(u" A received profile buffer names "_s + QString::number(stored.size()) + u" profiles; not stored"_s, 1);
        return;
    }
    std::unique_ptr<tSyncProfileRun> p(CreateNewProfile());
    if (!p) return;
    p->Name = stored.first();
    bool read;
    {
        // Reading is redirected to the received file just for this one call. An exception becomes
        // read = false so that the former reader is put back in every case; SaveToRegistry runs
        // after that, with the redirection lifted.
        const TZQIniPtr previous = ZQUseIniRead;
        ZQUseIniRead = received;
        try {
            read = p->ReadFromRegistry(false, false);
        } catch (...) {
            read = false;
        }
        ZQUseIniRead = previous;
    }
    QString error;
    // Nothing is saved unless the profile was read completely, so a failed read cannot overwrite a
    // stored profile.
    if (!read || !p->SaveToRegistry(&error)) {
        TimerLog(u" The received profile "_s + p->Name + u" could not be stored: "_s + error, 1);
        return;
    }
    // Written out first, then the list is rebuilt from the stored profiles. The next run has to be
    // determined anew, since the received profile may have changed the timetable, and the clients
    // see the new list last.
    FlushSettingsFile(false, false);
    TimerLog(u" Stored the received profile "_s + p->Name, 1);
    UpdateProfileList(ScheduleNow(), true, false);
    FScheduler->NextRunOK = false;
    SendList();
}
