// Saving the program-wide remote settings: the time-out and retries (clamped on the way out and
// on the way back in), the character replacement pairs (wrapped so that blanks and control
// characters survive, tabs dropped), and readers on other threads that must see a whole list
// while the pairs are replaced.
#include "foundation/ini_value_escaping.h"
#include "foundation/settings_store.h"
#include "remote/remote_settings.h"
#include "test_settings.h"

#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The time-out, the retries and the replacement pairs are global to the program, so the fixture
// keeps their values and puts them back, while the settings themselves go to a store in a
// temporary directory.
class RemoteSettingsSaves : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ini = UseTestSettings(dir);
        savedTimeout = FTPTimeout.load();
        savedRetries = FTPRetries.load();
        savedPairs = CustomReplacements();
    }
    void TearDown() override {
        FTPTimeout = savedTimeout;
        FTPRetries = savedRetries;
        SetCustomReplacements(savedPairs);
        DropTestSettings();
    }
    // Returns the text as it stands in the store, so a test can tell clamping during the save from
    // clamping during the load.
    QString stored(const char* Name) { return ReadSetting(QString::fromLatin1(Name), QStringLiteral("Main")); }

    QTemporaryDir dir;
    std::shared_ptr<TZQMemIniFile> ini;
    // GoogleTest calls TearDown even when the assertion in SetUp fails. These starting values are
    // then what goes into the globals, so they must be usable; they equal what loading gives when
    // nothing is stored.
    int32_t savedTimeout = 60, savedRetries = 2;
    QString savedPairs;
};

// The time-out is held between 5 and 6000: 2 is stored as 5 and 6001 as 6000. Retries of 0 or
// below are not raised to the nearest limit but replaced by 2, so -3 is stored as "2", while 7
// stays.
TEST_F(RemoteSettingsSaves, TimeoutAndRetriesAreClampedWhenSavedAndReadBack) {
    struct Case {
        int32_t timeout, retries;
        const char *storedTimeout, *storedRetries;
    };
    const Case cases[] = {
        {2, 0, "5", "2"}, {99999, 7, "6000", "7"}, {60, 2, "60", "2"}, {5, -3, "5", "2"}, {6001, 2, "6000", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        FTPTimeout = c.timeout;
        FTPRetries = c.retries;
        SaveFTPTimeoutSettings();
        EXPECT_EQ(stored("FTPTimeout"), QString::fromLatin1(c.storedTimeout));
        EXPECT_EQ(stored("FTPRetries"), QString::fromLatin1(c.storedRetries));
        // No case expects 1, so the load has to overwrite both values for the checks to pass.
        FTPTimeout = 1;
        FTPRetries = 1;
        LoadFTPTimeoutSettings();
        EXPECT_EQ(FTPTimeout.load(), QString::fromLatin1(c.storedTimeout).toInt());
        EXPECT_EQ(FTPRetries.load(), QString::fromLatin1(c.storedRetries).toInt());
    }
}

// The values are written past the saving code, so the load has to clamp by itself. Missing or
// non-numeric text gives 60 and 2, and of the texts tried for the rotation only "1" switches it
// on.
TEST_F(RemoteSettingsSaves, StoredOutOfRangeValuesReadClamped) {
    struct Case {
        const char *timeout, *retries, *rotate;
        int32_t expectTimeout, expectRetries;
        bool expectRotate;
    };
    const Case cases[] = {
        {"2", "0", "1", 5, 2, true},
        {"99999", "3", "yes", 6000, 3, false},
        {nullptr, nullptr, nullptr, 60, 2, false},
        {"abc", "x", "0", 60, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectTimeout);
        // A null value deletes the entry, so that case really reads a missing setting and not what
        // the previous case stored.
        const auto put = [](const char* Name, const char* Value, const char* Section) {
            if (Value)
                WriteSetting(QString::fromLatin1(Name), QString::fromLatin1(Value), QString::fromLatin1(Section));
            else
                DeleteSetting(QString::fromLatin1(Name), QString::fromLatin1(Section));
        };
        put("FTPTimeout", c.timeout, "Main");
        put("FTPRetries", c.retries, "Main");
        put("RotateInParallel", c.rotate, "ExtraServers");
        LoadFTPTimeoutSettings();
        EXPECT_EQ(FTPTimeout.load(), c.expectTimeout);
        EXPECT_EQ(FTPRetries.load(), c.expectRetries);
        EXPECT_EQ(RotateInParallel.load(), c.expectRotate);
    }
}

TEST_F(RemoteSettingsSaves, PairsAreStoredWrappedWithoutTabsAndSurviveBlanksAndControls) {
    const QString pairs[] = {
        QStringLiteral("\"a\",\"b\""),
        QStringLiteral("\" \",\"_\",\"\x01\",\"+\""),
        QStringLiteral("\"\",\"?\",\"\u00e4\",\"ae\" "),
        QString(),
    };
    for (const QString& p : pairs) {
        SCOPED_TRACE(p.toStdString());
        // The added tab must be gone from the list in memory as well as from the stored one, while
        // the blank at the end of the third list has to stay.
        SaveCustomReplacements(p + QStringLiteral("\t"));
        EXPECT_EQ(CustomReplacements(), p);
        const QByteArray raw = ReadSettingA(QStringLiteral("CustomReplacements"), QStringLiteral("Main"));
        // An empty list is exempt from the check of the wrapping; for it only the value read back
        // counts.
        if (!p.isEmpty()) {
            EXPECT_TRUE(raw.size() >= 3 && raw.startsWith('X') && raw.endsWith('X')) << raw.constData();
        }
        // What a later process reads back from the store.
        EXPECT_EQ(IniValueToWide(UnwrapX(raw)), p);
    }
}

// The pairs as the walker splits them: every entry a one-letter string, so a list holds either
// all entries of one generation or all of the other.
QString pairsOf(QChar Letter, int Count) {
    // Two letters "o" give "o","o" with the quotes included. A list of 40 entries has 159
    // characters and one of 64 has 255, so the generations differ in length as well as in letter.
    QStringList entries;
    for (int i = 0; i < Count; ++i) entries << QStringLiteral("\"") + Letter + QStringLiteral("\"");
    return entries.join(u',');
}

TEST_F(RemoteSettingsSaves, ReadersSeeTheOldOrTheNewListNeverAMix) {
    const QString oldList = pairsOf(u'o', 40);
    const QString newList = pairsOf(u'n', 64);
    // Saved before the first reader starts; otherwise a reader could see the list from before the
    // test and count it as torn.
    SaveCustomReplacements(oldList);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Each reader also loads from the store, so lists are published by eight threads
                // at once besides the one that saves.
                LoadCustomReplacements();
                const QString seen = CustomReplacements();
                if (seen != oldList && seen != newList) ++torn;
                ++reads;
            }
        });
    }
    // Pass 0 saves the new list and pass 999 the old one, which is why the old list is expected at
    // the end.
    for (int i = 0; i < 1000; ++i) SaveCustomReplacements(i % 2 ? oldList : newList);
    // Let every reader finish at least a few reads after the last save.
    const int target = reads.load() + 64;
    while (reads.load() < target) std::this_thread::yield();
    stop = true;
    // The threads use the local counters and lists by reference, so all must have ended before
    // these go out of scope; it also makes the counts below final.
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(CustomReplacements(), oldList);
}

}  // namespace
