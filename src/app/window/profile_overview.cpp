// The profile overview and the scheduler grid: every stored profile is enumerated once per
// rebuild and becomes a profile row (with its detail row) of clbMultiple, grouped by the first
// word of its name, and, when it runs automatically, a row of grdProfilesUTF8 with its entry in
// the foreground scheduler's array.
#include "app/window/main_window.h"

#include "app/window/scheduler_page_shutdown.h"
#include "foundation/date_format.h"
#include "foundation/multi_com_record.h"
#include "foundation/remote_path.h"
#include "profile/profile_unit_settings.h"
#include "profile/schedule.h"
#include "scheduler/scheduler_engine.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "copy/speed_limiter.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/exceptions.h"
#include "foundation/ini_file.h"
#include "foundation/message_helpers.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"
#include "foundation/status_words.h"
#include "foundation/url_pieces.h"
#include "filesystem/display_texts.h"
#include "filesystem/paths_and_urls.h"
#include "profile/options_string.h"
#include "profile/profile_storage.h"
#include "profile/sync_profile_base.h"
#include "profile/app_state.h"
#include "profile/timer_log.h"
#include "ui/power_string_grid.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QTextDocument>
#include <QPainter>
#include <QTreeView>
#include <algorithm>
#include <cmath>

namespace {

// Only options strings of at least this length are profiles.
constexpr int kMinimumOptionsLength = 1001;
// Trouble shows as trouble for this many days after the run.
constexpr double kTroubleDays = 14;
// Dates up to this day (9 May 2003) are no real run times.
constexpr double kFirstRealDay = 37750;

const QColor kGroupBackground(124, 198, 241);
const QColor kGroupText(64, 64, 64);
const QColor kPathColour(22, 113, 191);

// One unowned item is made for each column; appendRow or insertRow later hands them to the model,
// which then deletes them. The callers ask for six: in a profile row these are the check box and
// state, name, direction, last run, result and next run, while a detail row uses columns 1 to 3
// for left path, direction picture and right path.
QList<QStandardItem*> newRow(int Columns) {
    QList<QStandardItem*> row;
    for (int i = 0; i < Columns; ++i) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        row << item;
    }
    return row;
}

}  // namespace

namespace {

// Where the first word of a profile name ends; -1 without a separator.
int firstWordEnd(const QString& ProfileName) {
    static const QString separators = QStringLiteral(" ;{[(,");
    // The first separator of any kind ends the word, and its index is also the word's length:
    // "Work: Documents" gives 5, with the colon at 4 still part of the word. A name that begins
    // with a separator gives 0, which the callers must treat as no word.
    for (int i = 0; i < ProfileName.size(); ++i)
        if (separators.contains(ProfileName.at(i))) return i;
    return -1;
}

}  // namespace

// Looser than GroupOf: any first word followed by more text counts, so "Documents Backup" belongs
// to the speed-limit group "Documents" although the overview shows it without a group row.
QString TFSyncMainWindow::SpeedLimitGroupOf(const QString& ProfileName) {
    const int end = firstWordEnd(ProfileName);
    if (end <= 0) return {};
    // A name needs more text after its first word to belong to a group.
    if (ProfileName.mid(end + 1).trimmed().isEmpty()) return {};
    QString group = ProfileName.left(end);
    // "Work: Documents" leaves "Work:" here; dropping the colon gives "Work", the same key that
    // GroupOf returns and GroupRowText looks up.
    if (group.endsWith(u':')) group.chop(1);
    return group;
}

QString TFSyncMainWindow::GroupOf(const QString& ProfileName) {
    // A group is named by a first word that ends with a colon and is followed by a blank
    // ("Work: Documents"); "Documents Backup" is one profile of its own.
    const int end = firstWordEnd(ProfileName);
    // The lower bound of 2 leaves room for at least one character before the colon and also keeps
    // both index reads inside the string, since firstWordEnd may answer -1 or 0. ": Documents" has
    // its blank at 1 and is refused.
    if (end < 2 || ProfileName.at(end) != u' ' || ProfileName.at(end - 1) != u':') return {};
    // A name needs more text after its first word to belong to a group.
    if (ProfileName.mid(end + 1).trimmed().isEmpty()) return {};
    return ProfileName.left(end - 1);
}

// A limit of zero or below, or of 1000000 and more, counts as none and leaves the bare name. With
// a limit of 2.5 the group "Work" reads "Work (2.50 MB/sec)", so this text cannot serve as the
// group's name.
QString TFSyncMainWindow::GroupRowText(const QString& Group) {
    const float limit = SpeedLimiter().GetGroupLimit(Group);
    if (limit > 0 && limit < 1000000)
        return Group + QStringLiteral(" (") + QString::number(double(limit), 'f', 2) + QStringLiteral(" MB/sec)");
    return Group;
}

