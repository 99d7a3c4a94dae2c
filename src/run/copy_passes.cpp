// The copy passes: CopyFiles carries out a prepared file list in one or more passes over it. Folder
// moves and renames come first, deletions next, then the main pass with everything else; the main
// pass repeats for renames that succeed only after others, for locked files while the profile
// waits for access, and for files the external copying tool gave back. Each due entry goes to the
// central processing or its folder or share action, and its result to the after-copy processing.
#include "run/side_flush.h"
#include "run/sync_profile_run.h"

#include "copy/copy_log_lines.h"
#include "database/volume_identity.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "run/run_exception_texts.h"
#include "run/lost_server_stop.h"
#include "run/run_log_lines.h"

#include <QDateTime>

#include <array>
#include <cstring>

namespace {

// Modes that ask for an action (every mode but these).
bool isActionable(TCopyMode m) {
    return m != cmNot && m != cmUndetermined && m != cmConflict && m != cmSkipped && m != cmDefault;
}
bool isMoveOrRename(TCopyMode m) { return m == cmMove || m == cmRename; }

// The pass of this kind takes the entry.
bool passTakes(int32_t PassIndex, const TFileListEntry& E, bool UsingRealTimeInfo) {
    const bool folder = E.GetIsFolder();
    switch (PassIndex) {
    case cpkFolderMoves: return folder && isMoveOrRename(E.CopyMode);
    case cpkDeletions: return !folder && E.CopyMode == cmDelete;
    case cpkMain:
        if (!folder && E.CopyMode == cmDelete && !UsingRealTimeInfo) return false;
        return !(folder && isMoveOrRename(E.CopyMode));
    case cpkFolders: return folder && !isMoveOrRename(E.CopyMode);
    default: return false;
    }
}

// A, the separator and B in one text, made at its full size at once.
QString joinedText(QStringView A, QStringView B, bool Separated = true) {
    const qsizetype a = A.size(), b = B.size();
    QString joined(a + (Separated ? 1 : 0) + b, Qt::Uninitialized);
    QChar* out = joined.data();
    std::memcpy(out, A.constData(), size_t(a) * sizeof(QChar));
    out += a;
    if (Separated) *out++ = u'/';
    std::memcpy(out, B.constData(), size_t(b) * sizeof(QChar));
    return joined;
}

// B, put behind a local folder and a separator, brings nothing to normalise: past one leading
// separator of its own (a relative folder's form), it is not empty, neither starts with a separator
// or "..", nor holds a doubled separator or a "/..".
bool joinsPlainly(QStringView B) {
    if (B.startsWith(u'/')) B = B.sliced(1);
    const qsizetype n = B.size();
    const char16_t* c = B.utf16();
    if (n == 0 || c[0] == u'/' || (n >= 2 && c[0] == u'.' && c[1] == u'.')) return false;
    for (qsizetype i = 1; i + 1 < n; ++i)
        if (c[i] == u'/' && (c[i + 1] == u'/' || (c[i + 1] == u'.' && i + 2 < n && c[i + 2] == u'.'))) return false;
    return true;
}

// A local folder other than the root that normalising leaves as it is (it may end with one
// separator). The thread's last few such folders are kept with their texts: a text the program
// allocated stays alive and unchanged while it is shared, so the same characters are the same
// folder. An item's paths are joined to the same few folders (each side's base and the item's
// folder) again and again.
bool isPlainLocalFolder(const QString& A) {
    thread_local std::array<QString, 4> known;
    thread_local size_t next = 0;
    for (QString& k : known)
        if (A.size() == k.size() && A.constData() == k.constData() && k.data_ptr().d_ptr() != nullptr) return true;
    if (A.size() < 2 || !A.startsWith(u'/') || NormalizePath(A, u' ') != A) return false;
    known[next] = A;
    next = (next + 1) % known.size();
    return true;
}

QString joinPath(const QString& A, const QString& B) {
    // A doubled separator where they meet would only be taken out again by normalising.
    if (isPlainLocalFolder(A) && joinsPlainly(B)) {
        // One separator between them, whichever of the two brings it.
        const QStringView folder = A.endsWith(u'/') ? QStringView(A).chopped(1) : QStringView(A);
        const QStringView rest = B.startsWith(u'/') ? QStringView(B).sliced(1) : QStringView(B);
        return joinedText(folder, rest);
    }
    // A local folder and a path that begins with the separator: the separator between them would
    // only be taken out again.
    return NormalizePath(joinedText(A, B, !(A.startsWith(u'/') && B.startsWith(u'/'))), u' ');
}

// A relative folder behind which any plain name (one without a separator that does not start with
// "..") gives a relative path that normalising leaves as it is: the empty folder, or one that begins
// with the separator, does not end with it and is normal itself. The thread's last folder is kept
// with its text, as the folders above are.
bool namesJoinPlainlyTo(const QString& Folder) {
    thread_local QString known;
    thread_local bool knownPlain = false;
    if (Folder.size() == known.size() && Folder.constData() == known.constData() && known.data_ptr().d_ptr() != nullptr)
        return knownPlain;
    knownPlain = Folder.isEmpty() || (Folder.size() >= 2 && Folder.startsWith(u'/') && !Folder.endsWith(u'/') &&
                                      NormalizePath(Folder, u'/') == Folder);
    known = Folder;
    return knownPlain;
}

bool isPlainName(const QString& Name) { return !Name.contains(u'/') && !Name.startsWith(QLatin1String("..")); }

void logWithTime(const QString& Text) {
    if (!OpenRunLog()) return;
    RunLogLine(CopyLogTimeMs() + Text);
    FlushThreadLog();
}

}  // namespace

