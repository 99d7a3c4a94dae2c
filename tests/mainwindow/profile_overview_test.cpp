// The overview as the enumeration fills it: groups, pictures, texts, directions, the selection.
#include "main_window_test_support.h"

#include "copy/speed_limiter.h"
#include "ui/power_string_grid.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QTreeView>
#include <thread>

namespace {

using OverviewTest = MainWindowFixture;

// Three profiles share "Grp" and two share "Two". The walk over the top-level rows must therefore
// find one group row, and both "Two" profiles standing beside "Solo" under their full names.
TEST_F(OverviewTest, GroupsOfThreeStayGroupsOfTwoDissolveShortStringsAreNoProfiles) {
    for (const char* name : {"Grp: a", "Grp: b", "Grp: c", "Two: x", "Two: y", "Solo"}) store({name});
    // An options string one character too short is not a profile.
    WriteSettingA("opt_Short", QByteArray(1000, 'N'), QStringLiteral("Profiles"));
    ini_->UpdateFile();
    // The limit has to be in place before the rebuild, because that is when the group's text is
    // made. Setting it back to 0 right afterwards leaves the finished text alone, so "Grp (2.50
    // MB/sec)" is still expected below.
    SpeedLimiter().SetGroupLimit(QStringLiteral("Grp"), false, 2.5f);
    rebuild(QStringLiteral("Grp: b"));
    SpeedLimiter().SetGroupLimit(QStringLiteral("Grp"), false, 0);

    TFSyncMainWindow& w = window();
    EXPECT_FALSE(w.ProfileNames.contains(QStringLiteral("Short")));
    // Three "Grp", two "Two" and "Solo" make six; the short options string adds no seventh name.
    EXPECT_EQ(w.ProfileNames.size(), 6);

    QStandardItemModel* m = w.MultipleModel;
    QStandardItem* group = nullptr;
    QStringList topLevelProfiles;
    // Column 0 tells the kinds of top-level row apart: a row with children is a group, and
    // IsProfileRow picks out the profiles. Rows that are neither, such as the detail rows, fall
    // through both branches.
    for (int r = 0; r < m->rowCount(); ++r) {
        if (m->item(r, 0)->hasChildren()) {
            EXPECT_EQ(group, nullptr) << "only one group row expected";
            group = m->item(r, 0);
        } else if (w.IsProfileRow(m->item(r, 0))) {
            topLevelProfiles << w.ProfileNameOf(m->item(r, 0));
        }
    }
    // The lines below dereference the group, so the test has to stop here if none was found.
    ASSERT_NE(group, nullptr);
    // A group row is split over two items: column 0 carries the check mark and the children,
    // column 1 the text with its font and colours.
    QStandardItem* groupText = m->item(group->row(), 1);
    EXPECT_EQ(groupText->text(), QStringLiteral("Grp (2.50 MB/sec)"));
    EXPECT_TRUE(groupText->font().bold());
    EXPECT_EQ(groupText->background().color(), QColor(124, 198, 241));
    EXPECT_EQ(groupText->foreground().color(), QColor(64, 64, 64));
    EXPECT_TRUE(group->isCheckable());
    int children = 0;
    // Children are counted through IsProfileRow, so a child row that is not a profile does not
    // raise the count above 3.
    for (int c = 0; c < group->rowCount(); ++c)
        if (w.IsProfileRow(group->child(c, 0))) ++children;
    EXPECT_EQ(children, 3);
    // This comparison includes the order: "Solo" was stored last but must stand before the two
    // "Two" profiles.
    EXPECT_EQ(topLevelProfiles, (QStringList{QStringLiteral("Solo"), QStringLiteral("Two: x"), QStringLiteral("Two: y")}));

    // The profile looked for is the selected one, in its group.
    const QModelIndex current = w.clbMultiple->currentIndex();
    // The current index may lie in another column, while the profile's name is looked up from the
    // item in column 0.
    EXPECT_EQ(w.ProfileNameOf(m->itemFromIndex(current.siblingAtColumn(0))), QStringLiteral("Grp: b"));
    // Inside its group a profile shows just the part after "Grp: ", so the cell reads "b" while
    // ProfileNameOf still gives "Grp: b".
    EXPECT_EQ(cell(rowOf(QStringLiteral("Grp: b")), 1)->text(), QStringLiteral("b"));

    // A group's check mark goes to its profiles; one profile less makes it "some".
    group->setCheckState(Qt::Checked);
    for (const char* name : {"Grp: a", "Grp: b", "Grp: c"}) EXPECT_EQ(rowOf(name)->checkState(), Qt::Checked) << name;
    EXPECT_EQ(rowOf("Solo")->checkState(), Qt::Unchecked);
    rowOf("Grp: b")->setCheckState(Qt::Unchecked);
    EXPECT_EQ(group->checkState(), Qt::PartiallyChecked);
    // The group's change to "some" must not travel back down: unchecking b alters the group, but a
    // keeps its mark.
    EXPECT_EQ(rowOf("Grp: a")->checkState(), Qt::Checked);

    // The check marks survive a rebuild.
    rebuild();
    // Rows are looked up by name again here; item pointers taken before the rebuild, such as
    // group, are not used any more.
    EXPECT_EQ(rowOf("Grp: a")->checkState(), Qt::Checked);
    EXPECT_EQ(rowOf("Grp: b")->checkState(), Qt::Unchecked);
}

// Only a first word with a colon names a group: names with blanks are profiles of their own.
TEST_F(OverviewTest, NamesWithBlanksAreProfilesAndOnlyAColonMakesAGroup) {
    // The three "Documents" names would be enough for a group if a blank could separate one.
    // "Work:x" has the colon but no blank after it, so it stays outside the "Work" group.
    for (const char* name : {"Documents Backup", "Documents Photos", "Documents Music", "Work: a", "Work: b",
                             "Work: c", "Work:x", "Odd(1) copy"})
        store({name});
    rebuild();
    QStandardItemModel* m = window().MultipleModel;
    QStringList groups, topLevel;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStandardItem* item = m->item(r, 0);
        if (item->hasChildren())
            groups << m->item(r, 1)->text();
        else if (window().IsProfileRow(item))
            topLevel << window().ProfileNameOf(item);
    }
    EXPECT_EQ(groups, QStringList{QStringLiteral("Work")});
    for (const char* name : {"Documents Backup", "Documents Photos", "Documents Music", "Work:x", "Odd(1) copy"}) {
        EXPECT_TRUE(topLevel.contains(QString::fromUtf8(name))) << name;
        EXPECT_EQ(cell(rowOf(QString::fromUtf8(name)), 1)->text(), QString::fromUtf8(name)) << name;
    }
    // GroupOf judges a name by itself, without counting profiles, so "Work: a" alone gives "Work".
    // An empty group means none: that holds when nothing follows the separator, when nothing
    // precedes it, or when the colon is not followed directly by a blank. Later blanks do no harm,
    // as "Offsite: Photos 2026" shows.
    struct {
        const char* name;
        const char* group;
    } cases[] = {{"Documents Backup", ""}, {"Work: a", "Work"}, {"Work:x", ""}, {"Work: ", ""}, {": a", ""},
                 {"A:;b c", ""}, {"Offsite: Photos 2026", "Offsite"}};
    for (const auto& c : cases)
        EXPECT_EQ(TFSyncMainWindow::GroupOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.group)) << c.name;
}

