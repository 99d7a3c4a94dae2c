// The main window by keyboard: Alt+<letter> opens the menus, no two items of a menu share their
// letter, Tab on the welcome page visits only controls a person can see (and each shows that it
// has the focus), the Help menu's items, F1 and F1 in a dialog open the help page's section in the
// browser (a recording opener stands in for it), or say where the help is when none opens; About
// stands in the Help menu in Advanced Mode.
#include "main_window_test_support.h"

#include "app/window/about_dialog.h"
#include "app/window/wizard_pages.h"
#include "ui/help_opener.h"
#include "ui/log_files_dialog.h"
#include "ui/menu_mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

// Runs the event loop until Done holds or 30 s passed; whether it held.
bool keysWaitFor(const std::function<bool()>& Done) {
    // Done is asked before the time is looked at, so a condition that already holds returns at
    // once without handling events. Each round handles events for up to 20 ms and then sleeps 5 ms
    // to spare the processor.
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Help requests end in opened_ instead of a browser, because SetUp swaps the global HelpUrlOpener
// for a recorder. Its return value, browserOpens_, tells the program whether the page came up, so
// a test can play a desktop without a browser by setting it to false.
class KeyboardAndHelp : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Has to be saved before the next statement replaces it; TearDown puts it back.
        savedOpener_ = HelpUrlOpener;
        HelpUrlOpener = [this](const QUrl& Url) {
            opened_ << Url;
            return browserOpens_;
        };
        HelpFileOverride.clear();
    }
    // Cleans up what a test may leave when an ASSERT ends it early, such as an open menu. The
    // opener must be put back here, since the recorder holds a pointer to this fixture and would
    // outlive it. The About window is freed before the base class takes down its part.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) menu->hide();
        HelpUrlOpener = savedOpener_;
        HelpFileOverride.clear();
        FreeAboutForm();
        MainWindowFixture::TearDown();
    }

    // The window shown and active, in Advanced Mode unless Wizard.
    TFSyncMainWindow& shown(bool Wizard = false) {
        TFSyncMainWindow& w = window();
        // With Wizard true the mode is left as it is, not switched; tests that depend on the
        // wizard's page call acWizardModeExecute themselves.
        if (!Wizard) w.acAdvancedModeExecute();
        w.show();
        w.activateWindow();
        // Focus and key presses need an active window. EXPECT is used because a function that
        // returns a reference cannot use ASSERT.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 30000));
        return w;
    }
    // The section the last URL opened leads to: its anchor, or the one its forwarding page names.
    QString openedFragment() const { return opened_.isEmpty() ? QString() : sectionOf(opened_.last()); }
    // Handles both forms a help URL can take. One with a fragment gives that fragment; otherwise
    // the local page is read and the target of its forwarding taken, so that url=../help.html#logs
    // followed by a quote gives "logs". Failures return a text in brackets that equals no anchor,
    // so the comparison fails and prints the reason.
    static QString sectionOf(const QUrl& Url) {
        if (Url.hasFragment()) return Url.fragment();
        QFile forward(Url.toLocalFile());
        if (!forward.open(QIODevice::ReadOnly)) return QStringLiteral("(unreadable) ") + Url.toString();
        const QString text = QString::fromUtf8(forward.readAll());
        const qsizetype at = text.indexOf(QStringLiteral("url=../help.html#"));
        if (at < 0) return QStringLiteral("(forwards nowhere) ") + Url.toString();
        const qsizetype start = at + qsizetype(strlen("url=../help.html#"));
        // Cuts from just behind the # up to the next double quote.
        return text.mid(start, text.indexOf(u'"', start) - start);
    }

    std::function<bool(const QUrl&)> savedOpener_;
    QList<QUrl> opened_;
    bool browserOpens_ = true;
};

// The actions of Menu a person sees, sub-menus included.
QList<QAction*> keysVisibleItems(QMenu* Menu) {
    // Looks at the menu's own entries only. An entry that opens a sub-menu is in the list, but
    // what that sub-menu holds is not; the caller goes into it through QAction::menu().
    QList<QAction*> items;
    for (QAction* a : Menu->actions())
        if (a->isVisible() && !a->isSeparator()) items << a;
    return items;
}

}  // namespace

