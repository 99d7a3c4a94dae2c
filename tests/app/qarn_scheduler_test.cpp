// The window program's scheduler host: notifications on the Scheduler page, the repeat rule, the
// copying progress, the important-text rule of the grid, service-error mail and the XML profile
// download.

#include "app/qarn_scheduler.h"

#include "app/app_profile.h"

#include "foundation/settings_store.h"
#include "foundation/xml_document.h"
#include "profile/schedule.h"
#include "profile/sync_profile_info.h"
#include "profile/timer_log.h"
#include "run/sync_email.h"
#include "scheduler/sync_comm.h"

#include "servers/http_script_server.h"
#include "servers/smtp_capture_server.h"
#include "test_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Drives the scheduler host against a fake main window, a grid store and a clock moved by hand, so
// limits of ten seconds or half an hour pass without waiting. Notifications enter as scheduler
// states or as progress records, and come out as page fields, grid cells, buffered entries or
// calls the window counts. Mail and plain HTTP downloads go to local test servers, and the XML
// tests check which commands of a profile are dropped on the way. Settings, clock and pipe client
// are process-wide, so the fixture sets them up before it makes the host and releases them after
// it.
constexpr TDateTime kSecond = 1.0 / 86400;

// The main window as the host sees it: the page shown and what the host asked of it.
class TFakeSchedulerWindow : public ISchedulerWindow {
public:
    // By default the Scheduler page is shown and follows the background scheduler, so
    // notifications with false as their first argument are the ones that take effect.
    bool Wizard = false, SchedulerShown = true, Overview = false, Internal = false, Visible = true;
    // The tests read PageChanges as the number of notifications that were acted on.
    int PageChanges = 0, GridInits = 0;
    QList<QByteArray> Imports;
    std::function<void(const QByteArray&)> OnImport;

    bool ShowsWizardPage() override { return Wizard; }
    bool ShowsSchedulerPage() override { return SchedulerShown; }
    bool ShowsOverviewPage() override { return Overview; }
    bool UseInternalScheduler() override { return Internal; }
    bool IsProgramVisible() override { return Visible; }
    void MakeProgramVisible(bool) override {}
    void Minimize() override {}
    void ExitProgram() override {}
    void UpdateAfterProfileRun(const QString&, TDateTime, TDateTime, const QString&) override {}
    void UpdateProfileList(TDateTime, bool) override {}
    void InitGridProfiles() override { ++GridInits; }
    void UpdateProfileListItem(const TScheduledProfile&) override {}
    void ApplyOverviewProgress(TProgressBufferRec&, TDateTime) override {}
    // The text is recorded before the callback runs, so a test can both check what was handed over
    // and store it as a window would.
    void ImportIni(const QByteArray& Text, bool) override {
        Imports << Text;
        if (OnImport) OnImport(Text);
    }
    tSyncProfileRun* CreateNewProfile() override { return nullptr; }
    void PageChanged() override { ++PageChanges; }
};

class QarnSchedulerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<TZQMemIniFile> ini;
    TFakeSchedulerWindow window;
    TColumnStore grid;
    std::unique_ptr<TQarnScheduler> host;
    // Dates count in days, so .5 is noon, and adding 20 * kSecond moves the host's clock on by
    // twenty seconds. The clock function reads this member on each call.
    TDateTime now = 46000.5;

    void SetUp() override {
        ini = UseTestSettings(dir);
        SetScheduleClock([this] { return now; });
        ASSERT_TRUE(CreateSyncPipeClient());
        grid.SetColCount(5);
        // Just the header row; scheduled profiles follow from row 1.
        grid.SetRowCount(1);
        host = std::make_unique<TQarnScheduler>(window, grid);
        // The host looks for its files in the temporary folder, among them the account file of the
        // download test.
        host->ProgramFolder = dir.path();
    }
    void TearDown() override {
        // The host goes first, while the pipe client, the clock and the settings it was built on
        // still exist.
        host.reset();
        FreeSyncPipeClient();
        SetScheduleClock(nullptr);
        // Undoes the timer log of the download test, whose file lies in the temporary folder.
        ConfigureTimerLog(QString(), 0);
        DropTestSettings();
    }
    // One scheduled profile in row 1 of the grid.
    void scheduleProfile(const QByteArray& Name) {
        TScheduledProfile s;
        s.schProfileNameUTF8 = Name;
        // The list may change its size only between these two calls, and the unlocking call is
        // told the new size so that the locker matches the list.
        host->Engine().SchedLocker.LockForResize();
        host->Engine().SchedProfiles.push_back(s);
        host->Engine().SchedLocker.ResizeAndUnlock(int32_t(host->Engine().SchedProfiles.size()));
        // One row more than there are profiles, because of the header: the profile at index 0
        // stands in row 1.
        grid.SetRowCount(int(host->Engine().SchedProfiles.size()) + 1);
    }
    // Passes on one progress record. It ends up in the grid while the Scheduler page shows and in
    // the progress buffer while the overview shows, so the flags of the window decide what a test
    // can check.
    void progress(const QByteArray& Name, const QByteArray& Text, bool Completed = false) {
        TMultiComRecord r;
        r.Command = mcProgress;
        r.ProfileNameUTF8 = Name;
        r.ProgressTextUTF8 = Text;
        r.ProfileCompleted = Completed;
        host->NotifyParallelProgress(r, 0);
    }
};

