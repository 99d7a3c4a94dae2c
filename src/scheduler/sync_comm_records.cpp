/*
 * Turns the pipe records into packed little-endian bytes and back, and cuts a received message
 * into its parts. Each Encode and its Decode use the same literal offsets, so a moved field must
 * change in both. Buffers carry a marker and their own length, and are padded so that their size
 * cannot pass for whole records. SplitSyncCommMessage picks the kind from the length alone and
 * leaves the contents of a buffer to ParseSyncCommBuffer.
 */
#include "scheduler/sync_comm_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

const char* const MainPipeName = "Quorvanta.MainInterProcessPipe";
const char* const SecondaryPipeName = "Quorvanta.SecondaryInterProcessPipe";
const char* const ProfileBufferMarker = "Quorvanta.Profile";
const char* const ListBufferMarker = "Quorvanta.TheList";

// The message value is the index, so the order must follow the enum. Decode casts the wire byte
// without a range check, so a value of 20 or more can arrive and has to be tested before it is
// used here.
const std::array<const char*, SyncCommMessageCount> SyncCommMessageNames = {
    "msgNone",          "msgUpdateProfileListAndStartTimer", "msgStopTimer",
    "msgStartTimer",    "msgEndTimerProcess",                "msgUpdateProfileDetails",
    "msgShowMainWindow", "msgStopAll",                       "msgEnquireGrid",
    "msgCancel",        "msgUpdateProfileList",              "msgCancelProfile",
    "msgManuallyRunningInfo", "msgGoodBye",                  "msgTrayStatus",
    "msgStopTimerAndClosePipe", "msgUpdateProgramSettings",  "msgRunUserProfile",
    "msgGetProfileINI", "msgGetProfileList",
};

const std::array<const char*, SchedulerActionCount> SchedulerActionNames = {
    "tsaNone",          "tsaStopped",            "tsaStopping",           "tsaStarting",
    "tsaSchedulerRunning", "tsaTerminating",     "tsaStatusUpdate",       "tsaUpdateGrid",
    "tsaProgress",      "tsaWaitState",          "tsaException",          "tsaProgressText",
    "tsaShowMainProgram", "tsaParallelProgress", "tsaMinimizeMainProgram", "tsaCloseMainProgram",
    "tsaToggleMainProgram", "tsaHideMainTrayIcon", "tsaShowMainTrayIcon", "tsaRunningProfile",
    "tsaStoppedOrOffline", "tsaNoScheduledProfiles", "tsaBufferReceived", "tsaCannotSendINI",
};

