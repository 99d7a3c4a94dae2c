/*
 * Runs the client side of FTP: one control connection for commands and replies, and a short-lived
 * data connection for a transfer, plain or under TLS, direct or through a SOCKS or HTTP proxy.
 * Public operations pass through Reported, which tells the status callback of a fault once, and
 * then do their work in the Do... methods. Those write a line, read lines until the parser has a
 * whole reply, and throw EFtpClientError on a code they do not accept. A transfer opens its data
 * connection, moves chunks to or from the caller's callback, closes it and reads the closing
 * reply. If that reply is still owed after an abort, m_LateReplyPending makes the next command
 * discard it first. Abort may come from another thread, so it shares the data and listening
 * sockets under m_AbortLock.
 */
#include "backends/ftp/ftp_client.h"
#include "platform/pipe_signal.h"

#include "platform/server_certificate.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A reply longer than this is not an FTP server talking.
constexpr qsizetype MaxLineLength = 1 << 20;
// Bounds the memory a server can take by keeping a multi-line reply open; TFtpReplyParser::AddLine
// throws once this many lines are held.
constexpr qsizetype MaxReplyLines = 100000;
// Buffer size of both transfer directions, and so the most an upload source is asked for in one
// call.
constexpr size_t ChunkSize = 64 * 1024;

// Plain ASCII comparison: unlike std::isdigit it ignores the locale and is defined for negative
// char values, which server text may contain.
bool isDigit(char C) { return C >= '0' && C <= '9'; }

// Looks at the first three bytes and nothing more, so "220", "220-x" and "2205" all pass; AddLine
// checks the separator itself.
bool startsWithCode(const QByteArray& Line) {
    return Line.size() >= 3 && isDigit(Line[0]) && isDigit(Line[1]) && isDigit(Line[2]);
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, and joins the texts with
// "; ". A second call therefore returns an empty string, so the result has to be kept if it is
// needed twice.
QString openSslErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

// strerror answers in the encoding of the locale, hence fromLocal8Bit. Callers must pass errno
// before another system call can change it.
QString systemError(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

bool isIpAddress(const QByteArray& Host) {
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, Host.constData(), &v4) == 1 || inet_pton(AF_INET6, Host.constData(), &v6) == 1;
}

// Numeric text without the port. The buffer starts zeroed, so a family other than IPv4 and IPv6
// gives an empty string.
QByteArray addressText(const sockaddr_storage& Address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (Address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Address).sin_addr, buffer, sizeof(buffer));
    else if (Address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(Address);
        // A v4-mapped peer ("::ffff:127.0.0.1") is named in its IPv4 form.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], buffer, sizeof(buffer));
        else
            inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof(buffer));
    }
    return QByteArray(buffer);
}

// Whether two socket addresses name the same host, ports aside; an IPv4 address and its
// v4-mapped IPv6 form ("::ffff:127.0.0.1") are the same host.
bool sameHost(const sockaddr_storage& A, const sockaddr_storage& B) {
    // Takes the IPv4 address out of either form, so that both sides can be compared as one 32-bit
    // value in network byte order.
    const auto v4Of = [](const sockaddr_storage& S, in_addr& Out) {
        if (S.ss_family == AF_INET) {
            Out = reinterpret_cast<const sockaddr_in&>(S).sin_addr;
            return true;
        }
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(S);
        if (S.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            std::memcpy(&Out, &v6.sin6_addr.s6_addr[12], sizeof(Out));
            return true;
        }
        return false;
    };
    in_addr a4{}, b4{};
    const bool aIs4 = v4Of(A, a4), bIs4 = v4Of(B, b4);
    if (aIs4 || bIs4)
        return aIs4 && bIs4 && a4.s_addr == b4.s_addr;
    if (A.ss_family != AF_INET6 || B.ss_family != AF_INET6)
        return false;
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(A);
    const auto& b6 = reinterpret_cast<const sockaddr_in6&>(B);
    // The same link-local address can exist on two interfaces, so there the scope id has to match
    // too; for other IPv6 addresses it is ignored.
    return IN6_ARE_ADDR_EQUAL(&a6.sin6_addr, &b6.sin6_addr) &&
           (!IN6_IS_ADDR_LINKLOCAL(&a6.sin6_addr) || a6.sin6_scope_id == b6.sin6_scope_id);
}

// Waits for Events on Fd; false on time-out.
bool waitFor(int Fd, short Events, int TimeoutMs) {
    // An error or hang-up on the socket also makes poll return a positive count. The result is
    // then true, and the socket call that follows reports the actual fault.
    pollfd p{Fd, Events, 0};
    for (;;) {
        // A time-out of zero or less means waiting without end, which poll expects as -1. After an
        // interrupting signal the loop waits again with the full TimeoutMs.
        const int r = ::poll(&p, 1, TimeoutMs <= 0 ? -1 : TimeoutMs);
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            throw EFtpClientError(EFtpClientError::Connection, QStringLiteral("poll: ") + systemError(errno));
    }
}

// The time-outs work only on non-blocking sockets: a blocking recv or send would sit in the kernel
// and never reach waitFor. The flags already set are read first and kept.
void setNonBlocking(int Fd) { ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK); }

// Connects to one resolved address; the socket, or -1 with Error set.
int connectTo(const sockaddr* Address, socklen_t Length, int TimeoutMs, QString& Error) {
    // Close-on-exec keeps a child process from inheriting the socket, which would hold the
    // connection open after it is closed here.
    const int fd = ::socket(Address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Error = systemError(errno);
        return -1;
    }
    // Set before connect, so that connect returns EINPROGRESS at once and TimeoutMs, not the
    // kernel's own limit, bounds the attempt.
    setNonBlocking(fd);
    if (::connect(fd, Address, Length) != 0) {
        if (errno != EINPROGRESS) {
            Error = systemError(errno);
            ::close(fd);
            return -1;
        }
        if (!waitFor(fd, POLLOUT, TimeoutMs)) {
            // DoConnect searches this text for "timed out" to choose the kind of its error, so
            // rewording it would turn a Timeout into a Connection error.
            Error = QStringLiteral("connect timed out");
            ::close(fd);
            return -1;
        }
        // A writable socket means only that the attempt has ended; SO_ERROR tells whether it
        // succeeded, with 0 for a connection and otherwise the errno value of the failure.
        int soError = 0;
        socklen_t len = sizeof(soError);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            Error = systemError(soError);
            ::close(fd);
            return -1;
        }
    }
    // Switches off the delay that gathers small writes, so a short command line leaves without
    // waiting for the acknowledgement of the one before.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Replies and the small parsers of server text

QByteArray TFtpReply::LastLineText() const {
    if (Lines.isEmpty())
        return {};
    const QByteArray& last = Lines.last();
    // Four bytes are the code and its separator: "226 Done" gives "Done", and a bare "226" gives
    // an empty text.
    return startsWithCode(last) ? last.mid(4) : last;
}

// Joins the lines with CRLF and puts none after the last. The codes stay in, so the passive-reply
// parsers have to step over the code or look for a parenthesis.
QByteArray TFtpReply::Text() const {
    QByteArray text;
    for (const QByteArray& line : Lines) {
        if (!text.isEmpty())
            text += "\r\n";
        text += line;
    }
    return text;
}

// Back to the state before a first line. AddLine calls it when a line follows a finished reply, so
// one parser can serve several replies in turn.
void TFtpReplyParser::Reset() {
    m_Reply = TFtpReply();
    m_MultiLineEnd.clear();
    m_Complete = false;
}

