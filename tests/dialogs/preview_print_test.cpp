// Printing the preview list: the column widths, the RTF of each page (line count, arrows, escapes,
// folder rows), the pages as PDF, and a list too narrow to print reported without printing.
#include "dialogs/preview_print.h"

#include "dialogs_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>

#include <vector>

namespace {

// Checks how the preview list becomes printed pages, from made-up rows up to a real preview
// window. Most tests build a TPreviewPrintSource, print it, and read the RTF pages that the
// ShowReport hook of MigPrint() hands back instead of opening a preview. Later tests carry those
// pages further: into a QTextDocument, into a PDF read with outside tools, and into a preview
// dialog photographed on a virtual display. The hook and the print state are reached through
// MigPrint() and outlive a single test, so each user of the hook clears it when done.
class TReportingHost : public TScriptedQuestionHost {
public:
    void ShowExceptionReport(const std::exception& E, const QString& Where, bool) override {
        Reports << QString::fromUtf8(E.what()) + QStringLiteral(" @ ") + Where;
    }
    QStringList Reports;
};

class PreviewPrint : public ::testing::Test {
protected:
    // Each print-out replaces Shown rather than adding to it, so a test that prints twice sees the
    // pages of the last run; Shows tells whether the hook ran at all.
    PreviewPrint() {
        MigPrint().ShowReport = [this](const QStringList& Pages, bool Modal) {
            Shown = Pages;
            ShownModal = Modal;
            ++Shows;
        };
    }
    // The hook captures this fixture, so it must go before the fixture does; a later print-out
    // would otherwise write into a destroyed object.
    ~PreviewPrint() override { MigPrint().ShowReport = nullptr; }

    // A tree 900 pixels wide whose name column is 300 pixels, with these rows.
    TPreviewPrintSource source(std::vector<QStringList> Rows, int TreeWidth = 900, int NameWidth = 300) {
        TPreviewPrintSource s;
        s.Caption = QStringLiteral("Synchronization Preview: P");
        s.TreeWidth = TreeWidth;
        s.ColumnWidths = {60, NameWidth, 80, 120, 60, 120, 80};
        s.Captions = {QStringLiteral("Size"), QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Date"),
                      QStringLiteral("Action"), QStringLiteral("Date"), QStringLiteral("Size")};
        // Rows is captured by copy because the function is called after source() has returned. The
        // Printing flag is read through the fixture, so a source must not outlive the test that
        // made it.
        s.ForEachRow = [this, Rows](const std::function<void(const QStringList&)>& Row) {
            for (const QStringList& r : Rows) {
                EXPECT_TRUE(Printing) << "cells are read while printing";
                Row(r);
            }
        };
        // The printing code switches this on before it walks the rows and off at the end; the row
        // callback above checks the first half, and tests check the second after printing.
        s.SetPrinting = [this](bool On) { Printing = On; };
        return s;
    }
    // Seven cells in the order of the captions, with type and the right side's date and size left
    // empty. The default action 232 prints as an arrow to the right.
    static QStringList fileRow(const QString& Name, const QString& Action = QStringLiteral("232")) {
        return {QStringLiteral("1,024"), Name, QString(), QStringLiteral("2026-01-02 10:00"), Action,
                QString(), QString()};
    }

