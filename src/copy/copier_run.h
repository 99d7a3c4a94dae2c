// tCopierRun: the run as its copiers see it. A copier belongs to one run for its whole life and
// reads the run's settings and state, calls the run's operations (questions, deletions, older
// versions, progress displays) and reports back to it. The run engine (tSyncProfileRun, a layer
// above this one) is built on this class and provides the operations; the copier never sees more
// of the run than what is declared here.
#pragma once

#include "prep/sync_profile_prep.h"

#include <cstdint>

class tCopierRun : public tSyncProfilePrep {
public:
    using tSyncProfilePrep::tSyncProfilePrep;
    ~tCopierRun() override;

    // The thread that runs the profile (the run records it when it starts).
    int64_t ProfileMainThreadId = 0;
    // ZIP packages of this run: whether making or copying one failed, whether the package transfer
    // has started, how many were copied.
    bool ErrorsCreatingPackage = false, ErrorsCopyingPackage = false, PackageTransferStarted = false;
    int32_t PackagesCopied = 0;
};
