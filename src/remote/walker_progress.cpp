// What the back-end reports while it works, turned into what the user and the run see: status
// texts, the progress of a file in the run's and the copier's display, listing progress, a longer
// time-out at the end of WebDAV uploads, and aborting a transfer while the run stops.
//
// Reports come on the thread that runs the back-end. Controls are touched on the GUI thread only:
// directly when the report comes on it, else the bar by synchronisation and the status text by
// keeping it for the walker's owner to show. Byte reports are shown at most once a second; every
// report of a copier's transfer is charged to the bandwidth limit, so the copier's wait paces the
// transfer whether it is shown or not. A report that comes on a thread while that thread handles
// one already (from inside the message processing) is dropped; other threads' copiers report on.
#include "remote/sync_ftp_traverser.h"
#include "remote/walker_log.h"

#include "copy/copier_run.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/display_texts.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/zq_thread.h"
#include "prep/sync_profile_prep.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"
#include "remote/remote_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

using walkerlog::protocolLine;
using walkerlog::runLogLine;

thread_local bool& tSyncFTPTraverser::NoMessagePumping = NoMessageProcessing;

namespace {

// Set while this thread handles a byte report.
thread_local bool tProgressBusy = false;

std::atomic<tSyncFTPTraverser::IProgressControls*> gControls{nullptr};
std::atomic<tSyncFTPTraverser::TProgressTicks> gTicks{nullptr};

int64_t progressTicks() {
    if (tSyncFTPTraverser::TProgressTicks ticks = gTicks.load()) return ticks();
    return static_cast<int64_t>(TickCount64());
}

// A report is due when more than this many milliseconds passed since the last due one.
constexpr int64_t kReportInterval = 1000;
// WebDAV back-ends (plain, secure, and the one of the web storage service).
bool walkerProgressIsWebDAV(int32_t Method) { return Method == 4 || Method == 5 || Method == 10; }

// NoMessagePumping for the length of one operation, back to what it was afterwards (also when
// the operation raises).
class TPumpingOff {
public:
    explicit TPumpingOff(bool Off) : kept_(tSyncFTPTraverser::NoMessagePumping) {
        tSyncFTPTraverser::NoMessagePumping = Off;
    }
    ~TPumpingOff() { tSyncFTPTraverser::NoMessagePumping = kept_; }
    TPumpingOff(const TPumpingOff&) = delete;
    TPumpingOff& operator=(const TPumpingOff&) = delete;

private:
    bool kept_;
};

// Status texts reach nobody: a walker without a run, a run started in a thread, the thread runner.
bool statusTextsHidden(const tSyncFTPTraverser& Walker) {
    return !Walker.Profile || Walker.Profile->StartedInThread || AppState().ThreadRunMode.load();
}

// A text of a walker that works on the GUI thread without a label of its own goes where its owner
// would have put that label: the shown progress dialog (during the preparation the list-progress
// window, for a walk on the GUI thread and the download of a requested listing), else the run's
// copying window (the copy phase). False: no window took it.
bool showInOwnersWindow(const tSyncFTPTraverser& Walker, const QString& Text) {
    if (TFProgress* progress = FProgress(); progress && progress->Visible()) {
        progress->Label1.SetCaption(Text);
        return true;
    }
    return Walker.Profile && Walker.Profile->NotifyFTPStatusCaption(Text);
}

// A size text without blanks ("1.5MB").
QString compactSize(int64_t Size) { return SizeToStr(QString(), Size).remove(u' '); }

}  // namespace

void tSyncFTPTraverser::SetProgressControls(IProgressControls* Host) { gControls = Host; }
void tSyncFTPTraverser::SetProgressTicks(TProgressTicks Ticks) { gTicks = Ticks; }

// ---- Status texts

void tSyncFTPTraverser::NotifyFTPStatus(const QString& AStatusText, bool CanProcessMessages) {
    protocolLine(AStatusText);
    BackendStatus(AStatusText, CanProcessMessages);
}

