/*
 * Checks which error codes mark a temp folder as unusable and how the temp folder override moves
 * along a chain of fallbacks. The chain runs from TEMP below $HOME over /var/tmp and the system
 * temp folder to a TEMP folder beside the INI file, then back to the folder of the first switch.
 * Override and chain position outlive a test, so the chain tests walk to a known folder first and
 * put the saved override back at the end.
 */
#include "foundation/env_vars.h"
#include "foundation/path_utils.h"
#include "foundation/settings_store.h"
#include "foundation/temp_folder_fallback.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// Points $HOME at a folder of the test for its lifetime.
class HomeScope {
public:
    explicit HomeScope(const QString& home) {
        // The old value is copied into a string because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("HOME")) {
            had_ = true;
            old_ = old;
        }
        setenv("HOME", QFile::encodeName(home).constData(), 1);
    }
    ~HomeScope() {
        if (had_)
            setenv("HOME", old_.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Tells a HOME that was unset from one that was empty, so the destructor unsets it only in the
    // first case.
    bool had_ = false;
    std::string old_;
};

TEST(TempFolderFallback, IsTempFolderError_KnowsTheCodesOfAnUnusableFolder) {
    for (int64_t code : {2, 3, 5, 15, 20, 21, 23, 25, 26, 27, 29, 30, 31, 39, 53, 55, 59, 67}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(IsTempFolderError(code));
    }
    // (1 << 32) + 2 has 2 in its low 32 bits, so it would pass as an error if the code were
    // narrowed.
    for (int64_t code : {0LL, 1LL, 4LL, 32LL, 80LL, 87LL, 112LL, 183LL, 206LL, -2LL, (1LL << 32) + 2, (5LL << 32) + 5}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsTempFolderError(code));
    }
}

TEST(TempFolderFallback, TempFolderText_PrefersTheOverride) {
    const QString saved = TempFolderOverride();
    SetTempFolderOverride(u"/some/where/"_qs);
    EXPECT_EQ(TempFolderText(), u"/some/where"_qs);
    SetTempFolderOverride(QString());
    const QString temp = GetEnvVar(u"TEMP"_qs);
    EXPECT_EQ(TempFolderText(), temp.isEmpty() ? RemoveTrailingSlash(SystemTempFolder()) : RemoveTrailingSlash(temp));
    SetTempFolderOverride(saved);
}

TEST(TempFolderFallback, SwitchToNextTempFolder_WalksTheChainAndReturnsToTheFirstFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Declared after the folder, so $HOME is restored before the folder is deleted.
    HomeScope scope(home.path());
    const QString saved = TempFolderOverride();
    // The chain may have been entered before; walk it back to its start first.
    for (int i = 0; i < 5 && TempFolderOverride() != home.path() + u"/TEMP"_qs; ++i) SwitchToNextTempFolder();
    ASSERT_EQ(TempFolderOverride(), home.path() + u"/TEMP"_qs);
    EXPECT_TRUE(QFileInfo(home.path() + u"/TEMP"_qs).isDir());
    SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), u"/var/tmp"_qs);
    SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), RemoveTrailingSlash(SystemTempFolder()));
    // Without an INI writer the fourth step finds nothing: back to the folder of the first switch.
    SwitchToNextTempFolder();
    const QString first = TempFolderOverride();
    SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), home.path() + u"/TEMP"_qs);
    // Without an INI file the cycle is four switches long, so three more lead from $HOME/TEMP back
    // to the first folder.
    for (int i = 0; i < 3; ++i) SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), first);
    SetTempFolderOverride(saved);
}

TEST(TempFolderFallback, SwitchToNextTempFolder_UsesTheFolderBesideTheIniFileAsFourthStep) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    HomeScope scope(home.path());
    const QString saved = TempFolderOverride();
    ZQUseIniWrite.store(std::make_shared<TZQMemIniFile>(home.filePath(u"config/settings.ini"_qs)));
    // The INI step makes the cycle five switches long, so six tries are enough to meet $HOME/TEMP.
    for (int i = 0; i < 6 && TempFolderOverride() != home.path() + u"/TEMP"_qs; ++i) SwitchToNextTempFolder();
    ASSERT_EQ(TempFolderOverride(), home.path() + u"/TEMP"_qs);
    for (int i = 0; i < 3; ++i) SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), home.path() + u"/config/TEMP"_qs);
    EXPECT_TRUE(QFileInfo(home.path() + u"/config/TEMP"_qs).isDir());
    SwitchToNextTempFolder();  // all four have run: back to the start
    SwitchToNextTempFolder();
    EXPECT_EQ(TempFolderOverride(), home.path() + u"/TEMP"_qs);
    ZQUseIniWrite.store(nullptr);
    // With the writer gone, three switches pass /var/tmp and the system folder and leave the chain
    // at its start.
    for (int i = 0; i < 3; ++i) SwitchToNextTempFolder();
    SetTempFolderOverride(saved);
}

}  // namespace
