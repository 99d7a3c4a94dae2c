// The texts the Google Docs service answers with, read without any network: the pages of a
// document-list feed, one entry reply, the account login reply and the error text of a failed
// request. Kept apart from the back-end so that each reader can be fed any bytes.
//
// Failure contract: nothing raises; what cannot be read is left out (a feed that is not XML gives
// the entries read before the fault).
#pragma once

#include "foundation/date_time.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

// The export formats of native documents, with their leading point (".xls").
struct TGoogleDocsFormats {
    QString Spreadsheet = QStringLiteral(".xls");
    QString Document = QStringLiteral(".doc");
    QString Presentation = QStringLiteral(".ppt");
};

// One resource of a feed page.
struct TGoogleFeedEntry {
    QString Name;           // the title, with the export extension of a native document appended
    QString KindExtension;  // the export extension of a native document, else empty
    int64_t Size = -1;      // -1 unknown (a native document's)
    TDateTime Updated = 0;  // UTC
    bool Folder = false;
    QByteArray ContentSrc;  // the download link
    QByteArray SelfLink;
    QByteArray EditLink;
    QByteArray ResourceId;
    QList<QByteArray> ParentLinks;
};

struct TGoogleFeedPage {
    std::vector<TGoogleFeedEntry> Entries;
    QByteArray NextLink;  // decoded; empty on the last page
};

TGoogleFeedPage ParseGoogleFeed(const QByteArray& Xml, const TGoogleDocsFormats& Formats);

// What an entry reply (after an upload, a retitle, a move, a new folder) names.
struct TGoogleEntryReply {
    QString Title;
    TDateTime Updated = 0;  // UTC, 0 when absent
    QByteArray ContentSrc, EditMediaLink, ResourceId;
    bool Complete() const { return !Title.isEmpty() && !ResourceId.isEmpty() && !ContentSrc.isEmpty(); }
};
TGoogleEntryReply ParseGoogleEntry(const QByteArray& Xml);

// The lines "Auth=", "CaptchaToken=" and "CaptchaUrl=" of a login reply.
struct TGoogleLoginReply {
    QByteArray Auth, CaptchaToken, CaptchaUrl;
};
TGoogleLoginReply ParseGoogleLoginReply(const QByteArray& Body);

// The text between "<internalReason>" and "</internalReason>" (an account that takes converted
// documents only gets its own text), else between "<code>" and "</code>", else empty.
QByteArray GoogleErrorFromXML(const QByteArray& Body);

// An Atom "updated" text ("2012-03-04T05:06:07.000Z") as a UTC date-time; 0 when unreadable.
TDateTime GoogleUpdatedTime(const QString& Text);
