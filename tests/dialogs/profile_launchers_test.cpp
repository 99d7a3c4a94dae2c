// The profile dialog's boxes and buttons that open a sub-dialog: what the person does there, and what
// the profile dialog's box and the main window's storage fields show afterwards. The sub-dialogs are
// answered from single-shot timers while they are up.
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"

#include "dialogs_test_support.h"

#include "foundation/settings_store.h"
#include "ui/destination_caching_dialog.h"
#include "ui/email_override_dialog.h"
#include "ui/logon_dialog.h"

#include <QApplication>
#include <QTimer>

namespace {

// Takes one profile dialog through a table of openings in a single sitting. For each entry the
// loop runs Before, sets a zero timer, then calls Open, whose click brings up a modal sub-dialog;
// the timer fires inside that modal loop and Answer closes the dialog, after which After checks
// the results. The dialog, the forms and the main object are shared by the whole table, so what
// one entry leaves behind is the next one's start, and some entries build on it. SilentChange is
// up while Before rearranges boxes through quietly and must be down again when an opening ends.
class ProfileLaunchers : public ::testing::Test {
protected:
    // The body runs after the members are built, so forms.FJob can be used at once. The two paths
    // set here come back later: the network entry expects /data/left and /mnt/data in the
    // sub-dialog's path fields.
    ProfileLaunchers() {
        job = forms.FJob;
        job->Main = &Main;
        Main.SilentChange = false;
        job->edProfileName->setText(QStringLiteral("P"));
        job->edLeftPath->setText(QStringLiteral("/data/left"));
        job->edRightPath->setText(QStringLiteral("/mnt/data"));
        job->cbLeftToRight->setChecked(true);
        job->cbRightToLeft->setChecked(false);
        // Comes last, once the paths and directions that the dialog's state is worked out from are
        // in place.
        job->CheckUIDependencies();
    }

