/*
 * Exercises the error report form, the string grid and the ZBM picture conversion through their
 * public members. The report tests swap the form's message box, modal run and program end for
 * recording callbacks, so an exception can be followed from ApplicationEventsException to the box
 * text, the memo and the decision to end the program. Messages that need no report window are read
 * back from TFakeQuestionHost, which is created before the call that shows them. The grid and
 * picture tests compare pixels, either of two renderings or of an image before and after a save
 * and load.
 */
#include "ui/exception_report_form.h"
#include "ui/picture.h"
#include "ui/power_string_grid.h"

#include "foundation/fake_question_host.h"
#include "foundation/exceptions.h"
#include "test_helpers.h"
#include "ui_test_support.h"

#include <QBuffer>
#include <QClipboard>
#include <QTimer>
#include <QFontMetrics>
#include <QDir>
#include <QTemporaryDir>
#include <QPainter>
#include <gtest/gtest.h>

// Derives straight from Exception, not from SoftException, yet is expected to be shown as a plain
// message, so the soft base class is not what decides that case.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// One step below SoftException, so the handling has to accept derived types and not just the exact
// class.
class EFolderGone : public SoftException {
public:
    using SoftException::SoftException;
};

namespace report_raising {
// noinline keeps this routine as a stack frame of its own. Merged into the test body, its name
// could be missing from the trace that the first test searches.
[[gnu::noinline]] void FailInsideRoutine() { throw ESeriousError(QStringLiteral("Index out of range")); }
}  // namespace report_raising