// All names and options strings are collected and sorted before the first callback runs, so a
// callback may write to the store without disturbing the reading. When the store cannot be read
// the answer is false and no callback has run. An INI writer, when there is one, decides for the
// file; otherwise the registry is read.
bool TFSyncMainWindow::EnumerateProfiles(
    TProfileCallbackParams& Params, bool CanCloseApp,
    const std::function<void(const QString&, const QByteArray&, TProfileCallbackParams&)>& Callback) {
    Checkpoint(QStringLiteral("EnumProfiles"));
    QList<QPair<QString, QByteArray>> profiles;
    if (TZQIniPtr writer = ZQUseIniWrite.load()) {
        const QString fileName = writer->FileName();
        // The file as it is now on disk, not what this process holds in memory.
        std::unique_ptr<TZQMemIniFile> copy;
        QFile probe(fileName);
        // A file that does not exist passes this test; the warning below is for one that exists
        // but cannot be opened, or whose loading throws.
        const bool readable = !QFileInfo::exists(fileName) || (probe.open(QIODevice::ReadOnly) && probe.isReadable());
        probe.close();
        if (readable) {
            try {
                copy = std::make_unique<TZQMemIniFile>(fileName);
            } catch (const std::exception&) {
                copy.reset();
            }
        }
        if (!copy) {
            ESCWarning(QStringLiteral("Error - no access to config file ") + fileName + QStringLiteral(" - please retry."),
                       false);
            if (CanCloseApp) Main.CloseAppNow = true;
            return false;
        }
        // Cleared before the callbacks run, because scheduleProfile sets it again when it writes a
        // renewed run time back during this same enumeration.
        Main.INIFileWrittenToDuringEnumeration = false;
        TAnsiStringList lines;
        copy->ReadSectionValues("Profiles", lines);
        Checkpoint(QStringLiteral("Profiles found: ") + QString::number(lines.Count()));
        for (int i = 0; i < lines.Count(); ++i) {
            const QByteArray line = lines.Strings(i);
            // The first equals sign ends the key, since those inside a name are stored escaped,
            // and the options string may hold more of them. In "opt_Work=abc" it stands at 8, so
            // the name is the 4 bytes from 4 and the value starts at 9.
            const int eq = line.indexOf('=');
            if (!line.startsWith("opt_") || eq < 0) continue;
            profiles.append({UnescapeEqualsA(line.mid(4, eq - 4)), line.mid(eq + 1)});
        }
    } else {
        TAnsiRegistry reg;
        reg.SetRootKey(SettingsRootKey.load());
        const QByteArray key = SettingsRegKey().toLatin1();
        if (!reg.OpenKey(key, true)) {
            ESCWarning(QStringLiteral("Could not open the settings store ") + SettingsRegKey(), false);
            return false;
        }
        TAnsiStringList names;
        reg.GetValueNames(names);
        for (int i = 0; i < names.Count(); ++i) {
            const QByteArray name = names.Strings(i);
            if (!name.startsWith("opt_")) continue;
            profiles.append({UnescapeEqualsA(name.mid(4, 200)), reg.ReadString(name)});
        }
    }
    // The overview depends on this order: EnumProfileCallback opens a new group row whenever the
    // group differs from the last one, so the profiles of a group must come one after the other.
    // Names that compare equal without regard to case keep their stored order.
    std::stable_sort(profiles.begin(), profiles.end(), [](const auto& A, const auto& B) {
        return A.first.compare(B.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto& p : profiles) Callback(p.first, p.second, Params);
    return true;
}

// Rebuilds the tree, the scheduler grid or both from one enumeration; ProfileNames and the
// start-up and shut-down lists are refilled in either case. State is saved from the old rows, the
// rows are dropped, the callbacks build new ones, and then the scheduler's array is exchanged and
// the saved state put back. An empty LookFor keeps the present selection when the tree is rebuilt.
void TFSyncMainWindow::UpdateProfileList(QString LookFor, bool SchedGrid, bool RunMultGrid, TDateTime RefTime,
                                         bool CanCloseApp, bool CanStartMultiServer) {
    if (!IsGuiThread) throw Exception(QStringLiteral("UpdateProfileList must be called in main thread"));
    if (InRunProfiles) {
        // The runs pump messages and hold the rows they work through: the rebuild comes after them.
        MultipleNeedsUpdate = true;
        TimerUpdateLists = true;
        return;
    }
    // Clearing and refilling the tree moves its current row: nothing may react to that meanwhile.
    UpdatingProfileList = true;
    // The destructor clears the flag on every way out, an exception from the enumeration included;
    // otherwise clbMultipleAfterSelectionChange would ignore the user's selections from then on.
    struct TUpdatingEnds {
        bool& Flag;
        ~TUpdatingEnds() { Flag = false; }
    } updatingEnds{UpdatingProfileList};
    TdmScheduler* engine = CurrentScheduler();
    if (SchedGrid && engine && engine->CurrentlyRunningProfile) {
        // The scheduler runs a profile in place and holds its array meanwhile: the grid and the
        // array are rebuilt once it is done.
        SchedGrid = false;
        SchedGridNeedsUpdate = true;
        TimerUpdateLists = true;
    }
    if (SchedGrid) {
        SchedGridNeedsUpdate = false;
        // Emptied only when the grid is rebuilt. scheduleProfile can also run without the grid,
        // and then it adds what is not yet listed and leaves the folders collected earlier in
        // place.
        Main.RealtimeFolders.clear();
    }
    // Removing the rows deletes their items, so a pointer kept across the rebuild would dangle.
    // While it is null, UpdateProfileListItem does nothing.
    CurrentProfileItem = nullptr;
    if (SchedGrid && CanStartMultiServer && !AppState().parParallel.load() && !Main.parRunProfile &&
        StartMultiComServer)
        StartMultiComServer();
    if (TimerLogLevel >= 5)
        TimerLog(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                     QStringLiteral(" Updating Profile List, ProcessingAutoRestart=0"),
                 5);

    if (RunMultGrid) {
        // This and the reading of the selection must come before the rows are removed and before
        // ProfileNames is cleared further down: check marks and selection are remembered by name,
        // and a row finds its name only through its index in that list.
        SaveMultStates();
        if (LookFor.isEmpty()) LookFor = GetSelectedProfileName();
        MultipleModel->removeRows(0, MultipleModel->rowCount());
    }
    if (TEndSessionHandler::SchedulerRestarting()) SetSchedulerConnectionState(true, true);

    TProfileCallbackParams params;
    params.LookFor = LookFor;
    params.SchedGrid = SchedGrid;
    params.RunMultGrid = RunMultGrid;
    params.RefTime = RefTime;
    DangerousProfilesForSchedulerExist = false;
    ProfileWithSpecialSafetyWarningsExists = false;
    if (SchedGrid) {
        // Name and status of the rows that show a next run are kept as two parallel lists before
        // InitGridProfiles cuts the grid to its header. scheduleProfile looks a profile up in the
        // first and takes the text at the same position in the second.
        for (int r = 1; r < grdProfilesUTF8->RowCount(); ++r)
            if (!grdProfilesUTF8->Cells(0, r).isEmpty()) {
                params.CurrentlyScheduled << grdProfilesUTF8->Cells(1, r);
                params.CurrentlyScheduledStatus << grdProfilesUTF8->Cells(3, r);
            }
        grdProfilesUTF8->setVisible(false);
        InitGridProfiles();
    }
    ProfileNames.clear();
    Main.ForShutDownProfiles.clear();
    Main.ForStartupProfiles.clear();

    EnumerateProfiles(params, CanCloseApp, [this](const QString& Name, const QByteArray& Opt,
                                                  TProfileCallbackParams& P) { EnumProfileCallback(Name, Opt, P); });

    if (SchedGrid) {
        grdProfilesUTF8->SetRowCount(params.GridRowCount);
        if (engine) {
            // Scheduler code reads the array from other threads: it changes only under the
            // exclusive lock, and the next profile is chosen anew from the new entries.
            engine->SchedLocker.LockForResize();
            engine->SchedProfiles = std::move(params.NewSchedProfiles);
            engine->NextRunOK = false;
            engine->SchedLocker.ResizeAndUnlock(int32_t(engine->SchedProfiles.size()));
        }
    }

    if (RunMultGrid) {
        // The order matters: dissolving groups changes the tree's shape, so expansion, check marks
        // and the top row are restored on the final rows. The selection comes last, and its
        // scrolling may still move the view to bring the chosen row into sight.
        groupTidy();
        RestoreMultStates();
        RestoreMultTopIndex();
        for (QStandardItem* row : ProfileRows())
            if (ProfileNameOf(row) == params.LookFor) {
                SelectItem(row);
                break;
            }
        MultipleNeedsUpdate = false;
        const bool any = MultipleModel->rowCount() > 0;
        clbMultiple->setVisible(any);
        Image3->setVisible(!any);
    } else {
        // ProfileNames has just been refilled, while the rows of the untouched tree still carry
        // indexes from the earlier list. The tree is therefore marked as due for a rebuild of its
        // own.
        MultipleNeedsUpdate = true;
    }
    if (SchedGrid) {
        grdProfilesUTF8->setVisible(true);
        // Folders inside another watched folder need no watcher of their own.
        Main.RealtimeFolders.sort();
        TEndSessionHandler::DetermineRealtimeFolders(Main);
    }
    // Cleared ahead of the warnings rather than left to the guard, so that selection changes made
    // from here on are handled normally.
    UpdatingProfileList = false;
    Main.HandleSyntheticWarning(params.NeedSyntheticWarning, params.NeedAutoResumeWarning);
}

// Called once for each stored profile in name order. It registers the name, takes a snapshot of
// the scheduler's entry, lets scheduleProfile deal with the run time and the grid, and then
// appends the tree rows. Params carries the open group row and the growing grid from one call to
// the next.
void TFSyncMainWindow::EnumProfileCallback(const QString& ProfileName, const QByteArray& Opt,
                                           TProfileCallbackParams& Params) {
    // Leaving before the name is registered means that a string of 1000 bytes or less gets neither
    // an index nor a row, and does not count for the start-up and shut-down lists.
    if (Opt.size() < kMinimumOptionsLength) return;
    if (OptStrFlag1360Bit0(Opt)) Main.ForShutDownProfiles << ProfileName;
    if (OptStrFlag1360Bit1(Opt)) Main.ForStartupProfiles << ProfileName;
    ProfileNames << ProfileName;
    // The new rows store this number instead of the name. It holds as long as ProfileNames is only
    // appended to, which is so until the next rebuild clears it.
    const int index = int(ProfileNames.size()) - 1;
    // Synthetic backups made by a preview generation, and auto-resume with encryption from before
    // the format that fixed it, need an integrity check.
    if (OptStrOldFormatFlags(Opt)) Params.NeedSyntheticWarning = true;
    if (OptStrPackedFlag(Opt)) Params.NeedAutoResumeWarning = true;

    // The profile's entry in the scheduler's current array, copied under its element lock.
    int schedIndex = -1;
    TScheduledProfile scheduled;
    if (TdmScheduler* engine = CurrentScheduler()) {
        // The outer lock keeps the array from being resized between the search and the copy, the
        // inner one keeps the entry from changing while it is copied. Afterwards the code works on
        // its own copy without holding a lock. An index outside either count is treated as not
        // found.
        engine->SchedLocker.EnterArrayStable();
        schedIndex = engine->FindSchedProfileW(ProfileName);
        if (schedIndex >= 0 && schedIndex < engine->SchedLocker.Count() &&
            schedIndex < int(engine->SchedProfiles.size())) {
            engine->SchedLocker.EnterElementLock(schedIndex);
            scheduled = engine->SchedProfiles[size_t(schedIndex)];
            engine->SchedLocker.LeaveElementLock(schedIndex);
        } else {
            schedIndex = -1;
        }
        engine->SchedLocker.LeaveArrayStable();
    }
    // Besides profiles that run automatically, one that already has an entry in the scheduler's
    // array goes through, because it may be running at this moment and must keep its row. With the
    // restriction to scheduled profiles switched off, each profile is passed on.
    bool scheduling = Params.SchedGrid && (OptStrRunsAutomatically(Opt) || schedIndex >= 0 || !onlyScheduledProfiles());
    // A scheduled profile whose next run has passed gets its next run also without the grid.
    if (!scheduling)
        scheduling = OptStrScheduledFlag(Opt) && OptStrNextRun(Opt) < Params.RefTime;
    if (scheduling) scheduleProfile(ProfileName, Opt, Params, schedIndex, scheduled);

    if (!Params.RunMultGrid) return;

    const QString group = GroupOf(ProfileName);
    QStandardItem* parent = nullptr;
    if (!group.isEmpty()) {
        // Because the names arrive sorted, comparing with the last group is enough: "Work: A"
        // opens the row "Work", "Work: B" finds it still open and is added below it.
        if (group != Params.LastRootWord || !Params.lastRootX) {
            QList<QStandardItem*> row = newRow(6);
            QFont bold = clbMultiple->font();
            bold.setBold(true);
            for (QStandardItem* item : row) {
                item->setBackground(kGroupBackground);
                item->setForeground(kGroupText);
                item->setFont(bold);
            }
            row[0]->setCheckable(true);
            row[1]->setText(GroupRowText(group));
            // The bare group name is kept beside the text, which may have the speed limit
            // appended.
            row[1]->setData(group, Qt::UserRole + 100);
            MultipleModel->appendRow(row);
            // The model owns the row from here on; the pointer is only borrowed while the
            // callbacks run. groupTidy may delete group rows and therefore has to wait until the
            // enumeration has ended.
            Params.lastRootX = row[0];
            Params.LastRootWord = group;
        }
        parent = Params.lastRootX;
    }
    QList<QStandardItem*> row = newRow(6);
    row[0]->setCheckable(true);
    // The index sits on column 0 alone, where ProfileNameOf and IsProfileRow look for it. Group
    // rows and detail rows carry none and so are not taken for profiles.
    row[0]->setData(index, ProfileIndexRole);
    // Tool tips read "<" as the start of markup: the name goes in escaped, as HTML.
    const QString hint = QStringLiteral("<html>") + ProfileName.toHtmlEscaped();
    row[0]->setToolTip(hint);
    row[1]->setToolTip(hint);
    QString shown = ProfileName;
    // Below its group the first word would be a repetition: "Work: Documents" is shown as
    // "Documents" under "Work". The tool tip still has the full name.
    if (!group.isEmpty()) shown = ProfileName.mid(firstWordEnd(ProfileName) + 1).trimmed();
    row[1]->setText(shown);
    QList<QStandardItem*> detail = newRow(6);
    // The detail row must directly follow its profile row under the same parent:
    // AddProfileInfoToTreeItem looks for it one row below, and the selection handler steps one row
    // up from it. It gets no check box, so the counting of check marks passes it over.
    detail[0]->setData(true, DetailRowRole);
    if (parent) {
        parent->appendRow(row);
        parent->appendRow(detail);
    } else {
        MultipleModel->appendRow(row);
        MultipleModel->appendRow(detail);
    }
    // Possible only now that both rows are in the model, since the cells and the detail row are
    // found through the item's index.
    AddProfileInfoToTreeItem(row[0], ProfileName, Opt, true);
}

bool TFSyncMainWindow::onlyScheduledProfiles() const {
    const QAction* item = findChild<QAction*>(QStringLiteral("cbOnlyScheduledProfiles"));
    // Without the action the answer is yes, the same as when it is checked.
    return !item || item->isChecked();
}

namespace {

// Times are counted in days, so ten seconds are 10 / 86400 and one hour is 1 / 24; sums and
// comparisons with dates need no conversion.
constexpr TDateTime kTenSeconds = 10.0 / 86400;
constexpr TDateTime kFiftySeconds = 50.0 / 86400;
constexpr TDateTime kOneMinute = 1.0 / 1440;
constexpr TDateTime kOneHour = 1.0 / 24;

// A path as the grid and the scheduler's entry show it: without credentials, at most 255 bytes.
QByteArray entryPath(const QString& Path) { return CutUTF8(PathForLog(Path, false).toUtf8(), 255); }

}  // namespace

// Works in two halves. The first notes the folders to watch and renews a next run that no longer
// holds, writing it to the store; it is the reason for calls without the grid. The second adds the
// grid row and the matching scheduler entry. SchedIndex is -1 when the scheduler has no entry, and
// Scheduled then holds nothing but defaults.
void TFSyncMainWindow::scheduleProfile(const QString& ProfileName, const QByteArray& Opt,
                                       TProfileCallbackParams& Params, int SchedIndex,
                                       const TScheduledProfile& Scheduled) {
    std::unique_ptr<tProfile> P = Main.NewProfile(ProfileName);
    if (!P) return;
    bool escaped = false;
    P->LastRunReport = QString::fromUtf8(ReadSettingAnsi("rep_" + EscapeEqualsA(ProfileName, escaped), "Reports"));
    if (!P->LoadOptions(Opt, false)) return;
    const bool monitoring = P->MonitorChanges || P->CheckNetwork;
    const bool external = SchedIndex >= 0 && ExternalSchedulerConnected && ExternalSchedulerConnected();

    // Real-time folders: the local source folders of enabled monitoring profiles with subfolders.
    if (!P->Disabled && P->MonitorChanges && P->Subfolders && !(Main.GlobalSettings & 32)) {
        const auto add = [this](const QString& Folder) {
            if (!Folder.isEmpty() && !IsRemotePath(Folder) && !Main.RealtimeFolders.contains(Folder))
                Main.RealtimeFolders << Folder;
        };
        // The folder watched is the one copied from, so a profile working in both directions adds
        // both. The helper leaves out empty and remote paths and folders already listed.
        if (P->LeftToRight) add(P->StoredLeftPath);
        if (P->RightToLeft) add(P->StoredRightPath);
    }
    if (P->SpecialSafetyWarningsCouldApply()) ProfileWithSpecialSafetyWarningsExists = true;

    // The next run, computed anew when the stored one no longer holds.
    TdmScheduler* engine = CurrentScheduler();
    const bool autoRestart = engine && engine->Host().ProcessingAutoRestart();
    // Where a connected external scheduler has already supplied a run time, that time stands and
    // nothing is computed or written here. The same holds while an automatic restart is being
    // processed.
    if (!(external && Scheduled.schNextRun > 0) && (P->ScheduledNormally || monitoring) && !autoRestart) {
        // A monitoring profile is judged by the time of its next full run, an ordinary one by its
        // next scheduled run.
        const TDateTime stored = monitoring ? P->NextFullRun : P->NextDateTime;
        if (P->TimeNeedsUpdating(stored, Params.RefTime, monitoring)) {
            TDateTime next = P->NextDateTime;
            bool missed = false;
            P->FindNextProfileTime(next, false, missed, true, true, 0);
            if (missed && P->HandleMissedJobsApplies()) {
                // A missed run is made up shortly, on a whole minute.
                const TDateTime computed = next;
                // Adding 75 seconds and cutting to the minute puts the run more than 15 and at
                // most 75 seconds ahead. From 10:00:20 the sum is 10:01:35 and the run is set to
                // 10:01:00; from 10:00:50 the sum is 10:02:05 and it becomes 10:02:00.
                next = std::floor((Params.RefTime + 1.25 * kOneMinute) / kOneMinute) * kOneMinute;
                TDateTime allowed = 0;
                // If the profile's time window does not permit the early run, the regular time
                // computed before is taken back instead of forcing the run.
                if (!tSyncProfileBase::TimeWindowAllows(P->TimeWindow, allowed, false, true, next)) {
                    next = computed;
                    P->RestoreOrigTimeOfDayIfDaily(next, false, 0);
                }
                P->NextDateTime = next;
            } else {
                P->HandleRandomDelay();
            }
            // With a configuration that is not writable nothing is saved, and the renewed time
            // lives only in this profile object. The flag for the written file is set only after a
            // successful save.
            if (ConfigWritable.load() && P->SaveSpecificFields(false, false, true, true, true)) {
                TimerLog(QStringLiteral("In Enumerate, wrote ") + ProfileName + QStringLiteral(", NextRun: ") +
                             DateTimeToStr(P->NextDateTime) + QStringLiteral(", NextFull: ") +
                             DateTimeToStr(P->NextFullRun),
                         5);
                Main.INIFileWrittenToDuringEnumeration = true;
            }
        }
    }

    const bool runsAutomatically =
        (P->ScheduledNormally || monitoring || P->RunUponStartUp || P->RunUponShutDown) && !P->Disabled;
    if (!Params.SchedGrid) return;

    // The grid's next run.
    TDateTime next = 0;
    // The first matching source wins. An external scheduler's time comes first, then the stored
    // time of a plainly scheduled profile. A disabled profile that gets this far without an
    // external time keeps 0.
    if (external && Scheduled.schNextRun > 0) {
        next = Scheduled.schNextRun;
    } else if (runsAutomatically) {
        const bool schedulerOff = SchedulerConnectionWanted();
        if (P->ScheduledNormally && !monitoring) {
            // Plain schedules are read from the profile. For monitoring and start-up or shut-down
            // profiles a time already in the scheduler's entry is preferred, so that a rebuild
            // does not put a waiting monitoring run off by another ten seconds.
            next = P->NextDateTime;
        } else if (SchedIndex >= 0 && Scheduled.schNextRun > 0 && !schedulerOff) {
            next = Scheduled.schNextRun;
        } else if (monitoring) {
            next = Params.RefTime + kTenSeconds;
            TDateTime allowed = 0;
            // Outside its time window a monitoring profile gets the moment that the window check
            // reported as allowed instead of ten seconds from now.
            if (!tSyncProfileBase::TimeWindowAllows(P->TimeWindow, allowed, false, true, next)) next = allowed;
        } else if (P->RunUponStartUp) {
            next = SPECIALTIMEWAITINGFORLOGON;
        } else if (P->RunUponShutDown) {
            next = SPECIALTIMEWAITINGFORLOGOFF;
        }
    }

    // Bit 0 of the flags means the profile is running. Such a profile keeps its row even if it was
    // disabled meanwhile, since the row is where its status and the Cancel cell appear.
    const bool running = SchedIndex >= 0 && (Scheduled.schFlags & 1);
    if (!runsAutomatically && !running && onlyScheduledProfiles()) return;

    // The grid row and the scheduler's entry.
    const int row = Params.GridRowCount++;
    if (grdProfilesUTF8->RowCount() <= row) grdProfilesUTF8->SetRowCount(row + 1);
    TScheduledProfile e;
    e.schNextRun = e.schOrigNextRun = next;
    e.schProfileNameUTF8 = ProfileName.toUtf8();
    e.schLeftPathUTF8 = entryPath(P->StoredLeftPath);
    e.schRightPathUTF8 = entryPath(P->StoredRightPath);
    e.schLastRun = P->LastRun;
    if (P->LastRunReport != QStringLiteral("Running")) e.schLastRunResultUTF8 = CutUTF8(P->LastRunReport.toUtf8(), 251);
    // The pause is turned into days: 1 hour and 30 minutes give 1/24 + 30/1440 = 0.0625. Profiles
    // to which neither condition applies keep the entry's default.
    if ((P->ScheduledNormally && P->UseMinimumPause) || monitoring)
        e.schMinimumInterval = P->PauseHours * kOneHour + P->PauseMinutes * kOneMinute;
    QString status;
    if (SchedIndex >= 0) {
        // The whole array is replaced after the enumeration, so what the scheduler knows and the
        // store does not, such as the running flag and the time of the last status, must be
        // carried over into the new entry.
        e.schMinimumNextRun = Scheduled.schMinimumNextRun;
        e.schLastStatusReceived = Scheduled.schLastStatusReceived;
        e.schFlags = Scheduled.schFlags;
        e.schUserEnvVars = Scheduled.schUserEnvVars;
        const qsizetype before = Params.CurrentlyScheduled.indexOf(ProfileName);
        // The text shown before the rebuild is kept only if the scheduler reported within the last
        // 50 seconds. An older one is dropped, and the cell is filled from the last run below.
        if (before >= 0 && before < Params.CurrentlyScheduledStatus.size() && Scheduled.schLastStatusReceived > 0 &&
            ScheduleNow() - Scheduled.schLastStatusReceived < kFiftySeconds)
            status = Params.CurrentlyScheduledStatus.at(before);
    }
    // Bit 1: the profile watches its folders.
    e.schFlags = uint8_t(P->MonitorChanges ? (e.schFlags | 2) : (e.schFlags & ~2));

    grdProfilesUTF8->SetCells(0, row, TdmScheduler::NextRunCellText(next));
    grdProfilesUTF8->SetCells(1, row, ProfileName);
    // Character 1 separates the two lines of a cell; grdProfilesDrawCellZQ splits the text there
    // and draws the right path below the left one.
    grdProfilesUTF8->SetCells(2, row,
                              QStringLiteral("L: ") + QString::fromUtf8(e.schLeftPathUTF8) + QChar(1) +
                                  QStringLiteral("R: ") + QString::fromUtf8(e.schRightPathUTF8));
    if (status.isEmpty() && P->LastRun > kFirstRealDay) {
        const QString last = DateTimeToStr(P->LastRun);
        const QString result = QString::fromUtf8(e.schLastRunResultUTF8);
        // A result that already contains the separator or the date of the last run is shown as it
        // is; otherwise the date is put on a line of its own above it, so the date does not appear
        // twice.
        status = result.contains(QChar(1)) || result.contains(last) ? result : last + QChar(1) + result;
    }
    grdProfilesUTF8->SetCells(3, row, status);
    grdProfilesUTF8->SetCells(4, row, running && Main.iSeparateProcesses > 0 ? QStringLiteral("[b]Cancel") : QString());
    if (runsAutomatically && P->IsDangerousProfile(true)) DangerousProfilesForSchedulerExist = true;
    if (IsRemotePath(P->StoredLeftPath) || IsRemotePath(P->StoredRightPath)) Main.GotFTPProfiles = true;
    // Each grid row added gets exactly one entry, in the same order, so rows and array positions
    // stay in step. The entry is moved away here and must not be read afterwards.
    Params.NewSchedProfiles.push_back(std::move(e));
}

// Fills a profile row and its detail row from the options string alone, so it serves both the
// rebuild and the refresh of a single row. Item must be the column 0 item of a row already in the
// model.
void TFSyncMainWindow::AddProfileInfoToTreeItem(QStandardItem* Item, const QString& ProfileName,
                                                const QByteArray& Opt, bool WithStatus) {
    QStandardItemModel* model = MultipleModel;
    const QModelIndex at = Item->index();
    auto cell = [&](int Column) { return model->itemFromIndex(at.siblingAtColumn(Column)); };

    const TDateTime now = LocalNow();
    const TDateTime lastRun = OptStrLastRun(Opt);
    const QString report = LastRunReportFor(ProfileName, Opt);
    const bool scheduled = OptStrRunsAutomatically(Opt);
    // Dates are in days, so this means less than 24 hours ago. Trouble stays visible up to and
    // including 14 days, and neither applies to a profile that has not run yet.
    const bool recent = lastRun > 0 && now - lastRun < 1;
    const bool trouble = IsTroubleText(report) && lastRun > 0 && now - lastRun <= kTroubleDays;
    int image;
    // The order gives the precedence: a disabled profile shows 8 even if its last run failed, and
    // a failed scheduled one shows 7 rather than 0 or 6.
    if (OptStrDisabledFlag(Opt))
        image = 8;
    else if (trouble)
        image = 7;
    else if (scheduled)
        image = recent ? 6 : 0;
    else
        image = lastRun > 0 && recent ? 2 : 9;
    Item->setData(image, StateImageRole);

    if (WithStatus) {
        cell(3)->setText(OptStrLastRunText(Opt));
        cell(4)->setText(report);
        if (trouble) {
            cell(4)->setData(QStringLiteral("<html><font color=\"#FF0000\">") + report.toHtmlEscaped() +
                                 QStringLiteral("</font>  "),
                             HtmlRole);
            cell(4)->setForeground(QColor(255, 0, 0));
        } else {
            // A refresh reuses the same item, so markup left from an earlier failure has to be
            // removed or it would stay beside the new text.
            cell(4)->setData(QVariant(), HtmlRole);
        }
        // The scheduler fills the next run of automatically running profiles.
        cell(5)->setText(scheduled ? QString() : OptStrNextRunText(Opt));
    }

    // The detail row: the paths without credentials and the direction picture.
    QStandardItem* parent = Item->parent();
    const int detailRow = at.row() + 1;
    QStandardItem* detail = parent ? parent->child(detailRow, 0) : model->item(detailRow, 0);
    // If the row below is not a detail row, the method stops here, so that the paths are not
    // written into another profile's cells.
    if (!detail || !detail->data(DetailRowRole).toBool()) return;
    auto detailCell = [&](int Column) {
        return parent ? parent->child(detailRow, Column) : model->item(detailRow, Column);
    };
    bool leftToRight = false, rightToLeft = false;
    OptStrDirections(Opt, leftToRight, rightToLeft);
    bool exactMirror = false;
    {
        std::unique_ptr<tProfile> probe = Main.NewProfile(ProfileName);
        if (probe->LoadOptions(Opt, false)) exactMirror = probe->GenericExactMirror();
    }
    int direction = 0;
    // Exact mirroring changes the picture for one-way profiles only: left to right is 3 or 10,
    // right to left 4 or 11. Both directions give 5 regardless of it, and no direction leaves 0.
    if (leftToRight && rightToLeft)
        direction = 5;
    else if (leftToRight)
        direction = exactMirror ? 10 : 3;
    else if (rightToLeft)
        direction = exactMirror ? 11 : 4;
    detailCell(2)->setData(direction, StateImageRole);
    // A folder too long for its column is cut in its middle; the tool tip shows it whole.
    for (const auto& [column, path] : {std::pair{1, OptStrLeftPath(Opt)}, std::pair{3, OptStrRightPath(Opt)}}) {
        const QString shown = PathForLog(path, false);
        detailCell(column)->setText(shown);
        // A path that looks like markup would lose its angle brackets as a tool tip.
        detailCell(column)->setToolTip(Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNoWrap)
                                                                  : shown);
    }
    detailCell(1)->setForeground(kPathColour);
    detailCell(3)->setForeground(kPathColour);
}

void TFSyncMainWindow::groupTidy() {
    // A group of exactly two profiles is dissolved: its rows stand at the top level in its place.
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* group = MultipleModel->item(r, 0);
        if (!group->hasChildren()) continue;
        int profiles = 0;
        // A profile takes two rows in its group, so only real profile rows are counted: a pair has
        // four children. Groups with one profile or with three and more stay as they are.
        for (int c = 0; c < group->rowCount(); ++c)
            if (IsProfileRow(group->child(c, 0))) ++profiles;
        if (profiles != 2) continue;
        QList<QList<QStandardItem*>> rows;
        while (group->rowCount() > 0) rows << group->takeRow(0);
        // The rows were taken out first, because removing the group row deletes whatever is still
        // below it. Until they are inserted again they belong to nobody but the list.
        MultipleModel->removeRow(r);
        for (int i = 0; i < rows.size(); ++i) {
            // Out of its group a row shows the whole name.
            if (IsProfileRow(rows[i][0])) rows[i][1]->setText(ProfileNameOf(rows[i][0]));
            MultipleModel->insertRow(r + i, rows[i]);
        }
        // Continues behind the inserted rows: a pair at 3 fills 3 to 6, r becomes 6 and the loop
        // goes on with 7.
        r += int(rows.size()) - 1;
    }
}

