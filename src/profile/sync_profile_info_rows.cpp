// The rows of the field table, in registration order: long key, short key where the row has one,
// the field, its value type, description, category, default value text and the switches it
// depends on. The order is the order of exports and of FieldInfos indexes; Name stays row 0.
#include "profile/sync_profile_info.h"

// Builds the table by one RegField call per row, each binding a key to the address of a member of
// this very object. The table therefore serves only the profile it was built for: reading or
// writing a row goes straight to that member. It runs as part of opening the table and stores no
// field values itself; putting the default texts into the fields is the separate step
// SetDefaultsFromFieldInfoTable.
void tSyncProfileInfo::RegisterRows() {
    // Carries the category into the calls below. It keeps its value until the next assignment, so
    // a row moved across such an assignment changes its category as well as its index.
    QString c;

    // To add a row, place it under the assignment of its category and choose a key that differs
    // from the others by more than case, because FieldIndexOf ignores case. A short key equal to
    // another row's long key would never be reached, as long keys are searched first.
    c = QStringLiteral("General");
    // Has to stay the first call: its index 0 is what the CSV import relies on when it expects the
    // name in cell 0 and raises otherwise. There is no short key, so "Name" serves as both.
    RegField("Name", &Name, zqtypeString, "Profile Name", c, QString());
    // Boolean defaults are written as the texts "Yes" and "No" and not as C++ values, because a
    // reset sends them through the same text reading as an import or a command-line change.
    RegField("Disabled", &Disabled, zqtypeBoolean, "Profile disabled", c, "No");
    // The long key is what exported profiles carry, and the CSV import accepts no other header:
    // "LeftPath" is read, "Left" raises. Renaming a long key makes earlier exports unreadable,
    // since the XML import also raises on an element that names no field. The short key is the
    // briefer way in for FieldIndexOf and ChangeField.
    RegField("LeftPath", "Left", &StoredLeftPath, zqtypePathString, "Left Base Path", c, QString());
    RegField("RightPath", "Right", &StoredRightPath, zqtypePathString, "Right Base Path", c, QString());
    RegField("Subfolders", "Sub", &Subfolders, zqtypeBoolean, "Include Subfolders (all or selected)", c, "Yes");
    // Each direction is a switch of its own and both default to No, so a profile that copies both
    // ways has to set both rows. Setting one does not clear the other.
    RegField("LeftToRight", "L2R", &LeftToRight, zqtypeBoolean, "Copy Left To Right", c, "No");
    RegField("RightToLeft", "R2L", &RightToLeft, zqtypeBoolean, "Copy Right To Left", c, "No");
    RegField("UseSubfolderSelection", "UseSel", &UseSubfolderSelection, zqtypeBoolean, "Include Selected Folders And Files", c, "No");
    // An enumeration row takes its default as the name of an enumerator. Renaming mmCopy in the
    // enumeration without changing this text would leave the default naming nothing. As the
    // description tells users, mmCopy is the value for not moving files.
    RegField("MoveFilesMode", "MoveMode", &MoveFilesMode, zqtypetMoveModes, "Move Files To Destination (mmCopy=don't)", c, "mmCopy");
    // Key and field have different names here: the key "Vestrel" and the short key "Smart" both
    // set UseReferenceList. A lookup with FieldNamesToo finds the row under "UseReferenceList" as
    // well. The same field is the switch for the rows of the Vestrel category further down.
    RegField("Vestrel", "Smart", &UseReferenceList, zqtypeBoolean, "Sync Mode: Vestrel", c, "No");
    // The last argument is the address of the switch this row depends on, not its present value.
    // Passing UseSubfolderSelection without the ampersand would not express the link, and the
    // switch may change after the row is registered.
    RegField("SubfolderSelections", "Sel", &SubfolderSelections, zqtypeString, "Selected Subfolders and Files", c, QString(), &UseSubfolderSelection);

    c = QStringLiteral("Comparison");
    RegField("IgnoreSmallTimeDifferences", "IgnSmallTimeDiff", &IgnoreSmallTimeDifferences, zqtypeBoolean, "Ignore Small Time Differences", c, "Yes");
    // Shares its description with the switch above it, so descriptions do not identify a row; only
    // keys do. With the defaults the switch is Yes and the limit is 2, which means this row counts
    // in a fresh profile.
    RegField("MaxSecondsDiff", &MaxSecondsDiff, zqtypeInteger, "Ignore Small Time Differences", c, "2", &IgnoreSmallTimeDifferences);
    RegField("IgnoreExactHourDifferences", "IgnExactHrDiff", &IgnoreExactHourDifferences, zqtypeBoolean, "Ignore Exact Hour Differences", c, "Yes");
    // The limit is a number of hours, where MaxSecondsDiff above counts seconds. Both are plain
    // integer rows, so the unit shows only in the key and the description.
    RegField("MaxExactHourDiff", &MaxExactHourDiff, zqtypeInteger, "Ignore Exact Hour Differences", c, "1", &IgnoreExactHourDifferences);
    RegField("IgnoreTimestamp", "IgnTime", &IgnoreTimestamp, zqtypeBoolean, "Ignore Timestamp Altogether", c, "No");
    RegField("IgnoreSeconds", "IgnSec", &IgnoreSeconds, zqtypeBoolean, "Ignore Seconds", c, "No");
    RegField("BinaryCompMode", "BinComp", &BinaryCompMode, zqtypeBoolean, "Binary Comparison Of Existing Files ", c, "No");
    RegField("AttributeComparison", "AttrComp", &AttributeComparison, zqtypeBoolean, "Attribute Comparison", c, "No");
    RegField("AdjustCase", "AdjCase", &AdjustCase, zqtypeBoolean, "Case Sensitivity: Adjust At Destination", c, "No");
    RegField("AdjustFolderTimes", "AdjFolTim", &AdjustFolderTimes, zqtypeBoolean, "Adjust Folder Timestamps", c, "No");
    RegField("DetectHardLinks", &DetectHardLinks, zqtypeBoolean, "Detect Hard Links", c, "No");
    RegField("EnforceHardLinks", &EnforceHardLinks, zqtypeBoolean, "Enforce Hard Links", c, "No");
    RegField("AlwaysCopy", &AlwaysCopy, zqtypeBoolean, "Always copy the files, even if timestamp unchanged", c, "No");
    // The key speaks of statistics while the field is VerifyResults. Do not confuse it with the
    // short key "Verify", which belongs to VerifyAfterCopy in the Files category:
    // ChangeField("Verify", "Yes") turns on the checking of copied files and leaves this field
    // alone.
    RegField("VerifyStatistics", "VerStat", &VerifyResults, zqtypeBoolean, "Verify Sync Statistics After Completion", c, "No");
    // The prefix sca appears in two enumerations. scaAsk here belongs to TSizeConflictAction,
    // whereas scaNothing of DeletedFileAction belongs to TSCActions, so the type argument decides
    // which names the row can read.
    RegField("SizeConflictAction", "SizeConfl", &SizeConflictAction, zqtypeTSizeConflictAction, "What Should Be Done When Size Different But Same Timestamp?", c, "scaAsk");
    // The left and right rows set two independent fields, whose names begin with
    // RemoteMD5Verification. The similar key UseRemoteMD5Service in the Special category is a
    // third setting with its own field.
    RegField("UseRemoteMD5Left", "RemoteMD5L", &RemoteMD5VerificationLeft, zqtypeBoolean, "Use Remotely Generated MD5 Checksums (Left Side)", c, "No");
    RegField("UseRemoteMD5Right", "RemoteMD5R", &RemoteMD5VerificationRight, zqtypeBoolean, "Use Remotely Generated MD5 Checksums (Right Side)", c, "No");

    c = QStringLiteral("Exact Mirror Config");
    RegField("ExactMirrorDeletes", "Deletes", &ExactMirrorDeletes, zqtypeBoolean, "Delete Files From Dest Not Present on Src", c, "No");
    // The key says Replaces and the field says Overwrites. Code that uses the member needs
    // ExactMirrorOverwritesNewerFiles; files and command lines use the key, or the short key
    // "ReplaceNewer".
    RegField("ExactMirrorReplacesNewerFiles", "ReplaceNewer", &ExactMirrorOverwritesNewerFiles, zqtypeBoolean, "Overwrite Newer Files", c, "No");
    // This row and the two day counts after it depend on ExactMirrorDeletes. DelayDeletions is not
    // the switch of the day counts, so a No here is not what makes them irrelevant.
    RegField("DelayDeletions", "DelayDel", &DelayDeletions, zqtypeBoolean, "Delay The Deletion By", c, "No", &ExactMirrorDeletes);
    // A float row, so parts of a day can be given. The default texts of the float rows in this
    // table are whole numbers, "14", "1" and "0", which read the same whatever decimal separator
    // is in use.
    RegField("DeletionDelay", "DelDelay", &DeletionDelay, zqtypeFloat, "Delay The Deletion By X Days", c, "14", &ExactMirrorDeletes);
    RegField("OVDeletionDelay", "OVDelDelay", &OVDeletionDelay, zqtypeFloat, "Specify Different Delay For Older Versions (Days)", c, "14", &ExactMirrorDeletes);
    RegField("DeleteNonMatchingFilters", "DelFiltered", &DeleteNonMatchingFilters, zqtypeBoolean, "Remove Deselected Subfolders And Files From Destination", c, "No");
    RegField("DeleteDeselected", "DelDesel", &DeleteDeselected, zqtypeBoolean, "Remove Files That Do Not Match The File Masks From Destination", c, "No");
    RegField("DeleteNonMatchingMasks", "DelMasked", &DeleteNonMatchingMasks, zqtypeBoolean, "Remove Files That Do Not Match The Filters From Destination", c, "No");

    c = QStringLiteral("File Access");
    RegField("DatabaseSafe", "Safe", &DatabaseSafe, zqtypeBoolean, "Database-Safe / Enforce Exclusive Access", c, "No");
    // Three-letter short key, but not a Boolean: VSS takes an enumerator name such as vsLocked.
    // ChangeFieldStrictly refuses "Yes" here, names the key in Why and leaves the field as it was.
    RegField("VolumeShadowMode", "VSS", &VolumeShadowMode, zqtypetVolumeShadowModes, "Volume Shadowing", c, "vsLocked");
    RegField("SpecifyVSSWriters", "SpecVSS", &SpecifyVSSWriters, zqtypeBoolean, "Advanced Snapshot Settings->Specify Writers", c, "No");
    // The list of writers names no switch, so both optional arguments stay null and the row stands
    // on its own, even though SpecifyVSSWriters above carries the same description.
    RegField("VSSWriters", "VSSWri", &VSSWriters, zqtypeString, "Advanced Snapshot Settings->Specify Writers", c, QString());
    RegField("CheckDestWriteable", &CheckDestWriteable, zqtypeBoolean, "Prior to copying, verify that all files can be copied by opening them", c, "No");
    RegField("TakeOwnershipAllowed", &TakeOwnershipAllowed, zqtypeBoolean, "Take Administrative Ownership Temporarily If Needed", c, "No");

    c = QStringLiteral("Files");
    // The two detections are separate and differ by default: moved files are detected, renamed
    // ones are not. A change to one default says nothing about the other.
    RegField("DetectMovedFiles", "DetectMoves", &DetectMovedFiles, zqtypeBoolean, "Detect Moved Files", c, "Yes");
    RegField("DetectRenamedFiles", "DetectRenames", &DetectRenamedFiles, zqtypeBoolean, "Detect Renamed Files and Folders", c, "No");
    RegField("VerifyAfterCopy", "Verify", &VerifyAfterCopy, zqtypeBoolean, "Verify Copied Files (Can double execution time)", c, "No");
    RegField("RetryOnFailedVerification", &RetryOnFailedVerification, zqtypeBoolean, "Re-copy once if verification fails", c, "No");
    RegField("DontScanDest", &DontScanDest, zqtypeBoolean, "Do not scan destination - copy all files regardless of their existence at destination", c, "No");
    // A negative switch: Yes forbids adding. It is stored apart from AddFiles, which is registered
    // much further down with a default of No as well, so the two fields are not each other's
    // inverse and neither follows when the other is set.
    RegField("DontAddFiles", &DontAddFiles, zqtypeBoolean, "Don't Add Any Files", c, "No");
    RegField("DontReplaceFiles", &DontReplaceFiles, zqtypeBoolean, "Never Replace Any Files", c, "No");
    // An integer row takes a plain whole number. A text such as "three" raises EConvertError from
    // the number parser, and ChangeField and SetFieldValueText let it pass to the caller where an
    // unknown key would only give false.
    RegField("MaxParallelCopiers", &MaxParallelCopiers, zqtypeInteger, "Number of files to copy in parallel", c, "3");
    RegField("BypassOSFileBuffering", "NoBuf", &BypassOSFileBuffering, zqtypeBoolean, "Bypass the System's File Cache (O_DIRECT)", c, "No");

    c = QStringLiteral("Files->Deletions");
    // Overwritten and deleted files have separate recycling switches, No for the first and Yes for
    // the second, so resetting a profile sends only deleted files to the trash.
    RegField("RecycleOverwrittenFiles", "RecycleOver", &RecycleOverwrittenFiles, zqtypeBoolean, QString(), c, "No");
    RegField("RecycleDeletedFiles", "RecycleDel", &RecycleDeletedFiles, zqtypeBoolean, "Move Deleted Files Into the Trash", c, "Yes");
    // Three names lie close together here. The key MoveDeletedFilesIntoFolder sets the Boolean
    // DoMoveDeletedFilesIntoFolder, while the members MoveDeletedFilesIntoFolderL and
    // MoveDeletedFilesIntoFolderR hold the folder texts and are reached by the keys
    // DeletedFilesFolderL and DeletedFilesFolderR. For example, "DelToFol" takes Yes or No, but
    // "LeftDelToFol" takes a folder.
    RegField("MoveDeletedFilesIntoFolder", "DelToFol", &DoMoveDeletedFilesIntoFolder, zqtypeBoolean, "Move Deleted Files Into A Specified Folder", c, "No");
    RegField("DeletedFilesFolderL", "LeftDelToFol", &MoveDeletedFilesIntoFolderL, zqtypeString, "Left Folder for Deleted Files", c, QString());
    RegField("DeletedFilesFolderR", "RightDelToFol", &MoveDeletedFilesIntoFolderR, zqtypeString, "Right Folder for Deleted Files", c, QString());
    RegField("DeleteOlderVersionsPermanently", &DeleteOlderVersionsPermanently, zqtypeBoolean, "Delete Older Versions Permanently", c, "Yes");
    // The description holds an ellipsis character outside ASCII. Qt reads a plain string literal
    // as UTF-8 when it makes a QString of it, so the source has to stay saved in UTF-8 or the text
    // shown for this row is garbled. Mind also the double sense: Yes means that the check is left
    // out.
    RegField("DontDoubleCheckDeletions", &DontDoubleCheckDeletions, zqtypeBoolean, "NOT Double-check the non-existence…", c, "Yes");
    RegField("DontDeleteFiles", &DontDeleteFiles, zqtypeBoolean, "Never Delete Any Files (Only Folders)", c, "No");

    c = QStringLiteral("Files->More");
    // Exported as WindowsAPICopying, with the value kept in StoredUseWindowsAPIForProfile. The
    // description is worded without a platform name, so the key and not the description is what
    // ties exports to this row.
    RegField("WindowsAPICopying", "APICopy", &StoredUseWindowsAPIForProfile, zqtypeBoolean, "Use the System's Copy Routine", c, "No");
    RegField("PreserveLastAccess", "KeepAccess", &PreserveLastAccess, zqtypeBoolean, "Preserve Last Access Timestamp on Src", c, "No");
    RegField("ObeySpeedLimit", "UseSpeed", &ObeySpeedLimit, zqtypeBoolean, QString(), c, "No");
    // Counts only together with ObeySpeedLimit, which is No by default. The text "1" is thus a
    // starting value that takes no part until the switch is on. The empty descriptions around it
    // leave the key as the only hint to what a row sets.
    RegField("SpeedLimit", "Speed", &SpeedLimit, zqtypeFloat, QString(), c, "1", &ObeySpeedLimit);
    RegField("IgnoreGlobalLimits", "IgnSpeed", &IgnoreGlobalLimits, zqtypeBoolean, QString(), c, "No");
    RegField("LargerMeansNewer", &LargerMeansNewer, zqtypeBoolean, "Always Consider Larger Files Newer", c, "No");
    RegField("AlwaysAppend", &AlwaysAppend, zqtypeBoolean, "Always Append Smaller Destination Files", c, "No");
    RegField("AutoResume", &AutoResume, zqtypeBoolean, "Automatically resume (copy with tempname)", c, "No");
    // The check is on by default, while the comparison of file details in the next row is off. The
    // second description begins with "And" because it reads as an addition to this one, so keep
    // the two rows together.
    RegField("CheckExistenceDuringCopying", &CheckExistenceDuringCopying, zqtypeBoolean, "Check Existence Of Destination File Again During Copying", c, "Yes");
    RegField("CompareAgainDuringCopying", &CompareAgainDuringCopying, zqtypeBoolean, "And Compare File Details (Again)", c, "No");
    RegField("DontMirrorTimestamps", &DontMirrorTimestamps, zqtypeBoolean, "Copied files receive current system time as timestamp", c, "No");
    RegField("ZeroMeansOlder", &ZeroMeansOlder, zqtypeBoolean, "(not currently selectable)", c, "No");
    RegField("CopyOnly", &CopyOnly, zqtypeInteger, "Copy only X files per run", c, "0");

    c = QStringLiteral("Folders");
    RegField("CreateEmptyFolders", "EmptyFol", &CreateEmptyFolders, zqtypeBoolean, "Create Empty Folders", c, "Yes");
    RegField("RemoveEmptyFolders", &RemoveEmptyFolders, zqtypeBoolean, "Remove Folders That Were Emptied", c, "No");
    RegField("CreateNewFolderEachDay", &CreateNewFolderEachDay, zqtypeBoolean, "On the Right Side, Create a New Folder Each Time", c, "No");
    // Refines CreateNewFolderEachDay and names it as its switch. FlatRightCopyLatest two rows
    // below is tied to FlatRightSide in the same way: each refinement points at the setting it
    // belongs to, not simply at the row before it.
    RegField("IncludeTimeInCreatedFolderNames", &IncludeTimeInCreatedFolderNames, zqtypeBoolean, "Include Time Of Day In Created Folder Names", c, "No", &CreateNewFolderEachDay);
    RegField("FlatRightSide", &FlatRightSide, zqtypeBoolean, "Flat Right Side (no folders)", c, "No");
    RegField("FlatRightCopyLatest", &FlatRightCopyLatest, zqtypeBoolean, "Copy latest file if several files with same name exist", c, "No", &FlatRightSide);
    RegField("IntermediateRightPath", &IntermediateRightPath, zqtypeString, "Use Intermediate Copying Location", c, QString());
    RegField("ContinueAfterInterimIncomplete", &ContinueAfterInterimIncomplete, zqtypeBoolean, "Use Intermediate: Continue copying to final destination even if copying to intermediate location is incomplete", c, "No");

    c = QStringLiteral("Internet");
    // One row holds the whole group of connection settings as a single composite text. A malformed
    // text makes SetFieldValueText return false instead of raising, so callers must look at the
    // result as well as let conversion errors pass. To change one part, the complete text has to
    // be supplied.
    RegField("LeftFTPSettings", &LeftFTPSettings, zqtypeTFTPSettings, QString(), c, QString());
    RegField("RightFTPSettings", &RightFTPSettings, zqtypeTFTPSettings, QString(), c, QString());
    RegField("AdvancedSSHSettings", &SSHOpt, zqtypeTSSHOptions, "Advanced SSH Settings", c, QString());

    c = QStringLiteral("Job");
    RegField("AlwaysUnattended", &AlwaysUnattended, zqtypeBoolean, "Always Use Unattended Mode", c, "No");
    // The field behind this key is MustBeVol. Code that searches for the key in the profile's
    // members finds nothing, which is why the rows with differing names are worth looking up here.
    RegField("RightVolumeMustBe", &MustBeVol, zqtypeString, "Verify right-hand side volume name", c, QString());
    // The way a job was started decides which of these three switches speaks for it: scheduler,
    // manual unattended or manual attended. They are independent, so switching off one does not
    // keep the computer on for the other two.
    RegField("ShutDownWhenRunViaScheduler", &ShutDownWhenRunViaScheduler, zqtypeBoolean, "Shut Down After This Job When Run Via Scheduler", c, "No");
    RegField("ShutDownWhenRunUnattended", &ShutDownWhenRunUnattended, zqtypeBoolean, "Shut Down After This Job When Run Manually (Unattended)", c, "No");
    RegField("ShutDownWhenRunAttended", &ShutDownWhenRunAttended, zqtypeBoolean, "Shut Down After This Job When Run Manually (Attended)", c, "No");
    RegField("CheckboxesInPreview", &UseCheckboxesInPreview, zqtypeBoolean, "Show Checkboxes in Preview", c, "No");
    RegField("ExecuteBefore", &ExecuteBefore, zqtypeString, "Execute command or script before", c, QString());
    RegField("ExecuteAfter", &ExecuteAfter, zqtypeString, "Execute command or script after", c, QString());
    RegField("DoRunAsUser", &DoRunAsUser, zqtypeBoolean, "Run As User", c, "No");
    RegField("RunAsUser", &RunAsUser, zqtypeString, "Run As User (User Name)", c, QString());
    RegField("RunAsDomain", &RunAsDomain, zqtypeString, "Run As User (Domain Name)", c, QString());
    // Registered with the password type where the two rows above it use the plain string type. The
    // type selects how the text is written and read, so a row for another secret has to use this
    // type too and not be copied from its neighbours.
    RegField("RunAsPassword", &RunAsPassword, zqtypePasswordString, "Run As User (Password)", c, QString());
    RegField("CheckFreeSpace", &CheckFreeSpace, zqtypeBoolean, "Check Free Space Before Copying", c, "Yes");
    // Both connections have the same description; only the final digit of the key tells them
    // apart. Like the FTP settings, each is a composite text that is given as a whole.
    RegField("Connection1", &Connection1, zqtypeTNetworkConnections, "Network Connections", c, QString());
    RegField("Connection2", &Connection2, zqtypeTNetworkConnections, "Network Connections", c, QString());
    // Uses the type zqtypeansistring, unlike most text rows near it. The type code has to suit the
    // member it is paired with, so check the member's declaration when copying a line like this
    // for a new row.
    RegField("ExternalCopyingTool", &ExternalCopyingTool, zqtypeansistring, "Use external copying tool…", c, QString());

    c = QStringLiteral("Job->External copying tool");
    // Six numbered members are registered as six rows, not as an array. A seventh variable would
    // need its own member and its own row, and inserting that row here shifts the index of each
    // row after it.
    RegField("ExternalToolVar1", &ExternalToolVar1, zqtypeString, "External copying tool: User variable 1", c, QString());
    RegField("ExternalToolVar2", &ExternalToolVar2, zqtypeString, "External copying tool: User variable 2", c, QString());
    RegField("ExternalToolVar3", &ExternalToolVar3, zqtypeString, "External copying tool: User variable 3", c, QString());
    RegField("ExternalToolVar4", &ExternalToolVar4, zqtypeString, "External copying tool: User variable 4", c, QString());
    RegField("ExternalToolVar5", &ExternalToolVar5, zqtypeString, "External copying tool: User variable 5", c, QString());
    RegField("ExternalToolVar6", &ExternalToolVar6, zqtypeString, "External copying tool: User variable 6", c, QString());
    RegField("ExternalToolMaxParallel", &ExternalToolMaxParallel, zqtypeInteger, "External copying tool: Maximum simultaneous invocations", c, "1");

    c = QStringLiteral("Job->Override Email");
    RegField("NoEmail", &NoEmail, zqtypeBoolean, "For This Profile, No Email", c, "No");
    RegField("NoLogFileAttach", &NoLogFileAttach, zqtypeBoolean, "Do No Attach Log Files", c, "No");
    RegField("EmailAlways", &EmailAlways, zqtypeBoolean, "Email Always", c, "No");
    RegField("EmailOnlyWhenError", &EmailOnlyWhenError, zqtypeBoolean, "Send Only When an Error Has Occured", c, "No");
    RegField("EmailIfNothing", &EmailIfNothing, zqtypeBoolean, "Send Email When Nothing Was To Be Done", c, "No");
    RegField("NoDriveMissingEmail", &NoDriveMissingEmail, zqtypeBoolean, "No Email When Drive With Specified Volume Label Not Found", c, "No");
    RegField("AddRecipients", &AddRecipients, zqtypeBoolean, "Send To Both These And the Global Recipients", c, "No");
    // Has three states, so its default is the word Neutral and not No. That keeps "nothing chosen
    // for this profile" apart from a deliberate No; replacing the type by a Boolean would lose the
    // difference.
    RegField("EmailFilesOverride", &EmailFilesOverride, zqtypeTristate, "Include List Of Copied Files …", c, "Neutral");
    RegField("OverrideRecipients", &OverrideRecipients, zqtypeansistring, "Override Recipients", c, QString());

    c = QStringLiteral("Inclusion Masks");
    // The default is the literal text "(all)", and the exclusion masks below use "(none)". A
    // comparison with the default sees these words, not an empty text, so code that fills the
    // masks anew should use the same spelling.
    RegField("FileMasks", "Mask", &StoredFileMasks, zqtypeString, "Inclusion Masks", c, "(all)");
    RegField("UseFolderMasks", &UseFolderMasks, zqtypeBoolean, "Specify Folder Masks", c, "No");
    RegField("FolderMasks", &FolderMasks, zqtypeString, "Specify Folder Masks", c, QString());
    RegField("ScanWholeTreeForFolderMasks", &ScanWholeTreeForFolderMasks, zqtypeBoolean, "Scan the whole tree for matching folders", c, "Yes");
    RegField("IncludeAllSubfoldersOfMatchingFolders", &IncludeAllSubfoldersOfMatchingFolders, zqtypeBoolean, "Include all subfolders of matching folders", c, "Yes");
    RegField("Restrictions", &Restrictions, zqtypeString, "In one direction, copy only [these] masks", c, QString());
    RegField("RestrictLeftToRight", &RestrictLeftToRight, zqtypeBoolean, "Restriction applies to: Left to Right", c, "No");
    RegField("RestrictRightToLeft", &RestrictRightToLeft, zqtypeBoolean, "Restriction applies to: Right to Left", c, "No");
    // The pattern *.$?$.* in the description is only text for the reader. The row itself stores a
    // plain Yes or No.
    RegField("CopyBackupFiles", &CopyBackupFiles, zqtypeBoolean, "Include backup files (*.$?$.*)", c, "No");

    c = QStringLiteral("Exclusion Masks");
    RegField("ExcludeFileMasks", "Excl", &StoredExcludeFileMasks, zqtypeString, "Exclusion Masks", c, "(none)");
    RegField("ExcludeMasksIgnoreTotally", "ExMskIgnTot", &ExcludeMasksIgnoreTotally, zqtypeBoolean, "Ignore Totally", c, "No");

    c = QStringLiteral("General Filters");
    RegField("HiddenFiles", &HiddenFiles, zqtypeBoolean, "Process Hidden Files", c, "Yes");
    RegField("HiddenFolders", &HiddenFolders, zqtypeBoolean, "Search Hidden Folders", c, "Yes");
    // Selecting by the archive flag and clearing it are two switches. A profile that is to copy
    // only changed files each time needs both, because a flag that is never cleared selects the
    // same file again in the next run.
    RegField("NeedArchiveFlags", "NeedArch", &NeedArchiveFlags, zqtypeBoolean, "Copy Only Files With Archive Flag", c, "No");
    RegField("ResetArchiveFlags", "ClearArch", &ResetArchiveFlags, zqtypeBoolean, "Clear Archive Flags", c, "No");
    RegField("FollowJunctionPoints", &FollowJunctionPoints, zqtypeBoolean, "Include Symbolic Links (Copied as Links)", c, "Yes");

    c = QStringLiteral("File Age and Size");
    RegField("FilterSizes", &FilterSizes, zqtypeBoolean, "Constrain File Sizes", c, "No");
    // Sizes are 64-bit rows. The default of MaxSize, 68719476736, is 2 to the power of 36, far
    // beyond the 2147483647 that a signed 32-bit integer can hold, so neither the type nor the
    // field may be narrowed.
    RegField("MinSize", &MinSize, zqtypeInt64, QString(), c, "0");
    RegField("MaxSize", &MaxSize, zqtypeInt64, QString(), c, "68719476736");
    RegField("FilterTimestamps", &FilterTimestamps, zqtypeBoolean, "Constrain Timestamps", c, "No");
    // The defaults of the date limits are day numbers after an exclamation mark, the form
    // GetFieldValueText writes with IntegerDates. A day number has no separator and no order of
    // day and month, so ImportDateFormat cannot turn "!2" or "!109574" into another date.
    RegField("MinDate", &MinDate, zqTypeDate, QString(), c, "!2");
    RegField("MaxDate", &MaxDate, zqTypeDate, QString(), c, "!109574");
    RegField("TimeFilterFolders", &TimeFilterFolders, zqtypeBoolean, "Use Timestamp Filter For Folders Too", c, "No");
    RegField("UseTargetDate", &UseTargetDate, zqtypeBoolean, "Target Date For Restore", c, "No");
    // Ages count backwards, so From is the larger number: the default range runs from 365000 days
    // old, a thousand times 365, down to 0 days old. A range such as 7 to 0 covers the last week;
    // with the numbers swapped it would run the wrong way.
    RegField("FromDaysOld", &FromDaysOld, zqtypeInteger, "File Age", c, "365000");
    RegField("ToDaysOld", &ToDaysOld, zqtypeInteger, "File Age", c, "0");
    // The hours are a float, unlike the integer day counts above, so that minutes fit in as a
    // fraction: an age of an hour and a half is 1.5.
    RegField("HoursOld", &HoursOld, zqtypeFloat, "File Age (Hours and Minutes)", c, "0");
    RegField("TargetDate", &TargetDate, zqTypeDate, "Target Date For Restore", c, QString(), &UseTargetDate);
    RegField("FilterByCreation", &FilterByCreation, zqtypeBoolean, "Filter By: Creation Date", c, "No");

    c = QStringLiteral("Safety->Attended");
    // The warnings of this category are asked for in attended runs and are all on by default. The
    // unattended category further down has fields of its own for the same situations, so a change
    // here does not alter what happens without a user.
    RegField("WarnReadOnly", &WarnReadOnly, zqtypeBoolean, "Warn Before Overwriting Read-Only Files", c, "Yes");
    RegField("WarnLarger", &WarnLarger, zqtypeBoolean, QString(), c, "Yes");
    RegField("WarnNewer", &WarnNewer, zqtypeBoolean, QString(), c, "Yes");
    RegField("WarnDeletions", &WarnDeletions, zqtypeBoolean, QString(), c, "Yes");
    RegField("WarnMoving", &WarnMoving, zqtypeBoolean, QString(), c, "Yes");

    c = QStringLiteral("Safety->Special");
    // The key ends in Perc but the member is plain WarnDeleting, an integer. Give the number
    // alone: "10" is read, "10%" is a malformed number and raises EConvertError.
    // WarnDeletingFolder in the next row is a Boolean despite the similar name.
    RegField("WarnDeletingPerc", &WarnDeleting, zqtypeInteger, "Warn if deleting more than X percent", c, "10");
    RegField("WarnDeletingFolder", &WarnDeletingFolder, zqtypeBoolean, "Warn if deleting all files in any folder", c, "Yes");
    RegField("WarnDeletingFolderPerc", &WarnDeletingFolderPerc, zqtypeInteger, "Warn if deleting more than X percent of a folder", c, "40");

    c = QStringLiteral("Safety->Unattended");
    // The long keys begin with Unattended while most members here begin with UA_. By default
    // read-only and larger files may be overwritten, but newer files may not, and files are not
    // deleted. Turning a No into Yes in this table changes what a reset profile does with nobody
    // there to ask.
    RegField("UnattendedOverwriteReadOnly", "UAReplRO", &UA_OverwriteReadOnly, zqtypeBoolean, QString(), c, "Yes");
    RegField("UnattendedOverwriteLarger", "UAReplLrg", &UA_OverwriteLarger, zqtypeBoolean, QString(), c, "Yes");
    RegField("UnattendedOverwriteNewer", "UAReplNwr", &UA_OverwriteNewer, zqtypeBoolean, QString(), c, "No");
    RegField("UnattendedDeleteFiles", "UADel", &UA_DeleteFiles, zqtypeBoolean, QString(), c, "No");
    // An upper limit that works beside UnattendedDeleteFiles. Raising the percentage does not by
    // itself permit deletions, since that Boolean is a row of its own and defaults to No.
    RegField("UnattendedDeleteMaxPercent", "UADelPerc", &UnattendedDeleteMaxPercent, zqtypeInteger, "Unattended File Deletion: Max %", c, "90");
    RegField("UnattendedSpecialWarnings", "UASpecWarn", &UnattendedSpecialWarnings, zqtypeBoolean, QString(), c, "No");

    c = QStringLiteral("Schedule");
    RegField("ScheduledNormally", "Sched", &ScheduledNormally, zqtypeBoolean, "Schedule This Profile", c, "No");
    // This row and the others down to Secs name ScheduledNormally as their switch. It is No by
    // default, so the schedule details carry no weight in a profile that has just been reset.
    RegField("IntervalIsIdleTimeBetweenRuns", "IntIdle", &IntervalIsIdleTimeBetweenRuns, zqtypeBoolean, QString(), c, "No", &ScheduledNormally);
    RegField("SpecifyNextRun", "UseNext", &SpecifyNextRun, zqtypeBoolean, QString(), c, "No", &ScheduledNormally);
    RegField("RepeatAfter", "Rep", &RepeatAfter, zqtypeBoolean, QString(), c, "No", &ScheduledNormally);
    // Date with time, where OrigTimeOfDay below is a time only. Formatted texts for the two are
    // read by different rules, so the types cannot be exchanged even though both concern the next
    // run.
    RegField("NextDateTime", "Next", &NextDateTime, zqtypeTDateTime, QString(), c, QString(), &ScheduledNormally);
    RegField("OrigTimeOfDay", "Orig", &OrigTimeOfDay, zqtypeTime, QString(), c, QString(), &ScheduledNormally);
    // The interval is spread over four integers. The defaults 1, 0, 0 and 0 together make one day,
    // or 86400 seconds. For a run each 90 minutes, Days has to be set to 0 too: Hours 1 and Mins
    // 30 alone would add to the day and give 25 and a half hours.
    RegField("Days", &Days, zqtypeInteger, QString(), c, "1", &ScheduledNormally);
    RegField("Hours", &Hours, zqtypeInteger, QString(), c, "0", &ScheduledNormally);
    RegField("Mins", &Mins, zqtypeInteger, QString(), c, "0", &ScheduledNormally);
    RegField("Secs", &Secs, zqtypeInteger, QString(), c, "0", &ScheduledNormally);

    c = QStringLiteral("Schedule->More");
    RegField("RunUponShutDown", &RunUponShutDown, zqtypeBoolean, QString(), c, "No");
    RegField("RunUponStartUp", &RunUponStartUp, zqtypeBoolean, QString(), c, "No");
    // A whole array is one row, so a change to a single time supplies the text of all entries. The
    // Boolean array in the next row is a separate row and is not updated along with this one.
    RegField("AdditionalTimes", &AdditionalTimes, zqtypeAdditionalTimesArray, QString(), c, QString(), &ScheduledNormally);
    RegField("UseAdditionalTimes", &UseAdditionalTimes, zqtypeAdditionalTimesBooleanArray, QString(), c, QString(), &ScheduledNormally);
    RegField("RandomDelay", &RandomDelay, zqtypeInteger, QString(), c, "0", &ScheduledNormally);

    c = QStringLiteral("Schedule->Monitoring");
    // The key Realtime sets MonitorChanges, and RunWhenAvailable sets CheckNetwork. These two
    // members are the switches that the following rows name, so read the member names there as
    // these two settings.
    RegField("Realtime", &MonitorChanges, zqtypeBoolean, "Real Time Synchronization", c, "No");
    RegField("RunWhenAvailable", &CheckNetwork, zqtypeBoolean, "Run profile as soon as the drives or volumes involved become available", c, "No");
    // Passes two switches, the most that RegField has room for. A setting that depended on three
    // conditions could not be expressed as one row without changing RegField and what it stores.
    RegField("MonitoringIntervalSeconds", &MonitoringIntervalSeconds, zqtypeInteger, QString(), c, "0", &MonitorChanges, &CheckNetwork);
    RegField("UseMinimumPause", &UseMinimumPause, zqtypeBoolean, "Minimum pause between actions", c, "No", &MonitorChanges, &CheckNetwork);
    RegField("PauseHours", &PauseHours, zqtypeInteger, "Minimum pause between actions (hours)", c, "0", &MonitorChanges, &CheckNetwork);
    RegField("PauseMinutes", &PauseMinutes, zqtypeInteger, "Minimum pause between actions (minutes)", c, "0", &MonitorChanges, &CheckNetwork);

    c = QStringLiteral("Realtime");
    // The rows of this category all hang on MonitorChanges alone; CheckNetwork, which also governs
    // the monitoring interval above, plays no part here.
    RegField("RunCompletelyOnce", &RunCompletelyOnce, zqtypeBoolean, "Run profile entirely once, then use Real-Time Sync", c, "Yes", &MonitorChanges);
    RegField("RealTimeDeletions", &RealTimeDeletions, zqtypeBoolean, "Process deletions when running in real-time", c, "No", &MonitorChanges);
    // A delay for deletions only. RealtimeDelaySeconds further down is the general processing
    // delay, with a default of 5 against 10 here, so the two must not be merged.
    RegField("RealTimeDeletionsSafetyDelay", &RealTimeDeletionsSafetyDelay, zqtypeInteger, "Safety delay for deletions", c, "10", &MonitorChanges);
    RegField("RealTimeRenames", &RealTimeRenames, zqtypeBoolean, "Process file and folder renames when running in real-time", c, "Yes", &MonitorChanges);
    RegField("RealTimeIgnoreTempFiles", &RealTimeIgnoreTempFiles, zqtypeBoolean, "Ignore certain temporary files in real time", c, "Yes", &MonitorChanges);
    RegField("FullRunBasedOnTimeSeconds", &FullRunBasedOnTimeSeconds, zqtypeInteger, "Switch to a full sync if processing realtime events takes more than X seconds", c, "0", &MonitorChanges);
    RegField("FullRunBasedOnItemCount", &FullRunBasedOnItemCount, zqtypeInteger, "Switch to a full sync if more than X realtime events are to be processed", c, "0", &MonitorChanges);
    RegField("RealtimeDelaySeconds", &RealtimeDelaySeconds, zqtypeInteger, "Realtime processing delay", c, "5", &MonitorChanges);
    RegField("RealtimeFolderMode", &RealtimeFolderMode, zqtypeBoolean, "Realtime operating mode: Process Complete Folders", c, "No", &MonitorChanges);

    c = QStringLiteral("Vestrel");
    // All rows of this category name UseReferenceList as their switch. The three action rows have
    // keys unlike their members: DCAction, SCAction and MVAction. ChangeField goes by the keys,
    // while ChangeFieldStrictly also accepts the member names, so "SCAction" reaches
    // DeletedFileAction there.
    RegField("DateConflictAction", &DCAction, zqtypeTDCActions, "Date Conflict Action (Changed Left&Right)", c, "dcaNothing", &UseReferenceList);
    RegField("DeletedFileAction", &SCAction, zqtypeTSCActions, "Deleted Files Action", c, "scaNothing", &UseReferenceList);
    // The first two actions default to doing nothing, but this one defaults to mvaSmartAdjust.
    // Each of the three has its own enumeration, so an enumerator of one is not a valid text for
    // another.
    RegField("MovedFileAction", &MVAction, zqtypeTMVActions, "Moved Files Action", c, "mvaSmartAdjust", &UseReferenceList);
    RegField("DetectUnchangedLeft", &DetectUnchangedLeft, zqtypeBoolean, "Detect Unchanged Files On Left Side", c, "No", &UseReferenceList);
    RegField("DetectUnchangedRight", &DetectUnchangedRight, zqtypeBoolean, "Detect Unchanged Files On Right Side", c, "No", &UseReferenceList);
    RegField("DetectServerSizeMods", &DetectServerSizeMods, zqtypeBoolean, "Also Ignore File Sizes Being Modified…", c, "No", &UseReferenceList);
    // The four ways of renaming a conflicting file are separate Booleans and not one enumeration,
    // so more than one can be Yes at the same time. All are No by default.
    RegField("ConflictsAddDollar", &ConflictsAddDollar, zqtypeBoolean, "Use $ for renaming conflicting files", c, "No", &UseReferenceList);
    RegField("ConflictsAddNumber", &ConflictsAddNumber, zqtypeBoolean, "Use number for renaming conflicting files", c, "No", &UseReferenceList);
    RegField("ConflictsAddUser", &ConflictsAddUser, zqtypeBoolean, "Use user name for renaming conflicting files", c, "No", &UseReferenceList);
    RegField("ConflictsAddTime", &ConflictsAddTime, zqtypeBoolean, "Use modification time for renaming conflicting files", c, "No", &UseReferenceList);
    RegField("ConflictsIfExistsAddNumber", &ConflictsIfExistsAddNumber, zqtypeBoolean, "If renamed conflicting file exists, add number", c, "No", &UseReferenceList);
    RegField("BothNewConflict", &BothNewConflict, zqtypeBoolean, "Consider different files with the same…", c, "No", &UseReferenceList);
    RegField("BothNewConflictCheckArchiveFlagAndTimestamp", &BothNewConflictCheckArchiveFlagAndTimestamp, zqtypeBoolean, "Only for files with archive attribute, or …", c, "Yes", &UseReferenceList);

    c = QStringLiteral("Special");
    RegField("CacheDestination", &CacheDestination, zqtypeBoolean, "Cache Destination File List", c, "No");
    // Defaults to Yes although its switch CacheDestination defaults to No: the double check is in
    // place as soon as someone turns the cache on, without a second setting to remember.
    RegField("DoubleCheckCacheHoles", &DoubleCheckCacheHoles, zqtypeBoolean, "Double-check the actual destination", c, "Yes", &CacheDestination);
    RegField("RefreshCacheEvery", &RefreshCacheEvery, zqtypeInteger, "Re-read the destination file list every", c, "10", &CacheDestination);
    // A running count and not a choice of the user, yet it is a row like the others. It travels
    // with exports, and a reset to defaults puts it back to 0.
    RegField("CacheNotRefreshedCounter", &CacheNotRefreshedCounter, zqtypeInteger, "Next re-reading will happen after X runs", c, "0", &CacheDestination);
    RegField("CacheSource", &CacheSource, zqtypeBoolean, "Use Cache Database For Source", c, "No");
    // The three flag rows are bytes. A number outside 0 to 255 raises ERangeError; it is not cut
    // down to fit. Their defaults differ from one another, so they cannot be reset by one common
    // value.
    RegField("SecurityFlag", &SecurityFlag, zqtypeByte, "Process Security And Shares", c, "64");
    RegField("SecurityFlag2", &SecurityFlag2, zqtypeByte, "Process Security And Shares", c, "32");
    RegField("SharesFlag", &SharesFlag, zqtypeByte, "Process Security And Shares", c, "1");
    RegField("TargetDomain", &TargetDomain, zqtypeString, "Security: Translate SIDs between Computers/Domains", c, QString());
    // Also the switch for the whole Synthetic Backup category below, although it is registered in
    // another category. A dependency follows the address of the member, so category borders do not
    // matter to it.
    RegField("PartialFileUpdating", &PartialFileUpdating, zqtypeBoolean, "Use Partial File Updating", c, "No");
    RegField("UseRemoteMD5Service", &UseRemoteMD5Service, zqtypeBoolean, "Right Side uses Remote Service", c, "No");
    RegField("PartialFastMode", &PartialFastMode, zqtypeBoolean, "Fast Mode", c, "No");
    RegField("DontFallBackFromPartial", &DontFallBackFromPartial, zqtypeBoolean, "No full copying if service unavailable", c, "No");
    RegField("SplitResourceForks", &SplitResourceForks, zqtypeBoolean, "Alternate Data Streams: Mac OS Resource Forks on Windows Server Macintosh File Shares", c, "No");
    RegField("LeftRemoteListing", &LeftRemoteListing, zqtypeBoolean, "Left side listing usese Remote Service", c, "No");
    RegField("RightRemoteListing", &RightRemoteListing, zqtypeBoolean, "Right side listing uses Remote Service", c, "No");
    RegField("UseDifferentRemoteServicePaths", &UseDifferentRemoteServicePaths, zqtypeBoolean, "Use different folders for communication", c, "No");
    RegField("DifferentRemoteServiceFolderL", &DifferentRemoteServiceFolderL, zqtypeString, "Use different->Communication Path For Left-Hand Side", c, QString());
    RegField("DifferentRemoteServiceFolderR", &DifferentRemoteServiceFolderR, zqtypeString, "Use different->Communication Path For Right-Hand Side", c, QString());
    RegField("LocalRemoteServiceFolderL", &LocalRemoteServiceFolderL, zqtypeString, "Local Path On Server That Needs To Be Listed (Left)", c, QString());
    RegField("LocalRemoteServiceFolderR", &LocalRemoteServiceFolderR, zqtypeString, "Local Path On Server That Needs To Be Listed (Right)", c, QString());
    RegField("RedownloadServerModifiedUploads", &RedownloadServerModifiedUploads, zqtypeBoolean, "If the Destination machine Modifies …", c, "No");
    // The switch and the label text share one description; LabelTargetVolume takes Yes or No and
    // TargetVolumeLabel the name. The text row names the Boolean as its switch, so a label alone
    // does not turn the labelling on.
    RegField("LabelTargetVolume", &LabelTargetVolume, zqtypeBoolean, "Set Target Volume Label", c, "No");
    RegField("TargetVolumeLabel", &TargetVolumeLabel, zqtypeString, "Set Target Volume Label", c, QString(), &LabelTargetVolume);

    c = QStringLiteral("Special->Database");
    RegField("NameForDatabase", &NameForDatabase, zqtypeString, "Database Name To Use (Profile Name)", c, QString());
    RegField("DBLeftBasePath", &DBLeftBasePath, zqtypeString, "Database Contains Paths Relative To", c, QString());
    RegField("DBRightBasePath", &DBRightBasePath, zqtypeString, "Database Contains Paths Relative To", c, QString());
    // Keep its key distinct from the file settings about read-only files: this Boolean concerns
    // how the database is opened, not what is copied.
    RegField("DBReadOnly", &DBReadOnly, zqtypeBoolean, "Open Database Read-Only", c, "No");

    c = QStringLiteral("Synthetic Backup");
    // The default must match an enumerator letter for letter as it is spelled in the program, long
    // as it is. The next row and RemoveCheckpoints take their defaults from two further
    // enumerations.
    RegField("CPStrategy", &CPStrategy, zqtypetCPStrategies, "Use Checkpoints & Checkpoints are relative to:", c, "cpRelativeToPrevHigherOneMaxQuarter", &PartialFileUpdating);
    RegField("NewCPInterval", &NewCPInterval, zqtypetDWMQY, "Create New Checkpoint Every", c, "cWeek", &PartialFileUpdating);
    RegField("BuildAllIncrementalsAgainstCheckpoints", &BuildAllIncrementalsAgainstCheckpoints, zqtypeBoolean, "Build all differential images against the preceding checkpoint (uses more space)", c, "No", &PartialFileUpdating);
    RegField("RemoveOldIncrementals", &RemoveOldIncrementals, zqtypeBoolean, "Remove unneeded incrementals", c, "No", &PartialFileUpdating);
    RegField("RemoveIncrementalsOlderThanDays", &RemoveIncrementalsOlderThanDays, zqtypeInteger, "Remove unneeded incrementals older than", c, "90", &PartialFileUpdating);
    RegField("RemoveCheckpoints", &RemoveCheckpoints, zqtypetRemoveCheckpoints, "Keep all/Remove checkpoints dynamically/Remove unneeded", c, "rcDWMQ", &PartialFileUpdating);
    RegField("KeepOnlyXIfAllBlocksChange", &KeepOnlyXIfAllBlocksChange, zqtypeBoolean, "If all blocks in a file change, keep only the number of versions from Versioning tab sheet", c, "No", &PartialFileUpdating);

    c = QStringLiteral("Versioning");
    RegField("KeepMultipleVersions", &MultipleVersions, zqtypeBoolean, "Keep multiple versions", c, "No");
    // Older versions are counted, not the current file: with the default of 2, a file can be
    // present up to three times, once as it is now and twice as it was.
    RegField("MaxVersions", &MaxVersions, zqtypeInteger, "# of older versions to keep per file", c, "2", &MultipleVersions);
    RegField("VersioningOnlyRight", &VersioningOnlyRight, zqtypeBoolean, "Only On Right-Hand Side", c, "No", &MultipleVersions);
    // UseVersioningFolder is the Boolean and VersioningFolder the folder name, so dropping "Use"
    // from a command-line key aims at a different row. The members are UseVersionsFolder and
    // StoredVersionsFolder.
    RegField("UseVersioningFolder", &UseVersionsFolder, zqtypeBoolean, "Move into folder", c, "No", &MultipleVersions);
    RegField("VersioningFolder", &StoredVersionsFolder, zqtypeString, "Move into folder", c, "Older", &MultipleVersions);
    RegField("UseVersioningSubfolder", &OlderSubfolder, zqtypeBoolean, "As a subfolder in each folder", c, "No", &MultipleVersions);
    // Subfolder and tree are two Booleans for two layouts, with No and Yes as defaults. Someone
    // choosing the subfolder layout has to change both rows, as setting one leaves the other as it
    // was.
    RegField("UseVersioningTree", &OlderTree, zqtypeBoolean, "Recreate tree below one \"Older\" folder", c, "Yes", &MultipleVersions);
    RegField("FilenameEncoding", &StoreTimestampInFileNameR, zqtypeBoolean, "Filename Encoding", c, "No");

    c = QStringLiteral("Versioning->More");
    RegField("V4EncodedUTC", &MangleUTC, zqtypeBoolean, "V4 Used UTC/GMT (World Time)", c, "No");
    // The defaults differ by side on purpose of the table's wording: Yes leaves names undecoded,
    // so by default left-hand names are left as they are and right-hand names are decoded. Making
    // both alike would change how one side's names are read.
    RegField("DoNotDecodeLeftNames", &DoNotDemangleLeft, zqtypeBoolean, "Do Not Decode Left-Hand Filenames", c, "Yes");
    RegField("DoNotDecodeRightNames", &DoNotDemangleRight, zqtypeBoolean, "Do Not Decode Right-Hand Filenames", c, "No");
    RegField("RemoveParenthesizedVersions", &RemoveParenthesizedVersions, zqtypeBoolean, "Remove parenthesized version numbers", c, "No");
    RegField("Remove12Versioning", &Remove12Versioning, zqtypeBoolean, "Remove the versioning tags -1 and -2", c, "No");
    RegField("CleanUpVersions", &CleanUpVersions, zqtypeBoolean, "Clean up all older versions based on the specified number to keep", c, "No");

    c = QStringLiteral("Waiting & Retrying");
    // The member is just Wait. Together with TolerateDisconnections it is passed as a switch of
    // WaitMinutes, so the one waiting time serves both settings.
    RegField("WaitForAccess", &Wait, zqtypeBoolean, "Wait For File Access", c, "Yes");
    RegField("TolerateDisconnections", &TolerateDisconnections, zqtypeBoolean, "Wait And Retry If Transfer Problems", c, "Yes");
    RegField("WaitMinutes", &WaitMinutes, zqtypeInteger, "Wait Up To", c, "1", &Wait, &TolerateDisconnections);
    RegField("RetryFileList", &RetryFileList, zqtypeBoolean, "Re-run if error while: building file list", c, "Yes");
    RegField("RetryProfile", &RetryProfile, zqtypeBoolean, "Re-run if error while: running the profile", c, "No");
    // This row and the three after it name RetryFileList and RetryProfile as switches. By default
    // the first is Yes and the second No, and MaximumReruns allows one re-run after a pause of 30
    // seconds.
    RegField("InfiniteReruns", &InfiniteReruns, zqtypeBoolean, "Re-Run Until Success", c, "No", &RetryFileList, &RetryProfile);
    RegField("MaximumReruns", &MaximumReruns, zqtypeInteger, "Maximum Re-Runs", c, "1", &RetryFileList, &RetryProfile);
    RegField("RetryAfterSeconds", &RetryAfterSeconds, zqtypeInteger, "Retry after", c, "30", &RetryFileList, &RetryProfile);
    RegField("AvoidLockedFilesRerun", &AvoidLockedFilesRerun, zqtypeBoolean, "Avoid re-run due to locked files", c, "No", &RetryFileList, &RetryProfile);

    c = QStringLiteral("ZIP Packages");
    // The switch UseZIPPackages gets its own row only later, in the Zipping category. That works
    // because the address of a member is known whether or not it has been registered, but it means
    // that defaults and exports take these rows before their switch.
    RegField("UseRemoteUnzipService", &UseRemoteUnzipService, zqtypeBoolean, "Remote Unzip Service will be used", c, "No", &UseZIPPackages);
    RegField("UseProfileNameForPackage", &UseProfileNameForPackage, zqtypeBoolean, "Use Profile Name for ZIP File Name", c, "No", &UseZIPPackages);
    RegField("DontTimestampZIPs", &DontTimestampZIPs, zqtypeBoolean, "NOT Put current timestamp in ZIP file name", c, "No", &UseZIPPackages);
    RegField("ReplaceZIPPackages", &ReplaceZIPPackages, zqtypeBoolean, "Delete and replace existing ZIP files", c, "No", &UseZIPPackages);
    RegField("FilesPerPackage", &FilesPerPackage, zqtypeInteger, "Files per package (max)", c, "25000", &UseZIPPackages);
    // The default 53687091200 is 50 times 1024 cubed, too large for 32 bits, hence the 64-bit
    // type. It limits a single file that goes into a package; MaxPackageSize below limits the ZIP
    // file itself.
    RegField("MaxSizeForPackage", &MaxSizeForPackage, zqtypeInt64, "Max file size to put in package", c, "53687091200", &UseZIPPackages);

    c = QStringLiteral("Zipping");
    RegField("ZipFilesIndividually", "Zip", &CompressIndividuallyR, zqtypeBoolean, "ZIP Each File Individually", c, "No");
    RegField("UseZIPPackages", "ZipPkg", &UseZIPPackages, zqtypeBoolean, "Use ZIP Packages (many files per ZIP)", c, "No");
    RegField("ZipDirectlyToDest", "ZipDirect", &ZipDirectlyToDest, zqtypeBoolean, "Zip directly to destination", c, "No");
    RegField("UnzipAll", &UnzipAll, zqtypeBoolean, "Unzip all zip files copied to destination", c, "No");
    // The default 1099511627776 is 2 to the power of 40 and again needs the 64-bit type. Unlike
    // the package rows above, this one names no switch.
    RegField("MaxPackageSize", "PkgSiz", &MaxPackageSize, zqtypeInt64, "Limit Zip File Size To", c, "1099511627776");
    RegField("AutoUnzip", &AutoUnzip, zqtypeBoolean, "Automatic Unzipping (used by Restore Wizard)", c, "No");
    RegField("AutoDecrypt", &AutoDecrypt, zqtypeBoolean, "Automatic Decryption (used by Restore Wizard)", c, "No");
    // The level is a number and not a Yes or No, although the short key "Encr" may look like a
    // switch. The password is a row of its own with the password type, so one can be changed
    // without the other.
    RegField("EncryptionLevel", "Encr", &EncryptionLevel, zqtypeInteger, "Encrypt Files Copied Left to Right", c, "0");
    RegField("EncryptionPassword", "EncrPass", &EncryptionPassword, zqtypePasswordString, "Password Phrase", c, QString());
    RegField("DecryptRightToLeft", "Decrypt", &DecryptR2L, zqtypeBoolean, "Decrypt Files Copied Right to Left", c, "Yes");

    // Settings the windows show on pages of their own; they come last so that the rows above keep
    // their indexes and export order.
    c = QStringLiteral("Two-Way Conflicts");
    // Detection is set here, while what is done with a conflict is set by the action rows of the
    // Vestrel category. Unlike those, these rows name no switch.
    RegField("DetectDateConflicts", &DetectDateConflicts, zqtypeBoolean, "Detect files changed on both sides (date conflicts)", c, "No");
    RegField("DetectStructConflicts", &DetectStructConflicts, zqtypeBoolean, "Detect files deleted on one side and changed on the other", c, "No");
    RegField("MaxBothNewPercentage", &MaxBothNewPercentage, zqtypeInteger, "Percentage limit for files new on both sides", c, "1");
    // The three confirmations are stored apart from the actions they refer to. Setting an action
    // through its row does not touch its confirmation, and a reset to defaults sets all three back
    // to No.
    RegField("DCActionConfirmed", &DCActionConfirmed, zqtypeBoolean, "Date conflict action confirmed", c, "No");
    RegField("SCActionConfirmed", &SCActionConfirmed, zqtypeBoolean, "Deleted files action confirmed", c, "No");
    RegField("MVActionConfirmed", &MVActionConfirmed, zqtypeBoolean, "Moved files action confirmed", c, "No");

    c = QStringLiteral("More Comparison And Files");
    RegField("ExtendedAttributeComparison", &ExtendedAttributeComparison, zqtypeBoolean, "Compare extended attributes too", c, "No");
    RegField("LeftFolderSelExcludesBasePath", &LeftFolderSelExcludesBasePath, zqtypeBoolean, "Left folder selection excludes the base folder", c, "No");
    RegField("RightFolderSelExcludesBasePath", &RightFolderSelExcludesBasePath, zqtypeBoolean, "Right folder selection excludes the base folder", c, "No");
    RegField("SelectSameFoldersOnBothSides", &SelectSameFoldersOnBothSides, zqtypeBoolean, "Folder selections apply to both sides", c, "Yes");
    RegField("MoveByCopying", &MoveByCopying, zqtypeBoolean, "Move files by copying and deleting", c, "No");
    RegField("OnMovingRemoveBaseSourceFolder", &OnMovingRemoveBaseSourceFolder, zqtypeBoolean, "When moving files, remove the source base folder too", c, "No");
    RegField("MakeSourceFolder", &MakeSourceFolder, zqtypeBoolean, "Create the source base folder when missing", c, "No");
    RegField("FolderMappingMode", &FolderMappingMode, zqtypeTFolderMappingModes, "How source folders map to the destination", c, "sfmWholePath");
    RegField("AddFiles", &AddFiles, zqtypeBoolean, "Add files that exist only on the source", c, "No");
    RegField("MakeBackupFile", &MakeBackupFile, zqtypeBoolean, "Keep a backup copy of overwritten files", c, "No");
    RegField("KeepOnlyBackupFiles", &KeepOnlyBackupFiles, zqtypeBoolean, "Keep only a limited number of backup copies", c, "No");
    // The count is a plain integer beside the Boolean KeepOnlyBackupFiles, and no switch ties the
    // two together in the table. The default of 3 is therefore present even while the Boolean is
    // No.
    RegField("KeepHowManyBackupFiles", &KeepHowManyBackupFiles, zqtypeInteger, "Number of backup copies to keep", c, "3");
    RegField("FilenameEncodingEvenIfNotSynthetic", &FilenameEncodingEvenIfNotSynthetic, zqtypeBoolean, "Encode version file names outside synthetic backups", c, "No");
    RegField("PartialRemoteOneByOne", &PartialRemoteOneByOne, zqtypeBoolean, "Partial updating of remote files one by one", c, "No");
    RegField("CompleteCopyIf", &CompleteCopyIf, zqtypeBoolean, "Copy the whole file above the changed share", c, "No");
    RegField("CompleteCopyThreshold", &CompleteCopyThreshold, zqtypeInteger, "Changed share for a whole copy (percent)", c, "0");
    RegField("UseDBPaths", &UseDBPaths, zqtypeBoolean, "Database base paths are set", c, "No");
    RegField("ImageNumber", &ImageNumber, zqtypeInteger, "Image shown for the profile", c, "1");
    RegField("FileSizeUnitCode", &FileSizeUnitCode, zqtypeInteger, "Unit of file sizes shown for the profile", c, "1");

    c = QStringLiteral("More Filters");
    // An integer row, so the unit is given as its number and not by name. The allowed range
    // appears only in the description; RegField has no argument for limits.
    RegField("SizeUnit", &SizeUnit, zqtypeInteger, "Unit of the size filter (0-3)", c, "0");
    RegField("ExclusiveDateRange", &ExclusiveDateRange, zqtypeBoolean, "The date filter excludes its end points", c, "No");
    RegField("MindAttributes", &MindAttributes, zqtypeBoolean, "Filter files by attributes", c, "No");
    // The five attribute rows share the switch MindAttributes, and their members carry the prefix
    // ma. Each is its own Boolean, so several attributes can be chosen together.
    RegField("AttributesNone", &maNone, zqtypeBoolean, "Attribute filter: files without attributes", c, "No", &MindAttributes);
    RegField("AttributesHidden", &maHidden, zqtypeBoolean, "Attribute filter: hidden files", c, "No", &MindAttributes);
    RegField("AttributesArchive", &maArchive, zqtypeBoolean, "Attribute filter: archive attribute", c, "No", &MindAttributes);
    RegField("AttributesSystem", &maSystem, zqtypeBoolean, "Attribute filter: system files", c, "No", &MindAttributes);
    RegField("AttributesReadOnly", &maReadOnly, zqtypeBoolean, "Attribute filter: read-only files", c, "No", &MindAttributes);

    c = QStringLiteral("More Schedule");
    RegField("HandleMissedJobs", &HandleMissedJobs, zqtypeBoolean, "Run a job missed while the scheduler was not running", c, "Yes");
    RegField("Monthly", &Monthly, zqtypeBoolean, "The interval counts in months", c, "No");
    // The rows of the time window point into the nested TimeWindow member, each at one part of it.
    // The window thus has no composite text of its own, and each part can be exported or changed
    // alone.
    RegField("TimeWindowEnabled", &TimeWindow.Enabled, zqtypeBoolean, "Run only within a time window", c, "No");
    // The days are packed as bits into one byte, so several days are given as one sum: the bits
    // worth 1 and 4 together make "5". The default 0 has no bit set.
    RegField("TimeWindowDays", &TimeWindow.Days, zqtypeByte, "Time window: days (bits)", c, "0", &TimeWindow.Enabled);
    RegField("TimeWindowFrom", &TimeWindow.MinTime, zqtypeTime, "Time window: from", c, QString(), &TimeWindow.Enabled);
    RegField("TimeWindowTo", &TimeWindow.MaxTime, zqtypeTime, "Time window: to", c, QString(), &TimeWindow.Enabled);
    RegField("TimeWindowInterruptRunning", &TimeWindow.InterruptRunning, zqtypeBoolean, "Time window: interrupt a running profile", c, "No", &TimeWindow.Enabled);
    RegField("TimeWindowInterruptMiddleOfFile", &TimeWindow.InterruptMiddleOfFile, zqtypeBoolean, "Time window: interrupt in the middle of a file", c, "No", &TimeWindow.Enabled);
    RegField("TimeWindowIgnoreOnWeekends", &TimeWindow.IgnoreOnWeekends, zqtypeBoolean, "Time window: not on weekends", c, "No", &TimeWindow.Enabled);

    c = QStringLiteral("Web Site Source");
    RegField("HTMLParseAll", &HTMLParseAll, zqtypeBoolean, "Parse all pages", c, "Yes");
    // The limit stands beside HTMLParseAll, which is Yes by default, and the row names no switch,
    // so the number 1000 is kept and exported whatever that setting says.
    RegField("HTMLParseLimit", &HTMLParseLimit, zqtypeInteger, "Maximum number of pages to parse", c, "1000");
    RegField("HTMLHEAD", &HTMLHEAD, zqtypeBoolean, "Use HEAD requests", c, "Yes");
    RegField("HTMLPreciseData", &HTMLPreciseData, zqtypeBoolean, "Get precise sizes and times", c, "Yes");
    RegField("HTMLPreferLocalCopy", &HTMLPreferLocalCopy, zqtypeBoolean, "Prefer a local copy", c, "No");
    RegField("HTMLAssumeLocalFilesExist", &HTMLAssumeLocalFilesExist, zqtypeBoolean, "Assume that local files exist", c, "Yes");
    RegField("HTMLDownloadIndexPages", &HTMLDownloadIndexPages, zqtypeBoolean, "Download index pages", c, "Yes");
    RegField("HTMLAvoidDynamic", &HTMLAvoidDynamic, zqtypeBoolean, "Avoid dynamic pages", c, "Yes");
    // Both link rows use the same enumeration, so laIgnore is a valid text for each, but they set
    // separate members: links above the base folder and links to other domains can be treated
    // differently.
    RegField("HTMLAboveBaseFolder", &HTMLAboveBaseFolder, zqtypeTLinkAction, "Links above the base folder", c, "laIgnore");
    RegField("HTMLOtherDomains", &HTMLOtherDomains, zqtypeTLinkAction, "Links to other domains", c, "laIgnore");
}
