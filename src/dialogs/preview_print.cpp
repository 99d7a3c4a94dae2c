// Printing the preview list: the layout into fixed-width lines, the print-out channel with its
// pages of 65 lines, the RTF pages, and drawing them on a printer or into a PDF file.
#include "dialogs/preview_print.h"

#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"

#include "foundation/basics.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"
#include "platform/safe_file_write.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFormat>
#include <QPagedPaintDevice>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A line holds this many characters at 15 characters per inch.
constexpr int kLineChars = 113;
// The file-name column counts as at most this many pixels.
constexpr int kNameColumnPixels = 190;

// Falls back to 96 without a screen or with a useless value, so the result is positive and can be
// divided by.
int screenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int ppi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    return ppi > 0 ? ppi : 96;
}

// The text with every backslash doubled (an RTF reader takes a single one for a control word).
QString doubledBackslashes(QString Text) { return Text.replace(u'\\', QStringLiteral("\\\\")); }

}  // namespace

// The channel's control codes as RTF control words. The blank at the end of each belongs to the
// word: without it, text that follows could be read as part of the word or its number. Font sizes
// are in half points, so \fs23 is 11.5 points. Codes not set here stay empty, and the channel
// passes over them.
TPrinterDefinition RtfPrinterDefinition() {
    TPrinterDefinition d;
    d.Codes[pcUnderlineOn] = QStringLiteral("\\ul ");
    d.Codes[pcUnderlineOff] = QStringLiteral("\\ulnone ");
    d.Codes[pc10Cpi] = QStringLiteral("\\fs23 ");
    d.Codes[pc12Cpi] = QStringLiteral("\\fs18 ");
    d.Codes[pc15Cpi] = QStringLiteral("\\fs15 ");
    d.Codes[pcBoldOn] = QStringLiteral("\\b ");
    d.Codes[pcBoldOff] = QStringLiteral("\\b0 ");
    d.Codes[pc6Cpi] = QStringLiteral("\\fs44 ");
    d.Codes[pcLarge] = QStringLiteral("\\fs40 ");
    d.Codes[pcName] = QStringLiteral("RTF File");
    // The channel breaks when its line number reaches this value, which leaves 65 lines on a page.
    d.PageLength = 66;
    d.TopLines = 0;
    d.TopLinesAfterBreak = 0;
    d.LineIndent = 4;
    d.Spare = 2;
    return d;
}

// ---- Page builder

TFMigPrint::TFMigPrint() : Definition(RtfPrinterDefinition()) {}

// One builder for the whole program: the channel from PrintOut writes into it, and DrawReportPages
// reads its margins.
TFMigPrint& MigPrint() {
    static TFMigPrint builder;
    return builder;
}

// Drops the pages made so far and sets the codes back before scaling them, so that repeated calls
// do not scale already scaled sizes.
void TFMigPrint::Clear(int PixelsPerInch) {
    PageBuf.clear();
    PageNum = 0;
    hasView_ = false;
    Pages.clear();
    CurrentPageEmpty = true;
    Definition = RtfPrinterDefinition();
    if (PixelsPerInch <= 0 || PixelsPerInch == 96) {
        LineSpacing = -230;
        return;
    }
    // Each size is the default one times 96, so that dividing by the screen's resolution gives the
    // scaled half points: 2208 / 96 = 23, and at 120 pixels per inch 2208 / 120 = 18. The line
    // spacing follows the same way, from -230 to -184.
    const struct {
        int Index;
        int Size;
    } sizes[] = {{pc10Cpi, 2208}, {pc12Cpi, 1728}, {pc15Cpi, 1440}, {pc6Cpi, 4224}, {pcLarge, 3840}};
    for (const auto& s : sizes)
        Definition.Codes[s.Index] = QStringLiteral("\\fs") + QString::number(s.Size / PixelsPerInch) + u' ';
    LineSpacing = -(230 * 96) / PixelsPerInch;
}

