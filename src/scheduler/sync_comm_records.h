// The records of the scheduler pipes, byte for byte: the 3201-byte command and notification record,
// the scheduled-profile list entries (1087 bytes, and the older 1079-byte layout), and the
// variable-length profile and list buffers. All records are packed and little-endian; texts are
// short strings of 256 bytes (a length byte, then up to 255 bytes of UTF-8); date-times are
// doubles counting days since 30 December 1899.
//
// A receiver tells the kinds apart by the length of what one message holds:
// SplitSyncCommMessage walks a message the way every receiver of the scheduler pipes does.
//
// Failure contract: nothing raises. Decoders read only the bytes they are given; a buffer whose
// marker or length field does not match is refused (false), and a buffer too long for its length
// field is never built (empty result).
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

extern const char* const MainPipeName;       // "Quorvanta.MainInterProcessPipe"
extern const char* const SecondaryPipeName;  // "Quorvanta.SecondaryInterProcessPipe"
extern const char* const ProfileBufferMarker;
extern const char* const ListBufferMarker;

enum TSyncCommMessages : uint8_t {
    msgNone = 0,
    msgUpdateProfileListAndStartTimer = 1,
    msgStopTimer = 2,
    msgStartTimer = 3,
    msgEndTimerProcess = 4,
    msgUpdateProfileDetails = 5,
    msgShowMainWindow = 6,
    msgStopAll = 7,
    msgEnquireGrid = 8,
    msgCancel = 9,
    msgUpdateProfileListWithINI = 10,
    msgCancelProfile = 11,
    msgManuallyRunningInfoOBSOLETE = 12,
    msgGoodBye = 13,
    msgTrayStatus = 14,
    msgStopTimerAndClosePipe = 15,
    msgUpdateProgramSettings = 16,
    msgRunUserProfile = 17,
    msgGetProfileINI = 18,
    msgGetProfileList = 19,
};
constexpr int SyncCommMessageCount = 20;
// Texts for logs, indexed by the message's value.
extern const std::array<const char*, SyncCommMessageCount> SyncCommMessageNames;

enum TSchedulerActions : uint8_t {
    tsaNone = 0,
    tsaStopped = 1,
    tsaStopping = 2,
    tsaStarting = 3,
    tsaSchedulerRunning = 4,
    tsaTerminating = 5,
    tsaStatusUpdate = 6,
    tsaUpdateGrid = 7,
    tsaProgress = 8,
    tsaWaitState = 9,
    tsaException = 10,
    tsaProgressText = 11,
    tsaShowMainProgram = 12,
    tsaParallelProgress = 13,
    tsaMinimizeMainProgram = 14,
    tsaCloseMainProgram = 15,
    tsaToggleMainProgram = 16,
    tsaHideMainTrayIcon = 17,
    tsaShowMainTrayIcon = 18,
    tsaRunningProfile = 19,
    tsaStoppedOrOffline = 20,
    tsaNoScheduledProfiles = 21,
    tsaBufferReceived = 22,
    tsaCannotSendINI = 23,
};
constexpr int SchedulerActionCount = 24;
extern const std::array<const char*, SchedulerActionCount> SchedulerActionNames;

enum TSchedulerType : uint8_t { stInternal = 0, stBackground = 1, stService = 2 };

// Widths of the records on the wire.
constexpr int SyncCommRecordSize = 3201;
constexpr int ScheduledProfileSize = 1087;
constexpr int ScheduledProfile260Size = 1079;
constexpr int BufferHeaderSize = 100;
constexpr int BufferExtraTextOffset = 49;
constexpr int BufferExtraTextMax = 50;
// The length field's three base-224 digits describe at most this many bytes.
constexpr int64_t MaxBufferLength = 224 * 224 * 224 - 1;  // 11,239,423

struct TSyncCommRecord {
    TSyncCommMessages Msg = msgNone;
    TSyncCommMessages Feedback = msgNone;
    bool TimerProcessRunning = false;
    bool CancelMeansSkip = false;
    bool TimerRunning = false;
    bool TimerBusy = false;
    int32_t ProcessesRunning = 0;
    TDateTime LocalTime = 0;
    TDateTime NextProfileStartsAt = 0;
    QByteArray TimerIsRunningProfileUTF8;
    QByteArray NextProfileNameUTF8;
    QByteArray DoNotRunProfileUTF8;
    QByteArray UpdatedLastLogFileNameUTF8;
    std::array<uint8_t, 40> MainWndHandles{};
    bool FromService = false;
    uint32_t RemoteServiceHandle = 0;
    TSchedulerActions NotifyAction = tsaNone;
    QByteArray NotifyhinttxtUTF8;
    QByteArray NotifystatustxtUTF8;
    int32_t TrayNotificationLevel = 0;
    int32_t NextRunNumber = 0;
    int64_t progressPosition = 0;
    int64_t progressTotalBytesToCopy = 0;
    int32_t progressPrepStep = 0;
    int32_t progressTotalPrepSteps = 0;
    QByteArray progressTextUTF8;
    QByteArray updatedProfileUTF8;
    TDateTime LastRun = 0;
    TDateTime LastRunNoError = 0;
    QByteArray LastRunReportUTF8;
    QByteArray ProfileToRunUTF8;
    QByteArray ParallelProgressProfileNameUTF8;
    uint32_t ClientWndHandle = 0;
    uint32_t PrimaryClientWndHandle = 0;
    TSchedulerType SchedulerType = stInternal;
    QByteArray INIFileUTF8;

