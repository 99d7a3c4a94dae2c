/*
 * Keeps one process-wide override for the temporary folder and moves it along a fixed chain when
 * the caller reports that the folder cannot be used. TempFolderText reads the override first and
 * falls back to TEMP and then the system folder, so a step of SwitchToNextTempFolder shows up in
 * the next text it returns. The override, the saved starting value and the stage flags are shared
 * by all threads under one lock, while folders are created outside it.
 */
#include "foundation/temp_folder_fallback.h"

#include "foundation/env_vars.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/settings_store.h"
#include "platform/temp_folder.h"

#include <mutex>

namespace {

// Not recursive: code that holds it must use gOverride directly, since TempFolderOverride would
// lock it a second time.
std::mutex gFallbackLock;
QString gOverride;
// The folder the program started with, saved on the first switch.
QString gSavedFirst;
// A flag of its own, because an empty gSavedFirst is a valid saved value: it means that no
// override was set.
bool gSavedFirstSet = false;
// The stages of the chain that have run since the last return to the first folder.
bool gUserFolderTried = false;
bool gSharedFolderTried = false;
bool gSystemFolderTried = false;
bool gConfigFolderTried = false;

QString systemTempFolder() { return RemoveTrailingSlash(SystemTempFolder()); }

// The folder "TEMP" beside the INI file the settings live in; empty while no INI writer exists.
QString configTempFolder() {
    // The pointer is loaded once, so the null test and the use below see the same writer.
    const TZQIniPtr writer = ZQUseIniWrite.load();
    if (!writer) return QString();
    return CombinePath(ExtractFilePathEx(writer->FileName()), QStringLiteral("TEMP"), u' ');
}

}  // namespace

QString TempFolderOverride() {
    std::lock_guard<std::mutex> lock(gFallbackLock);
    return gOverride;
}

void SetTempFolderOverride(const QString& Folder) {
    std::lock_guard<std::mutex> lock(gFallbackLock);
    gOverride = Folder;
}

QString TempFolderText() {
    QString text = TempFolderOverride();
    if (text.isEmpty()) text = GetEnvVar(QStringLiteral("TEMP"));
    if (text.isEmpty()) text = systemTempFolder();
    // A lone "/" has size 1 and stays whole; stripping it would leave an empty path.
    return text.size() > 1 ? RemoveTrailingSlash(text) : text;
}

// Zero falls to the default, so a success code does not move the chain.
bool IsTempFolderError(int64_t Code) {
    switch (Code) {
        case 2: case 3: case 5: case 15: case 20: case 21: case 23: case 25: case 26: case 27: case 29:
        case 30: case 31: case 39: case 53: case 55: case 59: case 67:
            return true;
        default:
            return false;
    }
}

// Each call takes the first stage whose flag is still clear. With an INI writer the fifth call
// returns to the start; without one the fourth does. Nothing tells the caller that the chain has
// wrapped, so a retry loop needs its own limit.
void SwitchToNextTempFolder() {
    // Stays empty for /var/tmp and for the return to the start, so neither is created.
    QString makeSure;
    {
        std::lock_guard<std::mutex> lock(gFallbackLock);
        if (!gSavedFirstSet) {
            gSavedFirst = gOverride;
            gSavedFirstSet = true;
        }
        bool restart = false;
        if (!gUserFolderTried) {
            gUserFolderTried = true;
            gOverride = GetEnvVar(QStringLiteral("HOME")) + QStringLiteral("/TEMP");
            makeSure = gOverride;
        } else if (!gSharedFolderTried) {
            gSharedFolderTried = true;
            gOverride = QStringLiteral("/var/tmp");
        } else if (!gSystemFolderTried) {
            gSystemFolderTried = true;
            gOverride = systemTempFolder();
            makeSure = gOverride;
        } else if (!gConfigFolderTried) {
            gConfigFolderTried = true;
            const QString folder = configTempFolder();
            if (folder.isEmpty()) {
                restart = true;
            } else {
                gOverride = folder;
                makeSure = folder;
            }
        } else {
            restart = true;
        }
        if (restart) {
            gUserFolderTried = gSharedFolderTried = gSystemFolderTried = gConfigFolderTried = false;
            // May be empty again, and then TempFolderText goes back to TEMP.
            gOverride = gSavedFirst;
        }
    }
    // Runs after the lock is released, so readers of the override do not wait for the disk; they
    // may see the name before the folder exists.
    if (!makeSure.isEmpty()) MakeSurePathExists(makeSure);
}
