/*
 * Builds legacy database files byte by byte from records of 456 bytes and checks how they are read
 * and how they are taken over into a new database. The builders fill single records, and
 * writeRecords puts them into a part file, configuration first, then items, then the chunks of
 * their blocks. tSyncSimpleMemDatabase opens such files and holds one part at a time, whose
 * records are then asked for by position. The import tests place a legacy file beside the name of
 * a new database, so that opening the new one converts the old one.
 */
#include "database_test_support.h"

#include "database/database_location.h"
#include "database/legacy_database.h"
#include "foundation/config_locations.h"
#include "foundation/fake_question_host.h"
#include "foundation/question_host.h"
#include "test_helpers.h"
#include "test_run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <optional>
#include <random>

namespace {

// ---- A writer of legacy files, from the byte layouts of the format.

using TRec = std::array<uint8_t, 456>;

// The three put functions take a byte offset, which need not be aligned: IDs stand at offset 1,
// for instance. qToLittleEndian copies bytes, so that is allowed.
void put16(TRec& r, int at, uint16_t v) { qToLittleEndian<uint16_t>(v, r.data() + at); }
void put32(TRec& r, int at, uint32_t v) { qToLittleEndian<uint32_t>(v, r.data() + at); }
void put64(TRec& r, int at, uint64_t v) { qToLittleEndian<uint64_t>(v, r.data() + at); }
// One length byte and then the text, without a terminator. The text must have at most 255 bytes
// and must end within the record, as neither is checked here.
void putShort(TRec& r, int at, const QByteArray& s) {
    r[size_t(at)] = uint8_t(s.size());
    std::memcpy(r.data() + at + 1, s.constData(), size_t(s.size()));
}

struct TSlotData {
    int Slot = 1;
    int64_t Size = 0;
    int64_t Time = 0;
    uint32_t Flags = 3;
};

// The values for the two slots lie side by side: host names at 0 and 16, volume IDs at 80 and 84,
// labels at 100 and 121. The import test below finds them again as slots 1 and 2. The version at
// 312 decides which item layout the reader expects.
TRec configRec(int32_t version, int32_t fileCount = 0) {
    TRec r{};
    putShort(r, 0, "HOSTA");
    putShort(r, 16, "HOSTB");
    put32(r, 80, 111);
    put32(r, 84, 222);
    putShort(r, 100, "LabelA");
    putShort(r, 121, "LabelB");
    put32(r, 248, 1);
    put32(r, 268, 0);
    put64(r, 272, 5000);
    put32(r, 312, uint32_t(version));
    put32(r, 316, uint32_t(fileCount));
    return r;
}

TRec itemRec(int32_t id, const QByteArray& name, int32_t additional = 0, const QList<TSlotData>& vols = {}) {
    TRec r{};
    r[0] = 0;
    put32(r, 1, uint32_t(id));
    // The length byte can't say more than 255. The rest of a longer name has to go into a block of
    // type 3 with the same ID.
    putShort(r, 5, name.left(255));
    for (const TSlotData& s : vols) {
        // The name field takes 5 to 260: a length byte and 255 characters. Slot 2 therefore starts
        // at 261 + 29 = 290, and slot 5 ends at 405, right before the number written at 406.
        const int at = 261 + 29 * (s.Slot - 1);
        r[size_t(at)] = 1;
        put64(r, at + 9, uint64_t(s.Time));
        put64(r, at + 17, uint64_t(s.Size));
        put32(r, at + 25, s.Flags);
    }
    put32(r, 406, uint32_t(additional));
    return r;
}

// An item of the old layout: the name, then five 40-byte volume records.
TRec oldItemRec(const QByteArray& name, const QList<TSlotData>& vols = {}) {
    // Name and volumes fill the record completely, 256 + 5 * 40 = 456, so there is no room for a
    // record type or an ID. The reader has to supply both.
    TRec r{};
    putShort(r, 0, name);
    for (const TSlotData& s : vols) {
        // Slots count from 1, so slot 2 starts at 296.
        const int at = 256 + 40 * (s.Slot - 1);
        r[size_t(at)] = 2;
        put64(r, at + 16, uint64_t(s.Time));
        put64(r, at + 24, uint64_t(s.Size));
        put32(r, at + 32, s.Flags);
    }
    return r;
}

// thisLen and total are written as given and not derived from the payload, so that a test can make
// a chunk claim a length it doesn't have.
TRec chunkRec(uint8_t type, int32_t id, int32_t index, uint16_t thisLen, uint16_t userWord, uint32_t total,
              const QByteArray& payload) {
    TRec r{};
    r[0] = type;
    put32(r, 1, uint32_t(id));
    put32(r, 5, uint32_t(index));
    put16(r, 9, thisLen);
    put16(r, 11, userWord);
    put32(r, 13, total);
    // The header takes 17 bytes, which leaves 456 - 17 = 439. Without the limit a longer payload
    // would be written past the end of the record.
    std::memcpy(r.data() + 17, payload.constData(), size_t(std::min<qsizetype>(payload.size(), 439)));
    return r;
}

// The chunks of a whole block, with the 8-byte user value in front of the first chunk's data when
// given.
QList<TRec> blockChunks(uint8_t type, int32_t id, const QByteArray& data, uint16_t userWord = 0,
                        std::optional<uint64_t> userValue = std::nullopt) {
    QList<TRec> out;
    qsizetype done = 0;
    // The test for index 0 makes a block without data still yield one chunk; after that the loop
    // runs until all the data is placed.
    for (int32_t index = 0; index == 0 || done < data.size(); ++index) {
        QByteArray payload;
        // A chunk carries at most 430 bytes although 439 would fit. The user value counts towards
        // them, so 900 bytes with a user value become chunks of 422, 430 and 48.
        qsizetype room = 430;
        uint16_t word = 0;
        if (index == 0) {
            word = userWord;
            if (userValue) {
                // The top bit of the word tells that eight bytes of user value precede the data; a
                // word of 3 is stored as 0x8003.
                word |= 0x8000;
                payload.resize(8);
                qToLittleEndian<uint64_t>(*userValue, payload.data());
                room -= 8;
            }
        }
        const QByteArray part = data.mid(done, room);
        payload += part;
        // Both lengths leave out the user value: the first chunk of such a block says 422 although
        // its payload has 430 bytes.
        out << chunkRec(type, id, index, uint16_t(part.size()), word, uint32_t(data.size()), payload);
        done += part.size();
    }
    return out;
}

// An element has 24 bytes: time at 0, size at 8, flags at 20. A block of alternates is simply
// several of them in a row.
QByteArray alternateElement(int64_t time, int64_t size, uint32_t flags) {
    QByteArray e(24, '\0');
    qToLittleEndian<int64_t>(time, e.data());
    qToLittleEndian<int64_t>(size, e.data() + 8);
    qToLittleEndian<uint32_t>(7, e.data() + 16);
    qToLittleEndian<uint32_t>(flags, e.data() + 20);
    return e;
}

// Truncating matters because some tests write the same path repeatedly, and records of a longer
// earlier file would otherwise stay at the end. The function returns void since ASSERT_TRUE can
// only be used in such functions.
void writeRecords(const QString& path, const QList<TRec>& records) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const TRec& r : records) f.write(reinterpret_cast<const char*>(r.data()), qint64(r.size()));
}

