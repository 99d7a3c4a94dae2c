// The file selection dialog: the selection text it gives for what is checked, Cancel, hidden
// files, Refresh and the starting texts. The modal dialog is answered by a timer.
#include "prep/prep_test_profile.h"
#include "selection_test_support.h"
#include "ui/controls.h"
#include "ui/file_explorer_list.h"
#include "ui/file_selection_dialog.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class FileSelectionDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(left_.isValid() && right_.isValid());
        // In folder sub the two sides together give three visible rows in this order: a.txt left,
        // b.txt both, c.txt right. The row numbers passed to CheckRows rely on it.
        MakeItems(left_.path(), {"sub/a.txt", "sub/b.txt", "sub/.h.txt", "empty/"});
        MakeItems(right_.path(), {"sub/b.txt", "sub/c.txt", "empty/"});
    }
    // Runs the dialog for Folder with Files; Answer acts while it is shown.
    bool Run(const QString& Folder, QString& Files, const std::function<void(TFAdvSelectFiles&)>& Answer,
             bool Hidden = false) {
        profile_.HiddenFiles = Hidden;
        // Has to be set up before Go, which does not return until the dialog is closed. Answer
        // therefore has to click a button that ends the dialog.
        AnswerWhenShown(dlg_, [&] { Answer(dlg_); });
        return dlg_.Go(Folder, left_.path(), right_.path(), Files, &profile_, Hidden, nullptr, nullptr);
    }
    static void CheckRows(TFAdvSelectFiles& D, std::initializer_list<int> Rows) {
        for (int r : Rows) D.lvFiles->topLevelItem(r)->setCheckState(0, Qt::Checked);
    }

    // Stands above dlg_, because the dialog is a widget and members are built in the order of
    // their declaration.
    bool app_ = (TestApplication(), true);
    TScopedHost host_;
    QTemporaryDir left_, right_;
    TTestPrep profile_;
    // One dialog serves the successive runs of a test, so a run must not be influenced by the
    // checks the previous one left.
    TFAdvSelectFiles dlg_;
};

TEST_F(FileSelectionDialog, TheTextSaysWhatIsChecked) {
    struct Case {
        const char* folder;
        const char* start;
        std::function<void(TFAdvSelectFiles&)> act;
        bool ok;
        const char* result;
    } cases[] = {
        {"\\sub", "x", [](TFAdvSelectFiles& d) { d.btAll->click(); d.btOK->click(); }, true, "*"},
        {"\\sub", "a.txt", [](TFAdvSelectFiles& d) { d.btNone->click(); d.btOK->click(); }, true, "-"},
        {"\\sub", "", [](TFAdvSelectFiles& d) { CheckRows(d, {0, 2}); d.btOK->click(); }, true, "a.txt|c.txt"},
        {"\\sub", "c.txt|A.txt", [](TFAdvSelectFiles& d) { d.btOK->click(); }, true, "c.txt"},
        {"\\sub", "", [](TFAdvSelectFiles& d) { d.btMatching->click(); d.btOK->click(); }, true, "b.txt"},
        {"\\empty", "-", [](TFAdvSelectFiles& d) { d.btOK->click(); }, true, "*"},
        {"\\sub", "b.txt", [](TFAdvSelectFiles& d) { d.btAll->click(); d.btCancel->click(); }, false, "b.txt"},
        // A folder with all its files chosen opens with every row checked.
        {"\\sub", "*", [](TFAdvSelectFiles& d) { d.btOK->click(); }, true, "*"},
        {"\\sub", "-", [](TFAdvSelectFiles& d) { d.btOK->click(); }, true, "-"},
    };
    for (const auto& c : cases) {
        QString files = QString::fromUtf8(c.start);
        EXPECT_EQ(Run(QString::fromUtf8(c.folder), files, c.act), c.ok) << c.start;
        EXPECT_EQ(files, QString::fromUtf8(c.result)) << c.folder << " " << c.start;
    }
    EXPECT_EQ(dlg_.windowTitle(), QStringLiteral("File Selection for \\sub"));
}

TEST_F(FileSelectionDialog, RowsCarryTheirSidesAndStartChecks) {
    QStringList rows;
    QStringList checked;
    QString files = QStringLiteral("*");
    Run(QStringLiteral("\\sub"), files, [&](TFAdvSelectFiles& d) {
        rows = d.lvFiles->Captions();
        // Cleared first so that the list describes one showing of the dialog. Captions come in row
        // order, so index i fits both the caption and the item.
        checked.clear();
        for (int i = 0; i < d.lvFiles->topLevelItemCount(); ++i)
            if (d.lvFiles->topLevelItem(i)->checkState(0) == Qt::Checked) checked << rows[i];
        d.btCancel->click();
    });
    EXPECT_EQ(rows, QStringList({"[L  ] a.txt", "[LR] b.txt", "[ R] c.txt"}));
    EXPECT_EQ(checked, rows);
}

TEST_F(FileSelectionDialog, AHiddenFileIsListedOnlyWithHiddenFiles) {
    // The hidden file exists in both runs; just the setting differs, and with it the expected
    // presence of the row.
    for (bool hidden : {false, true}) {
        QStringList rows;
        QString files;
        Run(QStringLiteral("\\sub"), files, [&](TFAdvSelectFiles& d) {
            rows = d.lvFiles->Captions();
            d.btCancel->click();
        }, hidden);
        EXPECT_EQ(rows.contains(QStringLiteral("[L  ] .h.txt")), hidden);
    }
}

TEST_F(FileSelectionDialog, RefreshKeepsTheChecks) {
    QStringList rows;
    QString files;
    Run(QStringLiteral("\\sub"), files, [&](TFAdvSelectFiles& d) {
        CheckRows(d, {0});
        // The disk changes while the dialog is open: d.txt appears on the left and c.txt goes from
        // the right. After Refresh the new row must be unchecked and a.txt still checked, so OK
        // gives "a.txt".
        MakeItems(left_.path(), {"sub/d.txt"});
        QFile::remove(right_.path() + QStringLiteral("/sub/c.txt"));
        d.btRefresh->click();
        rows = d.lvFiles->Captions();
        d.btOK->click();
    });
    EXPECT_EQ(rows, QStringList({"[L  ] a.txt", "[LR] b.txt", "[L  ] d.txt"}));
    EXPECT_EQ(files, QStringLiteral("a.txt"));
}

}  // namespace
