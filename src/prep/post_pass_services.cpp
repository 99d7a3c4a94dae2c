// Services of other preparation stages that the post-passes call: the list sorted by names and the
// exchange folder of the remote listing service. Kept minimal here; the stages that own them
// replace the bodies.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/temp_files.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"

#include <algorithm>

std::unique_ptr<TFileList> tSyncProfilePrep::MakeListSortedByNames() {
    auto sorted = std::make_unique<TFileList>(*FileList);
    // Exact order, so that equal names always stand together.
    std::stable_sort(sorted->begin(), sorted->end(), [](const TFileListEntry* a, const TFileListEntry* b) {
        const int byName = QString::compare(a->GetName(true), b->GetName(true), Qt::CaseSensitive);
        if (byName != 0) return byName < 0;
        return QString::compare(a->GetRelativeFolder(), b->GetRelativeFolder(), Qt::CaseSensitive) < 0;
    });
    return sorted;
}

QString tSyncProfilePrep::GetRemoteCommunicationPath(bool isRight) {
    // Stand-in until the remote listing service is built: the side's own base folder.
    return isRight ? ThisRightPath : ThisLeftPath;
}
