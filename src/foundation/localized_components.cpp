// The component lines of a language file: a dotted path from the application object down to one
// property, walked by objectName through the installed localization host.

#include "foundation/ansi_string_list.h"
#include "foundation/ansi_strings.h"
#include "foundation/exceptions.h"
#include "foundation/localization_host.h"
#include "foundation/localization_lines.h"
#include "foundation/long_path.h"
#include "foundation/password_scrambling.h"
#include "foundation/path_utils.h"
#include "foundation/string_utils.h"
#include "platform/temp_folder.h"

#include <QFile>
#include <QStringList>
#include <atomic>

namespace {

// Stands in while no host is installed. Its lookups answer nullptr, so a dotted path ends at its
// first name and changes nothing.
TLocalizationHost gWindowlessHost;
// Not owned. LocalizationHost hands out a plain reference, so an installed host has to outlive
// every line that is being applied.
std::atomic<TLocalizationHost*> gHost{nullptr};

// nullptr stands for the application object, which owns the forms.
using Component = QObject*;

// The host is not asked about nullptr. Zero traits make every trait test fail for the application
// object.
uint32_t traitsOf(Component comp) { return comp ? LocalizationHost().Traits(comp) : 0; }
QString nameOf(Component comp) { return LocalizationHost().ComponentName(comp); }

// Comma text as string lists read it: items separated by commas or blanks, double quotes around
// items that hold them. The separators are ASCII, so the UTF-8 form splits the same way.
QStringList commaTextItems(const QString& value) {
    TAnsiStringList list;
    // The value one,"two three",four gives three items, the second being two three without its
    // quotes.
    list.SetCommaText(value.toUtf8());
    QStringList items;
    for (int i = 0; i < list.Count(); ++i) items.append(QString::fromUtf8(list.Strings(i)));
    return items;
}

bool isTrue(const QString& value) { return UpperCaseStr(value) == u"TRUE"; }

// The picture file beside the language file is stored with its bytes inverted; it is turned back
// into a temporary file, loaded from there and the temporary file removed.
bool loadPicture(Component comp, const QString& value, TLocalizationLoadState& state) {
    const QString temp = NormalizePath(SystemTempFolder() + QStringLiteral("TempImageFile$$$.bmp"), u' ');
    const QString source = NormalizePath(state.FileFolder + u'/' + value, u' ');
    // The host sees the temporary file only when the inversion succeeded. Either failure answers
    // false, which setProperty records as a picture error.
    const bool ok = InvertFileBytes(source, temp) && LocalizationHost().LoadPicture(comp, temp);
    // Runs after a failed load too, so the host must have finished with the file when LoadPicture
    // returns.
    QFile::remove(temp);
    return ok;
}

// Last step of a path: name is what is left once no dot or bracket remains. The answer tells
// whether the line counts, which is not the same as whether something changed.
bool setProperty(Component comp, const QString& name, const QString& value, TLocalizationLoadState& state) {
    TLocalizationHost& host = LocalizationHost();
    const uint32_t traits = traitsOf(comp);
    // Stays false for an unknown name and for an object without the needed trait; both end in the
    // report below.
    bool applied = false;
    if (name == u"Caption") {
        // The assignment inside the condition records the trait test and guards the call at once.
        if ((applied = (traits & loctraits::Caption) != 0)) host.SetProperty(comp, TLocalizedProperty::Caption, value);
    } else if (name == u"Visible") {
        // Another class is left as it is, and the line still counts.
        if (traits & (loctraits::Control | loctraits::MenuItem))
            host.SetProperty(comp, TLocalizedProperty::Visible, isTrue(value));
        applied = true;
    } else if (name == u"Text") {
        if ((applied = (traits & loctraits::Text) != 0)) host.SetProperty(comp, TLocalizedProperty::Text, value);
    } else if (name == u"Checked") {
        if ((applied = (traits & loctraits::Checkable) != 0))
            host.SetProperty(comp, TLocalizedProperty::Checked, value == u"true");
    } else if (name == u"TabVisible") {
        if (traits & loctraits::TabSheet) host.SetProperty(comp, TLocalizedProperty::TabVisible, isTrue(value));
        applied = true;
    } else if (name == u"Build") {
        // Sets nothing, but the line counts as applied and gives no report.
        applied = true;
    } else if (name == u"Picture") {
        if (traits & loctraits::Image) {
            // With pictures switched off the line counts without the file being touched. Only a
            // load that was tried and failed sets PictureError.
            applied = !state.AllowPictures || loadPicture(comp, value, state);
            if (!applied) state.PictureError = true;
        }
    }
    if (!applied) ReportLocalizationLineError(QStringLiteral("not found (A): ") + name + QStringLiteral(" in ") + nameOf(comp));
    return applied;
}

// Takes one name off the front per call and recurses with the object found.
// "Form1.Button1.Caption" goes from the application to Form1, then to Button1, and setProperty
// receives "Caption".
bool applyPath(Component comp, const QString& path, const QString& value, TLocalizationLoadState& state) {
    TLocalizationHost& host = LocalizationHost();
    const uint32_t traits = traitsOf(comp);
    // This name and the next hold a dot, so they are tested before the dot branch, which would
    // look for an object called "Items" or "AutoLabel".
    if (path == u"Items.CommaText" && (traits & loctraits::ItemList)) {
        host.SetProperty(comp, TLocalizedProperty::ItemsCommaText, commaTextItems(value));
        return true;
    }
    if (path == u"AutoLabel.Caption" && (traits & loctraits::LabeledEdit)) {
        host.SetProperty(comp, TLocalizedProperty::AutoLabelCaption, value);
        return true;
    }

    const qsizetype bracket = path.indexOf(u'[');
    const qsizetype dot = path.indexOf(u'.');
    // A bracket behind the first dot belongs to a later name. In "Items.Items[2].Caption" the dot
    // is at 5 and the bracket at 11, so the dot branch goes first.
    if (bracket >= 0 && (dot < 0 || bracket < dot)) {
        const QString name = path.left(bracket);
        const qsizetype close = path.indexOf(u']');
        const QString indexText = close > bracket ? path.mid(bracket + 1, close - bracket - 1) : QString();
        // Not a number: the exception ends the whole load.
        const int index = StrToIntA(indexText.toLatin1());
        // Skips the bracket and the dot after it: "Items[2].Caption" has its bracket at 7, so the
        // rest starts at 9 with "Caption". An index with nothing behind it leaves no property to
        // set.
        const QString rest = close >= 0 ? path.mid(close + 2) : QString();
        if (rest.isEmpty()) {
            ReportLocalizationLineError(QStringLiteral("not found (B): ") + name + QStringLiteral(" in ") + nameOf(comp));
            return false;
        }
        if ((traits & loctraits::MenuItem) && name == u"Items") {
            QString message;
            // The recursion runs inside the try, so an exception from deeper in the path also
            // becomes a line report here.
            try {
                return applyPath(host.MenuSubItem(comp, index), rest, value, state);
            } catch (const Exception& e) {
                message = e.Message();
            } catch (const std::exception& e) {
                message = QString::fromUtf8(e.what());
            }
            ReportLocalizationLineError(message + QStringLiteral("\r\nID:") + name + QStringLiteral(", idx=") +
                                        QString::number(index) + QStringLiteral(", value=") + value);
            return false;
        }
        ReportLocalizationLineError(QStringLiteral("not found (C): ") + name + QStringLiteral(" in ") + nameOf(comp));
        return false;
    }

    if (dot >= 0) {
        const QString name = path.left(dot);
        Component child = comp ? host.FindOwnedComponent(comp, name) : host.FindApplicationComponent(name);
        // An owned object that is really named "Items" wins; the item tree is only the fallback.
        if (!child && name == u"Items" && (traits & loctraits::Menu)) child = host.MenuItemTree(comp);
        if (child) return applyPath(child, path.mid(dot + 1), value, state);
        // Forms that are not created yet are normal at start-up: no report at the top.
        if (comp)
            ReportLocalizationLineError(QStringLiteral("not found (D): ") + name + QStringLiteral(" in ") + nameOf(comp));
        return false;
    }

    return setProperty(comp, path, value, state);
}

}  // namespace

