// Server time zones over a back-end double whose server keeps every file's time in UTC, lists it
// in a zone of its own (which may switch once a file time was set), and reads the times it is
// given in yet another zone: the measured offsets, the failures that end a detection, what is
// uploaded, that no test file stays behind, that the offsets make listed and set times right, the
// preparation of a server that switches zones, when Connect detects, and whether times are set.
#include "remote/backend_double.h"
#include "remote_walker_double.h"
#include "walker_sides.h"

#include "traversal/backend_registry.h"
#include "foundation/date_time.h"
#include "foundation/internet_dates.h"
#include "foundation/system_info.h"
#include "platform/thread_id.h"
#include "run/run_test_host.h"
#include "test_protocol_capture.h"
#include "test_run_log.h"

#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Drives the walker's time-zone detection against a scripted server and checks the offsets it
// measures. A seed sets the server's zones, the registered factory hands that server to the walker
// under construction, and detection then uploads test files, reads their listed times and, where
// times can be set, sets one and reads it back. The server keeps one UTC time per path and shifts
// it on the way out and on the way in. The results are read from the walker's FTPSettings, from
// the recorded calls and from the logs. The typed tests at the end repeat the plain UTC case on
// two kinds of server.
constexpr double kMinute = 1.0 / 1440.0;
// File-time ticks in a millisecond: listed times are kept to the millisecond.
constexpr double kOneMillisecond = 10000.0;

// A UTC date-time as a file time, without zone rules.
TFileTime utcFileTime(TDateTime t) { return TFileTime(std::llround((t + 109205.0) * double(FileTimeTicksPerDay))); }

// Adds a clock to the back-end double: the overrides of put, set time, delete and size enquiry
// call the base first and then update or read Utc, which is keyed by absolute path. Because the
// base runs first, an operation it ends with an exception leaves the recorded times as they were.
class TZoneServer : public TBackendDouble {
public:
    // With the default cstNot a detection makes one upload and sets no time, so a seed has to
    // raise this before the setting offset or a switch of zones can be measured.
    TCanSetTimestamp CanSet = cstNot;
    // Minutes the listing shows ahead of UTC, and (when set) once a file time was set in the
    // connection.
    int32_t ListZone = 0;
    // Optional because 0 is a real value here, meaning a switch to UTC; an empty one means that
    // the zone does not change.
    std::optional<int32_t> ListZoneAfterSet;
    // Minutes ahead of UTC in which the server reads the times it is given.
    int32_t SetZone = 0;
    // Cuts the time of day from listed times, which leaves a detection nothing to measure minutes
    // from.
    bool DatesOnly = false;
    bool ForceUTC = false;
    // Belongs to one connection: FTPSetTimestamp raises it and FTPConnect lowers it, so a
    // reconnection brings ListZone back.
    bool TimeWasSet = false;
    // Each file's time, UTC.
    QMap<QString, TDateTime> Utc;

    // Servers keep and list times in whole seconds (a time ending in 999 ms would read as a date
    // only).
    static TDateTime wholeSeconds(TFileTime Time) {
        // A second holds 10,000,000 ticks, and adding half of that before the integer division
        // rounds to the nearest second. 26,000,000 ticks become 31,000,000 / 10,000,000 = 3
        // seconds, while 24,000,000 become 2 seconds.
        constexpr int64_t second = 10'000'000;
        return FileTimeToDateTimeSafe((Time + second / 2) / second * second);
    }
    // The time as the listing shows it. A file kept at 12:00 UTC with ListZone 60 and
    // ListZoneAfterSet 0 is shown as 13:00 until a time is set in the connection, and as 12:00
    // afterwards. A path without an entry would give a shifted default time, so the size enquiry
    // checks for the entry first.
    TDateTime Listed(const QString& Path) const {
        // The second operand asks whether the optional holds a value, not whether that value is
        // non-zero, so a switch to zone 0 counts.
        const int32_t zone = TimeWasSet && ListZoneAfterSet ? *ListZoneAfterSet : ListZone;
        const TDateTime t = Utc.value(Path) + zone * kMinute;
        return DatesOnly ? DateOnlyTimestamp(t) : t;
    }

