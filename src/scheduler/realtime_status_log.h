// The real-time status log: the text file "realtime status log.txt" in the program's log folder,
// where the monitors record their start and stop, their errors and, now and then, the state of
// all monitors (the status dump).
//
// Every write takes the status-log lock, opens the file for appending (creating it when it cannot
// be appended to), writes one entry and closes the file. Dates and times are in the user's
// locale, Booleans "TRUE" or "FALSE", lines end in CR LF.
//
// The log is written only while a main window and its scheduler exist: the scheduler tells where
// by installing the log-folder query; without one, or when it answers an empty folder, nothing is
// written.
//
// Failure contract: nothing here raises; a file that cannot be opened is skipped silently.
#pragma once

#include "foundation/date_time.h"
#include "profile/timer_log.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>

constexpr const char* kRealtimeStatusLogName = "realtime status log.txt";

// The log folder of the main window, asked on every write; empty while no main window with its
// scheduler exists. nullptr removes the query.
using TRealtimeStatusLogFolder = std::function<QString()>;
void SetRealtimeStatusLogFolder(TRealtimeStatusLogFolder Query);
// The full name of the status log now; empty when nothing is written.
QString RealtimeStatusLogFileName();

// The lock held around every write of the status log.
TCriticalSection& StatusLogLock();

// A plain entry: an empty line, the separator, the date and time, Text, the separator, an empty
// line.
void WriteRealtimeStatusEntry(const QString& Text);
// The START entry of a monitor (IsStop false) or its STOP entry. Text (when not empty) is the
// message of the exception that ended the monitor; UsedBy its user count at the end.
void LogMonitorStartStop(bool IsStop, const QString& ProfileName, const QString& Text, int32_t UsedBy,
                         bool Terminated, bool Finished);
// The entry of an exception that ended a monitor: ErrorMsg is the monitor's error line, then the
// exception's message and its report block titled "RealTimeEnd".
void LogMonitorException(const QString& ErrorMsg, const std::exception& E);

// What the status dump shows of one side of a monitor.
struct TMonitorSideStatus {
    bool IsDaughter = false;
    // Of a daughter: the parent's profile name, whether the parent serves it from its right side,
    // and the part of the side's path below the parent's folder.
    QString ParentName;
    bool ParentRightSide = false;
    QString ParentOffset;
    // The side is watched with change reads of its own.
    bool Needed = false;
    bool ReadDirChActive = false;
    bool Monitoring = false;
    // lookforpath of the side, and the folder its handle is open on.
    QString Path;
    QString ActualMonitoredPath;
    int32_t NotifyCount = 0, EventCount = 0, FilteredCount = 0;
    TDateTime LastNotify = 0;
};

// What the status dump shows of one entry of the scheduler's monitor list.
struct TMonitorStatus {
    // The entry has a monitor thread; entries without one are counted in the array size only.
    bool HasThread = false;
    QString ProfileName;
    bool FolderMode = false, MonitorSubfolders = false;
    int32_t Daughters = 0;
    bool Terminated = false, Finished = false;
    int32_t UsedByCounter = 0, NumberOfChanges = 0;
    TDateTime NextFullRun = 0;
    // The mask lists, when the monitor has them.
    bool HasInclusions = false, HasExclusions = false;
    QStringList Inclusions, Exclusions;
    TMonitorSideStatus Left, Right;
};

// The status dump. Tries MonitorsCrit (the scheduler's lock of its monitor list) and then the
// status-log lock without waiting; when either is busy nothing is written and the answer is
// false. Monitors is asked for the list while both are held. True when the dump was written.
bool LogRealtimeStatus(TCriticalSection& MonitorsCrit, const std::function<QList<TMonitorStatus>()>& Monitors);

// The text of the dump for a list, as LogRealtimeStatus writes it at Now (lines end in CR LF).
QString RealtimeStatusText(const QList<TMonitorStatus>& Monitors, TDateTime Now);

// The clock of the status log; tests put their own in place (nullptr restores the real one).
using TStatusLogNow = TDateTime (*)();
void SetStatusLogClock(TStatusLogNow Now);
