// The FTP client: its parsers of server text, and its conduct against a scripted server on
// 127.0.0.1 where a real server cannot be made to misbehave (a passive reply naming another host,
// a connection closed before the transfer's reply, an abort with a late reply).
#include "backends/ftp/ftp_client.h"

#include "platform/server_certificate.h"
#include "servers/tls_test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Parsers

struct TReplyCase {
    const char* Name;
    std::vector<QByteArray> Lines;
    int CompleteAfter;  // lines taken until the reply is complete; 0 when it stays open
    int Code;
    QByteArray LastLineText;
};

// Each case feeds its lines one at a time and stops as soon as AddLine returns true, so a parser
// that finishes too early is caught as well as one that never finishes.
TEST(FtpReplyParser, AssemblesSingleAndMultiLineReplies) {
    const TReplyCase cases[] = {
        {"single", {"220 ready"}, 1, 220, "ready"},
        {"bare code", {"200"}, 1, 200, ""},
        {"xmd5 result on the last line", {"250-Computing MD5 sum", "250 6F5902AC237024BDD0C176CB93063DC4"}, 2, 250,
         "6F5902AC237024BDD0C176CB93063DC4"},
        {"inner lines with other codes", {"211-Features:", " MDTM", "211-still going", "200 not the end", "211 End"}, 5,
         211, "End"},
        {"open multi-line", {"230-Welcome", "230-more"}, 0, 230, ""},
    };
    for (const TReplyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFtpReplyParser parser;
        int taken = 0;
        bool complete = false;
        for (const QByteArray& line : c.Lines) {
            ++taken;
            complete = parser.AddLine(line);
            if (complete)
                break;
        }
        // An open reply counts as 0 here, however many lines were taken, which is how the table
        // marks the case that stays open. Its code is still checked below, because the first line
        // already fixes it.
        EXPECT_EQ(complete ? taken : 0, c.CompleteAfter);
        EXPECT_EQ(parser.Reply().Code, c.Code);
        if (complete) {
            EXPECT_EQ(parser.Reply().LastLineText(), c.LastLineText);
            // Holds because in every case that completes, the closing line is the last one in the
            // table. A case with lines after the closing one would need its own count.
            EXPECT_EQ(parser.Reply().Lines.size(), qsizetype(c.Lines.size()));
        }
    }
}

// Every line gets a fresh parser, so each is judged as the first line of a reply. "220x" fails on
// its fourth character, which is neither a space nor a hyphen, while the bare "200" of the test
// above is accepted.
TEST(FtpReplyParser, RefusesLinesThatAreNoReply) {
    for (const QByteArray& line : {QByteArray("hello"), QByteArray("22 short"), QByteArray("220x"), QByteArray("")}) {
        TFtpReplyParser parser;
        try {
            parser.AddLine(line);
            ADD_FAILURE() << "accepted: " << line.constData();
        } catch (const EFtpClientError& e) {
            EXPECT_EQ(e.Kind(), EFtpClientError::Protocol);
        }
    }
}

TEST(FtpReplyParsers, ReadPassiveRepliesAndAnnouncedSizes) {
    const auto pasv = ParsePasvReply("227 Entering Passive Mode (127,0,0,2,195,80).");
    // The optional must hold a value before it is dereferenced below, so this ends the test where
    // an EXPECT would carry on.
    ASSERT_TRUE(pasv);
    EXPECT_EQ(pasv->Host, "127.0.0.2");
    // The port arrives as two decimal bytes, high byte first: 195 * 256 + 80 = 50000.
    EXPECT_EQ(pasv->Port, 195 * 256 + 80);
    // The six numbers count even without parentheses around them. With a high byte of 0 the port
    // is simply the last number, 21.
    const auto bare = ParsePasvReply("227 =10,1,2,3,0,21");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Port, 21);
    // Rejected in turn: 300 does not fit in a byte, five numbers leave the port incomplete, and
    // the last text has no numbers at all.
    for (const char* bad : {"227 Entering Passive Mode (127,0,0,1,300,1)", "227 (1,2,3,4,5)", "227 nothing"})
        EXPECT_FALSE(ParsePasvReply(bad)) << bad;

    EXPECT_EQ(ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)"), std::optional<uint16_t>(6446));
    // The delimiter is whatever character the server uses, as long as it uses the same one
    // throughout; "!" serves as well as "|".
    EXPECT_EQ(ParseEpsvReply("229 ok (!!!21!)"), std::optional<uint16_t>(21));
    // Rejected in turn: a port above 65535, port 0, one delimiter too few before the port, no
    // delimiter after it, and no parentheses at all.
    for (const char* bad : {"229 (|||70000|)", "229 (|||0|)", "229 (||6446|)", "229 (|||6446)", "229 none"})
        EXPECT_FALSE(ParseEpsvReply(bad)) << bad;

    // The size comes from the parentheses that hold a number followed by "bytes" in either case,
    // so "(1)" in a file name is passed over and 12 is found. -1 stands for no usable size, which
    // includes a number too large for int64_t.
    const std::pair<const char*, int64_t> sizes[] = {
        {"150 Opening BINARY mode data connection for a.bin (5000 bytes)", 5000},
        {"150 Opening data connection for x (1) (12 Bytes)", 12},
        {"150 Opening ASCII mode data connection for file list", -1},
        {"150 (bytes)", -1},
        {"150 (99999999999999999999 bytes)", -1},
    };
    for (const auto& [text, size] : sizes)
        EXPECT_EQ(ParseAnnouncedSize(text), size) << text;
}

// Only the argument is replaced, and the command word keeps the case it was typed in. "PASSIVE"
// merely begins with "PASS", so the match has to be on the whole word.
TEST(FtpReplyParsers, MaskPasswordsOnly) {
    EXPECT_EQ(MaskedCommand("PASS secret"), "PASS ***");
    EXPECT_EQ(MaskedCommand("pass secret"), "pass ***");
    EXPECT_EQ(MaskedCommand("ACCT billing"), "ACCT ***");
    EXPECT_EQ(MaskedCommand("USER anna"), "USER anna");
    EXPECT_EQ(MaskedCommand("PASSIVE"), "PASSIVE");
}

// ---------------------------------------------------------------------------------------------
// A scripted server: one control connection on 127.0.0.1, a script on its own thread

