/*
 * Shares copy bandwidth among the jobs of several processes, one of them the server and the rest
 * its clients. The start or end of a job changes the counts and marks its group as changed, which
 * arms a timer thread. One interval later the tick sends the marked groups, from a client to the
 * server or from the server to each client, and received reports update the limits and the counts
 * of the other side. The limit for a job is worked out from these on request. Lock guards groups,
 * clients and counts, FTimerLock the timer flags; where both are held, Lock is taken first.
 */
#include "copy/speed_limiter.h"

#include "foundation/ansi_string_list.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/format_settings.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "profile/sync_profile_base.h"
#include "foundation/protocol_log.h"
#include "profile/timer_log.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Changes that fall into one interval go out together: a group marked ten times in half a second
// is sent once.
constexpr int kSendIntervalMs = 500;
// Negative means switched off, so a missing or unreadable setting gives no global limit but keeps
// 100 as the value to switch on.
constexpr double kMissingGlobalLimit = -100;

const QString kMain = QStringLiteral("Main");
const QString kGlobalSpeedLimit = QStringLiteral("GlobalSpeedLimit");
const QByteArray kGroupSection = "GroupSpeedLimits";

// Limits are compared and sent as bit patterns. The value thus arrives exactly, and a NaN equals
// itself, so it does not count as a change each time.
uint32_t BitsOf(float Value) {
    uint32_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    return bits;
}

float FloatOfBits(int32_t Bits) {
    float value;
    std::memcpy(&value, &Bits, sizeof value);
    return value;
}

// A number as the locale writes it: its decimal separator in place of the point.
QString LocalNumberText(double Value) {
    QString text = QString::number(Value, 'g', 15);
    return text.replace(u'.', FormatSettings().DecimalSeparator);
}

// A number the locale wrote (its decimal separator, or a point); false when it is none.
bool ParseLocalNumber(QString Text, double& Value) {
    Text = Text.trimmed();
    if (Text.isEmpty()) return false;
    // Both separators end up as a point, so grouped digits are refused: with a decimal comma,
    // "1.234,5" becomes "1.234.5", which is no number.
    Text.replace(FormatSettings().DecimalSeparator, u'.');
    bool ok = false;
    Value = Text.toDouble(&ok);
    return ok && std::isfinite(Value);
}

QString YN(bool Value) { return Value ? QStringLiteral("Y") : QStringLiteral("N"); }

QString LimitText(double Value) { return FloatToStrLocal(Value, 0, 2); }

// A job count carried in a double: anything that is no count in range is taken as none, or as
// the most there can be.
int32_t CountOf(double Value) {
    // Written as a negation so that NaN lands here too. Otherwise 2.9 gives 2, and 3e9 gives
    // INT32_MAX, where a plain cast would be undefined.
    if (!(Value > 0)) return 0;
    if (Value >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(std::trunc(Value));
}

// Group limits are read and written only under this condition; the global limit goes through the
// general settings calls either way.
bool ConfigurationIsIni() { return SettingsIniPath() != SettingsRegistryMark && ZQUseIniWrite.load() != nullptr; }

}  // namespace

// The timer thread starts with the first use, not with the construction. Should Init throw,
// call_once lets the next caller try again.
TSpeedLimiter& SpeedLimiter() {
    static TSpeedLimiter limiter;
    static std::once_flag started;
    std::call_once(started, [] { limiter.Init(); });
    return limiter;
}

TSpeedLimiter::TSpeedLimiter() = default;

TSpeedLimiter::~TSpeedLimiter() { Done(); }

void TSpeedLimiter::Init() {
    std::lock_guard timer(FTimerLock);
    // A second call while the thread runs changes nothing. After Done has joined it, the thread
    // can be started again.
    if (FTimerThread.joinable()) return;
    FTimerQuit = false;
    FTimerEnabled = false;
    SpeedLimiterClosing = false;
    FTimerThread = std::thread([this] { SendTimerLoop(); });
}

void TSpeedLimiter::Done() {
    // Set before anything else, so that a tick that is just due returns without sending and
    // SetGlobalLimit no longer reaches for the hub.
    SpeedLimiterClosing = true;
    {
        std::lock_guard timer(FTimerLock);
        FTimerQuit = true;
    }
    FTimerWake.notify_all();
    // Lock must not be held here: the thread may be in a tick that waits for Lock, and the join
    // would then not end.
    if (FTimerThread.joinable()) FTimerThread.join();
    std::lock_guard lock(Lock);
    Groups.clear();
    Clients.clear();
    OwnJobCount = 0;
    OtherJobCount = 0;
}

