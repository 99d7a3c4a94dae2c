// The text helpers every part of the program shares: position search, replacing (with case
// carry-over and whole-word options), token splitting, padding and number texts, the Y/N notation
// of Booleans, XML and HTML escaping and line-break conversions.
//
// Strings are UTF-16 (QString), 8-bit strings are bytes of the ANSI code page (QByteArray).
// Positions are 1-based, 0 meaning "not found". Upper- and lower-casing means the ASCII letters
// only unless a routine says otherwise. None of these routines raises for ordinary input.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

// ---- Position search. Each call also keeps its result as the thread's last position, which the
// routines of this file read back instead of searching twice.

// 1-based position of the byte in s; 0 when absent.
int CharPosTA(char c, const QByteArray& s);
// 1-based position of sub in s; 0 when absent, 1 when sub is empty.
int PosTA(const QByteArray& sub, const QByteArray& s);
int PosTW(const QString& sub, const QString& s);

// ---- Replacing. S is changed in place; the result is true when at least one replacement was made.
// An empty Find never matches: the result is false and S stays as it is.

// Case-insensitive (ASCII) forward scan. A replacement takes the case of the first letter of the
// text it replaces: Repl with its first character upper-cased where the match began with A..Z,
// lower-cased where it began with a..z. With WholeWord a match followed by a letter is skipped.
// When Find occurs in Repl (ignoring case) only the first match is replaced, so the scan cannot
// feed on its own output.
bool ReplaceAllText(QString& s, const QString& find, const QString& repl, bool firstOnly = false,
                    bool wholeWord = false);
// The 8-bit twin, which restarts at the first occurrence after every replacement. With WholeWord
// the first occurrence not followed by a word delimiter (blank ! " $ % & ' ( ) + , - / ; = [ \ ] { })
// ends the routine: later occurrences are not examined.
bool ReplaceAllTextA(QByteArray& s, const QByteArray& find, const QByteArray& repl, bool firstOnly = false,
                     bool wholeWord = false);

// Case-sensitive: replaces the first occurrence again and again until none is left; only once when
// Find occurs in Repl.
bool ReplaceAllW(QString& s, const QString& find, const QString& repl);
bool ReplaceAllA(QByteArray& s, const QByteArray& find, const QByteArray& repl);

// Case-sensitive forward replace-all: the search goes on right after each inserted Repl, so Repl is
// never searched again.
bool ReplaceAllCond(QString& s, const QString& find, const QString& repl);
bool ReplaceAllCondA(QByteArray& s, const QByteArray& find, const QByteArray& repl);

// ReplaceAllText / ReplaceAllTextA on a copy, without FirstOnly and WholeWord.
QString StringReplaceAll(const QString& s, const QString& find, const QString& repl);
QByteArray StringReplaceA(const QByteArray& s, const QByteArray& find, const QByteArray& repl);

// Every CR LF becomes ",".
QString CRLFToComma(const QString& s);
QByteArray CRLFToCommaA(const QByteArray& s);
// Every "," becomes CR LF.
QString CommaToCRLF(const QString& s);
QByteArray CommaToCRLFA(const QByteArray& s);
// Every blank becomes "0".
QString ZeroPadSpaces(const QString& s);
QByteArray ZeroPadSpacesA(const QByteArray& s);
// Every blank is deleted.
QString RemoveSpaces(const QString& s);
QByteArray RemoveSpacesA(const QByteArray& s);
// Every double quote is doubled.
QByteArray DoubleQuotesA(const QByteArray& s);
// A CR before every LF, also before an LF that already follows a CR.
QString LFToCRLF(const QString& s);
// "<br>" before the character that precedes each LF (the CR of a CR LF pair; the very start when
// the text begins with LF).
QString NewLinesToBr(const QString& s);

// ---- Splitting. S is shortened; the token is the result and is also kept as the thread's last
// token.

// S is trimmed (TrimBlanks); the token is the text before the first C (not trimmed) and S the
// trimmed rest after it; without C the token is all of S and S becomes empty.
QString SplitAtChar(QString& s, QChar c);
QByteArray SplitAtCharA(QByteArray& s, char c);
// S is trimmed; the earliest of the six delimiters ends the token. A delimiter in the first place
// does not count. The delimiter is removed, except D4, which stays at the start of the rest; the
// rest is trimmed. Without a delimiter the token is all of S and S becomes empty.
QString SplitAtAnyChar(QString& s, QChar d1, QChar d2, QChar d3, QChar d4, QChar d5, QChar d6);
QByteArray SplitAtAnyCharA(QByteArray& s, char d1, char d2, char d3, char d4, char d5, char d6);
QString SplitAtAnyCharW(QString& s, uint16_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint16_t d5,
                        uint16_t d6);
