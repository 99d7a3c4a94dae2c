// The preview's size columns as a person reads them: sizes with their units, shown whole.
#include "preview_test_support.h"

#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

namespace {

using PreviewSizeColumnTest = TPreviewFixture;

// The widest sizes of each unit fit their column at the window's own size, on both sides.
TEST_F(PreviewSizeColumnTest, TheWidestSizesShowWholeWithTheirUnits) {
    struct TCase {
        int64_t Size;
        const char* Text;
    };
    const TCase cases[] = {{10811, "10.6 kB"}, {1023, "1023 bytes"}, {1073636966, "1023.9 MB"}, {5368709120LL, "5.0 GB"}};
    for (const TCase& c : cases) {
        TFileListEntry* e = AddEntry(QString(), QString::fromUtf8(c.Text), false, cmLeftToRight, true);
        e->LeftSize = e->RightSize = c.Size;
    }
    Fill(true);
    TFSyncStatus& w = Window();
    w.show();
    QApplication::processEvents();
    QTreeView* tree = w.Tree;
    const QFontMetrics metrics(tree->font());
    const int frame = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    ASSERT_EQ(Model().rowCount(QModelIndex()), int(std::size(cases)));
    QStringList expected, shown;
    for (const TCase& c : cases) expected << QString::fromUtf8(c.Text) << QString::fromUtf8(c.Text);
    for (int r = 0; r < Model().rowCount(QModelIndex()); ++r)
        for (const int column : {3, 6}) {
            const QString text = Model().index(r, column, QModelIndex()).data().toString();
            SCOPED_TRACE(text.toStdString());
            shown << text;
            EXPECT_GE(tree->header()->sectionSize(column), metrics.horizontalAdvance(text) + frame + 2);
        }
    expected.sort();
    shown.sort();
    EXPECT_EQ(shown, expected);
}

}  // namespace
