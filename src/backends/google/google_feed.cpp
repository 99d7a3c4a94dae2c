/*
 * Reads feed pages and single entry replies with a streaming XML reader, and login replies and
 * error bodies by plain text search. Both XML readers count element depth by hand, so that a
 * nested element of the same name is not mistaken for an entry's own field. They match local
 * names, so a namespace prefix makes no difference. A fault in the XML ends the loop, and whatever
 * was filled in by then is returned. No state is kept between calls.
 */
#include "backends/google/google_feed.h"

#include "foundation/url_xml_codecs.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace {

// A link as stored: without the single quotes some writers keep around attribute values.
QByteArray Unquoted(QStringView Value) {
    QByteArray v = Value.toUtf8();
    // The size check keeps a lone quote as it is, since one character cannot be both the opening
    // and the closing quote.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.mid(1, v.size() - 2);
    return v;
}

// The result includes the point. A point followed later by a slash belongs to a folder part, so
// "a.b/c" has no extension.
QString Extension(const QString& Name) {
    const qsizetype dot = Name.lastIndexOf(u'.');
    if (dot < 0 || Name.indexOf(u'/', dot) >= 0) return QString();
    return Name.mid(dot);
}

// Joins the attributes into one text so that a marker is found whichever attribute carries it.
QString AllAttributes(const QXmlStreamAttributes& Attributes) {
    QString text;
    for (const QXmlStreamAttribute& a : Attributes) text += a.name().toString() + u'=' + a.value().toString() + u' ';
    return text;
}

}  // namespace

TDateTime GoogleUpdatedTime(const QString& Text) {
    QDateTime t = QDateTime::fromString(Text.trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) return 0;
    // A text with an offset is shifted before it is split into fields: 05:06:07+02:00 becomes
    // 03:06:07.
    t = t.toUTC();
    TDateTime result = 0;
    const QDate d = t.date();
    const QTime c = t.time();
    if (!TryEncodeDateTime(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), c.msec(), result))
        return 0;
    return result;
}

TGoogleFeedPage ParseGoogleFeed(const QByteArray& Xml, const TGoogleDocsFormats& Formats) {
    TGoogleFeedPage page;
    QXmlStreamReader r(Xml);
    // Holds the depth just outside the entry, or -1 between entries. With feed at depth 1 and
    // entry at 2 it is 1; the entry's children are at 3, which is entryDepth + 2, and the closing
    // entry tag brings depth back to 1.
    int entryDepth = -1;  // depth of the open entry element
    int depth = 0;
    TDateTime updated = 0;
    QString kindExtension;
    bool folder = false;
    TGoogleFeedEntry* item = nullptr;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (depth == entryDepth) {
                entryDepth = -1;
                item = nullptr;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        const QStringView name = r.name();
        if (entryDepth < 0) {
            if (name == u"entry") {
                entryDepth = depth - 1;
                updated = 0;
                kindExtension.clear();
                folder = false;
                item = nullptr;
            } else if (name == u"link" && Unquoted(r.attributes().value(QStringLiteral("rel"))) == "next") {
                // Only this link is URL-decoded here; the links of the entries are stored
                // undecoded.
                page.NextLink = URLDecodeA(Unquoted(r.attributes().value(QStringLiteral("href"))), 0);
            }
            continue;
        }
        // Only the entry's own children count.
        if (depth != entryDepth + 2) continue;
        const QXmlStreamAttributes attributes = r.attributes();
        if (name == u"updated") {
            updated = GoogleUpdatedTime(r.readElementText());
            // readElementText has already consumed the end tag, so the loop will not see it.
            // Without this step depth would stay one too high and the later children would be
            // skipped.
            --depth;
        } else if (name == u"category") {
            const QString raw = AllAttributes(attributes);
            // Categories without the kind marker leave the kind found earlier untouched.
            if (raw.contains(QStringLiteral("#kind"))) {
                kindExtension.clear();
                folder = raw.contains(QStringLiteral("#folder"));
                if (raw.contains(QStringLiteral("#spreadsheet"))) kindExtension = Formats.Spreadsheet;
                else if (raw.contains(QStringLiteral("#document"))) kindExtension = Formats.Document;
                else if (raw.contains(QStringLiteral("#presentation"))) kindExtension = Formats.Presentation;
            }
        } else if (name == u"title") {
            // The title creates the entry and takes over the time, kind and folder flag gathered
            // so far, so these must precede it. An entry element without a title yields nothing.
            TGoogleFeedEntry& e = page.Entries.emplace_back();
            e.Name = r.readElementText();
            --depth;
            // Compared without regard to case: with ".xls", "Budget" becomes "Budget.xls" while
            // "Budget.XLS" stays. For other files the kind is empty and nothing is added.
            if (Extension(e.Name).toUpper() != kindExtension.toUpper()) e.Name += kindExtension;
            e.KindExtension = kindExtension;
            e.Updated = updated;
            e.Folder = folder;
            // Points into the vector, so it is valid only until the next emplace_back, which is
            // followed by a new assignment.
            item = &e;
        } else if (item == nullptr) {
            continue;
        } else if (name == u"quotaBytesUsed") {
            bool ok = false;
            const qint64 size = r.readElementText().trimmed().toLongLong(&ok);
            --depth;
            item->Size = ok ? size : -1;
            // A native document reported with 0 bytes counts as unknown size, whereas an ordinary
            // empty file keeps its 0.
            if (item->Size == 0 && !item->Folder && !item->KindExtension.isEmpty()) item->Size = -1;
        } else if (name == u"link") {
            // The resumable link wins in either order: it overwrites a plain edit-media link,
            // which itself is taken only while none is set. Parent links accumulate, because a
            // resource may lie in several folders.
            const QByteArray rel = Unquoted(attributes.value(QStringLiteral("rel")));
            const QByteArray href = Unquoted(attributes.value(QStringLiteral("href")));
            if (rel == "self") item->SelfLink = href;
            else if (rel.endsWith("#resumable-edit-media")) item->EditLink = href;
            else if (rel == "edit-media" && item->EditLink.isEmpty()) item->EditLink = href;
            else if (rel.contains("#parent")) item->ParentLinks.append(href);
        } else if (name == u"content") {
            item->ContentSrc = Unquoted(attributes.value(QStringLiteral("src")));
        } else if (name == u"resourceId") {
            item->ResourceId = r.readElementText().trimmed().toUtf8();
            --depth;
        }
    }
    return page;
}

