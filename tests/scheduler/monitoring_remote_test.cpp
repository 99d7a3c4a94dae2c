// The monitoring tool against a scheduler and a hub reached through this computer's relay.
#include "filesystem/display_texts.h"
#include "foundation/error_texts.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/settings_store.h"
#include "monitoring_test_support.h"
#include "platform/pipe_server.h"
#include "scheduler/remote_relay.h"
#include "servers/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the calls of acceptCertificate, so a test can tell a connection refused without asking
// from one where the user was asked.
int gCertificateQuestions = 0;
// Stands in for the user's answer and accepts every certificate. It is installed as
// DecisionCallback in SetUp.
bool acceptCertificate(const QString&, bool, bool, int) {
    ++gCertificateQuestions;
    return true;
}

// A scheduler end with P1 and P2 and the hub beside it.
class TRemoteScheduler {
public:
    // Names and handlers are set here, but the pipes open later, when SetUp calls Activate. Main
    // hands its messages to Answer, while Hub just keeps the records; one hub message may hold
    // several, so it is split first.
    TRemoteScheduler() {
        Main.SetPipeName(QString::fromLatin1(MainPipeName));
        Main.OnPipeMessage = [this](uint32_t Pipe, const QByteArray& M) { Answer(Pipe, M); };
        Hub.SetPipeName(QStringLiteral("QuorvantaMultiComPipe"));
        Hub.OnPipeMessage = [this](uint32_t, const QByteArray& M) {
            std::lock_guard hold(Lock);
            for (const TMultiComRecord& r : SplitMultiComMessage(M)) HubRecords.push_back(r);
        };
    }
    // Plays the scheduler's side of the main pipe. Lock is held for the whole call, because the
    // test bodies read Stored, StoredPassword and Commands under the same lock.
    void Answer(uint32_t Pipe, const QByteArray& M) {
        std::lock_guard hold(Lock);
        // The size tells the two kinds of message apart: a request is exactly one record long, and
        // anything else is tried as a buffer with an edited profile. A buffer that is not accepted
        // leaves the stored values as they were.
        if (M.size() != SyncCommRecordSize) {
            const TSyncCommBuffer b = ParseSyncCommBuffer(M, ProfileBufferMarker);
            if (b.Accepted) {
                Stored = b.Payload;
                StoredPassword = b.ExtraText;
            }
            return;
        }
        TSyncCommRecord r;
        r.Decode(M.constData(), M.size());
        // The password travels scrambled in DoNotRunProfileUTF8 and is also escaped as an ini
        // value, so both steps are undone before comparing. The profile text and the profile list
        // depend on it; the grid request is answered either way.
        const bool allowed = IniValueToWide(UnscrambleWithLength(r.DoNotRunProfileUTF8)) == QStringLiteral("secret");
        QByteArray reply;
        switch (r.Msg) {
        case msgEnquireGrid: {
            // P1 has a result of two lines, of which the grid test expects the second, "No
            // changes", in the result column. P2 has none.
            TScheduledProfile p1, p2;
            p1.schProfileNameUTF8 = "P1";
            p1.schLastRunResultUTF8 = "Completed\r\nNo changes";
            p2.schProfileNameUTF8 = "P2";
            reply = p1.Encode() + p2.Encode();
            TSyncCommRecord running;
            running.NotifyAction = tsaSchedulerRunning;
            running.NotifystatustxtUTF8 = "Next run: P1";
            // The list goes alone; the state follows as a message of its own.
            Main.Write(Pipe, reply.constData(), reply.size());
            const QByteArray state = running.Encode();
            Main.Write(Pipe, state.constData(), state.size());
            return;
        }
        case msgGetProfileINI:
            // P1 with the right password is the one profile handed out. A request for P2 gets
            // tsaCannotSendINI, which the editing test uses for its warning.
            if (allowed && r.NextProfileNameUTF8 == "P1")
                reply = BuildSyncCommBuffer(ProfileBufferMarker, "[P1]\r\nField=old\r\n", QByteArray());
            else {
                TSyncCommRecord no;
                no.NotifyAction = tsaCannotSendINI;
                reply = no.Encode();
            }
            break;
        case msgGetProfileList:
            // The list is separated by commas, so the name that contains one is quoted: the text
            // stands for four profiles, not five. A refusal comes back in the same kind of buffer,
            // as a text starting with ERROR.
            reply = BuildSyncCommBuffer(ListBufferMarker, allowed ? "P1,P2,P3,\"Night, full\"" : "ERROR: wrong password", QByteArray());
            break;
        // Other messages, such as msgStopTimer, are noted for the test and get no reply.
        default:
            Commands.push_back(r.Msg);
            return;
        }
        Main.Write(Pipe, reply.constData(), reply.size());
    }
    TPipeServer Main, Hub;
    std::mutex Lock;
    // StoredPassword stays scrambled as it arrived; the test unscrambles it.
    QByteArray Stored, StoredPassword;
    std::vector<TMultiComRecord> HubRecords;
    std::vector<int> Commands;
};

