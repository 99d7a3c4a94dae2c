/*
 * Tests how texts are made to fit: labels by a font step and a cut in the middle, paths by width,
 * and the text window by the placing of its buttons. Most of the fitting tests swap in a text
 * measure with fixed sizes, so that the expected cuts can be counted in characters; it stays in
 * force until it is taken back. The window tests that need an answer queue a click or key press
 * first and then call ShowModal(), while the layout tests set a size and call FormResize()
 * themselves.
 */
#include "ui/label_fitting.h"
#include "ui/text_dialog.h"

#include "foundation/checkpoint_log.h"

#include "test_settings.h"
#include "ui_test_support.h"

#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Every character takes ten pixels and every line fourteen, whatever the font.
QSize tenPixelsPerCharacter(const QFont&, const QString& Text, int WrapWidth) {
    // CR LF counts as one break; otherwise the CR would add a character, and so ten pixels, to the
    // line before it.
    QString normal = Text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normal.split(QLatin1Char('\n'));
    int longest = 0;
    for (const QString& l : lines) longest = std::max(longest, int(l.size()));
    if (WrapWidth > 0) {
        // At least one character per row, so that a WrapWidth below 10 does not divide by zero.
        const int perLine = std::max(1, WrapWidth / 10);
        int rows = 0;
        // Rounds up, and an empty line still takes one row. With a WrapWidth of 300, the 44
        // characters of ReportPath need (44 + 29) / 30 = 2 rows, so 28 pixels. Rows break after a
        // number of characters, not between words.
        for (const QString& l : lines) rows += std::max(1, (int(l.size()) + perLine - 1) / perLine);
        return QSize(std::min(longest * 10, WrapWidth), rows * 14);
    }
    return QSize(longest * 10, int(lines.size()) * 14);
}

class LabelFitting : public ::testing::Test {
protected:
    void SetUp() override { SetTextMeasure(tenPixelsPerCharacter); }
    // An empty function takes the fixed measure away again, so that it does not reach tests
    // outside this fixture.
    void TearDown() override { SetTextMeasure({}); }
    // Declared before parent_, so it is constructed first and destroyed last, and the widget lives
    // entirely within the test screen's lifetime.
    TScopedTestScreen screen_;
    QWidget parent_;
    // A label 300 pixels wide: 30 characters fit.
    QLabel* label(int Width = 300, int Height = 14) {
        // Owned by parent_, so the tests never delete it. The parent's width of 600 and the
        // label's left edge at 12 enter the expected width in the test of the narrow label.
        auto* l = new QLabel(&parent_);
        parent_.resize(600, 200);
        l->setGeometry(12, 20, Width, Height);
        return l;
    }
};

const QString ReportPath = QStringLiteral("C:\\Users\\Name\\Documents\\Projects\\Report.docx");

// Positions count from 1. ReportPath has 44 characters, so the middle is 22; its backslashes at 14
// and 24 lie on either side, and 14 is expected although 24 is closer, because the search goes
// backwards first.
TEST_F(LabelFitting, ThePositionOfTheCutLooksForBackslashesThenBlanksNearTheMiddle) {
    struct {
        QString text;
        int position;
    } cases[] = {
        {ReportPath, 14},                                   // the backslash before "Documents"
        {QStringLiteral("abcdefghij"), 5},                  // nothing to look for: the middle
        {QStringLiteral("aaaa bbbbbbbbbb"), 5},             // a blank backwards
        {QStringLiteral("aaaaaaa\\bb cccc"), 8},            // a backslash beats a nearer blank
        {QStringLiteral("aaaaaaaaaaa\\bbbbbbbbbbbb"), 12},  // the backslash at the middle itself
        {QStringLiteral("aaaaaaaaaaaa\\bbbbbbbbbbb"), 13},  // none backwards: the one forwards
        {QStringLiteral("aaaaaaaaaaaaaaaa\\bbbbbbb"), 12},  // the backslash is beyond two thirds
    };
    for (const auto& c : cases) EXPECT_EQ(EllipsisPosition(c.text), c.position) << c.text.toStdString();
}

// At ten pixels each, 44 characters need 440 pixels and the label has 300. The result has 9
// characters, the ellipsis and 20 more, exactly 30. The fixed measure ignores the font, so the
// step to 7 points gains nothing here and the cut must do the rest.
TEST_F(LabelFitting, ALongPathKeepsItsStartAndItsFileName) {
    QLabel* l = label();
    FitLabelText(l, ReportPath);
    EXPECT_EQ(l->text(), QStringLiteral("C:\\Users\\") + EllipsisChar + QStringLiteral("Projects\\Report.docx"));
    EXPECT_EQ(l->text().size(), 30);
    EXPECT_EQ(l->geometry(), QRect(12, 20, 300, 14));
    EXPECT_EQ(l->font().pointSize(), 7);
    EXPECT_EQ(l->font().family(), SmallFontName);
}

