// The texts a run hands to the user while it works, each driven through the engine's own hook as
// the run calls it, and read back from the widget of the window that shows it: the list-progress
// window of the preparation, the copying window and the profile settings dialog.
#include "dialogs_test_support.h"
#include "remote_walker_double.h"

#include "database/legacy_database.h"
#include "dialogs/copying_status.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "filesystem/display_texts.h"
#include "ui/progress_form.h"
#include "ui/windowed_question_host.h"

#include <QCheckBox>
#include <functional>
#include <thread>

namespace {

// The program's own question host, installed before the main window is made.
class TInstalledWindowedHost : public TWindowedQuestionHost {
public:
    // The host registers itself, so it must outlive whatever asks through it; the destructor takes
    // the pointer back before the object goes.
    TInstalledWindowedHost() { SetQuestionHost(this); }
    ~TInstalledWindowedHost() override { SetQuestionHost(nullptr); }
};

// Holds what a run needs to reach real windows. Members are built in the order declared and
// destroyed in reverse, and the constructor body installs the run windows after all of them exist.
class RunTextsReachWindows : public ::testing::Test {
protected:
    RunTextsReachWindows() { InstallRunWindows(); }
    ~RunTextsReachWindows() override {
        // Cleared while List is still alive, since members are destroyed after this body and the
        // engine would otherwise keep a pointer to a deleted progress object.
        SetCurrentProgress(nullptr);
        SetProfileWindowsMaker(nullptr);
    }

    // The preparation's list-progress window, shown as the preparation shows it; a web-site
    // source makes it taller.
    TFProgressForm* ShowListProgress(bool WebSite) {
        List = std::make_unique<TFListProgress>();
        // Set before StartMsg, so the window is already told its height when the first message
        // goes out.
        if (WebSite) List->Height = 362;
        SetCurrentProgress(List.get());
        List->StartMsg(QStringLiteral("Building File List"));
        return Host.ProgressWindow(*List);
    }
    // A label that is missing or hidden gives a marker text instead of an empty one, so a failure
    // tells "no label" from "empty label". isVisibleTo asks about the label within its window,
    // whether or not the window itself is on the screen.
    QString ListLabel() {
        TFProgressForm* w = List ? Host.ProgressWindow(*List) : nullptr;
        return w && w->Label1->isVisibleTo(w) ? w->Label1->text() : QStringLiteral("<no list-progress label>");
    }
    // The run's remote right side, a walker of this profile.
    TRemoteWalkerDouble& RemoteRight() {
        // The walker is made on first use and kept until the loop resets it, so several calls
        // within one case reach the same object.
        if (!Profile.RightTraverser) {
            Profile.RightTraverser = std::make_unique<TRemoteWalkerDouble>(&Profile);
            Profile.RightIsFTP = true;
        }
        // The cast is valid because this fixture puts no other kind of walker into RightTraverser.
        return static_cast<TRemoteWalkerDouble&>(*Profile.RightTraverser);
    }
    TFCopyingStatus* CopyingWindow() {
        // GuiWindows is asked first, so a profile that has no windows yet gives null here instead
        // of a call to windows().
        TProfileRunWindows* w = Profile.GuiWindows() ? &Profile.windows() : nullptr;
        return w ? w->FCopyingStatus.data() : nullptr;
    }

