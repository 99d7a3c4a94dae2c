// The registry, kept in files. Each root key is one 8-bit INI-style file: HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/quorvanta/registry.ini (~/.config when the variable is unset), HKEY_LOCAL_MACHINE
// in /etc/quorvanta/registry.ini. SetRegistryRootFolder redirects both below one folder (tests).
// The other predefined roots have no file: every call on them answers 6 (invalid handle).
//
// The 8-bit ("A") registry calls are given in their Windows shape: handles, Windows result codes
// (2 missing key or value, 5 access denied, 6 bad handle, 234 more data, 259 no more items, 1018
// key deleted, 1015 a root file that cannot be parsed, 1009 a key file that cannot be parsed),
// names as C strings (they end at their first 0 byte), key paths split at '\'. Key and value names
// compare ignoring case; subkeys enumerate in upper-case order, values in the order they were
// created. Data is kept as the bytes and type number the caller gave, whatever the type.
//
// Every change is written to disk before the call returns: the whole file goes to a temporary file
// beside it (mode 0600, as values may hold scrambled passwords; a replaced file keeps its mode), is
// flushed with fsync and renamed over the file. Changes hold an flock on "registry.ini.lock"
// beside the file, and every call first re-reads the file when another process replaced it, so
// processes never lose each other's changes. A change whose save fails is not kept in memory.
//
// What the file store cannot be: key security is reduced to one mask of granted rights per key
// (KEY_ALL_ACCESS unless set), further limited to the read rights when the file or its folder
// cannot be written; WOW64 view bits are accepted and ignored (there is one view); handles name
// keys by path, so a handle on a deleted key answers 1018 until a key of that path is created
// again; there are no volatile keys and no remote computers (RegConnectRegistryA reaches only this
// computer). Hive files are files of this same format: RegLoadKeyA mounts one as a key below
// HKEY_LOCAL_MACHINE (recorded in the root file, so every process sees it, and written back on
// every change), RegReplaceKeyA takes effect at once (there is no system start to wait for).
#pragma once

#include "platform/file_api.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

using HKEY = uintptr_t;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr HKEY HKEY_DYN_DATA = 0x80000006;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_CREATE_LINK = 0x0020;
constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
constexpr uint32_t KEY_WOW64_RES = 0x0300;
constexpr uint32_t REG_DELETE = 0x00010000;  // DELETE
constexpr uint32_t READ_CONTROL = 0x00020000;
constexpr uint32_t STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr uint32_t KEY_READ = 0x00020019;
constexpr uint32_t KEY_WRITE = 0x00020006;
constexpr uint32_t KEY_ALL_ACCESS = 0x000F003F;
constexpr uint32_t MAXIMUM_ALLOWED = 0x02000000;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
constexpr uint32_t REG_LINK = 6;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;
constexpr uint32_t REG_FORCE_RESTORE = 8;

namespace regerr {
constexpr int BadPathName = 161;
constexpr int MoreData = 234;
constexpr int NoMoreItems = 259;
constexpr int BadDb = 1009;
constexpr int RegistryCorrupt = 1015;
constexpr int KeyDeleted = 1018;
}  // namespace regerr

// The fixed English text of a result code, registry codes included (os_error.h for the rest).
QString RegistryErrorText(int code);

// Registry name equality: ignoring case, as the registry compares key and value names.
bool RegistryNamesEqual(const QByteArray& a, const QByteArray& b);

// The folder that holds all root files instead of their usual places (one subfolder per root,
// named after it); empty restores the usual places. Handles opened before keep their file.
void SetRegistryRootFolder(const QString& folder);
QString RegistryRootFolder();
// The file of a root key; empty for a root without a file.
QString RegistryFileName(HKEY root);

