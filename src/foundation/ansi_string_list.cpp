#include "foundation/ansi_string_list.h"

#include "foundation/ansi_strings.h"
#include "platform/code_pages.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QFile>
#include <QFileDevice>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>

namespace {

const char kSortedListError[] = "Operation not allowed on sorted list";
const char kDuplicateError[] = "String list does not allow duplicates";

// Sorted bulk additions of at least this many items merge in one pass instead of shifting the
// array once per item.
constexpr qsizetype kBatchThreshold = 64;

// The user's default locale. A process under the C or POSIX locale has no collation of its own,
// and the Windows comparison always has one, so it gets the common (root) collation of English.
QLocale UserDefaultLocale() {
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

QCollator MakeCollator(Qt::CaseSensitivity cs) {
    QCollator c(UserDefaultLocale());
    c.setCaseSensitivity(cs);
    c.setNumericMode(false);
    c.setIgnorePunctuation(false);
    return c;
}

// QCollator is reentrant but not thread-safe; every thread gets its own pair.
QCollator& CollatorFor(bool caseSensitive) {
    thread_local QCollator sensitive = MakeCollator(Qt::CaseSensitive);
    thread_local QCollator insensitive = MakeCollator(Qt::CaseInsensitive);
    return caseSensitive ? sensitive : insensitive;
}

QCollatorSortKey SortKeyA(const QByteArray& s, bool caseSensitive) {
    return CollatorFor(caseSensitive).sortKey(FromAnsi(s));
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The locale comparison of two 8-bit strings read as Windows-1252: -1, 0 or 1. It must agree with
// the sort keys, which sorting and bulk additions compare instead: QCollator::compare orders an
// empty string before any other without asking ICU, while ICU (and the keys) treat a string of
// ignorable characters as equal to the empty one, so empty strings go through the keys.
int LocaleCompareA(const QByteArray& a, const QByteArray& b, bool caseSensitive) {
    if (a == b) return 0;
    if (a.isEmpty() || b.isEmpty())
        return Sign(SortKeyA(a, caseSensitive).compare(SortKeyA(b, caseSensitive)));
    return Sign(CollatorFor(caseSensitive).compare(FromAnsi(a), FromAnsi(b)));
}

// Whether the user's collation is the common one (English has no rules of its own), where every
// printable ASCII character weighs alone and differs from every other character beyond its case:
// two such texts are then equal, ignoring case, exactly when their ASCII upper cases are equal, and
// equal with case exactly when their bytes are. Other collations may join letters ("ch" in Czech)
// or order case first, so they are always asked.
bool CommonCollation() {
    static const bool common = [] {
        const QLocale locale = UserDefaultLocale();
        return locale.language() == QLocale::English && !locale.bcp47Name().contains(u"posix", Qt::CaseInsensitive);
    }();
    return common;
}

bool PrintableAscii(const QByteArray& s) {
    for (const char c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return false;
    return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The locale equality of two 8-bit strings, LocaleCompareA(...) == 0, without building a collator
// where the texts are printable ASCII under the common collation.
bool LocaleEqualA(const QByteArray& a, const QByteArray& b, bool caseSensitive) {
    if (a == b) return true;
    if (PrintableAscii(a) && PrintableAscii(b) && CommonCollation()) {
        if (caseSensitive || a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
        return true;
    }
    return LocaleCompareA(a, b, caseSensitive) == 0;
}

int CapacityStep(int capacity) {
    if (capacity > 64) return capacity / 4;
    if (capacity > 8) return 16;
    return 4;
}

// The quicksort of the list (not stable): middle pivot, the pivot index following its item
// through swaps. The two parts left after a partition are independent, so the smaller one is
// sorted first by recursion and the larger one by the loop, which keeps the depth logarithmic.
template <class Compare, class Swap>
void SortRange(int L, int R, Compare& compare, Swap& swap) {
    while (L < R) {
        int I = L;
        int J = R;
        int P = (L + R) >> 1;
        do {
            while (compare(I, P) < 0) ++I;
            while (compare(J, P) > 0) --J;
            if (I <= J) {
                if (I != J) swap(I, J);
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        if (J - L < R - I) {
            if (L < J) SortRange(L, J, compare, swap);
            L = I;
        } else {
            if (I < R) SortRange(I, R, compare, swap);
            R = J;
        }
    }
}

}  // namespace

// ---- TAnsiStringsEnumerator ----

bool TAnsiStringsEnumerator::MoveNext() {
    const bool result = FIndex < FStrings->Count() - 1;
    if (result) ++FIndex;
    return result;
}

QByteArray TAnsiStringsEnumerator::Current() const { return FStrings->Strings(FIndex); }

// ---- TAnsiStrings ----

TAnsiStrings::~TAnsiStrings() {
    if (FAdapter) FAdapter->ReleaseStrings();
}

void TAnsiStrings::RaiseIndexError(int Index) {
    throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

char TAnsiStrings::Delimiter() const {
    if (!(FDefined & sdDelimiter)) {
        FDefined |= sdDelimiter;
        FDelimiter = ',';
    }
    return FDelimiter;
}

void TAnsiStrings::SetDelimiter(char Value) {
    if (FDelimiter != Value || !(FDefined & sdDelimiter)) {
        FDefined |= sdDelimiter;
        FDelimiter = Value;
    }
}

char TAnsiStrings::QuoteChar() const {
    if (!(FDefined & sdQuoteChar)) {
        FDefined |= sdQuoteChar;
        FQuoteChar = '"';
    }
    return FQuoteChar;
}

void TAnsiStrings::SetQuoteChar(char Value) {
    if (FQuoteChar != Value || !(FDefined & sdQuoteChar)) {
        FDefined |= sdQuoteChar;
        FQuoteChar = Value;
    }
}

char TAnsiStrings::NameValueSeparator() const {
    if (!(FDefined & sdNameValueSeparator)) {
        FDefined |= sdNameValueSeparator;
        FNameValueSeparator = '=';
    }
    return FNameValueSeparator;
}

void TAnsiStrings::SetNameValueSeparator(char Value) {
    if (FNameValueSeparator != Value || !(FDefined & sdNameValueSeparator)) {
        FDefined |= sdNameValueSeparator;
        FNameValueSeparator = Value;
    }
}

QByteArray TAnsiStrings::LineBreak() const {
    if (!(FDefined & sdLineBreak)) {
        FDefined |= sdLineBreak;
        FLineBreak = QByteArrayLiteral("\r\n");
    }
    return FLineBreak;
}

void TAnsiStrings::SetLineBreak(const QByteArray& Value) {
    if (FLineBreak != Value || !(FDefined & sdLineBreak)) {
        FDefined |= sdLineBreak;
        FLineBreak = Value;
    }
}

bool TAnsiStrings::StrictDelimiter() const {
    if (!(FDefined & sdStrictDelimiter)) {
        FDefined |= sdStrictDelimiter;
        FStrictDelimiter = false;
    }
    return FStrictDelimiter;
}

void TAnsiStrings::SetStrictDelimiter(bool Value) {
    if (FStrictDelimiter != Value || !(FDefined & sdStrictDelimiter)) {
        FDefined |= sdStrictDelimiter;
        FStrictDelimiter = Value;
    }
}

void TAnsiStrings::SetStringsAdapter(IStringsAdapter* Value) {
    if (FAdapter) FAdapter->ReleaseStrings();
    FAdapter = Value;
    if (FAdapter) FAdapter->ReferenceStrings(this);
}

QByteArray TAnsiStrings::ExtractNamePart(const QByteArray& S) const {
    const qsizetype p = S.indexOf(NameValueSeparator());
    return p < 0 ? QByteArray() : S.left(p);
}

void TAnsiStrings::SetText(const char* Text) { ParseText(Text ? QByteArray(Text) : QByteArray()); }

QByteArray TAnsiStrings::GetText() const { return BuildText(); }

QByteArray TAnsiStrings::BuildText() const {
    const int n = Count();
    if (n == 0) return {};
    const QByteArray lineBreak = LineBreak();
    qsizetype total = 0;
    for (int i = 0; i < n; ++i) total += FetchString(i).size() + lineBreak.size();
    QByteArray result;
    result.reserve(total);
    for (int i = 0; i < n; ++i) {
        result += FetchString(i);
        result += lineBreak;
    }
    return result;
}

void TAnsiStrings::ParseText(const QByteArray& Value) {
    TUpdateBracket bracket(*this);
    Clear();
    if (Value.isEmpty()) return;
    QList<QByteArray> items;
    const QByteArray lineBreak = LineBreak();
    const qsizetype size = Value.size();
    const char* data = Value.constData();
    if (lineBreak == "\r\n") {
        qsizetype p = 0;
        while (p < size && data[p] != 0) {
            const qsizetype start = p;
            while (p < size && data[p] != 0 && data[p] != '\r' && data[p] != '\n') ++p;
            items.append(QByteArray(data + start, p - start));
            if (p < size && data[p] == '\r') ++p;
            if (p < size && data[p] == '\n') ++p;
        }
    } else if (lineBreak.isEmpty()) {
        // An empty line break matches everywhere and would split forever; the text is one line.
        items.append(Value);
    } else {
        qsizetype start = 0;
        for (;;) {
            const qsizetype found = Value.indexOf(lineBreak, start);
            if (found < 0) break;
            items.append(Value.mid(start, found - start));
            start = found + lineBreak.size();
        }
        if (start < size) items.append(Value.mid(start));
    }
    AddParsedItems(items);
}

void TAnsiStrings::AddParsedItems(const QList<QByteArray>& Items) {
    for (const QByteArray& item : Items) Add(item);
}

QByteArray TAnsiStrings::DelimitedText() const {
    const int n = Count();
    if (n == 1 && FetchString(0).isEmpty()) return QByteArray(2, QuoteChar());
    if (n == 0) return {};
    const char quote = QuoteChar();
    const char delimiter = Delimiter();
    const bool strict = StrictDelimiter();
    QByteArray result;
    for (int i = 0; i < n; ++i) {
        QByteArray s = FetchString(i);
        bool needsQuotes = false;
        for (const char c : s) {
            if (c == 0) break;
            if (c == quote || c == delimiter || (!strict && static_cast<unsigned char>(c) <= 32)) {
                needsQuotes = true;
                break;
            }
        }
        if (needsQuotes) s = QuotedStrA(s, quote);
        if (i > 0) result += delimiter;
        result += s;
    }
    return result;
}

void TAnsiStrings::SetDelimitedText(const QByteArray& Value) {
    TUpdateBracket bracket(*this);
    Clear();
    // The text ends at its first zero byte, also for a quoted field that runs up to it.
    const qsizetype zero = Value.indexOf('\0');
    const QByteArray text = zero < 0 ? Value : Value.left(zero);
    const unsigned char quote = static_cast<unsigned char>(QuoteChar());
    const unsigned char delimiter = static_cast<unsigned char>(Delimiter());
    const bool strict = StrictDelimiter();
    // Every position at or past the end reads as byte 0.
    const auto at = [&text](qsizetype i) -> unsigned char {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    const auto isBlank = [](unsigned char c) { return c >= 1 && c <= 32; };
    QList<QByteArray> items;
    qsizetype p = 0;
    if (!strict)
        while (isBlank(at(p))) ++p;
    while (at(p) != 0) {
        if (at(p) == quote) {
            items.append(ExtractQuotedStrA(text, p, char(quote)));
        } else {
            const qsizetype start = p;
            while (at(p) != 0 && at(p) != delimiter && (strict || at(p) > 32)) ++p;
            items.append(text.mid(start, p - start));
        }
        if (!strict)
            while (isBlank(at(p))) ++p;
        if (at(p) == delimiter) {
            if (at(p + 1) == 0) items.append(QByteArray());
            do ++p;
            while (!strict && isBlank(at(p)));
        }
    }
    AddParsedItems(items);
}

QByteArray TAnsiStrings::CommaText() const {
    struct Restore {
        const TAnsiStrings& list;
        uint8_t defined;
        char delimiter;
        char quote;
        ~Restore() {
            list.FDefined = defined;
            list.FDelimiter = delimiter;
            list.FQuoteChar = quote;
        }
    } restore{*this, FDefined, FDelimiter, FQuoteChar};
    FDelimiter = ',';
    FQuoteChar = '"';
    FDefined |= sdDelimiter | sdQuoteChar;
    return DelimitedText();
}

void TAnsiStrings::SetCommaText(const QByteArray& Value) {
    SetDelimiter(',');
    SetQuoteChar('"');
    SetDelimitedText(Value);
}

int TAnsiStrings::Add(const QByteArray& S) {
    const int result = Count();
    Insert(result, S);
    return result;
}

int TAnsiStrings::AddObject(const QByteArray& S, TListObject* AObject) {
    const int result = Add(S);
    StoreObject(result, AObject);
    return result;
}

void TAnsiStrings::AddStrings(const TAnsiStrings& Strings) {
    TUpdateBracket bracket(*this);
    const int n = Strings.Count();
    for (int i = 0; i < n; ++i) AddObject(Strings.FetchString(i), Strings.FetchObject(i));
}

void TAnsiStrings::Assign(const TAnsiStrings& Source) {
    // Clearing first would empty the source as well.
    if (&Source == this) return;
    TUpdateBracket bracket(*this);
    Clear();
    FDefined = Source.FDefined;
    FNameValueSeparator = Source.FNameValueSeparator;
    FQuoteChar = Source.FQuoteChar;
    FDelimiter = Source.FDelimiter;
    FLineBreak = Source.FLineBreak;
    FStrictDelimiter = Source.FStrictDelimiter;
    AddStrings(Source);
}

void TAnsiStrings::BeginUpdate() {
    if (FUpdateCount == 0) UpdateStateChanged(true);
    ++FUpdateCount;
}

void TAnsiStrings::EndUpdate() {
    --FUpdateCount;
    if (FUpdateCount == 0) UpdateStateChanged(false);
}

bool TAnsiStrings::Equals(const TAnsiStrings& Strings) const {
    const int n = Count();
    if (n != Strings.Count()) return false;
    for (int i = 0; i < n; ++i)
        if (FetchString(i) != Strings.FetchString(i)) return false;
    return true;
}

void TAnsiStrings::Exchange(int Index1, int Index2) {
    TUpdateBracket bracket(*this);
    const QByteArray tempString = FetchString(Index1);
    TListObject* const tempObject = FetchObject(Index1);
    StoreString(Index1, FetchString(Index2));
    StoreObject(Index1, FetchObject(Index2));
    StoreString(Index2, tempString);
    StoreObject(Index2, tempObject);
}

int TAnsiStrings::IndexOf(const QByteArray& S) const {
    // A string list compares by its own final rule, so a look-up can spare the collator where the
    // texts allow; any other list's CompareItems is asked.
    const auto* list = dynamic_cast<const TAnsiStringList*>(this);
    const auto SameItems = [this, list](const QByteArray& A, const QByteArray& B) {
        return list ? LocaleEqualA(A, B, list->CaseSensitive()) : CompareItems(A, B) == 0;
    };
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (SameItems(FetchString(i), S)) return i;
    return -1;
}

int TAnsiStrings::IndexOfName(const QByteArray& Name) const {
    const auto* list = dynamic_cast<const TAnsiStringList*>(this);
    const auto SameItems = [this, list](const QByteArray& A, const QByteArray& B) {
        return list ? LocaleEqualA(A, B, list->CaseSensitive()) : CompareItems(A, B) == 0;
    };
    const char separator = NameValueSeparator();
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        const QByteArray s = FetchString(i);
        const qsizetype p = s.indexOf(separator);
        if (p >= 0 && SameItems(s.left(p), Name)) return i;
    }
    return -1;
}

int TAnsiStrings::IndexOfObject(const TListObject* AObject) const {
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (FetchObject(i) == AObject) return i;
    return -1;
}

void TAnsiStrings::InsertObject(int Index, const QByteArray& S, TListObject* AObject) {
    Insert(Index, S);
    StoreObject(Index, AObject);
}

void TAnsiStrings::LoadFromFile(const QString& FileName) {
    // Linux has no share modes; the file is simply opened for reading.
    const int fd = ::open(fsname::Encode(FileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = SetLastOSErrorFromErrno(errno);
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, WindowsErrorText(code)));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    }
    LoadFromStream(file);
}

void TAnsiStrings::LoadFromStream(QIODevice& Stream) {
    TUpdateBracket bracket(*this);
    if (!Stream.isReadable()) throw EReadError(QStringLiteral("Stream read error"));
    const QByteArray data = Stream.readAll();
    if (const auto* file = qobject_cast<const QFileDevice*>(&Stream); file && file->error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Stream read error"));
    ParseText(data);
}

void TAnsiStrings::Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    // Both indexes are checked first: a bad one found after the delete would lose the item.
    const int n = Count();
    if (CurIndex < 0 || CurIndex >= n) RaiseIndexError(CurIndex);
    if (NewIndex < 0 || NewIndex >= n) RaiseIndexError(NewIndex);
    TUpdateBracket bracket(*this);
    const QByteArray tempString = FetchString(CurIndex);
    TListObject* const tempObject = FetchObject(CurIndex);
    Delete(CurIndex);
    InsertObject(NewIndex, tempString, tempObject);
}

void TAnsiStrings::SaveToFile(const QString& FileName) const {
    // Through the stream, so that a list that words its text differently writes it its way.
    SaveStreamToFile(FileName, [this](QIODevice& text) { SaveToStream(text); });
}

void TAnsiStrings::SaveToStream(QIODevice& Stream) const {
    if (!Stream.isWritable()) throw EWriteError(QStringLiteral("Stream write error"));
    const QByteArray text = BuildText();
    if (Stream.write(text) != text.size()) throw EWriteError(QStringLiteral("Stream write error"));
}

bool TAnsiStrings::StringsStored(const TAnsiStrings* Ancestor) const {
    if (Ancestor) return !Equals(*Ancestor);
    return Count() > 0;
}

QStringList TAnsiStrings::WriteStrings() const {
    QStringList result;
    const int n = Count();
    result.reserve(n);
    for (int i = 0; i < n; ++i) result.append(QString::fromUtf8(FetchString(i)));
    return result;
}

void TAnsiStrings::ReadStrings(const QStringList& Strings) {
    TUpdateBracket bracket(*this);
    Clear();
    for (const QString& s : Strings) Add(s.toUtf8());
}

int TAnsiStrings::FetchCapacity() const { return Count(); }

TListObject* TAnsiStrings::FetchObject(int) const { return nullptr; }

void TAnsiStrings::StoreString(int Index, const QByteArray& S) {
    TListObject* const tempObject = FetchObject(Index);
    Delete(Index);
    InsertObject(Index, S, tempObject);
}

void TAnsiStrings::StoreObject(int, TListObject*) {}

void TAnsiStrings::StoreCapacity(int) {}

void TAnsiStrings::UpdateStateChanged(bool) {}

int TAnsiStrings::CompareItems(const QByteArray& S1, const QByteArray& S2) const {
    return LocaleCompareA(S1, S2, false);
}


// ---- TAnsiStringList ----

TAnsiStringList::~TAnsiStringList() {
    FOnChange = nullptr;
    FOnChanging = nullptr;
    SetStringsAdapter(nullptr);
}

QByteArray TAnsiStringList::FetchString(int Index) const {
    if (Index < 0 || Index >= int(FList.size())) return {};
    return FList[size_t(Index)].FString;
}

TListObject* TAnsiStringList::FetchObject(int Index) const {
    if (Index < 0 || Index >= int(FList.size())) return nullptr;
    return FList[size_t(Index)].FObject;
}

void TAnsiStringList::StoreString(int Index, const QByteArray& S) {
    if (FSorted) throw EStringListError(QString::fromLatin1(kSortedListError));
    if (Index < 0 || Index >= int(FList.size())) RaiseIndexError(Index);
    SignalChanging();
    FList[size_t(Index)].FString = S;
    SignalChanged();
}

void TAnsiStringList::StoreObject(int Index, TListObject* AObject) {
    if (Index < 0 || Index >= int(FList.size())) RaiseIndexError(Index);
    SignalChanging();
    FList[size_t(Index)].FObject = AObject;
    SignalChanged();
}

void TAnsiStringList::StoreCapacity(int NewCapacity) {
    if (NewCapacity < int(FList.size()))
        throw EStringListError(QStringLiteral("List capacity out of bounds (%1)").arg(NewCapacity));
    SetCapacityExact(NewCapacity);
}

void TAnsiStringList::SetCapacityExact(int NewCapacity) {
    if (size_t(NewCapacity) > FList.capacity()) {
        FList.reserve(size_t(NewCapacity));
    } else if (size_t(NewCapacity) < FList.capacity()) {
        std::vector<TAnsiStringItem> smaller;
        smaller.reserve(size_t(NewCapacity));
        smaller.insert(smaller.end(), std::make_move_iterator(FList.begin()), std::make_move_iterator(FList.end()));
        FList.swap(smaller);
    }
    FCapacity = NewCapacity;
}

void TAnsiStringList::GrowCapacity() { SetCapacityExact(FCapacity + CapacityStep(FCapacity)); }

void TAnsiStringList::UpdateStateChanged(bool Updating) {
    if (Updating)
        SignalChanging();
    else
        SignalChanged();
}

int TAnsiStringList::CompareItems(const QByteArray& S1, const QByteArray& S2) const {
    return LocaleCompareA(S1, S2, FCaseSensitive);
}


void TAnsiStringList::SignalChanged() {
    if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TAnsiStringList::SignalChanging() {
    if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TAnsiStringList::InsertEntry(int Index, const QByteArray& S, TListObject* AObject) {
    SignalChanging();
    if (int(FList.size()) == FCapacity) GrowCapacity();
    FList.insert(FList.begin() + Index, TAnsiStringItem{S, AObject});
    SignalChanged();
}

int TAnsiStringList::Add(const QByteArray& S) { return AddObject(S, nullptr); }

int TAnsiStringList::AddObject(const QByteArray& S, TListObject* AObject) {
    int index = int(FList.size());
    if (FSorted && Find(S, index)) {
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EStringListError(QString::fromLatin1(kDuplicateError));
    }
    InsertEntry(index, S, AObject);
    return index;
}

void TAnsiStringList::AddStrings(const TAnsiStrings& Strings) {
    const auto* source = dynamic_cast<const TAnsiStringList*>(&Strings);
    if (source && source != this && FList.empty() && !FSorted) {
        FList.clear();
        SetCapacityExact(source->FCapacity);
        FList.insert(FList.end(), source->FList.begin(), source->FList.end());
        return;
    }
    // A snapshot: adding to a sorted list shifts the items a self-addition would still read.
    std::vector<TAnsiStringItem> items;
    const int n = Strings.Count();
    items.reserve(size_t(n));
    for (int i = 0; i < n; ++i) items.push_back(TAnsiStringItem{Strings.Strings(i), Strings.Objects(i)});
    TUpdateBracket bracket(*this);
    if (FSorted && qsizetype(items.size()) >= kBatchThreshold) {
        AddSortedBatch(std::move(items));
        return;
    }
    for (const TAnsiStringItem& item : items) AddObject(item.FString, item.FObject);
}

void TAnsiStringList::AddParsedItems(const QList<QByteArray>& Items) {
    if (!FSorted || Items.size() < kBatchThreshold) {
        TAnsiStrings::AddParsedItems(Items);
        return;
    }
    std::vector<TAnsiStringItem> items;
    items.reserve(size_t(Items.size()));
    for (const QByteArray& s : Items) items.push_back(TAnsiStringItem{s, nullptr});
    AddSortedBatch(std::move(items));
}

// Adds many items to a sorted list with the outcome of one AddObject per item in order, but merges
// them in one pass: each item's place comes from Find on the list as it was (the list stays sorted,
// so that place is the same among the old items), items are ordered among themselves by their sort
// keys, and the duplicate rule is applied as the sequence would: dupIgnore keeps the first of equal
// new items and drops those already present, dupAccept puts each later equal item before the
// earlier ones (Find gives the first of equals), dupError adds the items before the first duplicate
// and then raises. The capacity grows by the same steps. Called inside an open update bracket.
void TAnsiStringList::AddSortedBatch(std::vector<TAnsiStringItem> Items) {
    const int m = int(Items.size());
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(m));
    for (const TAnsiStringItem& item : Items) keys.push_back(SortKeyA(item.FString, FCaseSensitive));
    std::vector<int> order(static_cast<size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });

    std::vector<int> place(static_cast<size_t>(m));
    std::vector<char> present(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) present[size_t(j)] = Find(Items[size_t(j)].FString, place[size_t(j)]);

    // Runs of equal keys in `order`, each run in input order.
    std::vector<std::pair<int, int>> runs;
    for (int r = 0; r < m;) {
        int e = r + 1;
        while (e < m && keys[size_t(order[size_t(r)])].compare(keys[size_t(order[size_t(e)])]) == 0) ++e;
        runs.emplace_back(r, e);
        r = e;
    }

    int limit = m;  // dupError: input items from here on are not added
    std::vector<char> keep(static_cast<size_t>(m), 1);
    if (FDuplicates != dupAccept) {
        std::vector<char> repeated(static_cast<size_t>(m), 0);
        for (const auto& [r, e] : runs)
            for (int k = r + 1; k < e; ++k) repeated[size_t(order[size_t(k)])] = 1;
        for (int j = 0; j < m; ++j) {
            const bool duplicate = present[size_t(j)] || repeated[size_t(j)];
            if (FDuplicates == dupError && duplicate && limit == m) limit = j;
            keep[size_t(j)] = !duplicate && j < limit;
        }
    } else {
        for (const auto& [r, e] : runs) std::reverse(order.begin() + r, order.begin() + e);
    }

    std::vector<int> added;
    added.reserve(size_t(m));
    for (const int j : order)
        if (keep[size_t(j)]) added.push_back(j);
    const auto byPlace = [&place](int a, int b) { return place[size_t(a)] < place[size_t(b)]; };
    if (!std::is_sorted(added.begin(), added.end(), byPlace)) std::stable_sort(added.begin(), added.end(), byPlace);

    if (!added.empty()) {
        const int oldCount = int(FList.size());
        const int newCount = oldCount + int(added.size());
        int capacity = FCapacity;
        while (capacity < newCount) capacity += CapacityStep(capacity);
        std::vector<TAnsiStringItem> merged;
        merged.reserve(size_t(capacity));
        int old = 0;
        for (const int j : added) {
            while (old < place[size_t(j)]) merged.push_back(FList[size_t(old++)]);
            merged.push_back(std::move(Items[size_t(j)]));
        }
        while (old < oldCount) merged.push_back(FList[size_t(old++)]);
        SignalChanging();
        FList.swap(merged);
        FCapacity = capacity;
        SignalChanged();
    }
    if (limit < m) throw EStringListError(QString::fromLatin1(kDuplicateError));
}

void TAnsiStringList::Clear() {
    if (FList.empty()) return;
    SignalChanging();
    std::vector<TAnsiStringItem>().swap(FList);
    FCapacity = 0;
    SignalChanged();
}

void TAnsiStringList::Delete(int Index) {
    if (Index < 0 || Index >= int(FList.size())) return;
    SignalChanging();
    FList.erase(FList.begin() + Index);
    SignalChanged();
}

void TAnsiStringList::Exchange(int Index1, int Index2) {
    const int n = int(FList.size());
    if (Index1 < 0 || Index1 >= n) RaiseIndexError(Index1);
    if (Index2 < 0 || Index2 >= n) RaiseIndexError(Index2);
    SignalChanging();
    std::swap(FList[size_t(Index1)], FList[size_t(Index2)]);
    SignalChanged();
}

int TAnsiStringList::IndexOf(const QByteArray& S) const {
    if (!FSorted) return TAnsiStrings::IndexOf(S);
    int index = 0;
    return Find(S, index) ? index : -1;
}

void TAnsiStringList::Insert(int Index, const QByteArray& S) { InsertObject(Index, S, nullptr); }

void TAnsiStringList::InsertObject(int Index, const QByteArray& S, TListObject* AObject) {
    if (FSorted) throw EStringListError(QString::fromLatin1(kSortedListError));
    if (Index < 0 || Index > int(FList.size())) RaiseIndexError(Index);
    InsertEntry(Index, S, AObject);
}

void TAnsiStringList::Move(int CurIndex, int NewIndex) {
    // Refused up front: the inherited move would delete the item before its re-insertion fails.
    if (CurIndex != NewIndex && FSorted) throw EStringListError(QString::fromLatin1(kSortedListError));
    TAnsiStrings::Move(CurIndex, NewIndex);
}

bool TAnsiStringList::Find(const QByteArray& S, int& Index) const {
    bool result = false;
    int L = 0;
    int H = int(FList.size()) - 1;
    while (L <= H) {
        const int I = (L + H) >> 1;
        const int C = CompareItems(FList[size_t(I)].FString, S);
        if (C < 0) {
            L = I + 1;
        } else {
            H = I - 1;
            if (C == 0) {
                result = true;
                if (FDuplicates != dupAccept) L = I;
            }
        }
    }
    Index = L;
    return result;
}

void TAnsiStringList::Sort() {
    if (FSorted || FList.size() < 2) return;
    // Comparing precomputed sort keys gives the order of CompareItems without a collation per step.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(FList.size());
    for (const TAnsiStringItem& item : FList) keys.push_back(SortKeyA(item.FString, FCaseSensitive));
    auto compare = [&keys](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]); };
    auto swap = [this, &keys](int a, int b) {
        std::swap(FList[size_t(a)], FList[size_t(b)]);
        keys[size_t(a)].swap(keys[size_t(b)]);
    };
    SignalChanging();
    SortRange(0, int(FList.size()) - 1, compare, swap);
    SignalChanged();
}

void TAnsiStringList::CustomSort(const TAnsiStringListSortCompare& Compare) {
    if (FSorted || FList.size() < 2) return;
    auto compare = [this, &Compare](int a, int b) { return Compare(this, a, b); };
    auto swap = [this](int a, int b) { std::swap(FList[size_t(a)], FList[size_t(b)]); };
    SignalChanging();
    SortRange(0, int(FList.size()) - 1, compare, swap);
    SignalChanged();
}

void TAnsiStringList::SetSorted(bool Value) {
    if (FSorted == Value) return;
    if (Value) Sort();
    FSorted = Value;
}

void TAnsiStringList::SetCaseSensitive(bool Value) {
    if (FCaseSensitive == Value) return;
    FCaseSensitive = Value;
    if (FSorted) {
        FSorted = false;
        SetSorted(true);
    }
}
