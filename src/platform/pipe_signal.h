// Holding back SIGPIPE around socket writes that go through a library (OpenSSL writes with
// write()): a peer that drops the connection would otherwise raise SIGPIPE and end the whole
// program.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

// Blocks SIGPIPE on this thread while it lives; one raised meanwhile is taken away before the old
// mask returns.
class TPipeSignalBlocked {
public:
    TPipeSignalBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~TPipeSignalBlocked() {
        if (!sigismember(&old_, SIGPIPE)) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) >= 0 || errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TPipeSignalBlocked(const TPipeSignalBlocked&) = delete;
    TPipeSignalBlocked& operator=(const TPipeSignalBlocked&) = delete;

private:
    sigset_t pipe_, old_;
};
