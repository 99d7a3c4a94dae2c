// The main window of a branded program: its caption, and the File menu's shared-settings entries
// that a branding shows.
#include "main_window_test_support.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/qarn_scheduler.h"
#include "app/window/profile_management.h"
#include "app/window/scheduler_page.h"
#include "app/window/window_joins.h"
#include "scheduler/scheduler_engine.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "profile/app_state.h"
#include "run/sync_email_host.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

namespace {

// Checks how a branding changes the main window: caption, File menu entries, scheduler settings,
// start mode and exclusions button. A test fills a TBrandingForm, hands it to SetBrandingForm and
// only then calls window(), which makes the window on demand under the branding in force. Applying
// a branding writes to program-wide names, locations and state, so the fixture saves or resets
// them around each test.
class BrandedWindow : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        FProduct = ProductDisplayName;
        FFolder = ProductFolderName;
        FUpdate = UpdateCheckURL;
        FLocations = ConfigLocations();
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        ResetEmailHost();
        ProductDisplayName = FProduct;
        // AppState keeps the product name separately from ProductDisplayName, so both have to be
        // put back.
        AppState().SetProductNameText(FProduct);
        ProductFolderName = FFolder;
        UpdateCheckURL = FUpdate;
        SetConfigLocations(FLocations);
        // Unlike the names above, this and the next two settings return to fixed values, not to
        // what SetUp found.
        AppState().BrandedPartnerMode = false;
        AppState().EmailDelayUnits = 4;
        AskForVolumeInThread = true;
    }
    // Gives null when the window has no action with that object name. It also makes the window if
    // there is none yet, so a branding must be set before the first call.
    QAction* action(const char* Name) { return window().findChild<QAction*>(QString::fromLatin1(Name)); }

private:
    QString FProduct, FFolder, FUpdate;
    TConfigLocations FLocations;
};

TEST_F(BrandedWindow, WithoutBrandingTheSharedEntriesStayHidden) {
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvanta 6 Beta 72"));
    // The entries must exist even when hidden; asserting it first keeps the visibility checks
    // below from using a null pointer.
    ASSERT_NE(action("mnEditGlobalFTP"), nullptr);
    ASSERT_NE(action("mnEditEncryption"), nullptr);
    EXPECT_FALSE(action("mnEditGlobalFTP")->isVisible());
    EXPECT_FALSE(action("mnEditEncryption")->isVisible());
}

TEST_F(BrandedWindow, CaptionAndSharedPhraseEntry) {
    auto form = std::make_unique<TBrandingForm>();
    form->SetText(QStringLiteral("edProductName"), QStringLiteral("Acme Backup"));
    form->SetText(QStringLiteral("edAdditionalTitleBarText"), QStringLiteral("Partner Edition"));
    form->SetChecked(QStringLiteral("cbOnlyOneEncryptionPhrase"), true);
    // Ownership passes to the program here, and form is empty afterwards.
    SetBrandingForm(std::move(form));

    EXPECT_EQ(window().windowTitle(), QStringLiteral("Acme Backup 6 Beta 72   Partner Edition"));
    EXPECT_FALSE(action("mnEditGlobalFTP")->isVisible()) << "no fixed server with one user name";
    ASSERT_TRUE(action("mnEditEncryption")->isVisible());

    // The entry opens the compression and encryption dialog for the program-wide phrase.
    QString opened;
    // Triggering the entry blocks while its modal dialog is open, so the reading and closing is
    // queued first and runs inside the dialog's event loop. If no dialog opens, the title stays
    // empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            opened = dialog->windowTitle();
            dialog->close();
        }
    });
    action("mnEditEncryption")->trigger();
    EXPECT_EQ(opened, QStringLiteral("Compression And Encryption"));
}

