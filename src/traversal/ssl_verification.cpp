// The decision on a TLS certificate the network layer could not verify: a certificate the user once
// accepted for a server is accepted again for that server without a question, one the user
// declined is not asked about again on the same back-end, and nobody is asked when nobody can
// answer.
//
// The accepted certificates are kept in the setting "KnownSSLServers" of "Main", each with the host
// and port it was accepted for (known_servers.h); a bare fingerprint of an older list is bound to
// the first server it is used for, which the run log and the protocol log tell. The list is read
// once per process and written back on every acceptance and binding; the back-ends of all threads
// share it.
#include "traversal/ftp_backend.h"

#include "filesystem/paths_and_urls.h"
#include "foundation/basics.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "foundation/zq_thread.h"
#include "platform/server_certificate.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/known_servers.h"
#include "traversal/wide_string_list.h"

#include <QUrl>

#include <chrono>
#include <mutex>

namespace {

const QString KnownServersName = QStringLiteral("KnownSSLServers");
const QString KnownServersSection = QStringLiteral("Main");
const QString NotVerifiedMessage = QStringLiteral("ERROR: SSL Server unknown - run manually to verify server");

// The process-wide list of accepted fingerprints and whether it has been read from the settings.
std::timed_mutex gKnownLock;
QString gKnownServers;
bool gKnownServersRead = false;

// The list lock. The settings write under it may report a failure in a box, which a worker hands
// to the GUI thread and waits for; so the GUI thread must never block on the lock while such a
// worker holds it, and serves the hand-over queue while it waits.
std::unique_lock<std::timed_mutex> LockKnownServers() {
    std::unique_lock lock(gKnownLock, std::defer_lock);
    if (!IsGuiThread) {
        lock.lock();
        return lock;
    }
    while (!lock.try_lock_for(std::chrono::milliseconds(5))) CheckSynchronizeQueue(0);
    return lock;
}

// Whether List (elements each preceded by ",") holds Fingerprint as a whole element. Only whole
// elements count: an empty or partial text is contained in any list.
bool ListHoldsFingerprint(const QString& List, const QString& Fingerprint) {
    if (Fingerprint.isEmpty()) return false;
    for (const QStringView element : QStringView(List).split(u','))
        if (element.compare(Fingerprint, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// 20 pairs of hex digits joined by ":" — the only form a SHA-1 fingerprint can have. Anything else
// could match a list by accident and is never trusted.
bool IsColonSHA1(const QString& Fingerprint) {
    if (Fingerprint.size() != 20 * 3 - 1) return false;
    for (qsizetype i = 0; i < Fingerprint.size(); ++i) {
        const char16_t c = Fingerprint[i].unicode();
        if (i % 3 == 2) {
            if (c != u':') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QString NormalizedFingerprint(const QString& SHA1) {
    QString sha1 = SHA1.toLower();
    if (sha1.isEmpty() || sha1.contains(u':')) return sha1;
    QString colons;
    colons.reserve(sha1.size() + sha1.size() / 2);
    for (qsizetype i = 0; i < sha1.size(); ++i) {
        if (i > 0 && i % 2 == 0) colons += u':';
        colons += sha1[i];
    }
    return colons;
}

// The common name of a subject, as "/CN=host/O=..." and "CN=host, O=..." give it; the printout of
// the command-line tools writes blanks around "=", which counts as well.
QString CommonNameOf(const QString& Subject) {
    static const QString marks[] = {QStringLiteral("CN="), QStringLiteral("CN = ")};
    qsizetype markAt = -1, start = -1;
    for (const QString& mark : marks) {
        const qsizetype at = Subject.indexOf(mark);
        if (at < 0 || (markAt >= 0 && at >= markAt)) continue;
        markAt = at;
        start = at + mark.size();
    }
    if (start < 0) return QString();
    qsizetype end = start;
    while (end < Subject.size() && Subject[end] != u',' && Subject[end] != u'/') ++end;
    return Subject.mid(start, end - start).trimmed();
}

// The URL as logs and questions show it: without an account or password, also for schemes the
// program's own path handling does not know (such as "ftps://"). A question can end up in the
// checkpoint log when no window can be shown, so it gets this form as well.
QString URLWithoutCredentials(const QString& URL) {
    QString url = PathForLog(URL, false);
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0) return url;
    const qsizetype hostStart = scheme + 3;
    qsizetype hostEnd = url.indexOf(u'/', hostStart);
    if (hostEnd < 0) hostEnd = url.size();
    const qsizetype at = url.lastIndexOf(u'@', hostEnd - 1);
    if (at >= hostStart) url.remove(hostStart, at + 1 - hostStart);
    return url;
}

// Blanks and control characters off both ends.
QString TrimmedLine(const QString& Line) {
    qsizetype first = 0, last = Line.size();
    while (first < last && Line[first].unicode() <= 32) ++first;
    while (last > first && Line[last - 1].unicode() <= 32) --last;
    return Line.mid(first, last - first);
}

}  // namespace

bool TdmSyncFTP_Base::VerifySSLServer(const QString& ServerURL, const QString& Host, int Port, const QString& Subject,
                                      const QString& IssuedTo, const QString& IssuedBy, const QString& ValidFrom,
                                      const QString& ValidTo, const QString& SerialNumber, const QString& SHA1,
                                      const QString& StatusText, bool RaiseException) {
    const QString sha1 = NormalizedFingerprint(SHA1);
    const QString server = KnownServerKey(TKnownServerKind::Certificate, Host, Port);
    bool accepted = false;

    // Without a host nothing can be bound to it: such a certificate is never trusted.
    if (IsColonSHA1(sha1) && !Host.trimmed().isEmpty()) {
        if (!lastokSHA1.isEmpty() && sha1.compare(lastokSHA1, Qt::CaseInsensitive) == 0 &&
            server.compare(lastokServer, Qt::CaseInsensitive) == 0)
            return true;
        TKnownServerLookup known;
        {
            auto lock = LockKnownServers();
            if (!gKnownServersRead) {
                gKnownServers = ReadSetting(KnownServersName, KnownServersSection);
                gKnownServersRead = true;
            }
            known = LookUpKnownServer(gKnownServers, server, sha1);
            if (known.BoundNow) WriteSetting(KnownServersName, gKnownServers, KnownServersSection);
        }
        if (known.BoundNow) {
            const QString line = KnownServerBoundLine(TKnownServerKind::Certificate, sha1, Host, Port);
            if (ThreadRunLogFile) ThreadRunLogFile->Writeln(line);
            if (ThreadLogActive()) ThreadLog.Writeln(line);
        }
        if (known.Accepted) return true;

        const QString issuedTo = IssuedTo.isEmpty() ? CommonNameOf(Subject) : IssuedTo;
        checkServerURL = ServerURL;
        checkSubject = Subject;
        checkIssuedTo = issuedTo;
        checkIssuedBy = IssuedBy;
        checkValidFrom = ValidFrom;
        checkValidTo = ValidTo;
        checkSerialNumber = SerialNumber;
        checkSHA1 = sha1;
        checkStatusText = StatusText;
        checkOK = false;

        tZQFTPFolderTraverse* walker = OwningWalker();
        // Without anyone watching, or on a thread that cannot reach the GUI thread, nobody can
        // answer; GetDecision would only give its default.
        const bool canAsk = !(walker && walker->RunUnattended()) && (IsGuiThread || CurrentZQThread != nullptr);
        if (canAsk && !ListHoldsFingerprint(DeniedSSLServers, sha1)) {
            // One item per line of the box.
            const QString question =
                QStringList{
                    QStringLiteral("The SSL server identity could not be verified. Please check the certificate "
                                   "information and decide if you want to trust this server."),
                    QString(),
                    QStringLiteral("URL: ") + URLWithoutCredentials(ServerURL),
                    QStringLiteral("Subject: ") + Subject,
                    QString(),
                    QStringLiteral("Issued To: ") + issuedTo,
                    QStringLiteral("Issued By: ") + IssuedBy,
                    QString(),
                    QStringLiteral("Valid From: ") + ValidFrom,
                    QStringLiteral("Valid To: ") + ValidTo,
                    QString(),
                    QStringLiteral("Serial Number: ") + SerialNumber,
                    QString(),
                    QStringLiteral("SHA1 fingerprint: ") + sha1,
                    QString(),
                    QString(),
                    QStringLiteral("Verification Status: ") + StatusText + u'.',
                    QString(),
                    QString(),
                    QStringLiteral("Should this certificate be accepted?"),
                }
                    .join(QStringLiteral("\r\n"));
            if (GetDecision(question, false, false, true, 0)) {
                checkOK = true;
                {
                    auto lock = LockKnownServers();
                    // Another back-end may have had the same certificate accepted meanwhile.
                    AddKnownServer(gKnownServers, server, sha1);
                    WriteSetting(KnownServersName, gKnownServers, KnownServersSection);
                }
                lastokSHA1 = sha1;
                lastokServer = server;
                accepted = true;
            } else {
                DeniedSSLServers += u',' + sha1;
            }
        }
    }

    if (accepted) return true;
    // The run tells how to accept the certificate where no question can be answered.
    if (tZQFTPFolderTraverse* walker = OwningWalker()) {
        walker->SetNotStartedMsg(NotVerifiedMessage);
        if (IsColonSHA1(sha1) && !Host.trimmed().isEmpty())
            walker->SetAcceptHint(KnownServerAcceptHint(TKnownServerKind::Certificate, Host, Port, sha1));
    }
    if (RaiseException) throw EZQFTPError(NotVerifiedMessage);
    return false;
}

bool TdmSyncFTP_Base::VerifySSLServer(const QString& ServerURL, const QString& Host, int Port, const QString& CertInfo,
                                      const QString& SHA1, const QString& StatusText, bool RaiseException) {
    TWideStringList lines;
    lines.SetCommaText(CertInfo);

    enum { Serial, Subject, NotBefore, NotAfter, Issuer, ValueCount };
    static const QString labels[ValueCount] = {QStringLiteral("Serial Number:"), QStringLiteral("Subject:"),
                                               QStringLiteral("Not Before:"), QStringLiteral("Not After :"),
                                               QStringLiteral("Issuer:")};
    QString values[ValueCount];
    bool found[ValueCount] = {};
    for (int i = 0; i < lines.Count(); ++i) {
        const QString line = TrimmedLine(lines[i]);
        for (int v = 0; v < ValueCount; ++v) {
            if (found[v] || !line.startsWith(labels[v])) continue;
            found[v] = true;
            values[v] = TrimmedLine(line.mid(labels[v].size()));
            // A long value (such as a long serial number) stands on the line below its label.
            if (values[v].isEmpty() && i + 1 < lines.Count()) values[v] = TrimmedLine(lines[i + 1]);
        }
    }

    if (ThreadLogActive()) {
        ThreadLog.Writeln(QStringLiteral("Verifying SSL Server Certificate for URL: ") +
                          URLWithoutCredentials(ServerURL));
        for (int i = 0; i < lines.Count(); ++i) ThreadLog.Writeln(lines[i]);
    }

    return VerifySSLServer(ServerURL, Host, Port, values[Subject], QString(), values[Issuer], values[NotBefore],
                           values[NotAfter], values[Serial], SHA1, StatusText, RaiseException);
}

bool TdmSyncFTP_Base::VerifySSLServerCertificate(const QString& URL, X509* Certificate, const QString& StatusText) {
    if (!Certificate) return false;
    const QUrl url(URL.contains(QLatin1String("://")) ? URL : QStringLiteral("https://") + URL);
    const TCertificateFields fields = CertificateFields(Certificate);
    try {
        return VerifySSLServer(URLWithoutCredentials(URL), url.host(), url.port(443), fields.Subject, QString(),
                               fields.Issuer, fields.NotBefore, fields.NotAfter, fields.SerialNumber,
                               CertificateSHA1(Certificate), StatusText, false);
    } catch (const std::exception&) {
        // A failed settings write or question must not unwind through the TLS library.
        return false;
    }
}

QString TdmSyncFTP_Base::NotVerifiedSSLServerMessage() { return NotVerifiedMessage; }

void ClearKnownSSLServers() {
    auto lock = LockKnownServers();
    gKnownServers.clear();
    gKnownServersRead = true;
    WriteSetting(KnownServersName, gKnownServers, KnownServersSection);
}

QString StringToColonHex(const QByteArray& s) { return QString::fromLatin1(s.toHex(':')); }
