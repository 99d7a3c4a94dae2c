// The building blocks of a profile's field table: the value types a row can have, the row object,
// and the keyed list of rows. The table itself (which fields, under which keys) is built by
// tSyncProfileInfo::RegisterTheFields.
//
// TZQTypes is written by ordinal into export files, so the order of its values is fixed.
// Nothing here raises except TFieldInfoList::Add on a duplicate key (EListError).
#pragma once

#include "profile/profile_types.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

enum TZQTypes : uint8_t {
    zqtypeBoolean = 0,
    zqtypeInteger = 1,
    zqtypeInt64 = 2,
    zqtypeFloat = 3,
    zqtypeByte = 4,
    zqtypeTDateTime = 5,
    zqTypeTimeDuration = 6,
    zqtypeTime = 7,
    zqTypeDate = 8,
    zqtypeString = 9,
    zqtypeansistring = 10,
    zqtypePasswordString = 11,
    zqtypePathString = 12,
    zqtypestringlist = 13,
    zqtypeTristate = 14,
    zqtypeTSizeConflictAction = 15,
    zqtypeTDCActions = 16,
    zqtypeTSCActions = 17,
    zqtypeTMVActions = 18,
    zqtypetCPStrategies = 19,
    zqtypetVolumeShadowModes = 20,
    zqtypetMoveModes = 21,
    zqtypetDWMQY = 22,
    zqtypetRemoveCheckpoints = 23,
    zqtypeTFTPSettings = 24,
    zqtypeTSSHOptions = 25,
    zqtypeTNetworkConnections = 26,
    zqtypeAdditionalTimesArray = 27,
    zqtypeAdditionalTimesBooleanArray = 28,
    zqtypeTFolderMappingModes = 29,
    zqtypeTLinkAction = 30,
};

constexpr int ZQTypeCount = 31;

// The name an export writes for the type in its "Types" row or block ("String" for all four
// string kinds); empty for a value outside the type.
QString ZQTypeName(TZQTypes t);

// A string-list field: absent until a value creates it.
using TStringListField = std::unique_ptr<QStringList>;

// The profile field a row reads and writes. The pointer's type is the field's storage type; a row
// of type Boolean may point at the one-byte comparison mode (bcmNone / bcmStandard), a row of type
// Byte at a 32-bit flag word or at a byte.
using TFieldAddress =
    std::variant<std::monostate, bool*, tBinaryCompModes*, int32_t*, int64_t*, double*, QString*, QByteArray*,
                 TStringListField*, TCheckBoxState*, TSizeConflictAction*, TDCActions*, TSCActions*, TMVActions*,
                 tCPStrategies*, tVolumeShadowModes*, tMoveModes*, tDWMQY*, tRemoveCheckpoints*, TFTPSettings*,
                 TSSHOptions*, TNetworkConnection*, TOneBasedArray<TDateTime, 4>*, TOneBasedArray<bool, 4>*, TFolderMappingModes*, TLinkAction*,
                 uint8_t*>;

// One row of the table.
class tFieldInfoObject {
public:
    TFieldAddress FAddress;
    // The row only matters while at least one of these is on (none: always).
    const bool* FOnlyIf = nullptr;
    const bool* FOnlyIf2 = nullptr;
    TZQTypes FType = zqtypeString;
    // The short key, or the long key when the row has none.
    QString FShortName;
    QString FDescription;
    // Export group; sub-groups are written with "->" ("Files->Deletions").
    QString FCategory;
    // The default as value text; empty = no default.
    QString FDefault;
};

// Keys to rows, in the order they were added; lookups ignore case. The owning list deletes its rows.
class TFieldInfoList {
public:
    explicit TFieldInfoList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}
    ~TFieldInfoList();
    TFieldInfoList(const TFieldInfoList&) = delete;
    TFieldInfoList& operator=(const TFieldInfoList&) = delete;

    // Appends; raises EListError for a key that is already present (ignoring case).
    int AddObject(const QString& Key, tFieldInfoObject* Row);
    // Position of the key, -1 when absent.
    int IndexOf(const QString& Key) const;
    // Position of the row, -1 when absent.
    int IndexOfObject(const tFieldInfoObject* Row) const;
    int Count() const { return int(FKeys.size()); }
    const QString& Strings(int i) const { return FKeys.at(size_t(i)); }
    tFieldInfoObject* Objects(int i) const { return FRows.at(size_t(i)); }

private:
    static QString Folded(const QString& Key) { return Key.toCaseFolded(); }

    bool FOwnsObjects;
    std::vector<QString> FKeys;
    std::vector<tFieldInfoObject*> FRows;
    QHash<QString, int> FIndex;
    QHash<const tFieldInfoObject*, int> FRowIndex;
};
