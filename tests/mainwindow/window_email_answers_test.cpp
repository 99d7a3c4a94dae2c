// What the e-mail sender learns from the window program: the daily summary sent with "Send Now"
// lists the stored profiles, and the scheduler status text of the notification e-mails follows
// the window's scheduler.
#include "app/window/window_email_answers.h"

#include "scheduler_page_test_support.h"

#include "app/qarn_scheduler.h"
#include "run/sync_email.h"
#include "run/sync_email_host.h"
#include "servers/smtp_capture_server.h"

namespace {

class WindowEmailAnswersTest : public SchedulerPageFixture {
protected:
    void SetUp() override {
        SchedulerPageFixture::SetUp();
        savedHtml_ = AppState().HTMLEmail.load();
        ResetEmailHost();
        store({.Name = QStringLiteral("Nightly Backup"), .Scheduled = true});
        store({.Name = QStringLiteral("By Hand")});
    }
    void TearDown() override {
        ResetEmailHost();
        AppState().HTMLEmail = savedHtml_;
        SchedulerPageFixture::TearDown();
    }
    bool savedHtml_ = true;
    // The e-mail settings of the store, pointing at the capture server, plain text.
    void mailTo(const testservers::TSmtpCaptureServer& Server) {
        TFSyncEmail settings;
        settings.RecipientsText = QStringLiteral("admin@example.test");
        settings.SenderName = QStringLiteral("Quorvanta");
        settings.SenderEmail = QStringLiteral("window@example.test");
        settings.SMTPServer = QStringLiteral("127.0.0.1");
        settings.SMTPPort = QString::number(Server.PlainPort());
        settings.SMTPAuth = false;
        settings.EmailSSL = 0;
        settings.WriteToRegistry();
        AppState().HTMLEmail = false;
    }
};

TEST_F(WindowEmailAnswersTest, SendNow_ListsTheStoredProfiles) {
    testservers::TSmtpCaptureServer server;
    ASSERT_TRUE(server.Ready());
    mailTo(server);
    makePage();
    TWindowEmailAnswers answers(*window_, page->Scheduler());
    SyncEmail().SendDailyStatus();
    ASSERT_EQ(server.Mails().size(), 1u);
    const QString body = QString::fromUtf8(server.Mails()[0].Body());
    EXPECT_TRUE(body.contains(QStringLiteral("Scheduled Jobs Not Run: 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Unscheduled Jobs      : 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral(" / Nightly Backup / "))) << body.toStdString();
}

TEST_F(WindowEmailAnswersTest, StatusText_FollowsTheWindowsScheduler) {
    TSchedulerPage& p = makePage();
    window_->PageControl1->setCurrentWidget(window_->tsScheduler);
    p.cbScheduler->setCurrentIndex(1);
    bool notRunning = false;
    {
        TWindowEmailAnswers answers(*window_, p.Scheduler());
        EXPECT_TRUE(EmailHost().MainWindowExists());
        EXPECT_EQ(SyncEmail().SchedulerStatusText(notRunning), QStringLiteral("Scheduler is NOT running.\r\n"));
        EXPECT_TRUE(notRunning);

        p.btSchedulerClick();
        ASSERT_TRUE(p.Scheduler().Engine().FThisSchedulerRunning);
        // The scheduler's list as its next reload makes it from the store.
        p.Scheduler().UpdateProfileList(ScheduleNow(), true, false);
        const QString text = SyncEmail().SchedulerStatusText(notRunning);
        EXPECT_FALSE(notRunning);
        EXPECT_TRUE(text.startsWith(QStringLiteral("These profiles are currently scheduled:\r\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("  Nightly Backup\r\n"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("By Hand"))) << text.toStdString();
    }
    // Without the window the sender answers as a program without one.
    EXPECT_FALSE(EmailHost().MainWindowExists());
    EXPECT_EQ(SyncEmail().SchedulerStatusText(notRunning), QStringLiteral("Scheduler is NOT running.\r\n"));
    p.btSchedulerClick();
}

}  // namespace
