/*
 * Keeps the state of a profile's run from construction to release and answers the questions asked
 * while it goes on. Construction and Reset both pass through FreeStuff, so a new run starts from
 * released lists, and ResetVariables then clears counters and stop flags. DoEnquireAborting
 * gathers the reasons to stop into one answer, which CompareProgress passes on to a running
 * comparison. Found items are tested against the profile's attribute, size and time filters, and
 * planned actions are turned into preview texts. Before a listed file is touched,
 * UnchangedSinceListing can compare it with the disk and turn its entry into a conflict.
 */
#include "prep/sync_profile_prep.h"
#include "database/folder_contents.h"
#include "prep/cache_traverse.h"
#include "prep/remote_listing_traverse.h"

#include "filesystem/name_suffixes.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/long_path.h"
#include "foundation/remote_path.h"
#include "platform/file_names.h"
#include "remote/lost_servers.h"
#include "foundation/date_time.h"
#include "foundation/name_path_helpers.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "foundation/protocol_log.h"
#include "profile/app_state.h"
#include "traversal/ftp_folder_traverse.h"

#include <QDateTime>

#include <cmath>

// One value per thread, so that runs working side by side do not overwrite each other's last
// position.
thread_local int LastPosSaved = 0;

namespace {

// The member is already null while the object is being destroyed, so code reached from that
// destructor finds nothing instead of a half-destroyed object.
template <class T>
void freeRef(std::unique_ptr<T>& p) {
    std::unique_ptr<T> gone = std::move(p);
}

// The arrows of the preview are characters of a symbol font.
const QString kArrowRight = QString(QChar(232));
const QString kArrowLeft = QString(QChar(231));
const QString kArrowRightAfterRename = QString(QChar(236));
const QString kArrowLeftAfterRename = QString(QChar(235));

}  // namespace

// Program-wide words of the action texts.
QString txtMove = QStringLiteral("MOVE");
QString txtDelete = QStringLiteral("DELETE");
QString txtCleanOV = QStringLiteral("Clean OV");

tSyncProfilePrep::tSyncProfilePrep() : tSyncProfileInfo() {
    throw Exception(QStringLiteral("do not call this constructor"));
}

tSyncProfilePrep::tSyncProfilePrep(tSyncMainFormBase* AMainForm) : tSyncProfileInfo() {
    Construct(AMainForm);
    OriginallyMinimized = !AppState().ProgramVisible.load();
}

tSyncProfilePrep::tSyncProfilePrep(tSyncMainFormBase* AMainForm, const QString& n) : tSyncProfileInfo(n) {
    Construct(AMainForm);
}

// SR is created here and not in Reset. The early log lines are kept, as StartLogging writes them
// to the log later.
void tSyncProfilePrep::Construct(tSyncMainFormBase* AMainForm) {
    SR = std::make_unique<tSyncResults>();
    FMainForm = AMainForm;
    StartedAt = LocalNow();
    tSyncProfilePrep::Reset(true);
}

// Passing false to FreeStuff also releases the early log lines. The members released before it are
// null by then, which freeRef accepts.
tSyncProfilePrep::~tSyncProfilePrep() {
    // A later run object at this address must not find its server lost.
    ClearRemoteServerLost(this);
    if (OurLogFile) RunLogOpen = false;
    SR.reset();
    ConflictList.reset();
    FilesThatMightBeDeleted.reset();
    tSyncProfilePrep::FreeStuff(false);
}

void tSyncProfilePrep::CloseListProgress() {
    if (!ListProgress) return;
    // The current-progress pointer does not own the dialog. It must be cleared before the dialog
    // is freed, or it would point to released memory; another run's dialog is left alone.
    if (IsGuiThread && FProgress() == ListProgress.get()) {
        ListProgress->StopEntirely();
        SetCurrentProgress(nullptr);
    }
    ListProgress.reset();
}

