// Mail delivery: the program's own MIME text composer and an SMTP client on libcurl.
//
// Composer: one text body (plain or HTML, UTF-8), or, with attachments, "multipart/mixed" with the
// text as an "8bit" part and every attachment in base64. Header values that are not plain ASCII
// are written as RFC 2047 words. "X-Priority: 1" marks a message of highest priority; a normal one
// carries no priority header.
//
// Client: one message per connection. The connection is implicit TLS from the first byte (smtps)
// or plain; STARTTLS is never asked for. A user name makes it log in with AUTH LOGIN; without one
// no AUTH is sent. The greeting (EHLO) names HeloName. TLS means 1.2 or later, with the server's
// certificate checked against the system CAs and CAFile (when that file exists).
//
// Failure contract: nothing here raises. Connect and Send return false and leave ErrorMessage, a
// readable sentence (a socket error's fixed text, the server's refusing reply, or the TLS
// library's reason); Aborted() tells a failure caused by Abort. Neither the password nor the AUTH
// exchange ever reaches ErrorMessage.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

struct TMailAttachment {
    QString FileName;
    QByteArray Data;
};

struct TMailMessage {
    QString FromAddress;
    QString FromName;
    QStringList Recipients;
    QString Subject;
    // The text's content type, e.g. 'text/plain; charset="UTF-8"'.
    QString ContentType;
    QString Body;
    bool HighestPriority = false;
    // The "X-Mailer" value; none when empty.
    QString Mailer;
    // With attachments: the text before the first part, which mail programs that know no MIME
    // show.
    QString Preamble;
    QList<TMailAttachment> Attachments;
};

// The address inside "Name <address>", else the text itself, trimmed.
QString MailAddressOf(const QString& Entry);
// The value as an RFC 2047 "=?UTF-8?B?...?=" word sequence when it is not printable ASCII, else
// unchanged.
QByteArray EncodeMailHeaderValue(const QString& Value);
// Lines joined with CR LF whatever line ends they had.
QByteArray WithCrLfLineEnds(const QByteArray& Text);
// The complete message text (header and body, CR LF line ends). Boundary empty: one made from
// the content.
QByteArray ComposeMailText(const TMailMessage& Message, const QDateTime& Date, QByteArray Boundary = QByteArray());

// One reply of an SMTP server, from its lines as they came (CR LF or LF ended). Code 0 when the
// lines are no reply (no three-digit code at the start of the last line).
struct TSmtpReply {
    int Code = 0;
    QString Text;  // the text of every line, joined with a blank
};
TSmtpReply ParseSmtpReply(const QByteArray& Lines);

class TSmtpClient {
public:
    TSmtpClient();
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    QString Host;
    int Port = 25;
    bool ImplicitTLS = false;
    // Log in with AUTH LOGIN when the user name is not empty.
    QString UserName;
    QString Password;
    QString HeloName;
    QString CAFile;
    // Milliseconds a connection attempt or a silent server may take.
    int Timeout = 60000;
    // Bytes of the message handed to the connection so far, as they go out.
    std::function<void(int64_t Bytes)> OnWork;

    // Connects: TCP, TLS, greeting and EHLO, for a message from From to To (the envelope goes
    // out from here on). False with ErrorMessage when that fails.
    bool Connect(const QString& From, const QStringList& To);
    // Logs in when asked, hands over the envelope and the message text. False with ErrorMessage.
    bool Send(const QByteArray& MailText);
    // Ends the connection (QUIT after a sent message); harmless when not connected.
    void Disconnect();
    // Stops a running Connect or Send from any thread; it fails as aborted.
    void Abort() { FAbort = true; }
    bool Aborted() const { return FAborted; }

    QString ErrorMessage;

    struct Exchange;
    bool FAbortRequested() const;

private:
    // Runs the transfer until it ends or, with UntilCommandPhase, until the client is about to
    // log in or to name the sender. True when it went well so far.
    bool Pump(bool UntilCommandPhase);
    bool Fail(int CurlCode);

    void* FMulti = nullptr;
    void* FCurl = nullptr;
    Exchange* FExchange = nullptr;
    std::atomic<bool> FAbort{false};
    bool FAborted = false;
    bool FDone = false;
};