QObject* TLocalizationHost::FindApplicationComponent(const QString&) { return nullptr; }

QObject* TLocalizationHost::FindOwnedComponent(QObject* owner, const QString& name) {
    // An empty name would match the first unnamed object.
    if (!owner || name.isEmpty()) return nullptr;
    // Searches all levels below owner, so a control inside nested panels is found by its name
    // alone.
    return owner->findChild<QObject*>(name);
}

uint32_t TLocalizationHost::Traits(const QObject*) { return 0; }

QObject* TLocalizationHost::MenuItemTree(QObject*) { return nullptr; }

QObject* TLocalizationHost::MenuSubItem(QObject*, int index) {
    // An override has to raise as well: applyPath would take a nullptr answer for the application
    // object.
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TLocalizationHost::SetProperty(QObject*, TLocalizedProperty, const QVariant&) {}

bool TLocalizationHost::LoadPicture(QObject*, const QString&) { return false; }

QString TLocalizationHost::ComponentName(const QObject* obj) { return obj ? obj->objectName() : QString(); }

void SetLocalizationHost(TLocalizationHost* host) { gHost = host; }

TLocalizationHost& LocalizationHost() {
    // Read once, so the test and the reference use the same pointer even if another host is
    // installed in between.
    TLocalizationHost* host = gHost.load();
    return host ? *host : gWindowlessHost;
}

bool ApplyLocalizationComponentLine(const QString& line, TLocalizationLoadState& state) {
    const qsizetype assign = line.indexOf(QStringLiteral(":="));
    // Covers both a missing ":=" and one with nothing before it.
    if (assign <= 0) return false;
    const QString path = TrimControls(line.left(assign));
    QString value = TrimControls(line.mid(assign + 2));
    if (!PassesLocalizationPathTest(path)) return false;
    // The semicolon goes first because the quote removal expects the closing quote at the end:
    // 'Open'; becomes 'Open' and then Open.
    if (value.size() > 1 && value.endsWith(u';')) value.chop(1);
    value = RemoveLocalizationQuotes(value);
    const QString crlf = QStringLiteral("\r\n");
    // Longest mark first. In One'^M^J'Two the short mark would leave both quotes standing around
    // the line break.
    for (const char16_t* mark : {u"'^M^J'", u"'^M^J", u"^M^J'", u"^M^J"})
        ReplaceAllText(value, QString::fromUtf16(mark), crlf);
    return applyPath(nullptr, path, value, state);
}
