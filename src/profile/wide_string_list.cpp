#include "profile/wide_string_list.h"

#include <algorithm>

TWideStringList::~TWideStringList() { Clear(); }

void TWideStringList::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

QString TWideStringList::Strings(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[size_t(Index)].S : QString();
}

TObject* TWideStringList::Objects(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[size_t(Index)].Object : nullptr;
}

void TWideStringList::SetObjects(int Index, TObject* AObject) {
    CheckIndex(Index);
    TObject*& slot = FItems[size_t(Index)].Object;
    if (FOwnsObjects && slot != AObject) delete slot;
    slot = AObject;
}

void TWideStringList::SetStrings(int Index, const QString& S) {
    if (FSorted) throw EListError(QStringLiteral("Operation not allowed on sorted list"));
    CheckIndex(Index);
    FItems[size_t(Index)].S = S;
}

int TWideStringList::CompareOrder(const QString& a, const QString& b) {
    const int ci = a.compare(b, Qt::CaseInsensitive);
    return ci != 0 ? ci : a.compare(b, Qt::CaseSensitive);
}

int TWideStringList::LowerBound(const QString& S) const {
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), S, [](const Item& item, const QString& s) {
        return item.S.compare(s, Qt::CaseInsensitive) < 0;
    });
    return int(it - FItems.begin());
}

int TWideStringList::IndexOf(const QString& S, Qt::CaseSensitivity Cs) const {
    if (!FSorted) {
        for (int i = 0; i < Count(); ++i)
            if (FItems[size_t(i)].S.compare(S, Cs) == 0) return i;
        return -1;
    }
    // Items equal ignoring case stand together; an exact lookup looks among them.
    for (int i = LowerBound(S); i < Count() && FItems[size_t(i)].S.compare(S, Qt::CaseInsensitive) == 0; ++i)
        if (Cs == Qt::CaseInsensitive || FItems[size_t(i)].S == S) return i;
    return -1;
}

int TWideStringList::AddObject(const QString& S, TObject* AObject) {
    if (!FSorted) {
        FItems.push_back({S, AObject});
        return Count() - 1;
    }
    if (FDuplicates != wdupAccept) {
        const int found = IndexOf(S);
        if (found >= 0) {
            if (FDuplicates == wdupError) {
                if (FOwnsObjects) delete AObject;
                throw EListError(QStringLiteral("String list does not allow duplicates"));
            }
            if (FOwnsObjects && AObject != FItems[size_t(found)].Object) delete AObject;
            return found;
        }
    }
    const auto it = std::upper_bound(FItems.begin(), FItems.end(), S, [](const QString& s, const Item& item) {
        return CompareOrder(s, item.S) < 0;
    });
    const auto at = FItems.insert(it, Item{S, AObject});
    return int(at - FItems.begin());
}

void TWideStringList::Clear() {
    if (FOwnsObjects)
        for (Item& item : FItems) delete item.Object;
    FItems.clear();
}

void TWideStringList::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    if (FOwnsObjects) delete FItems[size_t(Index)].Object;
    FItems.erase(FItems.begin() + Index);
}

void TWideStringList::SetSorted(bool Value) {
    if (Value && !FSorted)
        std::stable_sort(FItems.begin(), FItems.end(),
                         [](const Item& a, const Item& b) { return CompareOrder(a.S, b.S) < 0; });
    FSorted = Value;
}

QString TWideStringList::CommaText() const {
    if (Count() == 1 && FItems[0].S.isEmpty()) return QStringLiteral("\"\"");
    QString result;
    for (int i = 0; i < Count(); ++i) {
        QString s = FItems[size_t(i)].S;
        const bool quote = std::any_of(s.cbegin(), s.cend(), [](QChar c) {
            return c == u'"' || c == u',' || (c.unicode() >= 1 && c.unicode() <= 32);
        });
        if (quote) s = u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
        if (i > 0) result += u',';
        result += s;
    }
    return result;
}

void TWideStringList::SetCommaText(const QString& Value) {
    Clear();
    // The text ends at its first NUL, as a zero-terminated text would.
    const qsizetype zero = Value.indexOf(QChar(0));
    const QString text = zero < 0 ? Value : Value.left(zero);
    const auto at = [&text](qsizetype i) -> char16_t { return i < text.size() ? text[i].unicode() : 0; };
    const auto isBlank = [](char16_t c) { return c >= 1 && c <= 32; };
    qsizetype p = 0;
    while (isBlank(at(p))) ++p;
    while (at(p) != 0) {
        if (at(p) == u'"') {
            // A quoted field runs to the next single quote character; without one, the field
            // loses its last character, as the reader of the stored form always did.
            const qsizetype start = p + 1;
            qsizetype q = text.indexOf(u'"', start);
            while (q >= 0 && at(q + 1) == u'"') q = text.indexOf(u'"', q + 2);
            qsizetype closing;
            if (q < 0) {
                p = text.size();
                closing = text.size() - 1;
            } else {
                p = q + 1;
                closing = q;
            }
            QString field = closing > start ? text.mid(start, closing - start) : QString();
            Add(field.replace(QStringLiteral("\"\""), QStringLiteral("\"")));
        } else {
            const qsizetype start = p;
            while (at(p) != 0 && at(p) != u',' && at(p) > 32) ++p;
            Add(text.mid(start, p - start));
        }
        while (isBlank(at(p))) ++p;
        if (at(p) == u',') {
            if (at(p + 1) == 0) Add(QString());
            do ++p;
            while (isBlank(at(p)));
        }
    }
}

QString TWideStringList::Text() const {
    QString result;
    for (const Item& item : FItems) result += item.S + QStringLiteral("\r\n");
    return result;
}
