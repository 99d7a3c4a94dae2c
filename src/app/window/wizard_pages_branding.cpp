// The Wizard Mode pages under a branding: the destination-type combo box and the right side it
// completes, and the picture of the welcome page's first button for the rsync hosting service.
// Without a branding the combo stays empty and hidden and nothing here changes the pages.
#include "app/window/wizard_pages.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/profile_form_transfer.h"
#include "foundation/localization.h"

#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

// The welcome page's server picture: a rack of two drives with their lights, drawn for the
// button's icon size.
QIcon serverPicture() {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(40, 60, 90), 1.5));
    for (int row = 0; row < 2; ++row) {
        const QRectF box(4, 5 + row * 12, 24, 10);
        g.setBrush(QColor(90, 130, 190));
        g.drawRoundedRect(box, 2, 2);
        g.setBrush(QColor(120, 220, 120));
        g.drawEllipse(QPointF(box.right() - 5, box.center().y()), 1.8, 1.8);
    }
    return QIcon(p);
}

}  // namespace

TDestinationChoice TWizardPages::DestinationChoice() const {
    return DestinationChoiceOf(cbDestinationType);
}

void TWizardPages::CompleteBrandedRight() {
    QString right = edWizardRightPath->text();
    CompleteBrandedDestinationPath(DestinationChoice(), right, Main.RFTPSettingsStorage, Main.StoreHiddenPrefixR);
    if (right != edWizardRightPath->text()) edWizardRightPath->setText(right);
}

void TWizardPages::SplitDestinationTypePrefix(QString& RightPath, QString& HiddenPrefix, const QString& Credentials) {
    if (!cbDestinationType || cbDestinationType->isHidden()) return;
    ::SplitDestinationTypePrefix(cbDestinationType, RightPath, HiddenPrefix, Credentials, Main.SilentChange);
}

void TWizardPages::ShowBrandedServerImage() {
    if (!BrandingForm() || !IsRsyncHostingServer(BrandedFixedServer)) return;
    btPerformNew->setIcon(serverPicture());
    btPerformNew->setIconSize(QSize(32, 32));
    btPerformNew->setProperty("ImageIndex", kRsyncHostingImage);
}

void ApplyBrandingTextChanges() {
    const TBrandingForm* F = BrandingForm();
    if (!F) return;
    const QStringList changes = F->Lines(QStringLiteral("memTextChanges"));
    if (changes.isEmpty()) return;
    // A few text changes are no failed language file: the loader's line count is not reported.
    const bool report = ShowLocalizationErrors.exchange(false);
    LoadLocalizationFile(QString(), &changes, false);
    ShowLocalizationErrors = report;
}
