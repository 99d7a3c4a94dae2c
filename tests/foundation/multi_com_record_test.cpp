/*
 * Checks that a record becomes a block of exactly 537 bytes and comes back unchanged. The encoder
 * is pinned to absolute offsets first, and the decoder is then tested against the encoder's
 * output. The other tests cover texts too long for their fields and messages that hold several
 * records end to end.
 */
#include "foundation/multi_com_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The name has 8 characters but 9 bytes in UTF-8, so a length counted in characters would be
// noticed.
TMultiComRecord Sample() {
    TMultiComRecord record;
    record.Command = mcSpeedLimitStatus;
    record.ProfileNameUTF8 = "Gruppe Ä";
    record.ProgressTextUTF8 = "progress";
    record.ProfileRunID = -123456;
    record.ProfileRunningSince = 45000.25;
    record.NextRun = 2.5;
    record.ProfileCompleted = true;
    record.ShowCancel = false;
    record.ShowSkip = true;
    record.ManualStart = true;
    record.IntValue = 77;
    return record;
}

}  // namespace

TEST(MultiComRecord, Encode_PutsEveryFieldAtItsOffset) {
    const QByteArray bytes = Sample().Encode();
    // No padding: 1 command byte, 1 + 255 for the name, 1 + 251 for the progress text, 4 + 8 + 8
    // for run ID and times, 4 flags and 4 for the value make 537.
    ASSERT_EQ(bytes.size(), 537);
    EXPECT_EQ(uint8_t(bytes[0]), 11);
    EXPECT_EQ(uint8_t(bytes[1]), 9);  // "Gruppe Ä" is 9 bytes of UTF-8
    EXPECT_EQ(bytes.mid(2, 9), QByteArray("Gruppe Ä"));
    EXPECT_EQ(uint8_t(bytes[257]), 8);
    EXPECT_EQ(bytes.mid(258, 8), QByteArray("progress"));
    int32_t runId;
    // Offset 509 is not aligned for an int32_t, so the bytes are copied out instead of being read
    // through a cast pointer.
    std::memcpy(&runId, bytes.constData() + 509, 4);
    EXPECT_EQ(runId, -123456);
    double since, next;
    std::memcpy(&since, bytes.constData() + 513, 8);
    std::memcpy(&next, bytes.constData() + 521, 8);
    EXPECT_DOUBLE_EQ(since, 45000.25);
    EXPECT_DOUBLE_EQ(next, 2.5);
    // The length is given because the zero byte of ShowCancel would otherwise end the literal
    // after one byte.
    EXPECT_EQ(QByteArray(bytes.constData() + 529, 4), QByteArray("\x01\x00\x01\x01", 4));
    int32_t value;
    std::memcpy(&value, bytes.constData() + 533, 4);
    EXPECT_EQ(value, 77);
}

TEST(MultiComRecord, DecodeOfEncode_GivesTheRecordBack) {
    TMultiComRecord back;
    const QByteArray bytes = Sample().Encode();
    ASSERT_TRUE(TMultiComRecord::Decode(bytes.constData(), bytes.size(), back));
    const TMultiComRecord sample = Sample();
    EXPECT_EQ(back.Command, sample.Command);
    EXPECT_EQ(back.ProfileNameUTF8, sample.ProfileNameUTF8);
    EXPECT_EQ(back.ProgressTextUTF8, sample.ProgressTextUTF8);
    EXPECT_EQ(back.ProfileRunID, sample.ProfileRunID);
    EXPECT_DOUBLE_EQ(back.ProfileRunningSince, sample.ProfileRunningSince);
    EXPECT_DOUBLE_EQ(back.NextRun, sample.NextRun);
    EXPECT_EQ(back.ProfileCompleted, sample.ProfileCompleted);
    EXPECT_EQ(back.ShowCancel, sample.ShowCancel);
    EXPECT_EQ(back.ShowSkip, sample.ShowSkip);
    EXPECT_EQ(back.ManualStart, sample.ManualStart);
    EXPECT_EQ(back.IntValue, sample.IntValue);
    // One byte less than a record is refused.
    EXPECT_FALSE(TMultiComRecord::Decode(bytes.constData(), 536, back));
}

TEST(MultiComRecord, LongTexts_AreCutToTheirFieldsNeverInsideACharacter) {
    TMultiComRecord record;
    // A plain cut at 255 would keep the first half of the two-byte Ä, so the text ends at 254.
    record.ProfileNameUTF8 = QByteArray(254, 'a') + "Ä";   // 256 bytes: the Ä does not fit
    record.ProgressTextUTF8 = QByteArray(300, 'b');
    const QByteArray bytes = record.Encode();
    TMultiComRecord back;
    ASSERT_TRUE(TMultiComRecord::Decode(bytes.constData(), bytes.size(), back));
    EXPECT_EQ(back.ProfileNameUTF8, QByteArray(254, 'a'));
    EXPECT_EQ(back.ProgressTextUTF8, QByteArray(251, 'b'));
    // A length byte that claims more than its field holds reads only the field.
    QByteArray forged = bytes;
    // 255 bytes from offset 258 would run through 512 and take in the four bytes of the run ID.
    forged[257] = char(255);
    ASSERT_TRUE(TMultiComRecord::Decode(forged.constData(), forged.size(), back));
    EXPECT_EQ(back.ProgressTextUTF8.size(), 251);
}

TEST(MultiComRecord, SplitMessage_TakesOnlyWholeMultiplesOfTheRecord) {
    TMultiComRecord a, b, c;
    a.IntValue = 1;
    b.IntValue = 2;
    c.IntValue = 3;
    const QByteArray pile = a.Encode() + b.Encode() + c.Encode();
    ASSERT_EQ(pile.size(), 1611);
    const QList<TMultiComRecord> records = SplitMultiComMessage(pile);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].IntValue, 1);
    EXPECT_EQ(records[2].IntValue, 3);
    // 600 is one record plus 63 bytes; not even the whole record is returned.
    EXPECT_TRUE(SplitMultiComMessage(pile.left(600)).isEmpty());
    EXPECT_TRUE(SplitMultiComMessage(QByteArray()).isEmpty());
    EXPECT_EQ(QString::fromLatin1(MultiComCommandNames[mcSpeedLimitStatus]), QStringLiteral("mcSpeedLimitStatus"));
}