    TScopedTestScreen screen;
    TReportingHost host;
    QStringList Shown;
    bool ShownModal = false;
    int Shows = 0;
    bool Printing = false;
};

// The opening of each page: a page is an RTF document of its own, so counting this text in a page
// also shows whether two pages ran together.
const QString kRtfStart = QStringLiteral(
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Courier New;}");

TEST_F(PreviewPrint, ColumnWidthsFollowTheColumnsOnScreen) {
    // Widths are shares of 113 characters, rounded down: the name column gets 190 * 113 / 790 =
    // 27, the size column 60 * 113 / 790 = 8 and the date column 120 * 113 / 790 = 17.
    const std::array<int, 7> w = PrintColumnWidths(source({}));
    // The name column counts as 190 of a total of 900 - 300 + 190 = 790 pixels.
    EXPECT_EQ(w[1], 27);
    EXPECT_EQ(w[0], 60 * 113 / 790);
    EXPECT_EQ(w[3], 120 * 113 / 790);
    // A narrow name column keeps the whole width as the total.
    EXPECT_EQ(PrintColumnWidths(source({}, 900, 150))[1], 21470 / 900);
    // With a narrow name column the name's share is 21470 / width. At 83 pixels that is 258 and at
    // 84 it is 255, so the refusal starts exactly where the result passes 255. Zero and negative
    // widths must give the same exception, not a division error or a negative width.
    for (int narrow : {83, 60, 0, -5}) {
        SCOPED_TRACE(narrow);
        EXPECT_THROW(PrintColumnWidths(source({}, narrow, 50)), ERangeError);
    }
    EXPECT_NO_THROW(PrintColumnWidths(source({}, 84, 50)));
}

TEST_F(PreviewPrint, FontSizesFollowTheScreenResolution) {
    // Sizes and line spacing shrink by 96 / 120: 23 becomes 18 (18.4 cut off) and -230 becomes
    // -184.
    StartPrintOut(120);
    EXPECT_EQ(MigPrint().Definition.Codes[pc10Cpi], QStringLiteral("\\fs18 "));
    EXPECT_EQ(MigPrint().Definition.Codes[pc15Cpi], QStringLiteral("\\fs12 "));
    EXPECT_EQ(MigPrint().Definition.Codes[pc6Cpi], QStringLiteral("\\fs35 "));
    EXPECT_EQ(MigPrint().LineSpacing, -184);
    // The page opens in the 10-pitch size, so the change of pitch shows as a second size code,
    // \fs12, directly before the text.
    PrintOut().PrintPitch(15);
    PrintOut().WriteLn(QStringLiteral("x"));
    EndPrintOut(false, 1, false);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("\\sl-184\\slmult0\\cf1\\lang1031\\f0\\fs18 ")));
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("    \\ulnone \\fs18 \\fs12 x\\par ")));
    // At 96 pixels per inch the codes are the definition's own.
    StartPrintOut(96);
    EXPECT_EQ(MigPrint().Definition.Codes[pc10Cpi], QStringLiteral("\\fs23 "));
    EXPECT_EQ(MigPrint().LineSpacing, -230);
    EndPrintOut(false, 1, false);
}

TEST_F(PreviewPrint, ActionCodesPrintAsAsciiArrows) {
    // An action cell holds character codes, either as groups of three digits or as the characters
    // themselves. Codes for both directions together give one double arrow, in either order. Text
    // that is not such a group stays as it is, like 65 with two digits and 000, while 065 is read
    // as character 65, an A.
    const struct {
        QString Cell;
        const char* Printed;
    } cases[] = {
        {QStringLiteral("231"), "<----"},
        {QStringLiteral("232"), "---->"},
        {QStringLiteral("235"), "<-copy"},
        {QStringLiteral("236"), "copy->"},
        {QStringLiteral("236231"), "<-copy->"},
        {QStringLiteral("235232"), "<-copy->"},
        {QString(QChar(236)) + QChar(231), "<-copy->"},
        {QString(QChar(232)), "---->"},
        {QStringLiteral("DELETE"), "DELETE"},
        {QStringLiteral("000"), "000"},
        {QStringLiteral("65"), "65"},
        {QStringLiteral("065"), "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintedActionText(c.Cell), QLatin1String(c.Printed)) << c.Cell.toStdString();
}

TEST_F(PreviewPrint, PagesHoldSixtyFiveLinesEach) {
    // Caption, empty line and header: 127 rows make 130 printed lines.
    std::vector<QStringList> rows;
    for (int i = 0; i < 127; ++i) rows.push_back(fileRow(QStringLiteral("file%1.txt").arg(i)));
    PrintPreviewList(source(rows));
    EXPECT_TRUE(host.Reports.isEmpty()) << host.Reports.join(u'\n').toStdString();
    ASSERT_EQ(Shows, 1);
    EXPECT_TRUE(ShownModal);
    // 130 lines fill two pages of 65 exactly, so a new page may only begin when another line
    // arrives, not as soon as one is full.
    ASSERT_EQ(Shown.size(), 2) << "no empty third page";
    for (const QString& page : Shown) {
        EXPECT_TRUE(page.startsWith(kRtfStart));
        EXPECT_TRUE(page.endsWith(u'}'));
        EXPECT_EQ(page.count(QStringLiteral("\\par ")), 65);
    }
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("Synchronization Preview: P\\par \\par ")));
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("\\ul ")));
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("\\fs15 ")));
    EXPECT_TRUE(Shown[1].contains(QStringLiteral("file126.txt")));
    EXPECT_FALSE(Printing);
    // 128 rows give a third page of one line.
    rows.push_back(fileRow(QStringLiteral("last.txt")));
    // One more row makes 131 lines, and 131 - 2 * 65 leaves one for the third page.
    PrintPreviewList(source(rows));
    ASSERT_EQ(Shown.size(), 3);
    EXPECT_EQ(Shown[2].count(QStringLiteral("\\par ")), 1);
}