class TScriptedServer {
public:
    // The socket is bound and listening before the thread starts, so Port() is valid once the
    // constructor returns and a client may connect before the thread has reached accept. The
    // script runs once, for a single control connection, and is skipped when accept fails.
    explicit TScriptedServer(std::function<void(TScriptedServer&)> Script, bool IPv6 = false) : m_IPv6(IPv6) {
        m_Listen = listenOn(m_IPv6, m_Port);
        m_Thread = std::thread([this, Script] {
            m_Control = acceptOn(m_Listen);
            if (m_Control >= 0)
                Script(*this);
            // CloseControl() leaves -1 behind, so a script that has closed the connection itself
            // does not get the descriptor closed a second time here.
            if (m_Control >= 0)
                ::close(m_Control);
        });
    }
    // The shutdown wakes a thread still waiting in accept because no client ever came. The
    // listening socket is closed only after the join, so the thread never works on a descriptor
    // number that has been given to something else.
    ~TScriptedServer() {
        ::shutdown(m_Listen, SHUT_RDWR);
        m_Thread.join();
        ::close(m_Listen);
    }
    uint16_t Port() const { return m_Port; }

    // Adds only the last line end. A script that sends a multi-line reply writes the inner "\r\n"
    // itself.
    void Send(const QByteArray& Lines) { sendAll(m_Control, Lines + "\r\n"); }
    // Takes one byte per call so that nothing behind the line end is consumed. The TLS script
    // depends on this: the handshake bytes that follow "AUTH TLS" must still be in the socket. A
    // closed connection, an error or the receive time-out also ends the line, with whatever has
    // arrived, possibly nothing.
    QByteArray ReadLine() {
        QByteArray line;
        char c;
        while (::recv(m_Control, &c, 1, 0) == 1) {
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        m_Received.append(line);
        return line;
    }
    // Reads one command and fails the test when it is not the one expected.
    void Expect(const QByteArray& Command) { EXPECT_EQ(ReadLine(), Command); }
    void CloseControl() {
        ::close(m_Control);
        // Marks the connection as gone for the thread's own clean-up in the constructor.
        m_Control = -1;
    }
    // Listens for a passive data connection; the port.
    uint16_t OpenData() {
        // Call it before sending the passive reply, since the port goes into that reply. The
        // listen queue holds the client's connection until AcceptData() takes it.
        uint16_t port = 0;
        m_DataListen = listenOn(m_IPv6, port);
        return port;
    }
    // Takes exactly one connection and then drops the listener, so every data connection needs its
    // own OpenData() first. The caller owns the returned descriptor and closes it, which is also
    // how the client learns that the data has ended.
    int AcceptData() {
        const int fd = acceptOn(m_DataListen);
        ::close(m_DataListen);
        return fd;
    }
    // Repeats until all bytes are out, because send may take only part of them. MSG_NOSIGNAL turns
    // a write to a closed connection into an error return; without it SIGPIPE would end the whole
    // test process.
    static void sendAll(int Fd, const QByteArray& Bytes) {
        qsizetype done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = ::send(Fd, Bytes.constData() + done, size_t(Bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }
    QList<QByteArray> Received() const { return m_Received; }
    // For a script that runs TLS over the control connection itself. The descriptor still belongs
    // to this class.
    int ControlFd() const { return m_Control; }

private:
    // Listens on 127.0.0.1 or ::1 on a free port.
    static int listenOn(bool IPv6, uint16_t& Port) {
        const int fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port stays 0 and bind lets the system choose a free one; getsockname then
        // reads back which one it was.
        sockaddr_storage address{};
        socklen_t len;
        if (IPv6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            len = sizeof(a);
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(a);
        }
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns an int.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), len), 0);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
        Port = ntohs(IPv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                          : reinterpret_cast<sockaddr_in&>(address).sin_port);
        return fd;
    }
    static int acceptOn(int Listen) {
        // The limits set below make a blocked recv or send fail after 20 seconds. ReadLine() then
        // returns what it has, so an Expect() reports a mismatch and the script goes on to its
        // end.
        const int fd = ::accept(Listen, nullptr, nullptr);
        if (fd >= 0) {
            // A stuck client must not hang the test run.
            timeval limit{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        }
        return fd;
    }

    // The address family of the control listener, used again for each data listener so that both
    // are reached at the same loopback address.
    bool m_IPv6;
    int m_Listen = -1;
    int m_DataListen = -1;
    uint16_t m_Port = 0;
    int m_Control = -1;
    QList<QByteArray> m_Received;
    std::thread m_Thread;
};

// Builds the "h1,h2,h3,h4,p1,p2" form: the dots of the host become commas and the port is split
// into its high and low byte. Port 50000 gives 195 and 80.
QByteArray pasvReply(const char* Host, uint16_t Port) {
    return QByteArray("227 Entering Passive Mode (") + QByteArray(Host).replace('.', ',') + ',' +
           QByteArray::number(Port >> 8) + ',' + QByteArray::number(Port & 0xff) + ")";
}

// Both limits are half of the 20 seconds the scripted server allows, so a client that waits for
// nothing gives up before the script does.
TFtpClientOptions optionsFor(uint16_t Port) {
    TFtpClientOptions options;
    options.Host = QStringLiteral("127.0.0.1");
    options.Port = Port;
    options.ConnectTimeoutMs = 10000;
    options.ReadTimeoutMs = 10000;
    return options;
}

TEST(FtpClientScripted, LogsInWithoutLoggingThePasswordAndReadsMultiLineReplies) {
    TScriptedServer server([](TScriptedServer& s) {
        // One Send carries both lines of the greeting, and the client must take them as a single
        // reply.
        s.Send("220-Welcome\r\n220 ready");
        s.Expect("USER anna");
        s.Send("331 Password required");
        s.Expect("PASS s3cret");
        s.Send("230 Logged in");
        s.Expect("XMD5 \"sub/a.txt\"");
        s.Send("250-Computing MD5\r\n250 6F5902AC237024BDD0C176CB93063DC4");
        s.Expect("DELE x");
        s.Send("550 x: No such file");
        // Also proves that the command with the line break was not sent: had any part of it gone
        // out, it would arrive here in place of QUIT.
        s.Expect("QUIT");
        s.Send("221 bye");
    });
    TFtpClient client(optionsFor(server.Port()));
    QList<QByteArray> log;
    // Direction and line are joined into one string, so the checks at the end can look for the
    // sent, masked form "> PASS ***" and search everything logged for the password.
    client.OnLog = [&](bool Sent, const QByteArray& Line) { log.append((Sent ? "> " : "< ") + Line); };
    const TFtpReply greeting = client.Connect();
    EXPECT_EQ(greeting.Code, 220);
    EXPECT_EQ(greeting.Lines.size(), 2);
    client.Login("anna", "s3cret");
    const TFtpReply md5 = client.SendCommand("XMD5 \"sub/a.txt\"");
    EXPECT_EQ(md5.Code, 250);
    EXPECT_EQ(md5.LastLineText(), "6F5902AC237024BDD0C176CB93063DC4");
    try {
        // Command throws when the reply code is not in the given list, while SendCommand hands
        // back whatever reply came. The exception has to carry the code and the full reply line.
        client.Command("DELE x", {250});
        ADD_FAILURE() << "a 550 reply was taken for success";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Reply);
        EXPECT_EQ(e.Code(), 550);
        EXPECT_EQ(e.ReplyText(), "550 x: No such file");
    }
    // A line break inside an argument never reaches the server.
    EXPECT_THROW(client.SendCommand("DELE a\r\nRMD b"), EFtpClientError);
    client.Disconnect();
    EXPECT_TRUE(log.contains("> PASS ***"));
    for (const QByteArray& line : log)
        EXPECT_FALSE(line.contains("s3cret")) << line.constData();
}