// Releases what a run has gathered. It also runs on an object that has built nothing yet and may
// run twice, so each step must accept null or empty members and leave them that way.
void tSyncProfilePrep::FreeStuff(bool KeepPrelogBuffer) {
    tSyncProfileInfo::FreeStuff(KeepPrelogBuffer);
    // Only a log that belongs to this run is closed.
    if (OurLogFile && ThreadRunLogFile && ThreadRunLogFile->IsOpen()) {
        ThreadRunLogFile->Close();
        RunLogOpen = false;
    }
    DisposeOfFileList();
    CloseListProgress();
    {
        // The braces end the lock right after these three lists, so the walkers below are
        // destroyed without it.
        std::lock_guard lock(WebDAVLock);
        KnownFolders.reset();
        AliasList.reset();
        OrigNameList.reset();
    }
    freeRef(BaseFolders);
    freeRef(CreatedFolders);
    freeRef(RightPaths);
    freeRef(LeftTraverser);
    freeRef(RightTraverser);
    // The cache walkers that read it went with the walkers.
    delete FolderContents;
    FolderContents = nullptr;
    if (Database) {
        // The member is null while the database is closing. A database that was not opened is
        // simply destroyed.
        std::unique_ptr<tSyncDatabase> db = std::move(Database);
        if (db->Open) {
            if (StartedAt == 0) StartedAt = LastRun;
            // The first argument is true after a stop or when the database was marked as outdated.
            // UserHasClickedSkipOrAbort must therefore still hold its value here; ResetVariables
            // clears it only after FreeStuff.
            db->CloseDatabase(UserHasClickedSkipOrAbort || SaveDatabaseAsOutdated != 0, !RunningUnattended, LastRun);
        }
    }
    freeRef(FailedPaths);
    freeRef(FailedWheres);
    freeRef(LeftSkippedFolders);
    freeRef(RightSkippedFolders);
    freeRef(FilteredItems);
    freeRef(ActionsLog);
    freeRef(ConflictList);
    if (!KeepPrelogBuffer) freeRef(PreLogBuffer);
    freeRef(EditLinkList);
    freeRef(ResourceIds);
    freeRef(InvalidFiles);
    freeRef(CorrectedFiles);
    ParentSecurity.Done();
    LeftShareInfo.clear();
    RightShareInfo.clear();
    LeftShareInfoCount = 0;
    RightShareInfoCount = 0;
    FreeVolumeShadows();
    InodeListClear(LeftInodes);
    InodeListClear(RightInodes);
}

// The order matters: FreeStuff needs the old run's flags and lists, and only then are new lists
// built and the flags cleared.
void tSyncProfilePrep::Reset(bool KeepPrelogBuffer) {
    FreeStuff(KeepPrelogBuffer);
    FileList = std::make_unique<TFileList>();
    Database = nullptr;
    CreatedFolders = std::make_unique<TWideStringList>();
    // "Photos" and "photos" are two different folders here.
    CreatedFolders->SetCaseSensitive(true);
    CreatedFolders->SetSorted(true);
    FailedPaths = std::make_unique<QStringList>();
    FailedWheres = std::make_unique<QStringList>();
    OverrideAndFixNotAborting = false;
    OverrideLeftSCANothing = false;
    OverrideRightSCANothing = false;
    NetworkConnectionsMade = false;
    StartNextPartAfter.clear();
    StartedThisPartWith.clear();
    FTPAuth.clear();
    FTPAuth2.clear();
    EndThisPartCode = 0;
    RenameFoldersL = 0;
    RenameFoldersR = 0;
    ActiveCopyingThreadCount = 0;
    TopLevelScanned = false;
    InodeListClear(LeftInodes);
    InodeListClear(RightInodes);
    Verifying = false;
    LastFTPMadeSurePath.clear();
    EnoughErrorsShown = false;
    LastRunReportSet = false;
    SaveDatabaseAsOutdated = 0;
    UnrecoverableError = false;
    StartedThisPartAfter.clear();
    LeftFolderForDeletedFilesOK = true;
    RightFolderForDeletedFilesOK = true;
    FoundAnyMangledFilenames = false;
    LeftIsTotallyNew = false;
    RightIsTotallyNew = false;
    LeftComment.clear();
    RightComment.clear();
    ScheduleARetry = false;
    ParentSecurity.Done();
    GotParentSecurityFor.clear();
    // Only forgets the pointers and names; FreeVolumeShadows has already been called from
    // FreeStuff.
    ShadowObject1 = nullptr;
    ShadowObject2 = nullptr;
    SnapshotVol1.clear();
    Shadow1.clear();
    SnapshotVol2.clear();
    Shadow2.clear();
    if (!KeepPrelogBuffer) freeRef(PreLogBuffer);
    ResetVariables();
}