TEST_F(KeyboardAndHelp, AltLetterOpensTheMenuOfThatLetter) {
    TFSyncMainWindow& w = shown();
    struct TCase {
        Qt::Key Key;
        QMenu* Menu;
    };
    const TCase cases[] = {{Qt::Key_F, w.mnAreas}, {Qt::Key_H, w.mnHelp}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Menu->objectName().toStdString());
        QTest::keyClick(&w, c.Key, Qt::AltModifier);
        EXPECT_TRUE(keysWaitFor([&] { return c.Menu->isVisible(); })) << "Alt+" << QKeySequence(c.Key).toString().toStdString();
        // The menu is closed, and seen to be closed, before the next letter is sent, because an
        // open popup takes the key presses for itself.
        c.Menu->hide();
        ASSERT_TRUE(keysWaitFor([&] { return !c.Menu->isVisible(); }));
    }
}

TEST_F(KeyboardAndHelp, EveryMenuItemHasALetterNoOtherItemOfItsMenuHas) {
    TFSyncMainWindow& w = shown();
    // The menu bar's own items, in both modes.
    for (bool wizard : {false, true}) {
        // The first round runs in Advanced Mode, as shown() left it, and the second in Wizard
        // Mode. The set of letters starts anew in each round, so the modes may use the same letter
        // for different items.
        if (wizard) w.acWizardModeExecute();
        QSet<QChar> letters;
        for (QAction* a : w.menuBar()->actions()) {
            // A hidden item cannot clash with anything a person sees, so it may share a letter.
            if (!a->isVisible()) continue;
            const QChar m = MnemonicOf(a->text());
            EXPECT_FALSE(m.isNull()) << a->text().toStdString();
            EXPECT_FALSE(letters.contains(m)) << a->text().toStdString();
            letters << m;
        }
    }
    // The loop above ended in Wizard Mode; the drop-down menus are checked in Advanced Mode.
    w.acAdvancedModeExecute();
    // Each drop-down menu as a person opens it, with the items the other parts of the window added.
    QList<QMenu*> menus{w.mnAreas, w.mnHelp};
    // Counts by index because the body appends to menus: sub-menus found on the way are checked in
    // later rounds, to any depth, and an iterator would not survive the list growing.
    for (int i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        SCOPED_TRACE(menu->title().toStdString());
        // Really opened, not just read, since QMenu announces that it is about to show and items
        // may be added at that moment.
        menu->popup(w.mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(keysWaitFor([&] { return menu->isVisible(); }));
        QSet<QChar> letters;
        for (QAction* a : keysVisibleItems(menu)) {
            const QChar m = MnemonicOf(a->text());
            EXPECT_FALSE(m.isNull()) << "no letter: " << a->text().toStdString();
            EXPECT_FALSE(letters.contains(m)) << "letter used twice: " << a->text().toStdString();
            letters << m;
            if (a->menu()) menus << a->menu();
        }
        menu->hide();
    }
    // The list starts with two menus, so a third entry proves that at least one sub-menu was found
    // and queued.
    EXPECT_GE(menus.size(), 3) << "File, Help and the File menu's sub-menus";
}

// Each case gives a text, the letters already in use and the text expected back. With E taken,
// "Edit Encryption Phrase..." gets its P, the first word start still free; with E and P taken no
// word start is left, so the d inside the first word is used.
TEST(MenuMnemonics, FreeLettersGoToWordStartsFirstAndMarkedOnesStay) {
    struct TCase {
        QString Text, Taken, Expected;
    };
    const TCase cases[] = {
        {QStringLiteral("Export"), QString(), QStringLiteral("&Export")},
        {QStringLiteral("Edit Encryption Phrase..."), QStringLiteral("E"), QStringLiteral("Edit Encryption &Phrase...")},
        {QStringLiteral("Edit Encryption Phrase..."), QStringLiteral("EP"), QStringLiteral("E&dit Encryption Phrase...")},
        {QStringLiteral("E&xit"), QStringLiteral("X"), QStringLiteral("E&xit")},
        {QStringLiteral("Tom && Jerry"), QStringLiteral("T"), QStringLiteral("Tom && &Jerry")},
        {QStringLiteral("Run\tCtrl+R"), QStringLiteral("RUN"), QStringLiteral("Run\tCtrl+R")},
    };
    // The other cases set the limits. A letter already marked stays, even when it is taken; a
    // double ampersand is a literal one and marks nothing; and with R, U and N taken, "Run" stays
    // without a letter, because the shortcut text behind the tab is not searched.
    for (const TCase& c : cases) {
        QString taken = c.Taken;
        EXPECT_EQ(WithMnemonic(c.Text, taken), c.Expected) << c.Text.toStdString();
    }
    EXPECT_EQ(MnemonicOf(QStringLiteral("Tom && &Jerry")), QChar(u'J'));
    // No marked letter gives a null QChar, which is what the menu checks above take as "no
    // letter".
    EXPECT_TRUE(MnemonicOf(QStringLiteral("Tom && Jerry")).isNull());
}

TEST_F(KeyboardAndHelp, TabOnTheWelcomePageVisitsOnlyVisibleControlsThatShowTheirFocus) {
    TFSyncMainWindow& w = shown(true);
    // As the program starts without profiles.
    w.acWizardModeExecute();
    // Makes sure the walk starts on the welcome page; on another page the checks below would say
    // nothing about it.
    ASSERT_EQ(w.PageControl1->currentWidget(), w.tsWizard);
    ASSERT_EQ(w.pcWizard->currentWidget(), w.tsWelcome);
    QWidget* first = w.Wizard->btPerformNew;
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(keysWaitFor([&] { return QApplication::focusWidget() == first; }));
    QList<QWidget*> visited;
    bool cameBack = false;
    // Ends when the focus is back on the first control. The limit of 40 steps stops a walk that
    // circles without ever reaching it, and cameBack then stays false.
    for (int step = 0; step < 40 && !cameBack; ++step) {
        // Each press goes to the control that has the focus now, so the walk follows the real tab
        // order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << "after " << step + 1 << " Tab key presses";
        const std::string name = now->objectName().toStdString() + " (" + now->metaObject()->className() + ")";
        EXPECT_TRUE(now->isVisible()) << name;
        EXPECT_TRUE(now->isEnabled()) << name;
        EXPECT_TRUE(w.tsWelcome->isAncestorOf(now)) << name << " lies outside the welcome page";
        // A control can count as visible and still be hidden behind another or cut off by its
        // parent; an empty visible region tells that apart.
        EXPECT_FALSE(now->visibleRegion().isEmpty()) << name << " is covered";
        cameBack = now == first;
        // The starting button is kept out of visited, which lets the loop below use it as the
        // place to send the focus to.
        if (!cameBack) visited << now;
    }
    EXPECT_TRUE(cameBack) << "Tab comes round to the first control again";
    EXPECT_TRUE(visited.contains(w.Wizard->btWizardAbout));
    EXPECT_TRUE(visited.contains(w.Wizard->ZQButton1));
    // The link to Advanced Mode is a control like the others: reached by Tab, pressed by Space.
    EXPECT_TRUE(visited.contains(w.Wizard->HotLinkLabel6));
    // Each control looks different with the focus than without it.
    for (QWidget* c : visited) {
        // Takes one picture with the focus and one without. Waiting for the focus to arrive and to
        // leave matters, as two pictures of the same state would be equal and blame the control
        // wrongly.
        c->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(keysWaitFor([&] { return c->hasFocus(); }));
        const QImage focused = c->grab().toImage();
        w.Wizard->btPerformNew->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(keysWaitFor([&] { return !c->hasFocus(); }));
        const QImage unfocused = c->grab().toImage();
        EXPECT_NE(focused, unfocused) << c->objectName().toStdString() << " shows no focus";
    }
}

TEST_F(KeyboardAndHelp, SpaceOnTheAdvancedModeLinkSwitchesToAdvancedMode) {
    TFSyncMainWindow& w = shown(true);
    w.acWizardModeExecute();
    QWidget* link = w.Wizard->HotLinkLabel6;
    link->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(keysWaitFor([&] { return link->hasFocus(); }));
    // The key is sent straight to the link, so this covers how it reacts to Space; that Tab
    // reaches it is checked in the walk above.
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_TRUE(keysWaitFor([&] { return w.PageControl1->currentWidget() == w.tsMultiple; }));
}

TEST_F(KeyboardAndHelp, HelpMenuItemsOpenTheirSectionOfTheInstalledHelpPage) {
    TFSyncMainWindow& w = shown();
    const QString page = HelpFilePath();
    ASSERT_FALSE(page.isEmpty()) << "the help page lies beside the program: " << InstalledHelpFilePath().toStdString();
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text of the help page is kept to check each anchor against it: a forwarding page is of
    // use only if the place it names exists.
    const QString html = QString::fromUtf8(file.readAll());
    struct TCase {
        const char* Item;
        const char* Anchor;
    };
    const TCase cases[] = {
        {"Introduction1", "introduction"}, {"EditProfiles1", "profiles"}, {"ProfileOverview1", "overview"},
        {"Scheduler1", "scheduler"},       {"AboutOptions1", "profile-settings"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Item);
        auto* item = w.findChild<QAction*>(QString::fromLatin1(c.Item));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(w.mnHelp->actions().contains(item));
        // Emptied for each item, so that the count of 1 below belongs to this item alone and also
        // rules out a page opened twice.
        opened_.clear();
        item->trigger();
        ASSERT_EQ(opened_.size(), 1);
        EXPECT_TRUE(opened_[0].isLocalFile());
        EXPECT_TRUE(QFileInfo(opened_[0].toLocalFile()).isFile()) << opened_[0].toString().toStdString();
        // Canonical paths resolve links and ".." parts, so two spellings of the same folder
        // compare as equal.
        EXPECT_EQ(QFileInfo(opened_[0].toLocalFile()).canonicalPath(), QFileInfo(page).canonicalPath() + QStringLiteral("/sections"))
            << "the section's page beside the help page";
        EXPECT_EQ(openedFragment(), QString::fromLatin1(c.Anchor));
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"") + QString::fromLatin1(c.Anchor) + u'"'))
            << "the page has the section";
    }
    // A message box would mean that the program could not open the help and fell back to telling
    // where it is.
    EXPECT_TRUE(host_.Boxes.isEmpty()) << host_.Boxes.join(u'\n').toStdString();
}

