/*
 * Builds two dialogs for external copying tools: one edits a tool definition, the other picks the
 * tool for a profile and fills in its variables. A definition is a single string of terminated
 * fields, stored under the tool's name in a settings section shared by both dialogs. The selection
 * dialog keeps the profile's choice, the variable values and the parallel limit in the storage of
 * ProfileSubDialogHost. Each rebuild of its list reads the stored names, selects the one the host
 * holds and then adapts the variable rows to that definition. Editing or deleting a tool therefore
 * changes the store or the host first and rebuilds the list afterwards.
 */
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/profile_settings_sizes.h"

#include "filesystem/display_texts.h"
#include "foundation/basics.h"
#include "foundation/code_page_text.h"
#include "foundation/exceptions.h"
#include "foundation/message_helpers.h"
#include "foundation/question_host.h"
#include "foundation/settings_store.h"
#include "run/external_tool_manager.h"
#include "ui/input_dialog.h"
#include "ui/text_dialog.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

// The section with one key per tool: the key is the tool name, the value is the text that
// DefinitionText builds.
const QString kToolsSection = QStringLiteral("ExternalCopyingTools");
// Follows each field of a stored definition, the last one too, so an empty field still takes up
// its place.
const QChar kFieldEnd = QChar(0x00DF);


// Default stands in only for text that is no whole number: " 12 " gives 12, while an empty box or
// "1M" gives Default. Zero and negative numbers come back as typed, so a caller that needs a range
// must clamp the result itself.
int64_t numberOf(const QLineEdit* Edit, int64_t Default) {
    bool ok = false;
    const int64_t v = Edit->text().trimmed().toLongLong(&ok);
    return ok ? v : Default;
}

// An empty memo has to give an empty list, because splitting an empty string yields one empty
// entry, which would be stored as a blank prompt, reply or variable. Blank lines inside the text
// are kept as entries, and a line end after the last line adds an empty one.
QStringList memoLines(const QPlainTextEdit* Memo) {
    const QString text = Memo->toPlainText();
    if (text.isEmpty()) return {};
    return text.split(u'\n');
}

QString yesNo(const QCheckBox* Box) { return Box->isChecked() ? QStringLiteral("Y") : QStringLiteral("N"); }

// The key names of the tool section in the order the store returns them; raises when the
// configuration lives in the registry.
QStringList storedToolNames() {
    // The read store is preferred and the write store is the fallback. With neither there is no
    // file to list from, and the exception goes up through UpdateTools to its caller.
    TZQIniPtr reader = ZQUseIniRead ? ZQUseIniRead : ZQUseIniWrite.load();
    if (!reader)
        throw Exception(QStringLiteral(
            "External Tools can only be configured when the profile storage location is a file, not the registry."));
    // The inner block limits the lock to the listing itself; it is released before the loop below
    // calls ReadSetting for single names.
    QStringList names;
    {
        std::lock_guard lock(SettingsIniMutex());
        reader->ReadSection(StrToAnsi(kToolsSection), names);
    }
    // A long definition goes on under its name with "_" appended (as often as needed), each part
    // but the last holding at least 2000 characters: those parts are no tools of their own.
    QStringList tools;
    // A name is dropped only if all three conditions hold: it ends with "_", the name without that
    // character exists, and the text stored there has at least 2000 characters. With 2000
    // characters under "copy", the key "copy_" is a continuation and is left out; with 150
    // characters under "copy", "copy_" is listed as a tool of its own. For a third part "copy__"
    // the length of "copy_" decides.
    for (const QString& name : names) {
        // A key that is just "_" leaves an empty previous name and so counts as a tool.
        const QString previous = name.endsWith(u'_') ? name.chopped(1) : QString();
        const bool continuation = !previous.isEmpty() && names.contains(previous) &&
                                  ReadSetting(previous, kToolsSection, false).size() >= 2000;
        if (!continuation) tools << name;
    }
    return tools;
}

}  // namespace

// ---- Configuration

