// The profile settings dialog under a branding: the Internet buttons the branding offers, the
// destination types and their default folders, completing the right side from a destination or the
// fixed server when browsing and saving, the modes the branding selects by itself, and showing a
// stored profile with its destination split off. Without a branding the dialog stays as it is.
#include "dialogs/profile_form_transfer.h"
#include "dialogs/profile_settings_dialog.h"
#include "dialogs/vestrel_dialog.h"

#include "app/app_profile.h"
#include "app/branded_settings.h"
#include "app/branding.h"
#include "app/sync_main.h"

#include "foundation/question_host.h"

#include "test_settings.h"
#include "ui/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The smallest concrete profile: Run does no work and reports success, so the tests can use the
// options a profile writes to the dialog and reads back from it without any copying taking place.
class TBrandedFormProfile : public tProfile {
public:
    explicit TBrandedFormProfile(const QString& Name = QString()) : tProfile(nullptr, Name) {}
    bool Run(bool, bool, bool, bool, int) override { return true; }
};

// Stands in for the user at message boxes. It registers itself as question host for its lifetime,
// records the text of a box and answers 1 at once, so a test can compare the texts instead of
// waiting for a click. The destructor has to deregister it, or the host pointer would outlive the
// object.
class TBrandedDialogMessages : public TWindowlessQuestionHost {
public:
    TBrandedDialogMessages() { SetQuestionHost(this); }
    ~TBrandedDialogMessages() override { SetQuestionHost(nullptr); }
    QStringList Boxes;
    int MessageBox(const QString& Text, const QString&, uint32_t, int) override {
        Boxes << Text;
        return 1;
    }
    bool ShowProgress(TFProgress&, bool Visible) override { return Visible; }
};

using TBrandingSetup = std::function<void(TBrandingForm&)>;

// Only the protocols named are offered.
void offerOnly(TBrandingForm& F, std::initializer_list<const char*> Boxes) {
    // All five boxes are cleared first, so the result depends on the names passed and not on what
    // the form had checked before. An empty list therefore means that no protocol is offered.
    for (const char* box : {"cbFTP", "cbSSH", "cbWebDAV", "cbS3", "cbHTTP"}) F.SetChecked(QString::fromLatin1(box), false);
    for (const char* box : Boxes) F.SetChecked(QString::fromLatin1(box), true);
}

// A fixed SFTP server "h.example" on port 22, SSH the only protocol.
void fixedSftpServer(TBrandingForm& F) {
    // Sets up no destination list. Cases that combine the fixed server with destinations add the
    // lines themselves after calling this.
    offerOnly(F, {"cbSSH"});
    F.SetChecked(QStringLiteral("cbSpecifyServer"), true);
    F.SetText(QStringLiteral("edServerPrefix"), QStringLiteral("sftp://"));
    F.SetText(QStringLiteral("edServerURL"), QStringLiteral("h.example"));
    F.SetText(QStringLiteral("edServerPort"), QStringLiteral("22"));
}

// Three destinations: an SFTP server per user, a WebDAV folder and the local volume.
void threeDestinations(TBrandingForm& F) {
    // The three lists belong together by line number. The local volume has an empty URL, and the
    // folder list is one line shorter than the names, so index 2 has neither an address to
    // complete with nor a default folder.
    F.SetLines(QStringLiteral("memDestNames"),
               {QStringLiteral("Server A"), QStringLiteral("Cloud Drive"), QStringLiteral("Local or LAN Volume")});
    F.SetLines(QStringLiteral("memDestURLs"),
               {QStringLiteral("sftp://s.example/$user"), QStringLiteral("https://dav.example/base"), QString()});
    F.SetLines(QStringLiteral("memDefaultFolders"), {QStringLiteral("Backups"), QStringLiteral("Documents")});
}

