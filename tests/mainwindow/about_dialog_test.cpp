// The About window: its texts without a branding, the version and build beside the product name,
// and what a branding changes (texts, support lines, links, the branding panel).
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/window/about_dialog.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "ui/controls.h"
#include "ui/ui_test_support.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Checks the About window by reading the texts, sizes and child widgets of TFAbout. The fixture
// frees the shared dialog around each test and puts back the product name and the main-window
// flag, because these are program-wide and would leak into the next test. The first test takes the
// shared dialog from GetAboutForm; the other two build their own on the stack and call FormShow or
// ApplyBranding directly. Branding values go through a written and reread stream first, since the
// dialog treats a value that is absent differently from one that is stored.
class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        FreeAboutForm();
        FWasCreated = MainWindowCreated;
        FProduct = ProductDisplayName;
        // GetAboutForm returns null while this is false, so tests start as if the main window
        // already existed.
        MainWindowCreated = true;
    }
    void TearDown() override {
        FreeAboutForm();
        SetBrandingForm(nullptr);
        ProductDisplayName = FProduct;
        MainWindowCreated = FWasCreated;
    }
    // A label that is not found gives "<missing>" instead of a null access, so the comparison
    // fails with a readable text.
    static QString text(const QWidget& Form, const char* Name) {
        const auto* l = Form.findChild<QLabel*>(QString::fromLatin1(Name));
        return l ? l->text() : QStringLiteral("<missing>");
    }

private:
    bool FWasCreated = false;
    QString FProduct;
};

TEST_F(AboutWindow, WithoutBrandingShowsTheProductVersionAndBuild) {
    // No branding file beside the program: no branding object.
    QTemporaryDir program;
    LoadBrandingAtStartup(program.path(), [](int) { ADD_FAILURE() << "no retries without a file"; });
    EXPECT_EQ(BrandingForm(), nullptr);
    MainWindowCreated = false;
    EXPECT_EQ(GetAboutForm(), nullptr) << "no main window yet";
    MainWindowCreated = true;
    TFAbout* about = GetAboutForm();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(GetAboutForm(), about) << "made once";
    EXPECT_EQ(BrandingForm(), nullptr);
    // Called directly, so texts and positions can be checked without putting the dialog on screen.
    about->FormShow();
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Quorvanta"));
    EXPECT_EQ(about->LMDLabel1->text(), QStringLiteral("Quorvanta"));
    EXPECT_EQ(about->lbVersion->text(), QStringLiteral("6 Beta 72"));
    EXPECT_EQ(about->lbBuild->text(), QStringLiteral("build 72"));
    // 6 pixels right of the version text itself, not of a wider label.
    EXPECT_EQ(about->lbVersion->width(), about->lbVersion->sizeHint().width());
    EXPECT_EQ(about->lbBuild->x(), about->lbVersion->x() + about->lbVersion->width() + 6);
    // The texts are drawn whole, within the dialog.
    for (QLabel* l : {about->LMDLabel6, about->LMDLabel7, about->LMDLabel2})
        EXPECT_LE(l->x() + l->sizeHint().width(), about->width()) << l->text().toStdString();
    // A doubled ampersand is an escape for captions with shortcut letters; a QLabel without a
    // buddy would draw both characters.
    EXPECT_EQ(about->LMDLabel2->text().count(QLatin1String("&&")), 0);
    EXPECT_EQ(about->BrandPanel, nullptr);

    // OK and Escape both close with result 1.
    QTimer::singleShot(0, about->btOK, &QPushButton::click);
    // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
    // timer fires once that loop runs.
    EXPECT_EQ(about->exec(), 1);
    QTimer::singleShot(0, about, &QDialog::reject);
    // QDialog::reject on its own ends with 0, so a result of 1 shows that the dialog treats
    // cancelling like OK.
    EXPECT_EQ(about->exec(), 1);
}

