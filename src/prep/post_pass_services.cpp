// Services of other preparation stages that the post-passes call: the list sorted by names, the
// do-nothing counters of an entry, the existence double-check before a deletion and the exchange
// folder of the remote listing service. Kept minimal here; the stages that own them replace the
// bodies.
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

void tSyncProfilePrep::UnCountSCAFlag(TFileListEntry& F) {
    if (!(F.Flags & SCANothingCounted)) return;
    if (F.GetRightExists()) --LeftSCANothingFiles;
    if (F.GetLeftExists()) --RightSCANothingFiles;
    F.Flags &= ~SCANothingCounted;
}

bool tSyncProfilePrep::DoubleCheckThatFileDoesNotExist(PFileListEntry p) {
    if (postpass::BothSides(p)) return false;
    const auto present = [p](const QString& base) {
        const QString path = NormalizePath(base + u'/' + p->GetRelativeFolder() + u'/' + p->GetName(), u'/');
        return LongFileExists(path) || CanOpenForReading(path);
    };
    bool result = true;
    // Folders and remote sides are never checked: the listing is all there is to go by.
    if (!p->GetLeftExists() && !p->GetIsFolder() && !LeftIsRemote && !IsRemotePath(p->GetLeftAW()) &&
        present(p->GetLeftAW()))
        result = false;
    if (!p->GetRightExists() && !p->GetRightIsFolder() && !RightIsRemote && !IsRemotePath(p->GetRightAW()) &&
        present(p->GetRightAW()))
        result = false;
    if (!result) {
        postpass::SetBothModes(p, cmNot);
        p->SetLeftExists(true);
        p->SetRightExists(true);
        tSyncProfileBase::LogDeletion(QStringLiteral("NOT deleted due to DoubleCheck,") + postpass::RelPath(p) +
                                      QStringLiteral(",exists both on,") + p->GetLeftAW() +
                                      QStringLiteral(",and on,") + p->GetRightAW());
    }
    return result;
}

QString tSyncProfilePrep::GetRemoteCommunicationPath(bool isRight) {
    // Stand-in until the remote listing service is built: the side's own base folder.
    return isRight ? ThisRightPath : ThisLeftPath;
}
