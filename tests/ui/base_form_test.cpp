/*
 * Checks how a form keeps its window position between runs, and the helpers around forms: modal
 * counting, DPI scaling, collision layout, taskbar flashing and guarded creation. In the fixture
 * tests a form saves its geometry as one text under its own name, and a second form of the same
 * name, or a text set by hand, shows how loading treats it. The fixture installs test settings for
 * this; plain tests that show a form turn AutoSavePosition off instead. Tests that change globals
 * such as ModalLevel or SmallFontName leave them at a neutral value.
 */
#include "ui_test_support.h"

#include "test_settings.h"

#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include <QCheckBox>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// dir and screen are built before SetUp and outlive TearDown, so the settings are dropped while
// their temporary directory still exists.
class BaseForm : public ::testing::Test {
protected:
    void SetUp() override { UseTestSettings(dir); }
    void TearDown() override { DropTestSettings(); }
    QString stored(const QString& Name) { return ReadSetting(QStringLiteral("Pos") + Name, SettingsRegistryMark); }
    QTemporaryDir dir;
    TScopedTestScreen screen;
};

// Four numbers are each padded on the right to five characters and the window state takes the last
// two, so the length is 4 * 5 + 2 = 22.
TEST_F(BaseForm, StoresThePositionAsTwentyTwoCharactersInTheRegistryPart) {
    {
        tZQForm f(QStringLiteral("FormA"));
        f.setGeometry(100, 50, 640, 480);
        f.SavePosition();
    }
    const QString text = stored(QStringLiteral("FormA"));
    EXPECT_EQ(text, QStringLiteral("100  50   640  480   0"));
    EXPECT_EQ(text.size(), 22);
    // The INI file in use holds nothing of it.
    EXPECT_TRUE(ReadSetting(QStringLiteral("PosFormA"), QStringLiteral("Main")).isEmpty());

    tZQForm again(QStringLiteral("FormA"));
    again.DoCreate();
    EXPECT_EQ(again.Position, TFormPosition::poDesigned);
    again.show();
    EXPECT_EQ(again.x(), 100);
    EXPECT_EQ(again.y(), 50);
    EXPECT_EQ(again.width(), 640);
    EXPECT_EQ(again.height(), 480);
}

TEST_F(BaseForm, AnOverlongTextIsDiscardedAndTheFormOpensCentred) {
    {
        tZQForm f(QStringLiteral("FormB"));
        // Six digits overflow the five-character field and make the text 23 long. It is still
        // written; the refusal comes on loading.
        f.setGeometry(100000, 50, 640, 480);
        f.SavePosition();
    }
    EXPECT_EQ(stored(QStringLiteral("FormB")).size(), 23);
    tZQForm again(QStringLiteral("FormB"));
    again.resize(400, 200);
    again.DoCreate();
    EXPECT_EQ(again.Position, TFormPosition::poScreenCenter);
    EXPECT_TRUE(again.PosString.isEmpty());
    again.show();
    EXPECT_EQ(again.x(), (1920 - 400) / 2);
    EXPECT_EQ(again.y(), (1080 - 200) / 2);
}

TEST_F(BaseForm, AStoredMaximizedStateOpensMaximized) {
    WriteSetting(QStringLiteral("PosFormC"), QStringLiteral("100  50   640  480   2"), SettingsRegistryMark, true, false,
                 0, true);
    tZQForm f(QStringLiteral("FormC"));
    f.DoCreate();
    f.show();
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
}

// Each form starts at 7, 8, so a coordinate that stays there was refused. x = -3 is within the
// tolerance, -21 is not, and 1920 is just past the right edge. Off the desktop both coordinates
// are refused, while "abc" loses only x and y = 10 still applies.
TEST_F(BaseForm, PlacesOnlyInsideTheDesktopWithTolerance) {
    struct TCase {
        QString text;
        int x, y;
    } cases[] = {
        {QStringLiteral("-3   10   300  200   0"), -3, 10},
        {QStringLiteral("-21  10   300  200   0"), 7, 8},
        {QStringLiteral("1920 10   300  200   0"), 7, 8},
        {QStringLiteral("abc  10   300  200   0"), 7, 10},
    };
    for (const TCase& c : cases) {
        tZQForm f(QStringLiteral("FormD"));
        f.move(7, 8);
        f.PosString = c.text;
        f.LoadPosition();
        EXPECT_EQ(f.x(), c.x) << c.text.toStdString();
        EXPECT_EQ(f.y(), c.y) << c.text.toStdString();
    }
}