// Accepts an item of any column, because the index is read from column 0 of the same row. Group
// rows, detail rows and an index outside the list give an empty name, which callers use as "no
// profile".
QString TFSyncMainWindow::ProfileNameOf(QStandardItem* Item) const {
    if (!Item) return {};
    const QVariant v = Item->index().siblingAtColumn(0).data(ProfileIndexRole);
    if (!v.isValid()) return {};
    const int index = v.toInt();
    return index >= 0 && index < ProfileNames.size() ? ProfileNames.at(index) : QString();
}

bool TFSyncMainWindow::IsProfileRow(QStandardItem* Item) const {
    // Each condition rules something out: children mark a group row, and a missing check box marks
    // a detail row. The stored index is what remains particular to a profile.
    return Item && !Item->hasChildren() && Item->isCheckable() && Item->data(ProfileIndexRole).isValid();
}

QList<QStandardItem*> TFSyncMainWindow::ProfileRows() const {
    QList<QStandardItem*> rows;
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* top = MultipleModel->item(r, 0);
        if (IsProfileRow(top)) rows << top;
        for (int c = 0; c < top->rowCount(); ++c)
            if (IsProfileRow(top->child(c, 0))) rows << top->child(c, 0);
    }
    return rows;
}

// The tree is asked only while its page is in front. On another page, or with a group or detail
// row current, the name remembered from the last selection is returned.
QString TFSyncMainWindow::GetSelectedProfileName() {
    if (PageControl1->currentWidget() == tsMultiple) {
        const QModelIndex current = clbMultiple->currentIndex();
        if (current.isValid()) {
            const QString name = ProfileNameOf(MultipleModel->itemFromIndex(current.siblingAtColumn(0)));
            if (!name.isEmpty()) return name;
        }
    }
    return Main.CurrentProfileName;
}

