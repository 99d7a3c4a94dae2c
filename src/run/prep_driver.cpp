// The preparation driver: the step of a run between the start of its log and its execution. It
// checks the profile's settings (refusing what cannot work, repairing what can be repaired), reads
// the volume names of both sides, lists and compares both sides, and applies the post-passes in
// their fixed order, ending with the preview data.
#include "run/sync_profile_run.h"

#include "foundation/date_format.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/message_helpers.h"
#include "foundation/network_paths.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/settings_store.h"
#include "foundation/string_utils.h"
#include "platform/capabilities.h"
#include "platform/volumes.h"
#include "profile/app_state.h"
#include "profile/sync_selection.h"
#include "run/run_exception_texts.h"
#include "run/run_log_lines.h"

#include <cstdio>

// Turns a profile into a compared and annotated file list, or into a stored refusal.
// PrepareSyncAndFileLists first changes the profile's settings in place and gathers refusals in ok
// and NotStartedMsg; a refused profile returns before either side is read. The second stage runs
// inside one try block, so that the closing steps are reached after success, an abort or a
// std::exception alike. NotStartedMsg also serves as a progress marker: it is rewritten as the
// stages pass, and the failure branch and the exception handler build their texts from it.
std::atomic<bool> BrandingDetectsUnchangedForWebDAV{false};

namespace {

// The preview's progress positions after each group of post-passes.
void progressPosition(int64_t Position) {
    // Off the GUI thread this does nothing, so the driver may call it from either kind of thread.
    // Positions count towards the 10 given to Start just before the post-passes.
    if (IsGuiThread) FProgress()->Report(Position);
}

}  // namespace

