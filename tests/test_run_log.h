// The thread's run log opened on a file for tests that check what a routine logs.
#pragma once

#include "foundation/protocol_log.h"
#include "foundation/text_file.h"

#include "test_helpers.h"

inline void OpenTestRunLog(const QString& path) {
    RunLog.Assign(path);
    RunLog.Rewrite();
    RunLogOpen = IOResult() == 0;
    ThreadRunLogFile = &RunLog;
}

// Closes the run log (when open) and returns what the file holds.
inline QByteArray CloseTestRunLog(const QString& path) {
    if (RunLog.IsOpen()) RunLog.Close();
    IOResult();
    RunLogOpen = false;
    ThreadRunLogFile = nullptr;
    return ReadTestFile(path);
}