    void FTPSetParameters(const QByteArray& _prefix, const QByteArray& _server, const QByteArray& _user,
                          const QByteArray& _password, const QByteArray& _basefolder, uint32_t _timeout,
                          const TFTPSettings& Settings, bool LocalFileExclusiveAccess, bool& ForceUTCAlways) override {
        TBackendDouble::FTPSetParameters(_prefix, _server, _user, _password, _basefolder, _timeout, Settings,
                                         LocalFileExclusiveAccess, ForceUTCAlways);
        // Written after the base call so that the seeded value is the one the caller receives.
        ForceUTCAlways = ForceUTC;
    }
    void FTPConnect(uint32_t ConnectTimeout, bool Unattended, bool FirstConnectionInJob) override {
        TBackendDouble::FTPConnect(ConnectTimeout, Unattended, FirstConnectionInJob);
        // A new connection starts in the first zone again, which is why a server that switches has
        // to be prepared once per connection.
        TimeWasSet = false;
    }
    void FTPPut(QIODevice& ASource, const TFileTime* timestamp, const TFileTime* creationtimestamp,
                const QByteArray& ADestFile, int64_t SouceSize, int64_t AAppend,
                TDateTime* UploadedTimestamp) override {
        TBackendDouble::FTPPut(ASource, timestamp, creationtimestamp, ADestFile, SouceSize, AAppend, UploadedTimestamp);
        // The file gets the moment of its arrival, not the timestamp passed in. That lets a
        // detection compare the listed time with its own clock; the time to keep has to come
        // through FTPSetTimestamp.
        Utc[Absolute(ADestFile)] = wholeSeconds(utcFileTime(NowGMT()));
    }
    void FTPDelete(const QByteArray& AFileName) override {
        const QString path = Absolute(AFileName);
        TBackendDouble::FTPDelete(AFileName);
        // Reached when the base delete returns, so a delete that throws keeps the recorded time.
        Utc.remove(path);
    }
    bool FTPSetTimestamp(const QByteArray& aFileName, TFileTime timestamp, TFileTime creationtimestamp) override {
        TBackendDouble::FTPSetTimestamp(aFileName, timestamp, creationtimestamp);
        // The server takes the given time to be in SetZone and converts it to UTC. With SetZone 60
        // a given 13:00 is kept as 12:00, so a caller who wants 12:00 kept must send a time 60
        // minutes later, which is the setting offset the tests expect.
        Utc[Absolute(aFileName)] = wholeSeconds(timestamp) - SetZone * kMinute;
        // From here until the next FTPConnect the listing uses ListZoneAfterSet, if it has a
        // value.
        TimeWasSet = true;
        return true;
    }
    TCanSetTimestamp FTPCanSetTimestamp() override { return CanSet; }
    int64_t FTPGetSizeAndTimestampAndDirAttr(const QByteArray& ASourceFile, TDateTime& Timestamp,
                                             bool& IsDirectory) override {
        const int64_t size = TBackendDouble::FTPGetSizeAndTimestampAndDirAttr(ASourceFile, Timestamp, IsDirectory);
        const QString path = Absolute(ASourceFile);
        // A negative size or a path without a recorded time leaves Timestamp as the base set it;
        // otherwise the zoned time replaces it.
        if (size >= 0 && Utc.contains(path)) Timestamp = Listed(path);
        return size;
    }
};

// While it lives, walkers of method 0 get a TZoneServer prepared by Seed.
class TZoneServers {
public:
    std::function<void(TZoneServer&)> Seed;
    // The factory captures this, so the object must stay where it is while a walker may be
    // constructed. It has to be registered before the walker, whose constructor asks for its
    // back-end.
    TZoneServers() {
        RegisterBackend(0, [this](int32_t M, tSyncProfileBase*) {
            auto d = std::make_unique<TZoneServer>();
            d->Method = M;
            d->AddFolder(QStringLiteral("/data"));
            // Seed is called when the back-end is made, not when it is assigned, so it can be set
            // after construction of this object. By then /data exists, and the walker has not seen
            // the server yet.
            if (Seed) Seed(*d);
            return std::unique_ptr<TdmSyncFTP_Base>(std::move(d));
        });
    }
    // Replaces the factory before the object it points to is gone; a walker made later would
    // otherwise call through a dangling pointer.
    ~TZoneServers() { RegisterBackend(0, nullptr); }
};

// The zones are minutes ahead of UTC, negative when behind. The offsets a detection should find
// have the opposite sign for the listing and the same sign for the setting.
struct TZoneCase {
    const char* Name;
    TCanSetTimestamp CanSet;
    int32_t ListZone;
    std::optional<int32_t> ListZoneAfterSet;
    int32_t SetZone;
};

class WalkerTimezonesTest : public RunFixture {
protected:
    // A test that stops at an ASSERT leaves the run log open. It is closed before the base
    // teardown because its path comes from dir_, which the base fixture holds.
    void TearDown() override {
        if (RunLog.IsOpen()) CloseTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        RunFixture::TearDown();
    }
    // The registration ends when this returns, which is soon enough because the walker has its
    // back-end from its constructor. The Connect tests construct their walkers themselves and
    // therefore hold a TZoneServers of their own.
    std::unique_ptr<TRemoteWalkerDouble> walker(const std::function<void(TZoneServer&)>& Seed) {
        TZoneServers servers;
        servers.Seed = Seed;
        return std::make_unique<TRemoteWalkerDouble>(nullptr, 0);
    }
    // Throws std::bad_cast if the walker's back-end is another kind of double, instead of reading
    // fields that are not there.
    static TZoneServer& server(TRemoteWalkerDouble& W) { return dynamic_cast<TZoneServer&>(W.Server); }
    // Copies the zone fields only; DatesOnly and ForceUTC keep their defaults in the table-driven
    // tests that use it.
    static void seed(TZoneServer& s, const TZoneCase& c) {
        s.CanSet = c.CanSet;
        s.ListZone = c.ListZone;
        s.ListZoneAfterSet = c.ListZoneAfterSet;
        s.SetZone = c.SetZone;
    }
    // Counts calls whose first word is Operation: the anchor and the word boundary let "put" match
    // "put x" but not "output" or "puts". Operation goes into a regular expression unescaped, so
    // pass plain words.
    static int count(const QStringList& Calls, const QString& Operation) {
        return int(Calls.filter(QRegularExpression(u'^' + Operation + QStringLiteral("\\b"))).size());
    }
    // The uploads of files named Name.
    static QStringList puts(TRemoteWalkerDouble& W, const QString& Name) {
        // Plain string comparison, since the test file names contain dots and dollar signs that
        // mean something else in a regular expression.
        QStringList found;
        for (const QString& call : W.Calls())
            if (call.startsWith(QStringLiteral("put ")) && call.endsWith(Name)) found << call;
        return found;
    }
    static QStringList testFiles(TRemoteWalkerDouble& W) {
        // Looks for the common part of the names, so a file left by another thread number or file
        // number is found too.
        QStringList left;
        for (const QString& f : W.Files())
            if (f.contains(QStringLiteral("qarn.tz.check."))) left << f;
        return left;
    }
};

