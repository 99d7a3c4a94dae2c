// What a person sees of the "Internet Protocol Settings" dialog and of the remote folder chooser:
// on a real X server the dialog is photographed on its "Security" page for SSH and the chooser over
// the folders of an FTP server; the windows, their OK buttons and the chooser's tree hold drawn
// content. The pictures stay in the person-view folder for a reviewer.
#include "app/app_profile.h"
#include "backends/builtin_backends.h"
#include "dialogs/internet_protocol_settings.h"
#include "dialogs/remote_folder_chooser.h"
#include "servers/proftpd_server.h"
#include "ui/folder_tree_loading.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"
#include "ui/xvfb_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

void writeProtocolAreas(const QString& Name, const QList<QWidget*>& Parts) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".areas"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&f);
    for (QWidget* w : Parts) {
        const QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    }
}

QList<QRect> readProtocolAreas(const QString& Name) {
    QList<QRect> areas;
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".areas"));
    if (!f.open(QIODevice::ReadOnly)) return areas;
    QTextStream in(&f);
    while (!in.atEnd()) {
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        if (w > 0 && h > 0) areas << QRect(x, y, w, h);
    }
    return areas;
}

TEST(PersonView, InternetProtocolSettingsAndFolderChooser) {
    if (!testservers::TProftpdServer::Available()) GTEST_SKIP() << "proftpd is not installed";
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
            writeProtocolAreas(pictures[0], {&dialog, dialog.btOK, dialog.gbSSHAuth});
            dialog.hide();
        }
        testservers::TProftpdServer server;
        ASSERT_TRUE(server.Ready());
        ASSERT_TRUE(server.WriteServedFile(QStringLiteral("pub/alpha/a.txt"), "a"));
        ASSERT_TRUE(server.WriteServedFile(QStringLiteral("pub/beta/b.txt"), "b"));
        QTemporaryDir local;
        tProfile profile(nullptr, QStringLiteral("P"));
        profile.StoredLeftPath = local.path();
        profile.StoredRightPath = QStringLiteral("ftp://%1:%2{.:CRED:.}127.0.0.1:%3/pub")
                                      .arg(QString::fromLatin1(testservers::TProftpdServer::User),
                                           QString::fromLatin1(testservers::TProftpdServer::Pass))
                                      .arg(server.Port());
        profile.RightFTPSettings.PassiveMode = true;
        TFSyncFTP dialog;
        dialog.ProfileForBrowsing = &profile;
        dialog.isRightSide = true;
        dialog.edUser->setText(QString::fromLatin1(testservers::TProftpdServer::User));
        dialog.edPassword->setText(QString::fromLatin1(testservers::TProftpdServer::Pass));
        dialog.edFolder->setText(QStringLiteral("pub"));
        bool shot = false;
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            TFChooseFolder* chooser = OpenRemoteFolderChooser();
            if (!chooser || !chooser->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            Settle(400);
            if (chooser->cfTree && chooser->cfTree->topLevelItemCount() > 0) chooser->cfTree->topLevelItem(0)->setExpanded(true);
            Settle(200);
            shot = TakeScreenShot(pictures[1] + QStringLiteral(".png"));
            writeProtocolAreas(pictures[1], {chooser, chooser->btOK, chooser->cfTree});
            chooser->btOK->click();
        });
        timer->start(20);
        EXPECT_TRUE(dialog.BrowseForFolderOrCheckConnection(true, false));
        EXPECT_TRUE(shot);
        DropTestSettings();
        return;
    }
    TXvfbSession x;
    if (!x.Ok()) GTEST_SKIP() << x.Why();
    EXPECT_EQ(x.RunThisTestInChild(180000), 0);
    for (const QString& name : pictures) {
        SCOPED_TRACE(name.toStdString());
        const QImage shot = ReadScreenShot(name + QStringLiteral(".png"));
        ASSERT_FALSE(shot.isNull());
        const QList<QRect> areas = readProtocolAreas(name);
        ASSERT_EQ(areas.size(), 3);
        for (const QRect& r : areas) EXPECT_TRUE(HoldsMoreThanOneColour(shot, r)) << r.x() << ',' << r.y();
    }
}

}  // namespace