void TFSyncMainWindow::SelectItem(QStandardItem* Item) {
    clbMultiple->setCurrentIndex(Item->index());
    clbMultiple->selectionModel()->select(Item->index(),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    clbMultiple->scrollTo(Item->index());
}

void TFSyncMainWindow::clbMultipleItemChecked(QStandardItem* Item) {
    // Setting a check state below reports a change of its own and would lead back into this
    // handler; the flag ends such nested calls at once. A partly checked group is not passed on to
    // its profiles, since it only sums them up.
    if (FCheckingItems || !Item || Item->column() != 0 || !Item->isCheckable()) return;
    FCheckingItems = true;
    // A group's check mark goes to all its profiles; a profile's changes its group's.
    if (Item->hasChildren() && Item->checkState() != Qt::PartiallyChecked)
        for (int c = 0; c < Item->rowCount(); ++c)
            if (Item->child(c, 0)->isCheckable()) Item->child(c, 0)->setCheckState(Item->checkState());
    UpdateGroupCheckmarks();
    FCheckingItems = false;
}

void TFSyncMainWindow::clbMultipleAfterSelectionChange() {
    if (UpdatingProfileList) return;
    const QModelIndex current = clbMultiple->currentIndex();
    if (!current.isValid()) return;
    QStandardItem* row = MultipleModel->itemFromIndex(current.siblingAtColumn(0));
    // Only a profile row can be the current one. A group row is opened and hands the selection to
    // its first profile, a detail row to the profile above it; the name is stored when the handler
    // is called for that profile row.
    if (row->hasChildren()) {
        clbMultiple->expand(row->index());
        if (row->rowCount() > 0) SelectItem(row->child(0, 0));
        return;
    }
    if (row->data(DetailRowRole).toBool() && current.row() > 0) {
        SelectItem(MultipleModel->itemFromIndex(current.sibling(current.row() - 1, 0)));
        return;
    }
    Main.CurrentProfileName = GetSelectedProfileName();
}

// Refreshes one row from the options string held as current, without a rebuild and without reading
// the store.
void TFSyncMainWindow::UpdateProfileListItem() {
    if (!CurrentProfileItem || !IsProfileRow(CurrentProfileItem)) return;
    const QString name = ProfileNameOf(CurrentProfileItem);
    const QString group = GroupOf(name);
    // The short name is right only below a group row. After groupTidy has dissolved a pair, its
    // profiles still have a group by name but no parent, and then the whole name is shown.
    MultipleModel->itemFromIndex(CurrentProfileItem->index().siblingAtColumn(1))
        ->setText(group.isEmpty() || !CurrentProfileItem->parent() ? name : name.mid(firstWordEnd(name) + 1).trimmed());
    AddProfileInfoToTreeItem(CurrentProfileItem, name, Main.CurrentProfileOptString, true);
}

// The counterpart of ApplyOverviewSettings, so both must use the same bit for the same option.
// Unattended running together with simultaneous running gives 1 + 16 = 17.
int TFSyncMainWindow::OverviewSettingsBits() const {
    return (cbRunNowUnattended->isChecked() ? 1 : 0) | (cbSkipEmpty->isChecked() ? 2 : 0) |
           (cbSkipResults->isChecked() ? 4 : 0) | (cbSkipFatal->isChecked() ? 8 : 0) |
           (cbSimultaneously->isChecked() ? 16 : 0) | (mnAutoUncheck->isChecked() ? 32 : 0);
}

namespace {

// The delimiter on both sides makes a plain substring search exact: a list holding "Homework" does
// not match a search for "Work".
QString enclosed(const QString& Name) { return QChar(0xFF) + Name + QChar(0xFF); }

}  // namespace

// Check marks are remembered by full profile name and collapsed groups by the text they show, so
// they survive changed row numbers. It needs the tree and ProfileNames from the same rebuild.
void TFSyncMainWindow::SaveMultStates() {
    // An empty tree has nothing to tell: the state read at start-up waits for the first rebuild.
    if (MultipleModel->rowCount() == 0) return;
    MultCollapsedList.clear();
    MultChecks.clear();
    // The top row as its position among all rows in tree order.
    const QModelIndex top = clbMultiple->indexAt(QPoint(1, 1));
    // Every row counts, also those hidden in a collapsed group: a group with three profiles takes
    // 1 + 3 * 2 = 7 positions. RestoreMultTopIndex must walk the tree in the same order.
    int position = 0;
    MultTopIndex = 0;
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* row = MultipleModel->item(r, 0);
        if (top.isValid() && row->index() == top.siblingAtColumn(0)) MultTopIndex = position;
        ++position;
        if (row->hasChildren() && !clbMultiple->isExpanded(row->index()))
            MultCollapsedList += enclosed(MultipleModel->item(r, 1)->text());
        for (int c = 0; c < row->rowCount(); ++c) {
            if (top.isValid() && row->child(c, 0)->index() == top.siblingAtColumn(0)) MultTopIndex = position;
            ++position;
        }
    }
    for (QStandardItem* row : ProfileRows())
        if (row->checkState() == Qt::Checked) MultChecks += enclosed(ProfileNameOf(row));
}

