// A real restore: a backup profile that keeps its file-list database has run, a file is deleted
// at the source, and the restore wizard, listing the backup from the database, shows the file
// ticked in the preview, says so above the list, and copies it back.
#include "dialogs_test_support.h"

#include "database/database_location.h"
#include "database/ibo_sync_database.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "dialogs/restore_wizard.h"
#include "dialogs/run_windows.h"
#include "dialogs/subdialog_controls.h"

#include <QCheckBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace {

// Works the wizard and the run windows as a person would, with real files in a temporary folder.
// RunTheRestore does not return until the run is over, so timers queued before it act in the
// meantime: one waits for the preview, reads its tree and presses Start, then sets off another
// that closes the results window. The database path and the maker of the profile windows are
// global, which is why SetUp and TearDown frame the test.
void writeFile(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a lost file is not
// taken for an empty one.
QByteArray readFile(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The preview's item whose row shows Name, or none.
TPreviewItem* findItem(TPreviewTreeModel& Model, TPreviewItem& Parent, const QString& Name) {
    // Depth first: a child's own row is tried in each column before its descendants, and the first
    // match wins. Name only has to be contained in the text, so a.txt would also match data.txt;
    // file names in this test must not contain one another.
    for (const auto& child : Parent.Children) {
        for (int c = 0; c < PreviewColumnCount; ++c)
            if (Model.data(Model.IndexOf(child.get(), c), Qt::DisplayRole).toString().contains(Name))
                return child.get();
        if (TPreviewItem* below = findItem(Model, *child, Name)) return below;
    }
    return nullptr;
}

class RestoreRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        static QTemporaryDir lockDir(QStringLiteral("/tmp/qv-fblock-XXXXXX"));
        // Firebird takes the folder for its lock files from this variable, so it is set before a
        // database is opened. The folder is static and lasts until the process ends.
        qputenv("FIREBIRD_LOCK", QFile::encodeName(lockDir.path()));
        EnsureFirebirdLockFolder();
        // Keeps the databases inside the test's own settings folder; TearDown clears the path so
        // that it does not outlive that folder.
        SetDatabasePathGlobal(Settings.Dir.filePath(QStringLiteral("db")));
        QDir().mkpath(Settings.Dir.filePath(QStringLiteral("db")));
    }
    void TearDown() override {
        SetProfileWindowsMaker(nullptr);
        SetDatabasePathGlobal(QString());
    }
    QString path(const char* Rel) const { return Settings.Dir.filePath(QString::fromLatin1(Rel)); }

    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    // Makes plain tProfile objects, so the restore really copies files and opens the backup's
    // database.
    TFSyncMain Main{QStringList(), [](const QString& Name) { return std::make_unique<tProfile>(nullptr, Name); },
                    nullptr};
};

