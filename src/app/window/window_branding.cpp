/*
 * Applies a branding to the main window's existing controls, looked up by object name.
 * ApplyBrandingToWindow sets the titles and then passes the window through the welcome, wizard and
 * toolbar helpers before loading the text changes; ApplyBrandingToWindowPartTwo later fills the
 * destination combo box and makes room for it. Some positions are changed relative to the current
 * ones, so the first step is meant to run once per window. Checkbox and picture names are keys
 * into the branding form, while other names refer to controls of the window.
 */
#include "app/window/window_branding.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "foundation/localization.h"
#include "foundation/message_helpers.h"
#include "foundation/program_texts.h"
#include "ui/base_form.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolBar>

namespace {

// Searches all levels below the window. The result is null when no control has the name or when it
// is of another type than T, so callers have to test it.
template <typename T = QWidget>
T* child(QWidget& Window, const char* Name) {
    return Window.findChild<T*>(QString::fromLatin1(Name));
}

void setVisible(QWidget& Window, std::initializer_list<const char*> Names, bool Visible) {
    for (const char* name : Names)
        if (QWidget* w = child(Window, name)) w->setVisible(Visible);
}

void setText(QWidget& Window, const char* Name, const QString& Text) {
    if (auto* l = child<QLabel>(Window, Name)) l->setText(Text);
}

void welcomeAndLogos(QWidget& Window, const TBrandingForm& F) {
    if (auto* welcome = child<QLabel>(Window, "Label31")) {
        welcome->setText(QStringLiteral("Welcome to ") + ProductDisplayName);
        // The label must take its new size before the overlap test below, which relies on its
        // width.
        welcome->adjustSize();
        if (QWidget* next = child(Window, "HotLinkLabel6"))
            if (welcome->x() + welcome->width() + ScaleForDPI(10) > next->x()) next->hide();
    }
    auto* image3 = child<QLabel>(Window, "Image3");
    auto* image6 = child<QLabel>(Window, "Image6");
    const QPixmap wide = BrandingPixmap(F.Picture(QStringLiteral("im103x72")));
    const QPixmap square = BrandingPixmap(F.Picture(QStringLiteral("im66x66Logo")));
    // The wide picture wins if both exist; the square one is used only when the wide one is
    // missing or unreadable, and then sizes and positions stay as they are.
    if (!wide.isNull()) {
        for (QLabel* image : {image3, image6})
            if (image) {
                image->resize(103, 72);
                image->setPixmap(wide);
            }
        // Relative to the current position, so a second call would move the picture again.
        if (image3) image3->move(image3->x() - 10, image3->y() - 3);
        if (QWidget* perform = child(Window, "btPerformNew"))
            for (const char* name : {"Label31", "Label32"})
                if (auto* l = child<QLabel>(Window, name)) {
                    // Takes over the button's left edge and width, so that centring the text
                    // centres it above the button; the vertical place and height remain.
                    l->setGeometry(perform->x(), l->y(), perform->width(), l->height());
                    l->setAlignment(Qt::AlignHCenter | l->alignment());
                }
    } else if (!square.isNull()) {
        for (QLabel* image : {image3, image6})
            if (image) image->setPixmap(square);
    }
    if (!F.FormIcon.isEmpty()) {
        const QIcon icon(BrandingPixmap(F.FormIcon));
        // Set on the window itself and as the application's default, which windows without an icon
        // of their own use.
        Window.setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
}

void wizardPages(QWidget& Window, const TBrandingForm& F) {
    const bool hideDialog = F.Checked(QStringLiteral("cbHideFTPDialog"));
    // Sets the state in both directions: the buttons appear only if neither the branding's
    // checkbox nor BrandedNoProtocol rules them out.
    setVisible(Window, {"btWizFTPL", "btWizFTPR"}, !hideDialog && !BrandedNoProtocol);
    if (F.Checked(QStringLiteral("cbWizHideCopyingDirection"))) {
        setVisible(Window, {"Label45", "cbEasyLeftToRight", "cbEasyRightToLeft"}, false);
        setText(Window, "Label40", QStringLiteral("Step 2 of 6: Choose Subfolders"));
        setText(Window, "Label41", QStringLiteral("   On this page, you can choose to copy all subfolders or select\r\n"
                                                  "   the folders you want to back up."));
        setText(Window, "Label39", QString());
    }
    const bool hideOpMode = F.Checked(QStringLiteral("cbWizHideOpMode"));
    const bool hideMoved = F.Checked(QStringLiteral("cbWizHideDetectMoved"));
    if (hideOpMode) setVisible(Window, {"gbSyncOperation", "btWizConfigure"}, false);
    if (hideMoved)
        setVisible(Window, {"cbEasyDetectMoved", "Label55", "cbEasyAdjustOnLeft", "cbEasyAdjustOnRight", "rbEasyAdjustAuto"},
                   false);
    if (QWidget* versions = child(Window, "gbWizExactMirrorOptions")) {
        // The versioning group is shown only when both the operation mode and the moved-file
        // options are hidden and the branding asks for it; with one of those two still visible it
        // stays hidden.
        const bool shown = hideOpMode && hideMoved && F.Checked(QStringLiteral("cbShowVersioningInWizard"));
        versions->setVisible(shown);
        if (QWidget* operation = child(Window, "gbSyncOperation"))
            versions->move(versions->x(), operation->y() - ScaleForDPI(8));
        if (shown) {
            setText(Window, "lbSyncModesExplainer",
                    QStringLiteral("   On this page, you can select how multiple versions and deleted files are handled."));
            setText(Window, "Label42", QString());
        }
    }
}

// Turns the first action of the first toolbar found into the branding's web site button. It needs
// both a stored icon and the checkbox; lacking either, the toolbar is left untouched.
void toolbarButton(QWidget& Window, const TBrandingForm& F, const std::function<void()>& OpenWebSite) {
    const QByteArray icon = F.Icon(QStringLiteral("btToolbarIcon"));
    if (icon.isEmpty() || !F.Checked(QStringLiteral("cbShowOptionalToolbarIcon"))) return;
    auto* bar = Window.findChild<QToolBar*>();
    if (!bar || bar->actions().isEmpty()) return;
    QAction* first = bar->actions().first();
    first->setIcon(QIcon(BrandingPixmap(icon)));
    first->setVisible(true);
    // Drops whatever was connected to the action's click before; otherwise the old handler would
    // run along with the new one.
    QObject::disconnect(first, &QAction::triggered, nullptr, nullptr);
    // The function is captured by value because the reference parameter ends with this call while
    // the click comes much later. With Window as context, the connection ends when the window
    // does.
    QObject::connect(first, &QAction::triggered, &Window, [OpenWebSite] {
        if (OpenWebSite) OpenWebSite();
    });
}

}  // namespace

QPixmap BrandingPixmap(const QByteArray& Data) {
    QPixmap p;
    // Data that cannot be decoded leaves the pixmap null just as empty data does, so callers need
    // only the isNull test.
    if (!Data.isEmpty()) p.loadFromData(Data);
    return p;
}

void ApplyBrandingToWindow(QWidget& Window, const TBrandingForm& F, const std::function<void()>& OpenWebSite) {
    try {
        QString caption = ProductDisplayName;
        // Three blanks separate the product name from the extra text; if that text is empty,
        // trimmed() removes them again.
        if (F.Has(QStringLiteral("edAdditionalTitleBarText")))
            caption = (ProductDisplayName + QStringLiteral("   ") + F.Text(QStringLiteral("edAdditionalTitleBarText"))).trimmed();
        Window.setWindowTitle(caption);
        QGuiApplication::setApplicationDisplayName(ProductDisplayName);
        if (auto* update = Window.findChild<QAction*>(QStringLiteral("mnCheckForUpdate")))
            update->setVisible(F.Checked(QStringLiteral("cbShowCheckForUpdate")));
        welcomeAndLogos(Window, F);
        wizardPages(Window, F);
        toolbarButton(Window, F, OpenWebSite);
        // Loaded after the helpers above, which have by then put their own texts on the labels.
        const QStringList changes = F.Lines(QStringLiteral("memTextChanges"));
        if (!changes.isEmpty()) {
            // A few text changes are not a failed language file: the loader's "fewer than 11
            // lines" report would greet every start of the branded program.
            const bool report = ShowLocalizationErrors.exchange(false);
            LoadLocalizationFile(QString(), &changes, false);
            ShowLocalizationErrors = report;
        }
    } catch (const std::exception&) {
        ESCWarning(QStringLiteral("Branding Error"), false);
    }
}

void ApplyBrandingToWindowPartTwo(QWidget& Window, const TBrandingForm& F) {
    // The destination names come from the program-wide BrandedDestinationNames, not from the form.
    Q_UNUSED(F);
    try {
        auto* combo = Window.findChild<QComboBox*>(QStringLiteral("cbDestinationType"));
        if (!combo) return;
        combo->clear();
        // Without branded destinations there is nothing to choose, so the combo box is hidden and
        // the path controls stay in place.
        if (BrandedDestinationNames.isEmpty()) {
            combo->hide();
            return;
        }
        combo->show();
        // The Wizard Mode's right path and its buttons go below the combo box.
        const int below = combo->y() + combo->height() + ScaleForDPI(4);
        int shift = 0;
        // The distance the path must go down to clear the combo box, never negative. A combo box
        // at 100 with height 24 and a gap of 4 gives 128; a path at 110 moves by 18, one at 140
        // not at all.
        if (QWidget* path = child(Window, "edWizardRightPath")) shift = std::max(0, below - path->y());
        // The buttons move by the path's distance and so stay in line with it. Once moved, the
        // path is low enough that a repeated call with an unchanged combo box gives 0.
        if (shift > 0)
            for (const char* name : {"edWizardRightPath", "btWizardBrowseRight", "btWizFTPR"})
                if (QWidget* w = child(Window, name)) w->move(w->x(), w->y() + shift);
        combo->addItems(BrandedDestinationNames);
        combo->setCurrentIndex(0);
        setVisible(Window, {"lbWizRightFolder"}, true);
    } catch (const std::exception&) {
        ESCWarning(QStringLiteral("Branding Error"), false);
    }
}