// Puts a running relay between the tool and a TRemoteScheduler, so that rows naming this computer
// connect over the network and end at the Main and Hub pipes.
class MonitoringRemoteTest : public TMonitoringFixture {
protected:
    // The base class goes first, since the relay's certificate folder lies in its directory. The
    // relay and both pipes must run before a test makes its tool.
    void SetUp() override {
        TMonitoringFixture::SetUp();
        Port = testservers::FreePort();
        TRemoteRelaySettings s;
        s.GlobalSettings = 8;
        s.RemoteEditingPassword = QStringLiteral("secret");
        s.Port = Port;
        s.Addresses = {QStringLiteral("127.0.0.1")};
        s.CertificateFolder = Dir.filePath(QStringLiteral("relay"));
        ASSERT_TRUE(Relay.Start(s));
        ASSERT_TRUE(Scheduler.Main.Activate());
        ASSERT_TRUE(Scheduler.Hub.Activate());
        // The client side has to use the port the relay was just given. Like DecisionCallback this
        // is global state, so TearDown puts both back.
        SetRemotePipePort(Port);
        Saved = DecisionCallback;
        DecisionCallback = &acceptCertificate;
        gCertificateQuestions = 0;
    }
    // The tool goes first, while the relay and the pipes still answer, so its connections can
    // close against a live other end. The servers follow, then the global values, and the base
    // class last.
    void TearDown() override {
        Tool.reset();
        Relay.Stop();
        Scheduler.Main.Deactivate();
        Scheduler.Hub.Deactivate();
        SetRemotePipePort(0);
        DecisionCallback = Saved;
        TMonitoringFixture::TearDown();
    }
    // Ticks until the row's state is settled.
    void TickUntil(const std::function<bool()>& Done) {
        for (int i = 0; i < 60 && !Done(); ++i) {
            Tick(Tool->Pulse());
            MonPumpUntil(Done, 20);
        }
        ASSERT_TRUE(Done());
    }
    int Port = 0;
    TRemoteRelay Relay;
    TRemoteScheduler Scheduler;
    TDecisionCallback Saved = nullptr;
};

