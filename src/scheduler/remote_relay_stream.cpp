/*
 * Pumps bytes both ways on the calling thread until a read, a write or the frame check fails, then
 * returns without closing either descriptor or the TLS session.
 */
#include "scheduler/remote_relay_stream.h"

#include "platform/pipe_frame.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Data += n;
        Size -= size_t(n);
    }
    return true;
}

}  // namespace

void RelayStreams(SSL* Ssl, int TlsSocket, int Local, bool CheckFrames) {
    TPipeFrameReader reader;
    std::vector<QByteArray> messages;
    char buffer[65536];
    for (;;) {
        // OpenSSL may hold decrypted bytes that poll cannot see on the socket, so they are drained
        // first; polling now could block with data in hand.
        if (SSL_pending(Ssl) <= 0) {
            pollfd fds[2] = {{TlsSocket, POLLIN, 0}, {Local, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(Local, buffer, sizeof buffer);
                if (n <= 0) return;
                if (SSL_write(Ssl, buffer, int(n)) != int(n)) return;
                continue;
            }
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        const int n = SSL_read(Ssl, buffer, sizeof buffer);
        if (n <= 0) return;
        if (CheckFrames) {
            messages.clear();
            // Checked before the write, so the chunk that breaks the limit does not reach the
            // local end.
            if (!reader.Feed(buffer, size_t(n), messages)) return;
        }
        if (!writeAll(Local, buffer, size_t(n))) return;
    }
}