    // Exactly SyncCommRecordSize bytes; texts longer than 255 bytes keep their first 255.
    QByteArray Encode() const;
    // Reads SyncCommRecordSize bytes at Data; false (record untouched) when Size is smaller.
    bool Decode(const char* Data, int64_t Size);
};

struct TScheduledProfile {
    TDateTime schNextRun = 0;
    TDateTime schOrigNextRun = 0;
    QByteArray schProfileNameUTF8;
    QByteArray schLeftPathUTF8;
    QByteArray schRightPathUTF8;
    TDateTime schLastRun = 0;
    TDateTime schMinimumNextRun = 0;
    TDateTime schMinimumInterval = 0;
    TDateTime schLastImportantProgressReceived = 0;
    TDateTime schLastStatusReceived = 0;
    QByteArray schLastRunResultUTF8;  // at most 251 bytes
    int32_t schLastRunID = 0;
    bool schUserEnvVars = false;
    uint8_t schFlags = 0;  // 1 running, 2 real-time, 4 start refused and postponed
    bool schHasBeenNotifiedOfChanges = false;
    uint32_t schPipeNum = 0;

    QByteArray Encode() const;
    bool Decode(const char* Data, int64_t Size);
};

// The older list entry; only ever decoded and converted.
struct TScheduledProfile260 {
    TDateTime schNextRun = 0;
    TDateTime schOrigNextRun = 0;
    QByteArray schProfileNameUTF8;
    QByteArray schLeftPathUTF8;
    QByteArray schRightPathUTF8;
    TDateTime schLastRun = 0;
    TDateTime schMinimumNextRun = 0;
    TDateTime schMinimumInterval = 0;
    TDateTime schLastStatusReceived = 0;
    QByteArray schLastRunResultUTF8;
    bool schUserEnvVars = false;
    bool schRunning = false;
    bool schHasBeenNotifiedOfChanges = false;
    uint32_t schPipeNum = 0;

    bool Decode(const char* Data, int64_t Size);
    // Copies the same-named fields into Target; schLastImportantProgressReceived and schLastRunID
    // keep what Target held.
    void ConvertInto(TScheduledProfile& Target) const;
};

// The length field of a buffer: three base-224 digits, least significant first, each + 32.
std::array<uint8_t, 3> EncodeBufferLength(int64_t Length);
int64_t DecodeBufferLength(const uint8_t Field[3]);

// Builds a buffer: header with Marker, length and ExtraText (left out when longer than 50
// bytes), Payload from offset 100, then spaces until the length is a multiple of none of the
// record widths. Empty when the result would exceed MaxBufferLength.
QByteArray BuildSyncCommBuffer(const QByteArray& Marker, const QByteArray& Payload, const QByteArray& ExtraText);

// A buffer's parts; Accepted only when the marker matches and the length field gives the full
// length. Payload is everything from offset 100 (padding included).
struct TSyncCommBuffer {
    bool Accepted = false;
    QByteArray Payload;
    QByteArray ExtraText;
};
TSyncCommBuffer ParseSyncCommBuffer(const QByteArray& Bytes, const QByteArray& Marker);

// One message of a scheduler pipe, cut the way receivers cut it.
struct TSyncCommPart {
    enum TKind { Record, List, Buffer } Kind = Record;
    TSyncCommRecord Rec;                  // Record
    std::vector<TScheduledProfile> Profiles;  // List (also a converted older list)
    QByteArray Rest;                      // Buffer: the remaining bytes
    int OldListEntries = 0;                   // List: >0 when read in the older layout
};
// AcceptOldList: multiples of 1079 that are not records or lists are read as the older list.
// OldListBase: the receiver's current list, whose elements a converted older list starts from.
std::vector<TSyncCommPart> SplitSyncCommMessage(const QByteArray& Message, bool AcceptOldList,
                                                const std::vector<TScheduledProfile>& OldListBase = {});