// Counts steps of 100 nanoseconds from 1601, in UTC. The number added is the distance from there
// to 1970, so midnight on 1970-01-01 gives exactly that number.
int64_t fileTimeOf(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return t.toMSecsSinceEpoch() * 10000 + 116444736000000000LL;
}

// Hidden files are included, so that a file left behind shows up, and the order by name makes two
// listings comparable.
QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class LegacyDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The name without a suffix. Tests append "part0", "part1" or "idx" to it, or use it as it is
    // for the single-file form.
    QString Base() const { return dir.filePath(QStringLiteral("P.syncdb")); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// ---- Reading.

TEST_F(LegacyDatabaseTest, OnlyPartZero_OpensWithItLoadedAndOnePart) {
    writeRecords(Base() + "part0", {configRec(16, 2), itemRec(1, "\\a"), itemRec(2, "\\b")});
    tSyncSimpleMemDatabase db;
    ASSERT_TRUE(db.OpenDatabase(Base(), true));
    EXPECT_EQ(db.LoadedPart, 0);
    EXPECT_EQ(db.GetPartCount(), 1);
    EXPECT_EQ(db.GetPartEntryCount(), 2);
    EXPECT_EQ(db.GetPartFileCount(), 2);
    tV4DatabaseRec rec;
    // The number is the position within the part, where 0 is the configuration, and not the ID.
    // Here both happen to be 2; the long-name test below reads ID 9 at position 1.
    ASSERT_TRUE(db.ReadRecord(2, rec));
    EXPECT_EQ(rec.FileID(), 2);
    EXPECT_EQ(rec.PathnameAWP(), QByteArray("\\b"));
    EXPECT_FALSE(db.ReadRecord(3, rec));
    EXPECT_FALSE(db.ReadRecord(-1, rec));
}

TEST_F(LegacyDatabaseTest, ReadOnlyOpen_CreatesNoFile) {
    struct TCase {
        const char* Name;
        bool SingleFile;  // else: an index naming a part that does not exist
    };
    for (const TCase& c : {TCase{"single-file form", true}, TCase{"missing part", false}}) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir folder;
        const QString base = folder.filePath(QStringLiteral("Q.syncdb"));
        if (c.SingleFile) {
            writeRecords(base, {configRec(16, 1), itemRec(4, "\\only")});
        } else {
            QFile idx(base + "idx");
            ASSERT_TRUE(idx.open(QIODevice::WriteOnly));
            // One name in the index makes two parts: part 0 for what sorts before it and part 1
            // from it on. Only part 0 gets a file.
            idx.write("\\m\r\n");
            idx.close();
            writeRecords(base + "part0", {configRec(16, 1), itemRec(4, "\\only")});
        }
        const QStringList before = listing(folder.path());
        {
            tSyncSimpleMemDatabase db;
            ASSERT_TRUE(db.OpenDatabase(base, true));
            ASSERT_TRUE(db.LoadPart(0));
            EXPECT_EQ(db.GetPartEntryCount(), 1);
            if (!c.SingleFile) {
                // A part without a file loads successfully and is empty.
                ASSERT_TRUE(db.LoadPart(1));
                EXPECT_EQ(db.LoadedPart, 1);
                EXPECT_EQ(db.GetPartEntryCount(), 0);
            }
        }
        // Compared after the database is gone, so a file made while closing would be noticed too.
        EXPECT_EQ(listing(folder.path()), before);
    }
}

