// The keyless scrambling of passwords and other secrets the program stores in its settings and
// profiles. It only keeps stored values from being readable at a glance: the text is filled up to
// a square, transposed and substituted, and anyone who knows the routine can reverse it. The
// stored formats depend on it byte for byte, so it must never change.
//
// The square routines work on 8-bit texts (one byte per character). Failure contract: only the
// storing of a secret that cannot be stored exactly raises (below); an input that was not produced
// by the scrambler unscrambles to some text, never to an error.
#pragma once

#include "foundation/exceptions.h"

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

// Secrets (passwords, credentials) as any UTF-16 text, stored so that they read back exactly.
//
// A text of printable Latin-1 characters (blank to '~', U+00A0 to U+00FF) shorter than 10000
// characters keeps the stored form it always had: ScrambleWithLength of its Latin-1 bytes. Every
// 8-bit store (INI files, the registry stand-in, the ANSI conversion of settings texts, a profile's
// options string) carries those bytes unchanged. Any other text is stored as UTF-8, written in
// upper-case hexadecimal digits so that the stored form stays within printable ASCII:
//
//   ScrambleSquare(HEX(UTF-8) + "." + decimal count of hex digits + "~")
//
// The old form always ends in a digit of its length field, this one in "~", so a reader tells the
// two apart; a value that is not a whole, well-formed secret of the new form reads as it always did.
// The only text that cannot be stored exactly is one holding an unpaired UTF-16 surrogate (it has
// no UTF-8 form).

// A secret that cannot be stored exactly; raised by the scrambling routines below.
class ESecretNotStorable : public SoftException {
public:
    using SoftException::SoftException;
};

// Whether ScrambleSecret can store the text exactly.
bool SecretIsStorable(const QString& text);
// The message shown when a secret is refused; what names the value ("The SMTP password").
QString SecretNotStorableMessage(const QString& what);

// The stored 8-bit form of the secret (see above). Raises ESecretNotStorable for a text that
// cannot be stored exactly.
QByteArray ScrambleSecret(const QString& text, bool randomFill);
// The secret stored by ScrambleSecret; an old-form value gives its bytes as Latin-1 characters, as
// it always has. Never raises.
QString UnscrambleSecret(const QByteArray& stored);

// ScrambleSecret and UnscrambleSecret for stores of UTF-16 text: each stored byte is the character
// of the same code (all stored forms of secrets written today are ASCII or Latin-1). Raises as
// ScrambleSecret does.
QString ScrambleWideWithLength(const QString& text, bool randomFill);
QString UnscrambleWideWithLength(const QString& text);

// Writes a copy of source with every byte inverted (b becomes 255 - b) as dest, replacing it.
// The copy is written under a temporary name and renamed over dest when complete, so dest is
// either the old file or the whole new one. False when source cannot be read or dest not written.
bool InvertFileBytes(const QString& source, const QString& dest);
