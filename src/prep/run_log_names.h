// The names of run logs and of the folders a run makes: texts (profile names, dates and times)
// turned into names every file system accepts, and the name of a run's log file.
//
// Failure contract: nothing here raises or touches the file system.
#pragma once

#include "foundation/date_time.h"

#include <QString>
#include <cstdint>

// '\' and '/' become '-', the characters ? : * < > | (and the apostrophe unless AllowApostrophe)
// become '!', trailing points are removed. A time of day "05:06:07" becomes "05!06!07".
QString MakeValidLogName(const QString& Text, bool AllowApostrophe);

// The run log of a profile, by the naming code of the log options (value mod 16): 1 one common
// "qarn" log, 2 one log per profile, any other value one log per run, named after the profile and
// its start, with " (Second Run)" or " (Run Number n)" for a re-run and " PART n" for the second
// and later parts. Folder is the log folder; the result is in normal form.
QString RunLogFileName(const QString& Folder, int32_t Naming, const QString& ProfileName, TDateTime StartedAt,
                       int32_t PartCounter, int32_t ProfileRetryCounter);
