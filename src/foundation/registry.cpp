/*
 * Reads, writes, copies, renames and deletes Windows registry keys and values through the 8-bit
 * API, using one root key and one current key as shared state. Key routines split a name into
 * relative or absolute, pick the base handle with GetBaseKey and pass the API's return code to
 * CheckResult, which keeps it in FLastError. Value routines act on FCurrentKey, so a key has to be
 * opened first. Typed reads and writes funnel through GetData and PutData, which throw
 * ERegistryException on failure, while many key routines report failure as false or a zero handle.
 * Copying and recursive deletion point FCurrentKey at other handles for a while, and scope guards
 * restore it and close those handles.
 */
#include "foundation/registry.h"

#include "foundation/ansi_strings.h"
#include "platform/code_pages.h"

#include <cstring>
#include <vector>

namespace {

// This is KEY_READ without the notify right. It serves as the middle step in OpenKeyReadOnly and
// as the access for the probe in KeyExists.
constexpr uint32_t kQueryAndEnumerate = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// Only a leading backslash makes a name absolute. An empty name counts as relative and so stands
// for the base key itself.
bool IsRelative(const QByteArray& Value) { return !(!Value.isEmpty() && Value[0] == '\\'); }

// Types outside these four collapse to rdUnknown, so the mapping cannot be reversed for them:
// REG_QWORD becomes rdUnknown, which RegDataToDataType turns into REG_NONE. Code that must keep
// the exact type uses GetDataWithType and PutDataWithType instead.
TRegDataType DataTypeToRegData(uint32_t Value) {
    switch (Value) {
        case REG_SZ: return rdString;
        case REG_EXPAND_SZ: return rdExpandString;
        case REG_DWORD: return rdInteger;
        case REG_BINARY: return rdBinary;
        default: return rdUnknown;
    }
}

uint32_t RegDataToDataType(TRegDataType Value) {
    switch (Value) {
        case rdString: return REG_SZ;
        case rdExpandString: return REG_EXPAND_SZ;
        case rdInteger: return REG_DWORD;
        case rdBinary: return REG_BINARY;
        default: return REG_NONE;
    }
}

// The text of a buffer up to its first 0 byte.
QByteArray UpToZero(const QByteArray& buffer) {
    // The length is bounded by the buffer size, so data stored without a terminating zero is
    // returned whole and not read past its end.
    return buffer.left(qsizetype(qstrnlen(buffer.constData(), size_t(buffer.size()))));
}

// Closes a handle when the scope ends, also when an exception leaves it.
class TKeyCloser {
public:
    explicit TKeyCloser(HKEY key) : key_(key) {}
    ~TKeyCloser() {
        if (key_ != 0) RegCloseKey(key_);
    }
    // A copy would close the same handle a second time, so each handle has exactly one closer.
    TKeyCloser(const TKeyCloser&) = delete;
    TKeyCloser& operator=(const TKeyCloser&) = delete;

private:
    HKEY key_;
};

// Puts the current key back when the scope ends: the tree walks borrow the current key to reach
// the routines that work on it.
class TCurrentKeyKeeper {
public:
    // Takes the field by reference and remembers its value at this moment, so it must be
    // constructed before the first SetCurrentKey of the scope.
    explicit TCurrentKeyKeeper(HKEY& current) : current_(current), saved_(current) {}
    // A plain assignment: the borrowed handle is not closed here. Whoever opened it stays
    // responsible for closing it, usually through a TKeyCloser.
    ~TCurrentKeyKeeper() { current_ = saved_; }
    TCurrentKeyKeeper(const TCurrentKeyKeeper&) = delete;
    TCurrentKeyKeeper& operator=(const TCurrentKeyKeeper&) = delete;

private:
    HKEY& current_;
    HKEY saved_;
};

}  // namespace

TAnsiRegistry::TAnsiRegistry() = default;

TAnsiRegistry::TAnsiRegistry(uint32_t AAccess) : FAccess(AAccess) {}

TAnsiRegistry::~TAnsiRegistry() { CloseKey(); }

// Success overwrites an earlier error code too, so FLastError describes only the latest checked
// call. Read it before making another call on the object.
bool TAnsiRegistry::CheckResult(int RetVal) {
    FLastError = RetVal;
    return RetVal == 0;
}

