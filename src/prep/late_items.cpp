// Late items of web-site sources: a web site is not fully known after its listing. Pages found
// while other pages were parsed, and folders found that way, stand in the list as late entries
// (LateAddEntry marks them LatePending); here each late folder is listed and each late page parsed
// through the remote walker of its side. What the walker finds comes back through LateAddEntry and
// may add further late entries, so the passes repeat until none is pending.
#include "prep/sync_profile_prep.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "prep/prep_log_lines.h"
#include "traversal/ftp_folder_traverse.h"

namespace {

// The server path of the side's base folder: the path part of a URL, else the walker's base.
QString serverBaseFolder(const tZQFTPFolderTraverse& Walker) {
    return IsRemotePath(Walker.BasePath) ? URLPathPart(Walker.BasePath) : Walker.BasePath;
}

// A relative folder and a name joined in the local normal form, for the run log.
QString shownPath(const TFileListEntry& Item) {
    return NormalizePath(Item.GetRelativeFolder() + u'/' + Item.GetName(), u'/');
}

}  // namespace

void tSyncProfilePrep::ProcessLateFilesAndFolders() {
    if (PrepLogOpen()) {
        PrepLog(QString());
        PrepLog(QString());
        PrepLog(QStringLiteral("---- PROCESSING OF FILES ADDED LATE ----"));
        PrepLog(QString());
        PrepLog(QString());
    }
    if (IsGuiThread)
        if (TFProgress* progress = FProgress()) progress->SetCancelButtonCaption(QStringLiteral("Skip Rest"));
    if (!FileList) return;

    while (LateEntriesToProcess > 0) {
        bool foundAny = false;
        // Entries appended during the pass are visited in the same pass: the length is read anew.
        for (qsizetype i = 0; i < FileList->size(); ++i) {
            TFileListEntry* item = (*FileList)[i];
            if (!(item->Flags2 & LatePending)) continue;
            --LateEntriesToProcess;
            foundAny = true;
            item->Flags2 &= ~LatePending;
            if (DoEnquireAborting(true, true)) return;
            if (!StartedInThread) {
                // "Skip Rest" on the progress dialog ends the processing of late items.
                TFProgress* progress = FProgress();
                if (progress && progress->IsBeingUsed() && progress->Canceling()) return;
            }
            // The user may leave pages unparsed ("Parse All Pages" unchecked in the list-progress
            // window); folders are listed still. A run without that window parses every page.
            if (!item->GetIsFolder() && !item->GetRightIsFolder())
                if (const TFListProgress* lp = GetCurrentListProgress(); lp && !lp->cbParseHTML) continue;
            if (LeftIsHTTP) DownloadLateItem(LeftTraverser.get(), item);
            if (RightIsHTTP) DownloadLateItem(RightTraverser.get(), item);
        }
        if (!foundAny) return;
    }
}

void tSyncProfilePrep::DownloadLateItem(tZQFolderTraverse* Traverser, PFileListEntry PItem) {
    if (!IsRemoteWalker(Traverser)) return;
    tZQFTPFolderTraverse* walker = FindRemoteWalker(Traverser);
    const QString base = serverBaseFolder(*walker);
    // Relative folders are empty at the top, else they begin with '/'.
    const QString folder = PItem->GetRelativeFolder();
    try {
        if (PItem->GetIsFolder() || PItem->GetRightIsFolder()) {
            walker->ChDir(NormalizePath(base + folder + u'/' + PItem->GetName(), u'/'));
            // Every item the folder holds is reported as late.
            walker->ReadSomeSpecificFiles(QByteArray(), false, true);
        } else {
            walker->ChDir(NormalizePath(base + folder, u'/'));
            walker->ReadSomeSpecificFiles(PItem->GetNameAnsi(), false, true);
        }
    } catch (const Exception& e) {
        // Other exceptions (out of memory, a bug) pass to the caller.
        PrepLog(QStringLiteral("ERROR ") + e.Message() + QStringLiteral(" for ") + shownPath(*PItem));
    }
}
