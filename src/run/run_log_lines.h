// Lines into the calling thread's run log, as the engine and its hosts write them.
//
// Failure contract: nothing raises; a write error closes the thread's run log for good (its flag
// goes off), and lines are lost while the log is not open.
#pragma once

#include <QString>

class TTextFile;

// The thread's run log when it is open for writing; none otherwise.
TTextFile* OpenRunLog();
// Text (UTF-8) and CR LF; nothing while the log is not open.
void RunLogLine(const QString& Text);
// CR LF alone: the end of a line begun with RunLogWrite or another write to the log.
void RunLogLineEnd();
// Text (UTF-8) without a line end.
void RunLogWrite(const QString& Text);