// No trimming: the token is the text before the first blank and S the text after it; without a
// blank the token is all of S and S becomes empty.
QString SplitAtSpace(QString& s);
// SplitAtAnyChar with blank ; , ( [ {, so 'run(a, b)' gives 'run' and leaves '(a, b)'.
QString SplitFirstToken(QString& s);
QString FirstToken(const QString& s);

// ---- Padding and characters.

// Blank-padded on the right to W characters, or cut to the first W.
QString FitWidth(const QString& s, uint8_t w);
QByteArray FitWidthA(const QByteArray& s, uint8_t w);
// Blanks added up to W characters; never cut.
QString PadRightTo(const QString& s, uint8_t w);
QString PadLeftTo(const QString& s, uint16_t w);
// n copies; empty for n <= 0.
QString CharString(QChar c, int n);
QByteArray StringOfCharA(char c, int n);
QByteArray SpacesA(uint16_t n);
// The last character; character 0 for an empty text.
QChar LastChar(const QString& s);
void DeleteLastChar(QString& s);
// The first character; a blank for an empty text.
QChar FirstChar(const QString& s);
char FirstCharA(const QByteArray& s);
// The first n characters of A and B are equal ignoring case; a shorter text takes part as it is.
bool SameTextPrefix(const QString& a, const QString& b, int n);
// Case-sensitive; true for an empty prefix.
bool StartsWithStr(const QString& s, const QString& prefix);
// Each byte through UpCaseUmlaut: a..z and the Latin-1 umlauts ä ö ü.
QByteArray UpperCaseUmlautA(const QByteArray& s);
// Sum of the byte values, wrapping at 32 bits (a checksum for the WebDAV back-end).
uint32_t ByteSumA(const QByteArray& s);

// ---- Number texts: decimal, right-aligned with blanks in a field of `width` characters (longer
// when the number does not fit).

QString IntToStrPadded(int32_t value, int width);
QString IntToStrWidth(int32_t value, int width);
QString WordToStrPadded(uint16_t value, int width);
QString WordToStrWidth(uint16_t value, int width);
QString Int64ToStrPadded(int64_t value, int width);
QByteArray IntToAnsiStrPadded(int32_t value, int width);
QByteArray Int64ToAnsiStrPadded(int64_t value, int width);

// Fixed point with `decimals` decimals, right-aligned in `width`, the point replaced by the
// decimal separator of the format settings.
QString FloatToStrLocal(double value, int width, int decimals);
QByteArray FloatToAnsiStrLocal(double value, int width, int decimals);

// The 6-byte reals of the stored formats arrive here already widened to double.
// Fixed point with the point kept.
QString Real48ToStr(double value, int width, int decimals);
// As Real48ToStr with the decimal separator of the format settings.
QString Real48ToStrLocal(double value, int width, int decimals);
// Size texts for the transfer display (callers pass width 5, 3 decimals): below 1 the value times
// 1000 with three decimals fewer (0.5 gives '  500'); otherwise the local fixed-point text with a
// "." inserted every three digits before the first "." (1234.5 gives '1.234.500' with a point
// separator and '1234,500' with a comma).
QString Real48ToStrGrouped(double value, int width, int decimals);

// ---- Booleans as "Y" and "N".

QString BoolToYN(bool value);
QString BoolToYNStr(bool value);
QByteArray BoolToYNA(bool value);
// True exactly when the first character is one of 1 J Y j y; an empty text is false.
bool YNToBool(const QString& s);
bool YNToBoolA(const QByteArray& s);

// ---- Markup, dates and pass-through texts.

// & < > ' " become their XML entities (each input character once), then CR LF and any remaining
// CR or LF become ";".
QByteArray XmlEscapeUtf8(const QString& s);
QByteArray XmlEscapeA(const QByteArray& s);
// <a href="URL">Text</a>, with Text as the address when URL is empty. Nothing is escaped.
QString HtmlLink(const QString& text, const QString& url);
// True when any non-empty text of the list occurs in S, ignoring case.
bool ContainsAny(const QString& s, const QStringList& texts);
// The 8-bit texts are ANSI; case is ignored as for their UTF-16 forms.
bool ContainsAnyA(const QByteArray& s, const QByteArrayList& texts);

// The current local time for the head of log lines: the long time format of the format settings,
// ".", and the milliseconds without leading zeros ('12:00:01.5' at 5 ms past the second).
QByteArray NowTimeMsA();
// The same text for a given time of day.
QByteArray FormatTimeMsA(const QTime& time);
// Eight digits: year, month, day.
QString DateToYYYYMMDD(const QDate& date);
// Six digits: hour, minute, second.
QString TimeToHHMMSS(const QTime& time);

// English message and status texts pass through these unchanged.
QString UnicodeText(const QString& s);
QString UnicodeText2(const QString& s);
QString UnicodeText3(const QString& s);
QString UnicodeText4(const QString& s);
