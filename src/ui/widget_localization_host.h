// The language file's way into the windows: forms are the application's top-level widgets found
// by objectName, their controls any named descendant; captions, texts, check states, item lists,
// visibility and pictures are set on the Qt widgets that stand for them.
//
// GUI thread only.
#pragma once

#include "foundation/localization_host.h"

class TWidgetLocalizationHost : public TLocalizationHost {
public:
    QObject* FindApplicationComponent(const QString& name) override;
    uint32_t Traits(const QObject* obj) override;
    QObject* MenuItemTree(QObject* menu) override;
    QObject* MenuSubItem(QObject* item, int index) override;
    void SetProperty(QObject* obj, TLocalizedProperty property, const QVariant& value) override;
    bool LoadPicture(QObject* image, const QString& fileName) override;
};

// Installs one host for the whole program (windows present).
void InstallWidgetLocalizationHost();
