/*
 * Checks how a volume shadow is requested, from the bytes of the pipe record to whole attempts
 * against a fake helper and a fake service. In an attempt, the VSSFlags setting and the chosen
 * writers decide the order of the ways; for each way a keep-alive file is written and the helper
 * is started, through the service's pipe or directly, and the outcome goes back into VSSFlags. The
 * tests share settings, hooks, a clock offset and the recorders defined here, so they reset what
 * they depend on before each run. Closing the shadow removes the live file and its private folder.
 */
#include "filesystem/volume_shadow.h"

#include "foundation/zq_thread.h"
#include "platform/pipe_client.h"

#include "volume_shadow_test_support.h"

#include <QBuffer>
#include <chrono>

namespace {

// Turns the ways into plain numbers, which the tables can list. In the default order 2 is the way
// with default writers and 4 the one with standard writers.
QList<int> Ordinals(const QList<tVSSWays>& ways) {
    QList<int> out;
    for (tVSSWays w : ways) out.append(int(w));
    return out;
}

// The expected keep-alive file: the id of this process, an empty line, then one line per entry.
// For process 1234 and the lines XX and System Files it is "1234\r\n\r\nXX\r\nSystem Files\r\n".
QByteArray KeepAliveText(const QList<QByteArray>& lines) {
    QByteArray text = QByteArray::number(::getpid()) + "\r\n\r\n";
    for (const QByteArray& l : lines) text += l + "\r\n";
    return text;
}

// ---- The pipe record.

TEST(ShadowRecordTest, Pack_LaysOutTheFieldsAtTheirOffsets) {
    // The record has a fixed layout of 1297 bytes without padding: message at 0, process at 1,
    // result at 5, exit code at 13, and then texts in slots of 256 bytes, a length byte followed
    // by up to 255 bytes, at 17 and 273. Both ends of the pipe rely on these offsets.
    tVSSCommRecord r;
    r.Msg = vssmCreateProcess;
    r.hProcess = 0x11223344;
    r.ResultCode = -2;
    r.theExitCode = 259;
    // 255 is the largest length that the single length byte can express.
    r.ProgramToLaunch = CutUtf8(QString(300, u'p'), 255);
    r.CommandLineParameters = CutUtf8(QString(200, QChar(0xE9)), 255);
    const QByteArray b = r.Pack();
    ASSERT_EQ(b.size(), 1297);
    EXPECT_EQ(uint8_t(b[0]), 1);
    // Numbers are stored with the lowest byte first. The result code takes eight bytes, so -2 is
    // FE followed by seven FF.
    EXPECT_EQ(b.mid(1, 4), bytes({0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(b.mid(5, 8), bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b.mid(13, 4), bytes({0x03, 0x01, 0, 0}));
    EXPECT_EQ(uint8_t(b[17]), 255);
    EXPECT_EQ(b.mid(18, 255), QByteArray(255, 'p'));
    // 200 two-byte characters: 127 whole ones fit.
    EXPECT_EQ(uint8_t(b[273]), 254);
    EXPECT_EQ(QString::fromUtf8(b.mid(274, 254)), QString(127, QChar(0xE9)));
    // Unused fields are sent as zeros, and the record keeps its full size however short its texts
    // are.
    EXPECT_EQ(b.mid(529), QByteArray(1297 - 529, '\0'));

    // Reading the bytes back must restore the sign of the result code and both texts in their cut
    // form.
    const tVSSCommRecord back = tVSSCommRecord::Unpack(b.constData());
    EXPECT_EQ(back.Msg, vssmCreateProcess);
    EXPECT_EQ(back.hProcess, 0x11223344u);
    EXPECT_EQ(back.ResultCode, -2);
    EXPECT_EQ(back.theExitCode, 259u);
    EXPECT_EQ(back.ProgramToLaunch, r.ProgramToLaunch);
    EXPECT_EQ(back.CommandLineParameters, r.CommandLineParameters);
}

TEST(ShadowRecordTest, CutUtf8_NeverSplitsACharacter) {
    struct Case {
        QString text;
        int bytes;
    } cases[] = {
        {QString(300, u'a'), 255},
        {QString(200, QChar(0xE9)), 254},
        {QString(100, QChar(0x20AC)), 255},  // three bytes each: 85 fit exactly
        {QStringLiteral("short"), 5},
    };
    // A limit of 255 holds 127 two-byte characters, which is 254 bytes; the odd byte stays unused.
    for (const Case& c : cases) {
        const QByteArray cut = CutUtf8(c.text, 255);
        EXPECT_EQ(cut.size(), c.bytes);
        // Half a character at the end would decode to a replacement character, and the original
        // text would no longer start with the result.
        EXPECT_TRUE(c.text.startsWith(QString::fromUtf8(cut)));
    }
}

TEST(ShadowRecordTest, OnVSSPipeMessage_KeepsTheLastWholeRecordOnly) {
    tZQVolumeShadowService svc;
    tVSSCommRecord first;
    first.hProcess = 1;
    tVSSCommRecord second;
    second.hProcess = 2;
    // Two records of 1297 bytes arrive in one read, 2594 in all. The second replaces the first, so
    // a late reader sees the newest answer.
    QByteArray two = first.Pack() + second.Pack();
    ASSERT_EQ(two.size(), 2594);
    QBuffer stream(&two);
    stream.open(QIODevice::ReadOnly);
    svc.OnVSSPipeMessage(stream);
    EXPECT_TRUE(svc.RecordReceived());
    EXPECT_EQ(svc.CommRecord().hProcess, 2u);

    tZQVolumeShadowService other;
    // 1000 bytes are less than one record. They are read away all the same, because bytes left in
    // the stream would shift the start of the next record.
    QByteArray odd(1000, '\1');
    QBuffer oddStream(&odd);
    oddStream.open(QIODevice::ReadOnly);
    other.OnVSSPipeMessage(oddStream);
    EXPECT_FALSE(other.RecordReceived());
    EXPECT_TRUE(oddStream.atEnd());
}

// ---- Settings and order.

TEST_F(ShadowTest, VSSTimeoutMinutes_DefaultsAndLimits) {
    const struct {
        const char* value;
        int minutes;
    } cases[] = {{"0", 1}, {"5000", 3600}, {"abc", 10}, {"", 10}, {"7", 7}, {"-3", 1}};
    // Numbers are held between 1 and 3600, so 0 and -3 give 1 and 5000 gives 3600. Text that is no
    // number, the empty one included, gives the default of 10.
    for (const auto& c : cases) {
        Set("VSSTimeoutMinutes", QString::fromLatin1(c.value));
        EXPECT_EQ(VSSTimeoutMinutes(), c.minutes) << c.value;
    }
}

TEST_F(ShadowTest, WayOrder_FollowsHistoryWritersAndElevation) {
    // A history has exactly five characters. The first is the favourite way, 0 for none; a 1 in
    // the last place marks way 2 as failed, and a 1 in the place before it way 4. In 40001, way 4
    // is the favourite and way 2 has failed. Way 1 is a candidate only when writers are named.
    const struct {
        const char* flags;
        const char* writers;
        bool elevate;
        QList<int> order;
        const char* flagsAfter;
    } cases[] = {
        {"", "", false, {2, 4}, "00000"},
        {"", "W1:Data", false, {1, 2, 4}, "00000"},
        {"", "", true, {4, 2}, "00000"},
        {"4000", "", false, {2, 4}, "00000"},     // 4 characters: ignored
        {"400010", "", false, {2, 4}, "00000"},   // 6 characters: ignored
        {"01111", "", false, {2, 4}, "00000"},    // every way failed: history forgotten
        {"40001", "", false, {4, 2}, "40001"},    // the favourite first, the failed one last
        {"20010", "", false, {2, 4}, "20010"},    // a failed way goes last
        {"20010", "", true, {2, 4}, "20010"},     // elevation does not lift a failed way
        {"30000", "", false, {2, 4}, "30000"},    // the internal way is never a candidate
        {"00011", "", false, {2, 4}, "00000"},
    };
    for (const auto& c : cases) {
        Set("VSSFlags", QString::fromLatin1(c.flags));
        tZQVolumeShadowService svc;
        EXPECT_EQ(Ordinals(svc.WayOrder(QString::fromLatin1(c.writers), c.elevate)), c.order) << c.flags;
        // Read after WayOrder, so it shows the history as it stands once the order is made: a text
        // of the wrong length, or one in which every candidate has failed, has turned into 00000.
        EXPECT_EQ(svc.FlagsText(), QString::fromLatin1(c.flagsAfter)) << c.flags;
    }
}

TEST_F(ShadowTest, CreateShadow_RefusesAVolumeThatIsNoLocalFixedDisk) {
    // With no test function set, the real drive check decides, and /dev/shm is held in memory and
    // not on a disk.
    SetShadowDriveTest(nullptr);
    WriteFakeHelper("path");
    // The refusal comes before any way is tried, so it must neither depend on the history nor
    // change it, and no helper may run.
    for (const char* flags : {"", "40001"}) {
        Set("VSSFlags", QString::fromLatin1(flags));
        tZQVolumeShadowService svc;
        QString shadow;
        EXPECT_FALSE(svc.CreateShadowForVolume(QStringLiteral("/dev/shm/x"), shadow, nullptr, nullptr, false, QString()));
        EXPECT_EQ(svc.ErrorMessage, QStringLiteral("Volume Shadowing is only supported for local hard drives"));
        EXPECT_EQ(Get("VSSFlags"), QString::fromLatin1(flags));
    }
    EXPECT_EQ(HelperRuns(), 0);
}

// ---- Attempts with a fake helper.

TEST_F(ShadowTest, CreateShadow_TriesWaysInOrderAndRemembersThem) {
    // In this mode the helper fails when the keep-alive file names the writer XX. That is the case
    // for way 2, which goes first; way 4 names no writers and succeeds.
    const QString helper = WriteFakeHelper("errorXX");
    {
        tZQVolumeShadowService svc;
        QString shadow;
        ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol/data"), shadow, nullptr, nullptr, false, QString()));
        EXPECT_EQ(shadow, Path("shadow"));
        // Way 4 has become the favourite and way 2 is marked as failed, so the next call would
        // begin with way 4.
        EXPECT_EQ(Get("VSSFlags"), QStringLiteral("40001"));
        EXPECT_EQ(HelperRuns(), 2);
        // The helper is given the volume /vol, not the folder /vol/data that was asked for.
        EXPECT_EQ(ReadTestFile(Path("volume-0")), QByteArray("/vol"));
        const QStringList lines = LogLines();
        const QString start2 = QStringLiteral(" Starting volume snapshot for /vol (method: External with default writers)");
        const QString start4 = QStringLiteral(" Starting volume snapshot for /vol (method: External with standard writers)");
        int at2 = -1, at4 = -1;
        for (int i = 0; i < lines.size(); ++i) {
            // The size comparison demands that something stands before the text, as the line must
            // not consist of the message alone.
            if (lines[i].endsWith(start2) && lines[i].size() > start2.size()) at2 = i;
            if (lines[i].endsWith(start4) && lines[i].size() > start4.size()) at4 = i;
        }
        ASSERT_GT(at2, 0);
        ASSERT_GT(at4, at2);
        // Each attempt is set off by an empty line in the log, right before its start line.
        EXPECT_TRUE(lines[at2 - 1].isEmpty());
        EXPECT_TRUE(lines[at4 - 1].isEmpty());
        EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Error: no luck (method: External with default writers)")));
        EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Invoking External VSS Helper")));
        // The shadow lives until it is closed.
        EXPECT_TRUE(QFile::exists(svc.VSSTempFile + QStringLiteral("live")));
        // While the shadow lives, the file exists only under the name with "live" added. The plain
        // name is gone.
        EXPECT_FALSE(QFile::exists(svc.VSSTempFile));
        svc.CloseShadow(nullptr);
        EXPECT_FALSE(QFile::exists(svc.VSSTempFile + QStringLiteral("live")));
        EXPECT_EQ(PrivateFoldersLeft(), 0);
    }
    // The history is still 40001, so way 4 is tried first. This time it fails and way 2 succeeds,
    // which leaves way 2 as the favourite and no failure digit.
    SetMode("error4");
    tZQVolumeShadowService svc;
    QString shadow;
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol/data"), shadow, nullptr, nullptr, false, QString()));
    EXPECT_EQ(Get("VSSFlags"), QStringLiteral("20000"));
}

TEST_F(ShadowTest, KeepAliveFile_NamesTheProgramAndTheWriters) {
    WriteFakeHelper("path");
    // Each selected writer gives two lines, its name and its component, and a writer without a
    // component gets System Files. With no writers named, way 2 writes XX in their place. The
    // history 40000 brings way 4 to the front, which writes no lines at all.
    const struct {
        const char* flags;
        const char* writers;
        QList<QByteArray> lines;
    } cases[] = {
        {"", "W1:Data, W2", {"W1", "Data", "W2", "System Files"}},
        {"", "", {"XX", "System Files"}},
        {"40000", "", {}},
    };
    // Numbers the helper runs over all cases, since the recorded files are not reset between them.
    // It works because each case succeeds with its first way.
    int run = 0;
    for (const auto& c : cases) {
        Set("VSSFlags", QString::fromLatin1(c.flags));
        tZQVolumeShadowService svc;
        QString shadow;
        ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false,
                                              QString::fromLatin1(c.writers)));
        EXPECT_EQ(KeepAliveSeen(run++), KeepAliveText(c.lines)) << c.writers;
        EXPECT_TRUE(svc.VSSTempFile.contains(QStringLiteral("/VSSTempFile")));
        EXPECT_TRUE(svc.VSSTempFile.endsWith(QStringLiteral(".$$$")));
    }
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Selected writer: W1:Data")));
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Selected writer: W2:System Files")));
    // Only writers chosen by the caller are logged; the built-in XX is not.
    EXPECT_FALSE(LogHasLineEndingWith(QStringLiteral(" Selected writer: XX")));
}

TEST_F(ShadowTest, KeepAliveFile_LivesInAPrivateFolder) {
    WriteFakeHelper("path");
    tZQVolumeShadowService svc;
    QString shadow;
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    // The file does not lie in the temp folder itself but in a folder of its own one level below.
    const QFileInfo folder(QFileInfo(svc.VSSTempFile).absolutePath());
    EXPECT_EQ(folder.absolutePath(), QDir(Path("tmp")).absolutePath());
    // Only the owner may enter the folder. Qt reports the owner's rights twice, and the mask
    // 0x0777 drops the copy in the higher bits, so the expected value is 0x0700: everything for
    // the user, nothing for group and others.
    EXPECT_EQ(int(folder.permissions() & 0x0777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                      QFileDevice::WriteUser | QFileDevice::ExeUser) & 0x0777);
}

TEST_F(ShadowTest, ListWriters_JoinsTheNamesAsAQuotedList) {
    WriteFakeHelper("list");
    tZQVolumeShadowService svc;
    QString shadow;
    // LISTWRITERS takes the place of a volume and is passed on to the helper as it is. The answer
    // comes back in the parameter that otherwise holds the shadow's path.
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("LISTWRITERS"), shadow, nullptr, nullptr, false, QString()));
    EXPECT_EQ(shadow, QStringLiteral("\"A\",\"B\""));
    EXPECT_EQ(ReadTestFile(Path("volume-0")), QByteArray("LISTWRITERS"));
    EXPECT_EQ(KeepAliveSeen(0), KeepAliveText({}));
}