QString TAnsiRegistry::LastErrorMsg() const { return FLastError != 0 ? RegistryErrorText(FLastError) : QString(); }

// A root handle that is not one of the predefined ones, such as one obtained by RegistryConnect,
// gives an empty name.
QByteArray TAnsiRegistry::RootKeyName() const {
    switch (FRootKey) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_PERFORMANCE_DATA: return "HKEY_PERFORMANCE_DATA";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
        default: return QByteArray();
    }
}

void TAnsiRegistry::SetRootKey(HKEY Value) {
    if (FRootKey == Value) return;
    // The flag marks a root handle obtained by RegistryConnect, which this object has to close.
    // Predefined roots are not closed.
    if (FCloseRootKey) {
        RegCloseKey(FRootKey);
        FCloseRootKey = false;
    }
    FRootKey = Value;
    // The current key was opened under the previous root, so it cannot stay current once the root
    // changes.
    CloseKey();
}

void TAnsiRegistry::CloseKey() {
    if (FCurrentKey == 0) return;
    // Without lazy writing, the changes are forced to disk before the handle is given up. The
    // flush needs the handle still open, so it precedes the close.
    if (!FLazyWrite) RegFlushKey(FCurrentKey);
    RegCloseKey(FCurrentKey);
    FCurrentKey = 0;
    FCurrentPath.clear();
}

// Takes ownership of the handle: a later CloseKey closes it. The previous current key is closed
// first, so a path built from FCurrentPath must be ready before this call.
void TAnsiRegistry::ChangeKey(HKEY Value, const QByteArray& Path) {
    CloseKey();
    FCurrentKey = Value;
    FCurrentPath = Path;
}

HKEY TAnsiRegistry::GetBaseKey(bool Relative) const {
    // An absolute name starts at the root even when a key is open, and a relative one falls back
    // to the root when no key is open.
    return (FCurrentKey == 0 || !Relative) ? FRootKey : FCurrentKey;
}

// Opens a key without making it current. The result is 0 on failure; otherwise the caller owns the
// handle and must close it. The rights are those in FAccess at the time of the call.
HKEY TAnsiRegistry::GetKey(const QByteArray& Key) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    HKEY Result = 0;
    CheckResult(RegOpenKeyExA(GetBaseKey(Relative), S, 0, FAccess, &Result));
    return Result;
}

// Opens a key and makes it current. On failure the previous key and path stay as they were,
// because ChangeKey runs only after a successful open.
bool TAnsiRegistry::OpenKey(const QByteArray& Key, bool CanCreate) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    HKEY TempKey = 0;
    bool Result;
    // An empty name means the base key, which already exists, so it is opened and not created even
    // when CanCreate is set.
    if (!CanCreate || S.isEmpty()) {
        Result = CheckResult(RegOpenKeyExA(GetBaseKey(Relative), S, 0, FAccess, &TempKey));
    } else {
        uint32_t Disposition = 0;
        Result = CheckResult(RegCreateKeyExA(GetBaseKey(Relative), S, FAccess, &TempKey, &Disposition));
    }
    if (Result) {
        // FCurrentPath is kept without the leading backslash. With "Software\A" current, opening
        // "B" gives "Software\A\B", while opening "\Software\C" gives "Software\C".
        if (FCurrentKey != 0 && Relative) S = FCurrentPath + '\\' + S;
        ChangeKey(TempKey, S);
    }
    return Result;
}

bool TAnsiRegistry::OpenKeyReadOnly(const QByteArray& Key) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    // The 32-bit or 64-bit registry view chosen in FAccess is carried into each attempt, so that a
    // retry with fewer rights does not look in the other view.
    const uint32_t Wow64Flags = FAccess & KEY_WOW64_RES;
    // Tries the widest read access first and settles for less when the key refuses it. Listing
    // subkeys needs the enumerate right, which the last level lacks.
    for (const uint32_t Level : {KEY_READ, kQueryAndEnumerate, KEY_QUERY_VALUE}) {
        HKEY TempKey = 0;
        if (CheckResult(RegOpenKeyExA(GetBaseKey(Relative), S, 0, Level | Wow64Flags, &TempKey))) {
            // The level that worked replaces FAccess for good, so later calls to OpenKey and
            // GetKey also use these read rights until FAccess is changed.
            FAccess = Level | Wow64Flags;
            if (FCurrentKey != 0 && Relative) S = FCurrentPath + '\\' + S;
            ChangeKey(TempKey, S);
            return true;
        }
    }
    return false;
}

