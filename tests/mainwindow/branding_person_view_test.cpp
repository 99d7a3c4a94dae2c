// What a person sees of the About window, plain and branded, and of the branding customiser, on a
// real X server. The pictures stay in person-view/ for a reviewer.
#include "ui/xvfb_session.h"

#include "app/branding.h"
#include "app/window/about_dialog.h"
#include "app/window/branding_customizer.h"
#include "foundation/basics.h"
#include "foundation/config_locations.h"
#include "foundation/program_texts.h"
#include "ui/ui_test_support.h"

#include <QLabel>

namespace {

// Runs as two processes. The parent starts an X session and runs this same test again in a child,
// which photographs the plain About window, the branded one and the customiser. The parent learns
// the outcome from the child's exit code and the picture files, which it reads back and compares.
TEST(BrandingPersonView, AboutPlainAndBrandedAndTheCustomizer) {
    if (InPersonViewChild()) {
        TestApplication();
        MarkGuiThread();
        MainWindowCreated = true;
        {
            TFAbout plain;
            ShowAndSettle(plain);
            // Each picture has its own exit code, 2, 3 or 4, so a failure in the parent's
            // comparison with 0 names the window.
            if (!TakeScreenShot(QStringLiteral("about-plain.png"))) std::exit(2);
        }
        {
            TBrandingForm f;
            f.SetText(QStringLiteral("edComment1"), QStringLiteral("Backups for Acme customers"));
            f.SetText(QStringLiteral("edSpecialLine1"), QStringLiteral("Acme Backup Service"));
            f.SetText(QStringLiteral("edSpecialLine2"), QStringLiteral("Call 555-0100 for help"));
            f.SetText(QStringLiteral("edSpecialLine5"), QStringLiteral("acme.example"));
            // Changes a global for the rest of the child, so the plain window has to be
            // photographed before this.
            ProductDisplayName = QStringLiteral("Acme Backup");
            TFAbout branded;
            branded.ApplyBranding(f);
            ShowAndSettle(branded);
            if (!TakeScreenShot(QStringLiteral("about-branded.png"))) std::exit(3);
        }
        TForm1 customizer;
        customizer.resize(700, 560);
        ShowAndSettle(customizer);
        Settle(300);  // the page control shows again after its 100 ms pause
        if (!TakeScreenShot(QStringLiteral("customizer.png"))) std::exit(4);
        return;
    }
    TXvfbSession x;
    // A machine without a usable X server skips the test instead of failing it.
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    ASSERT_EQ(x.RunThisTestInChild(), 0);
    const QImage plain = ReadScreenShot(QStringLiteral("about-plain.png"));
    const QImage branded = ReadScreenShot(QStringLiteral("about-branded.png"));
    const QImage customizer = ReadScreenShot(QStringLiteral("customizer.png"));
    for (const QImage* shot : {&plain, &branded, &customizer}) {
        // Stops at a missing picture, before its pixels are examined.
        ASSERT_FALSE(shot->isNull());
        EXPECT_TRUE(HoldsMoreThanOneColour(*shot, shot->rect()));
    }
    EXPECT_NE(plain, branded) << "the branding panel and texts change what the window shows";
}

}  // namespace