TEST_F(QarnSchedulerTest, RepeatedNotifications_AreHandledOnceWithinTenSecondsExceptProgress) {
    struct TCase {
        const char* What;
        TSchedulerActions Action;
        double SecondsBetween;
        int Handled;
    };
    // Only the starting action is held back here: 0 or 9 seconds apart it counts once, 11 seconds
    // apart twice. Progress and stopped are handled both times even with no time between.
    const TCase cases[] = {
        {"starting twice at once", tsaStarting, 0, 1},
        {"starting twice 9 s apart", tsaStarting, 9, 1},
        {"starting twice 11 s apart", tsaStarting, 11, 2},
        {"progress twice at once", tsaProgress, 0, 2},
        {"stopped twice at once", tsaStopped, 0, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Forgets the action remembered from the case before, which could otherwise swallow the
        // first notification of this one.
        host->ClearPrevAction();
        host->PrevAction = tsaNone;
        window.PageChanges = 0;
        host->NotifySchedulerStateUTF8(false, c.Action, "h", "s");
        now += c.SecondsBetween * kSecond;
        host->NotifySchedulerStateUTF8(false, c.Action, "h", "s");
        EXPECT_EQ(window.PageChanges, c.Handled);
    }
    // Another text is another notification.
    window.PageChanges = 0;
    host->NotifySchedulerStateUTF8(false, tsaStarting, "h", "other");
    EXPECT_EQ(window.PageChanges, 1);
}

TEST_F(QarnSchedulerTest, ANotificationOfTheSchedulerNotShown_ChangesNothing) {
    const TSchedulerPageState before = host->Page;
    window.Internal = false;  // the page shows the background scheduler
    // True marks a message of the internal scheduler while the page follows the background one, so
    // the page fields and the counter have to stay as they were.
    host->NotifySchedulerStateUTF8(true, tsaStarting, QByteArray(), "Scheduler is running");
    EXPECT_EQ(host->Page.lbStatus, before.lbStatus);
    EXPECT_EQ(host->Page.btSchedulerCaption, before.btSchedulerCaption);
    EXPECT_EQ(host->Page.cbSchedulerEnabled, before.cbSchedulerEnabled);
    EXPECT_EQ(window.PageChanges, 0);

    // The same action from the background scheduler does reach the page. Without texts of its own
    // it gets the standard status wording.
    host->NotifySchedulerStateUTF8(false, tsaStarting, QByteArray(), QByteArray());
    EXPECT_EQ(host->Page.lbStatus, "Background Scheduler: Scheduler is running");
    EXPECT_EQ(host->Page.btSchedulerCaption, "Stop Scheduler");
    EXPECT_EQ(host->Page.btEasyTimerCaption, "                   &Stop the Scheduler");
    EXPECT_FALSE(host->Page.cbSchedulerEnabled);
    EXPECT_TRUE(host->Page.ConnectedToBackgroundScheduler);
}

TEST_F(QarnSchedulerTest, CopyingProgress_ShowsTheBarAndTheSizes) {
    // The notification carries no numbers. The host reads them from this shared record, so a
    // change to it shows only after the next notification.
    TSyncCommRecord& rec = *SharedSyncCommRecord();
    rec.progressPosition = 1572864;
    rec.progressTotalBytesToCopy = 3145728;
    rec.TimerIsRunningProfileUTF8 = "Docs";
    host->NotifySchedulerStateUTF8(false, tsaProgress, QByteArray(), QByteArray());
    // 1572864 of 3145728 bytes is half, hence 50 on a bar that ends at 100.
    EXPECT_EQ(host->Page.pbProfilePosition, 50);
    EXPECT_EQ(host->Page.pbProfileMax, 100);
    EXPECT_TRUE(host->Page.pbProfileVisible);
    EXPECT_EQ(host->Page.lbProgressNumbers, "1.5 MB of 3.0 MB ( 50.00%)");
    EXPECT_TRUE(host->Page.btCancelProfileVisible);
    EXPECT_EQ(host->Page.lbStatus, "Background Scheduler: Running Profile Docs");
    // Quitting is disabled while a profile runs.
    EXPECT_FALSE(host->Page.acQuitEnabled);

    // Preparing: the hint is the info line, the bar is hidden.
    rec.progressPrepStep = 2;
    rec.progressTotalPrepSteps = 5;
    // Changes only the caption of the cancel button, to "Skip".
    rec.CancelMeansSkip = true;
    host->NotifySchedulerStateUTF8(false, tsaProgress, "Comparing", QByteArray());
    EXPECT_FALSE(host->Page.pbProfileVisible);
    EXPECT_EQ(host->Page.lbProgressInfo, "Comparing");
    EXPECT_EQ(host->Page.btCancelProfileCaption, "Skip");
    // Without a hint the info line is made from the record. The position left over from the
    // copying part is not zero, so it is read as a number of list entries.
    host->NotifySchedulerStateUTF8(false, tsaProgress, QByteArray(), QByteArray());
    EXPECT_EQ(host->Page.lbProgressInfo, "Building List ... 1572864 Entries");
    // With no hint and no entries either, the step is the last choice: step 2 of 5.
    rec.progressPosition = 0;
    host->NotifySchedulerStateUTF8(false, tsaProgress, QByteArray(), QByteArray());
    EXPECT_EQ(host->Page.lbProgressInfo, "Preparation, Step 2 of 5");
}

TEST_F(QarnSchedulerTest, ACopyingText_ReplacesAnImportantOneInTheGridOnlyAfterTenSeconds) {
    scheduleProfile("Docs");
    // This text counts as important, while one that begins with "Copying" does not and has to wait
    // before it may replace it.
    progress("Docs", "Comparing files");
    EXPECT_EQ(grid.GetCellText(3, 1), "Comparing files");
    // Only 5 seconds after the important text, so the grid keeps it.
    now += 5 * kSecond;
    progress("Docs", "Copying a");
    EXPECT_EQ(grid.GetCellText(3, 1), "Comparing files");
    now += 6 * kSecond;  // 11 s after the important text
    progress("Docs", "Copying a");
    EXPECT_EQ(grid.GetCellText(3, 1), "Copying a");
    // The lowest bit of the flags marks a running profile; progress sets it even though nothing
    // here started a run.
    EXPECT_TRUE(host->Engine().SchedProfiles[0].schFlags & 1);

    // The end: "result" after character 1 clears the running bit.
    progress("Docs", "Done\x01OK", false);
    EXPECT_FALSE(host->Engine().SchedProfiles[0].schFlags & 1);
}

TEST_F(QarnSchedulerTest, ProgressOnTheOverview_IsBufferedAndAppliedInIdleTime) {
    // With the overview in place of the Scheduler page, reports are buffered instead of being
    // written to the grid.
    window.SchedulerShown = false;
    window.Overview = true;
    progress("A", "Comparing");
    progress("B", "Comparing");
    progress("A", "Copying x");
    // Three reports but two entries, because the second report for A goes to the entry that A
    // already has.
    EXPECT_EQ(host->ProgressBufferSize, 2);
    EXPECT_EQ(host->ProgressUpdatesNeeded, 2);
    EXPECT_EQ(host->ProgressBuffer[0].theProgressTextW, "Comparing");  // unimportant within 15 s
    // A completed report with an empty text leaves a completed entry as it is.
    progress("B", "Done\x01OK", true);
    progress("B", QByteArray(), true);
    // The letter O is no hex digit, so the escape ends at 01 and the text is "Done", character 1,
    // "OK".
    EXPECT_EQ(host->ProgressBuffer[1].theProgressTextW, "Done\x01OK");
    // True says that no entry is left to apply.
    EXPECT_TRUE(host->DoIdleStuff());
    EXPECT_EQ(host->ProgressUpdatesNeeded, 0);
    EXPECT_FALSE(host->ProgressBuffer[0].theToDo);

    // Nothing is buffered while the wizard shows.
    window.Wizard = true;
    progress("C", "Comparing");
    EXPECT_EQ(host->ProgressBufferSize, 2);
}

TEST_F(QarnSchedulerTest, IdleTime_AppliesWithinItsBudgetAndGoesOnWhereItStopped) {
    window.SchedulerShown = false;
    window.Overview = true;
    // Each name is different, so every report takes a new entry and all 300 wait to be applied.
    for (int i = 0; i < 300; ++i) progress("P" + QByteArray::number(i), "Comparing");
    ASSERT_EQ(host->ProgressUpdatesNeeded, 300);
    host->IdleBudgetMs = 0;  // every call's budget is spent after one entry
    EXPECT_FALSE(host->DoIdleStuff());
    // One entry is applied even with no budget, so repeated calls always get on: 300 - 1 = 299.
    EXPECT_EQ(host->ProgressUpdatesNeeded, 299);
    // The index at which the next call goes on. Entry 0 is done, so the second call takes entry 1
    // and not entry 0 again.
    EXPECT_EQ(host->ProgressLoop, 1);
    EXPECT_FALSE(host->ProgressBuffer[0].theToDo);
    EXPECT_TRUE(host->ProgressBuffer[1].theToDo);
    EXPECT_FALSE(host->DoIdleStuff());
    EXPECT_FALSE(host->ProgressBuffer[1].theToDo);
    // Enough time to apply the remaining 298 entries in one call, which then returns true.
    host->IdleBudgetMs = 200;
    EXPECT_TRUE(host->DoIdleStuff());
    EXPECT_EQ(host->ProgressUpdatesNeeded, 0);
}

TEST_F(QarnSchedulerTest, TheGrid_ShowsEachScheduledProfile) {
    TScheduledProfile s;
    s.schProfileNameUTF8 = "Docs";
    s.schLeftPathUTF8 = "/l";
    s.schRightPathUTF8 = "/r";
    // Without a next run the first column says "(to be updated)".
    s.schNextRun = 0;
    host->Engine().SchedProfiles = {s};
    // The record is used again for the second profile, which therefore has the same paths as the
    // first and differs in name, running bit and last run.
    s.schProfileNameUTF8 = "Busy";
    s.schFlags = 1;
    s.schLastRun = 45000.5;
    s.schLastRunResultUTF8 = "old";
    host->Engine().SchedProfiles.push_back(s);
    // Written to row 2 while the grid has only its header row. The text has to outlast both the
    // growth to three rows and the refill.
    grid.SetCellText(3, 2, "running now");
    host->Page.iSeparateProcesses = 2;
    host->UpdateGrid();
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.GetCellText(0, 1), "(to be updated)");
    EXPECT_EQ(grid.GetCellText(1, 1), "Docs");
    // Both paths share one cell, with character 1 between them.
    EXPECT_EQ(grid.GetCellText(2, 1), QStringLiteral("L: /l") + QChar(1) + QStringLiteral("R: /r"));
    EXPECT_EQ(grid.GetCellText(3, 1), "");
    EXPECT_EQ(grid.GetCellText(4, 1), "");
    EXPECT_EQ(grid.GetCellText(3, 2), "running now");  // a running profile keeps its progress
    EXPECT_EQ(grid.GetCellText(4, 2), "[b]Cancel");
    EXPECT_EQ(window.GridInits, 1);
}

