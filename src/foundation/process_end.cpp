#include "foundation/process_end.h"

#include <atomic>

namespace {

// Read by every munmap of the executables: a plain flag, constant-initialised, so it is valid
// before any constructor runs.
std::atomic<bool> processEnding{false};
std::atomic<bool> lastRunOfProcess{false};

}  // namespace

void MarkProcessEnding() { processEnding.store(true, std::memory_order_relaxed); }

bool ProcessIsEnding() { return processEnding.load(std::memory_order_relaxed); }

void SetLastRunOfProcess(bool Last) { lastRunOfProcess.store(Last, std::memory_order_relaxed); }

bool IsLastRunOfProcess() { return lastRunOfProcess.load(std::memory_order_relaxed); }
