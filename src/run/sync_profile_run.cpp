/*
 * Defines the destructor of tSyncProfileRun, defaulted outside the class body.
 */
#include "run/sync_profile_run.h"

tSyncProfileRun::~tSyncProfileRun() = default;
