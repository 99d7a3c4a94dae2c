/*
 * Starts profile runs for the scheduler and keeps watch over them until they end or fall silent.
 * AddProcessW picks the way a run starts (a thread of this process, the hub, or a child process),
 * enters it in FRunning before the start and takes it out again when the start fails.
 * CheckRunningProcesses later goes through FRunning by the age of the last contact and hands dead
 * runs to DeclareHalted, which removes them through RemoveRunningProfile. FRunning is shared under
 * the recursive FRunningLock, so methods that hold it may call one another. The scheduler's
 * profile array and grid are kept in step, with profile index n shown in grid row n + 1.
 */
#include "scheduler/job_starting.h"

#include "filesystem/path_variables.h"
#include "foundation/basics.h"
#include "foundation/column_store.h"
#include "foundation/date_format.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/multi_com.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/shell_execute.h"
#include "foundation/url_pieces.h"
#include "platform/named_mutex.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"
#include "profile/profile_storage.h"
#include "profile/schedule.h"
#include "profile/sync_profile_base.h"
#include "profile/timer_log.h"
#include "run/sync_profile_run.h"
#include "scheduler/realtime_info_file.h"
#include "scheduler/run_thread.h"
#include "scheduler/scheduler_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <cmath>

namespace {

// TDateTime counts in days, so a time span here is a number of seconds times this constant: 30 *
// kJobOneSecond is half a minute.
constexpr TDateTime kJobOneSecond = 1.0 / 86400.0;
// The bit of schFlags that AddRunningProfileW sets and that removal, a failed start or a halt
// clears. The other bits must survive, hence the masks.
constexpr uint8_t kRunningFlag = 1;
// The limit for a stored run result counts UTF-8 bytes, not characters, so texts go through
// CutUtf8 first.
constexpr int kResultMaxBytes = 251;

// Cuts on the encoded bytes and then steps back to a character boundary, so the result may be
// shorter than MaxBytes. The text "aé" is the three bytes 61 C3 A9; with MaxBytes 2 the cut leaves
// 61 C3, the lone lead byte C3 goes, and "a" remains.
QByteArray CutUtf8(const QString& Text, int MaxBytes) {
    QByteArray b = Text.toUtf8();
    if (b.size() <= MaxBytes) return b;
    b.truncate(MaxBytes);
    // Never end inside a multi-byte character.
    while (!b.isEmpty() && (static_cast<uint8_t>(b.back()) & 0xC0) == 0x80) b.chop(1);
    // With the continuation bytes gone, a lead byte may be left at the end. Its top bit is set, so
    // it goes too, while an ASCII byte stays.
    if (!b.isEmpty() && (static_cast<uint8_t>(b.back()) & 0x80)) b.chop(1);
    return b;
}

QString JobTimeText(TDateTime T) { return DateTimeToStr(T); }

// The companion's switches are read literally: a value never carries quotes on its word.
QStringList ServiceArgs(const QString& Program, const QString& EncodedName, int32_t RunID, bool Show, bool Manual,
                        const QString& Ini, const QString& Rtf) {
    // Each switch is an argument of its own, so blanks in a name or path need no quoting. The
    // program comes first, as argv[0].
    QStringList a{Program, QStringLiteral("/RUNX=") + EncodedName, QStringLiteral("/M"), QStringLiteral("/P"),
                  QStringLiteral("/ID=") + QString::number(RunID)};
    if (Show) a << QStringLiteral("/SHOW");
    if (Manual) a << QStringLiteral("/I");
    // An empty path leaves the switch out altogether rather than passing it without a value.
    if (!Ini.isEmpty()) a << QStringLiteral("/INI=") + Ini;
    if (!Rtf.isEmpty()) a << QStringLiteral("/RTF=") + Rtf;
    return a;
}

// A next run at a stray second :59 goes up to the full minute, one at :01 loses its second.
TDateTime WithoutStraySecond(TDateTime T) {
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(T, h, m, s, ms);
    // Adds just what is missing to the full minute, milliseconds included: 10:04:59.250 gets 750
    // ms and becomes 10:05:00.000.
    if (s == 59) return T + (1000 - ms) / 86400000.0;
    // Takes off the second and its milliseconds: 10:05:01.200 loses 1200 ms and becomes
    // 10:05:00.000.
    if (s == 1) return T - (1000 + ms) / 86400000.0;
    return T;
}

// True for a remote path whose URL lacks the user name or the password; one of the two is not
// enough. A local path needs no login and gives false.
bool RemoteWithoutLogin(const QString& Path) {
    if (!IsRemotePath(Path)) return false;
    const QUrl url(Path);
    return url.userName().isEmpty() || url.password().isEmpty();
}

}  // namespace

QString JobSilenceText(TDateTime Duration) {
    if (Duration < 0) Duration = 0;
    // Rounding rather than truncating matters, because a whole number of seconds held as a
    // fraction of a day may come out slightly too small.
    const int64_t total = static_cast<int64_t>(std::llround(Duration * 86400.0));
    const int64_t days = total / 86400;
    const int64_t rest = total % 86400;
    const QString hms = QStringLiteral("%1:%2:%3")
                            .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                            .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QString::number(days) + QStringLiteral("d ") + hms : hms;
}

// ---- The process's hub.

bool TProcessJobHub::Exists() { return dmMultiCom() != nullptr; }

// True for a hub in one of its three roles, the plain client included. Without a hub the answer is
// false.
bool TProcessJobHub::HasRole() {
    TdmMultiCom* hub = dmMultiCom();
    return hub && (hub->IsClient() || hub->IsServer() || hub->IsForwardingClient());
}

