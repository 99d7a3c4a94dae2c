// The run engine's own exception classes. They are soft: a report shows their message alone, and
// no exception report is written for them.
#pragma once

#include "foundation/exceptions.h"

// The special safety checks refused the run: it would delete all files of a side, or more files
// than the profile allows.
class ESpecialSafety : public ERunException {
public:
    using ERunException::ERunException;
};

// A record could not be written to the file-list database.
class DatabaseCouldNotAddException : public ERunException {
public:
    using ERunException::ERunException;
};