// Closes a page that is still open and begins the next one. A page is a complete RTF document of
// its own: the brace opened here is closed in FinishPage, and the header ends at 10 characters per
// inch.
void TFMigPrint::StartNewPage() {
    if (hasView_) FinishPage(false);
    ++PageNum;
    hasView_ = true;
    PageBuf = QStringLiteral(
                  "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Courier New;}"
                  "{\\f1\\fswiss\\fprq2\\fcharset0 Arial;}{\\f2\\froman\\fprq2\\fcharset0 Times New Roman;}}"
                  "{\\colortbl ;\\red0\\green0\\blue0;}\\viewkind4\\uc1\\pard\\sl") +
              QString::number(LineSpacing) + QStringLiteral("\\slmult0\\cf1\\lang1031\\f0") +
              Definition.Codes[pc10Cpi];
    CurrentPageEmpty = true;
}

// Escapes text for RTF and adds it to the open page, beginning one if needed. Backslashes go
// through untouched, because the channel's control words come this way too; text for print must
// therefore have its own backslashes doubled before.
void TFMigPrint::WriteAString(const QString& S) {
    if (S == QStringLiteral("\r")) return;
    if (!hasView_) StartNewPage();
    QString text;
    text.reserve(S.size());
    for (QChar c : S) {
        const char16_t u = c.unicode();
        // Anything but blanks and line ends makes the page count as used, control words included.
        if (u != u'\t' && u != u'\n' && u != u'\f' && u != u'\r' && u != u' ') CurrentPageEmpty = false;
        if (u == 0) continue;
        if (u == 0x15) {
            text += QStringLiteral("\\'f5");
        } else if (u == u'{' || u == u'}' || u == u'#') {
            // LoadRtfPage takes a backslash before a character that is no letter as that character
            // itself, so these three come back unchanged.
            text += u'\\';
            text += c;
        } else if (u > 127) {
            // One fallback character follows each escape (\uc1).
            text += QStringLiteral("\\u") + QString::number(int(int16_t(u))) + u'?';
        } else {
            text += c;
        }
    }
    // Line ends close paragraphs; a lone carriage return only goes back to the line's start.
    qsizetype start = 0;
    // Both "\r\n" and "\n" become one \par, and the second character of the pair is skipped so
    // that it does not count twice. A lone "\r" is left out of the page.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        PageBuf += QStringView(text).mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            PageBuf += QStringLiteral("\\par ");
            ++i;
        } else if (c == u'\n') {
            PageBuf += QStringLiteral("\\par ");
        }
        start = i + 1;
    }
    PageBuf += QStringView(text).mid(start);
}

// Stores the open page. An empty one is dropped and its number given back, so the numbering has no
// gap. Without an open page the call stores nothing, so it can be repeated.
void TFMigPrint::FinishPage(bool /*ShowNow*/) {
    if (hasView_) {
        if (CurrentPageEmpty) {
            --PageNum;
        } else {
            PageBuf += u'}';
            Pages << PageBuf;
        }
    }
    PageBuf.clear();
    hasView_ = false;
}

// Closes the last page and hands the pages to print or preview; a report without pages ends
// quietly. A PrintReport or ShowReport that is set takes the place of the built-in way. Errors
// from either way become a warning and go no further.
void TFMigPrint::FinishReport(bool PrintImmediately, int Copies, bool Modeless) {
    FinishPage(false);
    if (Pages.isEmpty()) return;
    if (PrintImmediately) {
        try {
            if (PrintReport) {
                PrintReport(Pages, Copies);
            } else {
                QPrinter printer(QPrinter::HighResolution);
                printer.setCopyCount(Copies);
                DrawReportPages(Pages, printer);
            }
        } catch (const std::exception& E) {
            ESCWarning(QStringLiteral("Fehler in frReport1.PrepareReport 3") + QStringLiteral("\r\n") +
                           ExceptionMessage(E),
                       false);
        }
        return;
    }
    try {
        if (ShowReport)
            ShowReport(Pages, !Modeless);
        else
            ShowReportPreview(Pages, !Modeless);
    } catch (const std::exception& E) {
        ESCWarning(QStringLiteral("Fehler in frReport1.ShowReport") + QStringLiteral("\r\n") + ExceptionMessage(E),
                   false);
    }
}

// ---- Channel