// Narrower than HasRole: a plain client does not count. CancelParallelProfileW asks this before it
// sends a stop command.
bool TProcessJobHub::ServerOrForwarding() {
    TdmMultiCom* hub = dmMultiCom();
    return hub && (hub->IsServer() || hub->IsForwardingClient());
}

// Without a hub the command is dropped silently, so callers need no check of their own.
void TProcessJobHub::Send(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool ShowCancel,
                          int32_t RunID, bool Completed, bool CanSkip, int64_t Target) {
    if (TdmMultiCom* hub = dmMultiCom())
        hub->SendCommandW(Cmd, Name, Text, ShowCancel, RunID, Completed, 0, CanSkip, Target, 0, false, 0);
}

bool TProcessJobHub::StartAdditionalThreadW(const QString& Name, int MaxThreads, bool ManualStart,
                                            bool& AlreadyRunning, int32_t RunID) {
    // Set before the hub is looked up, so that the caller finds a defined value even without one.
    // AddProcessW reads it after a false result to tell a profile that still runs from a hub that
    // could not take the job.
    AlreadyRunning = false;
    TdmMultiCom* hub = dmMultiCom();
    return hub && hub->StartAdditionalThreadW(Name, MaxThreads, ManualStart, AlreadyRunning, RunID);
}

// ---- Job starting.

TSchedulerJobs::TSchedulerJobs(IJobHub* Hub) : FHub(Hub ? Hub : &FOwnHub) {
    // The application folder can only be asked for once an application object exists. Without one
    // the program is looked for in the current folder; AddProcessW makes the path absolute.
    const QString app = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    FServiceProgram = (app.isEmpty() ? QStringLiteral(".") : app) + QStringLiteral("/quorvanta-service");
    // The functions from here on are replaceable defaults: a child process, a run thread, the
    // queries to run threads, the change monitor and the pause between starts.
    FStartProcess = [](const QStringList& Args, bool Shown) {
        return StartProcessArgv(Args, QString(), Shown ? TChildChannels::Shared : TChildChannels::None, false);
    };
    FStartThread = [](const QString& Name, bool Manual, int RunID) { return StartProfileInThread(Name, Manual, RunID); };
    FRunThreadBusy = [](const QString& Name, QByteArray& Status) { return AnyRunThreadHasProfile(Name, Status); };
    FRunThreadAbort = [](const QString& Name) { return AbortRunThreadProfile(Name); };
    // The default knows no monitor, so CreateRealtimeTempFile reports nothing to do until another
    // lookup is put in.
    FMonitorLookup = [](const QString&, bool& FolderMode) -> TCheckNetworkThread* {
        FolderMode = false;
        return nullptr;
    };
    FPause = [](int Ms) { QThread::msleep(static_cast<unsigned long>(Ms)); };
}

TSchedulerJobs::~TSchedulerJobs() {
    // An entry owns its process handle, so those still listed are closed here. A handle of 0 means
    // none was stored, as for a run in a thread or one taken by the hub.
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    for (TRunningProcessRec& r : FRunning)
        if (r.Process != 0) CloseProcessHandle(r.Process);
}

// Null without a scheduler. A host that is not null therefore also proves that FScheduler is set.
ISchedulerHost* TSchedulerJobs::Host() const { return FScheduler ? &FScheduler->Host() : nullptr; }

TDateTime TSchedulerJobs::Now() const { return ScheduleNow(); }

// The answer is 0 without a scheduler or grid, so a range test such as GridColumns() > 4 also
// covers the missing grid.
int TSchedulerJobs::GridColumns() const {
    return FScheduler && FScheduler->FProfilesGrid ? FScheduler->FProfilesGrid->ColCount() : 0;
}

int TSchedulerJobs::GridRows() const {
    return FScheduler && FScheduler->FProfilesGrid ? FScheduler->FProfilesGrid->RowCount() : 0;
}

// Checks only that there is a grid; keeping Col and Row in range is up to the caller.
void TSchedulerJobs::SetSchedCell(int Col, int Row, const QString& Text) {
    if (FScheduler && FScheduler->FProfilesGrid) FScheduler->FProfilesGrid->SetCellText(Col, Row, Text);
}

void TSchedulerJobs::SendHub(TMultiComCommands Cmd, const QString& Name, const QString& Text, bool ShowCancel,
                             int32_t RunID, bool Completed, bool CanSkip, int64_t Target) {
    FHub->Send(Cmd, Name, Text, ShowCancel, RunID, Completed, CanSkip, Target);
}

// Hands out run IDs from 1 to 2147483647. The counter is the scheduler's when there is one, else a
// local one. It is changed without a lock.
int32_t TSchedulerJobs::NewRunID() {
    int64_t& counter = FScheduler ? FScheduler->RunIDCounter : FLocalRunIDCounter;
    // Only the low 32 bits count. With the counter at 2147483647 the next value reads as
    // -2147483648, which is below 1 and leads to the restart.
    int32_t id = static_cast<int32_t>(static_cast<uint32_t>(counter + 1));
    if (id < 1) {
        // The 32-bit view wrapped into the negative range or onto 0, which stands for "no run":
        // start again from 1.
        counter = 0;
        id = 1;
    }
    // After a restart this takes the counter from 0 to 1, the ID just given, so the next call
    // gives 2.
    counter = counter + 1;
    return id;
}

