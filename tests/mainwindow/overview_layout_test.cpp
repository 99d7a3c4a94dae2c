// The overview as a person sees it on a laptop screen: the selected entry readable, every column
// inside the window, long folders cut in their middle, and the tool bar's buttons all in sight.
#include "main_window_test_support.h"

#include "app/window/overview_delegate.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>

namespace {

class OverviewLayoutTest : public MainWindowFixture {
protected:
    // The window at a size a person's screen gives it, on its overview page, laid out.
    TFSyncMainWindow& shown(const QSize& Size) {
        TFSyncMainWindow& w = window();
        w.PageControl1->setCurrentWidget(w.tsMultiple);
        w.resize(Size);
        w.show();
        // Laying out takes a few rounds of events: done once the tree holds the window's width.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            QApplication::processEvents();
            if (w.isVisible() && w.width() == Size.width() && w.clbMultiple->viewport()->width() > Size.width() / 2)
                break;
            QThread::msleep(5);
        }
        QApplication::processEvents();
        return w;
    }

    // Pixels of a cell that are close to Colour.
    static int pixelsNear(const QImage& Image, const QRect& Cell, const QColor& Colour, int Distance) {
        int count = 0;
        for (int y = Cell.top(); y <= Cell.bottom(); ++y)
            for (int x = Cell.left(); x <= Cell.right(); ++x) {
                const QColor c = Image.pixelColor(x, y);
                if (std::abs(c.red() - Colour.red()) + std::abs(c.green() - Colour.green()) +
                        std::abs(c.blue() - Colour.blue()) <=
                    Distance)
                    ++count;
            }
        return count;
    }
};

// A selected entry shows all its texts in the palette's highlighted text colour on the selection:
// the name, the folder line below it (blue of its own), the direction picture and a failed
// result (red of its own).
TEST_F(OverviewLayoutTest, TheSelectedEntryPaintsItsTextsInTheHighlightedTextColour) {
    store({"Failing", true, false, false, false, false, 2.0 / 24, "FAILED to copy 2 files"});
    store({"Other"});
    TFSyncMainWindow& w = shown(QSize(1366, 740));
    QPalette palette = w.clbMultiple->palette();
    const QColor highlight(0, 0, 150), highlightedText(255, 255, 0);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, highlightedText);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    w.clbMultiple->setPalette(palette);
    rebuild(QStringLiteral("Failing"));
    QApplication::processEvents();
    QStandardItem* row = rowOf(QStringLiteral("Failing"));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(w.GetSelectedProfileName(), QStringLiteral("Failing"));
    const QImage image = w.clbMultiple->viewport()->grab().toImage();

    struct TCase {
        const char* What;
        QModelIndex Cell;
    };
    const QModelIndex name = row->index().siblingAtColumn(1);
    const TCase cases[] = {
        {"name", name},
        {"result", row->index().siblingAtColumn(4)},
        {"left folder", name.sibling(row->row() + 1, 1)},
        {"right folder", name.sibling(row->row() + 1, 3)},
        {"direction", name.sibling(row->row() + 1, 2)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QRect cell = w.clbMultiple->visualRect(c.Cell).intersected(image.rect());
        ASSERT_FALSE(cell.isEmpty());
        EXPECT_GT(pixelsNear(image, cell, highlight, 30), cell.width() * cell.height() / 3) << "painted selected";
        EXPECT_GT(pixelsNear(image, cell, highlightedText, 60), 4) << "text in the highlighted text colour";
        EXPECT_EQ(pixelsNear(image, cell, QColor(22, 113, 191), 40), 0) << "no folder blue";
        EXPECT_EQ(pixelsNear(image, cell, QColor(255, 0, 0), 60), 0) << "no trouble red";
        EXPECT_EQ(pixelsNear(image, cell, QColor(60, 60, 60), 30), 0) << "no dark grey";
    }
}