TEST_F(MonitoringRemoteTest, RowsShowRemoteSchedulersAndTheirFailures) {
    // An entry is a computer name with an optional password after a colon. The rows cover the
    // right password, a wrong one, an address the relay was not given, and an IPv6 address.
    TMonitoringTool& tool =
        MakeTool({QStringLiteral("127.0.0.1:secret"), QStringLiteral("localhost:wrong"), QStringLiteral("127.0.0.2"),
                  QStringLiteral("[::1]:secret")},
                 false);
    tool.FormShow();
    // The brackets keep the colons of the address apart from the one before the password, and the
    // password is not shown.
    EXPECT_EQ(tool.Cells[4][0], QStringLiteral("[::1]"));
    tool.memComputers.removeLast();  // IPv6 is only read here
    tool.UpdateGrid();
    const QString noAnswer = QStringLiteral("[r]Stopped, offline, or no response: ");
    // The relay's certificate is unknown: the connection threads may not accept it.
    TickUntil([&] { return tool.Cells[1][1].startsWith(QStringLiteral("[r]")); });
    EXPECT_EQ(tool.Cells[1][1], noAnswer + ErrorCodeText(QString(), QString(), true, 5));
    // The row failed with error 5 and nobody was asked: connection threads refuse an unknown
    // certificate by themselves.
    EXPECT_EQ(gCertificateQuestions, 0);
    TickUntil([&] { return tool.Cells[3][1].startsWith(QStringLiteral("[r]")); });
    EXPECT_EQ(tool.Cells[3][1], noAnswer + ErrorCodeText(QString(), QString(), true, 53));
    // "Connect/Fix..." asks, and the accepted certificate lets the row connect.
    tool.Row = 1;
    ASSERT_TRUE(tool.PopupMenu1Popup().Connect);
    // The question is asked during the click itself, so the count can be checked without waiting.
    tool.mnConnectClick();
    EXPECT_EQ(gCertificateQuestions, 1);
    // The accepted certificate is remembered in the settings, which is what lets later attempts by
    // the connection threads pass.
    EXPECT_FALSE(ReadSetting(QStringLiteral("KnownSSLServers"), QStringLiteral("Main")).isEmpty());
    // The list and the state come as two messages, so the profile names and the status text are
    // waited for separately.
    TickUntil([&] { return tool.Cells[1][3] == QStringLiteral("P1\r\nP2"); });
    TickUntil([&] { return tool.Cells[1][1] == QStringLiteral("Next run: P1"); });
    EXPECT_TRUE(tool.Cells[1][4].startsWith(NextRunText(false, false, false, 0) + QStringLiteral(" (No changes)")));
    // A certificate counts only for the computer name it was accepted for: the same computer as
    // "localhost" is refused on the connection threads and asked about on its own; then its wrong
    // password shows.
    TickUntil([&] { return tool.Cells[2][1].startsWith(QStringLiteral("[r]")); });
    EXPECT_EQ(tool.Cells[2][1], noAnswer + ErrorCodeText(QString(), QString(), true, 5));
    tool.Row = 2;
    ASSERT_TRUE(tool.PopupMenu1Popup().Connect);
    tool.mnConnectClick();
    EXPECT_EQ(gCertificateQuestions, 2);
    // The cell already starts with "[r]" from the refusal before, so the wait looks for "[r]Not";
    // the shorter prefix would be met at once by the old text.
    TickUntil([&] { return tool.Cells[2][1].startsWith(QStringLiteral("[r]Not")); });
    EXPECT_EQ(tool.Cells[2][1], QStringLiteral("[r]Not connected. Right-click to fix. ") +
                                    ErrorCodeText(QString(), QString(), true, 1326));
    // Progress of the running profile.
    TSyncCommRecord progress;
    progress.NotifyAction = tsaProgress;
    progress.NotifyhinttxtUTF8 = "Building File List";
    progress.progressPosition = 1500;
    // A broadcast goes to the connected clients without a request, so this also shows that the
    // row's connection is still open and being read.
    ASSERT_TRUE(Scheduler.Main.Broadcast(progress.Encode().constData(), SyncCommRecordSize));
    ASSERT_TRUE(MonPumpUntil([&] { return tool.Cells[1][1].contains(QStringLiteral("Entries")); }));
    // The progress is added as a second line below the scheduler's state, with the position 1500
    // as the number of entries.
    EXPECT_EQ(tool.Cells[1][1], QStringLiteral("Next run: P1\r\nBuilding List ... 1500 Entries"));
}

