// The process's error-output text file. Library code that writes diagnostics "to standard error"
// writes here; in a program with windows nobody reads it, so it is bound to the null device
// rather than to the real stderr (which stays free for the program's own reports).
#pragma once

#include <QIODevice>

// Binds the error-output file to the null device and opens it for writing, once per process; later
// calls do nothing. A failure to open is ignored (writes then go nowhere). Writes the checkpoints
// "OpenStdErr" and "OpenStdErrX" around the first opening. Runs at program start and may be
// called again before anything writes to ErrOutput().
void OpenStdErr();

// The error-output file; opened on first use when OpenStdErr has not run yet.
QIODevice& ErrOutput();
// True once OpenStdErr has done its work.
bool StdErrOpened();
