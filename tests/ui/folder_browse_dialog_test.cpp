/*
 * Runs the folder browser modally and checks the folder it returns, the path in its status line,
 * the enabling of its OK button and the flags made from its options. Because the browsing call
 * blocks, a test first queues a callback that acts on the open dialog, stores what it sees in
 * local variables and closes it. The call itself comes next, and the stored values are compared
 * once it has returned. The fixture supplies temporary settings and puts the dialog factory back
 * after each test.
 */
#include "ui/folder_browse_dialog.h"

#include "test_settings.h"
#include "ui_test_support.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs Act on the browser once its modal show has begun and its status line was filled.
void WhenBrowsing(std::function<void(QFileDialog&)> Act) {
    // Polls every 20 ms until the active modal widget is a QFileDialog; another kind of modal
    // window fails the cast and leads to a further wait. Act is copied into the timer because this
    // function returns before it runs, but variables that Act captures by reference must live
    // until then.
    QTimer::singleShot(20, [Act] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) {
            WhenBrowsing(Act);
            return;
        }
        Act(*d);
    });
}

QString statusOf(QFileDialog& d) {
    auto* l = d.findChild<QLabel*>(QStringLiteral("lbStatus"));
    // A visible placeholder makes a missing label fail the comparison with a readable text instead
    // of a null access.
    return l ? l->text() : QStringLiteral("<no status line>");
}

class FolderBrowser : public ::testing::Test {
protected:
    void SetUp() override { UseTestSettings(settings_); }
    void TearDown() override {
        // One test installs a factory that returns no dialog. Left in place, it would keep later
        // tests from getting a browser.
        SetFolderDialogFactory({});
        DropTestSettings();
    }
    TScopedTestScreen screen_;
    QTemporaryDir settings_;
    QTemporaryDir dir_;
};

TEST_F(FolderBrowser, TheInitialFolderIsSelectedAndShownInTheStatusLine) {
    const QString shortFolder = dir_.filePath(QStringLiteral("start"));
    QString longFolder = dir_.path();
    // Eight parts of 28 characters add 224 characters to the path, which is meant to be too wide
    // for the status line. The last part ends in 7, which the check of the shortened text uses.
    for (int i = 0; i < 8; ++i) longFolder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    QDir().mkpath(shortFolder);
    QDir().mkpath(longFolder);
    struct {
        QString folder;
        bool shortened;
    } cases[] = {{shortFolder, false}, {longFolder, true}};
    for (const auto& c : cases) {
        QString status, selected, title;
        int width = 0;
        WhenBrowsing([&](QFileDialog& d) {
            status = statusOf(d);
            selected = d.selectedFiles().value(0);
            title = d.windowTitle();
            width = d.width();
            d.reject();
        });
        // A starting value that is no real path shows whether a cancelled call wrote to the
        // output.
        QString folder = QStringLiteral("unchanged");
        EXPECT_FALSE(BrowseForFolderDlg(nullptr, c.folder, QStringLiteral("Pick a folder"), folder));
        EXPECT_EQ(folder, QStringLiteral("unchanged"));
        EXPECT_EQ(QDir::cleanPath(selected), c.folder);
        EXPECT_EQ(title, QStringLiteral("Pick a folder"));
        if (c.shortened) {
            // The shortened path keeps its beginning and the whole last folder name, with dots
            // between, and has to fit into the dialog's width.
            EXPECT_NE(status, c.folder);
            EXPECT_TRUE(status.contains(QStringLiteral("...")));
            EXPECT_TRUE(status.startsWith(c.folder.left(5)));
            EXPECT_TRUE(status.endsWith(QStringLiteral("/a-rather-long-folder-name-7")));
            EXPECT_LE(QFontMetrics(QApplication::font()).horizontalAdvance(status), width);
        } else {
            EXPECT_EQ(status, c.folder);
        }
    }
}

