// A settings store for one test: the registry and a memory INI file inside the test's temporary
// folder, installed as the writer and this thread's reader, and taken away again afterwards.
#pragma once

#include "foundation/ini_file.h"
#include "foundation/settings_store.h"
#include "platform/registry_store.h"

#include <QTemporaryDir>

#include <memory>

inline std::shared_ptr<TZQMemIniFile> UseTestSettings(const QTemporaryDir& dir) {
    SetRegistryRootFolder(dir.filePath(QStringLiteral("registry")));
    auto ini = std::make_shared<TZQMemIniFile>(dir.filePath(QStringLiteral("settings.ini")));
    ZQUseIniWrite.store(ini);
    ZQUseIniRead = ini;
    SetSettingsIniPath(ini->FileName());
    return ini;
}

inline void DropTestSettings() {
    ZQUseIniWrite.store(nullptr);
    ZQUseIniRead.reset();
    SetSettingsIniPath(SettingsRegistryMark);
    SetRegistryRootFolder(QString());
}
