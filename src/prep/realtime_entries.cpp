// Entries from real-time monitoring data: a profile that runs on folder changes owns a monitor
// whose queue names the items that changed. A run started by it turns the queued changes directly
// into entries with their actions, without listing both sides: only the named items are looked
// up, plus the contents of folders that are copied, deleted or renamed item by item. When the
// changes are too many or take too long, the caller lists both sides instead.
//
// Also the preparation's steps around it: whether a run may use the monitor's data at all, and the
// folder-based mode, in which every changed folder is listed as a whole.
//
// Change records name items below their side's base with '/'; names compare exactly.
#include "prep/sync_profile_prep.h"

#include "filesystem/copy_modes.h"
#include "filesystem/path_masks.h"
#include "foundation/basics.h"
#include "foundation/compact_string.h"
#include "foundation/date_format.h"
#include "foundation/date_texts.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "prep/change_queue.h"
#include "prep/prep_log_lines.h"
#include "prep/traverse_thread.h"
#include "profile/app_state.h"
#include "profile/profile_side_keys.h"
#include "profile/schedule.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"

#include <QDateTime>

namespace {

// TDateTime values here count days, so one second is 1/86400. The delays and limits given in
// seconds are multiplied by this before they are added to or subtracted from such a time.
constexpr TDateTime kSecond = 1.0 / 86400.0;
// The code tests for a removal and for the two halves of a rename. kAdded is only ever assigned:
// it makes a record be judged again by what its side holds now. An action of 0 with an emptied
// name withdraws a record, because the batch loop skips empty names.
constexpr uint32_t kAdded = 1, kRemoved = 2, kRenamedOld = 4, kRenamedNew = 5;

// Names of temporary files that real-time monitoring leaves alone.
const QString kRealtimeEntriesTempFileMasks = QStringLiteral(
    "~*;*.~*;*.LCK;*.$$$;*.incomplete;*.$qarnpartial$;atmp????;$Recycle.bi*;*.$?$.*;*.$??$.*;*.partial");

QString realtimeEntriesStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString realtimeEntriesYesNo(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

// The run log's current line goes on without a line end.
void logWithoutLineEnd(const QString& text) {
    if (PrepLogOpen()) ThreadRunLogFile->Write(QStringView(text));
}

// The last component of a '/'-separated path.
QString realtimeEntriesLastComponent(const QString& path) {
    // A path without '/' is returned whole, and a path that ends in '/' gives an empty string, so
    // callers pass names without a final separator.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The folder part of a change's name without its separators at either end.
QString folderPart(const QString& name) {
    // "/a/b/c.txt" gives "a/b", while "c.txt" and "/c.txt" both give "", which stands for the base
    // folder. One separator at most is cut from each end.
    const qsizetype slash = name.lastIndexOf(u'/');
    QString folder = slash < 0 ? QString() : name.left(slash);
    if (folder.endsWith(u'/')) folder.chop(1);
    if (folder.startsWith(u'/')) folder.remove(0, 1);
    return folder;
}

// A relative folder of the list: "" at the top, else beginning with '/'.
QString listFolder(const QString& folder) { return folder.isEmpty() ? QString() : u'/' + folder; }

// Holds the monitor in use for the run's reading of its queue.
class TMonitorUse {
public:
    // Entering in the constructor and leaving in the destructor keeps the two calls paired on
    // every way out, including the exceptions thrown while the queue is read. Copying is deleted
    // because a copy would leave a second time.
    explicit TMonitorUse(TCheckNetworkThread& Monitor) : FMonitor(Monitor) { FMonitor.EnterUsedBy(); }
    ~TMonitorUse() { FMonitor.LeaveUsedBy(); }
    TMonitorUse(const TMonitorUse&) = delete;
    TMonitorUse& operator=(const TMonitorUse&) = delete;

private:
    TCheckNetworkThread& FMonitor;
};

}  // namespace

// Real-time data is used only in a run that the schedule really started, and not when the monitor
// asks for a complete run. IgnoreRealTimeInfo becomes -1 or 0, and ListFromMonitorData goes to the
// queue only when it is 0.
void tSyncProfilePrep::DecideIgnoreRealTimeInfo() {
    const bool completeRun = TheMonitorThread && TheMonitorThread->NeedCompleteRunFlagForProfile.load();
    const bool ignore = completeRun || parThreadManualStart || !ReallyRunningScheduled;
    IgnoreRealTimeInfo = ignore ? -1 : 0;
    // The request for a complete run is used up here, since this run will list both sides. If the
    // flag stayed set, each later scheduled run would ignore its real-time data too.
    if (ignore && TheMonitorThread) TheMonitorThread->NeedCompleteRunFlagForProfile = false;
}

// Returns true when the caller has to list both sides itself, and false when the queue has been
// dealt with or holds nothing. A false result therefore does not promise that entries were made.
// The method throws when a scheduled run has lost its monitor or when the needed details are not
// available.
bool tSyncProfilePrep::ListFromMonitorData(bool Unattended, bool FullOp, bool CanRetry) {
    if (TimerLogLevel.load() >= 7) {
        const QString head = realtimeEntriesStamp() + QStringLiteral(" Profile ") + Name;
        if (TheMonitorThread) {
            TimerLog(head + QStringLiteral(", checking if Monitor valid"), 7);
            if (MonitorValid(TheMonitorThread, QStringLiteral("P1:") + Name))
                TimerLog(head + QStringLiteral(", RTChanges=") +
                             QString::number(TheMonitorThread->GetNumberOfChanges()) + QStringLiteral(", Ignore=") +
                             realtimeEntriesYesNo(IgnoreRealTimeInfo != 0) + QStringLiteral(", DetailedCh=") +
                             realtimeEntriesYesNo(TheMonitorThread->DetailedChangesAvailable()),
                         7);
            else
                TimerLog(head + QStringLiteral(", Monitor invalid!"), 7);
        } else {
            TimerLog(head + QStringLiteral(", normal run."), 7);
        }
    }
    // All three conditions are needed. A run with a user present, a profile that doesn't monitor
    // changes, or the decision made in DecideIgnoreRealTimeInfo each lead to the ordinary listing.
    if (!(Unattended && MonitorChanges && IgnoreRealTimeInfo == 0)) return true;

    // The pointer may outlast the monitor it points to, so it is checked and dropped before
    // anything below dereferences it.
    if (TheMonitorThread && !MonitorValid(TheMonitorThread, QStringLiteral("P2:") + Name)) TheMonitorThread = nullptr;
    if (!TheMonitorThread) {
        // Without a monitor a really scheduled run stops with an error instead of quietly turning
        // into a full listing, unless parRun is set. The flag is set before the throw so that it
        // is in place when the exception is caught.
        if (ReallyRunningScheduled && !AppState().parRun.load()) {
            UnrecoverableError = true;
            throw EPrepException(QStringLiteral("no realtime data"));
        }
        return true;
    }

    TCheckNetworkThread& monitor = *TheMonitorThread;
    // Declared after the null test and alive until the method returns, so it also covers all the
    // work done in CreateFileListFromMonitorData.
    const TMonitorUse use(monitor);
    // The count is taken once and used both for the folder loop and for the deletion after it.
    // Records that arrive in the meantime lie beyond it and stay queued for a later run.
    const int32_t count = monitor.GetNumberOfChanges();
    if (count < 1) return false;

    if (RealtimeFolderMode || !monitor.DetailedChangesAvailable()) {
        if (!RealtimeFolderMode)
            throw Exception(
                QStringLiteral("No detailed real-time changes are available - please stop and restart scheduler."));
        UsingRealTimeInfo = false;
        const auto now = [] { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); };
        PrepLog(now() + QStringLiteral(": Processing real-time data (folder-based)"));
        LogRealTimeData(count);
        // Holds the folder names already met, so that a folder is listed once however many of its
        // files changed: "a/b/1.txt" and "a/b/2.txt" both become "a/b", and the second is skipped
        // as a duplicate.
        QStringList done;
        for (int32_t i = 0; i < count; ++i) {
            CheckMonitorValid();
            const PNotifyRec rec = monitor.GetChangedItem(i);
            if (!rec) continue;
            QString name = rec->FileName;
            while (name.startsWith(u'/')) name.remove(0, 1);
            PrepLog(now() + QStringLiteral(" Processing ") + name);
            if (rec->Action != kRemoved && !name.isEmpty()) {
                // A changed file stands for its folder.
                const QString leftFull = NormalizePath(ThisLeftPath + u'/' + name, u'/');
                const QString rightFull = NormalizePath(ThisRightPath + u'/' + name, u'/');
                // The right side is asked only when the left has no such file, and remote sides
                // are not asked at all. A size of 0 or more means that a file is there; otherwise
                // the name is kept and taken as a folder.
                const bool leftFile = !LeftisFTP && GetLongFileSize(leftFull) >= 0;
                const bool rightFile = !leftFile && !RightIsFTP && GetLongFileSize(rightFull) >= 0;
                if (leftFile || rightFile) {
                    PrepLog(now() + QStringLiteral(" Path to be changed from ") + name);
                    if (leftFile) PrepLog(QStringLiteral("Left full path:") + leftFull);
                    // For a file at the top level this gives an empty name, which means the base
                    // folder. The mask and selection tests below let an empty name through, since
                    // the base folder has no name to compare.
                    name = folderPart(name);
                    PrepLog(QStringLiteral("Path changed to ") + name);
                }
            }
            if (done.contains(name)) {
                TimerLog(QStringLiteral("Duplicate skipped: ") + name, 10);
                PrepLog(now() + QStringLiteral(" Duplicate skipped: ") + name);
                continue;
            }
            // Noted before the mask and selection tests, so a folder they turn down is not tested
            // again for its next change.
            done.append(name);
            if (!FolderMasks.isEmpty() && !name.isEmpty() &&
                !MatchesMaskList(realtimeEntriesLastComponent(name), u'/' + name, FolderMasks, QStringLiteral("*"))) {
                PrepLog(now() + QStringLiteral(" Folder does not match folder masks: ") + name);
                continue;
            }
            if (UseSubfolderSelection && Selection && !name.isEmpty() &&
                Selection->SelectedLevel(NormalizePath(ThisLeftPath + u'/' + folderPart(name), u'/'),
                                         realtimeEntriesLastComponent(name), ThisLeftPath, ThisRightPath, true, false, false,
                                         true) < 1) {
                PrepLog(now() + QStringLiteral(" Folder deselected: ") + name);
                continue;
            }
            PrepLog(QStringLiteral("\r\n\r\n") + now() + QStringLiteral(" Processing folder ") + name +
                    QStringLiteral(", recursive=") + realtimeEntriesYesNo(rec->needRecursive));
            // A side takes part only if it is scanned, has a traverser and really holds the
            // folder. A folder found on one side only is still listed, with the other side marked
            // as missing.
            const bool leftExists = ScanLeft && LeftTraverser &&
                                    LeftTraverser->DirectoryExists(NormalizePath(ThisLeftPath + u'/' + name, u'/'),
                                                                   false);
            const bool rightExists = ScanRight && RightTraverser &&
                                     RightTraverser->DirectoryExists(
                                         NormalizePath(ThisRightPath + u'/' + name, u'/'), false);
            RecursiveForOneSideFolders = true;
            // The top level is the base folder itself, at depth 0.
            const int32_t depth = name.isEmpty() ? 0 : int32_t(name.count(u'/')) + 1;
            // The list keeps relative folders with a leading '/' and the depth has to match: "a/b"
            // is passed as "/a/b" with depth 2, and the base folder as "" with depth 0.
            ListInTraversalThread(listFolder(name), depth, leftExists, rightExists, rec->needRecursive, FullOp,
                                  CanRetry, 10);
            PrepLog(now() + QStringLiteral(" Completed ") + name);
        }
        if (!FreeMonitorThread) {
            CheckMonitorValid();
            monitor.DeleteChangesUpTo(count);
        }
        return false;
    }

    // Set before the call because the work on single items runs under it, and taken back when that
    // work gives up, so that the full listing that follows doesn't count as a real-time run.
    UsingRealTimeInfo = true;
    if (CreateFileListFromMonitorData(ThisLeftPath, ThisRightPath, LeftAW, RightAW)) {
        PrepLog(QStringLiteral("Successfully processed real-time data."));
        return false;
    }
    UsingRealTimeInfo = false;
    PrepLog(QStringLiteral("Real-time data not processed, performing a full sync instead."));
    return true;
}

// Turns the ripe part of the queue into list entries, one record at a time, in the numbered steps
// below. It returns false only when a limit on count or time is exceeded; the records concerned
// are then deleted, as the full listing covers them. It returns true as well when the delay isn't
// over and nothing was done. The monitor must exist on entry, and its validity is checked again
// before many of the accesses, because the work can take long.
bool tSyncProfilePrep::CreateFileListFromMonitorData(QString LeftPath, QString RightPath,
                                                     const QByteArray& LeftPathAW, const QByteArray& RightPathAW) {
    // 1. Start.
    CheckMonitorValid();
    TCheckNetworkThread& monitor = *TheMonitorThread;
    PrevRunReport = ReadUtf8Key("rep_", EscapedProfileName(Name), profilekeys::Reports);
    if (MoveFilesMode != mmCopy) {
        // Moved files leave nothing behind to delete or rename on the other side.
        RealTimeDeletions = false;
        RealTimeRenames = false;
    }
    // An existing list is kept and added to, so step 8 can also find entries that were there
    // before this call.
    if (!FileList) FileList = std::make_unique<TFileList>();
    CheckMonitorValid();
    const int32_t n = monitor.GetNumberOfChanges();

    // 2. Too many changes for processing them one by one.
    if (FullRunBasedOnItemCount >= 6 && n > FullRunBasedOnItemCount) {
        CheckMonitorValid();
        // The full sync finds these changes by itself; left in the queue, they would be worked
        // through again by the next run. The limit is exclusive, and values below 6 switch it off:
        // with a limit of 100, 100 changes are still handled one by one and 101 are not.
        monitor.DeleteChangesUpTo(n);
        PrepLog(QStringLiteral("There are ") + QString::number(n) + QStringLiteral(" real-time events (over ") +
                QString::number(FullRunBasedOnItemCount) +
                QStringLiteral("), so we are performing a full sync instead of processing these individually."));
        return false;
    }

    // 3. The configured delay: changes are processed once they are D seconds old.
    const int32_t d = RealtimeDelaySeconds;
    if (n >= 1 && d >= 1) {
        CheckMonitorValid();
        if (const PNotifyRec oldest = monitor.GetChangedItem(0)) {
            const TDateTime t = oldest->when;
            // With a delay of 30 seconds, an oldest change aged 20 seconds or more is waited for
            // here until it is 31 seconds old. A younger one ends the call at once, and its record
            // stays queued. With a delay of 10 seconds or less, any change that lies in the past
            // is waited for.
            if (t <= RealTimeNow() - d * kSecond + 10 * kSecond) {
                while (RealTimeNow() - (d + 1) * kSecond < t) {
                    // The GUI thread has to keep handling its messages during the wait, so it
                    // sleeps in short steps; another thread has nothing to serve and can sleep a
                    // full second.
                    if (IsGuiThread) {
                        QuestionHost().ProcessMessages();
                        RealTimeSleep(100);
                    } else {
                        RealTimeSleep(1000);
                    }
                    // An abort only ends the wait. The batch loop asks the same question before
                    // its first record, so no change is handled after it.
                    if (DoEnquireAborting(true, true)) break;
                }
            } else {
                PrepLog(QStringLiteral("Not processing yet due to the configured real-time delay of ") +
                        QString::number(d) + QStringLiteral(" seconds."));
                return true;
            }
        }
    }

    // 4. The batch: the ripe changes up to the newest one after which a quiet gap of more than half
    // a second follows (a burst still going on waits for the next run).
    int32_t batch = 0;
    {
        const TDateTime now = RealTimeNow();
        const TDateTime ripeBefore = now - d * kSecond;
        TDateTime later = now;
        // The walk goes from the newest record to the oldest, with "later" holding the time of the
        // next newer one. With a delay of 10 seconds and records aged 40, 12, 10.2 and 9.9
        // seconds, the last is not ripe and the third follows too closely on it. The gap after the
        // 12-second record is 1.8 seconds, so stoppedAt is 1 and the batch holds two records.
        int32_t firstRipe = 0, stoppedAt = -1;
        for (int32_t i = n - 1; i >= 0; --i) {
            CheckMonitorValid();
            const PNotifyRec rec = monitor.GetChangedItem(i);
            if (!rec) continue;
            const TDateTime t = rec->when;
            const bool ripe = d == 0 ? t <= now : t < ripeBefore;
            if (!ripe) {
                later = t;
                continue;
            }
            if (firstRipe == 0) firstRipe = i + 1;
            // The second condition limits the waiting for a quiet gap: with a delay set, a record
            // older than twice that delay ends the search even in the middle of a burst, so a
            // steady stream of changes can't hold back its oldest ones for good.
            if (later - 0.5 * kSecond > t || t < now - 2 * d * kSecond) {
                stoppedAt = i;
                break;
            }
            later = t;
        }
        // If no gap was found, all records up to the newest ripe one form the batch. With no ripe
        // record firstRipe is still 0, so the loop below doesn't run and nothing is deleted.
        batch = stoppedAt >= 0 ? stoppedAt + 1 : firstRipe;
    }
    LogRealTimeData(batch);

    // 5. One change after the other.
    const TDateTime startedAt = RealTimeNow();
    // The value -1 makes the first pass report at once. After that the step is reported at most
    // every 10 seconds, and also when the clock has been set back, since the difference would
    // otherwise stay negative for a long time.
    int64_t lastNotifyMs = -1;
    int32_t requeued = 0;
    int32_t i = 0;
    for (; i < batch && !DoEnquireAborting(true, true); ++i) {
        const TDateTime now = RealTimeNow();
        const int64_t nowMs = int64_t(now * 86400000.0);
        if (lastNotifyMs < 0 || nowMs < lastNotifyMs || nowMs - lastNotifyMs >= 10000) {
            lastNotifyMs = nowMs;
            NotifyPreparatoryStep(1, TotalSteps, EntryCount, QStringLiteral("Building File List"), false, false,
                                  false);
            // The limit is looked at only together with the progress report, so it can be overrun
            // by some seconds or by the length of one slow item. Values below 6 switch it off.
            if (FullRunBasedOnTimeSeconds >= 6 && now - startedAt > FullRunBasedOnTimeSeconds * kSecond) {
                CheckMonitorValid();
                monitor.DeleteChangesUpTo(batch);
                PrepLog(QStringLiteral("Processing real-time events is taking over ") +
                        QString::number(FullRunBasedOnTimeSeconds) +
                        QStringLiteral(" seconds, so we are going to perform a full sync instead."));
                // The entries made so far cover only a part of the changes and would stand beside
                // those of the full listing, so the caller gets a new, empty list instead.
                DisposeOfFileList();
                FileList = std::make_unique<TFileList>();
                return false;
            }
        }

        CheckMonitorValid();
        const PNotifyRec rec = monitor.GetChangedItem(i);
        // Empty names also come from the rename handling below, which withdraws a new-name record
        // by clearing its name.
        if (!rec || rec->FileName.isEmpty()) continue;
        logWithoutLineEnd(QString::number(i).rightJustified(3) + QStringLiteral(". "));
        const uint32_t action = rec->Action;
        // The record of the new name that follows the old name of a rename, when there is one.
        const auto nextRecord = [&](int32_t at) -> PNotifyRec {
            // The live queue is asked, not the batch: the two records of a rename may lie on
            // either side of the batch's end, and the pair must still be handled together.
            CheckMonitorValid();
            return at + 1 < monitor.GetNumberOfChanges() ? monitor.GetChangedItem(at + 1) : nullptr;
        };

        // 6. Paths.
        const bool isRight = rec->isRight;
        const QString& base = isRight ? RightPath : LeftPath;
        const bool remoteSide = isRight ? RightIsFTP : LeftisFTP;
        QString fullPath = NormalizePath(base + u'/' + rec->FileName, u'/');
        if (!remoteSide) {
            // The system may know the item under a longer form of its name. The record itself gets
            // the long last component, so later comparisons with names in the queue and in the
            // list use one spelling.
            const QString longForm = GetLongPathNameStr(fullPath);
            if (longForm != fullPath) {
                const QString folder = rec->FileName.left(rec->FileName.lastIndexOf(u'/') + 1);
                rec->FileName = folder + realtimeEntriesLastComponent(longForm);
                PrepLog(QStringLiteral("Path adjusted from ") + fullPath + QStringLiteral(" to ") + longForm);
                PrepLog(QStringLiteral("recfilename=") + rec->FileName);
                fullPath = longForm;
            }
        }
        // Keeps the path that really changed, because step 9 may point fullPath at the source of
        // an earlier rename. Step 13 needs both.
        const QString changedPath = fullPath;
        QString relName = rec->FileName;
        while (relName.startsWith(u'/')) relName.remove(0, 1);
        QString folder = folderPart(relName);
        QString name = realtimeEntriesLastComponent(relName);

        // 7. Selection.
        const bool isAdditional = Selection && Selection->AdditionalItems &&
                                  Selection->AdditionalItems->Contains(relName, Qt::CaseSensitive);
        // The level is worth asking for only if a subfolder selection or exclusions exist. With a
        // flat right side, items of that side skip this test. An item added by name in the
        // selection goes on even when its folder is deselected.
        if (Selection && !(isRight && FlatRightSide) &&
            ((UseSubfolderSelection && !SubfolderSelections.trimmed().isEmpty()) ||
             (Selection->ExcludedItems && Selection->ExcludedItems->Count() > 0))) {
            const int level = Selection->SelectedLevel(NormalizePath(base + u'/' + folder, u'/'), name, ThisLeftPath,
                                                       ThisRightPath, false,
                                                       isRight && !EnquireStoreSelectionsForRightSide(), isRight, true);
            if (level < 1 && !isAdditional) {
                PrepLog(QStringLiteral("Skipping (deselected):") + fullPath);
                continue;
            }
        }

        // 8. An entry an earlier change of the batch made for this item.
        int32_t entryIdx = FindAFile(listFolder(folder), name, true);
        // An earlier entry already shows the item's state at that time, so further changes to a
        // copied item are dropped, and so is a removal after any action but a delete. A planned
        // delete is reused: its index is kept and step 13 gives it a new action. For an entry
        // without action or with a rename, -1 makes step 13 add a second entry.
        if (entryIdx >= 0) {
            const TCopyMode found = (*FileList)[entryIdx]->CopyMode;
            if (found != cmDelete) {
                if (action == kRemoved) {
                    PrepLog(QStringLiteral("Ignoring deletion:") + fullPath);
                    continue;
                }
                if (found != cmNot && found != cmRename) {
                    PrepLog(QStringLiteral("Ignoring duplicate action:") + fullPath);
                    continue;
                }
                entryIdx = -1;
            }
        }

        // 9. A change of a rename's target is one of the rename's source.
        bool redirected = false;
        if (RealTimeRenames) {
            // The loop doesn't stop at a match: it goes on with the new fullPath through the older
            // entries, so a chain of renames is followed back to its first name. If "a.txt" was
            // renamed to "b.txt", a later change of "b.txt" is looked up as "a.txt".
            for (qsizetype k = FileList->size() - 1; k >= 0; --k) {
                const TFileListEntry* r = (*FileList)[k];
                if (r->CopyMode != cmRename) continue;
                // A rename keeps its target in the conflict reason. Step 13 stores the bare new
                // name, which belongs to the entry's own folder; a text with '/' counts from the
                // base, and an absolute path is used as it is.
                const QString reason = r->GetConflictReason();
                QString target;
                if (IsAbsolutePath(reason))
                    target = reason;
                else if (reason.contains(u'/'))
                    target = base + u'/' + reason;
                else
                    target = base + u'/' + r->GetRelativeFolder() + u'/' + reason;
                if (NormalizePath(target, u'/') != fullPath) continue;
                fullPath = NormalizePath(base + u'/' + r->GetRelativePath(false), u'/');
                relName = r->GetRelativePath(false);
                while (relName.startsWith(u'/')) relName.remove(0, 1);
                folder = folderPart(relName);
                name = realtimeEntriesLastComponent(relName);
                redirected = true;
            }
        }

        // 10. What the side holds now.
        if (rec->GotFileDetails) throw EPrepException(QStringLiteral("not impl"));
        int64_t size = -1;
        bool exists = false, isFolder = false;
        TFileTime time = 0;
        uint32_t attributes = 0;
        if (remoteSide) {
            time = DateTimeToFileTimeUTC(RealTimeNow());
        } else {
            GetChangedItemState(fullPath, false, size, exists, isFolder, time);
            attributes = LastSizeQueryAttributes;
        }
        // After a rename the old name should be gone, yet a program may already have created it
        // again. The next line sends the record down the rename path in any case, and this copy
        // keeps what was really found, so that step 13 can tell a lasting rename from such a
        // replacement.
        const bool existedAtFirstLook = exists;
        if (RealTimeRenames && action == kRenamedOld) exists = false;

        // The temporary-file test; logs "Ignoring temp file: " when it holds.
        const auto tempFile = [&] { return IgnoreRealTimeTempFile(fullPath, isFolder || isAdditional, false); };

        // 11. Items that are gone.
        if (!exists) {
            if (action == kRenamedOld && !RealTimeRenames) {
                PrepLog(QStringLiteral("Renames are disabled for real-time"));
                // The new name is then handled as an added item.
                if (const PNotifyRec next = nextRecord(i)) next->Action = kAdded;
                continue;
            }
            if (action == kRemoved && RealTimeDeletions) {
                if (tempFile()) continue;
                // The setting is in minutes, and a day has 1440 of them. With a delay of 5, a
                // removal noticed 2 minutes ago is put off until 5 minutes after it happened.
                const TDateTime delay = RealTimeDeletionsSafetyDelay / 1440.0;
                if (RealTimeNow() - rec->when < delay) {
                    const TDateTime trigger = rec->when + delay;
                    CheckMonitorValid();
                    // The present record is deleted with the batch, so the removal survives only
                    // as this new one. It keeps the original time, which lets the delay run from
                    // the removal itself and not start again with every run.
                    monitor.AddToQueue(rec->FileName, int32_t(action), isRight, rec->when, trigger);
                    ++requeued;
                    PrepLog(QStringLiteral("Delaying deletion until ") + DateTimeToStr(trigger) +
                            QStringLiteral(" for file ") + fullPath);
                    continue;
                }
            } else if (!(action == kRenamedOld && RealTimeRenames)) {
                if (action == kRemoved)
                    PrepLog(QStringLiteral("Source file no longer exists but real-time deletions are disabled: ") +
                            fullPath);
                else
                    PrepLog(QStringLiteral("Source file no longer exists, so it is ignored: ") + fullPath);
                continue;
            }
        }

        // 12. Filters.
        if (isFolder) size = 0;
        // A file that exists but gives no size can't be read properly at the moment, so no action
        // is planned for it.
        if (exists && !isFolder && size < 0) {
            PrepLog(QStringLiteral("Ignoring (size=") + QString::number(size) + QStringLiteral("): ") + fullPath);
            continue;
        }
        if (remoteSide) {
            if (!HiddenFiles && !isAdditional && name.startsWith(u'.')) {
                PrepLog(QStringLiteral("Ignoring (filtered): ") + fullPath);
                continue;
            }
            if (FilterSizes && !isFolder && !isAdditional && exists && (size < MinSize || size > MaxSize)) continue;
        } else if (exists && !isAdditional) {
            // The shared filters work on a directory record, so one is filled from the single
            // lookup. Items that are gone skip this block, having no size, time or attributes to
            // test.
            DirType item;
            item.Name = name;
            item.Size = size;
            item.Time = time;
            item.Attr = attributes;
            TDateTime waitUntil = 0;
            // MonitorItemFiltersOK can set waitUntil when it turns an item down. A time there
            // means "try again then", and the record is queued again; 0 means that the item is
            // dropped. The hidden attribute counts against an item only when temporary files are
            // to be ignored.
            const bool passes = HiddenOK(&item) && MonitorItemFiltersOK(&item, waitUntil) &&
                                !(RealTimeIgnoreTempFiles && (attributes & FILE_ATTRIBUTE_HIDDEN));
            if (!passes) {
                if (tempFile()) continue;
                if (waitUntil != 0) {
                    CheckMonitorValid();
                    monitor.AddToQueue(rec->FileName, int32_t(action), isRight, rec->when, waitUntil);
                    ++requeued;
                    PrepLog(QStringLiteral("Delaying until ") + DateTimeToStr(waitUntil) + QStringLiteral(": ") +
                            fullPath);
                } else {
                    PrepLog(QStringLiteral("Ignoring (filtered): ") + fullPath);
                }
                continue;
            }
        }

        // 13. The entry and its action.
        if (tempFile()) continue;
        // Captures by reference, so it tests the name and path as step 9 left them, at the moment
        // of each call.
        const auto selected = [&] {
            return !Selection ||
                   Selection->NameMatchesSelection(name, u'/' + relName, isFolder, true, nullptr, nullptr);
        };
        // Removals and old names are tested later: a rename whose old name is deselected has to be
        // taken apart first, so that its new name can still be handled alone.
        if (!isAdditional && action != kRenamedOld && action != kRemoved && !selected()) {
            PrepLog(QStringLiteral("Ignoring (deselected): ") + fullPath);
            continue;
        }
        const bool isNew = entryIdx < 0;
        if (isNew) {
            PFileListEntry made = AppendLateEntry(listFolder(folder), name, cmUndetermined);
            made->SetLeftAW(DecodeCompactStr(LeftPathAW));
            made->SetRightAW(DecodeCompactStr(RightPathAW));
            // AppendLateEntry puts the entry at the end of the list. The index is kept because the
            // pointer is fetched again after a folder scan.
            entryIdx = int32_t(FileList->size() - 1);
        }
        PFileListEntry entry = (*FileList)[entryIdx];
        // Takes back an entry made for this record, together with its count; one that an earlier
        // change made is left alone. The list holds plain pointers, so the entry is deleted by
        // hand. After this call "entry" must not be used again, which is why each caller goes
        // straight on to the next record.
        const auto removeNewEntry = [&] {
            if (!isNew) return;
            delete entry;
            FileList->removeAt(entryIdx);
            --EntryCount;
        };
        // The index of the old-name record, when processing moved past the new name.
        int32_t oldNameIdx = -1;
        QString newName;
        // For a redirected change, "exists" speaks of the rename's source, so the path that really
        // changed must exist as well before a copy is planned.
        if (exists && (!redirected || LongFileExists(changedPath))) {
            entry->CopyMode = isRight ? cmRightToLeft : cmLeftToRight;
        } else if (action == kRemoved) {
            entry->CopyMode = cmDelete;
            exists = false;
        } else if (action == kRenamedOld && nextRecord(i) && nextRecord(i)->Action == kRenamedNew) {
            PNotifyRec next = nextRecord(i);
            entry->CopyMode = cmRename;
            entry->SetFlag5(true);
            newName = realtimeEntriesLastComponent(next->FileName);
            // Step 9 reads this name back to recognize later changes of the renamed item, and the
            // temporary-file test below uses the same new name.
            entry->SetConflictReason(newName);
            int64_t newSize = -1;
            bool newExists = false, newIsFolder = false;
            TFileTime newTime = 0;
            GetSiblingItemState(fullPath, newName, newSize, newExists, newIsFolder, newTime);
            bool realRename = newExists;
            // Example: "a" became "b", "a" was created again, and "b" is missing. The search
            // follows "b" through the later records. If it became "c" and "c" exists, the rename
            // was real; if "b" was removed, the search ends and the rename counts as temporary.
            if (existedAtFirstLook && !newExists) {
                // The new name may have been renamed on or removed later in the queue.
                QString current = newName;
                const int32_t total = monitor.GetNumberOfChanges();
                // Starts behind the pair at i and i + 1, and runs to the end of the whole queue,
                // since the fate of the new name may be decided by records beyond this batch.
                for (int32_t j = i + 2; j < total; ++j) {
                    CheckMonitorValid();
                    const PNotifyRec later = monitor.GetChangedItem(j);
                    if (!later || later->FileName != (folder.isEmpty() ? current : folder + u'/' + current))
                        continue;
                    if (later->Action == kRemoved) break;
                    const PNotifyRec laterNext = j + 1 < total ? monitor.GetChangedItem(j + 1) : nullptr;
                    if (later->Action == kRenamedOld && laterNext && laterNext->Action == kRenamedNew) {
                        current = realtimeEntriesLastComponent(laterNext->FileName);
                        GetSiblingItemState(fullPath, current, newSize, newExists, newIsFolder, newTime);
                        if (newExists) {
                            realRename = true;
                            break;
                        }
                        // The new-name half of this pair has just been used, so it isn't examined
                        // again.
                        ++j;
                    }
                }
            }
            // The old name is in place and its new name has vanished, so to the other side this is
            // a plain change of the old name. With its action changed the record can't enter the
            // rename branch again, so stepping back can't go on forever.
            if (existedAtFirstLook && !realRename) {
                PrepLog(QStringLiteral("Ignoring temp file*: ") + newName + QStringLiteral(" (as rename from ") + name +
                        u')');
                rec->Action = kAdded;
                next->Action = 0;
                next->FileName.clear();
                removeNewEntry();
                --i;  // the old name again, as an added item
                continue;
            }
            // The rename uses up both records, and i now stands on the new name. Paths below that
            // undo the rename go back through oldNameIdx.
            exists = false;
            oldNameIdx = i;
            ++i;
        } else {
            entry->CopyMode = cmUndetermined;
        }

        // 14. Renames and removals, completion, folders.
        if (!isAdditional && (action == kRenamedOld || (action == kRemoved && existedAtFirstLook)) && !selected()) {
            PrepLog(QStringLiteral("Ignoring (deselected 2): ") + fullPath);
            if (action == kRenamedOld) {
                // Back on the old name, nextRecord finds the new one and makes it an added item,
                // which the next pass handles. A file renamed from a deselected name to a selected
                // one is thus still copied.
                if (oldNameIdx >= 0) i = oldNameIdx;
                if (const PNotifyRec next = nextRecord(i); next && next->Action == kRenamedNew) next->Action = kAdded;
            }
            removeNewEntry();
            continue;
        }
        // Many programs save by renaming the old file to a temporary name and writing a new one.
        // Passing that rename on would move the file on the other side to a name that soon
        // disappears. Besides the masks, a new name of eight characters without a dot counts as
        // temporary when the old name had one, as in "report.doc" to "1A2B3C4D".
        if (RealTimeIgnoreTempFiles && entry->CopyMode == cmRename && !isFolder && !isAdditional &&
            !newName.isEmpty() &&
            (MatchesMaskList(newName, QString(), kRealtimeEntriesTempFileMasks, QString()) ||
             (name.contains(u'.') && !newName.contains(u'.') && newName.size() == 8))) {
            PrepLog(QStringLiteral("Ignoring temp file: ") + newName + QStringLiteral(" (as rename from ") + name +
                    u')');
            rec->Action = kAdded;
            if (const PNotifyRec next = nextRecord(oldNameIdx)) {
                next->Action = 0;
                next->FileName.clear();
            }
            i = oldNameIdx - 1;  // the old name again, as an added item
            removeNewEntry();
            continue;
        }
        // Until here only the side that reported the change was looked at. The tests below depend
        // on the entry's data for both sides, so the completion has to come before them.
        CompleteIndividualItem(entry, !isRight, isRight, exists, existedAtFirstLook, isFolder, &time, size, name,
                               folder, realtimeEntriesLastComponent(relName), relName);
        if (action == kRemoved && !existedAtFirstLook && !isAdditional && !selected()) {
            PrepLog(QStringLiteral("Ignoring (deselected 3): ") + fullPath);
            removeNewEntry();
            continue;
        }
        // The entry stays in the list without an action, so step 8 still finds it for later
        // changes of the same folder.
        if (isFolder && !Subfolders) {
            PrepLog(QStringLiteral("Ignoring subfolders"));
            entry->CopyMode = cmNot;
        }
        if (entry->GetLeftExists() || entry->GetRightExists()) {
            if (entry->CopyMode == cmDelete) {
                // The time of the change is converted to a file time, because it is compared with
                // the other side's time below.
                const TFileTime changeTime = DateTimeToFileTimeUTC(rec->when);
                PrepLog(QStringLiteral("Examining delete action, timestamps L/R: ") +
                        FileTimeToStr(entry->LeftTime, true, false) + u'/' +
                        FileTimeToStr(entry->RightTime, true, false) + QStringLiteral(", action time: ") +
                        DateTimeToStr(rec->when));
                PrepLog(QStringLiteral("     ") + fullPath);
                const bool otherExists = isRight ? entry->GetLeftExists() : entry->GetRightExists();
                const TFileTime otherTime = isRight ? entry->LeftTime : entry->RightTime;
                // If the left file was removed at 10:00 and the right copy was written at 10:05,
                // the right one is copied back when that direction is allowed; otherwise nothing
                // is done. Equal times still lead to the deletion.
                if (otherExists && otherTime > changeTime) {
                    // Somebody changed the other side's copy after this one was removed: it is
                    // copied back rather than deleted.
                    if (isRight) {
                        PrepLog(QStringLiteral("Left file is newer, not deleting"));
                        entry->CopyMode = LeftToRight ? cmLeftToRight : cmNot;
                    } else {
                        PrepLog(QStringLiteral("Right file is newer, not deleting"));
                        entry->CopyMode = RightToLeft ? cmRightToLeft : cmNot;
                    }
                }
            }
            if (Database && Database->Open && UseReferenceList && action != kRemoved &&
                entry->CopyMode != cmRename && !ExactMirrorDeletes)
                ProcessDatabaseConflicts(*entry, false);
        } else {
            PrepLog(QStringLiteral("Neither source nor destination file seems to exist:\r\n     ") + fullPath);
            if (entry->CopyMode == cmRename) {
                // The new name is processed next, as an added item of the old name's folder.
                CheckMonitorValid();
                if (const PNotifyRec current = monitor.GetChangedItem(i)) {
                    current->FileName = folder.isEmpty() ? newName : folder + u'/' + newName;
                    current->Action = kAdded;
                }
                // The rename branch moved i on to the new name's record; going back one makes the
                // loop return to just that record, now with its changed name and action.
                --i;
            }
            entry->CopyMode = cmNot;
        }
        // Taken after all the corrections above, so the first action is the one really planned and
        // not the one the change record suggested.
        entry->FirstCopyMode = entry->CopyMode;

        // 15. Folders whose contents go with them.
        const TCopyMode mode = entry->CopyMode;
        const bool folderEntry = entry->GetIsFolder() || entry->GetRightIsFolder();
        bool scan = false;
        if (folderEntry) {
            // A copied folder needs entries for its contents, because the queue may name only the
            // folder itself, for instance when a filled folder was moved into the base.
            if (mode == cmLeftToRight || mode == cmRightToLeft) {
                scan = true;
            } else if (mode == cmRename) {
                ++(entry->GetLeftExists() ? RenameFoldersL : RenameFoldersR);
                tZQFolderTraverse* other = isRight ? LeftTraverser.get() : RightTraverser.get();
                // If the other side can rename folders, one rename carries the contents along.
                // Otherwise, also when that side has no traverser, the contents are listed and
                // moved one by one.
                scan = !(other && other->CanRenameFolders());
            } else if (mode == cmDelete) {
                // The contents of a deleted folder are listed in two cases: when the reference
                // list is used and its action is one of the two deletions, or when exact mirroring
                // in a single direction finds the folder still at the destination. In other cases
                // the folder's own entry is enough.
                const bool destHolds = LeftToRight ? entry->GetRightExists() : entry->GetLeftExists();
                scan = (UseReferenceList && (SCAction == scaDelete || SCAction == scaDeletePermanently)) ||
                       (ExactMirrorDeletes && LeftToRight != RightToLeft && destHolds);
            }
        }
        if (scan) {
            const QString relative = entry->GetRelativePath(true);
            DumpFileList(QStringLiteral("Before Traverse Into ") + fullPath);
            PrepLog(QStringLiteral("Scanning folder ") + fullPath);
            // The thread gets the addresses of these two locals, so they must stay alive until
            // AttendThread returns, and the value of "skipped" is read only after that. Contents
            // are listed one level below the entry, and only on scanned sides that hold the
            // folder.
            bool skipped = entry->GetFlag15(), good = false;
            TTraverseThread* thread = CreateZQThread<TTraverseThread>(
                false, false, true, true, &skipped, &good, relative, this, entry->Depth + 1,
                ScanLeft && entry->GetLeftExists(), ScanRight && entry->GetRightExists(), mode == cmDelete);
            AttendThread(thread, 25);
            // The list may have grown: the entry keeps its place.
            entry = (*FileList)[entryIdx];
            entry->SetFlag15(skipped);
            DumpFileList(QStringLiteral("After Traverse Into ") + fullPath);
            if (mode == cmLeftToRight || mode == cmRightToLeft) {
                // The children follow the direction of the copy. For a deletion there is no such
                // direction, so the branch below uses the side that reported the change.
                SetLRExistChangedForChildren(entryIdx, mode == cmLeftToRight, mode == cmRightToLeft);
            } else if (mode == cmDelete) {
                SetLRExistChangedForChildren(entryIdx, !isRight, isRight);
            } else if (mode == cmRename) {
                // The children now carry the moves, so the folder's own rename is taken out;
                // leaving it in would ask a side for a folder rename that it can't do.
                AdjustChildrenToMoveIndividuallyForParent(entryIdx, true);
                entry->CopyMode = cmNot;
                entry->FirstCopyMode = cmNot;
                DumpFileList(QStringLiteral("After AdjustChildrenToMoveIndividuallyForParent"));
            }
        }

        // 16.
        const QString relative = entry->GetRelativePath(true);
        if (folderEntry && (entry->CopyMode == cmLeftToRight || entry->CopyMode == cmRightToLeft))
            PrepLog(QStringLiteral("To perform: create ") + relative);
        else
            PrepLog(QStringLiteral("To perform: ") + QString::fromLatin1(CopyModeNames[entry->CopyMode]) + u' ' +
                    relative);
    }

    // 17. End of the batch.
    if (PrepLogOpen()) ThreadRunLogFile->Writeln();
    CheckMonitorValid();
    // Deletes by i, not by batch: after an abort i is smaller, and the records not reached stay
    // queued; a rename across the batch's end makes it one larger. Of 8 records with 5 handled and
    // 1 of these queued again, 4 remain. That is more than the 1 with its own time, so a new run
    // is set for 10 seconds from now.
    monitor.DeleteChangesUpTo(i);
    // Changes left for later start another run soon; records queued again by this run start one
    // at their own time.
    if (monitor.GetNumberOfChanges() > requeued) monitor.SetTriggerWhen(RealTimeNow() + 10 * kSecond);
    DumpFileList(QStringLiteral("After Creating Items"));
    // Runs after the whole batch is in the list, because a rename can clash with an entry that was
    // made before or after it.
    ClearActionsConflictingWithRenames();
    DumpFileList(QStringLiteral("After ClearActionsConflictingWithRenames"));
    monitor.ClearIgnores();
    return true;
}
