// What a person sees of the selection dialogs on a real X display: the subfolder dialog with both
// trees, its legend and its buttons, and a click on "&All" that checks the left folders; the file
// dialog with its tagged, checkable rows. The pictures stay in person-view/ for a person to look at.
#include "prep/prep_test_profile.h"
#include "selection_test_support.h"
#include "ui/controls.h"
#include "ui/file_explorer_list.h"
#include "ui/file_selection_dialog.h"
#include "ui/folder_tree.h"
#include "ui/subfolder_selection_dialog.h"
#include "xvfb_session.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// The position is that of the widget itself without a window frame, in the coordinates of the
// screen and so of a full screen shot.
QRect GlobalRect(QWidget* W) { return QRect(W->mapToGlobal(QPoint(0, 0)), W->size()); }

// Child side: writes "name x y w h" lines beside the pictures.
void WriteGeometry(const QString& File, const QList<QPair<QString, QRect>>& Items) {
    QFile f(PersonViewFolder() + u'/' + File);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&f);
    // A name must not contain a space: the reader splits at spaces and takes lines of exactly five
    // parts, such as "btOK 10 20 75 25".
    for (const auto& [name, r] : Items) out << name << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
}

// Parent side: the rectangles written by the child.
QMap<QString, QRect> ReadGeometry(const QString& File) {
    QMap<QString, QRect> out;
    QFile f(PersonViewFolder() + u'/' + File);
    // A file that is absent gives an empty map, which CheckPicture reports through its test for
    // "frame".
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        // The line break is trimmed off first, or it would stick to the height and make toInt
        // return 0.
        const QStringList p = QString::fromUtf8(f.readLine()).trimmed().split(u' ');
        if (p.size() == 5) out[p[0]] = QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt());
    }
    return out;
}

