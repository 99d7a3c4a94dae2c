/*
 * Pins the byte layout of what travels over the scheduler pipes: the 3201-byte record, the
 * 1087-byte list entry and the marked buffer with its 100-byte header. Offsets are probed directly
 * besides the round trips, so a shift made alike in writing and reading still fails.
 * SplitSyncCommMessage has to tell the three apart by length, which is why BuildSyncCommBuffer
 * pads a total that is a multiple of one of the widths.
 */
#include "scheduler/sync_comm_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint8_t at(const QByteArray& Bytes, int Offset) { return uint8_t(Bytes[Offset]); }

// Goes through memcpy because packed fields can sit at any offset: the double at 18 is not aligned
// to 8, and reading it through a cast pointer would be undefined.
template <typename T>
T valueAt(const QByteArray& Bytes, int Offset) {
    T value;
    std::memcpy(&value, Bytes.constData() + Offset, sizeof(T));
    return value;
}

TEST(SyncCommRecordLayout, FieldsSitAtTheirOffsets) {
    TSyncCommRecord record;
    record.Msg = msgRunUserProfile;
    record.NotifyAction = tsaCannotSendINI;
    record.progressPosition = 0x0102030405060708LL;
    record.ClientWndHandle = 0xA1B2C3D4u;
    record.SchedulerType = stService;
    record.INIFileUTF8 = "/home/u/q.ini";
    record.TrayNotificationLevel = -1;
    record.NextProfileStartsAt = 46000.5;
    const QByteArray bytes = record.Encode();
    ASSERT_EQ(bytes.size(), 3201);
    EXPECT_EQ(at(bytes, 0), 17);
    EXPECT_EQ(at(bytes, 1095), 23);
    EXPECT_EQ(valueAt<int64_t>(bytes, 1616), 0x0102030405060708LL);
    EXPECT_EQ(at(bytes, 1616), 0x08);  // little-endian
    EXPECT_EQ(valueAt<uint32_t>(bytes, 2936), 0xA1B2C3D4u);
    EXPECT_EQ(at(bytes, 2944), 2);
    // Texts are stored as a length byte followed by their bytes: 13 at 2945, then the 13
    // characters of the path from 2946.
    EXPECT_EQ(at(bytes, 2945), 13);
    EXPECT_EQ(bytes.mid(2946, 13), QByteArray("/home/u/q.ini"));
    EXPECT_EQ(valueAt<int32_t>(bytes, 1608), -1);
    EXPECT_EQ(valueAt<double>(bytes, 18), 46000.5);

    TSyncCommRecord back;
    ASSERT_TRUE(back.Decode(bytes.constData(), bytes.size()));
    EXPECT_EQ(back.Encode(), bytes);
    EXPECT_FALSE(back.Decode(bytes.constData(), 3200));
}

TEST(SyncCommRecordLayout, LongTextsKeepTheirFirst255Bytes) {
    TSyncCommRecord record;
    record.NotifyhinttxtUTF8 = QByteArray(300, 'h');
    const QByteArray bytes = record.Encode();
    // One length byte counts to 255 at most, so 300 bytes are cut to 255 and the count follows the
    // cut; it does not wrap to 300 - 256 = 44.
    EXPECT_EQ(at(bytes, 1096), 255);
    TSyncCommRecord back;
    back.Decode(bytes.constData(), bytes.size());
    EXPECT_EQ(back.NotifyhinttxtUTF8, QByteArray(255, 'h'));
}

TEST(ScheduledProfileLayout, IsPackedAndRoundTrips) {
    TScheduledProfile entry;
    entry.schProfileNameUTF8 = "Daily";
    entry.schFlags = 5;
    entry.schLastRunResultUTF8 = QByteArray(300, 'r');
    entry.schPipeNum = 0x11223344u;
    entry.schLastRunID = 42;
    const QByteArray bytes = entry.Encode();
    ASSERT_EQ(bytes.size(), 1087);
    EXPECT_EQ(at(bytes, 1081), 5);
    EXPECT_EQ(at(bytes, 824), 251);
    // The pipe number fills the last four bytes, 1083 to 1086. Padding for alignment would move it
    // and change the size of 1087.
    EXPECT_EQ(valueAt<uint32_t>(bytes, 1083), 0x11223344u);
    EXPECT_EQ(at(bytes, 16), 5);
    TScheduledProfile back;
    ASSERT_TRUE(back.Decode(bytes.constData(), bytes.size()));
    EXPECT_EQ(back.schLastRunResultUTF8, QByteArray(251, 'r'));
    EXPECT_EQ(back.schLastRunID, 42);
    EXPECT_EQ(back.Encode(), bytes);
}

