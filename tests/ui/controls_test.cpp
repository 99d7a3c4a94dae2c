/*
 * Checks the custom controls for geometry, label placement, letter case, dotted captions and
 * links. Most of it sets properties and reads the result straight from the widget, without an
 * event loop or user input. The label tests replace the screen values with TScopedTestScreen, and
 * the link test swaps the global HotLinkOpener so that nothing is really opened.
 */
#include "ui_test_support.h"

#include "ui/controls.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The widget is one pixel larger on each side than the bounds it was given: 176, 31, 97, 21
// becomes 175, 30, 99, 23. The capitalised accessors speak in the given bounds and Qt's own in
// real pixels, so Width() is 97 while width() is 99.
TEST(Controls, ButtonGeometryIsOnePixelInsideItsRealBounds) {
    TestApplication();
    QWidget w;
    TZQButton b(&w);
    b.SetBounds(176, 31, 97, 21);
    EXPECT_EQ(b.geometry(), QRect(175, 30, 99, 23));
    EXPECT_EQ(b.width(), 99);
    EXPECT_EQ(b.Width(), 97);
    b.SetLeft(10);
    EXPECT_EQ(b.x(), 9);
    EXPECT_EQ(b.Left(), 10);
}

struct TLabelCase {
    int ppi, relative, margin;
    QRect expected;
    Qt::Alignment align;
};

// A negative relative position puts the label that far left of the edit and makes it as wide,
// scaled by the screen resolution. At 96 ppi, 80 gives x = 96 - 80 = 16; at 120 ppi, 80 * 120 / 96
// = 100 gives x = -4. The top is 16 + 3 = 19 in both cases.
TEST(Controls, AutoLabelBesideItsEdit) {
    TScopedTestScreen screen;
    const TLabelCase cases[] = {
        {96, -80, 3, QRect(16, 19, 80, 18), Qt::AlignLeft},
        {120, -80, 3, QRect(-4, 19, 100, 18), Qt::AlignLeft},
    };
    for (const TLabelCase& c : cases) {
        screen.Ppi = c.ppi;
        QWidget form;
        tZQLabeledEdit e(&form);
        e.setGeometry(96, 16, 120, 21);
        e.AutoLabel().SetCaption(QStringLiteral("Name:"));
        e.AutoLabel().SetRelativePosition(c.relative);
        e.AutoLabel().SetMargin(c.margin);
        e.AutoLabel().SetKind(AL_AutoLabelKind::albLeft);
        ASSERT_NE(e.AutoLabel().theLabel(), nullptr);
        EXPECT_EQ(e.AutoLabel().theLabel()->geometry(), c.expected) << c.ppi;
        // Tested as a bit, because the alignment may carry vertical flags as well.
        EXPECT_TRUE(e.AutoLabel().theLabel()->alignment() & c.align);
        EXPECT_EQ(e.AutoLabel().theLabel()->buddy(), &e);
    }
}

TEST(Controls, AutoLabelFollowsItsEdit) {
    TScopedTestScreen screen;
    QWidget form;
    form.resize(400, 200);
    form.show();
    tZQLabeledEdit e(&form);
    e.setGeometry(96, 16, 120, 21);
    e.show();
    e.AutoLabel().SetCaption(QStringLiteral("Name:"));
    e.AutoLabel().SetKind(AL_AutoLabelKind::albLeft);
    AL_Label* l = e.AutoLabel().theLabel();
    ASSERT_NE(l, nullptr);
    // Automatic placement: ends 3 pixels left of the edit, right-aligned.
    EXPECT_EQ(l->x() + l->width(), 96 - 3);
    EXPECT_TRUE(l->alignment() & Qt::AlignRight);
    // The label must follow without another call: its right edge moves to 197, and its top to 40 +
    // 3 = 43.
    e.move(200, 40);
    EXPECT_EQ(l->x() + l->width(), 200 - 3);
    EXPECT_EQ(l->y(), 43);
    e.setEnabled(false);
    EXPECT_FALSE(l->isEnabled());
    // From here the label is fetched again after each change of kind instead of through l, since a
    // change can remove it, as albNone does at the end.
    e.AutoLabel().SetKind(AL_AutoLabelKind::albTop);
    e.AutoLabel().SetMargin(0);
    EXPECT_EQ(e.AutoLabel().theLabel()->x(), 200);
    EXPECT_EQ(e.AutoLabel().theLabel()->y() + e.AutoLabel().theLabel()->height(), 40);
    e.AutoLabel().SetKind(AL_AutoLabelKind::albNone);
    EXPECT_EQ(e.AutoLabel().theLabel(), nullptr);
}

