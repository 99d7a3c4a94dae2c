#include "foundation/shell_folders.h"

#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Points HOME and XDG_CONFIG_HOME into a temp folder for one test and restores them afterwards;
// the cached shell-folder state is dropped on both ends.
class ShellFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        savedHome_ = qgetenv("HOME");
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        savedHasConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        savedDocs_ = qgetenv("XDG_DOCUMENTS_DIR");
        savedHasDocs_ = qEnvironmentVariableIsSet("XDG_DOCUMENTS_DIR");
        home_ = dir_.path() + QStringLiteral("/home");
        QDir().mkpath(home_ + QStringLiteral("/.config"));
        qputenv("HOME", QFile::encodeName(home_));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
        FinalizeShellFolders();
    }
    void TearDown() override {
        qputenv("HOME", savedHome_);
        if (savedHasConfig_) qputenv("XDG_CONFIG_HOME", savedConfig_); else qunsetenv("XDG_CONFIG_HOME");
        if (savedHasDocs_) qputenv("XDG_DOCUMENTS_DIR", savedDocs_); else qunsetenv("XDG_DOCUMENTS_DIR");
        FinalizeShellFolders();
    }
    void writeUserDirs(const QString& folder, const QByteArray& content) {
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/user-dirs.dirs"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir dir_{SystemTempFolder() + QStringLiteral("shellfolders-XXXXXX")};
    QString home_;
    QByteArray savedHome_, savedConfig_, savedDocs_;
    bool savedHasConfig_ = false, savedHasDocs_ = false;
};

}  // namespace

TEST_F(ShellFolders, DocumentsFolderFromTheUserDirsFile) {
    struct Case {
        QByteArray line;
        QString expected;
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home_ + QStringLiteral("/Dokumente")},
        {"# comment\nXDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", QStringLiteral("/srv/docs")},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", home_ + QStringLiteral("/My \"Files\"")},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home_ + QStringLiteral("/b")},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home_},
        // Not one of the two forms the file may hold: the default applies.
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home_ + QStringLiteral("/Documents")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home_ + QStringLiteral("/Documents")},
    };
    for (const auto& c : cases) {
        writeUserDirs(home_ + QStringLiteral("/.config"), c.line);
        FinalizeShellFolders();
        EXPECT_EQ(GetMyDocumentsFolder(), c.expected) << c.line.constData();
    }
}

TEST_F(ShellFolders, ConfigHomeVariableMovesTheUserDirsFile) {
    const QString config = dir_.path() + QStringLiteral("/cfg");
    writeUserDirs(config, "XDG_DOCUMENTS_DIR=\"/from/config/home\"\n");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    EXPECT_EQ(GetMyDocumentsFolder(), QStringLiteral("/from/config/home"));
}

TEST_F(ShellFolders, EnvironmentVariableWhenTheFileNamesNoFolder) {
    qputenv("XDG_DOCUMENTS_DIR", "/from/env/");
    EXPECT_EQ(GetMyDocumentsFolder(), QStringLiteral("/from/env"));
    // The file wins over the environment.
    writeUserDirs(home_ + QStringLiteral("/.config"), "XDG_DOCUMENTS_DIR=\"$HOME/file\"\n");
    FinalizeShellFolders();
    EXPECT_EQ(GetMyDocumentsFolder(), home_ + QStringLiteral("/file"));
}

TEST_F(ShellFolders, DocumentsFolderIsCachedUntilTheUnitEnds) {
    writeUserDirs(home_ + QStringLiteral("/.config"), "XDG_DOCUMENTS_DIR=\"$HOME/first\"\n");
    const QString first = GetMyDocumentsFolder();
    writeUserDirs(home_ + QStringLiteral("/.config"), "XDG_DOCUMENTS_DIR=\"$HOME/second\"\n");
    EXPECT_EQ(GetMyDocumentsFolder(), first);
    FinalizeShellFolders();
    EXPECT_EQ(GetMyDocumentsFolder(), home_ + QStringLiteral("/second"));
}

TEST_F(ShellFolders, DesktopFolderIsFoundOnceAndItsAbsenceSticks) {
    // The flag only ever goes from true to false in a process, so the found case comes first and no
    // other test looks at the desktop.
    QDir().mkpath(home_ + QStringLiteral("/Desktop"));
    QString folder;
    ASSERT_TRUE(GetDesktopShellFolder(folder));
    EXPECT_EQ(folder, home_ + QStringLiteral("/Desktop"));
    EXPECT_TRUE(ShellDesktopAvailable());

    FinalizeShellFolders();
    QDir(home_ + QStringLiteral("/Desktop")).removeRecursively();
    EXPECT_FALSE(GetDesktopShellFolder(folder));
    EXPECT_TRUE(folder.isEmpty());
    QDir().mkpath(home_ + QStringLiteral("/Desktop"));
    FinalizeShellFolders();
    EXPECT_FALSE(ShellDesktopAvailable());
}