TEST_F(FolderBrowser, AChosenFolderIsReturned) {
    const QString start = dir_.filePath(QStringLiteral("start"));
    const QString chosen = dir_.filePath(QStringLiteral("start/chosen"));
    QDir().mkpath(chosen);
    QString status;
    WhenBrowsing([&](QFileDialog& d) {
        d.setDirectory(chosen);
        // Qt sends this signal when a user enters a folder, so it is raised by hand to make the
        // status line follow the change made in code.
        emit d.directoryEntered(chosen);
        status = statusOf(d);
        // accept is protected in QFileDialog but public in QDialog, so the call goes through the
        // base class. It is virtual and still runs the file dialog's version.
        static_cast<QDialog&>(d).accept();
    });
    QString folder = QStringLiteral("unchanged");
    EXPECT_TRUE(BrowseForFolderDlg(nullptr, start, QString(), folder));
    EXPECT_EQ(folder, chosen);
    EXPECT_EQ(status, chosen);
}

TEST_F(FolderBrowser, ARefusedSelectionDisablesOk) {
    const QString start = dir_.filePath(QStringLiteral("start"));
    QDir().mkpath(start + QStringLiteral("/no"));
    TBrowseForFolderDialogW browser(nullptr);
    browser.FDirectory = start;
    browser.FOnAcceptChange = [](const QString& Path, bool& Accept) { Accept = !Path.endsWith(QStringLiteral("/no")); };
    QStringList changes;
    browser.FOnChange = [&](const QString& Path) { changes << Path; };
    // Both start at the opposite of the expected value, so a callback that did not run would fail
    // the test.
    bool okAfterNo = true, okAfterStart = false;
    WhenBrowsing([&](QFileDialog& d) {
        auto ok = [&d] { return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->isEnabled(); };
        emit d.currentChanged(start + QStringLiteral("/no"));
        okAfterNo = ok();
        emit d.currentChanged(start);
        okAfterStart = ok();
        d.reject();
    });
    EXPECT_FALSE(browser.Execute());
    EXPECT_FALSE(okAfterNo);
    EXPECT_TRUE(okAfterStart);
    // The change event is raised for the refused folder as well as for the accepted one.
    EXPECT_EQ(changes, (QStringList{start + QStringLiteral("/no"), start}));
    EXPECT_EQ(browser.FDirectory, start);
}

TEST_F(FolderBrowser, WithoutABrowserAMessageSaysSo) {
    SetFolderDialogFactory([](QWidget*) -> QFileDialog* { return nullptr; });
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The timer is queued before the blocking call and fires inside the message box's event loop,
    // where the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->accept();
    });
    QString folder = QStringLiteral("unchanged");
    EXPECT_FALSE(BrowseForFolderDlg(nullptr, dir_.path(), QString(), folder));
    EXPECT_EQ(text, QStringLiteral("Browsing for a folder is not available on this desktop."));
    EXPECT_EQ(caption, QStringLiteral("Error"));
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(folder, QStringLiteral("unchanged"));
}

TEST(FolderBrowserFlags, OptionsGiveTheBrowseFlags) {
    // odOnlyDirectory alone gives 0, so the 0x45 of the first case comes from its other three
    // options. odBrowseForComputer adds nothing once odOnlyPrinters is set, which leaves 0x2000.
    struct {
        uint32_t options, flags;
    } cases[] = {
        {odOnlyDirectory | odFileSystemDirectoryOnly | odStatusAvailable | odNewDialogStyle, 0x45},
        {odBrowseForComputer | odEditBox, 0x1010},
        {odBrowseForComputer | odOnlyPrinters, 0x2000},
        {odNoBelowDomain | odSystemAncestorsOnly | odIncludeFiles | odIncludeUrls | odShareable, 0x2 | 0x8 | 0x4000 | 0x80 | 0x8000},
        {odOnlyDirectory, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowseFlagsOf(c.options), c.flags) << c.options;
}

}  // namespace