// Creates a key but leaves the current key alone. The API opens a key that already exists, so that
// case succeeds as well. Failure throws and does not return false.
bool TAnsiRegistry::CreateKey(const QByteArray& Key) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    HKEY TempKey = 0;
    uint32_t Disposition = 0;
    const bool Result = CheckResult(RegCreateKeyExA(GetBaseKey(Relative), S, KEY_ALL_ACCESS, &TempKey, &Disposition));
    if (!Result) throw ERegistryException(QStringLiteral("Failed to create key %1").arg(FromAnsi(Key)));
    RegCloseKey(TempKey);
    return Result;
}

bool TAnsiRegistry::DeleteKey(const QByteArray& Key) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    // The original Key is passed, not S, because GetKey strips the leading backslash itself.
    // Passing S would turn an absolute name into a relative one.
    const HKEY DelKey = GetKey(Key);
    if (DelKey != 0) {
        // From here to the end of the block the key being deleted is the current one, so
        // GetKeyInfo and the recursive DeleteKey calls resolve the subkey names against it.
        TCurrentKeyKeeper keeper(FCurrentKey);
        TKeyCloser closer(DelKey);
        SetCurrentKey(DelKey);
        TRegKeyInfo Info;
        if (GetKeyInfo(Info)) {
            std::vector<char> KeyName(size_t(Info.MaxSubKeyLen) + 1);
            // Counts down because each deletion shifts the later indexes. With three subkeys the
            // order 2, 1, 0 reaches them all; counting up would skip the one that moves into the
            // freed place.
            for (int32_t I = Info.NumSubKeys - 1; I >= 0; --I) {
                uint32_t Len = uint32_t(Info.MaxSubKeyLen) + 1;
                if (RegEnumKeyExA(DelKey, uint32_t(I), KeyName.data(), &Len) == 0)
                    DeleteKey(QByteArray(KeyName.data(), qsizetype(Len)));
            }
        }
    }
    // The block above has ended, so the handle is closed and the former current key is back, which
    // the relative name S needs. The subkeys go first because RegDeleteKey refuses a key that
    // still has some.
    return CheckResult(RegDeleteKeyA(GetBaseKey(Relative), S));
}

bool TAnsiRegistry::KeyExists(const QByteArray& Key) {
    const uint32_t OldAccess = FAccess;
    // Only the rights needed for a look are requested, so a lack of write access does not make an
    // existing key seem absent. A key that refuses even these rights is reported as missing.
    FAccess = kQueryAndEnumerate | (OldAccess & KEY_WOW64_RES);
    const HKEY TempKey = GetKey(Key);
    // Restored before anything else can happen, since GetKey reads its rights from this field.
    FAccess = OldAccess;
    if (TempKey != 0) RegCloseKey(TempKey);
    return TempKey != 0;
}

// Describes the current key. The maximum name lengths exclude the terminating zero, which is why
// callers add one when they size a buffer.
bool TAnsiRegistry::GetKeyInfo(TRegKeyInfo& Value) {
    Value = TRegKeyInfo();
    uint32_t subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueLen = 0, maxDataLen = 0;
    const bool Result = CheckResult(
        RegQueryInfoKeyW(FCurrentKey, &subKeys, &maxSubKeyLen, &values, &maxValueLen, &maxDataLen, &Value.FileTime));
    // The wide query counts characters; the 8-bit buffers need bytes. The program's ANSI code page
    // is single-byte, so the two are the same and no doubling for double-byte pages is needed.
    Value.NumSubKeys = int32_t(subKeys);
    Value.MaxSubKeyLen = int32_t(maxSubKeyLen);
    Value.NumValues = int32_t(values);
    Value.MaxValueLen = int32_t(maxValueLen);
    Value.MaxDataLen = int32_t(maxDataLen);
    return Result;
}

