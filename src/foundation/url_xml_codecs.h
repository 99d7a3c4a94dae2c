// Text codecs for URLs and XML on 8-bit texts: percent-encoding and decoding of URL texts, decoding
// of XML/HTML character references and XML escaping. The back-ends and the XML document model use
// them on names and values as they travel to and from servers.
//
// Failure contract: none of these raises; text that does not decode stays as it is.
#pragma once

#include "foundation/basics.h"

#include <QByteArray>

// The text without the leading and trailing bytes that are members of the set.
QByteArray TrimCharSetA(const QByteArray& Text, const TByteSet& Set);

// Percent-encodes blank, '"', '#', '%', '&', '*', '+', '<', '>', '@', bytes below 32 and bytes from
// 128 on as "%" and two upper-case hex digits; every other byte stays ('/', ':', '?', '=' too).
// From the first StopChar on (unless StopChar is 0) the text is copied unchanged.
QByteArray URLEncodeA(const QByteArray& Text, char StopChar);

// Replaces the references &quot; &amp; &lt; &gt; &apos; &nbsp; (one pass, left to right), trims
// blank, TAB, CR and LF from both ends, then decodes "%" and two hex digits before the first
// StopChar (the whole text when StopChar is 0). A pair that is not hex counts as 32 (a blank); a
// "%" whose pair gives 0 stays.
QByteArray URLDecodeA(const QByteArray& Text, char StopChar);

// Replaces decimal (&#65;) and hex (&#x41;) character references, taken modulo 256 (32 when the
// digits are not a number), and the named references quot, lt, gt, apos, amp and nbsp. A reference
// ends at the first blank or ';' after its '&' (or at the end of the text) and loses that ending.
// An unknown reference leaves its '&'. Produced characters are not examined again. With Trim, blank,
// TAB, CR and LF are trimmed from both ends first.
QByteArray EntityDecodeA(const QByteArray& Text, bool Trim);

// '"', '&', '<' and '>' as their named references; '\' and the bytes 160..255 as "&#" + decimal
// code + ";"; every other byte unchanged. EntityDecodeA (without Trim) restores the text.
QByteArray XMLEscapeA(const QByteArray& Text);