TEST(FtpClientScripted, PassiveDataGoesToTheControlPeerAndReportsTheAnnouncedSize) {
    // The server names 127.0.0.2, where nothing listens: the data connection must go to the
    // control connection's peer.
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("PASV");
        // Only the host in the reply is false; the port is the one the server really listens on. A
        // client that connects to the control peer with this port succeeds, and one that follows
        // the host is refused.
        s.Send(pasvReply("127.0.0.2", s.OpenData()));
        // The restart offset must come after the data connection is arranged and directly before
        // RETR, since it applies to the next transfer command.
        s.Expect("REST 2");
        s.Send("350 Restarting at 2");
        s.Expect("RETR a.bin");
        s.Send("150 Opening BINARY mode data connection for a.bin (5 bytes)");
        const int data = s.AcceptData();
        // Three bytes: the five announced less the two skipped by REST.
        TScriptedServer::sendAll(data, "llo");
        ::close(data);
        s.Send("226 Transfer complete");
    });
    // By name: "localhost" may resolve to ::1 first, where nothing listens; the next address serves.
    TFtpClientOptions options = optionsFor(server.Port());
    options.Host = QStringLiteral("localhost");
    TFtpClient client(options);
    client.Connect();
    EXPECT_EQ(client.PeerAddress(), "127.0.0.1");
    QByteArray received;
    TFtpTransferInfo info;
    const TFtpReply reply = client.Download(
        "RETR a.bin",
        [&](const char* Data, size_t Size) {
            received.append(Data, qsizetype(Size));
            return true;
        },
        2, &info);
    EXPECT_EQ(reply.Code, 226);
    EXPECT_EQ(received, "llo");
    // The announced size is reported as the server stated it and is not reduced by the offset,
    // while Bytes counts only what this transfer moved: 5 against 3.
    EXPECT_EQ(info.AnnouncedSize, 5);
    EXPECT_EQ(info.Bytes, 3);
}

TEST(FtpClientScripted, AConnectionClosedBeforeTheTransferReplyIsReportedAsSuch) {
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("EPSV");
        s.Send("229 Entering Extended Passive Mode (|||" + QByteArray::number(s.OpenData()) + "|)");
        s.Expect("RETR a.bin");
        s.Send("150 Opening BINARY mode data connection for a.bin (5000 bytes)");
        const int data = s.AcceptData();
        // 1000 of the 5000 announced bytes, followed by the close of both connections, so no 226
        // or 426 ever arrives.
        TScriptedServer::sendAll(data, QByteArray(1000, 'x'));
        ::close(data);
        s.CloseControl();
    });
    TFtpClient client(optionsFor(server.Port()));
    client.SetDataMode(TFtpDataMode::Epsv);
    client.Connect();
    // Declared outside the try block because the figures are read after Download has thrown; they
    // must be filled in on the failure path too.
    TFtpTransferInfo info;
    try {
        client.Download("RETR a.bin", [](const char*, size_t) { return true; }, 0, &info);
        ADD_FAILURE() << "a transfer without its reply counted as finished";
    } catch (const EFtpClientError& e) {
        // Data that simply stops looks like the end of a file. Only the missing reply shows the
        // transfer is incomplete, and an orderly close has its own kind, apart from a time-out or
        // an error reply.
        EXPECT_EQ(e.Kind(), EFtpClientError::ClosedGracefully) << e.what();
    }
    EXPECT_EQ(info.AnnouncedSize, 5000);
    EXPECT_EQ(info.Bytes, 1000);
    EXPECT_TRUE(info.DataClosedByServer);
    EXPECT_FALSE(client.Connected());
}

TEST(FtpClientScripted, AfterAnAbortTheLateReplyIsDroppedBeforeTheNextCommand) {
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("PASV");
        s.Send(pasvReply("127.0.0.1", s.OpenData()));
        s.Expect("RETR big");
        s.Send("150 Opening BINARY mode data connection for big (1073741824 bytes)");
        const int data = s.AcceptData();
        // Sends until the client has closed the data connection (or 64 MiB, far more than the
        // client takes before it aborts).
        const QByteArray chunk(65536, 'b');
        for (int i = 0; i < 1024; ++i)
            if (::send(data, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) <= 0)
                break;
        ::close(data);
        // This reply belongs to the aborted RETR. If the client left it unread, it would be taken
        // as the answer to NOOP and the final check would see 426 where it wants 200.
        s.Send("426 Transfer aborted. Data connection closed.");
        s.Expect("NOOP");
        s.Send("200 NOOP ok");
    });
    TFtpClient client(optionsFor(server.Port()));
    client.Connect();
    int64_t seen = 0;
    try {
        // The sink aborts once 100000 bytes have arrived but still returns true, so it is Abort()
        // that stops the transfer and not the sink's return value.
        client.Download("RETR big", [&](const char*, size_t Size) {
            seen += int64_t(Size);
            if (seen >= 100000)
                client.Abort();
            return true;
        });
        ADD_FAILURE() << "the abort went unnoticed";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Aborted) << e.what();
    }
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.SendCommand("NOOP").Code, 200);
}

