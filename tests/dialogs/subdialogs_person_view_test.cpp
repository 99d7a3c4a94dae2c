/*
 * Photographs the profile sub-dialogs on a virtual X display and checks that each picture shows
 * something and that no button caption is cut. The one test plays two parts: the parent opens the
 * X session and runs the same test again in a child process, and the child shows the dialogs,
 * works some of them with synthetic input and saves a picture and a rectangle for each. The parent
 * then reads these back by the names in kPictures, so that list and the names given to photograph
 * must agree.
 */
#include "dialogs/deleted_files_dialogs.h"
#include "dialogs/exact_mirror_dialog.h"
#include "dialogs/external_copying_dialogs.h"
#include "dialogs/realtime_settings_dialog.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/small_profile_dialogs.h"
#include "dialogs/vestrel_dialog.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {



// Sends the key events straight to W, one press and release for each character. The key code is 0,
// so only the event's text carries the character, which is enough for a line edit to insert it.
void typeKeys(QWidget* W, const QString& Text) {
    W->setFocus();
    for (QChar c : Text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(W, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(W, &release);
    }
}

// Clicks W where a person would: a radio button or check box on its mark, anything else in the
// middle.
void mouseClick(QWidget* W) {
    const bool mark = qobject_cast<QRadioButton*>(W) || qobject_cast<QCheckBox*>(W);
    // The mark sits at the left end, so half the height serves as its x: a check box of 200 by 20
    // is hit at (10, 10), while a push button of that size is hit at (100, 10).
    const QPointF centre(mark ? W->height() / 2.0 : W->width() / 2.0, W->height() / 2.0);
    const QPointF global = W->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W, &press);
    // On release the left button is the one that changed but is no longer held, hence NoButton as
    // the state. Qt buttons act on this event, not on the press.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W, &release);
}

// Buttons, boxes and radio buttons that show narrower than their caption.
QStringList cutCaptions(QWidget& W) {
    QStringList cut;
    // Only visible buttons are measured, so captions on a tab page count only while that page is
    // in front. This is why the tabbed dialogs are photographed page by page.
    for (QAbstractButton* b : W.findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty() && b->width() < b->sizeHint().width()) cut << b->objectName();
    return cut;
}

const QStringList kPictures = {
    "vestrel-moved",     "vestrel-deleted",   "vestrel-conflicts",  "vestrel-options",  "vestrel-confirmation",
    "exact-mirror",      "move-settings",     "more-paths",         "before-after",     "network-connections",
    "four-inputs",       "realtime-main",     "realtime-advanced",  "security",         "streams",
    "writers",           "tool-selection",    "tool-additional",    "tool-user-data",   "tool-misc",
    "tool-information",  "deleted-folders",   "zip-packages"};

// Shows W, photographs it as Name and returns the captions it cuts.
QStringList photograph(QWidget& W, const QString& Name) {
    // The window must be laid out and painted first, as both the picture and the width check
    // depend on it.
    ShowAndSettle(W);
    EXPECT_TRUE(TakeScreenShot(Name + QStringLiteral(".png"))) << Name.toStdString();
    WritePersonViewRect(Name, W.frameGeometry());
    return cutCaptions(W);
}