// The counts and maximum lengths of one key. Name lengths count characters without the closing 0
// (one byte each, as the program's ANSI code page is single-byte); data lengths count bytes.
struct TRegStoreKeyInfo {
    uint32_t NumSubKeys = 0;
    uint32_t MaxSubKeyLen = 0;
    uint32_t NumValues = 0;
    uint32_t MaxValueNameLen = 0;
    uint32_t MaxDataLen = 0;
    TFileTime LastWriteTime = 0;
};

// One root file with its tree of keys. Paths are lists of key names below the root; a key named by
// a pair (Base, Sub) must lie below an existing Base, else 1018. Every method returns a result code.
// Methods are safe to call from several threads; several objects (in one process or many) on the
// same file see each other's saved changes.
class TRegistryStore {
public:
    explicit TRegistryStore(const QString& fileName);
    ~TRegistryStore();
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    const QString& FileName() const { return FFileName; }

    // Opens an existing key: 2 when missing, 5 when a desired right is not granted. Granted
    // receives what a handle may do (the desired rights, or all granted ones for MAXIMUM_ALLOWED).
    int OpenKey(const QByteArrayList& Base, const QByteArrayList& Sub, uint32_t Desired, uint32_t* Granted);
    // Opens the key, creating it and its missing parents first (each new key needs
    // KEY_CREATE_SUB_KEY on its parent, else 5). Disposition: REG_CREATED_NEW_KEY or
    // REG_OPENED_EXISTING_KEY.
    int CreateKey(const QByteArrayList& Base, const QByteArrayList& Sub, uint32_t Desired, uint32_t* Granted,
                  uint32_t* Disposition);
    // Deletes one key without subkeys: 5 when it has subkeys, lacks the delete right, is the root
    // or a mounted hive.
    int DeleteKey(const QByteArrayList& Base, const QByteArrayList& Sub);
    bool KeyExists(const QByteArrayList& Path);

    int QueryInfo(const QByteArrayList& Path, TRegStoreKeyInfo& Info);
    // 259 past the last subkey or value.
    int EnumKey(const QByteArrayList& Path, uint32_t Index, QByteArray& Name);
    int EnumValue(const QByteArrayList& Path, uint32_t Index, QByteArray& Name, uint32_t& Type, QByteArray& Data);
    int QueryValue(const QByteArrayList& Path, const QByteArray& Name, uint32_t& Type, QByteArray& Data);
    int SetValue(const QByteArrayList& Path, const QByteArray& Name, uint32_t Type, const QByteArray& Data);
    int DeleteValue(const QByteArrayList& Path, const QByteArray& Name);

    // The stand-in for a key's security: the rights any handle on it may be granted.
    int SetKeyRights(const QByteArrayList& Path, uint32_t Rights);

    // Writes the key with its values and subkeys to a new file (183 when it exists).
    int SaveKeyToFile(const QByteArrayList& Path, const QString& FileName);
    // Replaces the key's values and subkeys by those of a key file (2 missing, 1009 not parsable).
    int RestoreKeyFromFile(const QByteArrayList& Path, const QString& FileName);
    // Mounts a key file as the new key Name directly below the root (183 when it exists); its
    // changes go to that file until UnloadHive (87 when Name is no mounted hive).
    int LoadHive(const QByteArray& Name, const QString& FileName);
    int UnloadHive(const QByteArray& Name);
    // Saves the key to BackupFile (a new file), then restores it from NewFile.
    int ReplaceKeyFromFile(const QByteArrayList& Path, const QString& NewFile, const QString& BackupFile);

    // Whether Path names a mounted hive directly below the root.
    bool IsHive(const QByteArrayList& Path);

    // The tree node and the file stamp, shared with the file-format routines of the source file.
    struct TKey;
    struct TFileStampData {
        uint64_t dev = 0, ino = 0;
        int64_t size = 0, mtimeNs = 0;
    };

private:
    class TFileLock;