// Takes one line without its line end and returns true when the reply is complete; until then the
// caller keeps feeding lines. A first line that is no FTP reply, or too many lines, raises a
// Protocol error.
bool TFtpReplyParser::AddLine(const QByteArray& Line) {
    if (m_Complete)
        Reset();
    if (m_Reply.Lines.size() >= MaxReplyLines)
        throw EFtpClientError(EFtpClientError::Protocol, QStringLiteral("reply too long"));
    m_Reply.Lines.append(Line);
    // The first line settles the code and the form of the whole reply; later lines are only
    // compared with the expected end.
    if (m_Reply.Lines.size() == 1) {
        // The size is tested before Line[3] is read, because a bare "220" is a valid reply of
        // three bytes.
        if (!startsWithCode(Line) || (Line.size() > 3 && Line[3] != ' ' && Line[3] != '-'))
            throw EFtpClientError(EFtpClientError::Protocol,
                                  QStringLiteral("not an FTP reply: ") + QString::fromUtf8(Line.left(200)));
        m_Reply.Code = (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
        if (Line.size() > 3 && Line[3] == '-') {
            // For "220-Welcome" this becomes "220 ", the start of the line that will end the
            // reply. A "220-" or "230 " further down stays part of the text.
            m_MultiLineEnd = Line.left(3) + ' ';
            return false;
        }
        m_Complete = true;
        return true;
    }
    // Within a multi-line reply only "123 " (or a bare "123") ends it; other lines, coded or not,
    // are its text.
    if (Line.startsWith(m_MultiLineEnd) || Line == m_MultiLineEnd.left(3)) {
        m_Complete = true;
        return true;
    }
    return false;
}

std::optional<TFtpPassiveAddress> ParsePasvReply(const QByteArray& Text) {
    // The six numbers stand after the code, in parentheses or not ("227 =127,0,0,1,4,1" exists).
    const qsizetype start = startsWithCode(Text) ? 3 : 0;
    for (qsizetype i = start; i < Text.size(); ++i) {
        if (!isDigit(Text[i]))
            continue;
        int numbers[6];
        int count = 0;
        qsizetype j = i;
        while (count < 6 && j < Text.size() && isDigit(Text[j])) {
            int value = 0;
            int digits = 0;
            // Stops after four digits: enough to see that a number is too long, while value stays
            // at 9999 or less and cannot overflow.
            while (j < Text.size() && isDigit(Text[j]) && digits < 4) {
                value = value * 10 + (Text[j] - '0');
                ++j;
                ++digits;
            }
            // Leaving the loop here keeps count below 6, so the run is rejected and the search
            // goes on behind it.
            if (digits > 3 || value > 255)
                break;
            numbers[count++] = value;
            // A comma must follow each of the first five numbers; after the sixth anything may
            // stand, such as ")" or the end of the text.
            if (count < 6) {
                if (j < Text.size() && Text[j] == ',')
                    ++j;
                else
                    break;
            }
        }
        if (count == 6) {
            TFtpPassiveAddress address;
            address.Host = QByteArray::number(numbers[0]) + '.' + QByteArray::number(numbers[1]) + '.' +
                           QByteArray::number(numbers[2]) + '.' + QByteArray::number(numbers[3]);
            address.Port = uint16_t(numbers[4] * 256 + numbers[5]);
            return address;
        }
        // Skip the digits just looked at so that a broken run is not re-read from its middle.
        while (i + 1 < Text.size() && (isDigit(Text[i + 1]) || Text[i + 1] == ','))
            ++i;
    }
    return std::nullopt;
}

// Reads the port from the first parenthesis: "229 Ok (|||1025|)" gives 1025. The two fields before
// the port must be empty; any other shape gives nullopt.
std::optional<uint16_t> ParseEpsvReply(const QByteArray& Text) {
    const qsizetype open = Text.indexOf('(');
    if (open < 0 || open + 1 >= Text.size())
        return std::nullopt;
    // A byte above 127 is negative where char is signed and above 126 where it is not, so the
    // range test below rejects it either way.
    const char d = Text[open + 1];
    // The delimiter is any printable character other than a digit (RFC 2428 suggests "|").
    if (d < 33 || d > 126 || isDigit(d))
        return std::nullopt;
    qsizetype i = open + 2;
    // The opening delimiter has to stand three times in a row: once at open + 1 and twice here.
    // The size check covers both reads.
    if (i + 1 >= Text.size() || Text[i] != d || Text[i + 1] != d)
        return std::nullopt;
    i += 2;
    uint32_t port = 0;
    int digits = 0;
    // Six digits are the most that are read, so 100000 is seen to be too long and port, at most
    // 999999, cannot wrap.
    while (i < Text.size() && isDigit(Text[i]) && digits < 6) {
        port = port * 10 + uint32_t(Text[i] - '0');
        ++i;
        ++digits;
    }
    // The port must be from 1 to 65535 and be followed by the same delimiter; a reply cut off
    // after the digits is refused instead of yielding a shortened number.
    if (digits == 0 || digits > 5 || port == 0 || port > 65535 || i >= Text.size() || Text[i] != d)
        return std::nullopt;
    return uint16_t(port);
}

// Size in bytes as told by the preliminary reply, or -1 when it names none. "150 Opening a (12
// bytes) (5000 bytes)" gives 5000, since a later match replaces an earlier one.
int64_t ParseAnnouncedSize(const QByteArray& Text) {
    // "(5000 bytes)"; the last such group counts, as a file name may hold one too.
    int64_t result = -1;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = Text.indexOf('(', from);
        if (open < 0)
            break;
        // The next search starts right behind this parenthesis, not behind the group, so that in
        // "((5000 bytes)" the second one is still tried.
        from = open + 1;
        qsizetype i = open + 1;
        int64_t value = 0;
        int digits = 0;
        while (i < Text.size() && isDigit(Text[i])) {
            // Caps the digits so that value stays below 10^18, well inside int64_t; the test after
            // the loop then passes over a number that reached the cap.
            if (digits >= 18)
                break;
            value = value * 10 + (Text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits >= 18 || i >= Text.size() || Text[i] != ' ')
            continue;
        // Six characters are exactly "bytes)", compared in lower case so that "Bytes)" counts as
        // well.
        const QByteArray rest = Text.mid(i + 1, 6).toLower();
        if (rest == "bytes)")
            result = value;
    }
    return result;
}

// What SendLine gives to the log: "pass abc" becomes "pass ***", with the command in the case it
// was written. The line sent to the server is not changed.
QByteArray MaskedCommand(const QByteArray& Command) {
    const QByteArray upper = Command.left(5).toUpper();
    if (upper == "PASS " || upper == "ACCT ")
        return Command.left(5) + "***";
    return Command;
}

// The message is stored as UTF-8, and Reported decodes it the same way. Code and ReplyText carry
// the server's answer where the error is a refusing reply.
EFtpClientError::EFtpClientError(TKind Kind, const QString& Message, int Code, const QByteArray& ReplyText)
    : std::runtime_error(Message.toStdString()), m_Kind(Kind), m_Code(Code), m_ReplyText(ReplyText) {}

// ---------------------------------------------------------------------------------------------
// One socket, plain or under TLS, with time-outs on every wait

class TFtpClient::TConnection {
public:
    // Takes over Fd, which has to be non-blocking: Read and WriteAll rely on EAGAIN to reach their
    // time-outs.
    explicit TConnection(int Fd) : m_Fd(Fd) {}
    ~TConnection() { Close(); }

    int Fd() const { return m_Fd; }
    // Hands the socket over to the caller (a tunnel before the FTP conversation starts).
    int Release() {
        // With m_Fd at -1 the destructor has nothing left to close, so the descriptor has exactly
        // one owner, the caller.
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }
    // Borrowed pointer, null on a plain connection. It is set as soon as StartTls has created the
    // object, before the handshake is done.
    SSL* Ssl() const { return m_Ssl; }

    void Close() {
        // Close can be called again, as both handles are cleared once released. SSL_free leaves
        // the descriptor open, because SSL_set_fd does not hand over ownership, so it is closed
        // separately below.
        if (m_Ssl) {
            // Freed without a shutdown, OpenSSL takes the session for broken and marks it not
            // resumable: the control connection's session would be lost for every later data
            // connection. The orderly close, where there is one, was made by FinishSending or the
            // server.
            SSL_set_shutdown(m_Ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
            SSL_free(m_Ssl);
            m_Ssl = nullptr;
        }
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    // Makes the coming Close reset the connection, so that a server still sending learns at once
    // that nobody reads any more (an orderly close can leave it waiting on a full window).
    void Abandon() {
        if (m_Fd >= 0) {
            // Linger switched on with zero seconds makes close send a reset and drop unsent data,
            // where it would otherwise end the stream in order.
            const linger hard{1, 0};
            ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
    }
    // Wakes a reader or writer on another thread; the socket stays open until Close.
    void ShutDown() {
        // Shutting down without closing keeps the descriptor number taken. If it were closed here,
        // the other thread could go on reading from an unrelated file that had been given the same
        // number.
        if (m_Fd >= 0)
            ::shutdown(m_Fd, SHUT_RDWR);
    }

    // Client-side handshake; Session, when given, is offered for resumption.
    void StartTls(SSL_CTX* Context, const QByteArray& Host, SSL_SESSION* Session, int TimeoutMs) {
        // Stored in the member before the handshake, so that Close frees it when one of the steps
        // below throws.
        m_Ssl = SSL_new(Context);
        if (!m_Ssl)
            throw EFtpClientError(EFtpClientError::Tls, QStringLiteral("SSL_new: ") + openSslErrors());
        SSL_set_fd(m_Ssl, m_Fd);
        // An empty Host means no name check at all. OpenData uses this for data connections and
        // compares the certificate with that of the control connection instead.
        if (!Host.isEmpty()) {
            // An address literal is checked against the addresses in the certificate and is not
            // sent as a server name, since that TLS extension carries host names only.
            if (isIpAddress(Host))
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_Ssl), Host.constData());
            else {
                SSL_set_tlsext_host_name(m_Ssl, Host.constData());
                SSL_set1_host(m_Ssl, Host.constData());
            }
        }
        // SSL_set_session takes a reference of its own, so the caller still has to free the one it
        // holds.
        if (Session)
            SSL_set_session(m_Ssl, Session);
        // OpenSSL writes to the socket without MSG_NOSIGNAL, so a peer that has gone could raise
        // SIGPIPE; the guard has to live across the whole handshake loop.
        const TPipeSignalBlocked noPipeSignal;
        for (;;) {
            // SSL_get_error also looks at the thread's error queue. An entry left by earlier work
            // would make a harmless "want read" look like a failure of this call.
            ERR_clear_error();
            const int r = SSL_connect(m_Ssl);
            if (r == 1)
                return;
            // Comes back only when the socket is ready for another try; on a time-out or a real
            // failure it throws and so ends the loop.
            WaitSsl(r, TimeoutMs, "TLS handshake");
        }
    }

    // Bytes read (0 at the end of the stream); raises on time-out and faults.
    size_t Read(char* Buffer, size_t Size, int TimeoutMs) {
        // Reading is tried before waiting. This matters under TLS, where decrypted bytes may
        // already lie inside OpenSSL while the socket itself has nothing to offer and poll would
        // wait in vain.
        for (;;) {
            if (m_Ssl) {
                const TPipeSignalBlocked noPipeSignal;
                size_t got = 0;
                ERR_clear_error();
                const int r = SSL_read_ex(m_Ssl, Buffer, Size, &got);
                if (r == 1)
                    return got;
                const int error = SSL_get_error(m_Ssl, r);
                // The peer sent its close_notify: the orderly end of a TLS stream, reported like
                // the 0 of recv.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // An empty error queue with no errno, or with EPIPE, means that the peer dropped
                // the connection without a close_notify; that is reported as the end of the stream
                // too.
                if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && (errno == 0 || errno == EPIPE))
                    return 0;
                WaitSsl(r, TimeoutMs, "read");
                continue;
            }
            // recv returns 0 when the peer has closed its sending side, which is already the value
            // this method promises for the end of the stream.
            const ssize_t r = ::recv(m_Fd, Buffer, Size, 0);
            if (r >= 0)
                return size_t(r);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throw EFtpClientError(EFtpClientError::Connection, QStringLiteral("read: ") + systemError(errno));
            if (!waitFor(m_Fd, POLLIN, TimeoutMs))
                throw EFtpClientError(EFtpClientError::Timeout, QStringLiteral("read timed out"));
        }
    }

    // Returns once all bytes are accepted for sending, else throws. How much went out before a
    // fault is not told, so the caller cannot resume in the middle.
    void WriteAll(const char* Data, size_t Size, int TimeoutMs) {
        while (Size > 0) {
            if (m_Ssl) {
                const TPipeSignalBlocked noPipeSignal;
                size_t written = 0;
                ERR_clear_error();
                // After a "want" result OpenSSL expects the same data again; Data and Size move
                // only on success, so the next round repeats the call unchanged.
                const int r = SSL_write_ex(m_Ssl, Data, Size, &written);
                if (r == 1) {
                    Data += written;
                    Size -= written;
                    continue;
                }
                WaitSsl(r, TimeoutMs, "write");
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // signal that would end the process.
            const ssize_t r = ::send(m_Fd, Data, Size, MSG_NOSIGNAL);
            if (r >= 0) {
                Data += r;
                Size -= size_t(r);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throw EFtpClientError(EFtpClientError::Connection, QStringLiteral("write: ") + systemError(errno));
            if (!waitFor(m_Fd, POLLOUT, TimeoutMs))
                throw EFtpClientError(EFtpClientError::Timeout, QStringLiteral("write timed out"));
        }
    }

    // Ends the sending side in order: TLS close_notify, then the TCP half-close, so that the
    // server sees the whole upload.
    void FinishSending(int TimeoutMs) {
        if (m_Ssl) {
            const TPipeSignalBlocked noPipeSignal;
            // A result of 0 means that our close_notify is out and the server's has not come,
            // which is enough here. The tries are bounded and faults only end the loop, since the
            // server's closing reply tells how the upload went.
            for (int attempt = 0; attempt < 4; ++attempt) {
                ERR_clear_error();
                const int r = SSL_shutdown(m_Ssl);
                if (r >= 0)
                    break;
                const int error = SSL_get_error(m_Ssl, r);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    break;
                if (!waitFor(m_Fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, TimeoutMs))
                    break;
            }
        }
        ::shutdown(m_Fd, SHUT_WR);
    }

private:
    // Must directly follow the failed call, since SSL_get_error depends on that call's result and
    // on errno. Returns when a retry makes sense and throws otherwise; What names the action in
    // the message.
    void WaitSsl(int Result, int TimeoutMs, const char* What) {
        const int error = SSL_get_error(m_Ssl, Result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The direction comes from OpenSSL, not from the action: a read may first have to
            // write handshake data, and the other way round.
            if (!waitFor(m_Fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, TimeoutMs))
                throw EFtpClientError(EFtpClientError::Timeout, QString::fromLatin1(What) + QStringLiteral(" timed out"));
            return;
        }
        QString text = openSslErrors();
        // With no entry in the queue, errno gives the text for a system fault; if that is 0 too,
        // the peer simply went away.
        if (text.isEmpty())
            text = error == SSL_ERROR_SYSCALL && errno != 0 ? systemError(errno) : QStringLiteral("connection closed");
        throw EFtpClientError(EFtpClientError::Tls, QString::fromLatin1(What) + QStringLiteral(": ") + text);
    }

    // Owned descriptor, -1 after Close or Release; the methods that touch the socket options test
    // for that first.
    int m_Fd;
    // Owned TLS state, null while the connection is plain; Read, WriteAll and FinishSending choose
    // their path by it.
    SSL* m_Ssl = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The client

// ---------------------------------------------------------------------------------------------
// Status texts and the public operations

void TFtpClient::Status(TFtpStatus Kind, const QString& Text) {
    // Exceptions of the callback end here. Besides not disturbing the work, this matters because
    // TlsInfo, CertificateRequested and RememberSession are called by OpenSSL, and a C++ exception
    // must not pass through its C code.
    if (!OnStatus)
        return;
    try {
        OnStatus(Kind, Text);
    } catch (...) {
        // A status line is no reason to break the work it tells about.
    }
}

// Runs Work and passes on its result or its exception. Operations nest, as when Connect issues
// Command for AUTH, so m_Depth counts the levels and only the outermost one reports a fault;
// otherwise one error would appear several times.
template <typename F>
auto TFtpClient::Reported(F&& Work) -> decltype(Work()) {
    // The destructor lowers the count on a normal return and on an exception alike, so a failed
    // operation does not silence later ones.
    struct TDepth {
        int& Depth;
        ~TDepth() { --Depth; }
    } depth{++m_Depth};
    const bool outermost = m_Depth == 1;
    try {
        return Work();
    } catch (const EFtpClientError& e) {
        // A refusing reply is the server's answer, an abort the caller's wish: neither is a fault.
        if (outermost && e.Kind() != EFtpClientError::Reply && e.Kind() != EFtpClientError::Aborted)
            Status(TFtpStatus::Error, QString::fromUtf8(e.what()));
        throw;
    } catch (const std::exception& e) {
        // EFtpClientError is itself a std::runtime_error, so its handler has to stand first. What
        // arrives here is some other exception, for example one thrown by a transfer's sink or
        // source.
        if (outermost)
            Status(TFtpStatus::Callback, QString::fromUtf8(e.what()));
        throw;
    }
}

// A client asks for its certificate only when the server requested one; the certificate loaded
// into the context (if any) is then sent as it is.
int TFtpClient::CertificateRequested(SSL* Ssl, void*) {
    if (auto* client = static_cast<TFtpClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(Ssl))))
        client->Status(TFtpStatus::TlsCertificateRequest, QStringLiteral("client certificate requested"));
    // 1 lets the handshake go on, with or without a certificate loaded; 0 would end it.
    return 1;
}

// Called by OpenSSL for connections made from m_Context, so the control and the data connections
// both report here. The app data set in StartTls leads back to the client.
void TFtpClient::TlsInfo(const SSL* Ssl, int Where, int Value) {
    auto* client = static_cast<TFtpClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(Ssl)));
    if (!client || !client->OnStatus)
        return;
    QString text;
    // Where is a set of bits. The start and end of a handshake and alerts become a status line;
    // the single handshake steps are dropped by the return below.
    if (Where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))
        text = QString::fromLatin1(SSL_state_string_long(Ssl));
    else if (Where & SSL_CB_ALERT)
        text = QStringLiteral("%1 alert: %2 %3")
                   .arg((Where & SSL_CB_READ) ? QStringLiteral("received") : QStringLiteral("sent"),
                        QString::fromLatin1(SSL_alert_type_string_long(Value)),
                        QString::fromLatin1(SSL_alert_desc_string_long(Value)));
    else
        return;
    client->Status(TFtpStatus::Tls, text);
}

