/*
 * Turns the enumeration values of a profile into the names that settings texts and field tables
 * show. Overload resolution picks the list for the enumeration type, and one shared lookup uses
 * the value's ordinal as an index into it. Each list must therefore follow the ordinals declared
 * in the header, without gaps.
 */
#include "profile/profile_types.h"

#include <initializer_list>

namespace {

// The bound check matters because a stored ordinal is not checked when it is read: 4 against a
// list of two names gives an empty string instead of reading past the end. The result owns its
// characters.
QString NameAt(std::initializer_list<const char*> names, uint8_t ordinal) {
    if (ordinal >= names.size()) return {};
    return QString::fromLatin1(names.begin()[ordinal]);
}

}  // namespace

QString EnumValueName(tBinaryCompModes v) { return NameAt({"bcmNone", "bcmStandard"}, v); }

QString EnumValueName(TSizeConflictAction v) {
    return NameAt({"scaAsk", "scaCopyLeftToRight", "scaCopyRightToLeft", "scaCopyLargerFile"}, v);
}

// The unused entry holds position 4; without it ordinal 5 would show "dcaPrompt" instead of
// "dcaTakeNewest".
QString EnumValueName(TDCActions v) {
    return NameAt({"dcaNothing", "dcaCopySource2Dest", "dcaCopyDest2Source", "dcaRenameOneSource", "dcaUnused",
                   "dcaTakeNewest", "dcaPrompt"},
                  v);
}

QString EnumValueName(TSCActions v) {
    return NameAt({"scaNothing", "scaDelete", "scaOldDelete", "scaCopyAsUsual", "scaDeletePermanently"}, v);
}

QString EnumValueName(TMVActions v) {
    return NameAt({"mvaAdjustOnRight", "mvaAdjustOnLeft", "mvaSmartAdjust", "mvaSyncInPlacesUnused", "mvaNot"}, v);
}

QString EnumValueName(tVolumeShadowModes v) { return NameAt({"vsNone", "vsLocked", "vsAll", "vsEarly"}, v); }

QString EnumValueName(tMoveModes v) {
    return NameAt({"mmCopy", "mmMoveNormal", "mmOverwriteDest", "mmRenameSource", "mmDeleteIdenticalSource"}, v);
}

QString EnumValueName(tCPStrategies v) {
    return NameAt({"cpNone", "cpRelativeToInitial", "cpRelativeToPrevHigherOneMaxQuarter",
                   "cpRelativeToPrevHigherOneMaxMonth", "cpRelativeToPrevHigherOneMaxWeek", "cpRelativeToPreceding"},
                  v);
}

QString EnumValueName(tDWMQY v) {
    return NameAt({"cNone", "cDay", "cWeek", "cMonth", "cQuarter", "cYear", "cAllTime"}, v);
}

QString EnumValueName(tRemoveCheckpoints v) { return NameAt({"rcNone", "rcDWMQ", "rcAllUnneeded"}, v); }

QString EnumValueName(TFolderMappingModes v) {
    return NameAt({"sfmSYNC", "sfmLastName", "sfmWholePath", "sfmDirect"}, v);
}

QString EnumValueName(TLinkAction v) { return NameAt({"laIgnore", "laDownload", "laAnalyze"}, v); }

QString EnumValueName(TCheckBoxState v) { return NameAt({"cbUnchecked", "cbChecked", "cbGrayed"}, v); }