TGoogleEntryReply ParseGoogleEntry(const QByteArray& Xml) {
    TGoogleEntryReply reply;
    QXmlStreamReader r(Xml);
    int depth = 0;
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        // The root is at depth 1, so only its direct children pass; the root's own name is not
        // checked.
        if (depth != 2) continue;
        const QStringView name = r.name();
        if (name == u"title") {
            // The title is kept as sent, without the export extension that the feed reader
            // appends.
            reply.Title = r.readElementText();
            --depth;
        } else if (name == u"updated") {
            reply.Updated = GoogleUpdatedTime(r.readElementText());
            --depth;
        } else if (name == u"content") {
            reply.ContentSrc = Unquoted(r.attributes().value(QStringLiteral("src")));
        } else if (name == u"link" && Unquoted(r.attributes().value(QStringLiteral("rel"))) == "edit-media") {
            reply.EditMediaLink = Unquoted(r.attributes().value(QStringLiteral("href")));
        } else if (name == u"resourceId") {
            reply.ResourceId = r.readElementText().trimmed().toUtf8();
            --depth;
        }
    }
    return reply;
}

TGoogleLoginReply ParseGoogleLoginReply(const QByteArray& Body) {
    TGoogleLoginReply reply;
    for (QByteArray line : Body.split('\n')) {
        // Lines may end in CRLF; a carriage return left in place would become part of the token or
        // address.
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith("Auth=")) reply.Auth = line.mid(5);
        else if (line.startsWith("CaptchaToken=")) reply.CaptchaToken = line.mid(13);
        else if (line.startsWith("CaptchaUrl=")) reply.CaptchaUrl = line.mid(11);
    }
    return reply;
}

// Searches the raw bytes, so a body that is not well-formed XML can still give its text. Entities
// are not decoded.
QByteArray GoogleErrorFromXML(const QByteArray& Body) {
    const auto between = [&](const QByteArray& open, const QByteArray& close, QByteArray& out) {
        const qsizetype from = Body.indexOf(open);
        if (from < 0) return false;
        // The closing mark is sought only after the opening one. For "<code>abc</code>" from is 0
        // and to is 9, so 9 - 0 - 6 = 3 bytes are taken.
        const qsizetype to = Body.indexOf(close, from + open.size());
        if (to < 0) return false;
        out = Body.mid(from + open.size(), to - from - open.size());
        return true;
    };
    QByteArray text;
    // Once both marks are present their text is final, even when empty; the code element is then
    // not consulted.
    if (between("<internalReason>", "</internalReason>", text)) {
        if (text.contains("Rate limit exceeded"))
            text = "document rejected - your Google account may only allow uploading converted documents";
        return text;
    }
    if (between("<code>", "</code>", text)) return text;
    return QByteArray();
}
