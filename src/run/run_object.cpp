// The run object: construction, reset between attempts, the end of its life, the job mutex, the
// walkers told about an abort, and the engine slots of other stages that have no work in this
// program.
#include "run/sync_profile_run.h"

#include "filesystem/path_variables.h"
#include "foundation/date_format.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/system_info.h"
#include "platform/named_mutex.h"
#include "platform/errno_text.h"
#include "platform/os_error.h"
#include "profile/timer_log.h"
#include "run/multi_com_channel.h"

#include <QDateTime>

namespace {

QString nowText() { return DateTimeToStr(LocalNow()); }

}  // namespace

bool CreateJobMutex(const QString& Name, std::unique_ptr<TNamedMutex>& Handle) {
    SetLastOSError(0);
    Handle = std::make_unique<TNamedMutex>(ProfileMutexName(Name));
    if (!Handle->TryAcquire()) Handle.reset();
    return Handle != nullptr;
}

QString JobMutexFailureText(const QString& Name) {
    const int64_t error = GetLastOSError();
    const auto reason = [](int64_t Code) {
        if (Code == 0) return QString();
        // The number shown is the errno the text belongs to; a text of no errno stands alone.
        const int err = ErrnoOfErrorText(int(Code));
        return QStringLiteral(" (") + (err != 0 ? QStringLiteral("error ") + QString::number(err) + QStringLiteral(": ") : QString()) +
               WindowsErrorText(int(Code)) + u')';
    };
    if (NamedMutexFolder().isEmpty())
        return QStringLiteral("the job mutex could not be taken: the program's private runtime folder cannot be "
                              "used") +
               reason(GetLastOSError());
    if (IsNamedMutexHeld(ProfileMutexName(Name)))
        return QStringLiteral("the job mutex is held by another run of this profile, which seems to be running "
                              "already");
    return QStringLiteral("the job mutex could not be taken") + reason(error);
}

// Every run object has its own copier for the copies the run makes in its own thread.
tSyncProfileRun::tSyncProfileRun(tSyncMainFormBase* AMainForm) : tCopierRun(AMainForm) {
    GlobalFileCopierOwner = std::make_unique<TFileCopyClass>(this);
    GlobalFileCopier = GlobalFileCopierOwner.get();
}

tSyncProfileRun::tSyncProfileRun(tSyncMainFormBase* AMainForm, const QString& n) : tCopierRun(AMainForm, n) {
    GlobalFileCopierOwner = std::make_unique<TFileCopyClass>(this);
    GlobalFileCopier = GlobalFileCopierOwner.get();
}

tSyncProfileRun::~tSyncProfileRun() {
    FreeMutex();
    GlobalFileCopier = nullptr;
    GlobalFileCopierOwner.reset();
}

void tSyncProfileRun::BeforeDestruction() {
    StartNextPartAfter.clear();
    try {
        DoSomeFinishingThings(true);
    } catch (const std::exception& E) {
        // Nothing may leave a destructor: what the finishing steps could not do is only recorded.
        CPS(QStringLiteral("Finishing steps at destruction: ") + QString::fromUtf8(E.what()));
    }
    CheckLogFileClosed();
    CheckIfNotificationsNeedToBeSent(true);
    FreeMutex();
    errorlist.reset();
    permerrorlist.reset();
    GlobalFileCopier = nullptr;
    GlobalFileCopierOwner.reset();
    FreeCopiers();
    if (ThreadLogOpen && ThreadLog.IsOpen()) {
        ThreadLog.Close();
        ThreadLog.Append();
        ThreadLogOpen = IOResult() == 0;
    }
}

void tSyncProfileRun::Reset(bool KeepPrelogBuffer) {
    tCopierRun::Reset(KeepPrelogBuffer);
    ActionWasInvoked = UnmountDetected = WarnedRecycling = WaitingForAccessTimeout = false;
    ResultsShownOrUnattendedFinishedOK = FinishingThingsDone = EndOfProfileCommunicated = false;
    ProfileWasStarted = IncompleteDiskFull = RunningWithoutDeletions = AbortedTooManyErrors = false;
    InsufficientFreeSpaceLeft = InsufficientFreeSpaceRight = false;
    ErrorsCreatingPackage = ErrorsCopyingPackage = PackageTransferStarted = false;
    // A rerun uses the external copying tool again, even where it failed for good in the last pass.
    NoMoreExternalCopying = false;
    CheckExistingFilesRight = DestVolumeChanged = NothingDoneActually = CompletedPreviousPackageTransfer = false;
    DontCheckForFreeSpace = false;
    SideMissingReport.clear();
    SendActionsLog = false;
    PackagesCopied = 0;
    CopyToRightPath.clear();
    CopyToRightPathAW.clear();
    errorlist.reset();
    permerrorlist.reset();
    if (GlobalFileCopier) GlobalFileCopier->Init(this);
}

void tSyncProfileRun::ResetVariables() {
    tCopierRun::ResetVariables();
    ThisRunsInfo = nullptr;
    CleaningUpLogged = false;
}

bool tSyncProfileRun::ReserveMutex() { return CreateJobMutex(Name, JobMutex); }

bool tSyncProfileRun::CheckIfMutexOK() {
    if (JobMutex && JobMutex->Held()) return true;
    if (ReserveMutex()) return true;
    // Only a window that is there and shown can take the question.
    if (!HasApplicationObject() || !IsAppWindowShown()) return false;
    return GetDecisionW(QStringLiteral("This profile (") + Name +
                            QStringLiteral(") seems to be running already.\r\n\r\nWould you like to start it another time?"),
                        false, false, true, 60);
}

void tSyncProfileRun::FreeMutex() {
    if (!JobMutex) return;
    if (TimerLogLevel >= 5) TimerLog(nowText() + QStringLiteral(" Closing Job Mutex for Profile ") + Name, 5);
    JobMutex.reset();
}

void tSyncProfileRun::SendProgressMessage(const QString& Text, bool ShowCancel, bool ProfileCompleted,
                                          TDateTime RunningSince, bool CanSkip) {
    TMultiComMessage m;
    m.Command = mcProgress;
    m.ProfileName = Name;
    m.ProgressText = Text;
    m.ShowCancel = ShowCancel;
    m.RunID = RunID;
    m.ProfileCompleted = ProfileCompleted;
    m.ProfileRunningSince = RunningSince;
    m.CanSkip = CanSkip;
    MultiComChannel().SendCommandW(m);
}

void tSyncProfileRun::ShowFileNum(int32_t Offset) {
    if (FileNumSelected + Offset - 1 >= 0) NotifyProgressBarFileNumber(FileNumSelected + Offset - 1);
    NotifyProgressTextFileNumber(FileNumSelected + Offset);
}

void tSyncProfileRun::NotifyTraversersAborting() {
    if (LeftTraverser) LeftTraverser->NotifyAborting();
    if (RightTraverser) RightTraverser->NotifyAborting();
    // Copiers of parallel copying reach the sides through walkers of their own.
    for (TFileCopyClass* copier : Copiers) {
        if (!copier) continue;
        if (copier->PrivateLeftTraverser) copier->PrivateLeftTraverser->NotifyAborting();
        if (copier->PrivateRightTraverser) copier->PrivateRightTraverser->NotifyAborting();
    }
}




