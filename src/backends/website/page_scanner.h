// The plain scanner over web page text that the web-site source lists folders with: it finds
// attribute tokens (" HREF=" and the like) case-insensitively, reads the size column of server
// index pages and removes "." segments from links. It never builds a document tree.
//
// Failure contract: nothing raises; a text that does not read gives -1 or "none".
#pragma once

#include <QByteArray>
#include <cstdint>
#include <initializer_list>

// Scans Text from P to its end (or its first zero byte) for the first position where one of the
// tokens matches: case-insensitively for ASCII letters, with blanks (tab, LF, FF, CR, space) in
// the text skipped while the token's next character is "=". Returns the position after the
// match and the blanks after it, and its start in MatchStart; -1 (both) when none matches. A
// blank at the start of a token must be a real space.
int FindLinkToken(const QByteArray& Text, int P, std::initializer_list<const char*> Tokens, int* MatchStart = nullptr);

// A size column: a whole number of bytes, or a figure with a unit letter K, M, G or T (Approx then
// set), "." or "," as decimal separator. -1 when it does not read.
int64_t ParseListingSize(const QByteArray& S, bool& Approx);

// Without "/./" segments, a final "/." and leading "./", and with "/../" segments resolved.
QByteArray NormalizeUrlDots(const QByteArray& Url);
