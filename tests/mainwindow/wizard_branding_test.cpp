// The Wizard Mode pages under a branding: destination types and the right side they complete,
// the fixed server, the shared credentials, the hidden directions and modes, the versioning
// group, the encryption a branding demands on saving, and the modes it picks by itself. Also the
// joins with the profile management (presets and default credentials) and the e-mail prompt.
#include "wizard_test_support.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/window/profile_management.h"
#include "app/window/window_branding.h"
#include "app/window/wizard_pages.h"
#include "dialogs/export_dialogs.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/vestrel_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "remote/remote_settings.h"
#include "ui/widget_localization_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QTimer>

namespace {

using TBrandingSetup = std::function<void(TBrandingForm&)>;

// Clears all five protocol boxes before setting the named ones, so the outcome does not depend on
// how a new form is filled. brandedWizard counts the same five boxes; a sixth protocol would have
// to be added to both lists.
void offerOnly(TBrandingForm& F, std::initializer_list<const char*> Boxes) {
    for (const char* box : {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"}) F.SetChecked(QString::fromLatin1(box), false);
    for (const char* box : Boxes) F.SetChecked(QString::fromLatin1(box), true);
}

// A server destination with a hidden URL and the local volume.
void serverAndLocal(TBrandingForm& F) {
    // The three lists run in parallel: line n of each belongs to the same destination. The empty
    // strings hold the local volume's place, so a line added to one list needs its counterpart in
    // the other two.
    F.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Local or LAN Volume")});
    F.SetLines(QStringLiteral("memDestURLs"), {QStringLiteral("sftp://s.example/base"), QString()});
    F.SetLines(QStringLiteral("memDefaultFolders"), {QStringLiteral("Backups"), QString()});
}

// Runs the wizard under a branding that each test describes in a small setup function. The prompts
// a save or a step would open are replaced by counters and a prepared answer, which the tests read
// back from the fields below.
class WizardBranding : public WizardFixtureBase {
protected:
    // The branding form, the values derived from it and the shared credentials are global and
    // outlive the window, so without this the next test would start under the branding of the last
    // one.
    void TearDown() override {
        WizardFixtureBase::TearDown();
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        SetGlobalCredentials(QString(), QString());
        SharedCredentials = false;
    }
    // The branding made by Setup, loaded before the window is made and applied to it as the
    // program does when the window is made and first shown.
    TWizardPages& brandedWizard(const TBrandingSetup& Setup) {
        auto form = std::make_unique<TBrandingForm>();
        // Emptied before Setup runs, so that a test sees only the destinations and text changes it
        // names itself.
        for (const char* list : {"memDestNames", "memDestURLs", "memDefaultFolders", "memTextChanges"})
            form->SetLines(QString::fromLatin1(list), {});
        if (Setup) Setup(*form);
        // The reference is taken to the form itself and not to the pointer: after the move below,
        // form is empty, while the object stays where it is for as long as the branding holds it.
        TBrandingForm& f = *form;
        SetBrandingForm(std::move(form));
        int protocols = 0;
        for (const char* box : {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"})
            protocols += int(f.Checked(QString::fromLatin1(box)));
        // Derived from the count: with only cbSSH set it is 1 and the branding has a single
        // protocol, with cbSSH and cbFTP it is 2 and both flags are false, with none it is 0. Some
        // later results, such as the port, depend on this.
        BrandedSingleProtocol = protocols == 1;
        BrandedNoProtocol = protocols == 0;
        // Written only when the box is set; otherwise the value from before this call stays.
        if (f.Checked(QStringLiteral("cbSpecifyServer")))
            BrandedFixedServer = f.Text(QStringLiteral("edServerURL")).trimmed();
        // Both boxes are needed: one user name for everybody makes sense here only together with a
        // fixed server. It is assigned in either case, so a second call in the same test also
        // takes the flag back.
        SharedCredentials = f.Checked(QStringLiteral("cbSpecifyServer")) && f.Checked(QStringLiteral("cbOnlyOneFTPUsername"));
        TFSyncMainWindow& w = window();
        ApplyBrandingValuesPartTwo(f, nullptr);
        ApplyBrandingToWindowPartTwo(w, f);
        main().FormShowDone = true;
        w.acWizardModeExecute();
        TWizardPages& z = *w.Wizard;
        // Replaced only now, because the wizard is reached through the window after Wizard Mode
        // has been entered. The counters supply nothing, so credentials stay missing after a
        // prompt; a test that needs an answer puts in its own function afterwards.
        z.EditRightFTPPath = [this] { ++credentialPrompts_; };
        z.CheckEmailSettings = [this] { ++emailPrompts_; };
        // The answer is read at each call, so a test can change it between two saves. Accepting
        // fills in the profile what the dialog would; refusing returns false and leaves the
        // profile as it was.
        if (!realEncryptionDialog_) z.EditEncryption = [this](tProfile& P, bool Required) {
            encryptionAsked_ << Required;
            if (encryptionAnswer_) {
                P.EncryptionLevel = 1;
                P.CompressIndividuallyR = true;
                P.EncryptionPassword = QStringLiteral("phrase");
            }
            return encryptionAnswer_;
        };
        return z;
    }
    int credentialPrompts_ = 0;
    int emailPrompts_ = 0;
    // One entry for each time encryption was asked for, holding whether it was required, so a test
    // can check both the number of questions and their kind.
    QList<bool> encryptionAsked_;
    bool encryptionAnswer_ = false;
    // Read once, inside brandedWizard, so it must be set before that call; setting it later leaves
    // the prepared answer in place.
    bool realEncryptionDialog_ = false;
};

// Follows one destination through its whole life: chosen for a new profile, split into a hidden
// prefix and a visible folder, joined again on saving, and split once more when the stored profile
// is edited.
TEST_F(WizardBranding, DestinationTypesCompleteTheRightSideAndComeBackWhenEditing) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        offerOnly(F, {"cbSSH", "cbFTP"});
        serverAndLocal(F);
    });
    QStringList items;
    for (int i = 0; i < w.cbDestinationType->count(); ++i) items << w.cbDestinationType->itemText(i);
    // The second line's own name, "Local or LAN Volume", does not appear; the entry at its index
    // reads "Other Destination".
    EXPECT_EQ(items, (QStringList{"Server A", "Other Destination"}));

    w.btPerformNew->click();
    EXPECT_FALSE(w.cbDestinationType->isHidden());
    EXPECT_EQ(w.cbDestinationType->currentIndex(), 0);
    // A new profile starts with the destination's default folder, under the folder label.
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("Backups"));
    EXPECT_EQ(w.lbWizRightFolder->text(), QStringLiteral("Folder:"));
    EXPECT_FALSE(w.lbWizRightFolder->isHidden());

    w.edWizardLeftPath->setText(dir_.filePath("L"));
    // Known before the first step is left, which is why no credential prompt is counted further
    // down.
    main().RFTPCredentials = QStringLiteral("u:pw");
    onToStep6(w, QStringLiteral("Branded"));
    EXPECT_EQ(main().StoreHiddenPrefixR, QStringLiteral("sftp://s.example/base"));
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("Backups"));
    EXPECT_EQ(main().RFTPSettingsStorage.FTPMethod, 3);
    EXPECT_EQ(main().RFTPSettingsStorage.FTPPort, 22);
    EXPECT_EQ(credentialPrompts_, 0);
    w.btEasySaveProfile->click();
    auto p = stored(QStringLiteral("Branded"));
    ASSERT_TRUE(p);
    // The stored path carries the credentials inside the URL, so it is split before the two parts
    // are compared.
    QString credentials, url;
    SplitCredentialsFromURL(p->StoredRightPath, credentials, url);
    EXPECT_EQ(url, QStringLiteral("sftp://s.example/base/Backups"));
    EXPECT_EQ(credentials, QStringLiteral("u:pw"));
    EXPECT_EQ(emailPrompts_, 1);