// The status lines frame the work: "Connected." follows only when DoConnect returns, that is after
// the greeting and, if chosen, the TLS handshake.
TFtpReply TFtpClient::Connect() {
    return Reported([&] {
        Status(TFtpStatus::Progress, QStringLiteral("Connecting to %1:%2.").arg(m_Options.Host).arg(m_Options.Port));
        TFtpReply greeting = DoConnect();
        Status(TFtpStatus::Progress, QStringLiteral("Connected."));
        return greeting;
    });
}

void TFtpClient::Login(const QByteArray& User, const QByteArray& Password, const QByteArray& Account) {
    Reported([&] { DoLogin(User, Password, Account); });
}

// Returns the reply whatever its code, so a refusal such as 550 is for the caller to judge;
// Command throws in that case.
TFtpReply TFtpClient::SendCommand(const QByteArray& Text) { return Reported([&] { return DoSendCommand(Text); }); }

// Throws a Reply error unless the code is in Accepted; an empty list leaves the decision to the
// reply's Positive().
TFtpReply TFtpClient::Command(const QByteArray& Text, std::initializer_list<int> Accepted) {
    return Reported([&] { return DoCommand(Text, Accepted); });
}

// Text is the complete transfer command, for instance "RETR name". Sink gets the data chunk by
// chunk and stops the transfer by returning false; Info may be null.
TFtpReply TFtpClient::Download(const QByteArray& Text, const TSink& Sink, int64_t RestOffset, TFtpTransferInfo* Info) {
    return Reported([&] {
        Status(TFtpStatus::Progress, QStringLiteral("Starting transfer: ") + QString::fromUtf8(Text));
        TFtpReply reply = DoDownload(Text, Sink, RestOffset, Info);
        Status(TFtpStatus::Progress, QStringLiteral("Transfer complete."));
        return reply;
    });
}

