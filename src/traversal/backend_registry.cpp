/*
 * Keeps one process-wide map from method number to factory, guarded by a single mutex that each of
 * the three public functions takes.
 */
#include "traversal/backend_registry.h"

#include <map>
#include <mutex>

namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<int32_t, TBackendFactory>& registry() {
    static std::map<int32_t, TBackendFactory> factories;
    return factories;
}

}  // namespace

void RegisterBackend(int32_t Method, TBackendFactory Factory) {
    std::lock_guard lock(registryLock());
    if (Factory)
        registry()[Method] = std::move(Factory);
    else
        registry().erase(Method);
}

bool BackendRegistered(int32_t Method) {
    std::lock_guard lock(registryLock());
    return registry().count(Method) > 0;
}

std::unique_ptr<TdmSyncFTP_Base> MakeBackend(int32_t Method, tSyncProfileBase* Profile) {
    TBackendFactory factory;
    {
        std::lock_guard lock(registryLock());
        auto it = registry().find(Method);
        if (it == registry().end()) it = registry().find(0);
        if (it == registry().end()) return nullptr;
        factory = it->second;
    }
    // Runs after the lock is released, because std::mutex is not recursive and a factory that
    // registered or made a back-end itself would deadlock. It receives the requested number even
    // when method 0's factory stands in.
    return factory(Method, Profile);
}