bool TAnsiRegistry::HasSubKeys() {
    TRegKeyInfo Info;
    return GetKeyInfo(Info) && Info.NumSubKeys > 0;
}

void TAnsiRegistry::GetKeyNames(TAnsiStrings& Strings) {
    Strings.Clear();
    TRegKeyInfo Info;
    if (!GetKeyInfo(Info)) return;
    std::vector<char> S(size_t(Info.MaxSubKeyLen) + 1);
    for (int32_t I = 0; I < Info.NumSubKeys; ++I) {
        // The call replaces Len with the length of the name it found, so the full buffer size has
        // to be set again for each entry.
        uint32_t Len = uint32_t(Info.MaxSubKeyLen) + 1;
        // A key deleted by another process meanwhile gives no name rather than a stale one.
        if (CheckResult(RegEnumKeyExA(FCurrentKey, uint32_t(I), S.data(), &Len))) Strings.Add(QByteArray(S.data()));
    }
}

// The unnamed default value, when it is set, appears in the list as an empty string.
void TAnsiRegistry::GetValueNames(TAnsiStrings& Strings) {
    Strings.Clear();
    TRegKeyInfo Info;
    if (!GetKeyInfo(Info)) return;
    std::vector<char> S(size_t(Info.MaxValueLen) + 1);
    for (int32_t I = 0; I < Info.NumValues; ++I) {
        uint32_t Len = uint32_t(Info.MaxValueLen) + 1;
        if (CheckResult(RegEnumValueA(FCurrentKey, uint32_t(I), S.data(), &Len, nullptr, nullptr, nullptr)))
            Strings.Add(QByteArray(S.data()));
    }
}

// Gives the path from the root as separate names, so that MoveKey can compare whole names. Empty
// parts from doubled or trailing backslashes are dropped: with "Software\A" current, "B\" yields
// Software, A, B.
QByteArrayList TAnsiRegistry::AbsolutePath(const QByteArray& Key) const {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    if (FCurrentKey != 0 && Relative) S = FCurrentPath + '\\' + S;
    QByteArrayList Result;
    for (const QByteArray& Name : S.split('\\'))
        if (!Name.isEmpty()) Result.append(Name);
    return Result;
}

// Copies one value with its own type: multi-strings, 64-bit numbers and other types the class does
// not name must arrive as they were, and so must values without data.
void TAnsiRegistry::MoveValue(HKEY SrcKey, HKEY DestKey, const QByteArray& Name) {
    TCurrentKeyKeeper keeper(FCurrentKey);
    SetCurrentKey(SrcKey);
    int32_t Len = GetDataSize(Name);
    // The value does not exist. This is normal for the default value, which CopyValues asks for
    // without checking first.
    if (Len < 0) return;
    // The extra byte gives the buffer a real address when the value holds no data and Len is 0.
    std::vector<char> Buffer(size_t(Len) + 1);
    uint32_t DataType = REG_NONE;
    Len = GetDataWithType(Name, Buffer.data(), Len, DataType);
    // The read above needed the source as current key and the write below needs the destination. A
    // failure in either throws, and the keeper still restores the caller's key.
    SetCurrentKey(DestKey);
    PutDataWithType(Name, Buffer.data(), Len, DataType);
}

bool TAnsiRegistry::CopyValues(HKEY SrcKey, HKEY DestKey) {
    TCurrentKeyKeeper keeper(FCurrentKey);
    SetCurrentKey(SrcKey);
    TRegKeyInfo KeyInfo;
    if (!GetKeyInfo(KeyInfo)) return false;
    bool Complete = true;
    // The default value is copied here by its empty name. The loop below skips empty names, so it
    // is not copied twice.
    MoveValue(SrcKey, DestKey, QByteArray());
    std::vector<char> S(size_t(KeyInfo.MaxValueLen) + 1);
    for (int32_t I = 0; I < KeyInfo.NumValues; ++I) {
        uint32_t Len = uint32_t(KeyInfo.MaxValueLen) + 1;
        if (CheckResult(RegEnumValueA(SrcKey, uint32_t(I), S.data(), &Len, nullptr, nullptr, nullptr))) {
            const QByteArray Name(S.data());
            if (!Name.isEmpty()) MoveValue(SrcKey, DestKey, Name);
        } else {
            Complete = false;
        }
    }
    return Complete;
}

