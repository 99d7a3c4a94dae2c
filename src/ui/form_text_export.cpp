/*
 * Turns a form into lines of the form key := 'value'; by walking its object tree. The mode decides
 * what is taken: captions, item lists and hints for a language file, or checked states, indexes
 * and entered text for a data export. The walk hands named objects to a chain of type tests, whose
 * matching branch writes entries through FormTextEntry into one shared line list. The file export
 * then encodes that list as UTF-8 and writes it in one go.
 */
#include "ui/form_text_export.h"

#include "platform/safe_file_write.h"
#include "ui/controls.h"
#include "ui/input_dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Keys are padded to this width so that the ":=" signs line up; a longer key is kept whole and
// pushes its sign to the right.
constexpr int KeyWidth = 40;
constexpr int ContinuationIndent = 33;

QString boolText(bool Value) { return Value ? QStringLiteral("true") : QStringLiteral("false"); }

// A QGroupBox whose buttons form one exclusive group: the radio group of the form.
QButtonGroup* radioGroupOf(const QObject* Object) {
    if (!qobject_cast<const QGroupBox*>(Object)) return nullptr;
    // Only a direct child counts, so a plain box around a nested radio group is not mistaken for
    // one.
    return Object->findChild<QButtonGroup*>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList radioItems(QButtonGroup* Group) {
    QStringList items;
    for (QAbstractButton* b : Group->buttons()) items << b->text();
    return items;
}

// Gives the position in the group's button list, not the button's id. radioItems uses the same
// list, so index 1 belongs to the second exported item. With nothing checked the result is -1.
int radioIndex(QButtonGroup* Group) {
    const QList<QAbstractButton*> buttons = Group->buttons();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) return i;
    return -1;
}

QStringList comboItems(const QComboBox* Combo) {
    QStringList items;
    for (int i = 0; i < Combo->count(); ++i) items << Combo->itemText(i);
    return items;
}

QStringList listItems(const QListWidget* List) {
    QStringList items;
    for (int i = 0; i < List->count(); ++i) items << List->item(i)->text();
    return items;
}

// The tab widget a page belongs to, or none.
QTabWidget* tabWidgetOfPage(const QObject* Object) {
    const QWidget* w = qobject_cast<const QWidget*>(Object);
    if (!w) return nullptr;
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent. The indexOf test below rejects other widgets in such a place.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack) return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    if (!tabs || tabs->indexOf(const_cast<QWidget*>(w)) < 0) return nullptr;
    return tabs;
}

// A menu hung below a menu bar or another menu is reached through that one.
bool isSubMenu(const QMenu* Menu) {
    for (QObject* o : Menu->menuAction()->associatedObjects())
        if (o != Menu) return true;
    return false;
}

// Controls whose inner objects are not components of their own.
bool isLeaf(const QObject* Object) {
    // Must come first: QScrollArea is also a QAbstractScrollArea and would match below, and the
    // controls inside it would be lost.
    if (qobject_cast<const QScrollArea*>(Object)) return false;
    // Keeps the walk out of parts such as the line edit inside an editable combo box. Radio groups
    // and menus are leaves because their buttons and items are written together with the owner;
    // walking into them could export these twice.
    return qobject_cast<const QLabel*>(Object) || qobject_cast<const QAbstractButton*>(Object) ||
           qobject_cast<const QComboBox*>(Object) || qobject_cast<const QLineEdit*>(Object) ||
           qobject_cast<const QAbstractScrollArea*>(Object) || qobject_cast<const QMenuBar*>(Object) ||
           qobject_cast<const QMenu*>(Object) || qobject_cast<const QFileDialog*>(Object) ||
           qobject_cast<const QActionGroup*>(Object) || qobject_cast<const QAbstractSpinBox*>(Object) ||
           qobject_cast<const QTabBar*>(Object) ||
           radioGroupOf(Object) != nullptr;
}

