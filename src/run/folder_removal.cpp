// Folders at the end of the copy phase: emptied folders are removed (also when the two system
// files are all that would keep them from going), a removed folder leaves an empty twin in the
// folder for deleted files, the folders the run created are recorded, items whose permissions the
// copiers opened get their security back, and destination folders of one-way runs get their
// source's times again once files inside them changed.
#include "run/sync_profile_run.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"
#include "profile/timer_log.h"
#include "profile/wide_string_list.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"
#include "traversal/ftp_folder_traverse.h"

#include <algorithm>
#include <iterator>

namespace {

// The names the remote folder removal may send: at most 500 characters.
constexpr qsizetype kMaxRemoteName = 500;
// The part of a removed folder's path kept for its twin.
constexpr qsizetype kMaxTwinPart = 30000;
// Progress messages of the permission restore: after every this many items.
constexpr size_t kChModMessageEvery = 100;

// The two files the system puts into folders it shows, which keep an otherwise empty folder.
const QString kSystemFiles[] = {QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db")};
// The copy of a folder's index page that a web-site source keeps beside the folder's files.
const QString kWebIndexPage = QStringLiteral("$index.html");

bool isSystemFile(const QString& Name, bool WebSource) {
    return std::find(std::begin(kSystemFiles), std::end(kSystemFiles), Name) != std::end(kSystemFiles) ||
           (WebSource && Name == kWebIndexPage);
}

// Path is a folder itself (not a link to one) that holds one or both system files (beside a web
// source also its index page copy) and nothing else: only then are they deleted, so a folder that
// stays never loses them.
bool holdsOnlySystemFiles(const QString& Path, bool WebSource) {
    const uint32_t attr = LongFileGetAttr(Path);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    TSearchRecW rec;
    if (LongFindFirst(Path + QStringLiteral("/*"), faAnyFile, rec) != 0) return false;
    bool systemFile = false, other = false;
    do {
        if (rec.Name == u"." || rec.Name == u"..") continue;
        if (isSystemFile(rec.Name, WebSource))
            systemFile = true;
        else
            other = true;
    } while (!other && LongFindNext(rec) == 0);
    LongFindClose(rec);
    return systemFile && !other;
}

}  // namespace

QString tSyncProfileRun::DoRemoveDir(const QString& s, tZQFolderTraverse* Trav, bool isRightSide) {
    QString result = QStringLiteral("ERROR");
    SetLastOSError(0);

    if (tZQFTPFolderTraverse* remote = FindRemoteWalker(Trav)) {
        try {
            QString path = URLPathPart(s);
            while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            const QString name = path.mid(slash + 1).left(kMaxRemoteName);
            if (!remote->dmSyncFTP) throw Exception(QStringLiteral("No connection to the server."));
            remote->dmSyncFTP->FTPChangeDir(remote->WideToFTPCharSet(remote->CompleteFTPPath(parent)));
            remote->dmSyncFTP->FTPRemoveDir(remote->WideToFTPCharSet(name));
            result.clear();
        } catch (const std::exception& E) {
            result = ExceptionMessage(E);
        }
        return result;
    }

    // A folder that is a link now (swapped in since the listing) is not the folder that was
    // emptied: the link stays, whatever its target holds.
    if (const uint32_t kind = LongFileGetAttr(s); kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_REPARSE_POINT))
        return QStringLiteral("Not removing ") + PathForLog(s, false) + QStringLiteral(": it is a symbolic link");
    bool removed = false;
    int64_t lastError = 0;
    {
        // The monitor ignores the removal, until 10 seconds after it.
        TIgnoreActionGuard ignore(TheMonitorThread, RealtimeFolderMode, QStringLiteral("RD"), 10);
        ignore.Add(2, s, isRightSide);
        removed = LongRemoveDir(s);
        if (!removed) {
            const int64_t refusal = GetLastOSError();
            const bool webSource = LeftIsHTTP || RightIsHTTP;
            if (holdsOnlySystemFiles(s, webSource)) {
                for (const QString& name : kSystemFiles) LongDeleteFile(s + u'/' + name);
                if (webSource) LongDeleteFile(s + u'/' + kWebIndexPage);
                removed = LongRemoveDir(s);
            } else {
                SetLastOSError(refusal);
            }
            if (!removed && GetLastOSError() == oserr::AccessDenied) {
                LongFileSetAttr(s, 0);
                removed = LongRemoveDir(s);
            }
        }
        lastError = GetLastOSError();
    }
    SetLastOSError(lastError);
    if (!removed) return LastErrorText(false);

    if (DoMoveDeletedFilesIntoFolder) {
        QString folder, base;
        if (LeftFolderForDeletedFilesOK && IsPathWithin(s, RealLeftPath, false)) {
            folder = UseMoveDeletedFilesIntoFolderL;
            base = RealLeftPath;
        } else if (RightFolderForDeletedFilesOK && IsPathWithin(s, RealRightPath, false)) {
            folder = UseMoveDeletedFilesIntoFolderR;
            base = RealRightPath;
        }
        // A twin that cannot be made is not reported.
        if (!folder.isEmpty())
            MakeSurePathExists(NormalizePath(folder + u'/' + s.mid(base.size()).left(kMaxTwinPart), u' '));
    }
    return QString();
}