// Probes by trying to create the profile's job mutex: success means no run holds it. The answer
// holds for this moment only, since another process may take the mutex right afterwards.
bool TSchedulerJobs::CheckIfRunning(const QString& Name) {
    std::unique_ptr<TNamedMutex> mutex;
    if (CreateJobMutex(Name, mutex)) {
        // The probe must let go of the mutex, or the job about to start would find its own profile
        // taken.
        mutex.reset();
        return false;
    }
    // Only a mutex that another run holds means "running". Any other failure (the private runtime
    // folder or the lock file cannot be used) is logged here, and the job is started so that its
    // run meets the same failure and reports it where the user looks.
    const int error = GetLastOSError();
    if (IsNamedMutexHeld(ProfileMutexName(Name))) return true;
    // The check in between may have changed the last error, so the one of the failed creation is
    // put back before the failure is described.
    SetLastOSError(error);
    TimerLog(QStringLiteral(" Job mutex of ") + Name + QStringLiteral(" could not be checked: ") +
                 JobMutexFailureText(Name) + QStringLiteral(". Starting it, so that the run reports it."),
             1);
    return false;
}

int TSchedulerJobs::RunningCount() {
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    return static_cast<int>(FRunning.size());
}

// A copy lets the caller go through the runs without holding the lock. The process handles in it
// still belong to the list and must not be closed.
std::vector<TRunningProcessRec> TSchedulerJobs::RunningProcessesCopy() {
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    return FRunning;
}

// The index, or -1, is good only while the list stays unchanged, because RemoveRunningProfile
// moves the last entry into the gap. A caller that goes on to use it must hold FRunningLock around
// both steps.
int TSchedulerJobs::FindRunningProcessW(const QString& Name) {
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    for (size_t i = 0; i < FRunning.size(); ++i)
        if (FRunning[i].ProfileNameW == Name) return static_cast<int>(i);
    return -1;
}

void TSchedulerJobs::LogRunningJobs() {
    if (!TimerLogEnabled()) return;
    // Taken again here although some callers already hold it; this works only because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    const QString dashes(16, QLatin1Char('-'));
    TimerLog(dashes, 1);
    TimerLog(JobTimeText(Now()) + QStringLiteral(" Running Processes: ") + QString::number(FRunning.size()), 1);
    for (const TRunningProcessRec& r : FRunning)
        TimerLog(r.ProfileNameW + QStringLiteral(", RunID: ") + QString::number(r.RunID) + QStringLiteral(", StartedAt: ") +
                     JobTimeText(r.StartedAt) + QStringLiteral(", LastContact: ") + JobTimeText(r.LastContact) +
                     QStringLiteral(", LastEnquiryBroadcast: ") + JobTimeText(r.LastEnquiryBroadcast),
                 1);
    TimerLog(dashes, 1);
}

// Enters a run and keeps one entry per profile name by removing an older one first. A curschedidx
// outside the profile array, such as -1, leaves the schedule and the grid alone.
void TSchedulerJobs::AddRunningProfileW(const QString& _ProfileName, TDateTime _RunningSince, TDateTime _LastContact,
                                        int curschedidx, int TheRunID, bool RespectBlock) {
    {
        std::lock_guard<std::recursive_mutex> hold(FRunningLock);
        // Guards against a run being entered again just after its removal. If run 7 was removed at
        // 10:00:00, an entry for run 7 at 10:00:12 is ignored, while run 8 is accepted.
        // AddProcessW passes false, since it is starting the run itself.
        if (RespectBlock) {
            auto it = FLastRemoved.constFind(_ProfileName);
            if (it != FLastRemoved.constEnd()) {
                if (Now() - it->When < 30 * kJobOneSecond && it->RunID == TheRunID) {
                    TimerLog(QStringLiteral(" AddRunningProfile: ") + _ProfileName +
                                 QStringLiteral(", Ignoring blocked profile which may have just ended."),
                             1);
                    return;
                }
                TimerLog(JobTimeText(Now()) + QStringLiteral(" ") + _ProfileName + QStringLiteral(", last removed time A =") +
                             JobTimeText(it->When),
                         1);
            }
        }
        for (size_t i = 0; i < FRunning.size(); ++i)
            if (FRunning[i].ProfileNameW == _ProfileName) {
                // Passing the entry's own RunID makes sure the removal is not refused, and -1
                // keeps it away from the schedule. The loop must stop afterwards because the list
                // has changed.
                RemoveRunningProfile(static_cast<int>(i), -1, false, FRunning[i].RunID);
                break;
            }
        TRunningProcessRec r;
        r.ProfileNameW = _ProfileName;
        r.StartedAt = _RunningSince;
        r.LastContact = _LastContact;
        r.RunID = TheRunID;
        FRunning.push_back(r);
    }
    // The lock on FRunning has been released by now; this part touches only the scheduler's array
    // and the grid.
    if (FScheduler && curschedidx >= 0 && curschedidx < static_cast<int>(FScheduler->SchedProfiles.size())) {
        FScheduler->SchedProfiles[static_cast<size_t>(curschedidx)].schFlags |= kRunningFlag;
        if (GridColumns() > 4 && GridRows() > curschedidx + 1)
            SetSchedCell(4, curschedidx + 1, QStringLiteral("[b]Cancel"));
    }
    if (TimerLogLevel >= 5) LogRunningJobs();
}

