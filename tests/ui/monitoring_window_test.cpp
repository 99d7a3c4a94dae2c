/*
 * Runs the monitoring window against fake clients, so that no real computer is contacted. The
 * scene writes a computer list, points the window's tool at it, and takes over its ticks, its
 * clock and its clients; Connect then plays the ticks by hand until the grid has something to
 * show. The last test runs itself a second time as a child on a virtual X server. That child
 * leaves a screenshot and small rectangle files in the person-view folder, and the parent reads
 * them back to look at pixels.
 */
#include "ui/monitoring_window.h"

#include "../scheduler/monitoring_test_support.h"
#include "foundation/program_texts.h"
#include "ui/power_string_grid.h"
#include "ui_test_support.h"
#include "xvfb_session.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// A window whose computers are stand-ins: "127.0.0.1" lists P1 and P2, "offline" refuses.
struct TMonitoringWindowScene {
    QTemporaryDir Dir;
    std::shared_ptr<TZQMemIniFile> Settings;
    TMonMainWindow Main;
    TMonNetwork Net;
    TFMonitoringTool* Window = nullptr;
    // Counted in days, so the .5 is noon. It stands still until Connect moves it.
    std::atomic<TDateTime> Clock{46000.5};

    TMonitoringWindowScene() {
        TestApplication();
        Settings = UseTestSettings(Dir);
        SetSyncMainWindow(&Main);
        const QString list = Dir.filePath(QStringLiteral("MonitoredComputers.txt"));
        QFile f(list);
        if (f.open(QIODevice::WriteOnly)) f.write("127.0.0.1:secret\r\noffline\r\n");
        f.close();
        Net.Refuse(QStringLiteral("offline"), 53);
        // The replacements go in right after construction, before the first tick. The lambdas hold
        // this scene by pointer, so the window must not outlive it.
        Window = new TFMonitoringTool;
        TMonitoringTool& tool = Window->Tool();
        tool.ComputerListFile = list;
        tool.TickByHand = true;
        tool.NowFn = [this] { return Clock.load(); };
        tool.MakeClient = [this] { return std::make_unique<TMonFakeClient>(Net); };
    }
    // The window goes first, while Net and Clock, which its tool reaches through the lambdas,
    // still exist. The main window pointer is cleared before Main itself is destroyed.
    ~TMonitoringWindowScene() {
        Window->close();
        delete Window;
        SetSyncMainWindow(nullptr);
        DropTestSettings();
    }
    // Connects both computers and delivers the list of the first.
    void Connect() {
        TMonitoringTool& tool = Window->Tool();
        // Each round makes one tick, waits for the pool to finish, lets queued events reach the
        // window and moves the clock on by one pulse. Pulse is in milliseconds and the clock in
        // days: 1000 ms would add 1000 / 86400000, about 0.0000116.
        for (int i = 0; i < 10; ++i) {
            tool.Timer1Timer();
            MonPumpUntil([&] { return tool.PoolIdle(); });
            QApplication::processEvents();
            Clock = Clock.load() + tool.Pulse() / 86400000.0;
        }
        // Slots count from 1 and may be empty. The client of the first computer is known by its
        // pipe handle, because its slot number is not fixed here.
        for (int s = 1; s <= MonitorClientSlots; ++s) {
            auto* c = tool.MonitorClient(s);
            if (!c || c->PipeHandle() != tool.PipeNumber(0)) continue;
            TScheduledProfile p1, p2;
            p1.schProfileNameUTF8 = "P1";
            p2.schProfileNameUTF8 = "P2";
            c->SchedProfiles = {p1, p2};
            tool.Notify(c, tsaUpdateGrid, c->PipeHandle(), QByteArray(), QByteArray());
        }
    }
};

