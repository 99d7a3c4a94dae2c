#include "profile/sync_profile_info.h"

#include "profile/profile_field_table_texts.h"

#include "foundation/exceptions.h"
#include "foundation/remote_path.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace {

// The back-ends that speak SSH: SFTP, SCP and the remote shell.
bool UsesSSH(const TFTPSettings& F) { return F.FTPMethod == 3 || F.FTPMethod == 11 || F.FTPMethod == 12; }

template <typename E>
constexpr int EnumHigh();
template <> constexpr int EnumHigh<TSizeConflictAction>() { return scaCopyLargerFile; }
template <> constexpr int EnumHigh<TDCActions>() { return dcaPrompt; }
template <> constexpr int EnumHigh<TSCActions>() { return scaDeletePermanently; }
template <> constexpr int EnumHigh<TMVActions>() { return mvaNot; }
template <> constexpr int EnumHigh<tCPStrategies>() { return cpRelativeToPreceding; }
template <> constexpr int EnumHigh<tVolumeShadowModes>() { return vsEarly; }
template <> constexpr int EnumHigh<tMoveModes>() { return mmDeleteIdenticalSource; }
template <> constexpr int EnumHigh<tDWMQY>() { return cAllTime; }
template <> constexpr int EnumHigh<tRemoveCheckpoints>() { return rcAllUnneeded; }
template <> constexpr int EnumHigh<TFolderMappingModes>() { return sfmDirect; }
template <> constexpr int EnumHigh<TLinkAction>() { return laAnalyze; }

// The row's field as a T, nullptr when the row points at a field of another type.
template <typename T>
T* FieldOf(const tFieldInfoObject& row) {
    T* const* p = std::get_if<T*>(&row.FAddress);
    return p ? *p : nullptr;
}

template <typename E>
QString EnumText(const tFieldInfoObject& row) {
    const E* e = FieldOf<E>(row);
    return e ? EnumToValueText(*e) : QString();
}

template <typename E>
bool SetEnum(const tFieldInfoObject& row, const QString& val) {
    E* e = FieldOf<E>(row);
    if (!e) return false;
    FindEnum(EnumHigh<E>(), *e, val);
    return true;
}

// Applies an unquoted, non-empty date or time text to a date-time field.
template <typename Parse>
bool SetDateField(const tFieldInfoObject& row, const QString& val, Parse parse) {
    double* field = FieldOf<double>(row);
    if (!field) return false;
    const QString text = UnquotedValueText(val);
    if (!text.isEmpty()) *field = parse(text);
    return true;
}

bool IsYN(QChar c) { return c == u'Y' || c == u'N' || c == u'y' || c == u'n'; }

