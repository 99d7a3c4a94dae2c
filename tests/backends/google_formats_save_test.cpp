// The Google Docs formats kept for the whole program: saving replaces what back-ends read and
// writes the four values, and readers on other threads get a whole record while it is replaced.
#include "backends/google/google_backend.h"
#include "foundation/settings_store.h"
#include "test_settings.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Checks the process-wide formats record through its save, read and reset calls. One test saves
// four values, compares the record and the stored settings with them, then resets so that the next
// read goes back to the store. The other has eight threads copying the record while the main
// thread swaps it between two values. settingsOf puts one string in all four fields, so a copy
// mixed from two saves shows as fields that differ. Both tests reset at start and end, because the
// record outlives a single test.
TGoogleDocsSettings settingsOf(const char* Ext) {
    const QString e = QString::fromLatin1(Ext);
    TGoogleDocsSettings s;
    s.Formats.Spreadsheet = e;
    s.Formats.Document = e;
    s.Formats.Presentation = e;
    s.ConvertableTypes = e;
    return s;
}

TEST(GoogleFormatsSave, SavingWritesTheFourValuesAndAFreshProcessReadsThem) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ResetGoogleDocsFormats();
    TGoogleDocsSettings s;
    s.Formats.Spreadsheet = QStringLiteral(".csv");
    s.Formats.Document = QStringLiteral(".odt");
    s.Formats.Presentation = QStringLiteral(".pdf");
    s.ConvertableTypes = QStringLiteral("none");
    SaveGoogleDocsFormats(s);
    EXPECT_EQ(GoogleDocsSettings().Formats.Document, QStringLiteral(".odt"));
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsSpreadsheetFormat"), QStringLiteral("Main")), QStringLiteral(".csv"));
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsDocumentFormat"), QStringLiteral("Main")), QStringLiteral(".odt"));
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsPresentationFormat"), QStringLiteral("Main")),
              QStringLiteral(".pdf"));
    EXPECT_EQ(ReadSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral("Main")), QStringLiteral("none"));
    // A new process: the values come from the store, once.
    ResetGoogleDocsFormats();
    const TGoogleDocsSettings read = GoogleDocsSettings();
    EXPECT_EQ(read.Formats.Spreadsheet, QStringLiteral(".csv"));
    EXPECT_EQ(read.Formats.Presentation, QStringLiteral(".pdf"));
    EXPECT_EQ(read.ConvertableTypes, QStringLiteral("none"));
    // The store is changed behind the loaded record. The getter must still answer .odt, which
    // shows that it does not read the store again on each call.
    WriteSetting(QStringLiteral("GoogleDocsDocumentFormat"), QStringLiteral(".rtf"), QStringLiteral("Main"));
    EXPECT_EQ(GoogleDocsSettings().Formats.Document, QStringLiteral(".odt"));
    ResetGoogleDocsFormats();
    DropTestSettings();
}

TEST(GoogleFormatsSave, ReadersSeeOneWholeRecordWhileItIsReplaced) {
    QTemporaryDir dir;
    UseTestSettings(dir);
    ResetGoogleDocsFormats();
    const TGoogleDocsSettings a = settingsOf(".pdf"), b = settingsOf(".html");
    // Saved before the readers start, so .pdf and .html are the only values a reader may find.
    SaveGoogleDocsFormats(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // One call copies all four fields. A call for each field could span two saves and
                // count as torn although each record was whole.
                const TGoogleDocsSettings s = GoogleDocsSettings();
                const QString e = s.Formats.Spreadsheet;
                if ((e != u".pdf" && e != u".html") || s.Formats.Document != e || s.Formats.Presentation != e ||
                    s.ConvertableTypes != e)
                    ++torn;
            }
        });
    }
    for (int i = 0; i < 1000; ++i) SaveGoogleDocsFormats(i % 2 ? a : b);
    stop = true;
    // The readers use stop and torn by reference, so they must end before the count is read and
    // these locals go away.
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    ResetGoogleDocsFormats();
    DropTestSettings();
}

}  // namespace
