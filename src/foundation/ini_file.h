// The INI file objects through which the settings store reads and writes the configuration file
// and the profile INI files. Sections, keys and values are 8-bit strings (ANSI code page).
//
//   TZQCustomINIFile  the abstract interface; typed readers and writers on ReadString/WriteString.
//   TZQMemIniFile     the whole file in memory (hashed lists), written back in one piece by
//                     UpdateFile through a temporary file "<random>.$$$" beside F with backups
//                     F.bak and F.bak2; read from the first of F, F.bak, F.bak2, F.bak3, F.bak4 that exists.
//   TZQIniFile        every call goes to the file at once (private-profile style).
//
// Text format: "[name]" section lines, key "=" value entry lines, ";" comment lines. A memory INI
// file keeps the key trimmed, the value's leading blanks and the line end trimmed, drops comments,
// blank lines and everything before the first section, and writes one empty line after each
// section; lookups find the last of duplicate keys and sections.
//
// TZQIniFile sees the file as it is on disk at every call, the way the private-profile functions
// do (the text of a file read before is used again while the file's inode, size and times are
// unchanged and it had not just been changed when it was read): the first section and the first
// key of a name count (names compare ignoring case), a value is trimmed and loses one pair of
// enclosing quotes, a missing value gives the default without its trailing blanks. A change rewrites the file with every other line kept byte for byte; a new key
// goes to the end of its section, a new section to the end of the file. Calls of one process
// are serialized; a change holds an flock on "F.lock" beside the file from its read to its write,
// so the changes of several processes are all kept.
//
// A save never puts the file at risk: the new text is written to the temporary file and flushed,
// the previous file is linked (or copied) to its backup name, and only then is the temporary file
// renamed over the file, so a crash or a failure at any point leaves the previous or the new file,
// whole. A new file is created with mode 0600 (values may hold scrambled passwords); an existing
// one keeps its owner, group and mode. A file that is a symbolic link stays the link: the file it
// points to is the one replaced.
//
// Failure contract: typed readers never raise for malformed text (they give the default);
// TZQMemIniFile::UpdateFile raises EFCreateError when no temporary file can be made, EWriteError
// when it cannot be written, EZQIniFileException when it cannot be renamed into place (Changed
// stays true); TZQIniFile write failures raise EZQIniFileException, its read failures give the
// default or an empty list. The OS error of a failure is the thread's last OS error.
#pragma once

#include "foundation/ansi_string_list.h"
#include "foundation/basics.h"
#include "foundation/date_time.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// Raised by the write failures of TZQIniFile and by a save whose file cannot be renamed into place.
class EZQIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A chained hash of 8-bit keys to line indexes. Add puts an item at the head of its bucket, so of
// several items with one key the last added is found first.
class TZQStringHash {
public:
    explicit TZQStringHash(int Size = 256);
    virtual ~TZQStringHash();
    TZQStringHash(const TZQStringHash&) = delete;
    TZQStringHash& operator=(const TZQStringHash&) = delete;

    void Add(const QByteArray& Key, int Value);
    void Clear();
    // False when the key is absent.
    bool Modify(const QByteArray& Key, int Value);
    void Remove(const QByteArray& Key);
    // -1 when the key is absent.
    int ValueOf(const QByteArray& Key) const;

protected:
    // h := (h rotated left by 2 bits) xor byte, over every byte of the key.
    virtual uint32_t HashOf(const QByteArray& Key) const;

private:
    struct TZQHashItem {
        TZQHashItem* Next;
        QByteArray Key;
        int Value;
    };
    TZQHashItem** Find(const QByteArray& Key) const;

    mutable std::vector<TZQHashItem*> Buckets;
};

// A string list whose IndexOf and IndexOfName are hash lookups. The hashes are built on the first
// lookup after a change; a list that ignores case hashes the keys upper-cased with the ANSI code
// page's mapping. A TObject as well, so that a list can ride on another list's items.
class TZQHashedStringList : public TAnsiStringList, public TObject {
public:
    TZQHashedStringList() = default;
    ~TZQHashedStringList() override;

    // The last line equal to S (bytes, or bytes upper-cased when the list ignores case); -1 when none.
    int IndexOf(const QByteArray& S) const override;
    // The last line whose part before the first name-value separator equals Name; lines without a
    // separator never match.
    int IndexOfName(const QByteArray& Name) const override;
    void AddStrings(const TAnsiStrings& Strings) override;
    // Also makes both hashes rebuild; set it through this class, as the list's own setter does not
    // know the hashes.
    void SetCaseSensitive(bool Value);

protected:
    void SignalChanged() override;

private:
    void Invalidate();
    QByteArray HashKey(const QByteArray& S) const;
    void UpdateValueHash() const;
    void UpdateNameHash() const;

    mutable std::unique_ptr<TZQStringHash> FValueHash;
    mutable std::unique_ptr<TZQStringHash> FNameHash;
    mutable bool FValueHashValid = false;
    mutable bool FNameHashValid = false;
};

class TZQCustomINIFile {
public:
    // Every "?" of the name becomes "x".
    explicit TZQCustomINIFile(const QString& FileName);
    virtual ~TZQCustomINIFile();
    TZQCustomINIFile(const TZQCustomINIFile&) = delete;
    TZQCustomINIFile& operator=(const TZQCustomINIFile&) = delete;

    const QString& FileName() const { return FFileName; }