void TFSyncMainWindow::RestoreMultStates() {
    // Everything is opened first and only the remembered groups are closed again, so a group that
    // is new since the last save starts open. Likewise a profile missing from the remembered
    // checks becomes unchecked.
    clbMultiple->expandAll();
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* row = MultipleModel->item(r, 0);
        if (row->hasChildren() && MultCollapsedList.contains(enclosed(MultipleModel->item(r, 1)->text())))
            clbMultiple->collapse(row->index());
    }
    for (QStandardItem* row : ProfileRows())
        row->setCheckState(MultChecks.contains(enclosed(ProfileNameOf(row))) ? Qt::Checked : Qt::Unchecked);
    UpdateGroupCheckmarks();
}

void TFSyncMainWindow::RestoreMultTopIndex() {
    QList<QStandardItem*> all;
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        all << MultipleModel->item(r, 0);
        for (int c = 0; c < MultipleModel->item(r, 0)->rowCount(); ++c) all << MultipleModel->item(r, 0)->child(c, 0);
    }
    // After deletions the position may lie beyond the last row; then the view is left where it is.
    if (MultTopIndex >= 0 && MultTopIndex < all.size())
        clbMultiple->scrollTo(all[MultTopIndex]->index(), QAbstractItemView::PositionAtTop);
}