TEST_F(RestoreRunTest, ADeletedFileIsTickedAndComesBackFromTheBackupListedByItsDatabase) {
    QDir().mkpath(path("src"));
    QDir().mkpath(path("bak"));
    writeFile(path("src/a.txt"), "backup bytes");
    writeFile(path("src/b.txt"), "other");
    {
        // The inner block destroys this profile before the wizard loads the stored one of the same
        // name, so the two never exist side by side.
        tProfile b(nullptr, QStringLiteral("B"));
        b.StoredLeftPath = path("src");
        b.StoredRightPath = path("bak");
        b.LeftToRight = true;
        b.RightToLeft = false;
        // Makes the run keep a database of the backup side, which the wizard is later expected to
        // find as Profile->Database.
        b.CacheDestination = true;
        QString error;
        ASSERT_TRUE(b.SaveToRegistry(&error)) << error.toStdString();
        b.Run(true, false, false, true, 1);
        ASSERT_EQ(readFile(path("bak/a.txt")), QByteArray("backup bytes")) << b.LastRunReport.toStdString();
        // Saved again after the run, so that settings the run may have changed are in the store
        // when Prepare reads it.
        b.SaveToRegistry();
    }
    InstallRunWindows();
    Host.Answer = TDecisionOutcome::Yes;
    // With the files chosen automatically and without: the lost file is ticked either way, and the
    // note above the list says why.
    for (const bool autoSelect : {true, false}) {
        SCOPED_TRACE(autoSelect ? "auto-select" : "the person chooses");
        // The second pass removes what the first one brought back, so both start alike: a.txt only
        // in the backup, b.txt on both sides.
        QFile::remove(path("src/a.txt"));
        TFRestoreWizard w(Main);
        w.Prepare(QStringLiteral("B"));
        ASSERT_TRUE(w.Profile);
        ASSERT_NE(w.Profile->Database, nullptr) << "the backup's database was not found";
        w.show();
        // Two steps of Next lead over the source page to pgDatabase, where the choice about the
        // cache shows because a database was found.
        w.btNextClick();
        w.btNextClick();
        ASSERT_EQ(w.pcRestore->currentIndex(), TFRestoreWizard::pgDatabase);
        EXPECT_FALSE(w.rgUseCache->isHidden());
        w.rgUseCache->SetItemIndex(0);
        w.GoToPage(TFRestoreWizard::pgDest);
        w.cbAutoSelect->setChecked(autoSelect);
        w.cbAutoSelectClick();

        // Each start value is the opposite of what is expected, so the checks fail if the preview
        // never comes up.
        bool seen = false, checked = false, otherChecked = true;
        QString note;
        // The results of the run come up modally at its end: the person closes them.
        std::function<void()> closeResults;
        // Looks again every 100 ms until the results window is visible. The lambda captures the
        // variable it is assigned to, which is why that is declared first, as a std::function; the
        // same goes for confirm.
        closeResults = [&closeResults] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->isVisible() && t->objectName() == QStringLiteral("FCopyingResult")) {
                    t->close();
                    return;
                }
            QTimer::singleShot(100, closeResults);
        };
        std::function<void()> confirm;
        confirm = [&] {
            TFSyncStatus* preview = TFSyncStatus::Current();
            // The preview may not be there yet, or may still have Start disabled; in either case
            // it is tried again later.
            if (!preview || !preview->isVisible() || !preview->btStart->isEnabled()) {
                QTimer::singleShot(100, confirm);
                return;
            }
            if (TPreviewItem* a = findItem(*preview->Model, preview->Model->Root(), QStringLiteral("a.txt"))) {
                seen = true;
                checked = a->Checked;
            }
            TPreviewItem* b = findItem(*preview->Model, preview->Model->Root(), QStringLiteral("b.txt"));
            // A b.txt that is not listed at all counts as not ticked.
            otherChecked = b && b->Checked;
            note = preview->lbLostFiles->isVisible() ? preview->lbLostFiles->text() : QString();
            // Pressed only after ticks and note have been read, as the run goes on from here and
            // may change them.
            preview->btStart->click();
            QTimer::singleShot(100, closeResults);
        };
        QTimer::singleShot(100, confirm);
        w.RunTheRestore();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(checked);
        EXPECT_FALSE(otherChecked) << "a file at its place is not ticked";
        EXPECT_EQ(note, QStringLiteral("1 file exists only in the backup, missing at the destination: ticked to be "
                                       "restored."));
        EXPECT_EQ(readFile(path("src/a.txt")), QByteArray("backup bytes"));
        EXPECT_EQ(readFile(path("bak/a.txt")), QByteArray("backup bytes"));
        EXPECT_EQ(readFile(path("bak/b.txt")), QByteArray("other"));
        // entryList sorts by name, so the order is fixed. The comparison also shows that the runs
        // left no further visible file in the backup folder.
        EXPECT_EQ(QDir(path("bak")).entryList(QDir::Files), (QStringList{"a.txt", "b.txt"}));
    }
}

}  // namespace
