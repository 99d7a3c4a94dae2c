// The profile settings and the program settings as a person reads them on Linux: no label, check
// box, button, list item or tool tip names a part of another operating system, and the mask hint
// writes folders with "/".
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/program_options.h"
#include "dialogs/security_dialogs.h"

#include "dialogs_test_support.h"
#include "shown_words_support.h"

#include "app/sync_main.h"
#include "database/database_location.h"
#include "profile/app_state.h"

#include <QApplication>
#include <QLabel>
#include <functional>
#include <memory>

namespace {

class TQuietProfile : public tProfile {
public:
    explicit TQuietProfile(const QString& Name) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

struct TWindowCase {
    const char* What;
    // Opens the window on the program of Main and gives what a person reads in it.
    std::function<QStringList(TFSyncMain& Main)> Texts;
    // The window was read at all: it has at least this many texts.
    int MinTexts = 20;
};

// What a person reads in a sub-dialog of the profile settings, shown on its own.
template <class TDialog>
QStringList subDialogTexts(TFSyncMain&) {
    TDialog dialog;
    dialog.show();
    QApplication::processEvents();
    const QStringList texts = ShownTextsOf(&dialog);
    dialog.hide();
    return texts;
}

QStringList profileSettingsTexts(TFSyncMain& Main) {
    TFJob job;
    job.Main = &Main;
    job.edProfileName->setText(QStringLiteral("Docs"));
    job.show();
    QApplication::processEvents();
    const QStringList texts = ShownTextsOf(&job);
    job.hide();
    return texts;
}

QStringList programSettingsTexts(TFSyncMain& Main) {
    IProgramOptionsHost host;
    TFOptions dialog(Main, &host);
    dialog.OpenInShell = [](const QString&) {};
    dialog.show();
    QApplication::processEvents();
    const QStringList texts = ShownTextsOf(&dialog);
    dialog.hide();
    return texts;
}

const TWindowCase kWindows[] = {
    {"profile settings", profileSettingsTexts},
    {"program settings", programSettingsTexts},
    {"external copying tool", subDialogTexts<TFExternalCopyingConfig>, 40},
    {"zip packages", subDialogTexts<TFZIPPackageConfig>, 5},
    {"extended attributes", subDialogTexts<TFAlternateDataStreams>, 2},
};

class LinuxWords : public ::testing::TestWithParam<TWindowCase> {
protected:
    LinuxWords() {
        // A fresh configuration: the program's own defaults fill the settings the window shows.
        SetDatabasePathGlobal(Settings.Dir.filePath(QStringLiteral("db")));
        Main.ReadConfiguration(false);
    }
    ~LinuxWords() override {
        SetDatabasePathGlobal(QString());
        AppState().Reset();
    }

    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    TScriptedQuestionHost Host;
    TFSyncMain Main{QStringList(), [](const QString& Name) { return std::make_unique<TQuietProfile>(Name); }, nullptr};
};

TEST_P(LinuxWords, NoTextNamesAnotherSystem) {
    const QStringList texts = GetParam().Texts(Main);
    ASSERT_GT(texts.size(), GetParam().MinTexts);
    const QStringList foreign = ForeignSystemWordsIn(texts);
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QStringLiteral("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Windows, LinuxWords, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<TWindowCase>& i) {
                             std::string name = i.param.What;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(LinuxWordsHint, TheExclusionHintWritesFoldersWithASlash) {
    TScopedTestSettings settings;
    TScopedTestScreen screen;
    TFJob job;
    const QString hint = job.Label12->text();
    EXPECT_TRUE(hint.contains(QStringLiteral("Temp/"))) << hint.toStdString();
    // Whether a backslash still marks a folder is said, not left to guess.
    EXPECT_TRUE(hint.contains(QStringLiteral("Temp\\"))) << hint.toStdString();
}

}  // namespace