// A composite value given by a person is taken only when every part of it reads; the table's own
// reader passes over a short one, as imports always had it.
bool CompositeReadsWhole(TZQTypes type, const QString& val) {
    try {
        switch (type) {
        case zqtypeTFTPSettings: {
            TFTPSettings probe;
            return val.size() >= 5 && IsYN(val[0]) && IsYN(val[1]) && IsYN(val[2]) && IsYN(val[3]) &&
                   IsYN(val.back()) && SetFTPSettings(probe, val);
        }
        case zqtypeTSSHOptions: {
            TSSHOptions probe;
            return val.count(u'/') == 9 && SetSSHOptions(probe, val);
        }
        case zqtypeTNetworkConnections: {
            TNetworkConnection probe;
            return SetNetworkConnection(probe, val);
        }
        case zqtypeAdditionalTimesArray:
            // Each time is read (and refused when it does not read) by the table's own reader.
            return val.count(u'/') == 3;
        case zqtypeAdditionalTimesBooleanArray:
            return val.size() == 4 && std::all_of(val.begin(), val.end(), IsYN);
        default:
            return true;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// What a composite value looks like, for the message that refuses one.
QString CompositeLayout(TZQTypes type) {
    switch (type) {
    case zqtypeTFTPSettings:
        return QStringLiteral("23 parts, as an export writes them (for a remote side give its URL instead: "
                              "scheme://user:password@host:port/folder)");
    case zqtypeTSSHOptions: return QStringLiteral("10 parts separated by \"/\"");
    case zqtypeTNetworkConnections: return QStringLiteral("path@user:password/YN[/size/file]");
    case zqtypeAdditionalTimesArray: return QStringLiteral("4 times separated by \"/\"");
    case zqtypeAdditionalTimesBooleanArray: return QStringLiteral("4 letters Y or N");
    default: return {};
    }
}

}  // namespace

tSyncProfileInfo::~tSyncProfileInfo() = default;

void tSyncProfileInfo::RegisterTheFields() {
    ++FFieldRegisterLevel;
    if (FFieldRegisterLevel != 1) return;
    FieldInfos = std::make_unique<TFieldInfoList>(true);
    ShortNames = std::make_unique<TFieldInfoList>(false);
    try {
        RegisterRows();
    } catch (...) {
        ShortNames.reset();
        FieldInfos.reset();
        --FFieldRegisterLevel;
        throw;
    }
}

void tSyncProfileInfo::FreeTheFields() {
    --FFieldRegisterLevel;
    if (FFieldRegisterLevel <= 0) {
        ShortNames.reset();
        FieldInfos.reset();
        // An unpaired release must not leave the next RegisterTheFields without a table.
        FFieldRegisterLevel = 0;
    }
}

void tSyncProfileInfo::RegField(const QString& AName, const QString& AShortName, TFieldAddress AnAddress,
                                TZQTypes AType, const QString& ADescription, const QString& ACategory,
                                const QString& ADefault, const bool* AOnlyIf, const bool* AOnlyIf2) {
    auto* row = new tFieldInfoObject;
    row->FAddress = AnAddress;
    row->FOnlyIf = AOnlyIf;
    row->FOnlyIf2 = AOnlyIf2;
    row->FType = AType;
    row->FShortName = AShortName.isEmpty() ? AName : AShortName;
    row->FDescription = ADescription;
    row->FCategory = ACategory;
    row->FDefault = ADefault;
    FieldInfos->AddObject(AName, row);
    if (!AShortName.isEmpty()) ShortNames->AddObject(AShortName, row);
}

void tSyncProfileInfo::RegField(const QString& AName, TFieldAddress AnAddress, TZQTypes AType,
                                const QString& ADescription, const QString& ACategory, const QString& ADefault,
                                const bool* AOnlyIf, const bool* AOnlyIf2) {
    RegField(AName, QString(), AnAddress, AType, ADescription, ACategory, ADefault, AOnlyIf, AOnlyIf2);
}

int tSyncProfileInfo::FieldCount() const {
    if (!FieldInfos) throw EListError(QStringLiteral("The field table is not open"));
    return FieldInfos->Count();
}

const tFieldInfoObject& tSyncProfileInfo::Row(int i) const {
    if (i < 0 || i >= FieldCount()) throw EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
    return *FieldInfos->Objects(i);
}

const QString& tSyncProfileInfo::FieldName(int i) const {
    Row(i);
    return FieldInfos->Strings(i);
}

const tFieldInfoObject& tSyncProfileInfo::FieldInfo(int i) const { return Row(i); }

void tSyncProfileInfo::SetDefaultsFromFieldInfoTable() {
    const int n = FieldCount();
    for (int i = 0; i < n; ++i) SetFieldValueText(i, Row(i).FDefault);
}

namespace {
// The profile fields whose rows carry other keys: the field's name, then the row's long key.
constexpr std::pair<const char*, const char*> kFieldsOfOtherKeys[] = {
    {"StoredLeftPath", "LeftPath"}, {"StoredRightPath", "RightPath"}, {"UseReferenceList", "Vestrel"},
    {"VerifyResults", "VerifyStatistics"}, {"RemoteMD5VerificationLeft", "UseRemoteMD5Left"},
    {"RemoteMD5VerificationRight", "UseRemoteMD5Right"},
    {"ExactMirrorOverwritesNewerFiles", "ExactMirrorReplacesNewerFiles"},
    {"DoMoveDeletedFilesIntoFolder", "MoveDeletedFilesIntoFolder"},
    {"MoveDeletedFilesIntoFolderL", "DeletedFilesFolderL"}, {"MoveDeletedFilesIntoFolderR", "DeletedFilesFolderR"},
    {"StoredUseWindowsAPIForProfile", "WindowsAPICopying"}, {"SSHOpt", "AdvancedSSHSettings"},
    {"MustBeVol", "RightVolumeMustBe"}, {"UseCheckboxesInPreview", "CheckboxesInPreview"},
    {"StoredFileMasks", "FileMasks"}, {"StoredExcludeFileMasks", "ExcludeFileMasks"},
    {"WarnDeleting", "WarnDeletingPerc"}, {"UA_OverwriteReadOnly", "UnattendedOverwriteReadOnly"},
    {"UA_OverwriteLarger", "UnattendedOverwriteLarger"}, {"UA_OverwriteNewer", "UnattendedOverwriteNewer"},
    {"UA_DeleteFiles", "UnattendedDeleteFiles"}, {"MonitorChanges", "Realtime"}, {"CheckNetwork", "RunWhenAvailable"},
    {"DCAction", "DateConflictAction"}, {"SCAction", "DeletedFileAction"}, {"MVAction", "MovedFileAction"},
    {"MultipleVersions", "KeepMultipleVersions"}, {"UseVersionsFolder", "UseVersioningFolder"},
    {"StoredVersionsFolder", "VersioningFolder"}, {"OlderSubfolder", "UseVersioningSubfolder"},
    {"OlderTree", "UseVersioningTree"}, {"StoreTimestampInFileNameR", "FilenameEncoding"},
    {"MangleUTC", "V4EncodedUTC"}, {"DoNotDemangleLeft", "DoNotDecodeLeftNames"},
    {"DoNotDemangleRight", "DoNotDecodeRightNames"}, {"Wait", "WaitForAccess"},
    {"CompressIndividuallyR", "ZipFilesIndividually"}, {"DecryptR2L", "DecryptRightToLeft"},
    {"maNone", "AttributesNone"}, {"maHidden", "AttributesHidden"}, {"maArchive", "AttributesArchive"},
    {"maSystem", "AttributesSystem"}, {"maReadOnly", "AttributesReadOnly"}, {"TimeWindow", "TimeWindowEnabled"}};
}  // namespace

int tSyncProfileInfo::FieldIndexOf(const QString& fieldname, bool FieldNamesToo) const {
    if (!FieldInfos) return -1;
    int i = FieldInfos->IndexOf(fieldname);
    if (i < 0 && ShortNames) {
        const int s = ShortNames->IndexOf(fieldname);
        if (s >= 0) i = FieldInfos->IndexOfObject(ShortNames->Objects(s));
    }
    if (i >= 0 || !FieldNamesToo) return i;
    for (const auto& [field, key] : kFieldsOfOtherKeys)
        if (fieldname.compare(QLatin1String(field), Qt::CaseInsensitive) == 0) return FieldInfos->IndexOf(QLatin1String(key));
    return -1;
}

bool tSyncProfileInfo::ChangeField(const QString& fieldname, const QString& val) {
    const int i = FieldIndexOf(fieldname);
    if (i < 0) return false;
    return SetFieldValueText(i, val);
}

bool tSyncProfileInfo::ChangeFieldStrictly(const QString& fieldname, const QString& val, QString& Why) {
    const int i = FieldIndexOf(fieldname, true);
    if (i < 0) {
        Why = QStringLiteral("Unknown setting: ") + fieldname;
        return false;
    }
    const auto unreadable = [&] {
        Why = QStringLiteral("Unreadable value for ") + fieldname + QStringLiteral(": ") + val;
        return false;
    };
    const TZQTypes type = Row(i).FType;
    if (!CompositeReadsWhole(type, val)) {
        // The value is not echoed: the connection settings hold a proxy password.
        Why = QStringLiteral("Unreadable value for ") + fieldname + QStringLiteral(": ") + CompositeLayout(type);
        return false;
    }
    QString text = val;
    if (type == zqtypeBoolean) {
        const QString v = val.trimmed().toLower();
        if (v == u"yes" || v == u"true" || v == u"1" || v == u"y")
            text = QStringLiteral("Yes");
        else if (v == u"no" || v == u"false" || v == u"0" || v == u"n")
            text = QStringLiteral("No");
        else
            return unreadable();
    }
    const bool enumeration = (type >= zqtypeTSizeConflictAction && type <= zqtypetRemoveCheckpoints) ||
                             type == zqtypeTFolderMappingModes || type == zqtypeTLinkAction;
    const QString before = GetFieldValueText(i, false);
    bool taken = false;
    try {
        taken = SetFieldValueText(i, text);
    } catch (const std::exception&) {
        taken = false;
    }
    if (taken && enumeration) taken = GetFieldValueText(i, false).compare(text, Qt::CaseInsensitive) == 0;
    if (taken) return true;
    try {
        SetFieldValueText(i, before);
    } catch (const std::exception&) {
        // The text just read back always reads again.
    }
    return unreadable();
}

QString tSyncProfileInfo::GetFieldValueText(int i, bool IntegerDates) const {
    const tFieldInfoObject& row = Row(i);
    switch (row.FType) {
    case zqtypeBoolean:
        if (const bool* b = FieldOf<bool>(row)) return BooleanToValueText(*b);
        if (const tBinaryCompModes* m = FieldOf<tBinaryCompModes>(row)) return BooleanToValueText(*m != bcmNone);
        return {};
    case zqtypeInteger:
    case zqtypeByte:
        if (const int32_t* n = FieldOf<int32_t>(row)) return IntegerToValueText(*n);
        if (const uint8_t* b = FieldOf<uint8_t>(row)) return IntegerToValueText(*b);
        return {};
    case zqtypeInt64:
        if (const int64_t* n = FieldOf<int64_t>(row)) return IntegerToValueText(*n);
        return {};
    case zqtypeFloat:
        if (const double* d = FieldOf<double>(row)) return FloatToValueText(*d);
        return {};
    case zqtypeTDateTime:
        if (const double* d = FieldOf<double>(row)) return DateTimeToValueText(*d);
        return {};
    case zqTypeTimeDuration:
        if (const double* d = FieldOf<double>(row)) return TimeDurationToValueText(*d);
        return {};
    case zqtypeTime:
        if (const double* d = FieldOf<double>(row)) return TimeToValueText(*d);
        return {};
    case zqTypeDate:
        if (const double* d = FieldOf<double>(row)) return DateToValueText(*d, IntegerDates);
        return {};
    case zqtypeString:
        if (const QString* s = FieldOf<QString>(row)) return *s;
        return {};
    case zqtypeansistring:
        if (const QByteArray* s = FieldOf<QByteArray>(row)) return AnsiStringToValueText(*s);
        return {};
    case zqtypePasswordString:
        return {};
    case zqtypePathString:
        if (const QString* s = FieldOf<QString>(row)) return PathStringToValueText(*s);
        return {};
    case zqtypestringlist:
        if (const TStringListField* l = FieldOf<TStringListField>(row)) return StringListToValueText(*l);
        return {};
    case zqtypeTristate:
        if (const TCheckBoxState* t = FieldOf<TCheckBoxState>(row)) return TristateToValueText(*t);
        return {};
    case zqtypeTSizeConflictAction: return EnumText<TSizeConflictAction>(row);
    case zqtypeTDCActions: return EnumText<TDCActions>(row);
    case zqtypeTSCActions: return EnumText<TSCActions>(row);
    case zqtypeTMVActions: return EnumText<TMVActions>(row);
    case zqtypetCPStrategies: return EnumText<tCPStrategies>(row);
    case zqtypetVolumeShadowModes: return EnumText<tVolumeShadowModes>(row);
    case zqtypetMoveModes: return EnumText<tMoveModes>(row);
    case zqtypetDWMQY: return EnumText<tDWMQY>(row);
    case zqtypetRemoveCheckpoints: return EnumText<tRemoveCheckpoints>(row);
    case zqtypeTFolderMappingModes: return EnumText<TFolderMappingModes>(row);
    case zqtypeTLinkAction: return EnumText<TLinkAction>(row);
    case zqtypeTFTPSettings:
        if (const TFTPSettings* f = FieldOf<TFTPSettings>(row)) {
            // The settings of a side only mean something while that side is remote.
            const QString& basePath = f == &LeftFTPSettings ? StoredLeftPath : StoredRightPath;
            if (IsRemotePath(basePath)) return FTPSettingsToValueText(*f);
        }
        return {};
    case zqtypeTSSHOptions:
        if (const TSSHOptions* o = FieldOf<TSSHOptions>(row)) {
            if ((IsRemotePath(StoredLeftPath) && UsesSSH(LeftFTPSettings)) ||
                (IsRemotePath(StoredRightPath) && UsesSSH(RightFTPSettings)))
                return SSHOptionsToValueText(*o);
        }
        return {};
    case zqtypeTNetworkConnections:
        if (const TNetworkConnection* n = FieldOf<TNetworkConnection>(row))
            if (n->MakeConnection) return NetworkConnectionToValueText(*n);
        return {};
    case zqtypeAdditionalTimesArray:
        if (const auto* t = FieldOf<TOneBasedArray<TDateTime, 4>>(row))
            if (AdditionalTimesUsed()) return AdditionalTimesToValueText(*t, UseAdditionalTimes);
        return {};
    case zqtypeAdditionalTimesBooleanArray:
        if (const auto* u = FieldOf<TOneBasedArray<bool, 4>>(row))
            if (AnyAdditionalTimeUsed(*u)) return AdditionalTimesBooleanToValueText(*u);
        return {};
    }
    return {};
}

bool tSyncProfileInfo::SetFieldValueText(int i, const QString& val) {
    const tFieldInfoObject& row = Row(i);
    const TImportFormats formats{ImportTimeFormat, ImportShortTimeFormat, ImportDateFormat, ImportDateSeparator,
                                 ImportTimeSeparator};
    switch (row.FType) {
    case zqtypeBoolean:
        if (bool* b = FieldOf<bool>(row)) {
            *b = BooleanFromValueText(val);
            return true;
        }
        if (tBinaryCompModes* m = FieldOf<tBinaryCompModes>(row)) {
            *m = BooleanFromValueText(val) ? bcmStandard : bcmNone;
            return true;
        }
        return false;
    case zqtypeInteger:
        if (int32_t* n = FieldOf<int32_t>(row)) {
            *n = IntegerFromValueText(val);
            return true;
        }
        return false;
    case zqtypeByte:
        if (int32_t* n = FieldOf<int32_t>(row)) {
            *n = ByteFromValueText(val);
            return true;
        }
        if (uint8_t* b = FieldOf<uint8_t>(row)) {
            *b = ByteFromValueText(val);
            return true;
        }
        return false;
    case zqtypeInt64:
        if (int64_t* n = FieldOf<int64_t>(row)) {
            *n = Int64FromValueText(val);
            return true;
        }
        return false;
    case zqtypeFloat:
        if (double* d = FieldOf<double>(row)) {
            *d = FloatFromValueText(val);
            return true;
        }
        return false;
    case zqtypeTDateTime:
        return SetDateField(row, val, [&](const QString& s) { return DateTimeFromValueText(s, formats); });
    case zqTypeTimeDuration:
        return SetDateField(row, val, [](const QString& s) { return TimeDurationFromValueText(s); });
    case zqtypeTime:
        return SetDateField(row, val, [&](const QString& s) { return TimeFromValueText(s, formats); });
    case zqTypeDate:
        return SetDateField(row, val, [&](const QString& s) { return DateFromValueText(s, formats); });
    case zqtypeString:
    case zqtypePasswordString:
    case zqtypePathString:
        if (QString* s = FieldOf<QString>(row)) {
            *s = val;
            return true;
        }
        return false;
    case zqtypeansistring:
        if (QByteArray* s = FieldOf<QByteArray>(row)) {
            *s = AnsiStringFromValueText(val);
            return true;
        }
        return false;
    case zqtypestringlist:
        if (TStringListField* l = FieldOf<TStringListField>(row)) {
            StringListFromValueText(*l, val);
            return true;
        }
        return false;
    case zqtypeTristate:
        if (TCheckBoxState* t = FieldOf<TCheckBoxState>(row)) {
            *t = TristateFromValueText(val);
            return true;
        }
        return false;
    case zqtypeTSizeConflictAction: return SetEnum<TSizeConflictAction>(row, val);
    case zqtypeTDCActions: return SetEnum<TDCActions>(row, val);
    case zqtypeTSCActions: return SetEnum<TSCActions>(row, val);
    case zqtypeTMVActions: return SetEnum<TMVActions>(row, val);
    case zqtypetCPStrategies: return SetEnum<tCPStrategies>(row, val);
    case zqtypetVolumeShadowModes: return SetEnum<tVolumeShadowModes>(row, val);
    case zqtypetMoveModes: return SetEnum<tMoveModes>(row, val);
    case zqtypetDWMQY: return SetEnum<tDWMQY>(row, val);
    case zqtypetRemoveCheckpoints: return SetEnum<tRemoveCheckpoints>(row, val);
    case zqtypeTFolderMappingModes: return SetEnum<TFolderMappingModes>(row, val);
    case zqtypeTLinkAction: return SetEnum<TLinkAction>(row, val);
    case zqtypeTFTPSettings:
        if (TFTPSettings* f = FieldOf<TFTPSettings>(row)) return val.size() < 43 || SetFTPSettings(*f, val);
        return false;
    case zqtypeTSSHOptions:
        if (TSSHOptions* o = FieldOf<TSSHOptions>(row)) return val.size() < 33 || SetSSHOptions(*o, val);
        return false;
    case zqtypeTNetworkConnections:
        if (TNetworkConnection* n = FieldOf<TNetworkConnection>(row))
            return val.size() < 11 || SetNetworkConnection(*n, val);
        return false;
    case zqtypeAdditionalTimesArray:
        if (auto* t = FieldOf<TOneBasedArray<TDateTime, 4>>(row)) return val.size() < 4 || SetAdditionalTimes(*t, val, formats);
        return false;
    case zqtypeAdditionalTimesBooleanArray:
        if (auto* u = FieldOf<TOneBasedArray<bool, 4>>(row)) {
            AdditionalTimesBooleanFromValueText(*u, val);
            return true;
        }
        return false;
    }
    return false;
}