TEST_F(ShadowTest, FailedAttempts_SayWhyAndDropTheKeepAliveFile) {
    // The helper ends without leaving a result, which has to count as a failure and must not be
    // waited out.
    const QString helper = WriteFakeHelper("nofile");
    tZQVolumeShadowService svc;
    QString shadow;
    EXPECT_FALSE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    EXPECT_EQ(svc.ErrorMessage, QStringLiteral("Helper stopped (") + helper + u')');
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Error: Helper stopped (") + helper +
                                     QStringLiteral(") (method: External with standard writers)")));
    EXPECT_FALSE(QFile::exists(svc.VSSTempFile + QStringLiteral("live")));
    // A failed attempt cleans up by itself: no CloseShadow call is made here, yet neither the file
    // nor its folder remains.
    EXPECT_EQ(PrivateFoldersLeft(), 0);
    EXPECT_EQ(Get("VSSFlags"), QStringLiteral("00011"));

    // The helper cannot be started at all.
    SetVSSHelperPath(Path("no-such-helper"));
    // Removes the 00011 written by the first half, so that this run starts without a history.
    Set("VSSFlags", QString());
    tZQVolumeShadowService missing;
    EXPECT_FALSE(missing.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    // Only the beginning is compared, because the system's own error text follows and may differ
    // between machines.
    EXPECT_TRUE(missing.ErrorMessage.startsWith(QStringLiteral("Error starting ") + Path("no-such-helper") +
                                                QStringLiteral(": ")));
    EXPECT_EQ(PrivateFoldersLeft(), 0);
}