// Removes one entry by index and, when schedidx is valid, brings the schedule up to date. An index
// out of range does nothing. With CheckNextRunTime the profile's minimum interval is applied to
// its next run.
void TSchedulerJobs::RemoveRunningProfile(int runidx, int schedidx, bool CheckNextRunTime, int TheRunID) {
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    if (runidx < 0 || runidx >= static_cast<int>(FRunning.size())) return;
    TRunningProcessRec& entry = FRunning[static_cast<size_t>(runidx)];
    // A RunID of 0 on either side matches anything. Two different real IDs mean that the slot now
    // belongs to another run, which must stay.
    if (TheRunID != 0 && entry.RunID != TheRunID && entry.RunID != 0) return;
    const TDateTime now = Now();
    // A copy is needed, because the entry is overwritten further down while the name is still in
    // use.
    const QString name = entry.ProfileNameW;
    // AddRunningProfileW looks here, under RespectBlock, to keep out a run that has just ended.
    FLastRemoved[name] = TLastRemoved{now, TheRunID};
    if (FScheduler) FScheduler->NeedToSendScheduledProfiles = true;
    const bool schedValid =
        FScheduler && schedidx >= 0 && schedidx < static_cast<int>(FScheduler->SchedProfiles.size());
    if (TimerLogLevel >= 5) {
        TimerLog(JobTimeText(now) + QStringLiteral(" Removing runidx ") + QString::number(runidx) + QStringLiteral(" = ") +
                     name,
                 5);
        if (schedValid && QString::fromUtf8(FScheduler->SchedProfiles[static_cast<size_t>(schedidx)].schProfileNameUTF8) != name)
            TimerLog(QStringLiteral(" ERROR - WRONG PROFILE!"), 5);
    }
    if (entry.Process != 0) CloseProcessHandle(entry.Process);
    // The last entry fills the gap, so the order changes: removing index 0 from A, B, C leaves C,
    // B. A loop over the list must look at the same index again after a removal.
    if (static_cast<size_t>(runidx) != FRunning.size() - 1) FRunning[static_cast<size_t>(runidx)] = FRunning.back();
    FRunning.pop_back();
    if (schedValid) {
        TScheduledProfile& e = FScheduler->SchedProfiles[static_cast<size_t>(schedidx)];
        if (CheckNextRunTime && e.schMinimumInterval > 0) {
            // The earliest next run only ever moves later. With an interval of one hour and an end
            // at 10:20 it becomes 11:20, unless it was later already.
            if (now + e.schMinimumInterval > e.schMinimumNextRun) e.schMinimumNextRun = now + e.schMinimumInterval;
            // A next run planned for 11:00 would then move to 11:20, while one planned for 12:00
            // stays as it is.
            if (e.schNextRun < e.schMinimumNextRun) {
                e.schNextRun = WithoutStraySecond(e.schMinimumNextRun);
                e.schOrigNextRun = e.schNextRun;
                if (FScheduler->FProfilesGrid)
                    SetSchedCell(0, schedidx + 1, TdmScheduler::NextRunCellText(e.schNextRun));
                FScheduler->NeedToSendScheduledProfiles = true;
                FScheduler->NextRunOK = false;
            }
        }
        // Done whether or not the interval was checked, because the run is over either way.
        e.schFlags &= static_cast<uint8_t>(~kRunningFlag);
        if (GridColumns() > 4 && GridRows() > schedidx + 1) SetSchedCell(4, schedidx + 1, QString());
    }
    if (TimerLogLevel >= 5) LogRunningJobs();
}

// Removes the first entry with this name whose RunID fits; 0 on either side fits. The schedule is
// left alone, so clearing the running flag is up to the caller.
void TSchedulerJobs::RemoveRunningProcessW(const QString& Name, int TheRunID) {
    std::lock_guard<std::recursive_mutex> hold(FRunningLock);
    int found = -1;
    for (size_t i = 0; i < FRunning.size() && found < 0; ++i) {
        const TRunningProcessRec& r = FRunning[i];
        if (r.ProfileNameW == Name && (TheRunID == 0 || r.RunID == TheRunID || r.RunID == 0))
            found = static_cast<int>(i);
    }
    if (found >= 0) RemoveRunningProfile(found, -1, false, FRunning[static_cast<size_t>(found)].RunID);
}

// Asks for the stop but removes nothing: first a run thread of this process, then the other
// processes through the hub. The entries stay listed until the run ends or CheckRunningProcesses
// gives it up.
void TSchedulerJobs::CancelParallelProfileW(const QString& Name) {
    if (FRunThreadAbort) FRunThreadAbort(Name);
    if (FHub->ServerOrForwarding()) {
        SendHub(mcStopProfile, Name, QString(), false, 0, false, false, -1);
        std::lock_guard<std::recursive_mutex> hold(FRunningLock);
        // The mark shortens the wait: a canceled run counts as halted after 60 seconds of silence
        // instead of 600.
        for (TRunningProcessRec& r : FRunning)
            if (r.ProfileNameW == Name) r.Canceled = true;
    }
}

// Has three outcomes besides NothingToDo: a full run is wanted (NeedFullRun), the changes are in
// the returned file, or the file could not be written (empty result with both flags false).
// NeedFullRun is only ever set to true here, so the caller must start it as false.
QString TSchedulerJobs::CreateRealtimeTempFile(const QString& ProfileName, bool& NothingToDo, bool& NeedFullRun) {
    NothingToDo = true;
    bool folderMode = false;
    TCheckNetworkThread* m = FMonitorLookup ? FMonitorLookup(ProfileName, folderMode) : nullptr;
    if (!m) return QString();
    QString result;
    m->EnterCrit();
    try {
        // The second lock is taken inside the first, and both are released in reverse order. When
        // it cannot be had, NothingToDo is still true, so the caller does not start the run this
        // time.
        m->EnterUsedBy();
    } catch (const std::exception&) {
        m->LeaveCrit();
        return QString();
    }
    if (m->NeedCompleteRunFlagForProfile) {
        NeedFullRun = true;
        NothingToDo = false;
        // The request for a full run is used up here, so the caller has to start that run now. The
        // queued changes are not touched.
        m->NeedCompleteRunFlagForProfile = false;
    } else {
        // The count is taken once under both locks, and the same number is copied, written and
        // then removed from the queue.
        const int32_t count = m->GetNumberOfChanges();
        if (count > 0) {
            NothingToDo = false;
            std::vector<TNotifyRec> changes;
            changes.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) changes.push_back(*m->GetChangedItem(i));
            // The queue gives up the changes only once the file holding them is complete and
            // closed: a failure anywhere leaves them queued for the next attempt.
            result = WriteRealtimeInfoFile(NamedMutexFolder(), changes);
            if (!result.isEmpty()) m->DeleteChangesUpTo(count);
        }
    }
    m->LeaveUsedBy();
    m->LeaveCrit();
    return result;
}

