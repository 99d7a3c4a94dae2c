/*
 * Applies translated values to Qt objects: it finds a window by name, reports which kinds of value
 * an object accepts, and sets them. Traits and SetProperty each work by testing the object's
 * class, so support for a new widget class has to be added to both. Tab pages get special
 * treatment in both, because their caption belongs to the enclosing QTabWidget. Objects that do
 * not fit are mostly passed over quietly; a menu index out of range throws.
 */
#include "ui/widget_localization_host.h"

#include "foundation/exceptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>

namespace {

// The tab widget a page belongs to, with the page's index.
QTabWidget* tabOf(const QWidget* page, int& index) {
    // QTabWidget keeps its pages inside an inner container, so the direct parent is not enough and
    // the search climbs. A widget nested deeper in a page gets index -1 and is not taken for a
    // page.
    for (QWidget* w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            index = tabs->indexOf(const_cast<QWidget*>(page));
            if (index >= 0) return tabs;
        }
    return nullptr;
}

}  // namespace

QObject* TWidgetLocalizationHost::FindApplicationComponent(const QString& name) {
    // Hidden windows are found too, but one not yet created gives nullptr. The name must match
    // exactly, including case.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == name) return top;
    return nullptr;
}

uint32_t TWidgetLocalizationHost::Traits(const QObject* obj) {
    using namespace loctraits;
    if (qobject_cast<const QMenuBar*>(obj) || qobject_cast<const QMenu*>(obj)) return Menu | Control;
    if (qobject_cast<const QAction*>(obj)) return MenuItem | Caption;
    // These two must be tested before QAbstractButton, their base class, or they would lose
    // Checkable.
    if (qobject_cast<const QCheckBox*>(obj) || qobject_cast<const QRadioButton*>(obj)) return Control | Caption | Checkable;
    if (qobject_cast<const QAbstractButton*>(obj) || qobject_cast<const QGroupBox*>(obj)) return Control | Caption;
    if (const auto* label = qobject_cast<const QLabel*>(obj)) {
        Q_UNUSED(label);
        return Control | Caption | Image;
    }
    if (qobject_cast<const QLineEdit*>(obj) || qobject_cast<const QPlainTextEdit*>(obj) ||
        qobject_cast<const QTextEdit*>(obj))
        return Control | Text;
    if (qobject_cast<const QComboBox*>(obj)) return Control | ItemList;
    if (const auto* w = qobject_cast<const QWidget*>(obj)) {
        int index = -1;
        // Only classes not matched above reach this test, so a group box used directly as a page
        // is reported without TabSheet.
        if (tabOf(w, index)) return Control | Caption | TabSheet;
        return w->isWindow() ? Control | Caption : Control;
    }
    return 0;
}

// The menu is its own root, since MenuSubItem accepts a menu bar, a menu or an action with a
// submenu.
QObject* TWidgetLocalizationHost::MenuItemTree(QObject* menu) { return menu; }

QObject* TWidgetLocalizationHost::MenuSubItem(QObject* item, int index) {
    QList<QAction*> actions;
    if (auto* bar = qobject_cast<QMenuBar*>(item)) actions = bar->actions();
    if (auto* m = qobject_cast<QMenu*>(item)) actions = m->actions();
    if (auto* a = qobject_cast<QAction*>(item); a && a->menu()) actions = a->menu()->actions();
    // Separators count as actions here. An object without a menu leaves the list empty, so even
    // index 0 throws.
    if (index < 0 || index >= actions.size()) throw EListError(QStringLiteral("List index out of bounds (") + QString::number(index) + u')');
    return actions.at(index);
}

void TWidgetLocalizationHost::SetProperty(QObject* obj, TLocalizedProperty property, const QVariant& value) {
    switch (property) {
        case TLocalizedProperty::Caption: {
            const QString text = value.toString();
            if (auto* a = qobject_cast<QAction*>(obj)) return a->setText(text);
            if (auto* b = qobject_cast<QAbstractButton*>(obj)) return b->setText(text);
            if (auto* g = qobject_cast<QGroupBox*>(obj)) return g->setTitle(text);
            if (auto* l = qobject_cast<QLabel*>(obj)) return l->setText(text);
            if (auto* w = qobject_cast<QWidget*>(obj)) {
                int index = -1;
                // The tab test comes before the window title; a plain widget that is neither page
                // nor window ignores its caption.
                if (QTabWidget* tabs = tabOf(w, index)) return tabs->setTabText(index, text);
                if (w->isWindow()) w->setWindowTitle(text);
            }
            return;
        }
        case TLocalizedProperty::Visible:
            if (auto* a = qobject_cast<QAction*>(obj)) return a->setVisible(value.toBool());
            if (auto* w = qobject_cast<QWidget*>(obj)) w->setVisible(value.toBool());
            return;
        case TLocalizedProperty::Text:
            if (auto* e = qobject_cast<QLineEdit*>(obj)) return e->setText(value.toString());
            if (auto* p = qobject_cast<QPlainTextEdit*>(obj)) return p->setPlainText(value.toString());
            if (auto* t = qobject_cast<QTextEdit*>(obj)) t->setPlainText(value.toString());
            return;
        case TLocalizedProperty::Checked:
            // Qt ignores this on a button that is not checkable. A real change emits toggled, so
            // connected handlers run.
            if (auto* b = qobject_cast<QAbstractButton*>(obj)) b->setChecked(value.toBool());
            return;
        case TLocalizedProperty::TabVisible:
            if (auto* w = qobject_cast<QWidget*>(obj)) {
                int index = -1;
                if (QTabWidget* tabs = tabOf(w, index)) tabs->setTabVisible(index, value.toBool());
            }
            return;
        case TLocalizedProperty::ItemsCommaText:
            if (auto* c = qobject_cast<QComboBox*>(obj)) {
                // clear resets the index to -1, so it is saved first. The selection is kept by
                // position: index 4 with three new items becomes 2, and an empty list gives -1.
                const int current = c->currentIndex();
                c->clear();
                c->addItems(value.toStringList());
                c->setCurrentIndex(std::min(current, c->count() - 1));
            }
            return;
        case TLocalizedProperty::AutoLabelCaption:
            return;
    }
}

bool TWidgetLocalizationHost::LoadPicture(QObject* image, const QString& fileName) {
    auto* label = qobject_cast<QLabel*>(image);
    QPixmap picture;
    // When the object is no label or the file cannot be loaded, the old picture stays. A loaded
    // picture replaces any text the label showed.
    if (!label || !picture.load(fileName)) return false;
    label->setPixmap(picture);
    return true;
}

void InstallWidgetLocalizationHost() {
    // The static object lives until the program ends, so the pointer handed over stays valid, and
    // a repeated call installs the same host.
    static TWidgetLocalizationHost host;
    SetLocalizationHost(&host);
}