TEST_F(ShadowTest, HangingHelper_EndsInATimeout) {
    WriteFakeHelper("hang");
    Set("VSSTimeoutMinutes", QStringLiteral("1"));
    // Every progress call moves the clock on by 61 seconds. With the limit at one minute, the
    // first call already passes it, and the test need not wait for real.
    ShadowProgressHook = [] {
        gShadowClockOffsetSeconds = gShadowClockOffsetSeconds.load() + 61;
        // False does not abort the attempt: the error below is the timeout and not a cancel.
        return false;
    };
    tZQVolumeShadowService svc;
    QString shadow;
    EXPECT_FALSE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    EXPECT_EQ(svc.ErrorMessage, QStringLiteral("Timeout"));
    EXPECT_TRUE(svc.TimeoutError);
    EXPECT_FALSE(QFile::exists(svc.VSSTempFile + QStringLiteral("live")));
}

// Counts the helpers started. A cancelled helper may be gone before its script has recorded
// anything, so the starts are counted where they are made.
std::atomic<int> gHelperStarts{0};
// Counts first and then starts the helper for real, with the arguments it was given. The elevation
// flag is passed on too, unlike in RecordingStarter.
intptr_t CountingStarter(const QString& file, const QString& parameters, bool hidden, bool runAs) {
    ++gHelperStarts;
    return ShellExecuteProcess(file, parameters, false, hidden, runAs);
}