// Names starting with "qt_" belong to objects that Qt creates for itself. They get no entry, but
// the walk still goes through them, as it must to reach tab pages below the inner stack.
bool isComponent(const QObject* Object) {
    const QString name = Object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// Serves a single export: lines_ is never cleared, so a second Run would append to the first
// result. p_ holds the form's object name and a dot, the prefix of the keys.
class TExporter {
public:
    TExporter(QWidget* Form, bool DataMode) : form_(Form), data_(DataMode), p_(Form->objectName() + QLatin1Char('.')) {}

    QStringList Run(const QDate& Today) {
        const QString date = QLocale().toString(Today, QLocale::ShortFormat);
        lines_ << (data_ ? QStringLiteral("// Data exported on ") : QStringLiteral("// Machine-generated language file generated on ")) +
                      date;
        lines_ << QStringLiteral("// ") + form_->objectName();
        lines_ << QString();
        // The walk visits only what lies below the form, so the form's own title is written here.
        if (!data_) entry(p_ + QStringLiteral("Caption"), form_->windowTitle());
        walk(form_);
        return lines_;
    }

private:
    void entry(const QString& Key, const QString& Value) { lines_ << FormTextEntry(Key, Value); }
    void unknown(const QString& Name) {
        if (!data_) lines_ << QStringLiteral("// unknown component: ") + Name;
    }

    // Depth first: a container's entry precedes those of its contents. An unnamed container writes
    // nothing but is still searched for named controls.
    void walk(QObject* Parent) {
        for (QObject* child : Parent->children()) {
            if (isComponent(child)) component(child);
            if (!isLeaf(child)) walk(child);
        }
    }

    // Separators use up an index, so the numbers match the real menu positions. A popup with Open,
    // a separator and Exit gives Items[0] to Items[2], the middle one with caption "-". A submenu
    // at Items[2] continues as Items[2].Items[0].
    void menuItems(const QString& Base, const QList<QAction*>& Actions) {
        int i = 0;
        for (QAction* a : Actions) {
            const QString item = Base + QStringLiteral(".Items[") + QString::number(i++) + QLatin1Char(']');
            entry(item + QStringLiteral(".Caption"), a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->menu()) menuItems(item, a->menu()->actions());
        }
    }

    // The first matching branch wins, so special cases stand before general ones: tab pages and
    // radio groups before plain group boxes, labelled edits before plain edits. The panel test
    // compares the exact class, because a cast to QFrame would also accept classes derived from
    // it, such as QToolBox.
    void component(QObject* c) {
        const QString name = c->objectName();
        const QString key = p_ + name;
        if (auto* l = qobject_cast<QLabel*>(c)) {
            if (!data_) entry(key + QStringLiteral(".Caption"), l->text());
        } else if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
            auto* b = static_cast<QAbstractButton*>(c);
            if (data_)
                entry(key + QStringLiteral(".Checked"), boolText(b->isChecked()));
            else
                entry(key + QStringLiteral(".Caption"), b->text());
        } else if (auto* b = qobject_cast<QPushButton*>(c)) {
            if (!data_) entry(key + QStringLiteral(".Caption"), b->text());
        } else if (QTabWidget* tabs = tabWidgetOfPage(c)) {
            // The caption is kept by the tab widget, not by the page, so it is looked up through
            // the page's index.
            if (!data_) entry(key + QStringLiteral(".Caption"), tabs->tabText(tabs->indexOf(static_cast<QWidget*>(c))));
        } else if (QButtonGroup* group = radioGroupOf(c)) {
            if (data_) {
                entry(key + QStringLiteral(".ItemIndex"), QString::number(radioIndex(group)));
            } else {
                entry(key + QStringLiteral(".Caption"), static_cast<QGroupBox*>(c)->title());
                entry(key + QStringLiteral(".Items.CommaText"), CommaTextOf(radioItems(group)));
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
            if (data_)
                entry(key + QStringLiteral(".ItemIndex"), QString::number(combo->currentIndex()));
            else
                entry(key + QStringLiteral(".Items.CommaText"), CommaTextOf(comboItems(combo)));
        } else if (auto* labeled = dynamic_cast<tZQLabeledEdit*>(c)) {
            if (data_)
                entry(key + QStringLiteral(".Text"), labeled->text());
            else
                entry(key + QStringLiteral(".AutoLabel.Caption"), labeled->AutoLabel().Caption());
        } else if (qobject_cast<QLineEdit*>(c) || qobject_cast<QTextEdit*>(c) || qobject_cast<QPlainTextEdit*>(c)) {
            if (!data_) {
                // A plain edit has no caption to translate, and what it holds is user data; a
                // language file only notes its name.
                unknown(name);
            } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
                entry(key + QStringLiteral(".Text"), e->text());
            } else if (auto* t = qobject_cast<QTextEdit*>(c)) {
                // Formatting is dropped; line breaks remain and are encoded by FormTextEntry.
                entry(key + QStringLiteral(".Text"), t->toPlainText());
            } else {
                entry(key + QStringLiteral(".Text"), static_cast<QPlainTextEdit*>(c)->toPlainText());
            }
        } else if (auto* list = qobject_cast<QListWidget*>(c)) {
            if (!data_) entry(key + QStringLiteral(".Items.CommaText"), CommaTextOf(listItems(list)));
        } else if (auto* box = qobject_cast<QGroupBox*>(c)) {
            if (!data_) entry(key + QStringLiteral(".Caption"), box->title());
        } else if (c->metaObject() == &QFrame::staticMetaObject) {
            // A panel: a frame that only holds other controls and has no caption of its own.
            if (!data_) entry(key + QStringLiteral(".Caption"), QString());
        } else if (auto* tool = qobject_cast<QToolButton*>(c)) {
            if (!data_) entry(key + QStringLiteral(".Hint"), tool->toolTip());
        } else if (auto* actions = qobject_cast<QActionGroup*>(c)) {
            if (!data_)
                for (QAction* a : actions->actions()) entry(a->objectName() + QStringLiteral(".Caption"), a->text());
        } else if (auto* bar = qobject_cast<QMenuBar*>(c)) {
            if (!data_) menuItems(key + QStringLiteral(".Items"), bar->actions());
        } else if (auto* action = qobject_cast<QAction*>(c)) {
            // Actions in a group are left to the QActionGroup branch, otherwise they would be
            // written twice.
            if (!data_ && !action->actionGroup()) entry(key + QStringLiteral(".Caption"), action->text());
        } else if (auto* dialog = qobject_cast<QFileDialog*>(c)) {
            if (!data_) {
                entry(key + QStringLiteral(".Title"), dialog->windowTitle());
                entry(key + QStringLiteral(".Filter"), dialog->nameFilters().join(QStringLiteral(";;")));
            }
        } else if (auto* menu = qobject_cast<QMenu*>(c)) {
            // A submenu is already covered by menuItems of the menu or bar above it; only
            // free-standing popup menus start here.
            if (!data_ && !isSubMenu(menu)) menuItems(key, menu->actions());
        } else {
            // Also reached by named plain QWidget containers, whose contents are still walked.
            unknown(name);
        }
    }

    QWidget* form_;
    bool data_;
    QString p_;
    QStringList lines_;
};

}  // namespace