    // Edited again, the destination is chosen and only the folder is shown.
    w.cbDestinationType->setCurrentIndex(1);
    // The choice and the prefix are both put wrong on purpose. If they are right after editing,
    // they were worked out from the stored path and not left over from the save.
    main().StoreHiddenPrefixR.clear();
    w.btEasyEdit->click();
    w.FillProfileTree(QStringLiteral("Branded"));
    w.btEasyEditProfile->click();
    ASSERT_EQ(w.CurrentPage(), TWizardPages::pgStep1) << lastBox().toStdString();
    EXPECT_EQ(w.cbDestinationType->currentIndex(), 0);
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("Backups"));
    // The joined path is compared and not the prefix alone, because the prefix is found in these
    // tests both with and without a slash at its end.
    EXPECT_EQ(CombinePath(main().StoreHiddenPrefixR, w.edWizardRightPath->text(), u'/'),
              QStringLiteral("sftp://s.example/base/Backups"));

    // The other destination has no URL: a path or URL of the person's own.
    w.cbDestinationType->setCurrentIndex(1);
    EXPECT_EQ(w.lbWizRightFolder->text(), QStringLiteral("Path / URL:"));
}

// Here the server comes from the branding's fixed address and not from a destination list, so the
// completed URL is shown in the right field instead of being kept hidden.
TEST_F(WizardBranding, AFixedServerTakesTheRelativeRightPath) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        offerOnly(F, {"cbSSH"});
        F.SetChecked(QStringLiteral("cbSpecifyServer"), true);
        F.SetText(QStringLiteral("edServerPrefix"), QStringLiteral("sftp://"));
        F.SetText(QStringLiteral("edServerURL"), QStringLiteral("h.example"));
        F.SetText(QStringLiteral("edServerPort"), QStringLiteral("2222"));
    });
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(QStringLiteral("a/b"));
    w.btNext1->click();
    // The counting prompt delivers no credentials and the wizard still goes on. With shared
    // credentials, in the next test, the same situation keeps the page.
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("sftp://h.example/a/b"));
    EXPECT_EQ(main().RFTPSettingsStorage.FTPMethod, 3);
    EXPECT_EQ(main().RFTPSettingsStorage.SSHAuth, 4);
    // SSH is the only protocol: the branding's own port.
    EXPECT_EQ(main().RFTPSettingsStorage.FTPPort, 2222);
    // No credentials yet: the person is asked for them.
    EXPECT_EQ(credentialPrompts_, 1);
}

