// The readers of the Google Docs service's answers, on texts written for the test, and the export
// formats read from the settings once per process.
#include "backends/google/google_backend.h"
#include "backends/google/google_feed.h"
#include "foundation/settings_store.h"
#include "test_settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Four entries, each there for a rule: a native spreadsheet with two parents and both kinds of
// edit link, one whose title already has the extension, a file with an unreadable size, and a
// folder with nothing but its kind and title.
const QByteArray kFeed =
    "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
    "xmlns:gd='http://schemas.google.com/g/2005'>"
    "<link rel='next' href='https://h/feeds/default/private/full?start=2&amp;q=%41'/>"
    "<entry><updated>2012-03-04T05:06:07.000Z</updated>"
    "<category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/docs/2007#spreadsheet'/>"
    "<title>Budget</title><content src='https://h/feeds/download/spreadsheets/Export?key=1'/>"
    "<link rel='http://schemas.google.com/docs/2007#parent' href='https://h/f/folder%3A2'/>"
    "<link rel='http://schemas.google.com/docs/2007#parent' href='https://h/f/folder%3A3'/>"
    "<link rel='self' href='https://h/f/spreadsheet%3A1'/>"
    "<link rel='edit-media' href='https://h/media/1'/>"
    "<link rel='http://schemas.google.com/g/2005#resumable-edit-media' href='https://h/upload/1'/>"
    "<gd:resourceId>spreadsheet:1</gd:resourceId><gd:quotaBytesUsed>0</gd:quotaBytesUsed></entry>"
    "<entry><category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/docs/2007#spreadsheet'/>"
    "<title>Plan.XLS</title><gd:quotaBytesUsed>12</gd:quotaBytesUsed></entry>"
    "<entry><category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/docs/2007#file'/>"
    "<title>notes.txt</title><link rel='edit-media' href='https://h/media/4'/>"
    "<gd:quotaBytesUsed>not a number</gd:quotaBytesUsed></entry>"
    "<entry><category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/docs/2007#folder'/>"
    "<title>A</title></entry></feed>";

TEST(GoogleFeed, ReadsEntriesKindsLinksAndTheNextPage) {
    const TGoogleFeedPage page = ParseGoogleFeed(kFeed, TGoogleDocsFormats());
    // The XML reader turns &amp; into & and the parser then decodes %41 to A. The links of an
    // entry, checked below, keep their %3A.
    EXPECT_EQ(page.NextLink, QByteArray("https://h/feeds/default/private/full?start=2&q=A"));
    ASSERT_EQ(page.Entries.size(), 4u);
    const TGoogleFeedEntry& budget = page.Entries[0];
    // The title lacks the export extension, so .xls is added.
    EXPECT_EQ(budget.Name, QStringLiteral("Budget.xls"));
    // A native document reported with 0 bytes gets -1, not an empty size.
    EXPECT_EQ(budget.Size, -1);
    // The feed has .000Z and this text plain Z; both must give the same time.
    EXPECT_EQ(budget.Updated, GoogleUpdatedTime(QStringLiteral("2012-03-04T05:06:07Z")));
    // Without this, two failed conversions that both gave 0 would pass as equal.
    EXPECT_NE(budget.Updated, 0);
    EXPECT_EQ(budget.ParentLinks, (QList<QByteArray>{"https://h/f/folder%3A2", "https://h/f/folder%3A3"}));
    EXPECT_EQ(budget.SelfLink, QByteArray("https://h/f/spreadsheet%3A1"));
    // The resumable link wins over edit-media, whatever their order.
    EXPECT_EQ(budget.EditLink, QByteArray("https://h/upload/1"));
    EXPECT_EQ(budget.ResourceId, QByteArray("spreadsheet:1"));
    // The extension is recognised whatever its case, so Plan.XLS does not become Plan.XLS.xls.
    EXPECT_EQ(page.Entries[1].Name, QStringLiteral("Plan.XLS"));
    EXPECT_EQ(page.Entries[1].Size, 12);
    EXPECT_EQ(page.Entries[2].Name, QStringLiteral("notes.txt"));
    // A size that is not a number is treated as unknown and does not make the parser fail.
    EXPECT_EQ(page.Entries[2].Size, -1);
    EXPECT_EQ(page.Entries[2].EditLink, QByteArray("https://h/media/4"));
    EXPECT_TRUE(page.Entries[3].Folder);
    EXPECT_FALSE(page.Entries[2].Folder);
}

TEST(GoogleFeed, LoginAndErrorReplies) {
    // Lines end in CR LF, and the CR must not stay in the values. A line is split at its first
    // equals sign, so the captcha address keeps the one in x=1.
    const TGoogleLoginReply login = ParseGoogleLoginReply("SID=1\r\nAuth=tok\r\nCaptchaToken=c\r\nCaptchaUrl=u?x=1\r\n");
    EXPECT_EQ(login.Auth, QByteArray("tok"));
    EXPECT_EQ(login.CaptchaToken, QByteArray("c"));
    EXPECT_EQ(login.CaptchaUrl, QByteArray("u?x=1"));
    // internalReason wins over code, and code is used when it stands alone. The rate limit text is
    // replaced by a more useful explanation, and a body with neither element gives an empty text.
    const std::pair<const char*, const char*> errors[] = {
        {"<e><code>C</code><internalReason>Why</internalReason></e>", "Why"},
        {"<internalReason>Rate limit exceeded</internalReason>",
         "document rejected - your Google account may only allow uploading converted documents"},
        {"<code>Only</code>", "Only"},
        {"nothing", ""},
    };
    for (const auto& [body, text] : errors) EXPECT_EQ(GoogleErrorFromXML(body), QByteArray(text)) << body;
}

// Writes one format, loads, writes another and loads again. The second load must change nothing,
// since the formats are read once until they are reset.
TEST(GoogleFeed, ExportFormatsComeFromTheSettingsOnce) {
    QTemporaryDir dir;
    auto ini = UseTestSettings(dir);
    // Formats loaded earlier in the process would otherwise make the first load below do nothing.
    ResetGoogleDocsFormats();
    WriteSetting(QStringLiteral("GoogleDocsSpreadsheetFormat"), QStringLiteral(".ods"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GoogleDocsConvertableTypes"), QStringLiteral(".ods"), QStringLiteral("Main"));
    LoadGoogleDocsFormats();
    WriteSetting(QStringLiteral("GoogleDocsSpreadsheetFormat"), QStringLiteral(".csv"), QStringLiteral("Main"));
    LoadGoogleDocsFormats();
    EXPECT_EQ(GoogleDocsSettings().Formats.Spreadsheet, QStringLiteral(".ods"));
    // Nothing was written for documents and presentations, so these are the defaults.
    EXPECT_EQ(GoogleDocsSettings().Formats.Document, QStringLiteral(".doc"));
    EXPECT_EQ(GoogleDocsSettings().Formats.Presentation, QStringLiteral(".ppt"));
    EXPECT_EQ(GoogleDocsSettings().ConvertableTypes, QStringLiteral(".ods"));
    // Forgets the .ods formats, so later tests in the process do not inherit them.
    ResetGoogleDocsFormats();
    DropTestSettings();
}

}  // namespace