// On a laptop's 1366 pixels, at the default and at the smallest size, every column lies inside
// the tree, the folders share the width with the other texts, and "Next Run" shows a date whole.
TEST_F(OverviewLayoutTest, EveryColumnLiesInsideTheTreeAtEachWindowSize) {
    store({"Backup"});
    for (const QSize size : {QSize(1366, 740), QSize(1920, 1040), QSize(760, 560), QSize(671, 520)}) {
        SCOPED_TRACE(size.width());
        TFSyncMainWindow& w = shown(size);
        rebuild();
        QApplication::processEvents();
        QHeaderView* header = w.clbMultiple->header();
        const int inside = w.clbMultiple->viewport()->width();
        for (int c = 0; c < header->count(); ++c) {
            EXPECT_GE(header->sectionViewportPosition(c), 0) << c;
            EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), inside) << c;
        }
        const QFontMetrics metrics(w.clbMultiple->font());
        EXPECT_GE(header->sectionSize(5), metrics.horizontalAdvance(QStringLiteral("2026-12-31, 23:59")));
        EXPECT_GE(header->sectionSize(5), header->sectionSizeHint(5));
        if (size.width() >= 1366) {
            // The right folder has as much room as the left one, far more than a date.
            EXPECT_GE(header->sectionSize(3), header->sectionSize(1) - 2);
            EXPECT_GE(header->sectionSize(3), inside / 5);
        }
    }
}

// A folder longer than its column is cut in its middle, so that its start and its last folders
// stay in sight, and the cell's tool tip shows it whole.
TEST_F(OverviewLayoutTest, ALongFolderIsCutInItsMiddleWithTheWholePathAsToolTip) {
    const QString deep = dir_.filePath(QStringLiteral("R/") + QStringLiteral("a-rather-long-folder-name/").repeated(7) +
                                       QStringLiteral("last"));
    ASSERT_TRUE(QDir().mkpath(deep));
    {
        TRecordingProfile p(nullptr, QStringLiteral("Deep"));
        p.StoredLeftPath = dir_.filePath(QStringLiteral("L"));
        p.StoredRightPath = deep;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
        ini_->UpdateFile();
    }
    TFSyncMainWindow& w = shown(QSize(1366, 740));
    rebuild();
    QApplication::processEvents();
    QStandardItem* row = rowOf(QStringLiteral("Deep"));
    ASSERT_NE(row, nullptr);
    struct TCase {
        int Column;
        QString Path;
    };
    const TCase cases[] = {{1, dir_.filePath(QStringLiteral("L"))}, {3, deep}};
    auto* delegate = dynamic_cast<TOverviewDelegate*>(w.clbMultiple->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        const QModelIndex cell = row->index().sibling(row->row() + 1, c.Column);
        EXPECT_TRUE(cell.data(Qt::DisplayRole).toString().startsWith(c.Path)) << cell.data().toString().toStdString();
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), cell.data(Qt::DisplayRole).toString());
        QStyleOptionViewItem base;
        base.initFrom(w.clbMultiple);
        base.rect = w.clbMultiple->visualRect(cell);
        base.textElideMode = w.clbMultiple->textElideMode();
        EXPECT_EQ(delegate->CellOption(base, cell).textElideMode, Qt::ElideMiddle);
        // The profile row's own texts keep the usual cut at their end.
        EXPECT_EQ(delegate->CellOption(base, row->index().siblingAtColumn(c.Column)).textElideMode, Qt::ElideRight);
    }
    // The deep folder is wider than its column: it is the case the middle cut is for.
    EXPECT_GT(QFontMetrics(w.clbMultiple->font()).horizontalAdvance(deep), w.clbMultiple->header()->sectionSize(3));
}

// At the window's default size every button of the overview's tool bar shows, "Restore Wizard"
// included; none is only in the "more" menu.
TEST_F(OverviewLayoutTest, EveryToolBarButtonShowsAtTheDefaultSize) {
    store({"Backup"});
    TFSyncMainWindow& probe = window();
    const QSize defaultSize = probe.size();
    for (const QSize size : {defaultSize, QSize(671, 520)}) {
        SCOPED_TRACE(size.width());
        TFSyncMainWindow& w = shown(size);
        QToolBar* bar = w.ElToolbar1;
        bool restoreSeen = false;
        for (QAction* a : bar->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            QWidget* button = bar->widgetForAction(a);
            ASSERT_NE(button, nullptr) << a->text().toStdString();
            EXPECT_TRUE(button->isVisible()) << a->text().toStdString();
            EXPECT_TRUE(bar->rect().contains(button->geometry())) << a->text().toStdString();
            if (a->objectName() == QStringLiteral("acRestoreWizard")) {
                restoreSeen = true;
                EXPECT_EQ(a->iconText(), QStringLiteral("Restore Wizard"));
            }
        }
        EXPECT_TRUE(restoreSeen);
    }
}

}  // namespace