    TScopedTestSettings Settings;
    TScopedTestScreen Screen;
    // Declared before Main so that it is registered when the main window is built and is still
    // there while that window is destroyed.
    TInstalledWindowedHost Host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    TWindowsTestProfile Profile;
    std::unique_ptr<TFListProgress> List;
    TProfileSettingsForms Forms;
};

// Drive and Shown are kept apart so that the text is read from the widget and not from what the
// hook was given. A row passes only if the text travelled the whole way to its window.
TEST_F(RunTextsReachWindows, EachRunTextShowsInItsWindowsWidget) {
    // The expected size is made by the program's own formatter, so the row checks that the text
    // arrives and not how 250000 bytes are written.
    const QString listingSize = SizeToStr(QStringLiteral(" "), 250000);
    struct TCase {
        const char* Name;
        std::function<void()> Drive;  // what the run does
        std::function<QString()> Shown;  // what the window's widget shows afterwards
        QString Expected;
    };
    const TCase cases[] = {
        {"the wait for a remotely made checksum file, in the copying window's file label",
         [&] {
             Profile.NotifySetupCopyingStatusWindow();
             Profile.NotifyFileProgressCaption(QStringLiteral("Waiting for remotely generated checksum file (5s)"));
         },
         [&] {
             TFCopyingStatus* w = CopyingWindow();
             // A hidden label yields an empty string, so text set on a label the user cannot see
             // fails the comparison.
             return w && !w->lbCopying->isHidden() ? w->lbCopying->text() : QString();
         },
         QStringLiteral("Waiting for remotely generated checksum file (5s)")},
        {"the download of a requested listing on the GUI thread, in the list-progress label",
         [&] {
             ShowListProgress(false);
             TRemoteWalkerDouble& walker = RemoteRight();
             // Switched on just around the call, because this row is about a listing that was
             // asked for with progress.
             walker.ShowListingProgress = true;
             walker.NotifyFTPWork(250000, 0, false);
             walker.ShowListingProgress = false;
         },
         [&] { return ListLabel(); }, QStringLiteral("Downloading listing: ") + listingSize},
        {"a walker's status text from the listing thread, in the list-progress label",
         [&] {
             ShowListProgress(false);
             TRemoteWalkerDouble& walker = RemoteRight();
             // The status comes from another thread, which must not touch widgets. The join makes
             // sure it has been handed over, and ShowWalkerStatusTexts then shows it from the
             // test's own thread.
             std::thread worker([&] { walker.NotifyFTPStatus(QStringLiteral("Connecting to 127.0.0.1"), true); });
             worker.join();
             Profile.ShowWalkerStatusTexts();
         },
         [&] { return ListLabel(); }, QStringLiteral("Connecting to 127.0.0.1")},
        {"a walker's status text during the copy phase, in the copying window's remote label",
         [&] {
             Profile.NotifySetupCopyingStatusWindow();
             // No list-progress window exists in this row, so the text has to find the copying
             // window, where it goes to the remote label and not the file label.
             RemoteRight().NotifyFTPStatus(QStringLiteral("Reconnecting to 127.0.0.1"), false);
         },
         [&] {
             TFCopyingStatus* w = CopyingWindow();
             return w && !w->lbCopyingZIPPackage->isHidden() ? w->lbCopyingZIPPackage->text() : QString();
         },
         QStringLiteral("Reconnecting to 127.0.0.1")},
        {"the take-over of a legacy database counting its records, in the progress label",
         [&] {
             ShowListProgress(false);
             ShowLegacyDatabaseProgress(QStringLiteral("Converting Database: 250 entries"));
         },
         [&] { return ListLabel(); }, QStringLiteral("Converting Database: 250 entries")},
        {"the box that lets the user leave web pages unparsed, in the list-progress window",
         [&] { ShowListProgress(true); },
         [&] {
             TFProgressForm* w = List ? Host.ProgressWindow(*List) : nullptr;
             return w && w->cbParseHTML->isVisible() ? w->cbParseHTML->text() : QString();
         },
         QStringLiteral("Parse All Pages")},
        {"the disks' verdict on the system's copy routine, in the profile settings dialog",
         [&] {
             Main.ProfileSettingsForm = &Forms;
             // The verdict is shown only for the profile open in the settings dialog, so the names
             // must match.
             Main.CurrentProfileName = Profile.Name;
             Profile.StoredUseWindowsAPIForProfile = true;
             Profile.NotifyDriveCharacteristicsChecked();
         },
         [&] {
             QCheckBox* box = Forms.FJob->cbWindowsAPI;
             // An unticked box gives an empty string, so the one comparison covers both the tick
             // and the caption.
             return box->isChecked() ? box->text() : QString();
         },
         QStringLiteral("Use the System's Copy Routine")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Drive();
        EXPECT_EQ(c.Shown(), c.Expected);
        // Each case starts without the windows of the one before.
        if (List) List->StopEntirely();
        // The global pointer is cleared before List is freed, so nothing can report progress to a
        // deleted object in between.
        SetCurrentProgress(nullptr);
        List.reset();
        // Only the rows that set up a copying window have one to release.
        if (CopyingWindow()) Profile.NotifyReleaseCopyingStatusWindow();
        Profile.RightTraverser.reset();
        Main.ProfileSettingsForm = nullptr;
        // The forms are shared by all rows, so a tick left standing could hide a failure in a
        // later one.
        Forms.FJob->cbWindowsAPI->setChecked(false);
    }
}

}  // namespace