TEST_F(WizardBranding, SharedCredentialsAreUsedAndMissingOnesKeepStepOne) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        offerOnly(F, {"cbSSH"});
        F.SetChecked(QStringLiteral("cbSpecifyServer"), true);
        F.SetChecked(QStringLiteral("cbOnlyOneFTPUsername"), true);
        F.SetText(QStringLiteral("edServerPrefix"), QStringLiteral("sftp://"));
        F.SetText(QStringLiteral("edServerURL"), QStringLiteral("h.example"));
    });
    // Makes sure the setup really led to shared credentials; otherwise the rest would only try the
    // ordinary prompt, which lets the wizard go on.
    ASSERT_TRUE(SharedCredentials);
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(QStringLiteral("x"));
    // Nobody entered the shared credentials and the prompt was left: the page stays, silently.
    host_.Boxes.clear();
    // The same click is made twice in this test, first without and then with shared credentials,
    // and nothing else changes in between. The difference in the page reached therefore comes from
    // the credentials alone.
    w.btNext1->click();
    EXPECT_EQ(credentialPrompts_, 1);
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep1);
    EXPECT_TRUE(host_.Boxes.isEmpty()) << lastBox().toStdString();

    SetGlobalCredentials(QStringLiteral("shared"), QStringLiteral("secret"));
    w.btNext1->click();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2);
    // User and password are joined with a colon into the right side's credentials, the same form a
    // person's own credentials have. The prompt count stays at 1, so the second click did not ask.
    EXPECT_EQ(main().RFTPCredentials, QStringLiteral("shared:secret"));
    EXPECT_EQ(credentialPrompts_, 1);
}

TEST_F(WizardBranding, HiddenDirectionsMeanABackupFromLeftToRight) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) { F.SetChecked(QStringLiteral("cbWizHideCopyingDirection"), true); });
    EXPECT_TRUE(w.cbEasyLeftToRight->isHidden());
    EXPECT_TRUE(w.Label45->isHidden());
    // With the directions hidden, step 2 is only about subfolders, so its heading says so and the
    // second label is emptied.
    EXPECT_EQ(w.Label40->text(), QStringLiteral("Step 2 of 6: Choose Subfolders"));
    EXPECT_TRUE(w.Label39->text().isEmpty());
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(dir_.filePath("R"));
    w.btNext1->click();
    // Sets the box although it is hidden, as a leftover from an earlier profile might. Leaving
    // step 2 has to put the direction back to left to right, or the backup would run the wrong way
    // with nothing on the page to show it.
    w.cbEasyRightToLeft->setChecked(true);
    w.btNext2->click();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep3);
    EXPECT_TRUE(w.cbEasyLeftToRight->isChecked());
    EXPECT_FALSE(w.cbEasyRightToLeft->isChecked());
}

TEST_F(WizardBranding, AFixedServerAlwaysHasADirection) {
    // An empty setup: the form is installed with its lists cleared and nothing else changed. What
    // matters is BrandedBackupMode, set on the next line after the window is made, so it has to be
    // read when the step is left and not only when the window is built.
    TWizardPages& w = brandedWizard(nullptr);
    BrandedBackupMode = true;
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(dir_.filePath("R"));
    w.btNext1->click();
    host_.Boxes.clear();
    // No direction was chosen in this test. The step is left all the same, and left to right is
    // filled in.
    w.btNext2->click();
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep3) << lastBox().toStdString();
    EXPECT_TRUE(w.cbEasyLeftToRight->isChecked());
}