// Sets counters and flags back without touching the file list, the database or the walkers.
void tSyncProfilePrep::ResetVariables() {
    // Both must be cleared, or DoEnquireAborting would stop the new run at its first question.
    Aborted = 0;
    FullAbort = 0;
    StartedThisPartWith.clear();
    UserHasClickedSkipOrAbort = false;
    ThisPartIsComplete = true;
    StartNextPartAfter.clear();
    EndThisPartCode = 0;
    TotalEntriesSeen = EntryCount = LeftEntryCount = RightEntryCount = 0;
    FilteredByTraverser = LeftOrphans = RightOrphans = LateEntriesToProcess = 0;
    LeftShownFileCount = RightShownFileCount = LeftTotalFileCount = RightTotalFileCount = 0;
    LeftFolderCount = RightFolderCount = 0;
    LeftOrphanedEmptyFolderCount = RightOrphanedEmptyFolderCount = 0;
    LeftFileCountToCopy = RightFileCountToCopy = LeftFolderCountToCopy = RightFolderCountToCopy = 0;
    LeftFilteredFileCount = RightFilteredFileCount = LeftFilteredFolderCount = RightFilteredFolderCount = 0;
    SpecialFilesSkipped = 0;
    ItemsOfDifferentKinds = 0;
    LeftRememberedMissing = RightRememberedMissing = 0;
    ChangedDuringRun = 0;
    LeftFileBytes = RightFileBytes = 0;
    EnoughErrorsShown = false;
    MaxDepth = 0;
    ::InOutRes = 0;
    GotADontCopyFlag = false;
    LeftCaseDetermined = RightCaseDetermined = LeftCaseSensitive = RightCaseSensitive = false;
    LeftDirCaseSensitive = RightDirCaseSensitive = LeftHasDotDirs = RightHasDotDirs = false;
    EntriesMissingFromDatabase = 0;
    EntriesSettledInMerge = 0;
    DifferingFileCountForStatisticsMode = 0;
    BinaryCompFailures = 0;
    // An existing list is emptied in place, so pointers to it stay valid; it is created only when
    // missing.
    if (FailedPaths) FailedPaths->clear(); else FailedPaths = std::make_unique<QStringList>();
    if (FailedWheres) FailedWheres->clear(); else FailedWheres = std::make_unique<QStringList>();
    freeRef(FilesThatMightBeDeleted);
    // Every side of a run on this system tells names apart by case, so the list is sorted exactly.
    SortCaseSensitive = true;
}

void tSyncProfilePrep::DisposeOfFileList() {
    // The list holds plain pointers, so each entry is deleted by hand before the container goes.
    // FileList is null from here on until Reset makes a new one.
    std::unique_ptr<TFileList> list = std::move(FileList);
    if (!list) return;
    for (TFileListEntry* e : *list) {
        try {
            delete e;
        } catch (...) {
            // One entry that cannot be released must not keep the others.
        }
    }
}

// Some options need the database only in combination: exact mirror deletes only when deletions are
// delayed, partial updating only when the remote MD5 service is not used.
bool tSyncProfilePrep::GetUsingDatabase() const {
    return UseReferenceList || CacheDestination || CacheSource || (ExactMirrorDeletes && DelayDeletions) ||
           (PartialFileUpdating && !UseRemoteMD5Service);
}

// The pointer may lead into the progress dialog and is then valid only as long as that dialog
// exists, so it should be fetched anew and not stored. A run in its own thread gets its own
// FullAbort.
std::atomic<int>* tSyncProfilePrep::GetAbortFlagPointer() {
    TFProgress* progress = StartedInThread ? nullptr : FProgress();
    return progress ? progress->CancelingFlag() : &FullAbort;
}

// Asks the causes one after another until one says stop: this run's flags, the progress dialog
// (not for a run in its own thread), the program's shutdown, the time window.
bool tSyncProfilePrep::DoEnquireAborting(bool CanOverrideAndFix, bool CanNotifyAborting) {
    // When the caller permits it, the override wins over every cause below, even over FullAbort.
    if (CanOverrideAndFix && OverrideAndFixNotAborting) return false;
    bool result = FullAbort != 0 || Aborted != 0 || EnquireAborting();
    if (!result && !StartedInThread) {
        // The flag first: it is nearly always clear, and the dialog's use costs more to ask.
        TFProgress* progress = FProgress();
        result = progress && progress->Canceling() && progress->IsBeingUsed();
    }
    static TAppState& app = AppState();
    if (!result) result = app.ShuttingDown.load();
    if (!result) result = TimeWindow.Enabled && TimeWindow.InterruptRunning && AbortDueToTimeWindow(true);
    // Asked several times per copied file, and almost always with nothing to stop: the flag is
    // written only when it changes.
    if (!result) {
        if (Aborted.load(std::memory_order_relaxed) != 0) Aborted = 0;
        return false;
    }
    // Makes the stop last: the next call finds Aborted set and answers true without asking the
    // other causes, until the flag is cleared, as ResetVariables does.
    Aborted = -1;
    // Set for every cause, including shutdown and the time window; FreeStuff hands it to
    // CloseDatabase.
    UserHasClickedSkipOrAbort = true;
    if (CanNotifyAborting) NotifyTraversersAborting();
    return true;
}