TEST_F(KeyboardAndHelp, F1OpensTheSectionOfThePageOnShow) {
    struct TCase {
        const char* Page;
        const char* Anchor;
    };
    const TCase cases[] = {{"tsWizard", "introduction"}, {"tsMultiple", "overview"}, {"tsScheduler", "scheduler"}};
    TFSyncMainWindow& w = shown(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        auto* page = w.findChild<QWidget*>(QString::fromLatin1(c.Page));
        ASSERT_NE(page, nullptr);
        // Mode first, page second: a change of mode can bring up a page of its own, and the page
        // chosen on the next line has to be the one on show when F1 comes.
        if (page != w.tsWizard) w.acAdvancedModeExecute();
        w.PageControl1->setCurrentWidget(page);
        opened_.clear();
        QTest::keyClick(&w, Qt::Key_F1);
        ASSERT_EQ(opened_.size(), 1);
        EXPECT_EQ(openedFragment(), QString::fromLatin1(c.Anchor));
    }
}

TEST_F(KeyboardAndHelp, F1InADialogOpensTheSectionOfThatDialog) {
    shown();
    TFProtokolle logs;
    // Shown with show() and not run as modal, so control returns here and the key can be sent from
    // the test itself.
    logs.show();
    logs.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&logs, 30000));
    // F1 goes where a person's key press would go, to the focused control, or to the dialog when
    // nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &logs;
    QTest::keyClick(target, Qt::Key_F1);
    // Exactly one page: the key is answered for the dialog and must not reach the main window's
    // help as well.
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(openedFragment(), QStringLiteral("logs"));
}