TEST_F(PreviewPrint, CellsAreEscapedForRtf) {
    PrintPreviewList(source({fileRow(QStringLiteral("a{b}#c")), fileRow(QStringLiteral("Сервер"), QStringLiteral("231")),
                             fileRow(QStringLiteral("x"), QStringLiteral("236231"))}));
    ASSERT_EQ(Shown.size(), 1);
    const QString& page = Shown[0];
    EXPECT_TRUE(page.contains(QStringLiteral("a\\{b\\}\\#c")));
    // Each letter outside ASCII becomes its decimal Unicode number, here 1057 for the first one,
    // followed by a question mark as the substitute for readers that cannot show it.
    EXPECT_TRUE(page.contains(QStringLiteral("\\u1057?\\u1077?\\u1088?\\u1074?\\u1077?\\u1088?")));
    EXPECT_TRUE(page.contains(QStringLiteral("<----")));
    EXPECT_TRUE(page.contains(QStringLiteral("<-copy->")));
    for (QChar c : page) EXPECT_LT(c.unicode(), 128) << "only ASCII in the RTF";
}

TEST_F(PreviewPrint, ALongFolderPathRunsToTheLineEndInBold) {
    // The path has 14 + 60 = 74 characters, far more than the 27 of the name column, so it cannot
    // print in its column.
    const QString path = QStringLiteral("Projects\\2026\\") + QString(60, u'x');
    PrintPreviewList(source({{QString(), path, QStringLiteral("<DIR>"), QString(), QString(), QString(),
                              QStringLiteral("SIZE123")},
                             fileRow(QStringLiteral("in.txt"))}));
    ASSERT_EQ(Shown.size(), 1);
    const QString& page = Shown[0];
    // The space belongs to the search text: it keeps the match from landing on \b0, which ends
    // bold.
    const qsizetype bold = page.indexOf(QStringLiteral("\\b "));
    ASSERT_GE(bold, 0);
    // An empty line comes first.
    EXPECT_TRUE(page.left(bold).endsWith(QStringLiteral("\\par \\par ")));
    // Only the start of the path is looked for, with its backslashes doubled by the escaping, so
    // the test holds wherever the line end cuts the path.
    const qsizetype cut = page.indexOf(QStringLiteral("Projects\\\\2026\\\\xxxx"), bold);
    ASSERT_GT(cut, bold);
    const qsizetype boldOff = page.indexOf(QStringLiteral("\\b0 "), cut);
    ASSERT_GT(boldOff, cut);
    // Bold ends before the line does, so it cannot run on into the file row below.
    EXPECT_TRUE(page.mid(boldOff).startsWith(QStringLiteral("\\b0 \\par ")));
    // A path that takes the rest of the line leaves no room for the cells after it, so type and
    // size are dropped.
    EXPECT_FALSE(page.contains(QStringLiteral("SIZE123")));
    EXPECT_FALSE(page.contains(QStringLiteral("<DIR>")));
    // A short folder path prints its columns in bold.
    PrintPreviewList(source({{QString(), QStringLiteral("src"), QStringLiteral("<DIR>"), QString(), QString(), QString(),
                              QStringLiteral("7")}}));
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("<DIR>")));
    EXPECT_LT(Shown[0].indexOf(QStringLiteral("\\b ")), Shown[0].indexOf(QStringLiteral("<DIR>")));
}