// Source fills the buffer it is given and returns the byte count, 0 at the end of the data or a
// negative value to abort. Text, RestOffset and Info work as in Download.
TFtpReply TFtpClient::Upload(const QByteArray& Text, const TSource& Source, int64_t RestOffset, TFtpTransferInfo* Info) {
    return Reported([&] {
        Status(TFtpStatus::Progress, QStringLiteral("Starting transfer: ") + QString::fromUtf8(Text));
        TFtpReply reply = DoUpload(Text, Source, RestOffset, Info);
        Status(TFtpStatus::Progress, QStringLiteral("Transfer complete."));
        return reply;
    });
}

// The read time-out is taken from m_Options because the parameter has been moved from by then;
// this needs m_Options to be declared before m_ReadTimeoutMs.
TFtpClient::TFtpClient(TFtpClientOptions Options)
    : m_Options(std::move(Options)), m_ReadTimeoutMs(m_Options.ReadTimeoutMs) {}

TFtpClient::~TFtpClient() {
    // The connections go first and the context last, as the connections were made from it and its
    // callbacks point back to this object.
    Close();
    ForgetSessions();
    if (m_Context)
        SSL_CTX_free(m_Context);
}

// Tells what this side knows: a server that has hung up is noticed at the next read or write,
// which then closes the connection.
bool TFtpClient::Connected() const { return m_Control && m_Control->Fd() >= 0; }
bool TFtpClient::TlsActive() const { return m_Control && m_Control->Ssl(); }

// The address at the other end of the control socket, so with a proxy it is the proxy's address.
// Empty when not connected or when the lookup fails.
QByteArray TFtpClient::PeerAddress() const {
    if (!Connected())
        return {};
    sockaddr_storage address{};
    socklen_t len = sizeof(address);
    if (::getpeername(m_Control->Fd(), reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return {};
    return addressText(address);
}

QString TFtpClient::ServerCertificateSHA1() const {
    if (!TlsActive())
        return {};
    // A get0 call lends the certificate without adding a reference, so it must not be freed here.
    X509* certificate = SSL_get0_peer_certificate(m_Control->Ssl());
    return certificate ? CertificateSHA1(certificate) : QString();
}

// Drops everything that belongs to one connection and leaves the options and the TLS context for
// the next. It may be called at any stage: DoConnect starts with it, and SendLine and ReadReply
// use it after a fault.
void TFtpClient::Close() {
    {
        // Abort may be looking at these two fields on another thread. m_Data is only borrowed from
        // the running transfer, so it is forgotten here, not deleted.
        std::lock_guard<std::mutex> lock(m_AbortLock);
        m_Data = nullptr;
        if (m_ListenFd >= 0) {
            ::close(m_ListenFd);
            m_ListenFd = -1;
        }
    }
    m_Control.reset();
    ForgetSessions();
    // Bytes left over from the old connection would otherwise be read as the first reply of the
    // new one.
    m_Buffer.clear();
    m_LateReplyPending = false;
    // The protection level holds for one FTP session, so SetProtection has to be called again
    // after a reconnect.
    m_ProtectData = false;
}

void TFtpClient::Disconnect() {
    Reported([&] {
        const bool was = Connected();
        if (was) {
            try {
                // Without this, QUIT would first wait for the closing reply of an aborted
                // transfer, possibly for a whole read time-out, although the connection is about
                // to go.
                m_LateReplyPending = false;
                SendCommand("QUIT");
            } catch (const EFtpClientError&) {
                // The connection goes anyway.
            }
        }
        Close();
        if (was)
            Status(TFtpStatus::Progress, QStringLiteral("Disconnected."));
    });
}

// Connects to the proxy, asks it for Host:Port and returns the non-blocking socket once the proxy
// has agreed; from then on the bytes belong to the two ends. The caller owns the socket. A refusal
// is raised as a Connection error that starts with "proxy: ".
int TFtpClient::OpenProxyTunnel(const TFtpClientOptions& Options, const QByteArray& Host, uint16_t Port) {
    const auto fail = [](const QString& Text) {
        return EFtpClientError(EFtpClientError::Connection, QStringLiteral("proxy: ") + Text);
    };
    const QByteArray proxyHost = Options.ProxyHost.toUtf8();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray proxyPort = QByteArray::number(Options.ProxyPort);
    const int r = ::getaddrinfo(proxyHost.constData(), proxyPort.constData(), &hints, &found);
    if (r != 0)
        throw fail(QStringLiteral("cannot resolve %1: %2").arg(Options.ProxyHost, QString::fromLocal8Bit(gai_strerror(r))));
    QString error;
    int fd = -1;
    // Tries the resolved addresses in order and stops at the first that connects; error keeps the
    // reason of the last failure.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
        fd = connectTo(a->ai_addr, a->ai_addrlen, Options.ConnectTimeoutMs, error);
    ::freeaddrinfo(found);
    if (fd < 0)
        throw fail(QStringLiteral("cannot connect to %1:%2: %3").arg(Options.ProxyHost).arg(Options.ProxyPort).arg(error));
    // Owns the socket during the negotiation, so that a throw below closes it; Release at the end
    // takes it out again.
    TConnection tunnel(fd);
    const int timeout = Options.ConnectTimeoutMs;
    const auto send = [&](const QByteArray& Bytes) { tunnel.WriteAll(Bytes.constData(), size_t(Bytes.size()), timeout); };
    // Reads exactly Count bytes. One byte more would already belong to the tunnelled stream, such
    // as the start of the FTP greeting, and would be lost to ReadReply.
    const auto receive = [&](qsizetype Count) {
        QByteArray bytes(Count, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < Count) {
            const size_t n = tunnel.Read(bytes.data() + got, size_t(Count - got), timeout);
            if (n == 0) throw fail(QStringLiteral("the proxy closed the connection"));
            got += qsizetype(n);
        }
        return bytes;
    };
    QByteArray portBytes;
    // Network byte order, high byte first: port 2121 becomes the bytes 8 and 73, as 8 * 256 + 73 =
    // 2121.
    portBytes.append(char(Port >> 8)).append(char(Port & 0xff));
    switch (Options.ProxyKind) {
    case TFtpProxyKind::Socks4:
    case TFtpProxyKind::Socks4A: {
        QByteArray request{"\x04\x01", 2};
        request += portBytes;
        if (Options.ProxyKind == TFtpProxyKind::Socks4) {
            // SOCKS 4 knows IPv4 addresses only: the name is resolved here.
            addrinfo v4hints{};
            v4hints.ai_family = AF_INET;
            v4hints.ai_socktype = SOCK_STREAM;
            addrinfo* v4 = nullptr;
            if (::getaddrinfo(Host.constData(), nullptr, &v4hints, &v4) != 0 || !v4)
                throw fail(QStringLiteral("no IPv4 address for ") + QString::fromUtf8(Host));
            const auto* address = reinterpret_cast<const sockaddr_in*>(v4->ai_addr);
            request += QByteArray(reinterpret_cast<const char*>(&address->sin_addr), 4);
            ::freeaddrinfo(v4);
            request += Options.ProxyUser + '\0';
        } else {
            request += QByteArray("\0\0\0\x01", 4) + Options.ProxyUser + '\0' + Host + '\0';
        }
        send(request);
        // The answer has a fixed size of eight bytes; its second byte is 0x5A when the request is
        // granted, and the rest is read only to clear the stream.
        const QByteArray reply = receive(8);
        if (uchar(reply[1]) != 0x5A)
            throw fail(QStringLiteral("the SOCKS proxy refused the connection (%1)").arg(uchar(reply[1])));
        break;
    }
    case TFtpProxyKind::Socks5: {
        // With a user name both "no log-in" and "user name and password" are offered, and the
        // proxy picks one; without it only the first is.
        const bool withPassword = !Options.ProxyUser.isEmpty();
        send(withPassword ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3));
        const QByteArray method = receive(2);
        if (method[0] != 5) throw fail(QStringLiteral("not a SOCKS 5 proxy"));
        // Method 2 counts only if it was offered. Method 0 goes straight on to the request, and
        // any other answer ends in the refusal below.
        if (uchar(method[1]) == 2 && withPassword) {
            send(QByteArray(1, '\x01') + char(Options.ProxyUser.size() & 0xff) + Options.ProxyUser.left(255) +
                 char(Options.ProxyPassword.size() & 0xff) + Options.ProxyPassword.left(255));
            if (receive(2)[1] != 0) throw fail(QStringLiteral("the SOCKS proxy refused the user name or password"));
        } else if (method[1] != 0) {
            throw fail(QStringLiteral("the SOCKS proxy accepts none of the offered log-ins"));
        }
        // The name travels behind a single length byte, so 255 is the limit. It is sent
        // unresolved, which leaves the lookup to the proxy.
        if (Host.size() > 255) throw fail(QStringLiteral("host name too long"));
        send(QByteArray("\x05\x01\x00\x03", 4) + char(Host.size()) + Host + portBytes);
        const QByteArray head = receive(4);
        if (head[1] != 0) throw fail(QStringLiteral("the SOCKS proxy refused the connection (%1)").arg(uchar(head[1])));
        // The address the proxy bound: its length follows from its type.
        const uchar type = uchar(head[3]);
        // IPv4 takes 4 bytes, IPv6 takes 16, and a name has its own length byte in front; 2 more
        // are the port. A name of 9 bytes leaves 11 to read. The address is not used but must be
        // taken off the stream.
        const qsizetype rest = type == 1 ? 4 + 2 : type == 4 ? 16 + 2 : uchar(receive(1)[0]) + 2;
        receive(rest);
        break;
    }
    case TFtpProxyKind::HttpTunnel: {
        // An IPv6 literal needs brackets, or its colons would run into the one before the port:
        // "[::1]:21".
        const QByteArray target = (Host.contains(':') ? '[' + Host + ']' : Host) + ':' + QByteArray::number(Port);
        QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!Options.ProxyPassword.isEmpty())
            request += "Proxy-Authorization: Basic " +
                       (Options.ProxyUser + ':' + Options.ProxyPassword).toBase64() + "\r\n";
        send(request + "\r\n");
        QByteArray head;
        // The head has no announced length, so it is read byte by byte up to the blank line, which
        // leaves the first tunnelled byte in the socket.
        while (!head.endsWith("\r\n\r\n")) {
            // Stops a proxy that keeps sending header bytes without ever finishing.
            if (head.size() > 16384) throw fail(QStringLiteral("the HTTP proxy's answer has no end"));
            head += receive(1);
        }
        // In "HTTP/1.1 200 OK" the second word is the code; the wording after it is free and is
        // not compared.
        const QByteArray status = head.left(head.indexOf('\r'));
        const QList<QByteArray> words = status.split(' ');
        if (words.size() < 2 || words[1] != "200")
            throw fail(QStringLiteral("the HTTP proxy refused the tunnel: ") + QString::fromLatin1(status));
        break;
    }
    // DoConnect and OpenData test for None before they ask for a tunnel; the case only completes
    // the switch.
    case TFtpProxyKind::None: break;
    }
    return tunnel.Release();
}

