// Keyboard mnemonics of menus: every item of a menu reachable with its own underlined letter.
// Items whose text already marks one ("E&xit") keep it; the others get the first free letter that
// starts a word of their text, else the first free letter or digit in it. Items that other parts
// of the program add later, show later, or that a language file renames, get theirs when the menu
// opens.
//
// GUI thread only. Nothing raises.
#pragma once

#include <QChar>
#include <QString>

class QMenu;
class QMenuBar;
class QWidget;

// The mnemonic of Text in upper case ("E&xit" -> 'X'; "&&" is a literal ampersand), or a null
// QChar when it has none.
QChar MnemonicOf(const QString& Text);
// Text with a mnemonic marked before the first character of it not in Taken (word starts first);
// Text unchanged when it has one already or every candidate is taken. Adds the chosen letter to
// Taken.
QString WithMnemonic(const QString& Text, QString& Taken);
// Gives the items of Menu (and of its sub-menus) that are shown and have none a mnemonic of their
// own.
void AssignMenuMnemonics(QMenu& Menu);
// Gives the menu bar's own items mnemonics now, and every menu of it (present now) its items'
// mnemonics each time it opens.
void KeepMenuMnemonics(QMenuBar& Bar);