TEST(FtpClientScripted, AbortFromAnotherThreadWakesAWaitingDownload) {
    // The server sends a little and then nothing: the client waits in its read until another
    // thread aborts.
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("PASV");
        s.Send(pasvReply("127.0.0.1", s.OpenData()));
        s.Expect("RETR slow");
        s.Send("150 Opening BINARY mode data connection for slow (5000 bytes)");
        const int data = s.AcceptData();
        TScriptedServer::sendAll(data, QByteArray(100, 's'));
        char c;
        ::recv(data, &c, 1, 0);  // returns once the client has dropped the connection
        ::close(data);
        s.Send("426 Transfer aborted");
        s.Expect("PWD");
        s.Send("257 \"/\" is the current directory");
    });
    TFtpClientOptions options = optionsFor(server.Port());
    // Well above the 20 seconds the script waits, so the client's own read time-out cannot be what
    // ends the download.
    options.ReadTimeoutMs = 60000;
    TFtpClient client(options);
    client.Connect();
    // Set by the sink on the test's thread and read by the aborting thread, hence atomic.
    std::atomic<bool> started{false};
    std::thread aborter([&] {
        // Holds the abort back until the sink has seen data, so that it lands inside the running
        // transfer and not before it.
        while (!started)
            std::this_thread::yield();
        client.Abort();
    });
    try {
        client.Download("RETR slow", [&](const char*, size_t) {
            started = true;
            return true;
        });
        ADD_FAILURE() << "the abort went unnoticed";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Aborted) << e.what();
    }
    // Joined before the next command, so Abort() has returned by then and no call from the other
    // thread can touch the connection during PWD.
    aborter.join();
    EXPECT_EQ(client.SendCommand("PWD").Code, 257);
}

TEST(FtpClientScripted, ActiveModeListensOnTheControlAddress) {
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        const QByteArray eprt = s.ReadLine();
        // A failed ASSERT leaves only the script. The thread then closes the control connection,
        // so the client gets an error at once and need not wait for its time-out.
        ASSERT_TRUE(eprt.startsWith("EPRT |1|127.0.0.1|")) << eprt.constData();
        const uint16_t port = uint16_t(eprt.mid(18).chopped(1).toUInt());
        s.Send("200 EPRT ok");
        s.Expect("STOR up.bin");
        s.Send("150 Opening BINARY mode data connection for up.bin");
        const int data = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(data, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        QByteArray got;
        char buffer[4096];
        ssize_t n;
        // In stream mode the close of the data connection is the end of the file, so the loop runs
        // until the client has closed its side.
        while ((n = ::recv(data, buffer, sizeof(buffer), 0)) > 0)
            got.append(buffer, n);
        ::close(data);
        // The script's verdict on the bytes travels back in the reply code, so the client-side
        // check for 226 covers the content as well.
        s.Send(got == "payload" ? "226 Transfer complete" : "451 wrong bytes");
    });
    TFtpClient client(optionsFor(server.Port()));
    client.SetDataMode(TFtpDataMode::Eprt);
    client.Connect();
    QByteArray source = "payload";
    TFtpTransferInfo info;
    // The source fills at most Size bytes and returns how many it wrote; 0 means the end. Here the
    // first call hands over 7 bytes and the next one returns 0.
    const TFtpReply reply = client.Upload(
        "STOR up.bin",
        [&](char* Data, size_t Size) {
            const int64_t n = std::min<int64_t>(int64_t(Size), source.size());
            std::memcpy(Data, source.constData(), size_t(n));
            source.remove(0, n);
            return n;
        },
        0, &info);
    EXPECT_EQ(reply.Code, 226);
    EXPECT_EQ(info.Bytes, 7);
}

// A local process of somebody else that races the server to the client's listening port: it
// connects from another loopback address (127.0.0.2) than the control connection's peer.
int connectFromOtherLoopback(uint16_t Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // 127.0.0.2. Binding before connect fixes the source address the client will see; the port
    // stays 0 and is chosen by the system.
    from.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(Port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    // Bounds readToEnd(): if the client neither closes nor sends, recv fails after 20 seconds and
    // Closed comes out false.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return fd;
}

// Everything the connection gets until its end; Closed tells whether it ended by a close (not by
// an error or the receive time-out).
QByteArray readToEnd(int Fd, bool& Closed) {
    QByteArray got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(Fd, buffer, sizeof(buffer), 0)) > 0)
        got.append(buffer, n);
    Closed = n == 0;
    return got;
}

uint16_t eprtPort(const QByteArray& Eprt) { return uint16_t(Eprt.mid(18).chopped(1).toUInt()); }

// Consumes the caller's array in place, so what is left in it afterwards is what was never asked
// for. The array must outlive the returned function, which holds only a reference.
TFtpClient::TSource sourceOf(QByteArray& Bytes) {
    return [&Bytes](char* Data, size_t Size) {
        const int64_t n = std::min<int64_t>(int64_t(Size), Bytes.size());
        std::memcpy(Data, Bytes.constData(), size_t(n));
        Bytes.remove(0, n);
        return n;
    };
}