TEST_F(ShadowTest, Cancel_FailsTheWayOnlyAfterThirtySeconds) {
    WriteFakeHelper("hang");
    SetHelperStarter(CountingStarter);
    // A cancel at once says nothing about the way, so the history stays 00000. After 31 seconds,
    // more than the thirty allowed, the way counts as failed and 00001 marks way 2, the first in
    // the order.
    const struct {
        double secondsBeforeCancel;
        const char* flags;
    } cases[] = {{0, "00000"}, {31, "00001"}};
    for (const auto& c : cases) {
        Set("VSSFlags", QString());
        std::atomic<bool> cancel{false};
        // The hook refers to this round's variables and therefore has to be set anew in each
        // round. It moves the clock before it sets the flag, so that the cancel is seen with the
        // time already passed.
        ShadowProgressHook = [&] {
            gShadowClockOffsetSeconds = gShadowClockOffsetSeconds.load() + c.secondsBeforeCancel;
            cancel = true;
            return false;
        };
        // Set back for each case, as the count covers all helpers started since.
        gHelperStarts = 0;
        tZQVolumeShadowService svc;
        QString shadow;
        EXPECT_FALSE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, &cancel, false, QString()));
        EXPECT_EQ(svc.ErrorMessage, QStringLiteral("Canceled"));
        EXPECT_EQ(Get("VSSFlags"), QString::fromLatin1(c.flags));
        EXPECT_EQ(gHelperStarts.load(), 1);  // no further way after a cancel
    }
}

