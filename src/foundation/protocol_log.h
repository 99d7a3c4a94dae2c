// Per-thread logs: every worker thread writes its remote-protocol traffic into a protocol log of
// its own, and the thread carrying out a run keeps its run log with the clock of its last commit.
// Also the program-wide wake event of the run engine and the 64-bit millisecond tick.
//
// A worker's protocol log is the file <ProtocolLogBaseName>.thread<thread id>.log, created anew on
// the thread's first protocol line: the UTF-8 byte order mark, the line "FTP Log for separate
// thread", then the writers' lines as they come, each ended by CR LF. UTF-16 text goes into it as
// UTF-8, 8-bit text byte for byte. The GUI thread's protocol log is the main one that the
// application shell opens.
//
// Failure contract: nothing here raises. A log that cannot be created stays off for its thread for
// good; a write error makes the next ThreadLogActive return false once.
#pragma once

#include "foundation/sync_event.h"
#include "foundation/text_file.h"

#include <QString>
#include <atomic>
#include <cstdint>

// Protocol logging is on: worker threads then open their own log on first use.
extern std::atomic<bool> ProtocolLogOn;
// The full path of the main protocol log, which the per-thread files are named after; empty until
// the shell has opened the main log. While it is empty no per-thread log is created.
QString ProtocolLogBaseName();
void SetProtocolLogBaseName(const QString& Name);

// Reset and waited on by the run engine while it attends its copiers; set to wake it. Manual reset.
extern TSyncEvent GlobalWakeEvent;

// This thread's protocol log is open and writable.
extern thread_local bool ThreadLogOpen;
// This thread's protocol log; writers append whole lines when ThreadLogActive says so.
extern thread_local TTextFile ThreadLog;
// This thread has already tried to open its protocol log.
extern thread_local bool ThreadLogTried;
// This thread's run log is open; the run log is opened and written by the runs themselves.
extern thread_local bool RunLogOpen;
// The run log of the run this thread carries out: a disk file or a memory-buffer device.
extern thread_local TTextFile RunLog;
// TickCount64 of the last FlushThreadLog on this thread.
extern thread_local int64_t RunLogFlushedAt;

// The log options of the run being logged: "With Timing Info" (times before the copy engine's lines,
// its waiting and retrying lines) and, with it, "Detailed" (the trace lines of the copy loop, the
// copier pool and the copier threads). Set when a run starts its log.
extern std::atomic<bool> RunLogTimingInfo;
extern std::atomic<bool> RunLogTimingDetails;

// The text file that receives this thread's run-log lines; nullptr while no run log is open. The
// preparing, run, traversal and copy threads point it at their RunLog for their lifetime and clear
// it at the end. Foundation and file-system routines only append whole lines to it (one line per
// write) and write nothing when it is nullptr.
extern thread_local TTextFile* ThreadRunLogFile;

// A command-line parameter as logs show it: "/LEFT=" and the like keep their key, a URL loses its
// credentials. The file-system layer installs the credential removal; until then (and for texts
// that hold none) the parameter comes back as given.
QString ParameterForLog(const QString& Param);
using TParameterCleaner = QString (*)(const QString& Value);
void SetParameterCleaner(TParameterCleaner Cleaner);

// Opens the calling worker thread's protocol log on its first call while logging is on (one try
// per thread; never on the GUI thread), then reads and clears the thread's pending I/O error.
// True when the caller may write one line to ThreadLog now.
bool ThreadLogActive();

// Commits the calling thread's run log when it is an open disk file (closes it and opens it again
// for appending; RunLogOpen tells whether that worked), and stamps RunLogFlushedAt.
void FlushThreadLog();

// Milliseconds since system start (the kernel's boot-time clock, suspend included). 64 bits wide,
// so it never wraps.
uint64_t TickCount64();