// Puts the value between single quotes and splits it at line breaks: "a" and "b" on two lines
// become 'a'^M^J+ and, on the next output line after 33 spaces, 'b'.
QString FormTextEntry(const QString& Key, const QString& Value) {
    QString v = Value;
    // Needed before the next replacement, which looks for the line feed alone and would leave the
    // carriage return of a pair inside the quoted text.
    v.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    v.replace(QLatin1Char('\n'), QStringLiteral("'^M^J+\r\n") + QString(ContinuationIndent, QLatin1Char(' ')) +
                                     QLatin1Char('\''));
    return Key.leftJustified(KeyWidth, QLatin1Char(' ')) + QStringLiteral(":= '") + v + QStringLiteral("';");
}

QStringList FormTextLines(QWidget* Form, bool DataMode, const QDate& Today) {
    return TExporter(Form, DataMode).Run(Today);
}

void ExportFormTexts(QWidget* Form, bool DataMode, const QString& FileName) {
    ExportFormTexts(Form, DataMode, FileName, QDate::currentDate());
}

// Taking the date as an argument makes the output repeatable for the same form and locale.
void ExportFormTexts(QWidget* Form, bool DataMode, const QString& FileName, const QDate& Today) {
    const QStringList lines = FormTextLines(Form, DataMode, Today);
    // UTF-8 with its byte order mark, which the language-file loader reads as such.
    QByteArray bytes("\xEF\xBB\xBF");
    // Each line, including the last, ends in CR LF on every platform, matching the breaks that
    // FormTextEntry puts inside an entry.
    for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
    // A failure leaves whatever was there before.
    SafeWriteFile(FileName, bytes);
}
