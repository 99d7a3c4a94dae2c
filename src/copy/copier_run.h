// tCopierRun: the run as its copiers see it. A copier belongs to one run for its whole life and
// reads the run's settings and state, calls the run's operations (questions, deletions, older
// versions, progress displays) and reports back to it. The run engine (tSyncProfileRun, a layer
// above this one) is built on this class and provides the operations; the copier never sees more
// of the run than what is declared here.
#pragma once

#include "prep/sync_profile_prep.h"

class tCopierRun : public tSyncProfilePrep {
public:
    using tSyncProfilePrep::tSyncProfilePrep;
    ~tCopierRun() override;
};
