// Writing an exception or a warning into a run's log file and optionally showing it.
//
// Failure contract: nothing here raises; lines that cannot be written are lost.
#pragma once

#include <QString>
#include <exception>

class TTextFile;
class tSyncProfileBase;

// E is one of the classes that point to a fault of the program rather than of the data.
bool IsSeriousException(const std::exception& E);

// With Log: a blank line, 72 asterisks, "Error (" + class + "): " + message + " @ " + the
// exception's address in 8 hex digits, 72 asterisks and a line end go to LogFile, and for a serious
// exception the full report follows (with the profile's last checkpoints when given). With Show: a
// serious exception goes to the error report, any other to a warning box.
void LogAndShowException(const std::exception& E, bool Show, bool Log, bool Serious, tSyncProfileBase* Profile,
                         TTextFile& LogFile);
// With Log the text as one line; with Show and a non-empty text a warning box.
void LogAndShowWarning(const QString& Text, bool Show, bool Log, TTextFile& LogFile);