void tSyncFTPTraverser::BackendStatus(const QString& Text, bool CanProcessMessages) {
    const TPumpingOff pumping(!CanProcessMessages);
    // The start and the end of every transfer would only make the label flicker.
    const bool routine = Text == QLatin1String("Starting FTP transfer") || Text == QLatin1String("Transfer complete");
    if (!routine && !statusTextsHidden(*this)) {
        if (FTPProgressLabel || !IsGuiThread) SetFTPProgressText(Text);
        else showInOwnersWindow(*this, Text);
    }
    if (CanProcessMessages && IsGuiThread) AntiFreezeMessageProcessor();
}

void tSyncFTPTraverser::SetFTPProgressText(const QString& txt) {
    SetStatusText(txt);
    if (!IsGuiThread) return;
    if (FTPProgressLabel) {
        UpdateFTPProgressLabel();
    } else if (!statusTextsHidden(*this) && showInOwnersWindow(*this, txt.left(255))) {
        // Shown: nothing waits for the owner any more. Not shown, it waits as a worker's would.
        QString shown;
        TakeChangedStatusText(shown);
    }
}

void tSyncFTPTraverser::UpdateFTPProgressLabel() {
    if (FTPProgressLabel) {
        QString text;
        {
            const std::lock_guard lock(StatusTextLock);
            text = FTPStatusText;
            FTPStatusChanged = false;
        }
        if (IProgressControls* controls = gControls.load()) controls->ShowLabelCaption(*FTPProgressLabel, text);
    }
    if (ProgressCanProcessMessages && IsGuiThread) AntiFreezeMessageProcessor();
}

void tSyncFTPTraverser::UpdateFTPProgressBar() {
    IProgressControls* controls = gControls.load();
    if (FTPProgressBar && controls) {
        int32_t low = 0, high = 0;
        controls->BarRange(*FTPProgressBar, low, high);
        if (ProgressPercentage >= low && ProgressPercentage <= high)
            controls->SetBarPosition(*FTPProgressBar, ProgressPercentage);
    }
    if (FTPProgressLabel && controls)
        controls->ShowLabelCaption(*FTPProgressLabel, QStringLiteral("Copying (") + compactSize(ProgressWorkCount) +
                                                          QStringLiteral(" of ") + compactSize(TheFileSize) +
                                                          QLatin1Char(')'));
    if (ProgressCanProcessMessages && IsGuiThread) AntiFreezeMessageProcessor();
}

// ---- The bandwidth of a transfer

int64_t tSyncFTPTraverser::TransferBytesPerSecond() {
    // The run of the copier the transfer is for: a walker made for the preparation keeps that
    // profile as its own while the run's copiers use it.
    tCopierRun* run = Copier && Copier->P ? Copier->P : dynamic_cast<tCopierRun*>(Profile);
    if (!run) return 0;
    const double limit = SpeedLimiter().GetSpeedLimitForProfile(*run, run->EnquireSpeedLimitActive());
    if (limit <= 0 || limit >= NoSpeedLimit) return 0;
    return std::max<int64_t>(1, int64_t(limit * 1048576.0));
}

// ---- Byte reports

void tSyncFTPTraverser::BackendWorkBegin(int64_t ResumedAt) {
    // The back-end announces a transfer before it is set up: no messages are processed then.
    NotifyFTPWorkBegin(ResumedAt, false);
}

void tSyncFTPTraverser::BackendWork(int64_t WorkCount, int64_t AResumedFrom, bool CanProcessMessages) {
    NotifyFTPWork(WorkCount, AResumedFrom, CanProcessMessages);
}