// With the operation mode hidden, the versioning group takes its place and the profile is stored
// as an exact mirror whose deletions follow the chosen button.
TEST_F(WizardBranding, TheVersioningGroupDecidesWhatHappensToDeletedFiles) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        for (const char* box : {"cbWizHideOpMode", "cbWizHideDetectMoved", "cbShowVersioningInWizard"})
            F.SetChecked(QString::fromLatin1(box), true);
    });
    EXPECT_FALSE(w.gbWizExactMirrorOptions->isHidden());
    EXPECT_TRUE(w.gbSyncOperation->isHidden());
    EXPECT_TRUE(w.Label42->text().isEmpty());
    struct TCase {
        const char* Name;
        bool NeverDelete;
        QString Days;
        bool Deletes, Delays;
    } const cases[] = {
        {"Never", true, QStringLiteral("60"), false, false},
        {"After 30", false, QStringLiteral("30"), true, true},
    };
    // "Never" gives a mirror that deletes nothing, "After 30" one that deletes but with a delay.
    // Overwriting newer files and the three versions are the same in both rows, so they do not
    // hang on the button.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        w.btPerformNew->click();
        w.edWizardLeftPath->setText(dir_.filePath("L"));
        w.edWizardRightPath->setText(dir_.filePath("R"));
        (c.NeverDelete ? w.rbWizNeverDelete : w.rbWizDeleteFilesAfter)->setChecked(true);
        // Filled in for "Never" as well: the 60 days in that row must not lead to a delayed
        // deletion, which shows that the button decides and not the number.
        w.edWizRemDays->setText(c.Days);
        w.edWizVersions->setText(QStringLiteral("3"));
        onToStep6(w, QString::fromLatin1(c.Name));
        w.btEasySaveProfile->click();
        auto p = stored(QString::fromLatin1(c.Name));
        ASSERT_TRUE(p) << lastBox().toStdString();
        EXPECT_EQ(p->ExactMirrorDeletes, c.Deletes);
        EXPECT_TRUE(p->ExactMirrorOverwritesNewerFiles);
        EXPECT_EQ(p->DelayDeletions, c.Delays);
        EXPECT_EQ(p->MaxVersions, 3);
        EXPECT_TRUE(p->MultipleVersions);
    }
}

// The demand concerns remote destinations only. A local one is saved without a question, a remote
// one is saved when the dialog is accepted and not stored when it is refused.
TEST_F(WizardBranding, EncryptionTheBrandingDemandsDecidesTheSave) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) { F.SetChecked(QStringLiteral("cbAllUseZipAndEncryption"), true); });
    struct TCase {
        const char* Name;
        bool Remote;
        bool Answer;
        int Asked;
        bool Stored;
    } const cases[] = {
        {"Local", false, false, 0, true},
        {"Refused", true, false, 1, false},
        {"Accepted", true, true, 1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The record and the e-mail count are cleared for each row, because the expected numbers
        // are those of one save.
        encryptionAsked_.clear();
        encryptionAnswer_ = c.Answer;
        emailPrompts_ = 0;
        w.btPerformNew->click();
        w.edWizardLeftPath->setText(dir_.filePath("L"));
        w.edWizardRightPath->setText(c.Remote ? QStringLiteral("ftp://h.example/x") : dir_.filePath("R"));
        main().RFTPCredentials = QStringLiteral("u:pw");
        onToStep6(w, QString::fromLatin1(c.Name));
        // Set to something other than 0, so that finding 0 after a refusal proves that the save
        // itself put it back.
        w.LastEasyRun = 1;
        w.btEasySaveProfile->click();
        EXPECT_EQ(encryptionAsked_.size(), c.Asked);
        if (c.Asked) {
            EXPECT_TRUE(encryptionAsked_.first());
        }
        auto p = stored(QString::fromLatin1(c.Name));
        EXPECT_EQ(p != nullptr, c.Stored);
        // The e-mail prompt belongs to a finished save, so a refused one must not reach it.
        EXPECT_EQ(emailPrompts_, c.Stored ? 1 : 0);
        if (c.Stored) {
            // A finished save leaves the last step, while a refused one stays there with the
            // entries kept.
            EXPECT_NE(w.CurrentPage(), TWizardPages::pgStep6);
            if (c.Remote) {
                EXPECT_EQ(p->EncryptionPassword, QStringLiteral("phrase"));
            }
        } else {
            // Refused: the wizard stays and the next click is not taken for a double click.
            EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep6);
            EXPECT_EQ(w.LastEasyRun, 0);
        }
    }
}