bool tSyncProfileRun::RemoveFoldersListAdd(TRemoveFoldersList* TheList, const QString& s, bool Must) {
    if (!TheList || s.trimmed().isEmpty()) return false;
    const auto found = TheList->find(s);
    if (found == TheList->end()) {
        TheList->insert(s, Must);
        return true;
    }
    if (Must) *found = true;
    return false;
}

void tSyncProfileRun::DoRememberCreatedFolders() {
    if (!CreatedFolders) return;
    const auto withSeparator = [](const QString& p) { return p.endsWith(u'/') ? p : p + u'/'; };
    const QString left = withSeparator(RealLeftPath);
    const QString right = withSeparator(RealRightPath);
    for (int i = 0; i < CreatedFolders->Count(); ++i) {
        const QString item = CreatedFolders->Strings(i).trimmed();
        if (item.isEmpty()) continue;
        // The part after the base, beginning with its separator.
        QString relative;
        if (item.startsWith(left))
            relative = item.mid(left.size() - 1).trimmed();
        else if (item.startsWith(right))
            relative = item.mid(right.size() - 1).trimmed();
        else
            continue;
        try {
            DbUpdateForFolderExistence(relative);
        } catch (const std::exception& E) {
            ReportDatabaseException(E);
        }
    }
}

void tSyncProfileRun::UndoFolderChMods() {
    if (FolderChModList) {
        // Every item gets its security back: an abort only ends the progress messages, so that no
        // folder keeps the permissions that were opened for the run.
        bool reporting = true;
        for (size_t i = 0; i < FolderChModList->size(); ++i) {
            auto& [path, security] = (*FolderChModList)[i];
            try {
                if (security) security->WriteToItem(path, security->Parts);
            } catch (...) {
                // One item that cannot be restored does not keep the others from it.
            }
            security.reset();
            if (!reporting) continue;
            if (i % kChModMessageEvery == 0)
                NotifyProcessingFile(QStringLiteral("Processing Folder Permissions"), true, true, true, true, true);
            AntiFreezeMessageProcessor();
            if (DoEnquireAborting(true, true)) reporting = false;
        }
    }
    FolderChModList.reset();
    FolderChModBlackList.reset();
}

void tSyncProfileRun::DoCheckFolderTimesAgain() {
    if (UseZIPPackages && !UseRemoteUnzipService) return;
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    if (progress) {
        progress->Start(QStringLiteral("Adjusting Folder Timestamps..."), FileList ? FileList->size() : 0);
    }
    try {
        int32_t i = 0;
        bool aborted = false;
        while (FileList && i < FileList->size() && !aborted) CheckFolderTimesOfGroup(i, aborted);
    } catch (...) {
        if (progress) progress->Stop();
        throw;
    }
    if (progress) progress->Stop();
}

bool tSyncProfileRun::CheckFolderTimesOfGroup(int32_t& I, bool& Aborted) {
    // Entries listed directly in one folder form a group: same bases, same relative folder.
    const auto sameGroup = [](const TFileListEntry* a, const TFileListEntry* b) {
        return a->GetRelativeFolder() == b->GetRelativeFolder() && a->GetLeftAW() == b->GetLeftAW() &&
               a->GetRightAW() == b->GetRightAW();
    };
    const TFileListEntry* first = (*FileList)[I];
    const int32_t depth = first->Depth;
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    if (progress) progress->Report(I);
    if (progress ? progress->Canceling() : FullAbort != 0) {
        Aborted = true;
        return false;
    }

    bool changed = false;
    while (I < FileList->size() && !Aborted) {
        TFileListEntry* e = (*FileList)[I];
        if (sameGroup(e, first)) {
            if (e->CopyMode == cmMove || (e->DoneCopyMode != cmNot && e->DoneCopyMode != cmUndetermined &&
                                          e->DoneCopyMode != cmAdjustFolderTime))
                changed = true;
            ++I;
            continue;
        }
        if (e->Depth <= depth) break;
        // A deeper entry begins the group of a folder below this one.
        if (!CheckFolderTimesOfGroup(I, Aborted)) continue;
        changed = true;
        const QString folder = e->GetRelativeFolder();
        if (LeftToRight && e->GetLeftExists()) {
            CreateOrMatchFolder(NormalizePath(e->GetLeftAW(), u' ') + folder, NormalizePath(e->GetRightAW(), u' ') + folder,
                                SR->FoldersCreatedR, cmLeftToRight, false, QStringLiteral("CheckFolderTimes L2R"), true, e);
        } else if (RightToLeft && e->GetRightExists()) {
            CreateOrMatchFolder(NormalizePath(e->GetRightAW(), u' ') + folder, NormalizePath(e->GetLeftAW(), u' ') + folder,
                                SR->FoldersCreatedL, cmRightToLeft, false, QStringLiteral("CheckFolderTimes R2L"), false, e);
        }
    }
    return changed;
}
