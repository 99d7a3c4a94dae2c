/*
 * Stores, reads and deletes named text settings either in a shared INI object or as values of one
 * registry key, choosing the target on each call. The public functions are thin wrappers that pick
 * the text type and section encoding for three templates, which handle UTF-16 and 8-bit text
 * alike. Long values are split over Name, Name_, Name__ and so on; the writer, the reader and the
 * deleter must agree on that naming and on the 2000-character rule that ends a chain. INI access
 * is serialized by SettingsIniMutex, while a separate lock guards the path and key strings. The
 * registry branch ignores the section, so equal names from different sections share one value
 * there.
 */
#include "foundation/settings_store.h"

#include "foundation/checkpoint_log.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "platform/code_pages.h"
#include "platform/os_error.h"

#include <QStringList>
#include <chrono>
#include <thread>

// Serves in two roles: as the INI path it selects registry mode, and as a section name it sends a
// single call to the registry even while an INI object is in use.
const QString SettingsRegistryMark = QStringLiteral("**REGISTRY**");
const QString DefaultSettingsRegKey = QStringLiteral("Software\\VELTRANE");

std::atomic<TZQIniPtr> ZQUseIniWrite;
// Per thread: readSetting fills it from ZQUseIniWrite when it is empty and then keeps it, so
// replacing the shared object does not change what a thread that has already read goes on reading.
thread_local TZQIniPtr ZQUseIniRead;
std::atomic<HKEY> SettingsRootKey{HKEY_CURRENT_USER};
std::atomic<HKEY> MachineRootKey{HKEY_CURRENT_USER};
// When false, INI writes without Force and all INI deletions silently do nothing; the registry
// branches do not consult it.
std::atomic<bool> ConfigWritable{true};
std::atomic<bool> ShowIniWriteErrors{true};

