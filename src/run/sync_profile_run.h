// tSyncProfileRun: the run engine's stage of a profile object. It carries out a prepared run.
#pragma once

#include "copy/copier_run.h"

class tSyncProfileRun : public tCopierRun {
public:
    using tCopierRun::tCopierRun;
    ~tSyncProfileRun() override;
};