TEST_F(LegacyDatabaseTest, OldLayout_BecomesItemsNumberedInRecordOrder) {
    // Version 13 selects the old layout. The configuration says 0 files, so the 3 expected below
    // can only come from counting the records.
    writeRecords(Base() + "part0", {configRec(13), oldItemRec("\\a", {{2, 42, 0x01D7000000000000LL, 3}}),
                                    oldItemRec("\\b"), oldItemRec("\\c")});
    tSyncSimpleMemDatabase db;
    ASSERT_TRUE(db.OpenDatabase(Base(), true));
    ASSERT_EQ(db.GetPartEntryCount(), 3);
    EXPECT_EQ(db.GetPartFileCount(), 3);
    const char* names[] = {"\\a", "\\b", "\\c"};
    for (int i = 1; i <= 3; ++i) {
        tV4DatabaseRec rec;
        ASSERT_TRUE(db.ReadRecord(i, rec));
        EXPECT_EQ(rec.RecordType(), 0);
        EXPECT_EQ(rec.FileID(), i);
        EXPECT_EQ(rec.PathnameAWP(), QByteArray(names[i - 1]));
    }
    tV4DatabaseRec first;
    db.ReadRecord(1, first);
    EXPECT_EQ(first.Vol(2).LastAction, 2);
    EXPECT_EQ(first.Vol(2).ItemSize, 42);
    EXPECT_EQ(first.Vol(2).ItemTime, 0x01D7000000000000LL);
    EXPECT_EQ(first.Vol(2).ItemFlags, 3u);
    tV4DatabaseRec config;
    db.ReadRecord(0, config);
    // One more than the highest number given out, as the three items got 1 to 3.
    EXPECT_EQ(config.NextFileID(), 4);
    EXPECT_EQ(config.FileCount(), 3);
}

TEST_F(LegacyDatabaseTest, NameOf300Bytes_IsCompletedFromItsLongNameBlock) {
    const QByteArray name = "\\" + QByteArray(299, 'n');
    // The item keeps the first 255 bytes and the block the other 45; the ID 9 joins them.
    QList<TRec> records{configRec(16, 1), itemRec(9, name.left(255), 1)};
    records += blockChunks(3, 9, name.mid(255));
    writeRecords(Base() + "part0", records);
    tSyncSimpleMemDatabase db;
    ASSERT_TRUE(db.OpenDatabase(Base(), true));
    tV4DatabaseRec rec;
    ASSERT_TRUE(db.ReadRecord(1, rec));
    EXPECT_EQ(rec.PathnameAWP().size(), 255);
    EXPECT_EQ(db.GetLongName(rec).size(), 45);
    EXPECT_EQ(db.GetCompleteNameAW(rec), name);
}

