/*
 * Composes the MIME text of a mail and drives one libcurl SMTP upload in two halves. Connect
 * builds an Exchange and pumps the transfer until the debug callback sees AUTH or MAIL go out;
 * Send then supplies the text and pumps the same transfer to its end. Should libcurl ask for the
 * text before that, readMessage pauses the upload and Send resumes it. The callbacks reach the
 * client's state through the Exchange, so it has to outlive the curl handles. Fail turns a curl
 * result into ErrorMessage, weighing the abort flag, the last refusing reply and the socket error.
 */
#include "platform/smtp_send.h"

#include "platform/os_error.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace {

void globalInit() {
    // libcurl wants its global setup done before other calls. With call_once, clients constructed
    // at the same time on several threads wait until the one setup has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isPrintableAscii(const QString& Value) {
    for (QChar c : Value)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

// A name for use before an address: an encoded word when it is not printable ASCII, else a quoted
// string, so that commas or dots in it are not read as address syntax.
QByteArray quoted(const QString& Name) {
    if (!isPrintableAscii(Name)) return EncodeMailHeaderValue(Name);
    QString escaped = Name;
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash put
    // before a quote would itself be doubled. A name a"b becomes "a\"b".
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return '"' + escaped.toLatin1() + '"';
}

QByteArray mailbox(const QString& Name, const QString& Address) {
    const QByteArray address = MailAddressOf(Address).toUtf8();
    if (Name.trimmed().isEmpty()) return '<' + address + '>';
    return quoted(Name) + " <" + address + '>';
}

// Base64 in lines of 76 characters.
QByteArray base64Lines(const QByteArray& Data) {
    const QByteArray all = Data.toBase64();
    QByteArray out;
    // mid stops at the end of the data, so the last line may be shorter but still gets its CR LF,
    // and the boundary that follows starts on a new line. 60 bytes give 80 characters: one line of
    // 76 and one of 4.
    for (qsizetype at = 0; at < all.size(); at += 76) out += all.mid(at, 76) + "\r\n";
    return out;
}

// Quoted-printable for a text with lines too long for SMTP.
QByteArray quotedPrintable(const QByteArray& Text) {
    QByteArray out;
    const QList<QByteArray> lines = Text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r')) line.chop(1);
        int column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            QByteArray encoded;
            // A blank or tab may stand as itself except at the end of a line, where mail transport
            // may strip it; there it becomes =20 or =09. The equals sign is the escape character
            // and is written =3D.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) encoded = QByteArray(1, char(c));
            else encoded = '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            // Breaking before column 75 is passed leaves room for the "=" of the soft line break,
            // which keeps lines within 76 characters. An escape such as =3D is added whole, so a
            // break never splits it.
            if (column + encoded.size() > 75) {
                out += "=\r\n";
                column = 0;
            }
            out += encoded;
            column += int(encoded.size());
        }
        // split yields one piece more than there are line ends, so the last piece gets none: the
        // output ends with a line end exactly when the input did.
        if (n + 1 < lines.size()) out += "\r\n";
    }
    return out;
}

bool hasLongLine(const QByteArray& Text) {
    qsizetype start = 0;
    // With "<=" a text that ends in a line feed gets one more round on an empty last line; start
    // then passes the size and the loop ends.
    while (start <= Text.size()) {
        qsizetype end = Text.indexOf('\n', start);
        if (end < 0) end = Text.size();
        // SMTP allows 998 characters in a line before its CR LF. The CR is counted here, so in a
        // CR LF text a line of 997 bytes is the longest that passes when a line end follows it.
        if (end - start > 998) return true;
        start = end + 1;
    }
    return false;
}

// The text as a MIME body: its transfer encoding and the encoded text (CR LF ended).
std::pair<QByteArray, QByteArray> encodedText(const QString& Body) {
    // Line ends are made uniform first, because both the length check and the quoted-printable
    // encoder work line by line on the result.
    QByteArray text = WithCrLfLineEnds(Body.toUtf8());
    if (hasLongLine(text)) return {"quoted-printable", quotedPrintable(text)};
    return {"8bit", text};
}

QByteArray endLine(QByteArray Text) {
    if (!Text.endsWith("\r\n")) Text += "\r\n";
    return Text;
}

