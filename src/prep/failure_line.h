// The one line an unattended run gives a person for a side it could not reach: standard error and
// the stored report carry it, nobody is there to read a box or answer a question.
#pragma once

#include <QString>

// Text as one line a person can read: line breaks and control characters become blanks, a
// Windows socket number ("SOCKET ERROR 10061") gives way to the system's words, internal
// addresses (" at F204C4F0", " @ F204C4F0"), the network library's attempt times (" after 2 ms")
// and checkpoint trails go, credentials in URLs are removed. Never fails; an empty text stays empty.
QString ReadableFailureLine(const QString& Text);

// Writes Line and a line break to standard error once per process: the same failure seen again by
// a retry of the run is not repeated.
void WriteFailureLineOnce(const QString& Line);