TEST_F(LegacyDatabaseTest, BinaryBlocks_AreAssembledOrDroppedAsTheirChunksAllow) {
    // With the user value this makes chunks of 422, 430 and 48 bytes, so good[0] to good[2] exist
    // and the change from x to y shows whether they are joined in the right order.
    const QByteArray data = QByteArray(600, 'x') + QByteArray(300, 'y');
    const QList<TRec> good = blockChunks(1, 5, data, 3, 0x0000000500000007ULL);
    struct TCase {
        const char* Name;
        QList<TRec> Chunks;
        // No block and an empty block are different results: damage after a usable first chunk
        // leaves an empty block and a log line, while without a usable first chunk nothing is
        // found and nothing is logged.
        std::optional<int> Size;  // nullopt: no block at all
        bool Logged;
    };
    // Replaces a single chunk in a copy, so each case has one fault and the others stay as they
    // were.
    auto withChunk = [&](int index, const TRec& chunk) {
        QList<TRec> out = good;
        out[index] = chunk;
        return out;
    };
    const QByteArray filler(439, 'z');
    // The limits are tried one step beyond: 431 bytes where 430 are allowed, and a total of 901
    // where the first chunk says 900. The absurd total is close to 4 GB with 10 bytes present, so
    // the total can't be believed before the chunks are counted.
    const TCase cases[] = {
        {"whole block with user value", good, int(data.size()), false},
        {"continuation of 431 bytes", withChunk(1, chunkRec(1, 5, 1, 431, 0, uint32_t(data.size()), filler)), 0, true},
        {"first chunk of 431 bytes", withChunk(0, chunkRec(1, 5, 0, 431, 0x8003, uint32_t(data.size()), filler)),
         std::nullopt, false},
        {"missing continuation", QList<TRec>{good[0], good[2]}, 0, true},
        {"continuation with another total", withChunk(1, chunkRec(1, 5, 1, 430, 0, 901, filler)), 0, true},
        {"empty continuation", withChunk(1, chunkRec(1, 5, 1, 0, 0, uint32_t(data.size()), filler)), 0, true},
        {"absurd total", QList<TRec>{chunkRec(1, 5, 0, 10, 0, 0xFFFFFFF0u, filler)}, 0, true},
        {"no first chunk", QList<TRec>{good[1], good[2]}, std::nullopt, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QList<TRec> records{configRec(16, 1), itemRec(5, "\\file.bin", 1)};
        records += c.Chunks;
        writeRecords(Base() + "part0", records);
        const QString log = Path(QStringLiteral("run.log"));
        OpenTestRunLog(log);
        std::optional<QByteArray> block;
        uint16_t word = 0;
        uint64_t value = 0;
        {
            tSyncSimpleMemDatabase db;
            ASSERT_TRUE(db.OpenDatabase(Base(), true));
            block = db.GetBinaryData(5, tV4RecordTypes::rtMD5, word, &value);
        }
        // The log is closed only after the database has been destroyed, so whatever it reports up
        // to then is included.
        const QByteArray logged = CloseTestRunLog(log);
        // Stops the test on a mismatch, because the checks below dereference the block.
        ASSERT_EQ(block.has_value(), c.Size.has_value());
        if (c.Size) {
            EXPECT_EQ(block->size(), *c.Size);
        }
        if (c.Size && *c.Size > 0) {
            EXPECT_EQ(*block, data);
            // The marker bit is gone: 0x8003 in the file comes back as 3, with the user value
            // handed out separately.
            EXPECT_EQ(word, 3);
            EXPECT_EQ(value, 0x0000000500000007ULL);
        }
        EXPECT_EQ(logged.contains("Database inconsistency found, binary data removed for \\file.bin"), c.Logged)
            << logged.constData();
    }
}

TEST_F(LegacyDatabaseTest, Alternates_LeaveOutTheCurrentFileAndRepeats) {
    const int64_t now = fileTimeOf(2022, 1, 2, 3, 4, 5);
    const int64_t older = fileTimeOf(2021, 3, 4, 5, 6, 7);
    // Of the four elements two names remain. The first has the time and size of the item on slot 1
    // and is left out as the current file; one more falls away as a repeat.
    const QByteArray block = alternateElement(now, 42, 0) + alternateElement(older, 40, 0x8 | 0x20000) +
                             alternateElement(older, 30, 0) + alternateElement(older - 1, 31, 0);
    QList<TRec> records{configRec(16, 1), itemRec(7, "\\docs\\a.txt", 1, {{1, 42, now, 3}})};
    records += blockChunks(2, 7, block);
    writeRecords(Base() + "part0", records);
    tSyncSimpleMemDatabase db;
    ASSERT_TRUE(db.OpenDatabase(Base(), true));
    tV4DatabaseRec rec;
    ASSERT_TRUE(db.ReadRecord(1, rec));
    const std::unique_ptr<QStringList> alts = db.GetAlternates(rec, 0);
    ASSERT_TRUE(alts);
    // The time 2021-03-04 05:06:07 goes into the name as d20210304-u050607, in front of the
    // extension.
    EXPECT_EQ(*alts, QStringList({QStringLiteral("\\docs\\a.d20210304-u050607.txt"), QStringLiteral("\\docs\\a.txt")}));

    // On another slot, where the item has another size, the current file's element is a version.
    const std::unique_ptr<QStringList> onSlot2 = db.GetAlternates(rec, 2);
    ASSERT_TRUE(onSlot2);
    EXPECT_EQ(onSlot2->size(), 2);

    tV4DatabaseRec none;
    writeRecords(Base() + "part0", {configRec(16, 1), itemRec(8, "\\b")});
    tSyncSimpleMemDatabase plain;
    ASSERT_TRUE(plain.OpenDatabase(Base(), true));
    ASSERT_TRUE(plain.ReadRecord(1, none));
    // An item without alternates gives a null pointer and not an empty list, so callers must test
    // it before use.
    EXPECT_EQ(plain.GetAlternates(none, 1), nullptr);
}

TEST_F(LegacyDatabaseTest, IndexWithTwoParts_LoadsEachPartByNumber) {
    QFile idx(Base() + "idx");
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly));
    // Each line is the first name of a part, beginning with part 1. Two lines therefore make three
    // parts, and part 0 takes what sorts before the first line.
    idx.write("\\m\r\n\\t\r\n");
    idx.close();
    writeRecords(Base() + "part0", {configRec(16, 1), itemRec(1, "\\a")});
    writeRecords(Base() + "part1", {configRec(16, 2), itemRec(2, "\\m"), itemRec(3, "\\n")});
    writeRecords(Base() + "part2", {configRec(16, 1), itemRec(4, "\\t")});
    tSyncSimpleMemDatabase db;
    ASSERT_TRUE(db.OpenDatabase(Base(), true));
    EXPECT_TRUE(db.GotIndex);
    // With an index, opening loads no part; the caller has to choose one with LoadPart before
    // reading records. Without an index part 0 is there at once.
    EXPECT_EQ(db.LoadedPart, -1);
    ASSERT_EQ(db.GetPartCount(), 3);
    // Loaded from the last to the first, so that a part can't depend on the one before it having
    // been loaded.
    const struct {
        int Part;
        int Entries;
        const char* First;
    } parts[] = {{2, 1, "\\t"}, {1, 2, "\\m"}, {0, 1, "\\a"}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.Part);
        ASSERT_TRUE(db.LoadPart(p.Part));
        EXPECT_EQ(db.LoadedPart, p.Part);
        EXPECT_EQ(db.GetPartEntryCount(), p.Entries);
        tV4DatabaseRec rec;
        ASSERT_TRUE(db.ReadRecord(1, rec));
        EXPECT_EQ(rec.PathnameAWP(), QByteArray(p.First));
    }
    EXPECT_EQ(db.PartOfName("\\B"), 0);
    EXPECT_EQ(db.PartOfName("\\m"), 1);
    // Equal but for case, the upper-case name sorts first: before part 1's first name.
    EXPECT_EQ(db.PartOfName("\\M"), 0);
    // No part starts with this name. It lies between \m and \t and so belongs to the part that
    // starts at \m.
    EXPECT_EQ(db.PartOfName("\\p"), 1);
    EXPECT_EQ(db.PartOfName("\\z"), 2);
    // A dot sorts before letters, which would give part 0, but names that lead upwards come after
    // the others and so fall into the last part.
    EXPECT_EQ(db.PartOfName("\\..\\a"), 2);
}

