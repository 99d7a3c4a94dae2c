/*
 * Turns the XML answer of a bucket listing into one page of file and folder items, together with
 * the marks a caller needs to ask for the next page. The document is walked twice: first to learn
 * whether its keys are encoded, then to collect entries. Keys and prefixes are decoded before they
 * are compared with the requested prefix and cut down to item names. No state outlives a call; the
 * result is built in a local page and returned.
 */
#include "backends/s3/s3_listing.h"

#include "foundation/internet_dates.h"
#include "foundation/xml_document.h"

#include <QDateTime>

#include <algorithm>

// The name is cut at the first white space before the colon is sought, since attribute text may
// hold colons too: "s3:Key a="x:y"" first becomes "s3:Key", then "Key".
QByteArray CloudNodeName(const IXMLDomNode* Node) {
    QByteArray name = Node->nodeName();
    for (int i = 0; i < name.size(); ++i)
        if (name[i] == ' ' || name[i] == '\t' || name[i] == '\r' || name[i] == '\n') {
            name.truncate(i);
            break;
        }
    const int colon = name.indexOf(':');
    return colon >= 0 ? name.mid(colon + 1) : name;
}

// The result counts days, with 25569 standing for 1970-01-01, so "1970-01-02T12:00:00Z" gives
// 25570.5. Text without a "T" or not valid as ISO goes to the Internet date parser. An ISO time
// needs its "Z" or offset, because Qt takes one without as local time.
TDateTime CloudTimeToUTC(const QByteArray& Text) {
    const QByteArray text = Text.trimmed();
    const QDateTime iso = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    if (iso.isValid() && text.contains('T'))
        return double(iso.toMSecsSinceEpoch()) / 86400000.0 + 25569.0;
    return InternetStrToGMT(text);
}

namespace {

QByteArray unquote(const QByteArray& Text) {
    if (Text.size() >= 3 && Text.startsWith('"') && Text.endsWith('"')) return Text.mid(1, Text.size() - 2);
    return Text;
}

// Cut counts bytes, so it is applied before the UTF-8 text is decoded; afterwards positions would
// shift with non-ASCII names.
QString nameAfterCut(const QByteArray& Text, int Cut) {
    return QString::fromUtf8(Text.mid(std::min<qsizetype>(Cut, Text.size())));
}

// The listed folder's part of a key, never more than the requested prefix holds.
int cutWithin(const QByteArray& Prefix, int Cut) { return std::clamp<int>(Cut, 0, int(Prefix.size())); }

// A key as the store sent it: with encoding type "url" every byte outside the plain set came as
// "%" and two hex digits, and a blank as "+".
QByteArray keyOf(QByteArray Text, bool UrlEncoded) {
    if (!UrlEncoded) return Text;
    // Blanks must be restored before the percent codes: "a+b%2Bc" becomes "a b+c", while the other
    // order would lose the real plus.
    Text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(Text);
}

}  // namespace