void TSpeedLimiter::SetMultiCom(TdmMultiCom* AHub) { FHub = AHub; }

// A hub set by SetMultiCom takes precedence over the general one. The result can be null, which
// callers check.
TdmMultiCom* TSpeedLimiter::Hub() const {
    TdmMultiCom* hub = FHub.load();
    return hub ? hub : dmMultiCom();
}

void TSpeedLimiter::Diagnose(const QString& Text) const {
    if (TimerLogLevel > 6) TimerLog(DateTimeToStr(LocalNow()) + Text, 7);
}

// ---- Settings

void TSpeedLimiter::ReadSettings() {
    // Held to the end although SetGroupLimit below takes Lock again on the same thread, so Lock
    // has to be a recursive mutex.
    std::lock_guard lock(Lock);
    double value = 0;
    if (!ParseLocalNumber(ReadSetting(kGlobalSpeedLimit, kMain), value)) value = kMissingGlobalLimit;
    // The sign carries the switch and the magnitude the value: "250" is on at 250, "-250" is off
    // with 250 remembered, and 0 is off.
    FGlobalLimitOn = value > 0;
    FGlobalLimit = std::fabs(value);
    if (!ConfigurationIsIni()) return;
    // The limits are reset but the groups stay, because their entries also hold the job counts of
    // running jobs. A group absent from the section ends with no limit.
    for (auto& [key, group] : Groups) group.Limit = 0;
    TAnsiStringList lines;
    {
        std::lock_guard ini(SettingsIniMutex());
        if (TZQIniPtr file = ZQUseIniWrite.load()) file->ReadSectionValues(kGroupSection, lines);
    }
    for (int i = 0; i < lines.Count(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        const int equals = line.indexOf(u'=');
        if (equals < 0) continue;
        double limit = 0;
        if (!ParseLocalNumber(line.mid(equals + 1), limit)) limit = 0;
        const float single = float(limit);
        // Only a positive limit or the exemption mark -1 is taken over; anything else leaves the
        // group at 0. Reading marks nothing as changed, so it causes no messages.
        if (single > 0 || single == -1.0f) SetGroupLimit(line.left(equals), false, single);
    }
}

void TSpeedLimiter::WriteSettings() {
    const QString text = (FGlobalLimitOn ? QString() : QStringLiteral("-")) + LocalNumberText(FGlobalLimit);
    WriteSetting(kGlobalSpeedLimit, text, kMain);
    if (!ConfigurationIsIni()) return;
    std::lock_guard lock(Lock);
    std::lock_guard ini(SettingsIniMutex());
    TZQIniPtr file = ZQUseIniWrite.load();
    if (!file) return;
    // Erased first, so that the section afterwards holds just the groups known now and no leftover
    // entries.
    file->EraseSection(kGroupSection);
    for (const auto& [key, group] : Groups)
        file->WriteString(kGroupSection, group.Name.toLatin1(), LocalNumberText(group.Limit).toLatin1());
    file->UpdateFile();
}

void TSpeedLimiter::SetGlobalLimit(bool On, double Limit) {
    const double old = FGlobalLimit;
    FGlobalLimit = Limit;
    // A new value is stored in any case, but sent only if the switch changes or the limit is on.
    // Going from 100 to 200 while switched off tells nobody; switching on later sends the 200.
    if (On == FGlobalLimitOn && !(On && Limit != old)) return;
    FGlobalLimitOn = On;
    Diagnose(QStringLiteral(" sending global speed limit=") + LimitText(Limit));
    if (SpeedLimiterClosing) return;
    // The empty group name marks a message about the global limit alone: the receiver stops before
    // it looks at group limits or counts.
    if (TdmMultiCom* hub = Hub())
        hub->SendCommandUTF8(mcSpeedLimitStatus, QByteArray(), QByteArray(), FIsServer, 0, false, 0, false, -1, 0, On,
                             Limit);
}

// ---- Groups

TSpeedLimiter::TGroup& TSpeedLimiter::GroupNamed(const QString& Group) {
    TGroup& group = Groups[KeyOf(Group)];
    if (group.Name.isEmpty()) group.Name = Group;
    return group;
}

// An unchanged limit of a known group returns early, which saves a round of messages. An unknown
// group is created even for a limit of 0. With MarkChanged false the value is stored without being
// reported.
void TSpeedLimiter::SetGroupLimit(const QString& Group, bool MarkChanged, float Limit) {
    {
        std::lock_guard lock(Lock);
        const auto found = Groups.find(KeyOf(Group));
        if (found != Groups.end() && BitsOf(found->second.Limit) == BitsOf(Limit)) return;
        TGroup& group = GroupNamed(Group);
        group.Limit = Limit;
        if (!MarkChanged) return;
        group.Changed = true;
    }
    EnableSendTimer();
}

float TSpeedLimiter::GetGroupLimit(const QString& Group) {
    std::lock_guard lock(Lock);
    const auto found = Groups.find(KeyOf(Group));
    return found == Groups.end() ? 0 : found->second.Limit;
}

// The result is a position in the container at this moment, or -1 without a group. It can shift
// when groups are added, so it should not serve as a lasting key.
int32_t TSpeedLimiter::GetGroupIndexOfProfile(const tSyncProfileBase& Profile) {
    std::lock_guard lock(Lock);
    const auto found = Groups.find(KeyOf(FirstToken(Profile.Name)));
    return found == Groups.end() ? -1 : int32_t(std::distance(Groups.begin(), found));
}

// Only the sign of SpeedLimiterGroupID matters here. The group is looked up by the first token of
// the run's name, so an outdated position cannot select another group. The caller must hold Lock,
// also while it uses the pointer.
TSpeedLimiter::TGroup* TSpeedLimiter::GroupOf(const tSyncProfileBase& Run) {
    if (Run.SpeedLimiterGroupID < 0) return nullptr;
    const auto found = Groups.find(KeyOf(FirstToken(Run.Name)));
    return found == Groups.end() ? nullptr : &found->second;
}

// ---- Counts

int32_t TSpeedLimiter::TotalCountLocked() const {
    // Own jobs plus those of the others. A server finds the others in Clients and has
    // OtherJobCount at 0, a client the reverse, so nothing counts twice. The sum is 64 bits wide
    // because reported counts may each reach INT32_MAX.
    int64_t total = int64_t(OwnJobCount) + OtherJobCount;
    for (const TClient& client : Clients) total += client.JobCount;
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

int32_t TSpeedLimiter::GroupCountLocked(const QString& Key) const {
    int64_t total = 0;
    const auto found = Groups.find(Key);
    if (found != Groups.end()) total = int64_t(found->second.OwnJobs) + found->second.OtherJobs;
    for (const TClient& client : Clients) {
        const auto count = client.GroupJobCounts.find(Key);
        if (count != client.GroupJobCounts.end()) total += count->second;
    }
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

int32_t TSpeedLimiter::JobCountOverAllProcesses() {
    std::lock_guard lock(Lock);
    return TotalCountLocked();
}

int32_t TSpeedLimiter::GroupJobCountOverAllProcesses(const QString& Group) {
    std::lock_guard lock(Lock);
    return GroupCountLocked(KeyOf(Group));
}

int32_t TSpeedLimiter::ClientCount() {
    std::lock_guard lock(Lock);
    return int32_t(Clients.size());
}

void TSpeedLimiter::JobStarted(tSyncProfileBase& Run) {
    {
        std::lock_guard lock(Lock);
        // Only the first copying thread of a run makes it a job: with three threads OwnJobCount
        // rises by one, and the thread count alone reaches 3.
        if (Run.ActiveCopyingThreadCount++ != 0) return;
        ++OwnJobCount;
        if (TGroup* group = GroupOf(Run)) {
            ++group->OwnJobs;
            group->Changed = true;
        }
    }
    EnableSendTimer();
}

void TSpeedLimiter::JobEnded(tSyncProfileBase& Run) {
    {
        std::lock_guard lock(Lock);
        // The counterpart of JobStarted: only the last thread to end takes the job off. The run's
        // name and group ID must be the same as at its start, or a different group would be
        // counted down.
        if (Run.ActiveCopyingThreadCount-- != 1) return;
        --OwnJobCount;
        if (TGroup* group = GroupOf(Run)) {
            --group->OwnJobs;
            group->Changed = true;
        }
    }
    EnableSendTimer();
}

// The lower bound keeps the limit above zero, so an own limit of 0 means very slow rather than
// unlimited.
double ClampedSpeedLimit(double SpeedLimit) { return std::clamp(SpeedLimit, 0.001, double(NoSpeedLimit)); }

// Takes the smallest of the own limit, the group's share and the global share, then divides it
// among the run's threads. Example, all far below NoSpeedLimit: own limit 1000, group limit 600
// with 2 jobs gives 300, global limit 800 with 4 jobs gives 200; with 2 threads each gets 100.
float TSpeedLimiter::GetSpeedLimitForProfile(tSyncProfileBase& Run, bool OwnLimitActive) {
    float limit = OwnLimitActive ? float(ClampedSpeedLimit(Run.SpeedLimit)) : NoSpeedLimit;
    int32_t threads = 0;
    {
        std::lock_guard lock(Lock);
        bool exempt = Run.IgnoreGlobalLimits;
        if (!exempt) {
            if (const TGroup* group = GroupOf(Run)) {
                float g = group->Limit;
                // A group limit of -1 exempts its jobs from the global limit as well; their own
                // limit still holds. A group limit of 0 sets none but leaves the global one in
                // force.
                if (g == -1.0f) {
                    exempt = true;
                } else if (g > 0) {
                    const int32_t n = GroupCountLocked(KeyOf(group->Name));
                    if (n > 1) g = g / float(n);
                    limit = std::min(limit, g);
                }
            }
        }
        if (FGlobalLimitOn && !exempt && FGlobalLimit > 0) {
            float g = float(FGlobalLimit.load());
            const int32_t n = TotalCountLocked();
            if (n > 1) g = g / float(n);
            limit = std::min(limit, g);
        }
        threads = Run.ActiveCopyingThreadCount;
    }
    // No limit stays exactly NoSpeedLimit instead of being divided. The thread count was read
    // under Lock and may be 0 before the run's first thread, when the limit is returned whole.
    if (threads > 0 && limit < NoSpeedLimit) limit = limit / float(threads);
    return limit;
}

// ---- Roles and clients

void TSpeedLimiter::MakeServer() {
    Diagnose(QStringLiteral(" MakeServer"));
    std::lock_guard lock(Lock);
    FIsServer = true;
    // These numbers came from a former server. A server adds up the reports in Clients instead, so
    // keeping them would count jobs twice.
    OtherJobCount = 0;
    for (auto& [key, group] : Groups) group.OtherJobs = 0;
}

void TSpeedLimiter::MakeClient() {
    Diagnose(QStringLiteral(" MakeClient"));
    std::lock_guard lock(Lock);
    FIsServer = false;
    // A client learns the jobs of all others as one sum from its server, so counts kept per client
    // would be added on top of that.
    Clients.clear();
}

// Finds or adds the entry for a pipe; the caller must hold Lock. The reference may become invalid
// as soon as another client is added or removed.
TSpeedLimiter::TClient& TSpeedLimiter::ClientOf(uint32_t Pipe, bool* Added) {
    for (TClient& client : Clients)
        if (client.Pipe == Pipe) {
            if (Added) *Added = false;
            return client;
        }
    Clients.push_back(TClient{Pipe, 0, {}});
    if (Added) *Added = true;
    return Clients.back();
}

void TSpeedLimiter::AddClient(uint32_t Pipe) {
    std::lock_guard lock(Lock);
    ClientOf(Pipe);
    for (size_t i = 0; i < Clients.size(); ++i)
        if (Clients[i].Pipe == Pipe)
            Diagnose(QStringLiteral(" New Client with pipe ") + QString::number(Pipe) + QStringLiteral(" -> #") +
                     QString::number(i));
}

void TSpeedLimiter::RemoveClient(uint32_t Pipe) {
    std::lock_guard lock(Lock);
    for (size_t i = 0; i < Clients.size(); ++i) {
        if (Clients[i].Pipe != Pipe) continue;
        Diagnose(QStringLiteral(" Remove Client with pipe ") + QString::number(Pipe) + QStringLiteral(" -> #") +
                 QString::number(i));
        // The client's jobs leave the totals with its entry, since these are summed anew at each
        // request.
        Clients.erase(Clients.begin() + std::ptrdiff_t(i));
        return;
    }
}

void TSpeedLimiter::ResendAllGroups() {
    {
        std::lock_guard lock(Lock);
        if (FIsServer) return;
        // Marks every group, so the next tick reports them all to the server, including those
        // whose limit and count did not change.
        for (auto& [key, group] : Groups) group.Changed = true;
    }
    EnableSendTimer();
}

// ---- Reports

void TSpeedLimiter::HandleStatusMessage(uint32_t Pipe, const TMultiComRecord& Record) {
    // The record's general fields are reused: ProfileNameUTF8 is the group, ProfileRunID the bits
    // of its limit, ProfileRunningSince its job count, IntValue the total job count, ManualStart
    // the global switch, NextRun the global limit, and ShowCancel tells that the server sent it.
    // The senders must fill them the same way.
    bool changed = false;
    try {
        const QString name = QString::fromUtf8(Record.ProfileNameUTF8);
        Diagnose(QStringLiteral(" got status message about group ") + name + QStringLiteral(" from pipe ") +
                 QString::number(Pipe) + QStringLiteral(", isServer=") + YN(FIsServer) + QStringLiteral(", fromServer=") +
                 YN(Record.ShowCancel) + QStringLiteral(", global speed lim=") + LimitText(Record.NextRun));
        // A process hears only from the other role.
        if (Record.ShowCancel == FIsServer.load()) return;
        // The global switch travels in global-limit messages, and from the server in its reports.
        if (!FIsServer || name.isEmpty()) {
            FGlobalLimitOn = Record.ManualStart;
            // A value of 0 or less leaves the old limit in place, while the switch above is still
            // taken over.
            if (Record.NextRun > 0) FGlobalLimit = Record.NextRun;
        }
        std::lock_guard lock(Lock);
        TClient* client = nullptr;
        if (FIsServer) {
            bool added = false;
            // A client that reports before AddClient was called for its pipe is entered here, even
            // if its message is only about the global limit.
            client = &ClientOf(Pipe, &added);
            if (added) Diagnose(QStringLiteral(" message is from client #") + QString::number(Clients.size() - 1));
        }
        if (name.isEmpty()) return;
        TGroup& group = GroupNamed(name);
        const float limit = FloatOfBits(Record.ProfileRunID);
        if (BitsOf(group.Limit) != BitsOf(limit)) {
            group.Limit = limit;
            changed = true;
        }
        const int32_t groupCount = CountOf(Record.ProfileRunningSince);
        const int32_t totalCount = std::max(Record.IntValue, 0);
        const QString key = KeyOf(name);
        if (FIsServer) {
            int32_t& stored = client->GroupJobCounts[key];
            if (stored != groupCount || client->JobCount != totalCount) changed = true;
            stored = groupCount;
            client->JobCount = totalCount;
        } else {
            if (group.OtherJobs != groupCount || OtherJobCount != totalCount) changed = true;
            group.OtherJobs = groupCount;
            OtherJobCount = totalCount;
        }
        Diagnose(QStringLiteral(" Group Job Count=") + QString::number(groupCount) + QStringLiteral(", total job count=") +
                 QString::number(totalCount) + QStringLiteral(", group limit=") + LimitText(limit) +
                 QStringLiteral(", name=") + name + QStringLiteral(", changed=") + YN(changed));
        // Only the server passes changes on; a client that did so too would send the server's own
        // report back to it.
        if (FIsServer && changed) {
            // The other clients learn of the change with the next tick.
            group.Changed = true;
            EnableSendTimer();
        }
    } catch (const std::exception& e) {
        HandleException(e, true, false, QStringLiteral("SpeedLimiter.HandleStatusMessage"));
        return;
    }
    // Lock has been released by now, so the handler does not block other threads' counting. It
    // runs on the thread that delivered the message.
    if (changed && OnCountsChanged) {
        Diagnose(QStringLiteral(" Updating GUI"));
        OnCountsChanged();
    }
}

void TSpeedLimiter::SendTimerTick() {
    if (SpeedLimiterClosing) return;
    {
        std::lock_guard timer(FTimerLock);
        // Cleared before the sending, not after: a change that arrives during the tick can then
        // arm the timer again. Cleared at the end, its EnableSendTimer would have found the flag
        // set and the change would have stayed unsent.
        FTimerEnabled = false;
    }
    TdmMultiCom* hub = Hub();
    const bool hubIsServer = hub && hub->IsServer();
    // While the two roles disagree, nothing is sent and the groups keep their Changed marks for a
    // later tick.
    if (FIsServer != hubIsServer) {
        if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
            ThreadRunLogFile->Writeln(QByteArrayView(
                (QStringLiteral("Could not communicate with bandwidth server or client: isServer=") +
                 (FIsServer ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QStringLiteral(", dmMultiCom.IsServer=") +
                 (hubIsServer ? QStringLiteral("TRUE") : QStringLiteral("FALSE")))
                    .toUtf8()));
        return;
    }
    if (!hub) return;
    try {
        std::lock_guard lock(Lock);
        const double globalLimit = FGlobalLimit;
        if (FIsServer) {
            const int32_t total = TotalCountLocked();
            for (size_t i = 0; i < Clients.size(); ++i) {
                const TClient& client = Clients[i];
                for (const auto& [key, group] : Groups) {
                    if (!group.Changed) continue;
                    const auto own = client.GroupJobCounts.find(key);
                    // Each client is told the jobs of everyone but itself, as it adds its own.
                    // With 2 jobs of the server, 3 of client A and 1 of client B, A is sent 3 and
                    // B is sent 5.
                    const int32_t others = GroupCountLocked(key) - (own == client.GroupJobCounts.end() ? 0 : own->second);
                    Diagnose(QStringLiteral(" sending info on group ") + group.Name + QStringLiteral(" to client #") +
                             QString::number(i) + QStringLiteral(", Other Group Job Count=") + QString::number(others) +
                             QStringLiteral(", other total job count=") + QString::number(total - client.JobCount) +
                             QStringLiteral(", group limit=") + LimitText(group.Limit));
                    hub->SendCommandUTF8(mcSpeedLimitStatus, group.Name.toUtf8(), QByteArray(), true,
                                         int32_t(BitsOf(group.Limit)), false, others, false, client.Pipe,
                                         total - client.JobCount, FGlobalLimitOn, globalLimit);
                }
            }
            // Cleared only after the loop over the clients, because each of them needs the marked
            // groups. If sending throws, the marks remain.
            for (auto& [key, group] : Groups) group.Changed = false;
        } else {
            for (auto& [key, group] : Groups) {
                if (!group.Changed) continue;
                Diagnose(QStringLiteral(" sending info on group ") + group.Name + QStringLiteral(" to server, ") +
                         QStringLiteral("Our Group Job Count=") + QString::number(group.OwnJobs) +
                         QStringLiteral(", our total job count=") + QString::number(OwnJobCount) +
                         QStringLiteral(", group limit=") + LimitText(group.Limit));
                // A client's report never carries a global switch: ManualStart stays 0.
                hub->SendCommandUTF8(mcSpeedLimitStatus, group.Name.toUtf8(), QByteArray(), false,
                                     int32_t(BitsOf(group.Limit)), false, group.OwnJobs, false, -1, OwnJobCount, false,
                                     globalLimit);
                // Cleared one by one after sending, so a failure midway leaves the groups not yet
                // reported marked.
                group.Changed = false;
            }
        }
    } catch (const std::exception& e) {
        HandleException(e, true, false, QStringLiteral("SpeedLimiter.SendTimer"));
    }
}

void TSpeedLimiter::EnableSendTimer() {
    {
        std::lock_guard timer(FTimerLock);
        // A timer already running ticks on its own: waking it for every copied file would cost
        // each file a hand-over to the timer thread and back.
        if (FTimerEnabled) return;
        FTimerEnabled = true;
    }
    FTimerWake.notify_all();
}

void TSpeedLimiter::SendTimerLoop() {
    std::unique_lock timer(FTimerLock);
    for (;;) {
        // The predicate covers a notification sent before the thread got here: the flags are set
        // under FTimerLock and are looked at before it sleeps.
        FTimerWake.wait(timer, [this] { return FTimerQuit || FTimerEnabled; });
        if (FTimerQuit) return;
        // The tick comes one interval after the timer was enabled.
        if (FTimerWake.wait_for(timer, std::chrono::milliseconds(kSendIntervalMs), [this] { return FTimerQuit; }))
            return;
        if (!FTimerEnabled) continue;
        // The tick takes FTimerLock itself and also Lock, while HandleStatusMessage arms the timer
        // with Lock held. Keeping the mutex across the tick could therefore lock both threads up.
        timer.unlock();
        SendTimerTick();
        timer.lock();
    }
}