// Three things are tried together: the mode is picked for each new profile, detection of unchanged
// files only when the new profile's destination is remote, and neither when a profile is current.
TEST_F(WizardBranding, ABrandingPicksModesOfANewProfileByItself) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        F.SetChecked(QStringLiteral("cbAutoVestrel"), true);
        F.SetChecked(QStringLiteral("cbAutoDetectUnchangedForWebDAV"), true);
        F.SetChecked(QStringLiteral("cbHideExactMirrorMay"), true);
    });
    TFVestrel& vestrel = *w.Forms().FVestrel;
    struct TCase {
        const char* What;
        QString Current;
        QString Right;
        bool Vestrel, DetectUnchanged;
    } const cases[] = {
        {"new, local", QString(), QString(), true, false},
        {"new, remote", QString(), QStringLiteral("https://dav.example/x"), true, true},
        {"a current profile", QStringLiteral("Other"), QStringLiteral("https://dav.example/x"), false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        w.btPerformNew->click();
        // Both boxes start in the opposite state to the one a remote destination should bring, so
        // a change can only come from the wizard. The dialog is the same object in all rows and
        // would otherwise carry over the result of the row before.
        vestrel.cbDetectUnchangedRight->setChecked(false);
        vestrel.cbDetectServerSizeMods->setChecked(true);
        // An empty name means that nothing has been stored yet. With "Other" the wizard has an
        // existing profile before it and leaves its modes alone, although the address is the same
        // as in the second row.
        main().CurrentProfileName = c.Current;
        w.edWizardLeftPath->setText(dir_.filePath("L"));
        w.edWizardRightPath->setText(c.Right.isEmpty() ? dir_.filePath("R") : c.Right);
        main().RFTPCredentials = QStringLiteral("u:pw");
        w.btNext1->click();
        w.cbEasyLeftToRight->setChecked(true);
        w.btNext2->click();
        ASSERT_EQ(w.CurrentPage(), TWizardPages::pgStep3) << lastBox().toStdString();
        EXPECT_EQ(w.rbWizVestrel->isChecked(), c.Vestrel);
        EXPECT_EQ(vestrel.cbDetectUnchangedRight->isChecked(), c.DetectUnchanged);
        // The two detections exclude each other here: switching on the one for unchanged files
        // switches off the one for size changes on the server.
        EXPECT_EQ(vestrel.cbDetectServerSizeMods->isChecked(), !c.DetectUnchanged);
    }
    // The branding hides what exact mirrors may do on a schedule.
    w.rbWizExactMirror->setEnabled(true);
    w.rbWizExactMirror->setChecked(true);
    w.cbEasySchedule->setChecked(true);
    // In Qt, setChecked does not emit clicked, so the handler for the click is called by hand.
    w.cbEasyScheduleClick();
    EXPECT_TRUE(w.gbExactMirrorModeMay->isHidden());
}

TEST_F(WizardBranding, TheRsyncHostingServiceGivesTheFirstButtonItsPicture) {
    struct TCase {
        const char* What;
        QString Server;
        bool Picture;
    } const cases[] = {
        {"rsync hosting", QStringLiteral("de1234.rsync.net"), true},
        {"another server", QStringLiteral("h.example"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A branding takes effect when the window is made, so each row needs a new one. The window
        // goes first because it was made with the main object and refers to it.
        window_.reset();
        main_.reset();
        TWizardPages& w = brandedWizard([&c](TBrandingForm& F) {
            F.SetChecked(QStringLiteral("cbSpecifyServer"), true);
            F.SetText(QStringLiteral("edServerURL"), c.Server);
        });
        EXPECT_EQ(!w.btPerformNew->icon().isNull(), c.Picture);
        // toInt gives 0 for a property that was never set, so the second row holds both for index
        // 0 and for no index at all.
        EXPECT_EQ(w.btPerformNew->property("ImageIndex").toInt(), c.Picture ? TWizardPages::kRsyncHostingImage : 0);
    }
}

// Without a branding, a new profile from the presets file stores the default credentials it was
// given, through the profile management's one routine.
TEST_F(WizardBranding, ANewProfileFromThePresetsStoresItsDefaultCredentials) {
    {
        // The preset is first stored as an ordinary profile in the test's own settings file, which
        // is then copied to become the presets file. Its remote path has no credentials, which is
        // what makes the wizard ask for them.
        TRecordingProfile preset(nullptr, QStringLiteral("default"));
        preset.StoredLeftPath = dir_.filePath("L");
        preset.StoredRightPath = QStringLiteral("ftp://h.example/base/");
        preset.LeftToRight = true;
        QString error;
        ASSERT_TRUE(preset.SaveToRegistry(&error)) << error.toStdString();
        // The copy below takes what is on disk, so the values have to be written out first.
        ini_->UpdateFile();
    }
    QDir().mkpath(dir_.filePath("presets"));
    ASSERT_TRUE(QFile::copy(ini_->FileName(), dir_.filePath("presets/presets.ini")));
    // Removed after the copy, so that "default" can only be found in the presets file.
    RenameOrDeleteProfileKeys(QStringLiteral("default"));

    TFSyncMainWindow& win = window();
    main().FormShowDone = true;
    win.acWizardModeExecute();
    TWizardPages& w = *win.Wizard;
    TMainProfileManagement& p = *win.Profiles;
    // Set before the click on New, which is when the presets are looked up.
    p.PresetFolder = dir_.filePath("presets");
    QStringList asked;
    p.EditRemoteUrl = [&asked](const QString& Url, bool, bool PasswordOnly, bool&) {
        asked << Url;
        EXPECT_TRUE(PasswordOnly);
        // The answer comes back as a URL with the credentials in it. The wizard separates them
        // again: the field shows the plain address and the main object holds u:pw.
        return InsertCredentialsIntoURL(Url, QStringLiteral("u:pw"));
    };
    w.btPerformNew->click();
    EXPECT_TRUE(w.usingpresetfile);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), QStringLiteral("ftp://h.example/base/"));
    EXPECT_EQ(main().RFTPCredentials, QStringLiteral("u:pw"));
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("ftp://h.example/base/"));
    // A folder below the preset's own address, as a person would choose; the default credentials
    // must be stored all the same.
    w.edWizardRightPath->setText(QStringLiteral("ftp://h.example/base/mine"));
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    // This window was not made by brandedWizard, so no counter stands in for the e-mail prompt;
    // without a function here the save does not come to it.
    w.CheckEmailSettings = nullptr;
    onToStep6(w, QStringLiteral("FromPresets"));
    w.btEasySaveProfile->click();
    ASSERT_TRUE(stored(QStringLiteral("FromPresets"))) << lastBox().toStdString();
    // The credentials are stored scrambled under the "Main" section and not in the profile, so
    // they are read back from there and unscrambled before comparing.
    EXPECT_EQ(UnscrambleWideWithLength(ReadSetting(QStringLiteral("RightDefCred"), QStringLiteral("Main"))),
              QStringLiteral("u:pw"));
}

}  // namespace

