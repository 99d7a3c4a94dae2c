// The catalogue of a profile's fields: every field of tSyncProfileBase in declaration order with
// its type, its value in a new profile and where it is stored (options-string positions, a side
// key, or not at all). The options-string writer and reader, the field table and the tests work
// from it, so a field's place is written down once.
//
// Positions count from 1 as the options string counts them; several fields share a position when
// they are bits of one flag character. Nothing here fails.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>

class tSyncProfileBase;

enum class TProfileFieldType : uint8_t {
    Boolean,
    Integer,      // signed 32-bit
    Cardinal,     // unsigned 32-bit
    Int64,
    Double,
    DateTime,     // days since 30 December 1899, time of day as the fraction
    String,       // UTF-16 text
    AnsiString,   // 8-bit text
    AnsiChar,     // one 8-bit character
    ShortString,  // 8-bit text of at most 255 characters
    Enumeration,  // stored by ordinal
    Record,       // stored member by member
    Array,
    Bytes,
    Object,       // owned, never stored
};

enum class TFieldStorage : uint8_t {
    OptionsString,            // at Ranges
    SideKey,                  // in the side key SideKey + the escaped profile name
    SideKeyAndOptionsString,  // both; only the side key is read back
    ReadOnlyKey,              // read from a key, never written
    KeyName,                  // the profile's name: the keys are named after it
    RecordFields,             // a record whose members have positions of their own
    NotStored,                // run-time state or a value derived at load or run time
};

// One stretch of the options string, First to Last inclusive.
struct TStoredRange {
    int16_t First = 0;
    int16_t Last = 0;
};

struct TProfileFieldInfo {
    const char* Name;          // the field's name in tSyncProfileBase
    const char* TypeName;      // "Boolean", "TDCActions", "array of 4 TDateTime" ...
    TProfileFieldType Type;
    const char* Default;       // the value of a new profile, as ProfileFieldValueText writes it
    TFieldStorage Storage;
    const char* SideKey;       // the key prefix ("vss_"), or nullptr
    std::array<TStoredRange, 4> Ranges;  // options-string stretches; unused ones are {0, 0}
    const char* Note;          // a storage remark ("a blank time = unused"), or ""
    const char* Meaning;
};

constexpr int ProfileFieldCount = 387;

// All fields in declaration order.
std::span<const TProfileFieldInfo> ProfileFields();
// The field's index in ProfileFields(), -1 for an unknown name (case counts).
int ProfileFieldIndex(const char* Name);
// The field's current value in p, written the way the catalogue writes defaults: "true"/"false",
// numbers in decimal (shortest form that reads back exactly), "empty" or a quoted text, "NUL" for a
// NUL character, enumeration values by name, records and arrays as the members that are not zero
// ("PassiveMode true, rest 0", "all 0"), the selection as "none" or "present".
QString ProfileFieldValueText(const tSyncProfileBase& p, int index);
