// Lists of 8-bit strings (one byte per character, never converted), each item with an optional
// object reference. INI files, registry values, protocol replies, remote listings and request
// bodies live in these lists.
//
// Order and equality of items follow the locale collation of the user's default locale (ICU,
// through QCollator) of the items read as Windows-1252; `TAnsiStrings` always ignores case,
// `TAnsiStringList` follows `CaseSensitive`. Only `Equals` compares bytes.
//
// Reading the string or object at an index outside 0 .. Count-1 gives the empty string or no object
// and deleting there does nothing; writing, inserting, exchanging and moving raise EStringListError
// for a bad index. Loading and saving raise the stream errors of ansi_string_stream.h.
#pragma once

#include "foundation/ansi_string_stream.h"
#include "foundation/basics.h"
#include "foundation/exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class TAnsiStrings;
class TAnsiStringList;

// A bad index, a change a sorted list refuses, or a refused duplicate.
class EStringListError : public EListError {
public:
    using EListError::EListError;
};

// What a list item carries besides its string: a reference the list never frees.
using TListObject = TObject;

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Which of the separator settings hold a value (a bit set); a missing one reads as its default.
enum TAnsiStringsDefined : uint8_t {
    sdDelimiter = 1,
    sdQuoteChar = 2,
    sdNameValueSeparator = 4,
    sdLineBreak = 8,
    sdStrictDelimiter = 16,
};

// An optional companion of a list; nothing in the program attaches one. The list does not own it:
// it calls ReleaseStrings when the adapter is replaced or the list goes away.
class IStringsAdapter {
public:
    virtual ~IStringsAdapter() = default;
    virtual void ReferenceStrings(TAnsiStrings* S) = 0;
    virtual void ReleaseStrings() = 0;
};

// Forward enumeration: MoveNext before the first Current.
class TAnsiStringsEnumerator {
public:
    explicit TAnsiStringsEnumerator(const TAnsiStrings* AStrings) : FStrings(AStrings) {}
    bool MoveNext();
    QByteArray Current() const;

private:
    int FIndex = -1;
    const TAnsiStrings* FStrings;
};

class TAnsiStrings {
public:
    TAnsiStrings() = default;
    TAnsiStrings(const TAnsiStrings&) = delete;
    TAnsiStrings& operator=(const TAnsiStrings&) = delete;
    virtual ~TAnsiStrings();

    int Count() const { return FetchCount(); }
    int Capacity() const { return FetchCapacity(); }
    void SetCapacity(int NewCapacity) { StoreCapacity(NewCapacity); }
    QByteArray Strings(int Index) const { return FetchString(Index); }
    QByteArray operator[](int Index) const { return FetchString(Index); }
    void SetStrings(int Index, const QByteArray& S) { StoreString(Index, S); }
    TListObject* Objects(int Index) const { return FetchObject(Index); }
    void SetObjects(int Index, TListObject* AObject) { StoreObject(Index, AObject); }

    // The part of an item before its first NameValueSeparator; empty when it has none.
    QByteArray ExtractNamePart(const QByteArray& S) const;
    QByteArray NameAt(int Index) const { return ExtractNamePart(FetchString(Index)); }

    // Every item followed by LineBreak. Setting splits the text into items (see ParseText).
    QByteArray Text() const { return BuildText(); }
    void SetText(const QByteArray& Value) { ParseText(Value); }
    // Sets the text from a zero-terminated buffer (nullptr counts as empty).
    virtual void SetText(const char* Text);
    // A copy of Text; its data is zero-terminated.
    virtual QByteArray GetText() const;

    // Items joined with Delimiter; an item holding QuoteChar, Delimiter or (unless StrictDelimiter)
    // a byte 1 .. 32 is quoted. Setting clears the list and adds the fields of the text.
    QByteArray DelimitedText() const;
    void SetDelimitedText(const QByteArray& Value);
    // DelimitedText with "," and '"'; reading leaves the list's own settings as they were,
    // setting keeps "," and '"'.
    QByteArray CommaText() const;
    void SetCommaText(const QByteArray& Value);

    char Delimiter() const;
    void SetDelimiter(char Value);
    char QuoteChar() const;
    void SetQuoteChar(char Value);
    char NameValueSeparator() const;
    void SetNameValueSeparator(char Value);
    QByteArray LineBreak() const;
    void SetLineBreak(const QByteArray& Value);
    bool StrictDelimiter() const;
    void SetStrictDelimiter(bool Value);

