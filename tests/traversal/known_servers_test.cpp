// The stored form of accepted certificates and host keys: each element names the server it was
// accepted for, no host name can break an element, and a bare fingerprint of an older list is
// bound to the first server it is used for.
#include "traversal/known_servers.h"

#include <gtest/gtest.h>

namespace {

// Both fingerprints contain colons, the character that also parts kind, host and port in a key,
// and letters, so that an upper-case copy differs from the original.
const QString kFpA = QStringLiteral("0f:1e:2d:3c:4b:5a:69:78:87:96:a5:b4:c3:d2:e1:f0:01:23:45:67");
const QString kFpB = QStringLiteral("aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:ab:cd:ef:01");

// An IPv6 address gets brackets unless it has them, and other special characters become percent
// escapes of their UTF-8 bytes: U+00E9 gives %C3%A9. Escaping % itself keeps "h=x%y" (h%3Dx%25y)
// apart from a host that is literally named like an escape.
TEST(KnownServers, TheKeyNamesKindHostAndPortInAFormNoHostCanBreak) {
    struct TCase {
        TKnownServerKind Kind;
        QString Host;
        int Port;
        QString Expected;
    };
    const TCase cases[] = {
        {TKnownServerKind::Certificate, QStringLiteral("Files.Example.COM"), 990,
         QStringLiteral("ssl:files.example.com:990")},
        {TKnownServerKind::HostKey, QStringLiteral("127.0.0.1"), 22, QStringLiteral("ssh:127.0.0.1:22")},
        {TKnownServerKind::Certificate, QStringLiteral("::1"), 443, QStringLiteral("ssl:[::1]:443")},
        {TKnownServerKind::Certificate, QStringLiteral("[FE80::1]"), 443, QStringLiteral("ssl:[fe80::1]:443")},
        {TKnownServerKind::Certificate, QStringLiteral("a,") + kFpA, 21,
         QStringLiteral("ssl:a%2C") + QString(kFpA).replace(QStringLiteral(":"), QStringLiteral("%3A")) + QStringLiteral(":21")},
        {TKnownServerKind::Certificate, QStringLiteral("h=x%y"), 21, QStringLiteral("ssl:h%3Dx%25y:21")},
        {TKnownServerKind::HostKey, QStringLiteral("h\u00e9st"), 22, QStringLiteral("ssh:h%C3%A9st:22")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host.toStdString());
        const QString key = KnownServerKey(c.Kind, c.Host, c.Port);
        // Lookups ignore case as well, so letter case, including that of the hex digits in an
        // escape, is not part of what a key promises.
        EXPECT_EQ(key.compare(c.Expected, Qt::CaseInsensitive), 0) << key.toStdString();
        // A comma starts the next element and '=' ends the key, so either one inside a key would
        // let a host name shape the list.
        EXPECT_FALSE(key.contains(u',')) << key.toStdString();
        EXPECT_FALSE(key.contains(u'=')) << key.toStdString();
    }
}

// The host has the same form as in the key, without the kind in front. Line breaks are escaped
// too, so a host name cannot start a log line of its own: CR LF gives %0D%0A.
TEST(KnownServers, TheLogNamesTheServerAsTheKeyDoes) {
    EXPECT_EQ(KnownServerDisplay(QStringLiteral("DAV.Example.com"), 443), QStringLiteral("dav.example.com:443"));
    EXPECT_EQ(KnownServerDisplay(QStringLiteral("::1"), 22), QStringLiteral("[::1]:22"));
    EXPECT_EQ(KnownServerDisplay(QStringLiteral("a\r\nb"), 21), QStringLiteral("a%0D%0Ab:21"));
}

TEST(KnownServers, AHostNameHoldingAListCannotAddATrustedElement) {
    // A host "x,<fingerprint>" accepted once must not make that fingerprint trusted elsewhere.
    QString list;
    AddKnownServer(list, KnownServerKey(TKnownServerKind::Certificate, QStringLiteral("x,") + kFpB, 21), kFpA);
    // LookUpKnownServer may rewrite the list it is given, so the lookups run on a copy, and the
    // comparison at the end shows that none of the four bound anything.
    QString copy = list;
    for (const QString& host : {QStringLiteral("x"), QStringLiteral("y")})
        for (const QString& fingerprint : {kFpA, kFpB})
            EXPECT_FALSE(
                LookUpKnownServer(copy, KnownServerKey(TKnownServerKind::Certificate, host, 21), fingerprint).Accepted);
    EXPECT_EQ(copy, list);
}

TEST(KnownServers, LookUpTrustsAFingerprintOnlyForItsServerAndBindsABareOneOnce) {
    const QString here = KnownServerKey(TKnownServerKind::Certificate, QStringLiteral("here"), 443);
    const QString there = KnownServerKey(TKnownServerKind::Certificate, QStringLiteral("there"), 443);
    struct TCase {
        const char* Name;
        QString List;
        QString Fingerprint;
        bool Accepted, BoundNow;
        // The stored text after the lookup. Except where a bare fingerprint is bound, it must
        // equal List character by character, including the letter case of old elements.
        QString After;
    };
    // An element is a comma followed by key=fingerprint or by a bare fingerprint. Traced for the
    // binding case: ",B,A,A" becomes ",B,key=A"; the first bare A is replaced where it stands,
    // whatever its letter case, and the second is dropped, so no bare A is left for another
    // server. A bare one already bound elsewhere is refused. A match must cover a whole element:
    // "00:" in front of the fingerprint makes it a different one.
    const TCase cases[] = {
        {"bound here", u',' + here + u'=' + kFpA, kFpA, true, false, u',' + here + u'=' + kFpA},
        {"bound here, other case", u',' + here.toUpper() + u'=' + kFpA.toUpper(), kFpA, true, false,
         u',' + here.toUpper() + u'=' + kFpA.toUpper()},
        {"bound there", u',' + there + u'=' + kFpA, kFpA, false, false, u',' + there + u'=' + kFpA},
        {"bound on another port", QStringLiteral(",ssl:here:444=") + kFpA, kFpA, false, false,
         QStringLiteral(",ssl:here:444=") + kFpA},
        {"a host key is no certificate", QStringLiteral(",ssh:here:443=") + kFpA, kFpA, false, false,
         QStringLiteral(",ssh:here:443=") + kFpA},
        {"another fingerprint bound here", u',' + here + u'=' + kFpB, kFpA, false, false, u',' + here + u'=' + kFpB},
        {"bare: bound now, in its place", u',' + kFpB + u',' + kFpA.toUpper() + u',' + kFpA, kFpA, true, true,
         u',' + kFpB + u',' + here + u'=' + kFpA},
        {"bare but bound elsewhere already", u',' + there + u'=' + kFpA + u',' + kFpA, kFpA, false, false,
         u',' + there + u'=' + kFpA + u',' + kFpA},
        {"bare and bound here", u',' + kFpA + u',' + here + u'=' + kFpA, kFpA, true, false,
         u',' + kFpA + u',' + here + u'=' + kFpA},
        {"only part of an element", QStringLiteral(",00:") + kFpA + u',' + here + QStringLiteral("=00:") + kFpA, kFpA,
         false, false, QStringLiteral(",00:") + kFpA + u',' + here + QStringLiteral("=00:") + kFpA},
        {"empty list", QString(), kFpA, false, false, QString()},
        {"empty fingerprint", QStringLiteral(",,") + here + u'=', QString(), false, false, QStringLiteral(",,") + here + u'='},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QString list = c.List;
        const TKnownServerLookup found = LookUpKnownServer(list, here, c.Fingerprint);
        EXPECT_EQ(found.Accepted, c.Accepted);
        EXPECT_EQ(found.BoundNow, c.BoundNow);
        EXPECT_EQ(list, c.After);
        // Once bound, the same fingerprint is refused for another server.
        if (c.BoundNow) {
            EXPECT_FALSE(LookUpKnownServer(list, there, c.Fingerprint).Accepted);
        }
    }
}

// Adding leaves the bare element alone, as binding it is the work of LookUpKnownServer. The second
// call for the same server and fingerprint changes nothing, while another server gets its own
// element for the same fingerprint.
TEST(KnownServers, AddAppendsOncePerServer) {
    const QString here = KnownServerKey(TKnownServerKind::HostKey, QStringLiteral("here"), 22);
    const QString there = KnownServerKey(TKnownServerKind::HostKey, QStringLiteral("there"), 22);
    QString list = u',' + kFpA;
    AddKnownServer(list, here, kFpA);
    AddKnownServer(list, here, kFpA);
    AddKnownServer(list, there, kFpA);
    EXPECT_EQ(list, u',' + kFpA + u',' + here + u'=' + kFpA + u',' + there + u'=' + kFpA);
}

}  // namespace