TEST_F(QarnSchedulerTest, ServiceErrors_SendOneMailPerHalfHourAndClearWhenTheSchedulerRuns) {
    testservers::TSmtpCaptureServer server;
    TFSyncEmail& email = SyncEmail();
    email.RecipientsText = QStringLiteral("one@example.test");
    email.SenderName = QStringLiteral("Quorvanta");
    email.SenderEmail = QStringLiteral("sender@example.test");
    email.SMTPServer = QStringLiteral("127.0.0.1");
    email.SMTPAuth = false;
    email.EmailSSL = 0;
    email.SMTPPort = QString::number(server.PlainPort());
    // Saved to the settings, so the host finds the recipient and the local server there when it
    // sends its mail.
    email.WriteToRegistry();

    host->NotifySchedulerStateUTF8(false, tsaException, QByteArray(), "disk full");
    EXPECT_EQ(host->Page.lbStatus, "SERVICE ERROR: disk full ");
    host->NotifySchedulerStateUTF8(false, tsaException, QByteArray(), "other problem");
    // Twenty seconds lie beyond the ten-second repeat rule but within the half hour, so it is the
    // mail limit that holds this one back. Three errors have then made one mail.
    now += 20 * kSecond;
    host->NotifySchedulerStateUTF8(false, tsaException, QByteArray(), "disk full");
    ASSERT_EQ(server.Mails().size(), 1u);
    EXPECT_TRUE(server.Mails()[0].Message.contains("SERVICE ERROR: disk full"));

    // Dates count in days, so 31 minutes are 31 / (24 * 60). The half hour since the first mail is
    // over, and the same error is mailed again.
    now += 31.0 / (24 * 60);
    host->NotifySchedulerStateUTF8(false, tsaException, QByteArray(), "disk full");
    EXPECT_EQ(server.Mails().size(), 2u);

    // The report of a running scheduler ends the error state: the status line returns to normal
    // and the remembered error is emptied.
    host->NotifySchedulerStateUTF8(false, tsaSchedulerRunning, QByteArray(), QByteArray());
    EXPECT_EQ(host->Page.lbStatus, "Background Scheduler: Scheduler is running");
    EXPECT_TRUE(host->Page.ServiceException.isEmpty());
}

