// Printing the synchronization preview's list. Three layers:
//  - the print command lays the tree out as fixed-width text lines (column widths from the columns
//    on screen, arrows as ASCII) and writes them to the print-out channel;
//  - the channel (TPrintOutChannel) keeps the current line, column and page, indents every line by
//    four blanks, breaks pages after 65 lines and turns format requests (underline, bold,
//    characters per inch) into the RTF control codes of its printer definition;
//  - the page builder (TFMigPrint) collects each page as one RTF document; the finished pages are
//    shown in a modal print preview, from which they are printed or saved as PDF. Each page is one
//    QTextDocument drawn on one printer page.
//
// GUI thread only. Failure contract: the print command reports every failure of its layout (a
// column wider than 255 characters, a list of no width) through HandleException and shows
// nothing; the page builder shows its own failures and carries on; PrintReportToPdf answers false
// and leaves no partial file behind.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QPagedPaintDevice;
class QTextDocument;
class TFSyncStatus;

// The control codes of a printer definition (index 0 .. 20) and its five numbers.
struct TPrinterDefinition {
    std::array<QString, 21> Codes;
    int PageLength = 66;
    int TopLines = 0;
    int TopLinesAfterBreak = 0;
    int LineIndent = 4;
    int Spare = 2;
};

// The definition the preview prints with: RTF codes at 96 pixels per inch, named "RTF File".
TPrinterDefinition RtfPrinterDefinition();

// Code indexes of the definition.
enum TPrinterCode : int {
    pcInit1 = 0, pcInit2 = 1, pcUnderlineOn = 2, pcUnderlineOff = 3, pc10Cpi = 4, pc12Cpi = 5, pc15Cpi = 6,
    pcBoldOn = 10, pcBoldOff = 11, pc6Cpi = 13, pcLarge = 17, pcName = 20
};

// Collects the pages of a print-out as RTF documents.
class TFMigPrint {
public:
    TFMigPrint();

    // The codes in use (rescaled by Clear for the screen's resolution).
    TPrinterDefinition Definition;
    // The RTF of the page being built.
    QString PageBuf;
    // Pages made so far (the finished ones and the one being built).
    int PageNum = 0;
    bool CurrentPageEmpty = true;
    bool UseOEMCharSet = false;
    int LeftMargin = 24;
    int TopMargin = 33;
    // The paragraph line spacing in twips (negative: exactly that much).
    int LineSpacing = -230;
    // The report: the RTF of each finished page.
    QStringList Pages;

    // Shows the finished report (Modal: wait until it is closed). Unset: the print preview dialog.
    std::function<void(const QStringList& Pages, bool Modal)> ShowReport;
    // Prints the finished report Copies times. Unset: the default printer.
    std::function<void(const QStringList& Pages, int Copies)> PrintReport;

    // Empties the report; at another resolution than 96 pixels per inch the font sizes and the line
    // spacing are recomputed for it.
    void Clear(int PixelsPerInch);
    void StartNewPage();
    // Adds a piece of text the channel passes on: braces and "#" escaped, characters above 127 as
    // "\u" escapes, line ends as paragraph ends.
    void WriteAString(const QString& S);
    void FinishPage(bool ShowNow);
    void FinishReport(bool PrintImmediately, int Copies, bool Modeless);

    bool HasCurrentPage() const { return hasView_; }

private:
    bool hasView_ = false;
};

// The program's page builder, made on first use and kept.
TFMigPrint& MigPrint();

// The print-out channel: text written to it goes character by character to the page builder.
class TPrintOutChannel {
public:
    explicit TPrintOutChannel(TFMigPrint& Builder) : builder_(Builder) {}

    // Closes and opens the channel: copies the builder's codes and switches control codes on.
    void Open();
    // Writes text: a line feed ends the line, a form feed breaks the page, a carriage return goes
    // back to column 1.
    void Write(const QString& Text);
    void WriteLn(const QString& Text = QString());
    void PrintUnderlineOn();
    void PrintUnderlineOff();
    void PrintBoldOn();
    void PrintBoldOff();
    // 6, 10, 12 or 15 characters per inch.
    void PrintPitch(int Cpi);
    void PrintNewLine();
    void PrintNewPage();
    // Back to the first line, column and page at 10 characters per inch, no margin.
    void Reset();
    // The definition's initialisation codes, written when a print-out starts.
    void WriteInitCodes();

    int Line = 1;
    int Column = 1;
    int Page = 1;
    int Cpi = 10;
    int LeftMargin = 0;
    bool ControlCodes = false;
    bool ExpandTabs = false;
    bool Ending = false;
    bool Breaking = false;

private:
    void pass(const QString& Piece);
    void code(int Index);
    void indent();
    int codeOfPitch(int Cpi) const;

    TFMigPrint& builder_;
    TPrinterDefinition definition_;
};

// The program's channel, writing to MigPrint().
TPrintOutChannel& PrintOut();

// Opens the channel and starts the report's first page (PixelsPerInch: the screen's, 0 for the
// primary screen's).
void StartPrintOut(int PixelsPerInch = 0);
// Ends the last page and hands the report on (shown, or printed Copies times).
void EndPrintOut(bool PrintImmediately, int Copies, bool Modeless);

// What the print command reads of the preview's list.
struct TPreviewPrintSource {
    // The window's caption, printed first.
    QString Caption;
    // The tree's width and its seven columns' widths, in pixels.
    int TreeWidth = 0;
    std::array<int, 7> ColumnWidths{};
    std::array<QString, 7> Captions;
    // Calls Row with the seven cell texts of every row in tree order (read while Printing is set).
    std::function<void(const std::function<void(const QStringList& Cells)>& Row)> ForEachRow;
    // Sets and clears the window's Printing flag, which changes the folder rows' cells.
    std::function<void(bool)> SetPrinting;
};

// The column widths in characters at 15 characters per inch; raises ERangeError for a list of no
// width or a column wider than 255 characters.
std::array<int, 7> PrintColumnWidths(const TPreviewPrintSource& Source);
// The printed form of an action cell: arrow codes as ASCII arrows.
QString PrintedActionText(const QString& Cell);

// Lays the list out into the channel between StartPrintOut and EndPrintOut; raises what the layout
// raises (Printing is cleared either way, nothing is shown then).
void LayOutPreviewList(const TPreviewPrintSource& Source, int PixelsPerInch = 0);
// The preview's "Print..." command: the layout, ending in the modal print preview; failures go to
// HandleException.
void PrintPreviewList(const TPreviewPrintSource& Source);
// The same for the preview window itself: its tree, its caption and its Printing flag.
void PrintPreviewWindowList(TFSyncStatus& Window);

// One page's RTF as a document (the subset the page builder writes: bold, underline, font sizes,
// "\u" and "\'" escapes, paragraphs with their line spacing).
void LoadRtfPage(const QString& Rtf, QTextDocument& Document);
// Draws the pages, one per printer page (a QPrinter, or a QPdfWriter).
void DrawReportPages(const QStringList& Pages, QPagedPaintDevice& Device);
// Writes the pages as a PDF file (under a temporary name, renamed when complete); false when it
// could not be written.
bool PrintReportToPdf(const QStringList& Pages, const QString& FileName);
// The modal print preview of the pages, with printing and "Print to PDF".
void ShowReportPreview(const QStringList& Pages, bool Modal);
