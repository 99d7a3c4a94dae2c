// The hooks that write into the results window, and the question about paths that could not be
// reached.
#include "dialogs_test_support.h"

#include "dialogs/copying_result.h"
#include "foundation/error_texts.h"
#include "platform/os_error.h"
#include "ui/text_dialog.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>

namespace {

// Calls a profile's Notify hooks directly, with no copying going on, and checks what they leave in
// the results window, the last OS error and the exclude masks. FCopyingResult gives the results
// window and makes it if needed, while ExistingCopyingResult may return null. That window outlives
// a single test, so the fixture deletes it. The question about failed paths is modal and is
// answered by a timer queued before the call.
class ResultHooksTest : public TRunWindowsTest {
protected:
    ~ResultHooksTest() override { delete ExistingCopyingResult(); }
};

TEST_F(ResultHooksTest, CopyingErrorMessageSetsTheLastErrorLine) {
    struct TCase {
        const char* Msg;
        const char* Line;
    };
    // The cases build on one another, so their order matters: an empty message leaves the line
    // alone, which is why disk full still stands in the second, and a single space clears it.
    const TCase cases[] = {{"disk full", "Last message: disk full"}, {"", "Last message: disk full"}, {" ", ""}};
    for (const TCase& c : cases) {
        Profile.NotifyCopyingErrorMsg(QString::fromLatin1(c.Msg));
        EXPECT_EQ(FCopyingResult()->lbLastError->text(), QString::fromLatin1(c.Line)) << '"' << c.Msg << '"';
    }
    EXPECT_TRUE(Profile.OurFCopyingResult);
}

TEST_F(ResultHooksTest, FatalErrorAddsTheOSErrorTextAndKeepsTheCode) {
    ASSERT_LT(::open("/nonexistent-folder/file", O_RDONLY), 0);
    // errno is taken over at once, before another call can change it; 2 is the code for a path
    // that does not exist.
    SetLastOSErrorFromErrno(errno);
    ASSERT_EQ(GetLastOSError(), 2);
    // With true, the text of the last OS error follows on an indented line; with false, only the
    // message is added. The code must still be 2 afterwards, even though writing to the window
    // happens in between.
    Profile.NotifyLogFatalError(QStringLiteral("x"), true, 0);
    EXPECT_EQ(FCopyingResult()->RichEdit1->toPlainText(),
              QStringLiteral("x\n  Last message: ") + ErrorCodeText(QString(), QString(), true, 2));
    EXPECT_EQ(GetLastOSError(), 2);
    Profile.NotifyLogFatalError(QStringLiteral("y"), false, 0);
    EXPECT_TRUE(FCopyingResult()->RichEdit1->toPlainText().endsWith(QStringLiteral("\ny")));
}

TEST_F(ResultHooksTest, ResultsWindowGoesWithTheProfileThatWroteLast) {
    {
        TWindowsTestProfile other;
        // Writing a message ties the window to this profile, so it is gone once the block ends.
        // The reader below only sets up the status window and leaves it standing.
        other.NotifyCopyingErrorMsg(QStringLiteral("e"));
        ASSERT_NE(ExistingCopyingResult(), nullptr);
    }
    EXPECT_EQ(ExistingCopyingResult(), nullptr);
    {
        TWindowsTestProfile reader;
        FCopyingResult();
        reader.NotifySetupCopyingStatusWindow();
    }
    EXPECT_NE(ExistingCopyingResult(), nullptr);
}

TEST_F(ResultHooksTest, FailedPathsCanBeExcluded) {
    struct TCase {
        const char* Before;
        const char* Button;
        const char* After;
    };
    // Both (none) and (keine) stand for no mask and are replaced. An existing *.tmp stays in
    // front, without its line break, /a is not added twice, and Continue changes nothing.
    const TCase cases[] = {{"(none)", "Exclude from profile", "/a;/b"},
                           {"(keine)", "Exclude from profile", "/a;/b"},
                           {"*.tmp\r\n", "Exclude from profile", "*.tmp;/a;/b"},
                           {"/a", "Exclude from profile", "/a;/b"},
                           {"(none)", "Continue", "(none)"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Before);
        Profile.RunningUnattended = false;
        Profile.StoredExcludeFileMasks = QString::fromLatin1(c.Before);
        // FailedPaths is what the memo shows, FailedWheres what gets excluded: /a/x is listed, but
        // /a goes into the masks.
        Profile.FailedPaths = std::make_unique<QStringList>(QStringList{QStringLiteral("/a/x"), QStringLiteral("/b/y")});
        Profile.FailedWheres = std::make_unique<QStringList>(QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
        QString caption, memo;
        QStringList buttons;
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<TFShowStuff*>(QApplication::activeModalWidget());
            if (!dialog) return;
            caption = dialog->windowTitle();
            memo = dialog->Memo1->toPlainText();
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->isVisibleTo(dialog)) buttons << b->text();
            // A second loop, because the click closes the dialog and the button texts have to be
            // collected before that.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == QString::fromLatin1(c.Button)) b->click();
        });
        EXPECT_TRUE(Profile.NotifyShowFailedPaths());
        EXPECT_EQ(caption, QStringLiteral("Access to these paths was not possible:"));
        EXPECT_TRUE(memo.contains(QStringLiteral("/a/x")));
        EXPECT_TRUE(buttons.contains(QStringLiteral("Continue")));
        EXPECT_TRUE(buttons.contains(QStringLiteral("Exclude from profile")));
        EXPECT_EQ(Profile.StoredExcludeFileMasks, QString::fromLatin1(c.After));
    }
    // What was excluded is stored with the profile.
    TWindowsTestProfile stored;
    // Continue in the last case stored nothing, so the store still holds the result of the case
    // before it.
    ASSERT_TRUE(stored.ReadFromRegistry(false, false));
    EXPECT_EQ(stored.StoredExcludeFileMasks, QStringLiteral("/a;/b"));
}

TEST_F(ResultHooksTest, UnattendedRunsAskNothingAboutFailedPaths) {
    Profile.RunningUnattended = true;
    Profile.StoredExcludeFileMasks = QStringLiteral("(none)");
    Profile.FailedWheres = std::make_unique<QStringList>(QStringList{QStringLiteral("/a")});
    bool dialogShown = false;
    // Finds something only if a dialog opens after all, and then closes it so that the test cannot
    // hang.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            dialogShown = true;
            w->close();
        }
    });
    EXPECT_TRUE(Profile.NotifyShowFailedPaths());
    // Gives the timer its turn when no dialog ran an event loop, while dialogShown still exists.
    QApplication::processEvents();
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(Profile.StoredExcludeFileMasks, QStringLiteral("(none)"));
}

}  // namespace