namespace {

// The report window with its steps recorded instead of shown.
struct TRecordedReport {
    // ModalResult is captured by value because the parameter is gone when RunModal is called
    // later. The other captures go through this, so the callbacks write into the very object they
    // were set up in.
    explicit TRecordedReport(int ModalResult) {
        form.ShowErrorBox = [this](const QString& Text) { boxes << Text; };
        form.RunModal = [this, ModalResult] {
            // The memo is copied at the moment the window would be on screen, and split into lines
            // so that a test can count from a heading.
            memo = form.ExceptionLogMemo->toPlainText().split(u'\n');
            return ModalResult;
        };
        form.EndProgram = [this] { ++ended; };
    }
    TFExceptionReport form;
    QStringList boxes, memo;
    int ended = 0;
};

TEST(ExceptionReportForm, TheWindowShowsTheStackOfTheRaisingRoutine) {
    TestApplication();
    TFakeQuestionHost host;
    // 1 is the result that btContinue gives (see the button test below), so the program must go on
    // and ended stays 0.
    TRecordedReport report(1);
    EXPECT_EQ(report.form.windowTitle(), QStringLiteral("Application Error Report"));
    report.form.AddInfo = QStringLiteral("FileCopy-2");
    try {
        report_raising::FailInsideRoutine();
    } catch (const std::exception& e) {
        // The call is made inside the catch block, while the exception is still the one being
        // handled.
        report.form.ApplicationEventsException(e);
    }
    ASSERT_EQ(report.boxes.size(), 1);
    EXPECT_TRUE(report.boxes[0].startsWith(QStringLiteral("Exception ESeriousError in module ")));
    EXPECT_TRUE(report.boxes[0].contains(QStringLiteral("Index out of range.\r\n\r\nPlease click OK")));
    const int stack = int(report.memo.indexOf(QStringLiteral("Stack Trace")));
    // indexOf gives -1 for a missing heading and 0 for one on the first line. Both stop the test,
    // because report details are expected above the trace.
    ASSERT_GT(stack, 0);
    EXPECT_TRUE(report.memo.contains(QStringLiteral("FileCopy-2")));
    // Two lines below the heading is where the raising routine must stand. Frames of the throwing
    // or reporting machinery listed before it would push it further down and fail the check.
    EXPECT_TRUE(report.memo[stack + 2].contains(QStringLiteral("FailInsideRoutine"))) << report.memo[stack + 2].toStdString();
    EXPECT_EQ(report.ended, 0);
    EXPECT_TRUE(host.Shown.empty());
}

TEST(ExceptionReportForm, AnyEndButContinueEndsTheProgram) {
    TestApplication();
    // 2 is the result of btStop. Compared with the first test, the modal result decides whether
    // EndProgram is called.
    TRecordedReport report(2);
    report.form.ApplicationEventsException(ESeriousError(QStringLiteral("x")));
    EXPECT_EQ(report.ended, 1);
}

TEST(ExceptionReportForm, SoftAndSocketFailuresShowOnlyTheirMessage) {
    TestApplication();
    TFakeQuestionHost host;
    TRecordedReport report(1);
    report.form.ApplicationEventsException(ESocketError(QStringLiteral("Connection reset")));
    report.form.ApplicationEventsException(SoftException(QStringLiteral("Not there")));
    EXPECT_TRUE(report.boxes.isEmpty());
    ASSERT_EQ(host.Shown.size(), 2u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("Connection reset"));
    EXPECT_EQ(host.Shown[1].Text, QStringLiteral("Not there"));
}

TEST(ExceptionReportForm, ASoftSubclassIsShownWithWhereAndWritesNothing) {
    TestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both variables point at the same empty folder, so a report file written below either of them
    // would be found by the listing at the end.
    EnvVarScope state("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    EnvVarScope temp("TMPDIR", QFile::encodeName(dir.path()));
    TFakeQuestionHost host;
    HandleException(EFolderGone(QStringLiteral("The folder is gone")), true, false, QStringLiteral("FileCopy-2"));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("The folder is gone\r\nFileCopy-2"));
    EXPECT_TRUE(host.Reports.isEmpty()) << "no report window";
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << "no report file";
}

TEST(ExceptionReportForm, ButtonsGrowToTheirCaptionsInARow) {
    TestApplication();
    struct Case {
        int PointSize;
        bool Designed;  // the designed widths still hold the captions
    } cases[] = {{7, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PointSize);
        TFExceptionReport form;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(c.PointSize);
        form.setFont(font);
        form.show();
        // Carries the right edge of the previous button. Starting at 0, it also requires the first
        // button to lie inside the left border.
        int right = 0;
        for (TZQButton* b : {form.Button1, form.btStop, form.btContinue}) {
            // The ampersand marks the shortcut key and takes no room of its own in the drawn
            // caption, so it is left out of the measured width.
            QString text = b->text();
            text.remove(QLatin1Char('&'));
            EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(text) + 8, b->width()) << text.toStdString();
            EXPECT_GT(b->Left(), right) << "in a row without overlap";
            right = b->Left() + b->Width();
        }
        EXPECT_LE(right + 8, form.width()) << "inside the window";
        if (c.Designed) {
            EXPECT_EQ(form.Button1->Width(), 193);
            EXPECT_EQ(form.btStop->Left(), 212);
            EXPECT_EQ(form.btContinue->Left(), 400);
            EXPECT_GE(form.width(), 598);
        }
        form.hide();
    }
}

TEST(ExceptionReportForm, SendCopiesTheReportAndTheButtonsEndTheWindow) {
    TestApplication();
    TFakeQuestionHost host;
    TFExceptionReport form;
    form.ExceptionLogMemo->setPlainText(QStringLiteral("Application Error At 00000234\nStack Trace"));
    QApplication::clipboard()->clear();
    form.Button1->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Application Error At 00000234\nStack Trace"));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("The error report has been copied to the clipboard. Please send an email to ") +
                                      QString::fromLatin1(SupportEmailAddress) +
                                      QStringLiteral(" and paste the report into the email body by pressing Ctrl-V."));
    struct Case {
        TZQButton* Button;
        int Result;
    } cases[] = {{form.btContinue, 1}, {form.btStop, 2}};
    for (const Case& c : cases) {
        // The click is queued before exec because exec blocks. It is delivered by the dialog's own
        // event loop, which then returns the button's result.
        QTimer::singleShot(0, c.Button, &QPushButton::click);
        EXPECT_EQ(form.exec(), c.Result) << c.Button->text().toStdString();
    }
}

