// The restore wizard's folder tree as the person uses it, its remote settings dialog, and the
// branded destination types of the backup it restores from.
#include "dialogs_test_support.h"

#include "app/branded_settings.h"
#include "app/branding.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/restore_wizard.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/path_utils.h"
#include "ui/folder_tree.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>

namespace {

// Checks what the restore wizard hands to a profile without restoring anything: the factory in the
// fixture makes profiles whose Run only adds their two stored paths to this static list, which the
// tests read back. A test stores a backup profile, builds a TFRestoreWizard on the fixture's Main,
// calls Prepare with the profile's name and then works the widgets directly. The branding form and
// the applied branding values are global, so the fixture resets them after each test, and a
// branding has to be applied before the wizard is built.
QList<QPair<QString, QString>>& brandedRestoreRuns() {
    static QList<QPair<QString, QString>> runs;
    return runs;
}

// Records the paths of the restore it runs.
class TBrandedRestoreProfile : public tProfile {
public:
    explicit TBrandedRestoreProfile(const QString& Name) : tProfile(nullptr, Name) {}
    // Reports success without copying, so the paths can be checked just as the wizard left them in
    // the profile when the run began.
    bool Run(bool, bool, bool, bool, int) override {
        brandedRestoreRuns().append({StoredLeftPath, StoredRightPath});
        return true;
    }
};

class RestoreWizardBranding : public ::testing::Test {
protected:
    // The list outlives each fixture; emptying it here is what lets a test expect exactly one run.
    RestoreWizardBranding() { brandedRestoreRuns().clear(); }
    // The body runs before the members are destroyed, so Main and Settings still exist while the
    // branding is reset. Left in place, the branded values would reach a later test in the same
    // process, such as the one that expects no destination types.
    ~RestoreWizardBranding() override {
        SetBrandingForm(nullptr);
        ResetBrandingValues();
    }
    // Saves the profile so that Prepare can find it by name. With LeftToRight set, Right is the
    // backup side and becomes the source of the restore. A failed ASSERT returns from this helper
    // only; the calling test is marked as failed but goes on.
    void storeBackup(const QString& Name, const QString& Left, const QString& Right) {
        TBrandedRestoreProfile p(Name);
        p.StoredLeftPath = Left;
        p.StoredRightPath = Right;
        p.LeftToRight = true;
        QString error;
        ASSERT_TRUE(p.SaveToRegistry(&error)) << error.toStdString();
    }
    // Creates missing parents too, so a nested name such as bak/one works, and leaves an existing
    // folder as it is.
    QString folder(const QString& Name) {
        const QString path = Settings.Dir.filePath(Name);
        QDir().mkpath(path);
        return path;
    }
    // A branding with a server destination (hidden URL, default folder) and the local volume, as
    // the main window has applied it.
    void brandDestinations() {
        auto form = std::make_unique<TBrandingForm>();
        // The three lists belong together by position: entry 0 is Server A with its URL and the
        // folder Backups, entry 1 the local volume with both left empty.
        form->SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Local or LAN Volume")});
        form->SetLines(QStringLiteral("memDestURLs"), {QStringLiteral("sftp://s.example/base"), QString()});
        form->SetLines(QStringLiteral("memDefaultFolders"), {QStringLiteral("Backups"), QString()});
        // Taken before the move, because the unique_ptr may not be dereferenced after it, while
        // the form is still needed for applying the values.
        TBrandingForm& f = *form;
        SetBrandingForm(std::move(form));
        ApplyBrandingValuesPartTwo(f, nullptr);
    }
    // Sends the events to the viewport, since that is where an item view receives the mouse and
    // what visualItemRect is relative to. The press lists the right button among the held ones and
    // the release lists none, as Qt reports a real click. The item has to be laid out already, or
    // its rectangle has no usable centre.
    static void pressRight(QTreeWidget& Tree, QTreeWidgetItem* Item) {
        const QPoint at = Tree.visualItemRect(Item).center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(Tree.viewport()->mapToGlobal(at)),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(Tree.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(Tree.viewport()->mapToGlobal(at)),
                            Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Tree.viewport(), &release);
    }