TEST_F(OverviewTest, PicturesFollowDisablingTroubleAndSchedule) {
    struct TCase {
        TStoredProfile Stored;
        int Picture;
    };
    // Read in pairs, the cases show what decides the picture. A failure 3 days old gives 7, but
    // one 20 days old gives 9 like any old unscheduled run. A run two hours ago gives 6 with a
    // schedule and 2 without; after two days these become 0 and 9. Disabling wins over both
    // failure and schedule and gives 8. The hours are written 2.0 / 24 because 2 / 24 would be
    // integer division and yield 0.
    const TCase cases[] = {
        {{"Failed", true, false, false, false, false, 3, "FAILED to copy 2 files"}, 7},
        {{"Failed long ago", true, false, false, false, false, 20, "FAILED to copy 2 files"}, 9},
        {{"Scheduled recent", true, false, false, true, false, 2.0 / 24, "OK"}, 6},
        {{"Scheduled old", true, false, false, true, false, 2, "OK"}, 0},
        {{"Unscheduled recent", true, false, false, false, false, 2.0 / 24, "OK"}, 2},
        {{"Unscheduled old", true, false, false, false, false, 2, "OK"}, 9},
        {{"Never ran", true, false, false, false, false, -1, ""}, 9},
        {{"Disabled", true, false, false, true, true, 3, "FAILED"}, 8},
    };
    for (const TCase& c : cases) store(c.Stored);
    rebuild();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored.Name.toStdString());
        QStandardItem* row = rowOf(c.Stored.Name);
        // A missing row ends the whole test here, since the next line reads through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->data(StateImageRole).toInt(), c.Picture);
    }
    const QString html = cell(rowOf(QStringLiteral("Failed")), 4)->data(HtmlRole).toString();
    EXPECT_TRUE(html.startsWith(QStringLiteral("<html><font color=\"#FF0000\">FAILED to copy 2 files"))) << html.toStdString();
    // A result that is no failure carries no HTML at all, not even an empty string, so the plain
    // text of the cell is what counts.
    EXPECT_FALSE(cell(rowOf(QStringLiteral("Unscheduled old")), 4)->data(HtmlRole).isValid());
}

