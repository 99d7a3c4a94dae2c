// The listing of one folder of one side: FindThemFiles and ScanVersionsFolder.
#include "platform/file_names.h"
#include "prep/cache_traverse.h"
#include "prep/folder_selection_levels.h"
#include "prep/kept_bits_reading.h"
#include "prep/sync_profile_prep.h"

#include "filesystem/list_order.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/name_encoding.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/reparse_points.h"
#include "foundation/cancellable_sort.h"
#include "foundation/checkpoint_log.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/string_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "profile/app_state.h"
#include "profile/sync_selection.h"
#include "remote/upload_working_names.h"
#include "prep/failure_line.h"
#include "traversal/final_refusals.h"

#include <QSet>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <typeinfo>
#include <vector>

namespace {

// FindThemFiles compares its Where argument with this path. A level of that name which cannot be
// read is still skipped, but it is not entered in FailedPaths and FailedWheres.
const QString kSystemVolumeInformation = QStringLiteral("/System Volume Information");

// OtherName is filled once Name no longer matches the name in the folder, for instance after
// decoding. Paths for deleting and the lists of alternates have to use this name, because Name may
// then exist nowhere on the side.
QString storedName(const DirType& d) { return d.OtherName.isEmpty() ? d.Name : d.OtherName; }

bool isFolder(const DirType& d) { return (d.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0; }

void folderListingRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(line)));
}

// An 8.3 short name ("PROGRA~1.TXT") gets a leading U+0001 and NameMarker, so that it never meets
// the long name it stands for.
void markShortName(DirType& d) {
    const QString& n = d.Name;
    // The limits are those of an 8.3 name: 8 + 1 + 3 = 12 characters at most. A name that already
    // starts with U+0001 or carries NameMarker is left as it is, so a second call adds no second
    // mark.
    if (n.size() < 2 || n.size() > 12 || n.startsWith(QChar(1)) || isFolder(d) || (d.EncFlags & NameMarker)) return;
    const qsizetype tilde = n.indexOf(u'~');
    const qsizetype dot = n.indexOf(u'.');
    if (tilde < 0 || dot < 0) return;
    // 1-based: the point at position 9 or earlier and at least two after the tilde.
    if (dot + 1 > 9 || dot < tilde + 2) return;
    // For "PROGRA~1.TXT" the tilde is at index 6 and the point at index 8, so the checks 9 <= 9
    // and 8 >= 6 + 2 both hold. QChar::isDigit also accepts digits of other scripts, hence the
    // extra bound of 127.
    if (tilde + 1 >= n.size() || !n[tilde + 1].isDigit() || n[tilde + 1].unicode() > 127) return;
    d.Name.prepend(QChar(1));
    d.EncFlags |= NameMarker;
}

// Compares instead of subtracting, so two distant 64-bit values cannot overflow or lose their sign
// when narrowed to int.
int sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The folder lies in the link's target: the link points at its own folder or above it.
bool folderInsideTarget(const QString& folder, const QString& target) {
    if (target.isEmpty()) return false;
    const QString absolute =
        target.startsWith(u'/') ? target : NormalizePath(CombinePath(folder, target, u'/'), u'/');
    // A relative target counts from the folder that holds the link: in "/a/b" the target ".."
    // becomes "/a", and the link is reported as leading into its own folder.
    QString t = absolute;
    while (t.size() > 1 && t.endsWith(u'/')) t.chop(1);
    // The added slash keeps siblings apart: the target "/a/b" contains "/a/b/c" but not "/a/bc".
    // The root is tested by itself, since "/" plus a slash would match no path.
    return folder == t || t == QLatin1String("/") || folder.startsWith(t + u'/');
}

// A decoded name the item can go by: one name of this folder, never a way to another folder.
bool usableDecodedName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

// A listed item that is neither file, folder nor link: what it is, for the log.
QString specialKindOf(const QString& path) {
    // The item can disappear between the listing and this query, so a failed query still gives a
    // text the log line can use.
    uint32_t type = 0;
    if (!fileapi::GetItemType(path, type)) return QStringLiteral("special file");
    switch (type) {
    case S_IFIFO: return QStringLiteral("named pipe");
    case S_IFSOCK: return QStringLiteral("socket");
    case S_IFCHR: return QStringLiteral("character device");
    case S_IFBLK: return QStringLiteral("block device");
    default: return QStringLiteral("special file");
    }
}

// Adapts the typed comparison to the untyped list of the sort. The merge pass after the sort looks
// only at neighbours, so it finds files of one name only where this order puts them side by side.
int compareDirItems(void* a, void* b) {
    return CompareDirTypesByName(static_cast<const DirType*>(a), static_cast<const DirType*>(b));
}

}  // namespace