TEST_F(AboutWindow, ALongProductNamePushesTheVersionBelowIt) {
    TFAbout about;
    about.LMDLabel1->setText(QStringLiteral("A Very Long Partner Product Name Indeed"));
    // setText alone does not resize a label that is in no layout; adjustSize gives it the real
    // width of the long name.
    about.LMDLabel1->adjustSize();
    const int before = about.lbVersion->y();
    about.FormShow();
    // With the version at y 20 and a name 24 high, the version moves to 20 + 24 + 2 = 46, and the
    // build follows on the same line.
    EXPECT_EQ(about.lbVersion->y(), before + about.LMDLabel1->height() + 2);
    EXPECT_EQ(about.lbBuild->y(), about.lbVersion->y());
}

TEST_F(AboutWindow, BrandingRewritesTextsSupportLinesAndPanel) {
    struct Case {
        const char* what;
        bool newerFile;  // stores edPhone2
        const char* support, *line1;
        const char* label23, *label1;
        bool freeSupportShown, panel;
    };
    // The older file gets worded phone and fax lines and a panel. The newer one shows the bare
    // "555" and its second phone instead of the fax, and has no panel although lines two to five
    // are filled.
    for (const Case& c : {Case{"older file", false, "help@acme.example", "Line one", "phone support: 555", "fax support: 777", true, true},
                          Case{"newer file", true, "", "", "555", "p2", false, false}}) {
        TBrandingForm f;
        f.SetText(QStringLiteral("edPhone"), QStringLiteral("555"));
        f.SetText(QStringLiteral("edFax"), QStringLiteral("777"));
        // The spaces are deliberate: the label is expected to show "p2", trimmed.
        if (c.newerFile) f.SetText(QStringLiteral("edPhone2"), QStringLiteral(" p2 "));
        f.SetText(QStringLiteral("edSupportEmail"), QString::fromLatin1(c.support));
        f.SetText(QStringLiteral("edSpecialLine1"), QString::fromLatin1(c.line1));
        f.SetText(QStringLiteral("edSpecialLine2"), QStringLiteral("Line two"));
        f.SetText(QStringLiteral("edSpecialLine3"), QStringLiteral("Line three"));
        f.SetText(QStringLiteral("edSpecialLine4"), QStringLiteral("Line four"));
        f.SetText(QStringLiteral("edSpecialLine5"), QStringLiteral("acme.example"));
        f.SetText(QStringLiteral("edComment1"), QStringLiteral("Comment A"));
        ProductDisplayName = QStringLiteral("Acme Backup");
        // As the file gives it: an older file stores no edPhone2.
        const auto stored = ReadBrandingStream(WriteBrandingStream(f));
        // Guards the premise of the case: Has must tell a value that was never set from one that
        // was stored.
        ASSERT_EQ(stored->Has(QStringLiteral("edPhone2")), c.newerFile);
        TFAbout about;
        about.ApplyBranding(*stored);
        EXPECT_EQ(about.windowTitle(), QStringLiteral("About Acme Backup")) << c.what;
        EXPECT_EQ(about.LMDLabel1->text(), QStringLiteral("Acme Backup")) << c.what;
        EXPECT_EQ(about.LMDLabel6->text(), QStringLiteral("Comment A")) << c.what;
        EXPECT_EQ(about.Label23->text(), QString::fromLatin1(c.label23)) << c.what;
        EXPECT_EQ(about.Label1->text(), QString::fromLatin1(c.label1)) << c.what;
        // The dialog is never shown here, so isVisible() would be false in both cases; isVisibleTo
        // tells whether the label would appear along with the dialog.
        EXPECT_EQ(about.LMDLabel4->isVisibleTo(&about), c.freeSupportShown) << c.what;
        ASSERT_EQ(about.BrandPanel != nullptr, c.panel) << c.what;
        if (c.panel) {
            EXPECT_EQ(about.BrandPanel->geometry(), QRect(37, 213, 318, 104));
            // Lines one to four share one label, joined by line breaks; the fifth becomes the
            // link.
            EXPECT_EQ(text(*about.BrandPanel, "BrandPanelLines"), QStringLiteral("Line one\nLine two\nLine three\nLine four"));
            const auto* link = about.BrandPanel->findChild<THotLinkLabel*>(QStringLiteral("BrandPanelLink"));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->text(), QStringLiteral("acme.example"));
            EXPECT_EQ(link->URL(), QStringLiteral("http://acme.example"));
            EXPECT_EQ(link->geometry(), QRect(13, 70, 122, 16));
        }
    }
}

}  // namespace
