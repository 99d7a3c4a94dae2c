// The run sequence.
#include "run/sync_profile_run.h"

#include "foundation/exceptions.h"

thread_local bool RunningBeforeCommand = false;

bool tSyncProfileRun::Run(bool, bool, bool, bool, int) {
    throw SoftException(QStringLiteral("Running profiles is not supported yet."));
}