// The window's scheduler takes the branding's job download from XML files when the file stores
// its box; files of older customisers leave the scheduler as it is.
TEST_F(BrandedWindow, TheSchedulerDownloadsJobsAsTheBrandingSays) {
    struct Case {
        const char* what;
        bool stored;
        bool download;
        const char* minutes;
        // A fraction of a day: 30 minutes is 30 / 1440, about 0.0208.
        double interval;
    };
    // The text "soon" is no number and falls back to 15 minutes. The switched-off case still
    // passes on its interval, whereas the older file leaves it at 0.
    for (const Case& c : {Case{"an older file", false, false, "30", 0.0}, Case{"every 30 minutes", true, true, "30", 30 / 1440.0},
                          Case{"no number", true, true, "soon", 15 / 1440.0}, Case{"switched off", true, false, "30", 30 / 1440.0}}) {
        SCOPED_TRACE(c.what);
        auto form = std::make_unique<TBrandingForm>();
        // Leaving the box unset is not the same as storing it unchecked: only the first case skips
        // this call, while the last one stores false.
        if (c.stored) form->SetChecked(QStringLiteral("cbDownloadXML"), c.download);
        // The address, minutes and delete box are filled in for the older file too, so the
        // untouched engine shows that the missing download box alone keeps them out.
        form->SetText(QStringLiteral("edXMLURL"), QStringLiteral("https://jobs.example"));
        form->SetText(QStringLiteral("edDownloadXMLMinutes"), QString::fromLatin1(c.minutes));
        form->SetChecked(QStringLiteral("cbDeleteNonImportedJobs"), true);
        SetBrandingForm(std::move(form));
        TSchedulerPage page(window());
        page.CompanionPath = QStringLiteral("/opt/q/quorvanta-service");
        // Replaces the starting of programs before the page is joined, so the test launches no
        // real service.
        page.StartProgram = [](const QString&, const QStringList&) { return false; };
        JoinSchedulerPage(window(), page);
        const TdmScheduler& engine = page.Scheduler().Engine();
        EXPECT_EQ(engine.DownloadXML, c.download);
        // Address and delete setting depend on whether the box is stored, not on whether it is
        // checked.
        EXPECT_EQ(engine.XMLURL, c.stored ? QStringLiteral("https://jobs.example") : QString());
        EXPECT_DOUBLE_EQ(engine.XMLInterval, c.interval);
        EXPECT_EQ(engine.DeleteNonImportedJobs, c.stored);
    }
}

// "Do not show Welcome Screen" starts in Advanced Mode and offers no way to Wizard Mode; the partner
// page of the web-site address shows the exclusions button.
TEST_F(BrandedWindow, TheWelcomeScreenAndTheExclusionsButtonFollowTheBranding) {
    struct Case {
        const char* what;
        bool advancedOnly;
        const char* website;
        bool wizard, exclusions;
    };
    // The first and third cases differ only in the path of the address: "/quelm.htm" brings up the
    // exclusions button, the bare host does not.
    for (const Case& c : {Case{"as designed", false, "https://partner.example", true, false},
                          Case{"advanced mode only", true, "https://partner.example", false, false},
                          Case{"partner page", false, "https://partner.example/quelm.htm", true, true}}) {
        SCOPED_TRACE(c.what);
        // Drops the window and main object of the previous case; otherwise window() would return
        // the one built under the earlier branding.
        window_.reset();
        main_.reset();
        // Values that the previous case's branding applied are program-wide and would otherwise
        // carry over into this one.
        ResetBrandingValues();
        auto form = std::make_unique<TBrandingForm>();
        form->SetChecked(QStringLiteral("cbAdvancedModeOnly"), c.advancedOnly);
        form->SetText(QStringLiteral("edWebsite"), QString::fromLatin1(c.website));
        SetBrandingForm(std::move(form));
        TFSyncMainWindow& w = window();
        // The start mode is checked only after the configuration has been read with the branding
        // already in place.
        main().ReadConfiguration(true);
        EXPECT_EQ(main().WizardMode, c.wizard);
        EXPECT_EQ(w.WelcomeScreenAllowed, !c.advancedOnly);
        // Goes to Advanced Mode in every case, since that is where the way back to Wizard Mode is
        // offered or withheld.
        w.acAdvancedModeExecute();
        EXPECT_EQ(w.acWizardMode->isVisible(), !c.advancedOnly);
        ASSERT_NE(w.Profiles->btEditExclusions, nullptr);
        // Qt counts a widget as visible only when its parents are shown too, so this is checked
        // after the switch to Advanced Mode.
        EXPECT_EQ(w.Profiles->btEditExclusions->isVisible(), c.exclusions);
    }
}

}  // namespace