TEST_F(LegacyDatabaseTest, NameOrder_IgnoresCaseFirstAndPutsUpwardNamesLast) {
    // By character code alone B would come before a, so the first pair shows that case is ignored;
    // \A and \a show that it still decides between otherwise equal names. In the last pair the
    // backslash sorts after the space.
    const struct {
        const char* A;
        const char* B;
        int Expected;
    } cases[] = {
        {"\\a", "\\B", -1}, {"\\B", "\\a", 1},      {"\\A", "\\a", -1}, {"\\a", "\\a", 0},
        {"\\..\\a", "\\z", 1}, {"\\z", "\\..\\a", -1}, {"\\a\\b", "\\a b", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareV4Names(QString::fromLatin1(c.A), QString::fromLatin1(c.B)), c.Expected) << c.A << " " << c.B;
    }
}

TEST_F(LegacyDatabaseTest, BinaryLookUpWithoutLoadedPart_Raises) {
    tSyncSimpleMemDatabase db;
    // Without a loaded part there is nothing to search, and this is reported as an exception, not
    // as a record that wasn't found.
    EXPECT_THROW(db.FindRecord(tV4RecordTypes::rtMD5, 1, 0), ESyncDatabaseException);
}

TEST_F(LegacyDatabaseTest, TruncatedAndGarbageFiles_AreReadWithoutCrashing) {
    // The fixed seed gives the same sequence on each run, so an input that fails can be produced
    // again.
    std::mt19937 random(12345);
    QList<QByteArray> inputs;
    QByteArray valid;
    {
        // The first name fills all 255 bytes and continues in a block of 500, which is where the
        // limit of 755 further down comes from.
        QList<TRec> records{configRec(16, 2), itemRec(1, "\\" + QByteArray(254, 'q'), 1), itemRec(2, "\\b", 1)};
        records += blockChunks(2, 1, alternateElement(1, 2, 3) + alternateElement(4, 5, 6));
        records += blockChunks(3, 1, QByteArray(500, 'l'));
        for (const TRec& r : records) valid.append(reinterpret_cast<const char*>(r.data()), 456);
    }
    // Cuts around the bounds of records: 455, 456 and 457 are one byte short of the first record,
    // exactly it, and one byte more; 911 is one short of two records, and 1500 ends inside the
    // fourth.
    for (int cut : {0, 1, 455, 456, 457, 911, 1500}) inputs << valid.left(cut);
    for (int n = 0; n < 40; ++n) {
        QByteArray garbage = valid;
        // Changes at most 30 bytes of a valid file, so much of its structure survives and the
        // damage gets past the first checks more often than pure noise does.
        for (int k = 0; k < 30; ++k) garbage[int(random() % uint32_t(garbage.size()))] = char(random());
        inputs << garbage;
    }
    for (int n = 0; n < 10; ++n) {
        QByteArray garbage(int(random() % 5000), '\0');
        for (char& c : garbage) c = char(random());
        inputs << garbage;
    }
    for (const QByteArray& input : inputs) {
        QFile f(Base() + "part0");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(input);
        f.close();
        tSyncSimpleMemDatabase db;
        // Refusing the file is a good answer too. Only a file that opens has to deliver all the
        // records it counts.
        if (!db.OpenDatabase(Base(), true)) continue;
        for (int i = 0; i <= db.GetPartEntryCount(); ++i) {
            tV4DatabaseRec rec;
            ASSERT_TRUE(db.ReadRecord(i, rec));
            if (i == 0 || rec.RecordType() != 0) continue;
            // A damaged length may shorten the name or lose its block, but can't make it longer
            // than the bytes there are.
            EXPECT_LE(db.GetCompleteNameAW(rec).size(), 255 + 500);
            // The result doesn't matter here or in the look-up below; damaged chunks must merely
            // not bring the reader down.
            db.GetAlternates(rec, 1);
            uint16_t word = 0;
            uint64_t value = 0;
            db.GetBinaryData(rec.FileID(), tV4RecordTypes::rtMD5, word, &value);
        }
    }
}

// ---- Taking a legacy database over into a new database.

class LegacyImportTest : public DatabaseTest {
protected:
    // Shares folder and base name with Target and differs only in the extension; that is how the
    // new database comes upon the legacy one.
    QString Legacy() const { return Path(QStringLiteral("P.syncdb")); }
    QString Target() const { return Path(QStringLiteral("P.syncfdb")); }