// In proper case a letter after a space, hyphen or opening bracket starts a new word, and the
// other letters become small.
TEST(Controls, LetterCases) {
    EXPECT_EQ(ApplyCharCase(QStringLiteral("mY fILE-name"), CL_CharCase::ccProperCase), QStringLiteral("My File-Name"));
    EXPECT_EQ(ApplyCharCase(QStringLiteral("a(b)c"), CL_CharCase::ccProperCase), QStringLiteral("A(B)C"));
    EXPECT_EQ(ApplyCharCase(QStringLiteral("aBc"), CL_CharCase::ccUpperCase), QStringLiteral("ABC"));
    EXPECT_EQ(ApplyCharCase(QStringLiteral("aBc"), CL_CharCase::ccLowerCase), QStringLiteral("abc"));
}

TEST(Controls, DotLeaderFillsTheFreeWidth) {
    TestApplication();
    CL_CustomLabel l;
    l.SetCaption(QStringLiteral("Size"));
    l.SetSuffix(QStringLiteral(":"));
    l.SetAutoSize(false);
    l.resize(200, 20);
    l.SetDotLeader(true);
    const QString drawn = l.DrawnText(200);
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("Size. . "))) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith(QStringLiteral(". :"))) << drawn.toStdString();
    const QFontMetrics m(l.font());
    EXPECT_LE(m.horizontalAdvance(drawn), 200);
    // Together with the line above, this bounds the unused space: the text fits into 200 pixels,
    // yet less than two more ". " pairs would fit.
    EXPECT_GT(m.horizontalAdvance(drawn) + 2 * m.horizontalAdvance(QStringLiteral(". ")), 200);
    // An automatically sized label has no free width to fill, so the dots disappear although the
    // leader is still switched on.
    l.SetAutoSize(true);
    EXPECT_EQ(l.DrawnText(200), QStringLiteral("Size:"));
}

TEST(Controls, LinkLabelComposesAndOpens) {
    TestApplication();
    QStringList opened;
    auto saved = HotLinkOpener;
    // The replacement notes each address. It refers to locals of this test, so the saved opener
    // must be put back before the test ends.
    HotLinkOpener = [&](const QString& u) {
        opened << u;
        return intptr_t(33);
    };
    THotLinkLabel l;
    int clicks = 0;
    l.OnClick = [&] { ++clicks; };
    l.SetURLType(TUrlType::utMail);
    l.SetURL(QStringLiteral("a"));
    l.Click();
    // The body is set before the subject, but the address still lists Subject first.
    l.SetMailBody(QStringLiteral("b"));
    l.SetMailSubject(QStringLiteral("s"));
    l.Click();
    l.SetURLType(TUrlType::utHttps);
    l.SetSynchronize(true);
    EXPECT_EQ(l.text(), QStringLiteral("https://a"));
    l.SetShowUrlHint(true);
    EXPECT_EQ(l.toolTip(), QStringLiteral("https://a"));
    l.SetURL(QStringLiteral("  "));
    l.Click();
    // With Hover off, a click must not open even a usable address. Of the four clicks in this
    // test, two open something and three reach OnClick.
    l.Hover = false;
    l.SetURL(QStringLiteral("x"));
    l.Click();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("mailto:a"), QStringLiteral("mailto:a?Subject=s&Body=b")}));
    EXPECT_EQ(clicks, 3);
    HotLinkOpener = saved;
}

}  // namespace