void tSyncFTPTraverser::NotifyFTPWorkBegin(int64_t ResumedAt, bool CanProcessMessages) {
    const TPumpingOff pumping(!CanProcessMessages);
    // The verification's download is part of a file whose display is open already, and so is
    // the second half of a copy between two remote sides.
    if (Profile && !SecondHalf && Copier && Copier->CurrentActivity != acVerifying) {
        if (auto* run = dynamic_cast<tCopierRun*>(Profile)) {
            const bool byFileBytes = dmSyncFTP && int64_t(dmSyncFTP->FTPRecvBufferSize()) < TheFileSize;
            run->InitProgressForFile(byFileBytes, TheFileSize, ResumedAt, CanProcessMessages);
        }
        Copier->TraverserReportsProgress(0, TheFileSize, ResumedFrom);
    }
    if (CanProcessMessages && IsGuiThread) AntiFreezeMessageProcessor();
}

void tSyncFTPTraverser::NotifyFTPWork(int64_t AWorkCount, int64_t AResumedFrom, bool CanProcessMessages) {
    if (AWorkCount == 0 || !dmSyncFTP) return;
    // One report at a time on a thread: the message processing inside a report may bring another.
    if (tProgressBusy) return;
    tProgressBusy = true;
    struct TRelease {
        tSyncFTPTraverser& walker;
        ~TRelease() {
            tSyncFTPTraverser::NoMessagePumping = false;
            if (walker.Profile) walker.Profile->CP(QByteArrayLiteral("FTPWkX"));
            tProgressBusy = false;
        }
    } const release{*this};

    if (Profile) Profile->CP(QByteArrayLiteral("FTPWk0"));
    NoMessagePumping = !CanProcessMessages;

    const int64_t now = progressTicks();
    bool due = std::llabs(now - LastFTPWorkTickCount) > kReportInterval;
    ProgressCanProcessMessages = IsGuiThread && CanProcessMessages && due;
    if (due) LastFTPWorkTickCount = now;
    if (AResumedFrom > ResumedFrom) ResumedFrom = AResumedFrom;

    // A run that resumes automatically stops at the end of its time window, in mid-file.
    if (Profile && Profile->AutoResume && Profile->AbortDueToTimeWindow(true)) {
        NotifyAborting();
        return;
    }

    try {
        // Listing progress.
        if (due && !FindFirstFromInside && ShowListingProgress && !statusTextsHidden(*this)) {
            if (dmSyncFTP->ProbablyRecursive)
                SetFTPProgressText(QStringLiteral("Downloading recursive listing: ") +
                                   SizeToStr(QStringLiteral(" "), AWorkCount));
            else if (AWorkCount > 100000)
                SetFTPProgressText(QStringLiteral("Downloading listing: ") +
                                   SizeToStr(QStringLiteral(" "), AWorkCount));
        }

        // Transfer progress.
        if (MaintainWorkCount) {
            ProgressWorkCount = ProgressAddtoWorkCount + AWorkCount;
            // The last report of a file is always shown.
            if (ProgressWorkCount == TheFileSize) due = true;
            if (!due && Copier && Profile && FTPProgressTextStartsWith.isEmpty() && !FTPProgressBar) {
                // Not shown, but charged: the copier's share of the bandwidth limit holds between
                // the shown reports too.
                int64_t position = ProgressWorkCount;
                if (TheFileSize > 0) {
                    if (FirstHalf) position = ProgressWorkCount / 2;
                    else if (SecondHalf) position = (TheFileSize + ProgressWorkCount) / 2;
                    position = std::min(position, TheFileSize);
                }
                Copier->TraverserPacesProgress(position, TheFileSize);
            }
            if (due) {
                const int64_t percentage = TheFileSize > 0 ? ProgressWorkCount * 100 / TheFileSize : ProgressWorkCount;
                if (percentage < std::numeric_limits<int32_t>::min() ||
                    percentage > std::numeric_limits<int32_t>::max())
                    throw ERangeError(QStringLiteral("Range check error"));
                ProgressPercentage = static_cast<int32_t>(percentage);

                // A WebDAV server answers an upload only once it has stored all of it: three more
                // seconds per MiB.
                if (ProgressPercentage >= 100 && walkerProgressIsWebDAV(UseFTPLibrary))
                    dmSyncFTP->SetFTPTimeout(
                        static_cast<uint32_t>(((TheFileSize / 1048576) * 3 + FTPTimeout.load()) * 1000));

                if (!FTPProgressTextStartsWith.isEmpty()) {
                    const QString text = TheFileSize <= 0
                                             ? FTPProgressTextStartsWith + QStringLiteral(" (") +
                                                   compactSize(ProgressWorkCount) + QLatin1Char(')')
                                             : FTPProgressTextStartsWith + QStringLiteral(" (") +
                                                   QString::number(ProgressPercentage) + QStringLiteral("%)");
                    if (!statusTextsHidden(*this)) SetFTPProgressText(text);
                } else if (FTPProgressBar) {
                    const TThreadMethod update = MethodOf<&tSyncFTPTraverser::UpdateFTPProgressBar>(this);
                    if (IsGuiThread) UpdateFTPProgressBar();
                    else if (CurrentZQThread) TZQThread::Synchronize(CurrentZQThread, update);
                    else if (FTPThread) TZQThread::Synchronize(FTPThread, update);
                } else if (Profile) {
                    int64_t position = ProgressWorkCount;
                    if (TheFileSize > 0) {
                        // Each half of a copy between two remote sides is half of the file.
                        if (FirstHalf) position = ProgressWorkCount / 2;
                        else if (SecondHalf) position = (TheFileSize + ProgressWorkCount) / 2;
                        position = std::min(position, TheFileSize);
                    }
                    if (Copier) {
                        // The verification's download ends at 95 % of the file.
                        if (Copier->CurrentActivity == acVerifying) position = position * 19 / 20;
                        Copier->TraverserReportsProgress(position, TheFileSize, ResumedFrom);
                    }
                    Profile->CP(QByteArrayLiteral("FTPWk6"));
                }
            }
        }

        if (CanProcessMessages) AntiFreezeMessageProcessor();

        // A stopped run: the transfer is told to abort now and again every sixth due report
        // while it goes on.
        if (due && Profile && Profile->DoEnquireAborting(true, true)) {
            if (TriedToDisconnect > 0) {
                --TriedToDisconnect;
            } else {
                dmSyncFTP->FTPAbort();
                TriedToDisconnect = 5;
            }
        }
    } catch (...) {
        // A report never fails the transfer it describes.
    }
}

