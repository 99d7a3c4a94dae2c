#include "prep/sync_results.h"

#include "foundation/basics.h"
#include "foundation/question_host.h"

#include <chrono>

void tSyncResults::EnterChanging() {
    if (!IsGuiThread) {
        FLock.lock();
        return;
    }
    while (!FLock.try_lock_for(std::chrono::milliseconds(50))) QuestionHost().ProcessMessages();
}

void tSyncResults::LeaveChanging() { FLock.unlock(); }

void tSyncResults::AddFileSpeed(int64_t Bytes, int64_t Milliseconds) {
    const TResultsChanging changing(*this);
    if (Milliseconds > MaxFileMilliseconds) MaxFileMilliseconds = Milliseconds;
    if (Milliseconds <= 0) return;
    const double speed = double(Bytes) * 1000.0 / double(Milliseconds);
    if (MaxBytesPerSecond < 0 || speed > MaxBytesPerSecond) MaxBytesPerSecond = speed;
    if (MinBytesPerSecond < 0 || speed < MinBytesPerSecond) MinBytesPerSecond = speed;
}