// Gives two separate answers. NoPrompt is false when a shutdown is set for this kind of start or a
// remote side lacks its login; the result tells whether the service, or an additional thread, may
// take the profile. A remote side without a password but with a certificate can give true with
// NoPrompt false.
bool TSchedulerJobs::CanStartViaService(tSyncProfileBase* Profile, bool ManualStart, bool ShowWarning, bool& NoPrompt) {
    NoPrompt = true;
    if (Profile) {
        const bool shutDown = ManualStart ? Profile->ShutDownWhenRunUnattended : Profile->ShutDownWhenRunViaScheduler;
        if (shutDown || RemoteWithoutLogin(Profile->StoredLeftPath) || RemoteWithoutLogin(Profile->StoredRightPath))
            NoPrompt = false;
    }
    ISchedulerHost* host = Host();
    // Without starts via the service the only question left is whether the run needs no prompt.
    if (!host || !host->StartBackgroundJobsViaService()) return NoPrompt;
    if (!Profile) return true;
    const QString head = QStringLiteral("This profile cannot be started via the Service because of the following setting:\r\n");
    QString warning;
    const bool mayDelete = Profile->UA_DeleteFiles || Profile->DoMoveDeletedFilesIntoFolder || Profile->MultipleVersions;
    const bool mirrors = Profile->ExactMirrorDeletes || Profile->SCAction == scaDelete ||
                         Profile->SCAction == scaOldDelete || Profile->SCAction == scaDeletePermanently;
    // Milder than the test for NoPrompt above: a named certificate makes up for the missing
    // password.
    const auto needsPrompt = [](const QString& Path, const TFTPSettings& S) {
        return RemoteWithoutLogin(Path) && S.CertificateName.isEmpty();
    };
    // Deleting must be both possible and part of the sync action for this warning. The tests form
    // a chain, so the first reason that applies is the one shown.
    if (Profile->UnattendedSpecialWarnings && mayDelete && mirrors)
        warning = head +
                  QStringLiteral("On the tab sheet Safety->Unattended Mode, you may need to uncheck \"Enable Special "
                                 "Safety Warnings...\"\r\n\r\nThe profile is now started in normal background mode.");
    else if (ManualStart && Profile->ShutDownWhenRunUnattended)
        warning = head + QStringLiteral("On the tab sheet \"Job\", you chose the shutdown for unattended runs.");
    else if (needsPrompt(Profile->StoredLeftPath, Profile->LeftFTPSettings) ||
             needsPrompt(Profile->StoredRightPath, Profile->RightFTPSettings))
        warning = QStringLiteral("This profile cannot be started via the Service because it needs to display a password prompt.");
    if (warning.isEmpty()) return true;
    if (ShowWarning) ESCWarningW(warning);
    return false;
}