const TEntryTexts& TCopyPhaseContext::TextsOf(const TFileListEntry& E) {
    TEntryTexts& t = Texts;
    if (!t.Decoded || !t.LeftAWBlock.SharesWith(E.LeftAW) || !t.RightAWBlock.SharesWith(E.RightAW) ||
        !t.RelFolderBlock.SharesWith(E.RelFolder)) {
        t.LeftAWBlock = E.LeftAW;
        t.RightAWBlock = E.RightAW;
        t.RelFolderBlock = E.RelFolder;
        t.LeftAW = E.GetLeftAW();
        t.RightAW = E.GetRightAW();
        t.Folder = E.GetRelativeFolder();
        t.LeftFolder = joinPath(t.LeftAW, t.Folder);
        t.RightFolder = joinPath(t.RightAW, t.Folder);
        t.Decoded = true;
        t.Name = E.GetName();
        t.NameBlock = E.Name;
    } else if (!t.NameBlock.SharesWith(E.Name) || (E.Flags & NameMarker)) {
        // A name that carries its marker is decoded every time: what is shown of it depends on
        // the entry's flags.
        t.Name = E.GetName();
        t.NameBlock = E.Name;
    }
    return t;
}

void tSyncProfileRun::CopyFiles() {
    LastTotalSpaceL = LastTotalSpaceR = 0;
    if (!GlobalFileCopier) {
        GlobalFileCopierOwner = CreateFileCopier();
        GlobalFileCopier = GlobalFileCopierOwner.get();
    }
    GlobalFileCopier->MaxSizeToTry = 0;
    CreateNewByOpeningExisting = YNToBool(ReadSetting(QStringLiteral("CreateNewByOpeningExisting"), QStringLiteral("Main")));
    if (!SR) SR = std::make_unique<tSyncResults>();
    SR->Clear(LeftFileCountToCopy, RightFileCountToCopy, CopyOnly);
    CurrentSR = SR.get();
    if (errorlist) errorlist->clear(); else errorlist = std::make_unique<QStringList>();
    if (permerrorlist) permerrorlist->clear(); else permerrorlist = std::make_unique<QStringList>();
    RemoveFoldersListL = std::make_unique<TRemoveFoldersList>();
    RemoveFoldersListR = std::make_unique<TRemoveFoldersList>();

    // One buffer for the run: no larger than the largest file to copy needs, never below 1 KiB.
    int64_t size = EnquireBufSize();
    if (MaxFileSizeToCopy != 0 && size >= MaxFileSizeToCopy) size = MaxFileSizeToCopy + 1024;
    if (size < 1024) size = 1024;
    GlobalFileCopier->BufSize = size;
    GlobalFileCopier->Buffer.Allocate(size, false);

    CopyPhase = std::make_unique<TCopyPhaseContext>();
    const auto endOfPhase = [this](bool Raising) {
        GlobalFileCopier->Buffer.Release();
        if (!Raising) {
            FinishCopyPhase();
        } else {
            // The loop's exception is on its way to the caller: the end of the phase only logs its own.
            try {
                FinishCopyPhase();
            } catch (const std::exception& E) {
                RunLogLine(QStringLiteral("Exception at the end of the copy phase: ") + ExceptionMessage(E));
            }
        }
        CopyPhase.reset();
    };
    try {
        MainCopyLoop();
    } catch (...) {
        endOfPhase(true);
        throw;
    }
    endOfPhase(false);
}