TEST(FtpClientScripted, ActiveModeClosesADataConnectionFromAnotherHostAndTakesTheServers) {
    // A marker that differs from an empty result: if the script ends before reading the foreign
    // connection, the isEmpty() check fails and does not pass by accident.
    QByteArray foreignGot = "not run";
    bool foreignClosed = false;
    TScriptedServer server([&](TScriptedServer& s) {
        s.Send("220 ready");
        const QByteArray eprt = s.ReadLine();
        ASSERT_TRUE(eprt.startsWith("EPRT |1|127.0.0.1|")) << eprt.constData();
        const uint16_t port = eprtPort(eprt);
        s.Send("200 EPRT ok");
        s.Expect("STOR up.bin");
        // The intruder is first in the queue of the listening port.
        const int foreign = connectFromOtherLoopback(port);
        // Sent only after the foreign connection is in the queue, so the client meets that one
        // first and has to go on accepting until the server's arrives.
        s.Send("150 Opening BINARY mode data connection for up.bin");
        const int data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(data, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        bool closed = false;
        const QByteArray got = readToEnd(data, closed);
        ::close(data);
        // Read before the closing reply is sent, so both results are set by the time Upload
        // returns and the test looks at them.
        foreignGot = readToEnd(foreign, foreignClosed);
        ::close(foreign);
        s.Send(got == "payload" ? "226 Transfer complete" : "451 wrong bytes");
    });
    TFtpClient client(optionsFor(server.Port()));
    client.SetDataMode(TFtpDataMode::Eprt);
    client.Connect();
    QByteArray source = "payload";
    TFtpTransferInfo info;
    const TFtpReply reply = client.Upload("STOR up.bin", sourceOf(source), 0, &info);
    EXPECT_EQ(reply.Code, 226);
    EXPECT_EQ(info.Bytes, 7);
    EXPECT_TRUE(foreignGot.isEmpty()) << foreignGot.constData();
    EXPECT_TRUE(foreignClosed);
}

TEST(FtpClientScripted, ActiveModeWaitsOutTheTimeOutWhenOnlyAnotherHostConnects) {
    QByteArray foreignGot = "not run";
    bool foreignClosed = false;
    TScriptedServer server([&](TScriptedServer& s) {
        s.Send("220 ready");
        const QByteArray eprt = s.ReadLine();
        ASSERT_TRUE(eprt.startsWith("EPRT |1|127.0.0.1|")) << eprt.constData();
        const uint16_t port = eprtPort(eprt);
        s.Send("200 EPRT ok");
        s.Expect("STOR up.bin");
        s.Send("150 Opening BINARY mode data connection for up.bin");
        const int foreign = connectFromOtherLoopback(port);
        foreignGot = readToEnd(foreign, foreignClosed);
        ::close(foreign);
        // The server itself never connects; the control connection stays open until the
        // client gives up.
        s.ReadLine();
    });
    TFtpClientOptions options = optionsFor(server.Port());
    // The wait for the server's data connection falls under the read time-out, so this also
    // decides how long the test runs.
    options.ReadTimeoutMs = 1500;
    TFtpClient client(options);
    client.SetDataMode(TFtpDataMode::Eprt);
    client.Connect();
    QByteArray source = "payload";
    try {
        client.Upload("STOR up.bin", sourceOf(source), 0, nullptr);
        ADD_FAILURE() << "the upload went somewhere";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Timeout) << e.what();
    }
    // Closing the control connection ends the script's last ReadLine(), which lets the server's
    // thread finish.
    client.Close();
    EXPECT_TRUE(foreignGot.isEmpty()) << foreignGot.constData();
    EXPECT_TRUE(foreignClosed);
    // The source was never called: no byte was taken from it for a connection that was not the
    // server's.
    EXPECT_EQ(source, "payload");
}

TEST(FtpClientScripted, ReachesAServerOnIPv6AndRefusesPortThere) {
    TScriptedServer server(
        [](TScriptedServer& s) {
            s.Send("220 ready");
            s.Expect("EPSV");
            s.Send("229 Entering Extended Passive Mode (|||" + QByteArray::number(s.OpenData()) + "|)");
            s.Expect("NLST");
            s.Send("150 Here comes the listing");
            const int data = s.AcceptData();
            TScriptedServer::sendAll(data, "a.txt\r\nb.txt\r\n");
            ::close(data);
            s.Send("226 Transfer complete");
            // The next line after the listing is the EPRT. The PORT attempt in between must fail
            // inside the client, or its command would turn up here. Address family 2 stands for
            // IPv6.
            const QByteArray eprt = s.ReadLine();
            EXPECT_TRUE(eprt.startsWith("EPRT |2|::1|")) << eprt.constData();
            s.Send("500 no");
        },
        true);
    TFtpClientOptions options = optionsFor(server.Port());
    options.Host = QStringLiteral("::1");
    TFtpClient client(options);
    client.Connect();
    EXPECT_EQ(client.PeerAddress(), "::1");
    client.SetDataMode(TFtpDataMode::Epsv);
    QByteArray list;
    client.Download("NLST", [&](const char* Data, size_t Size) {
        list.append(Data, qsizetype(Size));
        return true;
    });
    EXPECT_EQ(list, "a.txt\r\nb.txt\r\n");
    // PORT cannot name an IPv6 address: nothing is sent.
    client.SetDataMode(TFtpDataMode::Port);
    // A null sink is enough, because the call has to throw before any data could be delivered.
    EXPECT_THROW(client.Download("NLST", nullptr), EFtpClientError);
    client.SetDataMode(TFtpDataMode::Eprt);
    try {
        client.Download("NLST", nullptr);
        ADD_FAILURE() << "a refused EPRT went unnoticed";
    } catch (const EFtpClientError& e) {
        // The refused EPRT must surface as the error itself, with the server's code, and no NLST
        // may follow it.
        EXPECT_EQ(e.Code(), 500);
    }
}

TEST(FtpClientScripted, AClosingReplyInsteadOfAPreliminaryOneEndsTheTransfer) {
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("PASV");
        s.Send(pasvReply("127.0.0.1", s.OpenData()));
        s.Expect("LIST");
        // The data connection is opened and closed empty, and the 226 comes with no 150 before it.
        // The client must take that as the final reply and not wait for a second one.
        const int data = s.AcceptData();
        ::close(data);
        s.Send("226 No files found");
        s.Expect("NOOP");
        s.Send("200 NOOP ok");
    });
    TFtpClient client(optionsFor(server.Port()));
    client.Connect();
    QByteArray list;
    EXPECT_EQ(client.Download("LIST", [&](const char* Data, size_t Size) {
                      list.append(Data, qsizetype(Size));
                      return true;
                  }).Code,
              226);
    EXPECT_TRUE(list.isEmpty());
    // A client that still counted on another reply to LIST would be out of step here; getting 200
    // shows that commands and replies are paired again.
    EXPECT_EQ(client.SendCommand("NOOP").Code, 200);
}

