// The right side's password prompt of the profile editors: new credentials are asked again while
// they fail to reach the server; a cancelled prompt, or a prompt without the check, asks once. The
// joined check tried on proftpd, which refuses a wrong password.
#include "wizard_test_support.h"

#include "app/window/profile_management.h"
#include "app/window/wizard_pages.h"
#include "backends/builtin_backends.h"
#include "dialogs/profile_settings_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "servers/proftpd_server.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class RightCredentialsPrompt : public MainWindowFixture {
protected:
    // The prompt answers Answers in turn (an empty answer cancels: the URL comes back as given);
    // the URLs it was shown are recorded.
    void answerPrompt(TMainProfileManagement& P, QStringList Answers) {
        P.EditRemoteUrl = [this, Answers](const QString& Url, bool IsRight, bool PasswordOnly, bool&) mutable {
            EXPECT_TRUE(IsRight);
            EXPECT_TRUE(PasswordOnly);
            asked_ << Url;
            const QString answer = Answers.isEmpty() ? QString() : Answers.takeFirst();
            if (answer.isEmpty()) return Url;
            QString credentials, rest;
            SplitCredentialsFromURL(Url, credentials, rest);
            return InsertCredentialsIntoURL(rest, answer);
        };
    }
    QStringList asked_;
};

TEST_F(RightCredentialsPrompt, NewCredentialsAreAskedAgainWhileTheServerRefusesThem) {
    struct TCase {
        const char* What;
        bool Verify;
        QStringList Answers;
        QList<bool> Checks;  // the check's answers in turn
        int Asked;
        int Checked;
        QString Credentials;  // RFTPCredentials afterwards
    } const cases[] = {
        {"refused twice, then reached", true, {"u:one", "u:two", "u:three"}, {false, false, true}, 3, 3, "u:three"},
        {"reached at once", true, {"u:one", "u:two"}, {true}, 1, 1, "u:one"},
        {"cancelled", true, {""}, {true}, 1, 0, "old:pw"},
        {"refused, then cancelled", true, {"u:one", ""}, {false}, 2, 1, "u:one"},
        {"the same credentials typed again", true, {"old:pw"}, {false}, 1, 0, "old:pw"},
        {"no check asked for", false, {"u:one", "u:two"}, {false}, 1, 0, "u:one"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        window_.reset();
        main_.reset();
        TMainProfileManagement& p = *window().Profiles;
        main().RFTPCredentials = QStringLiteral("old:pw");
        main().StoreHiddenPrefixR = QStringLiteral("ftp://h.example/base/");
        main().WizardMode = true;
        p.FJob->edRightPath->setText(QStringLiteral("up"));
        asked_.clear();
        answerPrompt(p, c.Answers);
        QList<bool> checks = c.Checks;
        QStringList checkedWith;
        p.CheckRightConnection = [&] {
            // The check reads the profile editor as it stands.
            EXPECT_FALSE(main().WizardMode);
            EXPECT_TRUE(main().StoreHiddenPrefixR.isEmpty());
            EXPECT_EQ(p.FJob->edRightPath->text(), QStringLiteral("ftp://h.example/base/up"));
            checkedWith << main().RFTPCredentials;
            return checks.isEmpty() ? true : checks.takeFirst();
        };

        p.EditRightFTPPath(false, true, c.Verify);
        EXPECT_EQ(asked_.size(), c.Asked);
        EXPECT_EQ(checkedWith.size(), c.Checked);
        EXPECT_EQ(main().RFTPCredentials, c.Credentials);
        // Each round shows the whole right side with the credentials of the round before.
        QString before = QStringLiteral("old:pw");
        for (int i = 0; i < asked_.size(); ++i) {
            EXPECT_EQ(asked_[i], InsertCredentialsIntoURL(QStringLiteral("ftp://h.example/base/up"), before)) << i;
            if (i < c.Answers.size() && !c.Answers[i].isEmpty()) before = c.Answers[i];
        }
        for (int i = 0; i < checkedWith.size(); ++i) EXPECT_EQ(checkedWith[i], c.Answers[i]) << i;
        EXPECT_EQ(p.FJob->edRightPath->text(), QStringLiteral("ftp://h.example/base/up"));
        EXPECT_TRUE(main().StoreHiddenPrefixR.isEmpty());
        EXPECT_TRUE(main().WizardMode);
    }
}

// Wizard Mode with a remote right side and no credentials: the wrong password is refused by the
// server and asked again, the right one ends the asking and Step 2 follows.
class RightCredentialsOnProftpd : public testservers::TProftpdSuite<WizardFixtureBase> {};

TEST_F(RightCredentialsOnProftpd, AWrongPasswordIsAskedAgainAndTheRightOneGoesOn) {
    using testservers::TProftpdServer;
    RegisterBuiltInBackends();
    ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("up/f.txt"), "f"));
    TFSyncMainWindow& win = window();
    main().FormShowDone = true;
    win.acWizardModeExecute();
    TWizardPages& w = *win.Wizard;
    w.CheckEmailSettings = nullptr;
    TMainProfileManagement& p = *win.Profiles;
    const QString user = QString::fromLatin1(TProftpdServer::User);
    QStringList asked;
    QStringList answers{user + QStringLiteral(":wrong"), user + u':' + QString::fromLatin1(TProftpdServer::Pass)};
    p.EditRemoteUrl = [&](const QString& Url, bool, bool PasswordOnly, bool&) {
        EXPECT_TRUE(PasswordOnly);
        asked << Url;
        if (answers.isEmpty()) return Url;
        QString credentials, rest;
        SplitCredentialsFromURL(Url, credentials, rest);
        return InsertCredentialsIntoURL(rest, answers.takeFirst());
    };
    // The walker's own offer to type another password is declined: the prompt asks instead.
    host_.QuestionAnswer = TDecisionOutcome::No;

    w.btPerformNew->click();
    w.edWizardLeftPath->setText(dir_.filePath("L"));
    const QString right = QStringLiteral("ftp://127.0.0.1:%1/up").arg(server_->Port());
    w.edWizardRightPath->setText(right);
    w.btNext1->click();

    ASSERT_EQ(asked.size(), 2) << lastBox().toStdString();
    EXPECT_EQ(asked[0], right);
    EXPECT_EQ(asked[1], InsertCredentialsIntoURL(right, user + QStringLiteral(":wrong")));
    int refusals = 0;
    for (const TAskedQuestion& q : host_.Questions) refusals += int(q.Msg.startsWith(QStringLiteral("Login failed.")));
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(main().RFTPCredentials, user + u':' + QString::fromLatin1(TProftpdServer::Pass));
    EXPECT_EQ(w.edWizardRightPath->text(), right);
    EXPECT_EQ(w.CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
    EXPECT_TRUE(main().WizardMode);
}

}  // namespace