    // Members are built in this order and destroyed in reverse, so Main comes after the settings,
    // the screen and the question host and goes before them.
    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    TFSyncMain Main{QStringList(), [](const QString& Name) { return std::make_unique<TBrandedRestoreProfile>(Name); },
                    nullptr};
};

TEST_F(RestoreWizardBranding, TheFolderTreeIsReadOnlyAndARightClickSelects) {
    const QString bak = folder(QStringLiteral("bak"));
    folder(QStringLiteral("bak/one"));
    folder(QStringLiteral("bak/two"));
    storeBackup(QStringLiteral("B"), folder(QStringLiteral("src")), bak);
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    w.show();
    w.GoToPage(TFRestoreWizard::pgFolderSelection);
    // setChecked emits toggled but not clicked, so the click handler is called by hand; the tree
    // has to exist right after it.
    w.cbSelectFolders->setChecked(true);
    w.cbSelectFoldersClick();
    ASSERT_NE(w.cfTree, nullptr);
    EXPECT_EQ(w.cfTree->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Lets pending layout events run, so that the nodes have their places before a click is aimed
    // at them.
    QApplication::processEvents();
    TdhcTreeNodeW *one = nullptr, *two = nullptr;
    for (TdhcTreeNodeW* n : w.cfTree->AllNodes()) {
        if (n->text(0) == QStringLiteral("one")) one = n;
        if (n->text(0) == QStringLiteral("two")) two = n;
    }
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // The second round starts with the node two current, so a right click that moved nothing would
    // fail there even if the first one passed by luck.
    for (TdhcTreeNodeW* n : {two, one}) {
        pressRight(*w.cfTree, n);
        EXPECT_EQ(w.cfTree->CurNode(), n);
        EXPECT_TRUE(n->isSelected());
        // Selecting is not checking.
        EXPECT_TRUE(w.cfTree->BuildCheckedFolderList().isEmpty());
    }
    w.hide();
}

TEST_F(RestoreWizardBranding, TheSourceIsEditedInTheInternetProtocolSettingsDialog) {
    storeBackup(QStringLiteral("B"), folder(QStringLiteral("src")), QStringLiteral("ftp://h.example/bak"));
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    ASSERT_TRUE(w.EditRemoteSettings);
    QString seen;
    bool wasRight = false;
    // The dialog is modal and holds up btInternetSourceClick until it is closed, so the timer is
    // queued first and fires inside the dialog's event loop. It notes title and side, then
    // cancels. If no such dialog is active it gives up, and seen stays empty for the check after
    // the call.
    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<TFSyncFTP*>(QApplication::activeModalWidget());
        if (!d) return;
        seen = d->windowTitle();
        wasRight = d->isRightSide;
        d->reject();
    });
    w.btInternetSourceClick();
    EXPECT_FALSE(seen.isEmpty());
    // The backup is the stored profile's right side.
    EXPECT_TRUE(wasRight);
    // Cancelled: the source stays.
    EXPECT_EQ(w.edSourcePath->text(), QStringLiteral("ftp://h.example/bak"));
}