// Starts one run and returns true once it is under way. The order is: choose thread or process,
// keep starts apart, rule out a running profile, collect realtime changes, enter the run, start
// it, and undo the entry on failure. False also covers a profile that already runs and one with
// nothing to do.
bool TSchedulerJobs::AddProcessW(const QString& Name, tSyncProfileBase* newProfile, int curschedidx, bool ManualStart,
                                 bool ForceCommandLine, bool CanWarnAboutNotBeingAbleToStartViaService,
                                 bool MayUseThreads, bool UserEnvVars, bool MightBeRealtime, int UseRunID) {
    // Checked before anything is changed, because the method works on the grid and processes
    // window messages.
    if (!IsGuiThread) throw Exception(QStringLiteral("AddProcessW must be in main thread"));
    ISchedulerHost* host = Host();
    if (host) host->StartMultiComServer(FScheduler->FThisSchedulerRunning);

    bool folderMode = false;
    TCheckNetworkThread* monitor = nullptr;
    if (MightBeRealtime && FMonitorLookup) monitor = FMonitorLookup(Name, folderMode);
    bool inThread = false;
    // Without a service-capable host, or with user environment variables, the run stays in this
    // process. A realtime profile does too, unless it is in folder mode, where the changes can be
    // handed to a child process in a file.
    if (UserEnvVars || !host || !host->NTServiceCapable())
        inThread = true;
    else if (MightBeRealtime) {
        if (newProfile)
            inThread = (newProfile->CheckNetwork || newProfile->MonitorChanges) && !newProfile->RealtimeFolderMode;
        else
            inThread = monitor && !folderMode;
    }

    if (!inThread) {
        // Keeps starts outside threads half a second apart. If the last one was 0.2 seconds ago,
        // two turns of about 200 ms each end the wait. The second condition ends it when the clock
        // was set back, which could otherwise hold it up for long.
        while (Now() - LastProfileStartedAt < 0.5 * kJobOneSecond && Now() >= LastProfileStartedAt) {
            FPause(100);
            if (host) host->MainProcessMessages();
            FPause(100);
            if (host) host->MainProcessMessages();
        }
    }

    // Comes after the wait, because the messages processed there may have started this same
    // profile.
    if (CheckIfRunning(Name)) {
        TimerLog(QStringLiteral(" Not Starting ") + Name + QStringLiteral(" because it is running."), 1);
        return false;
    }
    LastProfileStartedAt = Now();
    const int32_t runID = UseRunID >= 1 ? UseRunID : NewRunID();

    QString rtfName;
    // Only an automatic folder mode start takes changes from the queue. A manual start, or one
    // with a full run pending, goes ahead without a changes file.
    if (MightBeRealtime && !inThread && !ManualStart && !(monitor && monitor->NeedCompleteRunFlagForProfile) &&
        ((newProfile && newProfile->MonitorChanges && newProfile->RealtimeFolderMode) || (monitor && folderMode))) {
        bool nothingToDo = true, needFullRun = false;
        rtfName = CreateRealtimeTempFile(Name, nothingToDo, needFullRun);
        // Nothing has been entered in FRunning yet, so this return has nothing to undo.
        if (nothingToDo) {
            TimerLog(QStringLiteral(" Not Starting ") + Name + QStringLiteral(" because there is nothing to do (realtime)."), 1);
            return false;
        }
        // There are changes but no file to hand them over in. The run moves to a thread of this
        // process, and the changes are still in the queue.
        if (!needFullRun && rtfName.isEmpty()) inThread = true;
    }

    if (FScheduler && GridColumns() > 3 && GridRows() > FScheduler->NextRunNo)
        SetSchedCell(3, FScheduler->NextRunNo, QStringLiteral("Running (") + QString::number(runID) + QStringLiteral(")"));

    const TDateTime now = Now();
    // Entered before the start, so that a message from a quick job already finds its entry and
    // storeHandle has a place for the handle.
    AddRunningProfileW(Name, now, now, curschedidx, runID, false);

    const QString program = QFileInfo(FServiceProgram).absoluteFilePath();
    const QString encoded = PercentEncodeQuotes(Name);
    const bool show = !qEnvironmentVariableIsEmpty("QUORVANTADEBUG");
    const QString ini = SettingsIniPath() == SettingsRegistryMark ? QString() : SettingsIniPath();
    // This quoted form is only written to the log. What is started is the argument list below, so
    // a new switch has to be added in both places.
    QString params = QStringLiteral("/RUNX=\"") + encoded + QStringLiteral("\" /M /P /ID=") + QString::number(runID);
    if (show) params += QStringLiteral(" /SHOW");
    if (ManualStart) params += QStringLiteral(" /I");
    if (!ini.isEmpty()) params += QStringLiteral(" /INI=\"") + ini + QStringLiteral("\"");
    if (!rtfName.isEmpty()) params += QStringLiteral(" /RTF=\"") + rtfName + QStringLiteral("\"");
    const QStringList args = ServiceArgs(program, encoded, runID, show, ManualStart, ini, rtfName);

    bool result = false;
    bool handled = false;
    QString status;
    // Hands the process handle to the entry of exactly this run, which then owns it. Name and
    // RunID must both fit, so that a later run of the same profile does not receive it.
    const auto storeHandle = [this, &Name, runID](intptr_t Handle) {
        std::lock_guard<std::recursive_mutex> hold(FRunningLock);
        for (TRunningProcessRec& r : FRunning)
            if (r.ProfileNameW == Name && r.RunID == runID) {
                r.Process = Handle;
                return;
            }
        // The entry went meanwhile: the handle is not needed.
        CloseProcessHandle(Handle);
    };

    if (inThread) {
        result = FStartThread(Name, ManualStart, runID);
        // There is no second try: a thread that fails to start is reported as a failure and not
        // started as a process instead.
        handled = true;
    }
    // The hub call has no parameter for a changes file, so a run that has one goes to the plain
    // start further down.
    if (!handled && host && host->MainWindowExists() && rtfName.isEmpty() &&
        ((MayUseThreads && host->iMaxThreads() >= 2) || (host->StartBackgroundJobsViaService() && !ForceCommandLine))) {
        const bool showWarning = CanWarnAboutNotBeingAbleToStartViaService && ManualStart && !ForceCommandLine;
        bool noPrompt = true;
        if (CanStartViaService(newProfile, ManualStart, showWarning, noPrompt)) {
            bool alreadyRunning = false;
            // A run that may prompt is passed with a thread limit of 0. If the hub declines it
            // without reporting it as running, it is not started with /T either but falls through
            // to the plain start.
            if (!ForceCommandLine &&
                FHub->StartAdditionalThreadW(Name, noPrompt ? host->iMaxThreads() : 0, ManualStart, alreadyRunning,
                                             runID)) {
                result = true;
                handled = true;
                TimerLog(Name + QStringLiteral(": additional thread started via dmMultiCom."), 1);
            } else if (alreadyRunning) {
                status = QStringLiteral("still running");
                handled = true;
                // Counts as handled although nothing was started, so that the plain start does not
                // launch a second run.
                TimerLog(Name + QStringLiteral(": still running."), 1);
            } else if (noPrompt) {
                // The switch is added to a copy, leaving args as it was.
                const intptr_t h = FStartProcess(QStringList(args) << QStringLiteral("/T"), show);
                result = h != NoProcessHandle;
                handled = true;
                if (result) {
                    storeHandle(h);
                    TimerLog(Name + QStringLiteral(": additional thread started via command line."), 1);
                } else {
                    status = QStringLiteral("Cannot start:") + LastErrorText(true);
                }
            }
        }
    }
    if (!handled) {
        QElapsedTimer took;
        took.start();
        const intptr_t h = FStartProcess(args, show);
        result = h != NoProcessHandle;
        if (result) {
            // Read before storeHandle and the logging, which could change it.
            const int lastError = GetLastOSError();
            storeHandle(h);
            TimerLog(QStringLiteral("Starting ") + program + QStringLiteral(" ") + params + QStringLiteral(" took ") +
                         QString::number(took.elapsed()) + QStringLiteral(" ms Process=") + QString::number(h) +
                         QStringLiteral(" LastError=") + QString::number(lastError),
                     1);
        } else {
            status = QStringLiteral("Cannot start:") + LastErrorText(true);
        }
    }

    if (!result) {
        // Takes back the entry made before the start. The RunID keeps the entry of any other run
        // of this profile in place.
        RemoveRunningProcessW(Name, runID);
        TimerLog(QStringLiteral("Starting ") + program + QStringLiteral(" ") + params + QStringLiteral(" failed, Error=") +
                     status,
                 1);
        // A profile that still runs is no failure: its report is not overwritten and its running
        // flag stays set.
        if (status != QStringLiteral("still running")) {
            StoreRunReport(Name, status);
            if (FHub->Exists())
                SendHub(mcProgress, Name, JobTimeText(Now()) + QChar(1) + status, false, runID, true, false, -1);
            if (FScheduler && curschedidx >= 0 && curschedidx < static_cast<int>(FScheduler->SchedProfiles.size())) {
                const bool locked = curschedidx < FScheduler->SchedLocker.Count();
                FScheduler->SchedLocker.EnterArrayStable();
                // The array is held first and the element second, and they are released in
                // reverse. An index beyond the locker's count has no element lock and is written
                // with the array held alone.
                if (locked) FScheduler->SchedLocker.EnterElementLock(curschedidx);
                TScheduledProfile& e = FScheduler->SchedProfiles[static_cast<size_t>(curschedidx)];
                e.schLastRunResultUTF8 = CutUtf8(status, kResultMaxBytes);
                e.schFlags &= static_cast<uint8_t>(~kRunningFlag);
                if (locked) FScheduler->SchedLocker.LeaveElementLock(curschedidx);
                FScheduler->SchedLocker.LeaveArrayStable();
                if (GridColumns() > 4 && GridRows() > curschedidx + 1) {
                    SetSchedCell(3, curschedidx + 1, status);
                    SetSchedCell(4, curschedidx + 1, QString());
                }
            }
        }
    }
    return result;
}