namespace {

// The overview's "Restore Wizard..." shows the restore wizard with the branding's text changes;
// Wizard Mode's "Restore Files" shows it as designed.
TEST_F(WizardBranding, TheOverviewsRestoreWizardTakesTheTextChanges) {
    // The program's windows take language lines, as the program installs it at start.
    InstallWidgetLocalizationHost();
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        // A text change names the form, the control and the property, followed by := and the new
        // text in single quotes, ended by a semicolon.
        F.SetLines(QStringLiteral("memTextChanges"),
                   {QStringLiteral("FRestoreWizard.btEasyRunNow.Caption := 'Find My Files';")});
    });
    struct TCase {
        const char* What;
        bool Overview;
        QString Caption;
    } const cases[] = {
        {"overview", true, QStringLiteral("Find My Files")},
        {"wizard mode", false, QStringLiteral("Show Available Files")},
    };
    // The overview's row runs first on purpose: the second row then also shows that the changed
    // caption does not stick to the wizard opened later.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QString caption;
        // The click below opens a modal dialog and returns only when it is closed, so the look at
        // it is queued beforehand and runs inside the dialog's own event loop. It has to close the
        // dialog, or the test would wait forever. If no dialog opens, the caption stays empty and
        // the comparison fails.
        QTimer::singleShot(0, [&caption] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (auto* run = modal->findChild<QPushButton*>(QStringLiteral("btEasyRunNow"))) caption = run->text();
            modal->close();
        });
        if (c.Overview)
            w.btRestoreWizardClick();
        else
            w.btWizRestoreClick();
        EXPECT_EQ(caption, c.Caption);
    }
}

}  // namespace

namespace {

// The right side's Internet settings: the destination's URL with the user's own folder goes to the
// dialog, and what comes back is split into destination type and folder again.
TEST_F(WizardBranding, TheRightSidesInternetSettingsSeeTheWholeDestination) {
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        offerOnly(F, {"cbSSH"});
        F.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Local or LAN Volume")});
        // $user is a placeholder for the user name in the credentials, so the real address is
        // known only once there are credentials.
        F.SetLines(QStringLiteral("memDestURLs"), {QStringLiteral("sftp://s.example/$user"), QString()});
    });
    w.btPerformNew->click();
    w.edWizardRightPath->setText(QStringLiteral("docs"));
    main().RFTPCredentials = QStringLiteral("bob:pw");
    QStringList seen;
    // The URL is passed by reference and serves both ways: the dialog reads the destination from
    // it and writes its result back, and true means that the result was accepted.
    w.EditRemoteSettings = [&seen](QString& URL, bool IsRight, bool&) {
        seen << URL;
        EXPECT_TRUE(IsRight);
        QString credentials, rest;
        SplitCredentialsFromURL(URL, credentials, rest);
        // Changes the folder and the password but keeps the user bob, so the returned address
        // still begins with the chosen destination once $user is filled in.
        URL = InsertCredentialsIntoURL(rest + QStringLiteral("/more"), QStringLiteral("bob:new"));
        return true;
    };
    w.btWizFTPRClick();
    ASSERT_EQ(seen.size(), 1);
    QString credentials, url;
    SplitCredentialsFromURL(seen.first(), credentials, url);
    EXPECT_EQ(url, QStringLiteral("sftp://s.example/bob/docs"));
    EXPECT_EQ(credentials, QStringLiteral("bob:pw"));
    // Back: the destination type stays chosen and only the folder is shown.
    EXPECT_EQ(main().RFTPCredentials, QStringLiteral("bob:new"));
    EXPECT_EQ(w.cbDestinationType->currentIndex(), 0);
    EXPECT_TRUE(main().StoreHiddenPrefixR.contains(QStringLiteral("/$user"))) << main().StoreHiddenPrefixR.toStdString();
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("docs/more"));
}

}  // namespace