TPrintOutChannel& PrintOut() {
    // Tied for good to the one builder, which is created here at the latest.
    static TPrintOutChannel channel(MigPrint());
    return channel;
}

// Works on a copy of the codes, so a later change in the builder reaches the channel with the next
// Open.
void TPrintOutChannel::Open() {
    definition_ = builder_.Definition;
    ControlCodes = true;
}

// Line, column and page count from 1. Ending must be cleared, or the next report's page breaks
// would close pages without opening new ones.
void TPrintOutChannel::Reset() {
    Line = 1;
    Column = 1;
    Page = 1;
    Cpi = 10;
    LeftMargin = 0;
    Ending = false;
    Breaking = false;
}

void TPrintOutChannel::WriteInitCodes() {
    code(pcInit1);
    code(pcInit2);
}

void TPrintOutChannel::pass(const QString& Piece) { builder_.WriteAString(Piece); }

void TPrintOutChannel::code(int Index) {
    // Codes take no room on the paper, so Column does not move.
    if (ControlCodes && !definition_.Codes[Index].isEmpty()) pass(definition_.Codes[Index]);
}

int TPrintOutChannel::codeOfPitch(int Pitch) const {
    switch (Pitch) {
        case 6: return pc6Cpi;
        case 12: return pc12Cpi;
        case 15: return pc15Cpi;
        default: return pc10Cpi;
    }
}

// Every line begins with the indent at 10 characters per inch, then the left margin at the
// selected density.
void TPrintOutChannel::indent() {
    // Does nothing once the column is past the indent, so it can be called before each character.
    // With a LineIndent of 4 and no margin, a line at column 1 gets four blanks and goes on at
    // column 5.
    const int indentEnd = definition_.LineIndent + LeftMargin;
    if (Column > indentEnd) return;
    // The blanks are written at 10 characters per inch whatever the density, so lines of different
    // densities start at the same place.
    if (Cpi != 10) code(pc10Cpi);
    if (Column <= definition_.LineIndent) pass(QString(definition_.LineIndent + 1 - Column, u' '));
    if (Cpi != 10) code(codeOfPitch(Cpi));
    if (LeftMargin > 0) pass(QString(LeftMargin, u' '));
    Column = indentEnd + 1;
}

// Goes character by character to keep Line and Column right: a "\n" may end the page, and the
// first character of a line brings the indent with it. After a "\r" the column is 1 again, so the
// next character is indented anew.
void TPrintOutChannel::Write(const QString& Text) {
    for (QChar c : Text) {
        if (c == u'\n') {
            PrintNewLine();
        } else if (c == u'\f') {
            PrintNewPage();
        } else if (c == u'\r') {
            pass(QStringLiteral("\r"));
            Column = 1;
        } else if (c == u'\t' && ExpandTabs) {
            Write(QStringLiteral("        "));
        } else {
            indent();
            pass(QString(c));
            // Each character counts, so a doubled backslash takes two columns here although one is
            // printed.
            ++Column;
        }
    }
}

void TPrintOutChannel::WriteLn(const QString& Text) {
    Write(Text);
    PrintNewLine();
}

// The indent is written first, so that the underline begins with the text and not with the blanks
// before it.
void TPrintOutChannel::PrintUnderlineOn() {
    indent();
    code(pcUnderlineOn);
}

void TPrintOutChannel::PrintUnderlineOff() {
    indent();
    code(pcUnderlineOff);
}

void TPrintOutChannel::PrintBoldOn() { code(pcBoldOn); }
void TPrintOutChannel::PrintBoldOff() { code(pcBoldOff); }

// An unsupported density is ignored. Cpi changes last, because indent() must still work with the
// density that is in force.
void TPrintOutChannel::PrintPitch(int Pitch) {
    if (Pitch != 6 && Pitch != 10 && Pitch != 12 && Pitch != 15) return;
    if (Pitch == 12 || Pitch == 15) indent();
    code(codeOfPitch(Pitch));
    Cpi = Pitch;
}

void TPrintOutChannel::PrintNewLine() {
    pass(QStringLiteral("\r\n"));
    Column = 1;
    ++Line;
    // Line starts at 1, so the 65th line end makes it 66 and opens a new page.
    if (Line >= definition_.PageLength) PrintNewPage();
}