TEST_F(LabelFitting, TenCharactersAreCutBeforeTheFifth) {
    // Ten characters in room for nine: "abcd…efghij" before trimming; a third of eleven and of ten
    // lies before the ellipsis, so the characters before it go.
    QLabel* l = label(90);
    // The cut gives eleven characters with the ellipsis; dropping "d" and then "c" leaves nine,
    // which fill the 90 pixels.
    FitLabelText(l, QStringLiteral("abcdefghij"));
    EXPECT_EQ(l->text(), QStringLiteral("ab") + EllipsisChar + QStringLiteral("efghij"));
    // Eleven characters need exactly 110 pixels: a text as wide as the label counts as fitting and
    // stays whole.
    QLabel* wide = label(110);
    FitLabelText(wide, QStringLiteral("abcdefghij") + QStringLiteral("k"));
    EXPECT_EQ(wide->text(), QStringLiteral("abcdefghijk"));
}

TEST_F(LabelFitting, TheSameTextTwiceChangesNothing) {
    QLabel* l = label();
    FitLabelText(l, ReportPath);
    const QString caption = l->text();
    const QFont font = l->font();
    const QRect bounds = l->geometry();
    const Qt::Alignment alignment = l->alignment();
    // The label now shows the shortened caption, not ReportPath, yet passing the full text again
    // must not shorten it further or step the font again.
    FitLabelText(l, ReportPath);
    EXPECT_EQ(l->text(), caption);
    EXPECT_EQ(l->font(), font);
    EXPECT_EQ(l->geometry(), bounds);
    EXPECT_EQ(l->alignment(), alignment);
    QLabel* fits = label();
    FitLabelText(fits, QStringLiteral("short"));
    // Fitting this text afresh would set a small font again, so the 12 points survive only if the
    // second call leaves the label as it is.
    fits->setFont(QFont(QStringLiteral("Serif"), 12));
    FitLabelText(fits, QStringLiteral("short"));
    EXPECT_EQ(fits->font().pointSize(), 12) << "a label that already shows the text is left alone";
}

TEST_F(LabelFitting, ALineBreakSwitchesWordWrapOffAndBoundsAreRestored) {
    QLabel* l = label(300, 40);
    l->setWordWrap(true);
    // The longer line takes 110 of 300 pixels and the two lines take 28 of 40, so there is room
    // without a smaller font. The CR LF stays in the caption as it was passed.
    FitLabelText(l, QStringLiteral("first line\r\nsecond line"));
    EXPECT_FALSE(l->wordWrap());
    EXPECT_EQ(l->text(), QStringLiteral("first line\r\nsecond line"));
    EXPECT_EQ(l->geometry(), QRect(12, 20, 300, 40));
    EXPECT_EQ(l->font().pointSize(), 8) << "fits at 8 pt: no step";
}

