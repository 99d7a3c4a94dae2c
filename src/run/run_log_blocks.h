// The run log of a busy run is written in blocks: the lines of finished work wait in the log's
// buffer, and the thread that owns the log hands them to the file system when the buffer fills
// or, at the latest, a second after it last did. A run killed at any moment still leaves a log
// that says what was done up to a second or a block before.
//
// Failure contract: nothing raises; a write error closes the thread's run log for good.
#pragma once

class TTextFile;
class TZQBufferTextFileClass;

// Hands the calling thread's buffered run-log lines to the file system when it last did so more
// than a second ago.
void CommitRunLogBlock();

// Moves the lines a copier thread gathered in Buffer into Log's own buffer (after the copier's
// pending bytes, when its file is still bound to Buffer), without writing Log out per line.
// Lines after a failed write are dropped, as the log is then closed.
void DrainIntoRunLog(TZQBufferTextFileClass& Buffer, TTextFile& Log);
