// The right side's password prompt of the profile editors: new credentials are asked again while
// they fail to reach the server; a cancelled prompt, or a prompt without the check, asks once. The
// joined check tried on proftpd, which refuses a wrong password.
#include "wizard_test_support.h"

#include "app/window/profile_management.h"
#include "app/window/wizard_pages.h"
#include "backends/builtin_backends.h"
#include "dialogs/profile_settings_dialog.h"
#include "filesystem/paths_and_urls.h"
#include "remote/password_prompt.h"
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

// Wizard Mode with a remote right side and no credentials, on proftpd, which refuses a wrong
// password.
class RightCredentialsOnProftpd : public testservers::TProftpdSuite<WizardFixtureBase> {
protected:
    void TearDown() override {
        SetRemoteSettingsPrompt(nullptr);
        testservers::TProftpdSuite<WizardFixtureBase>::TearDown();
    }
    // The wizard's Step 1 with the server's folder "up" on the right, Next pressed; the prompt
    // answers Answers in turn (none left: cancelled).
    void nextWithPrompt(QStringList Answers) {
        RegisterBuiltInBackends();
        ASSERT_TRUE(server_->WriteServedFile(QStringLiteral("up/f.txt"), "f"));
        TFSyncMainWindow& win = window();
        main().FormShowDone = true;
        win.acWizardModeExecute();
        TWizardPages& w = *win.Wizard;
        w.CheckEmailSettings = nullptr;
        win.Profiles->EditRemoteUrl = [this, Answers](const QString& Url, bool, bool PasswordOnly, bool&) mutable {
            EXPECT_TRUE(PasswordOnly);
            asked_ << Url;
            if (Answers.isEmpty()) return Url;
            QString credentials, rest;
            SplitCredentialsFromURL(Url, credentials, rest);
            return InsertCredentialsIntoURL(rest, Answers.takeFirst());
        };
        w.btPerformNew->click();
        w.edWizardLeftPath->setText(dir_.filePath("L"));
        right_ = QStringLiteral("ftp://127.0.0.1:%1/up").arg(server_->Port());
        w.edWizardRightPath->setText(right_);
        w.btNext1->click();
    }
    int refusals() const {
        int n = 0;
        for (const TAskedQuestion& q : host_.Questions) n += int(q.Msg.startsWith(QStringLiteral("Login failed.")));
        return n;
    }
    static QString user() { return QString::fromLatin1(testservers::TProftpdServer::User); }
    static QString good() { return user() + u':' + QString::fromLatin1(testservers::TProftpdServer::Pass); }
    static QString wrong() { return user() + QStringLiteral(":wrong"); }
    QStringList asked_;
    QString right_;
};

// The wrong password is refused and asked again; the right one ends the asking and Step 2 follows.
TEST_F(RightCredentialsOnProftpd, AWrongPasswordIsAskedAgainAndTheRightOneGoesOn) {
    // The walker's own offer to type another password is declined: the prompt asks instead.
    host_.QuestionAnswer = TDecisionOutcome::No;
    nextWithPrompt({wrong(), good()});
    ASSERT_EQ(asked_.size(), 2) << lastBox().toStdString();
    EXPECT_EQ(asked_[0], right_);
    EXPECT_EQ(asked_[1], InsertCredentialsIntoURL(right_, wrong()));
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(main().RFTPCredentials, good());
    EXPECT_EQ(window().Wizard->edWizardRightPath->text(), right_);
    EXPECT_EQ(window().Wizard->CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
    EXPECT_TRUE(main().WizardMode);
}

// The walker's own offer taken: the password typed there reached the server, so it is the one the
// profile keeps, and the prompt is not shown again.
TEST_F(RightCredentialsOnProftpd, APasswordTypedAtTheServersRefusalIsTheOneKept) {
    struct TWalkerPrompt : TRemoteSettingsPrompt {
        int Asked = 0;
        bool Edit(const QString&, TFTPSettings&, bool, QString& User, QString& Password) override {
            ++Asked;
            User = QString::fromLatin1(testservers::TProftpdServer::User);
            Password = QString::fromLatin1(testservers::TProftpdServer::Pass);
            return true;
        }
    } walker;
    SetRemoteSettingsPrompt(&walker);
    host_.QuestionAnswer = TDecisionOutcome::Yes;
    nextWithPrompt({wrong()});
    EXPECT_EQ(asked_.size(), 1);
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(walker.Asked, 1);
    EXPECT_EQ(main().RFTPCredentials, good());
    EXPECT_EQ(window().Wizard->CurrentPage(), TWizardPages::pgStep2) << lastBox().toStdString();
}

}  // namespace
