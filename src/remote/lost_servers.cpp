#include "remote/lost_servers.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::mutex gLock;
std::map<const tSyncProfilePrep*, QString> gLost;
// How many runs are marked, kept beside gLost under gLock. The copy loop asks once per file, and
// almost always no run is marked: that answer needs no lock. A mark made by another thread is
// seen on a later question, as it would be had that thread marked a moment later.
std::atomic<size_t> gLostCount{0};

}  // namespace

void MarkRemoteServerLost(const tSyncProfilePrep* Run, const QString& Reason) {
    if (!Run) return;
    std::lock_guard lock(gLock);
    QString& kept = gLost[Run];
    if (kept.isEmpty()) kept = Reason.trimmed();
    gLostCount.store(gLost.size(), std::memory_order_release);
}

bool RemoteServerLost(const tSyncProfilePrep* Run) {
    if (!Run || gLostCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(gLock);
    return gLost.count(Run) != 0;
}

void ClearRemoteServerLost(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    gLost.erase(Run);
    gLostCount.store(gLost.size(), std::memory_order_release);
}

QString RemoteServerLostReason(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    const auto found = gLost.find(Run);
    return found == gLost.end() ? QString() : found->second;
}

QString RemoteServerLostText(const tSyncProfilePrep* Run) {
    QString text = QStringLiteral("Connection to the server lost");
    std::lock_guard lock(gLock);
    const auto found = gLost.find(Run);
    if (found != gLost.end() && !found->second.isEmpty()) text += QStringLiteral(": ") + found->second;
    return text;
}