// Closes the page and opens the next one, unless the report is ending. The new page starts at 10
// characters per inch while Cpi keeps the selected density; the first indent on the page writes
// the code for it again.
void TPrintOutChannel::PrintNewPage() {
    Breaking = true;
    builder_.FinishPage(false);
    if (!Ending) builder_.StartNewPage();
    Line = 1;
    Column = 1;
    ++Page;
    Breaking = false;
}

// The order matters: the builder is cleared, the channel takes its codes, a page is opened, and
// just then is anything written. Without a given resolution the screen's is used.
void StartPrintOut(int PixelsPerInch) {
    TFMigPrint& builder = MigPrint();
    TPrintOutChannel& channel = PrintOut();
    // The codes are rescaled before the channel takes its copy, so that every print-out, the
    // first included, uses the sizes of this screen.
    builder.Clear(PixelsPerInch > 0 ? PixelsPerInch : screenPixelsPerInch());
    channel.Open();
    builder.UseOEMCharSet = false;
    builder.StartNewPage();
    channel.Reset();
    channel.ExpandTabs = false;
    channel.WriteInitCodes();
    channel.PrintUnderlineOff();
    channel.PrintPitch(10);
}

// Closes the last page and shows or prints the report.
void EndPrintOut(bool PrintImmediately, int Copies, bool Modeless) {
    TPrintOutChannel& channel = PrintOut();
    // Set before the page break below, so that the last page is closed without opening an empty
    // one after it.
    channel.Ending = true;
    // Puts the channel back on every way out, so the next report does not start with Ending still
    // set.
    struct TResetChannel {
        TPrintOutChannel& C;
        ~TResetChannel() { C.Reset(); }
    } reset{channel};
    // Past the first line or past the indent, something has been written on this page.
    if (channel.Line > 1 || channel.Column > 4 + channel.LeftMargin) channel.PrintNewPage();
    try {
        MigPrint().FinishReport(PrintImmediately, Copies, Modeless);
    } catch (const std::exception& E) {
        ESCWarning(ExceptionMessage(E), false);
    }
}

// ---- Layout

std::array<int, 7> PrintColumnWidths(const TPreviewPrintSource& Source) {
    // Shares the characters of a line among the columns by their width in pixels, with the excess
    // of a wide name column taken off the total. For a tree of 800 pixels with a name column of
    // 300 the total is 690: the name gets 190 * 113 / 690 = 31 characters, a column of 100 pixels
    // gets 16.
    int total = Source.TreeWidth;
    if (Source.ColumnWidths[1] > kNameColumnPixels) total = Source.TreeWidth - Source.ColumnWidths[1] + kNameColumnPixels;
    // The total is the divisor below, so it must be positive.
    if (total <= 0)
        throw ERangeError(QStringLiteral("The list cannot be printed: its width is ") + QString::number(total) +
                          QStringLiteral(" pixels."));
    std::array<int, 7> widths{};
    for (int i = 0; i < 7; ++i) {
        widths[i] = i == 1 ? kNameColumnPixels * kLineChars / total : Source.ColumnWidths[i] * kLineChars / total;
        // The width is later passed to FitWidth as a uint8_t, where a larger value would wrap
        // around.
        if (widths[i] < 0 || widths[i] > 255)
            throw ERangeError(QStringLiteral("The list cannot be printed: column ") + QString::number(i + 1) +
                              QStringLiteral(" would be ") + QString::number(widths[i]) +
                              QStringLiteral(" characters wide (at most 255)."));
    }
    return widths;
}