TEST_F(PreviewPrint, ANarrowListIsReportedAndNothingPrinted) {
    // At 60 pixels the name column would need 21470 / 60 = 357 characters, and at 0 there is no
    // total to divide by. Both fail while the widths are worked out.
    for (int width : {60, 0}) {
        SCOPED_TRACE(width);
        host.Reports.clear();
        Shows = 0;
        PrintPreviewList(source({fileRow(QStringLiteral("a.txt"))}, width, 40));
        ASSERT_EQ(host.Reports.size(), 1);
        EXPECT_TRUE(host.Reports[0].endsWith(QStringLiteral("@ acPrintExecute")));
        EXPECT_EQ(Shows, 0);
        // The failure must leave neither the printing flag set nor half-made pages behind, since
        // the next print-out uses the same state.
        EXPECT_FALSE(Printing);
        EXPECT_TRUE(MigPrint().Pages.isEmpty());
    }
    // The next print-out starts afresh.
    PrintPreviewList(source({fileRow(QStringLiteral("a.txt"))}));
    EXPECT_EQ(Shows, 1);
    ASSERT_EQ(Shown.size(), 1);
    // A page opening left over from the failed runs would show up here as a second one.
    EXPECT_EQ(Shown[0].count(kRtfStart), 1);
}

TEST_F(PreviewPrint, APageReadsBackAsItsLines) {
    PrintPreviewList(source({fileRow(QStringLiteral("a{b")), {QString(), QStringLiteral("dir"), QStringLiteral("<DIR>"),
                                                               QString(), QString(), QString(), QString()}}));
    ASSERT_EQ(Shown.size(), 1);
    QTextDocument doc;
    // Reading the RTF back gives one text block per printed line: caption, empty line, header,
    // file row, the empty line before a folder, folder row.
    LoadRtfPage(Shown[0], doc);
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines << b.text();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("    Synchronization Preview: P"));
    EXPECT_TRUE(lines[1].trimmed().isEmpty());
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Name")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("a{b")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("---->")));
    EXPECT_TRUE(lines[5].contains(QStringLiteral("dir")));
    // The folder row is bold, the file row is not; the header is underlined.
    auto formatAt = [&](int Line, const QString& Text) {
        QTextBlock b = doc.findBlockByNumber(Line);
        QTextCursor c(b);
        // A cursor reports the format of the character before it, so it is set one past the first
        // letter of the text.
        c.setPosition(b.position() + int(b.text().indexOf(Text)) + 1);
        return c.charFormat();
    };
    EXPECT_TRUE(formatAt(5, QStringLiteral("dir")).font().bold());
    EXPECT_FALSE(formatAt(3, QStringLiteral("a{b")).font().bold());
    EXPECT_TRUE(formatAt(2, QStringLiteral("Name")).font().underline());
}