    // A folder, a file with alternates and checksum data, a file whose checksum sequence number is
    // 0, and a file after it.
    void WriteLegacy() {
        const int64_t now = fileTimeOf(2022, 1, 2, 3, 4, 5);
        const int64_t older = fileTimeOf(2021, 3, 4, 5, 6, 7);
        // The IDs are not in ascending order and the highest is not at the end, so an import that
        // relied on either would show.
        QList<TRec> records{configRec(16, 4),
                            itemRec(10, "\\docs", 0, {{1, 0, now, 7}, {2, 0, now, 7}}),
                            itemRec(500, "\\docs\\a.txt", 1, {{1, 42, now, 3}, {2, 42, now, 3}}),
                            itemRec(20, "\\docs\\b.txt", 1, {{1, 9, now, 3}}),
                            itemRec(30, "\\docs\\c.txt", 1, {{1, 8, now, 3}})};
        records += blockChunks(1, 20, QByteArray(32, 'b'), 3, 0x0000000500000000ULL);
        records += blockChunks(1, 30, QByteArray(16, 'c'), 4, 0x0000000900000002ULL);
        records += blockChunks(1, 500, QByteArray(800, 'm'), 3, 0x0000000500000007ULL);
        records += blockChunks(2, 20, alternateElement(older, 4, 0));
        records += blockChunks(2, 500, alternateElement(now, 42, 0) + alternateElement(older, 40, 0x8 | 0x20000));
        writeRecords(Legacy() + "part0", records);
    }
};

TEST_F(LegacyImportTest, NewDatabase_TakesOverConfigurationItemsAlternatesAndChecksums) {
    WriteLegacy();
    // Opening is all it takes: the new database doesn't exist yet and is filled from the legacy
    // one within this call.
    auto db = OpenNew(QStringLiteral("P.syncfdb"));
    EXPECT_FALSE(QFileInfo::exists(Target() + QStringLiteral(".$creating$")));

    tDBConfigRec config;
    ASSERT_TRUE(db->ReadConfig(config));
    EXPECT_EQ(config.VolIDs[1], 111u);
    EXPECT_EQ(config.VolIDs[2], 222u);
    EXPECT_EQ(config.SysIDs[1], QStringLiteral("HOSTA"));
    EXPECT_EQ(config.VolLabels[2], QStringLiteral("LabelB"));
    EXPECT_EQ(config.VolSizes[1], 5000);
    EXPECT_EQ(config.Version, 16);
    EXPECT_TRUE(config.Paths[1].isEmpty());

    tDatabaseRec rec;
    ASSERT_TRUE(db->ReadRecord(500, rec));
    EXPECT_EQ(rec.ItemPath, QStringLiteral("/docs/a.txt"));
    // The legacy record has no field for a parent. The ID 10 has to be found from the path, as
    // that of \docs.
    EXPECT_EQ(rec.ParentID, 10);
    EXPECT_EQ(rec.Vols[1].ItemSize, 42);
    EXPECT_EQ(rec.Vols[1].ItemFlags & (vfAlternates | vfChecksums), vfAlternates | vfChecksums);
    ASSERT_TRUE(db->ReadRecord(10, rec));
    EXPECT_EQ(rec.ItemPath, QStringLiteral("/docs"));

    // Legacy blocks belong to an item and not to a slot. They are stored under slot 0, and a
    // look-up for each of the five slots has to find them there; the raw counts at the end confirm
    // that no copies were made per slot.
    for (int slot = 1; slot <= 5; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(db->ReadRecord(500, rec));
        const auto alts = db->GetAlternates(rec, slot, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(alts);
        EXPECT_TRUE(alts->contains(QStringLiteral("a.d20210304-u050607.txt"))) << alts->join(u',').toStdString();
        uint16_t slice = 0;
        uint32_t seqID = 0, seqNum = 0, flags = 0;
        int32_t kind = -1;
        const QByteArray data =
            db->GetBinaryData(500, rtMD5, slice, seqID, seqNum, slot, 0, 36500, flags, kind, nullptr);
        EXPECT_EQ(data, QByteArray(800, 'm'));
        EXPECT_EQ(slice, 3);
        EXPECT_EQ(seqID, 5u);
        EXPECT_EQ(seqNum, 7u);
        EXPECT_EQ(kind, 6);
    }
    // Closed first, so that the direct look into the file sees what was finally stored.
    db->CloseDatabase(false, false, db->Now());
    TRawDb raw(Target());
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM MDFIVES WHERE VOLIDX<>0"), 0);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ALTERNATES WHERE VOLIDX<>0"), 0);
}

TEST_F(LegacyImportTest, TakingOver_HappensBeforeTheDatabaseHasItsName) {
    WriteLegacy();
    const QString working = Target() + QStringLiteral(".$creating$");
    int duringImport = 0, bothThere = 0;
    auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
    // The database reads its clock while it adds records: a look at the folder then.
    db->Clock = [&] {
        if (QFileInfo::exists(working)) ++duringImport;
        // Both files at once would mean that the database already had its name while records were
        // still being added.
        if (QFileInfo::exists(working) && QFileInfo::exists(Target())) ++bothThere;
        return LocalNow();
    };
    ASSERT_TRUE(db->OpenDatabase(Target(), false));
    // Shows that the clock was read during the import at all; otherwise the zero below would prove
    // nothing.
    EXPECT_GT(duringImport, 0);
    EXPECT_EQ(bothThere, 0);
    EXPECT_FALSE(QFileInfo::exists(working));
    tDatabaseRec rec;
    EXPECT_TRUE(db->ReadRecord(500, rec));
}

