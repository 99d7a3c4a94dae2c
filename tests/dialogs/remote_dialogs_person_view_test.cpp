// What a person sees of the SSH Settings and Replace Characters dialogs: on a real X server each
// is photographed; the window, its "Close" button and its lists hold drawn content, and no caption
// is cut off.
#include "dialogs/remote_settings_pages.h"
#include "dialogs/ssh_options_dialog.h"
#include "remote/remote_settings.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// A button counts as cut when it is narrower than its size hint, the width Qt works out for its
// text. Hidden buttons and those without text are skipped. The object names are returned so that a
// failure says which button it was.
QStringList remoteCutCaptions(QWidget& W) {
    QStringList cut;
    for (QAbstractButton* b : W.findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty() && b->width() < b->sizeHint().width()) cut << b->objectName();
    return cut;
}

TEST(PersonView, RemoteSettingsDialogs) {
    const QString pictures[] = {QStringLiteral("ssh-settings"), QStringLiteral("replace-characters")};
    // The test body runs twice. The outer run starts the X server and launches this same test as a
    // child; the child takes this branch, leaves the pictures and area lists behind, and returns
    // before the outer half.
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        QStringList cut;
        {
            TFSyncSSHOptions ssh;
            TSSHOptions record;
            ssh.TheSSHOpt = &record;
            ShowAndSettle(ssh);
            ssh.btSafe->click();
            Settle(200);
            EXPECT_TRUE(TakeScreenShot(pictures[0] + QStringLiteral(".png")));
            // Four areas are written for each dialog, the window first; the outer run insists on
            // that count.
            WritePersonViewAreas(pictures[0], {&ssh, ssh.btClose, ssh.clbEncryption, ssh.clbMAC});
            cut << remoteCutCaptions(ssh);
            ssh.hide();
            EXPECT_EQ(record.MACAlgorithms, 5);
        }
        {
            // Saved before the dialog is built so that both memos have text to draw; an empty memo
            // could be a single colour and fail the area check.
            SaveCustomReplacements(QStringLiteral("\"?\",\"_\",\":\",\"\u00f7\""));
            TFReplaceDisallowedChars replace;
            replace.cbReplaceDisallowedChars->setChecked(true);
            replace.cbCustomReplacements->setChecked(true);
            ShowAndSettle(replace);
            EXPECT_TRUE(TakeScreenShot(pictures[1] + QStringLiteral(".png")));
            WritePersonViewAreas(pictures[1], {&replace, replace.btClose, replace.memLocal, replace.memServer});
            cut << remoteCutCaptions(replace);
            replace.hide();
        }
        EXPECT_TRUE(cut.isEmpty()) << cut.join(u',').toStdString();
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    // Exit code 0 means the child's own expectations held, including the one on cut captions.
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
    for (const QString& name : pictures) {
        SCOPED_TRACE(name.toStdString());
        const QImage shot = ReadScreenShot(name + QStringLiteral(".png"));
        ASSERT_FALSE(shot.isNull());
        const QList<QRect> areas = ReadPersonViewAreas(name);
        ASSERT_EQ(areas.size(), 4);
        // An area of one single colour means nothing was drawn there.
        for (const QRect& r : areas) EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << r.x() << ',' << r.y();
    }
}

}  // namespace