// Copies the subkeys with everything below them, but not the values of SrcKey itself, which the
// caller copies with CopyValues. False means that something was left out; the walk still goes on
// with the remaining subkeys.
bool TAnsiRegistry::CopyKeys(HKEY SrcKey, HKEY DestKey) {
    TCurrentKeyKeeper keeper(FCurrentKey);
    SetCurrentKey(SrcKey);
    TRegKeyInfo Info;
    if (!GetKeyInfo(Info)) return false;
    bool Complete = true;
    std::vector<char> S(size_t(Info.MaxSubKeyLen) + 1);
    for (int32_t I = 0; I < Info.NumSubKeys; ++I) {
        uint32_t Len = uint32_t(Info.MaxSubKeyLen) + 1;
        if (!CheckResult(RegEnumKeyExA(SrcKey, uint32_t(I), S.data(), &Len))) {
            Complete = false;
            continue;
        }
        const QByteArray Name(S.data());
        // A name from the enumeration holds no backslash, so it is relative and resolves under the
        // current key, here SrcKey.
        const HKEY NewSrc = GetKey(Name);
        if (NewSrc == 0) {
            Complete = false;
            continue;
        }
        TKeyCloser srcCloser(NewSrc);
        // The same relative name must now be created and opened under the destination. CreateKey
        // throws when it fails, which ends the whole copy.
        SetCurrentKey(DestKey);
        CreateKey(Name);
        const HKEY NewDest = GetKey(Name);
        if (NewDest == 0) {
            Complete = false;
        } else {
            TKeyCloser destCloser(NewDest);
            // The call stands before Complete so that && cannot skip it: after an earlier failure
            // the rest is still copied, and the result stays false. The next line keeps the same
            // order.
            Complete = CopyValues(NewSrc, NewDest) && Complete;
            Complete = CopyKeys(NewSrc, NewDest) && Complete;
        }
        // The next round opens its subkey relative to the current key, so the source has to be
        // current again. The continue statements above leave before the switch and need no such
        // step.
        SetCurrentKey(SrcKey);
    }
    return Complete;
}

void TAnsiRegistry::MoveKey(const QByteArray& OldName, const QByteArray& NewName, bool Delete) {
    // An existing destination is left untouched, so nothing is merged or overwritten.
    if (!KeyExists(OldName) || KeyExists(NewName)) return;
    // A destination inside the source would be copied into itself without end.
    const QByteArrayList Source = AbsolutePath(OldName), Dest = AbsolutePath(NewName);
    bool Inside = Dest.size() >= Source.size();
    // The destination is inside when all names of the source match its first names. Source A\B
    // refuses A\B\C and A\B itself but allows A\BC, because whole names are compared and not text
    // prefixes.
    for (qsizetype I = 0; Inside && I < Source.size(); ++I) Inside = RegistryNamesEqual(Source[I], Dest[I]);
    if (Inside) return;

    // KeyExists asked only for query rights, while this open uses FAccess, so it can still fail.
    const HKEY SrcKey = GetKey(OldName);
    if (SrcKey == 0) return;
    TKeyCloser srcCloser(SrcKey);
    CreateKey(NewName);
    const HKEY DestKey = GetKey(NewName);
    if (DestKey == 0) return;
    TKeyCloser destCloser(DestKey);
    bool Complete = CopyValues(SrcKey, DestKey);
    // As in CopyKeys, the call comes first so that the subkeys are copied even when some values
    // were not.
    Complete = CopyKeys(SrcKey, DestKey) && Complete;
    // The source goes only when every value and subkey arrived, so a failed copy loses nothing.
    if (Delete && Complete) DeleteKey(OldName);
}

bool TAnsiRegistry::RegistryConnect(const QByteArray& UNCName) {
    HKEY TempKey = 0;
    const bool Result = CheckResult(RegConnectRegistryA(UNCName, FRootKey, &TempKey));
    if (Result) {
        // SetRootKey must run before the flag is set. It closes the old root if the flag is on and
        // then clears it, so a flag set earlier would be applied to the wrong handle and lost for
        // the new one.
        SetRootKey(TempKey);
        FCloseRootKey = true;
    }
    return Result;
}

