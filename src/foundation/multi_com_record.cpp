/*
 * Converts hub records to their fixed 537-byte form and back, and takes a pipe message apart into
 * records. Encode and Decode share one table of offsets, so the two directions cannot drift apart.
 * The put and get helpers work at absolute offsets without checking bounds: they rely on Encode
 * allocating the full record first and on Decode testing the size first.
 */
#include "foundation/multi_com_record.h"

#include <algorithm>

#include <QtEndian>

#include <cstring>

// Indexed by command value, so the order must follow TMultiComCommands: mcProgress is 5 and has
// the sixth place.
const std::array<const char*, 13> MultiComCommandNames = {
    "mcNone",         "mcEnquiry",        "mcStopProfile",         "mcStartProfile",     "mcThreadRunner",
    "mcProgress",     "mcSubscribe",      "mcShowWindow",          "mcReceiptConfirmation", "mcProgressInterval",
    "mcYieldPipeServer", "mcSpeedLimitStatus", "mcUserNotification"};

namespace {

// A text field is one length byte followed by its capacity: the name has its length at 1 and its
// bytes at 2 to 256, so the text starts at 257 and ends at 508, just before the run ID.
constexpr int kNameOffset = 1;
constexpr int kNameBytes = 255;
constexpr int kTextOffset = 257;
constexpr int kTextBytes = 251;
constexpr int kRunIdOffset = 509;
constexpr int kRunningSinceOffset = 513;
constexpr int kNextRunOffset = 521;
constexpr int kCompletedOffset = 529;
constexpr int kShowCancelOffset = 530;
constexpr int kShowSkipOffset = 531;
constexpr int kManualStartOffset = 532;
constexpr int kIntValueOffset = 533;

void put(QByteArray& out, int offset, int32_t value) { qToLittleEndian(value, out.data() + offset); }

void put(QByteArray& out, int offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, out.data() + offset);
}

int32_t getInt(const char* data, int offset) { return qFromLittleEndian<int32_t>(data + offset); }

double getDouble(const char* data, int offset) {
    const uint64_t bits = qFromLittleEndian<uint64_t>(data + offset);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putText(QByteArray& out, int offset, int capacity, const QByteArray& text) {
    const QByteArray cut = CutUTF8(text, capacity);
    // Cutting first makes the length byte count the stored bytes; no capacity exceeds 255, so the
    // count fits one byte.
    out[offset] = char(uint8_t(cut.size()));
    std::memcpy(out.data() + offset + 1, cut.constData(), size_t(cut.size()));
}

QByteArray getText(const char* data, int offset, int capacity) {
    // A length byte can say 255 where the text field holds 251; without the limit the copy would
    // run into the run ID.
    const int length = std::min<int>(uint8_t(data[offset]), capacity);
    return QByteArray(data + offset + 1, length);
}

}  // namespace

static_assert(sizeof(double) == 8 && sizeof(int32_t) == 4, "the record's layout needs these widths");

QByteArray CutUTF8(const QByteArray& Text, int MaxBytes) {
    if (Text.size() <= MaxBytes) return Text;
    // With "aé" (61 C3 A9) and a limit of 2, Text[2] is a continuation byte, so end drops to 1,
    // where C3 starts the character, and "a" remains.
    int end = MaxBytes;
    // Step back over continuation bytes so that no character is cut.
    while (end > 0 && (uint8_t(Text[end]) & 0xC0) == 0x80) --end;
    return Text.left(end);
}

QByteArray TMultiComRecord::Encode() const {
    QByteArray out(MultiComRecordSize, '\0');
    out[0] = char(Command);
    putText(out, kNameOffset, kNameBytes, ProfileNameUTF8);
    putText(out, kTextOffset, kTextBytes, ProgressTextUTF8);
    put(out, kRunIdOffset, ProfileRunID);
    put(out, kRunningSinceOffset, ProfileRunningSince);
    put(out, kNextRunOffset, NextRun);
    out[kCompletedOffset] = ProfileCompleted ? 1 : 0;
    out[kShowCancelOffset] = ShowCancel ? 1 : 0;
    out[kShowSkipOffset] = ShowSkip ? 1 : 0;
    out[kManualStartOffset] = ManualStart ? 1 : 0;
    put(out, kIntValueOffset, IntValue);
    return out;
}

bool TMultiComRecord::Decode(const char* Data, qsizetype Size, TMultiComRecord& Record) {
    if (!Data || Size < MultiComRecordSize) return false;
    Record.Command = uint8_t(Data[0]);
    Record.ProfileNameUTF8 = getText(Data, kNameOffset, kNameBytes);
    Record.ProgressTextUTF8 = getText(Data, kTextOffset, kTextBytes);
    Record.ProfileRunID = getInt(Data, kRunIdOffset);
    Record.ProfileRunningSince = getDouble(Data, kRunningSinceOffset);
    Record.NextRun = getDouble(Data, kNextRunOffset);
    Record.ProfileCompleted = Data[kCompletedOffset] != 0;
    Record.ShowCancel = Data[kShowCancelOffset] != 0;
    Record.ShowSkip = Data[kShowSkipOffset] != 0;
    Record.ManualStart = Data[kManualStartOffset] != 0;
    Record.IntValue = getInt(Data, kIntValueOffset);
    return true;
}

QList<TMultiComRecord> SplitMultiComMessage(const QByteArray& Message) {
    QList<TMultiComRecord> records;
    if (Message.isEmpty() || Message.size() % MultiComRecordSize != 0) return records;
    for (qsizetype offset = 0; offset < Message.size(); offset += MultiComRecordSize) {
        TMultiComRecord record;
        // The size test above leaves a full record at each offset, so the result needs no check:
        // 1074 bytes give offsets 0 and 537, while 1075 give no records.
        TMultiComRecord::Decode(Message.constData() + offset, Message.size() - offset, record);
        records.append(record);
    }
    return records;
}
