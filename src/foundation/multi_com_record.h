// The record instances of the program exchange over the multi-communication pipe: 537 bytes,
// packed, little-endian; the texts are length-prefixed byte strings holding UTF-8. One pipe
// message carries one record or a pile of up to 50 back to back.
//
// Failure contract: nothing raises. Decoding outside input never reads past the record: a length
// byte that claims more than its field holds is cut to the field.
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>

enum TMultiComCommands : uint8_t {
    mcNone,
    mcEnquiry,
    mcStopProfile,
    mcStartProfile,
    mcThreadRunner,
    mcProgress,
    mcSubscribe,
    mcShowWindow,
    mcReceiptConfirmation,
    mcProgressInterval,
    mcYieldPipeServer,
    mcSpeedLimitStatus,
    mcUserNotification
};

// The command names as log lines show them ("mcNone" … "mcUserNotification").
extern const std::array<const char*, 13> MultiComCommandNames;

inline constexpr int MultiComRecordSize = 537;
inline constexpr int MultiComMaxPile = 50;

struct TMultiComRecord {
    uint8_t Command = mcNone;
    QByteArray ProfileNameUTF8;   // at most 255 bytes
    QByteArray ProgressTextUTF8;  // at most 251 bytes
    int32_t ProfileRunID = 0;
    TDateTime ProfileRunningSince = 0;
    TDateTime NextRun = 0;
    bool ProfileCompleted = false;
    bool ShowCancel = false;
    bool ShowSkip = false;
    bool ManualStart = false;
    int32_t IntValue = 0;

    // The 537 bytes; texts longer than their fields are cut to the field (by bytes).
    QByteArray Encode() const;
    // Reads the record from the first 537 bytes of Data; false when there are fewer.
    static bool Decode(const char* Data, qsizetype Size, TMultiComRecord& Record);
};

// The records of one pipe message: a message whose length is a positive multiple of 537 bytes
// gives its records in order; any other message gives none.
QList<TMultiComRecord> SplitMultiComMessage(const QByteArray& Message);

// A text cut to at most MaxBytes bytes of UTF-8, never inside a character.
QByteArray CutUTF8(const QByteArray& Text, int MaxBytes);