// An exported profile with before and after commands.
QByteArray ProfileXML(const QByteArray& Marker) {
    // The lower-case executebefore beside ExecuteAfter shows whether removal ignores case, and the
    // &amp; in the name has to reach the list of names as a plain &.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Profiles>\r\n"
           "   <Profile Name=\"Remote &amp; Co\">\r\n      <General>\r\n"
           "         <LeftPath>/data/left</LeftPath>\r\n         <RightPath>/data/right</RightPath>\r\n"
           "      </General>\r\n      <Commands>\r\n"
           "         <executebefore>touch " + Marker + "</executebefore>\r\n"
           "         <ExecuteAfter>rm -rf /tmp/x</ExecuteAfter>\r\n"
           "      </Commands>\r\n      <Copying>\r\n"
           "         <ExternalCopyingTool>mytool</ExternalCopyingTool>\r\n"
           "         <ExternalToolVar1>--exec=/bin/sh</ExternalToolVar1>\r\n"
           "      </Copying>\r\n   </Profile>\r\n</Profiles>\r\n";
}

// A profile whose only way to start a program is one of the external copying tool's fields.
QByteArray ToolOnlyXML(const QByteArray& Field, const QByteArray& Value) {
    // Has no Commands section, so a removal that looked only there would leave the value in place
    // and fail the test.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Profiles>\r\n"
           "   <Profile Name=\"Tool\">\r\n      <General>\r\n"
           "         <LeftPath>/data/left</LeftPath>\r\n         <RightPath>/data/right</RightPath>\r\n"
           "      </General>\r\n      <Copying>\r\n"
           "         <" + Field + ">" + Value + "</" + Field + ">\r\n"
           "      </Copying>\r\n   </Profile>\r\n</Profiles>\r\n";
}

