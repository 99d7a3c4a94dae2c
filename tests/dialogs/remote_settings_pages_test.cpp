// The program-wide remote settings in the protocol settings dialog: the time-out and retry fields,
// the "Replace Characters" dialog with its duplicate check, and the "Google Docs" page.
#include "backends/google/google_backend.h"
#include "dialogs/remote_settings_pages.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/settings_store.h"
#include "remote/remote_settings.h"
#include "subdialog_test_support.h"


namespace {

// The common end of both duplicate messages. It starts with a full stop because the repeated
// character comes right before it.
const QString kUnique = QStringLiteral(
    ".\r\n\r\nPlease note that all replacements must be unique because they are executed in both directions.");

// The time-out, the retries and the replacement pairs are program-wide values, so the fixture
// saves them before each test and puts them back afterwards. The Google formats are reset at both
// ends, so that what one test loads does not reach the next.
class RemoteSettingsPages : public SubDialogTest {
protected:
    void SetUp() override {
        SubDialogTest::SetUp();
        savedTimeout = FTPTimeout.load();
        savedRetries = FTPRetries.load();
        savedPairs = CustomReplacements();
        ResetGoogleDocsFormats();
    }
    void TearDown() override {
        FTPTimeout = savedTimeout;
        FTPRetries = savedRetries;
        SetCustomReplacements(savedPairs);
        ResetGoogleDocsFormats();
        SubDialogTest::TearDown();
    }
    static QString stored(const char* Name) { return ReadSetting(QString::fromLatin1(Name), QStringLiteral("Main")); }
    // Undoes the storage form from the outside in: first the X at each end is taken off, then the
    // escaping is decoded.
    static QString storedPairs() {
        return IniValueToWide(UnwrapX(ReadSettingA(QStringLiteral("CustomReplacements"), QStringLiteral("Main"))));
    }