TFExternalCopyingConfig::TFExternalCopyingConfig(QWidget* Parent) : QDialog(Parent) {
    // The texts given to the edits here are the starting values of a new tool. For an existing
    // tool LoadTool replaces them before the dialog is shown, so the constructor must create every
    // control that LoadTool fills.
    setObjectName(QStringLiteral("FExternalCopyingConfig"));
    setWindowTitle(QStringLiteral("External Copying Tool Configuration"));
    auto* outer = new QVBoxLayout(this);
    auto* head = new QGridLayout;
    lbToolName = NewLabel(this, QStringLiteral("lbToolName"), QStringLiteral("Tool Name:"));
    edToolName = NewEdit(this, QStringLiteral("edToolName"), {}, 8);
    edToolName->setMaximumWidth(100);
    lbCmdLineL2R = NewLabel(this, QStringLiteral("lbCmdLineL2R"), QStringLiteral("Command Line Left To Right:"));
    edCmdLineL2R = NewEdit(this, QStringLiteral("edCmdLineL2R"));
    lbCmdLineR2L = NewLabel(this, QStringLiteral("lbCmdLineR2L"), QStringLiteral("Command Line Right To Left:"));
    edCmdLineR2L = NewEdit(this, QStringLiteral("edCmdLineR2L"));
    edCmdLineL2R->setMinimumWidth(460);
    lbBlankMeansInternal =
        NewLabel(this, QStringLiteral("lbBlankMeansInternal"), QStringLiteral("(leave command line blank to use Internal Copying)"));
    head->addWidget(lbToolName, 0, 0);
    head->addWidget(edToolName, 0, 1, Qt::AlignLeft);
    head->addWidget(lbCmdLineL2R, 1, 0);
    head->addWidget(edCmdLineL2R, 1, 1);
    head->addWidget(lbCmdLineR2L, 2, 0);
    head->addWidget(edCmdLineR2L, 2, 1);
    head->addWidget(lbBlankMeansInternal, 3, 1);
    outer->addLayout(head);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Adds the page to the tab control as well as creating it, so the order of the four calls
    // below is the order of the tabs.
    auto sheet = [&](const QString& name, const QString& caption) {
        auto* w = new QWidget(PageControl1);
        w->setObjectName(name);
        PageControl1->addTab(w, caption);
        return w;
    };
    tsAdditionalSettings = sheet(QStringLiteral("tsAdditionalSettings"), QStringLiteral("Additional Settings"));
    tsUserData = sheet(QStringLiteral("tsUserData"), QStringLiteral("User Data"));
    tsMiscellaneous = sheet(QStringLiteral("tsMiscellaneous"), QStringLiteral("Miscellaneous"));
    tsInformation = sheet(QStringLiteral("tsInformation"), QStringLiteral("Information on variables"));
    outer->addWidget(PageControl1);

    {
        QWidget* p = tsAdditionalSettings;
        auto* g = new QGridLayout(p);
        lbPrompts = NewLabel(p, QStringLiteral("lbPrompts"), QStringLiteral("Prompts of the tool:"));
        memPrompts = new QPlainTextEdit(p);
        memPrompts->setObjectName(QStringLiteral("memPrompts"));
        lbReplies = NewLabel(p, QStringLiteral("lbReplies"), QStringLiteral("Replies to send:"));
        memReplies = new QPlainTextEdit(p);
        memReplies->setObjectName(QStringLiteral("memReplies"));
        memPrompts->setMaximumHeight(70);
        memReplies->setMaximumHeight(70);
        lbMinFileSize = NewLabel(p, QStringLiteral("lbMinFileSize"), QStringLiteral("Use only for files larger than:"));
        edMinFileSize = NewEdit(p, QStringLiteral("edMinFileSize"), QStringLiteral("1M"));
        lbFilesPerInvoke = NewLabel(p, QStringLiteral("lbFilesPerInvoke"), QStringLiteral("Number of files per invocation:"));
        edFilesPerInvoke = NewEdit(p, QStringLiteral("edFilesPerInvoke"), QStringLiteral("1"));
        lbAttempts = NewLabel(p, QStringLiteral("lbAttempts"), QStringLiteral("Number of attempts:"));
        edAttempts = NewEdit(p, QStringLiteral("edAttempts"), QStringLiteral("1"));
        for (QLineEdit* e : {edMinFileSize, edFilesPerInvoke, edAttempts}) e->setMaximumWidth(80);
        cbFallback = NewCheckBox(p, QStringLiteral("cbFallback"),
                                 QStringLiteral("Copy files with internal algorithm if external tool fails"));
        g->addWidget(lbPrompts, 0, 0);
        g->addWidget(memPrompts, 0, 1);
        g->addWidget(lbReplies, 1, 0);
        g->addWidget(memReplies, 1, 1);
        g->addWidget(lbMinFileSize, 2, 0);
        g->addWidget(edMinFileSize, 2, 1, Qt::AlignLeft);
        g->addWidget(lbFilesPerInvoke, 3, 0);
        g->addWidget(edFilesPerInvoke, 3, 1, Qt::AlignLeft);
        g->addWidget(lbAttempts, 4, 0);
        g->addWidget(edAttempts, 4, 1, Qt::AlignLeft);
        g->addWidget(cbFallback, 5, 0, 1, 2);
    }
    {
        QWidget* p = tsUserData;
        auto* f = new QFormLayout(p);
        lbVarDescs = NewLabel(p, QStringLiteral("lbVarDescs"),
                              QStringLiteral("Descriptions of the profile variables (leave blank if unused):"));
        f->addRow(lbVarDescs);
        // Addresses of the member pointers, not the pointers themselves: the edits do not exist
        // yet, and the loop stores each new one in its member through this table.
        QLineEdit** edits[] = {&edVar1Desc, &edVar2Desc, &edVar3Desc, &edVar4Desc, &edVar5Desc, &edVar6Desc};
        // Suggested descriptions for a new tool, matched to the edits by position. A description
        // left empty, as for $var3 and $var6 here, makes the selection dialog hide the row of that
        // variable.
        const QString defaults[] = {QStringLiteral("User Name"), QStringLiteral("Server"), QString(),
                                    QStringLiteral("User Name"), QStringLiteral("Server"), QString()};
        for (int i = 0; i < 6; ++i) {
            const QString n = QString::number(i + 1);
            *edits[i] = NewEdit(p, QStringLiteral("edVar") + n + QStringLiteral("Desc"), defaults[i]);
            f->addRow(NewLabel(p, QStringLiteral("lbVar") + n + QStringLiteral("Desc"), QStringLiteral("$var") + n + u':'),
                      *edits[i]);
        }
    }
    {
        QWidget* p = tsMiscellaneous;
        auto* g = new QGridLayout(p);
        cbShowWindow = NewCheckBox(p, QStringLiteral("cbShowWindow"), QStringLiteral("Show External Tool Window"));
        lbPath = NewLabel(p, QStringLiteral("lbPath"), QStringLiteral("Add this to the search PATH:"));
        edPath = NewEdit(p, QStringLiteral("edPath"));
        lbEnvVars = NewLabel(p, QStringLiteral("lbEnvVars"), QStringLiteral("Other environment variables (NAME=value):"));
        memEnvVars = new QPlainTextEdit(p);
        memEnvVars->setObjectName(QStringLiteral("memEnvVars"));
        memEnvVars->setMaximumHeight(60);
        cbL2RSubfolderCapable = NewCheckBox(
            p, QStringLiteral("cbL2RSubfolderCapable"),
            QStringLiteral("Left to right command line can handle files in different folders in one call"));
        cbR2LSubfolderCapable = NewCheckBox(
            p, QStringLiteral("cbR2LSubfolderCapable"),
            QStringLiteral("Right to left command line can handle files in different folders in one call"));
        lbSecondsPer100MB = NewLabel(p, QStringLiteral("lbSecondsPer100MB"), QStringLiteral("Time-out: seconds per 100 MB:"));
        edSecondsPer100MB = NewEdit(p, QStringLiteral("edSecondsPer100MB"), QStringLiteral("6000"));
        lbSecondsPerFile = NewLabel(p, QStringLiteral("lbSecondsPerFile"), QStringLiteral("Additional seconds per file:"));
        edSecondsPerFile = NewEdit(p, QStringLiteral("edSecondsPerFile"), QStringLiteral("10"));
        lbMaxFailures = NewLabel(p, QStringLiteral("lbMaxFailures"), QStringLiteral("Stop using after number of failed transfers:"));
        edMaxFailures = NewEdit(p, QStringLiteral("edMaxFailures"), QStringLiteral("5"));
        for (QLineEdit* e : {edSecondsPer100MB, edSecondsPerFile, edMaxFailures}) e->setMaximumWidth(80);
        // The position of a button is the number stored in the definition: 0 for existence and
        // size, 1 for existence only, 2 for no verification. Reordering the captions would change
        // the meaning of definitions already stored.
        rgVerifyCopiedFiles = new TItemRadioGroup(
            QStringLiteral("rgVerifyCopiedFiles"), QStringLiteral(" Verify Copied Files "),
            {QStringLiteral("Existence and Size"), QStringLiteral("Existence Only"), QStringLiteral("No Verification")}, p);
        rgVerifyCopiedFiles->SetItemIndex(0);
        g->addWidget(cbShowWindow, 0, 0, 1, 2);
        g->addWidget(lbPath, 1, 0);
        g->addWidget(edPath, 1, 1);
        g->addWidget(lbEnvVars, 2, 0);
        g->addWidget(memEnvVars, 2, 1);
        g->addWidget(cbL2RSubfolderCapable, 3, 0, 1, 2);
        g->addWidget(cbR2LSubfolderCapable, 4, 0, 1, 2);
        g->addWidget(lbSecondsPer100MB, 5, 0);
        g->addWidget(edSecondsPer100MB, 5, 1, Qt::AlignLeft);
        g->addWidget(lbSecondsPerFile, 6, 0);
        g->addWidget(edSecondsPerFile, 6, 1, Qt::AlignLeft);
        g->addWidget(lbMaxFailures, 7, 0);
        g->addWidget(edMaxFailures, 7, 1, Qt::AlignLeft);
        g->addWidget(rgVerifyCopiedFiles, 8, 0, 1, 2);
    }
    {
        QWidget* p = tsInformation;
        auto* l = new QVBoxLayout(p);
        // Eleven rows are one heading row and ten rows of variables, in four columns. The size
        // must agree with the rows table and with the loop limits below, which repeat these
        // numbers.
        sg = new QTableWidget(11, 4, p);
        sg->setObjectName(QStringLiteral("sg"));
        sg->horizontalHeader()->hide();
        sg->verticalHeader()->hide();
        sg->setEditTriggers(QAbstractItemView::NoEditTriggers);
        const QString ftp = QStringLiteral("ftp://ftp.server.com");
        const QStringList rows[] = {
            {QStringLiteral("variable"), QStringLiteral("Local Example"), QStringLiteral("Mounted Share Example"),
             QStringLiteral("FTP Example")},
            {QStringLiteral("$fromfilepath, $tofilepath"), QStringLiteral("/home/anna/Data/f1.txt"),
             QStringLiteral("/mnt/srv1/dat/f1.txt"), ftp + QStringLiteral("/bak/f1.txt")},
            {QStringLiteral("$fromfolder, $tofolder"), QStringLiteral("/home/anna/Data/"), QStringLiteral("/mnt/srv1/dat/"),
             ftp + QStringLiteral("/bak/")},
            {QStringLiteral("$fromfilename, $tofilename"), QStringLiteral("f1.txt"), QStringLiteral("f1.txt"), QStringLiteral("f1.txt")},
            {QStringLiteral("$fromPOSIXpath, $toPOSIXpath"), QStringLiteral("/home/anna/Data/f1.txt"),
             QStringLiteral("/mnt/srv1/dat/f1.txt"), QStringLiteral("/bak/f1.txt")},
            {QStringLiteral("$fromPOSIXfolder, $toPOSIXfolder"), QStringLiteral("/home/anna/Data/"),
             QStringLiteral("/mnt/srv1/dat/"), QStringLiteral("/bak/")},
            {QStringLiteral("$fromCygwinpath, $toCygwinpath"), QStringLiteral("/home/anna/Data/f1.txt"),
             QStringLiteral("/mnt/srv1/dat/f1.txt"), QStringLiteral("/bak/f1.txt")},
            {QStringLiteral("$fromCygwinfolder, $toCygwinfolder"), QStringLiteral("/home/anna/Data/"),
             QStringLiteral("/mnt/srv1/dat/"), QStringLiteral("/bak/")},
            {QStringLiteral("$frombasefolder, $tobasefolder"), QStringLiteral("/home/anna/Data"), QStringLiteral("/mnt/srv1/dat"),
             ftp + QStringLiteral("/bak")},
            {QStringLiteral("$fromPOSIXbasefolder, $toPOSIXbasefolder"), QStringLiteral("/home/anna/Data"),
             QStringLiteral("/mnt/srv1/dat"), QStringLiteral("/bak")},
            {QStringLiteral("$fromCygwinbasefolder, $toCygwinbasefolder"), QStringLiteral("/home/anna/Data"),
             QStringLiteral("/mnt/srv1/dat"), QStringLiteral("/bak")},
        };
        // The grid takes ownership of the items, so none of them is deleted here.
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 4; ++c) sg->setItem(r, c, new QTableWidgetItem(rows[r][c]));
        // The grid's own headers are hidden, so row 0 serves as the heading and is set in bold.
        // This comes before the resizing below, since bold text can need wider columns.
        QFont bold = sg->font();
        bold.setBold(true);
        for (int c = 0; c < 4; ++c) sg->item(0, c)->setFont(bold);
        sg->resizeColumnsToContents();
        sg->resizeRowsToContents();
        // The whole grid shows: every column and row without a scroll bar.
        int width = 2 * sg->frameWidth(), height = 2 * sg->frameWidth();
        // The columns and rows must have their final sizes at this point, as the sums become the
        // minimum size of the grid. With the scroll bars switched off below, a cell outside that
        // size could not be reached.
        for (int c = 0; c < 4; ++c) width += sg->columnWidth(c);
        for (int r = 0; r < 11; ++r) height += sg->rowHeight(r);
        sg->setMinimumSize(width, height);
        sg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        sg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lbQuotesNote = NewLabel(p, QStringLiteral("lbQuotesNote"),
                                QStringLiteral("The $from variables resolve to values in double quotes, the $to variables "
                                               "do not."));
        l->addWidget(sg);
        l->addWidget(lbQuotesNote);
    }
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    outer->addLayout(ButtonRow({btOK, btCancel}));
    // The definition is written before done() ends exec(), so EditTool finds it in the store when
    // it rebuilds the list right after.
    connect(btOK, &QPushButton::clicked, this, [this] {
        btOKClick();
        done(mrOk);
    });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    PageControl1->setCurrentWidget(tsAdditionalSettings);
}

