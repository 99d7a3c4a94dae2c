// The 8-bit registry class: key names, value names and string data are 8-bit strings of the ANSI
// code page, passed unchanged to the registry calls of platform/registry_store.h. The settings
// store reads and writes its values through it, the main window enumerates stored profiles with it.
//
// One instance holds one current key and is used by one thread at a time. Every registry call
// leaves its result code in LastError; operations returning a Boolean report exactly whether that
// code is 0. Value writes and typed reads raise ERegistryException; everything else reports by its
// result.
#pragma once

#include "foundation/ansi_string_list.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"
#include "platform/registry_store.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int32_t DataSize = 0;
};

struct TRegKeyInfo {
    int32_t NumSubKeys = 0;
    int32_t MaxSubKeyLen = 0;
    int32_t NumValues = 0;
    int32_t MaxValueLen = 0;
    int32_t MaxDataLen = 0;
    TFileTime FileTime = 0;
};

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// A fixed-point amount with four decimals, kept as its scaled 64-bit integer (1.5 is 15000).
using Currency = int64_t;

class TAnsiRegistry {
public:
    TAnsiRegistry();
    explicit TAnsiRegistry(uint32_t AAccess);
    // Closes the current key; a root connected by RegistryConnect stays open.
    ~TAnsiRegistry();
    TAnsiRegistry(const TAnsiRegistry&) = delete;
    TAnsiRegistry& operator=(const TAnsiRegistry&) = delete;

    // ---- Keys. A Key beginning with '\' is taken from the root key, any other from the current
    // key when one is open, else from the root.
    bool OpenKey(const QByteArray& Key, bool CanCreate);
    // Tries KEY_READ, then query and enumerate rights, then query rights alone (each with the
    // WOW64 bits of Access); the level that opens the key becomes Access.
    bool OpenKeyReadOnly(const QByteArray& Key);
    // The current key does not change. Raises "Failed to create key %s".
    bool CreateKey(const QByteArray& Key);
    // With all subkeys.
    bool DeleteKey(const QByteArray& Key);
    bool KeyExists(const QByteArray& Key);
    void CloseKey();
    bool GetKeyInfo(TRegKeyInfo& Value);
    bool HasSubKeys();
    void GetKeyNames(TAnsiStrings& Strings);
    void GetValueNames(TAnsiStrings& Strings);
    // Copies the tree OldName to NewName (nothing unless OldName exists and NewName does not, nor
    // when NewName lies inside OldName); with Delete the source goes once everything was copied.
    void MoveKey(const QByteArray& OldName, const QByteArray& NewName, bool Delete);
    // On success the connected root becomes RootKey.
    bool RegistryConnect(const QByteArray& UNCName);
    bool LoadKey(const QByteArray& Key, const QByteArray& FileName);
    bool UnLoadKey(const QByteArray& Key);
    // False when the key cannot be opened.
    bool SaveKey(const QByteArray& Key, const QByteArray& FileName);
    bool RestoreKey(const QByteArray& Key, const QByteArray& FileName);
    bool ReplaceKey(const QByteArray& Key, const QByteArray& FileName, const QByteArray& BackUpFileName);

    // ---- Values of the current key; the empty name is the key's default value. Writes raise
    // "Failed to set data for '%s'"; typed reads raise "Failed to get data for '%s'" (also for a
    // missing value) and "Invalid data type for '%s'".
    void WriteString(const QByteArray& Name, const QByteArray& Value);
    void WriteExpandString(const QByteArray& Name, const QByteArray& Value);
    // Empty for a missing or empty value, without raising; cut at the first 0 byte.
    QByteArray ReadString(const QByteArray& Name);
    void WriteInteger(const QByteArray& Name, int32_t Value);
    int32_t ReadInteger(const QByteArray& Name);
    void WriteBool(const QByteArray& Name, bool Value);
    bool ReadBool(const QByteArray& Name);
    void WriteFloat(const QByteArray& Name, double Value);
    double ReadFloat(const QByteArray& Name);
    void WriteCurrency(const QByteArray& Name, Currency Value);
    Currency ReadCurrency(const QByteArray& Name);
    void WriteDateTime(const QByteArray& Name, TDateTime Value);
    TDateTime ReadDateTime(const QByteArray& Name);
    void WriteDate(const QByteArray& Name, TDateTime Value);
    TDateTime ReadDate(const QByteArray& Name);
    void WriteTime(const QByteArray& Name, TDateTime Value);
    TDateTime ReadTime(const QByteArray& Name);
    void WriteBinaryData(const QByteArray& Name, const void* Buffer, int32_t BufSize);
    // 0 when the value does not exist, else its size.
    int32_t ReadBinaryData(const QByteArray& Name, void* Buffer, int32_t BufSize);

