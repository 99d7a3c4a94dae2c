// Older versions: a file about to be replaced or deleted is kept under a version name, in its own
// folder or in a folder for versions, and the number of versions per file is limited. Locally
// version 1 is the newest ("report.$1$.doc") and MaxVersions the oldest; a remote version takes the
// first free number and carries the file's time in its name. After a copy the surplus versions
// of a right-side file are removed or moved into the versions folder, and a chain of invalid
// incremental versions is removed with the versions it depends on.
#include "run/sync_profile_run.h"

#include "filesystem/file_time_compare.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "foundation/wow64.h"
#include "platform/file_links.h"
#include "platform/os_error.h"
#include "run/entry_action_lines.h"
#include "traversal/ftp_folder_traverse.h"
#include "platform/file_names.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace entryactions;

namespace {

// With AutoResume on, a right name with this ending is a partial transfer to be continued, so
// KeepOnlyAlternateFilesR must not handle it as an old version.
const QString kIncompleteEnding = QStringLiteral(".incomplete");

// A file system refuses a hard link here, so the version is copied instead.
bool linkRefused(int err) {
    // These codes say that linking itself is impossible here, for example EXDEV for a target on
    // another file system or EMLINK for a file with too many links. Other errors, such as an
    // existing target, would not be cured by a copy and are reported as failures.
    return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP;
}

// The version as a second name of the file (a copy where links are refused), leaving the file
// where it is. Never replaces an existing item. Error: 0 or the OS error.
bool keepAsSecondName(const QString& From, const QString& To, bool MayLink, int& Error) {
    // MayLink must be false when the file will later be overwritten in place: a link shares the
    // data with the original, so the version would change along with it.
    if (MayLink) {
        // A failed link leaves its errno, which tells a refusal from a failure.
        if (CreateHardLink(To, From)) {
            SetLastOSError(0);
            Error = 0;
            return true;
        }
        // errno is saved at once, before another call can overwrite it.
        const int err = errno;
        if (!linkRefused(err)) {
            Error = SetLastOSErrorFromErrno(err);
            return false;
        }
    }
    // The flag upholds the rule that an existing item is not replaced, which the link gives by
    // itself.
    if (CopyFileExW64(From, To, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        Error = 0;
        return true;
    }
    Error = GetLastOSError();
    if (Error == oserr::FileExists) Error = oserr::AlreadyExists;
    return false;
}

// A name that is no incremental part (no sequence number among its suffixes).
bool isPlainVersion(const QString& Name) {
    // Demangles just to read the sequence number; zero means the name stands on its own. Parts of
    // an incremental chain are held back from the normal clean-up because other versions may need
    // them.
    DirType entry;
    bool placeholder = false;
    DemangleDirEntry(Name, entry, placeholder, false, true, false);
    return entry.SeqID == 0;
}

// Without a slash lastIndexOf gives -1, so the text is taken from position 0 and comes back whole.
QString lastComponent(const QString& Path) { return Path.mid(Path.lastIndexOf(u'/') + 1); }

bool olderVersionsRenameRemote(tZQFTPFolderTraverse* Walker, const QString& From, const QString& To, TFileTime Time) {
    try {
        // An exception counts as a refused rename, so the loop in MakeOlderVersion goes on with
        // the next number instead of ending the run.
        return Walker->RenameFileEx(From, To, &Time, &Time);
    } catch (...) {
        return false;
    }
}

// Orders the names by the times encoded in them, oldest first.
void sortByEncodedTime(QStringList& Names) {
    QList<QPair<TFileTime, QString>> keyed;
    // Each name is decoded once and sorted with its time as the key, instead of being decoded
    // again in each comparison. Names with equal times keep their order, since the sort is stable.
    for (const QString& name : Names) {
        TFileTime time = 0;
        DemangleNameWithTime(name, time, false, false, true);
        keyed.append({time, name});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Names.clear();
    for (const auto& k : keyed) Names.append(k.second);
}

// A file that gets versions: on a remote side its path and base are the path parts of their URLs
// (a base of "/" is none).
struct TVersionedFile {
    QString Path, Base, Folder, Name, Extension;
};

TVersionedFile splitVersionedFile(const QString& Path, const QString& BasePath, bool Remote) {
    TVersionedFile f{Path, BasePath, {}, {}, {}};
    if (Remote) {
        f.Path = URLPathPart(Path);
        f.Base = URLPathPart(BasePath);
        // VersionsFolderOf cuts Base.size() characters off the folder. Base "/data" turns
        // "/data/docs" into "/docs"; base "/" would turn "/docs" into "docs", while an empty base
        // keeps the leading slash.
        if (f.Base == u"/") f.Base.clear();
    }
    SplitFileName(f.Path, f.Folder, f.Name, f.Extension);
    return f;
}

// Whether the right side can hold other versions of Rec's file beside TheActualFileNameAtDest
// that KeepOnlyAlternateFilesR would look at.
bool mayHaveAlternateFilesR(const tSyncProfileRun& R, PFileListEntry Rec, const QString& TheActualFileNameAtDest) {
    // Shared by CleanupOlderVersionsFor, which wants to avoid joining paths in vain, and
    // KeepOnlyAlternateFilesR, which does the work. A new reason for alternate names has to be
    // added here, or both will skip the file. Without compression, encryption, time stamps or
    // mangled names found, a file has no second name on the right.
    if (TheActualFileNameAtDest.isEmpty() || R.TestIntegrityMode != 0 || !Rec || !Rec->GetHasRightData()) return false;
    return R.FoundAnyMangledFilenames || R.CompressIndividuallyR || R.StoreTimestampInFileNameR ||
           R.EncryptionLevel > 0;
}

}  // namespace

bool tSyncProfileRun::HandleMultipleVersions(const QString& Dest, const QString& DestBasePath, int32_t& FolderCounter,
                                             int32_t& RenameCounter, tZQFolderTraverse* Walker, TFileTime DestDate,
                                             bool CompletelyCheck, bool isRight, PFileListEntry Entry,
                                             bool MayAddAlternate) {
    // The last argument leaves the file at its path, so the destination exists until the copier
    // replaces it.
    return MakeOlderVersion(Dest, DestBasePath, FolderCounter, RenameCounter, Walker, DestDate, CompletelyCheck,
                            isRight, Entry, MayAddAlternate, true);
}

// With RealVersionsFolder "old", base "/b" and folder "/b/x/y", OlderTree gives "/b/old/x/y",
// OlderSubfolder "/b/x/y/old" and neither of them "/b/old". An absolute "/v" gives "/v/x/y" for
// the tree and "/v" otherwise. OlderTree wins if both options are set.
QString tSyncProfileRun::VersionsFolderOf(const QString& Folder, const QString& Base) const {
    const bool absolute = IsAbsolutePath(RealVersionsFolder);
    if (OlderTree) {
        // A folder outside the base has no part to repeat below the versions folder, so its
        // versions go to the top of it.
        const QString below = IsPathWithin(Folder, Base, false) ? Folder.mid(Base.size()) : QString();
        return JoinPath(absolute ? RealVersionsFolder : JoinPath(Base, RealVersionsFolder), below);
    }
    if (OlderSubfolder)
        return absolute ? NormalizePath(RealVersionsFolder, u'/') : JoinPath(Folder, RealVersionsFolder);
    return absolute ? NormalizePath(RealVersionsFolder, u'/') : JoinPath(Base, RealVersionsFolder);
}

// Returns true when a version was made. A remote file is renamed to the first number that works;
// locally the existing versions move up by one and the file becomes version 1. The path helpers
// below serve both cases, so a change to the naming has to suit both.
bool tSyncProfileRun::MakeOlderVersion(const QString& Path, const QString& BasePath, int32_t& FolderCounter,
                                       int32_t& RenameCounter, tZQFolderTraverse* Trav, TFileTime FileDate,
                                       bool CompletelyCheckExistingFiles, bool isRight, PFileListEntry Rec,
                                       bool AddToAlternatesIfExists, bool KeepFileInPlace) {
    tZQFTPFolderTraverse* walker = FindRemoteWalker(Trav);
    const bool remote = walker != nullptr;
    const TVersionedFile file = splitVersionedFile(Path, BasePath, remote);
    const QString &path = file.Path, &base = file.Base, &folder = file.Folder, &name = file.Name,
                  &extension = file.Extension;

    // True where the folder depends on the file's own folder; such a folder is made right here.
    // The single folder shared by a whole side is made later, once it is known that there is a
    // file to keep.
    const bool ownFolder = MultipleVersions && UseVersionsFolder && (OlderTree || OlderSubfolder);
    const QString versionsFolder = ownFolder ? VersionsFolderOf(folder, base) : QString();
    if (ownFolder) {
        if (remote)
            walker->FTPMakeSurePathExists(versionsFolder, FolderCounter, false, true);
        else
            SyncMakeSurePathExists(versionsFolder, FolderCounter, isRight, true);
    }

    const bool relativePlainFolder = UseVersionsFolder && !ownFolder && !IsAbsolutePath(RealVersionsFolder);
    // Remote version 1 of report.doc is still "report.doc" and version 2 "report-2.doc", because
    // the time added by withTime tells them apart from the current file.
    const auto leafOf = [&](int n) {
        if (!remote) return name + QStringLiteral(".$") + QString::number(n) + u'$' + extension;
        return name + (n == 1 ? QString() : u'-' + QString::number(n)) + extension;
    };
    const auto withTime = [&](QString p) {
        if (remote) EncodeTimestampIntoName(p, FileDate, u'/', MangleUTC);
        return p;
    };
    // The physical path of version n.
    const auto versionPath = [&](int n) {
        // The folder is worked out for each call, and the time is added last, to the complete
        // path.
        QString p;
        if (!UseVersionsFolder)
            p = JoinPath(folder, leafOf(n));
        else if (ownFolder)
            p = JoinPath(versionsFolder, leafOf(n));
        else
            p = JoinPath(VersionsFolderOf(folder, base), leafOf(n));
        return withTime(p);
    };
    // The name of version n in the entry's alternates: relative to the entry's folder where the
    // version lies in it or in a folder named relative to it.
    const auto storedForm = [&](int n) {
        // Relative names look like "old/report-2.doc". KeepOnlyAlternateFilesR recognises a
        // version that already lies in a folder by the slash, so a form without one would make it
        // look for the file beside the current one.
        if ((ownFolder && OlderSubfolder) || relativePlainFolder)
            return withTime(NormalizePath(RealVersionsFolder + u'/' + leafOf(n), u'/'));
        if (!UseVersionsFolder) return lastComponent(versionPath(n));
        return versionPath(n);
    };

    bool made = false;
    if (remote) {
        int32_t folders = 0;
        walker->FTPMakeSurePathExists(URLFolderPart(versionPath(1)), folders, false, false);
        FolderCounter += folders;
        bool exists = false;
        try {
            // If the server cannot answer, the file is taken as missing: no version is made and
            // the method returns false.
            exists = walker->FileExists(path, false, 0);
        } catch (...) {
            exists = false;
        }
        if (walker->FTPCanRename() && exists) {
            // Each failed rename, whatever its cause, moves on to the next number. With
            // MaxVersions = 3 there are at most three tries, after which the file stays where it
            // is and made stays false.
            for (int n = 1; n <= MaxVersions && !made; ++n) {
                if (!olderVersionsRenameRemote(walker, path, versionPath(n), FileDate)) continue;
                made = true;
                if (AddToAlternatesIfExists && Rec) {
                    QStringList* alternates = Rec->GetAlternates();
                    if (!alternates) {
                        alternates = new QStringList;
                        Rec->SetAlternates(alternates);
                    }
                    alternates->append(storedForm(n));
                }
                RunLogLine(QStringLiteral("MOVE ") + LogPath(Path) + QStringLiteral("\r\n    ") +
                           QStringLiteral(" -> ") + LogPath(storedForm(n)));
            }
        }
    } else if (!SyncFileExists(Path, !isRight)) {
        // Nothing to keep: the versions there are keep their numbers.
        SetLastOSError(oserr::FileNotFound);
    } else {
        // A versions folder named once for the whole side is made here too.
        if (UseVersionsFolder && !ownFolder)
            SyncMakeSurePathExists(ExtractFilePathEx(versionPath(1)), FolderCounter, isRight, true);
        // The last slot is emptied first, since the shift below would otherwise run into it. With
        // MaxVersions = 1 this is also the slot that the new version takes.
        const QString oldest = versionPath(MaxVersions);
        if (SyncFileExists(oldest, !isRight)) {
            int32_t deleted = 0;
            bool existed = false;
            FileDelete(oldest, BasePath, FolderCounter, RenameCounter, deleted, false, false, RecycleDeletedFiles, true,
                       FileDate, isRight, false, false, 0, existed, Trav);
        }
        // Runs from the top down so that each target is already free: with MaxVersions = 3,
        // version 2 becomes 3 and then 1 becomes 2. The other direction would push version 1
        // through all the numbers. Results are ignored because a gap in the numbering makes a move
        // fail without harm.
        for (int n = MaxVersions; n >= 2; --n) {
            int error = 0;
            MoveFileLongRetryRO(versionPath(n - 1), versionPath(n), false, error);
        }
        // The shift has left this name free, which keepAsSecondName needs, as it refuses an
        // existing target.
        const QString first = versionPath(1);
        int error = 0;
        // A destination about to be replaced stays in place; the copier's rename then replaces it
        // in one step, so its path never stands empty. An existing destination that the copier
        // overwrites in place must not share its data with the version: copied then.
        made = KeepFileInPlace ? keepAsSecondName(Path, first, !CreateNewByOpeningExisting, error)
                               : MoveFileLongRetryRO(Path, first, false, error);
        if (made)
            RunLogLine(QStringLiteral("MOVE ") + LogPath(Path) + QStringLiteral("\r\n    ") + QStringLiteral(" -> ") +
                       LogPath(first));
        else
            RunLogLine(QStringLiteral("MOVE ERROR ") + QString::number(error) + QStringLiteral(", ") +
                       SysErrorMessageText(true, error) + QStringLiteral(", ") + LogPath(Path) +
                       QStringLiteral(" -> ") + LogPath(first));
    }
    // Counts the new version alone, not the shifted ones.
    if (made) ++RenameCounter;

    // Writes a log line and deletes nothing; the number of local versions was already limited by
    // the slots above.
    if (UseVersionsFolder && !remote && CompletelyCheckExistingFiles && OpenRunLog()) {
        const QString plain = DemangleName(name + extension, false, true, RemoveParenthesizedVersions && isRight);
        RunLogLine(QStringLiteral("In V5, we would now make sure that only ") + QString::number(MaxVersions) +
                   QStringLiteral(" of ") + LogPath(VersionsFolderOf(folder, base)) + u'/' +
                   WideChangeFileExt(plain, QStringLiteral(".*")) +
                   QStringLiteral(" exist - but what about zip parts? These are not counted right."));
    }
    return made;
}

// Has a side effect besides the calculation: a tree or subfolder for versions is created, and new
// folders are added to the results. A versions folder shared by the whole side is returned without
// being made. Without such folders the answer is the file's own folder.
QString tSyncProfileRun::CalcOlderVersionsFolder(const QString& Path, const QString& BasePath,
                                                 tZQFolderTraverse* Trav) {
    tZQFTPFolderTraverse* walker = FindRemoteWalker(Trav);
    const TVersionedFile file = splitVersionedFile(Path, BasePath, walker != nullptr);
    const QString &base = file.Base, &folder = file.Folder;
    if (!MultipleVersions || !UseVersionsFolder) return folder;
    const QString result = VersionsFolderOf(folder, base);
    if (OlderTree || OlderSubfolder) {
        // Counted locally first, because SR can be null and is to be changed under its
        // TResultsChanging guard.
        int32_t folders = 0;
        if (walker)
            walker->FTPMakeSurePathExists(result, folders, false, false);
        else
            SyncMakeSurePathExists(result, folders, true, true);
        if (SR) {
            const TResultsChanging changing(*SR);
            SR->FoldersCreatedR += folders;
        }
    }
    return result;
}

// With a versions folder the clean-up takes two calls: the first moves versions out of the file's
// folder, the second limits how many remain. Otherwise one call does it all with an empty folder
// name, which tells KeepOnlyAlternateFilesR to delete instead of moving.
void tSyncProfileRun::CleanupOlderVersionsFor(PFileListEntry Rec, const QString& TheActualFileNameAtDest) {
    const bool versionsFolder = MultipleVersions && UseVersionsFolder && !StoreTimestampInFileNameR;
    // Without a folder for older versions to prepare, a file that can have no older versions
    // beside it needs no paths joined: the clean-up would find nothing to do.
    if (!versionsFolder && !mayHaveAlternateFilesR(*this, Rec, TheActualFileNameAtDest)) return;
    const QString rightBase = Rec->GetRightAW();
    // On a flat right side all files lie directly in the base, so the entry's relative folder must
    // not be added.
    const QString rightFolder =
        FlatRightSide ? NormalizePath(rightBase, u'/') : JoinPath(rightBase, Rec->GetRelativeFolder());
    if (versionsFolder) {
        const QString versions =
            CalcOlderVersionsFolder(JoinPath(rightFolder, Rec->GetRightName()), rightBase, RightTraverser.get());
        // An Amount of -1 makes the surplus equal to the whole list: 4 - (-1) - 1 = 4. Versions
        // that already lie in a folder are passed over by this call, so that it does not delete
        // what was moved earlier.
        KeepOnlyAlternateFilesR(-1, false, Rec, rightFolder, TheActualFileNameAtDest, versions, CleaningUpLogged);
        // The limit needs a list to count in; an entry without one is finished after the first
        // call.
        if (Rec->GetAlternates())
            KeepOnlyAlternateFilesR(MaxVersions, false, Rec, rightFolder, TheActualFileNameAtDest, versions,
                                    CleaningUpLogged);
        return;
    }
    // Without multiple versions the Amount is 0, so no plain version stays beside the current
    // file.
    KeepOnlyAlternateFilesR(MultipleVersions ? MaxVersions : 0, false, Rec, rightFolder, TheActualFileNameAtDest,
                            QString(), CleaningUpLogged);
}

bool tSyncProfileRun::MoveIntoLocalVersionsFolder(const QString& RightFolder, const QString& Item,
                                                  const QString& VersionsFolder) {
    int32_t folders = 0;
    SyncMakeSurePathExists(VersionsFolder, folders, true, true);
    if (SR) {
        const TResultsChanging changing(*SR);
        SR->FoldersCreatedR += folders;
    }
    // A version of the same name in the folder is replaced, and the folder may lie on another
    // volume, where a move has to copy.
    const uint32_t flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
    const bool moved = MoveFileExW64(JoinPath(RightFolder, Item), JoinPath(VersionsFolder, Item), flags);
    // The companion file with the resource fork follows its file. Its result is ignored, since
    // many files have none; the return value speaks for the main file.
    if (SplitResourceForks)
        MoveFileExW64(JoinPath(RightFolder, AppleDoublePrefix + Item),
                      JoinPath(VersionsFolder, AppleDoublePrefix + Item), flags);
    return moved;
}

// Amount is the number of versions to keep beside the current file; zero or less keeps none.
// Surplus versions go into OlderVersionsFolder if one is given and are deleted otherwise or when
// the move fails. The entry's list of alternates is updated along the way, so that it matches what
// was moved or removed.
void tSyncProfileRun::KeepOnlyAlternateFilesR(int32_t Amount, bool IsDeleteAction, PFileListEntry Rec,
                                              const QString& ThisRightSubPath, const QString& TheActualFileNameAtDest,
                                              const QString& OlderVersionsFolder, bool& CleaningUpLogged) {
    if (!mayHaveAlternateFilesR(*this, Rec, TheActualFileNameAtDest)) return;
    // When AlternatesExist() holds, just a deletion that keeps nothing goes on from here.
    if (Rec->AlternatesExist() && !(Amount <= 0 && IsDeleteAction)) return;
    TimingLine(ClockText() + QStringLiteral(" KeepOnlyAlternateFilesR for ") + LogPath(TheActualFileNameAtDest));
    const QString actual = lastComponent(TheActualFileNameAtDest);
    const QString rightBase = Rec->GetRightAW();
    const bool remoteRight = IsRemotePath(rightBase);
    const bool localVersionsFolder = MultipleVersions && UseVersionsFolder && !remoteRight;
    const QString localVersions = localVersionsFolder ? VersionsFolderOf(ThisRightSubPath, rightBase) : QString();
    int32_t folders = 0, renamed = 0;
    tSyncResults* results = SR.get();
    // Without results the references point at local counters, so the helpers below can count
    // without testing for null.
    int32_t& folderCounter = results ? results->FoldersCreatedR : folders;
    int32_t& renameCounter = results ? results->FilesRenamedR : renamed;

    // Into the folder for older versions; on a remote side the name takes the file's time.
    QString movedAs;
    // Leaves the name used in movedAs, which the loop below needs for the list entry after a
    // successful move.
    const auto moveIntoFolder = [&](const QString& item) {
        movedAs = item;
        if (remoteRight) EncodeTimestampIntoName(movedAs, Rec->RightTime, u'/', MangleUTC);
        return FileMove(QStringLiteral("R"), item, JoinPath(ThisRightSubPath, item),
                        JoinPath(OlderVersionsFolder, movedAs), ThisRightSubPath, OlderVersionsFolder, item, movedAs,
                        folderCounter, RightTraverser.get(), Rec->RightTime, true, Rec->LastPartNum, false, false) == 0;
    };
    // Deleted, into the trash only where the profile wants older versions recycled.
    const auto deleteVersion = [&](const QString& item, bool recycle, bool forOverwrite) {
        int32_t deleted = 0;
        bool existed = false;
        // DeleteOlderVersionsPermanently overrules the recycling asked for by the caller.
        return FileDelete(JoinPath(ThisRightSubPath, item), rightBase, folderCounter, renameCounter, deleted, false,
                          true, recycle && !DeleteOlderVersionsPermanently, forOverwrite, Rec->RightTime, true, false,
                          false, 0, existed, RightTraverser.get()) == 0;
    };

    bool movedLocally = false;
    QStringList* list = Rec->GetAlternates();
    if (!list) {
        const QString right = Rec->GetRightName();
        const bool incomplete = AutoResume && right.endsWith(kIncompleteEnding, Qt::CaseInsensitive);
        // Without a list, the single candidate is the name found on the right. If it differs from
        // the name just written, it is an older form of the file, unless it is an incremental part
        // or an incomplete transfer.
        if (right != actual && isPlainVersion(right) && !incomplete) {
            if (Amount <= 0) {
                if (OlderVersionsFolder.isEmpty() || !moveIntoFolder(right))
                    deleteVersion(right, IsDeleteAction ? RecycleDeletedFiles : RecycleOverwrittenFiles,
                                  DeleteOlderVersionsPermanently || !IsDeleteAction);
            } else if (localVersionsFolder) {
                movedLocally = MoveIntoLocalVersionsFolder(ThisRightSubPath, right, localVersions);
            } else if (CacheDestination) {
                // The old name is remembered in the entry, so that the kept destination data still
                // knows about the second file.
                Rec->SetAlternates(new QStringList{right});
            }
        }
    } else {
        QStringList& l = *list;
        // The calculation below takes one off for the current file, so it has to be in the list.
        if (!l.contains(actual)) l.append(actual);
        // Five names with the current one among them and an Amount of 3 give 5 - 3 - 1 = 1 version
        // to remove.
        int32_t toRemove = int32_t(l.size()) - Amount - 1;
        qsizetype i = 0;
        if (toRemove <= 0) {
            if (OpenRunLog() && !AbbreviatedLog)
                RunLogLine(QStringLiteral("   (") + QString::number(l.size()) +
                           QStringLiteral(" older versions present for ") + actual + u')');
        } else {
            // The loop removes from the front, so the oldest must stand there. Names with this
            // ending do not show their age by alphabetical order and are sorted by the time they
            // carry; other lists are taken in the order they have.
            if (l.join(u',').contains(QStringLiteral(".zip.d"))) sortByEncodedTime(l);
            int32_t deletedCount = 0;
            while (i < l.size() && toRemove > 0) {
                MightProcessMessages();
                if (DoEnquireAborting(false, true)) {
                    // An abort leaves the list in name order, as the normal end does, and skips
                    // the moving and pruning below.
                    l.sort();
                    return;
                }
                const QString item = l[i];
                // Passed-over names do not lower toRemove, so the loop looks for another version
                // in their place. Incremental parts go when the file itself is being deleted.
                if (item == actual || !(IsDeleteAction || isPlainVersion(item))) {
                    ++i;
                    continue;
                }
                const bool inFolder = item.contains(u'/');
                // A version in a folder of its own is left alone by the call that only moves.
                if (!OlderVersionsFolder.isEmpty() && inFolder && Amount < 0) {
                    ++i;
                    continue;
                }
                // The flag belongs to the caller and outlives this call, so the heading is written
                // once and not for each file.
                if (!CleaningUpLogged) {
                    CleaningUpLogged = true;
                    RunLogLine(QStringLiteral("Cleaning up older versions for ") +
                               LogPath(JoinPath(ThisRightSubPath, actual)));
                    NotifyProcessingFile(QStringLiteral("Cleaning up older versions for ") + actual, false, false,
                                         false, false, false);
                }
                bool moved = false;
                if (!OlderVersionsFolder.isEmpty() && !inFolder) {
                    moved = moveIntoFolder(item);
                    // The new name contains a slash, so the second call from
                    // CleanupOlderVersionsFor sees that this version is already in the folder.
                    if (moved) l[i] = RealVersionsFolder + u'/' + movedAs;
                }
                if (!moved) {
                    if (deleteVersion(item, RecycleOverwrittenFiles, DeleteOlderVersionsPermanently)) {
                        ++deletedCount;
                        if (results) {
                            const TResultsChanging changing(*results);
                            ++results->OlderVersionsDeletedR;
                        }
                    }
                    // The next name slides into position i, which is why i moves on in the other
                    // branch alone.
                    l.removeAt(i);
                } else {
                    ++i;
                }
                // A move counts like a deletion here, since both take a version away from the
                // current file's folder.
                --toRemove;
            }
            // The total is rebuilt from what is left: of five names one was deleted, so 4 - 1 + 1
            // gives "deleted 1 of 4", with the current file left out.
            if (OpenRunLog() && !AbbreviatedLog && deletedCount > 0)
                RunLogLine(QStringLiteral("   (deleted ") + QString::number(deletedCount) + QStringLiteral(" of ") +
                           QString::number(l.size() - 1 + deletedCount) + QStringLiteral(" older versions for ") +
                           actual + u')');
        }
        // The versions that may stay still have to leave the file's folder. The walk goes on from
        // i, because the names before it were moved already or are not to be moved by this loop
        // either.
        if (localVersionsFolder) {
            while (i < l.size()) {
                const QString item = l[i];
                if (item != actual && !item.contains(u'/') && (IsDeleteAction || isPlainVersion(item)) &&
                    MoveIntoLocalVersionsFolder(ThisRightSubPath, item, localVersions)) {
                    movedLocally = true;
                    l.removeAt(i);
                } else {
                    ++i;
                }
            }
        }
    }

    // Versions moved here left the entry's list, so the limit is now applied to the folder's
    // contents by a name pattern: for report.doc it is "report*", which also covers names with
    // suffixes before the extension.
    if (movedLocally) {
        QString folder, name, extension;
        SplitFileName(JoinPath(ThisRightSubPath, Rec->GetName()), folder, name, extension);
        const QString pattern = JoinPath(localVersions, name + u'*');
        RunLogLine(QStringLiteral("In V5, we would now make sure that only ") + QString::number(MaxVersions) +
                   QStringLiteral(" of ") + LogPath(pattern) +
                   QStringLiteral(" exist - but what about zip parts? These are not counted right."));
        PruneOldVersions(Amount, pattern, QString(), Rec->GetName(), 0);
    }
    // Fetched again, because the list may have been created above. Name order is restored here
    // after a sort by time.
    if (QStringList* l = Rec->GetAlternates()) l->sort();
}

// Deletes LastFile and then follows the chain to the version each part depends on. Returns true
// when the start of the chain was reached, false when a link could not be found or there is no
// list to search. Where is the folder of the versions below the right path.
bool tSyncProfileRun::DeleteInvalidFiles(PFileListEntry, const QString& LastFile, const QString& Where,
                                         QStringList* AllFiles) {
    const bool remote = IsRemotePath(ThisRightPath);
    const auto deleteName = [&](const QString& name) {
        // The name leaves the list before the file is deleted. Since each next name must come from
        // the list, it shrinks with every turn and the loop ends even if names refer to each other
        // in a circle.
        if (AllFiles) AllFiles->removeAll(name);
        const QString file = NormalizePath(ThisRightPath + u'/' + Where + u'/' + name, u'/');
        if (!remote) {
            LongDeleteFile(file);
            return;
        }
        tZQFTPFolderTraverse* walker = FindRemoteWalker(RightTraverser.get());
        bool existed = false;
        try {
            if (walker) walker->DeleteFile(file, existed);
        } catch (...) {
            // The version stays; the next run finds it invalid again.
        }
    };
    QString current = LastFile;
    for (;;) {
        DirType entry;
        bool placeholder = false;
        DemangleDirEntry(current, entry, placeholder, false, true, false);
        // No sequence, or no number it depends on, marks the start of a chain. Such a full version
        // is still useful by itself and stays, unless it is the invalid file that was asked for.
        if (entry.SeqID == 0 || entry.DependsOnSeqNum < 0) {
            // Kind 255 marks a version that stands for nothing without its successors.
            if (current == LastFile || uint8_t(entry.Kind) == 255) deleteName(current);
            return true;
        }
        deleteName(current);
        if (!AllFiles) return false;
        // A version with SeqID 12 that depends on number 3 looks for ".i12.n3." in the other
        // names.
        const QString tag = QStringLiteral(".i") + QString::number(entry.SeqID) + QStringLiteral(".n") +
                            QString::number(entry.DependsOnSeqNum) + u'.';
        QString next;
        for (const QString& candidate : *AllFiles) {
            // The text search is a cheap filter; the decoded numbers then confirm the match,
            // because a file's own name could contain the same characters.
            if (!candidate.contains(tag, Qt::CaseInsensitive)) continue;
            DirType other;
            DemangleDirEntry(candidate, other, placeholder, false, true, false);
            if (other.SeqID == entry.SeqID && int64_t(other.SeqNum) == entry.DependsOnSeqNum) {
                next = candidate;
                break;
            }
        }
        // When no name matches, the database may know the file it depends on. The lock covers just
        // the query, and the answer counts only if that name is still in the list.
        if (next.isEmpty() && Database) {
            QString recorded;
            {
                const TDBLock lock(*Database, QStringLiteral("DeleteInvalidFiles"));
                recorded = Database->GetDependsOnPathName(Database->RightVolIdx, current);
            }
            if (!recorded.isEmpty() && AllFiles->contains(recorded)) next = recorded;
        }
        if (next.isEmpty()) return false;
        current = next;
    }
}

// Removes versions dated UpTo or later. Through DeleteInvalidFiles this also takes incremental
// parts older than UpTo if a removed version was built on them.
bool tSyncProfileRun::DeleteLatestFilesAndDependencies(PFileListEntry Rec, const QString& Where, TFileTime UpTo) {
    QStringList* alternates = Rec->GetAlternates();
    if (!alternates) return true;
    qsizetype i = 0;
    while (i < alternates->size()) {
        // A copy is needed: DeleteInvalidFiles changes the list while it still uses this name.
        const QString name = alternates->at(i);
        TFileTime time = 0;
        DemangleNameWithTime(name, time, false, false, true);
        if (CompareFileTimes(time, UpTo, true) < 0) {
            ++i;
            continue;
        }
        // Its first step takes the given name out of the list in each case, so starting again from
        // the front cannot go on forever.
        DeleteInvalidFiles(Rec, name, Where, alternates);
        // The list changed under the walk: it starts again from the first name.
        i = 0;
    }
    return true;
}

// Adds flags and clears none, so an entry that already carries flags keeps them.
void tSyncProfileRun::SetRightManglingFlagsFromProfileOptions(TFileListEntry& Rec) {
    if (CompressIndividuallyR) Rec.Flags |= EncPackage;
    if (EncryptionLevel == 1 || EncryptionLevel == 2) {
        // The level goes into the bits from 8 up: level 1 sets 0x100, level 2 sets 0x200. Other
        // levels leave the encryption bits alone.
        Rec.Flags |= uint32_t(EncryptionLevel) << 8;
        if (!CompressIndividuallyR) Rec.Flags |= EncSizeBeforeCrypt;
    }
    if (StoreTimestampInFileNameR) Rec.Flags |= EncTimestamp;
}