namespace {

// Applies when there is no INI object to ask for its limit, that is, to values bound for the
// registry.
constexpr int kDefaultMaxLength = 10000;
// A part shorter than this ends a chain of continuation values.
constexpr int kMinPartLength = 2000;
// Objects with a limit this high never split values, so they have no continuation values.
constexpr int kUnsplitLength = 100000;
// With the pause below, a write that keeps failing blocks its caller for up to 49 pauses of 100
// ms, about 4.9 seconds, before it gives up.
constexpr int kIniWriteTries = 50;
constexpr int kIniWritePause = 100;
constexpr int kIniOpenTries = 51;
constexpr int kIniOpenPause = 100;
constexpr int kRegReadTries = 20;
constexpr int kRegReadPause = 250;

// Guards the two strings below and is not recursive, so code holding it must not call
// SettingsIniPath, SettingsRegKey or their setters.
std::mutex gStringsLock;
QString gSettingsIniPath = SettingsRegistryMark;
QString gSettingsRegKey;

void realSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::atomic<TSettingsSleep> gSleep{realSleep};

// The key of the registry values, set to the default by the first store routine that finds it empty.
QByteArray regKeyEnsured() {
    std::lock_guard<std::mutex> lock(gStringsLock);
    if (gSettingsRegKey.isEmpty()) gSettingsRegKey = DefaultSettingsRegKey;
    return ToAnsi(gSettingsRegKey);
}

bool isRegistryMode() {
    std::lock_guard<std::mutex> lock(gStringsLock);
    return gSettingsIniPath == SettingsRegistryMark;
}

// ---- The two kinds of text the routines work on: strings are stored in the ANSI code page, 8-bit
// text as it is.
QByteArray ansiOf(const QString& s) { return ToAnsi(s); }
const QByteArray& ansiOf(const QByteArray& s) { return s; }
// The result goes out through a parameter because overloads cannot differ in return type alone,
// and the templates need one call that fits both text types.
void fromAnsi(const QByteArray& b, QString& out) { out = FromAnsi(b); }
void fromAnsi(const QByteArray& b, QByteArray& out) { out = b; }
QString shown(const QString& s) { return s; }
QString shown(const QByteArray& s) { return FromAnsi(s); }

// A line break inside a name or value would end its line in an INI file. The replacement is one
// for one, so "a\r\nb" becomes "a", two blanks and "b", and the length stays the same.
QString flattened(QString s) { return s.replace(u'\r', u' ').replace(u'\n', u' '); }
QByteArray flattened(QByteArray s) { return s.replace('\r', ' ').replace('\n', ' '); }
bool blankAt(const QString& s, qsizetype i) { return s.at(i) == u' '; }
bool blankAt(const QByteArray& s, qsizetype i) { return s.at(i) == ' '; }
QString nextPart(const QString& name) { return name + u'_'; }
QByteArray nextPart(const QByteArray& name) { return name + '_'; }

// The low byte of each character, as ReadSettingA cuts its name and section.
QByteArray lowBytes(const QString& s) {
    QByteArray out(s.size(), '\0');
    // Unlike ToAnsi this looks up no code page: U+0142 becomes 0x42, the letter B. Names beyond
    // U+00FF can therefore address a different value than ReadSetting would.
    for (qsizetype i = 0; i < s.size(); ++i) out[i] = char(s.at(i).unicode() & 0xFF);
    return out;
}

// Flushes a forced write on every way out of the writer, also while an exception travels.
class TForcedFlush {
public:
    explicit TForcedFlush(bool force) : FForce(force) {}
    // The writer is loaded here and not in the constructor, so the flush goes to the object in use
    // when the write ends. Nothing may leave the destructor: an exception escaping it would
    // terminate the program.
    ~TForcedFlush() {
        if (!FForce) return;
        const TZQIniPtr writer = ZQUseIniWrite.load();
        if (!writer) return;
        try {
            std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
            writer->UpdateFile();
        } catch (...) {
            // A forced write is already in memory; a failed flush must not undo the caller's work.
        }
    }
    TForcedFlush(const TForcedFlush&) = delete;
    TForcedFlush& operator=(const TForcedFlush&) = delete;

private:
    bool FForce;
};

// These overloads let the template call the deletion that matches its text type; they are declared
// ahead of it because deleteSetting is defined further down.
void deleteValue(const QString& name, const QString& section) { DeleteSetting(name, section); }
void deleteValue(const QByteArray& name, const QString& section) { DeleteSettingA(name, section); }

void showIniWriteError(const TZQIniPtr& writer, const QString& message, const QString& section, const QString& value) {
    const bool memory = dynamic_cast<TZQMemIniFile*>(writer.get()) != nullptr;
    const QStringList lines = {
        QStringLiteral("Error writing to INI file."),
        QString(),
        QStringLiteral("Exception message: ") + message,
        QStringLiteral("Last Win Error: ") + LastErrorText(true),
        QString(),
        QStringLiteral("Tried to write to section \"") + section + u'"',
        QStringLiteral("INI file name is ") + writer->FileName(),
        QStringLiteral("INI object type code is ") + (memory ? u'M' : u'I'),
        QString(),
        QStringLiteral("Option string was \"") + value + u'"',
    };
    ESCWarning(lines.join(QStringLiteral("\r\n")), false);
}

template <class S>
void writeSetting(const S& Name0, const S& Value0, const QString& Section, bool DeleteContinuations,
                  bool RaiseOnFailure, int MaxTries, bool Force, const QString& CheckpointPrefix) {
    const S Name = flattened(Name0);
    const S Value = flattened(Value0);
    if (Name.isEmpty()) return;
    // Placed before the split, so a forced long value is flushed once, after its last part; the
    // recursive calls pass Force as false and do not flush themselves.
    TForcedFlush flush(Force);

    TZQIniPtr writer = ZQUseIniWrite.load();
    const int limit = writer ? writer->MaxStringLength() : kDefaultMaxLength;
    if (Value.size() > limit) {
        // Cut where neither side of the cut is a blank, so that no part loses a blank to trimming;
        // a run of blanks reaching down to 2000 characters is cut there regardless.
        qsizetype i = limit;
        while (i > kMinPartLength && (blankAt(Value, i - 1) || blankAt(Value, i))) --i;
        // The head keeps the continuations because the next call overwrites Name_ anyway; only the
        // tail, which ends the chain, clears what lies behind it. With a limit of 10000, 25000
        // characters without blanks become 10000 in Name, 10000 in Name_ and 5000 in Name__, after
        // which Name___ is deleted.
        writeSetting(Name, Value.left(i), Section, false, RaiseOnFailure, MaxTries, false, CheckpointPrefix);
        writeSetting(nextPart(Name), Value.mid(i), Section, true, RaiseOnFailure, MaxTries, false, CheckpointPrefix);
        return;
    }

    const QByteArray regKey = regKeyEnsured();
    if (writer && Section != SettingsRegistryMark) {
        if (!Force && !ConfigWritable.load()) return;
        const QByteArray section = ToAnsi(Section);
        int tries = 0;
        for (;;) {
            try {
                if (!Section.isEmpty()) {
                    // Held for the write alone and released before the pause below, so other
                    // threads can use the INI object between two tries.
                    std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
                    writer->WriteString(section, ansiOf(Name), ansiOf(Value));
                }
                break;
            } catch (const Exception& e) {
                ++tries;
                Checkpoint(CheckpointPrefix + e.Message());
                const int code = GetLastOSError();
                // Access denied will not pass by waiting, so it ends the loop at once. MaxTries
                // can only lower the built-in 50 tries; 0 or less leaves them in force.
                const bool giveUp = code == oserr::AccessDenied || tries >= kIniWriteTries ||
                                    (MaxTries > 0 && tries >= MaxTries);
                if (giveUp) {
                    // Rethrowing takes precedence over the message box, so a caller that asked for
                    // the exception is the one to tell the user. Either way out skips the deletion
                    // of continuations at the end.
                    if (RaiseOnFailure) throw;
                    if (ShowIniWriteErrors.load()) showIniWriteError(writer, e.Message(), Section, shown(Value));
                    return;
                }
            }
            SettingsSleep(kIniWritePause);
        }
    } else {
        // Reached without an INI object or with the registry mark as section. Unless the store is
        // in registry mode, only a forced write goes on from here.
        if (!isRegistryMode() && !Force) return;
        TAnsiRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(SettingsRootKey.load());
        if (reg.OpenKey(regKey, true)) {
            try {
                reg.WriteString(ansiOf(Name), ansiOf(Value));
            } catch (...) {
                ESCWarning(QStringLiteral("Reg writing problem"), false);
            }
            reg.CloseKey();
        } else if (reg.LastError() == oserr::RegistryCorrupt || reg.LastError() == oserr::BadDb) {
            // A registry file that cannot be parsed loses every write from now on: the user must
            // hear of it. A key the user may not write stays silent.
            ESCWarning(QStringLiteral("Reg writing problem"), false);
        }
    }

    // Loaded again because the retries above can take seconds, in which another thread may have
    // replaced the object.
    writer = ZQUseIniWrite.load();
    // Without this, a 3000-character value written over a 25000-character one would be read back
    // with the old Name_ and Name__ attached, since 3000 is long enough for the reader to look for
    // a continuation.
    if (DeleteContinuations && (!writer || writer->MaxStringLength() < kUnsplitLength))
        deleteValue(nextPart(Name), Section);
}

template <class S>
S readSetting(const S& Name, const QByteArray& Section, bool IsRegistrySection, bool JoinParts) {
    const QByteArray regKey = regKeyEnsured();
    S Result;
    if (!ZQUseIniRead) ZQUseIniRead = ZQUseIniWrite.load();
    const TZQIniPtr reader = ZQUseIniRead;

    if (reader && !IsRegistrySection) {
        QByteArray joined;
        {
            // Covers the whole chain, so that no part changes between two reads.
            std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
            QByteArray chunk = reader->ReadString(Section, ansiOf(Name), QByteArray());
            joined = chunk;
            if (reader->MaxStringLength() < kUnsplitLength) {
                QByteArray n = ansiOf(Name) + '_';
                // A part of 2000 bytes or more may have a successor, a shorter one ends the chain
                // without a lookup. For parts of 10000, 10000 and 5000 the loop reads Name_ and
                // Name__, then stops because Name___ does not exist.
                while (JoinParts && chunk.size() >= kMinPartLength && reader->ValueExists(Section, n)) {
                    chunk = reader->ReadString(Section, n, QByteArray());
                    joined += chunk;
                    n += '_';
                }
            }
        }
        // Decoding waits until the parts are joined, because an 8-bit value may have been cut in
        // the middle of a double-byte character.
        fromAnsi(joined, Result);
        return Result;
    }

    TAnsiRegistry reg;
    reg.SetRootKey(SettingsRootKey.load());
    // A key that cannot be opened gives the same empty result as a missing value; the caller
    // cannot tell them apart.
    if (!reg.OpenKeyReadOnly(regKey)) return Result;
    QByteArray joined;
    if (AnsiRegReadStringRetry(reg, ansiOf(Name), joined)) {
        QByteArray chunk = joined;
        QByteArray n = ansiOf(Name) + '_';
        while (JoinParts && chunk.size() >= kMinPartLength && reg.ValueExists(n)) {
            chunk = reg.ReadString(n);
            joined += chunk;
            n += '_';
        }
        fromAnsi(joined, Result);
    }
    reg.CloseKey();
    return Result;
}

template <class S>
void deleteSetting(const S& Name, const QString& Section) {
    const QByteArray regKey = regKeyEnsured();
    const TZQIniPtr writer = ZQUseIniWrite.load();
    if (writer && Section != SettingsRegistryMark) {
        if (!ConfigWritable.load()) return;
        const QByteArray section = ToAnsi(Section);
        QByteArray n = ansiOf(Name);
        std::lock_guard<std::recursive_mutex> lock(SettingsIniMutex());
        for (;;) {
            // The first name is deleted without a check, the following ones only while they exist.
            // The chain ends at the first gap, so with Name_ missing a leftover Name__ stays.
            writer->DeleteKey(section, n);
            if (writer->MaxStringLength() >= kUnsplitLength) break;
            n += '_';
            if (!writer->ValueExists(section, n)) break;
        }
        return;
    }

    TAnsiRegistry reg;
    reg.SetRootKey(SettingsRootKey.load());
    // Opening with creation allowed means that a deletion can leave behind a new, empty key.
    if (!reg.OpenKey(regKey, true)) return;
    QByteArray n = ansiOf(Name);
    do {
        reg.DeleteValue(n);
        n += '_';
    } while (reg.ValueExists(n));
    reg.CloseKey();
}

}  // namespace

