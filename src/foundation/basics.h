// Small general helpers used everywhere: the GUI-thread flag, the string-carrying object, minimum
// and maximum, comparisons, blank trimming, the conditional selectors and the no-op debug trace.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>

// True in the GUI thread, false in every other thread. Code tests it to decide whether it may touch
// windows or must hand work over.
extern thread_local bool IsGuiThread;

// Marks the calling thread as the GUI thread: the first statement of every main (the program's,
// the test and fuzz drivers'), before any other thread exists. The mark is set at run time on
// purpose: a store from a static initialiser into a thread_local may be folded by the compiler
// into the variable's initial value, which every thread then starts with.
void MarkGuiThread();

// The common root of objects that ride on list items (string carriers, compiled masks, remote
// listing records), so that a list can hold any of them and its owner can free them.
class TObject {
public:
    virtual ~TObject() = default;
};

// An object that carries one string, used as the object payload of string-list items. The list does
// not own it; whoever frees the list frees these objects.
class TStringObject : public TObject {
public:
    explicit TStringObject(const QString& s) : Data(s) {}
    QString Data;
};

// 1-based position of the first occurrence of sub in s (0 when absent, 1 when sub is empty). The
// result is also kept in the thread's position variable, read by PosTLast().
int PosT(const QString& sub, const QString& s);
int PosTLast();

inline int32_t MaxInt32(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinInt32(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline double MaxDouble(double a, double b) { return a > b ? a : b; }
inline int8_t CompareInt32(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
inline int8_t CompareInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Removes every blank, NUL, CR, LF and TAB from the start and only blanks and NULs from the end.
QString TrimBlanks(const QString& s);
inline QString TrimWhiteW(const QString& s) { return TrimBlanks(s); }
inline QString StripBlanks(const QString& s) { return TrimBlanks(s); }
QByteArray TrimBlanksA(const QByteArray& s);
inline QByteArray StripBlanksA(const QByteArray& s) { return TrimBlanksA(s); }

// Deletes every '&' (the accelerator marks of captions).
QString RemoveAmpersands(const QString& s);

// A 256-bit set: member v is bit (v mod 8) of byte (v div 8).
using TByteSet = std::array<uint8_t, 32>;
bool ByteInSet(const TByteSet& set, int64_t value);
TByteSet MakeByteSet(std::initializer_list<int> members);

// The decimal value right-aligned with blanks in a field of `width` characters.
QString WordToStrPad(uint16_t value, int width);

// Conditional selectors: the first value when cond is true, else the second.
template <typename T>
inline T Iif(bool cond, T a, T b) { return cond ? a : b; }
inline int32_t IifInt(bool c, int32_t a, int32_t b) { return c ? a : b; }
inline int64_t IifInt64(bool c, int64_t a, int64_t b) { return c ? a : b; }
inline double IifDouble(bool c, double a, double b) { return c ? a : b; }
inline bool IifBool(bool c, bool a, bool b) { return c ? a : b; }
inline uint8_t IifByte(bool c, uint8_t a, uint8_t b) { return c ? a : b; }
inline uint16_t IifWord(bool c, uint16_t a, uint16_t b) { return c ? a : b; }
inline QString IifStr(bool c, const QString& a, const QString& b) { return c ? a : b; }
inline QByteArray IifAnsiStr(bool c, const QByteArray& a, const QByteArray& b) { return c ? a : b; }
inline const char16_t* IifPChar(bool c, const char16_t* a, const char16_t* b) { return c ? a : b; }
template <typename TextFile>
inline TextFile* IifPText(bool c, TextFile* a, TextFile* b) { return c ? a : b; }
template <typename Obj>
inline Obj* IifObject(bool c, Obj* a, Obj* b) { return c ? a : b; }
// An 8-byte record chosen by reference; the chosen 8 bytes are copied into the result.
template <typename Rec>
inline Rec IifRecord8(bool c, const Rec& a, const Rec& b) {
    static_assert(sizeof(Rec) == 8, "IifRecord8 takes 8-byte records");
    Rec r;
    std::memcpy(&r, c ? &a : &b, 8);
    return r;
}

// Debug trace hooks: callers (socket, exception and time-stamp notes) hand them messages; they
// have no effect.
void DebugTraceA(const QByteArray& message, int level);
void DebugTraceW(const QString& message, int level);
void DebugTraceFlush();