// The caller must hold FRunningLock, since i is used here without taking it. Writes the failure to
// the schedule, the grid, the log and the hub. True means that slot i was removed and may now hold
// another entry, so the caller must not step past it.
bool TSchedulerJobs::DeclareHalted(int i, QString& HaltText) {
    // A copy, because the removal overwrites or drops the slot while name and RunID are still
    // needed for the hub message.
    const TRunningProcessRec entry = FRunning[static_cast<size_t>(i)];
    const QString& name = entry.ProfileNameW;
    QString text = JobTimeText(Now()) + QStringLiteral(" No Contact With Process ") + name + QStringLiteral(", considering halted.");
    QString status = QStringLiteral("FAILED");
    int schedidx = -1;
    if (FScheduler) {
        FScheduler->SchedLocker.EnterArrayStable();
        schedidx = FScheduler->FindSchedProfileW(name);
        const bool locked = schedidx >= 0 && schedidx < FScheduler->SchedLocker.Count();
        if (schedidx >= 0) {
            if (locked) FScheduler->SchedLocker.EnterElementLock(schedidx);
            TScheduledProfile& e = FScheduler->SchedProfiles[static_cast<size_t>(schedidx)];
            // The last status is kept inside the new one: "copying" becomes "FAILED (copying)",
            // and an empty one becomes "FAILED (not started)".
            if (e.schLastRunResultUTF8.isEmpty()) e.schLastRunResultUTF8 = "not started";
            const QString previous = QString::fromUtf8(e.schLastRunResultUTF8);
            text += QStringLiteral(" Last Status: ") + previous;
            e.schFlags &= static_cast<uint8_t>(~kRunningFlag);
            e.schLastRunResultUTF8 = CutUtf8(QStringLiteral("FAILED (") + previous + QStringLiteral(")"), kResultMaxBytes);
            status = QString::fromUtf8(e.schLastRunResultUTF8);
            if (locked) FScheduler->SchedLocker.LeaveElementLock(schedidx);
            if (GridColumns() > 3 && GridRows() > schedidx + 1) SetSchedCell(3, schedidx + 1, status);
        }
        FScheduler->SchedLocker.LeaveArrayStable();
    }
    bool removed = false;
    if (FRunning[static_cast<size_t>(i)].ProfileNameW == name) {
        TimerLog(text, 1);
        HaltText = text;
        // Passing false leaves the next run time alone: a halted run does not set off the minimum
        // interval.
        RemoveRunningProfile(i, schedidx, false, entry.RunID);
        removed = true;
    }
    if (removed && FHub->HasRole()) SendHub(mcProgress, name, status, false, entry.RunID, true, false, -2);
    if (TimerLogLevel >= 5) LogRunningJobs();
    return removed;
}