// Both texts reach below 1080: 900 + 1070 = 1970 and 900 + 200 = 1100. The form then ends at y 0
// instead of 900; the height 200 stays, while 1070 comes out as the full 1080.
TEST_F(BaseForm, AHeightReachingBelowTheDesktopIsCut) {
    tZQForm f(QStringLiteral("FormE"));
    f.PosString = QStringLiteral("100  900  300  1070  0");
    f.LoadPosition();
    EXPECT_EQ(f.y(), 0);
    EXPECT_EQ(f.height(), 1080);
    f.PosString = QStringLiteral("100  900  300  200   0");
    f.LoadPosition();
    EXPECT_EQ(f.y(), 0);
    EXPECT_EQ(f.height(), 200);
    tZQForm d(QStringLiteral("FormF"));
    // A bsDialog form ignores the stored width until bsDialogCanVaryWindowSizeToo is set.
    d.BorderStyle = TFormBorderStyle::bsDialog;
    d.resize(123, 45);
    d.PosString = QStringLiteral("100  50   640  480   0");
    d.LoadPosition();
    EXPECT_EQ(d.width(), 123);
    d.bsDialogCanVaryWindowSizeToo = true;
    d.LoadPosition();
    EXPECT_EQ(d.width(), 640);
}

TEST_F(BaseForm, HidingAVisibleFormStoresItsPosition) {
    tZQForm f(QStringLiteral("FormG"));
    f.setGeometry(10, 20, 300, 200);
    f.show();
    f.move(30, 40);
    f.hide();
    EXPECT_EQ(stored(QStringLiteral("FormG")).left(10), QStringLiteral("30   40   "));
}

// A negative level counts as 0 before the increment, so -5 goes to 1 and not to -4, and a
// decrement stops at 0. Scaling is relative to 96 dots per inch: 100 * 144 / 96 = 150.
TEST(BaseFormUnit, ModalLevelAndScaling) {
    TScopedTestScreen screen;
    ModalLevel = -5;
    IncModalLevel();
    EXPECT_EQ(ModalLevel, 1);
    DecModalLevel();
    DecModalLevel();
    EXPECT_EQ(ModalLevel, 0);
    screen.Ppi = 144;
    EXPECT_EQ(ScaleForDPI(100), 150);
    screen.Ppi = 120;
    EXPECT_EQ(ScaleForDPI(100), 125);
}

// a covers x 10 to 59, so b at 40 overlaps it and moves to 10 + 50 + 5 = 65. c shares b's x but
// lies lower and stays. The form widens from 100 to 120, which leaves five pixels right of b.
TEST(BaseFormUnit, OverlappingEditsArePushedRight) {
    TScopedTestScreen screen;
    tZQForm f(QStringLiteral("FormH"));
    f.resize(100, 200);
    auto* a = new QLineEdit(&f);
    a->setGeometry(10, 10, 50, 21);
    auto* b = new QLineEdit(&f);
    b->setGeometry(40, 10, 50, 21);
    auto* c = new QLineEdit(&f);
    c->setGeometry(40, 100, 50, 21);
    f.AutoResolveCollisions();
    EXPECT_EQ(a->x(), 10);
    EXPECT_EQ(b->x(), 65);
    EXPECT_EQ(c->x(), 40);
    EXPECT_EQ(f.width(), 65 + 50 + 5);
    EXPECT_EQ(f.AutoResolveWidth, f.width());
}

