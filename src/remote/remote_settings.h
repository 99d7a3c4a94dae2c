// The program-wide settings of the remote layer, stored once for all profiles: the remote time-out
// and retry count and the parallel rotation of alternative servers (read again at every connection),
// the user's character replacement pairs (read once per process), and the shared credentials that
// every profile uses when the branding turns them on.
//
// Thread safety: the values are written on the GUI thread (or by a connecting walker raising the
// retry count) and read by walkers and back-ends in any thread; every value is atomic or guarded.
//
// Failure contract: nothing here raises; missing or malformed settings give the defaults.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

// Seconds, 5 to 6000 ("FTPTimeout" of "Main", default 60).
extern std::atomic<int32_t> FTPTimeout;
// At least 2 ("FTPRetries" of "Main", default 2).
extern std::atomic<int32_t> FTPRetries;
// Each new connection of a profile takes the next alternative server ("RotateInParallel" of
// "ExtraServers" is "1").
extern std::atomic<bool> RotateInParallel;

// Reads the three values above from the settings store; every call reads them again.
void LoadFTPTimeoutSettings();
// Clamps FTPTimeout to 5..6000 and FTPRetries to at least 2 and writes both to the store.
void SaveFTPTimeoutSettings();
// Raises FTPRetries to Minimum when it is lower (a back-end that needs more patience).
void RaiseFTPRetriesTo(int32_t Minimum);

// Reads the replacement pairs ("CustomReplacements" of "Main") the first time it is called; the
// store is read once per process, however many threads ask at once.
void LoadCustomReplacements();
// The replacement pairs as comma text of double-quoted entries, local side first, server side
// second; empty until LoadCustomReplacements has read them. A copy, taken under the lock that
// guards replacing them: a reader sees the old list or the new one, never a mix.
QString CustomReplacements();
// Replaces the pairs in memory (the settings dialog's result; also for tests). Tab characters are
// removed. Counts as loaded.
void SetCustomReplacements(const QString& Pairs);
// SetCustomReplacements, then writes the pairs to the store ("X" + escaped text + "X").
void SaveCustomReplacements(const QString& Pairs);

// All profiles use one user name and password (set by the branding); off by default.
extern std::atomic<bool> SharedCredentials;
void SetGlobalCredentials(const QString& User, const QString& Password);
// Copies of the global user name and password.
void GetGlobalCredentials(QString& User, QString& Password);
