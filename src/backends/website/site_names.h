// Names of the web-site source and the URLs that reach them. A link of a page is percent-encoded
// bytes; the source's items carry the text those bytes stand for, and its paths are that text in
// UTF-8. Bytes that are UTF-8 read as UTF-8; a segment whose bytes are not (a site that writes
// Latin-1) reads as Latin-1 and is remembered, so that its URL carries the site's own bytes again.
//
// A query the link itself holds ("page.php?id=3") is part of the item's name with look-alikes in
// place of "?", "/" and ":" (ReplaceQueryCharsWithLookAlikes), so that the name can be a file
// name; a "?" that the link encodes ("a%3Fb") is a character of the name and is sent encoded.
//
// Failure contract: nothing raises; an escape that does not read stays as it is.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <set>

// The segments (and queries, with their leading look-alike) of one site that were read as
// Latin-1. The listing and the transfers of a run use their own connections, so the names are
// shared by every back-end of the process that reaches the same site (SiteLatin1Names).
class TLatin1Names {
public:
    void insert(const QString& Text) {
        std::lock_guard lock(mutex_);
        names_.insert(Text);
    }
    bool contains(const QString& Text) const {
        std::lock_guard lock(mutex_);
        return names_.count(Text) > 0;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return names_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::set<QString> names_;
};

// The one set of Latin-1 names of the site at Server ("http://host:port").
std::shared_ptr<TLatin1Names> SiteLatin1Names(const QByteArray& Server);

// The text of one segment's bytes: UTF-8 where they are UTF-8, else Latin-1 (then noted in
// Latin1 when given).
QString SiteTextOfBytes(const QByteArray& Bytes, TLatin1Names* Latin1);

// The name a link (or URL) stands for: the references &amp; &quot; &lt; &gt; &apos; &nbsp;
// replaced, blanks around it dropped, each path segment percent-decoded and read as text, a
// query after the first "?" decoded and given look-alikes. The scheme and server of an absolute
// URL stay as they are.
QString SiteNameOfLink(const QByteArray& Link, TLatin1Names* Latin1);

// The URL form of a name (a path, or an absolute URL in name form): each path segment in the
// site's bytes (Latin-1 for a segment noted in Latin1, else UTF-8) and percent-encoded, so that
// "?", "#", "%", ";" and blanks arrive as characters of the name; a query (from its look-alike
// "¿" on) goes back to "?" with only what a query cannot hold encoded.
QByteArray SiteUrlOfName(const QString& Name, const TLatin1Names& Latin1);

// One segment's bytes percent-encoded: every byte but letters, digits and - . _ ~ ! $ ' ( ) * , = : @.
QByteArray PercentEncodeSegment(const QByteArray& Bytes);
