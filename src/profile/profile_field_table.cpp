/*
 * Supplies the type names for exports and keeps the keyed row list. The list stores keys and rows
 * in two parallel vectors in insertion order, and two hashes lead from a case-folded key or a row
 * pointer back to that shared position. AddObject therefore has to extend all four together.
 */
#include "profile/profile_field_table.h"

#include "foundation/exceptions.h"

#include <array>

namespace {

// Indexed by the ordinal of TZQTypes, so a name must stand at its type's position; ordinals 9 to
// 12 all read "String".
constexpr std::array<const char*, ZQTypeCount> kTypeNames = {
    "Boolean",
    "Integer",
    "Int64",
    "Float",
    "Byte",
    "TDateTime",
    "TTimeDuration",
    "TTime",
    "TDate",
    "String",
    "String",
    "String",
    "String",
    "TStringList",
    "TTristate",
    "TSizeConflictAction",
    "TDCActions",
    "TSCActions",
    "TMVActions",
    "TCPStrategies",
    "TVolumeShadowModes",
    "TMoveModes",
    "TDWMQY",
    "TRemoveCheckpoints",
    "TFTPSettings",
    "TSSHOptions",
    "TNetworkConnections",
    "TAdditionalTimesArray",
    "TAdditionalTimesBooleanArray",
    "TFolderMappingModes",
    "TLinkAction",
};

}  // namespace

QString ZQTypeName(TZQTypes t) {
    if (int(t) >= ZQTypeCount) return {};
    return QString::fromLatin1(kTypeNames[t]);
}

TFieldInfoList::~TFieldInfoList() {
    if (FOwnsObjects)
        for (tFieldInfoObject* row : FRows) delete row;
}

int TFieldInfoList::AddObject(const QString& Key, tFieldInfoObject* Row) {
    const QString folded = Folded(Key);
    // Tested before anything is stored, so a duplicate leaves the list unchanged. An owning list
    // has deleted the rejected row by the time the exception arrives.
    if (FIndex.contains(folded)) {
        if (FOwnsObjects) delete Row;
        throw EListError(QStringLiteral("Duplicate field key %1").arg(Key));
    }
    const int index = Count();
    FKeys.push_back(Key);
    FRows.push_back(Row);
    FIndex.insert(folded, index);
    FRowIndex.insert(Row, index);
    return index;
}

int TFieldInfoList::IndexOf(const QString& Key) const { return FIndex.value(Folded(Key), -1); }

int TFieldInfoList::IndexOfObject(const tFieldInfoObject* Row) const { return FRowIndex.value(Row, -1); }