TEST(PersonView, ProfileSubDialogs) {
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        TStandaloneSubDialogHost host;
        SetProfileSubDialogHost(&host);
        QStringList cut;

        // Vestrel through the profile dialog's opener, as a person uses it.
        {
            TFVestrel v;
            // Plays the part of the profile dialog: it owns the three controls the opener points
            // at and must outlive the call to ConfigureVestrel.
            QWidget job;
            auto* rbExactMirror = new QRadioButton(&job);
            auto* cbMoveDeletedInto = new QCheckBox(&job);
            auto* cbDetectMoved = new QCheckBox(&job);
            TVestrelOpener opener;
            opener.rbExactMirror = rbExactMirror;
            opener.cbMoveDeletedInto = cbMoveDeletedInto;
            opener.cbDetectMoved = cbDetectMoved;
            QString caption;
            bool confirmationShown = false;
            // Queued before ConfigureVestrel is called, as that call returns only after the dialog
            // closes; everything in here runs while it is open.
            QTimer::singleShot(0, [&] {
                auto* d = dynamic_cast<TFVestrel*>(QApplication::activeModalWidget());
                ASSERT_NE(d, nullptr);
                caption = d->windowTitle();
                const QString names[] = {"vestrel-moved", "vestrel-deleted", "vestrel-conflicts", "vestrel-options"};
                for (int i = 0; i < 4; ++i) {
                    d->ElPageControl1->setCurrentIndex(i);
                    cut << photograph(*d, names[i]);
                }
                d->ElPageControl1->setCurrentWidget(d->ElTabSheet2);
                Settle(200);
                // Button 3 is "Delete Permanently", which brings the confirmation page to the
                // front. YES is then typed before OK is clicked.
                mouseClick(d->rbDeletions->Button(3));
                confirmationShown =
                    d->pcDeletionDetails->currentWidget() == d->tsConfirmation && d->edYES->isVisible();
                cut << photograph(*d, QStringLiteral("vestrel-confirmation"));
                typeKeys(d->edYES, QStringLiteral("YES"));
                mouseClick(d->btOK);
            });
            EXPECT_TRUE(ConfigureVestrel(v, opener));
            EXPECT_EQ(caption, QStringLiteral("Vestrel Settings"));
            EXPECT_TRUE(confirmationShown);
            EXPECT_EQ(v.edYES->text(), QStringLiteral("YES"));
            EXPECT_FALSE(v.isVisible());
        }

        TFExactMirror mirror;
        // The warning panel appears once this box is checked, so the picture includes it.
        mirror.cbRemoveDeselected->setChecked(true);
        cut << photograph(mirror, QStringLiteral("exact-mirror"));
        EXPECT_TRUE(mirror.pnWarning->isVisible());
        // Each dialog is hidden once photographed, so that it cannot cover the next one.
        mirror.hide();

        TFMoveSettings move;
        cut << photograph(move, QStringLiteral("move-settings"));
        move.hide();
        TFMorePaths paths;
        cut << photograph(paths, QStringLiteral("more-paths"));
        paths.hide();
        TFExecuteBeforeAfter commands;
        cut << photograph(commands, QStringLiteral("before-after"));
        commands.hide();
        TFQarnNetworkConnections connections;
        cut << photograph(connections, QStringLiteral("network-connections"));
        connections.hide();
        TfGet4Inputs inputs;
        cut << photograph(inputs, QStringLiteral("four-inputs"));
        inputs.hide();

        TFRealTimeSettings realtime;
        realtime.cbRealTime->setChecked(true);
        cut << photograph(realtime, QStringLiteral("realtime-main"));
        realtime.PageControl1->setCurrentWidget(realtime.TabSheet2);
        cut << photograph(realtime, QStringLiteral("realtime-advanced"));
        realtime.hide();

        TFSecurityAndShares security;
        cut << photograph(security, QStringLiteral("security"));
        security.hide();
        TFAlternateDataStreams streams;
        cut << photograph(streams, QStringLiteral("streams"));
        streams.hide();
        // A fixed reply with two writers replaces the real query, so the picture does not depend
        // on the machine. It is taken out again after the picture.
        SetWriterListQuery([](QString& List, QString&) {
            List = QStringLiteral("\"System Writer\",\"Registry Writer\"");
            return true;
        });
        TFAdvancedVSSSettings writers;
        writers.cbSpecifyWriters->setChecked(true);
        writers.InitWritersList(QStringLiteral("\"Registry Writer\""));
        cut << photograph(writers, QStringLiteral("writers"));
        writers.hide();
        SetWriterListQuery(nullptr);

        TFExternalCopyingConfig tool;
        tool.edToolName->setText(QStringLiteral("mytool"));
        // The tool has to be stored under its name before the selection dialog is built, since
        // that dialog is expected to come up with "mytool" chosen.
        tool.btOKClick();
        host.Tool = "mytool";
        TFExternalCopying selection;
        cut << photograph(selection, QStringLiteral("tool-selection"));
        EXPECT_EQ(selection.cbTool->currentText(), QStringLiteral("mytool"));
        selection.hide();
        const QString sheets[] = {"tool-additional", "tool-user-data", "tool-misc", "tool-information"};
        for (int i = 0; i < 4; ++i) {
            tool.PageControl1->setCurrentIndex(i);
            cut << photograph(tool, sheets[i]);
        }
        tool.hide();

        TFFoldersForDeletedFiles folders;
        cut << photograph(folders, QStringLiteral("deleted-folders"));
        folders.hide();
        TFZIPPackageConfig zip;
        zip.cbUseZIPPackages->SetChecked(true);
        cut << photograph(zip, QStringLiteral("zip-packages"));
        zip.hide();

        EXPECT_TRUE(cut.isEmpty()) << cut.join(u' ').toStdString();
        // The host is a local variable, so the global pointer to it is cleared before it goes out
        // of scope.
        SetProfileSubDialogHost(nullptr);
        DropTestSettings();
        // The child must stop here; what follows is the parent's part and would start another
        // session.
        return;
    }
    TXvfbSession x;
    // Without a usable X session the test is skipped with the reason, not failed.
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
    for (const QString& name : kPictures) {
        const QImage shot = ReadScreenShot(name + QStringLiteral(".png"));
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        const QRect r = ReadPersonViewRect(name);
        ASSERT_FALSE(r.isEmpty()) << name.toStdString();
        // A window that was never painted would be a single colour within its rectangle.
        EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << name.toStdString();
    }
}

}  // namespace
