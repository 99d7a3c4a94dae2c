// Folder contents in memory and their blob: the exact bytes written, blobs from outside that are
// refused without leaving anything behind, and the version data of alternates.
#include "database/folder_contents.h"

#include "filesystem/file_list_entry.h"
#include "foundation/ansi_string_stream.h"
#include "foundation/compact_string.h"

#include <QBuffer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Writes the four bytes lowest first on whatever machine runs the test, so i32(5) is 05 00 00 00
// and the expected blobs don't depend on the host.
QByteArray i32(int32_t v) {
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    return QByteArray(b, 4);
}
// The prefix counts bytes, not characters, and nothing ends the text. An empty text is just four
// zero bytes.
QByteArray text(const QByteArray& t) { return i32(int32_t(t.size())) + t; }

// One entry without alternates: five names, the 210 bytes of the volume parts.
QByteArray plainEntry(const QByteArray& vols = QByteArray(210, '\0')) {
    // The first number is the count of alternates, here none; the second is the count of names,
    // which has to be 5.
    QByteArray out = i32(0) + i32(5);
    for (int n = 0; n < 5; ++n) out += text(QByteArray());
    return out + i32(210) + vols;
}

QByteArray blobOf(TFolderContents& fc) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    fc.WriteToStream(buffer);
    return out;
}

// Takes the blob by value because QBuffer needs an array it may change. What ReadFromStream throws
// passes through to the caller.
void readBlob(TFolderContents& fc, QByteArray blob) {
    QBuffer buffer(&blob);
    buffer.open(QIODevice::ReadOnly);
    fc.ReadFromStream(buffer);
}

// Stands in the blob as 04 03 02 01. The end marker has the same bytes in reverse, so a blob that
// has one in the other's place is noticed.
const QByteArray kStart = i32(0x01020304);
const QByteArray kEnd = i32(0x04030201);

TEST(FolderContents, AnEmptyObjectWritesTheTwoMarkersAndACountOfNothing) {
    TFolderContents fc(nullptr);
    EXPECT_TRUE(fc.Empty());
    EXPECT_EQ(blobOf(fc).toHex(' '), QByteArray("04 03 02 01 00 00 00 00 01 02 03 04"));
}

TEST(FolderContents, AnItemIsWrittenAsItsNameTextAndItsEntryAndReadsBack) {
    TFolderContents fc(nullptr);
    tDatabaseRec rec;
    // All eight bytes differ, so a wrong byte order or a shifted field can't go unnoticed.
    rec.Vols[2].ItemSize = 0x1122334455667788LL;
    rec.Vols[2].ItemFlags = vfHasData | vfExists;
    rec.Vols[2].SeqNum = -2;
    rec.OrigNames[2] = QStringLiteral("Ärger.txt");
    fc.AddRecord(QStringLiteral("a.txt"), rec);
    EXPECT_TRUE(fc.Changed);
    const QByteArray blob = blobOf(fc);

    QByteArray vols(210, '\0');
    // Copies slots 1 to 5 in one go, 5 times 42 bytes. It relies on the slots lying in the record
    // without gaps; slot 0 is not part of the blob.
    memcpy(vols.data(), &rec.Vols[1], 210);
    // The names run from slot 1 to slot 5: an empty one, then the one set for slot 2, then the
    // three empty ones added below.
    QByteArray expected = kStart + i32(1) + text("a.txt") + i32(0) + i32(5) + text(QByteArray()) +
                          text(EncodeCompactStr(QStringLiteral("Ärger.txt"), 0));
    for (int n = 0; n < 3; ++n) expected += text(QByteArray());
    expected += i32(210) + vols + kEnd;
    EXPECT_EQ(blob.toHex(), expected.toHex());
    // The volume part's bytes stand at their place in the record's layout: ItemSize first.
    EXPECT_EQ(blob.mid(blob.size() - 4 - 210 + 42, 8).toHex(), QByteArray("8877665544332211"));

    TFolderContents back(nullptr);
    readBlob(back, blob);
    ASSERT_EQ(back.List.Count(), 1);
    const TEntryInfo* e = back.EntryAt(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(DecodeCompactStr(e->Names[2]), QStringLiteral("Ärger.txt"));
    EXPECT_EQ(e->Vols[2].ItemSize, rec.Vols[2].ItemSize);
    EXPECT_EQ(e->Vols[2].SeqNum, -2);
    EXPECT_EQ(blobOf(back), blob);
}

TEST(FolderContents, BlobsThatDoNotHoldWhatTheySayAreRefusedAndLeaveNothingBehind) {
    const QByteArray item = text("x") + plainEntry();
    // The count alone must be refused. If names were read first, the end marker would be taken for
    // a length and the message would be a stream error.
    QByteArray badNames = text("x") + i32(0) + i32(4);
    // The 200 bytes announced are really there, so what is refused is the size of the block and
    // not a stream that ends early.
    QByteArray badVols = text("x") + i32(0) + i32(5);
    for (int n = 0; n < 5; ++n) badVols += text(QByteArray());
    badVols += i32(200) + QByteArray(200, '\0');
    struct Case {
        const char* what;
        QByteArray blob;
        const char* message;
    } cases[] = {
        {"wrong end marker", kStart + i32(1) + item + kStart, "Invalid Folder Contents Data (1)"},
        {"wrong start marker", kEnd + i32(0) + kEnd, "Invalid Folder Contents Data (1)"},
        {"negative count", kStart + i32(-1) + kEnd, "Invalid Folder Contents Data (2)"},
        {"four names", kStart + i32(1) + badNames + kEnd, "TEntryInfo data error (1)"},
        {"short volume block", kStart + i32(1) + badVols + kEnd, "TEntryInfo data error (2)"},
        {"ends inside an item", kStart + i32(2) + item + text("y") + i32(0), "Stream read error"},
        {"count beyond the data", kStart + i32(0x7FFFFFFF) + item, "Stream read error"},
        {"name longer than the data", kStart + i32(1) + i32(0x7FFFFFF0) + "x", "Stream read error"},
        {"alternates beyond the data", kStart + i32(1) + text("x") + i32(0x7FFFFFFF) + text("a"), "Stream read error"},
    };
    for (const Case& c : cases) {
        TFolderContents fc(nullptr);
        tDatabaseRec rec;
        // The object holds an entry before the read, so the checks below show that a refused blob
        // also removes the earlier contents, not just its own half-read items.
        fc.AddRecord(QStringLiteral("old"), rec);
        try {
            readBlob(fc, c.blob);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message)) << c.what;
        }
        EXPECT_TRUE(fc.Empty()) << c.what;
        EXPECT_EQ(fc.InfoCount, 0) << c.what;
    }
}

