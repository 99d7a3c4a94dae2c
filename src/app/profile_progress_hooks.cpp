// The progress hooks of the profile: the status text and the progress messages to the other
// instances, sent only when the profile runs in parallel mode or in a run thread, and at most
// every 10 seconds unless the text changed (or the caller insists).
#include "app/app_profile.h"
#include "app/sync_main.h"

#include "filesystem/display_texts.h"
#include "foundation/exceptions.h"
#include "foundation/string_utils.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"
#include "run/multi_com_channel.h"

#include <QDateTime>

namespace {

// Ten seconds as a part of a day.
constexpr TDateTime kProgressInterval = 1.0 / 8640.0;

}  // namespace

bool tProfile::RunsParallelOrInThread() const { return AppState().parParallel.load() || StartedInThread; }

void tProfile::NotifyPreparatoryStep(int32_t NumStep, int32_t TotalSteps, int64_t EntriesFound, const QString& Msg,
                                     bool, bool EndOfProfile, bool CanSkip) {
    if (!FSyncMain() || !RunsParallelOrInThread()) return;
    if (!Msg.isEmpty() && Msg != QStringLiteral("Building File List")) {
        const bool completed = EndOfProfile && !NeverCommunicateEndOfProfile;
        SendProgressMessage(Msg, TotalSteps != -1, completed, LastRun, CanSkip);
        if (completed) ProfileCompletedMsgSent = true;
    } else if (EntriesFound > 0) {
        SendProgressMessage(QStringLiteral("Building List ... ") + QString::number(EntriesFound) +
                                QStringLiteral(" Entries"),
                            true, false, LastRun, CanSkip);
    } else {
        SendProgressMessage(QStringLiteral("Preparation, Step ") + QString::number(NumStep) + QStringLiteral(" of ") +
                                QString::number(TotalSteps),
                            true, false, LastRun, CanSkip);
    }
    // The last step: whoever watches must have the end before the run goes on.
    if (TotalSteps == -1) {
        AntiFreezeMessageProcessor();
        MultiComChannel().WaitUntilMessagesDelivered();
    }
}

void tProfile::NotifyProcessingFile(const QString& Msg, bool HideFileStuff, bool HideFileProgress, bool,
                                    bool SendViaMultiCom, bool SendAlways) {
    IProfileWindows* windows = GuiWindows();
    {
        const std::lock_guard<std::mutex> guard(FProgressLock);
        if (windows && windows->HasProgressWindow()) windows->ProcessingFile(Msg, HideFileStuff, HideFileProgress);
        Status(Msg);
        const TDateTime now = LocalNow();
        if (SendAlways || now - LastProgressSentAt > kProgressInterval) {
            if (SendViaMultiCom && RunsParallelOrInThread() && !Msg.isEmpty())
                SendProgressMessage(Msg, true, false, 0, true);
            LastProgressSentAt = now;
        }
    }
    if (IsGuiThread) MightProcessMessages();
}

void tProfile::NotifyUpdateTotalCopyingProgress(tSyncResults* SR, int64_t Position) {
    const std::lock_guard<std::mutex> guard(FProgressLock);
    if (Position < LastTotalProgress || !FSyncMain()) return;
    LastTotalProgress = Position;
    const int64_t total = SR ? SR->TotalBytesToCopy : 0;
    if (total > 0 && Position > total) Position = total;
    if (IProfileWindows* windows = GuiWindows(); windows && windows->HasProgressWindow())
        windows->TotalCopyingProgress(Position, total);
    QString text;
    if (total > 0)
        text = SizeToStr(QString(), Position) + QStringLiteral(" of ") + SizeToStr(QString(), total) +
               QStringLiteral(" (") + FloatToStrLocal(100.0 * double(Position) / double(total), 6, 2) +
               QStringLiteral("%)");
    else
        text = FormatSizeWithUnit(false, -1, Position);
    const TDateTime now = LocalNow();
    if (text == LastMultiProgressString && now - LastProgressSentAt <= kProgressInterval) return;
    if (RunsParallelOrInThread() && total > 0) SendProgressMessage(text, true, false, 0, true);
    LastMultiProgressString = text;
    LastProgressSentAt = now;
}

QStringList* tProfile::NotifyStartPass() {
    const std::lock_guard<std::mutex> guard(FProgressLock);
    LastTotalProgress = 0;
    if (IProfileWindows* windows = GuiWindows())
        if (QStringList* own = windows->StartPass()) return own;
    ListToFree = std::make_unique<QStringList>();
    return ListToFree.get();
}

void tProfile::NotifySetupCopyingStatusWindow() {
    if (ThisRunsInfo) ThisRunsInfo->EmailSent = false;
    if (IProfileWindows* windows = GuiWindows()) {
        LastTotalProgress = 0;
        windows->SetupCopyingStatusWindow();
    }
}

int32_t tProfile::EnquireBufSize() {
    TFSyncMain* main = FSyncMain();
    if (!main) return TWindowlessRunHost<tSyncProfileRun>::EnquireBufSize();
    const int64_t bytes = int64_t(main->BufSize) * 1024;
    if (bytes < INT32_MIN || bytes > INT32_MAX) throw ERangeError(QStringLiteral("Range check error"));
    return int32_t(bytes);
}
