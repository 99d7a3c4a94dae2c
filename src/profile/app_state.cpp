#include "profile/app_state.h"

#include "filesystem/buffered_copy.h"

namespace {

// The buffered copy hides its progress while the run is invisible or runs in thread-run mode.
const bool kCopyProgressHook = [] {
    CopyProgressHidden = [] { return AppState().RunIsInvisible || AppState().ThreadRunMode; };
    return true;
}();

}  // namespace

QString TAppState::GlobalExcludeMasks() const {
    std::lock_guard guard(FLock);
    return FGlobalExcludeMasks;
}

void TAppState::SetGlobalExcludeMasks(const QString& masks) {
    std::lock_guard guard(FLock);
    FGlobalExcludeMasks = masks;
}

QString TAppState::ProductNameText() const {
    std::lock_guard guard(FLock);
    return FProductNameText;
}

void TAppState::SetProductNameText(const QString& name) {
    std::lock_guard guard(FLock);
    FProductNameText = name;
}

void TAppState::Reset() {
    parRunAndExit = false;
    parParallel = false;
    parRunUnattended = false;
    DetailedLogging = false;
    RunIsInvisible = false;
    ThreadRunMode = false;
    std::lock_guard guard(FLock);
    FGlobalExcludeMasks.clear();
    FProductNameText = DefaultProductName();
}

TAppState& AppState() {
    static TAppState state;
    return state;
}