// Both ways of showing a result are covered: "a<b" stays plain text and must not be escaped, while
// the failure becomes HTML and must have its <, > and & replaced.
TEST_F(OverviewTest, ResultTextsReadAsWrittenAndHtmlIsEscaped) {
    store({"Less", true, false, false, false, false, 0.5, "a<b"});
    store({"Broken", true, false, false, false, false, 0.5, "FAILED <x> & y"});
    rebuild();
    EXPECT_EQ(cell(rowOf(QStringLiteral("Less")), 4)->text(), QStringLiteral("a<b"));
    const QString html = cell(rowOf(QStringLiteral("Broken")), 4)->data(HtmlRole).toString();
    EXPECT_TRUE(html.contains(QStringLiteral("FAILED &lt;x&gt; &amp; y"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<x>")));

    // A name with markup characters reads as written, in the row and in its hint.
    store({"x<y>&z"});
    rebuild();
    QStandardItem* odd = rowOf(QStringLiteral("x<y>&z"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(cell(odd, 1)->text(), QStringLiteral("x<y>&z"));
    // The hint begins with an <html> tag and is read as markup, so the name needs escaping there,
    // though not in the plain text of the cell.
    EXPECT_EQ(odd->toolTip(), QStringLiteral("<html>x&lt;y&gt;&amp;z"));
}

TEST_F(OverviewTest, DetailRowsShowPathsAndDirectionPictures) {
    // The three flags after the name are left to right, right to left and mirror. Mirroring raises
    // the picture of a single direction by seven: 3 becomes 10 and 4 becomes 11.
    struct TCase {
        TStoredProfile Stored;
        int Picture;
    };
    const TCase cases[] = {
        {{"Right", true, false, false}, 3},
        {{"Right mirror", true, false, true}, 10},
        {{"Left", false, true, false}, 4},
        {{"Left mirror", false, true, true}, 11},
        {{"Both", true, true, false}, 5},
    };
    for (const TCase& c : cases) store(c.Stored);
    rebuild();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored.Name.toStdString());
        QStandardItem* row = rowOf(c.Stored.Name);
        ASSERT_NE(row, nullptr);
        // In the detail row the direction picture stands in column 2, between the left path in
        // column 1 and the right path in column 3.
        EXPECT_EQ(detailCell(row, 2)->data(StateImageRole).toInt(), c.Picture);
        EXPECT_EQ(detailCell(row, 1)->text(), dir_.filePath("L"));
        EXPECT_EQ(detailCell(row, 3)->text(), dir_.filePath("R"));
    }
}

TEST_F(OverviewTest, RebuildRefusesOtherThreadsAndWarnsAboutAnUnreadableFile) {
    TFSyncMainWindow& w = window();
    QString raised;
    std::thread worker([&] {
        // The exception has to be caught inside the worker: one that leaves a thread's function
        // ends the whole process.
        try {
            w.UpdateProfileList(QString(), false, true, LocalNow(), false, false);
        } catch (const std::exception& E) {
            raised = QString::fromUtf8(E.what());
        }
    });
    // Joining comes before raised is read, so the worker's write is finished and the two threads
    // do not touch the string at once.
    worker.join();
    EXPECT_EQ(raised, QStringLiteral("UpdateProfileList must be called in main thread"));

    // A folder where the settings file should be cannot be read as one.
    const QString blocked = dir_.filePath("blocked.ini");
    ASSERT_TRUE(QDir().mkpath(blocked));
    // The store now carries the folder's name as its file name, which is what the following list
    // update runs into.
    ini_->Rename(blocked, false);
    w.UpdateProfileList(QString(), false, true, LocalNow(), true, false);
    EXPECT_TRUE(host_.Boxes.contains(QStringLiteral("Error - no access to config file ") + blocked +
                                     QStringLiteral(" - please retry.")))
        << host_.Boxes.join(u'|').toStdString();
    // Besides the message, the unreadable file also makes the program ask to be closed.
    EXPECT_TRUE(main().CloseAppNow);
}

TEST_F(OverviewTest, StoredOverviewSettingsCheckAndLockTheRunningOptions) {
    TFSyncMainWindow& w = window();
    w.ApplyOverviewSettings(21);
    // Checked and Enabled are tested apart because they vary independently: Run Checked Profiles
    // Unattended is checked but locked, while mnAutoUncheck is unchecked and free.
    struct TItem {
        QAction* Item;
        bool Checked, Enabled;
    };
    const TItem items[] = {
        {w.cbRunNowUnattended, true, false}, {w.cbSkipEmpty, false, false},  {w.cbSkipResults, true, false},
        {w.cbSkipFatal, false, false},       {w.cbSimultaneously, true, true}, {w.mnAutoUncheck, false, true},
        {w.cbShutDown, false, false},
    };
    for (const TItem& i : items) {
        SCOPED_TRACE(i.Item->text().toStdString());
        EXPECT_EQ(i.Item->isChecked(), i.Checked);
        EXPECT_EQ(i.Item->isEnabled(), i.Enabled);
    }
    EXPECT_EQ(w.cbRunNowUnattended->text(), QStringLiteral("Run Checked Profiles Unattended"));
    EXPECT_EQ(w.cbSkipResults->text(), QStringLiteral("Skip Results"));
    EXPECT_EQ(w.cbSimultaneously->text(), QStringLiteral("Run Profiles In Background And In Parallel"));
    // Back in the window, Skip Fatal Errors follows Run Checked Profiles Unattended.
    w.ApplyOverviewSettings(1);
    // The second call on the same window has to lift locks set by the first: both actions tested
    // here were disabled after 21.
    EXPECT_TRUE(w.cbSkipFatal->isEnabled());
    EXPECT_TRUE(w.cbShutDown->isEnabled());
}

}  // namespace

namespace {

using SchedulerRowsTest = MainWindowFixture;

TEST_F(SchedulerRowsTest, SchedulerRecordsRefreshTheRowOfTheirProfileOnly) {
    store({"A"});
    store({"B"});
    rebuild();
    TFSyncMainWindow& w = window();
    struct TCase {
        const char* Name;
        uint8_t Flags;
        double LastRunDaysAgo;
        double NextRunDays;  // 0: none
        const char* Result;
        int Picture;
        const char* HtmlStart;  // "" for none
    };
    // The cases run one after another on the same row, so each must also clear what the one before
    // left. The first "OK", for instance, has to remove the red HTML of the failure. Without a
    // failure or a running flag, the pictures follow age and next run: 0.1 days gives 6 with a
    // next run and 2 without, 3 days gives 0 and 9.
    const TCase cases[] = {
        {"A", 1, 0.1, 0, "Running", 1, "<html><b>Running"},
        {"A", 0, 2, 0, "FAILED: 3 files", 7, "<html><font color=\"#FF0000\">FAILED: 3 files"},
        {"A", 0, 0.1, 1, "OK", 6, ""},
        {"A", 0, 3, 1, "OK", 0, ""},
        {"A", 0, 0.1, 0, "OK", 2, ""},
        {"A", 0, 3, 0, "OK <done>", 9, ""},
    };
    const int rowA = 0;  // A stands first, B (with the detail rows between) later
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Result);
        TScheduledProfile sch;
        sch.schProfileNameUTF8 = c.Name;
        sch.schFlags = c.Flags;
        sch.schLastRun = LocalNow() - c.LastRunDaysAgo;
        // Zero stands for "no next run" and is passed as it is; adding it to the current time
        // would make a run due now.
        sch.schNextRun = c.NextRunDays > 0 ? LocalNow() + c.NextRunDays : 0;
        sch.schLastRunResultUTF8 = c.Result;
        w.UpdateProfileListItem(rowA, sch);
        QStandardItem* row = rowOf("A");
        EXPECT_EQ(row->data(StateImageRole).toInt(), c.Picture);
        EXPECT_EQ(cell(row, 4)->text(), QString::fromUtf8(c.Result));
        const QVariant html = cell(row, 4)->data(HtmlRole);
        EXPECT_EQ(html.isValid(), *c.HtmlStart != 0);
        if (html.isValid()) {
            EXPECT_TRUE(html.toString().startsWith(QString::fromUtf8(c.HtmlStart)));
        }
        // The next run's cell is empty exactly when the record has no next run, so a time shown by
        // an earlier case must disappear.
        EXPECT_EQ(cell(row, 5)->text().isEmpty(), c.NextRunDays == 0);
    }
    // A record of another profile leaves the row alone.
    TScheduledProfile other;
    other.schProfileNameUTF8 = "B";
    // With this flag the record would give picture 1 if it were applied to row A. A must keep the
    // 9 from the last case, although its row number is the one passed.
    other.schFlags = 1;
    w.UpdateProfileListItem(rowA, other);
    EXPECT_EQ(rowOf("A")->data(StateImageRole).toInt(), 9);
}

TEST_F(SchedulerRowsTest, GridCellsDrawMarkedLinksTwoLinesAndTheNextRunRow) {
    TFSyncMainWindow& w = window();
    w.grdProfilesUTF8->SetRowCount(3);
    w.grdProfilesUTF8->SetCells(1, 1, QStringLiteral("[b]Linked"));
    // Character 1 separates the two lines of a cell.
    w.grdProfilesUTF8->SetCells(2, 1, QStringLiteral("L: /a") + QChar(1) + QStringLiteral("R: /b"));
    w.grdProfilesUTF8->SetCells(1, 2, QStringLiteral("Next"));
    w.NextRunRow = 2;
    // Each cell is painted into an image of its own. The gray ground passes neither the blue, the
    // dark nor the white test, so a hit comes from the drawing itself.
    auto draw = [&](int Col, int Row) {
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter p(&image);
        w.grdProfilesDrawCellZQ(Col, Row, image.rect(), p, false);
        return image;
    };
    auto holds = [](const QImage& Image, const QRect& Area, const std::function<bool(QColor)>& Test) {
        // QRect's bottom and right are the last pixels inside the area, hence <= in both loops.
        for (int y = Area.top(); y <= Area.bottom(); ++y)
            for (int x = Area.left(); x <= Area.right(); ++x)
                if (Test(Image.pixelColor(x, y))) return true;
        return false;
    };
    // Ranges are used instead of exact colours because smoothed text mixes the ink with its
    // background.
    const auto blueInk = [](QColor c) { return c.blue() > 200 && c.red() < 80 && c.green() < 80; };
    const auto darkInk = [](QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; };
    EXPECT_TRUE(holds(draw(1, 1), QRect(0, 0, 120, 40), blueInk));
    const QImage twoLines = draw(2, 1);
    const int lineHeight = QFontMetrics(w.grdProfilesUTF8->font()).height() + 2;
    // The first area ends at pixel row lineHeight - 2 and the second begins at lineHeight + 1. The
    // two rows between belong to neither, so ink at the border cannot count for the wrong line.
    EXPECT_TRUE(holds(twoLines, QRect(0, 0, 120, lineHeight - 1), darkInk));
    EXPECT_TRUE(holds(twoLines, QRect(0, lineHeight + 1, 120, lineHeight), darkInk));
    const QImage next = draw(1, 2);
    // The corner pixel shows the row's background, away from the text; the white ink is looked for
    // separately.
    EXPECT_EQ(next.pixelColor(0, 0), QColor(0, 0, 200));
    EXPECT_TRUE(holds(next, next.rect(), [](QColor c) { return c == QColor(Qt::white); }));
}

}  // namespace