QString PrintedActionText(const QString& Cell) {
    // Turns the arrow characters of the action column into plain text. The cell may hold the
    // character itself or its code in digits: "231" becomes "<----", and "236231" becomes
    // "<-copy->".
    QString text = Cell;
    // Arrow codes are shown as numbers of three digits each.
    auto codeAt = [&](qsizetype From) -> int {
        bool ok = false;
        // 0 means that these three characters are no usable code; the cell then stays as it is.
        const int v = text.mid(From, 3).toInt(&ok);
        return ok && v > 0 && v <= 0xFFFF ? v : 0;
    };
    if (text.size() == 3 && codeAt(0))
        text = QString(QChar(char16_t(codeAt(0))));
    else if (text.size() == 6 && codeAt(0) && codeAt(3))
        text = QString(QChar(char16_t(codeAt(0)))) + QChar(char16_t(codeAt(3)));
    if (text.size() == 1) {
        switch (text[0].unicode()) {
            case 231: return QStringLiteral("<----");
            case 232: return QStringLiteral("---->");
            case 235: return QStringLiteral("<-copy");
            case 236: return QStringLiteral("copy->");
            default: return text;
        }
    }
    const QString renamedRight = QString(QChar(236)) + QChar(231);
    const QString renamedLeft = QString(QChar(235)) + QChar(232);
    if (text == renamedRight || text == renamedLeft) return QStringLiteral("<-copy->");
    // Six digits that form none of the known pairs are printed as they were, not as two stray
    // characters.
    return Cell.size() == 6 && text.size() == 2 ? Cell : text;
}

namespace {

bool rightAligned(int Column) { return Column == 0 || Column == 3 || Column == 6; }

// A cell as the header prints it: right-aligned in the number columns, else padded or cut.
QString fitted(const QString& Text, int Column, int Width) {
    // Cut before it is padded, so an overlong text loses its end and does not push the next
    // columns aside.
    if (rightAligned(Column)) return PadLeftTo(TrimBlanks(Text.left(Width)), uint16_t(Width));
    return FitWidth(Text, uint8_t(Width));
}

}  // namespace

// Writes the caption, the underlined headings and then the rows into the channel, and leaves the
// last page open: EndPrintOut must follow, or the builder must be cleared as PrintPreviewList does
// after an error.
void LayOutPreviewList(const TPreviewPrintSource& Source, int PixelsPerInch) {
    TPrintOutChannel& out = PrintOut();
    StartPrintOut(PixelsPerInch);
    out.Write(doubledBackslashes(Source.Caption));
    out.PrintNewLine();
    out.PrintNewLine();
    // Set after the caption, which is therefore printed larger than the list.
    out.PrintPitch(15);
    // Takes the printing state back on every way out, also when the column widths or a row throw.
    struct TPrintingScope {
        const TPreviewPrintSource& S;
        explicit TPrintingScope(const TPreviewPrintSource& Src) : S(Src) {
            if (S.SetPrinting) S.SetPrinting(true);
        }
        ~TPrintingScope() {
            if (S.SetPrinting) S.SetPrinting(false);
        }
    } printing(Source);
    const std::array<int, 7> widths = PrintColumnWidths(Source);

    out.PrintUnderlineOn();
    for (int i = 0; i < 7; ++i) {
        if (i > 0) out.Write(QStringLiteral(" "));
        out.Write(fitted(TrimBlanks(Source.Captions[i]), i, widths[i]));
    }
    out.PrintUnderlineOff();
    out.PrintNewLine();

    if (Source.ForEachRow)
        Source.ForEachRow([&](const QStringList& Cells) {
            // A row with fewer than seven cells prints blanks for the missing ones.
            auto cell = [&](int i) { return i < Cells.size() ? TrimBlanks(Cells[i]) : QString(); };
            // Folders are recognised by the text of their third cell; they get an empty line
            // before them and are printed bold.
            const bool folder = cell(2) == QStringLiteral("<DIR>");
            if (folder) {
                out.PrintNewLine();
                out.PrintBoldOn();
            }
            bool boldOff = false;
            for (int i = 0; i < 7; ++i) {
                if (i > 0) out.Write(QStringLiteral(" "));
                QString text = cell(i);
                if (i == 4) text = PrintedActionText(text);
                if (folder && text.size() > widths[i]) {
                    // The folder's path runs to the end of the line, alone.
                    text = doubledBackslashes(text);
                    // Takes what is left of the line after the cells already written; the folder's
                    // remaining cells are not printed.
                    out.Write(text.left(std::max(0, kLineChars - out.Column)));
                    out.PrintBoldOff();
                    boldOff = true;
                    break;
                }
                out.Write(fitted(doubledBackslashes(text), i, widths[i]));
            }
            // The long path has already switched bold off before leaving the loop.
            if (folder && !boldOff) out.PrintBoldOff();
            out.PrintNewLine();
        });
}