// ---- Starts.

struct StartCall {
    QString file;
    QString parameters;
    bool hidden = false;
    bool runAs = false;
};
// Starts in the order they were made. The vector outlives a single test, so each test that reads
// it clears it first.
std::vector<StartCall> gStarts;

// Notes the elevation flag but always starts the helper without it, so the request can be checked
// while no elevation takes place.
intptr_t RecordingStarter(const QString& file, const QString& parameters, bool hidden, bool runAs) {
    gStarts.push_back({file, parameters, hidden, runAs});
    return ShellExecuteProcess(file, parameters, false, hidden, false);
}

TEST_F(ShadowTest, NeedToElevate_StartsTheHelperWithTheElevationVerb) {
    const QString helper = WriteFakeHelper("path");
    gStarts.clear();
    SetHelperStarter(RecordingStarter);
    tZQVolumeShadowService svc;
    QString shadow;
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, true, QString()));
    // Elevation puts way 4 first, and it succeeds, so there is exactly one start and the history
    // becomes 40000 with no failure noted.
    ASSERT_EQ(gStarts.size(), 1u);
    EXPECT_EQ(gStarts[0].file, helper);
    // Only the file name is quoted here. The volume stands bare in front of it.
    EXPECT_EQ(gStarts[0].parameters, QStringLiteral("/vol \"") + svc.VSSTempFile + u'"');
    EXPECT_TRUE(gStarts[0].runAs);
    EXPECT_TRUE(gStarts[0].hidden);
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Trying elevation via ZQExecute")));
    EXPECT_FALSE(LogHasLineEndingWith(QStringLiteral(" Invoking External VSS Helper")));
    EXPECT_EQ(Get("VSSFlags"), QStringLiteral("40000"));
}