// Self-signed certificates made with the openssl tool: the server's for 127.0.0.1 and a client's.
struct TTestCertificates {
    // Removed together with this object, so the certificates must outlive every server and client
    // that reads them.
    QTemporaryDir Folder;
    QString File(const char* Name) const { return Folder.filePath(QString::fromLatin1(Name)); }
    // The alternative name carries the IP address the client connects to, which the host check
    // needs. The keys are written without a passphrase (-nodes), so they load without a prompt.
    TTestCertificates() {
        for (const char* who : {"server", "client"})
            testservers::OpenSSL({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                  QString::fromLatin1(who) + QStringLiteral("-key.pem"), QStringLiteral("-out"),
                                  QString::fromLatin1(who) + QStringLiteral("-cert.pem"), QStringLiteral("-days"),
                                  QStringLiteral("2"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                  QStringLiteral("subjectAltName=IP:127.0.0.1")},
                                 Folder.path());
    }
    // Lower-cased because the tool prints the digits in upper case, while the result is compared
    // with the client's text form of the fingerprint.
    QString Fingerprint(const char* Name) const {
        return testservers::ValueAfterEquals(
                   testservers::OpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), File(Name), QStringLiteral("-noout"),
                                         QStringLiteral("-fingerprint"), QStringLiteral("-sha1")},
                                        Folder.path()))
            .toLower();
    }
};