// Folds two files of one name into K. A positive c keeps K's data, a negative c moves N's data
// into K, and a final tie keeps K. Unless a rule for package parts returns early, K.Attached ends
// up with the stored names of both. N may be altered on the way but is never freed here; the
// caller reuses or deletes it.
void tSyncProfilePrep::MergeItemsOfOneName(DirType& K, DirType& N) {
    int c = CompareFileTimes(K.Time, N.Time, true);
    if (c == 0) {
        // At equal times the sequence decides: within one SeqNum the higher SeqID wins. Across
        // different ones the higher Kind wins, and then the lower DependsOnSeqNum, which is why
        // the operands of that last comparison are swapped.
        if (K.SeqNum == N.SeqNum) {
            c = sign(K.SeqID, N.SeqID);
        } else {
            c = sign(K.Kind, N.Kind);
            if (c == 0) c = sign(N.DependsOnSeqNum, K.DependsOnSeqNum);
        }
    }
    // Parts of one split package: the part numbers tell how far the package goes.
    if (c == 0 && K.Size == N.Size) {
        // PartNum 0 marks the item that stands for the whole package. If K has PartNum 0 and
        // LastPartNum 1 and N is part 2, K only raises LastPartNum to 2. In the mirrored case
        // below, N becomes the survivor and K takes over its fields.
        if (K.PartNum == 0 && N.PartNum > K.LastPartNum) {
            K.LastPartNum = N.PartNum;
            return;
        }
        if (N.PartNum == 0 && K.PartNum > N.LastPartNum) {
            N.LastPartNum = K.PartNum;
            // K's list is taken out before Assign, so that it is neither freed nor overwritten.
            // Whatever list K holds afterwards is deleted before the old one is put back.
            QStringList* alternates = K.Attached;
            K.Attached = nullptr;
            K.Assign(N);
            delete K.Attached;
            K.Attached = alternates;
            return;
        }
        // Two parts without the item of PartNum 0 stay a part, with the higher number kept. If
        // that item turns up later, it takes the number over as its LastPartNum; if not, the pass
        // after the sort removes the entry.
        if (K.PartNum != 0 && N.PartNum != 0) {
            if (N.PartNum > K.PartNum) K.PartNum = N.PartNum;
            return;
        }
    }
    if (c > 0 && K.Size == N.Size && K.PartNum != 0) return;
    // N did not fit K as a further part, so it competes as a package of its own: its number moves
    // to LastPartNum and PartNum becomes 0. The package's name goes into the field that holds N's
    // stored name, so storedName returns it below.
    if (N.PartNum != 0) {
        N.LastPartNum = N.PartNum;
        N.PartNum = 0;
        try {
            const QString package = ZipPartInfo(storedName(N), 0);
            if (N.OtherName.isEmpty()) N.Name = package; else N.OtherName = package;
        } catch (const std::exception&) {
            // Not a package name after all: the stored name stays.
        }
    }
    // A time decoded from the name replaced the item's own; those decide a tie.
    const bool ownTimes = (K.EncFlags & EncTimestamp) && (N.EncFlags & EncTimestamp) && K.EncodedSize != 0 &&
                          N.EncodedSize != 0;
    // EncodedSize is compared as a file time here, and only if both items have EncTimestamp and a
    // value other than 0. If either value is missing, the tie stays for the next rule.
    if (c == 0 && ownTimes) c = CompareFileTimes(K.EncodedSize, N.EncodedSize, true);
    // Equal times with different sizes: the item that matches the left file wins, otherwise the
    // larger one. With a left size of 500, K at 700 and N at 500, N wins although it is smaller. A
    // negative left size means there is nothing to compare with, and then K wins.
    if (c == 0 && K.Size != N.Size) {
        const int64_t leftSize =
            LeftTraverser
                ? LeftTraverser->FileSize(CombinePath(CombinePath(ThisLeftPath, FListingWhere, u'/'), K.Name, u'/'), 1)
                : -1;
        if (leftSize >= 0 && K.Size == leftSize)
            c = 1;
        else if (leftSize >= 0 && N.Size == leftSize)
            c = -1;
        else
            c = sign(K.Size, N.Size);
    }
    // The target date overrules what was decided so far. With a target of 10 May, a file of 8 May
    // beats one of 12 May, and of two files from 12 and 14 May the earlier wins. If both lie at or
    // before the target, c stays, so the newer one wins as usual.
    if (UseTargetDate) {
        const bool kBefore = FileTimeToLocalDateTime(K.Time) <= TargetDate;
        const bool nBefore = FileTimeToLocalDateTime(N.Time) <= TargetDate;
        bool decided = true;
        if (kBefore != nBefore)
            c = kBefore ? 1 : -1;
        else if (!kBefore && K.Time != N.Time)
            c = K.Time < N.Time ? 1 : -1;
        else
            decided = false;
        if (decided)
            folderListingRunLogLine(QStringLiteral("prev=%1=%2, new=%3=%4, comp=%5")
                           .arg(storedName(K), BoolToYN(kBefore), storedName(N), BoolToYN(nBefore))
                           .arg(c));
    }
    // The last tie-break prefers an item with EncSizeBeforeCrypt, K first if both have it. After
    // that the higher Kind decides, and a remaining 0 leaves K in place.
    if (c == 0) {
        if (K.EncFlags & EncSizeBeforeCrypt)
            c = 1;
        else if (N.EncFlags & EncSizeBeforeCrypt)
            c = -1;
        else
            c = sign(K.Kind, N.Kind);
    }
    // K's own stored name must enter the list now, because Assign may replace K's names with those
    // of N below.
    if (!K.Attached) {
        K.Attached = new QStringList{storedName(K)};
    }
    QStringList& alternates = *K.Attached;
    const auto addAlternate = [&alternates](const QString& name) {
        if (!alternates.contains(name)) alternates.append(name);
    };
    if (c < 0) {
        addAlternate(storedName(N));
        QStringList* kept = K.Attached;
        K.Attached = nullptr;
        // N gives up its list before Assign, so that K and N cannot end up owning the same one.
        // Its names are then copied over without duplicates and the list is freed here.
        QStringList* fromN = N.Attached;
        N.Attached = nullptr;
        K.Assign(N);
        delete K.Attached;
        K.Attached = kept;
        if (fromN) {
            for (const QString& a : *fromN) addAlternate(a);
            delete fromN;
        }
    } else {
        addAlternate(storedName(N));
        if (N.Attached) {
            for (const QString& a : *N.Attached) addAlternate(a);
            delete N.Attached;
            N.Attached = nullptr;
        }
    }
    // Sorting makes the list independent of the order in which the walker delivered the files.
    alternates.sort();
}

QString tSyncProfilePrep::ListingSearchPath(const QString& Path, bool Right, tZQFolderTraverse& Traverser,
                                            const QString& Mask) const {
    const QString folder = ProcessSourcePath(RemoveTrailingSlash(Path), true, Right, true);
    const QChar delim = Traverser.GetDelim();
    return NormalizePath(folder + delim + Mask, delim);
}