namespace {

TEST_F(WizardBranding, TextChangesReachTheWizardsHeadings) {
    InstallWidgetLocalizationHost();
    TWizardPages& w = brandedWizard([](TBrandingForm& F) {
        // The main window goes by the name FSyncMain in these lines, not by its class name.
        F.SetLines(QStringLiteral("memTextChanges"), {QStringLiteral("FSyncMain.Label40.Caption := 'Step 2 of 6: X';")});
    });
    EXPECT_EQ(w.Label40->text(), QStringLiteral("Step 2 of 6: X"));
}

}  // namespace

namespace {

// Without a branding, a remote right side without credentials asks only for the password of the
// whole address, through the profile management's prompt.
TEST_F(WizardBranding, ARemoteRightSideAsksForItsPasswordOnly) {
    // Built by hand and not through brandedWizard, because that would install a form and put a
    // counter in place of the prompt that is tried here.
    TFSyncMainWindow& win = window();
    main().FormShowDone = true;
    win.acWizardModeExecute();
    TWizardPages& w = *win.Wizard;
    QStringList asked;
    win.Profiles->EditRemoteUrl = [&asked](const QString& Url, bool IsRight, bool PasswordOnly, bool&) {
        asked << Url;
        EXPECT_TRUE(IsRight);
        EXPECT_TRUE(PasswordOnly);
        // The credentials are returned inside the URL, and the checks below show them moved to the
        // main object while the field keeps the address without them.
        return InsertCredentialsIntoURL(Url, QStringLiteral("u:pw"));
    };
    // The server is reached (the asking again is tried in remote_credentials_prompt_test.cpp).
    win.Profiles->CheckRightConnection = [] { return true; };
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(QStringLiteral("ftp://h.example/x"));
    w.btNext1->click();
    EXPECT_EQ(asked, QStringList{QStringLiteral("ftp://h.example/x")});
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
    EXPECT_EQ(main().RFTPCredentials, QStringLiteral("u:pw"));
    EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("ftp://h.example/x"));
    // Known credentials are not asked again.
    w.btPreviousClick();
    w.btNext1->click();
    EXPECT_EQ(asked.size(), 1);
}

}  // namespace

namespace {

// The program's own compression and encryption dialog: cancelled, nothing is stored.
TEST_F(WizardBranding, CancellingTheEncryptionDialogRefusesTheSave) {
    realEncryptionDialog_ = true;
    TWizardPages& w = brandedWizard([](TBrandingForm& F) { F.SetChecked(QStringLiteral("cbAllUseZipAndEncryption"), true); });
    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    w.edWizardRightPath->setText(QStringLiteral("ftp://h.example/x"));
    main().RFTPCredentials = QStringLiteral("u:pw");
    onToStep6(w, QStringLiteral("Cancelled"));
    bool shown = false, mandatory = false;
    // Queued before the save, which does not return while the dialog is open. If another dialog or
    // none is active, the cast gives null and both flags stay false, so the test fails at the
    // checks below.
    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<TFEncryptionSettings*>(QApplication::activeModalWidget());
        if (!d) return;
        shown = true;
        // Required by the branding: both boxes are set and cannot be cleared.
        mandatory = d->cbEncryption->isChecked() && !d->cbEncryption->isEnabled();
        d->reject();
    });
    // The timer runs during this click. The rejected dialog counts as a refusal: the save stops
    // before anything is stored and the page stays at step 6.
    w.btEasySaveProfile->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(mandatory);
    EXPECT_FALSE(stored(QStringLiteral("Cancelled")));
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep6);
}

}  // namespace

