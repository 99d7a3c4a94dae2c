#include "remote/lost_servers.h"

#include <mutex>
#include <set>

namespace {

std::mutex gLock;
std::set<const tSyncProfilePrep*> gLost;

}  // namespace

void MarkRemoteServerLost(const tSyncProfilePrep* Run) {
    if (!Run) return;
    std::lock_guard lock(gLock);
    gLost.insert(Run);
}

bool RemoteServerLost(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    return Run && gLost.count(Run) != 0;
}

void ClearRemoteServerLost(const tSyncProfilePrep* Run) {
    std::lock_guard lock(gLock);
    gLost.erase(Run);
}