// With FullOp false the work ends once the list is built, and no post-pass or preview step runs.
// The result is true when the list was built and the last abort enquiry says no; a refusal, a
// failed build or an exception gives false.
bool tSyncProfileRun::PrepareSyncAndFileLists(bool FullOp) {
    TimerLogLine(10, QStringLiteral(" Profile ") + Name + QStringLiteral(", before in PrepareSyncAndFileLists"));
    bool ok = true;
    // A message box for the user of an attended run.
    const auto shown = [this](const QString& Text) {
        if (!RunningUnattended) ESCWarning(Text, false);
    };
    // Checking goes on after a refusal, so several boxes may appear, but NotStartedMsg keeps the
    // last text. A profile with both an unsuitable share path and equal base paths is reported as
    // having equal base paths.
    const auto refuse = [&](const QString& Text) {
        shown(Text);
        ok = false;
        NotStartedMsg = Text;
    };

    // ---- Settings that cannot work together.
    if (CopyShares() && (!IsUNCOrLocalDrivePath(RealLeftPath) || !IsUNCOrLocalDrivePath(RealRightPath)))
        refuse(QStringLiteral("File Shares cannot be processed for mapped drive letters.\r\n"
                              "Please use a UNC path instead, such as \\\\backupserver\\c\\folder!"));
    // A two-way profile has both flags set and is refused here as well, not just one that copies
    // right to left.
    if (!IntermediateRightPath.isEmpty() && (!LeftToRight || RightToLeft))
        refuse(QStringLiteral("When using an intermediate right path, you can only use the copying direction Left "
                              "to Right."));
    // Local names are compared exactly: two paths that differ in case are two folders.
    if (RealLeftPath == RealRightPath) refuse(QStringLiteral("Left and right base paths in the profile must be different."));
    // Repairs without a message.
    if (MonitorChanges && ScheduledNormally && Days == 0 && Hours == 0 && Mins < 5) {
        // Zero days, zero hours, 2 minutes and 30 seconds becomes 5 minutes and 0 seconds. An
        // interval of 5 minutes and 30 seconds keeps its seconds, since the test looks at Mins
        // alone.
        Mins = 5;
        Secs = 0;
    }
    if (MaxParallelCopiers > 10) MaxParallelCopiers = 10;
    if (CheckNetwork && !MonitorChanges) ScheduledNormally = false;
    if (!ok) UserHasClickedSkipOrAbort = true;

    if (ok) {
        // This has to come before the partial updating block below, which tests
        // CompressIndividuallyR: level 5 with PartialFileUpdating and no packages enters that
        // block because of this line.
        if (EncryptionLevel >= 4 && EncryptionLevel <= 6 && !CompressIndividuallyR && !UseZIPPackages)
            CompressIndividuallyR = true;
        // Both bounds belong to the range: a TargetDate equal to MinDate or MaxDate is accepted.
        if (UseTargetDate && FilterTimestamps && (TargetDate < MinDate || TargetDate > MaxDate))
            refuse(QStringLiteral("Error: no files can match your Timestamp/File Age and Target Date For Restore "
                                  "Filters."));
        if ((LeftisFTP || RightIsFTP || LeftIsRemote || RightIsRemote || IsRemotePath(RealLeftPath) ||
             IsRemotePath(RealRightPath) || !ExternalCopyingTool.isEmpty()) &&
            DCAction == dcaRenameOneSource) {
            // Files changed on both sides stay conflicts, both versions kept; the person learns why
            // the setting was not followed wherever the run is read, also after an unattended run.
            const QString text = QStringLiteral("Unsupported Vestrel setting: Renaming conflicting files not supported "
                                                "for Internet Protocols or external copying tools. Files changed on "
                                                "both sides are left as conflicts.");
            shown(text);
            RunLogLine(text);
            // The line is put together as one UTF-8 buffer and flushed at once, so it appears on
            // stderr now and not when the run ends.
            const QByteArray line = "Profile \"" + Name.toUtf8() + "\": " + text.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
            DCAction = dcaPrompt;
        }
        if (SplitResourceForks && LeftisFTP) {
            shown(QStringLiteral("The left side cannot be FTP with the Alternate Data Streams / Resource Fork setting"));
            SplitResourceForks = false;
        }
    }
    // Partial updating of compressed files (the synthetic backup).
    if (CompressIndividuallyR && PartialFileUpdating) {
        // With ZIP packages this is taken back further down, where packages clear both
        // StoreTimestampInFileNameR and PartialFileUpdating.
        StoreTimestampInFileNameR = true;
        UseRemoteMD5Service = false;
        if (EncryptionLevel == 1 || EncryptionLevel == 2) EncryptionLevel = 6;
        if (DetectRenamedFiles) {
            shown(QStringLiteral("Synthetic Backup does not support the detection of renamed files"));
            DetectRenamedFiles = false;
        }
    }
    // The test uses StoredRightPath, while the other remote checks use the Real paths. The switch
    // is global and off by default, so without it both detection settings keep the profile's
    // values.
    if (BrandingDetectsUnchangedForWebDAV && IsRemotePath(StoredRightPath)) {
        DetectUnchangedRight = true;
        DetectServerSizeMods = false;
    }
    if (ok) {
        // Where packages meet an option they exclude, the packages win and the other option is
        // switched off; the run continues.
        if (MultipleVersions && UseZIPPackages) {
            shown(QStringLiteral("ZIP Packages can't be combined with the option \"Keep Multiple Backup Versions\"."
                                 "\r\n\r\nZip Packages are automatically versioned."));
            MultipleVersions = false;
        }
        if (StoreTimestampInFileNameR && UseZIPPackages) {
            shown(QStringLiteral("ZIP Packages can't be combined with the option \"Filename Mangling\".\r\n\r\n"
                                 "The timestamps will automatically be retained in ZIP Packages."));
            StoreTimestampInFileNameR = false;
        }
        if (BinaryCompMode != bcmNone) {
            // Tested before encryption, so a profile of level 4 to 6 without packages gets the
            // message about zipped files: its CompressIndividuallyR was switched on above. The
            // encryption message is left for profiles without individual compression, such as
            // encrypted packages.
            if (CompressIndividuallyR) {
                shown(QStringLiteral("Binary comparison is not yet supported with zipped files."));
                BinaryCompMode = bcmNone;
            } else if (EncryptionLevel > 0) {
                shown(QStringLiteral("Binary comparison is not yet supported with encrypted files."));
                BinaryCompMode = bcmNone;
            }
        }
    }
    // The left name stands in for a blank right one. This must precede the next check, which wants
    // both names filled; naming the left folder alone is thus enough for that part of it.
    if (MoveDeletedFilesIntoFolderR.trimmed().isEmpty()) MoveDeletedFilesIntoFolderR = MoveDeletedFilesIntoFolderL;
    // With a reference list and scaDelete, the run is accepted only if moving deleted files is
    // switched on, both folder names are filled and both folder flags are OK. One missing
    // condition refuses it.
    if (ok && UseReferenceList && SCAction == scaDelete &&
        !(DoMoveDeletedFilesIntoFolder && !MoveDeletedFilesIntoFolderL.isEmpty() &&
          !MoveDeletedFilesIntoFolderR.isEmpty() && LeftFolderForDeletedFilesOK && RightFolderForDeletedFilesOK))
        refuse(QStringLiteral("A folder for deleted files needs to be specified for each side of the synchronization."));
    if (ok && RightToLeft && FlatRightSide)
        refuse(QStringLiteral("The setting \"Flat Right Side\" cannot be combined with the direction Right to Left."));
    // All three settings must meet for the option to be dropped. Without UseRemoteUnzipService, a
    // new folder each time and packages stay combined.
    if (ok && CreateNewFolderEachDay && UseZIPPackages && UseRemoteUnzipService) {
        // Shown in unattended runs too.
        ESCWarning(QStringLiteral("The option \"create a new folder each time\" cannot be used in conjunction with ZIP "
                                  "Packages.\r\n\r\nThe option \"create a new folder each time\" is being ignored."),
                   false);
        CreateNewFolderEachDay = false;
    }
    if (CompressIndividuallyR || UseZIPPackages || EncryptionLevel > 0) {
        if (UseZIPPackages) {
            PartialFileUpdating = false;
        } else if (EncryptionLevel > 0) {
            // Encryption without packages works file by file. Level 1, which the earlier rule for
            // levels 4 to 6 passed over, gets individual compression here and then becomes level
            // 6.
            CompressIndividuallyR = true;
        }
        // The old levels 1 and 2 are only read, never written: files are stored with AES-256
        // instead, packages too (they would otherwise be written without any encryption).
        if (EncryptionLevel == 1 || EncryptionLevel == 2) EncryptionLevel = 6;
        AlwaysAppend = false;
        UnzipAll = false;
    }
    // Both limits are exclusive: 1025 clears ZipDirectlyToDest, while 1024 and exactly 2 to the
    // power of 40 leave it as it was.
    if (CompressIndividuallyR && MaxPackageSize > 1024 && MaxPackageSize < (int64_t(1) << 40)) ZipDirectlyToDest = false;
    if (PartialFileUpdating) AlwaysAppend = false;
    // Overrides the cap of 10 set earlier: a package run works with one copier.
    if (UseZIPPackages) MaxParallelCopiers = 1;
    const bool oneWayLeftToRight = LeftToRight && !RightToLeft;
    // A plain No leaves the directions as they are and the run continues; just a cancelled
    // question refuses the profile. Unattended runs skip the question and keep their directions.
    if (ok && !RunningUnattended && (CreateNewFolderEachDay || (UseZIPPackages && !UseRemoteUnzipService)) &&
        !oneWayLeftToRight) {
        // When both reasons apply, the question names the new folder option.
        const QString question =
            CreateNewFolderEachDay
                ? QStringLiteral("The option \"create a new folder each time\" should only be used with the\r\n"
                                 "copying direction left to right.\r\n\r\nWould you like the copying direction to be "
                                 "adjusted accordingly?")
                : QStringLiteral("ZIP Packages should only be used with the copying direction left to right.\r\n\r\n"
                                 "Would you like the copying direction to be adjusted accordingly?");
        // GetDecisionW returns false for No and for Cancel alike, and this flag tells them apart.
        // It is cleared first, because a true left by an earlier question would turn a No into a
        // refusal.
        LastAnswerCanceled = false;
        if (GetDecisionW(question, true, true, true, 0)) {
            LeftToRight = true;
            RightToLeft = false;
        } else if (LastAnswerCanceled) {
            // The user has just cancelled: the refusal is not shown again.
            ok = false;
            NotStartedMsg = QStringLiteral("Conflicting Settings / Copying Direction");
        }
    }

    // ---- A refused profile ends here, its report stored.
    if (!ok) {
        WellRun = wrNo;
        Failed = true;
        RunLogLine(QStringLiteral("The profile was not started because of its settings: ") + NotStartedMsg);
        NotifyBusy(false);
        if (IsGuiThread) FProgress()->StopEntirely();
        if (!NotStartedMsg.isEmpty())
            LastRunReport = NotStartedMsg;
        else if (AbortDueToTimeWindow(false))
            LastRunReport = QStringLiteral("Time Window Ended");
        else
            LastRunReport = QStringLiteral("Not started");
        // Character 1 separates the time of the run from its report within the single text
        // argument.
        NotifyPreparatoryStep(-1, TotalSteps, 0, DateTimeToStr(LastRun) + QChar(1) + LastRunReport, false, true, false);
        // Set before StoreReport, as in the other branches that store a final report.
        LastRunReportSet = true;
        StoreReport();
        return false;
    }

    // The outcome is open from here on: the branches below set wrNo or wrYes, while a run that
    // gets its list leaves this method with wrUnknown.
    WellRun = wrUnknown;
    bool result = false;
    if (IsGuiThread) FProgress()->Start(QString(), 100);
    NotifyBusy(true);
    Status(QStringLiteral("Preparing"));
    // An existing selection is kept, so what it holds carries over into this preparation.
    if (!Selection) Selection.reset(new tSyncSelection);

    try {
        // ---- Volume names and security support of both sides.
        const auto readVolume = [this](bool isRight, QString& VolumeName) {
            const QString side = isRight ? QStringLiteral("right") : QStringLiteral("left");
            // A reference to the member of the side being read. It and the volume number are reset
            // before the attempt, so a remote side or a failed reading leaves no value from an
            // earlier run.
            bool& hasSecurity = isRight ? RightHasSecurity : LeftHasSecurity;
            hasSecurity = false;
            (isRight ? RightVolRefNum : LeftVolRefNum) = 0;
            // A failure here is logged and goes no further: a side whose volume cannot be read can
            // still be listed and compared.
            try {
                const QString& path = isRight ? RealRightPath : RealLeftPath;
                // A remote side has no volume: its lines say so with an empty name.
                if (!IsRemotePath(path)) {
                    GetVolumeNameAndSerial(path, isRight ? OneLeftDrive : QString(), QString(), QString(), 0,
                                           VolumeName);
                    // Read straight after the volume call, before the other side is queried,
                    // because LastFileSystemFlags does not say which side it belongs to.
                    hasSecurity = (LastFileSystemFlags & FILE_PERSISTENT_ACLS) != 0;
                }
                // VolumeName and hasSecurity are already set at this point, so the volume check
                // below works even when no log can be opened.
                if (!OpenRunLog()) return;
                RunLogLine((isRight ? QStringLiteral("Right Side Volume Name:               ")
                                    : QStringLiteral("Left Side Volume Name:                ")) +
                           VolumeName);
                if (ProcessSecurity())
                    RunLogLine((isRight ? QStringLiteral("Right Side Supports Security Settings: ")
                                        : QStringLiteral("Left Side Supports Security Settings:  ")) +
                               YesNoText(hasSecurity));
            } catch (const std::exception& E) {
                RunLogLine(QStringLiteral("Error detecting volume label and security support for ") + side +
                           QStringLiteral(" side: ") + ExceptionMessage(E) + u' ' + LastErrorText(false));
            }
        };
        QString leftVolume, rightVolume;
        readVolume(false, leftVolume);
        readVolume(true, rightVolume);
        RunLogLine(QString());

        // The comparison is exact, including case. A remote right side has an empty name and
        // therefore fails any required one. The method does not return here: ok skips the build,
        // and the failure branch further down finishes the run.
        if (!MustBeVol.isEmpty() && rightVolume != MustBeVol) {
            NotifyErrorSound();
            const QString text = QStringLiteral("The right-hand side volume should be named ") + MustBeVol;
            shown(text);
            RunLogLine(text);
            LastRunReport = NotStartedMsg = QStringLiteral("Incorrect right-hand side volume name");
            LastRunReportSet = true;
            WellRun = wrNo;
            Failed = true;
            StoreReport();
            ok = false;
        }
        if (ProcessSecurity() && !BackupPrivilegesChecked) CheckBackupPrivileges();

        // The wording matters: the failure branch searches for "Building started" to recognise
        // that no more specific reason was recorded. It also replaces the volume text set above,
        // which survives in LastRunReport.
        NotStartedMsg = QStringLiteral("Building started: ") + (ok ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        // A selection of nothing but blanks counts as none, so the whole tree is listed.
        if (SubfolderSelections.trimmed().isEmpty()) UseSubfolderSelection = false;
        TimerLogLine(10, QStringLiteral(", before BuildFileList"));

        bool built = false;
        if (ok) built = BuildFileList(Subfolders, true, true, 0, RunningUnattended, FullOp);
        if (built) {
            NotStartedMsg = QStringLiteral("Stopped Selecting Files");
            if (IsGuiThread) FProgress()->Label1.SetCaption(QStringLiteral("Selecting Files"));
            // When this condition fails, the post-passes are left out, yet the list stays built
            // and the result depends on the abort enquiry alone.
            if (FullOp && !DoEnquireAborting(false, true) && !Failed) {
                // Three settings each rule out the search for moved files: detection switched off,
                // the action mvaSyncInPlacesUnused, and a flat right side.
                if (!DetectMovedFiles || MVAction == mvaSyncInPlacesUnused || FlatRightSide) {
                    if (IsGuiThread) FProgress()->Start(QString(), 3);
                } else {
                    NotifyPreparatoryStep(3, TotalSteps, 0, QStringLiteral("Looking For Moved Files"), false, false,
                                          false);
                    NotStartedMsg = QStringLiteral("Stopped Finding Moved Files");
                    FindMovedFiles();
                    // Files are searched first. Moved folders are looked for when both walkers
                    // exist and both can rename folders; one side that cannot is enough to skip
                    // them.
                    if (LeftTraverser && RightTraverser && LeftTraverser->CanRenameFolders() &&
                        RightTraverser->CanRenameFolders())
                        FindMovedFolders();
                }
                MightProcessMessages();
                NotStartedMsg = QStringLiteral("Completed Finding Moved Files");
                if (IsGuiThread) {
                    FProgress()->Start(QStringLiteral("Processing "), 10);
                    FProgress()->Label1.SetCaption(QStringLiteral("Processing "));
                }
                // The passes that prevent adding, deleting or replacing come after the mirror and
                // rename passes, so they see the entries as those left them. Moving one of them
                // earlier would let later passes plan actions it had no chance to hold back.
                if (ExactMirrorDeletes) SetExactMirrorDeletions();
                progressPosition(1);
                if (DetectRenamedFiles) FindRenamedFiles();
                if (DontAddFiles) PreventAddingAnyFiles();
                if (DontDeleteFiles) PreventDeletingAnyFiles();
                progressPosition(2);
                if (DontReplaceFiles) PreventReplacingFiles();
                progressPosition(3);
                if ((RestrictLeftToRight || RestrictRightToLeft) && !Restrictions.isEmpty()) HandleRestrictions();
                // This switch is read from the Main section of the settings store, not from a
                // field of the profile.
                if (YNToBool(ReadSetting(QStringLiteral("CheckForR_LockingFiles"), QStringLiteral("Main"))))
                    HandleR_LockingFiles();
                progressPosition(4);
                if (FlatRightSide) ProcessFlatRightSide();
                progressPosition(5);
                if (!ExactMirrorOverwritesNewerFiles) RemoveDeselectedCopyingDirections();
                // The pass is skipped when the profile's masks ignore totally, the global setting
                // does not, and no flag was found. A single flag found, with GotADontCopyFlag set,
                // makes it run whatever the masks say.
                if (!(ExcludeMasksIgnoreTotally && !AppState().GlobalExcludeIgnoreTotally.load() && !GotADontCopyFlag))
                    ProcessDontCopyFlags();
                if (TestIntegrityMode > 0) PrepareTestIntegrityMode();
                progressPosition(6);
                // A Cancel pressed during the post-passes of a visible run only skips them.
                if (!AppState().RunningInvisibly.load()) {
                    // Has to come before the enquiries below, which would otherwise still find the
                    // cancelled state and leave out the preview. An invisible run keeps its
                    // Aborted value.
                    Aborted = 0;
                    if (IsGuiThread) FProgress()->SetCanceling(false);
                }
                progressPosition(7);
                MightProcessMessages();
                // The enquiry is repeated before each of the three preview steps, because the
                // message processing in between can deliver a new Cancel. The list data are
                // prepared first, then the tree, then the visible list.
                if (!DoEnquireAborting(false, true)) {
                    PrepareSyncPreview(true, false);
                    DumpFileList(QStringLiteral("After PrepareSyncPreview(true,false)"));
                }
                progressPosition(8);
                MightProcessMessages();
                if (!DoEnquireAborting(false, true)) BuildTreeData();
                progressPosition(9);
                MightProcessMessages();
                if (!DoEnquireAborting(false, true)) PopulateVisualFileList(false, true);
                MightProcessMessages();
                NotStartedMsg = QStringLiteral("Preview Prepared");
                DumpFileList(QStringLiteral("After All Processing"));
            }
            // An abort after a successful build ends here with false and its own text, and does
            // not enter the failure branch below, since built is true.
            result = !DoEnquireAborting(false, true);
            if (!result) NotStartedMsg = QStringLiteral("Aborting on user request (CP001)");
        }

        if (!ok || !built) {
            // In this mode an end without a built list is recorded as a success, replacing any
            // failure values set earlier.
            if (AppState().CheckPasswordMode.load()) {
                WellRun = wrYes;
                Failed = false;
                LastRunReport = QStringLiteral("Password verified.");
                LastRunReportSet = true;
                RunLogLine(LastRunReport);
                StoreReport();
            } else {
                WellRun = wrNo;
                Failed = true;
                RunLogLine(QStringLiteral("Job preparation and/or building the filelist failed."));
                // A final report that is already there is kept: after a wrong volume name the
                // stored text still names the volume and not a general failure.
                if (!LastRunReportSet || LastRunReport == QStringLiteral("Running")) {
                    // The marker set before the build says nothing about the cause, so a general
                    // text is used instead. Other wording in NotStartedMsg is taken as the reason.
                    if (NotStartedMsg.isEmpty() || NotStartedMsg.contains(QStringLiteral("Building started")))
                        LastRunReport = RunningUnattended ? QStringLiteral("Failed, try a manual run.")
                                                          : QStringLiteral("FAILED");
                    else
                        LastRunReport = NotStartedMsg;
                }
                LastRunReportSet = true;
                StoreReport();
            }
        }
    } catch (const std::exception& E) {
        const QString message = ExceptionMessage(E);
        if (!message.isEmpty()) {
            RunLogLine(message);
            shown(message);
        }
        // The marker tells where the exception struck: one thrown by FindMovedFiles gives "Stopped
        // Finding Moved Files - Error", followed by the message, the address text and the last
        // checkpoints.
        NotStartedMsg = (NotStartedMsg.isEmpty() ? QStringLiteral("Error ") : NotStartedMsg + QStringLiteral(" - Error ")) +
                        message + QStringLiteral(" @ ") + ExceptionAddressText(E) + u' ' +
                        QString::fromLatin1(GetLastCheckPoints());
        RunLogLine(NotStartedMsg);
        // A soft exception ends with the log lines above. Others also fill ExceptionReport, and an
        // attended run passes them to HandleException.
        if (!IsSoftException(E)) {
            ExceptionReport = ExceptionReportText(E, GetLastCheckPoints());
            RunLogLine(ExceptionReport);
            if (!RunningUnattended) HandleException(E, false, true, QString());
        }
        result = false;
    }

    // ---- Whatever happened: the progress window and the busy indication end.
    if (IsGuiThread) {
        // An exception can arrive while the window is not in use, so it is started again with a
        // range of 10 before position 10 is reported.
        if (!FProgress()->IsBeingUsed()) FProgress()->Start(QString(), 10);
        FProgress()->Label1.SetCaption(QStringLiteral("Processing "));
        FProgress()->Report(10);
        MightProcessMessages();
    }
    // This also runs after an abort or an exception. LastFTPMadeSurePath is cleared in the same
    // step, so that a path which may just have been removed is not taken as still present.
    if (CreateNewFolderEachDay && RightTraverser) {
        DoRemoveDir(ThisRightPath, RightTraverser.get(), true);
        LastFTPMadeSurePath.clear();
    }
    NotifyBusy(false);
    if (IsGuiThread) FProgress()->StopEntirely();
    // Sent after failures and aborts too, with a step beyond the last one. It marks the end of the
    // work, not its success, which the return value tells.
    NotifyPreparatoryStep(TotalSteps + 1, TotalSteps, 0, QStringLiteral("Preparations complete"), false, false, false);
    return result;
}