TEST_F(LegacyImportTest, ImportThatCannotBeCommitted_LeavesNoDatabaseUnderTheName) {
    WriteLegacy();
    const QString working = Target() + QStringLiteral(".$creating$");
    auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
    // Once the import runs, the disk is full.
    db->Clock = [&] {
        // Waits for the working file, so the failure hits the import and not the steps before it.
        // The high number keeps repeated attempts failing as well.
        if (QFileInfo::exists(working)) FbCommitFailuresForTest = 1000;
        return LocalNow();
    };
    EXPECT_THROW(db->OpenDatabase(Target(), false), ESyncDatabaseException);
    // The counter is global and would make later commits fail too, in this test and in those after
    // it.
    FbCommitFailuresForTest = 0;
    EXPECT_FALSE(QFileInfo::exists(Target()));
    EXPECT_FALSE(QFileInfo::exists(working));
    db->CloseDatabase(false, false, LocalNow());
    // The failed object has to be gone before another one opens the same name.
    db.reset();

    // The next attempt, with room on the disk, takes the legacy database over.
    auto again = OpenNew(QStringLiteral("P.syncfdb"));
    tDatabaseRec rec;
    EXPECT_TRUE(again->ReadRecord(500, rec));
}

TEST_F(LegacyImportTest, TakingOverCountsItsRecordsInTheShownProgressDialogOnly) {
    const auto writeItems = [this](const QString& Base) {
        QList<TRec> records{configRec(16, 2000)};
        // Adding 10000 gives all the names the same length, \f10001 to \f12000, so their order by
        // name is also their order by ID.
        for (int32_t id = 1; id <= 2000; ++id) records << itemRec(id, "\\f" + QByteArray::number(10000 + id));
        writeRecords(Base + "part0", records);
    };
    TFakeQuestionHost host;
    TFProgress& progress = *FProgress();

    // A run with windows: its progress dialog is up while the database opens.
    writeItems(Legacy());
    progress.StartMsg(QStringLiteral("Reading folders"));
    // Drops what StartMsg showed, so that only texts from the opening are compared.
    host.ProgressMessages.clear();
    {
        auto db = OpenNew(QStringLiteral("P.syncfdb"));
        tDatabaseRec rec;
        EXPECT_TRUE(db->ReadRecord(2000, rec));
    }
    // Copied while the dialog is still up, because stopping it might add texts of its own.
    const QStringList shown = host.ProgressMessages;
    progress.StopEntirely();
    EXPECT_TRUE(shown.contains(QStringLiteral("Loading Vestrel Data"))) << shown.join(u'|').toStdString();
    // (A label the legacy reader's "Loading" replaced comes back after it: texts may repeat.)
    QStringList scanning = shown.filter(QStringLiteral("Scanning Database: "));
    scanning.removeDuplicates();
    EXPECT_EQ(scanning, QStringList({"Scanning Database: 2000 entries"}));
    QStringList converting;
    // One text for each 250 records, eight in all, from 250 to 2000.
    for (int n = 250; n <= 2000; n += 250) converting << QStringLiteral("Converting Database: %1 entries").arg(n);
    QStringList convertingShown = shown.filter(QStringLiteral("Converting Database: "));
    convertingShown.removeDuplicates();
    EXPECT_EQ(convertingShown, converting);
    // The dialog's own text comes back once the legacy parts are read.
    EXPECT_EQ(shown.value(shown.indexOf(QStringLiteral("Loading Vestrel Data")) + 1), QStringLiteral("Reading folders"));

    // Without a shown dialog (a run without windows) nothing is shown, and the take-over is the same.
    host.ProgressMessages.clear();
    // Another base name, so a new database is created and the import runs a second time.
    writeItems(Path(QStringLiteral("Q.syncdb")));
    {
        auto db = OpenNew(QStringLiteral("Q.syncfdb"));
        tDatabaseRec rec;
        EXPECT_TRUE(db->ReadRecord(2000, rec));
    }
    EXPECT_TRUE(host.ProgressMessages.isEmpty()) << host.ProgressMessages.join(u'|').toStdString();
}

TEST_F(LegacyImportTest, HighestLegacyID500_NextNewItemGets502) {
    WriteLegacy();
    auto db = OpenNew(QStringLiteral("P.syncfdb"));
    // The highest ID is on the second item, while the last record has 30, so the next number must
    // come from the maximum and not from the last record or the count.
    EXPECT_EQ(db->GenerateNextFileID(), 502);
}

