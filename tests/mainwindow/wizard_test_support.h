// What the Wizard Mode tests share: the last message box, a stored profile read back, and the walk
// from Step 1 to Step 6.
#pragma once

#include "main_window_test_support.h"

#include "app/window/wizard_pages.h"

class WizardFixtureBase : public MainWindowFixture {
protected:
    QString lastBox() const { return host_.Boxes.isEmpty() ? QString() : host_.Boxes.last(); }
    // From Step 1 (paths already typed) to Step 6 with the name given; Left To Right is chosen
    // when no direction is and the box is shown.
    void onToStep6(TWizardPages& W, const QString& Name) {
        W.btNext1->click();
        ASSERT_EQ(W.CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
        if (!W.cbEasyLeftToRight->isChecked() && !W.cbEasyLeftToRight->isHidden()) W.cbEasyLeftToRight->click();
        W.btNext2->click();
        W.btNext3->click();
        W.btNext4->click();
        W.btNext5->click();
        ASSERT_EQ(W.CurrentPage(), TWizardPages::pgStep6) << lastBox().toStdString();
        W.edEasyProfileName->setText(Name);
    }
    std::unique_ptr<TRecordingProfile> stored(const QString& Name) {
        auto p = std::make_unique<TRecordingProfile>(nullptr, Name);
        if (!p->ReadFromRegistry(false, false)) return nullptr;
        return p;
    }
};