// flashes adds up the requested counts, not the calls, so one Flash with Count 5 gives 5.
class TCountingFlasher : public ITaskbarFlasher {
public:
    bool focused = true, foreground = false;
    int flashes = 0, stops = 0;
    bool HasFocusedWindow() const override { return focused; }
    bool FocusedWindowIsForeground() const override { return foreground; }
    void Flash(QWidget*, int Count) override { flashes += Count; }
    void StopFlash(QWidget*) override { ++stops; }
};

TEST(BaseFormUnit, FlashesUntilTheUserIsBack) {
    TScopedTestScreen screen;
    TCountingFlasher flasher;
    SetTaskbarFlasher(&flasher);
    tZQForm f(QStringLiteral("FormI"));
    // Hiding would otherwise store the position, and this test installs no test settings.
    f.AutoSavePosition = false;
    f.show();
    f.FlashWhenInactive();
    ASSERT_NE(f.FlashTimer(), nullptr);
    EXPECT_EQ(f.FlashTimer()->interval(), 1000);
    f.FlashTick();
    EXPECT_EQ(f.FlashTimer()->interval(), 60000);
    EXPECT_EQ(flasher.flashes, 5);
    EXPECT_TRUE(f.Flashing);
    flasher.foreground = true;
    f.FlashTick();
    EXPECT_EQ(flasher.stops, 1);
    EXPECT_FALSE(f.Flashing);
    flasher.foreground = false;
    // Flashing starts again here so that hide has something to end: it must stop the flashing, the
    // second stop, and drop the timer.
    f.FlashTick();
    f.hide();
    EXPECT_EQ(f.FlashTimer(), nullptr);
    EXPECT_EQ(flasher.stops, 2);
    // flasher is a local object, so the registered pointer is cleared before it goes out of scope.
    SetTaskbarFlasher(nullptr);
}

TEST_F(BaseForm, ClosingAHiddenFormStoresNothing) {
    tZQForm f(QStringLiteral("FormJ"));
    f.setGeometry(10, 20, 300, 200);
    f.close();
    EXPECT_TRUE(stored(QStringLiteral("FormJ")).isEmpty());
    f.show();
    f.move(50, 60);
    f.close();
    EXPECT_EQ(stored(QStringLiteral("FormJ")).left(10), QStringLiteral("50   60   "));
    // Without AutoSavePosition neither a close nor a hide stores.
    tZQForm g(QStringLiteral("FormK"));
    g.AutoSavePosition = false;
    g.show();
    g.hide();
    g.show();
    g.close();
    EXPECT_TRUE(stored(QStringLiteral("FormK")).isEmpty());
}

// The step is 0 pixels below 120, 1 from 120 and 2 from 144, with no more at 192. A font sized in
// points grows by the same pixels converted: at 120 that is 72 / 120 = 0.6, so 9 becomes 9.6.
TEST(BaseFormUnit, FontsGrowOnFineScreensOnlyWhereTheControlHasItsOwn) {
    TScopedTestScreen screen;
    struct Case {
        int Ppi;
        int PixelStep;
    } cases[] = {{96, 0}, {119, 0}, {120, 1}, {143, 1}, {144, 2}, {192, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ppi);
        screen.Ppi = c.Ppi;
        tZQForm f(QStringLiteral("FormL"));
        auto* own = new QLineEdit(&f);
        QFont pixels = own->font();
        pixels.setPixelSize(13);
        own->setFont(pixels);
        auto* points = new QCheckBox(&f);
        QFont pt = points->font();
        pt.setPointSizeF(9.0);
        points->setFont(pt);
        auto* inherited = new QLineEdit(&f);
        const QFont before = inherited->font();
        f.ScaleFonts();
        EXPECT_EQ(own->font().pixelSize(), 13 + c.PixelStep);
        EXPECT_DOUBLE_EQ(points->font().pointSizeF(), 9.0 + c.PixelStep * 72.0 / c.Ppi);
        EXPECT_EQ(inherited->font(), before);
    }
}