QByteArray recordWith(TSchedulerActions Action) {
    TSyncCommRecord r;
    r.NotifyAction = Action;
    return r.Encode();
}

TEST(SplitSyncCommMessage, CutsByLength) {
    const QByteArray two = recordWith(tsaStarting) + recordWith(tsaStopped);
    ASSERT_EQ(two.size(), 6402);
    auto parts = SplitSyncCommMessage(two, false);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].Kind, TSyncCommPart::Record);
    EXPECT_EQ(parts[0].Rec.NotifyAction, tsaStarting);
    EXPECT_EQ(parts[1].Rec.NotifyAction, tsaStopped);

    TScheduledProfile a, b;
    a.schProfileNameUTF8 = "A";
    b.schProfileNameUTF8 = "B";
    parts = SplitSyncCommMessage(a.Encode() + b.Encode(), false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Kind, TSyncCommPart::List);
    ASSERT_EQ(parts[0].Profiles.size(), 2u);
    EXPECT_EQ(parts[0].Profiles[1].schProfileNameUTF8, "B");

    // A multiple of both widths is read as records.
    parts = SplitSyncCommMessage(QByteArray(3479487, '\0'), false);
    // 3479487 = 3201 * 1087, so the bytes could be 1087 records or 3201 list entries; the record
    // width wins.
    ASSERT_EQ(parts.size(), 1087u);
    for (const auto& part : parts) ASSERT_EQ(part.Kind, TSyncCommPart::Record);

    EXPECT_TRUE(SplitSyncCommMessage(QByteArray(), false).empty());

    parts = SplitSyncCommMessage(QByteArray(5, 'x'), false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Kind, TSyncCommPart::Buffer);
    EXPECT_EQ(parts[0].Rest, QByteArray(5, 'x'));
}

TEST(SplitSyncCommMessage, OlderListOnlyWhereAccepted) {
    // Two entries in the 1079-byte form, 8 bytes shorter than the 1087-byte one. The flags sit at
    // 1073 instead of 1081, again 8 less, while the name keeps its length byte at 16.
    QByteArray old(2 * 1079, '\0');
    old[16] = 3;
    old.replace(17, 3, "Old");
    old[1073] = 1;  // running
    auto parts = SplitSyncCommMessage(old, false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Kind, TSyncCommPart::Buffer);

    TScheduledProfile kept;
    kept.schLastRunID = 9;
    // The last run ID is taken from the list passed in, by position and not by name: the nameless
    // kept entry gives its 9 to "Old", and the second entry, which has no counterpart, gets 0.
    parts = SplitSyncCommMessage(old, true, {kept});
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].Kind, TSyncCommPart::List);
    ASSERT_EQ(parts[0].Profiles.size(), 2u);
    EXPECT_EQ(parts[0].Profiles[0].schProfileNameUTF8, "Old");
    EXPECT_EQ(parts[0].Profiles[0].schFlags, 1);
    EXPECT_EQ(parts[0].Profiles[0].schLastRunID, 9);
    EXPECT_EQ(parts[0].Profiles[1].schLastRunID, 0);
}

