// The list-logging trace of the preview's fill (each row's way to its place in the tree, with the
// folder slots), and what the modal show leaves behind: the context menu gone, and a start turned
// into a cancel while the background scheduler or service runs the profile.
#include "preview_test_support.h"

#include "profile/logging_options.h"
#include "test_run_log.h"

#include <QContextMenuEvent>
#include <QTimer>

namespace {

class PreviewTraceTest : public TPreviewCommandTest {
protected:
    ~PreviewTraceTest() override {
        if (RunLog.IsOpen()) CloseTestRunLog(logPath());
        LoggingOptions = 0;
    }

    QString logPath() const { return Settings.Dir.filePath(QStringLiteral("run.log")); }

    // A file in Folder, on both sides.
    TFileListEntry* File(const QString& Folder, const QString& Name) { return Add(Folder, Name, false); }
    TFileListEntry* Folder(const QString& Folder, const QString& Name) { return Add(Folder, Name, true); }

    // Sends the rows (row numbers given, so a row can come twice) with the run log open and the
    // options set; returns the log's lines.
    QStringList Trace(bool Expanded, const QList<QPair<int32_t, TFileListEntry*>>& Rows, uint32_t Options) {
        TProfileRunWindows& w = Profile.windows();
        Window();
        EXPECT_TRUE(w.BeginPreviewFill(Expanded, int32_t(Profile.FileList->size())));
        LoggingOptions = Options;
        OpenTestRunLog(logPath());
        for (const auto& [row, entry] : Rows) Profile.NotifyAddShownFile(row, entry, true, true);
        const QString log = QString::fromUtf8(CloseTestRunLog(logPath()));
        LoggingOptions = 0;
        w.EndPreviewFill(Rows.isEmpty() ? 0 : Rows.last().first + 1, true);
        QStringList lines = log.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QString Hex(const TPreviewItem* Item) { return Model().SlotText(Item); }
    TPreviewItem* Top(int I) { return Model().Root().Children[size_t(I)].get(); }
};

// Every wanted line appears, in this order, among the log's lines.
::testing::AssertionResult LinesInOrder(const QStringList& Lines, const QStringList& Wanted) {
    qsizetype at = 0;
    for (const QString& w : Wanted) {
        const qsizetype found = Lines.indexOf(w, at);
        if (found < 0)
            return ::testing::AssertionFailure() << "missing after line " << at << ": " << w.toStdString() << "\nlog:\n"
                                                 << Lines.join(u'\n').toStdString();
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PreviewTraceTest, ExpandedFillTracesEveryRowWithItsSlots) {
    TFileListEntry* a = Folder(QString(), QStringLiteral("A"));
    TFileListEntry* x = File(QStringLiteral("/A"), QStringLiteral("x.txt"));
    TFileListEntry* b = Folder(QStringLiteral("/A"), QStringLiteral("B"));
    TFileListEntry* y = File(QStringLiteral("/A/B"), QStringLiteral("y <1>.txt"));
    const QStringList lines = Trace(true, {{0, a}, {1, x}, {2, b}, {3, y}}, logFileListDetails);
    TPreviewItem* A = Top(0);
    TPreviewItem* B = A->Children[1].get();
    ASSERT_EQ(B->Object, b);
    const QStringList expected{
        QStringLiteral("Adding #0: / A, depth=0 ExpandedTree=TRUE"),
        QStringLiteral("LastFolderItems 00000000"),
        QStringLiteral("ParentDepth:-1"),
        QStringLiteral("Final ParentDepth:-1 thisParent=00000000"),
        QStringLiteral("added thisItem (depth=0)"),
        QStringLiteral("Adding #1: /A/ x.txt, depth=1 ExpandedTree=TRUE"),
        QStringLiteral("LastFolderItems ") + Hex(A),
        QStringLiteral("thisParent:=LastFolderItems[0] = ") + Hex(A),
        QStringLiteral("Adding #2: /A/ B, depth=1 ExpandedTree=TRUE"),
        QStringLiteral("LastFolderItems ") + Hex(A),
        QStringLiteral("thisParent:=LastFolderItems[0] = ") + Hex(A),
        QStringLiteral("ParentDepth:0"),
        QStringLiteral("Final ParentDepth:0 thisParent=") + Hex(A),
        QStringLiteral("added thisItem (depth=1)"),
        QStringLiteral("Adding #3: /A/B/ y <1>.txt, depth=2 ExpandedTree=TRUE"),
        QStringLiteral("LastFolderItems ") + Hex(A) + u' ' + Hex(B),
        QStringLiteral("thisParent:=LastFolderItems[1] = ") + Hex(B),
    };
    EXPECT_EQ(lines, expected);
    // An item's address: at least eight upper-case hexadecimal digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8,}$")).match(Hex(A)).hasMatch()) << Hex(A).toStdString();
    EXPECT_EQ(Hex(Model().FolderSlotMarker()), QStringLiteral("7FFFFFFF"));
    EXPECT_EQ(Hex(nullptr), QStringLiteral("00000000"));
}

TEST_F(PreviewTraceTest, NothingIsTracedWithoutListLogging) {
    TFileListEntry* a = Folder(QString(), QStringLiteral("A"));
    TFileListEntry* x = File(QStringLiteral("/A"), QStringLiteral("x.txt"));
    // Other details of the log write nothing of the fill either.
    for (uint32_t options : {0u, uint32_t(logWithTimingInfo | logVestrelDetails | logFileSecurityDetails)}) {
        EXPECT_EQ(Trace(true, {{0, a}, {1, x}, {1, x}}, options), QStringList()) << options;
        EXPECT_EQ(Shape(), QStringLiteral("A(x.txt)"));
    }
}

// The same row twice: the first item goes and the folder slots that held it fall back.
TEST_F(PreviewTraceTest, ReplacedRowsTraceTheSlotRepair) {
    struct Case {
        const char* Name;
        bool Expanded;
        // Entries: folder ("" for the top), name, folder flag, depth override (-1: from the folder).
        struct Row {
            int32_t Num;
            const char* Folder;
            const char* Name;
            bool IsFolder;
            int32_t Depth;
        };
        QList<Row> Rows;
        QStringList Wanted;
        QString Shape;
    };
    const QList<Case> cases{
        // A folder at depth 1 replaced by a file at depth 2: slot 1 falls back to A.
        {"fall back to the folder above",
         true,
         {{0, "", "A", true, -1}, {1, "/A", "B", true, -1}, {1, "/A/B", "y.txt", false, -1}},
         {"Adding #1: /A/B/ y.txt, depth=2 ExpandedTree=TRUE", "Deleting previous item: /A/B",
          "Previous item is from 1 to 1", "before FindRepl", "after FindRepl", "after cleanup",
          "thisParent:=LastFolderItems[1] = @A"},
         "A(y.txt)"},
        // A top folder replaced by a row one level down: slot 0 is emptied, the row is dropped.
        {"depth below two empties slot 0",
         true,
         {{0, "", "A", true, -1}, {0, "/A", "x.txt", false, -1}},
         {"Deleting previous item: /A", "Previous item is from 0 to 0", "after cleanup",
          "thisParent:=LastFolderItems[0] = 00000000"},
         ""},
        // A top folder replaced by a deeper row: its slot becomes the root marker, which the next
        // row's dump shows and which puts a folder at the root.
        {"root marker",
         true,
         {{0, "", "A", true, -1}, {0, "/A/B", "z.txt", false, -1}, {1, "/A", "C", true, -1}},
         {"Previous item is from 0 to 0", "before FindRepl", "after FindRepl", "after cleanup",
          "thisParent:=LastFolderItems[1] = 00000000", "Adding #1: /A/ C, depth=1 ExpandedTree=TRUE",
          "LastFolderItems 7FFFFFFF", "thisParent:=LastFolderItems[0] = 7FFFFFFF", "ParentDepth:0",
          "Final ParentDepth:0 thisParent=00000000", "added thisItem (depth=1)"},
         "C"},
    };
    for (const Case& c : cases) {
        Profile.NotifyReleasePreviewWindow();
        QList<QPair<int32_t, TFileListEntry*>> rows;
        for (const auto& r : c.Rows) {
            TFileListEntry* e = Add(QString::fromUtf8(r.Folder), QString::fromUtf8(r.Name), r.IsFolder);
            if (r.Depth >= 0) e->Depth = r.Depth;
            rows.append({r.Num, e});
        }
        Window();
        const QStringList lines = Trace(c.Expanded, rows, logFileListDetails);
        QStringList wanted;
        for (const QString& w : c.Wanted) {
            QString line = w;
            if (!Model().Root().Children.empty()) line.replace(QStringLiteral("@A"), Hex(Top(0)));
            wanted << line;
        }
        EXPECT_TRUE(LinesInOrder(lines, wanted)) << c.Name;
        EXPECT_EQ(Shape(), c.Shape) << c.Name;
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
        Profile.RowIdx.clear();
    }
}

// A collapsed tree keeps only the first level and one row below each folder; each refusal is
// traced.
TEST_F(PreviewTraceTest, CollapsedTreeTracesWhyRowsAreLeftOut) {
    TFileListEntry* a = Folder(QString(), QStringLiteral("A"));
    TFileListEntry* q = Folder(QStringLiteral("/Other"), QStringLiteral("Q"));
    TFileListEntry* f = File(QStringLiteral("/A"), QStringLiteral("f.txt"));
    TFileListEntry* g = File(QStringLiteral("/A"), QStringLiteral("g.txt"));
    TFileListEntry* r = Folder(QStringLiteral("/A/Q"), QStringLiteral("R"));
    TFileListEntry* deep = File(QStringLiteral("/far"), QStringLiteral("deep.txt"));
    deep->Depth = 150;
    const QStringList lines =
        Trace(false, {{0, a}, {1, q}, {2, f}, {3, g}, {4, r}, {5, deep}}, logFileListDetails);
    EXPECT_EQ(Shape(), QStringLiteral("A(f.txt),Q"));
    EXPECT_TRUE(LinesInOrder(lines, {
                                   QStringLiteral("Adding #1: /Other/ Q, depth=1 ExpandedTree=FALSE"),
                                   QStringLiteral("ParentDepth:0"),
                                   QStringLiteral("Final ParentDepth:-1 thisParent=00000000"),
                                   QStringLiteral("added thisItem (depth=1)"),
                                   QStringLiteral("Adding #3: /A/ g.txt, depth=1 ExpandedTree=FALSE"),
                                   QStringLiteral("Exiting due to not Expanded"),
                                   QStringLiteral("Adding #4: /A/Q/ R, depth=2 ExpandedTree=FALSE"),
                                   QStringLiteral("thisParent:=LastFolderItems[1] = ") + Hex(Top(1)),
                                   QStringLiteral("Final ParentDepth:0 thisParent=") + Hex(Top(0)),
                                   QStringLiteral("Exiting due to not Expanded (2)"),
                                   QStringLiteral("Adding #5: /far/ deep.txt, depth=150 ExpandedTree=FALSE"),
                                   QStringLiteral("Entry.Depth>Length(LastFolderItems): 150 for deep.txt in /far"),
                                   QStringLiteral("Exiting due to not Expanded (3)"),
                               }));
}

// ---- The modal show.

class PreviewModalShowTest : public TPreviewCommandTest {
protected:
    ~PreviewModalShowTest() override { CheckIfServiceIsRunningHook() = nullptr; }

    // Shows the preview modally; the button is clicked once the window is up.
    int32_t ShowModallyAndClick(QPushButton* TFSyncStatus::* Button) {
        TFSyncStatus& w = Window();
        QTimer::singleShot(0, &w, [&w, Button] { (w.*Button)->click(); });
        return Profile.NotifyShowPreviewWindow(true, true);
    }

    bool MenuOpensSomehow() {
        TFSyncStatus& w = Window();
        w.show();
        const QPoint at(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.Tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(w.Tree->viewport(), &event);
        const bool fromTree = w.PopupMenu1->isVisible();
        w.PopupMenu1->close();
        w.btMenu->setEnabled(true);
        w.btMenu->click();
        const bool fromButton = w.PopupMenu1->isVisible();
        w.PopupMenu1->close();
        w.hide();
        return fromTree || fromButton;
    }
};

TEST_F(PreviewModalShowTest, ModalShowRemovesTheContextMenuAndItsKeys) {
    Add(QString(), QStringLiteral("a.txt"), false);
    Fill(true);
    TFSyncStatus& w = Window();
    ASSERT_TRUE(MenuOpensSomehow());
    ASSERT_TRUE(w.actions().contains(w.acCopyLeftToRight));
    struct Case {
        const char* Name;
        QPushButton* TFSyncStatus::* Button;
        int32_t Result;
    };
    for (const Case& c : {Case{"start", &TFSyncStatus::btStart, 1}, Case{"cancel", &TFSyncStatus::btCancel, 2}}) {
        Profile.NotifyReleasePreviewWindow();
        Fill(true);
        EXPECT_EQ(ShowModallyAndClick(c.Button), c.Result) << c.Name;
        TFSyncStatus& shown = Window();
        EXPECT_TRUE(shown.PopupMenuRemoved) << c.Name;
        EXPECT_FALSE(MenuOpensSomehow()) << c.Name;
        for (QAction* a : {shown.acCopyLeftToRight, shown.acDelete, shown.acExpandAll, shown.acSelectAll})
            EXPECT_FALSE(shown.actions().contains(a)) << c.Name << " " << a->text().toStdString();
        EXPECT_EQ(Profile.EnquirePreviewModalResult(), c.Result) << c.Name;
    }
}

TEST_F(PreviewModalShowTest, StartBecomesCancelWhileTheServiceRunsTheProfile) {
    Add(QString(), QStringLiteral("a.txt"), false);
    Fill(true);
    QStringList asked;
    CheckIfServiceIsRunningHook() = [&asked](const QString& Name) {
        asked << Name;
        return Name == QStringLiteral("P");
    };
    EXPECT_EQ(ShowModallyAndClick(&TFSyncStatus::btStart), 2);
    EXPECT_EQ(asked, QStringList{QStringLiteral("P")});
    EXPECT_TRUE(Window().PopupMenuRemoved);
    // A cancel is never asked about.
    asked.clear();
    Profile.NotifyReleasePreviewWindow();
    Fill(true);
    EXPECT_EQ(ShowModallyAndClick(&TFSyncStatus::btCancel), 2);
    EXPECT_TRUE(asked.isEmpty());
    // Another profile's run does not stop this one.
    Profile.NotifyReleasePreviewWindow();
    Fill(true);
    CheckIfServiceIsRunningHook() = [](const QString& Name) { return Name == QStringLiteral("Other"); };
    EXPECT_EQ(ShowModallyAndClick(&TFSyncStatus::btStart), 1);
    EXPECT_EQ(Profile.EnquirePreviewModalResult(), 1);
    // Without a hook nothing runs in the background.
    CheckIfServiceIsRunningHook() = nullptr;
    Profile.NotifyReleasePreviewWindow();
    Fill(true);
    EXPECT_EQ(ShowModallyAndClick(&TFSyncStatus::btStart), 1);
}

}  // namespace