namespace {

using SchedulerGridTest = MainWindowFixture;

TEST_F(SchedulerGridTest, TheGridRebuildKeepsItsHeaderAndMayStartTheHub) {
    store({"A"});
    TFSyncMainWindow& w = window();
    w.grdProfilesUTF8->SetRowCount(2);
    w.grdProfilesUTF8->SetCells(1, 1, QStringLiteral("Old"));
    struct TCase {
        bool CanStartMultiServer;
        int HubStarts;
    };
    for (const TCase c : {TCase{false, 0}, TCase{true, 1}}) {
        // The counter is set back for each case, so a start in one pass is not counted in the
        // next.
        hubStarts_ = 0;
        w.UpdateProfileList(QString(), true, false, LocalNow(), false, c.CanStartMultiServer);
        EXPECT_EQ(hubStarts_, c.HubStarts);
        // Just the header row remains: the "Old" row is gone, and the stored profile "A" gets no
        // row here although ProfileNames lists it.
        EXPECT_EQ(w.grdProfilesUTF8->RowCount(), 1);
        const QStringList header{w.grdProfilesUTF8->Cells(0, 0), w.grdProfilesUTF8->Cells(1, 0),
                                 w.grdProfilesUTF8->Cells(2, 0), w.grdProfilesUTF8->Cells(3, 0),
                                 w.grdProfilesUTF8->Cells(4, 0)};
        EXPECT_EQ(header, (QStringList{"Next Run", "Profile Name", "Left/Right Folders", "Last Run / Status", "Control"}));
        // Without the overview the tree is left for later.
        EXPECT_TRUE(w.MultipleNeedsUpdate);
        EXPECT_EQ(w.ProfileNames, QStringList{QStringLiteral("A")});
    }
}

}  // namespace