int TFtpClient::OpenTunnel(const QByteArray& Host, uint16_t Port) { return OpenProxyTunnel(m_Options, Host, Port); }

// The order is fixed by the protocol: socket, handshake first if TLS is implicit, greeting, then
// AUTH and the handshake if it is explicit. Returns the 220 greeting; a failure leaves the client
// closed.
TFtpReply TFtpClient::DoConnect() {
    Close();
    const QByteArray host = m_Options.Host.toUtf8();
    int fd = -1;
    if (m_Options.ProxyKind != TFtpProxyKind::None) {
        fd = OpenTunnel(host, m_Options.Port);
    } else {
        addrinfo hints{};
        // With both options set, IPv4Only wins; with neither, the resolver may return addresses of
        // both families.
        hints.ai_family = m_Options.IPv4Only ? AF_INET : m_Options.IPv6Only ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray port = QByteArray::number(m_Options.Port);
        const int r = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
        if (r != 0)
            throw EFtpClientError(EFtpClientError::Connection,
                                  QStringLiteral("cannot resolve %1: %2").arg(m_Options.Host, QString::fromLocal8Bit(gai_strerror(r))));
        QString error;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
            fd = connectTo(a->ai_addr, a->ai_addrlen, m_Options.ConnectTimeoutMs, error);
        ::freeaddrinfo(found);
        // The kind follows the text of the last address tried, which is where the wording in
        // connectTo matters.
        if (fd < 0)
            throw EFtpClientError(error.contains(QStringLiteral("timed out")) ? EFtpClientError::Timeout
                                                                             : EFtpClientError::Connection,
                                  QStringLiteral("cannot connect to %1:%2: %3").arg(m_Options.Host).arg(m_Options.Port).arg(error));
    }
    // From here on m_Control owns the socket, and the handler below closes it through Close.
    m_Control = std::make_unique<TConnection>(fd);
    try {
        // With implicit TLS the server waits for the handshake before it says anything, so reading
        // the greeting first would run into the time-out.
        if (m_Options.TlsMode == TFtpTlsMode::Implicit)
            StartTls();
        // Some servers send 120 ("ready in n minutes") before their 220.
        TFtpReply greeting = ReadReply();
        while (greeting.Code >= 100 && greeting.Code < 200)
            greeting = ReadReply();
        if (greeting.Code != 220)
            throw EFtpClientError(EFtpClientError::Reply, QString::fromUtf8(greeting.Text()), greeting.Code,
                                  greeting.Text());
        if (m_Options.TlsMode == TFtpTlsMode::Explicit) {
            // RFC 4217: 234 for AUTH TLS; servers of the older draft answer AUTH SSL with 334.
            Command(m_Options.AuthCommand, {234, 334});
            StartTls();
        }
        return greeting;
    } catch (...) {
        // Without this a failed greeting or handshake would leave Connected() true for a session
        // that cannot be used.
        Close();
        throw;
    }
}

