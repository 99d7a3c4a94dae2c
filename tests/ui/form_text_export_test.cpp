/*
 * Checks the text that a form's controls turn into, in the two modes of FormTextLines: false for
 * captions and item texts, true for what the user has entered. One sample form is built in a fixed
 * order, and both mode tests compare the whole output with a literal list, so a missing, extra or
 * moved line fails. The expected lines come from two helpers that repeat the padding and quoting
 * of FormTextEntry, which has its own table of cases. The last test runs ExportFormTexts on a real
 * dialog and compares the bytes it reads back with FormTextLines for the same arguments.
 */
#include "ui/form_text_export.h"

#include "ui/base_form.h"
#include "ui/controls.h"
#include "ui/question_dialog.h"
#include "ui_test_support.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Fills the key with blanks up to 40 characters, so that ":=" starts in column 41. leftJustified()
// does not truncate by default, so a longer key comes back whole.
QString pad(const char* Key) { return QString::fromLatin1(Key).leftJustified(40, QLatin1Char(' ')); }
// The expected form of a value without line breaks. The value goes between the quotes as it is, so
// texts of several lines are spelled out by hand in the lists below.
QString line(const char* Key, const char* Value) { return pad(Key) + QStringLiteral(":= '") + QString::fromUtf8(Value) + QStringLiteral("';"); }