// Takes the state of the last session into the same fields that SaveMultStates fills. A missing or
// unreadable position becomes 0, the first row.
void TFSyncMainWindow::LoadMultStates() {
    MultCollapsedList = ReadSetting(QStringLiteral("CurrentMultCollapsedList"), QStringLiteral("Main"));
    MultChecks = ReadSetting(QStringLiteral("CurrentMultChecks"), QStringLiteral("Main"));
    MultTopIndex = ReadSetting(QStringLiteral("CurrentMultTopIndex"), QStringLiteral("Main")).toInt();
}

void TFSyncMainWindow::UpdateGroupCheckmarks() {
    // The earlier value is put back at the end instead of false, because clbMultipleItemChecked
    // calls this with the flag already set and still needs it.
    const bool wasChecking = FCheckingItems;
    FCheckingItems = true;
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* group = MultipleModel->item(r, 0);
        if (!group->hasChildren() || !group->isCheckable()) continue;
        int boxes = 0, ticked = 0;
        for (int c = 0; c < group->rowCount(); ++c) {
            QStandardItem* child = group->child(c, 0);
            if (!child->isCheckable()) continue;
            ++boxes;
            if (child->checkState() == Qt::Checked) ++ticked;
        }
        // Only rows with a check box were counted. One ticked profile of three leaves the group
        // partly checked, three of three check it, and none clears it.
        group->setCheckState(ticked == 0 ? Qt::Unchecked : ticked == boxes ? Qt::Checked : Qt::PartiallyChecked);
    }
    FCheckingItems = wasChecking;
}