// Holds a main object and a set of dialogs wired to each other, with settings in a temporary
// folder. The branding is global state, not a member, so tests that loop over cases clear it at
// the start of a case and the destructor clears it at the end.
class ProfileBranding : public ::testing::Test {
protected:
    // The link goes both ways: the dialog reaches main_ through Main, and main_ knows the dialogs
    // through ProfileSettingsForm. A test that builds its own forms has to set Main on them, and
    // ProfileSettingsForm too where a profile is read from or written to those forms.
    ProfileBranding() {
        UseTestSettings(dir_);
        job_.Main = &main_;
        main_.ProfileSettingsForm = &forms_;
    }
    // Runs before the members are destroyed, so the dialog is hidden and the settings are dropped
    // while the dialogs, main_ and the temporary folder still exist. Without the two branding
    // calls the next test would start branded.
    ~ProfileBranding() override {
        job_.hide();
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        DropTestSettings();
    }
    // Loads a branding made by Setup, as the program does once the main window is shown.
    void brand(const TBrandingSetup& Setup) {
        auto form = std::make_unique<TBrandingForm>();
        // No destinations unless the case names some (the customiser's design has an example).
        for (const char* list : {"memDestNames", "memDestURLs", "memDefaultFolders"})
            form->SetLines(QString::fromLatin1(list), {});
        // Setup runs after the lists are emptied, so what a case names is what remains. An empty
        // function leaves the form at its defaults apart from those lists.
        if (Setup) Setup(*form);
        // Taken before the move: moving the unique_ptr hands over ownership but leaves the form
        // object where it is, so f can still be read below.
        TBrandingForm& f = *form;
        SetBrandingForm(std::move(form));
        // Counts the offered protocols to derive the two flags. With fixedSftpServer the sum is
        // 0+1+0+0+0 = 1, so BrandedSingleProtocol is true; with offerOnly(F, {}) it is 0 and
        // BrandedNoProtocol is true. A setup that leaves the boxes alone gets the count of the
        // form's defaults.
        const int protocols = int(f.Checked(QStringLiteral("cbFTP"))) + int(f.Checked(QStringLiteral("cbSSH"))) +
                              int(f.Checked(QStringLiteral("cbWebDAV"))) + int(f.Checked(QStringLiteral("cbS3"))) +
                              int(f.Checked(QStringLiteral("cbHTTP")));
        BrandedSingleProtocol = protocols == 1;
        BrandedNoProtocol = protocols == 0;
        ApplyBrandingValuesPartTwo(f, nullptr);
    }
    // The dialog as shown for a profile with the right path Right (typed, not stored).
    void showWithRightPath(const QString& Right) {
        // SilentChange marks the edits as filling the dialog, not as choices of the user, so the
        // change handlers don't act on them. It is released before show, and the test's later
        // clicks count as real ones.
        main_.SilentChange = true;
        job_.edProfileName->setText(QStringLiteral("P"));
        job_.edLeftPath->setText(QDir::tempPath());
        job_.edRightPath->setText(Right);
        job_.cbLeftToRight->setChecked(true);
        main_.SilentChange = false;
        job_.show();
    }
    // Runs Action once the next modal dialog is up.
    static void whenBrandedModal(std::function<void(QWidget*)> Action) {
        // The timer fires when an event loop next runs, which is the loop of the modal dialog
        // itself. Call this before the call that opens the dialog, and let Action close it, since
        // otherwise that call would not return. The active modal widget is looked up when the
        // timer fires, not when it is set.
        QTimer::singleShot(0, [Action] { Action(QApplication::activeModalWidget()); });
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The question host is thus in place before main_ and the dialogs exist and outlasts
    // them.
    TScopedTestScreen screen_;
    QTemporaryDir dir_;
    TBrandedDialogMessages messages_;
    // The factory makes main_ create TBrandedFormProfile objects, so a profile it creates by name
    // has the Run that does nothing.
    TFSyncMain main_{QStringList(), [](const QString& Name) { return std::make_unique<TBrandedFormProfile>(Name); },
                     nullptr};
    TProfileSettingsForms forms_;
    // A reference into forms_, so it has to be declared after it.
    TFJob& job_ = *forms_.FJob;
};

// ---- Showing the dialog

TEST_F(ProfileBranding, ShowingOffersTheInternetButtonsAndDestinationsOfTheBranding) {
    struct TCase {
        const char* What;
        bool Branded;
        TBrandingSetup Setup;
        bool Internet;
        // The expected entries of the destination list. Empty means that the list is expected to
        // be hidden, with no current entry.
        QStringList Types;
    } const cases[] = {
        {"no branding", false, nullptr, true, {}},
        {"one protocol", true, [](TBrandingForm& F) { offerOnly(F, {"cbWebDAV"}); }, true, {}},
        {"no protocol", true, [](TBrandingForm& F) { offerOnly(F, {}); }, false, {}},
        {"remote settings hidden", true,
         [](TBrandingForm& F) {
             offerOnly(F, {"cbSSH"});
             F.SetChecked(QStringLiteral("cbHideFTPDialog"), true);
         },
         false, {}},
        {"a server and the local volume", true,
         [](TBrandingForm& F) {
             // This case and the next one expect the same two entries: the local volume appears as
             // "Other Destination", and that entry is added when the branding names no local
             // volume.
             F.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A"), QStringLiteral("Local or LAN Volume")});
         },
         true, {QStringLiteral("Server A"), QStringLiteral("Other Destination")}},
        {"a server alone", true,
         [](TBrandingForm& F) { F.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A")}); }, true,
         {QStringLiteral("Server A"), QStringLiteral("Other Destination")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand(c.Setup);
        // New dialogs for each case, because a list that has been filled stays as it is on later
        // showings. A dialog reused from the case before would still offer that case's
        // destinations.
        TProfileSettingsForms fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &main_;
        j.show();
        // isHidden tells the state of the widget itself, whereas isVisible would also be false if
        // a parent, such as a page not in front, were not shown.
        EXPECT_EQ(!j.btLeftFTP->isHidden(), c.Internet);
        EXPECT_EQ(!j.btRightFTP->isHidden(), c.Internet);
        EXPECT_EQ(!j.cbDestinationType->isHidden(), !c.Types.isEmpty());
        QStringList items;
        for (int i = 0; i < j.cbDestinationType->count(); ++i) items << j.cbDestinationType->itemText(i);
        EXPECT_EQ(items, c.Types);
        // An empty combo box has the current index -1; a filled one starts at its first
        // destination.
        EXPECT_EQ(j.cbDestinationType->currentIndex(), c.Types.isEmpty() ? -1 : 0);
        // Filling the list on showing is no choice: the empty right path stays empty.
        EXPECT_TRUE(j.edRightPath->text().isEmpty());
        j.hide();
        // Showing again keeps the list as it is.
        j.show();
        // If showing filled the list again, the two entries of the server cases would become four.
        EXPECT_EQ(j.cbDestinationType->count(), c.Types.size());
        j.hide();
    }
}

TEST_F(ProfileBranding, ChoosingADestinationTypeOffersItsDefaultFolder) {
    brand(threeDestinations);
    struct TCase {
        const char* What;
        QString Right;
        int Chosen;
        // Whether the choice is made with SilentChange set, as happens while a profile is being
        // loaded into the dialog.
        bool Silent;
        QString Expected;
    } const cases[] = {
        {"empty path, second type", QString(), 1, false, QStringLiteral("Documents")},
        {"empty path, first type", QString(), 0, false, QStringLiteral("Backups")},
        {"a path is kept", QStringLiteral("mine"), 1, false, QStringLiteral("mine")},
        {"a type without default folder", QString(), 2, false, QString()},
        {"while the dialog is filled", QString(), 1, true, QString()},
    };
    // Showing the dialog fills the destination list, so this has to come before an index can be
    // set.
    showWithRightPath(QString());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        main_.SilentChange = true;
        // Moves quietly to a different entry first. A combo box signals only a real change of
        // index, so choosing the entry that is already current would not reach the handler. For
        // Chosen 1 the start is 0, for Chosen 0 it is 1.
        job_.cbDestinationType->setCurrentIndex(c.Chosen == 0 ? 1 : 0);
        job_.edRightPath->setText(c.Right);
        main_.SilentChange = c.Silent;
        // The choice under test. With an empty path and index 1 the edit gets the second default
        // folder, "Documents"; with "mine" already typed the edit keeps it.
        job_.cbDestinationType->setCurrentIndex(c.Chosen);
        main_.SilentChange = false;
        EXPECT_EQ(job_.edRightPath->text(), c.Expected);
    }
}

// ---- Browsing and the Internet buttons

TEST_F(ProfileBranding, BrowsingTheRightSideCompletesABrandedDestinationFirst) {
    struct TCase {
        const char* What;
        bool Branded;
        TBrandingSetup Setup;
        int Chosen;  // destination type, -1 for none
        QString Right;
        bool RemoteEditor, Browsed;
        // Prefix is the part of the address kept in StoreHiddenPrefixR, and Shown is what the edit
        // holds after the click.
        QString Prefix, Shown;
        // Zeros mean that the remote settings were left as freshly constructed. In this table an
        // sftp path gives 3 and port 22, and an https destination gives 4 and port 443.
        int Method, Port;
    } const cases[] = {
        {"no branding, remote path", false, nullptr, -1, QStringLiteral("sftp://h/x"), true, false, QString(),
         QStringLiteral("sftp://h/x"), 0, 0},
        {"no branding, local path", false, nullptr, -1, QStringLiteral("/backup"), false, true, QString(),
         QStringLiteral("/chosen"), 0, 0},
        // The remote path is still completed (its settings fit its scheme), but only a folder can
        // be browsed for.
        {"no protocol offered, remote path", true, [](TBrandingForm& F) { offerOnly(F, {}); }, -1,
         QStringLiteral("sftp://h/x"), false, true, QString(), QStringLiteral("/chosen"), 3, 22},
        {"WebDAV destination, relative path", true, threeDestinations, 1, QStringLiteral("docs"), true, false,
         QStringLiteral("https://dav.example/base"), QStringLiteral("docs"), 4, 443},
        {"local destination, relative path", true, threeDestinations, 2, QStringLiteral("docs"), false, true, QString(),
         QStringLiteral("/chosen"), 0, 0},
        {"fixed server, relative path: completed only when saving", true, fixedSftpServer, -1, QStringLiteral("a/b"),
         false, true, QString(), QStringLiteral("/chosen"), 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand(c.Setup);
        TProfileSettingsForms fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &main_;
        // main_ is shared by all cases, so the hidden prefix and remote settings completed in one
        // case would otherwise pass for results of the next.
        main_.StoreHiddenPrefixR.clear();
        main_.RFTPSettingsStorage = TFTPSettings{};
        // Has to come before the index is set, as the list has no entries until the dialog is
        // shown.
        j.show();
        if (c.Chosen >= 0) {
            main_.SilentChange = true;
            j.cbDestinationType->setCurrentIndex(c.Chosen);
            main_.SilentChange = false;
        }
        // Set after the destination has been chosen, so the path of the case is what the edit
        // holds when the button is clicked.
        j.edRightPath->setText(c.Right);
        int remote = 0, browsed = 0;
        // Both ways of picking a path are replaced by counters, so no further dialog opens and the
        // case can tell which one the button took. The browse button passes true here, the
        // Internet button false.
        j.EditRightFTPPath = [&](bool Browse) {
            EXPECT_TRUE(Browse);
            ++remote;
            return true;
        };
        j.BrowseForFolder = [&](const QString&, const QString&, QString& Folder) {
            ++browsed;
            // Accepting a folder replaces the text of the edit, which is why the locally browsed
            // cases expect "/chosen" instead of the path they began with.
            Folder = QStringLiteral("/chosen");
            return true;
        };
        j.btRightPath->click();
        EXPECT_EQ(remote, c.RemoteEditor ? 1 : 0);
        EXPECT_EQ(browsed, c.Browsed ? 1 : 0);
        // For the WebDAV destination the base URL goes into the hidden prefix while the edit still
        // shows "docs". The two have to be checked together, since neither alone is the whole
        // path.
        EXPECT_EQ(main_.StoreHiddenPrefixR, c.Prefix);
        EXPECT_EQ(j.edRightPath->text(), c.Shown);
        EXPECT_EQ(main_.RFTPSettingsStorage.FTPMethod, c.Method);
        EXPECT_EQ(main_.RFTPSettingsStorage.FTPPort, c.Port);
        j.hide();
    }
}

TEST_F(ProfileBranding, ALeftPathIsEditedRemotelyOnlyWhenProtocolsAreOffered) {
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "none offered");
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        // The offered case runs with no branding at all, which leaves the remote editor available.
        if (!offered) brand([](TBrandingForm& F) { offerOnly(F, {}); });
        job_.edLeftPath->setText(QStringLiteral("ftp://h/x"));
        int remote = 0, browsed = 0;
        job_.EditLeftFTPPath = [&](bool) { return ++remote, true; };
        // Returning false acts as a cancelled folder dialog, so the count is the only trace of the
        // call. Exactly one of the two counters may rise per case.
        job_.BrowseForFolder = [&](const QString&, const QString&, QString&) { return ++browsed, false; };
        job_.btLeftPathClick();
        EXPECT_EQ(remote, offered ? 1 : 0);
        EXPECT_EQ(browsed, offered ? 0 : 1);
    }
}

TEST_F(ProfileBranding, TheRightInternetButtonOpensTheCompletedDestination) {
    brand(threeDestinations);
    showWithRightPath(QStringLiteral("docs"));
    // The type is chosen quietly, so the handler that offers default folders plays no part in what
    // the button does.
    main_.SilentChange = true;
    job_.cbDestinationType->setCurrentIndex(0);
    main_.SilentChange = false;
    // The user is known here, yet the path expected below still contains $user: completing the
    // destination joins its URL and "docs" with a slash and leaves the placeholder in place.
    main_.RFTPCredentials = QStringLiteral("joe:pw");
    QString seen;
    job_.EditRightFTPPath = [&](bool Browse) {
        EXPECT_FALSE(Browse);
        // Read inside the handler because the destination has to be complete by the time the
        // remote editor opens, not just after it closes.
        seen = job_.EffectiveRightPath();
        return true;
    };
    job_.btRightFTP->click();
    EXPECT_EQ(seen, QStringLiteral("sftp://s.example/$user/docs"));
    EXPECT_EQ(main_.RFTPSettingsStorage.FTPMethod, 3);
    EXPECT_EQ(main_.RFTPSettingsStorage.FTPPort, 22);
}

// ---- Saving

TEST_F(ProfileBranding, SavingCompletesTheRightSideFromTheFixedServer) {
    struct TCase {
        const char* What;
        bool Branded;
        TBrandingSetup Setup;
        int Chosen;
        QString Right, Stored;
        int Method, Auth, Port;
    } const cases[] = {
        {"no branding", false, nullptr, -1, QStringLiteral("a/b"), QStringLiteral("a/b"), 0, 0, 0},
        {"fixed server", true, fixedSftpServer, -1, QStringLiteral("a/b"), QStringLiteral("sftp://h.example/a/b"), 3, 4,
         22},
        {"fixed server, other destination chosen", true,
         [](TBrandingForm& F) {
             // Index 1 is the "Other Destination" entry added after "Server A". Choosing it turns
             // the fixed server off for this profile, so the relative path is saved as typed and
             // the remote settings stay at zero.
             fixedSftpServer(F);
             F.SetLines(QStringLiteral("memDestNames"), {QStringLiteral("Server A")});
             F.SetLines(QStringLiteral("memDestURLs"), {QStringLiteral("sftp://a.example/in")});
         },
         1, QStringLiteral("a/b"), QStringLiteral("a/b"), 0, 0, 0},
        {"fixed server, an absolute path", true, fixedSftpServer, -1, QStringLiteral("/local/b"),
         QStringLiteral("/local/b"), 0, 0, 0},
        {"destination URL kept out of the edit", true, threeDestinations, 1, QStringLiteral("docs"),
         QStringLiteral("https://dav.example/base/docs"), 4, 1, 443},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand(c.Setup);
        TProfileSettingsForms fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &main_;
        main_.StoreHiddenPrefixR.clear();
        main_.RFTPSettingsStorage = TFTPSettings{};
        // Reading a profile from the form has to find this case's dialogs, not those of the
        // fixture.
        main_.ProfileSettingsForm = &fresh;
        QString stored;
        // Takes the place of the real saving. It reads the form into a new profile at that very
        // moment, so the test sees the path as it would be stored, and returning true lets the
        // dialog close.
        j.SaveSettingsAs = [&](const QString&) {
            TBrandedFormProfile p;
            p.ReadOptionsFromForm(nullptr);
            stored = p.StoredRightPath;
            return true;
        };
        main_.SilentChange = true;
        j.edProfileName->setText(QStringLiteral("P"));
        j.edLeftPath->setText(QDir::tempPath());
        j.edRightPath->setText(c.Right);
        j.cbLeftToRight->setChecked(true);
        main_.SilentChange = false;
        j.show();
        // The name and paths can be set before showing, but the destination type can't, because
        // its list is filled by show.
        if (c.Chosen >= 0) {
            main_.SilentChange = true;
            j.cbDestinationType->setCurrentIndex(c.Chosen);
            main_.SilentChange = false;
        }
        j.btOK->click();
        // A refused input would show up as a recorded message, so the texts are printed on
        // failure. The list is not cleared between cases, so one message also fails the cases
        // after it.
        EXPECT_TRUE(messages_.Boxes.isEmpty()) << messages_.Boxes.join(u'|').toStdString();
        EXPECT_FALSE(j.isVisible());
        EXPECT_EQ(stored, c.Stored);
        EXPECT_EQ(main_.RFTPSettingsStorage.FTPMethod, c.Method);
        EXPECT_EQ(main_.RFTPSettingsStorage.SSHAuth, c.Auth);
        EXPECT_EQ(main_.RFTPSettingsStorage.FTPPort, c.Port);
        // The dialogs of this case are destroyed at the end of the loop body, so main_ must not
        // keep pointing to them.
        main_.ProfileSettingsForm = &forms_;
    }
}

TEST_F(ProfileBranding, APathAtAPrescribedBaseFolderIsRefused) {
    struct TCase {
        const char* What;
        // The bases end with a slash and some of the paths don't. "/srv/base" and "/SRV/BASE/"
        // both count as the base "/srv/base/" itself, whereas "/srv/base/mine" lies below it and
        // is accepted.
        QString LeftBase, RightBase, Left, Right;
        QString Message;
    } const cases[] = {
        {"right side at its base", QString(), QStringLiteral("/srv/base/"), QDir::tempPath(),
         QStringLiteral("/srv/base"), QStringLiteral("Please specify a subfolder for the right-hand path")},
        {"right side at its base, other case", QString(), QStringLiteral("/srv/base/"), QDir::tempPath(),
         QStringLiteral("/SRV/BASE/"), QStringLiteral("Please specify a subfolder for the right-hand path")},
        {"right side below its base", QString(), QStringLiteral("/srv/base/"), QDir::tempPath(),
         QStringLiteral("/srv/base/mine"), QString()},
        {"left side at its base", QStringLiteral("/home/"), QString(), QStringLiteral("/home"),
         QStringLiteral("/backup"), QStringLiteral("Please specify a subfolder for the left-hand path")},
        {"no base folders", QString(), QString(), QStringLiteral("/home"), QStringLiteral("/srv/base"), QString()},
    };
    // The fixed server doesn't interfere: the right paths here are absolute, and those are not
    // completed.
    brand(fixedSftpServer);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        main_.LeftPresetBasePath = c.LeftBase;
        main_.RightPresetBasePath = c.RightBase;
        int saves = 0;
        job_.SaveSettingsAs = [&](const QString&) { return ++saves, true; };
        // Puts the temporary folder into the left edit, so the case's own left path has to be set
        // after this call.
        showWithRightPath(c.Right);
        main_.SilentChange = true;
        job_.edLeftPath->setText(c.Left);
        main_.SilentChange = false;
        messages_.Boxes.clear();
        job_.btOK->click();
        // A refusal has to give exactly one message, no save and a dialog that stays open, so the
        // user can correct the path. An accepted path gives the opposite of all three.
        EXPECT_EQ(messages_.Boxes, c.Message.isEmpty() ? QStringList() : QStringList{c.Message});
        EXPECT_EQ(saves, c.Message.isEmpty() ? 1 : 0);
        EXPECT_EQ(job_.isVisible(), !c.Message.isEmpty());
        job_.hide();
    }
    main_.LeftPresetBasePath.clear();
    main_.RightPresetBasePath.clear();
}

// ---- Modes the branding selects

TEST_F(ProfileBranding, VestrelDetectsUnchangedRemoteFilesWhenTheBrandingAsks) {
    struct TCase {
        const char* What;
        bool Branded;
        QString Right;
        bool Detect;
    } const cases[] = {
        {"no branding", false, QStringLiteral("https://dav.example/x"), false},
        {"remote right side", true, QStringLiteral("https://dav.example/x"), true},
        {"local right side", true, QStringLiteral("/backup"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand([](TBrandingForm& F) { F.SetChecked(QStringLiteral("cbAutoDetectUnchangedForWebDAV"), true); });
        TFVestrel& v = *forms_.FVestrel;
        // Both boxes start opposite to what detection sets, so a case that expects detection needs
        // the click to change both. They are set anew each time because the Vestrel dialog is
        // shared by the cases.
        v.cbDetectUnchangedRight->setChecked(false);
        v.cbDetectServerSizeMods->setChecked(true);
        main_.SilentChange = true;
        // Clicking a radio button that is already checked doesn't switch it, so another mode is
        // selected quietly first.
        job_.rbStandardCopying->setChecked(true);
        job_.edRightPath->setText(c.Right);
        main_.SilentChange = false;
        job_.rbVestrel->click();
        EXPECT_TRUE(job_.rbVestrel->isChecked());
        EXPECT_EQ(v.cbDetectUnchangedRight->isChecked(), c.Detect);
        // The two ways of detecting go against each other: turning on the one for unchanged files
        // on the right turns off the one for sizes modified by the server.
        EXPECT_EQ(v.cbDetectServerSizeMods->isChecked(), !c.Detect);
    }
}

TEST_F(ProfileBranding, TwoWayProfilesBecomeVestrelWhenTheBrandingAsks) {
    struct TCase {
        const char* What;
        bool Branded, AutoVestrel, BothDirections;
        bool Vestrel;
    } const cases[] = {
        {"no branding", false, false, true, false},
        {"branding without the wish", true, false, true, false},
        {"two-way", true, true, true, true},
        {"one way", true, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand([&](TBrandingForm& F) { F.SetChecked(QStringLiteral("cbAutoVestrel"), c.AutoVestrel); });
        main_.SilentChange = true;
        job_.rbStandardCopying->setChecked(true);
        job_.cbLeftToRight->setChecked(true);
        // A click toggles the box, so it starts at the opposite of the wanted state. For the
        // two-way cases it begins unchecked and the click checks it; for "one way" the click
        // unchecks it.
        job_.cbRightToLeft->setChecked(!c.BothDirections);
        main_.SilentChange = false;
        job_.cbRightToLeft->click();
        // Makes sure that the click gave the intended directions before the mode that follows from
        // them is judged.
        EXPECT_EQ(job_.cbRightToLeft->isChecked(), c.BothDirections);
        EXPECT_EQ(job_.rbVestrel->isChecked(), c.Vestrel);
        EXPECT_EQ(job_.rbStandardCopying->isChecked(), !c.Vestrel);
    }
}

TEST_F(ProfileBranding, ConfiguringVestrelCompletesAWebDAVDestination) {
    struct TCase {
        const char* What;
        // Whether the branding has the box for automatic detection checked. Without it the same
        // WebDAV destination is not completed at this point, so prefix and settings stay empty.
        bool Asks;
        int Chosen;
        bool Detect;
        QString Prefix;
        int Method;
    } const cases[] = {
        {"WebDAV destination", true, 1, true, QStringLiteral("https://dav.example/base"), 4},
        {"local destination", true, 2, false, QString(), 0},
        {"branding does not ask", false, 1, false, QString(), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        brand([&](TBrandingForm& F) {
            threeDestinations(F);
            F.SetChecked(QStringLiteral("cbAutoDetectUnchangedForWebDAV"), c.Asks);
        });
        main_.StoreHiddenPrefixR.clear();
        main_.RFTPSettingsStorage = TFTPSettings{};
        showWithRightPath(QStringLiteral("docs"));
        main_.SilentChange = true;
        job_.cbDestinationType->setCurrentIndex(c.Chosen);
        job_.rbVestrel->setChecked(true);
        main_.SilentChange = false;
        TFVestrel& v = *forms_.FVestrel;
        // Reset after Vestrel has been selected, so a change seen in the open dialog comes from
        // ConfigureVestrel and not from switching the mode.
        v.cbDetectUnchangedRight->setChecked(false);
        v.cbDetectServerSizeMods->setChecked(true);
        bool detect = false, sizeMods = true;
        // Queued before ConfigureVestrel, which doesn't return until its dialog closes. The boxes
        // are copied while the dialog is open, and reject then ends it.
        whenBrandedModal([&](QWidget*) {
            detect = v.cbDetectUnchangedRight->isChecked();
            sizeMods = v.cbDetectServerSizeMods->isChecked();
            v.reject();
        });
        job_.ConfigureVestrel();
        EXPECT_EQ(detect, c.Detect);
        EXPECT_EQ(sizeMods, !c.Detect);
        EXPECT_EQ(main_.StoreHiddenPrefixR, c.Prefix);
        EXPECT_EQ(main_.RFTPSettingsStorage.FTPMethod, c.Method);
        EXPECT_EQ(job_.edRightPath->text(), QStringLiteral("docs"));
        job_.hide();
    }
}

// ---- Showing a stored profile

TEST_F(ProfileBranding, TheDestinationThatBeginsTheRightPathIsSplitOff) {
    brand(threeDestinations);
    struct TCase {
        const char* What;
        QString Path, User;
        int Index;
        QString Prefix, Rest;
    } const cases[] = {
        {"WebDAV folder", QStringLiteral("https://dav.example/base/docs"), QString(), 1,
         QStringLiteral("https://dav.example/base/"), QStringLiteral("docs")},
        {"several separators", QStringLiteral("https://dav.example/base///docs"), QString(), 1,
         QStringLiteral("https://dav.example/base/"), QStringLiteral("docs")},
        {"the user's server folder", QStringLiteral("sftp://s.example/joe/x"), QStringLiteral("joe:pw"), 0,
         QStringLiteral("sftp://s.example/joe/"), QStringLiteral("x")},
        {"another user's folder", QStringLiteral("sftp://s.example/ann/x"), QStringLiteral("joe:pw"), 2, QString(),
         QStringLiteral("sftp://s.example/ann/x")},
        {"the placeholder itself", QStringLiteral("sftp://s.example/$user/x"), QStringLiteral("joe"), 0,
         QStringLiteral("sftp://s.example/$user/"), QStringLiteral("x")},
        {"a local folder", QStringLiteral("/local/x"), QString(), 2, QString(), QStringLiteral("/local/x")},
        {"an empty path", QString(), QString(), 0, QString(), QString()},
    };
    QComboBox combo;
    combo.addItems(BrandedDestinationNames);
    bool silent = false;
    int loudChanges = 0;
    // Counts the index changes that a handler would take for a choice of the user, that is, those
    // made while the flag is down.
    QObject::connect(&combo, &QComboBox::currentIndexChanged, [&] {
        if (!silent) ++loudChanges;
    });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Starts at an entry other than the expected one, so the function has to move the index
        // itself. This move is a loud one, hence the counter is reset right after it.
        combo.setCurrentIndex(c.Index == 1 ? 0 : 1);
        loudChanges = 0;
        QString path = c.Path, prefix;
        // The path goes in whole and comes back without the destination, which is returned in
        // prefix.
        SplitDestinationTypePrefix(&combo, path, prefix, c.User, silent);
        // The change handlers saw the quiet flag, which is restored afterwards.
        EXPECT_EQ(loudChanges, 0);
        EXPECT_FALSE(silent);
        EXPECT_EQ(combo.currentIndex(), c.Index);
        EXPECT_EQ(prefix, c.Prefix);
        EXPECT_EQ(path, c.Rest);
    }
    QString path = QStringLiteral("x"), prefix;
    // Without a combo box there is nothing to select, and the path has to come back unchanged.
    SplitDestinationTypePrefix(nullptr, path, prefix, QString(), silent);
    EXPECT_EQ(path, QStringLiteral("x"));
}

TEST_F(ProfileBranding, AStoredProfileShowsItsDestinationTypeAndReadsBackWhole) {
    struct TCase {
        const char* What;
        bool Branded;
        QString Stored;
        bool Combo;
        int Index;
        QString Shown;
    } const cases[] = {
        {"no branding", false, QStringLiteral("https://dav.example/base/docs"), false, -1,
         QStringLiteral("https://dav.example/base/docs")},
        {"WebDAV destination", true, QStringLiteral("https://dav.example/base/docs"), true, 1, QStringLiteral("docs")},
        {"local folder", true, QStringLiteral("/backup/right"), true, 2, QStringLiteral("/backup/right")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetBrandingForm(nullptr);
        ResetBrandingValues();
        if (c.Branded) brand(threeDestinations);
        TProfileSettingsForms fresh;
        main_.ProfileSettingsForm = &fresh;
        TFJob& j = *fresh.FJob;
        j.Main = &main_;
        TBrandedFormProfile p(QStringLiteral("P"));
        p.StoredLeftPath = QStringLiteral("/data/left");
        p.StoredRightPath = c.Stored;
        p.LeftToRight = true;
        // The test never calls show itself, so writing the options has to fill the destination
        // list, select the entry and shorten the path.
        p.WriteOptionsToForm(nullptr);
        EXPECT_EQ(!j.cbDestinationType->isHidden(), c.Combo);
        EXPECT_EQ(j.cbDestinationType->currentIndex(), c.Index);
        EXPECT_EQ(j.edRightPath->text(), c.Shown);
        // The flag has to be down again after loading, or later choices of the user would be
        // ignored as filling.
        EXPECT_FALSE(main_.SilentChange);
        // A second, empty profile reads the form, so nothing can be left over from p. The edit
        // shows just "docs" in the WebDAV case, so the full URL can come back only if the part
        // split off was kept.
        TBrandedFormProfile back;
        back.ReadOptionsFromForm(nullptr);
        EXPECT_EQ(back.StoredRightPath, c.Stored);
        main_.ProfileSettingsForm = &forms_;
    }
}

}  // namespace