QByteArray fileNameParameter(const QString& Name) {
    if (isPrintableAscii(Name) && !Name.contains(u'"') && !Name.contains(u'\\')) return '"' + Name.toLatin1() + '"';
    return EncodeMailHeaderValue(Name);
}

}  // namespace

QString MailAddressOf(const QString& Entry) {
    const QString e = Entry.trimmed();
    // The last brackets are taken, so a "<" inside the display name does no harm. In "A <x>" they
    // stand at 2 and 4, and mid(3, 1) gives "x". Without a proper pair the whole trimmed entry is
    // the address.
    const qsizetype open = e.lastIndexOf(u'<');
    const qsizetype close = e.lastIndexOf(u'>');
    if (open >= 0 && close > open) return e.mid(open + 1, close - open - 1).trimmed();
    return e;
}

QByteArray EncodeMailHeaderValue(const QString& Value) {
    // Control characters fail this test as well, so a CR or LF in the value goes out inside base64
    // and cannot start another header line. An empty value passes and stays empty.
    if (isPrintableAscii(Value)) return Value.toLatin1();
    // Words of at most 45 bytes (60 base64 characters), split between whole characters.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        // The following word goes on a folded line, which has to begin with a blank. Readers drop
        // white space between neighbouring encoded words, so the text joins up again without a
        // gap.
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < Value.size(); ++i) {
        QString one(Value[i]);
        // Both halves of a surrogate pair are converted together; alone, neither is a valid
        // character in UTF-8.
        if (Value[i].isHighSurrogate() && i + 1 < Value.size()) one += Value[++i];
        const QByteArray bytes = one.toUtf8();
        // The word is closed before the character that would overfill it. With characters of 2
        // bytes, 22 make 44 bytes and the next would make 46, so it starts a new word.
        if (chunk.size() + bytes.size() > 45) flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray WithCrLfLineEnds(const QByteArray& Text) {
    QByteArray out;
    out.reserve(Text.size() + Text.size() / 20);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped because its line end is already written. A lone CR
            // or LF counts as one line end each, so running this on its own output changes
            // nothing.
            if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray ComposeMailText(const TMailMessage& Message, const QDateTime& Date, QByteArray Boundary) {
    QByteArray head;
    head += "From: " + mailbox(Message.FromName, Message.FromAddress) + "\r\n";
    QList<QByteArray> to;
    for (const QString& r : Message.Recipients)
        if (!r.trimmed().isEmpty()) to.append(MailAddressOf(r).toUtf8());
    if (!to.isEmpty()) head += "To: " + to.join(",\r\n ") + "\r\n";
    head += "Subject: " + EncodeMailHeaderValue(Message.Subject) + "\r\n";
    // The C locale keeps the day and month names English, as the mail date format demands,
    // whatever language the user has set.
    head += "Date: " + QLocale::c().toString(Date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1();
    const int offset = Date.offsetFromUtc();
    // The sign is written apart from the absolute offset so that it appears once. An offset of
    // -12600 seconds gives 3 hours and 30 minutes, written "-0330".
    head += (offset < 0 ? "-" : "+") + QByteArray::number(std::abs(offset) / 3600).rightJustified(2, '0') +
            QByteArray::number(std::abs(offset) % 3600 / 60).rightJustified(2, '0') + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    if (!Message.Mailer.isEmpty()) head += "X-Mailer: " + EncodeMailHeaderValue(Message.Mailer) + "\r\n";
    if (Message.HighestPriority) head += "X-Priority: 1\r\n";

    const auto [encoding, text] = encodedText(Message.Body);
    if (Message.Attachments.isEmpty()) {
        head += "Content-Type: " + Message.ContentType.toLatin1() + "\r\n";
        head += "Content-Transfer-Encoding: " + encoding + "\r\n";
        return head + "\r\n" + text;
    }

    if (Boundary.isEmpty()) {
        // The boundary is hashed from the text, the attachments and the date, so the same message
        // with the same date gets the same one. The "=_" at its start cannot occur in base64 or in
        // quoted-printable output.
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(text);
        for (const TMailAttachment& a : Message.Attachments) hash.addData(a.Data);
        hash.addData(Date.toString(Qt::ISODateWithMs).toLatin1());
        Boundary = "=_Part_" + hash.result().toHex().left(32);
    }
    head += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\r\n";
    // The first CR LF is the empty line that ends the header. The preamble follows it, and the
    // first boundary has to start on a line of its own.
    QByteArray body = "\r\n" + endLine(WithCrLfLineEnds(Message.Preamble.toUtf8())) + "\r\n";
    body += "--" + Boundary + "\r\n";
    body += "Content-Type: " + Message.ContentType.toLatin1() + "\r\n";
    body += "Content-Transfer-Encoding: " + encoding + "\r\n\r\n";
    body += endLine(text);
    for (const TMailAttachment& a : Message.Attachments) {
        const QByteArray name = fileNameParameter(QFileInfo(a.FileName).fileName());
        body += "--" + Boundary + "\r\n";
        body += "Content-Type: application/octet-stream; name=" + name + "\r\n";
        body += "Content-Transfer-Encoding: base64\r\n";
        body += "Content-Disposition: attachment; filename=" + name + "\r\n\r\n";
        body += base64Lines(a.Data);
    }
    body += "--" + Boundary + "--\r\n";
    return head + body;
}

// The code comes from the last line that is not empty, while the text gathers all lines: "250-a"
// followed by "250 b" gives code 250 and "a b".
TSmtpReply ParseSmtpReply(const QByteArray& Lines) {
    TSmtpReply reply;
    QStringList texts;
    int lastCode = 0;
    for (QByteArray line : Lines.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        int code = 0;
        bool isCode = line.size() >= 3;
        for (int i = 0; i < 3 && isCode; ++i) {
            if (line[i] < '0' || line[i] > '9') isCode = false;
            else code = code * 10 + (line[i] - '0');
        }
        // A fourth character must be a blank or a hyphen, so "2500 x" is plain text and not code
        // 250. A bare "250" is accepted and has no text.
        if (isCode && line.size() > 3 && line[3] != ' ' && line[3] != '-') isCode = false;
        lastCode = isCode ? code : 0;
        const QString text = QString::fromUtf8(isCode ? line.mid(4) : line).trimmed();
        if (!text.isEmpty()) texts.append(text);
    }
    reply.Code = lastCode;
    reply.Text = texts.join(u' ');
    return reply;
}

// What one message's exchange needs while libcurl runs it.
struct TSmtpClient::Exchange {
    TSmtpClient* Owner = nullptr;
    QByteArray Text;
    bool TextGiven = false, Paused = false;
    qsizetype Sent = 0;
    QByteArray From;
    curl_slist* Rcpt = nullptr;
    QByteArray Url, User, Password, CAFile;
    char ErrorText[CURL_ERROR_SIZE] = {};
    // The client is past the greeting and EHLO: it logs in or names the sender.
    bool CommandPhase = false;
    // The lines of the server's reply being read, and the last reply that refused something (a
    // QUIT after it is answered kindly).
    QByteArray ReplyLines;
    TSmtpReply LastReply;

    // libcurl keeps only the pointer to the recipient list, so the list is freed here, after
    // Disconnect has cleaned up the handle that uses it.
    ~Exchange() { curl_slist_free_all(Rcpt); }
};

namespace {

size_t readMessage(char* Buffer, size_t Size, size_t Count, void* UserData) {
    auto* x = static_cast<TSmtpClient::Exchange*>(UserData);
    // The server asks for the text before Send has given it: wait for it.
    if (!x->TextGiven) {
        x->Paused = true;
        return CURL_READFUNC_PAUSE;
    }
    // Once everything has been sent this is 0, which tells libcurl that the upload is complete.
    const size_t n = std::min(Size * Count, size_t(x->Text.size() - x->Sent));
    memcpy(Buffer, x->Text.constData() + x->Sent, n);
    x->Sent += qsizetype(n);
    return n;
}

int progress(void* UserData, curl_off_t, curl_off_t, curl_off_t, curl_off_t UploadNow) {
    auto* x = static_cast<TSmtpClient::Exchange*>(UserData);
    if (x->Owner->OnWork && UploadNow > 0) x->Owner->OnWork(int64_t(UploadNow));
    // A result other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // Fail reports as an abort.
    return x->Owner->FAbortRequested() ? 1 : 0;
}

// Follows the dialogue: the verb of every command the client sends (never its arguments: the
// AUTH exchange carries the password) and the server's replies.
int debug(CURL*, curl_infotype Type, char* Data, size_t Size, void* UserData) {
    auto* x = static_cast<TSmtpClient::Exchange*>(UserData);
    const QByteArray text(Data, qsizetype(Size));
    if (Type == CURLINFO_HEADER_OUT) {
        const QByteArray verb = text.left(5).toUpper();
        // One of these verbs going out is the signal on which Pump returns to Connect.
        if (verb.startsWith("AUTH") || verb.startsWith("MAIL")) x->CommandPhase = true;
    } else if (Type == CURLINFO_HEADER_IN) {
        x->ReplyLines += text;
        // A reply ends with a line whose code is followed by a blank (or nothing).
        QByteArray last = x->ReplyLines;
        while (last.endsWith('\n') || last.endsWith('\r')) last.chop(1);
        last = last.mid(last.lastIndexOf('\n') + 1);
        // "250-SIZE" has a hyphen in fourth place, so more lines are awaited; "250 OK" completes
        // the reply, which is then parsed and the buffer emptied for the next one.
        if (last.size() < 4 || last[3] == ' ') {
            const TSmtpReply reply = ParseSmtpReply(x->ReplyLines);
            if (reply.Code >= 400) x->LastReply = reply;
            x->ReplyLines.clear();
        }
    }
    return 0;
}

}  // namespace

TSmtpClient::TSmtpClient() { globalInit(); }

TSmtpClient::~TSmtpClient() { Disconnect(); }

bool TSmtpClient::FAbortRequested() const { return FAbort; }

// The easy handle leaves the multi handle before either is cleaned up. The Exchange goes last,
// since the handles hold pointers to it for the callbacks, the error buffer and the recipients.
// The cleared members make a second call do nothing.
void TSmtpClient::Disconnect() {
    if (FMulti && FCurl) curl_multi_remove_handle(static_cast<CURLM*>(FMulti), static_cast<CURL*>(FCurl));
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
    if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
    FCurl = nullptr;
    FMulti = nullptr;
    delete FExchange;
    FExchange = nullptr;
    FDone = false;
}

bool TSmtpClient::Connect(const QString& From, const QStringList& To) {
    Disconnect();
    ErrorMessage.clear();
    FAborted = false;
    if (FAbort) {
        FAborted = true;
        ErrorMessage = QStringLiteral("Operation aborted.");
        return false;
    }
    if (Host.trimmed().isEmpty()) {
        ErrorMessage = QStringLiteral("No SMTP server specified.");
        return false;
    }
    if (Port <= 0 || Port > 65535) {
        ErrorMessage = QStringLiteral("Invalid port number: ") + QString::number(Port);
        return false;
    }
    auto* x = new Exchange;
    FExchange = x;
    x->Owner = this;
    x->From = '<' + MailAddressOf(From).toUtf8() + '>';
    for (const QString& r : To)
        if (!r.trimmed().isEmpty()) x->Rcpt = curl_slist_append(x->Rcpt, ('<' + MailAddressOf(r).toUtf8() + '>').constData());
    // The path of the URL is the name the client greets with.
    QString host = Host.trimmed();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
    x->Url = (ImplicitTLS ? QByteArray("smtps://") : QByteArray("smtp://")) + host.toUtf8() + ':' + QByteArray::number(Port) +
             '/' + QUrl::toPercentEncoding(HeloName.isEmpty() ? QStringLiteral("localhost") : HeloName);
    x->User = UserName.toUtf8();
    x->Password = Password.toUtf8();
    x->CAFile = CAFile.toLocal8Bit();

    CURL* curl = curl_easy_init();
    FCurl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, x->Url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.isEmpty() && QFileInfo(CAFile).isFile()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, x->CAFile.constData());
        // The system's CAs stay trusted beside the file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (!x->User.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, x->User.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, x->Password.constData());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, x->From.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, x->Rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, x);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, x);
    // libcurl calls the debug function only in verbose mode. Without it CommandPhase would stay
    // false and Connect could not tell when the greeting is over.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, x);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, x->ErrorText);
    // At least 1 ms, because libcurl takes 0 as its own default timeout. The options in whole
    // seconds are rounded up: 1500 ms become 2 seconds.
    const long timeoutMs = std::max(Timeout, 1);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (timeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));

    CURLM* multi = curl_multi_init();
    FMulti = multi;
    curl_multi_add_handle(multi, curl);
    return Pump(true);
}

bool TSmtpClient::Send(const QByteArray& MailText) {
    if (!FCurl || !FExchange) {
        ErrorMessage = QStringLiteral("Not connected.");
        return false;
    }
    // The text is read only once the server has taken the envelope.
    FExchange->Text = MailText;
    FExchange->Sent = 0;
    // Set before the transfer is resumed, as readMessage would otherwise pause it again. If
    // libcurl has not asked for the text yet, the flag alone is enough.
    FExchange->TextGiven = true;
    // An ended transfer reports its result just once, so pumping it again would wait for a second
    // report without end.
    if (FDone) return false;
    if (FExchange->Paused) {
        FExchange->Paused = false;
        curl_easy_pause(static_cast<CURL*>(FCurl), CURLPAUSE_CONT);
    }
    return Pump(false);
}

bool TSmtpClient::Pump(bool UntilCommandPhase) {
    CURLM* multi = static_cast<CURLM*>(FMulti);
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            ErrorMessage = QString::fromUtf8(curl_multi_strerror(mc));
            return false;
        }
        int left = 0;
        // The multi handle holds a single transfer, so the first DONE message is its result. It is
        // looked at before the command phase, so a failure in the same round is not taken for
        // success.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            FDone = true;
            if (msg->data.result != CURLE_OK) return Fail(msg->data.result);
            return true;
        }
        if (UntilCommandPhase && FExchange->CommandPhase) return true;
        // Waits for socket activity, but 100 ms at most, so that libcurl regularly gets to check
        // its timeouts and call progress, which notices an Abort from another thread.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
}