TEST_F(LabelFitting, AFontStepCentresATopAlignedLabelVertically) {
    QLabel* l = label(100);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Sixteen characters need 160 pixels in a label of 100, which forces the font step. Only the
    // vertical part of the alignment may change; the horizontal part stays with the caller's
    // choice.
    FitLabelText(l, QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(l->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
    EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST_F(LabelFitting, ANarrowLabelFirstReachesToNearItsParentsRightEdge) {
    QLabel* l = label(10);
    FitLabelText(l, QStringLiteral("abc"));
    // The parent's width less a margin of 5 and the label's left edge: 583 pixels, enough for the
    // whole text. The label of 90 pixels in an earlier test is cut and not widened, so this
    // applies only to much narrower ones.
    EXPECT_EQ(l->width(), 600 - 5 - 12);
    EXPECT_EQ(l->text(), QStringLiteral("abc"));
}

TEST_F(LabelFitting, AWrappingLabelIsCutWhenTooTall) {
    // 30 characters wide, one line high: 45 characters wrap into two lines.
    QLabel* l = label(300, 14);
    l->setWordWrap(true);
    // Without a line break in the text, word wrap stays on. The height of 14 allows one row, so at
    // most 30 characters may remain.
    FitLabelText(l, ReportPath);
    EXPECT_TRUE(l->wordWrap());
    EXPECT_LE(l->text().size(), 30);
    EXPECT_TRUE(l->text().contains(EllipsisChar));
    EXPECT_TRUE(l->text().endsWith(QStringLiteral("Report.docx")));
}

// No fixed measure is set here, so the point where the text is cut depends on the installed fonts.
// The test therefore checks relations only: the caption fits, the label keeps its width and an
// ellipsis is present.
TEST(LabelFittingRealFont, TheFittedCaptionIsNoWiderThanTheLabel) {
    TScopedTestScreen screen;
    QWidget parent;
    parent.resize(400, 100);
    for (int width : {120, 180, 260}) {
        auto* l = new QLabel(&parent);
        l->setGeometry(5, 5, width, 16);
        FitLabelText(l, ReportPath + QStringLiteral(" and some more words in the name"));
        EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << width;
        EXPECT_EQ(l->width(), width);
        EXPECT_TRUE(l->text().contains(EllipsisChar)) << width;
    }
}

TEST(ShortenPath, KeepsTheStartAndTheLastNameWithinTheWidth) {
    TScopedTestScreen screen;
    SetTextMeasure(tenPixelsPerCharacter);
    // Here the mark is three dots, not EllipsisChar. At 200 pixels there is room for 20
    // characters: "/home/us", the dots and "/file.txt" make 8 + 3 + 9. When even the last name is
    // too long, it is cut as well: ".../ver..." is 10. A text of more than 260 characters or a
    // width of 0 returns the text unchanged.
    struct {
        QString text;
        int width;
        QString expected;
    } cases[] = {
        {QStringLiteral("/home/user/file.txt"), 300, QStringLiteral("/home/user/file.txt")},
        {QStringLiteral("/home/user/projects/deep/file.txt"), 200, QStringLiteral("/home/us.../file.txt")},
        {QStringLiteral("C:\\Users\\Name\\Documents\\Report.docx"), 250, QStringLiteral("C:\\Users\\N...\\Report.docx")},
        {QStringLiteral("/a/verylongfilename.txt"), 100, QStringLiteral(".../ver...")},
        {QStringLiteral("x").repeated(261), 50, QStringLiteral("x").repeated(261)},
        {QStringLiteral("/home/user/file.txt"), 0, QStringLiteral("/home/user/file.txt")},
    };
    for (const auto& c : cases) {
        QString got = ShortenPathToWidth(c.text, QFont(), c.width);
        EXPECT_EQ(got, c.expected) << c.text.toStdString();
        // The two kinds of input that come back unchanged may be wider than asked, so the bound is
        // not checked for them.
        if (c.text.size() <= 260 && c.width > 0) {
            EXPECT_LE(got.size() * 10, c.width) << c.text.toStdString();
        }
    }
    // This test has no fixture to do it, so the measure is taken back here. The loop uses EXPECT
    // and not ASSERT, so a failed case still reaches this line.
    SetTextMeasure({});
}

// ---- The text window.

class TextWindow : public ::testing::Test {
protected:
    void SetUp() override { UseTestSettings(settings_); }
    // Runs before the members are destroyed, so the settings are dropped while their temporary
    // folder still exists.
    void TearDown() override { DropTestSettings(); }
    TScopedTestScreen screen_;
    QTemporaryDir settings_;
};

TEST_F(TextWindow, TwoButtonsTellTheChoice) {
    struct {
        const char* click;
        int option;
        int result;
    } cases[] = {{"btOne", 1, mrOk}, {"btTwo", 2, mrOk}, {"btCancel", 0, mrCancel}};
    for (const auto& c : cases) {
        std::unique_ptr<TFShowStuff> w(CreateShowStuffTwoButtons(QStringLiteral("Pick"), QStringLiteral("A"),
                                                                 QStringLiteral("B"), true));
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->btOK->isHidden());
        EXPECT_EQ(w->btOne->text(), QStringLiteral("A"));
        EXPECT_EQ(w->btTwo->text(), QStringLiteral("B"));
        // A value that no case expects: the 0 after Cancel must have been written by the window
        // and cannot be left over.
        w->OptionSelected = 7;
        // Queued before ShowModal(), which blocks until the window is answered; the click then
        // runs inside its event loop. Both choices return mrOk, so only OptionSelected tells them
        // apart.
        QTimer::singleShot(0, w.get(), [&] { w->findChild<TZQButton*>(QString::fromLatin1(c.click))->click(); });
        EXPECT_EQ(w->ShowModal(), c.result) << c.click;
        EXPECT_EQ(w->OptionSelected, c.option) << c.click;
    }
    std::unique_ptr<TFShowStuff> ok(CreateShowStuff(QStringLiteral("Text"), true, true));
    ok->OptionSelected = 7;
    QTimer::singleShot(0, ok.get(), [&] { ok->btOK->click(); });
    EXPECT_EQ(ok->ShowModal(), mrOk);
    EXPECT_EQ(ok->OptionSelected, 0);
}

TEST_F(TextWindow, TheChoiceButtonsNeverOverlapTheOthers) {
    for (bool cancel : {true, false}) {
        std::unique_ptr<TFShowStuff> w(
            CreateShowStuffTwoButtons(QStringLiteral("Pick"), QStringLiteral("Keep"), QStringLiteral("Replace"), cancel));
        for (int width : {430, 520, 900}) {
            w->resize(width, 300);
            // Qt holds back the resize event of a window that is not visible, so the layout is run
            // by hand.
            w->FormResize();
            QList<TZQButton*> shown;
            // Asks isHidden() because a child of a window that is not on screen is never
            // isVisible(). OK is hidden beside the two choices, which leaves three buttons with
            // Cancel and two without.
            for (TZQButton* b : {w->btOK, w->btCancel, w->btOne, w->btTwo})
                if (!b->isHidden()) shown << b;
            EXPECT_EQ(shown.size(), cancel ? 3 : 2);
            for (int i = 0; i < shown.size(); ++i) {
                EXPECT_GE(shown[i]->x(), 0);
                EXPECT_LE(shown[i]->x() + shown[i]->width(), width);
                for (int j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                        << shown[i]->objectName().toStdString() << " " << shown[j]->objectName().toStdString() << " "
                        << width;
            }
        }
    }
}

TEST_F(TextWindow, OkAndCancelSitTwentyPixelsEitherSideOfTheCentre) {
    std::unique_ptr<TFShowStuff> w(CreateShowStuff(QStringLiteral("Text"), true, true));
    for (int width : {400, 651}) {
        w->resize(width, 300);
        w->FormResize();
        // Integer division: a width of 651 gives 325, so OK ends at 305 and Cancel starts at 345.
        const int centre = w->width() / 2;
        EXPECT_EQ(w->btOK->Left() + w->btOK->Width(), centre - 20) << width;
        EXPECT_EQ(w->btCancel->Left(), centre + 20) << width;
        EXPECT_EQ(w->btOK->Top() + w->btOK->Height(), w->height() - 10) << width;
        EXPECT_EQ(w->Memo1->width(), w->width() - 2 * w->Memo1->x());
        // Leaves the same gap below the memo as above it, down to the top of the buttons.
        EXPECT_EQ(w->Memo1->height(), w->btOK->Top() - 2 * w->Memo1->y());
        EXPECT_FALSE(w->OkIsCancelButton());
    }
}

TEST_F(TextWindow, WithoutCancelOkIsCentredAndAnswersEscape) {
    std::unique_ptr<TFShowStuff> w(CreateShowStuff(QStringLiteral("Text"), true, false));
    w->resize(500, 300);
    w->FormResize();
    EXPECT_EQ(w->btOK->Left() + w->btOK->Width() / 2, 250);
    EXPECT_TRUE(w->OkIsCancelButton());
    w->Memo1->setPlainText(QStringLiteral("some text"));
    QTimer::singleShot(0, w.get(), [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent() delivers at once and does not take ownership, so the event may live on the
        // stack.
        QApplication::sendEvent(w.get(), &esc);
    });
    EXPECT_EQ(w->ShowModal(), mrOk);
    EXPECT_EQ(w->btOK->text(), QStringLiteral("OK"));
    EXPECT_TRUE(w->Memo1->isReadOnly());
}

TEST_F(TextWindow, AWindowReachingBelowTheDesktopLeavesACheckpoint) {
    // The switch is shared by the whole program, so its value is kept and put back at the end.
    const bool was = DebugCheckpoints.load();
    DebugCheckpoints = true;
    auto checkpoints = [] {
        QFile f(CheckpointFileName());
        // No file yet means no checkpoints. The count covers the whole file, so each case compares
        // it with the count taken just before.
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count("FRT"));
    };
    std::unique_ptr<TFShowStuff> w(CreateShowStuff(QStringLiteral("Text"), true, true));
    struct {
        int top;
        bool below;
    } cases[] = {{100, false}, {900, true}, {500, false}};
    for (const auto& c : cases) {
        const int before = checkpoints();
        w->setGeometry(100, c.top, 400, 300);
        w->FormResize();
        EXPECT_EQ(checkpoints() - before, c.below ? 1 : 0) << c.top;
    }
    DebugCheckpoints = was;
}

// With Cancel shown, Escape answers mrCancel; without it, the same key gave mrOk through the OK
// button.
TEST_F(TextWindow, EscapeWithCancelShownCancels) {
    std::unique_ptr<TFShowStuff> w(CreateShowStuff(QStringLiteral("Text"), true, true));
    QTimer::singleShot(0, w.get(), [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &esc);
    });
    EXPECT_EQ(w->ShowModal(), mrCancel);
}

}  // namespace