// A form with one control of every kind the export knows, in a known order.
class TSampleForm : public tZQForm {
public:
    // The children are made in the order in which their lines are expected, so moving a control
    // here means moving its lines in both lists. The form owns them as Qt parent, directly or
    // through another child, and nothing has to be deleted.
    TSampleForm() : tZQForm(QStringLiteral("FSample")) {
        setWindowTitle(QStringLiteral("Sample Settings"));
        // The object name becomes a part of the key: "lbInfo" gives "FSample.lbInfo.Caption".
        auto name = [](QObject* o, const char* n) { o->setObjectName(QString::fromLatin1(n)); };
        auto* info = new QLabel(QStringLiteral("First line\nSecond line"), this);
        name(info, "lbInfo");
        auto* flag = new QCheckBox(QStringLiteral("Keep \"old\" files"), this);
        name(flag, "cbKeep");
        flag->setChecked(true);
        auto* radio = new QRadioButton(QStringLiteral("Alone"), this);
        name(radio, "rbAlone");
        auto* go = new TZQButton(this);
        go->setText(QStringLiteral("&Go"));
        name(go, "btGo");
        auto* tabs = new QTabWidget(this);
        name(tabs, "pcPages");
        // The page has no parent until addTab() takes it over. It and its label still get keys
        // directly under the form, as in "FSample.lbOnPage.Caption", without the tab widget's
        // name.
        auto* page = new QWidget;
        name(page, "tsFirst");
        tabs->addTab(page, QStringLiteral("First page"));
        auto* inner = new QLabel(QStringLiteral("On the page"), page);
        name(inner, "lbOnPage");
        auto* mode = new QGroupBox(QStringLiteral("Mode"), this);
        name(mode, "rgMode");
        auto* modes = new QButtonGroup(mode);
        // These radio buttons have no object names and appear only as the items of rgMode. The
        // text with a blank must come out quoted: One,"Two words",Three.
        for (const char* text : {"One", "Two words", "Three"}) modes->addButton(new QRadioButton(QString::fromLatin1(text), mode));
        // The buttons are listed in the order they were added, so this checks "Two words", and
        // data mode gives ItemIndex 1, counted from 0.
        modes->buttons()[1]->setChecked(true);
        auto* kind = new QComboBox(this);
        name(kind, "cbxKind");
        kind->addItems({QStringLiteral("plain"), QStringLiteral("with blank")});
        kind->setCurrentIndex(1);
        auto* user = new tZQLabeledEdit(this);
        name(user, "edUser");
        // Language mode writes this caption under AutoLabel.Caption, data mode writes the edit's
        // content under Text. The plain line edit that follows has no such label and is an unknown
        // component in language mode.
        user->AutoLabel().SetCaption(QStringLiteral("User name:"));
        user->setText(QStringLiteral("alice"));
        auto* plain = new QLineEdit(QStringLiteral("plain text"), this);
        name(plain, "edPlain");
        auto* notes = new QPlainTextEdit(QStringLiteral("note 1\nnote 2"), this);
        name(notes, "mmNotes");
        auto* list = new QListWidget(this);
        name(list, "lbFolders");
        // A comma inside an item forces quotes just as a blank does: the two items give a,"b,c".
        list->addItems({QStringLiteral("a"), QStringLiteral("b,c")});
        auto* box = new QGroupBox(QStringLiteral("Options"), this);
        name(box, "gbOptions");
        auto* boxed = new QCheckBox(QStringLiteral("Inside"), box);
        name(boxed, "cbInside");
        auto* panel = new QFrame(this);
        name(panel, "pnlTop");
        auto* tool = new QToolButton(this);
        name(tool, "tbRefresh");
        tool->setToolTip(QStringLiteral("Refresh the list"));
        auto* actions = new QActionGroup(this);
        name(actions, "alMain");
        actions->setExclusive(false);
        // An action whose parent is a QActionGroup joins that group. The keys of these two start
        // at the action's own name, "acOpen.Caption", without the form's name, and the group
        // itself gets no line.
        auto* open = new QAction(QStringLiteral("&Open"), actions);
        name(open, "acOpen");
        auto* save = new QAction(QStringLiteral("&Save"), actions);
        name(save, "acSave");
        auto* bar = new QMenuBar(this);
        name(bar, "MainMenu1");
        QMenu* file = bar->addMenu(QStringLiteral("&File"));
        name(file, "mnFile");
        // Menu entries are keyed by position, counted from 0, and not by name. The separator takes
        // index 1 and is written as "-", so the Recent menu is Items[2] and its entry is
        // Items[2].Items[0].
        file->addAction(QStringLiteral("&New"));
        file->addSeparator();
        QMenu* recent = file->addMenu(QStringLiteral("&Recent"));
        recent->addAction(QStringLiteral("one.txt"));
        bar->addMenu(QStringLiteral("&Help"));
        auto* item = new QAction(QStringLiteral("E&xit"), this);
        name(item, "miExit");
        auto* dialog = new QFileDialog(this, QStringLiteral("Choose a file"));
        name(dialog, "OpenDialog1");
        dialog->setNameFilters({QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")});
        auto* popup = new QMenu(this);
        name(popup, "pmList");
        popup->addAction(QStringLiteral("&Copy"));
        auto* timer = new QTimer(this);
        name(timer, "Timer1");
        // A control without an object name: neither list has a line for it, not even as an unknown
        // component.
        auto* unnamed = new QLabel(QStringLiteral("nobody's"), this);
        (void)unnamed;
        auto* bar2 = new QProgressBar(this);
        name(bar2, "pbBusy");
    }
};

// Named controls without a translatable text are not dropped here: the tab widget, the plain
// edits, the timer and the progress bar each leave an "unknown component" remark. An empty
// caption, like that of pnlTop, is still written as ''.
TEST(FormTextExport, LanguageModeWritesEveryTextAsAComponentLine) {
    TestApplication();
    TSampleForm form;
    const QStringList lines = FormTextLines(&form, false, QDate(2026, 3, 9));
    // The date is formatted by the same locale call as expected of the export, so the comparison
    // follows whatever locale the test runs under.
    const QStringList expected{
        QStringLiteral("// Machine-generated language file generated on ") + QLocale().toString(QDate(2026, 3, 9), QLocale::ShortFormat),
        QStringLiteral("// FSample"),
        QString(),
        line("FSample.Caption", "Sample Settings"),
        pad("FSample.lbInfo.Caption") + QStringLiteral(":= 'First line'^M^J+\r\n") + QString(33, QLatin1Char(' ')) +
            QStringLiteral("'Second line';"),
        line("FSample.cbKeep.Caption", "Keep \"old\" files"),
        line("FSample.rbAlone.Caption", "Alone"),
        line("FSample.btGo.Caption", "&Go"),
        QStringLiteral("// unknown component: pcPages"),
        line("FSample.tsFirst.Caption", "First page"),
        line("FSample.lbOnPage.Caption", "On the page"),
        line("FSample.rgMode.Caption", "Mode"),
        line("FSample.rgMode.Items.CommaText", "One,\"Two words\",Three"),
        line("FSample.cbxKind.Items.CommaText", "plain,\"with blank\""),
        line("FSample.edUser.AutoLabel.Caption", "User name:"),
        QStringLiteral("// unknown component: edPlain"),
        QStringLiteral("// unknown component: mmNotes"),
        line("FSample.lbFolders.Items.CommaText", "a,\"b,c\""),
        line("FSample.gbOptions.Caption", "Options"),
        line("FSample.cbInside.Caption", "Inside"),
        line("FSample.pnlTop.Caption", ""),
        line("FSample.tbRefresh.Hint", "Refresh the list"),
        line("acOpen.Caption", "&Open"),
        line("acSave.Caption", "&Save"),
        line("FSample.MainMenu1.Items.Items[0].Caption", "&File"),
        line("FSample.MainMenu1.Items.Items[0].Items[0].Caption", "&New"),
        line("FSample.MainMenu1.Items.Items[0].Items[1].Caption", "-"),
        line("FSample.MainMenu1.Items.Items[0].Items[2].Caption", "&Recent"),
        line("FSample.MainMenu1.Items.Items[0].Items[2].Items[0].Caption", "one.txt"),
        line("FSample.MainMenu1.Items.Items[1].Caption", "&Help"),
        line("FSample.miExit.Caption", "E&xit"),
        line("FSample.OpenDialog1.Title", "Choose a file"),
        line("FSample.OpenDialog1.Filter", "Text Files (*.txt);;All Files (*)"),
        line("FSample.pmList.Items[0].Caption", "&Copy"),
        QStringLiteral("// unknown component: Timer1"),
        QStringLiteral("// unknown component: pbBusy"),
    };
    // Joined into one string each, so that a failure shows the difference line by line.
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

// Only controls that hold input get a line here. Labels, buttons, menus and the list widget are
// left out, and no unknown-component remarks are written. An unchecked box still gives "false".
TEST(FormTextExport, DataModeWritesWhatTheUserEntered) {
    TestApplication();
    TSampleForm form;
    const QStringList lines = FormTextLines(&form, true, QDate(2026, 3, 9));
    const QStringList expected{
        QStringLiteral("// Data exported on ") + QLocale().toString(QDate(2026, 3, 9), QLocale::ShortFormat),
        QStringLiteral("// FSample"),
        QString(),
        line("FSample.cbKeep.Checked", "true"),
        line("FSample.rbAlone.Checked", "false"),
        line("FSample.rgMode.ItemIndex", "1"),
        line("FSample.cbxKind.ItemIndex", "1"),
        line("FSample.edUser.Text", "alice"),
        line("FSample.edPlain.Text", "plain text"),
        pad("FSample.mmNotes.Text") + QStringLiteral(":= 'note 1'^M^J+\r\n") + QString(33, QLatin1Char(' ')) +
            QStringLiteral("'note 2';"),
        line("FSample.cbInside.Checked", "false"),
    };
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

// Works on strings alone, so no application object is needed. A key of 3 characters takes 37
// blanks to reach 40. The 33 blanks before a continued line are a fixed indent that does not
// depend on the key.
TEST(FormTextExport, EntryLines) {
    struct Case {
        QString Key, Value, Expected;
    } cases[] = {
        {QStringLiteral("F.a"), QStringLiteral("x"), QStringLiteral("F.a") + QString(37, QLatin1Char(' ')) + QStringLiteral(":= 'x';")},
        // A key of 40 characters or more is never cut.
        {QString(45, QLatin1Char('k')), QString(), QString(45, QLatin1Char('k')) + QStringLiteral(":= '';")},
        {QString(40, QLatin1Char('k')), QStringLiteral("it's"), QString(40, QLatin1Char('k')) + QStringLiteral(":= 'it's';")},
        // CR LF and a lone LF both continue the text; three lines give two continuations.
        {QStringLiteral("F.m"), QStringLiteral("a\r\nb\nc"),
         QStringLiteral("F.m") + QString(37, QLatin1Char(' ')) + QStringLiteral(":= 'a'^M^J+\r\n") + QString(33, QLatin1Char(' ')) +
             QStringLiteral("'b'^M^J+\r\n") + QString(33, QLatin1Char(' ')) + QStringLiteral("'c';")},
    };
    for (const Case& c : cases) EXPECT_EQ(FormTextEntry(c.Key, c.Value), c.Expected) << c.Key.toStdString();
}

TEST(FormTextExport, TheFileHoldsTheLinesAndAnUnwritablePlaceIsLeftAlone) {
    TestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFDecision question;
    const QString file = dir.filePath(QStringLiteral("FDecision.lng"));
    {
        // The block ends the life of this QFile, which flushes and closes it before the export
        // opens the same path. If the export appended to the old text, the check of the first
        // bytes below would fail.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export that is much longer than the new one will be ...............................");
    }
    ExportFormTexts(&question, false, file, QDate(2026, 1, 2));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Skips the three bytes of the UTF-8 byte order mark before decoding.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // The last line ends in CR LF too, so split() yields one empty string after it, hence the
    // added QString(). The comparison needs texts without line breaks: an entry of several lines
    // holds a CR LF of its own and would be split.
    EXPECT_EQ(lines, FormTextLines(&question, false, QDate(2026, 1, 2)) + QStringList{QString()});
    // The question window's own texts are among them, under their component names.
    EXPECT_TRUE(lines.contains(line("FDecision.Caption", "Question")));
    EXPECT_TRUE(lines.contains(line("FDecision.btJa.Caption", "&Yes")));
    EXPECT_TRUE(lines.contains(line("FDecision.btNein.Caption", "&No")));
    EXPECT_TRUE(lines.contains(line("FDecision.cbSkip.Caption", "Don't ask this again")));
    // An empty line gives CR LF CR LF, with a CR between the line feeds. Two adjacent line feeds
    // can therefore only come from a line that lacks its CR.
    EXPECT_FALSE(bytes.contains("\n\n")) << "every line ends in CR LF";

    // The export does not create missing folders. The call simply returns, and the file list shows
    // that nothing was written beside the first export instead.
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/out.txt"));
    ExportFormTexts(&question, true, missingFolder);
    EXPECT_FALSE(QFile::exists(missingFolder));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("FDecision.lng")});
}

}  // namespace
