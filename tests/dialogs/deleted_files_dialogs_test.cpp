/*
 * Drives the deleted-files, ZIP package and vestrel dialogs through their own widgets and checks
 * what they show, ask and store. The tests share the fixture's host_, which supplies the side
 * paths and receives browsed folders, and questions_, which holds scripted answers and records the
 * boxes shown. Most tests are tables whose rows get a fresh dialog, so state carried between rows
 * lives in the fixture or on disk and has to be reset by the loop.
 */
#include "dialogs/deleted_files_dialogs.h"

#include "subdialog_test_support.h"
#include "ui/text_dialog.h"

#include <QDir>

namespace {


using DeletedFilesAndZip = SubDialogTest;

TEST_F(DeletedFilesAndZip, FoldersAreCheckedOnlyOnLocalSides) {
    QTemporaryDir root;
    const QString missing = root.filePath(QStringLiteral("new/del"));
    struct {
        const char* name;
        QString leftSide, left, right;
        // Answers go to the question boxes in order. The last row scripts two answers for three
        // boxes, because the closing message only informs.
        std::deque<int> answers;
        QStringList boxes;
        int result;
        bool created;
    } cases[] = {
        {"remote left side, empty right", QStringLiteral("sftp://h/x"), QStringLiteral(" /srv/del "), QString(), {}, {},
         mrOk, false},
        {"existing local folder", QStringLiteral("/data"), root.path(), QString(), {IDYES}, {kCheckQuestion}, mrOk, false},
        {"check declined", QStringLiteral("/data"), missing, QString(), {IDNO}, {kCheckQuestion}, mrOk, false},
        {"creation declined", QStringLiteral("/data"), missing, QString(), {IDYES, IDNO},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"") + missing + QStringLiteral("\"?")},
         mrOk, false},
        {"created", QStringLiteral("/data"), QString(), missing, {IDYES, IDYES},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"") + missing + QStringLiteral("\"?")},
         mrOk, true},
        {"cannot be created", QStringLiteral("/data"), QStringLiteral("/proc/no/such"), QString(), {IDYES, IDYES},
         {kCheckQuestion, QStringLiteral("Would you like to create the folder  \"/proc/no/such\"?"),
          QStringLiteral("This folder cannot be created.")},
         mrNone, false},
    };
    for (auto& c : cases) {
        TFFoldersForDeletedFiles d;
        host_.Left = c.leftSide;
        d.show();
        d.edDeletedFilesFolderL->setText(c.left);
        d.edDeletedFilesFolderR->setText(c.right);
        questions_.Shown.clear();
        questions_.BoxAnswers = c.answers;
        d.btOK->click();
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        EXPECT_EQ(d.ModalResult, c.result) << c.name;
        // mrNone means OK was refused, so the dialog must still be open; with mrOk it must have
        // closed.
        EXPECT_EQ(d.isVisible(), c.result == mrNone) << c.name;
        EXPECT_EQ(d.edDeletedFilesFolderL->text(), c.left.trimmed()) << c.name;
        EXPECT_EQ(QDir(missing).exists(), c.created) << c.name;
        // The row after "created" expects the folder to be absent, so whatever a row made has to
        // go before the next one starts.
        QDir(missing).removeRecursively();
    }
}

TEST_F(DeletedFilesAndZip, NewZipDialogShowsItsDefaults) {
    TFZIPPackageConfig d;
    EXPECT_EQ(d.edFilesPerPackage->text(), QStringLiteral("30000"));
    EXPECT_EQ(d.UpDown2->Position(), 30000);
    EXPECT_EQ(d.edMaxSizeForPackage->text(), QStringLiteral("50G"));
    EXPECT_TRUE(d.cbTimestampZIPs->isChecked());
    EXPECT_FALSE(d.AutoLoadPosition);
    d.edFilesPerPackage->setText(QStringLiteral("250"));
    EXPECT_EQ(d.UpDown2->Position(), 250);
    // The edit and the spinner follow each other in both directions, and the position is capped at
    // 32767, so 40000 comes back as 32767.
    d.UpDown2->SetPosition(40000);
    EXPECT_EQ(d.edFilesPerPackage->text(), QStringLiteral("32767"));
}