// Sends a press and a release at the widget's centre straight to the widget, then lets the events
// that follow from them run.
void Click(QWidget* W) {
    const QPointF c(W->width() / 2.0, W->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, c, W->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // On a release no button is held any more, so the state is NoButton while the cause is still
    // the left button.
    QMouseEvent release(QEvent::MouseButtonRelease, c, W->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W, &press);
    QApplication::sendEvent(W, &release);
    QApplication::processEvents();
}

void RunChild() {
    TestApplication();
    // A fixed font in pixels keeps the captions' sizes independent of the desktop's settings; it
    // has to be set before the dialogs are built.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    TScopedHost host;
    QTemporaryDir d;
    // Docs and sub exist on both sides, and so does sub/b.txt, while a.txt and c.txt are on one
    // side each. This gives the three kinds of row in the file dialog.
    MakeItems(d.path(), {"left/Docs/Letters/", "left/Music/", "left/Pictures/", "left/sub/a.txt", "left/sub/b.txt",
                         "right/Docs/", "right/Video/", "right/sub/b.txt", "right/sub/c.txt"});
    TTestPrep profile;
    profile.RealLeftPath = d.path() + QStringLiteral("/left");
    profile.RealRightPath = d.path() + QStringLiteral("/right");
    profile.Subfolders = true;

    // Declared before the dialog that points to it, so it is destroyed after it.
    TFAdvSelectFiles files;
    TFAdvSelectItems dlg;
    dlg.Profile = &profile;
    dlg.FileDialog = &files;
    ASSERT_TRUE(dlg.PrepareShow());
    // Near the upper left corner, which leaves the lower right one free for the check of the plain
    // background.
    dlg.move(40, 40);
    ShowAndSettle(dlg);
    ASSERT_TRUE(dlg.cfLeft->isVisible());
    ASSERT_TRUE(dlg.cfRight->isVisible());
    for (QLabel* pic : dlg.LegendPictures) EXPECT_TRUE(pic->isVisible());
    EXPECT_EQ(dlg.LegendPictures.size(), 6);
    // QFontInfo names the font really in use, so this fails if the asked-for font is not installed
    // and another one stands in.
    EXPECT_EQ(QFontInfo(dlg.btAll->font()).family(), QStringLiteral("DejaVu Sans"));
    Click(dlg.btAll);
    // The button acts on the left tree; the right one must stay unchecked.
    EXPECT_TRUE(dlg.cfLeft->AllSelected());
    EXPECT_TRUE(dlg.cfRight->NoneSelected());
    // The click's redrawing has to be finished before the rectangles are read and the picture is
    // taken, so that both show the same state.
    Settle();
    // The frame includes the window's border and title, the others are the bare controls;
    // CheckPicture expects them to lie inside it.
    QList<QPair<QString, QRect>> items{{QStringLiteral("frame"), dlg.frameGeometry()},
                                       {QStringLiteral("cfLeft"), GlobalRect(dlg.cfLeft)},
                                       {QStringLiteral("cfRight"), GlobalRect(dlg.cfRight)},
                                       {QStringLiteral("btAll"), GlobalRect(dlg.btAll)},
                                       {QStringLiteral("btMatchingFolders"), GlobalRect(dlg.btMatchingFolders)},
                                       {QStringLiteral("btOK"), GlobalRect(dlg.btOK)},
                                       {QStringLiteral("btCancel"), GlobalRect(dlg.btCancel)}};
    for (int i = 0; i < dlg.LegendPictures.size(); ++i) {
        // The numbered names must match those that the parent side builds for its list.
        items << qMakePair(QStringLiteral("legend%1").arg(i), GlobalRect(dlg.LegendPictures[i]));
        items << qMakePair(QStringLiteral("legendText%1").arg(i), GlobalRect(dlg.LegendLabels[i]));
    }
    WriteGeometry(QStringLiteral("subfolder-dialog.txt"), items);
    ASSERT_TRUE(TakeScreenShot(QStringLiteral("subfolder-dialog.png")));
    // Hidden so that it does not appear in the second picture.
    dlg.hide();

    // The file dialog of the "sub" folder, photographed while it is shown.
    QStringList rows;
    bool checkable = true;
    // Queued before Go, which blocks until the file dialog is closed.
    AnswerWhenShown(files, [&] {
        files.move(60, 60);
        ShowAndSettle(files);
        rows = files.lvFiles->Captions();
        for (int i = 0; i < files.lvFiles->topLevelItemCount(); ++i) {
            // One row without a check box is enough to keep this false.
            checkable = checkable && (files.lvFiles->topLevelItem(i)->flags() & Qt::ItemIsUserCheckable);
            // Row 1 is b.txt, so the selection that Go hands back must be "b.txt".
            if (i == 1) files.lvFiles->topLevelItem(i)->setCheckState(0, Qt::Checked);
        }
        Settle();
        WriteGeometry(QStringLiteral("file-dialog.txt"), {{QStringLiteral("frame"), files.frameGeometry()},
                                                          {QStringLiteral("lvFiles"), GlobalRect(files.lvFiles)},
                                                          {QStringLiteral("btAll"), GlobalRect(files.btAll)},
                                                          {QStringLiteral("btMatching"), GlobalRect(files.btMatching)},
                                                          {QStringLiteral("btOK"), GlobalRect(files.btOK)},
                                                          {QStringLiteral("btCancel"), GlobalRect(files.btCancel)}});
        // EXPECT lets the code go on after a failure. ASSERT would leave the lambda before the OK
        // click, and Go would keep waiting.
        EXPECT_TRUE(TakeScreenShot(QStringLiteral("file-dialog.png")));
        files.btOK->click();
    });
    QString selection;
    EXPECT_TRUE(files.Go(QStringLiteral("\\sub"), profile.RealLeftPath, profile.RealRightPath, selection, &profile,
                         false, nullptr, nullptr));
    // The tag in front tells the sides a file was found on: L for left, R for right, LR for both.
    EXPECT_EQ(rows, QStringList({"[L  ] a.txt", "[LR] b.txt", "[ R] c.txt"}));
    EXPECT_TRUE(checkable);
    EXPECT_EQ(selection, QStringLiteral("b.txt"));
}

// Compares a picture with the rectangles written at the same moment. It runs in the parent, after
// the child has ended.
void CheckPicture(const QString& Png, const QString& Geometry, const QStringList& Names) {
    const QImage shot = ReadScreenShot(Png);
    ASSERT_FALSE(shot.isNull()) << Png.toStdString();
    const QMap<QString, QRect> g = ReadGeometry(Geometry);
    ASSERT_TRUE(g.contains(QStringLiteral("frame")));
    const QRect frame = g[QStringLiteral("frame")];
    EXPECT_TRUE(shot.rect().contains(frame)) << Png.toStdString();
    // A window that was framed but not painted would be of one colour.
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, frame));
    // Outside the window the screen is plain; inside, every named control shows something.
    EXPECT_FALSE(HoldsMoreThanOneColour(shot, QRect(shot.width() - 30, shot.height() - 30, 20, 20)));
    for (const QString& n : Names) {
        // ASSERT is needed here: a lookup of an absent name in the map gives an empty rectangle,
        // which would make the checks below meaningless.
        ASSERT_TRUE(g.contains(n)) << n.toStdString();
        EXPECT_TRUE(frame.contains(g[n])) << n.toStdString();
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, g[n])) << Png.toStdString() << " " << n.toStdString();
    }
    // No two controls lie on each other (a caption in the font in use may be wider than designed).
    for (auto a = g.begin(); a != g.end(); ++a)
        for (auto b = std::next(a); b != g.end(); ++b)
            if (a.key() != QLatin1String("frame") && b.key() != QLatin1String("frame")) {
                // The inner loop starts after the outer one's entry, so each pair is tested once.
                // The frame is left out because it encloses the others. Controls that merely touch
                // do not count as intersecting.
                EXPECT_FALSE(a.value().intersects(b.value())) << a.key().toStdString() << " " << b.key().toStdString();
            }
}

TEST(SelectionDialogsPersonView, DialogsAsAPersonSeesThem) {
    // The test runs twice: the parent starts a virtual display and runs this same test again in a
    // child process, which takes this branch, shows the dialogs and writes the pictures and
    // rectangles.
    if (InPersonViewChild()) {
        RunChild();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    // A failure in the child ends up here as a result other than 0, and the pictures are then not
    // looked at.
    ASSERT_EQ(x.RunThisTestInChild(), 0);
    QStringList names{"cfLeft", "cfRight", "btAll", "btMatchingFolders", "btOK", "btCancel"};
    // Six legend entries, the same number that the child checks in the dialog.
    for (int i = 0; i < 6; ++i) names << QStringLiteral("legend%1").arg(i) << QStringLiteral("legendText%1").arg(i);
    CheckPicture(QStringLiteral("subfolder-dialog.png"), QStringLiteral("subfolder-dialog.txt"), names);
    CheckPicture(QStringLiteral("file-dialog.png"), QStringLiteral("file-dialog.txt"),
                 {"lvFiles", "btAll", "btMatching", "btOK", "btCancel"});
}

}  // namespace
