// The merge walk: both sides of a profile listed folder level by folder level, each level merged
// into the comparison list, then the walk descends into the subfolders the level stored. A very
// large profile is cut into parts: a part stops after a folder and the next part resumes behind it.
#include "prep/merge_level.h"

#include "filesystem/file_time_compare.h"
#include "filesystem/list_order.h"
#include "foundation/compact_string.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"
#include "platform/file_api.h"
#include "prep/cache_traverse.h"
#include "prep/kept_bits_reading.h"
#include "prep/prep_log_lines.h"
#include "prep/remote_listing_traverse.h"
#include "traversal/local_folder_traverse.h"
#include "profile/app_state.h"
#include "profile/sync_selection.h"

#include <typeinfo>
#include <utility>

namespace {

// The part ends after the current top-level folder (1) or at once (2).
constexpr int32_t kEndAfterTopFolder = 1;
constexpr int32_t kEndNow = 2;
// Memory is looked at only once the list has grown this far beyond the level's listings.
constexpr int32_t kEntriesBeforeMemoryCheck = 10000;
// and then again once it has grown this much more: a look at the heap walks every arena's free
// blocks under their locks, too slow to make after each of many small folders.
constexpr int32_t kEntriesBetweenMemoryChecks = 1000;

// The list has grown enough since memory was last looked at (or was started again since); marks
// this look as the last.
bool memoryCheckDue(int32_t entries, std::atomic<int32_t>& atLastCheck) {
    const int32_t last = atLastCheck.load(std::memory_order_relaxed);
    if (entries >= last && entries < last + kEntriesBetweenMemoryChecks) return false;
    atLastCheck.store(entries, std::memory_order_relaxed);
    return true;
}

// A cache walker whose listings the database answers (not one that reads the real side because
// the database has nothing for it).
bool readsFromDatabase(tZQFolderTraverse* walker) {
    auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(walker);
    return cache && cache->ReadsFromDatabase();
}

// Local names compare exactly; remote texts ignore case.
bool mergeWalkSamePath(const QString& a, const QString& b) {
    const bool remote = IsRemotePath(a) || IsRemotePath(b);
    return a.compare(b, remote ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool mergeWalkIsFolder(const DirType& d) { return (d.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Both listings of a level, released on every way out of it.
struct TLevelListings {
    TDirList* Left = nullptr;
    TDirList* Right = nullptr;
    ~TLevelListings() { Release(); }
    void Release() {
        DisposeOfDirList(Left);
        DisposeOfDirList(Right);
    }
};


// A real-time folder entry whose folder was listed in this run already.
constexpr uint32_t FolderScanned = 0x400000;

// What a level hands down to the levels below it.
struct TWalkLevel {
    const QString& LeftPath;
    const QString& RightPath;
    const QByteArray& LeftPathAW;
    const QByteArray& RightPathAW;
    const QString& LeftFolder;
    const QString& Where;
    int32_t ThisDepth;
    bool Recursive, OnlySelected, OnlyMatchingFolders, OnlyForMoving, CanRetry, FullOp, SkipCompletely,
        CanUseVestrel;
};

// The listing of a side read from the database looks out of date against the other side's: a
// file there has no partner, a pair of files differs in size, or the other side's file is newer.
bool CacheSideSuspect(const tSyncProfilePrep& p, const TDirList& cached, const TDirList& other) {
    qsizetype i = 0, j = 0;
    while (i < other.size()) {
        const DirType& o = *other[i];
        const int c = j < cached.size() ? CompareDirTypesByName(&o, cached[j]) : -1;
        if (c > 0) {
            ++j;
            continue;
        }
        if (c < 0) {
            if (!mergeWalkIsFolder(o) && p.HiddenOK(&o) && p.FiltersOK(&o) && !IsInternalItem(p, o.Name) &&
                !(o.EncFlags & DontCopy))
                return true;
            ++i;
            continue;
        }
        const DirType& k = *cached[j];
        if (!mergeWalkIsFolder(o) && !mergeWalkIsFolder(k) && (p.HiddenOK(&o) || p.HiddenOK(&k)) && (p.FiltersOK(&o) || p.FiltersOK(&k)) &&
            !((o.EncFlags | k.EncFlags) & DontCopy)) {
            if (!p.SizeIdentical(o.Size, k.Size)) return true;
            const uint32_t flags = o.EncFlags | k.EncFlags;
            const bool mindSeconds = !p.IgnoreSeconds && !(flags & TimeWithoutSeconds);
            if (CompareFileTimes(o.Time, k.Time, mindSeconds) > 0 &&
                !FileTimesMatchWithTolerance(o.Time, k.Time, p.IgnoreSmallTimeDifferences, p.IgnoreExactHourDifferences,
                                             flags, p.MaxExactHourDiff, p.MaxSecondsDiff))
                return true;
        }
        ++i;
        ++j;
    }
    return false;
}

// The walk into the subfolders a level stored, in list order. When the part of the run ends, the
// folders not yet walked leave the list: the next part takes them.
void DescendIntoSubfolders(tSyncProfilePrep& p, const TWalkLevel& w, qsizetype levelStart, bool& HasSkippedEntries,
                           bool& HasGoodEntries) {
    TFileList& list = *p.FileList;
    qsizetype end = list.size();
    bool partEnded = false;
    // A search made ahead for a folder of this loop and not taken goes with the loop, so that no
    // later search gets items that old. A loop that enters no folder leaves the search the level
    // made for the folder after its own, which the walk enters next.
    struct TForgetNextAhead {
        tSyncProfilePrep& P;
        bool Entered = false;
        ~TForgetNextAhead() {
            if (Entered && !P.NextFolderSearchedAhead.isEmpty()) {
                fileapi::ForgetSearchAhead(P.NextFolderSearchedAhead);
                P.NextFolderSearchedAhead.clear();
            }
            P.NextFolderWhere.clear();
        }
    } forgetNextAhead{p};
    // A link is an item of its own: the walk never enters it, on either side.
    const auto entered = [&](const TFileListEntry* e) {
        const bool oneSide = e->GetLeftExists() != e->GetRightExists();
        const bool descendFlag = w.Recursive || (p.RecursiveForOneSideFolders && oneSide);
        return !(e->CopyMode == cmConflict || !e->GetIsFolder() || !descendFlag || (e->Flags & LinkIntoOwnFolder) ||
                 (e->GetLeftExists() && e->GetFlag9()) || (e->GetRightExists() && e->GetFlag10()) ||
                 (!e->GetLeftExists() && p.FlatRightSide));
    };
    for (qsizetype k = levelStart; k < end && !p.Failed; ++k) {
        TFileListEntry* e = list[k];
        const bool oneSide = e->GetLeftExists() != e->GetRightExists();
        const bool descendFlag = w.Recursive || (p.RecursiveForOneSideFolders && oneSide);
        if (!entered(e)) continue;
        if (partEnded) {
            list.removeAt(k);
            --k;
            --end;
            delete e;
            --p.EntryCount;
            continue;
        }
        bool skip = p.DoEnquireAborting(false, false);
        if (!skip && !p.StartedInThread) {
            TFProgress* progress = FProgress();
            skip = progress && progress->IsBeingUsed() && progress->Canceling();
        }
        if (p.Verifying && (e->Flags2 == VerifyDeselected || e->Flags2 == VerifyFiltered)) skip = true;
        const QString name = e->GetName(true);
        const bool sourceExists = p.LeftToRight ? e->GetLeftExists() : e->GetRightExists();
        if (!skip && p.MoveFilesMode != mmCopy && !sourceExists) {
            // Nothing to move from a folder the source side does not have.
            e->SetFlag15(true);
        } else if (!skip) {
            bool childOnlyMatching = false;
            if (!p.FolderMasks.isEmpty() && (w.OnlyMatchingFolders || !p.IncludeAllSubfoldersOfMatchingFolders))
                childOnlyMatching = !(p.Selection && p.Selection->NameMatchesSelection(name, w.Where + u'/' + name, true,
                                                                                    false, nullptr, nullptr));
            const bool childOnlyForMoving =
                w.OnlyForMoving || (!p.FlatRightSide && w.OnlySelected && p.Selection &&
                                    p.Selection->SelectedLevel(w.LeftFolder, name, p.ThisLeftPath, p.ThisRightPath, true,
                                                               false, false, true) == 2);
            bool childSkipped = false, childGood = false;
            // The folder walked after this one, where it has a first side to list.
            p.NextFolderWhere.clear();
            for (qsizetype n = k + 1; n < end; ++n) {
                const TFileListEntry* next = list[n];
                if (!entered(next)) continue;
                const bool nextSource = p.LeftToRight ? next->GetLeftExists() : next->GetRightExists();
                if (next->GetLeftExists() && (p.MoveFilesMode == mmCopy || nextSource))
                    p.NextFolderWhere = w.Where + u'/' + next->GetName(true);
                break;
            }
            forgetNextAhead.Entered = true;
            p.Traverse(w.LeftPath, w.RightPath, w.LeftPathAW, w.RightPathAW, e->GetLeftExists(), e->GetRightExists(),
                       w.Where + u'/' + name, w.ThisDepth + 1, descendFlag, w.OnlySelected, childOnlyMatching,
                       childOnlyForMoving, childSkipped, childGood, w.CanRetry, w.FullOp,
                       p.Verifying && (w.SkipCompletely || e->CopyMode == cmSkipped), w.CanUseVestrel);
            if (p.Verifying && !childGood && e->Flags2 < StatusCodes) {
                e->Flags2 = VerifyEmptyFolder;
                if (oneSide) ++(e->GetLeftExists() ? p.LeftOrphanedEmptyFolderCount : p.RightOrphanedEmptyFolderCount);
            }
            e->SetFlag15(childSkipped);
            HasSkippedEntries = HasSkippedEntries || childSkipped;
            HasGoodEntries = HasGoodEntries || childGood;
            const bool endsPart = (p.EndThisPartCode == kEndAfterTopFolder && w.ThisDepth < 2) || p.EndThisPartCode == kEndNow;
            PrepTrace(QStringLiteral("EndThisPartCode:%1, ThisDepth:%2, StopRecursion:")
                          .arg(p.EndThisPartCode)
                          .arg(w.ThisDepth) +
                      BoolToYN(endsPart));
            if (endsPart) {
                partEnded = true;
                if (p.StartNextPartAfter.isEmpty()) {
                    // The folder as the user reads it; the next part's preparation gives the resume
                    // point its final separator.
                    p.StartNextPartAfter = NormalizePath(w.Where + u'/' + name, u'/');
                    p.ThisPartIsComplete = false;
                }
            }
        }
        if (p.DoEnquireAborting(false, false) || p.Failed) {
            HasSkippedEntries = true;
            e->SetFlag15(true);
        }
    }
}

}  // namespace

QString ListingCaption(const tSyncProfilePrep& p) {
    return p.Verifying ? QStringLiteral("Building File List For Statistics Verification")
                       : QStringLiteral("Building File List");
}

void tSyncProfilePrep::Traverse(const QString& LeftPath, const QString& RightPath, const QByteArray& LeftPathAW,
                                const QByteArray& RightPathAW, bool LeftPathExists, bool RightPathExists,
                                QString Where, int32_t ThisDepth, bool Recursive, bool OnlySelected,
                                bool OnlyMatchingFolders, bool OnlyForMoving, bool& HasSkippedEntries,
                                bool& HasGoodEntries, bool CanRetry, bool FullOp, bool SkipCompletely,
                                bool CanUseVestrel) {
    if (AbortDueToTimeWindow(true)) {
        LastErrorMsg = QStringLiteral("End of Time Window reached.");
        PrepLog(QString());
        PrepLog(LastErrorMsg);
        PrepLog(QString());
        EnoughErrorsShown = true;
        Failed = true;
        return;
    }
    const auto corrected = [&Where](const QString& before) {
        PrepLog(QStringLiteral("Path corrected from ") + before);
        PrepLog(QStringLiteral("   to ") + Where);
    };
    if (!Where.isEmpty() && Where[0] != u'/') {
        const QString before = Where;
        Where.prepend(u'/');
        corrected(before);
    }
    if (Where.size() > 1 && Where[1] == u'/') {
        const QString before = Where;
        Where.remove(1, 1);
        corrected(before);
    }
    const bool topLevel = Where.isEmpty();

    CP(QByteArrayLiteral("Trav") + QByteArray::number(ThisDepth));
    HasGoodEntries = false;
    if (PrepTraceOn()) {
        PrepTrace(QStringLiteral(" Now in \"Traverse\" level %1: ").arg(ThisDepth) + Where +
                  QStringLiteral(". OnlySelected=") + BoolToYN(OnlySelected));
        if (topLevel) {
            PrepTrace(QStringLiteral("SubfolderSelections=") + SubfolderSelections);
            PrepTrace(QStringLiteral("ExcludedItems:") +
                      (Selection && Selection->ExcludedItems ? Selection->ExcludedItems->Text() : QString()));
            PrepTrace(QStringLiteral("FolderMasks=") + FolderMasks);
        }
    }

    // Real-time data naming single folders: every folder is listed at most once in a run.
    if (RecursiveForOneSideFolders && RealtimeFolderMode) {
        if (topLevel) {
            if (TopLevelScanned) {
                PrepLog(QStringLiteral("Not scanning top level again"));
                return;
            }
            TopLevelScanned = true;
        } else {
            const qsizetype cut = Where.lastIndexOf(u'/');
            const QString parent = Where.left(cut), folderName = Where.mid(cut + 1);
            int32_t at = FindAFile(parent.isEmpty() ? QStringLiteral("/") : parent, folderName, true);
            if (at < 0) {
                auto e = new TFileListEntry;
                e->SetLeftAW(DecodeCompactStr(LeftPathAW));
                e->SetRightAW(DecodeCompactStr(RightPathAW));
                e->SetRelativeFolder(parent);
                e->SetName(folderName);
                e->SetLeftExists(true);
                e->SetRightExists(true);
                e->SetIsFolder(true);
                e->SetRightIsFolder(true);
                e->CopyMode = cmNot;
                e->Depth = ThisDepth - 1;
                FileList->append(e);
                at = int32_t(FileList->size() - 1);
                ++EntryCount;
                ++TotalEntriesSeen;
            }
            TFileListEntry* folder = (*FileList)[at];
            if (folder->Flags & FolderScanned) {
                PrepLog(QStringLiteral("Not scanning again: ") + Where);
                return;
            }
            folder->Flags |= FolderScanned;
        }
    }

    const QString progressText = topLevel ? QStringLiteral("Found: %1").arg(EntryCount.load())
                                          : Where + QStringLiteral(", Found: %1").arg(EntryCount.load());
    if (AvoidSeparateTraverseThread)
        NotifyPreparatoryStep(1, TotalSteps, EntryCount, ListingCaption(*this), EntryCount > 0, false, true);
    {
        const TResultsChanging changing(*SR);
        Status(progressText);
        if (!IsGuiThread) CurrentTraverseFolder = Where;
    }
    if (!IsGuiThread) NeedTraverseProgressUpdate = true;
    Failed = false;
    CurrentLevelEntries = 0;

    if (DoEnquireAborting(false, false)) {
        HasSkippedEntries = true;
        return;
    }

    TMergeLevel level;
    level.PartStarted = StartThisPartAfter.isEmpty();
    if (!level.PartStarted) ThisPartIsComplete = false;
    if (StartThisPartAfter.isEmpty() && StartedThisPartWith.isEmpty()) StartedThisPartWith = Where;

    const QString leftFolder = NormalizePath(LeftPath + Where, u'/');
    if (!topLevel && mergeWalkSamePath(leftFolder, RightPath)) return;
    const QString rightFolder = NormalizePath(
        FlatRightSide && !readsFromDatabase(RightTraverser.get()) ? RightPath : RightPath + Where, u'/');
    if (!topLevel && mergeWalkSamePath(rightFolder, LeftPath)) return;

    // ---- Listing both sides.
    TLevelListings listings;
    int32_t leftCount = 0, rightCount = 0;
    // What the level's listings counted; a side listed again counts with its second listing only.
    int32_t fileCounts[2] = {0, 0}, folderCounts[2] = {0, 0};
    bool skipLevel = false, foundVersions = false;
    const bool oneWay = LeftToRight != RightToLeft;
    // Whether a side's listing may come from the database's cache.
    const auto fromCache = [&](bool right, bool firstListing) {
        const bool destination = oneWay && LeftToRight == right;
        return (destination && CacheDestination && firstListing) || (oneWay && !destination && CacheSource);
    };
    const auto list = [&](bool right, bool firstListing) {
        tZQFolderTraverse* walker = right ? RightTraverser.get() : LeftTraverser.get();
        const bool exists = right ? RightPathExists : LeftPathExists;
        const bool otherIsWeb = right ? LeftIsHTTP : RightIsHTTP;
        TDirList*& files = right ? listings.Right : listings.Left;
        DisposeOfDirList(files);
        int32_t& fileCount = fileCounts[right];
        int32_t& folderCount = folderCounts[right];
        fileCount = folderCount = 0;
        if (!walker || (firstListing && !exists && !walker->ShouldCheckEvenApparentlyAbsentFolders() && !otherIsWeb &&
                        !readsFromDatabase(walker))) {
            files = new TDirList;
            return int32_t(0);
        }
        const bool useCache = fromCache(right, firstListing);
        bool noVersions = false;
        return FindThemFiles(files, right ? rightFolder : leftFolder, right, Where, OnlyMatchingFolders,
                             HasSkippedEntries, right ? RightCaseDetermined : LeftCaseDetermined,
                             right ? RightCaseSensitive : LeftCaseSensitive, walker, useCache,
                             right ? RightDirCaseSensitive : LeftDirCaseSensitive, fileCount, folderCount,
                             right ? RightIsFTP : LeftisFTP, skipLevel, true, Recursive,
                             firstListing && exists ? 2 : 1, firstListing && exists && !readsFromDatabase(walker),
                             right ? foundVersions : noVersions, right ? RightHasDotDirs : LeftHasDotDirs,
                             QStringLiteral("*"));
    };
    // After each listing: a top level that cannot be listed is a side that cannot be reached.
    const auto mustStop = [&](bool right, const char* topLabel, const char* label) {
        if (topLevel && skipLevel) {
            PrepTrace(QString::fromLatin1(topLabel) + BoolToYN(skipLevel));
            if (right)
                ReportRightPathInaccessible(true, CanRetry, RightPath);
            else
                ReportLeftPathInaccessible(true, CanRetry, LeftPath);
            return true;
        }
        if (label) PrepTrace(QString::fromLatin1(label) + BoolToYN(skipLevel));
        if (DoEnquireAborting(false, false) || skipLevel) {
            HasSkippedEntries = true;
            return true;
        }
        return false;
    };
    const auto addCounts = [&] {
        LeftTotalFileCount += fileCounts[0];
        LeftFolderCount += folderCounts[0];
        RightTotalFileCount += fileCounts[1];
        RightFolderCount += folderCounts[1];
    };
    const bool rightFirst = RightIsHTTP;
    // A local folder listed second is read on a helper thread while the first side is listed, so
    // that a level costs the slower side rather than the sum of both. Whatever the listing does
    // not take goes once the level is listed: no later search may get items that old. Not beside
    // a web source: its listing saves the pages it reads into this folder meanwhile, and a read
    // ahead would meet their working files.
    struct TSearchedAhead {
        QString Pattern;
        void Forget() {
            if (!Pattern.isEmpty()) fileapi::ForgetSearchAhead(Pattern);
            Pattern.clear();
        }
        ~TSearchedAhead() { Forget(); }
    } searchedAhead, takenAhead;
    {
        const auto local = [&](bool right) {
            tZQFolderTraverse* walker = right ? RightTraverser.get() : LeftTraverser.get();
            return walker && typeid(*walker) == typeid(tZQWindowsFolderTraverse) && !fromCache(right, true) &&
                   !readsFromDatabase(walker) && !LeftIsHTTP && !RightIsHTTP;
        };
        // Read as the listing of this level will ask for it, or the listing reads anew.
        const fileapi::TKeptBitsReadingScope keptBits(KeptBitsReadingFor(*this));
        const bool second = !rightFirst;
        if ((second ? RightPathExists : LeftPathExists) && local(second)) {
            searchedAhead.Pattern =
                ListingSearchPath(second ? rightFolder : leftFolder, second,
                                  second ? *RightTraverser : *LeftTraverser, QStringLiteral("*"));
            fileapi::SearchAhead(searchedAhead.Pattern);
        }
        // Where the level has no second side, the walker lists every other folder itself while the
        // helper reads the next folder's first side, which the next level then takes: a tree that
        // one side lacks (a first copy) is listed by two threads. A search made ahead that this
        // level does not take goes now; the one it takes goes after its listing in any case.
        const QString nextWhere = std::exchange(NextFolderWhere, QString());
        const bool firstLocal = !rightFirst && LeftPathExists && local(false);
        const QString madeAhead = std::exchange(NextFolderSearchedAhead, QString());
        if (!madeAhead.isEmpty()) {
            if (firstLocal && madeAhead == ListingSearchPath(leftFolder, false, *LeftTraverser, QStringLiteral("*")))
                takenAhead.Pattern = madeAhead;
            else
                fileapi::ForgetSearchAhead(madeAhead);
        }
        if (firstLocal && takenAhead.Pattern.isEmpty() && !RightPathExists && !nextWhere.isEmpty()) {
            NextFolderSearchedAhead = ListingSearchPath(NormalizePath(LeftPath + nextWhere, u'/'), false,
                                                        *LeftTraverser, QStringLiteral("*"));
            fileapi::SearchAhead(NextFolderSearchedAhead);
        }
    }
    for (int k = 0; k < 2; ++k) {
        const bool right = (k == 0) == rightFirst;
        (right ? rightCount : leftCount) = list(right, true);
        if (mustStop(right, k == 0 ? "1 SkipThisLevel=" : "3 SkipThisLevel=", k == 0 ? "2 SkipThisLevel=" : nullptr)) {
            addCounts();
            return;
        }
    }
    searchedAhead.Forget();
    takenAhead.Forget();

    // A side listed from the database may miss what changed there since: when the other side
    // shows a sign of that, the side is listed again from the real storage.
    if (CacheDestination && DoubleCheckCacheHoles) {
        for (const bool right : {false, true}) {
            tZQFolderTraverse* walker = right ? RightTraverser.get() : LeftTraverser.get();
            const bool thoughtAbsent = !(right ? RightPathExists : LeftPathExists);
            if (!walker || !(walker->CacheUsed || thoughtAbsent)) continue;
            if (!CacheSideSuspect(*this, right ? *listings.Right : *listings.Left,
                                  right ? *listings.Left : *listings.Right))
                continue;
            (right ? rightCount : leftCount) = list(right, false);
            if (mustStop(right, "3 SkipThisLevel=", nullptr)) {
                addCounts();
                return;
            }
        }
    }
    addCounts();
    // The shares of both computers take part as items of the top level. They are no files of a
    // side: the side's counts (and whether it has any files at all) leave them out.
    if (topLevel && CopyShares()) {
        if (!listings.Left) listings.Left = new TDirList;
        if (!listings.Right) listings.Right = new TDirList;
        ListSharesIntoListings(LeftPath, RightPath, *listings.Left, *listings.Right);
    }

    if (IsGuiThread) QuestionHost().ProcessMessages();
    if (Failed || DoEnquireAborting(false, false) || skipLevel) {
        PrepTrace(QStringLiteral("4 SkipThisLevel=") + BoolToYN(skipLevel));
        HasSkippedEntries = true;
        return;
    }
    if (DoEnquireAborting(false, false)) {
        HasSkippedEntries = true;
        return;
    }
    if (topLevel) {
        GotFilesLeft = leftCount > 0;
        GotFilesRight = rightCount > 0;
    }
    MaxDepth = std::max(MaxDepth, ThisDepth);
    if (LeftToRight && RightToLeft) {
        // These options apply to one-way profiles only.
        DeleteNonMatchingFilters = false;
        DeleteNonMatchingMasks = false;
        DeleteDeselected = false;
    }
    const qsizetype levelStart = FileList->size();

    // ---- The merge of the level.
    level.Where = Where;
    level.LeftFolder = leftFolder;
    level.RightFolder = rightFolder;
    level.LeftBase = DecodeCompactStr(LeftPathAW);
    level.RightBase = DecodeCompactStr(RightPathAW);
    level.ThisDepth = ThisDepth;
    level.OnlyForMoving = OnlyForMoving;
    level.SkipCompletely = SkipCompletely;
    level.CanUseVestrel = CanUseVestrel;
    level.Left = listings.Left;
    level.Right = listings.Right;
    level.HasSkippedEntries = &HasSkippedEntries;
    level.HasGoodEntries = &HasGoodEntries;
    MergeFolderLevel(*this, level);
    LeftEntryCount += leftCount;
    RightEntryCount += rightCount;
    PrepTrace(QStringLiteral(" Left Total:%1, filtered on left: %2 folders, %3 files.")
                  .arg(leftCount)
                  .arg(LeftFilteredFolderCount)
                  .arg(LeftFilteredFileCount));
    PrepTrace(QStringLiteral(" Right Total:%1, filtered on right: %2 folders, %3 files.")
                  .arg(rightCount)
                  .arg(RightFilteredFolderCount)
                  .arg(RightFilteredFileCount));
    if (DoEnquireAborting(false, false)) {
        HasSkippedEntries = true;
        return;
    }
    listings.Release();

    if (Recursive || RecursiveForOneSideFolders) {
        const TWalkLevel walk{LeftPath, RightPath,    LeftPathAW, RightPathAW, leftFolder,
                              Where,    ThisDepth,    Recursive,  OnlySelected, OnlyMatchingFolders,
                              OnlyForMoving, CanRetry, FullOp,   SkipCompletely, CanUseVestrel};
        DescendIntoSubfolders(*this, walk, levelStart, HasSkippedEntries, HasGoodEntries);
    }

    if (MultipleVersions && UseVersionsFolder && foundVersions)
        ScanVersionsFolder(Where + u'/' + RealVersionsFolder, NormalizePath(rightFolder + u'/' + RealVersionsFolder, u'/'),
                           rightFolder, Where, true, int32_t(levelStart), RightTraverser.get());

    // Where the memory decides that a part ends (a remote listing is cut into parts by the service).
    if (!AppState().NeverSplitJobs.load() && EntryCount > std::max(leftCount, rightCount) + kEntriesBeforeMemoryCheck &&
        !Verifying && Where != StartedThisPartWith && !LeftRemoteListing && !RightRemoteListing &&
        memoryCheckDue(EntryCount.load(), EntriesAtMemoryCheck)) {
        switch (CalcMemoryUsageState()) {
        case musNarrow: EndThisPartCode = kEndAfterTopFolder; break;
        case musFull: EndThisPartCode = kEndNow; break;
        case musOK: break;
        }
    }
    // A remote listing that met the end of its part ends the profile part here; while verifying,
    // the side goes on with the next listing part at once.
    const auto nextListingPart = [this](bool isRight) {
        std::unique_ptr<tZQFolderTraverse>& walker = isRight ? RightTraverser : LeftTraverser;
        const auto* listing = dynamic_cast<const tZQRemoteListingTraverse*>(walker.get());
        if (!listing || !listing->SplitJobNow) return;
        EndThisPartCode = kEndNow;
        if (!Verifying) return;
        RevertFromRemoteListing(walker);
        StartThisPartAfter = QStringLiteral("X");
        MakeRemoteListingTraverser(walker, isRight,
                                   isRight ? RightRemoteListingRequestFile : LeftRemoteListingRequestFile,
                                   isRight ? RightCurrentRemoteListingFilename : LeftCurrentRemoteListingFilename,
                                   isRight ? RightRemoteListingPartNumber : LeftRemoteListingPartNumber);
        StartThisPartAfter.clear();
        EndThisPartCode = 0;
    };
    if (LeftRemoteListing) nextListingPart(false);
    if (RightRemoteListing) nextListingPart(true);
    CP(QByteArrayLiteral("aftTrav") + QByteArray::number(ThisDepth));
    PrepTrace(QStringLiteral("end of Traverse(") + Where + u')');
}