TEST_F(DeletedFilesAndZip, ZipNamingRules) {
    struct {
        bool packages, remote, timestamp, replace;
        // profileNameEnabled also covers the timestamp box: both need packages on and the service
        // off. Row one shows the service forcing timestamps on and replacing off; row two shows
        // that replacing is offered, with its warning, only when packages are on and timestamps
        // are off.
        bool profileNameEnabled, timestampChecked, replaceChecked, replaceEnabled, warningShown;
    } cases[] = {
        {true, true, false, true, false, true, false, false, false},
        {true, false, false, false, true, false, false, true, true},
        {true, false, true, false, true, true, false, false, false},
        {false, false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        TFZIPPackageConfig d;
        d.cbUseZIPPackages->SetChecked(c.packages);
        d.cbUseRemoteService->setChecked(c.remote);
        d.cbTimestampZIPs->setChecked(c.timestamp);
        d.cbReplaceZIPPackages->setChecked(c.replace);
        d.show();
        EXPECT_EQ(d.cbUseRemoteService->isEnabled(), c.packages);
        EXPECT_EQ(d.cbUseProfileName->isEnabled(), c.profileNameEnabled);
        EXPECT_EQ(d.cbTimestampZIPs->isEnabled(), c.profileNameEnabled);
        EXPECT_EQ(d.cbTimestampZIPs->isChecked(), c.timestampChecked);
        EXPECT_EQ(d.cbReplaceZIPPackages->isChecked(), c.replaceChecked);
        EXPECT_EQ(d.cbReplaceZIPPackages->isEnabled(), c.replaceEnabled);
        // isHidden reads the label's own flag, whereas isVisible would also depend on its parents
        // being shown.
        EXPECT_EQ(!d.lbWarnFTPZIPReplacement->isHidden(), c.warningShown);
        // Both limits stay editable even in the last row, where packages are off.
        EXPECT_TRUE(d.edFilesPerPackage->isEnabled());
        EXPECT_TRUE(d.edMaxSizeForPackage->isEnabled());
    }
    // The service ticked later forces the same.
    TFZIPPackageConfig d;
    d.cbUseZIPPackages->SetChecked(true);
    d.cbTimestampZIPs->setChecked(false);
    d.show();
    // A click does nothing on a disabled box, so packages must be on and timestamps off by now for
    // this one to be enabled.
    d.cbReplaceZIPPackages->click();
    d.cbUseRemoteService->click();
    EXPECT_TRUE(d.cbTimestampZIPs->isChecked());
    EXPECT_FALSE(d.cbReplaceZIPPackages->isChecked());
    EXPECT_FALSE(d.cbReplaceZIPPackages->isEnabled());
}

TEST_F(DeletedFilesAndZip, CheckingPackagesWithoutTheServiceChecksTheArchiveFlags) {
    for (bool remote : {false, true}) {
        TFZIPPackageConfig d;
        // setChecked works on a disabled box, so the service can be preset while packages are
        // still off. Ticking packages then sets both archive flags only if the service is off.
        d.cbUseRemoteService->setChecked(remote);
        d.show();
        EXPECT_FALSE(d.cbUseRemoteService->isEnabled());
        d.cbUseZIPPackages->CheckBox->click();
        EXPECT_TRUE(d.cbUseRemoteService->isEnabled());
        EXPECT_EQ(d.cbNeedArchiveFlags->isChecked(), !remote);
        EXPECT_EQ(d.cbClearArchiveFlags->isChecked(), !remote);
    }
}

}  // namespace

#include "dialogs/vestrel_dialog.h"

#include <QFileDialog>

namespace {

// Runs Act on the folder browser once its modal show has begun.
void whenBrowsing(std::function<void(QFileDialog&)> Act) {
    // Must be called before the click that opens the browser: that click blocks in a modal loop,
    // and the timer fires inside it.
    QTimer::singleShot(20, [Act] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // No browser is up yet, so look again in another 20 ms.
        if (!d) {
            whenBrowsing(Act);
            return;
        }
        Act(*d);
    });
}

TEST_F(DeletedFilesAndZip, BrowsingStoresTheChosenFolderForItsSide) {
    QTemporaryDir root;
    const QString start = root.filePath(QStringLiteral("start"));
    const QString chosen = root.filePath(QStringLiteral("start/chosen"));
    QDir().mkpath(chosen);
    struct {
        bool vestrel, right, choose;
    } cases[] = {{true, false, true}, {true, true, true}, {true, false, false}, {false, false, true},
                 {false, true, true}, {false, true, false}};
    for (const auto& c : cases) {
        // A fresh host keeps the folders and MoveDeletedIntoChecked of the previous row from
        // satisfying this one. It has to come before the start folder is stored.
        host_ = TStandaloneSubDialogHost();
        QString& store = c.right ? host_.FolderR : host_.FolderL;
        store = start;
        QString startedAt;
        // Capturing by reference is sound because the lambda runs during the blocking click below,
        // while these locals are alive.
        whenBrowsing([&](QFileDialog& d) {
            startedAt = d.directory().absolutePath();
            if (!c.choose) {
                d.reject();
                return;
            }
            d.setDirectory(chosen);
            // The signal reports a folder entered by a person, so it is emitted by hand after the
            // programmatic change.
            emit d.directoryEntered(chosen);
            // accept is protected in QFileDialog but public in QDialog; being virtual, the call
            // still reaches the QFileDialog version.
            static_cast<QDialog&>(d).accept();
        });
        QLineEdit* edit = nullptr;
        // Owns whichever dialog the row builds, so edit stays valid until the end of the
        // iteration.
        std::unique_ptr<QWidget> owner;
        if (c.vestrel) {
            auto* v = new TFVestrel;
            owner.reset(v);
            edit = c.right ? v->edDeletedFilesFolderR : v->edDeletedFilesFolderL;
            (c.right ? v->btDeletedFilesFolderR : v->btDeletedFilesFolderL)->click();
        } else {
            auto* f = new TFFoldersForDeletedFiles;
            owner.reset(f);
            edit = c.right ? f->edDeletedFilesFolderR : f->edDeletedFilesFolderL;
            (c.right ? f->btDeletedFilesFolderR : f->btDeletedFilesFolderL)->click();
        }
        // Also proves that the browser was really reached, since startedAt stays empty otherwise.
        EXPECT_EQ(startedAt, start);
        EXPECT_EQ(store, c.choose ? chosen : start);
        // After a cancel the field is still empty although the host holds the start folder:
        // browsing fills it only on acceptance.
        EXPECT_EQ(edit->text(), c.choose ? chosen : QString());
        // Only the vestrel dialog ticks this option, and only when a folder was really chosen.
        EXPECT_EQ(host_.MoveDeletedIntoChecked, c.vestrel && c.choose);
        EXPECT_TRUE((c.right ? host_.FolderL : host_.FolderR).isEmpty());
    }
}

}  // namespace