namespace {

// Writes fields at fixed offsets into a zeroed block.
class TWriter {
public:
    // Bytes that are not written stay zero, including the unused tail of a short text.
    explicit TWriter(int Size) : FBytes(Size, '\0') {}
    // Callers name T because it sets the width on the wire: Put<uint8_t> stores a bool or enum as
    // one byte. Offset is not checked; the value must lie within the block.
    template <typename T>
    void Put(int Offset, T Value) {
        uint8_t raw[sizeof(T)];
        // Fields are packed and may be unaligned, such as the double at offset 10, so they are
        // copied as bytes.
        std::memcpy(raw, &Value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
        std::memcpy(FBytes.data() + Offset, raw, sizeof(T));
    }
    // Takes MaxLength + 1 bytes from Offset, the length byte included. MaxLength counts bytes, not
    // characters, and must not exceed 255.
    void Text(int Offset, const QByteArray& Value, int MaxLength = 255) {
        const int n = int(std::min<qsizetype>(Value.size(), MaxLength));
        FBytes[Offset] = char(uint8_t(n));
        std::memcpy(FBytes.data() + Offset + 1, Value.constData(), size_t(n));
    }
    void Raw(int Offset, const void* Data, int Size) { std::memcpy(FBytes.data() + Offset, Data, size_t(Size)); }
    QByteArray Take() { return std::move(FBytes); }

private:
    QByteArray FBytes;
};

// Keeps only the pointer: the data must outlive the reader, and the caller must have checked its
// size, since no getter does.
class TReader {
public:
    explicit TReader(const char* Data) : FData(Data) {}
    template <typename T>
    T Get(int Offset) const {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, FData + Offset, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    // Any nonzero byte counts as true, so a sender that writes 255 for true is understood too.
    bool Flag(int Offset) const { return uint8_t(FData[Offset]) != 0; }
    QByteArray Text(int Offset, int MaxLength = 255) const {
        // The cap keeps an oversized length byte from pulling in the next field: with MaxLength
        // 251, a stored 255 yields 251 bytes.
        const int n = std::min<int>(uint8_t(FData[Offset]), MaxLength);
        return QByteArray(FData + Offset + 1, n);
    }

private:
    const char* FData;
};

}  // namespace

// Each text takes 256 bytes, so offsets can be checked by adding: 26 + 256 = 282, and the last
// text at 2945 ends at 3201, the record size.
QByteArray TSyncCommRecord::Encode() const {
    TWriter w(SyncCommRecordSize);
    w.Put<uint8_t>(0, Msg);
    w.Put<uint8_t>(1, Feedback);
    w.Put<uint8_t>(2, TimerProcessRunning);
    w.Put<uint8_t>(3, CancelMeansSkip);
    w.Put<uint8_t>(4, TimerRunning);
    w.Put<uint8_t>(5, TimerBusy);
    w.Put<int32_t>(6, ProcessesRunning);
    w.Put<double>(10, LocalTime);
    w.Put<double>(18, NextProfileStartsAt);
    w.Text(26, TimerIsRunningProfileUTF8);
    w.Text(282, NextProfileNameUTF8);
    w.Text(538, DoNotRunProfileUTF8);
    w.Text(794, UpdatedLastLogFileNameUTF8);
    w.Raw(1050, MainWndHandles.data(), int(MainWndHandles.size()));
    w.Put<uint8_t>(1090, FromService);
    w.Put<uint32_t>(1091, RemoteServiceHandle);
    w.Put<uint8_t>(1095, NotifyAction);
    w.Text(1096, NotifyhinttxtUTF8);
    w.Text(1352, NotifystatustxtUTF8);
    w.Put<int32_t>(1608, TrayNotificationLevel);
    w.Put<int32_t>(1612, NextRunNumber);
    w.Put<int64_t>(1616, progressPosition);
    w.Put<int64_t>(1624, progressTotalBytesToCopy);
    w.Put<int32_t>(1632, progressPrepStep);
    w.Put<int32_t>(1636, progressTotalPrepSteps);
    w.Text(1640, progressTextUTF8);
    w.Text(1896, updatedProfileUTF8);
    w.Put<double>(2152, LastRun);
    w.Put<double>(2160, LastRunNoError);
    w.Text(2168, LastRunReportUTF8);
    w.Text(2424, ProfileToRunUTF8);
    w.Text(2680, ParallelProgressProfileNameUTF8);
    w.Put<uint32_t>(2936, ClientWndHandle);
    w.Put<uint32_t>(2940, PrimaryClientWndHandle);
    w.Put<uint8_t>(2944, SchedulerType);
    w.Text(2945, INIFileUTF8);
    return w.Take();
}

bool TSyncCommRecord::Decode(const char* Data, int64_t Size) {
    // A larger Size is accepted because SplitSyncCommMessage passes all that remains of the
    // message; only the first 3201 bytes are read.
    if (Size < SyncCommRecordSize) return false;
    const TReader r(Data);
    Msg = TSyncCommMessages(r.Get<uint8_t>(0));
    Feedback = TSyncCommMessages(r.Get<uint8_t>(1));
    TimerProcessRunning = r.Flag(2);
    CancelMeansSkip = r.Flag(3);
    TimerRunning = r.Flag(4);
    TimerBusy = r.Flag(5);
    ProcessesRunning = r.Get<int32_t>(6);
    LocalTime = r.Get<double>(10);
    NextProfileStartsAt = r.Get<double>(18);
    TimerIsRunningProfileUTF8 = r.Text(26);
    NextProfileNameUTF8 = r.Text(282);
    DoNotRunProfileUTF8 = r.Text(538);
    UpdatedLastLogFileNameUTF8 = r.Text(794);
    std::memcpy(MainWndHandles.data(), Data + 1050, MainWndHandles.size());
    FromService = r.Flag(1090);
    RemoteServiceHandle = r.Get<uint32_t>(1091);
    NotifyAction = TSchedulerActions(r.Get<uint8_t>(1095));
    NotifyhinttxtUTF8 = r.Text(1096);
    NotifystatustxtUTF8 = r.Text(1352);
    TrayNotificationLevel = r.Get<int32_t>(1608);
    NextRunNumber = r.Get<int32_t>(1612);
    progressPosition = r.Get<int64_t>(1616);
    progressTotalBytesToCopy = r.Get<int64_t>(1624);
    progressPrepStep = r.Get<int32_t>(1632);
    progressTotalPrepSteps = r.Get<int32_t>(1636);
    progressTextUTF8 = r.Text(1640);
    updatedProfileUTF8 = r.Text(1896);
    LastRun = r.Get<double>(2152);
    LastRunNoError = r.Get<double>(2160);
    LastRunReportUTF8 = r.Text(2168);
    ProfileToRunUTF8 = r.Text(2424);
    ParallelProgressProfileNameUTF8 = r.Text(2680);
    ClientWndHandle = r.Get<uint32_t>(2936);
    PrimaryClientWndHandle = r.Get<uint32_t>(2940);
    SchedulerType = TSchedulerType(r.Get<uint8_t>(2944));
    INIFileUTF8 = r.Text(2945);
    return true;
}

QByteArray TScheduledProfile::Encode() const {
    TWriter w(ScheduledProfileSize);
    w.Put<double>(0, schNextRun);
    w.Put<double>(8, schOrigNextRun);
    w.Text(16, schProfileNameUTF8);
    w.Text(272, schLeftPathUTF8);
    w.Text(528, schRightPathUTF8);
    w.Put<double>(784, schLastRun);
    w.Put<double>(792, schMinimumNextRun);
    w.Put<double>(800, schMinimumInterval);
    w.Put<double>(808, schLastImportantProgressReceived);
    w.Put<double>(816, schLastStatusReceived);
    // Limited to 251 because schLastRunID starts at 1076 = 824 + 1 + 251; a full 255-byte text
    // would run into it.
    w.Text(824, schLastRunResultUTF8, 251);
    w.Put<int32_t>(1076, schLastRunID);
    w.Put<uint8_t>(1080, schUserEnvVars);
    w.Put<uint8_t>(1081, schFlags);
    w.Put<uint8_t>(1082, schHasBeenNotifiedOfChanges);
    w.Put<uint32_t>(1083, schPipeNum);
    return w.Take();
}

bool TScheduledProfile::Decode(const char* Data, int64_t Size) {
    if (Size < ScheduledProfileSize) return false;
    const TReader r(Data);
    schNextRun = r.Get<double>(0);
    schOrigNextRun = r.Get<double>(8);
    schProfileNameUTF8 = r.Text(16);
    schLeftPathUTF8 = r.Text(272);
    schRightPathUTF8 = r.Text(528);
    schLastRun = r.Get<double>(784);
    schMinimumNextRun = r.Get<double>(792);
    schMinimumInterval = r.Get<double>(800);
    schLastImportantProgressReceived = r.Get<double>(808);
    schLastStatusReceived = r.Get<double>(816);
    schLastRunResultUTF8 = r.Text(824, 251);
    schLastRunID = r.Get<int32_t>(1076);
    schUserEnvVars = r.Flag(1080);
    schFlags = r.Get<uint8_t>(1081);
    schHasBeenNotifiedOfChanges = r.Flag(1082);
    schPipeNum = r.Get<uint32_t>(1083);
    return true;
}

// Matches the newer entry up to offset 808. There it lacks schLastImportantProgressReceived, so
// the fields that follow sit 8 bytes lower, and it has no schLastRunID because its result text
// fills all 256 bytes.
bool TScheduledProfile260::Decode(const char* Data, int64_t Size) {
    if (Size < ScheduledProfile260Size) return false;
    const TReader r(Data);
    schNextRun = r.Get<double>(0);
    schOrigNextRun = r.Get<double>(8);
    schProfileNameUTF8 = r.Text(16);
    schLeftPathUTF8 = r.Text(272);
    schRightPathUTF8 = r.Text(528);
    schLastRun = r.Get<double>(784);
    schMinimumNextRun = r.Get<double>(792);
    schMinimumInterval = r.Get<double>(800);
    schLastStatusReceived = r.Get<double>(808);
    schLastRunResultUTF8 = r.Text(816);
    schUserEnvVars = r.Flag(1072);
    schRunning = r.Flag(1073);
    schHasBeenNotifiedOfChanges = r.Flag(1074);
    schPipeNum = r.Get<uint32_t>(1075);
    return true;
}

void TScheduledProfile260::ConvertInto(TScheduledProfile& Target) const {
    Target.schNextRun = schNextRun;
    Target.schOrigNextRun = schOrigNextRun;
    Target.schProfileNameUTF8 = schProfileNameUTF8;
    Target.schLeftPathUTF8 = schLeftPathUTF8;
    Target.schRightPathUTF8 = schRightPathUTF8;
    Target.schLastRun = schLastRun;
    Target.schMinimumNextRun = schMinimumNextRun;
    Target.schMinimumInterval = schMinimumInterval;
    Target.schLastStatusReceived = schLastStatusReceived;
    Target.schLastRunResultUTF8 = schLastRunResultUTF8.left(251);
    Target.schUserEnvVars = schUserEnvVars;
    // Replaces the whole flag byte, so flags 2 and 4 that Target held are cleared.
    Target.schFlags = schRunning ? 1 : 0;
    Target.schHasBeenNotifiedOfChanges = schHasBeenNotifiedOfChanges;
    Target.schPipeNum = schPipeNum;
}

// Adding 32 keeps each byte between 32 and 255, so the field holds no zero byte. For 3202 the
// digits are 66, 14 and 0 (66 + 14 * 224), stored as 98, 46 and 32. Length must lie between 0 and
// MaxBufferLength; a larger one loses its upper digits.
std::array<uint8_t, 3> EncodeBufferLength(int64_t Length) {
    std::array<uint8_t, 3> field{};
    for (int i = 0; i < 3; ++i) {
        field[size_t(i)] = uint8_t(Length % 224 + 32);
        Length /= 224;
    }
    return field;
}

// Starts at the most significant digit: 98, 46, 32 gives (0 * 224 + 14) * 224 + 66 = 3202. Bytes
// below 32 are not rejected but count as negative digits; ParseSyncCommBuffer compares the result
// with the real size.
int64_t DecodeBufferLength(const uint8_t Field[3]) {
    int64_t length = 0;
    for (int i = 2; i >= 0; --i) length = length * 224 + (int64_t(Field[i]) - 32);
    return length;
}

namespace {

bool fitsARecordWidth(int64_t Length) {
    return Length % SyncCommRecordSize == 0 || Length % ScheduledProfileSize == 0 ||
           Length % ScheduledProfile260Size == 0;
}

}  // namespace

QByteArray BuildSyncCommBuffer(const QByteArray& Marker, const QByteArray& Payload, const QByteArray& ExtraText) {
    int64_t length = int64_t(Payload.size()) + BufferHeaderSize;
    // Padding keeps a receiver from taking the buffer for records or a list.
    int64_t padding = 0;
    while (fitsARecordWidth(length + padding)) ++padding;
    // A payload of 3101 bytes makes 3201 with the header, exactly one record, so one space is
    // added and the length becomes 3202. The length field counts the padding too, because the
    // parser compares it with the full size.
    length += padding;
    if (length > MaxBufferLength) return {};
    QByteArray buffer(qsizetype(length), ' ');
    // Only the header is zeroed, which ends the marker and the extra text; the padding behind the
    // payload stays spaces.
    std::memset(buffer.data(), 0, BufferHeaderSize);
    std::memcpy(buffer.data(), Marker.constData(), size_t(std::min<qsizetype>(Marker.size(), 40)));
    const auto field = EncodeBufferLength(length);
    std::memcpy(buffer.data() + 40, field.data(), 3);
    // At most 50 bytes fill offsets 49 to 98 and leave byte 99 as the closing zero.
    if (ExtraText.size() <= BufferExtraTextMax)
        std::memcpy(buffer.data() + BufferExtraTextOffset, ExtraText.constData(), size_t(ExtraText.size()));
    std::memcpy(buffer.data() + BufferHeaderSize, Payload.constData(), size_t(Payload.size()));
    return buffer;
}

TSyncCommBuffer ParseSyncCommBuffer(const QByteArray& Bytes, const QByteArray& Marker) {
    TSyncCommBuffer result;
    // Must come first, since the length field is read at offsets 40 to 42 without a further check.
    if (Bytes.size() < BufferHeaderSize) return result;
    const qsizetype zero = Bytes.indexOf('\0');
    // The marker runs to the first zero and must match in full. The length bytes at 40 are
    // nonzero, so a marker has to be shorter than 40 bytes to be recognised.
    const QByteArray marker = Bytes.left(zero < 0 ? Bytes.size() : zero);
    if (marker != Marker) return result;
    if (DecodeBufferLength(reinterpret_cast<const uint8_t*>(Bytes.constData()) + 40) != Bytes.size()) return result;
    result.Accepted = true;
    result.Payload = Bytes.mid(BufferHeaderSize);
    // Takes one byte more than the maximum to find the closing zero; without one the text is cut
    // at 50 bytes.
    QByteArray extra = Bytes.mid(BufferExtraTextOffset, BufferExtraTextMax + 1);
    const qsizetype end = extra.indexOf('\0');
    result.ExtraText = end < 0 ? extra.left(BufferExtraTextMax) : extra.left(end);
    return result;
}

// A message yields one kind only: taking a record off a multiple of 3201 leaves another multiple,
// and a list or buffer uses up the rest. So 6402 bytes give two records, 2174 one list of two
// entries, and 3301 one buffer. An empty message gives no parts.
std::vector<TSyncCommPart> SplitSyncCommMessage(const QByteArray& Message, bool AcceptOldList,
                                                const std::vector<TScheduledProfile>& OldListBase) {
    std::vector<TSyncCommPart> parts;
    const char* data = Message.constData();
    int64_t pos = 0;
    const int64_t size = Message.size();
    while (pos < size) {
        const int64_t r = size - pos;
        TSyncCommPart part;
        // Records are tested first, so a length that is a multiple of both widths, 3,479,487 bytes
        // at the least, is read as records.
        if (r >= SyncCommRecordSize && r % SyncCommRecordSize == 0) {
            part.Kind = TSyncCommPart::Record;
            part.Rec.Decode(data + pos, r);
            pos += SyncCommRecordSize;
        } else if (r >= ScheduledProfileSize && r % ScheduledProfileSize == 0) {
            part.Kind = TSyncCommPart::List;
            part.Profiles.resize(size_t(r / ScheduledProfileSize));
            for (auto& entry : part.Profiles) {
                entry.Decode(data + pos, size - pos);
                pos += ScheduledProfileSize;
            }
        } else if (AcceptOldList && r >= ScheduledProfile260Size && r % ScheduledProfile260Size == 0) {
            part.Kind = TSyncCommPart::List;
            const size_t count = size_t(r / ScheduledProfile260Size);
            // Entries are paired by position, not by name, so entry i keeps the fields ConvertInto
            // leaves alone from entry i of OldListBase. With 3 current entries and 5 received, the
            // last two start from defaults.
            part.Profiles.assign(OldListBase.begin(), OldListBase.begin() + qsizetype(std::min(count, OldListBase.size())));
            part.Profiles.resize(count);
            part.OldListEntries = int(count);
            for (auto& entry : part.Profiles) {
                TScheduledProfile260 old;
                old.Decode(data + pos, size - pos);
                old.ConvertInto(entry);
                pos += ScheduledProfile260Size;
            }
        } else {
            // No marker is checked here. An older list also lands here when AcceptOldList is
            // false.
            part.Kind = TSyncCommPart::Buffer;
            part.Rest = Message.mid(qsizetype(pos));
            pos = size;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}