// Fills every control from the stored definition of ToolName, the counterpart of DefinitionText. A
// field added to one of the two needs its place in the other, or an edit would reset it to the
// constructor's starting value.
void TFExternalCopyingConfig::LoadTool(const QString& ToolName) {
    edToolName->setText(ToolName);
    TExternalToolManager tool;
    tool.ReadConfigFromRegistry(ToolName);
    edCmdLineL2R->setText(tool.CmdLineL2R);
    edCmdLineR2L->setText(tool.CmdLineR2L);
    // One list entry per line; memoLines splits the text the same way when saving.
    memPrompts->setPlainText(tool.Prompts.join(u'\n'));
    memReplies->setPlainText(tool.Replies.join(u'\n'));
    // The exact form: the grouped display form ("2.048 k") would read back a thousand times smaller.
    edMinFileSize->setText(SizeToEditText(tool.MinFileSize));
    edFilesPerInvoke->setText(QString::number(tool.FilesPerInvoke));
    edAttempts->setText(QString::number(tool.Attempts));
    cbFallback->setChecked(tool.FallBack);
    edVar1Desc->setText(tool.Var1Desc);
    edVar2Desc->setText(tool.Var2Desc);
    edVar3Desc->setText(tool.Var3Desc);
    edVar4Desc->setText(tool.Var4Desc);
    edVar5Desc->setText(tool.Var5Desc);
    edVar6Desc->setText(tool.Var6Desc);
    cbShowWindow->setChecked(tool.ShowCommandWindow);
    edPath->setText(tool.SearchPath);
    memEnvVars->setPlainText(tool.EnvironmentVariables.join(u'\n'));
    cbL2RSubfolderCapable->setChecked(tool.L2RSubfolderCapable);
    cbR2LSubfolderCapable->setChecked(tool.R2LSubfolderCapable);
    edSecondsPer100MB->setText(QString::number(tool.SecondsPer100MB));
    edSecondsPerFile->setText(QString::number(tool.SecondsPerFile));
    edMaxFailures->setText(QString::number(tool.MaxFailures));
    // A stored number outside the buttons falls back to 0: with three buttons 0 to 2 are kept,
    // while 3 or -1 selects "Existence and Size".
    const int verify = tool.VerifyCopiedFiles;
    rgVerifyCopiedFiles->SetItemIndex(verify >= 0 && verify < rgVerifyCopiedFiles->Count() ? verify : 0);
}

