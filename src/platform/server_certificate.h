// The certificate a TLS server presents, in the forms the remote back-ends need when they must put
// a certificate nobody vouches for to the user: its main fields, its full printout and its SHA-1
// fingerprint. Also a plain TLS handshake that fetches a server's certificate and says whether the
// system's trusted authorities vouch for it.
//
// Texts: the printout is exactly what "openssl x509 -text" shows (one-line names with blanks around
// "=", characters outside ASCII escaped), so that a user can compare it with what the command line
// tools say. The fields give names as "CN=host, O=..." with UTF-8 kept, for a question box.
//
// Failure contract: nothing raises. FetchPeerCertificate reports a failed connection or handshake in
// its Error text and then holds no certificate.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <openssl/ossl_typ.h>

struct TX509Free {
    void operator()(X509* Cert) const;
};
using TX509Ptr = std::unique_ptr<X509, TX509Free>;

struct TCertificateFields {
    QString Subject;       // "CN=host, O=..."
    QString Issuer;        // the same form
    QString SerialNumber;  // lower-case hex pairs joined by ":"; "-" before a negative one
    QString NotBefore;     // as the printout gives it: "Jan  1 00:00:00 2030 GMT"
    QString NotAfter;
};

TCertificateFields CertificateFields(X509* Cert);
// The lines of the printout, without line ends.
QStringList CertificatePrintout(X509* Cert);
// The printout as comma text: every line one item, each in double quotes with inner quotes doubled.
QString CertificatePrintoutCommaText(X509* Cert);
// Items joined by ",", each in double quotes with inner quotes doubled: the comma-text form of a
// string list that keeps leading blanks, which the unquoted form would lose.
QString QuotedCommaText(const QStringList& Items);
// The SHA-1 fingerprint of the DER form: lower-case hex pairs joined by ":"; empty when it cannot be
// taken.
QString CertificateSHA1(X509* Cert);

// The outcome of a handshake made only to see a server's certificate.
struct TPeerCertificate {
    TX509Ptr Certificate;  // none when the connection or the handshake failed
    // The first verification error against the system's trusted authorities (an X509_V_ERR_ code,
    // 0 when the chain and the host name were accepted) and its text.
    int VerifyError = 0;
    QString VerifyText;
    // Why no certificate came; empty when one did.
    QString Error;
    bool Verified() const { return Certificate && VerifyError == 0; }
};

// Connects to Host:Port over TCP and makes a TLS handshake (with the host name for servers that
// serve several names), verifying the chain against the system's trusted authorities and the
// certificate against Host (a name or an address). A certificate that does not verify does not stop
// the handshake: the caller decides about it, and only such rejected certificates are meant to be
// put to the user. TimeoutMs bounds the connection and the handshake together.
TPeerCertificate FetchPeerCertificate(const QString& Host, uint16_t Port, int TimeoutMs);
