#include "ui/menu_mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// The part of an item's text that is shown as its caption (a tab starts the shortcut's text).
qsizetype captionLength(const QString& Text) {
    const qsizetype tab = Text.indexOf(u'\t');
    return tab < 0 ? Text.size() : tab;
}

// How many letters of Text are still free (0 for a text that has its mnemonic).
int freeLetters(const QString& Text, const QString& Taken) {
    if (!MnemonicOf(Text).isNull()) return 0;
    QString seen;
    const qsizetype end = captionLength(Text);
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = Text[i].toUpper();
        if (Text[i].isLetterOrNumber() && !Taken.contains(c) && !seen.contains(c)) seen += c;
    }
    return int(seen.size());
}

// Gives the items among Actions a person sees that have no mnemonic one not used by the others.
// The item with the fewest free letters chooses first, so that a short caption ("Export") is not
// left without one by longer captions that had others to choose from. Hidden items are left for
// when they show.
void assign(const QList<QAction*>& Actions) {
    QString taken;
    QList<QAction*> open;
    for (QAction* a : Actions) {
        if (a->isSeparator() || !a->isVisible() || a->text().isEmpty()) continue;
        if (const QChar m = MnemonicOf(a->text()); !m.isNull())
            taken += m;
        else
            open << a;
    }
    while (!open.isEmpty()) {
        qsizetype next = 0;
        for (qsizetype i = 1; i < open.size(); ++i)
            if (freeLetters(open[i]->text(), taken) < freeLetters(open[next]->text(), taken)) next = i;
        QAction* a = open.takeAt(next);
        const QString text = WithMnemonic(a->text(), taken);
        if (text != a->text()) a->setText(text);
    }
}

}  // namespace

QChar MnemonicOf(const QString& Text) {
    const qsizetype end = captionLength(Text);
    for (qsizetype i = 0; i + 1 < end; ++i) {
        if (Text[i] != u'&') continue;
        if (Text[i + 1] == u'&') {
            ++i;  // a literal ampersand
            continue;
        }
        return Text[i + 1].toUpper();
    }
    return QChar();
}

QString WithMnemonic(const QString& Text, QString& Taken) {
    if (!MnemonicOf(Text).isNull()) return Text;
    const qsizetype end = captionLength(Text);
    auto free = [&](qsizetype i) {
        const QChar c = Text[i];
        return c.isLetterOrNumber() && !Taken.contains(c.toUpper());
    };
    qsizetype chosen = -1;
    // A word's first letter reads best; a literal "&&" is not a word start of what follows.
    for (qsizetype i = 0; i < end && chosen < 0; ++i)
        if ((i == 0 || !Text[i - 1].isLetterOrNumber()) && (i == 0 || Text[i - 1] != u'&') && free(i)) chosen = i;
    for (qsizetype i = 0; i < end && chosen < 0; ++i)
        if ((i == 0 || Text[i - 1] != u'&') && free(i)) chosen = i;
    if (chosen < 0) return Text;
    Taken += Text[chosen].toUpper();
    return Text.left(chosen) + u'&' + Text.mid(chosen);
}

void AssignMenuMnemonics(QMenu& Menu) {
    const QList<QAction*> actions = Menu.actions();
    assign(actions);
    for (QAction* a : actions)
        if (QMenu* sub = a->menu()) AssignMenuMnemonics(*sub);
}

void KeepMenuMnemonics(QMenuBar& Bar) {
    assign(Bar.actions());
    for (QAction* a : Bar.actions()) {
        QMenu* menu = a->menu();
        if (!menu) continue;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { AssignMenuMnemonics(*menu); });
    }
}