namespace {

using TreeStateTest = MainWindowFixture;

TEST_F(TreeStateTest, ChecksAndCollapsedGroupsAreStoredOnClosingAndComeBack) {
    for (const char* name : {"Grp: a", "Grp: b", "Grp: c", "Solo"}) store({name});
    rebuild();
    rowOf("Grp: a")->setCheckState(Qt::Checked);
    rowOf("Solo")->setCheckState(Qt::Checked);
    // "Grp" sorts before "Solo", so the group is the first top-level row.
    QStandardItem* group = window().MultipleModel->item(0, 0);
    ASSERT_TRUE(group->hasChildren());
    window().clbMultiple->collapse(group->index());
    window().StoreGeneralPrefs();
    const QChar y(0xFF);
    // Every entry has the separator on both sides, so two of them stand between neighbours. The
    // partly checked group is not listed, just the checked profiles; the collapsed list below
    // holds the group's bare name.
    EXPECT_EQ(ReadSetting(QStringLiteral("CurrentMultChecks"), QStringLiteral("Main")),
              y + QStringLiteral("Grp: a") + y + y + QStringLiteral("Solo") + y);
    EXPECT_EQ(ReadSetting(QStringLiteral("CurrentMultCollapsedList"), QStringLiteral("Main")),
              y + QStringLiteral("Grp") + y);

    // The next start reads them back into a fresh tree.
    window_.reset();
    main_.reset();
    TFSyncMainWindow& w = window();
    // The stored states are loaded before the rebuild, which then applies them to the new rows.
    w.LoadMultStates();
    rebuild();
    EXPECT_EQ(rowOf("Grp: a")->checkState(), Qt::Checked);
    EXPECT_EQ(rowOf("Grp: b")->checkState(), Qt::Unchecked);
    EXPECT_EQ(rowOf("Solo")->checkState(), Qt::Checked);
    // The group's own mark was not in the stored list; it follows from its profiles, one of three
    // being checked.
    EXPECT_EQ(w.MultipleModel->item(0, 0)->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(w.clbMultiple->isExpanded(w.MultipleModel->item(0, 0)->index()));
}

}  // namespace

namespace {

using SelectionTest = MainWindowFixture;

TEST_F(SelectionTest, GroupsAndDetailRowsGiveWayToTheirProfiles) {
    for (const char* name : {"Grp: a", "Grp: b", "Grp: c", "Solo"}) store({name});
    rebuild();
    TFSyncMainWindow& w = window();
    w.PageControl1->setCurrentWidget(w.tsMultiple);
    QStandardItemModel* m = w.MultipleModel;
    w.clbMultiple->collapseAll();

    w.clbMultiple->setCurrentIndex(m->item(0, 0)->index());
    // Everything was collapsed before, so the open group is the work of the selection, which then
    // moves on to the group's first profile.
    EXPECT_TRUE(w.clbMultiple->isExpanded(m->item(0, 0)->index()));
    EXPECT_EQ(w.GetSelectedProfileName(), QStringLiteral("Grp: a"));
    EXPECT_EQ(main().CurrentProfileName, QStringLiteral("Grp: a"));

    // The detail row below Solo.
    const QModelIndex detail = rowOf("Solo")->index().sibling(rowOf("Solo")->row() + 1, 0);
    w.clbMultiple->setCurrentIndex(detail);
    EXPECT_EQ(w.GetSelectedProfileName(), QStringLiteral("Solo"));
    EXPECT_EQ(main().CurrentProfileName, QStringLiteral("Solo"));

    // The current profile's row shows what its options string says.
    store({"Solo", true, false, false, false, true});
    // Storing changes the settings, not the options string the main object holds, so the string is
    // read again by hand. The call without arguments then takes the row from CurrentProfileItem
    // and shows 8, the picture of a disabled profile, with no rebuild.
    main().CurrentProfileOptString = ReadSettingAnsi("opt_Solo", "Profiles");
    w.CurrentProfileItem = rowOf("Solo");
    w.UpdateProfileListItem();
    EXPECT_EQ(rowOf("Solo")->data(StateImageRole).toInt(), 8);
}

}  // namespace
