// What a person sees of the "Internet Protocol Settings" dialog and of the remote folder chooser:
// on a real X server the dialog is photographed on its "Security" page for SSH and the chooser over
// the folders of an SSH server; the windows, their OK buttons and the chooser's tree hold drawn
// content. The pictures stay in the person-view folder for a reviewer.
#include "app/app_profile.h"
#include "backends/builtin_backends.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/remote_folder_chooser.h"
#include "foundation/fake_question_host.h"
#include "remote/client_certificates.h"
#include "servers/sshd_server.h"
#include "ui/folder_tree_loading.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/person_view_areas.h"
#include "ui/xvfb_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The test runs twice. The outer run starts an X server and runs itself again as a child process
// on it; the child does the work, takes the pictures and returns from inside the if. The outer run
// then reads the pictures and areas back and judges them.
TEST(PersonView, InternetProtocolSettingsAndFolderChooser) {
    const QString pictures[] = {QStringLiteral("protocol-settings-security"), QStringLiteral("online-folder-chooser")};
    if (InPersonViewChild()) {
        QTemporaryDir settings;
        UseTestSettings(settings);
        TestApplication();
        RegisterBuiltInBackends();
        {
            TFSyncFTP dialog;
            dialog.edURL->setText(QStringLiteral("ftp://h"));
            dialog.cbNewProtocol->setCurrentIndex(1);
            dialog.cbNewProtocolChange();
            dialog.PageControl->setCurrentWidget(dialog.tsSecurity);
            ShowAndSettle(dialog);
            EXPECT_EQ(dialog.edURL->text(), QStringLiteral("sftp://h"));
            EXPECT_TRUE(TakeScreenShot(pictures[0] + QStringLiteral(".png")));
            WritePersonViewAreas(pictures[0], {&dialog, dialog.btOK, dialog.gbSSHAuth});
            dialog.hide();
        }
        // The chooser over the folders of an SSH server, logged on with the client key; the
        // server's key is confirmed when asked.
        TFakeQuestionHost questions;
        questions.DialogAnswers = {TDecisionOutcome::Yes, TDecisionOutcome::Yes};
        questions.BoxAnswers = {IDYES, IDYES};
        testservers::TSshdServer server;
        ASSERT_TRUE(server.Ready());
        const QString data = server.MakeUserFolder(QStringLiteral("data"), false);
        for (const char* sub : {"alpha/inner", "beta", "gamma"}) ASSERT_TRUE(QDir(data).mkpath(QString::fromLatin1(sub)));
        const QString certificate = QStringLiteral("qvpersonviewkey");
        {
            std::lock_guard lock(ClientCertificates.Lock);
            // A name, its certificate file and its key file share one index and Count gives their
            // number, so the four change together under the lock. This must happen before
            // InitCertificates, or the name would be missing from the box.
            ClientCertificates.Names << certificate;
            ClientCertificates.CertFiles << server.ClientPublicKeyFile();
            ClientCertificates.KeyFiles << server.ClientKeyFile();
            ClientCertificates.Count = int32_t(ClientCertificates.Names.size());
        }
        QTemporaryDir local;
        tProfile profile(nullptr, QStringLiteral("P"));
        profile.StoredLeftPath = local.path();
        // data begins with a slash, so %2 follows the host directly.
        profile.StoredRightPath = QStringLiteral("sftp://%1{.:CRED:.}127.0.0.1%2").arg(server.User(), data);
        TFTPSettings& s = profile.RightFTPSettings;
        s.FTPMethod = 3;
        s.FTPPort = server.Port();
        s.AbsolutePath = true;
        s.SSHAuth = 2;
        s.FTPFlags = 0x1 | 0x4;
        s.CertificateName = certificate.toLatin1();
        TFSyncFTP dialog;
        dialog.ProfileForBrowsing = &profile;
        dialog.isRightSide = true;
        dialog.edUser->setText(server.User());
        dialog.InitCertificates();
        dialog.cbClientCertificate->setCurrentIndex(dialog.cbClientCertificate->findText(certificate));
        dialog.edFolder->setText(data);
        bool shot = false;
        auto* timer = new QTimer;
        // The chooser opens from inside the browse call at the end, after the log-on, so the timer
        // keeps looking for it. It is stopped before Settle, which lets time pass, so that no
        // second tick takes the picture again.
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            TFChooseFolder* chooser = OpenRemoteFolderChooser();
            if (!chooser || !chooser->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            Settle(400);
            // The first node is opened so that the folders below it are in the picture.
            if (chooser->cfTree && chooser->cfTree->topLevelItemCount() > 0) chooser->cfTree->topLevelItem(0)->setExpanded(true);
            Settle(200);
            shot = TakeScreenShot(pictures[1] + QStringLiteral(".png"));
            WritePersonViewAreas(pictures[1], {chooser, chooser->btOK, chooser->cfTree});
            // OK ends the browse; without it the call below would not return.
            chooser->btOK->click();
        });
        timer->start(20);
        EXPECT_TRUE(dialog.BrowseForFolderOrCheckConnection(true, false));
        EXPECT_TRUE(shot);
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    // Without a usable X server the test is skipped with the reason and does not fail.
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(600000), 0);
    for (const QString& name : pictures) {
        SCOPED_TRACE(name.toStdString());
        const QImage shot = ReadScreenShot(name + QStringLiteral(".png"));
        ASSERT_FALSE(shot.isNull());
        const QList<QRect> areas = ReadPersonViewAreas(name);
        // One rectangle for each of the three widgets handed to WritePersonViewAreas, the window
        // first.
        ASSERT_EQ(areas.size(), 3);
        // An area in a single colour means that nothing was drawn there.
        for (const QRect& r : areas) EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << r.x() << ',' << r.y();
    }
}

}  // namespace