// A program of poppler-utils, run on a file; its output.
QString popplerTool(const char* Tool, const QStringList& Args, bool& Ran) {
    // Ran separates a tool that gave no output from one that is absent, took over a minute or
    // ended with an error; those three return an empty text with Ran still false.
    Ran = false;
    const QString exe = QStandardPaths::findExecutable(QLatin1String(Tool));
    if (exe.isEmpty()) return {};
    QProcess p;
    p.start(exe, Args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    Ran = true;
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(PreviewPrint, ThePagesPrintToPdf) {
    std::vector<QStringList> rows;
    for (int i = 0; i < 127; ++i) rows.push_back(fileRow(QStringLiteral("file%1.txt").arg(i)));
    PrintPreviewList(source(rows));
    ASSERT_EQ(Shown.size(), 2);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("preview.pdf"));
    ASSERT_TRUE(PrintReportToPdf(Shown, pdf));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("preview.pdf")})
        << "no temporary file left";
    bool ran = false;
    const QString info = popplerTool("pdfinfo", {pdf}, ran);
    if (!ran) GTEST_SKIP() << "pdfinfo is not installed";
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
    // The last argument sends the text to standard output, which is what popplerTool returns.
    const QString text = popplerTool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, ran);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(text.contains(QStringLiteral("Synchronization Preview: P"))) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("file126.txt")));
    // A folder that cannot take the file leaves nothing behind and says so.
    EXPECT_FALSE(PrintReportToPdf(Shown, dir.filePath(QStringLiteral("missing/preview.pdf"))));
    // An empty list of pages counts as a failure even though the target path can be written.
    EXPECT_FALSE(PrintReportToPdf({}, pdf));
}

}  // namespace

#include "ui/xvfb_session.h"