QString SettingsIniPath() {
    std::lock_guard<std::mutex> lock(gStringsLock);
    return gSettingsIniPath;
}

void SetSettingsIniPath(const QString& Value) {
    std::lock_guard<std::mutex> lock(gStringsLock);
    gSettingsIniPath = Value;
}

QString SettingsRegKey() {
    std::lock_guard<std::mutex> lock(gStringsLock);
    return gSettingsRegKey;
}

void SetSettingsRegKey(const QString& Value) {
    std::lock_guard<std::mutex> lock(gStringsLock);
    gSettingsRegKey = Value;
}

std::recursive_mutex& SettingsIniMutex() {
    // Recursive, so a caller may hold it across several settings calls although those lock it
    // again. Being a local static, it is constructed on first use, whichever file's initialization
    // comes first.
    static std::recursive_mutex m;
    return m;
}

// Null restores the real sleep. The replacement affects the pauses of all threads.
void SetSettingsSleep(TSettingsSleep Sleep) { gSleep.store(Sleep ? Sleep : realSleep); }

void SettingsSleep(int Milliseconds) { gSleep.load()(Milliseconds); }

void FinalizeSettingsStore() {
    ZQUseIniWrite.store(nullptr);
    // Resets the reader of the calling thread only; other threads keep theirs until they end or
    // replace it. With the path cleared the store is no longer in registry mode, so later unforced
    // writes do nothing.
    ZQUseIniRead.reset();
    std::lock_guard<std::mutex> lock(gStringsLock);
    gSettingsIniPath.clear();
    gSettingsRegKey.clear();
}

