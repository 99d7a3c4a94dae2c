// How component lines of a language file reach the program's windows. The engine never sees a
// widget: it walks names (each object's objectName) from the application down, and asks a host,
// which the windows layer installs, what an object is and how to set one of its properties.
// Without windows the default host owns nothing, so component lines take no effect.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>

// What an object can take from a language file. The windows layer maps its classes onto these:
// labels, buttons, check boxes, radio buttons, panels, group boxes, radio groups, tab sheets,
// menu items, actions and forms take a caption; edits and memos a text; and so on.
namespace loctraits {
constexpr uint32_t Control = 0x001;       // a visible control: "Visible"
constexpr uint32_t Caption = 0x002;       // "Caption"
constexpr uint32_t Text = 0x004;          // edits and memos: "Text"
constexpr uint32_t Checkable = 0x008;     // check boxes and radio buttons: "Checked"
constexpr uint32_t TabSheet = 0x010;      // tab sheets: "TabVisible"
constexpr uint32_t Image = 0x020;         // "Picture"
constexpr uint32_t ItemList = 0x040;      // combo boxes and radio groups: "Items.CommaText"
constexpr uint32_t LabeledEdit = 0x080;   // edits with an attached label: "AutoLabel.Caption"
constexpr uint32_t Menu = 0x100;          // menus and main menus: "Items" is the item tree
constexpr uint32_t MenuItem = 0x200;      // menu items: "Items[i]", "Visible"
}  // namespace loctraits

enum class TLocalizedProperty { Caption, Visible, Text, Checked, TabVisible, ItemsCommaText, AutoLabelCaption };

class TLocalizationHost {
public:
    virtual ~TLocalizationHost() = default;
    // The form (or other object) the application owns under name; nullptr when none exists now.
    virtual QObject* FindApplicationComponent(const QString& name);
    // The object owner owns under name; by default any descendant with that objectName.
    virtual QObject* FindOwnedComponent(QObject* owner, const QString& name);
    // A combination of loctraits; 0 for an object the language file cannot change.
    virtual uint32_t Traits(const QObject* obj);
    // The item tree of a menu (loctraits::Menu); nullptr when it has none.
    virtual QObject* MenuItemTree(QObject* menu);
    // The index-th sub-item of a menu item; raises an Exception when there is none.
    virtual QObject* MenuSubItem(QObject* item, int index);
    // Sets a property the object's traits allow. value is a QString for the texts, a bool for
    // Visible, Checked and TabVisible, a QStringList for ItemsCommaText.
    virtual void SetProperty(QObject* obj, TLocalizedProperty property, const QVariant& value);
    // Loads a picture file into an image; false when it cannot be loaded.
    virtual bool LoadPicture(QObject* image, const QString& fileName);
    // The name reports give the object; nullptr is the application object.
    virtual QString ComponentName(const QObject* obj);
};

// Installs the host of the windows layer (not owned); nullptr restores the windowless default.
void SetLocalizationHost(TLocalizationHost* host);
TLocalizationHost& LocalizationHost();