// Lists a single level; going down into subfolders is up to the caller. The list is allocated anew
// on each call, also when listing fails, and belongs to the caller. A result of 0 alone does not
// mean an empty folder: SkipThisLevel, Failed and an abort request have to be checked too.
// Traverser is a reference because the walker can be replaced during the call.
int32_t tSyncProfilePrep::FindThemFiles(TDirList*& files, const QString& Path, bool Right, const QString& Where,
                                        bool OnlyMatchingFolders, bool& HasSkippedEntries, bool& SensitivityDetermined,
                                        bool& IsCaseSensitive, tZQFolderTraverse*& Traverser, bool UseDatabaseCache,
                                        bool& DirIsCaseSensitive, int32_t& ThisSidesFileCount,
                                        int32_t& ThisSidesFolderCount, bool ThisSideIsFTP, bool& SkipThisLevel,
                                        bool CanForceFreshRead, bool PrepareRecursive, uint32_t MaxAttempts,
                                        bool FolderShouldExist, bool& FoundVersionsFolder, bool& hasDotDirs,
                                        const QString& FileMaskToUse) {
    // Step 1: start.
    FoundVersionsFolder = false;
    SkipThisLevel = false;
    Traverser->CacheReadAllowed = UseDatabaseCache;
    files = new TDirList;
    const bool topLevel = Where.isEmpty();
    // Becomes true with the first decoded name. Only decoding can bring files of one name together
    // that were not listed in a row, so the merge pass after the sort runs only in that case.
    bool levelDecoded = false;
    // MergeItemsOfOneName builds the path of the left file from this member when it needs a size
    // to compare with, so it has to name the current level before the first item arrives.
    FListingWhere = Where;

    // Step 2: what the walker lists.
    uint32_t attr = 0xFFFFFFF7;
    // The narrower mask is for levels whose folders are not walked. It is not used while the
    // versions folder has to be excluded, because that folder is recognised by its listed name in
    // the item loop.
    if ((!Subfolders || (Right && FlatRightSide)) && !NeedToExcludeVersionsFolder) attr = 0xFFFFFFE7;
    if (topLevel && Selection && Selection->UseFileMaskList) {
        QStringList masks;
        for (int i = 0; i < Selection->UseFileMaskList->Count(); ++i) masks.append(Selection->UseFileMaskList->Strings(i));
        Traverser->ReadSomeSpecificFiles(masks, true, false);
    }

    // Step 3: the folder and the search path.
    QString folder = ProcessSourcePath(RemoveTrailingSlash(Path), true, Right, true);
    // The profile's own log file is left out of the listing, but only in exactly this folder. The
    // comparison uses the processed path without a trailing slash.
    const bool inLogFolder = !LogFileFolder.isEmpty() && RemoveTrailingSlash(LogFileFolder) == folder;
    const QChar delim = Traverser->GetDelim();
    const QString searchPath = ListingSearchPath(Path, Right, *Traverser, FileMaskToUse);
    Checkpoint(QStringLiteral("FindTh-") + QString::fromLatin1(typeid(*Traverser).name()));
    const QString pathForLog = PathForLog(folder, false);

    // Step 4: the first item.
    const fileapi::TKeptBitsReadingScope keptBits(KeptBitsReadingFor(*this));
    // F is the walker's current item. An item that is kept passes to the list and F becomes null,
    // so that FindNext has to supply a new one; an item that is not kept stays in F and is filled
    // again.
    PDirType F = nullptr;
    int32_t code = Traverser->FindFirst(searchPath, attr, F, CanForceFreshRead && topLevel, false, PrepareRecursive,
                                        MaxAttempts, 1);
    std::unique_ptr<tZQFolderTraverse>& sideWalker = Right ? RightTraverser : LeftTraverser;
    if (topLevel && code != 0 && sideWalker.get() == Traverser && dynamic_cast<tZQCacheFolderTraverse*>(Traverser)) {
        // The database cannot list the side's top: the side is read itself from here on.
        Traverser->FindClose(F);
        sideWalker = ReleaseCacheTraverser(std::move(sideWalker));
        // The old walker was handed to ReleaseCacheTraverser, so the pointer must be taken again
        // from the side's owner. As Traverser is a reference, the caller goes on with the new
        // walker too.
        Traverser = sideWalker.get();
        Traverser->CacheReadAllowed = UseDatabaseCache;
        code = Traverser->FindFirst(searchPath, attr, F, CanForceFreshRead, false, PrepareRecursive, MaxAttempts, 1);
    }
    // Codes 2, 3 and 18 say that something was not found or that there are no more files, which
    // the other transfer mode would not change. Other failures at the top of a remote side get one
    // retry in that mode. A result up to 3 also flips the side's stored setting, while a higher
    // one switches the walker back.
    if (topLevel && code != 0 && code != 2 && code != 3 && code != 18 && IsRemotePath(folder) &&
        Traverser->SwitchPassiveMode()) {
        Traverser->FindClose(F);
        code = Traverser->FindFirst(searchPath, attr, F, CanForceFreshRead, false, PrepareRecursive, 2, 1);
        if (code > 3) {
            Traverser->SwitchPassiveMode();
        } else {
            TFTPSettings& settings = Right ? RightFTPSettings : LeftFTPSettings;
            settings.PassiveMode = !settings.PassiveMode;
        }
    }
    // A name the system rejects is handled as the end of the listing, here and after FindNext, so
    // it does not count as a failed folder.
    if (code == oserr::InvalidName) code = oserr::NoMoreFiles;

    int32_t count = 0;
    bool listingDone = false;

    // Step 5: nothing delivered.
    if (code != 0) {
        Traverser->FindClose(F);
        // An abort makes calls fail as well. Leaving first keeps that from being reported as an
        // access problem, and SkipThisLevel tells the caller that the level was not read.
        if (DoEnquireAborting(false, false)) {
            SkipThisLevel = true;
            return 0;
        }
        // FileNotFound normally means a folder without matches. If this side has delivered "." or
        // ".." before, an empty subfolder listed with "*" would have shown them too, so the same
        // code then points to a missing folder and not to an empty one.
        const bool empty = code == oserr::NoMoreFiles ||
                           (code == oserr::FileNotFound && !(!topLevel && hasDotDirs && FileMaskToUse == u"*"));
        bool isError = true;
        // Below the top, a not-found code is no error if the folder need not exist. At the top
        // only an empty folder gets that treatment. For example, PathNotFound is an error at the
        // top, but not in a subfolder called with FolderShouldExist false.
        if ((!FolderShouldExist || empty) && (!topLevel || empty)) {
            // The walker finds the folder although the listing said PathNotFound. The folder is
            // therefore unreadable rather than missing, and must not pass for an empty one.
            if (code == oserr::PathNotFound && Traverser->CanDeleteFolders() && Traverser->DirectoryExists(folder, true))
                isError = true;
            else if (code == oserr::FileNotFound || code == oserr::PathNotFound || code == oserr::NoMoreFiles)
                isError = false;
        }
        if (!isError) {
            listingDone = true;
        } else if (topLevel || code == oserr::DevNotExist) {
            // The server's or the tool's own words say why; the code's text only where there are none.
            const QString why = IsRemotePath(folder) ? ReadableFailureLine(Traverser->ErrorMsg) : QString();
            const QString text = WithAcceptHint(QStringLiteral("Error accessing folder ") + pathForLog +
                                                QStringLiteral(": ") + (why.isEmpty() ? WindowsErrorText(code) : why));
            LastRunReport = text;
            folderListingRunLogLine(QString());
            folderListingRunLogLine(text);
            folderListingRunLogLine(Traverser->ErrorMsg);
            folderListingRunLogLine(QString());
            LastRunReportSet = true;
            if (!RunningUnattended) {
                ESCWarningW(text);
                EnoughErrorsShown = true;
            } else if (!AppState().parNoErrorMessage.load()) {
                // Nobody sees a window: standard error gets the failure and its reason, once.
                WriteFailureLineOnce(QStringLiteral("Profile \"") + Name + QStringLiteral("\": ") + text);
                EnoughErrorsShown = true;
            }
            // A refusal for good is not waited for and asked again.
            if (IsFinalRefusal(Traverser->ErrorMsg)) UnrecoverableError = true;
            Failed = true;
            HadAccessProblems = true;
            // Stored after the logging and the message window, whose own system calls could
            // replace the last error.
            SetLastOSError(code);
            listingDone = true;
        } else {
            if (Where != kSystemVolumeInformation) {
                // FailedPaths and FailedWheres are filled together, here and in the item loop, so
                // that entries with the same index belong to the same folder. A failed subfolder
                // does not set Failed, so the run can go on with other levels.
                FailedPaths->append(pathForLog + QStringLiteral(": ") + WindowsErrorText(code) + u' ' +
                                    Traverser->ErrorMsg);
                FailedWheres->append(Where);
            }
            SkipThisLevel = true;
            return 0;
        }
    }

    // The items whose names were decoded, as they were listed: a decoded name that turns out to be
    // another item's gives way to the stored name again.
    std::vector<std::pair<DirType*, std::unique_ptr<DirType>>> decodedItems;
    // A side the run only reads from: the source of a one-way profile that moves nothing away.
    const bool readOnlySide =
        LeftToRight != RightToLeft && (Right ? RightToLeft : LeftToRight) && MoveFilesMode == mmCopy;

    // Working files of uploads whose run was killed, removed after the listing.
    QStringList abandonedUploads;
    // Step 6: every delivered item.
    if (!listingDone) {
        UsingBlockSize = std::max<int64_t>(UsingBlockSize, Traverser->UsingBlockSize);
        const bool noDecoding = AppState().NoDemangle.load() || (Right ? DoNotDemangleRight : DoNotDemangleLeft);
        const QString& replacementCode = Right ? RightReplacementCode : LeftReplacementCode;
        // The folder's kind is one for all its items.
        const bool remoteFolder = IsRemotePath(folder);
        // Built once for the folder and asked for each item that passes the masks. On a flat right
        // side it stays empty, and then the masks alone decide.
        std::optional<TFolderSelectionLevels> selectionLevels;
        if (OnlySelected && !(Right && FlatRightSide) && Selection)
            selectionLevels.emplace(*Selection, Path, ThisLeftPath, ThisRightPath,
                                    Right && !EnquireStoreSelectionsForRightSide(), Right, true);
        // The items' paths for path masks, built in one buffer that keeps the folder's part.
        QString relPath;
        if (FullpathMasksPresent) relPath = Where + u'/';
        const qsizetype relPathFolder = relPath.size();
        int processed = 0;
        for (;;) {
            if (IsGuiThread && ++processed % 250 == 0) QuestionHost().ProcessMessages();
            DirType& d = *F;
            // F may still carry the list of an item that was merged or left out, so it is freed
            // before the new item is handled.
            delete d.Attached;
            d.Attached = nullptr;
            // Items to be left out clear this flag instead of using continue, because FindNext at
            // the end of the loop has to run for them as well.
            bool listIt = true;
            if (d.Name == u"." || d.Name == u"..") {
                hasDotDirs = true;
                listIt = false;
            } else if (inLogFolder && d.Name == LogFileFilename) {
                listIt = false;
            } else if (d.Name.contains(u'/')) {
                // A slash inside a name would turn every path built from it into a path to another
                // folder.
                listIt = false;
            } else if (!readOnlySide && !isFolder(d) && !(d.Attr & FILE_ATTRIBUTE_REPARSE_POINT) &&
                       fileapi::IsWorkingFileName(d.Name) && !remoteFolder &&
                       fileapi::IsAbandonedWorkingFile(folder + u'/' + d.Name)) {
                // A working copy of a run that was killed: its maker is gone, nobody finishes it.
                const QString item = folder + u'/' + d.Name;
                if (fileapi::DeleteFile(item))
                    folderListingRunLogLine(QStringLiteral("Removed the working copy of an interrupted run: ") + PathForLog(item, false));
                listIt = false;
            } else if (!isFolder(d) && remoteFolder &&
                       uploadnames::KindOf(d.Name) != uploadnames::TKind::None) {
                // The working file of an upload on a server, or the old file it set aside: never an
                // item. One whose run was killed goes once the folder is listed.
                if (!readOnlySide && uploadnames::Abandoned(d.Name)) abandonedUploads << d.Name;
                listIt = false;
            } else if ((d.Attr & FILE_ATTRIBUTE_DEVICE) &&
                       !(d.Attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && !remoteFolder) {
                // Pipes, sockets and devices hold no file content: reading one could wait for ever
                // or deliver what is no file. They are named in the log and counted, never opened.
                const QString item = folder + u'/' + d.Name;
                folderListingRunLogLine(QStringLiteral("Not copied: ") + PathForLog(item, false) + QStringLiteral(" is a ") +
                           specialKindOf(item));
                ++SpecialFilesSkipped;
                // The item does not get into the list, so this flag is what tells the caller that
                // the folder holds more than the list shows.
                HasSkippedEntries = true;
                listIt = false;
            } else if (NeedToExcludeVersionsFolder && (!OlderTree || topLevel) && d.Name == RealVersionsFolder) {
                // With OlderTree only a folder of that name at the top is the versions folder;
                // without it, one can sit at any level. FoundVersionsFolder passes the find on to
                // the caller, since the folder itself is missing from the list.
                FoundVersionsFolder = true;
                listIt = false;
            }
            TReparseKind linkKind = rkNone;
            if (listIt && (d.Attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
                QString target;
                linkKind = ReadReparsePoint(folder, d.Name, &target, d.ReparseTag);
                if (linkKind == rkSymLink || linkKind == rkDirJunction) {
                    d.IsSymlink = true;
                    if (folderInsideTarget(folder, target)) d.EncFlags |= LinkIntoOwnFolder;
                }
                // Links are items of their own and are never entered. Without following, the source
                // of a one-way profile ignores them; a side the run writes to still lists them, as
                // links it keeps, so that nothing is ever written in their place or through them.
                if (!FollowJunctionPoints) {
                    if (readOnlySide) listIt = false;
                    else d.EncFlags |= KeptLink;
                }
            }
            if (listIt) {
                const bool dir = isFolder(d);
                // Counted before masks, selection and merging, so these totals can be higher than
                // the number of items in the list.
                if (dir) ++ThisSidesFolderCount; else ++ThisSidesFileCount;
                ++CurrentLevelEntries;

                // Encoded names.
                bool dropped = false;
                std::unique_ptr<DirType> asListed;
                // Only file names are encoded: a folder keeps the name it has, so the walk below it
                // lists the folder that is there.
                if (!noDecoding && !dir && !(d.EncFlags & 0x798)) {
                    if (IsGuiThread && Right && !RunningUnattended && StoreTimestampInFileNameR &&
                        (FixRedundantEncodings || !FixRedundantEncodingsAsked))
                        CheckRedundantEncoding(folder, &d);
                    bool placeholder = false;
                    const bool anyVersions = Right && RemoveParenthesizedVersions;
                    // Decoding can change more than the name, so the whole item is copied first.
                    // If the decoded name is unusable, the copy restores everything; otherwise it
                    // is kept until the folder names of this level are known.
                    DirType listed;
                    listed.Assign(d);
                    bool decoded = DecodeMangledName(d, placeholder, Traverser->VaxMode, Right, anyVersions, true);
                    if (decoded && !usableDecodedName(d.Name)) {
                        folderListingRunLogLine(QStringLiteral("Keeping the stored name of ") + PathForLog(folder + u'/' + listed.Name, false) +
                                   QStringLiteral(": it does not decode to a usable name"));
                        d.Assign(listed);
                        decoded = placeholder = false;
                    }
                    if (decoded) {
                        asListed = std::make_unique<DirType>();
                        asListed->Assign(listed);
                        levelDecoded = true;
                        // Finding an encoded file switches the matching option on for the profile
                        // itself, not just for this item. This has to come before the test for
                        // incomplete packages, which reads CompressIndividuallyR.
                        if (AutoUnzip && !CompressIndividuallyR && (d.EncFlags & EncPackage)) CompressIndividuallyR = true;
                        if (AutoDecrypt && !DecryptR2L && (d.EncFlags & EncCryptMethod)) DecryptR2L = true;
                        if (Right && CompressIndividuallyR && PartialFileUpdating && (d.EncFlags2 & EncIncomplete)) {
                            bool existed = false;
                            // By now Name is the decoded name, so the file to delete has to be
                            // addressed by its stored name.
                            Traverser->DeleteFile(folder + delim + storedName(d), existed);
                            dropped = true;
                        }
                    }
                    if (placeholder) dropped = true;
                }
                // This runs after decoding and before the masks, so masks and selection see the
                // resulting name and not the one in the folder.
                if (!replacementCode.isEmpty()) ApplyReplacementCodeToEntry(d, replacementCode, false);

                // Masks.
                bool matches = false, matchesExclusion = false, isGlobal = false, filtered = false;
                if (dropped) {
                    filtered = true;
                    // While verifying, the reason replaces the other bits of EncFlags2, and the
                    // item is listed in spite of being dropped. The filter and the deselection
                    // further down work the same way.
                    if (Verifying) d.EncFlags2 = VerifyEncodedDropped;
                } else {
                    if (FullpathMasksPresent) {
                        // With Where "/docs" the buffer starts as "/docs/", so it is cut back to 6
                        // characters before "a.txt" is added. Without the cut, the names of
                        // earlier items would pile up in the path.
                        relPath.truncate(relPathFolder);
                        relPath += d.Name;
                    }
                    matches = !Selection || Selection->NameMatchesSelection(d.Name, relPath, dir, false,
                                                                           &matchesExclusion, &isGlobal);
                    const bool ignoreTotally =
                        isGlobal ? AppState().GlobalExcludeIgnoreTotally.load() : ExcludeMasksIgnoreTotally;
                    // An excluded file normally stays in the list, marked as not to be copied,
                    // instead of disappearing. It is dropped only if the exclusion is to be
                    // ignored totally; that setting comes from the program for a global mask and
                    // from the profile for its own.
                    if (!matches && matchesExclusion && !dir && !ignoreTotally) d.EncFlags |= DontCopy;
                    // A link that cannot be read or is of an unexpected kind is marked the same
                    // way, so it remains visible without being copied.
                    if (linkKind == rkError || linkKind == rkAccessDenied || linkKind == rkUnknown || linkKind > rkMountPoint)
                        d.EncFlags |= DontCopy;
                    if (d.EncFlags & DontCopy) {
                        matches = true;
                        GotADontCopyFlag = true;
                    }
                    // A folder may be kept although its own name does not match, because matching
                    // folders can lie below it. Files do not count as long as only the contents of
                    // matching folders are wanted.
                    if (!FolderMasks.isEmpty()) {
                        if (dir)
                            matches = matches || ((ScanWholeTreeForFolderMasks || !OnlyMatchingFolders) && !matchesExclusion);
                        else
                            matches = matches && !OnlyMatchingFolders;
                    }
                    // LeftToRight == Right is true for the right side when copying to the right is
                    // on, and for the left side when it is off. There, items the masks would hide
                    // have to stay in the list, or nothing could delete them later.
                    if ((!matches || (d.EncFlags & DontCopy)) && DeleteNonMatchingMasks && LeftToRight == Right) {
                        matches = true;
                        d.EncFlags2 |= KeptForDeletion;
                    }
                    filtered = !matches;
                    if (filtered && Verifying) d.EncFlags2 = VerifyFiltered;
                }

                // Selection.
                bool selected = matches;
                bool deselected = false;
                if (matches && selectionLevels) {
                    const int level = selectionLevels->Level(d.Name, dir);
                    selected = level > 0;
                    // The counterpart of the mask rule above for deselected items: they count as
                    // selected but carry KeptForDeletion. As a result they are not reported as
                    // deselected.
                    if (!selected && DeleteDeselected && LeftToRight == Right) {
                        selected = true;
                        d.EncFlags2 |= KeptForDeletion;
                    }
                    deselected = !selected;
                    if (deselected && Verifying) d.EncFlags2 = VerifyDeselected;
                }

                // A file listed twice in a row (a remote listing that repeats it) stays one item.
                bool merged = false;
                // Name is already decoded here, so this also joins neighbouring files whose stored
                // names differ. Only the last item of the list is compared; pairs further apart
                // are left to the pass after the sort.
                if (selected && !dir && !files->isEmpty()) {
                    DirType& previous = *files->last();
                    if (!isFolder(previous) && previous.Name == d.Name) {
                        markShortName(d);
                        MergeItemsOfOneName(previous, d);
                        // The merged item is not added to the list. It stays in F, and its
                        // remaining content is overwritten by the next item.
                        merged = true;
                    }
                }
                if (!merged && (selected || (Verifying && (filtered || deselected)))) {
                    markShortName(d);
                    if (asListed) decodedItems.emplace_back(F, std::move(asListed));
                    files->append(F);
                    F = nullptr;
                    ++count;
                }
                if (filtered || deselected) {
                    HasSkippedEntries = true;
                    // While verifying, filtered items are in the list with their reason, so they
                    // are not added to these counters.
                    if (filtered && !Verifying) {
                        if (Right) {
                            if (dir) ++RightFilteredFolderCount; else ++RightFilteredFileCount;
                        } else {
                            if (dir) ++LeftFilteredFolderCount; else ++LeftFilteredFileCount;
                        }
                    }
                }
            }

            code = Traverser->FindNext(F);
            if (code == oserr::InvalidName) code = oserr::NoMoreFiles;
            if (code == oserr::NoMoreFiles) {
                Traverser->FindClose(F);
                break;
            }
            // The listing broke off in the middle. The list still holds the items read so far, and
            // SkipThisLevel keeps them from being taken for the whole folder, where everything not
            // yet read would look missing.
            if (code != 0) {
                Traverser->FindClose(F);
                if (!DoEnquireAborting(false, false) && Where != kSystemVolumeInformation) {
                    FailedPaths->append(pathForLog + QStringLiteral(": ") + WindowsErrorText(code));
                    FailedWheres->append(Where);
                }
                SkipThisLevel = true;
                return 0;
            }
        }
    }

    // Step 7: finish.
    for (const QString& name : abandonedUploads) {
        // The old file a killed run set aside stays while its target is missing: it is the only
        // complete copy then.
        if (uploadnames::KindOf(name) == uploadnames::TKind::Old) {
            // The target is the part in front of the marker: an old file "a.txt.qvold-1" belongs
            // to "a.txt" and is removed only if "a.txt" is in this level's list.
            const QString target = name.left(name.lastIndexOf(QStringLiteral(".qvold-")));
            bool present = false;
            for (PDirType d : *files)
                if (d->Name == target) present = true;
            if (!present) continue;
        }
        bool existed = false;
        const QString item = folder + u'/' + name;
        const bool removed = Traverser->DeleteFile(item, existed);
        if (removed && existed)
            folderListingRunLogLine(QStringLiteral("Removed the working copy of an interrupted run: ") + PathForLog(item, false));
        else if (!removed)
            folderListingRunLogLine(QStringLiteral("Cannot remove the working copy of an interrupted run: ") +
                                    PathForLog(item, false));
    }
    if (!decodedItems.empty()) {
        QSet<QString> folders;
        for (PDirType d : *files)
            if (isFolder(*d)) folders.insert(d->Name);
        // The pointers in decodedItems belong to items of the list. This pass therefore runs
        // before anything is deleted from it, and before the sort, because the names change again.
        for (auto& [item, listed] : decodedItems) {
            if (!folders.contains(item->Name)) continue;
            folderListingRunLogLine(QStringLiteral("Keeping the stored name of ") + PathForLog(folder + u'/' + listed->Name, false) +
                       QStringLiteral(": its decoded name is a folder's"));
            item->Assign(*listed);
        }
    }
    // Renaming changes names in the list, so it also has to come before the sort.
    if (Remove12Versioning) RemoveVersioningTags(*files, folder, Traverser, Right);
    {
        QList<void*> order(files->begin(), files->end());
        SortListCancellable(&order, &compareDirItems, IsGuiThread, GetAbortFlagPointer());
        for (qsizetype i = 0; i < order.size(); ++i) (*files)[i] = static_cast<PDirType>(order[i]);
    }
    // A cancelled sort may leave the list unordered, and the merge below depends on the order.
    // SkipThisLevel is not set on this path, so the caller has to look at Failed and the abort
    // request itself.
    if (Failed || DoEnquireAborting(false, false)) return 0;

    if (levelDecoded) {
        FoundAnyMangledFilenames = true;
        // The index stays put after a merge, so a run of equal names collapses into one item: with
        // three files "a", the first takes in the second and then the third.
        for (qsizetype i = 0; i < files->size();) {
            DirType& k = *(*files)[i];
            if (i + 1 < files->size()) {
                DirType& n = *(*files)[i + 1];
                if (!isFolder(k) && !isFolder(n) && k.Name == n.Name) {
                    MergeItemsOfOneName(k, n);
                    delete files->takeAt(i + 1);
                    continue;
                }
            }
            // A part of a split package whose other parts are missing cannot be restored.
            if (k.PartNum != 0) {
                delete files->takeAt(i);
                continue;
            }
            ++i;
        }
    }
    // An item that starts with the prefix is removed only if the rest of its name is listed as
    // well; without its main file it stays. The loop runs backwards, so taking an item out does
    // not shift those still to be checked.
    if (SplitResourceForks && Right && files->size() > 1) {
        QStringList names;
        for (PDirType d : *files) names.append(AppleDoublePrefix + d->Name);
        for (qsizetype i = files->size() - 1; i >= 0; --i) {
            const QString& n = (*files)[i]->Name;
            if (n.startsWith(AppleDoublePrefix) && names.contains(n)) delete files->takeAt(i);
        }
    }
    const QStringList fragments = AppState().RemoveFromFileNames();
    if (Right && !fragments.isEmpty()) {
        for (PDirType d : *files) {
            if (isFolder(*d) || (d->EncFlags & 0x718) || (d->EncFlags2 & 0x7FF0200)) continue;
            QString working = d->Name;
            for (const QString& fragment : fragments) {
                if (fragment.isEmpty() || !working.contains(fragment)) continue;
                d->OtherName = working;
                working.remove(fragment);
                d->EncFlags2 |= NameFragmentRemoved;
            }
        }
    }
    (void)SensitivityDetermined;
    (void)IsCaseSensitive;
    (void)DirIsCaseSensitive;
    (void)ThisSideIsFTP;
    return int32_t(files->size());
}

// Renames files in the folder itself, each after a question to the user, and then updates the list
// to match. This is why it does nothing unattended, where nobody could answer, or on a remote
// path.
void tSyncProfilePrep::RemoveVersioningTags(TDirList& files, const QString& Folder, tZQFolderTraverse* Traverser,
                                            bool Right) {
    if (RunningUnattended) {
        folderListingRunLogLine(QStringLiteral("Not removing the versioning tags -1 and -2 due to unattended mode."));
        return;
    }
    if (IsRemotePath(Folder)) {
        folderListingRunLogLine(QStringLiteral("Removing the versioning tags -1 and -2 only on local storage."));
        return;
    }
    for (PDirType d : files) {
        if (d->Attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_VOLUME_LABEL | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const QString ext = ExtractFileExtEx(d->Name);
        const QString base = d->Name.left(d->Name.size() - ext.size());
        // "report-1.txt" splits into "report-1" and ".txt" and would become "report.txt". A base
        // of two characters or fewer is left alone, because "-1.txt" would lose its whole name.
        if (base.size() <= 2 || !(base.endsWith(u"-1") || base.endsWith(u"-2"))) continue;
        const QString newName = base.left(base.size() - 2) + ext;
        bool present = false;
        // The list already contains the names of earlier renames. If "a-1.txt" has become "a.txt",
        // then "a-2.txt" finds that name taken and keeps its own.
        for (PDirType other : files) present = present || (!isFolder(*other) && other->Name == newName);
        if (present) continue;
        const int answer = AskQ(QStringLiteral("Rename the file\r\n") + d->Name + QStringLiteral("\r\nto\r\n") +
                                    newName + QStringLiteral("\r\nin folder\r\n") + Folder + QStringLiteral(" ?"),
                                true, true, 0);
        // A negative answer ends the pass for the whole folder and 1 renames the file; other
        // answers leave this file as it is and go on to the next.
        if (answer < 0) return;
        if (answer != 1) continue;
        const QString oldPath = CombinePath(Folder, d->Name, u'/');
        if (Traverser->RenameFile(oldPath, newName) == rrOK) {
            folderListingRunLogLine(QStringLiteral("Renamed ") + d->Name + QStringLiteral(" to ") + newName);
            d->Name = newName;
        } else {
            folderListingRunLogLine(QStringLiteral("Error (") + LastErrorText(true) + QStringLiteral(") renaming ") + d->Name +
                       QStringLiteral(" to ") + newName);
        }
    }
    (void)Right;
}

// Walks the versions folder and its subfolders and adds the files found there as alternates to the
// entries of FileList they belong to, starting at FromFileListIndex. With a target date, a version
// can also take the place of the entry's time and size.
void tSyncProfilePrep::ScanVersionsFolder(const QString& Where, const QString& CompleteSubpath,
                                          const QString& CompleteForPath, const QString& ForSubpathAW, bool isRight,
                                          int32_t FromFileListIndex, tZQFolderTraverse* Trav) {
    // Restores the three settings on every way out, exceptions included. A nested call saves and
    // restores the values already changed here, so the profile's own values return only when the
    // outermost call ends.
    struct Restore {
        tSyncProfilePrep& p;
        bool onlySelected = p.OnlySelected, copyBackupFiles = p.CopyBackupFiles, doNotDemangle = p.DoNotDemangleRight;
        ~Restore() {
            p.OnlySelected = onlySelected;
            p.CopyBackupFiles = copyBackupFiles;
            p.DoNotDemangleRight = doNotDemangle;
        }
    } restore{*this};
    // FindThemFiles reads these members, so they must be set before it is called. A selection made
    // for the live folders would hide versions, and encoded versions have to be decoded to be
    // compared with an entry's name.
    OnlySelected = false;
    CopyBackupFiles = true;
    DoNotDemangleRight = false;

    TDirList* versions = nullptr;
    // The case settings are copies, so this listing cannot change what is stored for the side. The
    // counters and the flag for dot folders below are references: files in the versions folder add
    // to the side's totals.
    bool skipped = false, determined = isRight ? RightCaseDetermined : LeftCaseDetermined;
    bool sensitive = isRight ? RightCaseSensitive : LeftCaseSensitive;
    bool dirSensitive = isRight ? RightDirCaseSensitive : LeftDirCaseSensitive;
    bool& dots = isRight ? RightHasDotDirs : LeftHasDotDirs;
    int32_t& fileCount = isRight ? RightTotalFileCount : LeftTotalFileCount;
    int32_t& folderCount = isRight ? RightFolderCount : LeftFolderCount;
    bool skipLevel = false, foundVersions = false;
    const bool cache = CacheDestination && LeftToRight != RightToLeft && LeftToRight == isRight;
    // The guard refers to the pointer variable, not to its present null value, so it frees the
    // list that FindThemFiles creates later. The entries of FileList must therefore copy what they
    // need from the versions.
    struct ListGuard {
        TDirList*& list;
        ~ListGuard() { DisposeOfDirList(list); }
    } guard{versions};
    // FolderShouldExist is false, so a missing versions folder below the top counts as one without
    // files and not as an error.
    FindThemFiles(versions, CompleteSubpath, isRight, Where, false, skipped, determined, sensitive, Trav, cache,
                  dirSensitive, fileCount, folderCount, isRight ? RightIsFTP : LeftisFTP, skipLevel, false, false, 1,
                  false, foundVersions, dots, QStringLiteral("*"));
    if (!versions) return;
    const QChar delim = Trav->GetDelim();
    QString base = RealVersionsFolder;
    if (OlderTree) {
        base = CompleteSubpath.startsWith(CompleteForPath) ? CompleteSubpath.mid(CompleteForPath.size()) : CompleteSubpath;
        while (base.startsWith(delim)) base.remove(0, 1);
    }
    for (PDirType v : *versions) {
        if (isFolder(*v)) {
            // The four paths grow by the same folder name. ForSubpathAW uses '/' instead of the
            // walker's delimiter, because it is compared with the entries' relative folders.
            ScanVersionsFolder(Where + delim + v->Name, CompleteSubpath + delim + v->Name,
                               CompleteForPath + delim + v->Name, ForSubpathAW + u'/' + v->Name, isRight,
                               FromFileListIndex, Trav);
            continue;
        }
        if (!FileList) continue;
        for (qsizetype i = FromFileListIndex; i < FileList->size(); ++i) {
            TFileListEntry* e = (*FileList)[i];
            // Only a file that exists on this side can receive versions; entries for folders or
            // for files found just on the other side are passed over.
            const bool fileOnSide = isRight ? !e->GetRightIsFolder() && e->GetRightExists()
                                            : !e->GetIsFolder() && e->GetLeftExists();
            if (!fileOnSide || e->GetRelativeFolder() != ForSubpathAW) continue;
            const QString name = e->GetName();
            // A version belongs to the entry if it has the same name, or if its name is the
            // entry's name with a version suffix.
            if (name != v->Name && !SplitVersionSuffix(v->Name, name)) continue;
            QStringList* alternates = e->GetAlternates();
            if (!alternates) {
                // A new list starts with the entry's own name, so the present file stays among the
                // alternates next to its versions.
                e->SetAlternates(new QStringList{e->GetRightName()});
                alternates = e->GetAlternates();
            }
            // A merged version's list already contains its own stored name, so the names are added
            // either from the list or singly, never both.
            if (v->Attached)
                for (const QString& a : *v->Attached) alternates->append(CombinePath(base, a, delim));
            else
                alternates->append(CombinePath(base, storedName(*v), delim));
            if (UseTargetDate) {
                const TFileTime entryTime = isRight ? e->RightTime : e->LeftTime;
                const bool vBefore = FileTimeToLocalDateTime(v->Time) <= TargetDate;
                const bool eBefore = FileTimeToLocalDateTime(entryTime) <= TargetDate;
                // The same order as in MergeItemsOfOneName: a time up to the target beats a later
                // one, then the latest before it or the earliest after it wins. With a target of
                // 10 May, a version of 8 May replaces an entry of 14 May, and one of 9 May then
                // replaces that, so the order of the versions does not matter.
                const bool better = (vBefore && !eBefore) || (vBefore && eBefore && v->Time > entryTime) ||
                                    (!vBefore && !eBefore && v->Time < entryTime);
                if (better) {
                    if (isRight) {
                        e->RightTime = v->Time;
                        e->RightSize = v->Size;
                        e->SetOriginalName(CombinePath(base, storedName(*v), delim), true);
                        // The right file's flags now come from the version, except for the bits in
                        // FlagsMergedFromLeft, which the entry keeps. In the branch for the left
                        // side only those bits are added.
                        e->Flags = v->EncFlags | (e->Flags & FlagsMergedFromLeft);
                    } else {
                        e->LeftTime = v->Time;
                        e->LeftSize = v->Size;
                        e->Flags |= v->EncFlags & FlagsMergedFromLeft;
                    }
                    // An action chosen from the replaced time no longer applies, so it is cleared
                    // before TagFile is called for the entry.
                    e->CopyMode = cmUndetermined;
                    TagFile(*e, false);
                }
            }
            // The first fitting entry takes the version, so no version is attached to two entries.
            break;
        }
    }
}