void WriteSetting(const QString& Name, const QString& Value, const QString& Section, bool DeleteContinuations,
                  bool RaiseOnFailure, int MaxTries, bool Force) {
    writeSetting(Name, Value, Section, DeleteContinuations, RaiseOnFailure, MaxTries, Force,
                 QStringLiteral("Ini Write Exception: "));
}

void WriteSettingA(const QByteArray& Name, const QByteArray& Value, const QString& Section,
                   bool DeleteContinuations, bool RaiseOnFailure, int MaxTries, bool Force) {
    writeSetting(Name, Value, Section, DeleteContinuations, RaiseOnFailure, MaxTries, Force,
                 QStringLiteral("INI Write Exception: "));
}

QString ReadSetting(const QString& Name, const QString& Section, bool JoinParts) {
    return readSetting(Name, ToAnsi(Section), Section == SettingsRegistryMark, JoinParts);
}

QByteArray ReadSettingAnsi(const QByteArray& Name, const QByteArray& Section, bool JoinParts) {
    return readSetting(Name, Section, Section == SettingsRegistryMark.toLatin1(), JoinParts);
}

QByteArray ReadSettingA(const QString& Name, const QString& Section, bool JoinParts) {
    return ReadSettingAnsi(lowBytes(Name), lowBytes(Section), JoinParts);
}