TEST_F(KeyboardAndHelp, WithoutABrowserOrAHelpPageAMessageSaysWhereTheHelpIs) {
    TFSyncMainWindow& w = shown();
    auto* intro = w.findChild<QAction*>(QStringLiteral("Introduction1"));
    ASSERT_NE(intro, nullptr);

    // The opener is still called but reports failure, so the message has to name both the file and
    // the section for a person to find them by hand.
    browserOpens_ = false;
    intro->trigger();
    ASSERT_EQ(host_.Boxes.size(), 1);
    EXPECT_TRUE(host_.Boxes[0].contains(QFileInfo(HelpFilePath()).absoluteFilePath())) << host_.Boxes[0].toStdString();
    EXPECT_TRUE(host_.Boxes[0].contains(QStringLiteral("Introduction"))) << host_.Boxes[0].toStdString();

    // Names a file that does not exist, which is the second way to fail. This time the opener must
    // not be called at all.
    HelpFileOverride = dir_.filePath(QStringLiteral("no-help-here.html"));
    opened_.clear();
    intro->trigger();
    EXPECT_TRUE(opened_.isEmpty()) << "nothing to open";
    // Boxes was not emptied after the first part, so the new message is the second entry.
    ASSERT_EQ(host_.Boxes.size(), 2);
    EXPECT_TRUE(host_.Boxes[1].contains(HelpFileOverride)) << host_.Boxes[1].toStdString();
}

