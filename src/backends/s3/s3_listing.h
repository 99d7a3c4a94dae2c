// Reading one page of an S3 key listing (the ListBucketResult document) into listing items, and
// the small XML and date helpers the cloud back-ends share for server replies.
//
// Failure contract: nothing here raises; a malformed reply gives the items read before the fault.
#pragma once

#include "foundation/date_time.h"
#include "traversal/ftp_backend.h"

#include <QByteArray>
#include <QString>
#include <vector>

class IXMLDomNode;

struct TS3ListingPage {
    std::vector<TFTPListItem> Items;
    bool IsTruncated = false;
    QString LastKey;      // the last key of the page (the marker of the next page)
    QString NextMarker;   // the reply's own next marker, when it sends one
    QString LastPrefix;   // the last common prefix of the page
    int KeyCount = 0;     // children of the Contents elements
};

// Prefix: the prefix the listing asked for; a key or common prefix that does not begin with it
// names nothing of the listing and is passed over. Cut: the bytes of each name taken away in front
// (the listed folder's part of the key, at most the prefix's length); with Subfolders the common
// prefixes become folder items dated now (UTC). Keys, prefixes and markers of a reply with
// <EncodingType>url</EncodingType> are percent-decoded ("+" is a blank) first. LastKey, NextMarker
// and LastPrefix are the reply's own, passed over or not.
TS3ListingPage ParseS3ListingPage(const QByteArray& Xml, const QByteArray& Prefix, int Cut, bool Subfolders);

// The element name without a namespace prefix and without anything from its first blank, tab,
// CR or LF on (the reader keeps a line break after a tag name in the name).
QByteArray CloudNodeName(const IXMLDomNode* Node);
// An ISO 8601 time ("2012-03-04T05:06:07.000Z") or an Internet date, as a UTC date-time; 0 when
// neither reads.
TDateTime CloudTimeToUTC(const QByteArray& Text);