TEST(PowerStringGrid, DrawsTheStoreAndLetsTheOwnerDraw) {
    TestApplication();
    TPowerStringGrid grid;
    grid.resize(400, 200);
    grid.SetColCount(3);
    grid.SetRowCount(4);
    // SetCells takes column then row, while a model index takes row then column, so cell (1, 2) is
    // read back as index(2, 1).
    grid.SetCells(1, 2, QStringLiteral("WWWW"));
    EXPECT_EQ(grid.model()->data(grid.model()->index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("WWWW"));
    EXPECT_EQ(grid.model()->columnCount(), 3);
    EXPECT_EQ(grid.model()->rowCount(), 4);
    grid.show();

    std::vector<std::pair<int, int>> drawn;
    grid.OnDrawCell = [&](int c, int r, const QRect&, QPainter&, bool) { drawn.push_back({c, r}); };
    const QImage withText = grid.viewport()->grab().toImage();
    // 3 columns by 4 rows give 12 calls, which relies on the whole grid fitting into 400 by 200
    // pixels.
    EXPECT_EQ(drawn.size(), 12u);
    // The handler draws nothing itself, so with default drawing off the cell text has to be
    // missing from the second picture.
    grid.DefaultDrawing = false;
    const QImage without = grid.viewport()->grab().toImage();
    const QRect cell = grid.visualRect(grid.model()->index(2, 1));
    int differing = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) differing += withText.pixel(x, y) != without.pixel(x, y);
    EXPECT_GT(differing, 0);
}

TEST(PowerStringGrid, FillingInUpdateStateRepaintsOnce) {
    TestApplication();
    TPowerStringGrid grid;
    grid.SetColCount(5);
    grid.SetRowCount(100);
    grid.show();
    grid.SetUpdateState(true);
    // The column is i % 5 and the row i / 5, so 500 values fill 5 by 100 cells exactly; i = 7
    // lands in column 2, row 1.
    for (int i = 0; i < 500; ++i) grid.SetCells(i % 5, i / 5, QString::number(i));
    EXPECT_EQ(grid.FullRepaints, 0);
    grid.SetUpdateState(false);
    EXPECT_EQ(grid.FullRepaints, 1);
    TFakeQuestionHost host;
    // With five columns the valid indexes run from 0 to 4, hence "max 4" in the message.
    grid.SetCells(7, 0, QStringLiteral("x"));
    ASSERT_EQ(host.Shown.size(), 1u);
    EXPECT_EQ(host.Shown[0].Text, QStringLiteral("TPowerStringGrid: incorrect column specified: 7 (max 4)"));
}

TEST(Picture, ZbmPicturesBecomeImagesAndBack) {
    TestApplication();
    QImage image(7, 5, QImage::Format_RGB32);
    // Red depends on x, green on y and blue is fixed, so a mirrored, turned or channel-swapped
    // result cannot match.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgb(x * 30, y * 40, 200));
    TZLIBBitmap picture;
    ASSERT_TRUE(PictureOfImage(image, picture));
    QBuffer zbm;
    zbm.open(QIODevice::WriteOnly);
    picture.FSavingMode = smZBM;
    picture.SaveToStream(zbm);
    QBuffer in;
    in.setData(zbm.data());
    in.open(QIODevice::ReadOnly);
    TZLIBBitmap loaded;
    loaded.LoadFromStream(in);
    const QImage back = ImageOfPicture(loaded);
    ASSERT_EQ(back.size(), image.size());
    // The mask drops the top byte, the alpha value, and compares red, green and blue alone.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(back.pixel(x, y) & 0xFFFFFF, image.pixel(x, y) & 0xFFFFFF);
}

}  // namespace