// The name is taken directly under the root key even when a key is open; a leading backslash is
// merely dropped. UnLoadKey treats names the same way.
bool TAnsiRegistry::LoadKey(const QByteArray& Key, const QByteArray& FileName) {
    QByteArray S = Key;
    if (!IsRelative(S)) S.remove(0, 1);
    return CheckResult(RegLoadKeyA(FRootKey, S, FileName));
}

bool TAnsiRegistry::UnLoadKey(const QByteArray& Key) {
    QByteArray S = Key;
    if (!IsRelative(S)) S.remove(0, 1);
    return CheckResult(RegUnLoadKeyA(FRootKey, S));
}

// The key is opened with the rights in FAccess and closed again on return; the current key does
// not change. RestoreKey follows the same pattern.
bool TAnsiRegistry::SaveKey(const QByteArray& Key, const QByteArray& FileName) {
    const HKEY SaveKey = GetKey(Key);
    if (SaveKey == 0) return false;
    TKeyCloser closer(SaveKey);
    return CheckResult(RegSaveKeyA(SaveKey, FileName));
}

bool TAnsiRegistry::RestoreKey(const QByteArray& Key, const QByteArray& FileName) {
    const HKEY RestoreKey = GetKey(Key);
    if (RestoreKey == 0) return false;
    TKeyCloser closer(RestoreKey);
    return CheckResult(RegRestoreKeyA(RestoreKey, FileName, 0));
}

bool TAnsiRegistry::ReplaceKey(const QByteArray& Key, const QByteArray& FileName, const QByteArray& BackUpFileName) {
    QByteArray S = Key;
    const bool Relative = IsRelative(S);
    if (!Relative) S.remove(0, 1);
    return CheckResult(RegReplaceKeyA(GetBaseKey(Relative), S, FileName, BackUpFileName));
}

// ---- Values.

int32_t TAnsiRegistry::GetDataWithType(const QByteArray& Name, void* Buffer, int32_t BufSize, uint32_t& DataType) {
    DataType = REG_NONE;
    uint32_t Size = uint32_t(BufSize);
    if (!CheckResult(RegQueryValueExA(FCurrentKey, Name, &DataType, static_cast<uint8_t*>(Buffer), &Size)))
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(FromAnsi(Name)));
    return int32_t(Size);
}

void TAnsiRegistry::PutDataWithType(const QByteArray& Name, const void* Buffer, int32_t BufSize, uint32_t DataType) {
    if (!CheckResult(RegSetValueExA(FCurrentKey, Name, DataType, static_cast<const uint8_t*>(Buffer), uint32_t(BufSize))))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(FromAnsi(Name)));
}

int32_t TAnsiRegistry::GetData(const QByteArray& Name, void* Buffer, int32_t BufSize, TRegDataType& RegData) {
    uint32_t DataType = REG_NONE;
    const int32_t Result = GetDataWithType(Name, Buffer, BufSize, DataType);
    RegData = DataTypeToRegData(DataType);
    return Result;
}

void TAnsiRegistry::PutData(const QByteArray& Name, const void* Buffer, int32_t BufSize, TRegDataType RegData) {
    PutDataWithType(Name, Buffer, BufSize, RegDataToDataType(RegData));
}

// Does not return, so the readers need no return statement of their own after a type mismatch.
void TAnsiRegistry::ReadError(const QByteArray& Name) {
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(FromAnsi(Name)));
}

bool TAnsiRegistry::GetDataInfo(const QByteArray& ValueName, TRegDataInfo& Value) {
    Value = TRegDataInfo();
    uint32_t DataType = REG_NONE, Size = 0;
    // With no buffer given, the call reports only the type and size, which lets callers allocate
    // exactly before they read.
    const bool Result = CheckResult(RegQueryValueExA(FCurrentKey, ValueName, &DataType, nullptr, &Size));
    Value.RegData = DataTypeToRegData(DataType);
    Value.DataSize = int32_t(Size);
    return Result;
}