// Builds the context on first use and keeps it for later connections, data connections included.
// Then it secures the control connection and lets the caller decide on a certificate that did not
// verify.
void TFtpClient::StartTls() {
    if (!m_Context) {
        m_Context = SSL_CTX_new(TLS_client_method());
        if (!m_Context)
            throw EFtpClientError(EFtpClientError::Tls, QStringLiteral("SSL_CTX_new: ") + openSslErrors());
        SSL_CTX_set_min_proto_version(m_Context, TLS1_2_VERSION);
        // A server that drops the connection without a close_notify is then treated as an ordinary
        // end of stream, so Read returns 0 and does not raise an error.
        SSL_CTX_set_options(m_Context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // OpenSSL reports new client sessions through the callback but does not store them;
        // m_Sessions is the only store, so TakeSession controls which one is used.
        SSL_CTX_set_session_cache_mode(m_Context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        // The static callbacks find their client through this pointer, so the object must stay at
        // its address as long as the context is in use.
        SSL_CTX_set_app_data(m_Context, this);
        SSL_CTX_sess_set_new_cb(m_Context, &TFtpClient::RememberSession);
        SSL_CTX_set_info_callback(m_Context, &TFtpClient::TlsInfo);
        SSL_CTX_set_cert_cb(m_Context, &TFtpClient::CertificateRequested, nullptr);
        // The system's trusted authorities; a CAFile given in the options adds to them and does
        // not replace them.
        SSL_CTX_set_default_verify_paths(m_Context);
        if (!m_Options.CAFile.isEmpty() &&
            SSL_CTX_load_verify_locations(m_Context, m_Options.CAFile.toLocal8Bit().constData(), nullptr) != 1)
            throw EFtpClientError(EFtpClientError::Tls,
                                  QStringLiteral("cannot load CA file %1: %2").arg(m_Options.CAFile, openSslErrors()));
        if (!m_Options.ClientCertificateFile.isEmpty()) {
            const QByteArray certificate = m_Options.ClientCertificateFile.toLocal8Bit();
            // One PEM file may hold both certificate and key, so without a key file of its own the
            // certificate file is read for the key as well.
            const QByteArray key = (m_Options.ClientKeyFile.isEmpty() ? m_Options.ClientCertificateFile
                                                                      : m_Options.ClientKeyFile).toLocal8Bit();
            // The default pass-phrase callback reads the pass phrase from the user data.
            SSL_CTX_set_default_passwd_cb_userdata(m_Context, const_cast<char*>(m_Options.ClientKeyPassword.constData()));
            // Certificate, then key, then the test that the two belong together; the first step
            // that fails stops the chain and its OpenSSL text goes into the message.
            if (SSL_CTX_use_certificate_chain_file(m_Context, certificate.constData()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_Context, key.constData(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_check_private_key(m_Context) != 1)
                throw EFtpClientError(EFtpClientError::Tls, QStringLiteral("cannot load client certificate %1: %2")
                                                                .arg(m_Options.ClientCertificateFile, openSslErrors()));
        }
        // The chain is judged after the handshake (SSL_get_verify_result), where a refusal can go
        // to the caller instead of ending the handshake.
        SSL_CTX_set_verify(m_Context, SSL_VERIFY_NONE, nullptr);
    }
    // No session is offered: the control connection makes a full handshake, and the sessions it
    // yields are kept for the data connections.
    m_Control->StartTls(m_Context, m_Options.Host.toUtf8(), nullptr, m_Options.ConnectTimeoutMs);
    X509* certificate = SSL_get0_peer_certificate(m_Control->Ssl());
    if (!certificate)
        throw EFtpClientError(EFtpClientError::Tls, QStringLiteral("the server presented no certificate"));
    // Covers the chain and, because StartTls set the expected host, the name or address in the
    // certificate too.
    const long verdict = SSL_get_verify_result(m_Control->Ssl());
    if (verdict != X509_V_OK) {
        const QString text = QString::fromLatin1(X509_verify_cert_error_string(verdict));
        const QString sha1 = CertificateSHA1(certificate);
        // Without an OnCertificate callback a failed check is a refusal. The certificate is lent
        // for the duration of the call, so a callback that keeps it has to take its own reference.
        if (!OnCertificate || !OnCertificate(certificate, sha1, text))
            throw EFtpClientError(EFtpClientError::CertificateRefused,
                                  QStringLiteral("server certificate refused (%1): %2").arg(text, sha1));
    }
}

int TFtpClient::RememberSession(SSL* Ssl, SSL_SESSION* Session) {
    auto* client = static_cast<TFtpClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(Ssl)));
    if (!client)
        return 0;
    // With TLS 1.3 tickets arrive after the handshake, so this can run in the middle of a later
    // Read on the control connection.
    client->Status(TFtpStatus::TlsSession, QStringLiteral("new session"));
    client->m_Sessions.append(Session);
    // Keeps the 16 newest sessions; the oldest stands at the front and is freed first.
    while (client->m_Sessions.size() > 16)
        SSL_SESSION_free(client->m_Sessions.takeFirst());
    return 1;  // the session is ours now
}

// Hands one reference to the caller, who has to free it on every path. The three exits each give
// such a reference: one taken out of the list, one added to a stored session, or one on the
// control connection's current session.
SSL_SESSION* TFtpClient::TakeSession() {
    // A TLS 1.3 ticket is spent by one resumption (servers keep them single-use against replay),
    // so every data connection takes a fresh one; a TLS 1.2 session can be resumed again and again.
    if (!m_Sessions.isEmpty()) {
        SSL_SESSION* newest = m_Sessions.last();
        if (SSL_SESSION_get_protocol_version(newest) == TLS1_3_VERSION)
            return m_Sessions.takeLast();
        SSL_SESSION_up_ref(newest);
        return newest;
    }
    return SSL_get1_session(m_Control->Ssl());
}

// The list is emptied as well as freed, so a second call, as in the destructor after Close, finds
// nothing to free twice.
void TFtpClient::ForgetSessions() {
    for (SSL_SESSION* session : m_Sessions)
        SSL_SESSION_free(session);
    m_Sessions.clear();
}

// Writes one command line and does not wait for the answer; the caller has to read it with
// ReadReply before the next command, or the replies fall out of step.
void TFtpClient::SendLine(const QByteArray& Line) {
    if (!Connected())
        throw EFtpClientError(EFtpClientError::Connection, QStringLiteral("not connected"));
    // A line break inside an argument would smuggle a second command to the server.
    if (Line.contains('\r') || Line.contains('\n'))
        throw EFtpClientError(EFtpClientError::Protocol, QStringLiteral("a command must not hold a line break"));
    // The log gets the masked form, while the full line goes to the wire below.
    if (OnLog)
        OnLog(true, MaskedCommand(Line));
    const QByteArray wire = Line + "\r\n";
    try {
        m_Control->WriteAll(wire.constData(), size_t(wire.size()), m_ReadTimeoutMs);
    } catch (...) {
        // Part of the line may already be out, and a next command would be glued to it, so the
        // connection is given up.
        Close();
        throw;
    }
}

// Collects one whole reply. The server may pack several lines or replies into one packet, so bytes
// beyond the current line stay in m_Buffer and are used before the socket is read again.
TFtpReply TFtpClient::ReadReply() {
    TFtpReplyParser parser;
    try {
        for (;;) {
            qsizetype end = m_Buffer.indexOf('\n');
            while (end < 0) {
                // Tested before each further read while no line end has come, so the buffer can
                // pass the limit by one chunk at most.
                if (m_Buffer.size() > MaxLineLength)
                    throw EFtpClientError(EFtpClientError::Protocol, QStringLiteral("reply line too long"));
                char chunk[4096];
                const size_t got = m_Control->Read(chunk, sizeof(chunk), m_ReadTimeoutMs);
                if (got == 0)
                    throw EFtpClientError(EFtpClientError::ClosedGracefully,
                                          QStringLiteral("connection closed gracefully"));
                m_Buffer.append(chunk, qsizetype(got));
                end = m_Buffer.indexOf('\n');
            }
            QByteArray line = m_Buffer.left(end);
            m_Buffer.remove(0, end + 1);
            // Accepts a bare line feed as well as CRLF, and hands the parser the line without
            // either.
            if (line.endsWith('\r'))
                line.chop(1);
            if (OnLog)
                OnLog(false, line);
            if (parser.AddLine(line))
                return parser.Reply();
        }
    } catch (const EFtpClientError& e) {
        // A time-out leaves the connection usable for a retry by the caller; anything else ends it.
        if (e.Kind() != EFtpClientError::Timeout)
            Close();
        throw;
    }
}

void TFtpClient::DiscardLateReply() {
    if (!m_LateReplyPending)
        return;
    // Cleared before reading, so that a failure here is not met again by the command after this
    // one.
    m_LateReplyPending = false;
    try {
        // A preliminary reply still unread comes first; the transfer's closing reply follows it.
        while (ReadReply().Code < 200) {
        }
    } catch (const EFtpClientError& e) {
        // A server that sent nothing after the abort: the next reply is the command's own.
        if (e.Kind() != EFtpClientError::Timeout)
            throw;
    }
}

// The late reply has to go first: after an abort a waiting 426 would otherwise be taken for the
// answer to this command, and every later answer would be off by one.
TFtpReply TFtpClient::DoSendCommand(const QByteArray& Command) {
    DiscardLateReply();
    SendLine(Command);
    return ReadReply();
}

TFtpReply TFtpClient::DoCommand(const QByteArray& Text, std::initializer_list<int> Accepted) {
    TFtpReply reply = SendCommand(Text);
    // With no list given, Positive() decides; otherwise the code has to be one of those listed.
    const bool accepted = Accepted.size() == 0 ? reply.Positive()
                                               : std::find(Accepted.begin(), Accepted.end(), reply.Code) != Accepted.end();
    if (!accepted)
        throw EFtpClientError(EFtpClientError::Reply, QString::fromUtf8(reply.Text()), reply.Code, reply.Text());
    return reply;
}

void TFtpClient::DoLogin(const QByteArray& User, const QByteArray& Password, const QByteArray& Account) {
    // 230 means that the user alone was enough, 331 asks for the password and 332 for an account.
    // A server answering 331 and then 332 thus gets USER, PASS and ACCT in turn, while one
    // answering 230 gets nothing more.
    TFtpReply reply = Command("USER " + User, {230, 331, 332});
    if (reply.Code == 331)
        reply = Command("PASS " + Password, {202, 230, 332});
    if (reply.Code == 332)
        Command("ACCT " + Account, {202, 230});
}

void TFtpClient::SetProtection(bool Private) {
    Reported([&] {
        // PBSZ has to come before PROT, and under TLS its value is 0. m_ProtectData changes only
        // after both were accepted, so that client and server agree on how the next data
        // connection starts.
        Command("PBSZ 0", {200});
        Command(Private ? QByteArray("PROT P") : QByteArray("PROT C"), {200});
        m_ProtectData = Private;
    });
}

void TFtpClient::SetDataConnection(TConnection* Connection) {
    // m_Data is a borrowed pointer for Abort. It has to be set to null before the owner destroys
    // the connection, and the lock makes that wait for an Abort in progress.
    std::lock_guard<std::mutex> lock(m_AbortLock);
    m_Data = Connection;
}

void TFtpClient::Abort() {
    // The flag is raised before the sockets are shut down, so the thread woken by the shutdown
    // finds it set and reports an abort, not a broken connection.
    m_AbortRequested = true;
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_Data)
        m_Data->ShutDown();
    // Shutting down the listener wakes a transfer that is still waiting for the server to connect.
    if (m_ListenFd >= 0)
        ::shutdown(m_ListenFd, SHUT_RDWR);
}

// Prepares the data path, sends REST if needed and the transfer command, reads the first reply,
// accepts the server's connection in the active modes and starts TLS last. Returns the ready
// connection with Info and Preliminary filled; on an EFtpClientError it takes everything down
// again.
std::unique_ptr<TFtpClient::TConnection> TFtpClient::OpenData(const QByteArray& Text, int64_t RestOffset,
                                                              TFtpTransferInfo& Info, TFtpReply& Preliminary) {
    DiscardLateReply();
    if (!Connected())
        throw EFtpClientError(EFtpClientError::Connection, QStringLiteral("not connected"));
    std::unique_ptr<TConnection> data;
    // Stays -1 in the passive modes, so further down it also tells whether a connection has to be
    // accepted.
    int listenFd = -1;
    // Tells the handler at the end whether the server may still owe a closing reply.
    bool commandSent = false;
    // Closes and forgets the listener under one lock, so that Abort cannot shut down a descriptor
    // number that has already been given to something else.
    auto closeListener = [&] {
        std::lock_guard<std::mutex> lock(m_AbortLock);
        if (m_ListenFd >= 0)
            ::close(m_ListenFd);
        m_ListenFd = -1;
        listenFd = -1;
    };
    try {
        if (m_DataMode == TFtpDataMode::Pasv || m_DataMode == TFtpDataMode::Epsv) {
            uint16_t port = 0;
            if (m_DataMode == TFtpDataMode::Pasv) {
                const TFtpReply reply = Command("PASV", {227});
                const auto address = ParsePasvReply(reply.Text());
                if (!address)
                    throw EFtpClientError(EFtpClientError::Protocol,
                                          QStringLiteral("cannot read the PASV reply: ") + QString::fromUtf8(reply.Text()));
                // Only the port is used. The connection goes to the host already reached by the
                // control connection, whatever address the reply names.
                port = address->Port;
            } else {
                const TFtpReply reply = Command("EPSV", {229});
                const auto parsed = ParseEpsvReply(reply.Text());
                if (!parsed)
                    throw EFtpClientError(EFtpClientError::Protocol,
                                          QStringLiteral("cannot read the EPSV reply: ") + QString::fromUtf8(reply.Text()));
                port = *parsed;
            }
            if (m_Options.ProxyKind != TFtpProxyKind::None) {
                // The proxy joins the data connection to the server the control connection reached.
                data = std::make_unique<TConnection>(OpenTunnel(m_Options.Host.toUtf8(), port));
            } else {
                // Reusing the peer address of the control socket, with just the port exchanged,
                // keeps the address family and avoids a second name lookup that might lead to
                // another host.
                sockaddr_storage peer{};
                socklen_t len = sizeof(peer);
                ::getpeername(m_Control->Fd(), reinterpret_cast<sockaddr*>(&peer), &len);
                if (peer.ss_family == AF_INET)
                    reinterpret_cast<sockaddr_in&>(peer).sin_port = htons(port);
                else
                    reinterpret_cast<sockaddr_in6&>(peer).sin6_port = htons(port);
                QString error;
                const int fd = connectTo(reinterpret_cast<sockaddr*>(&peer), len, m_Options.ConnectTimeoutMs, error);
                if (fd < 0)
                    throw EFtpClientError(EFtpClientError::Connection,
                                          QStringLiteral("cannot open the data connection: ") + error);
                data = std::make_unique<TConnection>(fd);
            }
        } else if (m_Options.ProxyKind != TFtpProxyKind::None) {
            throw EFtpClientError(EFtpClientError::Protocol,
                                  QStringLiteral("active data connections cannot go through a proxy"));
        } else {
            // The local address of the control connection is one the server already talks to, so
            // it is the one to listen on and to announce.
            sockaddr_storage local{};
            socklen_t len = sizeof(local);
            ::getsockname(m_Control->Fd(), reinterpret_cast<sockaddr*>(&local), &len);
            // Port 0 lets the system choose a free port; the second getsockname below finds out
            // which.
            if (local.ss_family == AF_INET)
                reinterpret_cast<sockaddr_in&>(local).sin_port = 0;
            else
                reinterpret_cast<sockaddr_in6&>(local).sin6_port = 0;
            listenFd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&local), len) != 0 ||
                ::listen(listenFd, 1) != 0) {
                // Saved at once, because the close that follows may overwrite errno.
                const int error = errno;
                if (listenFd >= 0)
                    ::close(listenFd);
                throw EFtpClientError(EFtpClientError::Connection,
                                      QStringLiteral("cannot listen for the data connection: ") + systemError(error));
            }
            setNonBlocking(listenFd);
            {
                // From here on Abort can reach the listener, and closing it is left to
                // closeListener.
                std::lock_guard<std::mutex> lock(m_AbortLock);
                m_ListenFd = listenFd;
            }
            len = sizeof(local);
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &len);
            QByteArray host = addressText(local);
            uint16_t port = local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
            // addressText writes a v4-mapped address in its IPv4 form, so PORT works on a
            // dual-stack socket as well.
            const bool v4 = !host.contains(':');
            if (m_DataMode == TFtpDataMode::Port) {
                if (!v4)
                    throw EFtpClientError(EFtpClientError::Protocol, QStringLiteral("PORT needs an IPv4 connection"));
                Command("PORT " + host.replace('.', ',') + ',' + QByteArray::number(port >> 8) + ',' +
                            QByteArray::number(port & 0xff),
                        {200});
            } else {
                // The first field is the address family, 1 for IPv4 and 2 for IPv6, as in "EPRT
                // |2|::1|1025|".
                Command("EPRT |" + QByteArray(v4 ? "1" : "2") + '|' + host + '|' + QByteArray::number(port) + '|', {200});
            }
        }
        // REST applies to the command right after it, so it has to be the last thing sent before
        // the transfer command.
        if (RestOffset > 0)
            Command("REST " + QByteArray::number(qint64(RestOffset)), {350});
        // Sent with SendLine and not with Command, so that commandSent can be set between writing
        // and reading: if the reply then fails to come in time, it is known to be outstanding.
        SendLine(Text);
        commandSent = true;
        Preliminary = ReadReply();
        // A 1xx reply is the usual start of a transfer. A 2xx is let through and counts as the
        // closing reply already; from 300 on the command is refused.
        if (Preliminary.Code >= 300)
            throw EFtpClientError(EFtpClientError::Reply, QString::fromUtf8(Preliminary.Text()), Preliminary.Code,
                                  Preliminary.Text());
        Info.AnnouncedSize = ParseAnnouncedSize(Preliminary.Text());
        if (listenFd >= 0) {
            // Anybody who can reach the listening port may connect to it, a local process of
            // another user first of all: only a connection from the host of the control
            // connection carries the transfer. Its source port proves nothing (servers connect
            // from port 20 or from any port). Others are closed unheard, and the wait goes on
            // until the one time-out of the whole wait.
            sockaddr_storage server{};
            socklen_t serverLength = sizeof(server);
            if (::getpeername(m_Control->Fd(), reinterpret_cast<sockaddr*>(&server), &serverLength) != 0)
                throw EFtpClientError(EFtpClientError::Connection,
                                      QStringLiteral("the control connection has no peer: ") + systemError(errno));
            const int timeoutMs = m_ReadTimeoutMs;
            // The steady clock is not moved by changes of the system time, so the deadline holds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int fd = -1;
            for (;;) {
                sockaddr_storage peer{};
                socklen_t peerLength = sizeof(peer);
                // Tried before waiting, as the server may have connected before its reply was
                // read. The length is set anew in each round because accept4 overwrites it.
                fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (sameHost(peer, server))
                        break;
                    ::close(fd);
                    fd = -1;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                    break;
                }
                // After Abort the listener is shut down, and without this test the loop could go
                // on trying it.
                if (m_AbortRequested)
                    break;
                int waitMs = timeoutMs;
                // Each wait gets only what is left: with 30000 ms in all and a stranger turned
                // away after 10000, the next wait lasts 20000 at most. A time-out of zero or less
                // has no deadline, as in waitFor.
                if (timeoutMs > 0) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count();
                    if (left <= 0)
                        throw EFtpClientError(EFtpClientError::Timeout,
                                              QStringLiteral("the server did not connect for data"));
                    waitMs = int(left);
                }
                if (!waitFor(listenFd, POLLIN, waitMs))
                    throw EFtpClientError(EFtpClientError::Timeout, QStringLiteral("the server did not connect for data"));
            }
            // One transfer needs one connection, so nobody else can connect from here on.
            closeListener();
            if (fd < 0) {
                if (m_AbortRequested)
                    throw EFtpClientError(EFtpClientError::Aborted, QStringLiteral("transfer aborted"));
                throw EFtpClientError(EFtpClientError::Connection,
                                      QStringLiteral("accepting the data connection: ") + systemError(errno));
            }
            // An accepted socket does not inherit the listener's non-blocking mode on Linux, and
            // the time-outs of TConnection depend on it.
            setNonBlocking(fd);
            data = std::make_unique<TConnection>(fd);
        }
        SetDataConnection(data.get());
        // Tested after the connection was registered: an Abort that came just before found no
        // m_Data to shut down and left only its flag.
        if (m_AbortRequested)
            throw EFtpClientError(EFtpClientError::Aborted, QStringLiteral("transfer aborted"));
        if (m_ProtectData && TlsActive()) {
            // Offering a session from the control connection links the two, which some servers
            // demand. The reference is given back on success and on failure alike.
            SSL_SESSION* session = TakeSession();
            try {
                // No host is passed, so no name is checked here; the comparison with the control
                // connection's certificate below takes its place.
                data->StartTls(m_Context, QByteArray(), session, m_ReadTimeoutMs);
            } catch (...) {
                SSL_SESSION_free(session);
                throw;
            }
            SSL_SESSION_free(session);
            m_LastDataReused = SSL_session_reused(data->Ssl()) == 1;
            // A data connection that did not resume was not checked on its own: it must come from
            // the server whose certificate the control connection accepted.
            X509* controlCertificate = SSL_get0_peer_certificate(m_Control->Ssl());
            X509* dataCertificate = SSL_get0_peer_certificate(data->Ssl());
            if (!dataCertificate || !controlCertificate || X509_cmp(dataCertificate, controlCertificate) != 0)
                throw EFtpClientError(EFtpClientError::CertificateRefused,
                                      QStringLiteral("the data connection presented another certificate"));
        }
        return data;
    } catch (const EFtpClientError&) {
        // Unregistered before it is destroyed, so that Abort cannot reach a deleted connection.
        SetDataConnection(nullptr);
        data.reset();
        if (listenFd >= 0)
            closeListener();
        // Once the transfer command is out, its closing reply comes whatever happens here.
        if (commandSent && Preliminary.Code < 200 && Connected())
            m_LateReplyPending = true;
        throw;
    }
}