TEST_F(KeyboardAndHelp, AdvancedModesHelpMenuHasAbout) {
    TFSyncMainWindow& w = shown();
    auto* about = w.findChild<QAction*>(QStringLiteral("mnAbout"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(w.mnHelp->actions().contains(about));
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->isEnabled());
    // The About window comes up; the person closes it with OK.
    bool seen = false;
    QTimer look;
    // trigger() below does not return while the About window is open, so this timer, started
    // beforehand, looks for it from inside that window's event loop every 20 ms. The click on OK
    // ends the loop and lets the test go on.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* dialog = dynamic_cast<TFAbout*>(QApplication::activeModalWidget())) {
            seen = dialog->isVisible();
            dialog->btOK->click();
        }
    });
    look.start(20);
    // Tied to look, so that it is dropped with that timer when the test ends and cannot close a
    // window of a later test.
    QTimer::singleShot(30000, &look, [&] {
        // A window that never came: nothing stays open behind the test.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    about->trigger();
    look.stop();
    EXPECT_TRUE(seen);
}

TEST_F(KeyboardAndHelp, EverySectionTheWindowsNameIsInTheHelpPage) {
    const QString page = HelpFilePath();
    ASSERT_FALSE(page.isEmpty());
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    for (int context : {hcIntroduction, hcEditProfiles, hcPreview, hcProfileOverview, hcScheduler, hcProfileSettings,
                        hcProgramSettings, hcRemoteSides, hcRunning, hcLogFiles, hcRestore}) {
        // The section and the URL are asked for separately from the same context number, and the
        // last check holds them together: the page behind the URL has to forward to the very
        // anchor the section names.
        const THelpSection section = HelpSectionOf(context);
        SCOPED_TRACE(section.Anchor.toStdString());
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"") + section.Anchor + u'"'));
        const QUrl url = HelpUrlOf(context);
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toString().toStdString();
        EXPECT_EQ(sectionOf(url), section.Anchor);
    }
    // Dialogs known by their form name; anything else falls back to the introduction.
    EXPECT_EQ(HelpContextOfForm(QStringLiteral("FJob")), hcProfileSettings);
    EXPECT_EQ(HelpContextOfForm(QStringLiteral("FOptions")), hcProgramSettings);
    EXPECT_EQ(HelpContextOfForm(QStringLiteral("FSyncFTP")), hcRemoteSides);
    // A number that none of the contexts above uses, to reach the fallback.
    EXPECT_EQ(HelpSectionOf(12345).Anchor, QStringLiteral("introduction"));
}

TEST_F(KeyboardAndHelp, F1OnAStepOfMakingAProfileOpensTheHelpOnProfiles) {
    TFSyncMainWindow& w = shown(true);
    w.acWizardModeExecute();
    // The wizard's tab is the same as for the welcome page, where F1 leads to the introduction; on
    // this step the answer has to be the section on profiles instead. The key is sent to an input
    // field to show that help also works from a control inside the step.
    w.Wizard->ShowPage(TWizardPages::pgStep1);
    w.Wizard->edWizardLeftPath->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(keysWaitFor([&] { return w.Wizard->edWizardLeftPath->hasFocus(); }));
    QTest::keyClick(w.Wizard->edWizardLeftPath, Qt::Key_F1);
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(openedFragment(), QStringLiteral("profiles"));
}
