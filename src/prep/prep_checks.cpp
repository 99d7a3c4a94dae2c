// The checks and small services around the listing: the last settings before it starts, the
// memory the growing list will need, the per-folder deletion shares of the safety check, the log
// of real-time changes, a copy of the list sorted by names, and the checks of the database paths,
// the base folders and the folders for deleted files.
#include "prep/change_queue.h"
#include "prep/prep_log_lines.h"
#include "prep/sync_profile_prep.h"

#include "remote/sync_ftp_traverser.h"

#include "filesystem/item_compare.h"
#include "foundation/cancellable_sort.h"
#include "foundation/compact_string.h"
#include "foundation/date_format.h"
#include "foundation/file_name_compare.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"

#include <QDateTime>

// Settles what a run needs before its two sides are listed, then offers measurements on the
// growing and finished list. The preparation step checks the base folders first and the database
// second, because the database is matched against the folder paths as the first check leaves them.
// A database that does not fit goes through the path check, which can close it, so the preparation
// looks it up again afterwards. The memory projection is judged against the shared atomic limit
// below. The deletion shares read the modes already decided in the file list, and results that
// concern the user go to the calling thread's run log.
std::atomic<int64_t> PrepMemoryLimit{52428800};

namespace {

void prepChecksRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

QString yesNo(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

QString prepChecksTrueFalse(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// Names first, then folders: the case-sensitive locale order, ties broken by code points so that
// equal names are neighbours and the order is strict.
int compareByNameThenFolder(void* a, void* b) {
    // The sort hands over untyped pointers, so the list given to it must hold TFileListEntry
    // pointers and nothing else.
    const auto* x = static_cast<const TFileListEntry*>(a);
    const auto* y = static_cast<const TFileListEntry*>(b);
    const QString xn = x->GetName(true), yn = y->GetName(true);
    int c = CompareFileNamesCase(xn, yn);
    if (c == 0) c = QString::compare(xn, yn);
    if (c != 0) return c;
    const QString xf = x->GetRelativeFolder(), yf = y->GetRelativeFolder();
    c = CompareFileNamesCase(xf, yf);
    // Zero comes back only when name and folder both agree code point by code point. Two entries
    // named "a.txt" in folders "x" and "y" are therefore neighbours with a fixed order.
    return c != 0 ? c : QString::compare(xf, yf);
}

}  // namespace

// The limit is divided before it is multiplied, so a large limit cannot overflow. With 52428800
// the narrow zone starts at 5242880 * 9 = 47185920: a projection of 47185919 is musOK, 47185920 is
// musNarrow, and 52428800 itself is already musFull.
TMemoryUsageState MemoryUsageStateOf(int64_t Projection, int64_t Limit) {
    if (Projection < (Limit / 10) * 9) return musOK;
    if (Projection < Limit) return musNarrow;
    return musFull;
}

// Shows the download as a preparatory step and returns true in every case, so it does not ask for
// a stop. A null UserData is accepted and shows nothing.
bool RemoteListingDownloadProgress(tSyncProfilePrep* UserData, int64_t Total, int64_t Done) {
    if (!UserData) return true;
    // A percentage needs a known total, and the test also keeps the division from meeting zero.
    // Done 512 of Total 2048 shows 25%; a total of 0 or less gives the text without a number.
    if (Done >= 1 && Total >= 1)
        UserData->NotifyPreparatoryStep(UserData->TotalSteps + 1, UserData->TotalSteps, 0,
                                        QStringLiteral("Downloading remote listing (") +
                                            QString::number(Done * 100 / Total) + QStringLiteral("%)"),
                                        false, false, true);
    else
        UserData->NotifyPreparatoryStep(UserData->TotalSteps + 1, UserData->TotalSteps, 0,
                                        QStringLiteral("Downloading remote listing"), false, false, true);
    return true;
}

// Returns false only when a base folder check fails. Database paths that stay unresolved end in an
// EPrepException instead, so a caller has to handle both. Both paths are references, and what the
// folder check writes into them is what the database is compared with.
bool tSyncProfilePrep::AdditionalPreparationsBeforeBuildingTheFileList(bool RespectOnlySelected, QString& LeftPath,
                                                                       QString& RightPath, bool CanRetry) {
    PrepareFileMasks(false);
    // Asking for the selection is not enough: with neither a subfolder selection nor an excluded
    // item there is nothing to restrict by, and OnlySelected stays false.
    OnlySelected = RespectOnlySelected &&
                   (UseSubfolderSelection ||
                    (Selection && Selection->ExcludedItems && Selection->ExcludedItems->Count() > 0));
    BinaryComparePerc = 0;
    // A side is a web-site source when its remote walker reads web pages.
    const auto readsWebPages = [](tZQFolderTraverse* Walker) {
        // When no remote walker is found, or it is of another type, the cast gives null and the
        // side does not count as a web source.
        auto* remote = dynamic_cast<tSyncFTPTraverser*>(FindRemoteWalker(Walker));
        return remote && remote->isHTTP();
    };
    LeftIsHTTP = readsWebPages(LeftTraverser.get());
    RightIsHTTP = readsWebPages(RightTraverser.get());
    FilteredItems = std::make_unique<QStringList>();
    // "a/b" becomes "a/b/", while an empty value stays empty and does not turn into "/".
    if (!StartThisPartAfter.isEmpty() && !StartThisPartAfter.endsWith(u'/')) StartThisPartAfter += u'/';
    HadAccessProblems = false;
    if (!CheckFolderExistences(LeftPath, RightPath, CanRetry)) return false;

    if (Database) {
        // A database found under this profile's name may have been made for another profile of
        // that name (one deleted since): only one made for these folders is applied.
        bool foreign = false;
        // While copying from the interim place, LeftPath is not the folder the database belongs
        // to, so the original left path stands in for it in the match and in the index lookups
        // that use it.
        const QString left = NowCopyingFromInterim ? OrigThisLeftPath : LeftPath;
        if (Database->Open) {
            // Base paths set explicitly for the database take precedence over the folders of this
            // run, each side on its own.
            foreign = !Database->MadeForSides(DBLeftBasePath.isEmpty() ? left : DBLeftBasePath,
                                              DBRightBasePath.isEmpty() ? RightPath : DBRightBasePath);
            if (!foreign)
                Database->DetermineDatabaseVolIndices(left, RightPath, DBLeftBasePath, DBRightBasePath, false);
        }
        if (foreign || !Database->OffsetsOK()) {
            // False comes back only when the question about the database was answered with 0. The
            // run cannot go on then, and the flag is set before the exception leaves so that it is
            // in place for whoever catches it.
            if (!CheckDatabasePaths(false, true, true)) {
                UnrecoverableError = true;
                throw EPrepException(QStringLiteral(
                    "Database paths do not match. Please check the settings on Special->Database tab sheet."));
            }
            // The path check may have closed the database or settled on another name, so it has to
            // be looked up again before its indices can be determined.
            FindLatestDatabase(true, false, false, true, true, DBReadOnly);
            // The database now in use (a new one, or the one the user chose to keep) records this
            // run's folders in its volume slots, as one made for them does: without them the run's
            // records would go to no slot, and every later run would find the database made for
            // other folders and start yet another.
            if (Database && Database->Open)
                Database->DetermineDatabaseVolIndices(left, RightPath, DBLeftBasePath, DBRightBasePath, false);
        }
        if (Database && Database->Open) {
            // The count reads every entry: it goes on while the sides are listed, and the line that
            // gives it is written once they are.
            Database->StartCountingEntries();
            Database->InUseLinePending = true;
            if (AppState().LogDatabase.load())
                prepChecksRunLogLine(QStringLiteral("Volume indices used for Vestrel database: ") +
                           QString::number(Database->LeftVolIdx) + QStringLiteral(", ") +
                           QString::number(Database->RightVolIdx));
            // Index 0 is no usable slot: the reference-list lookup of the pair decision accepts 1
            // to 5 only. The second attempt uses the real paths and a different last argument. The
            // indices logged just above are those from before this attempt.
            if (Database->LeftVolIdx == 0 || Database->RightVolIdx == 0) {
                Database->DetermineDatabaseVolIndices(RealLeftPath, RealRightPath, DBLeftBasePath, DBRightBasePath,
                                                      true);
                Database->ThirdVolIdx = 0;
            }
        } else {
            // A database that is not open is dropped, so later code can take a non-null pointer as
            // one to use. The pair decision, for example, answers "cannot tell" on null.
            Database.reset();
        }
    }
    return true;
}

// Takes the growth since InitialMemoryUsage, adds a twentieth, and adds a fixed 10240000 bytes. A
// growth of 36000000 gives 36000000 + 1800000 + 10240000 = 48040000, which is musNarrow under the
// initial limit although the growth alone would be musOK.
int64_t tSyncProfilePrep::ProjectMemoryUsage() {
    const int64_t d = GetMemoryManagerOSBytes() - InitialMemoryUsage;
    return d + d / 20 + 10240000;
}

TMemoryUsageState tSyncProfilePrep::CalcMemoryUsageState() {
    return MemoryUsageStateOf(ProjectMemoryUsage(), PrepMemoryLimit.load());
}

// Makes one pass over the list and closes a group whenever the folder changes. The entries of a
// folder must therefore stand together: a folder that turned up again later would be judged as a
// second group. The modes must be decided beforehand, and either memo list may be null.
void tSyncProfilePrep::CalcFolderDeletionPercentages(QStringList* memLeft, QStringList* memRight) {
    LeftFolderCountDelAllFiles = RightFolderCountDelAllFiles = 0;
    LeftFolderCountPercDel = RightFolderCountPercDel = 0;
    MaxDeleteFolderPercentL = MaxDeleteFolderPercentR = 0;
    if (memLeft) memLeft->clear();
    if (memRight) memRight->clear();
    if (!FileList) return;

    struct TSideCount {
        int32_t Total = 0, Deletions = 0;
    };
    TSideCount left, right;
    QString group;
    const auto closeGroup = [&]() {
        const QString shown = group.isEmpty() ? QStringLiteral("base folder") : group;
        const auto judge = [&](TSideCount& side, int32_t& allDeleted, int32_t& overShare, int32_t& maxShare,
                               QStringList* memo) {
            if (side.Deletions <= 0 || side.Total <= 0) return;
            const QString line = shown + QStringLiteral(": ") + QString::number(side.Deletions) + QStringLiteral(" File(s)");
            // A folder losing all its counted files goes into the all-deleted count alone. With 5
            // of 5 deleted, neither the over-share count nor the maximum share changes, so a
            // maximum of 0 does not mean that no folder is emptied.
            if (side.Deletions == side.Total) {
                ++allDeleted;
                if (memo) memo->append(line);
                return;
            }
            // The share is cut to a whole number and must exceed the threshold: 2 of 3 gives 66,
            // which a threshold of 66 does not report and one of 65 does.
            const int32_t share = side.Deletions * 100 / side.Total;
            if (share > WarnDeletingFolderPerc) {
                ++overShare;
                maxShare = std::max(maxShare, share);
                if (memo) memo->append(line);
            }
        };
        judge(left, LeftFolderCountDelAllFiles, LeftFolderCountPercDel, MaxDeleteFolderPercentL, memLeft);
        judge(right, RightFolderCountDelAllFiles, RightFolderCountPercDel, MaxDeleteFolderPercentR, memRight);
        left = right = {};
    };
    bool first = true;
    // The entries of one folder share its text: the folder is decoded again only where that changes.
    const TFileListEntry* groupEntry = nullptr;
    for (const TFileListEntry* e : *FileList) {
        if (!groupEntry || !e->RelFolder.SharesWith(groupEntry->RelFolder)) {
            groupEntry = e;
            const QString folder = e->GetRelativeFolder();
            // The base folder's text is empty, just as group is at the start. Without first, a
            // list holding only base-folder entries would open no group, and the closing call
            // after the loop would be skipped. Equal text held in different storage continues the
            // same group.
            if (first || folder != group) {
                if (!first) closeGroup();
                group = folder;
                first = false;
            }
        }
        if (!(e->ActionFlags & afPreviewMark2) || e->GetIsFolder()) continue;
        // Removing an old version is not counted as a deletion, but the entry still raises the
        // total, which lowers the folder's share.
        const bool deletes = e->CopyMode == cmDelete && !(e->ActionFlags & afOldVersionCleanup);
        // Only a side the profile writes to is counted, since deletions happen there. In a
        // bidirectional profile, an entry present on both sides counts once for each.
        if (LeftToRight && e->GetRightExists()) {
            ++right.Total;
            if (deletes) ++right.Deletions;
        }
        if (RightToLeft && e->GetLeftExists()) {
            ++left.Total;
            if (deletes) ++left.Deletions;
        }
    }
    // No later entry closes the last group, so it is closed here; an empty list has none to close.
    if (!first) closeGroup();
}

void tSyncProfilePrep::LogRealTimeData(int32_t maxidx) {
    if (!(ThreadRunLogFile && ThreadRunLogFile->IsOpen())) return;
    const QString heading = QStringLiteral("This run is based on real-time folder monitoring information.");
    prepChecksRunLogLine(heading);
    if (TimerLogLevel.load() > 9) TimerLog(heading, 10);
    if (TCheckNetworkThread* monitor = TheMonitorThread) {
        static const char* const words[] = {"ADD", "DEL", "MOD", "REN", "TO "};
        // The lock is held for the whole walk because the records belong to the monitor. It is
        // released by hand, so the catch block must unlock before passing an exception on;
        // otherwise the monitor would stay locked.
        monitor->EnterCrit();
        try {
            for (int32_t i = 0; i < std::min(maxidx, monitor->GetNumberOfChanges()); ++i) {
                const PNotifyRec rec = monitor->GetChangedItem(i);
                if (!rec) continue;
                QString word;
                // Actions 1 to 5 index the words from zero, so 3 gives "MOD". 99 gives "RETRY",
                // and another number is printed itself, padded to three places to keep the columns
                // aligned.
                if (rec->Action >= 1 && rec->Action <= 5)
                    word = QString::fromLatin1(words[rec->Action - 1]);
                else
                    word = rec->Action == 99 ? QStringLiteral("RETRY")
                                             : QString::number(rec->Action).rightJustified(3);
                const QString line = QString::number(i).rightJustified(3) + QStringLiteral(". ") +
                                     DateTimeToStr(rec->when) + u' ' + word + u' ' +
                                     (rec->isRight ? QStringLiteral("R ") : QStringLiteral("L ")) + rec->FileName;
                prepChecksRunLogLine(line);
                if (TimerLogLevel.load() > 9) TimerLog(line, 10);
            }
        } catch (...) {
            monitor->LeaveCrit();
            throw;
        }
        monitor->LeaveCrit();
    }
    prepChecksRunLogLine(QString());
}

// Sorts a separate list, so FileList keeps its own order. Without a FileList the result is an
// empty list, not null.
std::unique_ptr<TFileList> tSyncProfilePrep::MakeListSortedByNames() {
    auto sorted = std::make_unique<TFileList>();
    if (!FileList) return sorted;
    *sorted = *FileList;
    SortEntries(*sorted, compareByNameThenFolder, true, QStringLiteral(" files for detecting moved files."),
                QStringLiteral(" files done."));
    return sorted;
}

// Returns false only when the user's answer is 0; having no database in use, or finding none,
// counts as success. Once a database has been found it is closed before the method returns
// normally, so a caller that needs it must open it again.
bool tSyncProfilePrep::CheckDatabasePaths(bool AfterRename, bool WhileRunning, bool CanRecurse) {
    CPW(QStringLiteral("CheckDatabasePaths(") + yesNo(AfterRename) + u',' + yesNo(WhileRunning) + u',' +
        yesNo(CanRecurse) + u')');
    if (!GetUsingDatabase()) return true;
    // The name is cleared before oldName is taken, so a profile that never shares its database
    // does not get the second lookup below.
    if (NeverShareDatabase.load()) NameForDatabase.clear();
    const QString oldName = NameForDatabase;

    if (!(Database && Database->Open) && !FindLatestDatabase(false, false, true, true, true, false)) {
        if (AfterRename) {
            NameForDatabase.clear();
            DBLeftBasePath.clear();
            DBRightBasePath.clear();
            UseDBPaths = false;
        }
        // After a rename the second lookup runs with the name and base paths cleared. Passing
        // false for CanRecurse limits this to one repetition.
        if (!oldName.isEmpty() && CanRecurse) return CheckDatabasePaths(AfterRename, WhileRunning, false);
        return true;
    }

    if (RealLeftPath.isEmpty()) DetermineRealPaths(true);
    if (!Database) throw Exception(QStringLiteral("Could not create database"));
    const bool madeForUs = Database->MadeForSides(DBLeftBasePath.isEmpty() ? RealLeftPath : DBLeftBasePath,
                                                  DBRightBasePath.isEmpty() ? RealRightPath : DBRightBasePath);
    if (!madeForUs) PrepLog(QStringLiteral("The database was made for other folders: a new one is made"));
    Database->DetermineDatabaseVolIndices(RealLeftPath, RealRightPath, DBLeftBasePath, DBRightBasePath, true);
    bool match = madeForUs && Database->OffsetsOK();
    // A database that is not shared must also agree in kind on each side: a remote real path
    // against a local stored base path is a mismatch even when the offsets fit.
    if (match && NeverShareDatabase.load())
        match = IsRemotePath(RealLeftPath) == IsRemotePath(DBLeftBasePath) &&
                IsRemotePath(RealRightPath) == IsRemotePath(DBRightBasePath);
    CPW(QStringLiteral("CheckDatabasePaths OffsetsOK=") + yesNo(match));
    // Closing comes before the decision, since the choices below may delete the database or move
    // on to another name.
    Database->CloseDatabase(DatabaseProbablyOutdated != 0 || SaveDatabaseAsOutdated != 0, !RunningUnattended,
                            LocalNow());

    int decision;
    // Nobody can be asked in an unattended run: a matching database is kept and any other is left
    // alone in favour of a new name. Deleting is not chosen here.
    if (RunningUnattended) {
        decision = match ? 1 : 2;
    } else if (match && !AfterRename) {
        return true;
    } else if (NeverShareDatabase.load()) {
        decision = 3;
    } else {
        const bool named = UseDBPaths && !NameForDatabase.isEmpty();
        QString text;
        QStringList choices;
        if (match) {
            text = named ? QStringLiteral("A database for this profile exists, named\r\n") + NameForDatabase
                         : QStringLiteral("A database for this profile exists. How would you like to proceed?");
            choices << QStringLiteral("Continue using the existing database.");
        } else {
            text = named ? QStringLiteral("A database for this profile exists but the paths do not match. Name:\r\n") +
                               NameForDatabase
                         : QStringLiteral(
                               "A database for this profile exists but the paths do not match. How would you like to "
                               "proceed?");
            choices << QStringLiteral("Ignore mismatch and re-use the database.");
        }
        choices << QStringLiteral("Create a new database with a different name.")
                << QStringLiteral("Delete the existing database and create a new one.");
        // The answer is the position in the list, and the switch below relies on it: 1 keeps, 2
        // takes a new name, 3 deletes. A choice added or moved must be matched there.
        decision = FChoice()->Choose(text, choices, WhileRunning, 2);
    }
    CPW(QStringLiteral("CheckDatabasePaths Choice=") + QString::number(decision));

    const auto forgetDatabasePaths = [this] {
        DBLeftBasePath.clear();
        DBRightBasePath.clear();
        UseDBPaths = false;
    };
    switch (decision) {
    case 0: return false;
    case 1:
        // Reusing a database despite the mismatch drops the stored base paths, so later
        // comparisons fall back to the real folders.
        if (!match) forgetDatabasePaths();
        break;
    case 2: FindNewDatabaseName(); break;
    case 3: {
        bool deleted = Database && Database->DeleteDatabase();
        // Another database may be found once one is gone, so the search repeats until none is
        // found or a deletion fails. The limit of 1000 rounds keeps it from running forever.
        for (int round = 0; deleted && round < 1000; ++round) {
            if (!FindLatestDatabase(false, false, true, false, false, false)) break;
            deleted = Database->DeleteDatabase();
        }
        if (!(Database && Database->Open)) FindNewDatabaseName();
        forgetDatabasePaths();
        break;
    }
    default: break;
    }
    CPW(QStringLiteral("CheckDatabasePaths DONE"));
    return true;
}

bool tSyncProfilePrep::CheckFolderExistences(QString& LeftPath, QString& RightPath, bool CanRetry) {
    for (tZQFolderTraverse* walker : {LeftTraverser.get(), RightTraverser.get()})
        if (walker) walker->AutoDetectVax = true;
    // A failed left check skips the right one. AutoDetectVax is on for both walkers during these
    // checks only, and is off after they return whatever it was before.
    const bool result =
        CheckLeftFolderExistence(LeftPath, RightPath, CanRetry) && CheckRightFolderExistence(LeftPath, RightPath, CanRetry);
    for (tZQFolderTraverse* walker : {LeftTraverser.get(), RightTraverser.get()})
        if (walker) walker->AutoDetectVax = false;
    return result;
}

// The two OK flags are only ever lowered here, so they must be set before the call. One that is
// already false stays so and brings up the warning at the end even when the option is off.
void tSyncProfilePrep::CheckFoldersForDeletedFiles() {
    prepChecksRunLogLine(QStringLiteral("\r\nMove Deleted Files Into Folder Setting is ") +
               (DoMoveDeletedFilesIntoFolder ? QStringLiteral("ON") : QStringLiteral("OFF")) + u'.');
    if (DoMoveDeletedFilesIntoFolder) {
        const auto check = [this](const QString& stored, const QString& base, QString& inUse, bool& ok) {
            // The expanded text goes into a separate field and leaves the stored setting
            // unchanged. It is filled in even when the folder is then refused, so the closing log
            // lines show what was tried.
            inUse = ReplaceEnvironmentVariables(stored, StartedAt, false).trimmed();
            if (inUse.isEmpty()) {
                ok = false;
                return;
            }
            if (IsRemotePath(base)) {
                // For an online side only the form is checked, not whether the folder exists:
                // "/deleted" passes, "deleted" and "/a:b" do not. The local checks further down
                // are skipped.
                if (!inUse.startsWith(u'/') || inUse.contains(u':')) {
                    ok = false;
                    const QString message = QStringLiteral(
                        "The folder for deleted files is not valid for the online side.\r\nYou must specify a path "
                        "that starts with a slash and does not use a colon.");
                    if (!RunningUnattended) ESCWarning(message, false);
                    prepChecksRunLogLine(QStringLiteral("\r\n") + message);
                }
                return;
            }
            try {
                // A local Linux path may hold ':' in a name; only another text can begin with a label.
                if (!inUse.startsWith(u'/')) FindVolumeByLabel(inUse, false, false);
            } catch (const std::exception&) {
                ok = false;
                return;
            }
            // A volume's root, like a drive's, must not fill up with deleted files.
            TMountEntry mount;
            if (IsRootFolder(inUse) || (inUse.startsWith(u'/') && FindMountAt(inUse, mount))) {
                ok = false;
                return;
            }
            // A missing folder is created during the check; it is refused only when that fails.
            if (!LongDirectoryExists(inUse) && !MakeSurePathExists(inUse)) ok = false;
        };
        // The real base paths decide whether the online or the local rules apply, so they must be
        // determined before this point.
        check(MoveDeletedFilesIntoFolderL, RealLeftPath, UseMoveDeletedFilesIntoFolderL, LeftFolderForDeletedFilesOK);
        check(MoveDeletedFilesIntoFolderR, RealRightPath, UseMoveDeletedFilesIntoFolderR, RightFolderForDeletedFilesOK);
    }
    if (!LeftFolderForDeletedFilesOK || !RightFolderForDeletedFilesOK) {
        const QString message = QStringLiteral(
            "The option to move deleted files into a folder is turned OFF\r\nfor one or both sides because the folder "
            "setting is not\r\nappropriate (either a root directory, or not a folder).");
        prepChecksRunLogLine(QStringLiteral("\r\n") + message);
        if (!RunningUnattended) ESCWarning(message, false);
    }
    prepChecksRunLogLine(QStringLiteral("\r\nLeft  folder to move deleted files into is: ") + UseMoveDeletedFilesIntoFolderL +
               QStringLiteral(" (OK: ") + prepChecksTrueFalse(LeftFolderForDeletedFilesOK) + u')');
    prepChecksRunLogLine(QStringLiteral("Right folder to move deleted files into is: ") + UseMoveDeletedFilesIntoFolderR +
               QStringLiteral(" (OK: ") + prepChecksTrueFalse(RightFolderForDeletedFilesOK) + u')');
    prepChecksRunLogLine(QString());
}