TFtpReply TFtpClient::FinishTransfer(std::unique_ptr<TConnection> Data, TFtpTransferInfo& Info, bool Aborted,
                                     const TFtpReply& Preliminary) {
    // First out of Abort's reach, then closed; the other order would leave m_Data pointing to a
    // deleted object.
    SetDataConnection(nullptr);
    if (Aborted)
        Data->Abandon();
    // Closed before the closing reply is read, since a server may hold that reply back until the
    // data connection has ended.
    Data.reset();
    // A server that answered the command with its closing reply at once sends no other.
    const bool closedAlready = Preliminary.Code >= 200;
    if (Aborted) {
        // The server will still answer the broken transfer, typically with 426. Waiting for it
        // here would delay the abort, so the next command discards it.
        m_LateReplyPending = !closedAlready;
        throw EFtpClientError(EFtpClientError::Aborted, QStringLiteral("transfer aborted"));
    }
    Info.FinalReply = closedAlready ? Preliminary : ReadReply();
    if (Info.FinalReply.Code >= 300)
        throw EFtpClientError(EFtpClientError::Reply, QString::fromUtf8(Info.FinalReply.Text()), Info.FinalReply.Code,
                              Info.FinalReply.Text());
    return Info.FinalReply;
}

TFtpReply TFtpClient::DoDownload(const QByteArray& Text, const TSink& Sink, int64_t RestOffset,
                                  TFtpTransferInfo* Info) {
    TFtpTransferInfo own;
    TFtpTransferInfo& info = Info ? *Info : own;
    // Clears what an earlier transfer left in the caller's structure, so a failure in OpenData
    // does not show old numbers.
    info = TFtpTransferInfo();
    // An abort belongs to the transfer it interrupts, so one left from before is cleared when a
    // new transfer starts.
    m_AbortRequested = false;
    TFtpReply preliminary;
    std::unique_ptr<TConnection> data = OpenData(Text, RestOffset, info, preliminary);
    bool aborted = false;
    try {
        std::unique_ptr<char[]> buffer(new char[ChunkSize]);
        for (;;) {
            const size_t got = data->Read(buffer.get(), ChunkSize, m_ReadTimeoutMs);
            // Looked at before the byte count, because the shutdown made by Abort can also end the
            // stream with 0, and the cut-off file would then pass for a complete one.
            if (m_AbortRequested) {
                aborted = true;
                break;
            }
            if (got == 0) {
                info.DataClosedByServer = true;
                break;
            }
            // Counted on arrival, so a chunk that Sink then refuses is included.
            info.Bytes += int64_t(got);
            // Without a Sink the data is read and dropped; false from it ends the transfer as
            // aborted.
            if (Sink && !Sink(buffer.get(), got)) {
                aborted = true;
                break;
            }
        }
    } catch (...) {
        // Also when the caller's callback raised: the data connection is gone, and the transfer's
        // closing reply is still to come before the next command's.
        SetDataConnection(nullptr);
        // The server may still be sending. The reset tells it to stop, where an orderly close
        // could leave it waiting.
        data->Abandon();
        data.reset();
        if (Connected() && preliminary.Code < 200)
            m_LateReplyPending = true;
        // Abort's shutdown can surface as a read or TLS fault; the flag shows the true cause, and
        // the caller gets Aborted instead.
        if (m_AbortRequested)
            throw EFtpClientError(EFtpClientError::Aborted, QStringLiteral("transfer aborted"));
        throw;
    }
    return FinishTransfer(std::move(data), info, aborted, preliminary);
}

