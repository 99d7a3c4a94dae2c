// Hexadecimal text of bytes, words and long words, and the lenient readers that turn such texts
// back into numbers. The writers give upper-case digits of a fixed width. The readers never fail:
// a character that is not a digit counts 0, and "G".."J" count 16..19, so stored texts written by
// older versions with stray letters still read the way they always did.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

QString ByteToHex(uint8_t b);
// High byte first.
QString WordToHex(uint16_t w);
// Most significant digit first, always 8 digits.
QString LongWordToHex(uint32_t x);
QString LongIntToHex(int32_t x);
// The address as LongWordToHex; an address beyond 32 bits gets its high long word in front
// (16 digits), so that two pointers never print alike.
QString PointerToHex(const void* p);

// Blanks are removed, "0" put in front up to two characters, and the first two characters read
// as high and low digit; the rest is ignored. The value wraps to a byte ("G1" reads 257, gives 1).
uint8_t HexToByteW(const QString& text);
uint8_t HexToByteA(const QByteArray& text);
// Upper-cased and trimmed; characters other than 0..9 and A..Z are cut from both ends; "0" put in
// front up to four characters; the first four read as two bytes, high byte first.
uint16_t HexToWord(const QString& text);
// Characters 1-4 give the high word and 5-8 the low word, so a text of 4 digits lands in the high
// word ("1234" gives 0x12340000).
uint32_t HexToLongWord(const QString& text);