bool tSyncProfileRun::CalcEndOfRepeat(bool Advance) {
    TCopyPhaseContext& c = *CopyPhase;
    const tSyncResults& results = *CurrentSR;
    CopyTraceLine(QStringLiteral(": CalcEndOfRepeat"));
    bool result;
    if (AbortDueToTimeWindow(true) ||
        (results.CopyOnly > 0 && results.FilesCopiedL2R + results.FilesCopiedR2L >= results.CopyOnly))
        result = true;
    else
        result = !((Wait && !UsingRealTimeInfo && results.FilesWithAccessProblems != 0) || Failed ||
                   NeedToRepeatThisPass || c.ShadowsCreated);
    if (result && Advance && c.MultiPass) ++c.PassIndex;
    if (c.MultiPass && c.PassIndex != cpkEnd) result = false;
    return result;
}

void tSyncProfileRun::ProcessOneEntry(PFileListEntry Entry) {
    try {
        const TCopyMode mode = Entry->CopyMode;
        const bool sourceIsLink = mode == cmLeftToRight || mode == cmLeftToRightAfterRename || mode == cmRenameLeftCopyBoth
                                      ? Entry->GetFlag9()
                                      : Entry->GetFlag10();
        // A link is deleted as any file is (the link, never what it points to); only copies of a
        // link make a link.
        if (sourceIsLink && mode != cmDelete && mode != cmDeleteFromSource)
            CopySymbolicLink(Entry);
        else
            CentralProcessing(Entry);
    } catch (const std::exception& E) {
        ReportEntryFailure(E, Entry);
    }
}

void tSyncProfileRun::ProcessFolderEntry(PFileListEntry Entry) {
    try {
        DirAction(Entry);
    } catch (const std::exception& E) {
        ReportEntryFailure(E, Entry);
    }
}

void tSyncProfileRun::ProcessShareEntry(int32_t Index, PFileListEntry Entry) {
    try {
        CopyShareEntry(Index);
    } catch (const std::exception& E) {
        ReportEntryFailure(E, Entry);
    }
}