// The cases of this fixture stay on the double: they need a server that lists, or reads the times
// it is given, in a zone other than UTC, or one that switches zones or fails on cue. A server that
// lists and sets UTC times, as proftpd does, runs over both servers in WalkerTimezonesOnServers below.

// ---- Rounding and names

TEST_F(WalkerTimezonesTest, RoundToQuarterHourRoundsHalvesAwayFromZero) {
    // 22.5 is 1.5 quarter hours and goes up to 30, 52.49 is just under 3.5 quarters and goes down
    // to 45, and -7.5 is half a quarter below zero and goes to -15.
    const std::pair<double, int32_t> cases[] = {{7.5, 15},    {7.4, 0},      {-7.5, -15},  {-7.4, 0},   {0, 0},
                                                {22.5, 30},   {52.49, 45},   {-180.2, -180}, {179.9, 180}};
    for (const auto& [x, expected] : cases) EXPECT_EQ(tSyncFTPTraverser::RoundToQuarterHour(x), expected) << x;
}

// The number of the file follows the thread number without a separator: on a computer HOST, thread
// 1234 names its first file qarn.tz.check.HOST.12341.$0$. The expected prefix is built on the
// thread that makes the call, as it must be for the numbers to agree.
TEST_F(WalkerTimezonesTest, TestFileNamesCarryComputerAndThreadAndTheWorkingMarker) {
    const QString prefix =
        QStringLiteral("qarn.tz.check.") + GetComputerNameStr() + u'.' + QString::number(CurrentThreadId());
    EXPECT_EQ(tSyncFTPTraverser::TimezoneTestFileName(1), prefix + QStringLiteral("1.$0$"));
    EXPECT_EQ(tSyncFTPTraverser::TimezoneTestFileName(2), prefix + QStringLiteral("2.$0$"));
}

// ---- Measuring

TEST_F(WalkerTimezonesTest, DetectionMeasuresTheServersZones) {
    // The listing offset is what must be added to a listed time to reach UTC, the setting offset
    // what must be added to a UTC time before it is sent. A server 2 hours ahead in both gives
    // -120 and 120.
    struct TCase {
        TZoneCase Zone;
        int32_t Listing, Setting;
        bool Peculiar;
        int Uploads;
    };
    // A second upload is expected wherever the server may be able to set times, from cstMight
    // upwards. The listing that is 1500 minutes ahead lies more than a day off: the detection
    // still succeeds, but the offset is left at 0.
    const TCase cases[] = {
        {{"lists 3 h ahead, cannot set times", cstNot, 180, {}, 0}, -180, 0, false, 1},
        {{"lists and sets UTC", cstDefinitely, 0, {}, 0}, 0, 0, false, 2},
        {{"lists and reads times 2 h ahead", cstProbably, 120, {}, 120}, -120, 120, false, 2},
        {{"lists UTC, reads times 1 h ahead", cstMight, 0, {}, 60}, 0, 60, false, 2},
        {{"lists 5.5 h behind, reads UTC", cstDefinitely, -330, {}, 0}, 330, 0, false, 2},
        {{"listing a day and an hour off", cstNot, 1500, {}, 0}, 0, 0, false, 1},
        {{"lists 1 h ahead until a time is set, then UTC", cstDefinitely, 60, 0, 30}, 0, 30, true, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Zone.Name);
        TProtocolCapture protocol;
        auto w = walker([&](TZoneServer& s) { seed(s, c.Zone); });
        EXPECT_TRUE(w->DetectTimezone(QStringLiteral("/data")));
        EXPECT_EQ(w->FTPSettings.ListingTimezoneOffsetMinutes, c.Listing);
        EXPECT_EQ(w->FTPSettings.SettingTimezoneOffsetMinutes, c.Setting);
        // Expected only in the row whose listed zone changes once a time was set.
        EXPECT_EQ((w->FTPSettings.FTPFlags & 0x800) != 0, c.Peculiar);
        EXPECT_EQ(w->FTPSettings.FTPFlags & 0x200, 0x200);
        // The mark must reach the back-end's settings as well as the walker's; a check of one
        // alone would miss a result that was not passed on.
        EXPECT_EQ(w->dmSyncFTP->FTPSettings.FTPFlags & 0x200, 0x200);
        // The flag lives outside the walker, so one left raised would carry over into whatever
        // runs next.
        EXPECT_FALSE(DetectingTimezone);
        EXPECT_EQ(count(w->Calls(), QStringLiteral("put")), c.Uploads);
        // The time of one file is set when there are two uploads, and none when there is one.
        EXPECT_EQ(count(w->Calls(), QStringLiteral("settime")), c.Uploads - 1);
        // Just one of the uploads carries the first name, so a second upload goes to a different
        // file.
        EXPECT_EQ(puts(*w, tSyncFTPTraverser::TimezoneTestFileName(1)).size(), 1);
        EXPECT_EQ(testFiles(*w), QStringList());
        const QString log = protocol.Text();
        EXPECT_TRUE(log.contains(QStringLiteral("Timezone Detection Finished. Result: True, Listing Ofs: ") +
                                 QString::number(c.Listing) + QStringLiteral(" minutes, Setting Ofs: ") +
                                 QString::number(c.Setting)))
            << log.toStdString();
        // The first listing is 60 minutes ahead, hence -60. The set time is read as 30 minutes
        // ahead, so it is kept 30 minutes early, is now listed in UTC and has the stale -60
        // applied: 90 minutes short. Moving 60 from one offset to the other gives 0 and 30.
        if (c.Peculiar) {
            // Measured before the switch showed: the listing offset grew by 60, the setting offset shrank by 60.
            EXPECT_TRUE(log.contains(QStringLiteral("Testing upload timestamps, expected UTC=")));
            EXPECT_TRUE(log.contains(QStringLiteral(" => minute offset = -60, rounded from ")));
            EXPECT_TRUE(log.contains(QStringLiteral(" => minute offset = 90, rounded from ")));
        }
    }
}

