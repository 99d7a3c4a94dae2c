/*
 * Builds and searches the comma-separated lists that tie an accepted fingerprint to one server.
 * Both the stored keys and the displayed server names pass through the same host encoding, so a
 * lookup matches what an earlier add wrote. A lookup may rewrite the caller's list, and BoundNow
 * tells the caller that it did. Nothing here saves the list; the settings store is read only for
 * the file name shown in the hint.
 */
#include "traversal/known_servers.h"

#include "foundation/settings_store.h"

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QUrl>

namespace {

// The host part of an element: lower case, "," "=" "%" and everything but letters, digits, ".",
// "-", "_" and "~" percent-encoded; an IPv6 address (hex digits, ":" and ".") keeps its colons
// inside brackets.
QString EncodedHost(const QString& Host) {
    QString host = Host.trimmed().toLower();
    // Brackets go first, so "[::1]" and "::1" give the same key.
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ipv6 = host.contains(u':');
    // One character outside the address set turns the whole host into a plain name: "::1" becomes
    // "[::1]", but "fe80::1%eth0" becomes "fe80%3A%3A1%25eth0" without brackets.
    for (const QChar c : host)
        ipv6 = ipv6 && (c == u':' || c == u'.' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(host, ipv6 ? QByteArray(":") : QByteArray()));
    return ipv6 ? u'[' + encoded + u']' : encoded;
}

// Both members are views into the list's text, so they must not be used after the list changes.
struct TElement {
    QStringView Key;          // empty for a bare fingerprint
    QStringView Fingerprint;
};

TElement ElementOf(QStringView Element) {
    const qsizetype equals = Element.lastIndexOf(u'=');
    if (equals < 0) return {QStringView(), Element};
    return {Element.left(equals), Element.mid(equals + 1)};
}

bool SameFingerprint(QStringView A, const QString& B) {
    // The list starts with a comma, so splitting it gives an empty first element; the empty test
    // keeps that from matching.
    return !A.isEmpty() && A.compare(B, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString KnownServerKey(TKnownServerKind Kind, const QString& Host, int Port) {
    return (Kind == TKnownServerKind::Certificate ? QStringLiteral("ssl:") : QStringLiteral("ssh:")) +
           EncodedHost(Host) + u':' + QString::number(Port);
}

QString KnownServerDisplay(const QString& Host, int Port) { return EncodedHost(Host) + u':' + QString::number(Port); }

QString KnownServerBoundLine(TKnownServerKind Kind, const QString& Fingerprint, const QString& Host, int Port) {
    return (Kind == TKnownServerKind::Certificate ? QStringLiteral("Accepted SSL certificate ")
                                                  : QStringLiteral("Accepted SSH host key ")) +
           Fingerprint + QStringLiteral(" named no server; it is bound to ") + KnownServerDisplay(Host, Port) +
           QStringLiteral(" and accepted only there from now on.");
}

TKnownServerLookup LookUpKnownServer(QString& List, const QString& Key, const QString& Fingerprint) {
    TKnownServerLookup result;
    if (Fingerprint.isEmpty() || Key.isEmpty()) return result;
    const QList<QStringView> elements = QStringView(List).split(u',');
    bool boundElsewhere = false;
    bool bare = false;
    // The scan goes on past a binding to another server, because one fingerprint may be bound to
    // several and a later element can still match this key.
    for (const QStringView element : elements) {
        const TElement e = ElementOf(element);
        if (!SameFingerprint(e.Fingerprint, Fingerprint)) continue;
        if (e.Key.isEmpty()) {
            bare = true;
        } else if (e.Key.compare(Key, Qt::CaseInsensitive) == 0) {
            result.Accepted = true;
            return result;
        } else {
            boundElsewhere = true;
        }
    }
    // A bare fingerprint that already went to another server stays with it.
    if (!bare || boundElsewhere) return result;

    // The first bare element becomes the bound one, in its place; further bare copies go.
    QStringList rewritten;
    rewritten.reserve(elements.size());
    bool placed = false;
    for (const QStringView element : elements) {
        const TElement e = ElementOf(element);
        if (e.Key.isEmpty() && SameFingerprint(e.Fingerprint, Fingerprint)) {
            // With key "ssh:h:22" and fingerprint "aa", ",aa,ssl:h:990=bb,aa" becomes
            // ",ssh:h:22=aa,ssl:h:990=bb".
            if (!placed) rewritten.append(Key + u'=' + Fingerprint);
            placed = true;
            continue;
        }
        rewritten.append(element.toString());
    }
    // Assigned only after the loop, since the elements still point into the old text until then.
    List = rewritten.join(u',');
    result.Accepted = true;
    result.BoundNow = true;
    return result;
}

// A bare copy of the fingerprint does not stop the append. Once the bound element is there,
// lookups for other servers no longer accept the bare one.
void AddKnownServer(QString& List, const QString& Key, const QString& Fingerprint) {
    if (Fingerprint.isEmpty() || Key.isEmpty()) return;
    for (const QStringView element : QStringView(List).split(u',')) {
        const TElement e = ElementOf(element);
        if (!e.Key.isEmpty() && e.Key.compare(Key, Qt::CaseInsensitive) == 0 && SameFingerprint(e.Fingerprint, Fingerprint))
            return;
    }
    List += u',' + Key + u'=' + Fingerprint;
}

QString KnownServerAcceptHint(TKnownServerKind Kind, const QString& Host, int Port, const QString& Fingerprint,
                              const QString& Shown) {
    const bool certificate = Kind == TKnownServerKind::Certificate;
    // Loaded once into a local, so the null test and FileName() see the same object.
    const TZQIniPtr ini = ZQUseIniWrite.load();
    const QString file = ini ? ini->FileName() : QString();
    QString hint = (Shown.isEmpty() ? QString() : (certificate ? QStringLiteral("Its fingerprint is ")
                                                               : QStringLiteral("Its host key is ")) +
                                                      Shown + QStringLiteral(". ")) +
                   QStringLiteral("To accept it, add \",") + KnownServerKey(Kind, Host, Port) + u'=' + Fingerprint +
                   QStringLiteral("\" to ") +
                   (certificate ? QStringLiteral("KnownSSLServers") : QStringLiteral("KnownSSHHosts")) +
                   QStringLiteral(" in section [Main]");
    // Without a settings object or a file name the hint ends after the section.
    if (!file.isEmpty()) hint += QStringLiteral(" of ") + file;
    return hint + u'.';
}