// Returns false on every path, so that Pump can pass the result straight on.
bool TSmtpClient::Fail(int CurlCode) {
    Exchange* x = FExchange;
    const CURLcode rc = CURLcode(CurlCode);
    // The flag is tested too, so a transfer that broke for another reason while an abort was
    // pending still counts as aborted.
    if (rc == CURLE_ABORTED_BY_CALLBACK || FAbort) {
        FAborted = true;
        ErrorMessage = QStringLiteral("Operation aborted.");
        return false;
    }
    long osErrno = 0;
    curl_easy_getinfo(static_cast<CURL*>(FCurl), CURLINFO_OS_ERRNO, &osErrno);
    const QString curlText = QString::fromUtf8(x->ErrorText[0] ? x->ErrorText : curl_easy_strerror(rc));
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: {
            // A reply that refused something explains more than the socket.
            if (rc != CURLE_COULDNT_CONNECT && rc != CURLE_COULDNT_RESOLVE_HOST && x->LastReply.Code >= 400) break;
            const int socketError = SocketErrorFromCurl(rc, osErrno);
            ErrorMessage = QStringLiteral("Socket Error # ") + QString::number(socketError) + QStringLiteral("\r\n") +
                           WindowsErrorText(socketError);
            return false;
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            ErrorMessage = QStringLiteral("TLS connection failed: ") + curlText;
            return false;
        default: break;
    }
    if (x->LastReply.Code >= 400) {
        ErrorMessage = x->LastReply.Text.isEmpty() ? QString::number(x->LastReply.Code)
                                                   : QString::number(x->LastReply.Code) + u' ' + x->LastReply.Text;
        return false;
    }
    // Tested after the reply, because a server that refuses and then closes the connection can
    // make the next write fail; its refusal is the better message.
    if (rc == CURLE_SEND_ERROR) {
        const int socketError = SocketErrorFromCurl(rc, osErrno);
        ErrorMessage = QStringLiteral("Socket Error # ") + QString::number(socketError) + QStringLiteral("\r\n") +
                       WindowsErrorText(socketError);
        return false;
    }
    ErrorMessage = curlText;
    return false;
}
