// Resuming the upload of a ZIP package that failed in the profile's last run.
#include "run/sync_profile_run.h"

void tSyncProfileRun::TryResumingLastPackageUpload(bool& ContinueNormally) { ContinueNormally = true; }
