// File-name masks of inclusion and exclusion lists, folder selections and monitoring filters:
// "*" (any run, also empty), "?" (one character) and, when asked for, "[...]" sets with ranges
// and "!" negation. A mask is compiled once and matched against many names, from any number of
// threads at once.
//
// Case: under wildcards only the ASCII letters match in either case ('Ä*' does not match 'äx');
// a mask without "*" and "?" is a plain name and compares through CompareFileNames, which folds
// the case of every letter. Names and masks end at their first NUL character.
#pragma once

#include "foundation/basics.h"
#include "foundation/exceptions.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// A mask that cannot be compiled: "'<mask>' is an invalid mask at (<1-based position>)".
class EWideMaskException : public Exception {
public:
    using Exception::Exception;
};

enum TWideMaskStateKind : uint8_t { wmsLiteral = 0, wmsAny = 1, wmsSet = 2 };

// One compiled position of a mask. The last state of every mask is the literal 0, which fits only
// the end of the name.
struct TWideMaskState {
    bool SkipTo = false;  // a "*" stood before this state
    TWideMaskStateKind Kind = wmsLiteral;
    char16_t Lower = 0;   // literal: the character with ASCII letters lower-cased
    char16_t Upper = 0;   // literal: the character with ASCII letters upper-cased
    bool Negate = false;  // set: it began with "!"
    // set: one bit per UTF-16 code unit (code c is bit c mod 8 of byte c div 8), 8192 bytes.
    std::unique_ptr<uint8_t[]> Map;
};

// At most this many states may follow a "*" in one mask.
constexpr int WideMaskMaxSkipStates = 30;

class TWideMask : public TObject {
public:
    // Compiles the mask; ProcessBrackets makes "[...]" a set, otherwise "[" and "]" are ordinary
    // characters. Raises EWideMaskException for an invalid mask (more than 30 states after "*",
    // a set that is empty, unclosed, or has "-" without a start or an end).
    TWideMask(const QString& WideMaskValue, bool ProcessBrackets);
    TWideMask(const TWideMask&) = delete;
    TWideMask& operator=(const TWideMask&) = delete;

    // Never raises, allocates nothing; time grows with name length times mask length at worst.
    bool Matches(QStringView Filename) const;
    bool Matches(const QString& Filename) const { return Matches(QStringView(Filename)); }
    // The same for a name already cut at its first NUL (WideMaskTextLength), Len units long.
    bool MatchesText(const char16_t* Name, qsizetype Len) const;

    int32_t Size() const { return FSize; }
    const TWideMaskState& State(int32_t Index) const { return FWideMask[Index]; }

private:
    void FindFixedEnds();
    // True when no placement of the stars can make the name fit (false says nothing).
    bool CannotMatch(const char16_t* name, qsizetype len) const;

    std::unique_ptr<TWideMaskState[]> FWideMask;
    int32_t FSize = 0;
    int32_t FHead = 0;       // the states before the first "*" (the closing state not counted)
    int32_t FLastStar = -1;  // the last state a "*" stood before; -1 when none did
};

// One mask of a mask list, carried as the object of its string-list item. CMask1 reads "[" and
// "]" literally; CMask2 (only when the text holds both brackets) reads them as a set, and a name
// matches a wildcard mask when it matches either reading.
class TMaskObject final : public TObject {
public:
    // Raises EWideMaskException when either reading cannot be compiled.
    explicit TMaskObject(const QString& _WideMask);

    // Never raises.
    bool Matches(QStringView Filename) const;
    bool Matches(const QString& Filename) const { return Matches(QStringView(Filename)); }
    // The same, with the length of Filename up to its first NUL (WideMaskTextLength) known: a
    // name matched against a list of masks is measured once.
    bool Matches(QStringView Filename, qsizetype TextLength) const;

    // A path mask read with '/' for every '\', and its tails, from each position up to its first
    // wildcard or set, compiled as masks of their own (nullptr for a tail that cannot be compiled
    // or lies beyond): the matcher of relative paths drops the part that path and mask share and
    // matches the rest against the tail.
    const TMaskObject* PathTail(qsizetype From) const;
    QString PathForm;

    std::unique_ptr<TWideMask> CMask1;
    std::unique_ptr<TWideMask> CMask2;
    bool HasPathDelim = false;  // "\" or "/": list owners match it against the relative path
    bool HasWildCards = false;  // "*" or "?"
    bool HasBrackets = false;   // both "[" and "]"
    QString WideMask;
    bool UserBool = false;      // the owner's flag; never read here

private:
    struct TTailTag {};
    TMaskObject(const QString& Tail, TTailTag);
    std::vector<std::unique_ptr<TMaskObject>> PathTails;
};

// The length of a name up to its first NUL, as the wildcard masks read it.
qsizetype WideMaskTextLength(QStringView Name);

// One name against one mask text, compiled on the spot. Never raises: a mask that cannot be
// compiled in one reading counts as no match in that reading.
bool MatchesWideMask(const QString& Filename, const QString& WideMaskValue);