// Each edit sits two group boxes deep, so a look at direct children alone would miss it. Text set
// by code leaves Qt's modified flag off and does not count.
TEST(BaseFormUnit, ModifiedLooksThroughNestedEditsOfEveryKind) {
    TestApplication();
    struct Case {
        const char* Name;
        std::function<void(QWidget*)> Touch;
        bool Modified;
    } cases[] = {
        {"nothing touched", [](QWidget*) {}, false},
        {"a line edit set by code only", [](QWidget* p) { new QLineEdit(QStringLiteral("x"), p); }, false},
        {"a line edit the user changed", [](QWidget* p) { (new QLineEdit(p))->setModified(true); }, true},
        {"a memo", [](QWidget* p) { (new QPlainTextEdit(p))->document()->setModified(true); }, true},
        {"a rich memo", [](QWidget* p) { (new QTextEdit(p))->document()->setModified(true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tZQForm f(QStringLiteral("FormM"));
        auto* outer = new QGroupBox(&f);
        auto* inner = new QGroupBox(outer);
        c.Touch(inner);
        EXPECT_EQ(f.Modified(), c.Modified);
    }
}

TEST(BaseFormUnit, DisablingChildControlsGoesOneLevelDeep) {
    TestApplication();
    QWidget panel;
    auto* a = new QCheckBox(&panel);
    auto* box = new QGroupBox(&panel);
    auto* inner = new QCheckBox(box);
    // Qt keeps an explicit disable apart from one caused by a disabled parent, so inner stays off
    // when box is enabled again. A helper that reached grandchildren would switch it on.
    inner->setEnabled(false);
    SetChildControlsDisabled(&panel, true);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(box->isEnabled());
    SetChildControlsDisabled(&panel, false);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(inner->isEnabled()) << "a grandchild keeps its own state";
}

struct TFailingForm {
    explicit TFailingForm(int How) {
        if (How == 1) throw std::runtime_error("creation failed");
        if (How == 2) throw 42;
    }
};

// On success the caller owns the new object. A std::exception is swallowed and the pointer stays
// null; the thrown int is not derived from it and reaches the caller.
TEST(BaseFormUnit, SafeCreateFormSwallowsOnlyStandardExceptions) {
    TFailingForm* f = nullptr;
    SafeCreateForm(f, 0);
    ASSERT_NE(f, nullptr);
    delete f;
    f = nullptr;
    EXPECT_NO_THROW(SafeCreateForm(f, 1));
    EXPECT_EQ(f, nullptr);
    EXPECT_THROW(SafeCreateForm(f, 2), int);
    EXPECT_EQ(f, nullptr);
}

TEST(BaseFormUnit, SmallPrintIsArialOnFineScreens) {
    TScopedTestScreen screen;
    screen.Ppi = 120;
    SmallFontName = QStringLiteral("Small Fonts");
    tZQForm f(QStringLiteral("FormN"));
    f.ChooseSmallFont();
    EXPECT_EQ(SmallFontName, QStringLiteral("Arial"));
    QLabel label;
    ApplySmallFontName(&label);
    EXPECT_EQ(label.font().family(), QStringLiteral("Arial"));
    SmallFontName = QStringLiteral("Small Fonts");
}

TEST(BaseFormUnit, AModalShowCountsInModalLevelUntilItEnds) {
    TScopedTestScreen screen;
    ModalLevel = 2;
    tZQForm f(QStringLiteral("FormO"));
    f.AutoSavePosition = false;
    f.setEnabled(false);
    int during = -1;
    bool canAgain = true;
    // ShowModal blocks, so these checks run from a zero timer that fires in its event loop.
    // done(7) ends the loop and supplies the return value.
    QTimer::singleShot(0, &f, [&] {
        during = ModalLevel;
        canAgain = f.CanShowModal();
        f.done(7);
    });
    EXPECT_EQ(f.ShowModal(), 7);
    EXPECT_EQ(during, 3);
    EXPECT_FALSE(canAgain) << "already shown modally";
    EXPECT_EQ(ModalLevel, 2);
    EXPECT_TRUE(f.CanShowModal());
    ModalLevel = 0;
}

}  // namespace