    IStringsAdapter* StringsAdapter() const { return FAdapter; }
    void SetStringsAdapter(IStringsAdapter* Value);

    virtual int Add(const QByteArray& S);
    virtual int AddObject(const QByteArray& S, TListObject* AObject);
    void Append(const QByteArray& S) { Add(S); }
    virtual void AddStrings(const TAnsiStrings& Strings);
    // Copies the items, objects and separator settings of Source. Assigning a list to itself
    // changes nothing.
    virtual void Assign(const TAnsiStrings& Source);
    void BeginUpdate();
    void EndUpdate();
    virtual void Clear() = 0;
    virtual void Delete(int Index) = 0;
    // Same count and the same bytes at every index.
    bool Equals(const TAnsiStrings& Strings) const;
    virtual void Exchange(int Index1, int Index2);
    TAnsiStringsEnumerator GetEnumerator() const { return TAnsiStringsEnumerator(this); }
    virtual int IndexOf(const QByteArray& S) const;
    virtual int IndexOfName(const QByteArray& Name) const;
    virtual int IndexOfObject(const TListObject* AObject) const;
    virtual void Insert(int Index, const QByteArray& S) = 0;
    virtual void InsertObject(int Index, const QByteArray& S, TListObject* AObject);
    // Reads the file's bytes as they are (no byte-order mark, no conversion) and parses them as
    // Text. Raises EFOpenError or EReadError.
    virtual void LoadFromFile(const QString& FileName);
    // Parses everything from the stream's position to its end. Raises EReadError.
    virtual void LoadFromStream(QIODevice& Stream);
    // Both indexes must lie in 0 .. Count-1; a bad one raises before anything changes.
    virtual void Move(int CurIndex, int NewIndex);
    // Writes Text to a temporary file beside the target and renames it over the target, so a
    // failure leaves the old file whole. Raises EFCreateError or EWriteError.
    virtual void SaveToFile(const QString& FileName) const;
    // Writes the bytes of Text and nothing else. Raises EWriteError.
    virtual void SaveToStream(QIODevice& Stream) const;

    // The items as the class library's component streams hold them (Unicode, from and to UTF-8),
    // and whether they are stored at all next to an ancestor's list (or none).
    bool StringsStored(const TAnsiStrings* Ancestor) const;
    QStringList WriteStrings() const;
    void ReadStrings(const QStringList& Strings);

    // Range-for over the strings.
    class const_iterator {
    public:
        const_iterator(const TAnsiStrings* list, int index) : list_(list), index_(index) {}
        QByteArray operator*() const { return list_->FetchString(index_); }
        const_iterator& operator++() { ++index_; return *this; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const TAnsiStrings* list_;
        int index_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, Count()); }

protected:
    // Keeps an update bracket open for one scope, also when an exception leaves it.
    class TUpdateBracket {
    public:
        explicit TUpdateBracket(TAnsiStrings& list) : list_(list) { list_.BeginUpdate(); }
        ~TUpdateBracket() { list_.EndUpdate(); }
        TUpdateBracket(const TUpdateBracket&) = delete;
        TUpdateBracket& operator=(const TUpdateBracket&) = delete;

    private:
        TAnsiStrings& list_;
    };

    virtual QByteArray FetchString(int Index) const = 0;
    virtual int FetchCapacity() const;
    virtual int FetchCount() const = 0;
    virtual TListObject* FetchObject(int Index) const;
    virtual QByteArray BuildText() const;
    virtual void StoreString(int Index, const QByteArray& S);
    virtual void StoreObject(int Index, TListObject* AObject);
    virtual void StoreCapacity(int NewCapacity);
    // Clears the list and adds the lines of Value. With the line break CR LF, CR LF, a lone CR and
    // a lone LF each end a line and the text ends at its first zero byte; any other line break is
    // searched as it is. A final line break gives no empty last line.
    virtual void ParseText(const QByteArray& Value);
    virtual void UpdateStateChanged(bool Updating);
    // -1, 0 or 1 by the locale collation, ignoring case.
    virtual int CompareItems(const QByteArray& S1, const QByteArray& S2) const;
    // Adds the lines or fields a text was split into, in order, inside an open update bracket. A
    // list may add them in one pass where the outcome equals adding them one by one.
    virtual void AddParsedItems(const QList<QByteArray>& Items);