bool tSyncProfilePrep::TotallySilent() const {
    // An attended run is not silent. An unattended one is, except in run-and-exit mode when error
    // messages were not switched off.
    return RunningUnattended && !(AppState().parRunAndExit.load() && !AppState().parNoErrorMessage.load());
}

// Each byte becomes one character, so UTF-8 text with other than ASCII characters has to go
// through the other overload.
void tSyncProfilePrep::Status(const QByteArray& a) { CurrentStatus = QString::fromLatin1(a); }
void tSyncProfilePrep::Status(const QString& w) { CurrentStatus = w; }

QString tSyncProfilePrep::GetCopyModeString(TCopyMode cm, uint32_t Flags, uint32_t ActionFlags,
                                            bool EncodeForWide) const {
    // The direction comes from the run's LeftToRight, not from the copy mode, which does not tell
    // it for these actions.
    const auto directed = [this](const char* toRight, const char* toLeft) {
        return QString::fromLatin1(LeftToRight ? toRight : toLeft);
    };
    QString s;
    switch (cm) {
    case cmLeftToRight: s = kArrowRight; break;
    case cmRightToLeft: s = TestIntegrityMode > 0 ? QStringLiteral("test") : kArrowLeft; break;
    case cmConflict: s = (Flags & CompareBad) ? QStringLiteral("BADCOMP") : QStringLiteral("CONFLICT"); break;
    case cmMove: s = txtMove; break;
    case cmDelete:
    case cmDeleteFromSource: s = (ActionFlags & afOldVersionCleanup) ? txtCleanOV : txtDelete; break;
    case cmLeftToRightAfterRename: s = kArrowRightAfterRename; break;
    case cmRightToLeftAfterRename: s = kArrowLeftAfterRename; break;
    case cmRenameLeftCopyBoth: s = kArrowRightAfterRename + kArrowLeft; break;
    case cmRenameRightCopyBoth: s = kArrowLeftAfterRename + kArrowRight; break;
    case cmAdjustCase: s = directed("case->", "<-case"); break;
    case cmAdjustFolderTime: s = directed("time->", "<-time"); break;
    case cmOwner: s = directed("owner->", "<-owner"); break;
    case cmGroup: s = directed("group->", "<-group"); break;
    case cmPermissions: s = directed("perm->", "<-perm"); break;
    case cmOwnPerm: s = directed("own/prm->", "<-own/prm"); break;
    case cmGrpPerm: s = directed("grp/prm->", "<-grp/prm"); break;
    case cmAttributes: s = directed("attr->", "<-attr"); break;
    case cmRename: s = QStringLiteral("RENAME"); break;
    // Modes without a text of their own show the result of a good comparison, or nothing.
    default: s = (Flags & CompareOK) ? QStringLiteral("comp OK") : QString(); break;
    }
    // Arrows are written as three decimal digits per character: 232 gives "232", and the pair 236
    // and 231 gives "236231". Words pass unchanged because they are longer than two characters.
    // The size test comes first, as an empty text has no first character.
    if (EncodeForWide && (s.size() == 1 || s.size() == 2) && s[0].unicode() >= 128) {
        QString codes;
        for (QChar c : s) codes += QStringLiteral("%1").arg(c.unicode(), 3, 10, QLatin1Char('0'));
        return codes;
    }
    return s;
}

