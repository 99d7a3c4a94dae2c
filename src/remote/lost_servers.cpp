#include "remote/lost_servers.h"

#include <mutex>
#include <map>

namespace {

std::mutex gLock;
std::map<const tSyncProfilePrep*, QString> gLost;

}  // namespace

void MarkRemoteServerLost(const tSyncProfilePrep* Run, const QString& Reason) {
    if (!Run) return;
    std::lock_guard lock(gLock);
    QString& kept = gLost[Run];
    if (kept.isEmpty()) kept = Reason.trimmed();
}

bool RemoteServerLost(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    return Run && gLost.count(Run) != 0;
}

void ClearRemoteServerLost(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    gLost.erase(Run);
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
