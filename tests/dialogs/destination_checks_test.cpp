// Folders a person can still mend before a run: the profile dialog warns on saving when the local
// left folder is not there (and saves all the same), and the preview says, before Start, which
// local destination this user cannot write.
#include "preview_test_support.h"

#include "dialogs/destination_access.h"
#include "dialogs/preview_window.h"
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"

#include "dialogs_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

class DestinationChecksDialog : public ::testing::Test {
protected:
    DestinationChecksDialog() {
        job = forms.FJob;
        job->Main = &Main;
        QFile file(folders.path() + QStringLiteral("/plain.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir folders;
    TScopedTestSettings settings;
    TScopedTestScreen screen;
    TScriptedQuestionHost host;
    TFSyncMain Main{QStringList(), [](const QString&) { return std::make_unique<TWindowsTestProfile>(); }, nullptr};
    TProfileSettingsForms forms;
    TFJob* job;
};

TEST_F(DestinationChecksDialog, SavingWarnsOfAMissingLocalLeftFolderAndSavesAllTheSame) {
    const QString gone = folders.path() + QStringLiteral("/gone");
    const QString plain = folders.path() + QStringLiteral("/plain.txt");
    const QString tail = QStringLiteral(".\r\nThe profile is saved; its runs report the folder as missing until it is there.");
    struct TCase {
        const char* What;
        QString Left;
        QStringList Boxes;
    } const cases[] = {
        {"a left folder that is not there", gone,
         {QStringLiteral("The left folder ") + gone + QStringLiteral(" cannot be used: No such file or directory") + tail}},
        {"a file in place of the left folder", plain,
         {QStringLiteral("The left folder ") + plain + QStringLiteral(" cannot be used: Not a directory") + tail}},
        {"a left folder that is there", folders.path(), {}},
        // Remote sides are not reached while saving.
        {"a remote left side", QStringLiteral("ftp://127.0.0.1:1/nowhere"), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TProfileSettingsForms fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &Main;
        int saves = 0;
        j.SaveSettingsAs = [&](const QString&) {
            ++saves;
            return true;
        };
        j.edProfileName->setText(QStringLiteral("P"));
        j.edLeftPath->setText(c.Left);
        j.edRightPath->setText(folders.path());
        j.cbLeftToRight->setChecked(true);
        j.cbRightToLeft->setChecked(false);
        j.show();
        host.Boxes.clear();
        j.btOK->click();
        EXPECT_EQ(host.Boxes, c.Boxes);
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(j.isVisible());
    }
}

TEST(DestinationAccess, NamesTheSystemsReasonForAFolderThatCannotBeWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(FolderWriteProblem(dir.path()), QString());
    // A folder the run still has to make is asked about through the nearest one that exists.
    EXPECT_EQ(FolderWriteProblem(dir.path() + QStringLiteral("/new/deeper")), QString());
    EXPECT_EQ(FolderWriteProblem(QStringLiteral("ftp://127.0.0.1/folder")), QString());
    const QString file = dir.path() + QStringLiteral("/plain.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(FolderWriteProblem(file + QStringLiteral("/below")),
              QStringLiteral("Cannot write to ") + file + QStringLiteral("/below: Not a directory"));
}

class DestinationChecksPreview : public TPreviewFixture {};

// While it lives, the calling thread alone acts as uid 65534 (real and effective; the saved uid
// stays root, so the thread can come back). The raw system call changes only this thread, where
// the C library's would change every thread of the process.
class TNobodyOnThisThread {
public:
    TNobodyOnThisThread() { Ok = ::syscall(SYS_setresuid, 65534, 65534, 0) == 0; }
    ~TNobodyOnThisThread() {
        if (Ok) {
            EXPECT_EQ(::syscall(SYS_setresuid, 0, 0, 0), 0);
        }
    }
    bool Ok = false;
};

TEST_F(DestinationChecksPreview, APreviewSaysBeforeStartWhichDestinationCannotBeWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to look at a folder as another user";
    QTemporaryDir right;
    ASSERT_TRUE(right.isValid());
    // Open to every user for reading and searching, writable by its owner (root) only.
    ASSERT_EQ(::chmod(QFile::encodeName(right.path()).constData(), 0755), 0);
    Profile.RealRightPath = right.path() + u'/';
    Profile.RealLeftPath = QStringLiteral("/");
    Profile.LeftToRight = true;
    Profile.RightToLeft = false;
    const QString expected = QStringLiteral("Cannot write to ") + right.path() + QStringLiteral(": Permission denied");
    TFSyncStatus& w = Window();
    {
        TNobodyOnThisThread nobody;
        ASSERT_TRUE(nobody.Ok);
        w.show();
        EXPECT_FALSE(w.lbCannotWrite->isHidden());
        EXPECT_EQ(w.lbCannotWrite->text(), expected);
        w.hide();
    }
    // The owner may write there: nothing to warn of.
    w.show();
    EXPECT_TRUE(w.lbCannotWrite->isHidden()) << w.lbCannotWrite->text().toStdString();
    // Copying right to left writes into the left folder instead.
    Profile.LeftToRight = false;
    Profile.RightToLeft = true;
    Profile.RealLeftPath = Profile.RealRightPath;
    Profile.RealRightPath = QStringLiteral("/");
    w.hide();
    TNobodyOnThisThread nobody;
    ASSERT_TRUE(nobody.Ok);
    w.show();
    EXPECT_EQ(w.lbCannotWrite->text(), expected);
    w.hide();
}

}  // namespace