// A result of -1 means that the value could not be queried, while 0 means that it exists without
// data.
int32_t TAnsiRegistry::GetDataSize(const QByteArray& ValueName) {
    TRegDataInfo Info;
    return GetDataInfo(ValueName, Info) ? Info.DataSize : -1;
}

// The result rdUnknown stands both for a value that cannot be queried and for one of an unnamed
// type; ValueExists tells them apart.
TRegDataType TAnsiRegistry::GetDataType(const QByteArray& ValueName) {
    TRegDataInfo Info;
    return GetDataInfo(ValueName, Info) ? Info.RegData : rdUnknown;
}

bool TAnsiRegistry::ValueExists(const QByteArray& Name) {
    TRegDataInfo Info;
    return GetDataInfo(Name, Info);
}

bool TAnsiRegistry::DeleteValue(const QByteArray& Name) { return CheckResult(RegDeleteValueA(FCurrentKey, Name)); }

void TAnsiRegistry::WriteString(const QByteArray& Name, const QByteArray& Value) {
    // The terminating zero is stored as well: "abc" takes 4 bytes and an empty string takes 1.
    // QByteArray keeps a zero behind its text, so the extra byte can be read.
    PutData(Name, Value.constData(), int32_t(Value.size()) + 1, rdString);
}

void TAnsiRegistry::WriteExpandString(const QByteArray& Name, const QByteArray& Value) {
    PutData(Name, Value.constData(), int32_t(Value.size()) + 1, rdExpandString);
}

QByteArray TAnsiRegistry::ReadString(const QByteArray& Name) {
    const int32_t Len = GetDataSize(Name);
    // A missing value gives an empty string without an exception, unlike ReadInteger, which
    // throws.
    if (Len <= 0) return QByteArray();
    QByteArray Result(Len, '\0');
    TRegDataType RegData = rdUnknown;
    GetData(Name, Result.data(), Len, RegData);
    if (RegData != rdString && RegData != rdExpandString) ReadError(Name);
    // The stored size includes the terminator, so 4 bytes read for "abc" are cut back to 3.
    return UpToZero(Result);
}

void TAnsiRegistry::WriteInteger(const QByteArray& Name, int32_t Value) {
    PutData(Name, &Value, int32_t(sizeof Value), rdInteger);
}

int32_t TAnsiRegistry::ReadInteger(const QByteArray& Name) {
    // Zeroed first: a shorter integer value must not leave stray bytes in the result.
    int32_t Result = 0;
    TRegDataType RegData = rdUnknown;
    GetData(Name, &Result, int32_t(sizeof Result), RegData);
    if (RegData != rdInteger) ReadError(Name);
    return Result;
}