// Checks the offsets by using them in both directions. The switching server fits as well, because
// the detection has already set a time in this connection and the listing has moved to its second
// zone.
TEST_F(WalkerTimezonesTest, MeasuredOffsetsMakeListedAndSetTimesRight) {
    const TZoneCase cases[] = {
        {"lists and reads times 2 h ahead", cstProbably, 120, {}, 120},
        {"lists UTC, reads times 1 h ahead", cstMight, 0, {}, 60},
        {"lists 5.5 h behind, reads UTC", cstDefinitely, -330, {}, 0},
        {"lists 1 h ahead until a time is set, then UTC", cstDefinitely, 60, 0, 30},
    };
    for (const TZoneCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = walker([&](TZoneServer& s) { seed(s, c); });
        ASSERT_TRUE(w->DetectTimezone(QStringLiteral("/data")));
        TZoneServer& s = server(*w);
        // A file listed now converts to its UTC time.
        const TDateTime utc = 45000.5;
        w->AddFile(QStringLiteral("/data/a.txt"), "abc");
        // Replaces the recorded time after the file was added, so the expected value does not
        // depend on the clock.
        s.Utc[QStringLiteral("/data/a.txt")] = utc;
        // For the server 2 hours ahead, noon UTC is listed as 14:00 and the offset -120 brings it
        // back to 12:00.
        EXPECT_NEAR(double(w->ConvertFTPTimeToOurUTCTime(s.Listed(QStringLiteral("/data/a.txt")))),
                    double(utcFileTime(utc)), kOneMillisecond);
        // A time set through the walker is the time the server keeps.
        const TFileTime wanted = utcFileTime(45100.25);
        // The time is set by the bare name, as the last check of the loop shows, so the server has
        // to stand in the file's folder for that name to mean this file.
        w->dmSyncFTP->FTPChangeDir("/data");
        ASSERT_TRUE(w->SetRemoteTimestamp(QStringLiteral("/data/a.txt"), &wanted, &wanted));
        // With a server that reads times 1 hour ahead, 06:00 has to leave the walker as 07:00 to
        // be kept as 06:00.
        EXPECT_NEAR(double(utcFileTime(s.Utc.value(QStringLiteral("/data/a.txt")))), double(wanted), kOneMillisecond);
        EXPECT_TRUE(w->Calls().contains(QStringLiteral("settime a.txt")));
    }
}