TEST_F(MonitoringRemoteTest, RemoteProfile_IsEditedInAPrivateFileAndSentBack) {
    TMonitoringTool& tool = MakeTool({QStringLiteral("127.0.0.1:secret")}, false);
    tool.FormShow();
    tool.Row = 1;
    // Accepts the relay's certificate; without it the row would stay refused and there would be no
    // profile to edit.
    tool.mnConnectClick();
    TickUntil([&] { return tool.Cells[1][3] == QStringLiteral("P1\r\nP2"); });

    mode_t seenMode = 0;
    // Runs while the editor has the file open. The mode must be read here, because the file is
    // gone once GridDblClick returns.
    Editor.Change = [&](const QByteArray& Old) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link in place of the file would fail the
        // S_ISREG check below.
        if (::lstat(QFile::encodeName(Editor.SeenIni).constData(), &st) == 0) seenMode = st.st_mode;
        QByteArray changed = Old;
        return changed.replace("Field=old", "Field=new");
    };
    // Choices are answers queued in advance, taken by the dialogs in the order they open.
    Host.Choices.push_back(MonPick(QStringLiteral("P1")));
    tool.GridDblClick();
    ASSERT_FALSE(Host.ChoiceCaptions.isEmpty());
    EXPECT_EQ(Host.ChoiceCaptions[0], QStringLiteral("Choose Profile to Edit on 127.0.0.1"));
    // The profiles known from the grid come first, followed by the two fixed entries for
    // everything else.
    EXPECT_EQ(Host.ChoiceItems[0],
              (QStringList{"P1", "P2", "Show all profiles...", "Other or new profile..."}));
    EXPECT_EQ(Editor.SeenName, QStringLiteral("P1"));
    EXPECT_TRUE(Editor.SeenIni.startsWith(Run + QStringLiteral("/qarntemp."))) << Editor.SeenIni.toStdString();
    EXPECT_TRUE(Editor.SeenIni.endsWith(QStringLiteral(".ini")));
    EXPECT_TRUE(S_ISREG(seenMode));
    // The profile text may be read and written by its owner alone while it lies on disk.
    EXPECT_EQ(seenMode & 0777, 0600u);
    EXPECT_TRUE(Editor.SeenContent.startsWith("[P1]\r\nField=old\r\n"));
    EXPECT_EQ(Host.Notices, QStringList{QStringLiteral("Profile has been sent to 127.0.0.1.")});
    EXPECT_TRUE(Host.Warnings.isEmpty()) << Host.Warnings.join(u'|').toStdString();
    // The notice appears when the profile has been sent, which can be before the scheduler end has
    // handled it, so Stored is waited for under its lock.
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(Scheduler.Lock);
        return !Scheduler.Stored.isEmpty();
    }));
    {
        std::lock_guard hold(Scheduler.Lock);
        EXPECT_TRUE(Scheduler.Stored.startsWith("[P1]\r\nField=new\r\n"));
        EXPECT_EQ(UnscrambleWithLength(Scheduler.StoredPassword),
                  QByteArray("secret")) << Scheduler.StoredPassword.toHex().constData();
    }
    // Neither the private file nor a backup the editor may have made is left behind.
    EXPECT_FALSE(QFile::exists(Editor.SeenIni));
    EXPECT_FALSE(QFile::exists(Editor.SeenIni + QStringLiteral(".bak")));
    EXPECT_TRUE(Host.Enabled);

    // A new profile starts from an empty private file.
    Editor.Change = [](const QByteArray& Old) { return Old + "[New]\r\nField=1\r\n"; };
    Host.Choices.push_back(MonPick(QStringLiteral("Other or new profile...")));
    // The name prompt is answered with an empty text, so the editor opens without a profile name.
    Host.Inputs.push_back(QString());
    tool.GridDblClick();
    EXPECT_EQ(Editor.SeenName, QString());
    EXPECT_TRUE(Editor.SeenContent.isEmpty());
    EXPECT_EQ(Host.Notices.size(), 2);
    // Stored still holds P1 from the first edit, so the wait is for the new content and not just
    // for any.
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(Scheduler.Lock);
        return Scheduler.Stored.startsWith("[New]");
    }));
    EXPECT_FALSE(QFile::exists(Editor.SeenIni));

    // A profile the scheduler cannot give.
    Host.Choices.push_back(MonPick(QStringLiteral("P2")));
    tool.GridDblClick();
    EXPECT_EQ(Host.Warnings, QStringList{QStringLiteral("Could not get this profile from 127.0.0.1")});
}