void tSyncProfileRun::MainCopyLoop() {
    TCopyPhaseContext& c = *CopyPhase;
    tSyncResults& results = *CurrentSR;

    results.TotalBytesToCopy = LeftFileBytes < 0 || RightFileBytes < 0 ? -1 : LeftFileBytes + RightFileBytes;
    FileWritingErrors = 0;
    SpecialErrorReport.clear();
    StartedCopyingTime = LocalNow();
    PrevTime = StartedCopyingTime;
    PrevEstimate = PPrevEstimate = QStringLiteral("(calculating)");
    c.WaitingStartTime = 0;
    results.TotalSkippedViaResume = 0;
    FileNumCompleted = 0;
    FilesWithErrorsDisplayed = 0;
    results.Conflicts = 0;

    c.Plan(cpkMain);
    if (RenameFoldersL > 0 || RenameFoldersR > 0) c.Plan(cpkFolderMoves);
    if (!UsingRealTimeInfo && (LeftFileCountToDelete > 0 || RightFileCountToDelete > 0 || RightFileCountToCleanOV > 0))
        c.Plan(cpkDeletions);
    SetFolderPropsLater = false;
    c.MultiPass = c.PlannedPasses != (1u << cpkMain);
    c.PassIndex = cpkFolderMoves;
    while (!c.Plans(c.PassIndex)) ++c.PassIndex;
    c.PassNumber = 0;
    c.MainPassCount = 0;
    MayNeedToSkipAny = ThreadsReservedForExternalTool > 0;
    c.RepeatedAfterFinalWait = false;
    NeedToRepeatThisPassWithoutExternalCopying = false;

    // The next planned pass kind after the current one, or the end.
    const auto advancePass = [&c] {
        int32_t next = c.PassIndex + 1;
        while (next < cpkEnd && !c.Plans(next)) ++next;
        c.PassIndex = next;
    };
    const auto reportFileNumber = [this] {
        NotifyProgressBarFileNumber(int32_t(FileNumCompleted));
        NotifyProgressTextFileNumber(int32_t(FileNumCompleted));
    };
    // The run's package holds files not yet sent.
    const auto globalPackageOpen = [this] {
        TdmZIPPackages* package = GlobalZIPPackages();
        return package && package->ZipForge1 && package->ZipForge1->IsOpen();
    };
    // Closes the run's package as the copier closes a full one: written, and cut into volumes when
    // the profile asks for them. Raises as CloseArchive does.
    const auto closeGlobalPackage = [this] {
        if (!GlobalFileCopier->CloseAndSplitArchive(false, true)) GlobalZIPPackages()->GeneralZIPErrorOccurred = true;
    };
    const auto copyLimitReached = [&results] {
        return results.CopyOnly > 0 && results.FilesCopiedL2R + results.FilesCopiedR2L >= results.CopyOnly;
    };

    // One iteration of the pass loop; false ends the loop.
    const auto onePass = [&]() -> bool {
        LastErrorMsg.clear();
        MustRepeatDueToSkippedFiles = SkippedAnyExternal = SkippedAnyDirect = false;
        ++c.PassNumber;
        if (c.PassIndex == cpkMain && ++c.MainPassCount == 1) {
            StartedCopyingTime = LocalNow();
            c.WaitingStartTime = 0;
        }
        if (NeedToRepeatThisPassWithoutExternalCopying) {
            NeedToRepeatThisPassWithoutExternalCopying = false;
            NoMoreExternalCopying = true;
        }
        NeedToRepeatThisPass = RenamedAnyWithSuccessThisPass = NeedAnotherPassForRenames = false;
        // In the first main pass, read errors of locked files are only recorded: the pass is
        // repeated from volume shadow copies.
        SuppressReadErrors = c.MainPassCount == 1 && VolumeShadowMode == vsLocked && MoveFilesMode == mmCopy;
        c.ShadowsCreated = false;
        GotExclusiveAccessProblems = false;
        results.FilesWithAccessProblems = results.FilesForVolumeShadowing = results.FilesWithErrors = 0;
        MemoLines = NotifyStartPass();
        FileNumSelected = int32_t(FileNumCompleted);
        logWithTime(QStringLiteral(": About to start copying"));
        CopyTraceLine(QStringLiteral(": Copying Pass Number ") + QString::number(c.PassNumber));

        // ---- The entries, in list order.
        // The first entry of the first pass looks for a third volume slot; a list that only files
        // settled by the merge would have filled has no entry to do so.
        if (c.PassNumber == 1 && Database && EntriesSettledInMerge > 0 && (!FileList || FileList->isEmpty()))
            Database->DetermineThirdVolIdx();
        const TFileListEntry* previous = nullptr;
        for (int32_t i = 0; FileList && i < int32_t(FileList->size()); ++i) {
            c.EntryIndex = i;
            PFileListEntry e = (*FileList)[i];
            // The line is made only where the detailed timing lines are written.
            if (CopyLogDetail(logWithTimingInfo) && CopyLogDetail(logDetailedTiming))
                CopyTraceLine(QStringLiteral(": Main Copy Loop Start, File Num ") + QString::number(i));
            MightProcessMessages();
            const TFileListEntry* before = previous;
            previous = e;
            // A copy of it still runs in a copier thread.
            if (e->GetFlag20()) continue;
            if (DoEnquireAborting(false, true)) break;
            if (c.PassNumber == 1) {
                if (e->GetActionFlagBit2() && e->CopyMode != cmNot && e->CopyMode != cmUndetermined)
                    NotifyProcessingEntryNumber(i);
                if (Database) {
                    // The volumes are looked up only where an entry's base folders differ from the
                    // entry before (a look reads the mount table and the volume's label); texts of
                    // equal bytes are equal, so most entries need no text made.
                    const bool leftMoved = i > 1 && before && !(e->LeftAW == before->LeftAW) &&
                                           e->GetLeftAW() != before->GetLeftAW();
                    const bool rightMoved = i > 1 && before && !(e->RightAW == before->RightAW) &&
                                            e->GetRightAW() != before->GetRightAW();
                    if (leftMoved || rightMoved) {
                        const bool sameDrives =
                            DriveOfPath(e->GetLeftAW()).compare(DriveOfPath(e->GetRightAW()), Qt::CaseInsensitive) == 0;
                        if (leftMoved)
                            Database->DetermineLeftVolIdx(e->GetLeftAW(), e->GetRightAW(), e->GetLeftAW(), false,
                                                          sameDrives);
                        if (rightMoved)
                            Database->DetermineRightVolIdx(e->GetRightAW(), Database->LeftVolIdx, e->GetRightAW(),
                                                           false, sameDrives);
                    }
                    if (i == 0) Database->DetermineThirdVolIdx();
                }
                if (e->GetActionFlagBit2() && e->CopyMode == cmConflict) {
                    const TResultsChanging changing(results);
                    ++results.Conflicts;
                }
            }
            GlobalFileCopier->ThisFilesCompressedSize = 0;
            const bool due = e->GetActionFlagBit2() && isActionable(e->CopyMode) &&
                             (!isMoveOrRename(e->CopyMode) || e->GetFlag5());

            if (!due) {
                if (c.MainPassCount == 1 && c.PassIndex <= cpkMain) {
                    if (CleanUpVersions && LeftToRight && e->GetRightExists()) {
                        try {
                            MakeSureFTPConnectionIsAvailableToThisThread();
                            CleanupOlderVersionsFor(e, e->GetRightName());
                        } catch (const std::exception& E) {
                            RunLogLine(QStringLiteral("WARNING: ") + ExceptionMessage(E));
                            if (!RunningUnattended) ESCWarning(ExceptionMessage(E), false);
                        }
                    }
                    const bool deletionDone = e->DoneCopyMode == cmDelete ||
                                              (e->FirstCopyMode == cmDelete && e->CopyMode == cmUndetermined &&
                                               e->DoneCopyMode == cmNot) ||
                                              e->CopyMode == cmDelete || e->CopyMode == cmConflict;
                    if (Database && !Database->NoMoreMemory && !Database->ReadOnly && !deletionDone) {
                        if (!NowCopyingFromInterim) CheckDatabaseEntry(e);
                        if (DoEnquireAborting(false, true) || Failed) break;
                    }
                }
            } else {
                c.CopierL2R = c.CopierR2L = nullptr;
                c.CurrentEntry = e;
                if (AbortDueToTimeWindow(true)) {
                    RunLogWrite(QStringLiteral("\r\n\r\n"));
                    RunLogWrite(QStringLiteral("*****\r\n\r\n"));
                    RunLogLine(QStringLiteral("ABORT BECAUSE TIME WINDOW EXCEEDED"));
                    break;
                }
                if (!passTakes(c.PassIndex, *e, UsingRealTimeInfo) || e->CopyMode == cmUnsuccessful) continue;
                if (CopyingStoppedForLostServer(*this)) break;
                ++c.EntriesTaken;
                if (const uint8_t sides = SidesWrittenBy(e->CopyMode, MoveFilesMode != mmCopy || ResetArchiveFlags);
                    (sides & ~c.SidesWritten) != 0) {
                    c.SidesWritten |= sides;
                    c.WriteOut.Add(LocalSidesToFlush(sides, ThisLeftPath, ThisRightPath));
                }
                CopyTraceLine(QStringLiteral(": Main Copy Loop A"));

                const TEntryTexts& texts = c.TextsOf(*e);
                const QString& folder = texts.Folder;
                c.RightFolder = FlatRightSide ? texts.RightAW : texts.RightFolder;
                const QString relative = joinedText(folder, texts.Name);
                c.RelPath = namesJoinPlainlyTo(folder) && isPlainName(texts.Name) ? relative : NormalizePath(relative, u'/');
                c.LeftPath = joinPath(texts.LeftAW, c.RelPath);
                c.RightPath = joinPath(c.RightFolder, texts.Name);
                // Where the relative path needed no normalising, these are the paths the central
                // processing would join for the entry.
                c.PathsJoinedFor = c.RelPath == relative ? e : nullptr;
                if (isMoveOrRename(e->CopyMode)) {
                    const QString target = e->GetConflictReason();
                    if (target.contains(u'/')) {
                        c.MoveTargetRel = target;
                        c.MoveTargetLeft = joinPath(texts.LeftAW, target);
                        c.MoveTargetRight = joinPath(texts.RightAW, target);
                    } else {
                        c.MoveTargetRel = NormalizePath(folder + u'/' + target, u'/');
                        c.MoveTargetLeft = joinPath(texts.LeftAW, c.MoveTargetRel);
                        c.MoveTargetRight = joinPath(c.RightFolder, target);
                    }
                }
                MakeSureFTPConnectionIsAvailableToThisThread();
                c.ResultCode = 0;

                if (e->Flags & IsShare) {
                    ProcessShareEntry(i, e);
                } else if (e->GetIsFolder() && !e->GetFlag9() && !e->GetFlag10()) {
                    if (TestIntegrityMode <= 0) {
                        ProcessFolderEntry(e);
                        if (!HandleResultCode(e, nullptr, c.ResultCode)) break;
                    }
                } else {
                    if (MoveFilesMode != mmCopy && OnMovingRemoveBaseSourceFolder && LeftToRight)
                        RemoveFoldersListAdd(RemoveFoldersListL.get(), e->GetLeftAW(), false);
                    if (!(c.MainPassCount <= 2 && VolumeShadowMode == vsLocked && MoveFilesMode == mmCopy)) {
                        const int32_t open = FileCountSelected - int32_t(FileNumCompleted);
                        if (FilesWithErrorsDisplayed > 0 && FilesWithErrorsDisplayed > open) {
                            FilesWithErrorsDisplayed = std::max(open, 0);
                            NotifyErrorsText(open < 0 ? QStringLiteral("Errors with File(s)")
                                                      : QStringLiteral("Errors with ") + QString::number(open) +
                                                            QStringLiteral(" File(s)"));
                        }
                    }
                    MightProcessMessages();
                    c.ResultCode = rcNothingAttempted;
                    ++FileNumSelected;
                    GlobalFileCopier->CopierState = csNotStarted;
                    ProcessOneEntry(e);
                    CopyTraceLine(QStringLiteral(": Main Copy Loop B"));
                    if (c.ResultCode != rcHandedToCopierThread && c.ResultCode != rcNothingAttempted) {
                        const int64_t code = c.ResultCode;
                        if (c.CopierL2R && c.CopierL2R == c.CopierR2L) {
                            // One copier in this thread made both copies of a two-way entry: its
                            // fields describe only the second, so the result is followed up once
                            // without it, which counts both directions.
                            PerformStuffAfterCopying(nullptr, false, e, code);
                            c.CopierL2R->CopierState = csReady;
                        } else {
                            if (c.CopierL2R || !c.CopierR2L) {
                                do {
                                    PerformStuffAfterCopying(c.CopierL2R, false, e, code);
                                } while (c.CopierL2R && c.CopierL2R->CopierState != csReady);
                            }
                            if (c.CopierR2L) {
                                do {
                                    PerformStuffAfterCopying(c.CopierR2L, false, e, code);
                                } while (c.CopierR2L->CopierState != csReady);
                            }
                        }
                    }
                    CopyTraceLine(QStringLiteral(": Main Copy Loop C"));
                    const int64_t tick = int64_t(TickCount64());
                    if (tick - LastProgressTick > 1000) {
                        LastProgressTick = tick;
                        NotifyProgressBarFileNumber(FileNumSelected);
                        if (c.ResultCode != rcHandedToCopierThread) GlobalFileCopier->UpdateTotalBytes(0, 0, 0, false, false);
                        CopyTraceLine(QStringLiteral(": Main Copy Loop C1"));
                    }
                    MightProcessMessages();
                    CopyTraceLine(QStringLiteral(": Main Copy Loop X"));
                    if (CopyingStoppedForLostServer(*this) || DoEnquireAborting(false, true) || Failed) break;
                }
            }

            if (copyLimitReached()) {
                const QString text = QStringLiteral("Maximum number of files to copy was reached.");
                if (!RunningUnattended) ESCWarning(text, false);
                RunLogWrite(QStringLiteral("\r\n") + text + QStringLiteral("\r\n"));
                break;
            }
        }

        // ---- The end of the pass.
        if (c.PassIndex == cpkMain) MayNeedToSkipAny = SkippedAnyExternal && SkippedAnyDirect;
        if (MustRepeatDueToSkippedFiles) {
            // The external copying tool gave files back: they go again at once.
            CopyTraceLine(QStringLiteral(": Repeating due to skipped files"));
            return true;
        }
        CopyTraceLine(QStringLiteral(": Waiting for copying threads to finish"));
        AttendAllCopiersDone(false, false);
        CopyTraceLine(QStringLiteral(": Copying threads have completed"));
        // A rename that failed because its target still existed can succeed after other renames.
        if (NeedAnotherPassForRenames && RenamedAnyWithSuccessThisPass) NeedToRepeatThisPass = true;
        CopyTraceLine(QStringLiteral(": NeedToRepeatThisPass: ") + (NeedToRepeatThisPass ? QStringLiteral("TRUE")
                                                                                         : QStringLiteral("FALSE")));
        logWithTime(QStringLiteral(": Copying Pass Complete"));
        // The last pass closes the run's package and sends it on its way.
        if (globalPackageOpen() && CalcEndOfRepeat(false)) {
            try {
                closeGlobalPackage();
                HandleGlobalZIPPackageErrors(QString());
                // A transfer that cannot start is recorded by the copier (ErrorsCopyingPackage).
                if (UseZIPPackages) GlobalFileCopier->StartPackageTransfer();
            } catch (const std::exception& E) {
                // What the package lost is not at the destination: the run must not look complete.
                ErrorsCreatingPackage = true;
                RunLogLine(QStringLiteral("Error zipping: ") + ExceptionMessage(E));
                if (DoEnquireAborting(true, true)) return false;
            }
        }
        if (c.PassIndex == cpkFolderMoves || c.PassIndex == cpkDeletions || results.FilesWithAccessProblems < 1) {
            NotifyCopyingErrorMsg(QStringLiteral(" "));
            errorlist->clear();
            if (c.MultiPass && !DoEnquireAborting(false, true) && !Failed) {
                reportFileNumber();
                if (!NeedToRepeatThisPass) advancePass();
            }
        } else {
            reportFileNumber();
            MightProcessMessages();
            // Source files that were locked in the first main pass are read again from shadow
            // copies of their volumes, made now for the sides that still have files to copy.
            std::atomic<int>* abortFlag = EnquireAbortFlag();
            if (c.MainPassCount == 1 && VolumeShadowMode == vsLocked && results.FilesForVolumeShadowing > 0 &&
                MoveFilesMode == mmCopy && !(abortFlag && abortFlag->load() != 0)) {
                c.ShadowsCreated = CreateCopyPhaseShadows(results.LeftFileCountToCopy > results.FilesCopiedL2R,
                                                          results.RightFileCountToCopy > results.FilesCopiedR2L);
                if (!c.ShadowsCreated) {
                    NotifyShowPendingErrors();
                    if (GotExclusiveAccessProblems) NotifyShowDatabaseModeOffButton(DatabaseSafe);
                }
            }
            if (!c.ShadowsCreated) {
                MightProcessMessages();
                // The files packed so far go to the destination while the run waits.
                if (globalPackageOpen()) {
                    try {
                        closeGlobalPackage();
                        if (UseZIPPackages) {
                            HandleGlobalZIPPackageErrors(QString());
                            if (!GlobalFileCopier->StartPackageTransfer()) {
                                Failed = true;
                                RunLogLine(QStringLiteral("Failed to start package transfer"));
                            }
                        }
                    } catch (const std::exception& E) {
                        ErrorsCreatingPackage = true;
                        RunLogLine(QStringLiteral("Error zipping: ") + ExceptionMessage(E));
                        if (DoEnquireAborting(true, true)) return false;
                    }
                }
                NotifyUpdatePendingErrorsMemo(MemoLines);
                // The time spent waiting is left out of the transfer rate and the estimates.
                StartedCopyingTime = StartedCopyingTime - LocalNow();
                if (!GotExclusiveAccessProblems) NotifyShowDatabaseModeOffButton(false);
                for (const QString& line : *errorlist)
                    DoLogFatalError(line + QStringLiteral(" (") + QStringLiteral("Access problem") + u')', false, 0,
                                    false);
                CopyTraceLine(QStringLiteral(": Calling CalcEndOfRepeat"));
                if (!CalcEndOfRepeat(c.MainPassCount > 1) && !NeedToRepeatThisPass &&
                    !NotifyWaitBeforeNextPass(c.WaitingStartTime, SR.get()))
                    return false;
                if (DoEnquireAborting(false, true) || Failed) return false;
                StartedCopyingTime = LocalNow() + StartedCopyingTime;
            }
        }
        if (DoEnquireAborting(false, true) || Failed) return false;
        CopyTraceLine(QStringLiteral(": Calling CalcEndOfRepeat"));
        return !CalcEndOfRepeat(false);
    };

    for (;;) {
        while (onePass()) {
        }
        NeedToRepeatThisPass = false;
        AttendAllCopiersDone(true, false);
        // A copier's completion asked for the pass again: one more iteration is allowed.
        if (NeedToRepeatThisPass && !c.RepeatedAfterFinalWait) {
            c.RepeatedAfterFinalWait = true;
            continue;
        }
        break;
    }

    const qsizetype problems = errorlist->size() + permerrorlist->size();
    if (problems > 0 && OpenRunLog()) {
        // The text of a list: every line with its line end.
        const auto textOf = [](const QStringList& Lines) {
            QString text;
            for (const QString& line : Lines) text += line + QStringLiteral("\r\n");
            return text;
        };
        try {
            RunLogLine(QStringLiteral("\r\nErrors / Access problems with ") + QString::number(problems) + u' ' +
                       QStringLiteral("File(s)") + QStringLiteral(":\r\n") + textOf(*errorlist) +
                       QStringLiteral("\r\n") + textOf(*permerrorlist));
        } catch (const std::exception&) {
            RunLogWrite(QStringLiteral("\r\nToo many errors."));
        }
    }
}