// Ends detections at successive points: the first upload, the missing listing entry, the listed
// time, the second upload, and the reading of the time set. In each case the test files must be
// gone, the global flag down and the stale offsets replaced.
TEST_F(WalkerTimezonesTest, FailedDetectionsEndWithoutOffsetsOrTestFiles) {
    struct TCase {
        const char* Name;
        std::function<void(TZoneServer&)> Seed;
        bool Result;
        int32_t Listing, Setting;
        int Uploads;
        const char* Logged;  // a run-log line, or nullptr
    };
    const TCase cases[] = {
        {"a listing with dates only",
         [](TZoneServer& s) {
             // A zone other than 0, so that the expected 0 shows that nothing was measured from
             // the date.
             s.ListZone = 60;
             s.DatesOnly = true;
         },
         false, 0, 0, 1, "Received timestamp without time, aborting timezone detection."},
        {"the upload is refused",
         [](TZoneServer& s) {
             s.CanSet = cstDefinitely;
             s.Raise<EZQFTPProtocolReplyError>(QStringLiteral("put"), 1, QStringLiteral("553 Not allowed"));
         },
         false, 0, 0, 1, nullptr},
        {"the second upload is refused",
         [](TZoneServer& s) {
             s.CanSet = cstDefinitely;
             s.ListZone = 60;
             // By the second upload the first file has given -60, yet 0 is expected: a refusal
             // here discards the listing offset already found.
             s.Raise<EZQFTPProtocolReplyError>(QStringLiteral("put"), 2, QStringLiteral("553 Not allowed"));
         },
         false, 0, 0, 2, nullptr},
        {"the test file is not listed",
         [](TZoneServer& s) {
             s.ListZone = 60;
             // The first size enquiry is the upload's own check; the second is the detection's.
             s.FailOn(QStringLiteral("size"), 2, [&s] {
                 // erase returns the following element, so the loop goes on with a valid iterator
                 // while entries disappear. The file vanishes after its upload was checked, and
                 // the detection's own enquiry finds nothing.
                 for (auto it = s.Tree.begin(); it != s.Tree.end();)
                     it = it->first.contains(QStringLiteral("qarn.tz.check.")) ? s.Tree.erase(it) : std::next(it);
             });
         },
         false, 0, 0, 1, nullptr},
        {"reading the set time fails: the listing offset stands",
         [](TZoneServer& s) {
             s.CanSet = cstDefinitely;
             s.ListZone = 60;
             // Each upload checks its size once; then the first file is read, its time set, and read again.
             s.FailOn(QStringLiteral("size"), 4, [] { throw EZQFTPReadTimeout(QStringLiteral("Read timed out")); });
             // The count 0 makes each listing fail, so the time cannot be had from a directory
             // listing after the size enquiry timed out.
             s.FailOn(QStringLiteral("listdir"), 0, [] { throw EZQFTPReadTimeout(QStringLiteral("Read timed out")); });
         },
         false, -60, 0, 2, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        auto w = walker(c.Seed);
        // Stale offsets that none of the rows expects, so an offset the detection did not touch
        // would show as 45.
        w->FTPSettings.ListingTimezoneOffsetMinutes = 45;
        w->FTPSettings.SettingTimezoneOffsetMinutes = 45;
        EXPECT_EQ(w->DetectTimezone(QStringLiteral("/data")), c.Result);
        EXPECT_EQ(w->FTPSettings.ListingTimezoneOffsetMinutes, c.Listing);
        EXPECT_EQ(w->FTPSettings.SettingTimezoneOffsetMinutes, c.Setting);
        EXPECT_FALSE(DetectingTimezone);
        EXPECT_EQ(count(w->Calls(), QStringLiteral("put")), c.Uploads) << w->Calls().join(u'|').toStdString();
        EXPECT_EQ(testFiles(*w), QStringList());
        // Closing returns the text of the log. It happens within the loop because the next case
        // opens the same path again.
        const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
        if (c.Logged) { EXPECT_TRUE(log.contains(QString::fromLatin1(c.Logged))) << log.toStdString(); }
        // The summary line is expected after failures too, with the offset that remained in force.
        EXPECT_TRUE(log.contains(QStringLiteral("Timezone detected: listing offset ") + QString::number(c.Listing)))
            << log.toStdString();
    }
}

// Both the server's zone of 120 and the stored 30 would show in the result if they were used. Zero
// offsets and no uploads mean that the walker's flag settled the matter before the server was
// asked.
TEST_F(WalkerTimezonesTest, BackendWithUTCTimesUploadsNothing) {
    auto w = walker([](TZoneServer& s) {
        s.CanSet = cstDefinitely;
        s.ListZone = 120;
    });
    w->ForceUTCAlways = true;
    w->FTPSettings.ListingTimezoneOffsetMinutes = 30;
    w->FTPSettings.SettingTimezoneOffsetMinutes = 30;
    EXPECT_TRUE(w->DetectTimezone(QStringLiteral("/data")));
    EXPECT_EQ(w->FTPSettings.ListingTimezoneOffsetMinutes, 0);
    EXPECT_EQ(w->FTPSettings.SettingTimezoneOffsetMinutes, 0);
    EXPECT_EQ(count(w->Calls(), QStringLiteral("put")), 0);
    EXPECT_EQ(count(w->Calls(), QStringLiteral("settime")), 0);
}

TEST_F(WalkerTimezonesTest, FolderThatCannotBeEnteredGivesWayToTheHomeFolder) {
    TProtocolCapture protocol;
    auto w = walker([](TZoneServer& s) { s.ListZone = -60; });
    EXPECT_TRUE(w->DetectTimezone(QStringLiteral("/missing")));
    EXPECT_EQ(w->FTPSettings.ListingTimezoneOffsetMinutes, 60);
    const QStringList uploads = puts(*w, tSyncFTPTraverser::TimezoneTestFileName(1));
    ASSERT_EQ(uploads.size(), 1);
    // The upload's path must not contain the folder that could not be entered, so the test file
    // really went elsewhere.
    EXPECT_FALSE(uploads[0].contains(QStringLiteral("missing")));
    EXPECT_EQ(testFiles(*w), QStringList());
    EXPECT_TRUE(protocol.Text().contains(
        QStringLiteral("Could not CWD into /missing, now using the home folder for timezone detection.")));
}

// ---- Preparing a server that switches zones

TEST_F(WalkerTimezonesTest, PeculiarServerIsPreparedOrMeasuredAgain) {
    // Stored offsets stand for an earlier detection; Listing and Setting are what the walker must
    // hold after the preparation. The second row needs three uploads: one for the preparation,
    // which finds the time listed 120 minutes off, and two for the full detection that follows.
    struct TCase {
        const char* Name;
        TZoneCase Zone;
        int32_t StoredListing, StoredSetting;
        int32_t Listing, Setting;
        int Uploads;
    };
    const TCase cases[] = {
        // The server still behaves as measured: one test file, its time set, nothing measured.
        {"behaves as measured", {"", cstDefinitely, 60, 0, 0}, 0, 0, 0, 0, 1},
        // It no longer switches: measured again, for this connection.
        {"switches no more", {"", cstDefinitely, 120, {}, 0}, 0, 30, -120, 0, 3},
        // It cannot set times: only a fresh measurement helps.
        {"cannot set times", {"", cstNot, 180, {}, 0}, 0, 30, -180, 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
        auto w = walker([&](TZoneServer& s) { seed(s, c.Zone); });
        // The two marks that a successful detection leaves for a server that switches zones.
        w->FTPSettings.FTPFlags |= 0x200 | 0x800;
        w->FTPSettings.ListingTimezoneOffsetMinutes = c.StoredListing;
        w->FTPSettings.SettingTimezoneOffsetMinutes = c.StoredSetting;
        w->InitPeculiarServer(QStringLiteral("/data"));
        EXPECT_EQ(w->FTPSettings.ListingTimezoneOffsetMinutes, c.Listing);
        EXPECT_EQ(w->FTPSettings.SettingTimezoneOffsetMinutes, c.Setting);
        EXPECT_EQ(count(w->Calls(), QStringLiteral("put")), c.Uploads);
        EXPECT_FALSE(DetectingTimezone);
        EXPECT_EQ(testFiles(*w), QStringList());
        const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
        // The preparation works by setting a time, so its messages are expected only from servers
        // that can set one.
        if (c.Zone.CanSet != cstNot) {
            EXPECT_TRUE(log.contains(QStringLiteral("Preparing the server for UTC times ...")) &&
                        log.contains(QStringLiteral(" preparation complete.")))
                << log.toStdString();
        }
    }
}

// ---- Connect

TEST_F(WalkerTimezonesTest, ConnectDetectsOncePerDayAndKeepsTheResultInTheSide) {
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    TZoneServers servers;
    servers.Seed = [](TZoneServer& s) { s.ListZone = 180; };
    TFTPSettings side;
    side.FTPFlags = 0x400;
    // Captures side by reference: Connect writes its results there, and the second walker starts
    // from them as a stored profile would.
    const auto connect = [&](TRemoteWalkerDouble& w) {
        return w.Connect(QStringLiteral("ftp://u:p@srv/data"), true, side, nullptr, nullptr, false, false, true, false,
                         true, false, false, true);
    };
    {
        TRemoteWalkerDouble w(nullptr, 0);
        ASSERT_TRUE(connect(w));
        EXPECT_EQ(side.ListingTimezoneOffsetMinutes, -180);
        EXPECT_EQ(side.FTPFlags & 0x200, 0x200);
        // Only the day is compared, since detection is repeated by day and not by hour.
        EXPECT_EQ(std::floor(side.LastTimezoneDetectedAt), std::floor(LocalNow()));
        EXPECT_EQ(count(w.Calls(), QStringLiteral("put")), 1);
    }
    // Measured today already: the stored offsets are used as they are.
    side.ListingTimezoneOffsetMinutes = -165;
    TRemoteWalkerDouble again(nullptr, 0);
    ASSERT_TRUE(connect(again));
    EXPECT_EQ(count(again.Calls(), QStringLiteral("put")), 0);
    // A fresh measurement would give -180, so -165 can only come from the side.
    EXPECT_EQ(again.FTPSettings.ListingTimezoneOffsetMinutes, -165);
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    // The first connection logged the measured -180, which leaves one line with the stored offset.
    EXPECT_EQ(log.count(QStringLiteral("Timezone: listing offset -165, timestamp setting offset 0")), 1);
}

// A detection that fails resets the walker's offsets to 0 along the way, so Connect has to put the
// stored ones back before the walker is used.
TEST_F(WalkerTimezonesTest, ConnectKeepsTheStoredSideWhenDetectionFails) {
    TZoneServers servers;
    servers.Seed = [](TZoneServer& s) {
        s.ListZone = 180;
        s.DatesOnly = true;
    };
    TFTPSettings side;
    side.FTPFlags = 0x400 | 0x200;
    side.ListingTimezoneOffsetMinutes = 60;
    side.SettingTimezoneOffsetMinutes = -30;
    TRemoteWalkerDouble w(nullptr, 0);
    ASSERT_TRUE(w.Connect(QStringLiteral("ftp://u:p@srv/data"), true, side, nullptr, nullptr, false, false, true, false,
                          true, false, false, true));
    // A failed attempt is not recorded as today's detection.
    EXPECT_EQ(side.LastTimezoneDetectedAt, 0);
    EXPECT_EQ(side.ListingTimezoneOffsetMinutes, 60);
    EXPECT_EQ(w.FTPSettings.ListingTimezoneOffsetMinutes, 60);
    EXPECT_EQ(w.FTPSettings.SettingTimezoneOffsetMinutes, -30);
    // The mask covers 0x200 and 0x800: the mark from the stored side survives, and no mark for
    // switching zones appears.
    EXPECT_EQ(w.FTPSettings.FTPFlags & 0xA00, 0x200);
    EXPECT_EQ(testFiles(w), QStringList());
}

TEST_F(WalkerTimezonesTest, ConnectPreparesAMarkedServerWithoutChangingTheSide) {
    OpenTestRunLog(dir_.filePath(QStringLiteral("run.log")));
    TZoneServers servers;
    servers.Seed = [](TZoneServer& s) {
        s.CanSet = cstDefinitely;
        s.ListZone = 120;  // it no longer switches zones
    };
    TFTPSettings side;
    side.FTPFlags = 0x400 | 0x800;
    side.SettingTimezoneOffsetMinutes = 30;
    // A day in the future means that the daily detection is not due, even when midnight passes
    // during the test. What is measured here comes from the preparation alone.
    side.LastTimezoneDetectedAt = std::floor(LocalNow()) + 1;
    TRemoteWalkerDouble w(nullptr, 0);
    ASSERT_TRUE(w.Connect(QStringLiteral("ftp://u:p@srv/data"), true, side, nullptr, nullptr, false, false, true, false,
                          true, false, false, true));
    // Measured again for this connection only.
    EXPECT_EQ(w.FTPSettings.ListingTimezoneOffsetMinutes, -120);
    EXPECT_EQ(w.FTPSettings.SettingTimezoneOffsetMinutes, 0);
    // The side keeps 0 and 30 although the walker now works with -120 and 0.
    EXPECT_EQ(side.ListingTimezoneOffsetMinutes, 0);
    EXPECT_EQ(side.SettingTimezoneOffsetMinutes, 30);
    const QString log = QString::fromUtf8(CloseTestRunLog(dir_.filePath(QStringLiteral("run.log"))));
    EXPECT_EQ(log.count(QStringLiteral("This server needs to be prepared for UTC times on each run.")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Preparing the server for UTC times ...")));
    EXPECT_EQ(testFiles(w), QStringList());
}

// ---- Setting times

TEST_F(WalkerTimezonesTest, SettingTimeStampFollowsTheChoiceOrTheBackendsCertainty) {
    // With choice 0 the back-end's certainty decides: cstMight is enough when a mere possibility
    // will do, but not when Probable is asked for. Choice 1 overrides cstNot, yet not cstNotAtAll.
    struct TCase {
        int32_t Choice;
        TCanSetTimestamp Can;
        bool Probable, Expected;
    };
    const TCase cases[] = {
        {0, cstProbably, true, true},    {0, cstMight, true, false},    {0, cstMight, false, true},
        {0, cstNot, false, false},       {-1, cstDefinitely, true, true}, {1, cstNot, true, true},
        {1, cstNotAtAll, false, false},
    };
    for (const TCase& c : cases) {
        auto w = walker([&](TZoneServer& s) { s.CanSet = c.Can; });
        w->FTPSettings.FTPSetTimestamp = c.Choice;
        EXPECT_EQ(w->SettingTimeStamp(c.Probable), c.Expected) << c.Choice << ' ' << int(c.Can) << ' ' << c.Probable;
    }
    auto none = walker([](TZoneServer& s) { s.CanSet = cstDefinitely; });
    delete none->dmSyncFTP;
    // Cleared so that the freed back-end is neither asked nor deleted again when the walker goes.
    // Nothing may use none->Server from here on.
    none->dmSyncFTP = nullptr;
    EXPECT_FALSE(none->SettingTimeStamp(false));
}

// The server could certainly set times, so the refusals come from the missing time, and no settime
// call means they came before the server was asked.
TEST_F(WalkerTimezonesTest, SetRemoteTimestampNeedsBothTimes) {
    auto w = walker([](TZoneServer& s) { s.CanSet = cstDefinitely; });
    w->AddFile(QStringLiteral("/data/a.txt"), "x");
    const TFileTime t = utcFileTime(45000.0);
    EXPECT_FALSE(w->SetRemoteTimestamp(QStringLiteral("/data/a.txt"), &t, nullptr));
    EXPECT_FALSE(w->SetRemoteTimestamp(QStringLiteral("/data/a.txt"), nullptr, &t));
    EXPECT_EQ(count(w->Calls(), QStringLiteral("settime")), 0);
}

// ---- A server that lists and sets UTC times, over the double and over proftpd

template <class TSide>
class WalkerTimezonesOnServers : public WalkerSideSuite<TSide, RunFixture> {
protected:
    // A skip or a fatal failure in the base SetUp merely returns to this function, so both are
    // checked before a session is started on a side that may not be there.
    void SetUp() override {
        WalkerSideSuite<TSide, RunFixture>::SetUp();
        if (!this->IsSkipped() && !this->HasFatalFailure()) this->start();
    }
    // Drops the last character, the separator, because the detection takes a folder path without
    // one.
    QString folder() { return this->side.ServerPath(QString()).chopped(1); }
    QStringList testFiles() { return this->side.FilesIn(QString()).filter(QStringLiteral("qarn.tz.check.")); }
};
TYPED_TEST_SUITE(WalkerTimezonesOnServers, walkersides::Sides, walkersides::SideNames);

// Two test uploads and one time set measure no offsets, and leave no test file behind; a time set
// through the walker afterwards is the time the server keeps.
TYPED_TEST(WalkerTimezonesOnServers, DetectionMeasuresAServerThatListsAndSetsUtc) {
    // Typed as the walker's base class, so the test body cannot lean on members that only the
    // double has.
    tSyncFTPTraverser& w = this->walker();
    this->side.ClearCalls();
    {
        TProtocolCapture protocol;
        EXPECT_TRUE(w.DetectTimezone(this->folder()));
        EXPECT_EQ(w.FTPSettings.ListingTimezoneOffsetMinutes, 0);
        EXPECT_EQ(w.FTPSettings.SettingTimezoneOffsetMinutes, 0);
        EXPECT_EQ(w.FTPSettings.FTPFlags & 0x800, 0);
        EXPECT_EQ(w.FTPSettings.FTPFlags & 0x200, 0x200);
        EXPECT_FALSE(DetectingTimezone);
        EXPECT_EQ(this->side.Calls({QStringLiteral("put")}).size(), 2) << this->side.Calls().join(u'|').toStdString();
        EXPECT_EQ(this->side.Calls({QStringLiteral("settime")}).size(), 1);
        EXPECT_EQ(this->side.Calls({QStringLiteral("put")}).filter(tSyncFTPTraverser::TimezoneTestFileName(1)).size(), 1);
        EXPECT_EQ(this->testFiles(), QStringList());
        const QString log = protocol.Text();
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Timezone Detection Finished. Result: True, Listing Ofs: 0 minutes, Setting Ofs: 0")))
            << log.toStdString();
    }

    this->side.Seed(QStringLiteral("a.txt"), "abc", 1600000000);
    const TFileTime wanted = utcFileTime(45100.25);
    w.dmSyncFTP->FTPChangeDir(this->folder().toUtf8());
    // Both times are needed.
    EXPECT_FALSE(w.SetRemoteTimestamp(this->side.ServerPath(QStringLiteral("a.txt")), &wanted, nullptr));
    EXPECT_FALSE(w.SetRemoteTimestamp(this->side.ServerPath(QStringLiteral("a.txt")), nullptr, &wanted));
    // Clears the calls of the detection and of the two refused attempts, so that the count below
    // belongs to the accepted one.
    this->side.ClearCalls();
    ASSERT_TRUE(w.SetRemoteTimestamp(this->side.ServerPath(QStringLiteral("a.txt")), &wanted, &wanted));
    EXPECT_NEAR(double(this->side.Stamp(QStringLiteral("a.txt"))), double(wanted), kOneMillisecond);
    EXPECT_EQ(this->side.Calls({QStringLiteral("settime")}).size(), 1);
}

TYPED_TEST(WalkerTimezonesOnServers, FolderThatCannotBeEnteredGivesWayToTheHomeFolder) {
    tSyncFTPTraverser& w = this->walker();
    this->side.ClearCalls();
    const QString missing = this->side.ServerPath(QStringLiteral("missing"));
    TProtocolCapture protocol;
    EXPECT_TRUE(w.DetectTimezone(missing));
    EXPECT_EQ(w.FTPSettings.ListingTimezoneOffsetMinutes, 0);
    const QStringList uploads =
        this->side.Calls({QStringLiteral("put")}).filter(tSyncFTPTraverser::TimezoneTestFileName(1));
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_FALSE(uploads[0].contains(QStringLiteral("missing")));
    // The home folder is where the test file went, so it is searched as well as the test's own
    // folder.
    EXPECT_EQ(this->side.HomeFiles().filter(QStringLiteral("qarn.tz.check.")), QStringList());
    EXPECT_EQ(this->testFiles(), QStringList());
    const QString log = protocol.Text();
    EXPECT_TRUE(log.contains(QStringLiteral("Could not CWD into ") + missing +
                             QStringLiteral(", now using the home folder for timezone detection.")))
        << log.toStdString();
}

}  // namespace
