// The keyless scrambling of passwords and other secrets the program stores in its settings and
// profiles. It only keeps stored values from being readable at a glance: the text is filled up to
// a square, transposed and substituted, and anyone who knows the routine can reverse it. The
// stored formats depend on it byte for byte, so it must never change.
//
// All routines work on 8-bit texts (one byte per character). Failure contract: nothing raises; an
// input that was not produced by the scrambler unscrambles to some text, never to an error.
#pragma once

#include <QByteArray>
#include <QString>

// Letters mirror within their case (A<->Z, a<->z), bytes 32..64 mirror around 48 (blank <-> @,
// 0 stays); every other byte is kept. Applying it twice gives the byte back.
uint8_t ScrambleChar(uint8_t b);

// Fills the text at its front with lower-case letters until its length is a square n*n larger
// than the length (random letters with randomFill, else a letter derived from the current length),
// then reads the square column by column with every byte substituted.
QByteArray ScrambleSquare(const QByteArray& text, bool randomFill);
// The reverse of ScrambleSquare; with 0 < count < length only the last count bytes, which drops
// the fill letters when the caller knows the original length.
QByteArray UnscrambleSquare(const QByteArray& text, int count);

// ScrambleSquare of the text followed by its length in four decimal digits. Texts of 10000 bytes
// and more get all their digits and cannot be read back to their original length.
QByteArray ScrambleWithLength(const QByteArray& text, bool randomFill);
// The text stored by ScrambleWithLength; a text whose length field is not a usable number comes
// back whole, fill letters included.
QByteArray UnscrambleWithLength(const QByteArray& text);

// The same for UTF-16 texts: each character is reduced to its low byte before scrambling (a
// character above 255 loses its high byte), and each byte of the result becomes one character.
QString ScrambleWideWithLength(const QString& text, bool randomFill);
QString UnscrambleWideWithLength(const QString& text);

// Writes a copy of source with every byte inverted (b becomes 255 - b) as dest, replacing it.
// The copy is written under a temporary name and renamed over dest when complete, so dest is
// either the old file or the whole new one. False when source cannot be read or dest not written.
bool InvertFileBytes(const QString& source, const QString& dest);
