/*
 * Checks two things about the program's forms: that a saved position reopens inside the current
 * work area, and that the right button becomes the default. The fixture gives each test its own
 * settings in a temporary folder and a 1366x728 desktop, so results do not depend on the real
 * screen. Position tests pass state from one form to the next only through those settings, under a
 * shared form name. The button tests look at a built form and at the caption rules directly.
 */
#include "ui_test_support.h"

#include "test_settings.h"

#include "foundation/settings_store.h"
#include "ui/window_fit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class WindowFit : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestSettings(dir);
        screen.Desktop = QRect(0, 0, 1366, 728);
    }
    void TearDown() override { DropTestSettings(); }
    QTemporaryDir dir;
    TScopedTestScreen screen;
};

// A stored position from a larger screen (or a moved monitor) opens inside this one.
TEST_F(WindowFit, AStoredPositionOpensInsideTheWorkArea) {
    struct TCase {
        const char* Name;
        QRect Stored;
    } cases[] = {
        {"wider and taller", QRect(0, 0, 1900, 1000)},
        {"off to the right", QRect(1200, 100, 640, 480)},
        {"below the bottom", QRect(100, 600, 640, 480)},
    };
    // The first case cannot pass by moving alone: 1900x1000 must also shrink to fit 1366x728. The
    // others fit in size but overhang, with edges at 1200 + 640 = 1840 and 600 + 480 = 1080.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // The inner block destroys this form before the second one with the same name is
            // created.
            tZQForm f(QStringLiteral("FitForm"));
            f.setGeometry(c.Stored);
            f.SavePosition();
        }
        tZQForm again(QStringLiteral("FitForm"));
        again.DoCreate();
        again.show();
        EXPECT_TRUE(screen.Desktop.contains(again.frameGeometry()))
            << again.x() << ',' << again.y() << ' ' << again.width() << 'x' << again.height();
        again.hide();
    }
}

// A form built as the profile dialog was: a path field with its chooser first, OK after it.
class TPathForm : public tZQForm {
public:
    TPathForm() : tZQForm(QStringLiteral("PathForm")) {
        auto* row = new QHBoxLayout(this);
        edPath = new QLineEdit(this);
        btBrowse = new QPushButton(QStringLiteral(" Browse..."), this);
        btDots = new QPushButton(QStringLiteral("..."), this);
        btOK = new QPushButton(QStringLiteral("OK"), this);
        btCancel = new QPushButton(QStringLiteral("Cancel"), this);
        // The casts give the braced list one element type; mixed pointer types would not compile
        // here.
        for (QWidget* w : {static_cast<QWidget*>(edPath), static_cast<QWidget*>(btBrowse),
                           static_cast<QWidget*>(btDots), static_cast<QWidget*>(btOK), static_cast<QWidget*>(btCancel)})
            row->addWidget(w);
    }
    QLineEdit* edPath;
    QPushButton* btBrowse;
    QPushButton* btDots;
    QPushButton* btOK;
    QPushButton* btCancel;
};

TEST_F(WindowFit, EnterInATextFieldPressesOkNeverAChooser) {
    TPathForm f;
    f.DoCreate();
    f.edPath->setFocus();
    f.show();
    QApplication::processEvents();
    EXPECT_TRUE(f.btOK->isDefault());
    for (QPushButton* chooser : {f.btBrowse, f.btDots}) {
        EXPECT_FALSE(chooser->isDefault()) << chooser->text().toStdString();
        // Qt can make an autoDefault button in a dialog the default once it gets the focus, so
        // isDefault() alone would not be enough.
        EXPECT_FALSE(chooser->autoDefault()) << chooser->text().toStdString();
    }
    EXPECT_FALSE(f.btCancel->isDefault());
}

TEST_F(WindowFit, MainActionCaptions) {
    struct TCase {
        const char* Caption;
        bool Main;
        bool Chooser;
    } cases[] = {
        {"OK", true, false},        {"&Next >>", true, false},   {"Start", true, false},
        {"Close", true, false},     {"Cancel", false, false},    {" Browse...", false, true},
        {"...", false, true},       {"Sa&ve As...", false, false}, {"Okay then", false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsMainActionCaption(QString::fromLatin1(c.Caption)), c.Main) << c.Caption;
        EXPECT_EQ(IsChooserCaption(QString::fromLatin1(c.Caption)), c.Chooser) << c.Caption;
    }
}

}  // namespace