    int32_t savedTimeout = 60, savedRetries = 2;
    QString savedPairs;
};

TEST_F(RemoteSettingsPages, TimeoutFieldsWriteOnlyWhatChangedAndClampIt) {
    struct Case {
        const char *timeout, *retries;
        const char *storedTimeout, *storedRetries;  // nullptr: nothing written
        int32_t valueTimeout, valueRetries;
    };
    // The first two rows end with the values already in force, so nothing is written. When one
    // field changes both are stored: "120" with "2" writes the unchanged 2 as well. The time-out
    // is held between 5 and 6000, so "2" becomes 5 and "99999" becomes 6000. A retry entry of "0"
    // ends as 2.
    const Case cases[] = {
        {"60", "2", nullptr, nullptr, 60, 2},
        {"x", "", nullptr, nullptr, 60, 2},  // not numbers: the defaults, which are the values
        {"2", "0", "5", "2", 5, 2},
        {"120", "2", "120", "2", 120, 2},
        {"99999", "4", "6000", "4", 6000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Settings left by the previous row would hide that nothing was written. The two values
        // are set before the fields are built, because the fields take their text from them.
        DeleteSetting(QStringLiteral("FTPTimeout"), QStringLiteral("Main"));
        DeleteSetting(QStringLiteral("FTPRetries"), QStringLiteral("Main"));
        FTPTimeout = 60;
        FTPRetries = 2;
        TRemoteTimeoutFields fields;
        EXPECT_EQ(fields.edTimeout->text(), QStringLiteral("60"));
        EXPECT_EQ(fields.edRetries->text(), QStringLiteral("2"));
        fields.edTimeout->setText(QString::fromLatin1(c.timeout));
        fields.edRetries->setText(QString::fromLatin1(c.retries));
        fields.ApplyOnOK();
        // A missing setting reads as an empty string, which is how a row with nullptr is checked.
        EXPECT_EQ(stored("FTPTimeout"), c.storedTimeout ? QString::fromLatin1(c.storedTimeout) : QString());
        EXPECT_EQ(stored("FTPRetries"), c.storedRetries ? QString::fromLatin1(c.storedRetries) : QString());
        EXPECT_EQ(FTPTimeout.load(), c.valueTimeout);
        EXPECT_EQ(FTPRetries.load(), c.valueRetries);
    }
}

TEST_F(RemoteSettingsPages, PairsFromLinesRefusesDuplicatesOnEitherSide) {
    struct Case {
        const char* name;
        QStringList local, server;
        QString pairs, warning;
    };
    // Lines are paired by position and surplus lines are dropped: a, b, c against a single 1 gives
    // just "a","1". Empty local lines do not count as duplicates of each other, so two server-only
    // lines are accepted. Tabs go before the comparison, which makes "\ta" equal to "a", and a
    // line empty on both sides is left out.
    const Case cases[] = {
        {"plain", {"a", "b"}, {"1", "2"}, "\"a\",\"1\",\"b\",\"2\"", ""},
        {"local duplicate", {"a", "a"}, {"1", "2"}, "", "Duplicate character (local side): a" + kUnique},
        {"server duplicate", {"a", "b"}, {"1", "1"}, "", "Duplicate character (server side): 1" + kUnique},
        {"tabs removed before comparing", {"a", "\ta"}, {"1", "2"}, "", "Duplicate character (local side): a" + kUnique},
        {"case matters", {"a", "A"}, {"1", "2"}, "\"a\",\"1\",\"A\",\"2\"", ""},
        {"server only line kept", {"", "b"}, {"?", "2"}, "\"\",\"?\",\"b\",\"2\"", ""},
        {"two server-only lines", {"", ""}, {"?", "*"}, "\"\",\"?\",\"\",\"*\"", ""},
        {"empty lines skipped", {"a", "", "\t"}, {"1", "", ""}, "\"a\",\"1\"", ""},
        {"longer memo cut", {"a", "b", "c"}, {"1"}, "\"a\",\"1\"", ""},
        {"quote doubled", {"\""}, {"'"}, "\"\"\"\",\"'\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString warning;
        const QString pairs = TFReplaceDisallowedChars::PairsFromLines(c.local, c.server, warning);
        EXPECT_EQ(warning, c.warning);
        // The returned pairs are compared only when no warning is expected; for a refused list the
        // warning alone matters.
        if (c.warning.isEmpty()) {
            EXPECT_EQ(pairs, c.pairs);
        }
    }
}

TEST_F(RemoteSettingsPages, ReplaceDialogShowsThePairsAndCloseSavesOrKeepsThemOpen) {
    // Three pairs, the middle one with an empty local side. It must show as a blank line in the
    // local memo, so that * stays level with it in the server memo.
    SaveCustomReplacements(QStringLiteral("\"?\",\"_\",\"\",\"*\",\":\",\"\u00f7\""));
    TFReplaceDisallowedChars dialog;
    dialog.cbReplaceDisallowedChars->setChecked(false);
    dialog.cbCustomReplacements->setChecked(true);
    struct Step {
        const char* local;
        const char* server;
        bool closes;
        const char* warning;
    };
    // First a duplicate keeps it open and leaves the pairs; then a good list closes and is saved.
    WhenModal([&](QWidget* modal) {
        EXPECT_EQ(modal, &dialog);
        EXPECT_EQ(dialog.memLocal->toPlainText(), QStringLiteral("?\n\n:"));
        EXPECT_EQ(dialog.memServer->toPlainText(), QStringLiteral("_\n*\n\u00f7"));
        // The custom box is checked, yet the memos stay disabled while the main box is off. They
        // need both boxes on, as the next steps show by switching one at a time.
        EXPECT_FALSE(dialog.cbReplaceColons->isEnabled());
        EXPECT_FALSE(dialog.memLocal->isEnabled());
        dialog.cbReplaceDisallowedChars->setChecked(true);
        EXPECT_TRUE(dialog.cbReplaceColons->isEnabled());
        EXPECT_TRUE(dialog.memLocal->isEnabled());
        dialog.cbCustomReplacements->setChecked(false);
        EXPECT_FALSE(dialog.memServer->isEnabled());

        // The local memo has "a" on its first and third lines while the server characters all
        // differ, so the message must name the local side. The dialog stays open and the pairs in
        // force are untouched.
        dialog.memLocal->setPlainText(QStringLiteral("a\nb\na"));
        dialog.memServer->setPlainText(QStringLiteral("1\n2\n3"));
        dialog.btClose->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Boxes(), QStringList{"Duplicate character (local side): a" + kUnique});
        EXPECT_EQ(CustomReplacements(), QStringLiteral("\"?\",\"_\",\"\",\"*\",\":\",\"\u00f7\""));

        // The first local line is a single space, which must survive as a character to replace and
        // not be trimmed away. The closing line breaks add a line that is empty on both sides, and
        // that one is skipped.
        dialog.memLocal->setPlainText(QStringLiteral(" \nb\n"));
        dialog.memServer->setPlainText(QStringLiteral("_\n2\n"));
        dialog.btClose->click();
    });
    EXPECT_EQ(dialog.ShowModal(), 1);
    // The list is saved although the custom box was switched off above, both in memory and in the
    // settings.
    EXPECT_EQ(CustomReplacements(), QStringLiteral("\" \",\"_\",\"b\",\"2\""));
    EXPECT_EQ(storedPairs(), QStringLiteral("\" \",\"_\",\"b\",\"2\""));
    // Read without unwrapping, since storedPairs() would not show whether the X at each end had
    // been written.
    const QByteArray raw = ReadSettingA(QStringLiteral("CustomReplacements"), QStringLiteral("Main"));
    EXPECT_TRUE(raw.startsWith('X') && raw.endsWith('X'));
}

TEST_F(RemoteSettingsPages, GooglePageShowsTheStoredFormatsAndSavesTheChoices) {
    // Set up before the page is filled: .odt is a format the list offers, .gif is not, and the
    // spreadsheet format is left out to bring up its default.
    WriteSetting(QStringLiteral("GoogleDocsDocumentFormat"), QStringLiteral(".odt"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsPresentationFormat"), QStringLiteral(".gif"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral(".docx,.pdf"), QStringLiteral("Main"));
    TGoogleDocsPage page;
    page.SaveGoogleSetttings();  // never filled: nothing written
    EXPECT_EQ(stored("GoogleDocsSpreadsheetFormat"), QString());
    page.ShowGoogleSettings();
    EXPECT_EQ(page.lbSpreadsheetFormat->currentItem()->text(), QStringLiteral(".xls"));
    EXPECT_EQ(page.lbDocumentFormat->currentItem()->text(), QStringLiteral(".odt"));
    // The stored .gif matches no row, so nothing is selected, and the save further down falls back
    // to the first row.
    EXPECT_TRUE(page.lbPresentationFormat->selectedItems().isEmpty());
    QStringList checkedTypes;
    for (int i = 0; i < page.clbConvertTypes->count(); ++i)
        if (page.clbConvertTypes->item(i)->checkState() == Qt::Checked) checkedTypes << page.clbConvertTypes->item(i)->text();
    // .doc is checked although only .docx and .pdf are stored; .doc is also the beginning of
    // .docx. The next save writes all three.
    EXPECT_EQ(checkedTypes, (QStringList{".doc", ".docx", ".pdf"}));

    page.lbSpreadsheetFormat->setCurrentRow(3);
    page.SaveGoogleSetttings();
    EXPECT_EQ(stored("GoogleDocsSpreadsheetFormat"), QStringLiteral(".ods"));
    EXPECT_EQ(stored("GoogleDocsDocumentFormat"), QStringLiteral(".odt"));
    EXPECT_EQ(stored("GoogleDocsPresentationFormat"), QStringLiteral(".pdf"));  // no selection: the first
    EXPECT_EQ(stored("GoogleDocsConvertableTypes"), QStringLiteral(".doc,.docx,.pdf"));
    // The settings in use follow the save at once, without a reload by the test.
    EXPECT_EQ(GoogleDocsSettings().Formats.Spreadsheet, QStringLiteral(".ods"));

    for (int i = 0; i < page.clbConvertTypes->count(); ++i) page.clbConvertTypes->item(i)->setCheckState(Qt::Unchecked);
    page.SaveGoogleSetttings();
    // With no type checked the word "none" is stored. An empty value would look the same as a
    // setting that was not written.
    EXPECT_EQ(stored("GoogleDocsConvertableTypes"), QStringLiteral("none"));
    EXPECT_EQ(GoogleDocsSettings().ConvertableTypes, QStringLiteral("none"));
}

}  // namespace