// A hidden item passes by its own switch or, when attributes are minded, by maHidden. If
// attributes are not minded, a hidden item that failed these is refused.
bool tSyncProfilePrep::HiddenOK(const DirType* Item) const {
    const uint32_t a = Item->Attr;
    const bool isFolder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!(a & FILE_ATTRIBUTE_HIDDEN) && !MindAttributes) return true;
    if (a & FILE_ATTRIBUTE_HIDDEN) {
        if (isFolder ? HiddenFolders : HiddenFiles) return true;
        if (MindAttributes && maHidden) return true;
    }
    if (!MindAttributes) return false;
    // With attributes minded, a folder passes whatever its attributes, so that the files in it can
    // still be reached and tested.
    if (isFolder) return true;
    // One chosen attribute is enough: a file that is both read-only and archive passes if either
    // is chosen.
    return (maNone && !(a & 0x27)) || (maArchive && (a & FILE_ATTRIBUTE_ARCHIVE)) ||
           (maReadOnly && (a & FILE_ATTRIBUTE_READONLY)) || (maSystem && (a & FILE_ATTRIBUTE_SYSTEM));
}

bool tSyncProfilePrep::FiltersOK(const DirType* Item) const {
    // A share passes before any filter is asked.
    if (Item->EncFlags & IsShare) return true;
    const bool isFolder = (Item->Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder) {
        if (NeedArchiveFlags && !(Item->Attr & FILE_ATTRIBUTE_ARCHIVE)) return false;
        if (FilterSizes && (Item->Size < MinSize || Item->Size > MaxSize)) return false;
    }
    if (!FilterTimestamps || (isFolder && !TimeFilterFolders)) return true;
    // An item without a creation time is judged by its modification time.
    const TFileTime t = FilterByCreation && Item->CreationTime != 0 ? Item->CreationTime : Item->Time;
    const TDateTime local = FileTimeToLocalDateTime(t);
    // Compared in local time, with both limits included.
    return local >= MinDate && local <= MaxDate;
}

// WaitUntil is zero unless the item was refused only for being too new and will pass after a short
// wait. A caller can then look again at that time instead of dropping the item.
bool tSyncProfilePrep::MonitorItemFiltersOK(const DirType* Item, TDateTime& WaitUntil) const {
    WaitUntil = 0;
    const bool isFolder = (Item->Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder) {
        if (NeedArchiveFlags && !(Item->Attr & FILE_ATTRIBUTE_ARCHIVE)) return false;
        if (FilterSizes && (Item->Size < MinSize || Item->Size > MaxSize)) return false;
    }
    if (!FilterTimestamps || (isFolder && !TimeFilterFolders)) return true;
    const TDateTime local = FileTimeToLocalDateTime(Item->Time);
    if (local >= MinDate && local <= MaxDate) return true;
    // TDateTime counts in days, hence the division by 24: with HoursOld 0.5, a file changed at
    // 10:00 gives 10:30.
    if (local > MaxDate && FromDaysOld == 365000 && ToDaysOld == 0 && HoursOld > 0 && HoursOld <= 1)
        WaitUntil = local + HoursOld / 24.0;
    return false;
}

void tSyncProfilePrep::AddFilteredFile(const QString& Path, tZQFolderTraverse*, bool DuplicatesCanOccur) {
    if (!FilteredItems) FilteredItems = std::make_unique<QStringList>();
    // A known duplicate leaves before the counter is raised, so it is not counted twice.
    if (DuplicatesCanOccur && FilteredItems->contains(Path)) return;
    // The list is kept short: 100 paths, then one "etc." as the 101st item. After that only the
    // counter grows.
    if (FilteredItems->size() < 100)
        FilteredItems->append(Path);
    else if (FilteredItems->size() == 100)
        FilteredItems->append(QStringLiteral("etc."));
    ++FilteredByTraverser;
    // Items seen that did not become entries, plus those a walker filtered: 500 seen, 420 entries
    // and 15 filtered show 95.
    if (TFListProgress* lp = GetCurrentListProgress())
        lp->SetFilteredCount(int64_t(TotalEntriesSeen) - EntryCount + FilteredByTraverser);
}

void tSyncProfilePrep::AddInvalidFile(const QString& fn) {
    if (!InvalidFiles) InvalidFiles = std::make_unique<QStringList>();
    InvalidFiles->append(fn);
}

void tSyncProfilePrep::AddCorrectedFile(const QString& fn) {
    if (!CorrectedFiles) CorrectedFiles = std::make_unique<QStringList>();
    CorrectedFiles->append(fn);
}

// The left side is taken as the holder whenever the item exists there, so the text fits items that
// exist on one side only.
void tSyncProfilePrep::LogDeletion(const QString& context, PFileListEntry p) {
    const bool onLeft = p->GetLeftExists();
    const QString holder = onLeft ? p->GetLeftAW() : p->GetRightAW();
    const QString other = onLeft ? p->GetRightAW() : p->GetLeftAW();
    tSyncProfileBase::LogDeletion(context + u',' + p->GetRelativeFolder() + u'/' + p->GetName() +
                                  QStringLiteral(",should be deleted on,") + holder +
                                  QStringLiteral(",because it does not exist on,") + other);
}