TEST_F(ShadowTest, NoService_StartsTheHelperAsAChildAtOnce) {
    WriteFakeHelper("path");
    gStarts.clear();
    SetHelperStarter(RecordingStarter);
    tZQVolumeShadowService svc;
    QString shadow;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    // The bound shows that a missing service is noticed at once and not waited for; the helper's
    // own run has to fit in as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" VSS Service Helper not found - cannot connect, error code=2")));
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Invoking External VSS Helper")));
    ASSERT_EQ(gStarts.size(), 1u);
    EXPECT_FALSE(gStarts[0].runAs);
    // The pipe client is freed even though the connection never came about.
    EXPECT_EQ(svc.PipeClient(), nullptr);
}

TEST_F(ShadowTest, Service_LaunchesPollsAndClosesTheHelper) {
    // A helper that takes two seconds, so that the exit code is asked for while it runs however
    // busy the machine is.
    WriteFakeHelper("slowpath");
    gStarts.clear();
    SetHelperStarter(RecordingStarter);
    // The second argument is the result code of the launch, 0 for success. The socket's name under
    // run must match the one the client looks for, or the call would fall back to a child.
    FakeHelperService service(Path("run/QuorvantaVSSServiceCommPipe"), 0, true);
    ASSERT_TRUE(service.Ok());
    tZQVolumeShadowService svc;
    QString shadow;
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    EXPECT_EQ(shadow, Path("shadow"));
    // Nothing went through the recording starter: the service started the helper, and the shadow
    // came from there.
    EXPECT_TRUE(gStarts.empty());
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Using VSS Helper Service")));
    const auto requests = service.Requests();
    // At least three requests are needed: the launch, one question for the exit code while the
    // helper still runs, and the close.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().Msg, vssmCreateProcess);
    EXPECT_EQ(requests.front().ProgramToLaunch, QFile::encodeName(Path("fake-helper")));
    // The command line sent to the service begins with the quoted program, while a direct start
    // passes the parameters alone.
    EXPECT_EQ(QString::fromUtf8(requests.front().CommandLineParameters),
              u'"' + Path("fake-helper") + QStringLiteral("\" /vol \"") + svc.VSSTempFile + u'"');
    EXPECT_EQ(requests.back().Msg, vssmCloseHandle);
    for (size_t i = 1; i + 1 < requests.size(); ++i) EXPECT_EQ(requests[i].Msg, vssmGetExitCode);
    // The handle that is closed must be the one that was polled, or the service would keep the
    // process handle open.
    EXPECT_EQ(requests.back().hProcess, requests[1].hProcess);
    EXPECT_EQ(svc.PipeClient(), nullptr);
}

