// What a person sees of the synchronization preview: a list of thirty rows of every kind (copies
// both ways, conflicts, deletions, moves, a collapsed folder with its summary, check boxes), and
// the context menu opened on a file row, photographed on a real X server.
#include "preview_test_support.h"

#include "ui/xvfb_session.h"

#include <QMenu>

namespace {

class PreviewPersonView : public TPreviewCommandTest {
protected:
    // The picture Name holds Rect in more than one colour.
    static void check(const QString& Name, const QRect& Rect) {
        ASSERT_TRUE(TakeScreenShot(Name)) << Name.toStdString();
        const QImage shot = ReadScreenShot(Name);
        ASSERT_FALSE(shot.isNull()) << Name.toStdString();
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, Rect)) << Name.toStdString();
    }

    void fillThirtyRows() {
        Profile.RightToLeft = true;
        Profile.UseCheckboxesInPreview = true;
        const TCopyMode modes[] = {cmLeftToRight, cmRightToLeft, cmConflict, cmDelete, cmNot, cmUndetermined};
        TFileListEntry* folder = Add(QString(), QStringLiteral("Folder"), true);
        FolderInfo& info = *folder->GetFolderInfo();
        info.CountL2R = 3;
        info.BytesL2R = 1048576;
        info.CountDelete = 2;
        for (int i = 0; i < 3; ++i) Add(QStringLiteral("/Folder"), QStringLiteral("inner%1.txt").arg(i), false);
        for (int i = 0; i < 24; ++i) {
            TFileListEntry* e = Add(QString(), QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0')), false, modes[i % 6]);
            e->PreviewIndex = i + 1;
            e->LeftTime = 132223104000000000LL + (i % 2) * 36000000000LL;
            e->RightTime = 132223104000000000LL;
            e->LeftSize = 1000 * (i + 1);
            e->RightSize = 1500;
        }
        TFileListEntry* moved = Add(QString(), QStringLiteral("moved.txt"), false, cmMove);
        moved->SetFlag5(true);
        moved->SetRightExists(false);
        moved->SetConflictReason(QStringLiteral("/Elsewhere"));
        TFileListEntry* renamed = Add(QString(), QStringLiteral("old name.txt"), false, cmRename);
        renamed->SetFlag5(true);
        renamed->SetRightExists(false);
        renamed->SetConflictReason(QStringLiteral("new name.txt"));
        Fill(false);
    }
};

TEST_F(PreviewPersonView, PreviewListAndItsContextMenu) {
    if (InPersonViewChild()) {
        fillThirtyRows();
        TFSyncStatus& w = Window();
        w.resize(1000, 700);
        ShowAndSettle(w);
        // The stored window place is taken on showing: the whole window goes onto the screen.
        w.move(0, 0);
        Settle();
        check(QStringLiteral("preview-thirty-rows.png"), QRect(w.Tree->mapToGlobal(QPoint(0, 0)), w.Tree->size()));
        Select({QStringLiteral("file00.txt")});
        const QRect row = w.Tree->visualRect(w.Tree->currentIndex());
        w.ShowPopupMenu(w.Tree->viewport()->mapToGlobal(row.center()));
        Settle(800);
        ASSERT_TRUE(w.PopupMenu1->isVisible());
        EXPECT_EQ(w.miWhichItems->text(), QStringLiteral("file00.txt"));
        check(QStringLiteral("preview-context-menu.png"), w.PopupMenu1->geometry());
        w.PopupMenu1->close();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
    for (const char* name : {"preview-thirty-rows.png", "preview-context-menu.png"})
        EXPECT_FALSE(ReadScreenShot(QString::fromLatin1(name)).isNull()) << name;
}

}  // namespace
