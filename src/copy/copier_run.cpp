#include "copy/copier_run.h"

#include "foundation/checkpoint_log.h"

tCopierRun::~tCopierRun() = default;

void tCopierRun::RunCheckpoint(const QString& Text) {
    {
        std::lock_guard lock(FCheckpointLock);
        FLastCheckPoint = Text;
    }
    Checkpoint(Text);
}

QString tCopierRun::LastCheckPoint() const {
    std::lock_guard lock(FCheckpointLock);
    return FLastCheckPoint;
}