TEST(QarnSchedulerXML, StrippingCommands_RemovesTheExternalCopyingToolAndItsVariables) {
    struct TCase {
        QByteArray Field, Value;
    };
    const TCase cases[] = {
        {"ExternalCopyingTool", "robocp"},
        {"externalcopyingtool", "robocp"},
        {"ExternalToolVar1", "--exec=/bin/sh"},
        {"ExternalToolVar6", "x;y"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Field.constData());
        QStringList names;
        // Fills names with the profiles from which something was removed.
        const QByteArray out = StripProfileCommandsFromXML(ToolOnlyXML(c.Field, c.Value), names);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(names, QStringList{QStringLiteral("Tool")});
        EXPECT_FALSE(out.contains(c.Value)) << out.constData();
        IXMLDomDocument doc;
        // Reading the result back as a profile shows that it is still well-formed and that the
        // left path outlived the removal.
        doc.loadXML(out);
        tProfile p(nullptr, QStringLiteral("Tool"));
        ASSERT_TRUE(p.ImportFromXML(doc));
        EXPECT_EQ(p.StoredLeftPath, "/data/left");
        EXPECT_TRUE(p.ExternalCopyingTool.isEmpty());
        for (const QString* v : {&p.ExternalToolVar1, &p.ExternalToolVar6}) EXPECT_TRUE(v->isEmpty());
    }
}

TEST(QarnSchedulerXML, StrippingCommands_KeepsEveryOtherSetting) {
    QStringList names;
    const QByteArray out = StripProfileCommandsFromXML(ProfileXML("/tmp/m"), names);
    EXPECT_EQ(names, QStringList{QStringLiteral("Remote & Co")});
    // Compared in lower case, so that a leftover tag is found in either spelling.
    EXPECT_FALSE(out.toLower().contains("execute"));
    EXPECT_FALSE(out.toLower().contains("external"));
    IXMLDomDocument doc;
    doc.loadXML(out);
    tProfile p(nullptr, QStringLiteral("Remote & Co"));
    ASSERT_TRUE(p.ImportFromXML(doc));
    EXPECT_EQ(p.StoredLeftPath, "/data/left");
    EXPECT_TRUE(p.ExecuteBefore.isEmpty());
    EXPECT_TRUE(p.ExecuteAfter.isEmpty());
    EXPECT_TRUE(p.ExternalCopyingTool.isEmpty());
}

TEST_F(QarnSchedulerTest, XMLImport_WithoutAccountAskesWithoutCredentialsAndStampsEvenOn404) {
    testservers::TScriptHttpServer http;
    testservers::TScriptRule missing;
    missing.Status = 404;
    http.AddRule(missing);
    host->Engine().XMLURL = http.Url(QStringLiteral("/profiles"));
    // The argument asks for a download without an account.
    host->PerformXMLImport(false);
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    // The account name forms the file name; with no account nothing stands before ".xml".
    EXPECT_EQ(requests[0].Path, "/profiles/.xml");
    EXPECT_FALSE(requests[0].HasHeader(QStringLiteral("Authorization")));
    // The time is stamped although the server answered 404, and the window is given nothing to
    // import.
    EXPECT_EQ(host->Engine().LastXMLImport, now);
    EXPECT_TRUE(window.Imports.isEmpty());
}

