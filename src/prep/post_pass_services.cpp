// Services of other preparation stages that the post-passes call: the exchange folder of the
// remote listing service. Kept minimal here; the stage that owns it replaces the body.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

QString tSyncProfilePrep::GetRemoteCommunicationPath(bool isRight) {
    // Stand-in until the remote listing service is built: the side's own base folder.
    return isRight ? ThisRightPath : ThisLeftPath;
}