// Prefix selects the keys, Cut says how many of its bytes are left out of the names. With Prefix
// "docs/re" and Cut 5, "docs/readme.txt" is listed as "readme.txt".
TS3ListingPage ParseS3ListingPage(const QByteArray& Xml, const QByteArray& Prefix, int Cut, bool Subfolders) {
    TS3ListingPage page;
    Cut = cutWithin(Prefix, Cut);
    IXMLDomDocument doc;
    doc.loadXML(Xml);
    const TDateTime now = NowGMT();
    int truncatedNodes = 0;
    bool truncatedTrue = false;
    // The store says where in the document it encoded the keys; one that ignored the request for
    // it sends them as they are.
    bool urlEncoded = false;
    // This needs its own pass because the encoding may be stated after the first keys.
    for (const IXMLDomNode* top : *doc.RootNode()->GetNodes()) {
        if (!top->childNodes()) continue;
        for (const IXMLDomNode* node : *top->childNodes())
            if (CloudNodeName(node) == "EncodingType" && node->nodeValue().trimmed().toLower() == "url") urlEncoded = true;
    }
    for (const IXMLDomNode* top : *doc.RootNode()->GetNodes()) {
        if (!top->childNodes()) continue;
        for (const IXMLDomNode* node : *top->childNodes()) {
            const QByteArray name = CloudNodeName(node);
            if (name == "IsTruncated") {
                ++truncatedNodes;
                truncatedTrue = node->nodeValue() == "true";
            } else if (name == "NextMarker") {
                page.NextMarker = QString::fromUtf8(keyOf(node->nodeValue(), urlEncoded));
            } else if (name == "Contents" && node->childNodes()) {
                // Starts empty for each entry, so fields that precede the key, or follow a skipped
                // one, cannot change the item of an earlier entry.
                TFTPListItem* item = nullptr;
                for (const IXMLDomNode* field : *node->childNodes()) {
                    const QByteArray fieldName = CloudNodeName(field);
                    const QByteArray value = fieldName == "Key" ? keyOf(field->nodeValue(), urlEncoded) : field->nodeValue();
                    // Rises once per field, so an entry with a key, a time and a size adds 3.
                    ++page.KeyCount;
                    if (fieldName == "Key") {
                        // Recorded before the key is filtered, so a page whose keys all yield no
                        // item still tells how far it reached.
                        page.LastKey = QString::fromUtf8(value);
                        const QString itemName = value.startsWith(Prefix) ? nameAfterCut(value, Cut) : QString();
                        // The listed folder's own key names no item of it, a key outside the
                        // requested prefix none either.
                        if (itemName.isEmpty()) {
                            item = nullptr;
                            continue;
                        }
                        item = &page.Items.emplace_back();
                        item->FileName = itemName;
                        item->ItemType = ditFile;
                        item->Size = 0;
                    } else if (!item) {
                        // A field before any key of the page belongs to no item.
                        continue;
                    } else if (fieldName == "Size") {
                        bool ok = false;
                        const qint64 size = value.trimmed().toLongLong(&ok);
                        item->Size = ok ? size : 0;
                    } else if (fieldName == "LastModified") {
                        item->ModifiedDate = CloudTimeToUTC(value);
                        item->ModifiedDateGMT = item->ModifiedDate;
                    } else if (fieldName == "ETag") {
                        const QByteArray hex = unquote(value);
                        TMD5 md5;
                        if (hex.size() == 32) {
                            const QByteArray bytes = QByteArray::fromHex(hex);
                            // fromHex skips characters that are not hex digits, so 31 digits and
                            // one stray character still give 16 bytes; converting back exposes
                            // that. ETags of another length, such as those of multipart uploads
                            // with their part count, leave the MD5 at its default.
                            if (bytes.size() == 16 && bytes.toHex() == hex.toLower()) md5 = bytes;
                        }
                        item->MD5 = md5;
                    }
                }
            } else if (name == "CommonPrefixes" && Subfolders && node->childNodes()) {
                for (const IXMLDomNode* field : *node->childNodes()) {
                    if (CloudNodeName(field) != "Prefix") continue;
                    QByteArray value = keyOf(field->nodeValue(), urlEncoded);
                    page.LastPrefix = QString::fromUtf8(value);
                    if (!value.startsWith(Prefix)) continue;
                    value = value.mid(std::min<qsizetype>(Cut, value.size()));
                    // Drops the closing delimiter: with Cut 5, "docs/img/" becomes "img/" and then
                    // "img".
                    value.chop(1);
                    if (value.isEmpty()) continue;
                    TFTPListItem& item = page.Items.emplace_back();
                    item.FileName = QString::fromUtf8(value);
                    item.ItemType = ditDirectory;
                    item.Size = 0;
                    // A common prefix carries no time, so the folders of a page share the moment
                    // of parsing.
                    item.ModifiedDate = now;
                    item.ModifiedDateGMT = now;
                }
            }
        }
    }
    // Exactly one IsTruncated node reading "true" in lower case counts; none or several mean no
    // further page.
    page.IsTruncated = truncatedNodes == 1 && truncatedTrue;
    return page;
}
