/*
 * Builds the profile sub-dialogs and checks how they come up and that setting a control from code
 * has no side effects. One test walks a table of factories, titles, captions and tab labels,
 * finding controls by object name and reducing each to a string with subDialogShownText. Another
 * compares the choice lists, length limits and ranges of dialogs made on the stack. The last flips
 * checkable controls one at a time and compares snapshots of the dialog taken before and after.
 * The dialogs are made inside the test bodies, after SetUp has installed the settings store and
 * host.
 */
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"

#include "subdialog_test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTabWidget>
#include <functional>
#include <memory>

namespace {

// What a control shows: a button's or label's caption, a group's title, an edit's text.
QString subDialogShownText(QWidget* W) {
    // Push buttons, check boxes and radio buttons all derive from QAbstractButton, so this one
    // cast covers the three kinds.
    if (auto* b = qobject_cast<QAbstractButton*>(W)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(W)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(W)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(W)) return e->text();
    // This differs from the empty string on purpose: rows such as edYES expect empty text, and a
    // control of some other kind must fail its row instead of passing as an empty edit.
    return QStringLiteral("<no text>");
}

// One row of the caption test: how to make a dialog and what it must show straight after
// construction. Adding a dialog to the test means adding a row; the loop needs no change.
struct TSubDialogForm {
    // Only labels the failure messages, where it tells apart forms that share control names such
    // as btOK.
    const char* name;
    // Returns a new, unowned widget; the loop calls it once and takes ownership. A factory keeps
    // the forms from all existing at the same time.
    std::function<QWidget*()> make;
    // Empty for the four-inputs form, which must come up without a title.
    QString title;
    // Pairs of object name and expected text. The name is what findChild looks for, so renaming a
    // control in a dialog breaks its row even if the caption is the same.
    std::vector<std::pair<const char*, QString>> controls;
    // The labels of all the form's tab widgets in one list, empty for a form that has none.
    QStringList tabs;
};

using SubDialogControls = SubDialogTest;

TEST_F(SubDialogControls, EveryControlExistsWithItsCaption) {
    // Texts are compared character by character, so leading and trailing blanks, the \r\n breaks
    // and the & that marks a shortcut key are part of the expectation. For an edit the text is its
    // initial value: edDelayDays must start at 14 and edYES empty.
    const TSubDialogForm forms[] = {
        {"vestrel", [] { return new TFVestrel; }, QStringLiteral("Vestrel Settings"),
         {{"rbNewMovedFiles", QStringLiteral(" Detection of Moved Files ")},
          {"rbDeletions", QStringLiteral(" Files Deleted On One Side ")},
          {"lbFoldersForDeletedFiles", QStringLiteral("&Folders For Deleted Files:")},
          {"lbRemoteFoldersNote", QStringLiteral("For FTP, SSH, or WebDAV servers, please specify absolute paths \r\nstarting with a slash (/) .")},
          {"edYES", QString()},
          {"rgDateConflicts", QStringLiteral(" Files Changed On Both Sides ")},
          {"cbBothNewConflict", QStringLiteral("Consider different files with the same name, not present in database, a conflict ")},
          {"cbBothNewConflictCheckArchiveFlagAndTimestamp",
           QStringLiteral("Only for files with archive attribute, or changed since the last synchronization")},
          {"edMaxBothNewPercentage", QStringLiteral("1")},
          {"cbConflictsAddDollar", QStringLiteral("$ Sign")},
          {"cbConflictsAddNumber", QStringLiteral("Numbers (-1, -2 etc.)")},
          {"cbConflictsAddUser", QStringLiteral("User Name")},
          {"cbConflictsAddTime", QStringLiteral("Modification Time")},
          {"rbConflictsIfExistsAddNumber", QStringLiteral("Use Numbers")},
          {"rbConflictsIfExistsReplace", QStringLiteral("Replace")},
          {"cbDetectUnchangedLeft", QStringLiteral("Detect Unchanged Files On The Left-Hand Side")},
          {"cbDetectUnchangedRight", QStringLiteral("Detect Unchanged Files On The Right-Hand Side")},
          {"cbDetectServerSizeMods", QStringLiteral("Also Ignore File Sizes Being Modified By Server Immediately After Upload")},
          {"btOK", QStringLiteral("OK")},
          {"ZQButton1", QStringLiteral("Cancel")}},
         {"Moved Files", "Deleted Files", "Conflicting Files", "Options", "Folders", "Confirmation"}},
        {"exact mirror", [] { return new TFExactMirror; }, QStringLiteral("Exact Mirror Settings"),
         {{"cbExactMirrorDeletes", QStringLiteral("Delete Files From Destination Side If Not Present In the Source")},
          {"cbDelayDeletion", QStringLiteral("Delay The Deletion By")},
          {"edDelayDays", QStringLiteral("14")}, {"edDelayHours", QStringLiteral("0")}, {"edDelayMinutes", QStringLiteral("0")},
          {"cbOlderVersionsDeletionDelay",
           QStringLiteral("Specify Different Delay For Older Versions\r\n (if versioning is done by filename encoding):")},
          {"edOVDelayDays", QStringLiteral("14")}, {"edOVDelayHours", QStringLiteral("0")}, {"edOVDelayMinutes", QStringLiteral("0")},
          {"cbExactMirrorOverwritesNewerFiles", QStringLiteral("Overwrite Newer Files")},
          {"cbRemoveDeselected", QStringLiteral("Remove Deselected Subfolders And Files From Destination")},
          {"cbRemoveNonMatchingMasks", QStringLiteral("Remove Files That Do Not Match the File Masks From Destination")},
          {"cbRemoveNonMatchingFilters", QStringLiteral("Remove Files That Do Not Match the Filters From Destination")},
          {"lbWarning", QStringLiteral("WARNING: DESELECTED / NON-MATCHING FILES WILL BE DELETED!")},
          {"lbConfirm", QStringLiteral("ENTER YES TO CONFIRM:")},
          {"btOK", QStringLiteral("OK")}, {"btCancel", QStringLiteral("Cancel")}},
         {}},
        {"move settings", [] { return new TFMoveSettings; }, QStringLiteral("Move Settings"),
         {{"rgConflict", QStringLiteral(" If a file already exists on the destination side: ")},
          {"cbMoveByCopying", QStringLiteral("Move by Copying, then Deleting the Source File")},
          {"lbMoveByCopying", QStringLiteral("(This helps inheriting the permissions from the destination folder).")},
          {"btOK", QStringLiteral("OK")}},
         {}},
        {"more paths", [] { return new TFMorePaths; }, QStringLiteral("More Paths"),
         {{"lbIntermediate", QStringLiteral("Intermediate Location:")},
          {"cbContinueAfterInterimIncomplete",
           QStringLiteral("Continue copying to final destination even if copying to \r\nintermediate location is incomplete")}},
         {}},
        {"before after", [] { return new TFExecuteBeforeAfter; }, QStringLiteral("Execute before / after"),
         {{"lbCommands", QStringLiteral("Command lines or scripts to execute:")},
          {"lbBefore", QStringLiteral("Before:")}, {"lbAfter", QStringLiteral("After:")},
          {"btOK", QStringLiteral("OK")}, {"btCancel", QStringLiteral("Cancel")}},
         {}},
        {"network", [] { return new TFQarnNetworkConnections; }, QStringLiteral("Network Connections"),
         {{"cbConnection1", QStringLiteral(" Make Network Connection 1 ")},
          {"lbCorresponds1", QStringLiteral("Corresponds to Left Path")},
          {"cbConnection2", QStringLiteral(" Make Network Connection 2")},
          {"lbCorresponds2", QStringLiteral("Corresponds to Right Path")},
          {"lbNetworkPath1", QStringLiteral("Network Path:")}, {"lbUserName2", QStringLiteral("User Name:")},
          {"lbPassword1", QStringLiteral("Password:")},
          {"cbReconnect1", QStringLiteral("Reconnect if an existing connection is different")},
          {"cbDisconnect2", QStringLiteral("Disconnect after profile has finished")}},
         {}},
        {"four inputs", [] { return new TfGet4Inputs; }, QString(),
         {{"OK", QStringLiteral("OK")}, {"Abbrechen", QStringLiteral("Cancel")}, {"edEdit4", QString()}},
         {}},
        {"real time", [] { return new TFRealTimeSettings; }, QStringLiteral("Real-Time Settings"),
         {{"cbRealTime", QStringLiteral("Use Real-Time Synchronization")},
          {"cbRunCompletelyOnce", QStringLiteral("Run profile entirely once, then use Real-Time Synchronization. ")},
          {"cbRealTimeDeletions", QStringLiteral("Process deletions when running in real-time.")},
          {"edDeletionsSafetyDelay", QStringLiteral("10")},
          {"lbMinutes", QStringLiteral("minutes   (value must be from 0 to 223)")},
          {"cbProcessRenames", QStringLiteral("Process file and folder renames when running in real-time")},
          {"cbIgnoreTempFiles", QStringLiteral("Ignore certain temporary files in real time")},
          {"rbEventMode", QStringLiteral("Process Each File Event Individually")},
          {"rbFolderMode", QStringLiteral("Process Complete Folders")},
          {"cbFullRunBasedOnItemCount", QStringLiteral("Switch to a normal, full sync if more than ")},
          {"edFullRunBasedOnItemCount", QStringLiteral("500")},
          {"cbFullRunBasedOnTime", QStringLiteral("Switch to a full sync if processing the real-time events takes more than")},
          {"edFullRunBasedOnTime", QStringLiteral("120")},
          {"edRealtimeDelay", QStringLiteral("5")}, {"lbSeconds", QStringLiteral("seconds  (usually 5)")},
          {"lbOnce", QStringLiteral("It will be run entirely once each time you start the scheduler, or after a network disconnection.")},
          {"lbDeletions1", QStringLiteral("Deletions will be carried out. Safety settings in the profile are ignored.")},
          {"lbDeletions2", QStringLiteral("Recommendation: specify folders for deleted files on the tab sheet Files->Deletions.")},
          {"lbFolderMode", QStringLiteral("Deletions and Renames will be processed according to the Exact Mirror or Vestrel settings.")},
          {"Label1", QStringLiteral("Safety delay for deletions:")},
          {"lbFullRunBasedOnItemCount", QStringLiteral("real-time events are to be processed.")},
          {"lbFullRunBasedOnTime", QStringLiteral("seconds.")}},
         {"Main", "Advanced"}},
        {"security", [] { return new TFSecurityAndShares; }, QStringLiteral("Security And Shares"),
         {{"cbCopyOwner", QStringLiteral("Copy Owner Setting")},
          {"cbCompareOwner", QStringLiteral("Update existing files (can be slow)")},
          {"cbCopyGroup", QStringLiteral("Copy Group Setting")}, {"cbCopyPermissions", QStringLiteral("Copy Permissions")},
          {"cbProcessBaseFolder", QStringLiteral("Process Base Folder Too")},
          {"lbDENY1", QStringLiteral("Maximum number of new DENY entries to add in order")},
          {"lbDENY2", QStringLiteral("to be able to use inheritance more often:")},
          {"cbTranslateSIDs", QStringLiteral("Translate Security IDs Between Computers/Domains")},
          {"Label28", QStringLiteral("Right Side Target Domain (optional):")},
          {"cbShares", QStringLiteral("Compare And Copy File Shares With Permissions")},
          {"cbShareSelectedFoldersOnly", QStringLiteral("Process shares for selected folders only")},
          {"cbShareUpdatePaths", QStringLiteral("Update shared paths for existing shares")},
          {"cbShareUpdatePermissions", QStringLiteral("Update share permissions for existing shares")}},
         {}},
        {"streams", [] { return new TFAlternateDataStreams; }, QStringLiteral("Extended Attributes"),
         {{"cbSplitResourceForks", QStringLiteral("&Split and Reassemble Macintosh Resource Forks To AppleDouble Files")},
          {"btCancel", QStringLiteral("Cancel")}},
         {}},
        {"writers", [] { return new TFAdvancedVSSSettings; }, QStringLiteral("Advanced Snapshot Settings"),
         {{"cbSpecifyWriters", QStringLiteral("Specify Snapshot Writers")}, {"btRefreshWriters", QStringLiteral("Refresh List")}},
         {}},
        {"tool selection", [] { return new TFExternalCopying; }, QStringLiteral("External Copying Tool Selection"),
         {{"btEdit", QStringLiteral("Edit This Tool...")}, {"btAdd", QStringLiteral("Add New Tool...")},
          {"btDelete", QStringLiteral("Delete")}, {"lbVar1", QStringLiteral("User supplied $var1:")},
          {"lbVar6", QStringLiteral("User supplied $var6:")}, {"edMaxParallel", QStringLiteral("1")},
          {"lbMaxParallel", QStringLiteral("Maximum simultaneous invocations:")}},
         {}},
        {"tool configuration", [] { return new TFExternalCopyingConfig; }, QStringLiteral("External Copying Tool Configuration"),
         {{"edMinFileSize", QStringLiteral("1M")}, {"edFilesPerInvoke", QStringLiteral("1")}, {"edAttempts", QStringLiteral("1")},
          {"cbFallback", QStringLiteral("Copy files with internal algorithm if external tool fails")},
          {"edVar1Desc", QStringLiteral("User Name")}, {"edVar2Desc", QStringLiteral("Server")}, {"edVar3Desc", QString()},
          {"edVar4Desc", QStringLiteral("User Name")}, {"edVar5Desc", QStringLiteral("Server")}, {"edVar6Desc", QString()},
          {"cbShowWindow", QStringLiteral("Show External Tool Window")},
          {"lbPath", QStringLiteral("Add this to the search PATH:")},
          {"edSecondsPer100MB", QStringLiteral("6000")}, {"edSecondsPerFile", QStringLiteral("10")},
          {"edMaxFailures", QStringLiteral("5")},
          {"lbMaxFailures", QStringLiteral("Stop using after number of failed transfers:")},
          {"lbBlankMeansInternal", QStringLiteral("(leave command line blank to use Internal Copying)")}},
         {"Additional Settings", "User Data", "Miscellaneous", "Information on variables"}},
        {"deleted-files folders", [] { return new TFFoldersForDeletedFiles; }, QStringLiteral("Folders For Deleted Files"),
         {{"lbFolderL", QStringLiteral("L:")}, {"lbFolderR", QStringLiteral("R:")},
          {"lbRemoteHint1", QStringLiteral("For FTP, SSH, or WebDAV servers, please specify")},
          {"lbRemoteHint2", QStringLiteral("absolute paths starting with a slash (/) .")},
          {"lbOneSideHint", QStringLiteral("To use the folder only on one side, leave the field for the other side empty.")},
          {"btOK", QStringLiteral("OK")}, {"btCancel", QStringLiteral("Cancel")}},
         {}},
        {"zip", [] { return new TFZIPPackageConfig; }, QStringLiteral("ZIP Package Configuration"),
         {{"cbUseZIPPackages", QStringLiteral("Use ZIP Packages (many files per ZIP archive) ")},
          {"lbFilesPerPackage", QStringLiteral("Files per package:")},
          {"lbMaxSizeForPackage", QStringLiteral("Max file size to put in package:")},
          {"lbBytes", QStringLiteral("Bytes")}, {"lbLargerFiles", QStringLiteral("(larger files will be copied directly)")},
          {"cbUseRemoteService", QStringLiteral("Quorvanta Remote Service will be used (as described above)")},
          {"cbUseProfileName", QStringLiteral("Use Profile Name for ZIP File name")},
          {"cbTimestampZIPs", QStringLiteral("Put current timestamp in ZIP file name")},
          {"cbReplaceZIPPackages", QStringLiteral("Delete and replace existing ZIP files with the same name")},
          {"lbWarnFTPZIPReplacement", QStringLiteral("(if destination is FTP, WebDAV, etc. then file is always replaced)")},
          {"gbFilters", QStringLiteral(" Related Filters (from General Filters category)")},
          {"cbNeedArchiveFlags", QStringLiteral("Copy Only Files With The Stored Archive Mark")},
          {"cbClearArchiveFlags", QStringLiteral("Clear The Stored Archive Marks")}},
         {}},
    };
    for (const TSubDialogForm& f : forms) {
        // The form is deleted at the end of each pass, also when the ASSERT below leaves the test
        // early.
        std::unique_ptr<QWidget> form(f.make());
        EXPECT_EQ(form->windowTitle(), f.title) << f.name;
        for (const auto& [name, caption] : f.controls) {
            // findChild searches all levels below the form, so controls on tab pages are found as
            // well, and the form need not be shown for it.
            auto* w = form->findChild<QWidget*>(QString::fromLatin1(name));
            // A missing control ends the whole test here, because the next line would use the null
            // pointer. A wrong caption is only noted, and the loop carries on with the remaining
            // controls.
            ASSERT_NE(w, nullptr) << f.name << ": " << name;
            EXPECT_EQ(subDialogShownText(w), caption) << f.name << ": " << name;
        }
        // With several tab widgets in one form, their labels follow each other in the order
        // findChildren meets them, so an inner tab widget adds its labels after those of the one
        // that holds it.
        QStringList tabs;
        for (QTabWidget* t : form->findChildren<QTabWidget*>())
            for (int i = 0; i < t->count(); ++i) tabs << t->tabText(i);
        EXPECT_EQ(tabs, f.tabs) << f.name;
    }
}

// The position of an item is how other code picks it, as in Button(3) of rbDeletions for "Delete
// Permanently", so a reordered list would silently change what an index selects. Comparing whole
// lists also catches an added or dropped item.
TEST_F(SubDialogControls, ChoicesListTheirItemsInOrder) {
    TFVestrel v;
    EXPECT_EQ(v.rbNewMovedFiles->Items(),
              (QStringList{"Off", "Fully Automatic", "Adjust File Locations On Left Side, Keep File Locations On Right Side",
                           "Adjust File Locations On Right Side, Keep File Locations On Left Side"}));
    EXPECT_EQ(v.rbDeletions->Items(), (QStringList{"Copy Back From Other Side", "Ignore", "Move Into Folder For Deleted Files",
                                                   "Delete Permanently"}));
    // The doubled ampersand is how Qt is told to draw a single one in a button caption; Items()
    // gives the text back with both.
    EXPECT_EQ(v.rgDateConflicts->Items(),
              (QStringList{"Copy Latest Version", "Do Nothing / Label As CONFLICT", "Always Copy Left To Right",
                           "Always Copy Right To Left", "Rename On One Side && Synchronize Both Versions", "Prompt"}));
    // isHidden is asked because the dialog has not been shown: isVisible would be false for every
    // control in it, while isHidden is true only for one hidden in its own right.
    EXPECT_TRUE(v.ElLabel3->isHidden());
    EXPECT_EQ(v.edDeletedFilesFolderL->maxLength(), 255);
    TFMoveSettings m;
    EXPECT_EQ(m.rgConflict->Items(),
              (QStringList{"Leave the files untouched", "Overwrite destination file if identical or older",
                           "Rename the source file before moving it", "Delete identical or older files from source"}));
    TFExternalCopyingConfig c;
    EXPECT_EQ(c.rgVerifyCopiedFiles->Items(), (QStringList{"Existence and Size", "Existence Only", "No Verification"}));
    // An edit's maxLength cuts longer text, so a tool name cannot exceed eight characters.
    EXPECT_EQ(c.edToolName->maxLength(), 8);
    EXPECT_EQ(c.sg->rowCount(), 11);
    EXPECT_EQ(c.sg->columnCount(), 4);
    // Rows and columns count from zero, so this is the eighth row and third column of the eleven
    // by four grid.
    EXPECT_EQ(c.sg->item(7, 2)->text(), QStringLiteral("/mnt/srv1/dat/"));
    TFQarnNetworkConnections n;
    // Password mode masks what is displayed; text() still returns the real characters.
    EXPECT_EQ(n.edPassword1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(n.edUserName2->maxLength(), 255);
    TFSecurityAndShares s;
    // Both ends belong to the range, so eight values from 0 to 7 can be set.
    EXPECT_EQ(s.udDENY->minimum(), 0);
    EXPECT_EQ(s.udDENY->maximum(), 7);
    EXPECT_TRUE(s.cbShareTranslatePaths->isChecked());
}

// Filling a dialog from code changes the control filled and nothing else: no handler runs.
TEST_F(SubDialogControls, FillingChangesOnlyTheControlFilled) {
    // Takes a snapshot with one string for each widget below W: object name, E if enabled, H if
    // hidden, X or o for a button's check state, then an edit's text. An enabled, visible, checked
    // box named cbShares gives "cbSharesE-X". The order is that of findChildren, so entry i of two
    // snapshots is the same widget as long as none is created or deleted in between.
    auto states = [](QWidget& W) {
        QStringList s;
        for (QWidget* w : W.findChildren<QWidget*>()) {
            // isEnabled is also false when a parent is disabled, so a handler that disabled a
            // whole panel would show up in each control on it. isHidden does not pass down like
            // that; a hidden panel shows in its own entry.
            QString state = w->objectName() + (w->isEnabled() ? u'E' : u'-') + (w->isHidden() ? u'H' : u'-');
            if (auto* b = qobject_cast<QAbstractButton*>(w)) state += b->isChecked() ? u'X' : u'o';
            if (auto* e = qobject_cast<QLineEdit*>(w)) state += e->text();
            s << state;
        }
        return s;
    };
    auto check = [&](QWidget& W) {
        // The dialog is shown before the first snapshot, so that whatever showing it changes is
        // not blamed on a control.
        W.show();
        for (QAbstractButton* b : W.findChildren<QAbstractButton*>()) {
            // Plain push buttons have no check state to flip, so they are left out.
            if (!b->isCheckable()) continue;
            const QStringList before = states(W);
            // setChecked emits toggled but not clicked. A handler hung on toggled would therefore
            // run here and be caught by the comparison, while one hung on clicked stays quiet, as
            // the test expects of filling from code.
            b->setChecked(!b->isChecked());
            const QStringList after = states(W);
            // Radio buttons of one parent change together, as a group does.
            QStringList mayChange{b->objectName()};
            // Checking the second radio button of a group unchecks the first, so both entries
            // change and both names must be allowed. Only direct children of the same parent
            // count, which keeps a side effect on another group a failure.
            if (qobject_cast<QRadioButton*>(b))
                for (QRadioButton* r : b->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
                    mayChange << r->objectName();
            for (int i = 0; i < after.size(); ++i) {
                if (after[i] == before[i]) continue;
                // The snapshot holds only strings, so the widget is fetched again by position,
                // relying on findChildren giving the same order as it did in states.
                const QWidget* changed = W.findChildren<QWidget*>()[i];
                // ADD_FAILURE notes the failure and goes on, so one run lists each side effect of
                // each control and not just the first.
                if (!mayChange.contains(changed->objectName()))
                    ADD_FAILURE() << W.objectName().toStdString() << ": setting " << b->objectName().toStdString()
                                  << " changed " << after[i].toStdString();
            }
            // A check box goes back to its old state here. Qt does not let the checked button of a
            // radio group be unchecked, so a radio button stays checked and the group's choice
            // moves along with the loop. That does no harm, because each pass takes its own
            // snapshot before flipping.
            b->setChecked(!b->isChecked());
        }
    };
    // The dialogs stay shown and alive until the test ends, and each is checked with the values it
    // has right after construction.
    TFVestrel v;
    check(v);
    TFExactMirror e;
    check(e);
    TFRealTimeSettings r;
    check(r);
    TFSecurityAndShares s;
    check(s);
    TFZIPPackageConfig z;
    check(z);
    TFQarnNetworkConnections n;
    check(n);
}

}  // namespace
