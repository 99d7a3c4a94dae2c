/*
 * Keeps the window's two pipe clients and turns what arrives on either into calls on the window's
 * scheduler object. Both share one message handler, which copies a record into the shared record
 * and replaces the scheduled-profile list when a list arrives. While the window uses its internal
 * scheduler, the scheduler object is told of neither. Only the end of the main pipe is reported.
 */
#include "scheduler/sync_pipe_client.h"

#include "platform/pipe_client.h"
#include "scheduler/sync_comm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTime>

namespace {

QByteArray pipeClockText(const QTime& Time) { return Time.toString(QStringLiteral("hh:mm:ss:zzz")).toLatin1(); }

}  // namespace

TdmSyncPipeClient::TdmSyncPipeClient()
    : FContext(std::make_unique<QObject>()), FPipe1(std::make_unique<TPipeClient>()),
      FPipe2(std::make_unique<TPipeClient>()) {
    FPipe1->SetPipeName(QString::fromLatin1(MainPipeName));
    FPipe2->SetPipeName(QString::fromLatin1(SecondaryPipeName));
    Wire(*FPipe1);
    Wire(*FPipe2);
}

TdmSyncPipeClient::~TdmSyncPipeClient() {
    FPipe1->Disconnect(false);
    FPipe2->Disconnect(false);
    FContext.reset();
}

void TdmSyncPipeClient::Wire(TPipeClient& Client) {
    TPipeClient* client = &Client;
    // Both events come on the GUI thread, the messages that arrived before the end first.
    Client.OnPipeMessage = [this](TPipeClient* Sender, int, QIODevice& Stream) { Pipe1PipeMessage(Sender, Stream); };
    // OnPipeDisconnect passes no sender, so the pointer is captured to let Pipe1PipeDisconnect
    // tell the two pipes apart.
    Client.OnPipeDisconnect = [this, client] { Pipe1PipeDisconnect(client); };
}

void TdmSyncPipeClient::DisconnectPipes() {
    if (FPipe1->Connected()) FPipe1->Disconnect(false);
    if (FPipe2->Connected()) FPipe2->Disconnect(false);
}

void DisconnectPipes() {
    if (TdmSyncPipeClient* dm = dmSyncPipeClient()) dm->DisconnectPipes();
}

void TdmSyncPipeClient::Pipe1PipeMessage(TPipeClient*, QIODevice& Stream) {
    ISyncMainWindow* window = SyncMainWindow();
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return;
    // A received record would overwrite the fields a sender is still filling, so the message is
    // dropped, not kept for later.
    if (!window || !window->Scheduler() || SharedRecordBusy) return;
    TSyncCommRecord* shared = SharedSyncCommRecord();
    if (!shared) return;
    const bool timing = window->GUITiming();
    QElapsedTimer took;
    if (timing) {
        took.start();
        window->GUITimingLog(pipeClockText(QTime::currentTime()) + " PipeClientMessage");
    }
    const QByteArray message = Stream.readAll();
    // With false, a list in the older layout comes out as a Buffer part and is ignored.
    for (TSyncCommPart& part : SplitSyncCommMessage(message, false)) {
        // Asked again for each part, so the loop ends if the scheduler goes away while an earlier
        // part is handled.
        ISyncScheduler* scheduler = window->Scheduler();
        if (!scheduler) break;
        switch (part.Kind) {
        case TSyncCommPart::Record:
            *shared = part.Rec;
            // Leaves the switch only; the shared record has already taken the new values.
            if (window->UseInternalScheduler()) break;
            // An empty list has no bytes and so gives no List part; this action is what clears the
            // grid's list.
            if (shared->NotifyAction == tsaNoScheduledProfiles) {
                scheduler->SchedProfiles().clear();
                scheduler->NotifySchedulerStateUTF8(false, tsaUpdateGrid, QByteArray(), QByteArray());
            } else {
                scheduler->NotifySchedulerStateUTF8(false, shared->NotifyAction, shared->NotifyhinttxtUTF8,
                                                    shared->NotifystatustxtUTF8);
            }
            break;
        case TSyncCommPart::List:
            if (window->UseInternalScheduler()) break;
            scheduler->SchedProfiles() = std::move(part.Profiles);
            scheduler->NotifySchedulerStateUTF8(false, tsaUpdateGrid, QByteArray(), QByteArray());
            break;
        case TSyncCommPart::Buffer:
            break;
        }
    }
    // The elapsed time is printed as a clock time: 1250 ms reads 00:00:01:250.
    if (timing)
        window->GUITimingLog(pipeClockText(QTime::currentTime()) + " PipeClientMessage took " +
                             pipeClockText(QTime::fromMSecsSinceStartOfDay(int(took.elapsed()))));
}

void TdmSyncPipeClient::Pipe1PipeDisconnect(TPipeClient* Sender) {
    ISyncMainWindow* window = SyncMainWindow();
    if (!window || !window->Scheduler() || Sender != FPipe1.get()) return;
    window->Scheduler()->NotifySchedulerStateUTF8(false, tsaTerminating, QByteArray(), QByteArray());
}