    // Members are built in this order and destroyed in reverse, so the test settings, the screen
    // and the question host stand before the main object and the forms exist and outlast them.
    TScopedTestSettings settings;
    TScopedTestScreen screen;
    TScriptedQuestionHost host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    TProfileSettingsForms forms;
    // Borrowed from forms and not deleted here.
    TFJob* job;
};

// One opening: the state before, what opens it, what the person does in the dialog that comes up
// (closing it), and what must hold afterwards.
struct TOpening {
    const char* What;
    std::function<void(TFJob&, TProfileSettingsForms&, TFSyncMain&)> Before;
    // Has to bring up a modal dialog and return after it is closed, because the loop checks for
    // the answer right afterwards.
    std::function<void(TFJob&)> Open;
    // Has to close the dialog, or Open does not return. The exact mirror entry leaves this empty
    // because the loop answers that dialog itself.
    std::function<void(QDialog&, TProfileSettingsForms&)> Answer;
    std::function<void(TFJob&, TProfileSettingsForms&, TFSyncMain&)> After;
};

// Ends with the flag down whatever it was before, so Do must not call quietly again: the inner
// call would lower the flag for the rest of the outer one.
void quietly(TFSyncMain& M, const std::function<void()>& Do) {
    M.SilentChange = true;
    Do();
    M.SilentChange = false;
}

TEST_F(ProfileLaunchers, EachOpeningEndsWithTheBoxShowingWhatIsInUse) {
    // Written before the table runs, so the external copying dialog can offer the tool. In its
    // list, index 0 then stands for internal copying and index 1 for mytool, as the entries below
    // use them.
    WriteSetting(QStringLiteral("mytool"), QStringLiteral("cp $fromfilepath $tofilepath\u00df"),
                 QStringLiteral("ExternalCopyingTools"));
    // Captures nothing, so the entries can take a copy of it; the reference it returns leads to
    // the one e-mail dialog in forms, whose contents carry over between entries.
    auto email = [](TProfileSettingsForms& F) -> TFOverrideEmailSettings& { return *F.FOverrideEmailSettings; };
    const TOpening openings[] = {
        {"e-mail: no e-mail ticked, OK",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) { quietly(M, [&] { J.cbOverrideEmail->setChecked(false); }); },
         [](TFJob& J) { J.cbOverrideEmail->click(); },
         [email](QDialog&, TProfileSettingsForms& F) {
             // A single override is enough to keep the profile's box ticked after OK.
             email(F).cbNoEmail->setChecked(true);
             email(F).btOK->click();
         },
         [email](TFJob& J, TProfileSettingsForms& F, TFSyncMain&) {
             EXPECT_TRUE(J.cbOverrideEmail->isChecked());
             EXPECT_TRUE(email(F).cbNoEmail->isChecked());
         }},
        {"e-mail: only the extra-recipients box, OK",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain&) {}, [](TFJob& J) { J.cbOverrideEmail->click(); },
         [email](QDialog&, TProfileSettingsForms& F) {
             // The entry before left cbNoEmail ticked. Clearing first makes cbAddRecipients the
             // one thing set, and by itself that does not count as an override, so the profile's
             // box ends unticked.
             email(F).btClearClick();
             email(F).cbAddRecipients->setChecked(true);
             email(F).btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_FALSE(J.cbOverrideEmail->isChecked()); }},
        {"e-mail: recipients and the copied-files list, OK",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain&) {}, [](TFJob& J) { J.cbOverrideEmail->click(); },
         [email](QDialog&, TProfileSettingsForms& F) {
             email(F).edRecipients->setPlainText(QStringLiteral("  "));
             // This box has three states, and PartiallyChecked is what a cleared dialog shows, as
             // the Cancel entry checks. Checked therefore differs from neutral and keeps the
             // profile's box ticked although the recipients are blanks.
             email(F).cbIncludeCopiedFiles->setCheckState(Qt::Checked);
             email(F).btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_TRUE(J.cbOverrideEmail->isChecked()); }},
        {"e-mail: unticked with overrides, Cancel",
         [email](TFJob& J, TProfileSettingsForms& F, TFSyncMain& M) {
             // Fills in overrides and ticks the box without a reaction, so the click that follows
             // unticks it, which opens the dialog with the overrides cleared.
             quietly(M, [&] {
                 email(F).cbNoEmail->setChecked(true);
                 email(F).edRecipients->setPlainText(QStringLiteral("a@example.org"));
                 J.cbOverrideEmail->setChecked(true);
             });
         },
         [](TFJob& J) { J.cbOverrideEmail->click(); },
         [email](QDialog&, TProfileSettingsForms& F) {
             EXPECT_FALSE(email(F).cbNoEmail->isChecked()) << "shown cleared";
             EXPECT_TRUE(email(F).edRecipients->toPlainText().isEmpty());
             email(F).btCancel->click();
         },
         [email](TFJob& J, TProfileSettingsForms& F, TFSyncMain&) {
             // Cancel does not bring the old overrides back: the box stays unticked, and the
             // dialog stays as it was shown, cleared.
             EXPECT_FALSE(J.cbOverrideEmail->isChecked());
             EXPECT_FALSE(email(F).cbNoEmail->isChecked());
             EXPECT_EQ(email(F).cbIncludeCopiedFiles->checkState(), Qt::PartiallyChecked);
         }},
        {"external copying: internal copying, OK",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain& M) { M.ExternalToolStorage = "mytool"; },
         [](TFJob& J) { J.cbExternalCopying->click(); },
         [](QDialog& D, TProfileSettingsForms&) {
             // This dialog is not reached through forms, so the active modal widget is cast. The
             // cast checks nothing at run time, so the click in Open must lead to exactly this
             // class.
             auto& d = static_cast<TFExternalCopying&>(D);
             // Shows that the dialog starts from the stored tool.
             EXPECT_EQ(d.cbTool->currentText(), QStringLiteral("mytool"));
             d.cbTool->setCurrentIndex(0);
             // Setting the index from code does not send activated, which Qt keeps for a choice
             // made by the person, so the signal is sent by hand. Without it, whatever the dialog
             // does on a choice would not run.
             emit d.cbTool->activated(0);
             d.btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_FALSE(J.cbExternalCopying->isChecked());
             EXPECT_TRUE(M.ExternalToolStorage.isEmpty());
         }},
        {"external copying: a tool chosen, OK",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain& M) { M.ExternalToolStorage.clear(); },
         [](TFJob& J) { J.cbExternalCopying->click(); },
         [](QDialog& D, TProfileSettingsForms&) {
             auto& d = static_cast<TFExternalCopying&>(D);
             d.cbTool->setCurrentIndex(1);
             emit d.cbTool->activated(1);
             // More than is kept: 25 is typed here, and After expects 10 in the main window's
             // field.
             d.edMaxParallel->setText(QStringLiteral("25"));
             d.btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbExternalCopying->isChecked());
             EXPECT_EQ(M.ExternalToolStorage, QByteArray("mytool"));
             EXPECT_EQ(M.ExternalToolMaxParallelStorage, 10);
         }},
        {"external copying: nothing chosen before, Cancel",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain& M) { M.ExternalToolStorage.clear(); },
         [](TFJob& J) { J.cbExternalCopying->click(); },
         [](QDialog& D, TProfileSettingsForms&) { static_cast<TFExternalCopying&>(D).btCancel->click(); },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             // The entry before left the box ticked and Before emptied the stored tool. After
             // Cancel the box follows the stored tool and not its earlier tick: no tool, no tick.
             EXPECT_FALSE(J.cbExternalCopying->isChecked());
             EXPECT_TRUE(M.ExternalToolStorage.isEmpty());
         }},
        {"Vestrel: adjust on the right, OK",
         [](TFJob& J, TProfileSettingsForms& F, TFSyncMain& M) {
             // Starts with moved-file detection off, so that the tick found afterwards can be put
             // down to the sub-dialog.
             quietly(M, [&] {
                 J.rbVestrel->setChecked(true);
                 J.cbDetectMoved->setChecked(false);
             });
             J.HandleSyncOpChanged(false, true);
             // Differs from the index 3 picked in Answer, so an OK that failed to carry the choice
             // over would leave 1 here and be noticed.
             M.LastAdjustValue = 1;
             F.FVestrel->rbDeletions->SetItemIndex(1);
         },
         [](TFJob& J) { J.btConfigure->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             // One choice shows in three places afterwards: cbDetectMoved is ticked,
             // cbAdjustOnRight is ticked and enabled, and LastAdjustValue goes from 1 to 3.
             F.FVestrel->rbNewMovedFiles->SetItemIndex(3);
             F.FVestrel->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbDetectMoved->isChecked());
             EXPECT_TRUE(J.cbAdjustOnRight->isChecked());
             EXPECT_TRUE(J.cbAdjustOnRight->isEnabled());
             EXPECT_EQ(M.LastAdjustValue, 3);
             EXPECT_TRUE(J.rbVestrel->isChecked());
         }},
        {"Vestrel: folders for deleted files, OK",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             quietly(M, [&] {
                 J.rbVestrel->setChecked(true);
                 J.cbMoveDeletedInto->setChecked(false);
             });
             // Left filled and right empty: the left text must appear in the sub-dialog, while the
             // right one can come only from what is typed there.
             M.StoreMoveDeletedFilesIntoFolderL = QStringLiteral("%DEL%/l");
             M.StoreMoveDeletedFilesIntoFolderR.clear();
         },
         [](TFJob& J) { J.btConfigure->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             EXPECT_EQ(F.FVestrel->edDeletedFilesFolderL->text(), QStringLiteral("%DEL%/l"));
             F.FVestrel->rbDeletions->SetItemIndex(2);
             // The blanks at both ends are dropped on OK, so " $DEL/r " is stored as "$DEL/r".
             F.FVestrel->edDeletedFilesFolderR->setText(QStringLiteral(" $DEL/r "));
             F.FVestrel->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbMoveDeletedInto->isChecked());
             EXPECT_TRUE(J.btEditFoldersForDeletedFiles->isEnabled());
             EXPECT_EQ(M.StoreMoveDeletedFilesIntoFolderR, QStringLiteral("$DEL/r"));
         }},
        {"Vestrel: Cancel",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             quietly(M, [&] {
                 J.rbVestrel->setChecked(true);
                 J.cbDetectMoved->setChecked(false);
             });
             // Both values differ from what is entered before leaving, 1 against 3 and kept
             // against other, so a change that slipped through would be seen.
             M.LastAdjustValue = 1;
             M.StoreMoveDeletedFilesIntoFolderL = QStringLiteral("%DEL%/kept");
         },
         [](TFJob& J) { J.btConfigure->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             F.FVestrel->rbNewMovedFiles->SetItemIndex(3);
             F.FVestrel->edDeletedFilesFolderL->setText(QStringLiteral("%DEL%/other"));
             F.FVestrel->ZQButton1->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_FALSE(J.cbDetectMoved->isChecked());
             EXPECT_EQ(M.LastAdjustValue, 1);
             EXPECT_EQ(M.StoreMoveDeletedFilesIntoFolderL, QStringLiteral("%DEL%/kept"));
         }},
        {"exact mirror: neither deletes nor overwrites",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { J.rbExactMirror->click(); },
         [](TFJob& J) { J.btConfigure->click(); },
         [](QDialog&, TProfileSettingsForms&) {},  // answered below through the job's own dialog
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) {
             // With both boxes unticked nothing is left of an exact mirror, so the profile falls
             // back to standard copying. The deletes box in the sub-dialog reads ticked again
             // afterwards, not as it was answered.
             EXPECT_TRUE(J.rbStandardCopying->isChecked());
             EXPECT_TRUE(J.FExactMirror->cbExactMirrorDeletes->isChecked());
         }},
        {"network connection without a password",
         [](TFJob& J, TProfileSettingsForms& F, TFSyncMain& M) {
             quietly(M, [&] { J.cbNetworkConnections->setChecked(false); });
             // Two default connections empty the sub-dialog, so the paths checked in Answer come
             // from ticking the connections and not from earlier contents.
             F.FQarnNetworkConnections->WriteSettings(TNetworkConnection{}, TNetworkConnection{});
         },
         [](TFJob& J) { J.cbNetworkConnections->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             auto* n = F.FQarnNetworkConnections;
             // Ticking a connection fills in its path from the matching side of the profile
             // dialog: left for the first, right for the second.
             n->cbConnection1->CheckBox->click();
             EXPECT_EQ(n->edNetworkPath1->text(), QStringLiteral("/data/left"));
             n->cbConnection2->CheckBox->click();
             EXPECT_EQ(n->edNetworkPath2->text(), QStringLiteral("/mnt/data")) << "the dialog's right path";
             // A user name with no password: the connection is not taken over on OK, and the
             // profile's box ends unticked.
             n->edUserName1->setText(QStringLiteral("user"));
             n->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_FALSE(J.cbNetworkConnections->isChecked()); }},
        {"network connection on a remote right side",
         [](TFJob& J, TProfileSettingsForms& F, TFSyncMain& M) {
             // An sftp address is not offered as a network path, so ticking the second connection
             // leaves its field empty and the path has to be typed.
             quietly(M, [&] { J.edRightPath->setText(QStringLiteral("sftp://h/x")); });
             F.FQarnNetworkConnections->WriteSettings(TNetworkConnection{}, TNetworkConnection{});
         },
         [](TFJob& J) { J.cbNetworkConnections->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             auto* n = F.FQarnNetworkConnections;
             n->cbConnection2->CheckBox->click();
             EXPECT_TRUE(n->edNetworkPath2->text().isEmpty());
             n->edNetworkPath2->setText(QStringLiteral("//srv/share"));
             n->edUserName2->setText(QStringLiteral("u"));
             // With path, user name and password all present the profile's box stays ticked,
             // unlike in the entry before.
             n->edPassword2->setText(QStringLiteral("p"));
             n->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbNetworkConnections->isChecked());
             // The dialog is shared, so the local path is put back for the entries that follow.
             quietly(M, [&] { J.edRightPath->setText(QStringLiteral("/mnt/data")); });
         }},
        {"deleted-files folder of a remote left side",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             quietly(M, [&] {
                 J.edLeftPath->setText(QStringLiteral("sftp://h/x"));
                 J.cbMoveDeletedInto->setChecked(false);
             });
         },
         [](TFJob& J) { J.cbMoveDeletedInto->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             F.FFoldersForDeletedFiles->edDeletedFilesFolderL->setText(QStringLiteral("/srv/del"));
             // Emptied so that the left folder stands alone; one folder is enough to keep the box
             // ticked after OK.
             F.FFoldersForDeletedFiles->edDeletedFilesFolderR->clear();
             F.FFoldersForDeletedFiles->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbMoveDeletedInto->isChecked());
             EXPECT_EQ(M.StoreMoveDeletedFilesIntoFolderL, QStringLiteral("/srv/del"));
             quietly(M, [&] { J.edLeftPath->setText(QStringLiteral("/data/left")); });
         }},
        {"real-time switched off in its dialog",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) { quietly(M, [&] { J.cbMonitorChanges->setChecked(false); }); },
         [](TFJob& J) { J.btRealTime->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             // Before unticked the box, yet the sub-dialog opens with real-time on: pressing the
             // button counts as switching it on. Unticking it there and pressing OK therefore has
             // to turn it off again.
             EXPECT_TRUE(F.FRealTimeSettings->cbRealTime->isChecked());
             F.FRealTimeSettings->cbRealTime->setChecked(false);
             F.FRealTimeSettings->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms& F, TFSyncMain&) {
             EXPECT_FALSE(J.cbMonitorChanges->isChecked());
             EXPECT_TRUE(F.FRealTimeSettings->cbIgnoreTempFiles->isChecked());
         }},
        {"streams ticked, then Cancel",
         [](TFJob& J, TProfileSettingsForms& F, TFSyncMain& M) {
             // Unticked first, so the click ticks the box and the sub-dialog opens for a newly
             // made choice, which Cancel then takes back even though an option inside was ticked.
             quietly(M, [&] { J.cbAlternateDataStreams->setChecked(false); });
             F.FAlternateDataStreams->cbSplitResourceForks->setChecked(false);
         },
         [](TFJob& J) { J.cbAlternateDataStreams->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             F.FAlternateDataStreams->cbSplitResourceForks->setChecked(true);
             F.FAlternateDataStreams->btCancel->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_FALSE(J.cbAlternateDataStreams->isChecked()); }},
        {"run as another user: typed, OK",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             quietly(M, [&] { J.cbRunAsUser->setChecked(false); });
             M.storeRunAsUser.clear();
         },
         [](TFJob& J) { J.cbRunAsUser->click(); },
         [](QDialog& D, TProfileSettingsForms&) {
             auto& d = static_cast<TFUserAccount&>(D);
             // The user name is trimmed on OK: " backup " becomes "backup".
             d.edUser->setText(QStringLiteral(" backup "));
             d.edPassword->setText(QStringLiteral("pw"));
             d.btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbRunAsUser->isChecked());
             EXPECT_EQ(M.storeRunAsUser, QStringLiteral("backup"));
             EXPECT_EQ(M.storeRunAsPassword, QStringLiteral("pw"));
         }},
        {"run as another user: emptied, Cancel",
         [](TFJob&, TProfileSettingsForms&, TFSyncMain&) {}, [](TFJob& J) { J.cbRunAsUser->click(); },
         [](QDialog& D, TProfileSettingsForms&) {
             auto& d = static_cast<TFUserAccount&>(D);
             // Builds on the entry before, which left the box ticked and a user stored. The click
             // alone would untick the box; since Cancel keeps the stored user, the tick has to
             // come back with it.
             d.edUser->clear();
             d.btCancel->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) {
             EXPECT_TRUE(J.cbRunAsUser->isChecked()) << "a cancelled change keeps the user";
             EXPECT_EQ(M.storeRunAsUser, QStringLiteral("backup"));
         }},
        {"destination caching switched off in its dialog",
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain& M) { quietly(M, [&] { J.cbCacheDestination->setChecked(false); }); },
         [](TFJob& J) { J.cbCacheDestination->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             EXPECT_TRUE(F.FCacheDestination->cbCacheDestination->isChecked()) << "ticked first";
             // The click has already ticked the setting, so unticking it and pressing OK has to
             // reach back and untick the profile's box.
             F.FCacheDestination->cbCacheDestination->setChecked(false);
             F.FCacheDestination->btOK->click();
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_FALSE(J.cbCacheDestination->isChecked()); }},
        {"security: the owner copied",
         [](TFJob&, TProfileSettingsForms& F, TFSyncMain&) {
             // With all four off, the owner box ticked in Answer is what the result rests on.
             for (QCheckBox* b : {F.FSecurityAndShares->cbCopyOwner, F.FSecurityAndShares->cbCopyGroup,
                                  F.FSecurityAndShares->cbCopyPermissions, F.FSecurityAndShares->cbShares})
                 b->setChecked(false);
         },
         [](TFJob& J) { J.cbSecurityAndShares->click(); },
         [](QDialog&, TProfileSettingsForms& F) {
             F.FSecurityAndShares->cbCopyOwner->setChecked(true);
             // Closes with 1, the value of QDialog::Accepted, with no button pressed.
             F.FSecurityAndShares->done(1);
         },
         [](TFJob& J, TProfileSettingsForms&, TFSyncMain&) { EXPECT_TRUE(J.cbSecurityAndShares->isChecked()); }},
    };
    for (const TOpening& o : openings) {
        SCOPED_TRACE(o.What);
        o.Before(*job, forms, Main);
        bool answered = false;
        // Set before Open because Open blocks in the modal loop, where this timer gets its turn.
        // The lambda holds references to the loop's own variables, which are still alive while
        // Open is running.
        QTimer::singleShot(0, job, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves the lambda and not the test, so answered stays false and the
            // check after Open reports it too.
            ASSERT_NE(dialog, nullptr);
            answered = true;
            // Compares addresses and not texts: the host must hand out the main window's own field
            // while the sub-dialog is up, not a copy with equal contents.
            EXPECT_EQ(&ProfileSubDialogHost().StoreMoveDeletedFilesIntoFolderL(), &Main.StoreMoveDeletedFilesIntoFolderL)
                << "the sub-dialog works on the main window's fields";
            // This dialog hangs on the job and not on forms, and Answer is given no job, so it is
            // dealt with here.
            if (dialog == job->FExactMirror) {
                job->FExactMirror->cbExactMirrorDeletes->setChecked(false);
                job->FExactMirror->cbExactMirrorOverwritesNewerFiles->setChecked(false);
                job->FExactMirror->btOK->click();
                return;
            }
            o.Answer(*dialog, forms);
        });
        o.Open(*job);
        // Catches a click that opened no dialog; After would otherwise judge an opening that did
        // not take place.
        EXPECT_TRUE(answered);
        o.After(*job, forms, Main);
        EXPECT_FALSE(Main.SilentChange);
        // No entry is expected to raise a question; one that did would appear here with its text.
        EXPECT_TRUE(host.Asked.isEmpty()) << host.Asked.join(QStringLiteral(" | ")).toStdString();
        EXPECT_NE(&ProfileSubDialogHost().StoreMoveDeletedFilesIntoFolderL(), &Main.StoreMoveDeletedFilesIntoFolderL)
            << "the main window's fields are lent for the opening only";
    }
}

}  // namespace