// Builds the stored form of the definition from the controls. The 23 fields carry no names, so a
// value is known only by its position: inserting, removing or swapping a field shifts the meaning
// of those after it in definitions already stored.
QString TFExternalCopyingConfig::DefinitionText() const {
    // Lists are packed into one field each by CommaTextOf, and check boxes become Y or N. Number
    // boxes without a valid number get the same values the constructor starts with, such as 6000
    // seconds per 100 MB. An unselected radio group reports an index below 0, which qMax turns
    // into 0.
    const QStringList fields = {
        edCmdLineL2R->text(),
        edCmdLineR2L->text(),
        CommaTextOf(memoLines(memPrompts)),
        CommaTextOf(memoLines(memReplies)),
        QString::number(StrToSizeWithUnit(edMinFileSize->text(), 0)),
        QString::number(numberOf(edFilesPerInvoke, 1)),
        QString::number(numberOf(edAttempts, 1)),
        yesNo(cbFallback),
        edVar1Desc->text(),
        edVar2Desc->text(),
        edVar3Desc->text(),
        edVar4Desc->text(),
        edVar5Desc->text(),
        edVar6Desc->text(),
        yesNo(cbShowWindow),
        edPath->text(),
        CommaTextOf(memoLines(memEnvVars)),
        yesNo(cbL2RSubfolderCapable),
        yesNo(cbR2LSubfolderCapable),
        QString::number(numberOf(edSecondsPer100MB, 6000)),
        QString::number(numberOf(edSecondsPerFile, 10)),
        QString::number(numberOf(edMaxFailures, 5)),
        QString::number(qMax(0, rgVerifyCopiedFiles->ItemIndex())),
    };
    QString value;
    // The end mark is appended to each field rather than put between them, so the text holds 23
    // marks even when the last fields are empty.
    for (const QString& f : fields) value += f + kFieldEnd;
    return value;
}

