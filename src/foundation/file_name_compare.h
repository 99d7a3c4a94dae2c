// The order of file names in masks and sorted file lists, and the 8-bit locale comparisons the
// legacy file-list database is ordered by. Results are -1, 0 or 1; nothing raises for ordinary
// input.
#pragma once

#include <QByteArray>
#include <QString>

// Character by character: two printable characters that differ are ordered by the locale ignoring
// case (so 'a.txt' equals 'A.TXT'); a control character against anything else by its code; after
// the common part the shorter name is the smaller.
int CompareFileNames(const QString& a, const QString& b);
// The same with the case-sensitive locale comparison.
int CompareFileNamesCase(const QString& a, const QString& b);
// The same on zero-terminated texts, the end of a text counting as character 0. A null pointer is
// an empty text.
int CompareFileNamesP(const char16_t* a, const char16_t* b);
int CompareFileNamesCaseP(const char16_t* a, const char16_t* b);
// CompareFileNames (or, WithCase, CompareFileNamesCase) on texts of one byte per character
// (Latin-1), without widening them first; a null pointer with a count of 0 is an empty text.
int CompareFileNamesLatin1(const char* a, qsizetype countA, const char* b, qsizetype countB, bool WithCase);

// ANSI texts by the locale ignoring case; texts the locale calls equal are ordered by the byte
// values of their locale upper-case forms.
int CompareTextLocaleA(const QByteArray& a, const QByteArray& b);
// ANSI texts by the locale with regard to case; texts the locale calls equal are ordered by their
// byte values.
int CompareStrLocaleA(const QByteArray& a, const QByteArray& b);