// Opens the preview as a modal window. An error in the layout is reported here, after builder and
// channel have been put back, so the next report starts afresh.
void PrintPreviewList(const TPreviewPrintSource& Source) {
    try {
        LayOutPreviewList(Source);
        EndPrintOut(false, 1, false);
    } catch (const std::exception& E) {
        // The report made so far is dropped: nothing is shown or printed.
        MigPrint().Clear(96);
        PrintOut().Reset();
        HandleException(E, false, true, QStringLiteral("acPrintExecute"));
    }
}

// Collects what the layout needs from the window. The callbacks refer to the window and to local
// variables, which is enough because the report is laid out before this function returns.
void PrintPreviewWindowList(TFSyncStatus& Window) {
    QTreeView* tree = Window.Tree;
    QAbstractItemModel* model = tree ? tree->model() : nullptr;
    TPreviewPrintSource source;
    source.Caption = Window.windowTitle();
    if (tree) {
        source.TreeWidth = tree->width();
        for (int i = 0; i < 7; ++i) {
            // A hidden column counts as 0 pixels and so gets no characters.
            source.ColumnWidths[i] = tree->isColumnHidden(i) ? 0 : tree->columnWidth(i);
            if (model) source.Captions[i] = model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        }
    }
    source.SetPrinting = [&Window](bool On) {
        Window.Printing = On;
        if (Window.Model) Window.Model->Printing = On;
    };
    // Walks the tree depth first, a row before its children, and reads seven cells from each row.
    source.ForEachRow = [model](const std::function<void(const QStringList&)>& Row) {
        if (!model) return;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& Parent) {
            const int rows = model->rowCount(Parent);
            for (int r = 0; r < rows; ++r) {
                QStringList cells;
                for (int c = 0; c < 7; ++c) cells << model->index(r, c, Parent).data(Qt::DisplayRole).toString();
                Row(cells);
                const QModelIndex item = model->index(r, 0, Parent);
                // Only the rows the tree holds: nothing is fetched for printing.
                if (model->hasChildren(item)) walk(item);
            }
        };
        walk(QModelIndex());
    };
    PrintPreviewList(source);
}

// ---- Reading a page back

namespace {

// The character format of one RTF group. An opening brace copies the state and the closing one
// returns to the copy before; 24 half points are 12 points.
struct TRtfState {
    bool Bold = false;
    bool Underline = false;
    int HalfPoints = 24;
};

QTextCharFormat charFormatOf(const TRtfState& S) {
    QTextCharFormat f;
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    // The size in the page is in half points; the lower bound keeps it positive.
    font.setPointSizeF(std::max(1, S.HalfPoints) / 2.0);
    font.setBold(S.Bold);
    font.setUnderline(S.Underline);
    f.setFont(font);
    return f;
}

}  // namespace

