// The timer log: one leveled diagnostic file of the scheduler and of the runs, shared by every
// thread of this process and by the other processes of the program (background scheduler,
// service). The file is opened, written and closed around every line, holding an exclusive
// advisory lock (flock) while open, so writers of other processes take turns between lines.
// A thread that finds the file lock of this process busy leaves its line in the pending text,
// which the next thread that gets the file writes before its own line.
//
// Also here: entering a critical section without freezing the GUI thread, the unit's start-up
// and shut-down, and the pause the unit's retries take (replaceable for tests).
//
// Failure contract: nothing here raises or reports; a line that cannot be written stays in the
// pending text (marked "S*") and is lost when the program ends.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>

// A critical section: recursive, as the sections of the original system are.
using TCriticalSection = std::recursive_mutex;

// Set by a thread around remote transfers: it then never processes window messages, and
// EnterCriticalSectionTimed waits as on any other thread.
extern thread_local bool NoMessageProcessing;

// Processes the pending requests of the GUI thread once (the synchronisation queue of the worker
// threads) and the pending events of the application object, keeping the thread's last OS error;
// returns at once on other threads.
void AntiFreezeMessageProcessor();
// As AntiFreezeMessageProcessor, at most a hundred times a second: for what happens per file.
void AntiFreezeNowAndThen();
// The same for a caller that has just read TickCount64: NowMs is that reading.
void AntiFreezeNowAndThen(int64_t NowMs);

// Enters Section. The GUI thread (unless NoMessageProcessing) polls it every 10 ms, processing
// messages in between, without a limit; other threads wait blocked. Name is for diagnostics.
void EnterCriticalSectionTimed(TCriticalSection& Section, const QString& Name);

// The pause of the unit's retries (10 ms polls, 100 ms retries). Tests put a counter in its
// place; nullptr restores the real sleep.
using TProfileUnitSleep = void (*)(int Milliseconds);
void SetProfileUnitSleep(TProfileUnitSleep Sleep);
void ProfileUnitSleep(int Milliseconds);

// ---- Timer log state, set by ReadGlobalLogSettings.

// The configured level; 0 when off. Callers compare it before building detailed texts.
extern std::atomic<int> TimerLogLevel;
// A timer-log file is configured and the level is above 0.
bool TimerLogEnabled();
QString TimerLogFileName();
// Enables the timer log for FileName at Level (Level 0 disables it); ReadGlobalLogSettings uses
// it, and so may a shell that configures the log otherwise.
void ConfigureTimerLog(const QString& FileName, int Level);

// The short label of this process's role ("CLIE", "MULTISERV", ...), empty by default.
QByteArray ProcessRoleLabel();
void SetProcessRoleLabel(const QByteArray& Label);

// Captured by InitializeProfileUnit.
uint32_t MainThreadId();
TDateTime ProgramStartTime();

// The lines not yet written (for diagnostics and tests).
QByteArray TimerLogPendingText();

// The command line LogCommandLine writes, parameter 0 (the program) first. Defaults to the
// application's arguments; a shell or test may set it.
void SetLoggedCommandLine(const QStringList& Params);

// Appends a line; Level is the caller's and not used here. Wide text is written as UTF-8.
void TimerLog(const QString& Text, uint8_t Level);
void TimerLogAnsi(const QByteArray& Text, uint8_t Level);

// Two lines with the time, Origin, the start time and the command line (timer log level > 0).
void LogCommandLine(const QString& Origin);

// ---- The log files of this unit (timer log and deletion log).

// Opens FileName for appending with others denied writing; when the file or its folder is
// missing (error 2 or 3) makes the folder with its parents and creates the file, never
// truncating an existing one. False with ErrorCode (a Windows code; 32 while another writer
// holds the file) when it cannot; CreateFailed (when given) tells whether making the folder or
// creating the missing file was what failed.
bool OpenLogForAppending(const QString& FileName, int& Handle, int& ErrorCode, bool* CreateFailed = nullptr);
// Writes Bytes at the end of the file opened by OpenLogForAppending and closes it; false on an
// input/output error (the file is closed all the same).
bool WriteAllAndClose(int Handle, const QByteArray& Bytes);

// The unit's start-up: seeds the random generator, records the main thread (the caller) and the
// start time, clears the command-line mark and switches checkpoint markers to the run log off.
void InitializeProfileUnit();
// The unit's shut-down: disables both logs, drops the pending text and frees the settings read.
void FinalizeProfileUnit();