// Shows a scheduler status in the tree as it arrives. Index counts all rows in tree order, details
// included, as SaveMultStates does.
void TFSyncMainWindow::UpdateProfileListItem(int Index, const TScheduledProfile& Sch) {
    QList<QStandardItem*> all;
    for (int r = 0; r < MultipleModel->rowCount(); ++r) {
        QStandardItem* top = MultipleModel->item(r, 0);
        all << top;
        for (int c = 0; c < top->rowCount(); ++c) all << top->child(c, 0);
    }
    if (Index < 0 || Index >= all.size()) return;
    QStandardItem* row = all[Index];
    // The index may stem from a tree that has since been rebuilt, so the row is changed only if it
    // is a profile row and its name matches the entry's.
    if (!IsProfileRow(row) || ProfileNameOf(row) != QString::fromUtf8(Sch.schProfileNameUTF8)) return;
    const QString result = QString::fromUtf8(Sch.schLastRunResultUTF8);
    const bool running = Sch.schFlags & 1;
    const TDateTime now = LocalNow();
    const bool recent = Sch.schLastRun > 0 && now - Sch.schLastRun < 1;
    const bool trouble = IsTroubleText(result) && Sch.schLastRun > 0 && now - Sch.schLastRun <= kTroubleDays;
    QStandardItem* resultCell = MultipleModel->itemFromIndex(row->index().siblingAtColumn(4));
    int image;
    // A running profile takes precedence over trouble from its earlier run. Whether it is
    // scheduled is judged here by the entry's next run, not by the options string as in
    // AddProfileInfoToTreeItem.
    if (running)
        image = 1;
    else if (trouble)
        image = 7;
    else if (Sch.schNextRun > 0)
        image = recent ? 6 : 0;
    else
        image = recent ? 2 : 9;
    row->setData(image, StateImageRole);
    MultipleModel->itemFromIndex(row->index().siblingAtColumn(3))
        ->setText(Sch.schLastRun > kFirstRealDay ? NextRunText(false, false, false, Sch.schLastRun) : QString());
    resultCell->setText(result);
    if (running)
        resultCell->setData(QStringLiteral("<html><b>") + result.toHtmlEscaped(), HtmlRole);
    else if (trouble)
        resultCell->setData(QStringLiteral("<html><font color=\"#FF0000\">") + result.toHtmlEscaped() +
                                QStringLiteral("</font>  "),
                            HtmlRole);
    else
        resultCell->setData(QVariant(), HtmlRole);
    // Times outside this range are not shown as dates; the cell is left empty.
    MultipleModel->itemFromIndex(row->index().siblingAtColumn(5))
        ->setText(Sch.schNextRun > kFirstRealDay && Sch.schNextRun < 500000
                      ? NextRunText(false, false, false, Sch.schNextRun)
                      : QString());
}