    int Refresh();
    void HoldFile(int fd, const TFileStampData& stamp);
    int BeginChange(std::unique_ptr<TFileLock>& lock);
    int EndChange(int code);
    // Runs Body on the current tree under the store's mutex and the file's lock, and saves when Body
    // answers 0; Body checks everything before it changes anything, so its other codes change nothing.
    template <typename Body>
    int Change(Body body);
    int Save();
    bool Writable() const;
    uint32_t EffectiveRights(const TKey* key, bool writable) const;
    TKey* Find(const QByteArrayList& path) const;

    QString FFileName;
    std::mutex FMutex;
    std::unique_ptr<TKey> FRoot;
    bool FLoaded = false;
    bool FFileExisted = false;
    int FHeldFd = -1;  // the loaded file, held open (see Refresh)
    TFileStampData FStamp;
};

// The store of a root key's file as the Reg* calls use it (shared by all handles of that file);
// nullptr for a root without a file.
std::shared_ptr<TRegistryStore> RegistryStoreOf(HKEY root);

// ---- The registry calls. Handles from RegOpenKeyExA, RegCreateKeyExA and RegConnectRegistryA
// are closed with RegCloseKey; the predefined roots need no opening or closing.
int RegOpenKeyExA(HKEY Key, const QByteArray& SubKey, uint32_t Options, uint32_t Desired, HKEY* Result);
int RegCreateKeyExA(HKEY Key, const QByteArray& SubKey, uint32_t Desired, HKEY* Result, uint32_t* Disposition);
int RegCloseKey(HKEY Key);
// Changes are on disk when the changing call returns; this only checks the handle.
int RegFlushKey(HKEY Key);
// An empty SubKey deletes the handle's own key.
int RegDeleteKeyA(HKEY Key, const QByteArray& SubKey);
// Counts and maximum name lengths in characters (equal to bytes in the single-byte ANSI page).
int RegQueryInfoKeyW(HKEY Key, uint32_t* SubKeys, uint32_t* MaxSubKeyLen, uint32_t* Values,
                     uint32_t* MaxValueNameLen, uint32_t* MaxValueLen, TFileTime* LastWriteTime);
// Name receives the name and a closing 0; NameLen is the buffer size in, the name's length out
// (234 when the buffer is too small).
int RegEnumKeyExA(HKEY Key, uint32_t Index, char* Name, uint32_t* NameLen);
int RegEnumValueA(HKEY Key, uint32_t Index, char* Name, uint32_t* NameLen, uint32_t* Type, uint8_t* Data,
                  uint32_t* DataLen);
// Without Data only the type and size are asked for; with it, DataLen is the buffer size in and
// the data size out (234 and the needed size when the buffer is too small).
int RegQueryValueExA(HKEY Key, const QByteArray& ValueName, uint32_t* Type, uint8_t* Data, uint32_t* DataLen);
int RegSetValueExA(HKEY Key, const QByteArray& ValueName, uint32_t Type, const uint8_t* Data, uint32_t DataLen);
int RegDeleteValueA(HKEY Key, const QByteArray& ValueName);
// Only this computer: an empty name, "localhost", 127.0.0.1 or the host name (with or without
// leading "\\"); others 53. Key must be HKEY_LOCAL_MACHINE (6 otherwise).
int RegConnectRegistryA(const QByteArray& MachineName, HKEY Key, HKEY* Result);
// Key must be HKEY_LOCAL_MACHINE or a connection to it, SubKey one key name (87 otherwise).
int RegLoadKeyA(HKEY Key, const QByteArray& SubKey, const QByteArray& FileName);
// 5 while this process holds a handle inside the hive.
int RegUnLoadKeyA(HKEY Key, const QByteArray& SubKey);
int RegSaveKeyA(HKEY Key, const QByteArray& FileName);
// Flags 0 or REG_FORCE_RESTORE; without it, 5 while this process holds a handle below the key.
int RegRestoreKeyA(HKEY Key, const QByteArray& FileName, uint32_t Flags);
int RegReplaceKeyA(HKEY Key, const QByteArray& SubKey, const QByteArray& NewFile, const QByteArray& OldFile);