TEST(FtpClientScripted, PresentsAClientCertificateWhenGivenOne) {
    const TTestCertificates certificates;
    // Server and client are created anew in each pass, since a script serves one connection only.
    // The pass without a certificate shows that the second result comes from the options and not
    // from the server.
    for (const bool withCertificate : {false, true}) {
        SCOPED_TRACE(withCertificate ? "with a client certificate" : "without");
        // The server asks for a client certificate after "AUTH TLS" and names the one it got.
        TScriptedServer server([&](TScriptedServer& s) {
            s.Send("220 ready");
            s.Expect("AUTH TLS");
            s.Send("234 AUTH TLS successful");
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(context, certificates.File("server-cert.pem").toLocal8Bit().constData(),
                                         SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(context, certificates.File("server-key.pem").toLocal8Bit().constData(),
                                        SSL_FILETYPE_PEM);
            // SSL_VERIFY_PEER makes the server ask for a certificate. The callback accepts any,
            // since the client's is self-signed, and without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a
            // client that sends none still completes the handshake.
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
            SSL* ssl = SSL_new(context);
            // The handshake runs on the same socket right after the 234 reply; from here on the
            // script must use SSL_read and SSL_write and no longer Send() or ReadLine().
            SSL_set_fd(ssl, s.ControlFd());
            if (SSL_accept(ssl) == 1) {
                QByteArray line;
                char c;
                while (SSL_read(ssl, &c, 1) == 1 && c != '\n')
                    line += c;
                // This loop stops at the line feed but keeps the carriage return, unlike
                // ReadLine().
                EXPECT_EQ(line, "NOOP\r");
                // A borrowed pointer that must not be freed, and null when the client sent no
                // certificate, which the reply reports as "none".
                X509* peer = SSL_get0_peer_certificate(ssl);
                const QByteArray reply = "200 " + (peer ? CertificateSHA1(peer).toLatin1() : QByteArray("none")) + "\r\n";
                SSL_write(ssl, reply.constData(), int(reply.size()));
                SSL_shutdown(ssl);
            } else {
                ADD_FAILURE() << "the TLS handshake failed";
            }
            // Frees the TLS state but leaves the socket open, because SSL_set_fd does not hand
            // over the descriptor; the server's thread closes it.
            SSL_free(ssl);
            SSL_CTX_free(context);
        });
        TFtpClientOptions options = optionsFor(server.Port());
        options.TlsMode = TFtpTlsMode::Explicit;
        // The server's certificate is self-signed, so it serves as its own authority and the
        // client can verify it.
        options.CAFile = certificates.File("server-cert.pem");
        if (withCertificate) {
            options.ClientCertificateFile = certificates.File("client-cert.pem");
            options.ClientKeyFile = certificates.File("client-key.pem");
        }
        TFtpClient client(options);
        client.Connect();
        EXPECT_EQ(client.ServerCertificateSHA1(), certificates.Fingerprint("server-cert.pem"));
        const TFtpReply reply = client.SendCommand("NOOP");
        EXPECT_EQ(QString::fromLatin1(reply.LastLineText()),
                  withCertificate ? certificates.Fingerprint("client-cert.pem") : QStringLiteral("none"));
        client.Close();
    }
}

TEST(FtpClientScripted, AServerThatStaysSilentTimesOut) {
    TScriptedServer server([](TScriptedServer& s) {
        s.Send("220 ready");
        s.Expect("NOOP");
        s.Expect("");  // waits until the client gives up and closes
    });
    TFtpClientOptions options = optionsFor(server.Port());
    TFtpClient client(options);
    client.Connect();
    // Lowered only after Connect, so the greeting still has the full 10 seconds and just the reply
    // to NOOP is held to 200 ms.
    client.SetReadTimeout(200);
    try {
        client.SendCommand("NOOP");
        ADD_FAILURE() << "no reply was taken for one";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Timeout);
    }
    // Ends the script's wait for a further line: ReadLine() then returns an empty one, which is
    // what it expects.
    client.Close();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Against proftpd on 127.0.0.1

#include "servers/proftpd_server.h"

namespace {

using testservers::TProftpdOptions;
using testservers::TProftpdServer;

// The server's certificate is set as the authority in every mode. A test that wants it unknown to
// the client has to clear CAFile.
TFtpClientOptions proftpdOptions(const TProftpdServer& Server, TFtpTlsMode Mode) {
    TFtpClientOptions options;
    options.Host = QStringLiteral("127.0.0.1");
    options.Port = Server.Port();
    options.ConnectTimeoutMs = 15000;
    options.ReadTimeoutMs = 30000;
    options.TlsMode = Mode;
    options.CAFile = Server.CertificateFile();
    return options;
}

TFtpClient::TSink appendTo(QByteArray& Target) {
    return [&Target](const char* Data, size_t Size) {
        Target.append(Data, qsizetype(Size));
        return true;
    };
}

// Owns its bytes, so a temporary may be passed and the caller's array stays whole for later
// comparison. The shared pointer lets the lambda consume them without being mutable, and copies of
// the function share one read position.
TFtpClient::TSource readFrom(QByteArray Source) {
    auto rest = std::make_shared<QByteArray>(std::move(Source));
    return [rest](char* Data, size_t Size) {
        const int64_t n = std::min<int64_t>(int64_t(Size), rest->size());
        std::memcpy(Data, rest->constData(), size_t(n));
        rest->remove(0, n);
        return n;
    };
}

// Reads the server's folder directly on disk, so an upload is checked without relying on the
// client's own download. "<missing>" keeps an absent file apart from an empty one.
QByteArray servedFile(const TProftpdServer& Server, const QString& Path) {
    QFile file(QDir(Server.Folder()).filePath(Path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray patternBytes(int Size) {
    QByteArray bytes(Size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that. Byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 after the mask, so a lost or doubled 256-byte block shows up in
    // the comparison.
    for (int i = 0; i < Size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST(FtpClientProftpd, FoldersAndTransfersInEveryDataMode) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    const std::pair<TFtpDataMode, const char*> modes[] = {
        {TFtpDataMode::Pasv, "pasv"}, {TFtpDataMode::Epsv, "epsv"}, {TFtpDataMode::Port, "port"}, {TFtpDataMode::Eprt, "eprt"}};
    TFtpClient client(proftpdOptions(server, TFtpTlsMode::None));
    client.Connect();
    client.Login(TProftpdServer::User, TProftpdServer::Pass);
    // Binary type, so that no line ends are converted and the sizes and bytes can be compared
    // exactly.
    client.Command("TYPE I", {200});
    const QByteArray home = client.Command("PWD", {257}).LastLineText();
    for (const auto& [mode, name] : modes) {
        SCOPED_TRACE(name);
        client.SetDataMode(mode);
        // One folder for each mode: a file left by the previous mode cannot stand in for a
        // transfer that failed.
        client.Command(QByteArray("MKD ") + name, {257});
        client.Command(QByteArray("CWD ") + name, {250});
        EXPECT_TRUE(client.Command("PWD", {257}).LastLineText().contains(QByteArray("/") + name + "\""));

        // 1 MiB plus one byte, so the last piece never fills a power-of-two buffer. This is also
        // the 1048577 looked for in the MLSD listing.
        const QByteArray payload = patternBytes(1024 * 1024 + 1);
        TFtpTransferInfo up;
        EXPECT_EQ(client.Upload("STOR f.bin", readFrom(payload), 0, &up).Code, 226);
        EXPECT_EQ(up.Bytes, payload.size());
        EXPECT_EQ(servedFile(server, QString::fromLatin1(name) + QStringLiteral("/f.bin")), payload);

        QByteArray down;
        TFtpTransferInfo info;
        client.Download("RETR f.bin", appendTo(down), 0, &info);
        EXPECT_EQ(down, payload);
        EXPECT_EQ(info.AnnouncedSize, payload.size());

        QByteArray list;
        client.Download("LIST", appendTo(list));
        EXPECT_TRUE(list.contains("f.bin")) << list.constData();
        QByteArray mlsd;
        client.Download("MLSD", appendTo(mlsd));
        EXPECT_TRUE(mlsd.contains("size=1048577;")) << mlsd.constData();
        EXPECT_TRUE(mlsd.contains("; f.bin")) << mlsd.constData();
        // Takes the path between the first and the last quote of the PWD reply. For "/home/a" in
        // quotes these are at 0 and 8, so mid(1, 7) gives the path. Going back matters because the
        // next MKD names its folder relative to the current one.
        client.Command("CWD " + home.mid(home.indexOf('"') + 1, home.lastIndexOf('"') - home.indexOf('"') - 1), {250});
    }
    client.Disconnect();
}

TEST(FtpClientProftpd, ResumesUploadsAndDownloads) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    TFtpClient client(proftpdOptions(server, TFtpTlsMode::None));
    client.Connect();
    client.Login(TProftpdServer::User, TProftpdServer::Pass);
    client.Command("TYPE I", {200});
    const QByteArray source = patternBytes(5000);
    client.Upload("STOR a.bin", readFrom(source.left(1000)));
    // The offset tells the server where to write; the source must already begin at that byte, as
    // the client does not skip anything in it.
    client.Upload("STOR a.bin", readFrom(source.mid(1000)), 1000);
    EXPECT_EQ(servedFile(server, QStringLiteral("a.bin")), source);
    client.Upload("APPE a.bin", readFrom("tail"));
    EXPECT_EQ(servedFile(server, QStringLiteral("a.bin")), source + "tail");

    QByteArray rest;
    // From offset 4000 the last 1000 bytes of the source remain, plus the 4 appended ones, so 1004
    // bytes are expected.
    client.Download("RETR a.bin", appendTo(rest), 4000);
    EXPECT_EQ(rest, source.mid(4000) + "tail");
}

TEST(FtpClientProftpd, ReadsTheDigestFromTheLastLineOfAMultiLineReply) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("sub/a.txt"), "hello world\n"));
    TFtpClient client(proftpdOptions(server, TFtpTlsMode::None));
    client.Connect();
    client.Login(TProftpdServer::User, TProftpdServer::Pass);
    const TFtpReply reply = client.Command("XMD5 \"sub/a.txt\"", {250});
    // Makes sure the server really answers in several lines; with a one-line reply the next check
    // would prove nothing about picking the last line.
    EXPECT_GT(reply.Lines.size(), 1) << reply.Text().constData();
    // Compared in upper case and as a prefix, so neither the case of the hex digits nor text after
    // them matters.
    EXPECT_TRUE(reply.LastLineText().toUpper().startsWith("6F5902AC237024BDD0C176CB93063DC4")) << reply.Text().constData();
}

TEST(FtpClientProftpd, ExplicitTlsProtectsDataAndResumesTheSession) {
    TProftpdOptions options;
    // Makes the server itself enforce what LastDataSessionReused() reports: a data connection with
    // a new TLS session is refused.
    options.RequireSessionReuse = true;
    TProftpdServer server(options);
    ASSERT_TRUE(server.Ready());
    for (const QByteArray& auth : {QByteArray("AUTH TLS"), QByteArray("AUTH SSL")}) {
        SCOPED_TRACE(auth.constData());
        TFtpClientOptions clientOptions = proftpdOptions(server, TFtpTlsMode::Explicit);
        clientOptions.AuthCommand = auth;
        TFtpClient client(clientOptions);
        int certificateQuestions = 0;
        // Counts the calls and refuses every time. With CAFile set the certificate verifies by
        // itself, so the hook must not be asked, and the count is expected to stay 0.
        client.OnCertificate = [&](X509*, const QString&, const QString&) {
            ++certificateQuestions;
            return false;
        };
        client.Connect();
        EXPECT_TRUE(client.TlsActive());
        client.Login(TProftpdServer::User, TProftpdServer::Pass);
        client.SetProtection(true);
        client.Command("TYPE I", {200});
        const QByteArray payload = patternBytes(300000);
        client.Upload("STOR t.bin", readFrom(payload));
        // Describes the latest data connection only, so it is read after each transfer, before the
        // next one replaces it.
        EXPECT_TRUE(client.LastDataSessionReused());
        QByteArray down;
        client.Download("RETR t.bin", appendTo(down));
        EXPECT_TRUE(client.LastDataSessionReused());
        // The server refuses a data connection that does not resume: many in a row must all do.
        for (int i = 0; i < 6; ++i) {
            QByteArray list;
            try {
                client.Download("NLST", appendTo(list));
            } catch (const EFtpClientError& e) {
                FAIL() << e.what() << "\n" << server.Logs().toStdString();
            }
            EXPECT_TRUE(list.contains("t.bin"));
        }
        EXPECT_EQ(down, payload);
        EXPECT_EQ(servedFile(server, QStringLiteral("t.bin")), payload);
        EXPECT_EQ(certificateQuestions, 0);
        client.Disconnect();
    }
    EXPECT_TRUE(server.Logs().contains(QStringLiteral("TLS")));
}

TEST(FtpClientProftpd, ImplicitTlsFromTheFirstByte) {
    TProftpdOptions options;
    options.ImplicitTLS = true;
    TProftpdServer server(options);
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("i.txt"), "implicit"));
    // Here TLS starts before the greeting, so there is no AUTH command, yet the data connections
    // still need SetProtection after the login.
    TFtpClient client(proftpdOptions(server, TFtpTlsMode::Implicit));
    client.Connect();
    EXPECT_TRUE(client.TlsActive());
    client.Login(TProftpdServer::User, TProftpdServer::Pass);
    client.SetProtection(true);
    QByteArray down;
    client.Download("RETR i.txt", appendTo(down));
    EXPECT_EQ(down, "implicit");
    client.Disconnect();

    // A plain client talking to it gets no greeting it can read.
    TFtpClientOptions plain = proftpdOptions(server, TFtpTlsMode::None);
    // The two sides may simply wait for each other, the client for a greeting and the server for a
    // handshake, so a short limit keeps the test quick.
    plain.ReadTimeoutMs = 3000;
    TFtpClient wrong(plain);
    EXPECT_THROW(wrong.Connect(), EFtpClientError);
}

TEST(FtpClientProftpd, AnUntrustedCertificateGoesToTheHookWithItsFingerprint) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    // The fingerprint is what the hook compares against, so an empty one would make both cases
    // meaningless.
    ASSERT_FALSE(server.Fingerprint().isEmpty());
    struct TCase {
        const char* Name;
        bool Accept;
    };
    for (const TCase& c : {TCase{"refused", false}, TCase{"accepted by fingerprint", true}}) {
        SCOPED_TRACE(c.Name);
        TFtpClientOptions options = proftpdOptions(server, TFtpTlsMode::Explicit);
        // Without the authority the self-signed certificate cannot be verified, which is what
        // sends the decision to the hook.
        options.CAFile.clear();
        TFtpClient client(options);
        QStringList seen;
        client.OnCertificate = [&](X509* Certificate, const QString& SHA1, const QString& Text) {
            EXPECT_NE(Certificate, nullptr);
            EXPECT_FALSE(Text.isEmpty());
            seen << SHA1;
            // In the refused case the hook says no even though the fingerprint matches, so the
            // outcome depends on its answer alone.
            return c.Accept && SHA1 == server.Fingerprint();
        };
        if (c.Accept) {
            client.Connect();
            client.Login(TProftpdServer::User, TProftpdServer::Pass);
            EXPECT_EQ(client.ServerCertificateSHA1(), server.Fingerprint());
            client.Disconnect();
        } else {
            try {
                client.Connect();
                ADD_FAILURE() << "an untrusted certificate was taken";
            } catch (const EFtpClientError& e) {
                EXPECT_EQ(e.Kind(), EFtpClientError::CertificateRefused) << e.what();
            }
            EXPECT_FALSE(client.Connected());
        }
        // One entry exactly: the hook is asked once per connection, whether it accepts or refuses,
        // and is given the server's own fingerprint.
        EXPECT_EQ(seen, QStringList{server.Fingerprint()});
    }
}

