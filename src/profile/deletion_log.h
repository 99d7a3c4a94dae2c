// The deletion log: one line per deleted item, for audits, in a file that every process of the
// program may append to. Each line is the local date and time, the computer name, domain\user,
// "v" with the program version, and the caller's text, separated by commas; the file is opened
// and closed around every line. Lines are written as UTF-8, so every file name survives.
//
// Also the run-log line writer of a profile that drops a line repeating the previous one.
//
// Failure contract: nothing raises. A line that cannot be written after 40 attempts (about four
// seconds) is reported with the error number in the calling thread's run log; the deletion
// itself is not affected.
#pragma once

#include "profile/timer_log.h"

#include <QByteArray>
#include <QString>

class tSyncProfileBase;

// The program version text of the line prefix; the application's version unless set.
QString ProgramVersionText();
void SetProgramVersionText(const QString& Version);

// Enables the deletion log for FileName (an empty name disables it) and builds the line prefix
// from the computer name, USERDOMAIN, the user name and the program version.
void ConfigureDeletionLog(const QString& FileName);
bool DeletionLogEnabled();
QString DeletionLogFileName();
// computer + "," + domain + "\" + user + ",v" + version + ","
QString DeletionLogPrefix();

// Appends one line for an item deleted; the calling thread's run log receives any failure.
void LogDeletion(const QString& txt);

// Writes s as a line to the calling thread's open run log unless it equals the previous line
// written this way (Profile.PrevLogStr), then remembers it.
void LogLn(tSyncProfileBase& Profile, const QByteArray& s);

// Disables the deletion log (the unit's shut-down).
void FinalizeDeletionLog();
