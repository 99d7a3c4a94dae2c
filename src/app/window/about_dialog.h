// The About window: product name, version and build, two comment lines, the copyright text, the
// web-site, support and newsletter links, the support telephone lines and the logo. A branding
// rewrites its texts and may add a panel with four free lines, a web link and an image.
//
// Controls sit at fixed pixel places, as the window was designed; the branding panel's place is
// part of what a partner relies on.
//
// Everything here runs on the GUI thread. Nothing raises.
#pragma once

#include "ui/base_form.h"

class QLabel;
class QPushButton;
class QFrame;
class THotLinkLabel;
class TBrandingForm;

class TFAbout : public tZQForm {
public:
    explicit TFAbout(QWidget* Parent = nullptr);

    QLabel *LMDLabel1, *lbVersion, *lbBuild, *LMDLabel6, *LMDLabel7, *LMDLabel2;
    QLabel *LMDLabel3, *LMDLabel4, *LMDLabel5;
    THotLinkLabel *HotLinkLabel2, *HotLinkLabel3, *HotLinkLabel4;
    QLabel *Label23, *Label1, *Label25;
    QLabel* Image2;
    QPushButton* btOK;
    QFrame* BrandPanel = nullptr;

    // The show steps: the main window's logo when this one has none, the version and build, and
    // their place beside the product name.
    void FormShow();
    // The branding's texts, logo, links and support lines; the panel when the first special line
    // is not empty.
    void ApplyBranding(const TBrandingForm& F);
    void CreateBrandingPanel(const TBrandingForm& F);

    // OK is both the default and the cancel button: Escape closes with its result too.
    void reject() override { done(1); }

protected:
    void showEvent(QShowEvent* Event) override;
};

// The About window, made on first use once the main window exists; nullptr before.
TFAbout* GetAboutForm();
// Frees the window (the program's end, tests).
void FreeAboutForm();
