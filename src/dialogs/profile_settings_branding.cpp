// The branded parts of the profile settings dialog: the destination-type combo box that a
// branding's destination list fills, completing the right side from the chosen destination or the
// fixed server, the Internet buttons a branding hides, and the modes a branding selects by itself.
// Without a branding every routine here leaves the dialog as it is.
#include "dialogs/profile_settings_dialog.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/vestrel_dialog.h"
#include "run/sync_profile_run.h"

#include "foundation/path_utils.h"
#include "foundation/remote_path.h"

#include <QSignalBlocker>

bool BrandingOffersInternetProtocols() {
    const TBrandingForm* F = BrandingForm();
    if (!F) return true;
    for (const char* box : {"cbFTP", "cbSSH", "cbS3", "cbHTTP", "cbWebDAV"})
        if (F->Checked(QString::fromLatin1(box))) return true;
    return false;
}

bool BrandingHidesRemoteSettingsDialog() {
    const TBrandingForm* F = BrandingForm();
    return F && F->Checked(QStringLiteral("cbHideFTPDialog"));
}

bool BrandingDetectsUnchangedOnWebDAV() {
    const TBrandingForm* F = BrandingForm();
    return F && F->Checked(QStringLiteral("cbAutoDetectUnchangedForWebDAV"));
}

bool BrandingSelectsVestrelForTwoWay() {
    const TBrandingForm* F = BrandingForm();
    return F && F->Checked(QStringLiteral("cbAutoVestrel"));
}

QStringList MainWindowDestinationTypes() {
    // The main window's combo lists the branded destinations and is shown exactly when there are
    // some.
    if (!BrandingForm()) return {};
    return BrandedDestinationNames;
}

TDestinationChoice TFJob::DestinationChoice() const {
    return DestinationChoiceOf(cbDestinationType);
}

QString TFJob::EffectiveRightPath() const {
    return CombinePath(Main ? Main->StoreHiddenPrefixR : QString(), edRightPath->text(), u'/');
}

bool TFJob::DestinationIsPreset() const { return !GetBrandedDestinationURL(DestinationChoice()).isEmpty(); }

bool TFJob::CompleteBrandedRightSide(bool ApplyProtocol) {
    if (!Main || !BrandingForm()) return true;
    QString right = edRightPath->text();
    const bool ok =
        CompleteBrandedDestinationPath(DestinationChoice(), right, Main->RFTPSettingsStorage, Main->StoreHiddenPrefixR);
    if (right != edRightPath->text()) edRightPath->setText(right);
    if (ok && ApplyProtocol) ApplyBrandedProtocolSettings(Main->RFTPSettingsStorage, false, EffectiveRightPath());
    return ok;
}

bool TFJob::CompleteBrandedRightSideForBrowsing() {
    if (!BrandingForm()) return true;
    if (!IsRemotePath(EffectiveRightPath()) && !DestinationIsPreset()) return true;
    return CompleteBrandedRightSide(true);
}

void TFJob::ShowBrandedControls() {
    const bool internet = BrandingOffersInternetProtocols() && !BrandingHidesRemoteSettingsDialog();
    btLeftFTP->setVisible(internet);
    btRightFTP->setVisible(internet);
    const QStringList types = MainWindowDestinationTypes();
    if (!types.isEmpty() && cbDestinationType->count() < types.size()) {
        // Filling the list is no choice of the user: the default folder stays out of the path.
        const QSignalBlocker quiet(cbDestinationType);
        cbDestinationType->clear();
        cbDestinationType->addItems(types);
        cbDestinationType->show();
        cbDestinationType->setCurrentIndex(0);
    }
}

void TFJob::cbDestinationTypeClick() {
    if (silent()) return;
    if (!edRightPath->text().isEmpty()) return;
    const QString folder = GetBrandedDefaultFolder(DestinationChoice());
    if (!folder.isEmpty()) edRightPath->setText(folder);
}
