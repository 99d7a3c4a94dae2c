// The e-mail object of the program and its delivery settings.
#include "run/sync_email.h"

namespace {

std::unique_ptr<TFSyncEmail>& Instance() {
    static std::unique_ptr<TFSyncEmail> instance;
    return instance;
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TFSyncEmail::TFSyncEmail() = default;
TFSyncEmail::~TFSyncEmail() = default;

TFSyncEmail& SyncEmail() {
    std::lock_guard guard(InstanceLock());
    if (!Instance()) Instance() = std::make_unique<TFSyncEmail>();
    return *Instance();
}

std::unique_ptr<TFSyncEmail> InstallSyncEmail(std::unique_ptr<TFSyncEmail> Instance_) {
    std::lock_guard guard(InstanceLock());
    std::unique_ptr<TFSyncEmail> previous = std::move(Instance());
    Instance() = std::move(Instance_);
    return previous;
}