TEST_F(RestoreWizardBranding, ABrandedDestinationIsTheSourceOfTheRestore) {
    // Has to come before the wizard is built, as the list of destination types is read right after
    // construction.
    brandDestinations();
    const QString src = folder(QStringLiteral("src"));
    storeBackup(QStringLiteral("B"), src,
                InsertCredentialsIntoURL(QStringLiteral("sftp://s.example/base/Backups"), QStringLiteral("u:pw")));
    TFRestoreWizard w(Main);
    QStringList items;
    for (int i = 0; i < w.cbDestinationType->count(); ++i) items << w.cbDestinationType->itemText(i);
    // The second branded name, Local or LAN Volume, does not appear as such; the second entry
    // reads Other Destination.
    EXPECT_EQ(items, (QStringList{"Server A", "Other Destination"}));
    w.Prepare(QStringLiteral("B"));
    EXPECT_FALSE(w.cbDestinationType->isHidden());
    EXPECT_EQ(w.cbDestinationType->currentIndex(), 0);
    // Only the folder is shown; the destination's URL is kept apart.
    EXPECT_EQ(w.edSourcePath->text(), QStringLiteral("Backups"));
    EXPECT_EQ(CombinePath(w.StoreHiddenPrefixR, w.edSourcePath->text(), u'/'),
              QStringLiteral("sftp://s.example/base/Backups"));
    EXPECT_EQ(w.SourceCredentials, QStringLiteral("u:pw"));

    // A folder on the preset destination is no local folder to look for.
    w.show();
    // One Next from the source page has to reach pgDatabase. Were Backups looked up as a local
    // folder, the page would stay and a message box would be recorded, whose text is printed on
    // failure.
    w.GoToPage(TFRestoreWizard::pgSource);
    w.btNextClick();
    EXPECT_EQ(w.pcRestore->currentIndex(), int(TFRestoreWizard::pgDatabase))
        << (Host.Boxes.isEmpty() ? std::string() : Host.Boxes.last().toStdString());
    w.hide();

    w.RunTheRestore();
    ASSERT_EQ(brandedRestoreRuns().size(), 1);
    QString credentials, url;
    // The backup is the right side, so the second recorded path must be the full address again,
    // put together from prefix, folder and credentials. It is split here to compare the parts
    // separately.
    SplitCredentialsFromURL(brandedRestoreRuns().first().second, credentials, url);
    EXPECT_EQ(url, QStringLiteral("sftp://s.example/base/Backups"));
    EXPECT_EQ(credentials, QStringLiteral("u:pw"));
    EXPECT_EQ(brandedRestoreRuns().first().first, src);

    // Choosing a destination type offers its default folder for an empty source.
    w.edSourcePath->clear();
    // Entry 0 is selected already, and a combo box signals only a real change of index. Going to
    // entry 1 first makes the return to 0 count, and shows that entry 1 brings no default folder.
    w.cbDestinationType->setCurrentIndex(1);
    EXPECT_TRUE(w.edSourcePath->text().isEmpty());
    w.cbDestinationType->setCurrentIndex(0);
    EXPECT_EQ(w.edSourcePath->text(), QStringLiteral("Backups"));
}

// Applies no branding itself, so it also relies on the fixture having reset what an earlier test
// applied.
TEST_F(RestoreWizardBranding, WithoutABrandingThereAreNoDestinationTypes) {
    storeBackup(QStringLiteral("B"), folder(QStringLiteral("src")), folder(QStringLiteral("bak")));
    TFRestoreWizard w(Main);
    w.Prepare(QStringLiteral("B"));
    EXPECT_TRUE(w.cbDestinationType->isHidden());
    EXPECT_EQ(w.cbDestinationType->count(), 0);
    EXPECT_TRUE(w.StoreHiddenPrefixR.isEmpty());
}

}  // namespace

namespace {

TEST_F(RestoreWizardBranding, ActivatingTheWizardBringsTheMainWindowsChildrenToTheFront) {
    storeBackup(QStringLiteral("B"), folder(QStringLiteral("src")), folder(QStringLiteral("bak")));
    TFRestoreWizard w(Main);
    int fronts = 0;
    // Set before Prepare, so the count of 0 after it shows that preparing alone does not call it.
    w.BringChildWindowsToFront = [&fronts] { ++fronts; };
    w.Prepare(QStringLiteral("B"));
    EXPECT_EQ(fronts, 0);
    w.show();
    w.activateWindow();
    // The window becomes active only when the matching events are processed, not within
    // activateWindow itself. Twenty rounds bound the wait, and the assertion after the loop
    // reports a window that never got there.
    for (int i = 0; i < 20 && !w.isActiveWindow(); ++i) QApplication::processEvents();
    ASSERT_TRUE(w.isActiveWindow());
    // At least one, because showing and activating the window may each lead to a call.
    EXPECT_GE(fronts, 1);
    w.hide();
}

}  // namespace
