// Lists of UTF-16 strings, each item with an optional object: the selection's chosen folders, its
// literal include and exclude items and its compiled mask lists live in these.
//
// A sorted list keeps its items ordered ignoring case, items equal but for case ordered by their
// code units; so one binary search answers lookups both ignoring case and exactly. CaseSensitive
// decides what IndexOf and the duplicate test of a sorted list count as equal.
//
// Failure contract: reading at an index outside 0 .. Count-1 gives an empty string or no object;
// writing there, or a refused duplicate (dupError), raises EListError.
#pragma once

#include "foundation/basics.h"
#include "foundation/exceptions.h"

#include <QString>
#include <vector>

enum TWideDuplicates { wdupIgnore, wdupAccept, wdupError };

class TWideStringList {
public:
    TWideStringList() = default;
    // Frees the objects when the list owns them.
    ~TWideStringList();
    TWideStringList(const TWideStringList&) = delete;
    TWideStringList& operator=(const TWideStringList&) = delete;

    int Count() const { return int(FItems.size()); }
    QString Strings(int Index) const;
    QString operator[](int Index) const { return Strings(Index); }
    TObject* Objects(int Index) const;
    // An owning list frees the object it replaces.
    void SetObjects(int Index, TObject* AObject);
    // Only for an unsorted list; a sorted one raises EListError.
    void SetStrings(int Index, const QString& S);

    // On a sorted list an existing equal item returns its index (wdupIgnore, the new object is
    // then freed by an owning list) or raises (wdupError).
    int Add(const QString& S) { return AddObject(S, nullptr); }
    int AddObject(const QString& S, TObject* AObject);
    void Clear();
    void Delete(int Index);
    int IndexOf(const QString& S) const { return IndexOf(S, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive); }
    int IndexOf(const QString& S, Qt::CaseSensitivity Cs) const;
    // The list holds S, compared as Cs says.
    bool Contains(const QString& S, Qt::CaseSensitivity Cs) const { return IndexOf(S, Cs) >= 0; }

    // Items separated by commas; an item holding a blank, a control character, a comma or a double
    // quote is quoted with inner quotes doubled. Setting clears the list and adds the fields:
    // outside quotes blanks and control characters separate items as commas do.
    QString CommaText() const;
    void SetCommaText(const QString& Value);
    // Every item followed by CR LF.
    QString Text() const;

    bool Sorted() const { return FSorted; }
    // Switching on sorts the list once.
    void SetSorted(bool Value);
    TWideDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TWideDuplicates Value) { FDuplicates = Value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

private:
    struct Item {
        QString S;
        TObject* Object = nullptr;
    };
    static int CompareOrder(const QString& a, const QString& b);
    // First index whose item does not sort before S ignoring case.
    int LowerBound(const QString& S) const;
    void CheckIndex(int Index) const;

    std::vector<Item> FItems;
    bool FSorted = false;
    TWideDuplicates FDuplicates = wdupIgnore;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
};
