// The export of a form's texts: in language mode the template of a language file (the form's
// caption and every caption, hint, item list and dialog title of its controls, as component lines
// the language-file loader applies); in data mode the values a user entered (check states, chosen
// items, edit texts), as the customizing dialog's export button writes them.
//
// Components are the form's named objects (objectName, Qt's internal "qt_" objects left out) met
// depth-first in creation order; the controls inside a leaf control (an edit's viewport, a radio
// group's buttons, a menu's items) are reached through that control, not as components. Kinds:
//   QLabel, THotLinkLabel          Caption
//   QCheckBox, QRadioButton        Caption / Checked
//   QPushButton, TZQButton         Caption
//   a page of a QTabWidget         Caption (its tab text)
//   radio group: a QGroupBox holding a QButtonGroup   Caption and Items.CommaText / ItemIndex
//   QComboBox                      Items.CommaText / ItemIndex
//   tZQLabeledEdit                 AutoLabel.Caption / Text
//   QLineEdit, QTextEdit, QPlainTextEdit   unknown / Text
//   QListWidget                    Items.CommaText
//   QGroupBox, a plain QFrame panel   Caption
//   QToolButton                    Hint
//   QActionGroup (action list)     each action's own name + ".Caption"
//   QMenuBar (main menu)           its items below name + ".Items"
//   QAction outside an action list (menu item)   Caption
//   QFileDialog                    Title and Filter (Qt's name filters joined by ";;")
//   QMenu not hung below another menu (popup menu)   its items below name
//   anything else                  "// unknown component: " + name (language mode only)
//
// GUI thread only. Failure contract: a file that cannot be written is silently left alone.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class QWidget;

// Writes the texts (DataMode false) or the values (DataMode true) of Form into FileName.
void ExportFormTexts(QWidget* Form, bool DataMode, const QString& FileName);
// The same with the date the heading names.
void ExportFormTexts(QWidget* Form, bool DataMode, const QString& FileName, const QDate& Today);

// The lines the export writes (without the file's line ends).
QStringList FormTextLines(QWidget* Form, bool DataMode, const QDate& Today);

// One entry line: the key padded to 40, ":= '", the value, "';"; a line break inside the value
// continues the text on the next line.
QString FormTextEntry(const QString& Key, const QString& Value);