TFtpReply TFtpClient::DoUpload(const QByteArray& Text, const TSource& Source, int64_t RestOffset,
                                TFtpTransferInfo* Info) {
    TFtpTransferInfo own;
    TFtpTransferInfo& info = Info ? *Info : own;
    info = TFtpTransferInfo();
    m_AbortRequested = false;
    TFtpReply preliminary;
    std::unique_ptr<TConnection> data = OpenData(Text, RestOffset, info, preliminary);
    bool aborted = false;
    try {
        std::unique_ptr<char[]> buffer(new char[ChunkSize]);
        for (;;) {
            // Without a Source the result is 0 at once, which uploads an empty file. A count must
            // not exceed ChunkSize, the size of the buffer.
            const int64_t got = Source ? Source(buffer.get(), ChunkSize) : 0;
            if (got < 0 || m_AbortRequested) {
                aborted = true;
                break;
            }
            if (got == 0)
                break;
            data->WriteAll(buffer.get(), size_t(got), m_ReadTimeoutMs);
            // Added after WriteAll has returned, so Bytes counts what was handed over for sending
            // and not what the server has stored.
            info.Bytes += got;
        }
        // Skipped after an abort: an orderly end would let the server take the part it received
        // for the whole file. FinishTransfer resets the connection instead.
        if (!aborted)
            data->FinishSending(m_ReadTimeoutMs);
    } catch (...) {
        // Also when the caller's callback raised: the data connection is gone, and the transfer's
        // closing reply is still to come before the next command's.
        SetDataConnection(nullptr);
        data->Abandon();
        data.reset();
        if (Connected() && preliminary.Code < 200)
            m_LateReplyPending = true;
        // As in DoDownload, a write that fails because Abort shut the socket down is reported as
        // an abort.
        if (m_AbortRequested)
            throw EFtpClientError(EFtpClientError::Aborted, QStringLiteral("transfer aborted"));
        throw;
    }
    return FinishTransfer(std::move(data), info, aborted, preliminary);
}