// Judges each run by its silence. Up to 60 seconds it is only logged; beyond that its mutex, run
// thread and process are checked; beyond 72 seconds the silence is shown to the user; beyond 600
// seconds the run is given up.
void TSchedulerJobs::CheckRunningProcesses() {
    const TDateTime start = Now();
    // Calls within 10 seconds of the last check do nothing. The first call, with the value 0, goes
    // through, and so does one after the clock was set back.
    if (LastCheckRunningProcesses != 0 && start - LastCheckRunningProcesses < 10 * kJobOneSecond &&
        start >= LastCheckRunningProcesses)
        return;
    LastCheckRunningProcesses = start;
    bool anyHalted = false;
    QString haltText;
    {
        std::lock_guard<std::recursive_mutex> hold(FRunningLock);
        int i = 0;
        // The index moves on only when the entry stays, because a removal puts the last entry into
        // slot i.
        while (i < static_cast<int>(FRunning.size())) {
            TRunningProcessRec& r = FRunning[static_cast<size_t>(i)];
            const TDateTime now = Now();
            TDateTime silence = now - r.LastContact;
            // Copied, because DeclareHalted may overwrite the entry that r refers to.
            const QString name = r.ProfileNameW;
            TimerLog(QStringLiteral("\r\n") + JobTimeText(now) + QStringLiteral(" Last Contact With ") + name +
                         QStringLiteral(" (") + QString::number(r.RunID) + QStringLiteral(") at ") + JobTimeText(r.LastContact),
                     1);
            bool halted = false;
            if (silence > 60 * kJobOneSecond) {
                TimerLog(QStringLiteral(" No Contact With ") + name + QStringLiteral(" for ") + JobSilenceText(silence), 1);
                LogRunningJobs();
                QByteArray busyStatus;
                // A free mutex proves that the job is gone, however short the silence beyond 60
                // seconds. The text of this case is dropped, so it sends no status email below.
                if (!CheckIfRunning(name)) {
                    TimerLog(QStringLiteral(" Job has terminated: ") + name, 1);
                    QString ignored;
                    if (DeclareHalted(i, ignored)) {
                        anyHalted = true;
                        continue;
                    }
                    ++i;
                    continue;
                }
                // A run in a thread of this process is asked directly, and its answer counts as
                // contact. Silence becomes 0, so the later limits no longer apply in this pass.
                if (FRunThreadBusy && FRunThreadBusy(name, busyStatus)) {
                    r.LastContact = now;
                    r.LastEnquiryBroadcast = now;
                    silence = 0;
                    const QString st = QString::fromUtf8(busyStatus);
                    TimerLog(JobTimeText(now) + QStringLiteral(" ") + name + QStringLiteral(": Running (internal: ") + st +
                                 QStringLiteral(")"),
                             1);
                    SendHub(mcProgress, name, QStringLiteral("Running (") + st + QStringLiteral(")"), true, r.RunID,
                            false, true, -1);
                }
                if (silence > 72 * kJobOneSecond) {
                    // This part only displays the silence, so an exception in it must not keep the
                    // run from being judged further down.
                    try {
                        const QString text =
                            QStringLiteral("No contact for ") + JobSilenceText(silence) + QChar(1) +
                            QStringLiteral("Waiting up to 10 minutes");
                        if (FHub->HasRole()) SendHub(mcProgress, name, text, false, r.RunID, false, false, -2);
                        if (FScheduler) {
                            FScheduler->SchedLocker.EnterArrayStable();
                            const int row = FScheduler->FindSchedProfileW(name);
                            if (row >= 0 && GridColumns() > 4 && GridRows() > row + 1) {
                                SetSchedCell(3, row + 1, text);
                                if (TimerLogLevel >= 5)
                                    TimerLog(QStringLiteral("grd now says: ") +
                                                 FScheduler->FProfilesGrid->GetCellText(3, row + 1),
                                             5);
                            } else if (TimerLogLevel >= 5) {
                                TimerLog(QStringLiteral("not found in grd"), 5);
                            }
                            FScheduler->SchedLocker.LeaveArrayStable();
                        }
                    } catch (...) {
                    }
                }
                if (now - r.LastEnquiryBroadcast > 60 * kJobOneSecond) {
                    // Noted before sending, so that a run that stays silent is asked again only
                    // after more than 60 seconds.
                    r.LastEnquiryBroadcast = now;
                    TimerLog(JobTimeText(now) + QStringLiteral(" ") + name + QStringLiteral(": sending enquiry"), 1);
                    SendHub(mcEnquiry, name, QString(), false, 0, false, false, -1);
                }
            }
            if (r.Canceled && silence > 60 * kJobOneSecond) halted = true;
            if (!halted && r.Process != 0 && silence > 60 * kJobOneSecond) {
                uint32_t code = 0;
                // A process whose exit code cannot be read counts as ended, just like one that has
                // returned a code.
                if (!GetExitCodeProcess(r.Process, code) || code != STILL_ACTIVE) halted = true;
            }
            // The ten minutes here match the waiting time announced in the text above; the two
            // must be changed together.
            if (silence > 600 * kJobOneSecond) halted = true;
            if (halted) {
                QString text;
                if (DeclareHalted(i, text)) {
                    anyHalted = true;
                    haltText = text;
                    continue;
                }
            }
            ++i;
        }
    }
    // Done after the lock is released, so that updating the list and sending the email do not keep
    // other threads waiting for FRunning. If several runs halted in one pass, the email carries
    // the text of the last one.
    if (anyHalted) {
        if (ISchedulerHost* host = Host()) {
            host->UpdateProfileList(Now(), false, false);
            if (!haltText.isEmpty()) host->SendServiceStatusEmail(haltText);
        }
    }
}