// Start commands go to the hub pipe and the stop command to the main pipe, so the test reads
// HubRecords for the first and Commands for the second.
TEST_F(MonitoringRemoteTest, StartProfile_SubscribesThenStartsOnTheRemoteHub) {
    TMonitoringTool& tool = MakeTool({QStringLiteral("127.0.0.1:secret")}, false);
    tool.FormShow();
    tool.Row = 1;
    tool.mnConnectClick();
    TickUntil([&] { return tool.Cells[1][3] == QStringLiteral("P1\r\nP2"); });
    // P3 has no schedule: it is picked from all profiles.
    Host.Choices.push_back(MonPick(QStringLiteral("Show all profiles...")));
    Host.Choices.push_back(MonPick(QStringLiteral("P3")));
    tool.StartProfile1Click();
    EXPECT_EQ(Host.ChoiceCaptions, (QStringList{"Choose Profile on 127.0.0.1", "Choose Profile on 127.0.0.1"}));
    // "Night, full" arrives as one entry, so the quoted name survived the split at commas.
    EXPECT_EQ(Host.ChoiceItems[1], (QStringList{"P1", "P2", "P3", "Night, full"}));
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(Scheduler.Lock);
        return Scheduler.HubRecords.size() >= 2;
    }));
    {
        std::lock_guard hold(Scheduler.Lock);
        ASSERT_EQ(Scheduler.HubRecords.size(), 2u);
        // The subscription must come before the start, so that the tool is already listening when
        // the hub reports on the profile.
        EXPECT_EQ(Scheduler.HubRecords[0].Command, mcSubscribe);
        EXPECT_EQ(Scheduler.HubRecords[1].Command, mcStartProfile);
        EXPECT_EQ(Scheduler.HubRecords[1].ProfileNameUTF8, "P3");
        EXPECT_TRUE(Scheduler.HubRecords[1].ManualStart);
    }
    ASSERT_EQ(Host.Notices.size(), 1);
    EXPECT_TRUE(Host.Notices[0].startsWith(QStringLiteral(
        "The command was sent and the profile will be temporarily shown in the Monitoring Tool overview although it "
        "has no schedule.")));
    // A known profile: no notice, and the hub connection is kept (no second subscription).
    Host.Choices.push_back(MonPick(QStringLiteral("P1")));
    tool.StartProfile1Click();
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(Scheduler.Lock);
        // Counts on from the two records above: the third must be the start itself. A second
        // subscription would take its place at index 2.
        return Scheduler.HubRecords.size() >= 3;
    }));
    {
        std::lock_guard hold(Scheduler.Lock);
        EXPECT_EQ(Scheduler.HubRecords[2].Command, mcStartProfile);
        EXPECT_EQ(Scheduler.HubRecords[2].ProfileNameUTF8, "P1");
    }
    EXPECT_EQ(Host.Notices.size(), 1);
    // Stopping the scheduler there.
    tool.StopScheduler1Click();
    ASSERT_TRUE(MonPumpUntil([&] {
        std::lock_guard hold(Scheduler.Lock);
        return std::count(Scheduler.Commands.begin(), Scheduler.Commands.end(), int(msgStopTimer)) == 1;
    }));
}

}  // namespace
