// What a branding changes on the main window: caption and application title, the update menu
// entry, the welcome label and logos, the window and application icons, the Wizard Mode
// simplifications, the extra toolbar button, the text changes, and (second step) the destination
// types of the right side.
//
// The controls are found by their names below the window, so that each step reaches whichever of
// them the window has; a step whose controls are missing changes nothing.
//
// GUI thread only. Failure contract: any failure is shown as the warning "Branding Error" and the
// rest of that step is skipped.
#pragma once

#include <functional>

class QByteArray;
class QPixmap;
class QWidget;
class TBrandingForm;

// The first step, when the main window is created (after the program-wide values).
// OpenWebSite runs the extra toolbar button's click.
void ApplyBrandingToWindow(QWidget& Window, const TBrandingForm& F, const std::function<void()>& OpenWebSite);
// The second step's window part, when the main window is first shown: the destination-type combo
// box and the Wizard Mode's right path beside it.
void ApplyBrandingToWindowPartTwo(QWidget& Window, const TBrandingForm& F);
// A picture or icon as the branding file stores it (PNG or ICO bytes); a null pixmap for none.
QPixmap BrandingPixmap(const QByteArray& Data);
