// What a branding changes on the main window, on a window that has the named controls: caption,
// update entry, welcome label, Wizard Mode simplifications, toolbar button, text changes and the
// destination types.
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/window/window_branding.h"
#include "foundation/localization.h"
#include "foundation/program_texts.h"
#include "foundation/localization_host.h"
#include "ui/ui_test_support.h"
#include "ui/widget_localization_host.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

template <typename T>
T* add(QWidget* Parent, const char* Name, QRect Geometry = QRect(0, 0, 80, 20)) {
    auto* w = new T(Parent);
    w->setObjectName(QString::fromLatin1(Name));
    w->setGeometry(Geometry);
    return w;
}

// A window with the controls the branding looks for.
struct TWindow {
    QMainWindow Window;
    // Has no parent at first; setCentralWidget in the constructor hands it to Window, which then
    // deletes it and the controls added to it.
    QWidget* Central = new QWidget;
    QToolBar* Bar;
    QAction* Update;
    TWindow() {
        Window.setObjectName(QStringLiteral("FSyncMain"));
        Window.setCentralWidget(Central);
        Bar = Window.addToolBar(QStringLiteral("Main"));
        // Must stay the first action of the bar, because the tests reach it through
        // actions().first(). It starts hidden, so finding it visible later proves that the
        // branding showed it.
        QAction* custom = Bar->addAction(QStringLiteral("custom"));
        custom->setVisible(false);
        Update = new QAction(QStringLiteral("Check For Update"), &Window);
        Update->setObjectName(QStringLiteral("mnCheckForUpdate"));
        add<QLabel>(Central, "Label31", QRect(10, 10, 100, 20));
        add<QLabel>(Central, "HotLinkLabel6", QRect(130, 10, 80, 20));
        add<QLabel>(Central, "Image3");
        add<QLabel>(Central, "Image6");
        add<QPushButton>(Central, "btPerformNew", QRect(10, 60, 200, 40));
        for (const char* name : {"btWizFTPL", "btWizFTPR", "btWizConfigure"}) add<QPushButton>(Central, name);
        for (const char* name : {"Label39", "Label40", "Label41", "Label42", "Label45", "Label55", "lbSyncModesExplainer",
                                 "lbWizRightFolder"})
            add<QLabel>(Central, name)->setText(QStringLiteral("design"));
        for (const char* name : {"cbEasyLeftToRight", "cbEasyRightToLeft", "cbEasyDetectMoved", "cbEasyAdjustOnLeft",
                                 "cbEasyAdjustOnRight"})
            add<QCheckBox>(Central, name);
        add<QCheckBox>(Central, "rbEasyAdjustAuto");
        add<QGroupBox>(Central, "gbSyncOperation", QRect(10, 200, 300, 100));
        // A widget hidden explicitly stays hidden when its parent is shown, so this group and the
        // combo below start invisible while their neighbours appear with the window.
        add<QGroupBox>(Central, "gbWizExactMirrorOptions", QRect(10, 400, 300, 100))->hide();
        add<QComboBox>(Central, "cbDestinationType", QRect(10, 300, 200, 24))->hide();
        add<QLineEdit>(Central, "edWizardRightPath", QRect(10, 310, 200, 24));
        add<QPushButton>(Central, "btWizardBrowseRight", QRect(220, 310, 80, 24));
        // isVisible is true only when every parent is visible too. Without this call the checks
        // for visible widgets would fail, and those for hidden ones would pass whatever the
        // branding did.
        Window.show();
    }
    // Searches all children for both type and name and gives null when nothing matches. The tests
    // use the result unchecked, so a name asked for here must be one the constructor added, with a
    // fitting T.
    template <typename T = QWidget>
    T* get(const char* Name) const {
        return Window.findChild<T*>(QString::fromLatin1(Name));
    }
};

// A real encoded picture, 4 by 4 pixels, made in memory so that the tests need no image file.
QByteArray png() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

class WindowBranding : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets need an application object, so this has to come before a test body creates its
        // TWindow.
        TestApplication();
        InstallWidgetLocalizationHost();
        FProduct = ProductDisplayName;
    }
    void TearDown() override {
        SetLocalizationHost(nullptr);
        ProductDisplayName = FProduct;
        ResetBrandingValues();
    }

private:
    QString FProduct;
};