void TFExternalCopyingConfig::btOKClick() {
    // The trimmed name goes back into the edit because EditTool reads it from there after the
    // dialog has closed; it has to equal the key written below, or UpdateTools would not find the
    // tool in its list.
    edToolName->setText(TrimBlanks(edToolName->text()));
    // Without a name there is no key to store under, so nothing is written.
    if (edToolName->text().isEmpty()) return;
    WriteSetting(edToolName->text(), DefinitionText(), kToolsSection);
}

// ---- Selection

TFExternalCopying::TFExternalCopying(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FExternalCopying"));
    setWindowTitle(QStringLiteral("External Copying Tool Selection"));
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    lbTool = NewLabel(this, QStringLiteral("lbTool"), QStringLiteral("External Copying Tool:"));
    cbTool = new QComboBox(this);
    cbTool->setObjectName(QStringLiteral("cbTool"));
    cbTool->setMinimumWidth(200);
    top->addWidget(lbTool);
    top->addWidget(cbTool, 1);
    outer->addLayout(top);
    btEdit = NewButton(this, QStringLiteral("btEdit"), QStringLiteral("Edit This Tool..."));
    btAdd = NewButton(this, QStringLiteral("btAdd"), QStringLiteral("Add New Tool..."));
    btDelete = NewButton(this, QStringLiteral("btDelete"), QStringLiteral("Delete"));
    auto* tools = new QHBoxLayout;
    tools->addWidget(btEdit);
    tools->addWidget(btAdd);
    tools->addWidget(btDelete);
    tools->addStretch();
    outer->addLayout(tools);
    auto* vars = new QGridLayout;
    // As in the configuration dialog, these tables hold addresses of members so that the loop can
    // create the six rows and set the members in one go. Row i belongs to $var(i + 1), and the
    // parallel limit follows in row 6.
    QLabel** labels[] = {&lbVar1, &lbVar2, &lbVar3, &lbVar4, &lbVar5, &lbVar6};
    QLineEdit** edits[] = {&edVar1, &edVar2, &edVar3, &edVar4, &edVar5, &edVar6};
    for (int i = 0; i < 6; ++i) {
        const QString n = QString::number(i + 1);
        *labels[i] = NewLabel(this, QStringLiteral("lbVar") + n, QStringLiteral("User supplied $var") + n + u':');
        *edits[i] = NewEdit(this, QStringLiteral("edVar") + n);
        vars->addWidget(*labels[i], i, 0);
        vars->addWidget(*edits[i], i, 1);
    }
    lbMaxParallel = NewLabel(this, QStringLiteral("lbMaxParallel"), QStringLiteral("Maximum simultaneous invocations:"));
    edMaxParallel = NewEdit(this, QStringLiteral("edMaxParallel"), QStringLiteral("1"));
    edMaxParallel->setMaximumWidth(50);
    vars->addWidget(lbMaxParallel, 6, 0);
    vars->addWidget(edMaxParallel, 6, 1, Qt::AlignLeft);
    outer->addLayout(vars);
    btOK = NewButton(this, QStringLiteral("btOK"), QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = NewButton(this, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    outer->addLayout(ButtonRow({btOK, btCancel}));

    // The activated signal comes only from a choice by the user, not from changes made in code. A
    // signal that also fires on index changes would run cbToolChange while UpdateTools clears and
    // refills the box, overwriting the host's tool name before UpdateTools has read it. For that
    // reason UpdateTools calls cbToolChange itself at its end.
    connect(cbTool, &QComboBox::activated, this, [this] { cbToolChange(); });
    connect(btEdit, &QPushButton::clicked, this, [this] { btEditClick(); });
    connect(btAdd, &QPushButton::clicked, this, [this] { btAddClick(); });
    connect(btDelete, &QPushButton::clicked, this, [this] { btDeleteClick(); });
    // The variable values and the limit reach the host only here, before the dialog closes; the
    // chosen tool is already there, put in by cbToolChange.
    connect(btOK, &QPushButton::clicked, this, [this] {
        btOKClick();
        done(mrOk);
    });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

QLabel* TFExternalCopying::varLabel(int I) const {
    QLabel* const labels[] = {lbVar1, lbVar2, lbVar3, lbVar4, lbVar5, lbVar6};
    return labels[I - 1];
}

QLineEdit* TFExternalCopying::varEdit(int I) const {
    QLineEdit* const edits[] = {edVar1, edVar2, edVar3, edVar4, edVar5, edVar6};
    return edits[I - 1];
}

void TFExternalCopying::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Loading again then would replace what the user has typed with the host's values.
    if (Event->spontaneous()) return;
    try {
        FormShow();
    } catch (const std::exception& E) {
        // The dialog cannot work without its tool list: report and close.
        HandleException(E, true, true, QStringLiteral("FormShow"));
        // Closing waits for the next turn of the event loop, so that the show event being handled
        // can finish first. With this as the context object, the call is dropped if the dialog is
        // destroyed before then.
        QTimer::singleShot(0, this, [this] { done(mrCancel); });
    }
}

// Loads the dialog from the host. UpdateTools comes first because it raises when there is no
// settings file; the variables and the limit are then left untouched and showEvent closes the
// dialog.
void TFExternalCopying::FormShow() {
    UpdateTools();
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    for (int i = 1; i <= 6; ++i) varEdit(i)->setText(host.ExternalToolVarStorage(i));
    // A reference, so the limited value is also written back to the host: a stored 0 becomes 1 and
    // a stored 25 becomes 10, even if the dialog is cancelled afterwards.
    int& parallel = host.ExternalToolMaxParallelStorage();
    parallel = qBound(1, parallel, 10);
    edMaxParallel->setText(QString::number(parallel));
}

// Rebuilds the list from the store and selects the tool named by the host, so a caller that wants
// a certain tool selected sets ExternalToolStorage first.
void TFExternalCopying::UpdateTools() {
    // Fetched before the box is cleared, so that an exception leaves the old list in place.
    const QStringList names = storedToolNames();
    cbTool->clear();
    cbTool->addItem(QStringLiteral("Internal Copying (default)"));
    cbTool->addItems(names);
    // Internal copying is the choice when the search below finds no match, for example after the
    // selected tool was deleted.
    cbTool->setCurrentIndex(0);
    // Must be read before cbToolChange runs at the end, because that writes the current entry into
    // the same storage.
    const QString stored = AnsiToStr(ProfileSubDialogHost().ExternalToolStorage());
    // Starts at 1 because entry 0 is internal copying and not a stored tool.
    for (int i = 1; i < cbTool->count(); ++i)
        if (cbTool->itemText(i) == stored) {
            cbTool->setCurrentIndex(i);
            break;
        }
    // Setting the index in code does not trigger the handler, so buttons, variable rows and host
    // are brought into line here. If the stored name was not found, this also replaces it in the
    // host by the first entry.
    cbToolChange();
}

// Applies the current entry: sets the buttons, stores the choice in the host and shows the
// variables the tool describes. Runs after a choice by the user and at the end of each
// UpdateTools.
void TFExternalCopying::cbToolChange() {
    // Entry 0, internal copying, has no definition that could be edited or deleted; an empty box
    // with index -1 is treated alike.
    const bool tool = cbTool->currentIndex() > 0;
    btEdit->setEnabled(tool);
    btDelete->setEnabled(tool);
    // For internal copying the caption of the entry is stored. UpdateTools compares only from
    // entry 1 on, so it finds no tool of that name and stays on entry 0.
    ProfileSubDialogHost().ExternalToolStorage() = StrToAnsi(cbTool->currentText());
    TExternalToolManager definition;
    definition.ReadConfigFromRegistry(cbTool->currentText());
    const QString descs[] = {definition.Var1Desc, definition.Var2Desc, definition.Var3Desc,
                             definition.Var4Desc, definition.Var5Desc, definition.Var6Desc};
    // A variable without a description is one the tool does not use, and its row is hidden. With
    // "User Name", "Server" and four empty texts, only the rows for $var1 and $var2 remain. Hiding
    // does not clear an edit, so its text is still there when a tool with that variable is chosen
    // again.
    for (int i = 1; i <= 6; ++i) {
        varLabel(i)->setText(descs[i - 1]);
        varLabel(i)->setVisible(!descs[i - 1].isEmpty());
        varEdit(i)->setVisible(!descs[i - 1].isEmpty());
    }
}

// Runs the configuration dialog for the tool Name, or for a new tool with the starting values when
// Name is empty.
void TFExternalCopying::EditTool(const QString& Name) {
    // The dialog has both a parent and a unique_ptr. The unique_ptr deletes it on return, and a
    // deleted child removes itself from its parent, so it is not deleted twice.
    auto config = std::make_unique<TFExternalCopyingConfig>(this);
    if (!Name.isEmpty()) config->LoadTool(Name);
    // On cancel neither the host nor the list changes.
    if (config->exec() != mrOk) return;
    // Set before the rebuild so that UpdateTools selects the tool just saved, also when it is new
    // or was given another name. With an empty name no entry matches and internal copying is
    // selected.
    ProfileSubDialogHost().ExternalToolStorage() = StrToAnsi(config->edToolName->text());
    UpdateTools();
}

void TFExternalCopying::btDeleteClick() {
    const QString name = cbTool->currentText();
    // Only the answer 1 deletes. The name is taken from the box before the question, and the
    // definition goes from the section common to all profiles, not just from the one being edited.
    if (AskQ(QStringLiteral("Delete the global configuration for ") + name + u'?', false, false, 0) == 1)
        DeleteSetting(name, kToolsSection);
    // After a deletion the host still holds the removed name; the rebuild finds no entry for it
    // and changes the selection to internal copying. After a refusal it selects the same tool
    // again.
    UpdateTools();
}

void TFExternalCopying::btOKClick() {
    IProfileSubDialogHost& host = ProfileSubDialogHost();
    // All six values are stored, those of hidden rows included.
    for (int i = 1; i <= 6; ++i) host.ExternalToolVarStorage(i) = varEdit(i)->text();
    // Clamped as a 64-bit number before the conversion to int, so a huge entry such as 5000000000
    // becomes 10 and is not cut to some other number. An entry of 0 or one that is no number gives
    // 1. The range is the one FormShow applies.
    host.ExternalToolMaxParallelStorage() = int(std::clamp<int64_t>(numberOf(edMaxParallel, 1), 1, 10));
}
