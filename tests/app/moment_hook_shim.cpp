// A library the end-to-end tests preload into the built program (LD_PRELOAD) to act as another
// process would at one exact moment of a run: just before the program's first open, link or rename
// whose name (the path it names, resolved through its folder handle) is QVTEST_MOMENT_AT, a file is
// written as a person saving it would write it. Nothing else changes: every call then goes its
// normal way.
//
//   QVTEST_MOMENT_AT      the path whose first open, link or rename is the moment
//   QVTEST_MOMENT_CALLS   which calls count: a list of "open", "link", "rename" (all when unset)
//   QVTEST_MOMENT_FILE    the file written at that moment
//   QVTEST_MOMENT_DATA    its bytes
//   QVTEST_MOMENT_APPEND  "1": the bytes are appended to the file instead of replacing it
//   QVTEST_MOMENT_MTIME   its modification time afterwards, in seconds since 1970 (optional)
//   QVTEST_MOMENT_DONE    a file made once the moment came, for the test to see that it did
//
// The library's own file calls go to the kernel directly, so they never meet the hook.
// The library defines the calls itself: no inline wrappers of the headers stand in the way.
#undef _FORTIFY_SOURCE
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> Fired{false};

enum TCall { kOpen = 1, kLink = 2, kRename = 4 };

bool Counts(TCall Call) {
    const char* calls = std::getenv("QVTEST_MOMENT_CALLS");
    if (!calls || !*calls) return true;
    const char* word = Call == kOpen ? "open" : Call == kLink ? "link" : "rename";
    return std::strstr(calls, word) != nullptr;
}

// The last part of a path.
const char* LastPart(const char* Path) {
    const char* slash = std::strrchr(Path, '/');
    return slash ? slash + 1 : Path;
}

// The full path that (Dir, Name) names, or false.
bool Resolve(int Dir, const char* Name, char* Out, size_t Size) {
    if (!Name) return false;
    if (Name[0] == '/') return std::snprintf(Out, Size, "%s", Name) < int(Size);
    char folder[4096];
    if (Dir == AT_FDCWD) {
        if (!::getcwd(folder, sizeof folder)) return false;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", Dir);
        const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
        if (n <= 0) return false;
        folder[n] = '\0';
    }
    return std::snprintf(Out, Size, "%s/%s", folder, Name) < int(Size);
}

void WriteAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const long n = ::syscall(SYS_write, Fd, Data, Size);
        if (n <= 0) return;
        Data += n;
        Size -= size_t(n);
    }
}

// The other process's act.
void Act() {
    const char* file = std::getenv("QVTEST_MOMENT_FILE");
    if (!file) return;
    const char* data = std::getenv("QVTEST_MOMENT_DATA");
    const bool append = [] {
        const char* a = std::getenv("QVTEST_MOMENT_APPEND");
        return a && std::strcmp(a, "1") == 0;
    }();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, file, flags, 0644));
    if (fd < 0) return;
    if (data) WriteAll(fd, data, std::strlen(data));
    if (const char* mtime = std::getenv("QVTEST_MOMENT_MTIME"); mtime && *mtime) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::atoll(mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::syscall(SYS_utimensat, fd, nullptr, times, 0);
    }
    ::syscall(SYS_close, fd);
    if (const char* done = std::getenv("QVTEST_MOMENT_DONE"); done && *done) {
        const int marker = int(::syscall(SYS_openat, AT_FDCWD, done, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (marker >= 0) ::syscall(SYS_close, marker);
    }
}

// Called before every open, link and rename with the name it acts on.
void Before(TCall Call, int Dir, const char* Name) {
    if (Fired.load()) return;
    const char* at = std::getenv("QVTEST_MOMENT_AT");
    if (!at || !Name || !Counts(Call)) return;
    // Most calls name another file: the last parts tell them apart without a look at the folder.
    if (std::strcmp(LastPart(Name), LastPart(at)) != 0) return;
    const int saved = errno;
    char full[8192];
    if (Resolve(Dir, Name, full, sizeof full) && std::strcmp(full, at) == 0 && !Fired.exchange(true)) Act();
    errno = saved;
}

template <typename F>
F Next(const char* Symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, Symbol));
}

bool HasMode(int Flags) { return (Flags & O_CREAT) != 0 || (Flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" {

#define QV_OPEN(NAME)                                                                  \
    int NAME(const char* Path, int Flags, ...) {                                       \
        mode_t mode = 0;                                                               \
        if (HasMode(Flags)) {                                                          \
            va_list args;                                                              \
            va_start(args, Flags);                                                     \
            mode = mode_t(va_arg(args, int));                                          \
            va_end(args);                                                              \
        }                                                                              \
        Before(kOpen, AT_FDCWD, Path);                                                 \
        static auto next = Next<int (*)(const char*, int, ...)>(#NAME);                \
        return next(Path, Flags, mode);                                                \
    }
#define QV_OPENAT(NAME)                                                                \
    int NAME(int Dir, const char* Path, int Flags, ...) {                              \
        mode_t mode = 0;                                                               \
        if (HasMode(Flags)) {                                                          \
            va_list args;                                                              \
            va_start(args, Flags);                                                     \
            mode = mode_t(va_arg(args, int));                                          \
            va_end(args);                                                              \
        }                                                                              \
        Before(kOpen, Dir, Path);                                                      \
        static auto next = Next<int (*)(int, const char*, int, ...)>(#NAME);           \
        return next(Dir, Path, Flags, mode);                                           \
    }

QV_OPEN(open)
QV_OPEN(open64)
QV_OPENAT(openat)
QV_OPENAT(openat64)

int __open_2(const char* Path, int Flags) {
    Before(kOpen, AT_FDCWD, Path);
    static auto next = Next<int (*)(const char*, int)>("__open_2");
    return next(Path, Flags);
}
int __open64_2(const char* Path, int Flags) {
    Before(kOpen, AT_FDCWD, Path);
    static auto next = Next<int (*)(const char*, int)>("__open64_2");
    return next(Path, Flags);
}
int __openat_2(int Dir, const char* Path, int Flags) {
    Before(kOpen, Dir, Path);
    static auto next = Next<int (*)(int, const char*, int)>("__openat_2");
    return next(Dir, Path, Flags);
}
int __openat64_2(int Dir, const char* Path, int Flags) {
    Before(kOpen, Dir, Path);
    static auto next = Next<int (*)(int, const char*, int)>("__openat64_2");
    return next(Dir, Path, Flags);
}

int link(const char* From, const char* To) {
    Before(kLink, AT_FDCWD, To);
    static auto next = Next<int (*)(const char*, const char*)>("link");
    return next(From, To);
}
int linkat(int FromDir, const char* From, int ToDir, const char* To, int Flags) {
    Before(kLink, ToDir, To);
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(FromDir, From, ToDir, To, Flags);
}
int rename(const char* From, const char* To) {
    Before(kRename, AT_FDCWD, To);
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(From, To);
}
int renameat(int FromDir, const char* From, int ToDir, const char* To) {
    Before(kRename, ToDir, To);
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(FromDir, From, ToDir, To);
}
int renameat2(int FromDir, const char* From, int ToDir, const char* To, unsigned int Flags) {
    Before(kRename, ToDir, To);
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(FromDir, From, ToDir, To, Flags);
}

}  // extern "C"