    bool GetDataInfo(const QByteArray& ValueName, TRegDataInfo& Value);
    // -1 when the value does not exist.
    int32_t GetDataSize(const QByteArray& ValueName);
    TRegDataType GetDataType(const QByteArray& ValueName);
    bool ValueExists(const QByteArray& Name);
    bool DeleteValue(const QByteArray& Name);
    // Nothing when NewName exists or OldName has no data; the data keeps its type.
    void RenameValue(const QByteArray& OldName, const QByteArray& NewName);
    // The value in the syntax of registry export files, without the quotes of strings: text,
    // "dword:" and eight hex digits or the signed decimal, "hex:" and comma-separated bytes.
    QByteArray GetDataAsString(const QByteArray& ValueName, bool PrefixType = false);

    // ---- Properties.
    HKEY CurrentKey() const { return FCurrentKey; }
    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY Value);
    bool LazyWrite() const { return FLazyWrite; }
    void SetLazyWrite(bool Value) { FLazyWrite = Value; }
    const QByteArray& CurrentPath() const { return FCurrentPath; }
    uint32_t Access() const { return FAccess; }
    void SetAccess(uint32_t Value) { FAccess = Value; }
    int32_t LastError() const { return FLastError; }
    // Empty when LastError is 0.
    QString LastErrorMsg() const;
    // Empty for a root that is none of the seven predefined ones (a connected root).
    QByteArray RootKeyName() const;

protected:
    void ChangeKey(HKEY Value, const QByteArray& Path);
    HKEY GetBaseKey(bool Relative) const;
    // The key opened with Access, or 0.
    HKEY GetKey(const QByteArray& Key);
    void SetCurrentKey(HKEY Value) { FCurrentKey = Value; }
    bool CheckResult(int RetVal);
    // Raise "Failed to get data" / "Failed to set data" when the call fails.
    int32_t GetData(const QByteArray& Name, void* Buffer, int32_t BufSize, TRegDataType& RegData);
    void PutData(const QByteArray& Name, const void* Buffer, int32_t BufSize, TRegDataType RegData);

private:
    int32_t GetDataWithType(const QByteArray& Name, void* Buffer, int32_t BufSize, uint32_t& DataType);
    void PutDataWithType(const QByteArray& Name, const void* Buffer, int32_t BufSize, uint32_t DataType);
    [[noreturn]] void ReadError(const QByteArray& Name);
    void WriteEightBytes(const QByteArray& Name, const void* Value);
    void ReadEightBytes(const QByteArray& Name, void* Value);
    void MoveValue(HKEY SrcKey, HKEY DestKey, const QByteArray& Name);
    bool CopyValues(HKEY SrcKey, HKEY DestKey);
    bool CopyKeys(HKEY SrcKey, HKEY DestKey);
    QByteArrayList AbsolutePath(const QByteArray& Key) const;

    HKEY FCurrentKey = 0;
    HKEY FRootKey = HKEY_CURRENT_USER;
    bool FLazyWrite = true;
    QByteArray FCurrentPath;
    bool FCloseRootKey = false;
    uint32_t FAccess = KEY_ALL_ACCESS;
    int32_t FLastError = 0;
};