// Reads back the part of RTF that the page builder writes; other control words are passed over.
// Text gathers in run and goes into the document with the current format, so flush must come
// before each change of format, paragraph or group.
void LoadRtfPage(const QString& Rtf, QTextDocument& Document) {
    Document.clear();
    QTextCursor cursor(&Document);
    QTextBlockFormat block;
    std::vector<TRtfState> stack{TRtfState{}};
    // Groups below this depth are skipped (font and colour tables).
    int skipDepth = -1;
    int depth = 0;
    int skipChars = 0;
    QString run;
    const auto flush = [&] {
        if (run.isEmpty()) return;
        cursor.insertText(run, charFormatOf(stack.back()));
        run.clear();
    };
    const auto addChar = [&](QChar C) {
        if (skipDepth >= 0) return;
        if (skipChars > 0) {
            --skipChars;
            return;
        }
        run += C;
    };
    bool firstBlock = true;
    const qsizetype n = Rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Rtf[i];
        if (c == u'{') {
            ++depth;
            stack.push_back(stack.back());
            continue;
        }
        if (c == u'}') {
            flush();
            // A skipped table ends with its own group, not with a group inside it: \fonttbl at
            // depth 2 sets 2, the brace that closes a font at depth 3 leaves it, and the one at
            // depth 2 ends the skipping.
            if (skipDepth >= 0 && depth <= skipDepth) skipDepth = -1;
            if (stack.size() > 1) stack.pop_back();
            --depth;
            continue;
        }
        // Line breaks in the source mean nothing in RTF; a paragraph ends with \par.
        if (c == u'\r' || c == u'\n') continue;
        if (c != u'\\') {
            addChar(c);
            continue;
        }
        if (i + 1 >= n) break;
        const QChar next = Rtf[i + 1];
        if (!next.isLetter()) {
            ++i;
            if (next == u'\'') {
                bool ok = false;
                const int byte = Rtf.mid(i + 1, 2).toInt(&ok, 16);
                i += 2;
                if (ok) addChar(QChar(char16_t(byte)));
            } else if (next == u'*') {
                // Marks a group that a reader may ignore, so its text is skipped to the end of the
                // group.
                if (skipDepth < 0) skipDepth = depth;
            } else {
                addChar(next);
            }
            continue;
        }
        // A control word, its number and the blank that ends it.
        qsizetype j = i + 1;
        while (j < n && Rtf[j].isLetter() && Rtf[j].unicode() < 128) ++j;
        const QString word = Rtf.mid(i + 1, j - i - 1);
        qsizetype k = j;
        if (k < n && Rtf[k] == u'-') ++k;
        while (k < n && Rtf[k].isDigit()) ++k;
        bool hasNumber = false;
        const int number = k > j ? Rtf.mid(j, k - j).toInt(&hasNumber) : 0;
        // One blank belongs to the control word; further ones are text and must be kept, since the
        // layout depends on them.
        if (k < n && Rtf[k] == u' ') ++k;
        // The loop adds one, so reading goes on right after the word. For "\sl-230\slmult0" the
        // word is "sl", the number -230, and the next character is the backslash.
        i = k - 1;
        if (word == QLatin1String("fonttbl") || word == QLatin1String("colortbl")) {
            if (skipDepth < 0) skipDepth = depth;
            continue;
        }
        if (skipDepth >= 0) continue;
        if (word == QLatin1String("par")) {
            flush();
            skipChars = 0;
            // A new document already has one block, which insertBlock does not format, so the
            // first one gets its line height here.
            if (firstBlock) {
                cursor.setBlockFormat(block);
                firstBlock = false;
            }
            cursor.insertBlock(block);
        } else if (word == QLatin1String("u") && hasNumber) {
            // Undoes the signed number that the builder writes: U+F0E7 is stored as -3865, and
            // -3865 + 65536 = 61671 is the character again.
            addChar(QChar(char16_t(number < 0 ? number + 65536 : number)));
            skipChars = 1;
        } else if (word == QLatin1String("b") || word == QLatin1String("ul") || word == QLatin1String("ulnone") ||
                   word == QLatin1String("fs")) {
            flush();
            TRtfState& s = stack.back();
            // A word without a number switches on, and 0 switches off: \b and \b0.
            if (word == QLatin1String("b")) s.Bold = !hasNumber || number != 0;
            if (word == QLatin1String("ul")) s.Underline = !hasNumber || number != 0;
            if (word == QLatin1String("ulnone")) s.Underline = false;
            if (word == QLatin1String("fs") && hasNumber && number > 0) s.HalfPoints = number;
        } else if (word == QLatin1String("sl") && hasNumber && number != 0) {
            // Twips; negative: exactly that much. The layout takes fixed heights in pixels at 96
            // per inch and scales them to its paint device itself.
            block.setLineHeight(std::abs(number) / 20.0 * 96.0 / 72.0, QTextBlockFormat::FixedHeight);
            if (firstBlock) cursor.setBlockFormat(block);
        }
    }
    flush();
}