void TAnsiRegistry::WriteBool(const QByteArray& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

// A stored number other than zero counts as true, not just the 1 that WriteBool writes.
bool TAnsiRegistry::ReadBool(const QByteArray& Name) { return ReadInteger(Name) != 0; }

void TAnsiRegistry::WriteEightBytes(const QByteArray& Name, const void* Value) { PutData(Name, Value, 8, rdBinary); }

// Value must have room for 8 bytes. Longer data already fails in GetData; shorter data, say 4
// bytes, is read without error and is caught by the length check.
void TAnsiRegistry::ReadEightBytes(const QByteArray& Name, void* Value) {
    TRegDataType RegData = rdUnknown;
    const int32_t Len = GetData(Name, Value, 8, RegData);
    if (RegData != rdBinary || Len != 8) ReadError(Name);
}

void TAnsiRegistry::WriteFloat(const QByteArray& Name, double Value) { WriteEightBytes(Name, &Value); }

double TAnsiRegistry::ReadFloat(const QByteArray& Name) {
    double Result = 0;
    ReadEightBytes(Name, &Result);
    return Result;
}

// The value is stored as its raw memory image, so Currency has to be exactly 8 bytes wide. The
// same holds for TDateTime below.
void TAnsiRegistry::WriteCurrency(const QByteArray& Name, Currency Value) { WriteEightBytes(Name, &Value); }

Currency TAnsiRegistry::ReadCurrency(const QByteArray& Name) {
    Currency Result = 0;
    ReadEightBytes(Name, &Result);
    return Result;
}

void TAnsiRegistry::WriteDateTime(const QByteArray& Name, TDateTime Value) { WriteEightBytes(Name, &Value); }

TDateTime TAnsiRegistry::ReadDateTime(const QByteArray& Name) {
    TDateTime Result = 0;
    ReadEightBytes(Name, &Result);
    return Result;
}

// The whole TDateTime is stored unchanged, so a time part survives in the value. WriteTime
// likewise keeps a date part.
void TAnsiRegistry::WriteDate(const QByteArray& Name, TDateTime Value) { WriteDateTime(Name, Value); }

TDateTime TAnsiRegistry::ReadDate(const QByteArray& Name) { return ReadDateTime(Name); }

void TAnsiRegistry::WriteTime(const QByteArray& Name, TDateTime Value) { WriteDateTime(Name, Value); }

TDateTime TAnsiRegistry::ReadTime(const QByteArray& Name) { return ReadDateTime(Name); }

void TAnsiRegistry::WriteBinaryData(const QByteArray& Name, const void* Buffer, int32_t BufSize) {
    PutData(Name, Buffer, BufSize, rdBinary);
}

// Returns the size of the data, or 0 when the value cannot be queried. Unnamed types are accepted
// as raw bytes; strings, integers and data larger than BufSize throw.
int32_t TAnsiRegistry::ReadBinaryData(const QByteArray& Name, void* Buffer, int32_t BufSize) {
    TRegDataInfo Info;
    if (!GetDataInfo(Name, Info)) return 0;
    const int32_t Result = Info.DataSize;
    TRegDataType RegData = Info.RegData;
    if ((RegData == rdBinary || RegData == rdUnknown) && Result <= BufSize) GetData(Name, Buffer, Result, RegData);
    else ReadError(Name);
    return Result;
}

void TAnsiRegistry::RenameValue(const QByteArray& OldName, const QByteArray& NewName) {
    // Names ignore case in the registry, so a change of case alone finds the new name already
    // present and does nothing.
    if (!ValueExists(OldName) || ValueExists(NewName)) return;
    int32_t Len = GetDataSize(OldName);
    if (Len <= 0) return;
    std::vector<char> Buffer(static_cast<size_t>(Len));
    uint32_t DataType = REG_NONE;
    // The raw type is read and written back, so a multi-string or a 64-bit number keeps its type
    // under the new name.
    Len = GetDataWithType(OldName, Buffer.data(), Len, DataType);
    // The new name is written before the old one goes, so a failed write loses nothing.
    PutDataWithType(NewName, Buffer.data(), Len, DataType);
    DeleteValue(OldName);
}

// PrefixType adds a type mark to numbers and bytes, but not to strings. The integer 16 gives
// "dword:00000010" with it and "16" without; the bytes 1 and 2 give "hex:01,02" or "01,02".
QByteArray TAnsiRegistry::GetDataAsString(const QByteArray& ValueName, bool PrefixType) {
    TRegDataInfo Info;
    if (!GetDataInfo(ValueName, Info) || Info.DataSize <= 0) return QByteArray();
    switch (Info.RegData) {
        case rdString:
        case rdExpandString: {
            QByteArray Result(Info.DataSize, '\0');
            GetData(ValueName, Result.data(), Info.DataSize, Info.RegData);
            return UpToZero(Result);
        }
        case rdInteger:
            if (PrefixType) return "dword:" + IntToHexA(ReadInteger(ValueName), 8);
            return IntToStrA(ReadInteger(ValueName));
        case rdBinary:
        case rdUnknown: {
            QByteArray Buff(Info.DataSize, '\0');
            const int32_t Size = ReadBinaryData(ValueName, Buff.data(), Info.DataSize);
            QByteArray Result;
            for (int32_t I = 0; I < Size; ++I) {
                if (I > 0) Result += ',';
                // The cast keeps bytes from 128 up positive; as a signed char they would be
                // widened to negative numbers.
                Result += IntToHexA(static_cast<unsigned char>(Buff[I]), 2);
            }
            return PrefixType ? "hex:" + Result : Result;
        }
    }
    return QByteArray();
}
