// What the shell gives the engine for its file-list databases: a profile made by the program holds
// its database object from the start, and the program's settings name the folder of the databases
// and the partial-updating limits.
#include "app/sync_main.h"

#include "test_settings.h"

#include "database/database_location.h"
#include "database/ibo_sync_database.h"
#include "foundation/settings_store.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks that a newly made profile already owns a closed database object, and that reading the
// configuration carries settings over into process-wide state. The stub profile's run succeeds at
// once, so the program object gets a factory for profiles without anything being copied. The
// second test writes its settings first, then builds the program object and reads them. Since the
// folder, the application state and the logging options are global, it puts them back at the end.
class TNoRun : public tProfile {
public:
    using tProfile::tProfile;
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

TEST(ProfileDatabase, AProfileHoldsItsDatabaseObjectBeforeItsFirstRun) {
    TNoRun p(nullptr, QStringLiteral("P"));
    ASSERT_NE(p.Database, nullptr);
    EXPECT_NE(dynamic_cast<tIBOSyncDatabase*>(p.Database.get()), nullptr);
    EXPECT_FALSE(p.Database->Open);
}

TEST(ProfileDatabase, TheSettingsNameTheDatabaseFolderAndThePartialUpdatingLimits) {
    QTemporaryDir dir;
    auto ini = UseTestSettings(dir);
    // Saved because the option is global and would otherwise carry over into later tests of the
    // same process.
    const uint32_t logging = LoggingOptions;
    const QString folder = dir.filePath(QStringLiteral("databases"));
    WriteSetting(QStringLiteral("DatabasePath"), folder, QStringLiteral("Main"));
    WriteSetting(QStringLiteral("MinPartialSize"), QStringLiteral("131072"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("GlobalExcludeMasks"), QStringLiteral("*.tmp"), QStringLiteral("Main"));
    WriteSetting(QStringLiteral("NotForPartialMasks"), QStringLiteral("*.iso"), QStringLiteral("Main"));
    {
        TFSyncMain main(QStringList(), [](const QString& Name) { return std::make_unique<TNoRun>(nullptr, Name); },
                        nullptr);
        main.ReadConfiguration(false);
        EXPECT_EQ(DatabasePathGlobal(), folder);
        // The test never makes this folder itself, so it exists only because the program object
        // made it.
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(AppState().MinPartialSize.load(), 131072);
        EXPECT_EQ(AppState().NotForPartialMasks(), QStringLiteral("*.iso"));
        main.FormDestroy();
    }
    SetDatabasePathGlobal(QString());
    AppState().Reset();
    LoggingOptions = logging;
    DropTestSettings();
}

}  // namespace