namespace {

// What a person sees: the print preview of a two-page list, kept for a reviewer.
TEST(PersonView, PrintPreviewOfTheList) {
    // The test runs twice: the outer run starts a virtual display and calls this same test in a
    // child process, which takes this branch, draws the window and leaves its results as files.
    if (InPersonViewChild()) {
        TestApplication();
        QStringList pages;
        MigPrint().ShowReport = [&](const QStringList& Pages, bool) { pages = Pages; };
        TPreviewPrintSource s;
        s.Caption = QStringLiteral("Synchronization Preview: Documents");
        s.TreeWidth = 900;
        s.ColumnWidths = {60, 300, 80, 120, 60, 120, 80};
        s.Captions = {QStringLiteral("Size"), QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Date"),
                      QStringLiteral("Action"), QStringLiteral("Date"), QStringLiteral("Size")};
        s.ForEachRow = [](const std::function<void(const QStringList&)>& Row) {
            for (int i = 0; i < 127; ++i)
                Row({QStringLiteral("4,096"), QStringLiteral("report-%1.odt").arg(i), QString(),
                     QStringLiteral("2026-03-01 09:15"), QStringLiteral("232"), QString(), QString()});
        };
        PrintPreviewList(s);
        MigPrint().ShowReport = nullptr;
        ASSERT_EQ(pages.size(), 2);
        // Shown without being modal, so the call returns and the dialog can be found among the
        // top-level windows.
        ShowReportPreview(pages, false);
        QWidget* preview = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QPrintPreviewDialog")) preview = w;
        ASSERT_NE(preview, nullptr);
        preview->resize(900, 700);
        preview->move(10, 10);
        ShowAndSettle(*preview);
        Settle(800);
        EXPECT_TRUE(TakeScreenShot(QStringLiteral("print-preview.png")));
        // The window's place goes to the outer process as four numbers in a file, since the two
        // runs share no memory.
        QFile f(PersonViewFolder() + QStringLiteral("/print-preview.rect"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QRect r = preview->frameGeometry();
        QTextStream(&f) << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height();
        f.close();
        preview->close();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(), 0);
    const QImage shot = ReadScreenShot(QStringLiteral("print-preview.png"));
    ASSERT_FALSE(shot.isNull());
    QFile f(PersonViewFolder() + QStringLiteral("/print-preview.rect"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int rx = 0, ry = 0, rw = 0, rh = 0;
    QTextStream(&f) >> rx >> ry >> rw >> rh;
    // The check is limited to the dialog's own rectangle, so that differences between the window
    // and the background cannot satisfy it.
    EXPECT_TRUE(HoldsMoreThanOneColour(shot, QRect(rx, ry, rw, rh)));
}

}  // namespace

#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "filesystem/file_list_entry.h"

#include <QTreeView>

namespace {

// The preview window of a run, filled with a folder and a file, printed through its own tree.
class PreviewWindowPrint : public TRunWindowsTest {
protected:
    PreviewWindowPrint() {
        Profile.FileList = std::make_unique<TFileList>();
        Profile.LeftToRight = true;
        MigPrint().ShowReport = [this](const QStringList& Pages, bool) { Shown = Pages; };
    }
    ~PreviewWindowPrint() override {
        MigPrint().ShowReport = nullptr;
        // The window goes before the entries because its tree items point to them. The list holds
        // plain pointers, so the entries are deleted by hand.
        Profile.NotifyReleasePreviewWindow();
        for (TFileListEntry* e : *Profile.FileList) delete e;
        Profile.FileList->clear();
    }
    // Parent is the position of the parent folder in the list counted from one, with 0 for none.
    // Folder ends with a slash when not empty, so counting slashes gives the depth: "docs/" is 1.
    void addEntry(const QString& Folder, const QString& Name, bool IsFolder, int32_t Parent) {
        auto* e = new TFileListEntry;
        e->SetRelativeFolder(Folder);
        e->SetName(Name);
        e->Depth = int32_t(Folder.count(u'/'));
        e->SetIsFolder(IsFolder);
        e->SetRightIsFolder(IsFolder);
        e->SetLeftExists(true);
        e->SetRightExists(true);
        e->CopyMode = cmLeftToRight;
        e->SetActionFlags(afPreviewMark2);
        if (IsFolder) e->CreateFolderInfo();
        e->TreeNode = Parent;
        // Taken before the entry is appended, when the size of the list is the index the entry is
        // about to get.
        Profile.RowIdx.append(int32_t(Profile.FileList->size()));
        Profile.FileList->append(e);
        Profile.ShownEntryCount = int32_t(Profile.FileList->size());
    }

    QStringList Shown;
};

TEST_F(PreviewWindowPrint, TheWindowPrintsItsTreeWithFoldersAsPaths) {
    addEntry(QString(), QStringLiteral("docs"), true, 0);
    addEntry(QStringLiteral("docs/"), QStringLiteral("a{1}.txt"), false, 1);
    TProfileRunWindows& w = Profile.windows();
    Profile.NotifyCreateSyncPreviewWindow();
    TFSyncStatus& window = *w.FSyncStatus;
    // Rows are only sent between the begin and the end of a fill, and the folder goes first so
    // that its file finds it in the tree.
    ASSERT_TRUE(w.BeginPreviewFill(true, 2));
    for (int32_t r = 0; r < 2; ++r) Profile.NotifyAddShownFile(r, (*Profile.FileList)[r], true, true);
    w.EndPreviewFill(2, true);
    // The same 900 and 300 pixels as in the made-up sources, so the list is wide enough to print.
    window.Tree->resize(900, 400);
    window.Tree->setColumnWidth(1, 300);
    PrintPreviewWindowList(window);
    ASSERT_EQ(Shown.size(), 1);
    const QString& page = Shown[0];
    EXPECT_TRUE(page.contains(QStringLiteral("Synchronization Preview")));
    EXPECT_TRUE(page.contains(QStringLiteral("<DIR>"))) << "folder rows are printed as such";
    EXPECT_TRUE(page.contains(QStringLiteral("a\\{1\\}.txt")));
    EXPECT_TRUE(page.contains(QStringLiteral("---->")));
    EXPECT_LT(page.indexOf(QStringLiteral("\\b ")), page.indexOf(QStringLiteral("<DIR>")));
    EXPECT_FALSE(window.Printing);
    EXPECT_FALSE(window.Model->Printing);
}

}  // namespace