    int UpdateCount() const { return FUpdateCount; }
    [[noreturn]] static void RaiseIndexError(int Index);

private:
    mutable uint8_t FDefined = 0;
    mutable char FDelimiter = 0;
    mutable QByteArray FLineBreak;
    mutable char FQuoteChar = 0;
    mutable char FNameValueSeparator = 0;
    mutable bool FStrictDelimiter = false;
    int FUpdateCount = 0;
    IStringsAdapter* FAdapter = nullptr;
};

struct TAnsiStringItem {
    QByteArray FString;
    TListObject* FObject = nullptr;
};

using TAnsiStringsNotifyEvent = std::function<void(TAnsiStringList* Sender)>;
// Negative, zero or positive as the item at Index1 sorts before, with or after the one at Index2.
using TAnsiStringListSortCompare = std::function<int(TAnsiStringList* List, int Index1, int Index2)>;

// The list on one contiguous array. Sorted lists keep their order by binary search on every
// addition and refuse changes of position (Insert, SetStrings, Move). Each change outside an
// update bracket raises OnChanging before and OnChange after it; a bracket raises one of each.
class TAnsiStringList : public TAnsiStrings {
public:
    TAnsiStringList() = default;
    ~TAnsiStringList() override;

    int Add(const QByteArray& S) override;
    // On a sorted list: an existing equal string returns its index (dupIgnore) or raises
    // (dupError); with dupAccept the new item goes before all equal ones.
    int AddObject(const QByteArray& S, TListObject* AObject) override;
    // Into an empty unsorted list from another TAnsiStringList: a plain copy without events.
    void AddStrings(const TAnsiStrings& Strings) override;
    void Clear() override;
    void Delete(int Index) override;
    void Exchange(int Index1, int Index2) override;
    int IndexOf(const QByteArray& S) const override;
    void Insert(int Index, const QByteArray& S) override;
    void InsertObject(int Index, const QByteArray& S, TListObject* AObject) override;
    // A sorted list refuses a move before anything changes.
    void Move(int CurIndex, int NewIndex) override;

    // Binary search; assumes the list is sorted. Index receives the match (with dupAccept the first
    // of several) or the insertion point.
    virtual bool Find(const QByteArray& S, int& Index) const;
    // Nothing on a sorted list (it is sorted already) or one of fewer than two items.
    virtual void Sort();
    virtual void CustomSort(const TAnsiStringListSortCompare& Compare);

    bool Sorted() const { return FSorted; }
    // Switching on sorts the list once; switching off only clears the flag.
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    // A sorted list is sorted again by the new comparison.
    void SetCaseSensitive(bool Value);
    const TAnsiStringsNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TAnsiStringsNotifyEvent Value) { FOnChange = std::move(Value); }
    const TAnsiStringsNotifyEvent& OnChanging() const { return FOnChanging; }
    void SetOnChanging(TAnsiStringsNotifyEvent Value) { FOnChanging = std::move(Value); }

protected:
    QByteArray FetchString(int Index) const override;
    int FetchCapacity() const override { return FCapacity; }
    int FetchCount() const override { return int(FList.size()); }
    TListObject* FetchObject(int Index) const override;
    void StoreString(int Index, const QByteArray& S) override;
    void StoreObject(int Index, TListObject* AObject) override;
    // A capacity below Count raises EStringListError and leaves the list as it is.
    void StoreCapacity(int NewCapacity) override;
    void UpdateStateChanged(bool Updating) override;
    // Final: sorting and bulk additions rely on the collation order it gives.
    int CompareItems(const QByteArray& S1, const QByteArray& S2) const final;
    void AddParsedItems(const QList<QByteArray>& Items) override;

    virtual void SignalChanged();
    virtual void SignalChanging();
    virtual void InsertEntry(int Index, const QByteArray& S, TListObject* AObject);

private:
    void GrowCapacity();
    void SetCapacityExact(int NewCapacity);
    void AddSortedBatch(std::vector<TAnsiStringItem> Items);

    std::vector<TAnsiStringItem> FList;
    int FCapacity = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    TAnsiStringsNotifyEvent FOnChange;
    TAnsiStringsNotifyEvent FOnChanging;
};
