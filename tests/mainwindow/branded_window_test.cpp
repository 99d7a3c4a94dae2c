// The main window of a branded program: its caption, and the File menu's shared-settings entries
// that a branding shows.
#include "main_window_test_support.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/window/window_joins.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "profile/app_state.h"
#include "run/sync_email_host.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

namespace {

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
        AppState().SetProductNameText(FProduct);
        ProductFolderName = FFolder;
        UpdateCheckURL = FUpdate;
        SetConfigLocations(FLocations);
    }
    QAction* action(const char* Name) { return window().findChild<QAction*>(QString::fromLatin1(Name)); }

private:
    QString FProduct, FFolder, FUpdate;
    TConfigLocations FLocations;
};

TEST_F(BrandedWindow, WithoutBrandingTheSharedEntriesStayHidden) {
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Quorvanta 6 Beta 72"));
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
    SetBrandingForm(std::move(form));

    EXPECT_EQ(window().windowTitle(), QStringLiteral("Acme Backup 6 Beta 72   Partner Edition"));
    EXPECT_FALSE(action("mnEditGlobalFTP")->isVisible()) << "no fixed server with one user name";
    ASSERT_TRUE(action("mnEditEncryption")->isVisible());

    // The entry opens the compression and encryption dialog for the program-wide phrase.
    QString opened;
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            opened = dialog->windowTitle();
            dialog->close();
        }
    });
    action("mnEditEncryption")->trigger();
    EXPECT_EQ(opened, QStringLiteral("Compression And Encryption"));
}

}  // namespace