QByteArray ReadSettingAS(const QByteArray& Name, const QString& Section, bool JoinParts) {
    return ReadSettingAnsi(Name, lowBytes(Section), JoinParts);
}

void DeleteSetting(const QString& Name, const QString& Section) { deleteSetting(Name, Section); }

void DeleteSettingA(const QByteArray& Name, const QString& Section) { deleteSetting(Name, Section); }

bool AnsiRegReadStringRetry(TAnsiRegistry& Reg, const QByteArray& Name, QByteArray& Value) {
    for (int attempt = 0; attempt < kRegReadTries; ++attempt) {
        // Checked in each round, so a value that is missing or vanishes meanwhile ends the wait at
        // once instead of costing 20 pauses of 250 ms.
        if (!Reg.ValueExists(Name)) return false;
        try {
            Value = Reg.ReadString(Name);
            // An empty text is read again without a pause and finally reported as false, so false
            // does not prove that the value is missing.
            if (!Value.isEmpty()) return true;
        } catch (const Exception&) {
            SettingsSleep(kRegReadPause);
        }
    }
    return false;
}

bool RegReadStringRetry(TAnsiRegistry& Reg, const QString& Name, QString& Value) {
    // Starts from the caller's text so that a missing value leaves it in place, though after a
    // round trip through the ANSI code page, which loses characters that page lacks.
    QByteArray read = ToAnsi(Value);
    const bool result = AnsiRegReadStringRetry(Reg, ToAnsi(Name), read);
    Value = FromAnsi(read);
    return result;
}

bool RegKeyExists(HKEY Root, const QString& Key) {
    TAnsiRegistry reg;
    reg.SetRootKey(Root);
    // Existence is judged by opening for reading, so a key this user may not read counts as
    // absent.
    if (!reg.OpenKeyReadOnly(ToAnsi(Key))) return false;
    reg.CloseKey();
    return true;
}

// Returns the new object, or Previous when opening fails for good, so the caller can go on with
// what it had. Previous is reset only after a success and only with FreePrevious. Each round makes
// up to 51 attempts 100 ms apart; with Ask, the user then decides whether another round follows.
TZQIniPtr OpenIniFileWithRetry(const QString& FileName, TZQIniPtr& Previous, bool Ask, bool FreePrevious,
                               TZQIniClass IniClass) {
    for (;;) {
        TZQIniPtr result;
        // A bare file name lies in the current folder, which exists.
        const QString folder = ExtractFilePathEx(FileName);
        if (folder.isEmpty() || MakeSurePathExists(folder)) {
            for (int attempt = 0; attempt < kIniOpenTries && !result; ++attempt) {
                try {
                    // Cleared first, so that a code left by an earlier call is not taken for a
                    // lasting error of this attempt.
                    SetLastOSError(0);
                    result = IniClass(FileName);
                } catch (const Exception&) {
                    // A file this user may not read stays so: only a file another process holds
                    // is worth waiting for.
                    if (IsLastingFileError(GetLastOSError())) break;
                    SettingsSleep(kIniOpenPause);
                }
            }
        }
        if (result) {
            if (FreePrevious) Previous.reset();
            return result;
        }
        if (!Ask) break;
        const QString question = txtCouldNotOpenINIFile() + QStringLiteral("\r\n") + FileName + u'.' +
                                 QStringLiteral("\r\n") + LastErrorText(false) + QStringLiteral("\r\n\r\n") +
                                 qRetry() + u'?';
        // No as the default: a thread nobody can answer for must not try for ever.
        if (!AskQuestion(question, false, false, 0)) break;
    }
    return Previous;
}

// Puts blanks at either end of S inside the text, where trimming cannot reach them: " a " is
// stored as "X a X", and UnwrapX gives " a " back.
QByteArray WrapInX(const QByteArray& S) { return 'X' + S + 'X'; }

QByteArray UnwrapX(const QByteArray& S) {
    if (S.size() >= 3 && S.front() == 'X' && S.back() == 'X') return S.mid(1, S.size() - 2);
    return S;
}
