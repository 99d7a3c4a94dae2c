// The DOS time a folder search gives for each found item: the local date and time of its last
// write, by the zone rules at that instant, also on both sides of a clock change.
#include "foundation/long_path.h"
#include "platform/temp_folder.h"
#include "test_helpers.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Packs the date into the upper 16 bits and the time into the lower, with years counted from 1980
// and seconds in units of two. For 2020-01-02 04:04:04 that is 0x5022 and 0x2082, so 0x50222082.
int32_t searchDos(int year, int month, int day, int hour, int minute, int second) {
    return int32_t((uint32_t((year - 1980) << 9 | month << 5 | day) << 16) |
                   uint32_t(hour << 11 | minute << 5 | second / 2));
}

struct TDosCase {
    const char* Name;
    QDateTime Utc;
    int32_t Expected;
};

TEST(SearchRecordTime, EachFoundItemGivesItsOwnLocalDosTimeAroundClockChanges) {
    const TimeZoneScope zone("Europe/Berlin");
    QTemporaryDir dir(SystemTempFolder() + QStringLiteral("searchrec-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // Berlin jumps from 02:00 to 03:00 at 01:00 UTC in March, so files two seconds apart differ by
    // over an hour. In October, 00:30 and 01:30 UTC are both 02:30 local and give equal values.
    // Second 5 rounds down to 4, and a 1979 date has no DOS form and gives -1.
    const TDosCase cases[] = {
        {"before-spring", utc(2021, 3, 28, 0, 59, 58), searchDos(2021, 3, 28, 1, 59, 58)},
        {"after-spring", utc(2021, 3, 28, 1, 0, 0), searchDos(2021, 3, 28, 3, 0, 0)},
        {"summer-repeated-hour", utc(2021, 10, 31, 0, 30, 0), searchDos(2021, 10, 31, 2, 30, 0)},
        {"winter-repeated-hour", utc(2021, 10, 31, 1, 30, 0), searchDos(2021, 10, 31, 2, 30, 0)},
        {"odd-second", utc(2020, 1, 2, 3, 4, 5), searchDos(2020, 1, 2, 4, 4, 4)},
        {"before-dos-times", utc(1979, 12, 31, 12, 0, 0), -1},
    };
    std::map<QString, int32_t> expected;
    for (const TDosCase& c : cases) {
        const QString path = dir.path() + u'/' + QLatin1String(c.Name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // The second entry is the modification time. It is set after the file is closed, so
        // closing cannot change it.
        const struct timespec times[2] = {{time_t(c.Utc.toSecsSinceEpoch()), 0},
                                          {time_t(c.Utc.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        expected[QLatin1String(c.Name)] = c.Expected;
    }

    TSearchRecW f;
    std::map<QString, int32_t> found;
    for (int32_t code = LongFindFirst(dir.path() + QStringLiteral("/*"), faAnyFile, f); code == 0;
         code = LongFindNext(f)) {
        // The folder entries would otherwise be extra items in the map comparison.
        if (f.Name == QLatin1String(".") || f.Name == QLatin1String("..")) continue;
        found[f.Name] = f.Time;
        // Read twice: the second reading gives the same.
        EXPECT_EQ(int32_t(f.Time), found[f.Name]) << f.Name.toStdString();
        // Looking up the time by path must agree with the search result.
        EXPECT_EQ(LongFileAge(dir.path() + u'/' + f.Name), found[f.Name]) << f.Name.toStdString();
    }
    LongFindClose(f);
    // Comparing whole maps also catches files that were missed or found in excess.
    EXPECT_EQ(found, expected);
}

// The field accepts a packed DOS value or a file time, and reading gives the one set last.
TEST(SearchRecordTime, AValueSetByHandStays) {
    TSearchRecW f;
    EXPECT_EQ(int32_t(f.Time), 0);
    f.Time = 0x12345678;
    EXPECT_EQ(int32_t(f.Time), 0x12345678);
    f.Time.SetFileTime(0);
    // File time 0 is 1601: no DOS time.
    EXPECT_EQ(int32_t(f.Time), -1);
}

}  // namespace
