// The 28 tab sheets of the profile settings dialog: every control that carries a setting, with its
// caption and initial text.
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/profile_sheets_builder.h"

#include "ui/base_form.h"

using jobpages::newGroup;
using jobpages::TSheetBuilder;

namespace {

// Makes a link label on the builder's page, names it and hands it to the builder, whose add
// returns it for the caller to keep in a member. The click handler is not set here: the callers
// assign OnClick themselves once their sheet is built. Name goes through QLatin1String, so it has
// to be plain Latin-1 text.
THotLinkLabel* newLink(TSheetBuilder& B, const char* Name, const QString& Caption) {
    auto* l = new THotLinkLabel(B.Page());
    l->setObjectName(QLatin1String(Name));
    l->setText(Caption);
    l->Hover = false;
    return B.add(l);
}

}  // namespace

// Builds the four scheduling sheets. Each sheet has a block of its own, so its builder ends before
// the next one starts and the name b can be used again. The page pointers must already be set,
// since a builder takes one at construction. Meant to run once: another call would create new
// controls and point the members at them, leaving the first set on the pages.
void TFJob::buildScheduleSheets() {
    {
        TSheetBuilder b(tsSchedule);
        cbScheduled = b.check("cbScheduled", QStringLiteral("Schedule This Profile"));
        b.beginRow();
        // Of the four run modes on this sheet only this one is created checked. Exactly one of
        // them should pass true, because the modes exclude each other.
        rbRunEveryDay = b.radio("rbRunEveryDay", QStringLiteral("Run Every Day (Or Specified Weekdays) At"), true);
        pickTime2 = b.time("pickTime2");
        b.endRow();
        b.beginRow();
        rbRunEvery = b.radio("rbRunEvery", QStringLiteral("Run Every "));
        // The interval is split over four edits whose texts belong together: 1 day, 0 hours, 0
        // minutes and 0 seconds make 86400 seconds. Changing one preset changes the total, so 12
        // in the hours edit as well would make it a day and a half.
        edDays = b.edit("edDays", QStringLiteral("1"), 0, 40);
        b.label(nullptr, QStringLiteral("days"));
        edHours = b.edit("edHours", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("hours"));
        edMinutes = b.edit("edMinutes", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("minutes"));
        edSecs = b.edit("edSecs", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("seconds"));
        b.endRow();
        rbMonthly = b.radio("rbMonthly", QStringLiteral("Repeat Monthly"));
        rbOnlyOnce = b.radio("rbOnlyOnce", QStringLiteral("Run Only Once"));
        b.beginRow();
        // The next run's date and time are two separate controls, so code that reads or sets this
        // moment has to handle both halves.
        cbSpecifyNextRun = b.check("cbSpecifyNextRun", QStringLiteral("Specify Next Run:"));
        pickDate = b.date("pickDate");
        pickTime = b.time("pickTime");
        b.endRow();
        cbIdleIntervals = b.check("cbIdleIntervals", QStringLiteral("Interval specifies the idle time between runs"));
        b.finish();
    }
    {
        TSheetBuilder b(tsScheduleMore);
        cbRunUponStartup = b.check("cbRunUponStartup", QStringLiteral("Run Upon Desktop Log-In"));
        cbRunUponShutdown = b.check("cbRunUponShutdown", QStringLiteral("Run Upon Logout and Shutdown"));
        b.beginRow();
        cbRandomDelay = b.check("cbRandomDelay", QStringLiteral("Add a Random Delay Up To"));
        edRandomDelay = b.edit("edRandomDelay", QStringLiteral("0"), 0, 50);
        b.label(nullptr, QStringLiteral("mins."));
        b.endRow();
        cbHandleMissedJobs =
            b.check("cbHandleMissedJobs", QStringLiteral("Run Missed Daily Jobs Immediately When Scheduler Starts"));
        lbAdditionalTimes = b.label("lbAdditionalTimes", QStringLiteral("Run Also On These Times Of Day:"));
        b.beginRow();
        // These four are made with new, so the page goes to the constructor by hand and has to be
        // the same page b was opened on. The add call then takes the finished control into the
        // open row and returns the pointer for the member.
        dtAdditional1 = b.add(new TCheckedTimeEdit(QStringLiteral("dtAdditional1"), tsScheduleMore));
        dtAdditional2 = b.add(new TCheckedTimeEdit(QStringLiteral("dtAdditional2"), tsScheduleMore));
        dtAdditional3 = b.add(new TCheckedTimeEdit(QStringLiteral("dtAdditional3"), tsScheduleMore));
        dtAdditional4 = b.add(new TCheckedTimeEdit(QStringLiteral("dtAdditional4"), tsScheduleMore));
        b.endRow();
        b.finish();
    }
    {
        TSheetBuilder b(tsWeekdaysAndTimeWindow);
        // The group box is created and added first because the nested builder below needs it as
        // its page. Inside the inner block, controls go into the box through g; the calls on b
        // after it continue on the sheet itself.
        gbWeekdays = b.add(newGroup(tsWeekdaysAndTimeWindow, "gbWeekdays",
                                    QStringLiteral(" Profile Can Run On These Weekdays ")));
        {
            TSheetBuilder g(gbWeekdays);
            g.beginRow();
            // All seven days start ticked, so the initial state rules out no weekday. The two rows
            // split the week into Monday to Thursday and Friday to Sunday.
            cbMonday = g.check("cbMonday", QStringLiteral("Monday"), true);
            cbTuesday = g.check("cbTuesday", QStringLiteral("Tuesday"), true);
            cbWednesday = g.check("cbWednesday", QStringLiteral("Wednesday"), true);
            cbThursday = g.check("cbThursday", QStringLiteral("Thursday"), true);
            g.endRow();
            g.beginRow();
            cbFriday = g.check("cbFriday", QStringLiteral("Friday"), true);
            cbSaturday = g.check("cbSaturday", QStringLiteral("Saturday"), true);
            cbSunday = g.check("cbSunday", QStringLiteral("Sunday"), true);
            g.endRow();
        }
        b.beginRow();
        cbTimeWindow = b.check("cbTimeWindow", QStringLiteral("Run Only Between"));
        // In a Qt time format HH is the hour from 00 to 23 and mm the minute, so five past nine in
        // the evening reads 21:05, without seconds. Both ends of the window pass the same format;
        // the time fields on the other sheets pass none.
        dtMinTime = b.time("dtMinTime", QStringLiteral("HH:mm"));
        b.label(nullptr, QStringLiteral("and"));
        dtMaxTime = b.time("dtMaxTime", QStringLiteral("HH:mm"));
        b.endRow();
        // This box and the two below it refine the time window. They start clear, as cbTimeWindow
        // does, and are separate controls with a state of their own.
        cbIgnoreTimeWindowOnWeekends = b.check("cbIgnoreTimeWindowOnWeekends",
                                               QStringLiteral("Ignore this limitation on Saturdays and Sundays"));
        cbStopRunningProfiles =
            b.check("cbStopRunningProfiles", QStringLiteral("Interrupt Running Profiles At End Of Time Window"));
        cbInterruptMiddleOfFile = b.check("cbInterruptMiddleOfFile", QStringLiteral("Interrupt In Middle Of File"));
        b.finish();
    }
    {
        TSheetBuilder b(tsMonitoring);
        b.beginRow();
        cbMonitorChanges = b.check("cbMonitorChanges", QStringLiteral("Real Time Synchronization..."));
        btRealTime = b.button("btRealTime", QStringLiteral("Real Time Settings..."));
        b.endRow();
        cbCheckNetwork = b.check("cbCheckNetwork",
                                 QStringLiteral("Run profile as soon as the drives or volumes involved become available"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Delay between access attempts:"));
        // Minutes and seconds together form one delay: the presets 0 and 20 give 20 seconds. The
        // unit stands only in the label after each edit, so an edit has to be moved together with
        // its label.
        edMins3 = b.edit("edMins3", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("minutes"));
        edSecs3 = b.edit("edSecs3", QStringLiteral("20"), 0, 40);
        b.label(nullptr, QStringLiteral("seconds"));
        b.endRow();
        b.beginRow();
        // Here too, two edits form one value, but in hours and minutes, not minutes and seconds. 1
        // and 30 would mean 90 minutes here and 90 seconds in the row above.
        cbUseMinimumPause = b.check("cbUseMinimumPause", QStringLiteral("Minimum pause between actions:"));
        edPauseHours = b.edit("edPauseHours", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("hours"));
        edPauseMinutes = b.edit("edPauseMinutes", QStringLiteral("0"), 0, 40);
        b.label(nullptr, QStringLiteral("minutes"));
        b.endRow();
        b.finish();
    }
}

// Builds the four filter sheets. The first two follow one pattern: caption and link share a row,
// an editable combo comes below, then the caption gets the combo as its buddy, a hint in a small
// font follows, and the link receives its click handler last. A change to the layout of one
// normally belongs in the other as well.
void TFJob::buildFilterSheets() {
    {
        TSheetBuilder b(tsInclusions);
        b.beginRow();
        Label2 = b.label("Label2", QStringLiteral("Filename &Mask(s) - Inclusions"));
        hllExpand = newLink(b, "hllExpand", QStringLiteral("Expand"));
        b.endRow();
        // The last argument makes the combo editable, and the next line relies on it: QComboBox
        // ignores setEditText when it has no line edit. The entry list is empty, so "(all)" is
        // only text in the edit and no entry is selected.
        cbFileMasks = b.combo("cbFileMasks", {}, true);
        cbFileMasks->setEditText(QStringLiteral("(all)"));
        // The caption's "&M" is the field's mnemonic, not a character to show.
        Label2->setBuddy(cbFileMasks);
        Label11 = b.label("Label11", QStringLiteral("Separate several masks with semicolons, for example *.doc;*.xls"));
        ApplySmallFontName(Label11);
        cbFolderMasks = b.check("cbFolderMasks", QStringLiteral("Specify Folder Masks..."));
        cbRestrictions = b.check("cbRestrictions", QStringLiteral("Restrictions..."));
        cbCopyBackupFiles = b.check("cbCopyBackupFiles", QStringLiteral("Include backup files (*.$?$.*)"));
        b.finish();
        // The handler is a callable stored in the label, not a Qt connection, so Qt does not drop
        // it when the dialog goes away. It captures the raw this pointer, and the label must
        // therefore not outlive the dialog.
        hllExpand->OnClick = [this] { hllExpandClick(); };
    }
    {
        TSheetBuilder b(tsExclusions);
        b.beginRow();
        Label4 = b.label("Label4", QStringLiteral("&Exclusions (Files and Folders)"));
        hllExpandExclusions = newLink(b, "hllExpandExclusions", QStringLiteral("Expand"));
        b.endRow();
        cbExcludeMasks = b.combo("cbExcludeMasks", {}, true);
        // Again plain text in an editable combo without entries, but with the opposite sense:
        // "(all)" on the inclusions sheet lets everything in, while "(none)" here leaves nothing
        // out.
        cbExcludeMasks->setEditText(QStringLiteral("(none)"));
        // Both widgets must exist at this point. The label is created before its field so that it
        // comes first on the sheet, which is why the buddy can only be set afterwards. Once set,
        // Alt+E moves the focus into the exclusions combo.
        Label4->setBuddy(cbExcludeMasks);
        Label12 = b.label("Label12", QStringLiteral("Folders end with a slash, for example Temp/ (a backslash, Temp\\, works too)"));
        ApplySmallFontName(Label12);
        b.beginRow();
        rbMasksDontCopy = b.radio("rbMasksDontCopy", QStringLiteral("Don't Copy"), true);
        rbMasksIgnoreTotally = b.radio("rbMasksIgnoreTotally", QStringLiteral("Ignore Totally"));
        b.endRow();
        b.finish();
        hllExpandExclusions->OnClick = [this] { hllExpandExclusionsClick(); };
    }
    {
        TSheetBuilder b(tsGeneralFilters);
        // Hidden folders, hidden files and symbolic links start ticked, while both archive mark
        // boxes start clear, so the initial state leaves out nothing for being hidden or for
        // lacking a mark. The two archive boxes are separate: one selects files by the mark, the
        // other clears it.
        cbHiddenFolders = b.check("cbHiddenFolders", QStringLiteral("Search Hidden Folders"), true);
        cbHiddenFiles = b.check("cbHiddenFiles", QStringLiteral("Process Hidden Files"), true);
        cbNeedArchiveFlags = b.check("cbNeedArchiveFlags", QStringLiteral("Copy Only Files With The Stored Archive Mark"));
        cbClearArchiveFlags = b.check("cbClearArchiveFlags", QStringLiteral("Clear The Stored Archive Marks"));
        cbFollowJunctionPoints = b.check("cbFollowJunctionPoints", QStringLiteral("Include Symbolic Links (Copied as Links)"), true);
        b.finish();
    }
    {
        TSheetBuilder b(tsAgeAndSize);
        b.beginRow();
        cbFilterSizes = b.check("cbFilterSizes", QStringLiteral("File Sizes Must Be Within"));
        b.label(nullptr, QStringLiteral("min."));
        edMinSize = b.edit("edMinSize", QStringLiteral("0"), 0, 70);
        b.label(nullptr, QStringLiteral("max."));
        // The suffix counts in powers of 1024, the way SizeToEditText writes it: 64G is 64 *
        // 1073741824 = 68719476736 bytes. That function turns the number back into the same text,
        // because 1T does not divide it exactly and 1G does.
        edMaxSize = b.edit("edMaxSize", QStringLiteral("64G"), 0, 70);
        b.label(nullptr, QStringLiteral("Bytes"));
        b.endRow();
        b.beginRow();
        cbFilterTimestamps = b.check("cbFilterTimestamps", QStringLiteral("File Dates Must Be Within"));
        b.label(nullptr, QStringLiteral("min."));
        dtMinDate = b.date("dtMinDate");
        b.label(nullptr, QStringLiteral("max."));
        dtMaxDate = b.date("dtMaxDate");
        b.endRow();
        b.beginRow();
        // In a check box's own caption the ampersand needs no buddy: Alt+F acts on the box itself.
        cbDateiDatum = b.check("cbDateiDatum", QStringLiteral("&File Age:"));
        comboDateiDatum = b.combo("comboDateiDatum", {QStringLiteral("less than"), QStringLiteral("over")});
        // Index 0 is "less than", so with the presets beside it the row reads as a file age of
        // less than 14 days, 0 hours and 0 minutes. The index is a position in the list above and
        // would mean something else if an entry were put in front.
        comboDateiDatum->setCurrentIndex(0);
        edDateiTage = b.edit("edDateiTage", QStringLiteral("14"), 0, 50);
        // An up-down is tied to the edit passed to it, so that edit has to be created first. The
        // limits in this row are 0 to 9999 days, 0 to 24 hours and 0 to 59 minutes. Since the
        // hours go up to 24, one full day can be entered as 1 day or as 24 hours.
        UpDown1 = b.updown("UpDown1", edDateiTage, 0, 9999);
        b.label(nullptr, QStringLiteral("Days"));
        edDateiStunden = b.edit("edDateiStunden", QStringLiteral("0"), 0, 40);
        UpDown2 = b.updown("UpDown2", edDateiStunden, 0, 24);
        b.label(nullptr, QStringLiteral("Hours"));
        edDateiMinuten = b.edit("edDateiMinuten", QStringLiteral("0"), 0, 40);
        UpDown3 = b.updown("UpDown3", edDateiMinuten, 0, 59);
        b.label(nullptr, QStringLiteral("Minutes"));
        b.endRow();
        // Gives the up-down the same 14 that edDateiTage received as text. The number stands in
        // two places, so a new preset has to be changed in both. Hours and minutes start at 0, the
        // lower limit of their up-downs, and get no such call.
        UpDown1->SetPosition(14);
        cbTimeFilterFolders = b.check("cbTimeFilterFolders", QStringLiteral("Use Timestamp Filters For Folders Too"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Filter By:"));
        // The two radios are alternatives for the timestamp the filters go by, with modification
        // time preset. They are the only radios on this sheet, so they need no group box to keep
        // them apart from others.
        rbLastMod = b.radio("rbLastMod", QStringLiteral("Last Modification"), true);
        rbCreation = b.radio("rbCreation", QStringLiteral("Creation"));
        b.endRow();
        b.beginRow();
        cbTargetDate = b.check("cbTargetDate", QStringLiteral("Target Date For Restore:"));
        dtTargetDate = b.date("dtTargetDate");
        dtTargetTime = b.time("dtTargetTime");
        b.endRow();
        b.finish();
    }
}

// Builds the six sheets on folders, files, deletion, copying details, file access and retries. It
// only creates controls and sets their initial state, and connects no signals. Two of the sheets
// nest a group box with a builder of its own; the sheet's builder is the one that is finished at
// the end.
void TFJob::buildFileSheets() {
    {
        TSheetBuilder b(tsFolders);
        cbMorePaths = b.check("cbMorePaths", QStringLiteral("Use Intermediate Copying Location..."));
        cbCreateNewFolderEachDay =
            b.check("cbCreateNewFolderEachDay", QStringLiteral("On the Right Side, Create a New Folder Each Time"));
        // Starts ticked while the box above, which asks for a new folder each time, starts clear.
        // Switching that one on therefore brings the time of day along unless this box is cleared
        // too.
        cbIncludeTimeInCreatedFolderNames = b.check("cbIncludeTimeInCreatedFolderNames",
                                                    QStringLiteral("Include Time Of Day In Created Folder Names"), true);
        cbFlatRightSide = b.check("cbFlatRightSide", QStringLiteral("Flat Right Side (no folders)"));
        // Goes with the flat layout above: without folders, files of the same name meet in one
        // place. For example a/x.txt and b/x.txt both end up as x.txt, and this box is about which
        // of them is taken.
        cbFlatRightCopyLatest = b.check("cbFlatRightCopyLatest",
                                        QStringLiteral("Copy latest file if several files with the same name exist"));
        cbRemoveEmptyFolders = b.check("cbRemoveEmptyFolders", QStringLiteral("Remove Folders That Were Emptied"), true);
        cbEmptyFolders = b.check("cbEmptyFolders", QStringLiteral("Create Empty Folders"), true);
        b.finish();
    }
    {
        TSheetBuilder b(tsFiles);
        b.beginRow();
        cbDetectMoved =
            b.check("cbDetectMoved", QStringLiteral("Detect Moved Files and Renamed Folders - Adjust On:"));
        // Despite their prefix, cbAdjustOnLeft and cbAdjustOnRight are radio buttons and form one
        // choice with rbAdjustAuto. The right side is preset. To change the choice in code, check
        // the wanted radio: Qt does not let the checked button of an exclusive set be cleared
        // directly.
        cbAdjustOnLeft = b.radio("cbAdjustOnLeft", QStringLiteral("Left"));
        cbAdjustOnRight = b.radio("cbAdjustOnRight", QStringLiteral("Right"), true);
        rbAdjustAuto = b.radio("rbAdjustAuto", QStringLiteral("Automatic"));
        b.endRow();
        cbRenamedFiles =
            b.check("cbRenamedFiles", QStringLiteral("Detect Renamed Files (based on timestamp and file size)"), true);
        cbDontScanDest = b.check(
            "cbDontScanDest",
            QStringLiteral("Do not scan destination - copy all files regardless of their existence at destination"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Number of files to copy in parallel:"));
        // The preset 1 means one file at a time, so copying in parallel takes a deliberate change
        // here.
        edMaxParallelCopiers = b.edit("edMaxParallelCopiers", QStringLiteral("1"), 0, 40);
        b.endRow();
        cbVerifyAfterCopy =
            b.check("cbVerifyAfterCopy", QStringLiteral("Verify copied files (can double execution time)"));
        cbRetryOnFailedVerification =
            b.check("cbRetryOnFailedVerification", QStringLiteral("Re-copy once if verification fails"));
        cbAutoResume = b.check(
            "cbAutoResume",
            QStringLiteral("Automatically resume (copy with temporary filenames, keep incomplete files when stopped)"));
        cbBypassOSFileBuffering = b.check("cbBypassOSFileBuffering", QStringLiteral("Bypass the System's File Cache (O_DIRECT)"));
        b.finish();
    }
    {
        TSheetBuilder b(tsDeletedFiles);
        // The group box covers two separate cases, files that are overwritten and files that are
        // deleted. Both boxes in it start clear, so the initial state asks for the trash in
        // neither case.
        gbRecycle = b.add(newGroup(tsDeletedFiles, "gbRecycle", QStringLiteral(" Move Into the Trash ")));
        {
            TSheetBuilder g(gbRecycle);
            g.beginRow();
            cbRecycleOverwrittenFiles = g.check("cbRecycleOverwrittenFiles", QStringLiteral("Overwritten Files"));
            cbRecycleDeletedFiles = g.check("cbRecycleDeletedFiles", QStringLiteral("Deleted Files"));
            g.endRow();
        }
        b.beginRow();
        cbMoveDeletedInto = b.check("cbMoveDeletedInto", QStringLiteral("Move Deleted Files Into A Specified Folder..."));
        btEditFoldersForDeletedFiles = b.button("btEditFoldersForDeletedFiles", QStringLiteral("Edit Paths..."));
        b.endRow();
        // This box and the double check below pass true and start ticked, while cbDontDeleteFiles
        // starts clear. The flag is the last argument of each call and easy to miss behind the
        // long captions.
        cbDeleteOlderVersionsPermanently = b.check(
            "cbDeleteOlderVersionsPermanently",
            QStringLiteral("Delete Older Versions Permanently (When Doing Versioning Via Filename Encoding)"), true);
        cbDoubleCheckDeletions = b.check(
            "cbDoubleCheckDeletions",
            QStringLiteral("Double-Check the Non-Existence of Files Before Deleting them on the Other Side"), true);
        cbDontDeleteFiles = b.check("cbDontDeleteFiles", QStringLiteral("Never Delete Any Files (Only Folders)"));
        b.finish();
    }
    {
        TSheetBuilder b(tsMoreFiles);
        cbAlwaysAppend = b.check(
            "cbAlwaysAppend",
            QStringLiteral("Always Append Smaller Destination Files (Use Only For Logs Being Continuously Appended)"));
        cbLargerMeansNewer =
            b.check("cbLargerMeansNewer", QStringLiteral("Always Consider Larger Files Newer (Ignore Timestamp)"));
        b.beginRow();
        // The second box continues the sentence of the first ("Check Destination File ... And
        // Compare File Details"), so the two have to stay in one row and in this order to make
        // sense.
        cbCheckExistenceDuringCopying = b.check("cbCheckExistenceDuringCopying",
                                                QStringLiteral("Check Destination File (Again) During Copying Phase"));
        cbCompareAgainDuringCopying =
            b.check("cbCompareAgainDuringCopying", QStringLiteral("And Compare File Details (Again)"));
        b.endRow();
        b.beginRow();
        cbSpeedLimit = b.check("cbSpeedLimit", QStringLiteral("Speed Limit:"));
        // This number is in the unit of the label behind it, MegaBytes/sec, and is written without
        // a suffix, unlike the size edits with texts such as 64G. The limit itself starts switched
        // off.
        edSpeedLimit = b.edit("edSpeedLimit", QStringLiteral("1"), 0, 60);
        b.label(nullptr, QStringLiteral("MegaBytes/sec"));
        b.endRow();
        cbIgnoreGlobalLimits = b.check("cbIgnoreGlobalLimits", QStringLiteral("Ignore Global and Group Speed Limits"));
        cbWindowsAPI = b.check("cbWindowsAPI", QStringLiteral("Use the System's Copy Routine"));
        cbPreserveLastAccess =
            b.check("cbPreserveLastAccess", QStringLiteral("Preserve Last Access Timestamp On Source"));
        cbDontMirrorTimestamps =
            b.check("cbDontMirrorTimestamps", QStringLiteral("Copied files receive current system time"));
        b.beginRow();
        // Box, edit and label read as one sentence, "Copy only 100 files per run", which is why
        // the order inside the row matters.
        cbCopyOnly = b.check("cbCopyOnly", QStringLiteral("Copy only"));
        edCopyOnly = b.edit("edCopyOnly", QStringLiteral("100"), 0, 60);
        b.label(nullptr, QStringLiteral("files per run"));
        b.endRow();
        // These two boxes complement each other: one rules out replacing files, the other rules
        // out adding them. With both ticked, neither new nor changed files are left to copy.
        cbDontReplaceFiles = b.check("cbDontReplaceFiles", QStringLiteral("Never Replace Any Files"));
        cbDontAddFiles = b.check("cbDontAddFiles", QStringLiteral("Don't Add Any Files"));
        b.finish();
    }
    {
        TSheetBuilder b(tsFileAccess);
        // The constructor takes the name, the title, the entries and the parent page, and add then
        // puts the group on the sheet. The choice is set by position in this list, so the order of
        // the entries is part of its meaning. Put new entries at the end, or adapt the places that
        // use an index.
        rgVolumeShadowing = b.add(new TItemRadioGroup(
            QStringLiteral("rgVolumeShadowing"), QStringLiteral(" Snapshots (btrfs or LVM) "),
            {QStringLiteral("Do Not Use"), QStringLiteral("Use To Copy Files In Use"), QStringLiteral("Use For All Files"),
             QStringLiteral("Use For All, Create Snapshot Before Building File List")},
            tsFileAccess));
        // Counted from 0, index 1 is "Use To Copy Files In Use".
        rgVolumeShadowing->SetItemIndex(1);
        cbAdvancedVSSSettings = b.check("cbAdvancedVSSSettings", QStringLiteral("Advanced Snapshot Settings..."));
        cbDatabase = b.check("cbDatabase", QStringLiteral("Database-Safe Copying: Enforce Exclusive Access"));
        cbCheckDestWriteable = b.check("cbCheckDestWriteable",
                                       QStringLiteral("Prior to copying, verify that all files can be copied by opening them"));
        cbTakeOwnershipAllowed = b.check(
            "cbTakeOwnershipAllowed",
            QStringLiteral("Take Ownership Temporarily (as root) If Needed To Replace (Update) Files"));
        b.finish();
    }
    {
        TSheetBuilder b(tsWaitAndRetry);
        cbWait = b.check("cbWait", QStringLiteral("Wait For File Access"));
        cbTolerateDisconnections =
            b.check("cbTolerateDisconnections", QStringLiteral("Wait And Retry If Transfer Or Reading Problems"));
        b.beginRow();
        b.label(nullptr, QStringLiteral(" Wait Up To: "));
        edWaitMins = b.edit("edWaitMins", QStringLiteral("10"), 0, 50);
        b.label(nullptr, QStringLiteral("mins."));
        b.endRow();
        // The title is the start of a sentence that the check boxes finish: "Re-run profile if an
        // error occurs while building file list". Their captions start in lower case for that
        // reason and make no sense outside this box.
        gbRerun = b.add(newGroup(tsWaitAndRetry, "gbRerun", QStringLiteral(" Re-run profile if an error occurs while")));
        {
            TSheetBuilder g(gbRerun);
            g.beginRow();
            cbRetryFileList = g.check("cbRetryFileList", QStringLiteral("building file list"));
            cbRetryProfile = g.check("cbRetryProfile", QStringLiteral("running the profile"));
            g.endRow();
            g.beginRow();
            g.label(nullptr, QStringLiteral("Retry after:"));
            // This wait is in seconds, while edWaitMins further up on the same sheet is in
            // minutes: 30 here is half a minute, 10 there is 600 seconds.
            edRetryAfterSeconds = g.edit("edRetryAfterSeconds", QStringLiteral("30"), 0, 50);
            g.label(nullptr, QStringLiteral("seconds."));
            g.endRow();
            g.beginRow();
            // Three alternatives, with a single re-run preset. The 5 in edMaxRetries belongs to
            // the third radio at the end of the row and says nothing about the other two.
            rbRetryOnce = g.radio("rbRetryOnce", QStringLiteral("Re-Run Once"), true);
            rbInfiniteRetries = g.radio("rbInfiniteRetries", QStringLiteral("Re-Run Until Success"));
            rbMaxRetries = g.radio("rbMaxRetries", QStringLiteral("Maximum Re-Runs:"));
            edMaxRetries = g.edit("edMaxRetries", QStringLiteral("5"), 0, 60);
            g.endRow();
        }
        cbAvoidLockedFilesRerun = b.check("cbAvoidLockedFilesRerun", QStringLiteral("Avoid re-run due to files in use"));
        b.finish();
    }
}

// Builds the five sheets for special transfer options, the database, the job and the comparison
// rules. Two controls also get a signal connected, the database name edit and the statistics
// button, in both cases after the sheet is finished and the control exists.
void TFJob::buildSpecialSheets() {
    {
        TSheetBuilder b(tsSpecial);
        cbPartialFileUpdating = b.check("cbPartialFileUpdating", QStringLiteral("Use Partial File Updating"));
        cbUseRemoteMD5Service = b.check("cbUseRemoteMD5Service", QStringLiteral("Right side uses Remote Service"));
        // A Qt check box does not wrap its caption by itself, so the line break is written into
        // the text. A longer wording needs its own breaks, or it widens the whole sheet.
        cbPartialFastMode = b.check(
            "cbPartialFastMode",
            QStringLiteral("Fast Mode (process target directly - no\r\ntemp file. Left To Right is always fast.)"));
        cbDontFallBackFromPartial =
            b.check("cbDontFallBackFromPartial", QStringLiteral("No full copying if service unavailable"));
        cbPartialRemoteOneByOne = b.check("cbPartialRemoteOneByOne", QStringLiteral("Request only one file at a time"));
        cbSecurityAndShares = b.check("cbSecurityAndShares", QStringLiteral("Owners, Permissions, ACLs And Shares..."));
        cbAlternateDataStreams = b.check("cbAlternateDataStreams", QStringLiteral("Extended Attributes..."));
        cbCacheDestination = b.check("cbCacheDestination", QStringLiteral("Cache Destination File List..."));
        cbCacheSource = b.check("cbCacheSource", QStringLiteral("Use Cache Database For Source"));
        // The adjacent literals join into one caption, and its two breaks give three lines. Where
        // a literal ends in the source has nothing to do with where a line ends on the sheet.
        cbRedownloadServerModifiedUploads = b.check(
            "cbRedownloadServerModifiedUploads",
            QStringLiteral("If the Destination Machine Modifies Received\r\nFiles, Changing Their Sizes Upon "
                           "Reception,\r\nThen Copy Such Updated Files Back"));
        cbLeftRemoteListing = b.check("cbLeftRemoteListing", QStringLiteral("Left side listing uses Remote Service"));
        cbRightRemoteListing =
            b.check("cbRightRemoteListing", QStringLiteral("Right side listing uses Remote Service"));
        cbDifferentRemoteServiceFolder =
            b.check("cbDifferentRemoteServiceFolder", QStringLiteral("Use different folders for communication..."));
        b.beginRow();
        // The label gets a name string, but its pointer is not kept because nothing here needs it
        // again. Labels created with nullptr do not even pass a name.
        b.label("lbTargetVolumeLabel", QStringLiteral("Set Target Volume Label:"));
        edTargetVolumeLabel = b.edit("edTargetVolumeLabel");
        b.endRow();
        b.finish();
    }
    {
        TSheetBuilder b(tsDatabase);
        b.label("lbDatabaseName", QStringLiteral("Database Name To Use (Profile Name):"));
        edDatabaseName = b.edit("edDatabaseName");
        cbDBReadOnly = b.check("cbDBReadOnly", QStringLiteral("Open Database Read-Only"));
        b.label("lbDBBasePaths", QStringLiteral("Database Contains Paths Relative To:"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Left:"));
        edDBLeftBasePath = b.edit("edDBLeftBasePath");
        b.endRow();
        b.beginRow();
        b.label(nullptr, QStringLiteral("Right:"));
        edDBRightBasePath = b.edit("edDBRightBasePath");
        b.endRow();
        b.finish();
        // QLineEdit emits textChanged for text set by code as well as for typing, so a later
        // setText on this edit also runs the handler. Connecting after the edit is created keeps
        // its initial text from doing so. The handler is named after the profile name, but it is
        // this edit that triggers it here.
        connect(edDatabaseName, &QLineEdit::textChanged, this, [this] { edProfileNameChange(); });
    }
    {
        TSheetBuilder b(tsJob);
        b.beginRow();
        b.label(nullptr, QStringLiteral("For This Profile, Use Unattended Mode:"));
        // Unattended mode starts ticked for scheduled runs and clear for "Always", so by these
        // captions a run started by hand begins as an attended one.
        cbUA_WhenScheduled = b.check("cbUA_WhenScheduled", QStringLiteral("When Running Scheduled"), true);
        cbUnattended = b.check("cbUnattended", QStringLiteral("Always"));
        b.endRow();
        cbRunAsUser = b.check("cbRunAsUser", QStringLiteral("Run As User..."));
        cbNetworkConnections = b.check("cbNetworkConnections", QStringLiteral("Network Connections..."));
        cbExecute = b.check("cbExecute", QStringLiteral("Execute command or script before / after..."));
        cbOverrideEmail = b.check("cbOverrideEmail", QStringLiteral("Override Email Settings..."));
        // The ampersand makes Alt+V the shortcut of this box; no other caption on this sheet has
        // one, so there is no clash.
        cbVolumeLabel = b.check("cbVolumeLabel", QStringLiteral("Right side must have this &volume label"));
        cbUseCheckboxesInPreview = b.check("cbUseCheckboxesInPreview", QStringLiteral("Show Checkboxes In Preview"));
        // Despite its prefix this is a group with three entries, not a single check box, so it has
        // no one checked state to read. The entries keep scheduled, manual unattended and manual
        // attended runs apart, and none of them is preset here.
        cbShutdown = b.add(new TCheckGroup(QStringLiteral("cbShutdown"), QStringLiteral(" Shutdown after this job: "),
                                           {QStringLiteral("When Run Via Scheduler"),
                                            QStringLiteral("When Run Manually (Unattended)"),
                                            QStringLiteral("When Run Manually (Attended)")},
                                           tsJob));
        cbCheckFreeSpace = b.check("cbCheckFreeSpace", QStringLiteral("Check Free Space Before Copying"));
        cbExternalCopying = b.check("cbExternalCopying", QStringLiteral("Use external copying tool..."));
        b.finish();
    }
    {
        TSheetBuilder b(tsComparison);
        gbSizeIdentical = b.add(newGroup(tsComparison, "gbSizeIdentical", QStringLiteral(" When Size Is Identical ")));
        {
            TSheetBuilder g(gbSizeIdentical);
            g.beginRow();
            cbIgnore2Secs = g.check("cbIgnore2Secs", QStringLiteral("Ignore Small Time Differences"), true);
            g.label(nullptr, QStringLiteral("max."));
            edMaxSeconds = g.edit("edMaxSeconds", QStringLiteral("2"), 4, 50);
            // The range starts at 1, so the up-down offers no tolerance of zero; wanting none is
            // expressed by clearing cbIgnore2Secs. The hours below are handled in the same way,
            // with cbIgnore1Hour as their switch.
            udMaxSeconds = g.updown("udMaxSeconds", edMaxSeconds, 1, 9999);
            g.label(nullptr, QStringLiteral("seconds"));
            g.endRow();
            g.beginRow();
            cbIgnore1Hour = g.check("cbIgnore1Hour", QStringLiteral("Ignore Exact Hour Time Differences"), true);
            g.label(nullptr, QStringLiteral("max."));
            edMaxHours = g.edit("edMaxHours", QStringLiteral("1"), 4, 50);
            udExactHour = g.updown("udExactHour", edMaxHours, 1, 9999);
            g.label(nullptr, QStringLiteral("hours"));
            g.endRow();
            cbIgnoreTimestamp = g.check("cbIgnoreTimestamp", QStringLiteral("Ignore Timestamp Altogether"));
            cbIgnoreSeconds = g.check("cbIgnoreSeconds", QStringLiteral("Ignore Seconds"));
        }
        // These calls stand outside the group's block, which works because the up-downs are
        // members and not locals of it. They repeat the texts "2" and "1" given to the edits, so
        // each pair has to be changed together.
        udMaxSeconds->SetPosition(2);
        udExactHour->SetPosition(1);
        rgWhenSizeIsDifferentDo = b.add(new TItemRadioGroup(
            QStringLiteral("rgWhenSizeIsDifferentDo"), QStringLiteral(" When Size Is Different"),
            {QStringLiteral("Ask"), QStringLiteral("Copy Left To Right"), QStringLiteral("Copy Right To Left"),
             QStringLiteral("Copy Larger File")},
            tsComparison));
        // Index 0 is "Ask", so no copying direction is decided in advance for files whose sizes
        // differ.
        rgWhenSizeIsDifferentDo->SetItemIndex(0);
        b.finish();
    }
    {
        TSheetBuilder b(tsComparisonMore);
        cbAlwaysCopy = b.check("cbAlwaysCopy", QStringLiteral("Always copy the files, even if timestamp unchanged"));
        cbBinaryComparison = b.check(
            "cbBinaryComparison", QStringLiteral("Binary Comparison Of Existing Files While Building the File List (SLOW)"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Use Remotely Generated MD5 Checksums For Comparisons On:"));
        // Left and right are check boxes here, not radios as on the files sheet, so one side, both
        // or neither can be chosen.
        cbRemoteMD5VerificationLeft = b.check("cbRemoteMD5VerificationLeft", QStringLiteral("Left Side"));
        cbRemoteMD5VerificationRight = b.check("cbRemoteMD5VerificationRight", QStringLiteral("Right Side"));
        b.endRow();
        cbAdjustCase = b.check("cbAdjustCase", QStringLiteral("Case Sensitivity: Adjust At Destination"));
        cbVerifyResults = b.check("cbVerifyResults", QStringLiteral("Verify Sync Statistics After Completion"));
        cbAttributeComparison = b.check("cbAttributeComparison", QStringLiteral("Attribute Comparison"));
        cbAdjustFolderTimes = b.check("cbAdjustFolderTimes", QStringLiteral("Adjust Folder Timestamps"));
        cbDetectHardLinks = b.check("cbDetectHardLinks", QStringLiteral("Detect Hard Links"));
        cbEnforceHardLinks = b.check("cbEnforceHardLinks", QStringLiteral("Enforce Hard Links For Existing Files"));
        btVerifyNow = b.button("btVerifyNow", QStringLiteral("Show statistics now"));
        b.finish();
        // The clicked signal carries a checked flag, which the lambda drops by taking no
        // parameter. Passing this as the context object ends the connection when the dialog is
        // destroyed, so the captured pointer is not used after that.
        connect(btVerifyNow, &QPushButton::clicked, this, [this] { btVerifyNowClick(); });
    }
}

// Builds the three versioning sheets. On the middle one, cbCPStrategy, cbNewCPInterval and
// cbRemoveCheckpoints are combos in spite of their prefix, so they are set by index and not by a
// checked state.
void TFJob::buildVersioningSheets() {
    {
        TSheetBuilder b(tsVersioning);
        b.beginRow();
        cbMultipleVersions = b.check("cbMultipleVersions", QStringLiteral("Keep multiple backup versions:"));
        // The label behind the edit counts older versions, not copies in total: with 2, a file can
        // be there three times, once as it is now and twice in an older state.
        edMaxVersions = b.edit("edMaxVersions", QStringLiteral("2"), 0, 50);
        b.label(nullptr, QStringLiteral("older versions per file"));
        b.endRow();
        cbStoreTimeStampsInNameR = b.check(
            "cbStoreTimeStampsInNameR",
            QStringLiteral("Filename Encoding - On Right Side, Put Timestamp Into File Names\r\n(Recommended for Use "
                           "With Restore Wizard - Also Preserves Timestamps on FTP Sites)"));
        b.beginRow();
        cbUseVersionsFolder = b.check("cbUseVersionsFolder", QStringLiteral("Move into folder:"));
        // The same word appears as fixed text in the caption of cbOlderTree below. That caption
        // does not follow the edit, so a different preset here calls for a new caption there.
        edVersionsFolder = b.edit("edVersionsFolder", QStringLiteral("Older"), 129);
        b.endRow();
        cbOlderSubfolder = b.check("cbOlderSubfolder", QStringLiteral("As a subfolder in each folder"));
        cbOlderTree = b.check("cbOlderTree", QStringLiteral("Recreate tree below one \"Older\" folder"));
        cbVersioningOnlyRight = b.check("cbVersioningOnlyRight", QStringLiteral("Only On Right-Hand Side"));
        b.finish();
    }
    {
        TSheetBuilder b(tsSyntheticBackups);
        cbSyntheticBackups = b.check(
            "cbSyntheticBackups",
            QStringLiteral("Use Synthetic Backups  (combines Partial File Updating, Zipping, and Versioning)"));
        cbUseCheckpoints = b.check(
            "cbUseCheckpoints",
            QStringLiteral("Use Checkpoints To Reduce The Number Of Incremental Versions Needed For Restore"));
        b.beginRow();
        b.label(nullptr, QStringLiteral("Checkpoints are relative to:"));
        cbCPStrategy = b.combo("cbCPStrategy", {QStringLiteral("The initial file version"),
                                                QStringLiteral("The previous higher checkpoint (week/month/quarter)"),
                                                QStringLiteral("The previous higher checkpoint (maximum distance: month)"),
                                                QStringLiteral("The previous higher checkpoint (maximum distance: week)"),
                                                QStringLiteral("The closest preceding checkpoint")});
        // Index 1 is the second entry, the previous higher checkpoint with week, month and
        // quarter. Three entries begin with the same words and differ only in the brackets, so
        // count them when changing the index.
        cbCPStrategy->setCurrentIndex(1);
        b.endRow();
        b.beginRow();
        b.label(nullptr, QStringLiteral("Create Checkpoint Every"));
        cbNewCPInterval = b.combo("cbNewCPInterval", {QStringLiteral("Day"), QStringLiteral("Week"),
                                                      QStringLiteral("Month"), QStringLiteral("Quarter"),
                                                      QStringLiteral("Year")});
        // Index 1 is "Week", so the row reads "Create Checkpoint Every Week".
        cbNewCPInterval->setCurrentIndex(1);
        b.endRow();
        b.beginRow();
        cbCompleteCopyIf = b.check("cbCompleteCopyIf", QStringLiteral("Perform a complete copy if more than"));
        edCompleteCopyThreshold = b.edit("edCompleteCopyThreshold", QStringLiteral("70"), 0, 40);
        // Kept only in a local variable, because the label is needed again just once, a few lines
        // further down, to hide it with the rest of its row.
        auto* percent = b.label("lbCompleteCopyPercent", QStringLiteral("% of a file has changed"));
        b.endRow();
        // Kept for the setting's sake; the choice is not offered.
        cbCompleteCopyIf->hide();
        // Qt keeps a child that was hidden explicitly out of sight when its parent is shown later,
        // so one call is enough. The edit still exists and holds "70", so its text can be read and
        // set as usual. All three parts of the row have to be hidden, or a loose piece of the
        // sentence would remain.
        edCompleteCopyThreshold->hide();
        percent->hide();
        b.beginRow();
        cbRemoveOldIncrementals =
            b.check("cbRemoveOldIncrementals", QStringLiteral("Remove unneeded incrementals older than"));
        edRemoveIncrementalsOlderThanDays = b.edit("edRemoveIncrementalsOlderThanDays", QStringLiteral("365"), 0, 50);
        b.label(nullptr, QStringLiteral("days"));
        b.endRow();
        cbRemoveCheckpoints =
            b.combo("cbRemoveCheckpoints", {QStringLiteral("Keep all checkpoints"),
                                            QStringLiteral("Thin out checkpoints dynamically"),
                                            QStringLiteral("Remove all unneeded checkpoints")});
        // Index 0 is "Keep all checkpoints", so removing any of them takes a deliberate choice.
        cbRemoveCheckpoints->setCurrentIndex(0);
        cbAllAgainstCheckpoint = b.check(
            "cbAllAgainstCheckpoint",
            QStringLiteral("Build all incremental images against the preceding checkpoint (uses more space)"));
        // The caption points to the number of versions on the Versioning sheet, which is
        // edMaxVersions. Renaming that sheet means changing this text as well.
        cbKeepOnlyXIfAllBlocksChange = b.check(
            "cbKeepOnlyXIfAllBlocksChange",
            QStringLiteral("If all blocks in a file change, keep only the number of versions from Versioning tab sheet"));
        b.finish();
    }
    {
        TSheetBuilder b(tsVersioningMore);
        // The sense is negative: a tick turns decoding off. Both boxes start clear, so names are
        // to be decoded on the left and on the right.
        cbDoNotDemangleLeft = b.check("cbDoNotDemangleLeft",
                                      QStringLiteral("Do Not Decode Left-Hand Filenames When Building The File List"));
        cbDoNotDemangleRight = b.check(
            "cbDoNotDemangleRight", QStringLiteral("Do Not Decode Right-Hand Filenames When Building The File List"));
        // The caption's example shows the effect: file(2).ext is to become file.ext.
        cbRemoveParenthesizedVersions = b.check(
            "cbRemoveParenthesizedVersions",
            QStringLiteral("Remove parenthesized version numbers before extension on the right side: file(2).ext"));
        cbRemove12Versioning = b.check(
            "cbRemove12Versioning",
            QStringLiteral("Remove the versioning tags -1 and -2 and rename such files immediately\r\nwhile building "
                           "the file list"));
        cbCleanUpVersions = b.check("cbCleanUpVersions",
                                    QStringLiteral("Clean up all older versions based on the specified number to keep"));
        cbUTC = b.check("cbUTC",
                        QStringLiteral("Files Backed Up With V4 Used UTC/GMT (World Time) For Encoding (Like V5)"));
        b.finish();
    }
}

// Builds the three safety sheets. Mind that a tick does not mean the same on each of them: on the
// attended sheet and the special safety sheet it asks for a warning, while on the unattended sheet
// the first four boxes allow an action. Copying a preset from one sheet to another can therefore
// turn its effect around.
void TFJob::buildSafetySheets() {
    {
        TSheetBuilder b(tsAttended);
        gbAttendedWarnings =
            b.add(newGroup(tsAttended, "gbAttendedWarnings", QStringLiteral(" Warnings in Attended Mode ")));
        // Here the inner builder has no block of its own and lives as long as b, so it still
        // exists when b is finished. Controls meant for the sheet rather than the group must still
        // go through b.
        TSheetBuilder g(gbAttendedWarnings);
        // All five warnings start ticked, so in attended mode each one has to be switched off by
        // hand.
        cbWarnReadOnly = g.check("cbWarnReadOnly", QStringLiteral("Warn Before Overwriting Read-Only Files"), true);
        cbWarnLarger =
            g.check("cbWarnLarger", QStringLiteral("Warn Before Overwriting Larger Files With Smaller Ones"), true);
        cbWarnDeletions = g.check("cbWarnDeletions", QStringLiteral("Warn Before Deleting Files "), true);
        cbWarnNewer =
            g.check("cbWarnNewer", QStringLiteral("Warn Before Overwriting Newer Files With Older Ones"), true);
        cbWarnMoving = g.check("cbWarnMoving", QStringLiteral("Warn If Moving Files (Deleting From Source)"), true);
        b.finish();
    }
    {
        TSheetBuilder b(tsSpecialSafety);
        b.beginRow();
        cbWarnDeleting = b.check("cbWarnDeleting", QStringLiteral("Warn If Deleting More Files Than"), true);
        // The two percentages have different bases: 10 refers to a whole side, 40 further down to
        // one folder. Deleting 50 of 1000 files on a side is 5 percent and stays below the first.
        // If those 50 come from a folder of 100, they are 50 percent of it and exceed the second.
        edWarnDeleting = b.edit("edWarnDeleting", QStringLiteral("10"), 0, 40);
        b.label(nullptr, QStringLiteral("% From Either Left Or Right Side"));
        b.endRow();
        // Losing all files of a folder is a case with its own box, so it can stay on when the
        // percentage check below is cleared or its number is raised.
        cbWarnDeletingFolder = b.check("cbWarnDeletingFolder",
                                       QStringLiteral("Warn If Deleting All Files In Any (Sub-)Folder"), true);
        b.beginRow();
        cbWarnDeletingFolderPerc =
            b.check("cbWarnDeletingFolderPerc", QStringLiteral("Warn If Deleting More Than"), true);
        edWarnDeletingFolderPerc = b.edit("edWarnDeletingFolderPerc", QStringLiteral("40"), 0, 40);
        b.label(nullptr, QStringLiteral("% Of The Files From Any (Sub-)Folder"));
        b.endRow();
        lbSpecialSafetyHint = b.label("lbSpecialSafetyHint", QString());
        // The format is fixed before the text is set, so the label does not have to guess whether
        // the string is markup. Without rich text the anchor would be shown as characters and
        // could not be clicked.
        lbSpecialSafetyHint->setTextFormat(Qt::RichText);
        lbSpecialSafetyHint->setWordWrap(true);
        lbSpecialSafetyHint->setText(QStringLiteral(
            "For unattended mode, these settings can be deactivated separately on the <a href=\"1\">Unattended "
            "Mode</a> tab sheet."));
        // QLabel does not open links by itself by default but emits linkActivated with the href,
        // so the handler receives "1" from the anchor above. That value has to match what
        // lbSpecialSafetyHintLinkClick expects.
        connect(lbSpecialSafetyHint, &QLabel::linkActivated, this,
                [this](const QString& Link) { lbSpecialSafetyHintLinkClick(Link); });
        b.finish();
    }
    {
        TSheetBuilder b(tsUnattended);
        cbUA_OverwriteReadOnly = b.check("cbUA_OverwriteReadOnly", QStringLiteral("Overwrite Read-Only Files"), true);
        cbUA_OverwriteLarger = b.check(
            "cbUA_OverwriteLarger", QStringLiteral("Overwrite Larger Files With Smaller Ones If File Dates Require It"),
            true);
        // Overwriting newer files starts forbidden, as deletion does below, while read-only and
        // larger files may be overwritten from the start.
        cbUA_OverwriteNewer =
            b.check("cbUA_OverwriteNewer", QStringLiteral("Newer Files May Be Overwritten If Necessary"));
        b.beginRow();
        cbUA_DeleteFiles = b.check("cbUA_DeleteFiles", QStringLiteral("File Deletion Allowed,              Maximum"));
        // This is an upper limit for deletions that are already allowed, not a threshold for a
        // warning like the 10 on the special safety sheet. With the box beside it clear, the 90
        // only stands ready.
        edMaxDelete = b.edit("edMaxDelete", QStringLiteral("90"), 0, 40);
        b.label(nullptr, QStringLiteral("% Of The Files From Either Side"));
        b.endRow();
        // Carries the checks of the special safety sheet over to unattended runs and starts
        // ticked. It is the setting that the link on that sheet leads to.
        cbUnattendedSpecialWarnings = b.check(
            "cbUnattendedSpecialWarnings",
            QStringLiteral("Enable Special Safety Checks From Special Safety Tab Sheet (can prevent deletions)"), true);
        b.finish();
    }
}

// Builds the sheets for zipping, encryption and information. The last one carries no settings: its
// result labels start empty, and its two buttons are the only controls in this function with a
// signal connected.
void TFJob::buildZipSheets() {
    {
        TSheetBuilder b(tsZipping);
        cbCompressIndividually =
            b.check("cbCompressIndividually", QStringLiteral("ZIP Each File Individually (when copying left to right)"));
        b.beginRow();
        cbUseZIPPackages = b.check("cbUseZIPPackages", QStringLiteral("Use ZIP Packages (many files per ZIP archive)..."));
        btZIPPackageSettings = b.button("btZIPPackageSettings", QStringLiteral("Edit ZIP Package Settings..."));
        b.endRow();
        cbUnzipAll = b.check("cbUnzipAll", QStringLiteral("Unzip all ZIP files which are copied to the destination"));
        cbZipDirectlyToDest = b.check("cbZipDirectlyToDest", QStringLiteral("Zip directly to destination"));
        b.beginRow();
        cbLimitZipSize = b.check("cbLimitZipSize", QStringLiteral("Limit Zip File Size To"));
        // With the suffix counted in powers of 1024, 5M is 5 * 1048576 = 5242880 bytes.
        // SizeToEditText gives "5M" for that number again, since neither 1T nor 1G divides it.
        edMaxZipSize = b.edit("edMaxZipSize", QStringLiteral("5M"), 0, 60);
        b.label(nullptr, QStringLiteral("Bytes (for example 10M or 1G)"));
        b.endRow();
        b.finish();
    }
    {
        TSheetBuilder b(tsEncryption);
        b.beginRow();
        cbEncryption = b.check("cbEncryption", QStringLiteral("Encrypt Files Copied Left to Right:"));
        cbEncryptionMethod =
            b.combo("cbEncryptionMethod", {QStringLiteral("ZIP-Compatible AES (256 bit)"),
                                           QStringLiteral("ZIP-Compatible AES (192 bit)"),
                                           QStringLiteral("ZIP-Compatible AES (128 bit)"),
                                           QStringLiteral("Classic ZIP Password")});
        // Index 0 is AES with 256 bit, the longest key in the list. The classic ZIP password is
        // the last entry, so an index that is off by a few changes the kind of encryption and not
        // just the key length.
        cbEncryptionMethod->setCurrentIndex(0);
        b.endRow();
        b.beginRow();
        // A local variable is enough, since the label is needed again only to set its buddy, which
        // makes Alt+P jump to the password edit. The confirm label has no ampersand and so gets no
        // buddy.
        QLabel* lbPassword = b.label("lbPassword", QStringLiteral("&Password Phrase:"));
        edEncryptionPassword = b.edit("edEncryptionPassword", QString(), 63);
        lbPassword->setBuddy(edEncryptionPassword);
        b.endRow();
        b.beginRow();
        b.label("lbConfirm", QStringLiteral("Confirm:"));
        edConfirm = b.edit("edConfirm", QString(), 63);
        b.endRow();
        // Password mode only masks what is displayed; text() still returns the real characters.
        // Both edits are created empty and switched here, so no readable text appears in them
        // first. The confirmation needs the same mode, or it would show what the first edit hides.
        edEncryptionPassword->setEchoMode(QLineEdit::Password);
        edConfirm->setEchoMode(QLineEdit::Password);
        // Starts ticked although encryption starts clear: the two boxes cover opposite directions
        // and are set separately.
        cbDecryptR2L = b.check("cbDecryptR2L", QStringLiteral("Decrypt Files Copied Right to Left"), true);
        b.finish();
    }
    {
        TSheetBuilder b(tsInformation);
        b.beginRow();
        b.label(nullptr, QStringLiteral("Last Run:"));
        lbLastRun = b.label("lbLastRun", QString());
        b.endRow();
        lbLastRunResult = b.label("lbLastRunResult", QString());
        // Lets a long result message run over several lines instead of widening the sheet. The
        // label for the last success is left on one line.
        lbLastRunResult->setWordWrap(true);
        b.beginRow();
        b.label(nullptr, QStringLiteral("Last Success:"));
        lbLastSuccess = b.label("lbLastSuccess", QString());
        b.endRow();
        lbLastSuccessResult = b.label("lbLastSuccessResult", QString());
        b.beginRow();
        btShowSummary = b.button("btShowSummary", QStringLiteral("Show Profile Details..."));
        btShowLogs = b.button("btShowLogs", QStringLiteral("Show Log Files..."));
        b.endRow();
        b.finish();
        // As with the other button handlers, the dialog is the context object, so the connections
        // end with it. They are made after the buttons exist, because connect needs a valid
        // sender.
        connect(btShowSummary, &QPushButton::clicked, this, [this] { btShowSummaryClick(); });
        connect(btShowLogs, &QPushButton::clicked, this, [this] { btShowLogsClick(); });
    }
}