// Draws each page as a document of its own on one sheet of the device. Throws if the device cannot
// be painted on, so callers must be ready for that.
void DrawReportPages(const QStringList& Pages, QPagedPaintDevice& Device) {
    QPainter painter;
    if (!painter.begin(&Device)) throw Exception(QStringLiteral("The printer could not be started."));
    // Turns pixels at 96 per inch into the device's own units.
    const qreal scale = Device.logicalDpiX() / 96.0;
    const QRectF page(0, 0, Device.width(), Device.height());
    for (int i = 0; i < Pages.size(); ++i) {
        if (i > 0) Device.newPage();
        QTextDocument document;
        // Set before the page is loaded, so that fonts and line heights are laid out for this
        // device and not for the screen.
        document.documentLayout()->setPaintDevice(&Device);
        QTextOption option = document.defaultTextOption();
        // The lines were already fitted to a width in characters; wrapping would add lines and
        // upset the page breaks.
        option.setWrapMode(QTextOption::NoWrap);
        document.setDefaultTextOption(option);
        document.setDocumentMargin(0);
        LoadRtfPage(Pages[i], document);
        // The page's text sits at the builder's margins (pixels at 96 per inch).
        const QPointF origin(MigPrint().LeftMargin * scale, MigPrint().TopMargin * scale);
        document.setPageSize(QSizeF(page.width() - origin.x(), page.height() - origin.y()));
        // Saved and restored for each page, or the margins would add up from page to page.
        painter.save();
        painter.translate(origin);
        document.drawContents(&painter, QRectF(QPointF(0, 0), document.pageSize()));
        painter.restore();
    }
    painter.end();
}

// Draws into memory first and writes the file afterwards, so a report that cannot be drawn does
// not touch the target. False covers missing input, a drawing error and a write error alike.
bool PrintReportToPdf(const QStringList& Pages, const QString& FileName) {
    if (Pages.isEmpty() || FileName.isEmpty()) return false;
    QByteArray pdf;
    {
        // The writer and its buffer end with this block, so the PDF is complete before its bytes
        // are written to the file.
        QBuffer buffer(&pdf);
        if (!buffer.open(QIODevice::WriteOnly)) return false;
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        try {
            DrawReportPages(Pages, writer);
        } catch (const std::exception&) {
            return false;
        }
    }
    TSafeWriteOptions options;
    options.NewFileMode = 0666;
    options.TempSuffix = QStringLiteral(".pdf");
    TSafeFileWriter file;
    // The steps run in this order and stop at the first one that fails; Cancel then drops the
    // attempt.
    if (file.Begin(FileName, options) != 0 || file.Write(pdf) != 0 || file.Replace() != 0) {
        file.Cancel();
        return false;
    }
    return true;
}

// Shows the pages in a preview window that deletes itself on closing. When not modal, the call
// returns while the window is still open, so the handlers hold their own copies of the pages and a
// share in the printer.
void ShowReportPreview(const QStringList& Pages, bool Modal) {
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setFullPage(true);
    auto* dialog = new QPrintPreviewDialog(printer.get(), QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Print Preview"));
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog,
                     [Pages](QPrinter* P) {
                         // Nothing may leave a slot: a printer that cannot be drawn on is reported.
                         try {
                             DrawReportPages(Pages, *P);
                         } catch (const std::exception& E) {
                             ESCWarning(ExceptionMessage(E), false);
                         }
                     });
    // Keeps the printer as long as the dialog.
    QObject::connect(dialog, &QObject::destroyed, [printer] {});
    // The extra button goes into the dialog's own tool bar; without one the preview still opens,
    // just without PDF output.
    if (QToolBar* bar = dialog->findChild<QToolBar*>()) {
        QAction* pdf = bar->addAction(QStringLiteral("Print to PDF"));
        pdf->setObjectName(QStringLiteral("acPrintToPDF"));
        QObject::connect(pdf, &QAction::triggered, dialog, [dialog, Pages] {
            const QString name = QFileDialog::getSaveFileName(dialog, QStringLiteral("Print to PDF"), QString(),
                                                              QStringLiteral("PDF files (*.pdf)"));
            if (name.isEmpty()) return;
            if (!PrintReportToPdf(Pages, name))
                ESCWarning(QStringLiteral("Cannot write to file ") + name, false);
        });
    }
    if (Modal)
        dialog->exec();
    else
        dialog->show();
}