TEST(MonitoringWindow, ShowsComputersAndOffersWhatEachRowAllows) {
    TScopedTestScreen screen;
    TMonitoringWindowScene scene;
    TFMonitoringTool& w = *scene.Window;
    w.show();
    EXPECT_EQ(w.windowTitle(), ProductDisplayName + QStringLiteral(" Monitoring Tool"));
    ASSERT_EQ(w.pgMonitoringTool->count(), 2);
    EXPECT_EQ(w.pgMonitoringTool->tabText(0), QStringLiteral("Monitoring"));
    EXPECT_EQ(w.pgMonitoringTool->tabText(1), QStringLiteral("Configuration"));
    EXPECT_EQ(w.pgMonitoringTool->currentIndex(), 0);
    EXPECT_EQ(w.edConnections->text(), QStringLiteral("25"));
    EXPECT_EQ(w.btClose->text(), QStringLiteral("Close"));
    const QStringList headers{QString(), "Scheduler Status", "Next Run", "Profile Name", "Last Run"};
    // Cells takes the column first, then the row. Row 0 holds the headers, so the computers start
    // at row 1 in the order of the list file.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(w.Grid->Cells(c, 0), headers[c]);
    EXPECT_EQ(w.Grid->Cells(0, 1), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.Grid->columnWidth(1), ScaleForDPI(300));
    scene.Connect();
    EXPECT_EQ(w.Grid->Cells(3, 1), QStringLiteral("P1\r\nP2"));
    EXPECT_TRUE(w.Grid->Cells(1, 2).startsWith(QStringLiteral("[r]Stopped, offline, or no response: ")));

    // Row 2 is the computer that refused, so its menu offers Connect alone. Row 1 is connected and
    // offers the scheduler and profile commands instead.
    struct Case {
        int Row;
        bool ConnectOnly;
    } cases[] = {{2, true}, {1, false}};
    for (const Case& c : cases) {
        w.PopupMenu1Popup(c.Row);
        EXPECT_EQ(w.mnConnect->isVisible(), c.ConnectOnly) << c.Row;
        for (QAction* a : {w.StartScheduler1, w.StopScheduler1, w.StartProfile1, w.StopProfile1, w.EditProfile1})
            EXPECT_EQ(a->isVisible(), !c.ConnectOnly) << a->text().toStdString();
    }

    // Edited limits are taken when the Monitoring page comes back.
    w.pgMonitoringTool->setCurrentIndex(1);
    // Both values lie outside what the window accepts: 300 comes back as 250 and 0 as 1.
    w.edConnections->setText(QStringLiteral("300"));
    w.edThreads->setText(QStringLiteral("0"));
    w.pgMonitoringTool->setCurrentIndex(0);
    EXPECT_EQ(w.edConnections->text(), QStringLiteral("250"));
    EXPECT_EQ(w.edThreads->text(), QStringLiteral("1"));
    w.close();
    EXPECT_FALSE(w.Tool().Polling());
}

// Returns void because ASSERT_TRUE needs that. A failed open ends this function alone, and the
// calling test goes on.
void monWriteRect(const QString& Name, const QRect& R) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream(&f) << R.x() << ' ' << R.y() << ' ' << R.width() << ' ' << R.height();
}

// Reads the four numbers in the order monWriteRect wrote them. A file that cannot be opened gives
// an empty rectangle.
QRect monReadRect(const QString& Name) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    int x = 0, y = 0, w = 0, h = 0;
    QTextStream(&f) >> x >> y >> w >> h;
    return QRect(x, y, w, h);
}

// The window opens centred on the main window, not at the screen's edge, and Escape closes it.
TEST(MonitoringWindow, OpensCentredOnTheMainWindowAndClosesWithEscape) {
    TScopedTestScreen screen;
    TMonitoringWindowScene scene;
    QWidget main;
    main.setGeometry(150, 100, 500, 400);
    main.show();
    TFMonitoringTool* w = ShowMonitoringWindow(&main);
    ASSERT_NE(w, nullptr);
    // Small enough for the test's screen, and at its left edge: shown again, it comes to the middle.
    w->close();
    w->resize(400, 300);
    w->move(0, 0);
    ASSERT_EQ(ShowMonitoringWindow(&main), w);
    EXPECT_TRUE(w->isVisible());
    // QRect::center rounds down, so a pixel or so of difference is allowed. Without frames, a
    // 500x400 window at (150, 100) has its centre at (399, 299), and so has a 400x300 one at (200,
    // 150).
    const QPoint offset = w->frameGeometry().center() - main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &escape);
    EXPECT_FALSE(w->isVisible());
    FreeMonitoringWindow();
}

TEST(PersonView, MonitoringWindow) {
    // The child takes this branch and returns at its end; the code below it is for the parent.
    if (InPersonViewChild()) {
        TMonitoringWindowScene scene;
        TFMonitoringTool& w = *scene.Window;
        ShowAndSettle(w);
        scene.Connect();
        Settle();
        // Measured once the list has arrived and the window has settled, so the rectangles fit the
        // picture taken below. They are in screen coordinates because the picture is of the
        // screen.
        const QRect frame = w.frameGeometry();
        monWriteRect(QStringLiteral("monitoring.rect"), frame);
        monWriteRect(QStringLiteral("monitoring-close.rect"),
                  QRect(w.btClose->mapToGlobal(QPoint(0, 0)), w.btClose->size()));
        monWriteRect(QStringLiteral("monitoring-grid.rect"),
                  QRect(w.Grid->viewport()->mapToGlobal(QPoint(0, 0)), w.Grid->viewport()->size()));
        ASSERT_TRUE(TakeScreenShot(QStringLiteral("monitoring.png")));
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    const QImage shot = ReadScreenShot(QStringLiteral("monitoring.png"));
    ASSERT_FALSE(shot.isNull());
    const QRect frame = monReadRect(QStringLiteral("monitoring.rect"));
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, frame));
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, monReadRect(QStringLiteral("monitoring-close.rect"))));
    // The grid shows text in red for the computer that does not answer.
    const QRect grid = monReadRect(QStringLiteral("monitoring-grid.rect")).intersected(shot.rect());
    // One clearly red pixel is enough, and both loops stop at it: (220, 30, 30) counts, white does
    // not. Without a rectangle file the area is empty, the loops do not run and the test fails.
    bool red = false;
    for (int y = grid.top(); y <= grid.bottom() && !red; ++y)
        for (int x2 = grid.left(); x2 <= grid.right() && !red; ++x2) {
            const QColor c = shot.pixelColor(x2, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(red);
}

}  // namespace
