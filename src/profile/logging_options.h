// The program-wide "Logging" setting of section "Main": a bit set that decides which extra lines
// the run log gets. The shell reads it at start and whenever the program settings change; run
// threads only read it.
//
// Failure contract: nothing here raises; a missing or unreadable setting reads as 0.
#pragma once

#include <atomic>
#include <cstdint>

// Time stamps before the copy engine's lines, and its waiting and retrying lines ("With Timing Info").
constexpr uint32_t logWithTimingInfo = 0x20;
// Detailed Vestrel lines ("Vestrel Details").
constexpr uint32_t logVestrelDetails = 0x80;
// File-list building details: selection lines, file-list dumps, listing files kept.
constexpr uint32_t logFileListDetails = 0x100;
// Attribute and security decisions of the copier ("File Security Details").
constexpr uint32_t logFileSecurityDetails = 0x200;
// How the copier sets and verifies destination times ("Destination Time Stamp Setting Details").
constexpr uint32_t logTimestampDetails = 0x400;
// The diagnostic lines of partial updating: versions, alternates and checksum data in the database.
constexpr uint32_t logSyntheticDetails = 0x1000;
// With logWithTimingInfo: the time-stamped trace lines of the copy engine ("Detailed").
constexpr uint32_t logDetailedTiming = 0x2000;

extern std::atomic<uint32_t> LoggingOptions;

// Reads "Logging" from section "Main" (a decimal number) into LoggingOptions.
void ReadLoggingOptions();

// The option is set and the calling thread's run log is open, so an extra line may be written.
bool RunLogDetail(uint32_t Option);