void TFSyncMainWindow::grdProfilesDrawCellZQ(int Col, int Row, const QRect& Rect, QPainter& Painter, bool Selected) {
    (void)Selected;
    QString text = grdProfilesUTF8->Cells(Col, Row);
    // The test for a row above 0 keeps the header from being highlighted when NextRunRow is 0.
    const bool nextRun = Row > 0 && Row == NextRunRow;
    const QColor background = Row == 0 ? QColor(225, 225, 225) : nextRun ? QColor(0, 0, 200) : QColor(Qt::white);
    Painter.save();
    Painter.fillRect(Rect, background);
    QFont font = grdProfilesUTF8->font();
    QColor pen = nextRun ? QColor(Qt::white) : QColor(Qt::black);
    // The prefix marks a cell that acts as a button, such as "[b]Cancel". It is stripped before
    // drawing and replaced by an underline, in blue except on the highlighted row, where the pen
    // stays white.
    if (text.startsWith(QStringLiteral("[b]"))) {
        text = text.mid(3);
        font.setUnderline(true);
        if (!nextRun) pen = QColor(0, 0, 255);
    }
    Painter.setFont(font);
    Painter.setPen(pen);
    const QRect inner = Rect.adjusted(2, 1, -2, -1);
    const int split = text.indexOf(QChar(1));
    if (split >= 0) {
        const int lineHeight = QFontMetrics(font).height() + 2;
        Painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop, text.left(split));
        Painter.drawText(inner.adjusted(0, lineHeight, 0, 0), Qt::AlignLeft | Qt::AlignTop, text.mid(split + 1, 2000));
    } else {
        Painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    Painter.restore();
}

// Cutting the grid to one row drops all profile rows, so UpdateProfileList reads the names and
// statuses it wants to keep beforehand.
void TFSyncMainWindow::InitGridProfiles() {
    grdProfilesUTF8->SetColCount(5);
    grdProfilesUTF8->SetRowCount(1);
    const char* const titles[] = {"Next Run", "Profile Name", "Left/Right Folders", "Last Run / Status", "Control"};
    for (int c = 0; c < 5; ++c) grdProfilesUTF8->SetCells(c, 0, QString::fromLatin1(titles[c]));
}

void TFSyncMainWindow::UpdateGridColumnWidths() {
    const int widths[] = {80, 130, 190, 60};
    const int columns[] = {0, 1, 3, 4};
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        grdProfilesUTF8->setColumnWidth(columns[i], widths[i]);
        used += widths[i];
    }
    // A page not shown yet has no laid-out size: the page control's tells what it will get.
    const int gridWidth = std::max(grdProfilesUTF8->viewport()->width(), PageControl1->width() - 40);
    // The folder column takes what the four others leave: they use 460, so a grid of 1000 gives it
    // 1000 - 460 - 30 = 510. At 500 only 10 would remain, and the minimum of 60 applies.
    grdProfilesUTF8->setColumnWidth(2, std::max(60, gridWidth - used - 30));
    // The overview's columns share the tree's width, whatever the window's size: the check and
    // state, the direction and the next run keep the room their contents need, the name with the
    // left folder, the last run with the right folder and the result share the rest evenly.
    QHeaderView* header = clbMultiple->header();
    header->setStretchLastSection(false);
    const QFontMetrics metrics(clbMultiple->font());
    const int margin = 2 * (clbMultiple->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, clbMultiple) + 4);
    // Starts with the header's own need and widens for two sample texts, a date ten days ahead at
    // 23:00 and the waiting message, measured in the tree's present font. The width therefore does
    // not depend on the rows loaded at the moment.
    int nextRunWidth = header->sectionSizeHint(5);
    for (const QString& sample : {NextRunText(false, false, false, std::floor(LocalNow()) + 10 + 23.0 / 24),
                                  QStringLiteral("Waiting For Availability")})
        nextRunWidth = std::max(nextRunWidth, metrics.horizontalAdvance(sample) + margin);
    const int fixed[][2] = {{0, 60}, {2, 30}, {5, nextRunWidth}};
    for (const auto& f : fixed) {
        header->setSectionResizeMode(f[0], QHeaderView::Fixed);
        header->resizeSection(f[0], f[1]);
    }
    for (const int stretching : {1, 3, 4}) header->setSectionResizeMode(stretching, QHeaderView::Stretch);
}

void TFSyncMainWindow::ApplyOverviewSettings(int Bits) {
    cbRunNowUnattended->setChecked(Bits & 1);
    cbSkipEmpty->setChecked(Bits & 2);
    cbSkipResults->setChecked(Bits & 4);
    cbSkipFatal->setChecked(Bits & 8);
    cbSimultaneously->setChecked(Bits & 16);
    mnAutoUncheck->setChecked(Bits & 32);
    // Setting a check mark from code is not a click, so the handler is called explicitly to bring
    // the enabling of the dependent options into line with the restored bits.
    cbSimultaneouslyClick();
}

// With simultaneous running chosen, the options for runs in the window are greyed out but keep
// their check marks. Skipping fatal errors additionally needs unattended running to be checked.
void TFSyncMainWindow::cbSimultaneouslyClick() {
    const bool inWindow = !cbSimultaneously->isChecked();
    for (QAction* a : {cbShutDown, cbRunNowUnattended, cbSkipEmpty, cbSkipResults}) a->setEnabled(inWindow);
    cbSkipFatal->setEnabled(inWindow && cbRunNowUnattended->isChecked());
}
