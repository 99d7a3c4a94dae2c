// The monitoring tool's connection pool: connection threads, the timer tick, and freeing it all.
#include "scheduler/monitoring_tool.h"
#include "scheduler/monitoring_get_thread.h"

#include "platform/os_error.h"
#include "profile/timer_log.h"
#include "scheduler/sync_comm_records.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTime>

#include <chrono>

namespace {

// TDateTime counts in days, so a second is 1/86400 of one, and 30 * kSecond is half a minute.
constexpr double kSecond = 1.0 / 86400.0;

QString clockText() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")); }

}  // namespace

void TMonitoringTool::StartTimer() {
    // Polling counts as on even when TickByHand keeps the real timer still and the caller makes
    // the ticks itself.
    FPolling = true;
    Timer1.setInterval(FPulse);
    if (!TickByHand) Timer1.start();
}

void TMonitoringTool::StopTimer() {
    FPolling = false;
    Timer1.stop();
}

void TMonitoringTool::Log(const QString& Text) const {
    if (TimerLogLevel >= 10) TimerLog(clockText() + Text, 10);
}

// One connection attempt, run on a TGetThread. It claims a computer and a client slot under FCrit,
// connects with the lock released, since that can take two waits of 1000 ms, and then publishes
// the result under the lock again.
void TMonitoringTool::DoGet() {
    if (!ShowsMonitoring() || InUpdateGrid) return;
    int computer = -1;
    int slot = 0;
    TdmSyncMonitoringPipeClient* client = nullptr;
    bool make = false;
    QString name;
    {
        std::lock_guard lock(FCrit);
        for (int i = 0; i < int(PipeNumbers.size()) && i < int(FLastGridReceived.size()); ++i) {
            if (PipeNumbers[i] != 0) continue;
            // A time of 0 wins at once; otherwise the oldest time wins. With all three computers
            // unconnected, times 5, 0, 3 pick index 1, and times 5, 4, 3 pick index 2.
            if (FLastGridReceived[i] == 0) {
                computer = i;
                break;
            }
            if (computer < 0 || FLastGridReceived[i] < FLastGridReceived[computer]) computer = i;
        }
        if (computer < 0 || computer >= FComputerNames.size()) return;
        // Choosing and claiming happen under one hold of the lock, so two threads cannot pick the
        // same computer. Each early return below has to put the 0 back, or this computer would not
        // be tried again.
        PipeNumbers[computer] = PipeConnecting;
        for (int s = 1; s <= FMaxConnections; ++s) {
            TdmSyncMonitoringPipeClient* c = MonitorClients[s].get();
            if (c && c->Available && !c->Busy && !c->Connected()) {
                // An idle client is reused before a new one is made. Clearing Available under the
                // lock keeps other threads from taking it too.
                c->Available = false;
                client = c;
                slot = s;
                break;
            }
        }
        if (!client) {
            for (int s = 1; s <= FMaxConnections; ++s) {
                if (!MonitorClients[s] && !FSlotReserved[s]) {
                    // The client is made with the lock released, so the slot still looks empty
                    // meanwhile; the reservation stops a second thread from choosing it.
                    FSlotReserved[s] = true;
                    slot = s;
                    make = true;
                    break;
                }
            }
        }
        if (!client && !make) {
            PipeNumbers[computer] = 0;
            return;
        }
        name = FComputerNames[computer];
    }
    if (make) {
        // Clients belong to the GUI thread, which makes them for us.
        std::unique_ptr<TdmSyncMonitoringPipeClient> made;
        // This thread blocks until the GUI thread has run the call. FCrit must not be held here,
        // because the GUI thread takes it in its timer tick and both would wait forever.
        QMetaObject::invokeMethod(
            FContext.get(), [this, &made] { made = MakeClient ? MakeClient() : nullptr; },
            Qt::BlockingQueuedConnection);
        std::lock_guard lock(FCrit);
        FSlotReserved[slot] = false;
        if (!made || MonitorClients[slot]) {
            PipeNumbers[computer] = 0;
            return;
        }
        MonitorClients[slot] = std::move(made);
        client = MonitorClients[slot].get();
    }
    // While Busy is set, the timer does not disconnect this client and GetClientForComputer does
    // not hand it out.
    client->Busy = true;
    const int row = computer + 1;
    QMetaObject::invokeMethod(FContext.get(), [this, row] { MarkCurrentRow(row); }, Qt::QueuedConnection);

    bool connected = false;
    int64_t errCode = 0;
    try {
        // The timer may give up a connection early once GotStatus reaches 2, so the count must
        // start afresh for each connection.
        client->GotStatus = 0;
        client->SetServerAndPipe(name, QString::fromLatin1(MainPipeName));
        {
            std::lock_guard lock(FCrit);
            LastConnectionAttempt = Now();
            ++FBusyConnections;
            Log(QStringLiteral(" trying to connect computer #%1 with client #%2").arg(row).arg(slot));
            Log(QStringLiteral("  BusyConnections now %1").arg(FBusyConnections));
        }
        connected = client->Connect(1000);
        if (!connected) {
            // The error is read before the secondary pipe is tried, because that attempt can
            // overwrite it. The main pipe's error is the one reported; the second is used only
            // when the first was 0.
            errCode = GetLastOSError();
            client->SetServerAndPipe(name, QString::fromLatin1(SecondaryPipeName));
            connected = client->Connect(1000);
            if (!connected && errCode == 0) errCode = GetLastOSError();
        }
        if (!connected) {
            client->Available = true;
            std::lock_guard lock(FCrit);
            --FBusyConnections;
            if (computer < int(PipeNumbers.size())) {
                // The failure time sends this computer to the back of the queue, so unconnected
                // computers with older times get their turn first.
                FLastGridReceived[computer] = Now();
                PipeNumbers[computer] = 0;
            }
            Log(QStringLiteral(" failed with computer #%1 with client #%2").arg(row).arg(slot));
        } else {
            {
                std::lock_guard lock(FCrit);
                // The connection moves from busy to active under one hold of the lock, so the sum
                // that the timer compares with FMaxConnections never shows a free place in
                // between.
                --FBusyConnections;
                if (computer < int(PipeNumbers.size())) PipeNumbers[computer] = client->PipeHandle();
                ++FActiveConnections;
                Log(QStringLiteral(" connected computer #%1 with client #%2").arg(row).arg(slot));
            }
            client->ConnectedSince = Now();
            client->QarnCommand(msgEnquireGrid, false);
            std::lock_guard lock(FCrit);
            // The request is booked as if a list had come 5 seconds ago. The timer asks again once
            // the time is over 30 seconds old, so about 25 seconds from now if no list updates it.
            const TDateTime asked = Now() - 5 * kSecond;
            if (computer < int(FLastGridReceived.size())) FLastGridReceived[computer] = asked;
            Log(QStringLiteral(" %1 NEWCONN Grid requested, LGR now %2").arg(name).arg(asked, 0, 'f', 8));
        }
    } catch (...) {
        client->Available = true;
        {
            std::lock_guard lock(FCrit);
            if (computer < int(PipeNumbers.size())) {
                // A real handle here means the connection was already published as active, so that
                // count is taken back. With 0 or PipeConnecting there is nothing to take back.
                if (PipeNumbers[computer] != 0 && PipeNumbers[computer] != PipeConnecting) --FActiveConnections;
                FLastGridReceived[computer] = Now();
                PipeNumbers[computer] = 0;
            }
        }
        client->DisconnectPipes();
        connected = false;
    }
    {
        std::lock_guard lock(FCrit);
        PipeErrCode = connected ? 0 : errCode;
    }
    if (connected)
        QMetaObject::invokeMethod(FContext.get(), [this, row] { UnmarkCurrentRow(row); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            FContext.get(), [this, row, errCode] { MarkOffline(row, errCode); }, Qt::QueuedConnection);
    client->Busy = false;
}

void TMonitoringTool::FreePipeForClient(int Slot) {
    std::lock_guard lock(FCrit);
    ReleaseClient(Slot, nullptr);
}

// With FCrit held: the computer that held this slot's connection is no longer connected.
void TMonitoringTool::ReleaseClient(int Slot, TdmSyncMonitoringPipeClient* Client) {
    if (Slot < 1 || Slot > MonitorClientSlots) return;
    TdmSyncMonitoringPipeClient* c = Client ? Client : MonitorClients[Slot].get();
    if (!c) return;
    const uint32_t handle = c->PipeHandle();
    // A client without a pipe would otherwise match the first unconnected computer, whose entry is
    // 0 as well, and lower the active count for a connection that did not exist.
    if (handle == 0 || handle == PipeConnecting) return;
    // The computer is found by its pipe handle, not by the slot. The count drops only when an
    // entry matches, so releasing the same handle twice changes nothing the second time.
    for (int i = 0; i < int(PipeNumbers.size()); ++i) {
        if (PipeNumbers[i] != handle) continue;
        PipeNumbers[i] = 0;
        --FActiveConnections;
        Log(QStringLiteral(" that's computer #%1, active now=%2").arg(i).arg(FActiveConnections));
        break;
    }
}

void TMonitoringTool::Timer1Timer() {
    if (!ShowsMonitoring()) return;
    // The timer rests while a tick runs, so ticks cannot overlap; the last line starts it again if
    // monitoring is still shown.
    StopTimer();
    const TDateTime now = Now();
    if (FComputerCount > 0 && TimerLogLevel >= 10) {
        std::lock_guard lock(FCrit);
        if (!FLastGridReceived.empty())
            Log(QStringLiteral(" Timer, LGR[0] now %1").arg(FLastGridReceived[0], 0, 'f', 8));
    }
    // Set once the tick has woken or made a connection thread or asked for a list; it keeps a tick
    // to one of these.
    bool endTick = false;
    TDateTime lastAttempt;
    {
        std::lock_guard lock(FCrit);
        lastAttempt = LastConnectionAttempt;
    }
    // At most one new attempt per two ticks.
    if (now - 2.0 * FPulse / 86400000.0 > lastAttempt) {
        // FPulse is in milliseconds and 86400000 of them make a day. With a pulse of 500, this
        // block runs only when the last attempt began more than 1000 ms ago.
        std::vector<TdmSyncMonitoringPipeClient*> toDisconnect;
        bool poolFull;
        int inUse = 0;
        {
            std::lock_guard lock(FCrit);
            // Attempts still under way take up places too: with a maximum of 4, three active
            // connections and one busy attempt fill the pool.
            const auto full = [this] { return FActiveConnections + FBusyConnections >= FMaxConnections; };
            if (full()) {
                int candidate = 0;
                bool released = false;
                for (int s = 1; s <= FMaxConnections; ++s) {
                    TdmSyncMonitoringPipeClient* c = MonitorClients[s].get();
                    if (!c || c->Busy || !c->Connected()) continue;
                    const uint32_t handle = c->PipeHandle();
                    if (handle == 0 || handle == PipeConnecting) continue;
                    // A connection that has used up FConnectionTime goes at once, and the search
                    // stops there, so at most one client is given up per tick.
                    if (now - c->ConnectedSince >= FConnectionTime) {
                        ReleaseClient(s, c);
                        c->Available = true;
                        toDisconnect.push_back(c);
                        Log(QStringLiteral(" Timer, disconnecting client #%1").arg(s));
                        released = true;
                        break;
                    }
                    // Otherwise a client may go early if it has had two status messages or two
                    // seconds of connection. Of several, the longest connected is kept as
                    // candidate: after 3, 5 and 1 seconds, the one with 5.
                    if (c->GotStatus >= 2 || now - c->ConnectedSince >= 2 * kSecond) {
                        if (candidate == 0 || c->ConnectedSince < MonitorClients[candidate]->ConnectedSince)
                            candidate = s;
                    }
                }
                if (!released && full() && candidate != 0) {
                    TdmSyncMonitoringPipeClient* c = MonitorClients[candidate].get();
                    ReleaseClient(candidate, c);
                    c->Available = true;
                    toDisconnect.push_back(c);
                    Log(QStringLiteral(" Timer, disconnecting client #%1").arg(candidate));
                }
            }
            // Measured again because a release above may have made room. inUse counts computers
            // that are connected or being tried; when it reaches FComputerCount, nobody is left to
            // connect.
            poolFull = full();
            for (uint32_t p : PipeNumbers)
                if (p != 0) ++inUse;
        }
        // The clients were only collected under FCrit; closing their pipes waits until the lock is
        // free, so connection threads are not held up.
        for (TdmSyncMonitoringPipeClient* c : toDisconnect) c->DisconnectPipes();
        if (!poolFull && inUse < FComputerCount) {
            // A waiting thread is woken before a new one is made. If all existing threads are at
            // work and FMaxThreads is reached, the tick goes on to the list requests.
            for (int t = 1; t <= FMaxThreads && !endTick; ++t) {
                if (GetThreads[t] && GetThreads[t]->Waiting()) {
                    GetThreads[t]->GoAhead();
                    endTick = true;
                }
            }
            for (int t = 1; t <= FMaxThreads && !endTick; ++t) {
                if (!GetThreads[t]) {
                    // A new thread needs no GoAhead: it makes its first attempt as soon as it
                    // starts.
                    GetThreads[t] = std::make_unique<TGetThread>(this);
                    endTick = true;
                }
            }
        }
    }
    // One list request per tick, to the computer whose list is oldest in order.
    for (int i = 0; !endTick && i < FComputerCount; ++i) {
        uint32_t handle;
        {
            std::lock_guard lock(FCrit);
            if (i >= int(PipeNumbers.size())) break;
            handle = PipeNumbers[i];
            if (handle == 0 || handle == PipeConnecting || now - FLastGridReceived[i] <= 30 * kSecond) continue;
        }
        TdmSyncMonitoringPipeClient* holder = nullptr;
        for (int s = 1; s <= FMaxConnections; ++s)
            if (MonitorClients[s] && MonitorClients[s]->PipeHandle() == handle) {
                holder = MonitorClients[s].get();
                break;
            }
        if (!holder) continue;
        // The pipe broke without the entry being cleared. The loss is reported as a disconnect,
        // and the loop moves on, since no request was sent.
        if (!holder->Connected()) {
            NotifyDisconnect(holder, handle);
            continue;
        }
        holder->QarnCommand(msgEnquireGrid, false);
        {
            std::lock_guard lock(FCrit);
            FLastGridReceived[i] = now - 5 * kSecond;
        }
        Log(QStringLiteral(" %1 TIMER Grid requested, LGR now %2").arg(CellText(i + 1, 0)).arg(now - 5 * kSecond, 0, 'f', 8));
        endTick = true;
    }
    if (ShowsMonitoring()) StartTimer();
}

// Ends the pool in a fixed order: threads first, because DoGet works with plain pointers to the
// clients, then the clients, and last the lists and counters, which must start from zero next
// time.
void TMonitoringTool::FreeThreadsAndClients() {
    bool any = false;
    for (auto& thread : GetThreads)
        if (thread) {
            any = true;
            // All threads are told to stop before the first is waited for, so their running
            // attempts end side by side and not one after another.
            thread->Terminate();
        }
    if (any) FHost->ProgressShow(QStringLiteral("Waiting for monitoring threads to close"), 0);
    for (auto& thread : GetThreads) {
        if (!thread) continue;
        // A thread may be waiting for the GUI thread to make a client: keep serving it.
        while (!thread->Finished()) {
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread.reset();
    }
    if (any) FHost->ProgressHide();
    for (auto& client : MonitorClients) client.reset();
    std::lock_guard lock(FCrit);
    dmMultiComs.clear();
    PipeNumbers.clear();
    FLastGridReceived.clear();
    FActiveConnections = 0;
    FBusyConnections = 0;
    FSlotReserved.fill(false);
}

// Returns a connected, idle pool client for this computer, or makes a new one with IsNew set,
// which the caller still has to connect. The tool keeps ownership in both cases. Without a
// MakeClient the result is nullptr, though IsNew is true.
TdmSyncMonitoringPipeClient* TMonitoringTool::GetClientForComputer(int Index, bool& IsNew) {
    IsNew = false;
    const QString name = Index >= 0 && Index < FComputerNames.size() ? FComputerNames[Index] : QString();
    for (int s = 1; s <= FMaxConnections; ++s) {
        TdmSyncMonitoringPipeClient* c = MonitorClients[s].get();
        if (c && !c->Available && !c->Busy && c->Connected() && c->ServerName() == name) return c;
    }
    IsNew = true;
    if (!MakeClient) return nullptr;
    FTemporaryClients.push_back(MakeClient());
    return FTemporaryClients.back().get();
}

// The result is 0 for an unconnected computer or an index out of range, and PipeConnecting during
// an attempt, so a nonzero value alone does not prove a connection.
uint32_t TMonitoringTool::PipeNumber(int Computer) const {
    std::lock_guard lock(FCrit);
    return Computer >= 0 && Computer < int(PipeNumbers.size()) ? PipeNumbers[Computer] : 0;
}

TDateTime TMonitoringTool::LastGridReceived(int Computer) const {
    std::lock_guard lock(FCrit);
    return Computer >= 0 && Computer < int(FLastGridReceived.size()) ? FLastGridReceived[Computer] : 0;
}

int TMonitoringTool::ActiveConnections() const {
    std::lock_guard lock(FCrit);
    return FActiveConnections;
}

int TMonitoringTool::BusyConnections() const {
    std::lock_guard lock(FCrit);
    return FBusyConnections;
}

// Client slots count from 1, while computers, as in MultiCom below, count from 0.
TdmSyncMonitoringPipeClient* TMonitoringTool::MonitorClient(int Slot) const {
    return Slot >= 1 && Slot <= MonitorClientSlots ? MonitorClients[Slot].get() : nullptr;
}

TdmSyncMonitoringMultiComPipeClient* TMonitoringTool::MultiCom(int Computer) const {
    return Computer >= 0 && Computer < int(dmMultiComs.size()) ? dmMultiComs[Computer].get() : nullptr;
}

int TMonitoringTool::ThreadCount() const {
    int n = 0;
    for (const auto& t : GetThreads)
        if (t) ++n;
    return n;
}

// Idle means that every thread sleeps, no attempt is counted as busy and no computer is still
// claimed. Connections already made do not matter.
bool TMonitoringTool::PoolIdle() const {
    for (const auto& t : GetThreads)
        if (t && !t->Waiting()) return false;
    std::lock_guard lock(FCrit);
    if (FBusyConnections != 0) return false;
    for (uint32_t p : PipeNumbers)
        if (p == PipeConnecting) return false;
    return true;
}
