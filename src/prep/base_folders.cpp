// Base-folder existence and late entries: both base folders are checked before the walk, a
// missing destination base may be created, a side that cannot be reached is reported; entries a
// web-site source discovers while its pages are parsed are added late; redundant encodings of
// right-side names are repaired; destination folders are created.
#include "prep/sync_profile_prep.h"

#include "prep/change_queue.h"
#include "prep/failure_line.h"

#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/basics.h"
#include "foundation/checkpoint_log.h"
#include "foundation/compact_string.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/ini_file.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "platform/os_error.h"
#include "platform/volumes.h"
#include "profile/app_state.h"
#include "profile/profile_side_keys.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"
#include "traversal/final_refusals.h"
#include "traversal/ftp_folder_traverse.h"

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>

namespace {

// Without an open run log the line is dropped, so callers may log at any point without testing
// first.
void runLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

QString trueFalse(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

QString sideWord(bool isRight) { return isRight ? QStringLiteral("right") : QStringLiteral("left"); }

// Windows error codes: 5 is access denied, 53 to 55 are network path not found, network busy and
// network resource gone. With these a missing folder proves nothing, since the side may merely be
// out of reach, so CheckSideFolderExistence does not go on to create it.
bool isNetworkProblem(int64_t code) { return code == 5 || code == 53 || code == 54 || code == 55; }

// Writes pending settings to the settings file; a failure leaves them for the next write.
void flushSettingsFile() {
    const TZQIniPtr writer = ZQUseIniWrite.load();
    if (!writer) return;
    try {
        // The lock is held for the whole write, so threads that take the same mutex cannot change
        // the settings halfway through. It is recursive, so a thread that already holds it can
        // come here.
        std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
        writer->UpdateFile();
    } catch (const std::exception&) {
    }
}

// The pieces of a time-stamp tag ".dYYYYMMDD-tHHMMSS." starting at pos; false when the text there
// is no such tag.
bool isTimestampTag(const QString& lower, qsizetype pos) {
    // The tag is 19 characters long: a dot and 'd' at 0 and 1, the date at 2 to 9, '-' and 't' at
    // 10 and 11, the time at 12 to 17, and a closing dot at 18. The text must already be in lower
    // case, because 'd' and 't' are compared as such.
    if (pos + 19 > lower.size()) return false;
    const QStringView tag = QStringView(lower).mid(pos, 19);
    if (tag[0] != u'.' || tag[1] != u'd' || tag[10] != u'-' || tag[11] != u't' || tag[18] != u'.') return false;
    // isDigit also accepts digits of other scripts, hence the extra limit to ASCII.
    for (qsizetype i : {2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17})
        if (!tag[i].isDigit() || tag[i].unicode() > 127) return false;
    const auto number = [&tag](qsizetype from, qsizetype count) { return tag.mid(from, count).toInt(); };
    // For ".d20240131-t235959." the numbers are 2024, 1, 31, 23, 59 and 59, which pass; a month of
    // 13 or an hour of 24 does not.
    return number(2, 4) >= 1800 && number(6, 2) >= 1 && number(6, 2) <= 12 && number(8, 2) >= 1 &&
           number(8, 2) <= 31 && number(12, 2) <= 23 && number(14, 2) <= 59 && number(16, 2) <= 59;
}

}  // namespace

// LeftPath can come back changed: a drive path that is reachable only under its UNC name is
// replaced by that name. The other side's path is only read.
bool tSyncProfilePrep::CheckLeftFolderExistence(QString& LeftPath, QString& RightPath, bool CanRetry) {
    return CheckSideFolderExistence(false, LeftPath, RightPath, CanRetry);
}

bool tSyncProfilePrep::CheckRightFolderExistence(const QString& LeftPath, QString& RightPath, bool CanRetry) {
    return CheckSideFolderExistence(true, RightPath, LeftPath, CanRetry);
}

// Returns true when the side's base folder is there, or was created here. Before returning false
// it reports the failure through ReportPathInaccessible, except when the side has no traverser at
// all. Path is the caller's own variable and may be replaced by its UNC form.
bool tSyncProfilePrep::CheckSideFolderExistence(bool isRight, QString& Path, const QString& OtherPath,
                                                bool CanRetry) {
    tZQFolderTraverse* walker = isRight ? RightTraverser.get() : LeftTraverser.get();
    if (!walker) return false;
    const bool remote = IsRemotePath(Path);
    bool exists = walker->DirectoryExists(Path, false);
    if (!exists && !remote) {
        QString unc;
        // The UNC form is tried only after the path itself failed. Once it answers, Path keeps it,
        // so the checks below and the caller work with the name that was reachable.
        if (DrivePathToUNC(Path, unc, true) && unc != Path && walker->DirectoryExists(unc, false)) {
            Path = unc;
            exists = true;
        }
    }
    // The base folder of the source carries its time and security to the destination's.
    const auto matchBases = [this](const QString& source, const QString& dest, bool l2r, bool inDirection) {
        // The destination must already exist, so for a base that is still missing this does
        // nothing until the folder has been made. Root folders on either side are left out, and
        // both sides must have security data.
        if (inDirection && ProcessSecurity() && FolderExistsForProfile(dest) && !IsRootFolder(source) &&
            !IsRootFolder(dest) && LeftHasSecurity && RightHasSecurity && (SecurityFlag & 0x80))
            MatchTimeOrSecurity(source, dest, l2r ? cmLeftToRight : cmRightToLeft, true, l2r, true, true);
    };
    // In a two-way run both of these are false, so neither existing base imposes its time and
    // security on the other.
    const bool onlyLeftToRight = LeftToRight && !RightToLeft;
    const bool onlyRightToLeft = RightToLeft && !LeftToRight;
    // The folder of a disk that is not mounted is no side: listed, it is empty; written, what it
    // receives lands on the disk that holds the folder.
    if (exists && !remote) {
        // This comes before the bases are matched, so a bare mount folder neither passes on its
        // time and security nor counts as an existing side.
        if (const QString unmounted = UnmountedConfiguredMountPointOf(NormalizePath(Path, u'/')); !unmounted.isEmpty()) {
            runLogLine(PathForLog(Path, false) + QStringLiteral(": ") + unmounted +
                       QStringLiteral(" is a mount point with no volume mounted"));
            ReportPathInaccessible(isRight, true, CanRetry, Path);
            return false;
        }
    }
    if (exists) {
        // The side being checked acts as the source here. An existing left base is matched to the
        // right one only in a pure left-to-right run, an existing right base to the left one only
        // in a pure right-to-left run.
        matchBases(Path, OtherPath, !isRight, isRight ? onlyRightToLeft : onlyLeftToRight);
        return true;
    }

    if (isRight) RightUnauthorized = walker->ErrorMsg.contains(QLatin1String(" 401 "));
    bool mayShow = true;
    const bool isDestination = isRight ? LeftToRight : RightToLeft;
    // Only a side that receives files may be created; a missing source is an error. In a two-way
    // run both sides are destinations.
    if (!isNetworkProblem(walker->InOutRes) && isDestination) {
        // A remote side counts as having a root without any test; for a local one the root folder
        // itself must exist, so no tree is built on an absent drive or share.
        bool belowExistingRoot = remote;
        QString refusedMountPoint;
        if (!remote) {
            try {
                belowExistingRoot = LongDirectoryExists(ExtractRootPath(Path));
            } catch (const std::exception&) {
                // A path from which no root can be taken is treated like one whose root is
                // missing: nothing is created and the failure is reported.
                belowExistingRoot = false;
            }
            // The earlier mount check ran only for a folder that exists. A missing one can still
            // lie below an unmounted mount point: with /mnt/disk configured but not mounted,
            // /mnt/disk/backup is refused here.
            if (belowExistingRoot) refusedMountPoint = UnmountedConfiguredMountPointOf(NormalizePath(Path, u'/'));
        }
        if (!refusedMountPoint.isEmpty()) {
            // A disk that is not mounted leaves its mount folder behind: what would be created there
            // lands on the disk that holds the folder, not on the destination.
            runLogLine(QStringLiteral("Not creating ") + Path + QStringLiteral(": ") + refusedMountPoint +
                       QStringLiteral(" is a mount point with no volume mounted"));
        } else if (belowExistingRoot) {
            // From here the user is asked or a setting decides, so a refusal is no reason of its
            // own for a second message. The flag is set again below once a creation has been
            // tried, because a failure of that is news.
            mayShow = false;
            bool create = false;
            // With a new right-hand folder each day a missing one is the normal case, so no
            // question is asked.
            if (isRight && CreateNewFolderEachDay) {
                create = true;
            } else {
                if (!RunningUnattended) NotifyErrorSound();
                if (DoEnquireAborting(true, false)) {
                    EnoughErrorsShown = true;
                } else if (RunningUnattended) {
                    // An unattended run has nobody to ask, so the setting decides: empty lets the
                    // folder be created, any other text forbids it.
                    create = ReadSetting(QStringLiteral("NeverCreateBaseFoldersUnattended"), QStringLiteral("Main"))
                                 .isEmpty();
                    if (!create) EnoughErrorsShown = true;
                } else {
                    create = GetDecision(QStringLiteral("Cannot access ") + sideWord(isRight) +
                                             QStringLiteral(" path:\r\n") + PathForLog(Path, false) +
                                             QStringLiteral(". Should I try to create the folder?"),
                                         isRight, false, true, 0);
                    if (!create) EnoughErrorsShown = true;
                }
            }
            if (create) {
                runLogLine(QStringLiteral("Trying to create ") + PathForLog(Path, false));
                int32_t counter = 0;
                if (!remote) {
                    // The result is not looked at; whether the folder is there is decided by
                    // asking the traverser again below. The last argument makes the real-time
                    // monitor ignore the new folders.
                    SyncMakeSurePathExists(Path, counter, isRight, true);
                } else if (tZQFTPFolderTraverse* remoteWalker = FindRemoteWalker(walker)) {
                    // A remote base is made on the server by the remote walker behind the side's.
                    try {
                        remoteWalker->FTPMakeSurePathExists(URLPathPart(Path), counter, false, false);
                    } catch (const std::exception& e) {
                        runLogLine(ExceptionMessage(e));
                    }
                }
                // Now that the folder exists it can take over the other base's time and security.
                // A new right base does so in two-way runs too, a new left base only in a pure
                // right-to-left run.
                matchBases(OtherPath, Path, isRight, isRight ? LeftToRight : onlyRightToLeft);
                (isRight ? RightIsTotallyNew : LeftIsTotallyNew) = true;
                ::InOutRes = 0;
                exists = walker->DirectoryExists(Path, false);
                mayShow = true;
            }
        }
    }
    if (exists) return true;

    // These lines are for diagnosis only. They show whether the root is missing too or just the
    // folder below it, and the extra disk queries are skipped when no log is open.
    if (RunLogOpen) {
        const QString side = isRight ? QStringLiteral("Right") : QStringLiteral("Left");
        if (walker->InOutRes != 0)
            runLogLine(side + QStringLiteral(" path access error code: ") + QString::number(walker->InOutRes));
        if (!remote) {
            QString root;
            try {
                root = ExtractRootPath(Path);
            } catch (const std::exception&) {
            }
            runLogLine(PathForLog(root, false) + QStringLiteral(" exists: ") + trueFalse(LongDirectoryExists(root)));
            runLogLine(PathForLog(Path, false) + QStringLiteral(" exists: ") + trueFalse(LongDirectoryExists(Path)));
        }
    }
    // A refusal for good (a wrong password, an identity nobody accepted) is not waited for and
    // asked again: the profile's retries are for failures that can pass.
    if (IsFinalRefusal(walker->ErrorMsg) || IsFinalRefusal(NotStartedMsg)) UnrecoverableError = true;
    // UnrecoverableError has to be settled before this call, because the report uses it to decide
    // whether a retry will follow and so whether to show the message now.
    ReportPathInaccessible(isRight, mayShow, CanRetry, Path);
    return false;
}

void tSyncProfilePrep::ReportLeftPathInaccessible(bool MayShow, bool CanRetry, const QString& Path) {
    ReportPathInaccessible(false, MayShow, CanRetry, Path);
}

void tSyncProfilePrep::ReportRightPathInaccessible(bool MayShow, bool CanRetry, const QString& Path) {
    ReportPathInaccessible(true, MayShow, CanRetry, Path);
}

// Shows, logs and stores one access failure and marks the run as failed. It takes the error text
// and code from the side's traverser as they stand, so it must be called before that traverser is
// used for anything that would replace them.
void tSyncProfilePrep::ReportPathInaccessible(bool isRight, bool MayShow, bool CanRetry, const QString& Path) {
    tZQFolderTraverse* walker = isRight ? RightTraverser.get() : LeftTraverser.get();
    const QString errorText = walker ? walker->ErrorMsg : QString();
    const int64_t errorCode = walker ? walker->InOutRes : 0;
    if (!RunningUnattended) NotifyErrorSound();
    // The message is held back while a later attempt may still succeed. An unattended run with
    // CanRetry and RetryFileList set and no unrecoverable error gives false and stays quiet; an
    // attended run with MayShow set gives true at once.
    const bool noRetryFollows = (MayShow && !RunningUnattended) || !CanRetry || !RetryFileList || UnrecoverableError;
    if (noRetryFollows && !TotallySilent()) {
        TraverserErrorMsg = QStringLiteral("Cannot access ") + sideWord(isRight) + QStringLiteral(" path:\r\n") +
                            PathForLog(Path, false) + QStringLiteral("\r\n") + errorText;
        // Only the GUI thread may open the warning. On another thread the text stays in
        // TraverserErrorMsg instead of being cleared.
        if (IsGuiThread) {
            ESCWarning(TraverserErrorMsg, false);
            TraverserErrorMsg.clear();
        }
        EnoughErrorsShown = true;
    }
    // This short form comes first because the full report line below is built from it. A cancelled
    // run is recognised by its text and does not get the path and reason added.
    LastRunReport = DoEnquireAborting(true, false) ? txtOperationCanceled()
                                                   : QStringLiteral("can't access ") + sideWord(isRight) +
                                                         QStringLiteral(" path");
    LastRunReportSet = true;
    // What failed and why in one line, with the server's or the system's words and no
    // credentials: the stored report carries it, and in an unattended run standard error too.
    const QString why = ReadableFailureLine(errorText.isEmpty() && errorCode != 0 ? WindowsErrorText(int(errorCode))
                                                                                   : errorText);
    const QString reportLine = WithAcceptHint(ReadableFailureLine(LastRunReport + u' ' + PathForLog(Path, false)) +
                                              (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    // The run's report names the side and the reason too; a cancelled run keeps its own word.
    if (LastRunReport != txtOperationCanceled()) LastRunReport = reportLine;
    if (RunningUnattended && !AppState().parNoErrorMessage.load())
        WriteFailureLineOnce(QStringLiteral("Profile \"") + Name + QStringLiteral("\": ") + reportLine);
    runLogLine(QStringLiteral("Cannot access ") + sideWord(isRight) + QStringLiteral(" path: ") +
               PathForLog(Path, false));
    if (!errorText.isEmpty()) runLogLine(errorText);
    if (errorCode != 0)
        runLogLine(QStringLiteral("ERROR ") + QString::number(errorCode) + QStringLiteral(": ") +
                   WindowsErrorText(int(errorCode)));
    // While profiles are being edited the stored report is left unwritten; LastRunReport still
    // holds it in memory. Otherwise the settings in memory are refreshed first, then the key is
    // written and flushed to the file.
    if (!AppState().ProfileEditingLocked.load()) {
        ReloadMemIniIfNeeded();
        WriteUtf8Key("rep_", EscapedProfileName(Name), profilekeys::Reports, LastRunReport);
        flushSettingsFile();
    }
    Failed = true;
    HadAccessProblems = true;
    if (IsGuiThread && !RunningUnattended)
        if (TFProgress* progress = FProgress()) progress->SetCanceling(true);
    NotStartedMsg = QStringLiteral("can't access ") + sideWord(isRight) + QStringLiteral(" path");
}

// The base is that of the opposite side, the place the entry would be copied to: for an entry
// found on the right it is the left path. Without such a base nothing is refused.
bool tSyncProfilePrep::CheckIfTooFarUp(bool isRight, const QString& FileName, const QString& SubPath) {
    const QString base = isRight ? RealLeftPath : RealRightPath;
    if (base.isEmpty()) return false;
    // The separator follows the form of the base: '/' for a local rooted or a remote path, a
    // backslash for the rest.
    const QChar sep = base.startsWith(u'/') || IsRemotePath(base) ? u'/' : u'\\';
    return CheckIfTooFarUp(isRight, base + sep + SubPath + sep + FileName);
}

bool tSyncProfilePrep::CheckIfTooFarUp(bool isRight, const QString& CompletePath) {
    // True means that the normalized path no longer shares its root folder with the opposite base.
    const QString base = isRight ? RealLeftPath : RealRightPath;
    if (base.isEmpty()) return false;
    return !SameRootFolder(NormalizePath(CompletePath, u' '), base);
}

// Splits a URL into the folder relative to the side's base and the last name. "a/b/c.html" gives
// "a/b" and "c.html", and "c.html" gives an empty folder. The base itself gives an empty name,
// which LateAddEntry rejects.
void tSyncProfilePrep::ExtractPathAndNameFromURL(QString& FileName, QString& Path, const QString& URL,
                                                 bool isRight, bool GoAboveTop) {
    QString relative = isRight ? RemoveRightBasePath(URL, GoAboveTop) : RemoveLeftBasePath(URL, GoAboveTop);
    // A folder URL ends in '/', and without this cut its name would come out empty: "a/b/" becomes
    // folder "a" and name "b".
    if (relative.endsWith(u'/')) relative.chop(1);
    // Relative folders of the list are '/'-separated.
    relative.replace(u'\\', u'/');
    const qsizetype cut = relative.lastIndexOf(u'/');
    Path = cut < 0 ? QString() : relative.left(cut);
    if (Path == QLatin1String("/")) Path.clear();
    // Without a separator cut is -1, so this takes the whole text from position 0.
    FileName = relative.mid(cut + 1);
}

// Adds an entry that was discovered after the walk, or completes one already in the list. The link
// passes the path checks, the subfolder selection and the rule for links above the base before the
// list is touched.
void tSyncProfilePrep::LateAddEntry(const QString& URL, TDateTime Timestamp, int64_t Size, bool isHTML,
                                    bool isFolder, tZQFolderTraverse* theTraverser, bool DifferentDomain) {
    // The side is told by comparing pointers, so a traverser other than the right one counts as
    // the left.
    const bool isRight = theTraverser == RightTraverser.get();
    QString fileName, path;
    ExtractPathAndNameFromURL(fileName, path, URL, isRight, DifferentDomain || HTMLAboveBaseFolder != laIgnore);
    if (path.contains(u':') || fileName.isEmpty() || CheckIfTooFarUp(isRight, fileName, path)) {
        runLogLine(QStringLiteral("Ignoring link: ") + URL);
        return;
    }
    if (UseSubfolderSelection && !(isRight && FlatRightSide) && !SubfolderSelections.trimmed().isEmpty() &&
        Selection &&
        Selection->SelectedLevel(path, fileName, ThisLeftPath, ThisRightPath, isFolder,
                                 isRight && !EnquireStoreSelectionsForRightSide(), isRight, true) < 1)
        return;
    // The list's folders start with '/' unless empty, and both the test for "/.." below and the
    // search in the list rely on that form.
    if (!path.isEmpty() && !path.startsWith(u'/')) path.prepend(u'/');
    if (!DifferentDomain) {
        const bool above = path.startsWith(QLatin1String("/../")) || path == QLatin1String("/..") ||
                           (path.isEmpty() && fileName == QLatin1String(".."));
        if (above) {
            if (HTMLAboveBaseFolder == laIgnore) return;
            // The page is still downloaded, but no longer counts as HTML, so it is not marked for
            // later processing and its own links are not followed from here.
            if (HTMLAboveBaseFolder == laDownload) isHTML = false;
        }
    }
    const int32_t found = FindAFile(path, fileName, false);
    runLogLine(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" Late adding  : ") +
               URL + QStringLiteral(" (new=") + trueFalse(found < 0) + QStringLiteral(",isHTML/isFolder=") +
               trueFalse(isHTML) + u'/' + trueFalse(isFolder) + u')');
    TFileListEntry* entry = found >= 0 ? FileList->at(found) : nullptr;
    // A new entry is set to be copied from the side that found it to the other one.
    if (!entry) entry = AppendLateEntry(path, fileName, isRight ? cmRightToLeft : cmLeftToRight);
    // A page linked from several places arrives here repeatedly. Once the side is marked as
    // present, its data and the counters are left alone.
    if (!(isRight ? entry->GetRightExists() : entry->GetLeftExists())) {
        const bool otherExists = isRight ? entry->GetLeftExists() : entry->GetRightExists();
        SetSideData(*entry, isRight, DateTimeToFileTimeUTC(Timestamp), Size);
        if (isRight) {
            entry->SetRightIsFolder(isFolder);
            ++(isFolder ? RightFolderCount : RightTotalFileCount);
            ++RightEntryCount;
        } else {
            ++(isFolder ? LeftFolderCount : LeftTotalFileCount);
            ++LeftEntryCount;
        }
        if (!otherExists) {
            entry->SetIsFolder(isFolder);
            const QString otherBase = isRight ? RealLeftPath : RealRightPath;
            const QString otherFile = NormalizePath(otherBase + u'/' + path + u'/' + fileName, u' ');
            TFileTime written = 0;
            // The other side has no data in the list, so the disk is asked directly. A negative
            // size means there is no such file, and the entry keeps its one-way copy mode.
            const int64_t size = GetLongFileSize(otherFile, &written);
            if (size >= 0) {
                SetSideData(*entry, !isRight, written, size);
                // With both sides present the direction set for a new entry no longer holds; it is
                // reset so that TagFile can decide from the times and sizes.
                entry->CopyMode = cmUndetermined;
                TagFile(*entry, false);
            }
        }
    }
    if (isFolder || isHTML) {
        // Folders and pages can lead to further entries, so they are flagged and counted as work
        // still to be done.
        entry->Flags2 |= LatePending;
        ++LateEntriesToProcess;
    }
}

// The entry is allocated here and handed to FileList; the returned pointer refers to that same
// object. Neither side exists in it yet, so the caller has to fill one in with SetSideData.
PFileListEntry tSyncProfilePrep::AppendLateEntry(const QString& Folder, const QString& Name, TCopyMode Mode) {
    auto* entry = new TFileListEntry;
    entry->SetLeftAW(DecodeCompactStr(LeftAW));
    entry->SetRightAW(DecodeCompactStr(RightAW));
    entry->SetRelativeFolder(Folder);
    entry->NormalizeFolderPath();
    // Depth is read only after the folder has been set and normalized.
    if (entry->Depth > MaxDepth) MaxDepth = entry->Depth;
    entry->CopyMode = Mode;
    entry->SetName(Name);
    FileList->append(entry);
    ++EntryCount;
    ++TotalEntriesSeen;
    return entry;
}

// Sets the presence flags together with the time and size, so a side is not marked present with
// stale values. The other side, the folder flags and the counters are left to the caller.
void tSyncProfilePrep::SetSideData(TFileListEntry& Entry, bool isRight, TFileTime Time, int64_t Size) {
    if (isRight) {
        Entry.SetRightExists(true);
        Entry.SetHasRightData(true);
        Entry.RightTime = Time;
        Entry.RightSize = Size;
    } else {
        Entry.SetLeftExists(true);
        Entry.SetHasLeftData(true);
        Entry.LeftTime = Time;
        Entry.LeftSize = Size;
    }
}

void tSyncProfilePrep::CheckMonitorValid() {
    if (MonitorValid(TheMonitorThread, QStringLiteral("C:") + Name)) return;
    // Set before the throw, so that a failure report made afterwards does not count on a retry:
    // the monitor's data would still be missing.
    UnrecoverableError = true;
    throw EPrepException(QStringLiteral("real-time data gone"));
}

// Looks for a time-stamp tag, a kept part, ".s" with a size, and then more extensions than needed.
// "a.txt.d20240131-t120000.x.s123.txt.zip" becomes "a.txt.d20240131-t120000.x.s123.zip". Rec->Name
// is updated when the file has been renamed.
void tSyncProfilePrep::CheckRedundantEncoding(const QString& WidePath, PDirType Rec) {
    const QString name = Rec->Name;
    const QString lower = name.toLower();
    // 0-based p runs over the Part's positions 1 to length - 28.
    for (qsizetype p = 0; p + 28 < name.size(); ++p) {
        // A tag whose following text does not fit lets the search go on to a later one; the first
        // that fits up to the size settles the matter, renamed or not.
        if (!isTimestampTag(lower, p)) continue;
        const qsizetype afterTag = p + 19;
        const qsizetype keptEnd = name.indexOf(u'.', afterTag);
        if (keptEnd < 0) continue;
        const QString kept = name.mid(afterTag, keptEnd - afterTag);
        const QString remainder = name.mid(keptEnd + 1);
        if (remainder.size() <= 9 || !remainder.startsWith(u's', Qt::CaseInsensitive)) continue;
        const qsizetype sizeEnd = remainder.indexOf(u'.');
        if (sizeEnd < 0) continue;
        bool ok = false;
        // In the example the remainder is "s123.txt.zip" and sizeEnd is 4, so "123" is read.
        // Letters or a number beyond 64 bits clear ok, and the search goes on.
        const qint64 size = remainder.mid(1, sizeEnd - 1).toLongLong(&ok);
        if (!ok || size < 0) continue;

        QString extension = remainder.mid(remainder.lastIndexOf(u'.'));
        const QString afterSize = remainder.mid(sizeEnd);
        if (extension.compare(QLatin1String(".incomplete"), Qt::CaseInsensitive) == 0) return;
        // An extension such as ".7crypt" belongs to the one before it, so both are kept:
        // ".txt.zip.7crypt" yields ".zip.7crypt".
        if (afterSize.size() > extension.size() && extension.size() == 7 && extension[1].isDigit() &&
            extension.mid(2).compare(QLatin1String("crypt"), Qt::CaseInsensitive) == 0) {
            const QString before = afterSize.left(afterSize.size() - extension.size());
            extension = before.mid(before.lastIndexOf(u'.')) + extension;
        }
        const QString remainderLower = remainder.toLower();
        // Only zipped names are repaired. If the extension is all that follows the size, nothing
        // is redundant. A remainder with a part beginning with n, k, o or i, such as
        // "s123.notes.zip", is left as it is.
        if (!extension.contains(QLatin1String(".zip"), Qt::CaseInsensitive) ||
            extension.compare(afterSize, Qt::CaseInsensitive) == 0 || remainderLower.contains(QLatin1String(".n")) ||
            remainderLower.contains(QLatin1String(".k")) || remainderLower.contains(QLatin1String(".o")) ||
            remainderLower.contains(QLatin1String(".i")))
            return;

        // The size is copied as text rather than from the parsed number, so leading zeros survive.
        const QString newName = name.left(afterTag) + kept + QStringLiteral(".s") + remainder.mid(1, sizeEnd - 1) +
                                extension;
        // The question is asked once, with the first name found as its example; the answer then
        // holds for the names that follow.
        if (!FixRedundantEncodingsAsked) {
            FixRedundantEncodings = GetDecision(
                QStringLiteral("Redundant encodings were found on the right-hand side. Would you like to rename files "
                               "such as \r\n\r\n") +
                    name + QStringLiteral("\r\n\r\nto\r\n\r\n") + newName + QStringLiteral(" ?"),
                false, false, true, 0);
            FixRedundantEncodingsAsked = true;
        }
        if (FixRedundantEncodings && RightTraverser) {
            Status(QStringLiteral("Renaming to ") + newName);
            AntiFreezeMessageProcessor();
            // The old name is given with its folder, the new one without. The record changes only
            // on success, so it keeps matching the file on the side.
            if (RightTraverser->RenameFile(WidePath + RightTraverser->GetDelim() + name, newName) == rrOK)
                Rec->Name = newName;
        }
        return;
    }
}

bool tSyncProfilePrep::LeftFileExists(const QString& s) {
    // If the two case settings differ, the plain existence test is not used; the file then counts
    // as present only when CanOpenForReading says so.
    if (LeftCaseSensitive == LeftDirCaseSensitive) return LongFileExists(s);
    return CanOpenForReading(s);
}

bool tSyncProfilePrep::RightFileExists(const QString& s) {
    if (RightCaseSensitive == RightDirCaseSensitive) return LongFileExists(s);
    return CanOpenForReading(s);
}

bool tSyncProfilePrep::SyncFileExists(const QString& s, bool isLeft) {
    return isLeft ? LeftFileExists(s) : RightFileExists(s);
}

// Creates a folder together with its missing parents, on disk or through the side's remote walker.
// Counter is added to for a local path, not reset, so a caller can total several calls.
bool tSyncProfilePrep::SyncMakeSurePathExists(const QString& Path, int32_t& Counter, bool isRight, bool DoIgnore) {
    const bool debug = DebugCheckpoints.load() && RunLogOpen;
    if (debug)
        runLogLine(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(": SyncMakeSurePathExists(") + Path + u')');
    bool result = false;
    if (!IsRemotePath(Path)) {
        // The monitor ignores the folders made now, until 10 seconds after they are there.
        TIgnoreActionGuard ignore(DoIgnore ? TheMonitorThread : nullptr, RealtimeFolderMode, QStringLiteral("R1"), 10);
        // The path is registered before the folders are made; otherwise the monitor could see them
        // first and take them for a user's change.
        ignore.Add(1, Path, isRight);
        QStringList created;
        int count = 0;
        // The names of the folders really made come back in created and are recorded in
        // CreatedFolders when that list exists; the remote branch records none there.
        result = MakeSurePathExists(Path, count, &created);
        Counter += count;
        if (CreatedFolders)
            for (const QString& folder : created) CreatedFolders->Add(folder);
    } else if (tZQFolderTraverse* side = isRight ? TrueRightTraverser : TrueLeftTraverser;
               tZQFTPFolderTraverse* remoteWalker = side ? FindRemoteWalker(side) : nullptr) {
        result = remoteWalker->FTPMakeSurePathExists(Path, Counter, false, false);
    } else {
        // Reached for a remote path whose side has no traverser or no remote walker behind it; the
        // result stays false.
        runLogLine(QStringLiteral("Could not verify folder ") + Path + QStringLiteral(", isRight=") +
                   trueFalse(isRight));
    }
    if (debug)
        runLogLine(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(": SyncMakeSurePathExists done. Result=") + trueFalse(result));
    return result;
}