TEST_F(WindowBranding, CaptionWelcomeWizardToolbarAndTextChanges) {
    TWindow w;
    TBrandingForm f;
    ProductDisplayName = QStringLiteral("Acme Backup");
    f.SetText(QStringLiteral("edAdditionalTitleBarText"), QStringLiteral("Partner Edition "));
    f.SetChecked(QStringLiteral("cbShowCheckForUpdate"), false);
    f.SetChecked(QStringLiteral("cbHideFTPDialog"), true);
    f.SetChecked(QStringLiteral("cbWizHideCopyingDirection"), true);
    f.SetChecked(QStringLiteral("cbWizHideOpMode"), true);
    f.SetChecked(QStringLiteral("cbWizHideDetectMoved"), true);
    f.SetChecked(QStringLiteral("cbShowVersioningInWizard"), true);
    f.SetChecked(QStringLiteral("cbShowOptionalToolbarIcon"), true);
    f.SetIcon(QStringLiteral("btToolbarIcon"), png());
    f.SetPicture(QStringLiteral("im66x66Logo"), png());
    // The change addresses a control as window name, control name and property, so it relies on
    // the object names FSyncMain and Label42 given in TWindow.
    f.SetLines(QStringLiteral("memTextChanges"), {QStringLiteral("FSyncMain.Label42.Caption := 'Changed by the partner';")});
    int opened = 0;
    ApplyBrandingToWindow(w.Window, f, [&] { ++opened; });

    // The trailing space of the additional text is gone, and three spaces separate it from the
    // product name.
    EXPECT_EQ(w.Window.windowTitle(), QStringLiteral("Acme Backup   Partner Edition"));
    EXPECT_FALSE(w.Update->isVisible());
    EXPECT_EQ(w.get<QLabel>("Label31")->text(), QStringLiteral("Welcome to Acme Backup"));
    // Label31 spans x 10 to 110 and the link starts at 130, so there are only 20 pixels for the
    // welcome text to grow into.
    EXPECT_FALSE(w.get("HotLinkLabel6")->isVisible()) << "the longer welcome reaches the link";
    EXPECT_FALSE(w.get<QLabel>("Image6")->pixmap().isNull());
    EXPECT_FALSE(w.get("btWizFTPL")->isVisible());
    EXPECT_FALSE(w.get("cbEasyLeftToRight")->isVisible());
    EXPECT_EQ(w.get<QLabel>("Label40")->text(), QStringLiteral("Step 2 of 6: Choose Subfolders"));
    EXPECT_TRUE(w.get<QLabel>("Label39")->text().isEmpty());
    EXPECT_FALSE(w.get("gbSyncOperation")->isVisible());
    EXPECT_FALSE(w.get("rbEasyAdjustAuto")->isVisible());
    EXPECT_TRUE(w.get("gbWizExactMirrorOptions")->isVisible());
    // The group was created at y 400 and moves up to 192, which is 8 above the top (200) of the
    // gbSyncOperation group hidden by the same branding.
    EXPECT_EQ(w.get("gbWizExactMirrorOptions")->y(), 192);
    EXPECT_EQ(w.get<QLabel>("lbSyncModesExplainer")->text(),
              QStringLiteral("   On this page, you can select how multiple versions and deleted files are handled."));
    EXPECT_EQ(w.get<QLabel>("Label42")->text(), QStringLiteral("Changed by the partner")) << "text changes come last";
    QAction* custom = w.Bar->actions().first();
    EXPECT_TRUE(custom->isVisible());
    // Runs the callback handed to ApplyBrandingToWindow, which counts in opened.
    custom->trigger();
    EXPECT_EQ(opened, 1);
}

TEST_F(WindowBranding, WithoutTheBoxesTheWizardKeepsItsDesign) {
    TWindow w;
    TBrandingForm f;
    ApplyBrandingToWindow(w.Window, f, nullptr);
    EXPECT_TRUE(w.Update->isVisible());
    EXPECT_TRUE(w.get("btWizFTPL")->isVisible());
    EXPECT_TRUE(w.get("cbEasyLeftToRight")->isVisible());
    EXPECT_EQ(w.get<QLabel>("Label40")->text(), QStringLiteral("Step 2 of 6: Choose Sync Direction and Subfolders"))
        << "a file without text changes keeps the customiser's example line";
    EXPECT_FALSE(w.get("gbWizExactMirrorOptions")->isVisible());
    EXPECT_FALSE(w.Bar->actions().first()->isVisible());
    // Expects the plain product name, so it depends on TearDown having undone a name set by
    // another test.
    EXPECT_EQ(w.Window.windowTitle(), QStringLiteral("Quorvanta")) << "a file without the title text";
}

TEST_F(WindowBranding, DestinationTypesFillTheComboAndMoveTheRightPath) {
    TWindow w;
    TBrandingForm f;
    // Names and URLs are parallel lists: entry i of one belongs to entry i of the other, so they
    // need the same length.
    BrandedDestinationNames = {QStringLiteral("Server A"), QStringLiteral("Other Destination")};
    BrandedDestinationURLs = {QStringLiteral("sftp://a.example"), QString()};
    w.get("lbWizRightFolder")->hide();
    ApplyBrandingToWindowPartTwo(w.Window, f);
    auto* combo = w.get<QComboBox>("cbDestinationType");
    EXPECT_TRUE(combo->isVisible());
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Server A"));
    // The combo covers y 300 to 324 while the path edit and its button start at 310, so they would
    // overlap by 14 pixels if they were not moved down.
    EXPECT_GE(w.get("edWizardRightPath")->y(), combo->y() + combo->height());
    EXPECT_GE(w.get("btWizardBrowseRight")->y(), combo->y() + combo->height());
    EXPECT_TRUE(w.get("lbWizRightFolder")->isVisible());

    // Applied again to the same window: with no names left, the combo that was just shown has to
    // be hidden again.
    BrandedDestinationNames.clear();
    ApplyBrandingToWindowPartTwo(w.Window, f);
    EXPECT_FALSE(combo->isVisible());
}

}  // namespace