TEST(FolderContents, ReadingStartsAtTheBeginningOfTheStream) {
    QByteArray blob = kStart + i32(1) + text("x") + plainEntry() + kEnd;
    QBuffer buffer(&blob);
    buffer.open(QIODevice::ReadOnly);
    // Leaves the position behind the last byte, where a read that didn't go back by itself would
    // find nothing.
    buffer.seek(blob.size());
    TFolderContents fc(nullptr);
    fc.ReadFromStream(buffer);
    EXPECT_EQ(fc.List.Strings(0), QByteArray("x"));
}

TEST(FolderContents, AlternatesCarryTheVersionDataTheirNamesEncode) {
    TFolderContents fc(nullptr);
    TFileListEntry entry;
    entry.SetName(QStringLiteral("x.txt"));
    entry.SetAlternates(new QStringList{QStringLiteral("x.txt.i77.n3.o3.k0.s100.zip"),
                                        QStringLiteral("x.txt.i77.n2.o1.k2.s100.zip"), QStringLiteral("x.$1$.txt")});
    const int at = fc.AddRecord(entry, false);
    const TEntryInfo* e = fc.EntryAt(at);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Alternates);
    ASSERT_EQ(e->Alternates->Count(), 3);
    // Read off the names: i gives the sequence ID, n the number, o the base and k the kind. In the
    // first name o3 equals n3, so the base becomes 3 - 1 = 2; in the second, o1 differs from n2
    // and stays 1.
    struct Expected {
        int32_t seqId, seqNum, dependsOn, kind;
    } expected[] = {{77, 3, 2, 0}, {77, 2, 1, 2}};
    for (int i = 0; i < 2; ++i) {
        // The objects run parallel to the strings of the list, and the cast is unchecked, so it
        // has to name the type that AddRecord attached.
        const auto* info = static_cast<const TAlternatesInfo*>(e->Alternates->Objects(i));
        ASSERT_NE(info, nullptr);
        // A version that names itself as its base depends on the one before.
        EXPECT_EQ(info->SeqID, expected[i].seqId) << i;
        EXPECT_EQ(info->SeqNum, expected[i].seqNum) << i;
        EXPECT_EQ(info->DependsOnSequenceNumber, expected[i].dependsOn) << i;
        EXPECT_EQ(info->Kind, expected[i].kind) << i;
    }
    // An older version without a sequence keeps whatever its name says.
    EXPECT_EQ(static_cast<const TAlternatesInfo*>(e->Alternates->Objects(2))->SeqID, 0);

    // The alternates travel with the blob.
    TFolderContents back(nullptr);
    readBlob(back, blobOf(fc));
    const TEntryInfo* b = back.EntryAt(0);
    ASSERT_TRUE(b && b->Alternates);
    EXPECT_EQ(b->Alternates->Strings(0), QByteArray("x.txt.i77.n3.o3.k0.s100.zip"));
    // The name still says o3, yet the base is 2 again after reading, as it was before writing.
    EXPECT_EQ(static_cast<const TAlternatesInfo*>(b->Alternates->Objects(0))->DependsOnSequenceNumber, 2);
    EXPECT_EQ(blobOf(back), blobOf(fc));
}

TEST(FolderContents, ClearEmptiesTheListAndForgetsTheChange) {
    TFolderContents fc(nullptr);
    for (int i = 0; i < 1500; ++i) {
        tDatabaseRec rec;
        fc.AddRecord(QString::number(i), rec);
    }
    EXPECT_EQ(fc.InfoCount, 1500);
    // Names are added as "0" to "1499", so a name's index equals its number as long as the list
    // keeps the order of adding.
    EXPECT_EQ(fc.IndexOfName(QStringLiteral("1499")), 1499);
    fc.Clear();
    EXPECT_TRUE(fc.Empty());
    EXPECT_FALSE(fc.Changed);
    // Three numbers of four bytes are left: start marker, count 0 and end marker.
    EXPECT_EQ(blobOf(fc).size(), 12);
}

}  // namespace