void tSyncFTPTraverser::NotifyAborting() {
    SetGlobalCheckPoint(QByteArrayLiteral("FTPAbort"));
    if (ThreadLogActive()) {
        protocolLine(QStringLiteral("Notifying FTP module of abort"));
        if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
            runLogLine(QStringLiteral("Notifying Internet Protocol module of abort"));
    }
    tZQFTPFolderTraverse::NotifyAborting();
    if (dmSyncFTP) {
        dmSyncFTP->FTPAbort();
        // A call that blocks in the back-end ends within a second.
        dmSyncFTP->SetFTPTimeout(1000);
    }
    SetGlobalCheckPoint(QByteArrayLiteral("FTPAbortX"));
}

// ---- Switches held for the length of a wait or a download

TBackendExceptionLogOff::TBackendExceptionLogOff() : saved_(walkerlog::LogBackendExceptions) {
    walkerlog::LogBackendExceptions = false;
}

TBackendExceptionLogOff::~TBackendExceptionLogOff() { walkerlog::LogBackendExceptions = saved_; }

TListingProgressShown::TListingProgressShown(tSyncFTPTraverser* Walker) : walker_(Walker) {
    if (walker_) walker_->ShowListingProgress = true;
}

TListingProgressShown::~TListingProgressShown() {
    if (walker_) walker_->ShowListingProgress = false;
}