TEST_F(QarnSchedulerTest, XMLImportOverPlainHttp_StoresTheProfileWithoutItsCommands) {
    // The profile's before command would create this file, so its absence at the end shows that
    // the command was not run.
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString log = dir.filePath(QStringLiteral("timer.log"));
    ConfigureTimerLog(log, 1);
    QFile acc(dir.filePath(QStringLiteral("user.acc")));
    ASSERT_TRUE(acc.open(QIODevice::WriteOnly));
    // The first line gives the user, which also becomes the requested file name alice.xml; with an
    // account the request carries an Authorization header.
    acc.write("alice\nsecret\n");
    acc.close();

    testservers::TScriptHttpServer http;
    testservers::TScriptRule rule;
    // The path is a pattern, hence the escaped dot.
    rule.Path = QStringLiteral("/p/alice\\.xml");
    rule.Body = ProfileXML(marker.toUtf8());
    http.AddRule(rule);
    host->Engine().XMLURL = http.Url(QStringLiteral("/p"));
    // The window stores what it is given, as the import does.
    window.OnImport = [](const QByteArray& Text) {
        IXMLDomDocument doc;
        doc.loadXML(Text);
        tProfile p(nullptr, QStringLiteral("Remote & Co"));
        ASSERT_TRUE(p.ImportFromXML(doc));
        ASSERT_TRUE(p.SaveToRegistry());
    };
    host->PerformXMLImport(true);
    ASSERT_EQ(window.Imports.size(), 1);
    EXPECT_TRUE(http.Last().HasHeader(QStringLiteral("Authorization")));

    // A new object filled from the settings, so the checks below see what was stored and not what
    // the import left in memory.
    tProfile stored(nullptr, QStringLiteral("Remote & Co"));
    ASSERT_TRUE(stored.ReadFromRegistry(false, false));
    EXPECT_EQ(stored.StoredLeftPath, "/data/left");
    EXPECT_TRUE(stored.ExecuteBefore.isEmpty());
    EXPECT_TRUE(stored.ExecuteAfter.isEmpty());
    EXPECT_TRUE(stored.ExternalCopyingTool.isEmpty());
    EXPECT_TRUE(stored.ExternalToolVar1.isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
    // The removal has to be reported in the timer log, by profile name.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray logged = f.readAll();
    EXPECT_TRUE(logged.contains("external copying tool of profile \"Remote & Co\" removed")) << logged.constData();
}

TEST_F(QarnSchedulerTest, XMLImportOverHttps_KeepsTheCommands) {
    // The scheme makes the difference to the test above: from plain HTTP the commands are removed,
    // from this address they are kept. The replaced downloader answers itself, so no connection is
    // made.
    host->Engine().XMLURL = QStringLiteral("https://profiles.example.test/p");
    // The download itself verifies the server; what it hands over keeps its commands.
    host->XMLDownloader = [&](const QString& URL, TAnsiStringList* List, const QString&, const QString&) {
        EXPECT_TRUE(URL.startsWith(QStringLiteral("https://")));
        List->SetText(ProfileXML("/tmp/m"));
        return true;
    };
    host->PerformXMLImport(false);
    ASSERT_EQ(window.Imports.size(), 1);
    // Checked in the text given to the window, which has to hold the before command and the
    // copying tool unchanged.
    EXPECT_TRUE(window.Imports[0].contains("touch /tmp/m"));
    EXPECT_TRUE(window.Imports[0].contains("<ExternalCopyingTool>mytool</ExternalCopyingTool>"));
}

}  // namespace