TEST(SyncCommBuffer, HeaderLengthAndPadding) {
    const QByteArray ini(3101, 'i');
    // The 100 header bytes plus 3101 make 3201, exactly one record, so one space is added: 3202.
    const QByteArray buffer = BuildSyncCommBuffer(ProfileBufferMarker, ini, QByteArray());
    ASSERT_EQ(buffer.size(), 3202);
    EXPECT_EQ(buffer.left(17), QByteArray("Quorvanta.Profile"));
    EXPECT_EQ(buffer.mid(17, 23), QByteArray(23, '\0'));
    // The total length is held in three base-224 digits, lowest first, each raised by 32: 0x62 -
    // 32 = 66 and 0x2E - 32 = 14 give 66 + 14 * 224 = 3202, and 0x20 stands for 0.
    EXPECT_EQ(at(buffer, 40), 0x62);
    EXPECT_EQ(at(buffer, 41), 0x2E);
    EXPECT_EQ(at(buffer, 42), 0x20);
    EXPECT_EQ(buffer.mid(43, 57), QByteArray(57, '\0'));
    EXPECT_EQ(buffer.mid(100, 3101), ini);
    EXPECT_EQ(buffer.right(1), QByteArray(" "));

    const TSyncCommBuffer parsed = ParseSyncCommBuffer(buffer, ProfileBufferMarker);
    EXPECT_TRUE(parsed.Accepted);
    // Parsing does not strip the pad, so whoever reads the payload must tolerate a trailing space.
    EXPECT_EQ(parsed.Payload, ini + ' ');
    EXPECT_FALSE(ParseSyncCommBuffer(buffer, ListBufferMarker).Accepted);
    EXPECT_FALSE(ParseSyncCommBuffer(buffer + 'x', ProfileBufferMarker).Accepted);
}

TEST(SyncCommBuffer, PaddingAvoidsEveryRecordWidth) {
    // Payload lengths that land on 1087, 1079 and 3201 multiples before padding.
    for (int total : {1087 * 2, 1079 * 3, 3201 * 2, 1079 * 1087}) {
        const QByteArray buffer = BuildSyncCommBuffer(ListBufferMarker, QByteArray(total - 100, 'n'), "");
        EXPECT_GT(buffer.size(), total);
        EXPECT_NE(buffer.size() % 1087, 0);
        EXPECT_NE(buffer.size() % 1079, 0);
        EXPECT_NE(buffer.size() % 3201, 0);
        EXPECT_TRUE(ParseSyncCommBuffer(buffer, ListBufferMarker).Accepted);
        const auto parts = SplitSyncCommMessage(buffer, true);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].Kind, TSyncCommPart::Buffer);
    }
}

TEST(SyncCommBuffer, ExtraTextUpToFiftyBytes) {
    const QByteArray fifty(50, 'e');
    QByteArray buffer = BuildSyncCommBuffer(ProfileBufferMarker, "x", fifty);
    EXPECT_EQ(buffer.mid(49, 50), fifty);
    EXPECT_EQ(at(buffer, 99), 0);
    EXPECT_EQ(ParseSyncCommBuffer(buffer, ProfileBufferMarker).ExtraText, fifty);
    buffer = BuildSyncCommBuffer(ProfileBufferMarker, "x", QByteArray(51, 'e'));
    // Text over 50 bytes is left out altogether, not cut, so the bytes from 49 to 99 stay zero.
    EXPECT_EQ(buffer.mid(49, 51), QByteArray(51, '\0'));
}

TEST(SyncCommBuffer, TooLongForTheLengthFieldIsNotBuilt) {
    EXPECT_EQ(DecodeBufferLength(EncodeBufferLength(MaxBufferLength).data()), MaxBufferLength);
    // 11,239,423 bytes in all still fits (padding permitting); one more does not.
    EXPECT_TRUE(BuildSyncCommBuffer(ProfileBufferMarker, QByteArray(11239424 - 100 - 2, 'p'), "").size() > 0);
    // The total here is 11239424 = 224 * 224 * 224, the first value that three base-224 digits
    // cannot hold; the call above stays two below it.
    EXPECT_TRUE(BuildSyncCommBuffer(ProfileBufferMarker, QByteArray(11239424 - 100, 'p'), "").isEmpty());
}

TEST(SyncCommNames, TablesDifferFromTheEnumerationsWhereTheyShould) {
    // Two texts are shorter than their enumerators, so a table generated from the enumerator names
    // would fail here.
    EXPECT_STREQ(SyncCommMessageNames[msgUpdateProfileListWithINI], "msgUpdateProfileList");
    EXPECT_STREQ(SyncCommMessageNames[msgManuallyRunningInfoOBSOLETE], "msgManuallyRunningInfo");
    EXPECT_STREQ(SyncCommMessageNames[msgGetProfileList], "msgGetProfileList");
    EXPECT_STREQ(SchedulerActionNames[tsaCannotSendINI], "tsaCannotSendINI");
    EXPECT_STREQ(MainPipeName, "Quorvanta.MainInterProcessPipe");
    EXPECT_STREQ(SecondaryPipeName, "Quorvanta.SecondaryInterProcessPipe");
}

}  // namespace