namespace {

// A branded right side without credentials: the password prompt sees the whole destination, and
// afterwards the right field shows only the folder again, the destination staying hidden in front.
TEST_F(WizardBranding, ThePasswordPromptKeepsTheDestinationOutOfTheRightField) {
    struct TCase {
        const char* What;
        QString URL;
        QString Prefix;
        QString Sent;  // what the full settings dialog is given for the folder "docs"
    } const cases[] = {
        {"a plain destination", QStringLiteral("sftp://s.example/base"), QStringLiteral("sftp://s.example/base/"),
         QStringLiteral("sftp://s.example/base/docs")},
        {"a destination per user", QStringLiteral("sftp://s.example/$user"), QStringLiteral("sftp://s.example/$user/"),
         QStringLiteral("sftp://s.example/bob/docs")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        window_.reset();
        main_.reset();
        TWizardPages& w = brandedWizard([&c](TBrandingForm& F) {
            offerOnly(F, {"cbSSH", "cbFTP"});
            serverAndLocal(F);
            // Replaces only the URLs of serverAndLocal; the names and default folders stay, so the
            // new list must keep the server first and the local volume second.
            F.SetLines(QStringLiteral("memDestURLs"), {c.URL, QString()});
        });
        TMainProfileManagement* p = window().Profiles.get();
        ASSERT_NE(p, nullptr);
        // Puts the profile management's own routine back in place of the counter. With these
        // arguments it asks for the password only and works on the wizard's field; the call
        // further down, with false throughout, opens the full settings for the editor's field.
        w.EditRightFTPPath = [p] { p->EditRightFTPPath(false, true, true); };
        // Answers for the server, so that the result does not depend on a connection.
        p->CheckRightConnection = [] { return true; };
        QStringList asked;
        p->EditRemoteUrl = [&asked](const QString& Url, bool IsRight, bool PasswordOnly, bool&) {
            asked << Url;
            EXPECT_TRUE(IsRight);
            EXPECT_TRUE(PasswordOnly);
            return InsertCredentialsIntoURL(Url, QStringLiteral("bob:pw"));
        };
        w.btPerformNew->click();
        ASSERT_EQ(w.edWizardRightPath->text(), QStringLiteral("Backups"));
        w.edWizardLeftPath->setText(dir_.filePath("L"));
        w.btNext1->click();
        ASSERT_EQ(w.CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
        EXPECT_EQ(asked, QStringList{c.URL + QStringLiteral("/Backups")});
        EXPECT_EQ(main().RFTPCredentials, QStringLiteral("bob:pw"));
        EXPECT_EQ(w.edWizardRightPath->text(), QStringLiteral("Backups"));
        EXPECT_EQ(main().StoreHiddenPrefixR, c.Prefix);
        EXPECT_EQ(w.cbDestinationType->currentIndex(), 0);

        // Saved, the profile holds the whole destination with the credentials.
        w.btPreviousClick();
        // Walks through the steps again from the first one, so the step that asked before is left
        // a second time, now with credentials.
        onToStep6(w, QString::fromLatin1(c.What));
        EXPECT_EQ(asked.size(), 1) << "known credentials are not asked again";
        w.btEasySaveProfile->click();
        // The variable has the same name as the fixture's function and hides it already in its own
        // initializer, so the call needs this->.
        auto stored = this->stored(QString::fromLatin1(c.What));
        ASSERT_TRUE(stored) << lastBox().toStdString();
        QString credentials, url;
        SplitCredentialsFromURL(stored->StoredRightPath, credentials, url);
        // A per-user destination is stored with $user and not with bob, so the profile can still
        // be matched to its destination when it is edited.
        EXPECT_EQ(url, c.URL + QStringLiteral("/Backups"));
        EXPECT_EQ(credentials, QStringLiteral("bob:pw"));

        // The profile editor's full settings dialog: the same, with the user's own folder.
        TFJob& job = *p->FJob;
        job.edRightPath->setText(QStringLiteral("docs"));
        // Set by hand together with the folder, since the editor was not opened on a stored
        // profile here; the routine needs both halves to build the address.
        main().StoreHiddenPrefixR = c.Prefix;
        asked.clear();
        p->EditRemoteUrl = [&asked](const QString& Url, bool, bool PasswordOnly, bool&) {
            EXPECT_FALSE(PasswordOnly);
            QString credentials, rest;
            SplitCredentialsFromURL(Url, credentials, rest);
            asked << rest;
            return InsertCredentialsIntoURL(rest + QStringLiteral("/more"), credentials);
        };
        p->EditRightFTPPath(false, false, false);
        EXPECT_EQ(asked, QStringList{c.Sent});
        // The dialog added /more to the address; it ends up in the folder, and the prefix comes
        // out as it went in.
        EXPECT_EQ(job.edRightPath->text(), QStringLiteral("docs/more"));
        EXPECT_EQ(main().StoreHiddenPrefixR, c.Prefix);
        EXPECT_EQ(job.cbDestinationType->currentIndex(), 0);
        // The editor's list still has its two destinations after the address was taken apart, with
        // none added for the address that came back.
        EXPECT_EQ(job.cbDestinationType->count(), 2);
    }
}

}  // namespace