    virtual QByteArray ReadString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Default) = 0;
    virtual void WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) = 0;
    // Decimal, or hexadecimal after "$" or a leading "0x"/"0X"; anything else gives Default.
    virtual int32_t ReadInteger(const QByteArray& Section, const QByteArray& Ident, int32_t Default);
    virtual void WriteInteger(const QByteArray& Section, const QByteArray& Ident, int32_t Value);
    // True when the value reads as a non-zero integer; written as "1" or "0".
    virtual bool ReadBool(const QByteArray& Section, const QByteArray& Ident, bool Default);
    virtual void WriteBool(const QByteArray& Section, const QByteArray& Ident, bool Value);
    // Decodes the hexadecimal value into the stream at its position; the number of bytes read.
    virtual int32_t ReadBinaryStream(const QByteArray& Section, const QByteArray& Name, QIODevice& Value);
    // Dates, times and numbers in the program's format settings; an empty or malformed text gives
    // Default.
    virtual TDateTime ReadDate(const QByteArray& Section, const QByteArray& Name, TDateTime Default);
    virtual TDateTime ReadDateTime(const QByteArray& Section, const QByteArray& Name, TDateTime Default);
    virtual double ReadFloat(const QByteArray& Section, const QByteArray& Name, double Default);
    virtual TDateTime ReadTime(const QByteArray& Section, const QByteArray& Name, TDateTime Default);
    // The bytes from the stream's position to its end, two upper-case hex digits each.
    virtual void WriteBinaryStream(const QByteArray& Section, const QByteArray& Name, QIODevice& Value);
    virtual void WriteDate(const QByteArray& Section, const QByteArray& Name, TDateTime Value);
    virtual void WriteDateTime(const QByteArray& Section, const QByteArray& Name, TDateTime Value);
    virtual void WriteFloat(const QByteArray& Section, const QByteArray& Name, double Value);
    virtual void WriteTime(const QByteArray& Section, const QByteArray& Name, TDateTime Value);
    // The key names of the section.
    virtual void ReadSection(const QByteArray& Section, TAnsiStrings& Strings) = 0;
    virtual void ReadSection(const QByteArray& Section, QStringList& Strings) = 0;
    virtual void ReadSections(TAnsiStrings& Strings) = 0;
    // The section names that begin with Section (letters a-z and A-Z compare alike).
    virtual void ReadSections(const QByteArray& Section, TAnsiStrings& Strings);
    // The entry lines of the section, key "=" value.
    virtual void ReadSectionValues(const QByteArray& Section, TAnsiStrings& Strings) = 0;
    virtual void EraseSection(const QByteArray& Section) = 0;
    virtual void DeleteKey(const QByteArray& Section, const QByteArray& Ident) = 0;
    virtual void UpdateFile() = 0;
    virtual bool ValueExists(const QByteArray& Section, const QByteArray& Ident);
    virtual int32_t MaxStringLength();

    bool SectionExists(const QByteArray& Section);

protected:
    QString FFileName;
};

class TZQMemIniFile : public TZQCustomINIFile {
public:
    // Loads the file (LoadValues); a load failure propagates.
    explicit TZQMemIniFile(const QString& FileName);
    // Does not write pending changes: the owner calls UpdateFile first.
    ~TZQMemIniFile() override;

    using TZQCustomINIFile::ReadSections;

    QByteArray ReadString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Default) override;
    // Changes the memory (and Changed) only when the line is new or differs.
    void WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) override;
    void ReadSection(const QByteArray& Section, TAnsiStrings& Strings) override;
    void ReadSection(const QByteArray& Section, QStringList& Strings) override;
    void ReadSections(TAnsiStrings& Strings) override;
    void ReadSectionValues(const QByteArray& Section, TAnsiStrings& Strings) override;
    void EraseSection(const QByteArray& Section) override;
    void DeleteKey(const QByteArray& Section, const QByteArray& Ident) override;
    // Writes the file when Changed (see the top of this file); raises on failure.
    void UpdateFile() override;

    // Unsaved changes are written instead (UpdateFile); otherwise the file (or its first backup
    // that exists) is read; a read failure raises the list's stream errors.
    void LoadValues();
    // Re-targets the object; with Reload, LoadValues.
    void Rename(const QString& FileName, bool Reload);
    void Clear();
    // Appends the whole file as lines to List.
    void GetStrings(TAnsiStrings& List);
    // Replaces the memory by the lines of List as the file parser reads them; sets Changed.
    void SetStrings(const TAnsiStrings& List);

    bool CaseSensitive() const;
    void SetCaseSensitive(bool Value);

    // True while the memory holds changes the file does not have.
    bool Changed = false;

private:
    TZQHashedStringList* AddSection(const QByteArray& Section);
    TZQHashedStringList* SectionAt(int Index) const;
    TZQHashedStringList FSections;
};

class TZQIniFile : public TZQCustomINIFile {
public:
    explicit TZQIniFile(const QString& FileName);
    // Calls UpdateFile and swallows its failure.
    ~TZQIniFile() override;

    using TZQCustomINIFile::ReadSections;

    // Cut to 10000 characters.
    QByteArray ReadString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Default) override;
    void WriteString(const QByteArray& Section, const QByteArray& Ident, const QByteArray& Value) override;
    void ReadSection(const QByteArray& Section, TAnsiStrings& Strings) override;
    void ReadSection(const QByteArray& Section, QStringList& Strings) override;
    void ReadSections(TAnsiStrings& Strings) override;
    void ReadSectionValues(const QByteArray& Section, TAnsiStrings& Strings) override;
    void EraseSection(const QByteArray& Section) override;
    // A failure is ignored.
    void DeleteKey(const QByteArray& Section, const QByteArray& Ident) override;
    // Every write reaches the file at once, so there is nothing to flush.
    void UpdateFile() override;
};
