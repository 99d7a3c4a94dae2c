// The settings store: the one place through which the program reads, writes and deletes its
// configuration values (global options, profiles, window positions, histories, scheduler state).
// A value is a text addressed by a section and a name, kept either in the settings INI file (the
// INI object installed as ZQUseIniWrite) or in the registry key SettingsRegKey below
// SettingsRootKey, where all sections share the one key. Until the configuration loader installs
// an INI object, everything works in registry mode under HKEY_CURRENT_USER\Software\VELTRANE.
//
// Stored form: carriage returns and line feeds in names and values become blanks; a value longer
// than the writer's MaxStringLength (10000) is split over Name, Name_, Name__ ... with no part
// starting or ending in a blank where a cut at 2000 characters or more allows it, and the reader
// joins parts while the part just read holds at least 2000 characters. The section "**REGISTRY**"
// sends reads and deletes to the registry even while an INI file is in use; a write with it
// reaches the registry only when forced.
//
// Text: the INI objects and the registry stand-in hold 8-bit text; the string variants convert
// names, sections and values to the ANSI code page (Windows-1252) and back, so a character that
// page lacks is stored as '?'. Callers that must keep any character store escaped 8-bit text.
//
// Sharing: ZQUseIniWrite is one object for all threads; each thread reads through its own
// ZQUseIniRead, which it adopts from ZQUseIniWrite on its first read. Both are shared pointers, so
// a thread that keeps a reader the loader has since replaced still reads a live object. Every call
// the store makes on an INI object holds SettingsIniMutex(), which code that works on these
// objects directly takes as well; the retry pauses are taken without it.
//
// Failure contract: readers never raise for missing values, keys or objects (they give an empty
// text). WriteSetting retries failed INI writes (50 tries 100 ms apart, MaxTries when above 0, at
// once on access denied) and then raises the write's exception when RaiseOnFailure is set, else
// reports it in a warning while ShowIniWriteErrors is set; registry write failures, and a registry
// file that cannot be parsed, give the warning "Reg writing problem" (a key that does not open for
// want of rights stays silent). OpenIniFileWithRetry never raises for a file it cannot open.
#pragma once

#include "foundation/ini_file.h"
#include "foundation/registry.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

using TZQIniPtr = std::shared_ptr<TZQCustomINIFile>;

// An INI class: makes a new object of its class for the file name and raises what that class's
// constructor raises. NewIniObject<TZQMemIniFile> and NewIniObject<TZQIniFile> are the two the
// program uses.
using TZQIniClass = TZQIniPtr (*)(const QString& FileName);
template <class T>
TZQIniPtr NewIniObject(const QString& FileName) {
    return std::make_shared<T>(FileName);
}

// The section that means the registry, and the settings path of registry mode.
extern const QString SettingsRegistryMark;   // "**REGISTRY**"
extern const QString DefaultSettingsRegKey;  // "Software\VELTRANE"

// ---- Module state.

// The object every INI write and delete goes to; none while no INI file is open.
extern std::atomic<TZQIniPtr> ZQUseIniWrite;
// This thread's reader; adopted from ZQUseIniWrite by the thread's first read while it is none.
extern thread_local TZQIniPtr ZQUseIniRead;

// "**REGISTRY**" for registry mode, else the path of the settings INI file.
QString SettingsIniPath();
void SetSettingsIniPath(const QString& Value);
// The key below SettingsRootKey that holds all registry values; every store routine first sets it
// to "Software\VELTRANE" while it is empty.
QString SettingsRegKey();
void SetSettingsRegKey(const QString& Value);
// Callers switch it to HKEY_LOCAL_MACHINE around single calls and back.
extern std::atomic<HKEY> SettingsRootKey;
// The root callers use for machine-wide values. Every system this program runs on counts as later
// than Windows Vista, where that root is HKEY_CURRENT_USER; the store itself never uses it.
extern std::atomic<HKEY> MachineRootKey;
// False while the configuration file is read-only: INI writes and deletes are skipped unless forced.
extern std::atomic<bool> ConfigWritable;
// Whether an INI write that finally failed, and is not raised, is shown in a warning.
extern std::atomic<bool> ShowIniWriteErrors;

// Held around every call the store makes on an INI object.
std::recursive_mutex& SettingsIniMutex();

// The pause between retries (INI writes and INI creation 100 ms, registry reads 250 ms). Tests put
// a counter in its place; nullptr restores the real sleep.
using TSettingsSleep = void (*)(int Milliseconds);
void SetSettingsSleep(TSettingsSleep Sleep);
void SettingsSleep(int Milliseconds);

// The unit's end: frees the writer, clears this thread's reader and the string variables.
void FinalizeSettingsStore();

// ---- Values.

// Writes (or, for an empty section in INI mode, pretends to write) one value; see the top of this
// file. DeleteContinuations removes the parts left from a formerly longer value; MaxTries 0 means
// 50; Force writes also to a read-only configuration, lets a "**REGISTRY**" write reach the
// registry while an INI file is in use, and flushes the INI file afterwards.
void WriteSetting(const QString& Name, const QString& Value, const QString& Section, bool DeleteContinuations = true,
                  bool RaiseOnFailure = false, int MaxTries = 0, bool Force = false);
// As WriteSetting on 8-bit text, split by bytes.
void WriteSettingA(const QByteArray& Name, const QByteArray& Value, const QString& Section,
                   bool DeleteContinuations = true, bool RaiseOnFailure = false, int MaxTries = 0,
                   bool Force = false);

// The value, joined from its parts when JoinParts; empty when missing.
QString ReadSetting(const QString& Name, const QString& Section, bool JoinParts = true);
QByteArray ReadSettingAnsi(const QByteArray& Name, const QByteArray& Section, bool JoinParts = true);
// Name and section cut to the low byte of each character, then ReadSettingAnsi.
QByteArray ReadSettingA(const QString& Name, const QString& Section, bool JoinParts = true);
// The section cut as ReadSettingA does, then ReadSettingAnsi.
QByteArray ReadSettingAS(const QByteArray& Name, const QString& Section, bool JoinParts = true);

// Deletes the value and its continuation parts; a missing value is no error.
void DeleteSetting(const QString& Name, const QString& Section);
void DeleteSettingA(const QByteArray& Name, const QString& Section);

// ---- Helpers.

// Reads a string value of the open key: false at once when it is missing; up to 20 attempts, an
// attempt that raises (a value of another type) followed by a 250 ms pause, one that reads an
// empty text repeated at once. Value holds what was read last.
bool RegReadStringRetry(TAnsiRegistry& Reg, const QString& Name, QString& Value);
bool AnsiRegReadStringRetry(TAnsiRegistry& Reg, const QByteArray& Name, QByteArray& Value);

// The key opens read-only under Root.
bool RegKeyExists(HKEY Root, const QString& Key);

// A new object of IniClass for the file, its folder made first; up to 51 attempts 100 ms apart
// while the constructor raises. When none succeeds and Ask is set, the user is asked whether to
// try again (No when nobody can answer). On success Previous is reset when FreePrevious is set
// (the object goes once no other thread holds it); otherwise the result is Previous (which may be
// none). Exceptions outside the program's exception classes pass to the caller.
TZQIniPtr OpenIniFileWithRetry(const QString& FileName, TZQIniPtr& Previous, bool Ask, bool FreePrevious,
                               TZQIniClass IniClass);

// "X" + S + "X", so that leading and trailing blanks survive storage.
QByteArray WrapInX(const QByteArray& S);
// S without its first and last character when it has at least three and both are 'X'.
QByteArray UnwrapX(const QByteArray& S);
