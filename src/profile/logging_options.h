// The program-wide "Logging" setting of section "Main": a bit set that decides which extra lines
// the run log gets. The shell reads it at start and whenever the program settings change; run
// threads only read it.
//
// Failure contract: nothing here raises; a missing or unreadable setting reads as 0.
#pragma once

#include <atomic>
#include <cstdint>

// File-list building details: selection lines, file-list dumps, listing files kept.
constexpr uint32_t logFileListDetails = 0x100;

extern std::atomic<uint32_t> LoggingOptions;

// Reads "Logging" from section "Main" (a decimal number) into LoggingOptions.
void ReadLoggingOptions();

// The option is set and the calling thread's run log is open, so an extra line may be written.
bool RunLogDetail(uint32_t Option);