// Positions count from 1, and 0 means not found: "b" in "abc" gives 2. An empty SubStr gives 1.
// The result also stays in this thread's LastPosSaved.
int PosSaved(const QString& SubStr, const QString& S) {
    LastPosSaved = SubStr.isEmpty() ? 1 : int(S.indexOf(SubStr)) + 1;
    return LastPosSaved;
}

// Cache and remote-listing walkers wrap the side's own walker; the remote walker is behind them.
tZQFTPFolderTraverse* FindRemoteWalker(tZQFolderTraverse* Walker) {
    // A remote-listing walker or a cache walker stands in front of the side's own walker.
    for (;;) {
        // Each round removes one wrapper, so they may be nested in either order. A null Walker
        // fails both casts and comes out as null.
        if (auto* listing = dynamic_cast<tZQRemoteListingTraverse*>(Walker))
            Walker = listing->OriginalTraverser();
        else if (auto* cache = dynamic_cast<tZQCacheFolderTraverse*>(Walker))
            Walker = cache->OriginalTraverser();
        else
            break;
    }
    return dynamic_cast<tZQFTPFolderTraverse*>(Walker);
}

bool IsRemoteWalker(tZQFolderTraverse* Walker) {
    try {
        // An exception raised while unwrapping counts as "not remote".
        return FindRemoteWalker(Walker) != nullptr;
    } catch (...) {
        return false;
    }
}

// The list owns its items. The caller's pointer is set to null, so a second call does nothing.
void DisposeOfDirList(TDirList*& List) {
    if (!List) return;
    for (PDirType d : *List) delete d;
    delete List;
    List = nullptr;
}

bool CompareProgress(tSyncProfilePrep* UserData, int64_t Total, int64_t Done) {
    // True means go on. This also covers an empty file, for which the division below would have no
    // meaning.
    if (!UserData || !UserData->FMainForm || Total == 0) return true;
    // Rounded to whole percent: 2 of 3 gives 67.
    UserData->BinaryComparePerc = int32_t(std::lround(double(Done) / double(Total) * 100.0));
    return !UserData->DoEnquireAborting(true, true);
}

// Exists, Size and Time are what the listing saw at Path. On false the entry has already become a
// conflict, and the caller must leave the file alone.
bool tSyncProfilePrep::UnchangedSinceListing(PFileListEntry Entry, const QString& Path, bool Exists, int64_t Size,
                                             TFileTime Time) {
    // Remote paths are not looked up again and count as unchanged.
    if (IsRemotePath(Path)) return true;
    // An entry without listed times was not made by a listing (a late or additional item): there
    // is nothing to compare with.
    if (!Entry || (Entry->LeftTime == 0 && Entry->RightTime == 0) || (Exists && Time == 0)) return true;
    TWin32FindDataW found;
    const bool now = fileapi::GetFindData(Path, found);
    // Missing then and missing now is also unchanged. Otherwise size and time must match exactly:
    // a file listed with 100 bytes that now has 120 is a change.
    if (now == Exists && (!now || (FindDataSize(found) == Size && found.ftLastWriteTime == Time))) return true;
    const QString reason = QStringLiteral("Changed during the run, kept as it is now");
    if (Entry) {
        Entry->CopyMode = cmConflict;
        Entry->SetConflictReason(reason);
    }
    ++ChangedDuringRun;
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen())
        ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(QStringLiteral("CONFLICT: ") + PathForLog(Path, false) +
                                                                    QStringLiteral(" (") + reason + u')')));
    return false;
}

bool tSyncProfilePrep::ListedAsItIs(const TFileListEntry& Entry, const QString& Path) {
    // Without a slash the index is -1, and the whole text is compared as the name.
    const qsizetype slash = Path.lastIndexOf(u'/');
    // True only when none of the tested flags is set and the last part of Path is exactly the
    // entry's name: "/data/a.txt" fits "a.txt" but not "A.txt".
    return (Entry.Flags & 0x798) == 0 && (Entry.Flags2 & (EncSizeAndDate | EncIncomplete | EncVersion)) == 0 &&
           Path.mid(slash + 1) == Entry.GetName();
}
