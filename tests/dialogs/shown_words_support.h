// What a person reads in a window, gathered from its widgets and actions, and the words of another
// operating system that must not be among it on this one.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>

// Every text a person reads in Root and below it: captions, titles, label and edit texts, list and
// combo items, tab names, tool tips and the texts of actions (menu items), each prefixed with the
// object's name so that a failure says where the text is.
inline QStringList ShownTextsOf(QWidget* Root) {
    QStringList texts;
    const auto add = [&texts](const QObject* O, const QString& Text) {
        if (!Text.isEmpty()) texts << O->objectName() + QStringLiteral(": ") + Text;
    };
    QList<QWidget*> widgets = Root->findChildren<QWidget*>();
    widgets.prepend(Root);
    for (QWidget* w : widgets) {
        add(w, w->toolTip());
        add(w, w->statusTip());
        add(w, w->whatsThis());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(w, g->title());
        if (auto* l = qobject_cast<QLabel*>(w)) add(w, l->text());
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(w, e->text());
            add(w, e->placeholderText());
        }
        if (auto* m = qobject_cast<QPlainTextEdit*>(w)) add(w, m->toPlainText());
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            add(w, c->currentText());
            for (int i = 0; i < c->count(); ++i) add(w, c->itemText(i));
        }
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) {
                add(w, t->tabText(i));
                add(w, t->tabToolTip(i));
            }
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) add(w, list->item(i)->text());
        if (auto* table = qobject_cast<QTableWidget*>(w))
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c)
                    if (const QTableWidgetItem* item = table->item(r, c)) add(w, item->text());
    }
    for (QAction* a : Root->findChildren<QAction*>()) {
        add(a, a->text());
        add(a, a->toolTip());
    }
    return texts;
}

// The words of another system that a label, hint or default could carry. Case matters only for
// "Windows", which as a plain English word in lower case means this program's own windows.
inline QStringList ForeignSystemWordsIn(const QStringList& Texts) {
    static const char* const ignoringCase[] = {
        "NTFS",      "Junction Point", "VSS",      "Recycle Bin",        "Registry",
        "Application Data", ".exe",     "Rsync Installer", "%TEMP%",           "$RECYCLE.BI",
        "RECYCLER",  "System Volume Information",   "end with a backslash",
        "Alternate Data Stream", "Process Security", "Volume Shadow", "Locked Files",
        "Administrative Ownership", "Archive Flag", "drive characteristics", "missing drives",
        "included in the installer", "UNC Example", "D:\\",
    };
    QStringList found;
    for (const QString& t : Texts) {
        // The text itself, without the object's name before it.
        const QString shown = t.mid(t.indexOf(QStringLiteral(": ")) + 2);
        bool foreign = shown.contains(QStringLiteral("Windows"), Qt::CaseSensitive);
        for (const char* w : ignoringCase) foreign = foreign || shown.contains(QLatin1String(w), Qt::CaseInsensitive);
        if (foreign) found << t;
    }
    return found;
}