TEST_F(LegacyImportTest, ChecksumSequenceNumberZero_LosesOnlyThatChecksumData) {
    WriteLegacy();
    auto db = OpenNew(QStringLiteral("P.syncfdb"));
    tDatabaseRec rec;
    ASSERT_TRUE(db->ReadRecord(20, rec));
    EXPECT_EQ(rec.ItemPath, QStringLiteral("/docs/b.txt"));
    // Item 20 loses its checksums but keeps its path and its alternates: the zero affects that one
    // block only.
    const auto alts = db->GetAlternates(rec, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(alts);
    EXPECT_EQ(alts->size(), 1);
    uint16_t slice = 0;
    uint32_t seqID = 0, seqNum = 0, flags = 0;
    int32_t kind = -1;
    EXPECT_TRUE(db->GetBinaryData(20, rtMD5, slice, seqID, seqNum, 1, 0, 36500, flags, kind, nullptr).isEmpty());
    // Still the value set beforehand, so a look-up that finds nothing leaves the kind alone.
    EXPECT_EQ(kind, -1);
    // The item after it is there with its checksum data.
    ASSERT_TRUE(db->ReadRecord(30, rec));
    EXPECT_EQ(db->GetBinaryData(30, rtMD5, slice, seqID, seqNum, 1, 0, 36500, flags, kind, nullptr),
              QByteArray(16, 'c'));
    EXPECT_EQ(seqNum, 2u);
    EXPECT_EQ(seqID, 9u);
    tDBConfigRec config;
    ASSERT_TRUE(db->ReadConfig(config));
    EXPECT_EQ(config.VolIDs[1], 111u);
}

TEST_F(LegacyImportTest, UnreadableLegacyDatabase_ImportsNothingAndTheDatabaseOpens) {
    QFile garbage(Legacy() + "part0");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 33 characters 40 times are 1320 bytes, enough for two records and part of a third, so the
    // file can't be dismissed for its size alone.
    garbage.write(QByteArray("this is no legacy database at all").repeated(40));
    garbage.close();
    auto db = OpenNew(QStringLiteral("P.syncfdb"));
    // A legacy file that can't be used does not stop the opening; the result is an ordinary empty
    // database under its name.
    EXPECT_TRUE(db->Open);
    EXPECT_EQ(db->GetEntryCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(Target()));
}

TEST_F(LegacyImportTest, ImportBases_AreRecordedSoTheDatabaseIsMadeForThem) {
    const QString left = Path(QStringLiteral("left")), right = Path(QStringLiteral("right"));
    QDir().mkpath(left);
    QDir().mkpath(right);
    for (const bool withBases : {true, false}) {
        SCOPED_TRACE(withBases);
        // The take-over belongs to creating the database, so the one from the round before has to
        // go first.
        QFile::remove(Target());
        WriteLegacy();
        auto db = std::make_unique<tIBOSyncDatabase>(nullptr);
        if (withBases) {
            db->ImportLeftBase = left;
            db->ImportRightBase = right;
        }
        ASSERT_TRUE(db->OpenDatabase(Target(), false));
        // Without import bases the configuration holds no paths, and the new database can't be
        // matched to the two folders.
        EXPECT_EQ(db->MadeForSides(left, right), withBases);
        // Opening records the paths but chooses no slots; that is left to
        // DetermineDatabaseVolIndices, which must run before the indices are used below.
        EXPECT_EQ(db->LeftVolIdx, 0);
        if (withBases) {
            // The run finds the same slots again, and the items' data stays.
            QString storedLeft, storedRight;
            db->DetermineDatabaseVolIndices(left, right, storedLeft, storedRight, false);
            tDBConfigRec config;
            ASSERT_TRUE(db->ReadConfig(config));
            EXPECT_EQ(config.Paths[db->LeftVolIdx], left);
            EXPECT_EQ(config.Paths[db->RightVolIdx], right);
            EXPECT_GT(db->GetEntryCount(), 0);
        }
        db->CloseDatabase(false, false, db->Now());
    }
}

// ---- Deleting a profile.

TEST_F(LegacyImportTest, ForgettingTheDatabase_RemovesEveryLegacyFileOfItsName) {
    // The locations and the database path are global settings. Both are put back at the end, so
    // that later tests don't look into this folder.
    const TConfigLocations saved = ConfigLocations();
    TConfigLocations where = saved;
    where.AllUsersFolder = Path(QStringLiteral("allusers"));
    SetConfigLocations(where);
    const QString folder = Path(QStringLiteral("configured"));
    SetDatabasePathGlobal(folder);
    QDir().mkpath(folder);
    // Part 2 is missing and 12 has two digits, so deleting can't stop at the first gap or look at
    // a single digit only.
    const QStringList names{"P.syncdb", "P.syncdbidx", "P.syncdbpart0", "P.syncdbpart1", "P.syncdbpart3",
                            "P.syncdbpart12"};
    for (const QString& name : names) WriteTestFile(folder + u'/' + name, "x");
    // Two names that come close: another profile whose name merely begins with P, and a suffix
    // that isn't a number. Both files must stay.
    WriteTestFile(folder + QStringLiteral("/PQ.syncdbpart0"), "x");
    WriteTestFile(folder + QStringLiteral("/P.syncdbpartX"), "x");
    TDatabaseLocator locator;
    locator.Name = QStringLiteral("P");
    EXPECT_TRUE(locator.ForgetDatabase().isEmpty());
    EXPECT_EQ(listing(folder), QStringList({QStringLiteral("P.syncdbpartX"), QStringLiteral("PQ.syncdbpart0")}));
    SetDatabasePathGlobal(QString());
    SetConfigLocations(saved);
}

}  // namespace