TEST(FtpClientProftpd, AnAbortedDownloadLeavesTheConnectionUsable) {
    TProftpdServer server;
    ASSERT_TRUE(server.Ready());
    // 32 MiB, far more than the 200000 bytes after which the sink aborts, so the server is still
    // sending when the abort comes.
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("big.bin"), patternBytes(32 * 1024 * 1024)));
    TFtpClient client(proftpdOptions(server, TFtpTlsMode::None));
    client.Connect();
    client.Login(TProftpdServer::User, TProftpdServer::Pass);
    client.Command("TYPE I", {200});
    int64_t seen = 0;
    try {
        client.Download("RETR big.bin", [&](const char*, size_t Size) {
            seen += int64_t(Size);
            if (seen > 200000)
                client.Abort();
            return true;
        });
        ADD_FAILURE() << "the abort went unnoticed";
    } catch (const EFtpClientError& e) {
        EXPECT_EQ(e.Kind(), EFtpClientError::Aborted) << e.what();
    }
    EXPECT_LT(seen, 32 * 1024 * 1024);
    const TFtpReply pwd = client.SendCommand("PWD");
    // A reply left over from the aborted RETR would appear here with its own code. The small
    // download after it shows that a new data connection can be opened too.
    EXPECT_EQ(pwd.Code, 257) << pwd.Text().constData();
    ASSERT_TRUE(server.WriteServedFile(QStringLiteral("small.txt"), "after"));
    QByteArray down;
    client.Download("RETR small.txt", appendTo(down));
    EXPECT_EQ(down, "after");
}

}  // namespace