TEST_F(ShadowTest, Service_RefusingTheLaunchFallsBackToAChild) {
    WriteFakeHelper("path");
    gStarts.clear();
    SetHelperStarter(RecordingStarter);
    FakeHelperService service(Path("run/QuorvantaVSSServiceCommPipe"), 1, false);
    ASSERT_TRUE(service.Ok());
    tZQVolumeShadowService svc;
    QString shadow;
    ASSERT_TRUE(svc.CreateShadowForVolume(QStringLiteral("/vol"), shadow, nullptr, nullptr, false, QString()));
    // The log names the process number although the launch was refused; the result code alone
    // decides that the helper is started as a child.
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" VSS result code=1 hProcess=77")));
    EXPECT_TRUE(LogHasLineEndingWith(QStringLiteral(" Invoking External VSS Helper")));
    EXPECT_EQ(gStarts.size(), 1u);
}

class LaunchWorker : public TZQThread {
public:
    LaunchWorker(tZQVolumeShadowService* svc) : TZQThread(false), svc_(svc) {}
    // The thread must have ended before the object goes, because Execute writes to its members.
    ~LaunchWorker() override {
        Terminate();
        WaitFor();
    }
    bool launched = false;
    uint32_t process = 0;
    // The thread on which the pipe client was made, as the client itself reports it.
    std::thread::id createdOn;
    bool freed = false;

protected:
    void Execute() override {
        launched = svc_->RequestLaunch(QStringLiteral("/bin/true"), "\"/bin/true\" /vol \"x\"", process);
        // Has to be read before FreePipeClient, after which there is no client left to ask.
        if (svc_->PipeClient()) createdOn = svc_->PipeClient()->CreatedOn();
        svc_->FreePipeClient();
        freed = svc_->PipeClient() == nullptr;
    }

private:
    tZQVolumeShadowService* svc_;
};

TEST_F(ShadowTest, RequestLaunch_MakesAndFreesThePipeClientOnTheGuiThread) {
    ASSERT_TRUE(IsGuiThread);
    FakeHelperService service(Path("run/QuorvantaVSSServiceCommPipe"), 0, false);
    ASSERT_TRUE(service.Ok());
    tZQVolumeShadowService svc;
    auto* worker = CreateZQThread<LaunchWorker>(&svc);
    int serviced = 0;
    // The worker hands the making and freeing of the client to this thread and waits for it.
    // Unless the queue is served here, the worker would never finish.
    while (!worker->InternalFinished())
        if (CheckSynchronizeQueue(100)) ++serviced;
    EXPECT_TRUE(worker->launched);
    EXPECT_EQ(worker->process, 77u);
    // The request came from the worker, but the client was made on the thread that runs this test.
    EXPECT_EQ(worker->createdOn, std::this_thread::get_id());
    EXPECT_TRUE(worker->freed);
    // One serviced call for making the client and one for freeing it.
    EXPECT_GE(serviced, 2);
    delete worker;

    // A thread of no kind of ours cannot reach the GUI thread.
    bool result = true;
    QByteArray log;
    // The log is opened, written and closed within the plain thread, so its text is complete when
    // the thread ends.
    std::thread plain([&] {
        OpenTestRunLog(Path("plain.log"));
        uint32_t h = 0;
        result = svc.RequestLaunch(QStringLiteral("/bin/true"), "\"/bin/true\"", h);
        log = CloseTestRunLog(Path("plain.log"));
    });
    // This thread is blocked here and serves no queue. RequestLaunch therefore has to refuse by
    // itself; a call that waited for the GUI thread would hang the test.
    plain.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.contains(" Cannot create VSS pipe client"));
    EXPECT_EQ(svc.PipeClient(), nullptr);
}

}  // namespace
