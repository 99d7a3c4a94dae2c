#include "platform/file_api.h"

#include "platform/file_clone.h"
#include "platform/file_names.h"
#include "platform/listing_options.h"
#include "platform/item_path.h"
#include "platform/logon_identity.h"
#include "platform/os_error.h"
#include "platform/process_identity.h"
#include "platform/unnamed_copy.h"

#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr char kAttrName[] = "user.quorvanta.attr";
constexpr uint32_t kKeptBits = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                               FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr int64_t kChunk = 1 << 20;
// fchmodat2 (Linux 6.6), which the C library here does not offer yet.
constexpr long kSysFchmodat2 = 452;
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

bool fileApiFail(int err) {
    SetLastOSErrorFromErrno(err);
    return false;
}

bool failCode(int code) {
    SetLastOSError(code);
    return false;
}

using AtPath = TItemPath;

bool statAt(int dir, const char* name, struct statx& stx) {
    return ::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &stx) == 0;
}

bool statItem(const AtPath& at, struct statx& stx) {
    if (!at.ok()) {
        errno = at.err();
        return false;
    }
    return statAt(at.dir(), at.name(), stx);
}

// Where the last '/' of a path stands; -1 when it has none. An item's name below a side holds
// none, so the C library's backwards search answers at once.
qsizetype lastSlash(QByteArrayView path) {
    const void* at = ::memrchr(path.data(), '/', size_t(path.size()));
    return at ? static_cast<const char*>(at) - path.data() : -1;
}

bool linkTargetIsDir(int dir, const char* name) {
    struct stat st{};
    return ::fstatat(dir, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

TFileTime toFileTime(const struct statx_timestamp& t) {
    return (int64_t(t.tv_sec) + kFileTimeEpochOffset) * 10000000LL + t.tv_nsec / 100;
}

// getxattrat (Linux 6.13 on) reads an attribute of a name in an open folder, so a listing does
// not walk every item's whole path a second time; the C library may not wrap it yet. Where the
// kernel lacks it or refuses it, the path is used.
#if defined(__x86_64__) || defined(__aarch64__)
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#endif
std::atomic<bool> getxattratUnusable{false};

ssize_t getKeptAt(int dir, const char* name, char* buf, size_t size) {
#ifdef SYS_getxattrat
    if (!getxattratUnusable.load(std::memory_order_relaxed)) {
        struct {
            uint64_t value;
            uint32_t size;
            uint32_t flags;
        } args{uint64_t(uintptr_t(buf)), uint32_t(size), 0};
        const ssize_t n = ::syscall(SYS_getxattrat, dir, name, AT_SYMLINK_NOFOLLOW, kAttrName, &args, sizeof args);
        if (n >= 0 || errno == ENODATA || errno == EOPNOTSUPP || errno == ENOENT || errno == ERANGE) return n;
        if (errno == ENOSYS || errno == EPERM) getxattratUnusable = true;
    }
#endif
    errno = ENOSYS;
    return -1;
}

uint32_t keptBits(char* buf, ssize_t n) {
    if (n <= 0) return 0;
    buf[n] = '\0';
    return uint32_t(std::strtoul(buf, nullptr, 10)) & kKeptBits;
}

uint32_t readKept(const QByteArray& path) {
    char buf[24];
    return keptBits(buf, ::lgetxattr(path.constData(), kAttrName, buf, sizeof buf - 1));
}

// The kept bits of Name in the open folder Dir; Path() names the same item for the fallback, and
// is only made where the kernel cannot read through the folder.
template <class PathOf>
uint32_t readKeptAt(int dir, const char* name, const PathOf& path) {
    char buf[24];
    const ssize_t n = getKeptAt(dir, name, buf, sizeof buf - 1);
    if (n < 0 && errno == ENOSYS) return readKept(path());
    return keptBits(buf, n);
}

bool isHiddenName(const QString& name) {
    return name.startsWith(u'.') && name != QLatin1String(".") && name != QLatin1String("..");
}

QString lastElement(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/') --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// The attributes and the find record of a looked-up item; kept() reads the kept attribute bits of
// a file or folder. Dir and name tell where a link points.
template <class KeptBits>
void fillFindData(int dir, const char* name, const struct statx& stx, const KeptBits& kept, const QString& displayName,
                  TWin32FindDataW& d) {
    const mode_t mode = stx.stx_mode;
    uint32_t a = 0;
    if (S_ISLNK(mode)) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (linkTargetIsDir(dir, name)) a |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(mode)) {
        a |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(mode)) {
        a |= FILE_ATTRIBUTE_DEVICE;
    }
    if (!S_ISLNK(mode) && (mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
    if (isHiddenName(displayName)) a |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISREG(mode) || S_ISDIR(mode)) a |= kept();
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;

    const uint64_t size = S_ISREG(mode) ? stx.stx_size : 0;
    d.dwFileAttributes = a;
    d.ftLastWriteTime = toFileTime(stx.stx_mtime);
    d.ftLastAccessTime = toFileTime(stx.stx_atime);
    d.ftCreationTime = (stx.stx_mask & STATX_BTIME) ? toFileTime(stx.stx_btime) : d.ftLastWriteTime;
    d.nFileSizeHigh = uint32_t(size >> 32);
    d.nFileSizeLow = uint32_t(size & 0xFFFFFFFFu);
    d.cFileName = displayName;
    d.cAlternateFileName.clear();
}

// '*' any run of characters, '?' one character; exact case, as local names compare.
bool wildMatch(QStringView mask, QStringView name) {
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

bool maskMatches(const QString& mask, const QString& name) {
    // A whole folder is listed with "*", which every name fits.
    if (mask.size() == 1 && mask.front() == u'*') return true;
    if (wildMatch(mask, name)) return true;
    return mask.endsWith(QLatin1String(".*")) && !name.contains(u'.') && wildMatch(QStringView(mask).chopped(2), name);
}

thread_local fileapi::TKeptBitsReading threadKeptBitsReading;

struct FindState {
    FindState(DIR* d, QByteArray f, QString m, fileapi::TKeptBitsReading k = threadKeptBitsReading)
        : dir(d), folder(std::move(f)), mask(std::move(m)), keptBits(k) {}
    DIR* dir = nullptr;
    QByteArray folder;  // as given, for the extended-attribute calls of short paths
    QString mask;
    fileapi::TKeptBitsReading keptBits;  // whose kept bits the search reads
    // A search made ahead: its items, the next one to give, and the code after the last.
    std::vector<TWin32FindDataW> items;
    size_t next = 0;
    uint32_t endCode = 0;
    bool ahead = false;
};

bool nextMatch(FindState& s, TWin32FindDataW& data) {
    const int fd = ::dirfd(s.dir);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(s.dir);
        if (!e) break;
        const QString name = fsname::Decode(e->d_name);
        if (!maskMatches(s.mask, name)) continue;
        struct statx stx{};
        if (!statAt(fd, e->d_name, stx)) {
            if (errno == ENOENT) continue;  // deleted between the listing and the look-up
            return fileApiFail(errno);
        }
        // A file unchanged since the moment the caller gave has the bits it had then: it is not
        // asked (the search then reports none).
        const bool keptWanted = s.keptBits.AllFiles || !S_ISREG(stx.stx_mode) ||
                                int64_t(stx.stx_ctime.tv_sec) >= s.keptBits.FilesChangedSince;
        const auto kept = [&]() -> uint32_t {
            if (!keptWanted) return 0;
            // Through the open folder: its path may have changed since it was opened.
            return readKeptAt(fd, e->d_name,
                              [&] { return "/proc/self/fd/" + QByteArray::number(fd) + '/' + e->d_name; });
        };
        fillFindData(fd, e->d_name, stx, kept, name, data);
        return true;
    }
    if (errno != 0) return fileApiFail(errno);
    return failCode(oserr::NoMoreFiles);
}

// The folder and the mask of a search pattern, as FindFirst reads them.
void splitPattern(const QString& pattern, QByteArray& folder, QString& mask) {
    const qsizetype slash = pattern.lastIndexOf(u'/');
    mask = pattern.mid(slash + 1);
    folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : fsname::Encode(pattern.left(slash));
}

// Opens a folder for a search; nullptr with the last error set.
DIR* openSearch(const QByteArray& folder) {
    AtPath at{QByteArray(folder)};
    const int fd =
        at.ok() ? ::openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at.confined() ? O_NOFOLLOW : 0)) : -1;
    if (fd < 0) {
        const int e = at.ok() ? errno : at.err();
        if (e == ENOENT || e == ENOTDIR)
            failCode(oserr::PathNotFound);
        else
            fileApiFail(e);
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        fileApiFail(errno);
        ::close(fd);
    }
    return dir;
}

// Searches made ahead by one helper thread, in the order asked for. A search is taken by the
// FindFirst of its folder; one never taken gives way to newer ones. The helper reads each folder
// as the account the asking thread acted as, and only a thread acting as that account takes it.
class TSearchesAhead {
public:
    struct TSearch {
        QByteArray Folder;
        uint32_t Token = 0;  // the account the asking thread acted as (0: the program's own)
        fileapi::TKeptBitsReading KeptBits;  // the asking thread's choice
        std::mutex Lock;
        std::condition_variable Finished;
        bool Done = false;
        bool Opened = false;
        std::vector<TWin32FindDataW> Items;
        uint32_t EndCode = 0;
    };

    ~TSearchesAhead() {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        if (Helper.joinable()) Helper.join();
    }

    void Ask(const QByteArray& folder) {
        auto search = std::make_shared<TSearch>();
        search->Folder = folder;
        search->Token = CurrentThreadLogOnToken();
        search->KeptBits = threadKeptBitsReading;
        {
            std::lock_guard lock(Lock);
            if (Stopping) return;
            if (!Helper.joinable()) Helper = std::thread([this] { Work(); });
            Waiting.push_back(search);
            Kept.push_back(search);
            while (Kept.size() > kMostKept) Kept.erase(Kept.begin());
        }
        Wake.notify_one();
    }

    // The search of folder made ahead, once it is finished; nullptr when none was asked for.
    std::shared_ptr<TSearch> Take(const QByteArray& folder) {
        std::shared_ptr<TSearch> found = Drop(folder);
        if (!found) return found;
        std::unique_lock wait(found->Lock);
        found->Finished.wait(wait, [&] { return found->Done; });
        return found;
    }

    // Removes the search of folder from those kept; it is returned, finished or not.
    std::shared_ptr<TSearch> Drop(const QByteArray& folder) {
        std::lock_guard lock(Lock);
        for (auto it = Kept.begin(); it != Kept.end(); ++it)
            if ((*it)->Folder == folder) {
                std::shared_ptr<TSearch> found = *it;
                Kept.erase(it);
                return found;
            }
        return nullptr;
    }

private:
    static constexpr size_t kMostKept = 4;

    void Work() {
        for (;;) {
            std::shared_ptr<TSearch> search;
            {
                std::unique_lock lock(Lock);
                Wake.wait(lock, [this] { return Stopping || !Waiting.empty(); });
                if (Stopping) break;
                search = Waiting.front();
                Waiting.pop_front();
            }
            Read(*search);
        }
        // Nobody waits on a search that was never read.
        std::lock_guard lock(Lock);
        for (const auto& search : Waiting) Finish(*search);
    }

    static void Read(TSearch& search) {
        // A folder read with other rights than the asker's would show it what it may not see;
        // when the asker's account cannot be taken, the asker reads the folder itself.
        const TImpersonationScope asAsker(search.Token);
        if (!asAsker.Ok()) {
            Finish(search);
            return;
        }
        if (DIR* dir = openSearch(search.Folder)) {
            search.Opened = true;
            FindState state{dir, search.Folder, QStringLiteral("*"), search.KeptBits};
            TWin32FindDataW data;
            while (nextMatch(state, data)) search.Items.push_back(data);
            search.EndCode = GetLastOSError();
            ::closedir(dir);
        }
        Finish(search);
    }

    static void Finish(TSearch& search) {
        {
            std::lock_guard lock(search.Lock);
            search.Done = true;
        }
        search.Finished.notify_all();
    }

    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::shared_ptr<TSearch>> Waiting;
    std::vector<std::shared_ptr<TSearch>> Kept;
    std::thread Helper;
    bool Stopping = false;
};

TSearchesAhead& searchesAhead() {
    static TSearchesAhead searches;
    return searches;
}

bool folderExists(const QByteArray& folder) {
    AtPath at{QByteArray(folder)};
    struct statx stx{};
    return statItem(at, stx) && (S_ISDIR(stx.stx_mode) || (S_ISLNK(stx.stx_mode) && linkTargetIsDir(at.dir(), at.name())));
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// rename that never replaces; where the file system refuses the flag, a file goes by link and
// unlink and anything else by a look before the rename.
bool renameNoReplace(const AtPath& from, const AtPath& to, bool isFile) {
    if (::renameat2(from.dir(), from.name(), to.dir(), to.name(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (isFile) {
        if (::linkat(from.dir(), from.name(), to.dir(), to.name(), 0) == 0) {
            if (::unlinkat(from.dir(), from.name(), 0) == 0) return true;
            const int e = errno;
            ::unlinkat(to.dir(), to.name(), 0);
            errno = e;
            return false;
        }
        if (errno == EEXIST) return false;
    }
    struct statx stx{};
    if (statAt(to.dir(), to.name(), stx)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from.dir(), from.name(), to.dir(), to.name()) == 0;
}

// The one way a working file comes to be: a new name of the program's own, never an item that is
// already there and never through a symbolic link, readable by nobody else until it is complete.
int createWorkingAt(int dir, const char* name, int access) {
    return ::openat(dir, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Sets the mode of the item itself; a link found there meanwhile keeps its (meaningless) mode.
bool chmodItem(const AtPath& at, mode_t mode) {
    // Kernels from 6.6 on change the mode of the item itself in one call; the C library's fallback
    // opens the item without following it and changes the mode through that.
    static std::atomic<bool> noFchmodat2{false};
    if (!noFchmodat2.load(std::memory_order_relaxed)) {
        if (::syscall(kSysFchmodat2, at.dir(), at.name(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == EOPNOTSUPP) return true;
        // Refused for another reason (a filter that blocks unknown calls included): the C library's
        // way tells what it is.
        if (errno == ENOSYS) noFchmodat2 = true;
    }
    if (::fchmodat(at.dir(), at.name(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return errno == EOPNOTSUPP;
}

// The mark of a numbered working file: who made it. A file system without user attributes gets
// none, and its leftovers are then never taken for the program's.
void markWorking(int fd) {
    const QByteArray who = OwnProcessIdentity();
    ::fsetxattr(fd, fileapi::WorkingMarkName, who.constData(), size_t(who.size()), 0);
}

// A numbered working file, marked before it has a name: it is made nameless in its folder, marked
// and then linked under its name, which fails when the name is taken. A run killed at any moment
// so never leaves an unmarked working file behind. Where the file system makes no nameless files,
// the file is created and then marked.
int createMarkedWorkingAt(int dir, const char* name, int access) {
    const char* slash = std::strrchr(name, '/');
    const QByteArray folder = !slash ? QByteArray(".") : slash == name ? QByteArray("/") : QByteArray(name, slash - name);
    const int fd = ::openat(dir, folder.constData(), access | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
        const int plain = createWorkingAt(dir, name, access);
        if (plain >= 0) markWorking(plain);
        return plain;
    }
    markWorking(fd);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), dir, name, AT_SYMLINK_FOLLOW) == 0) return fd;
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

// A file without a name in folder (relative to dir; "" for dir itself), made for writing; -1 with
// errno where it cannot be made. A run killed before the file is linked leaves nothing behind.
int openUnnamedIn(int dir, const QByteArray& folder, int access, mode_t mode = 0600) {
    return ::openat(dir, folder.isEmpty() ? "." : folder.constData(), access | O_TMPFILE | O_CLOEXEC, mode);
}

// Gives the unnamed file fd the name dir/name, never replacing: EEXIST when the name is taken.
// Linking by the descriptor itself needs the right to search by handle; without it the link goes
// through the descriptor's entry in /proc, once the first refusal has shown the way.
bool linkUnnamed(int fd, int dir, const char* name) {
    static std::atomic<bool> byProc{false};
    if (!byProc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        // ENOENT is also the answer for a missing folder: the way through /proc tells which.
        byProc = true;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

bool copyUserXattrs(int src, int dst) {
    // Most sources have no or few attributes: one look lists them, a longer list is sized first.
    char small[512];
    std::vector<char> large;
    char* names = small;
    ssize_t len = ::flistxattr(src, small, sizeof small);
    if (len < 0 && errno == ERANGE) {
        len = ::flistxattr(src, nullptr, 0);
        if (len < 0) return false;
        large.resize(size_t(len) + 1);
        names = large.data();
        len = ::flistxattr(src, names, large.size());
    }
    if (len < 0) return errno == ENOTSUP;  // a source without extended attributes
    std::vector<char> value;
    for (ssize_t i = 0; i < len; i += ssize_t(std::strlen(names + i)) + 1) {
        const char* name = names + i;
        // A working file's mark stays with the working file.
        if (std::strncmp(name, "user.", 5) != 0 || std::strcmp(name, fileapi::WorkingMarkName) == 0) continue;
        const ssize_t size = ::fgetxattr(src, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(src, name, value.data(), value.size());
        if (got < 0) return false;
        if (::fsetxattr(dst, name, value.data(), size_t(got), 0) != 0) return false;
    }
    return true;
}

// What the unnamed files of the thread's last destination folder showed: the folder's device and
// the permission bits that came through as asked. The umask and a folder's default ACL only ever
// take bits away, the same bits from every new file of the folder, so a file asking only for bits
// that came through before gets them, and its status need not be read. Kept by the folder's path
// and the descriptor it is reached through; any other folder learns afresh. Only a run's own
// folders (below a registered side) are learned: a run writes them one after the other, while the
// process's umask stays as it is.
struct TUnnamedFolder {
    QString Folder;
    int Dir = -1;
    dev_t Device = 0;
    mode_t KeptBits = 0;
};
thread_local TUnnamedFolder lastUnnamedFolder;

// The status of a fresh unnamed file dst of the folder dir (target names a file in it) made with
// the permission bits wanted: from what the folder showed before where that answers it, else read.
bool freshUnnamedStatus(int dst, const AtPath& to, const QString& target, mode_t wanted, struct stat& st) {
    if (!to.confined()) return ::fstat(dst, &st) == 0;
    const int dir = to.dir();
    const qsizetype slash = target.lastIndexOf(u'/');
    const QStringView folder = slash < 0 ? QStringView() : QStringView(target).left(slash + 1);
    TUnnamedFolder& known = lastUnnamedFolder;
    const bool same = known.Dir == dir && QStringView(known.Folder) == folder;
    if (same && (wanted & ~known.KeptBits) == 0) {
        st = {};
        st.st_mode = S_IFREG | wanted;
        st.st_dev = known.Device;
        return true;
    }
    if (::fstat(dst, &st) != 0) return false;
    if (!same) known = {folder.toString(), dir, st.st_dev, 0};
    known.KeptBits |= wanted & st.st_mode;
    return true;
}

// How finely the file system of the thread's last destination device was shown to keep the times
// set on new files, for times from 1970 up to 2038 (which every file system that keeps them holds
// whole): a file that kept an odd second shows that whole seconds are kept (no two-second steps),
// one that kept a fraction whose last tenth of a microsecond is not zero shows that every time is
// kept to the tenth of a microsecond a file time holds (a fraction in whole milliseconds or
// microseconds proves nothing: coarser file systems keep those too).
constexpr int kExactSeconds = 1;
constexpr int kExactNanoseconds = 2;
struct TExactTimes {
    dev_t Device = 0;
    int Fineness = 0;
};
thread_local TExactTimes threadExactTimes;

// The two names of a copy, for the test seam.
struct CopyNames {
    const QString& source;
    const QString& target;
};

// Copy of an open source into a fresh file; false with errno set, or with aborted = true when the
// progress routine or the cancel flag stopped it. The kernel copies (keeping holes, sharing blocks
// where it can); the test seam is asked before every piece, as it would be before every read.
bool copyContents(int src, int dst, const struct stat& sst, const struct stat& dstStatus, TProgressRoutine progress,
                  void* data, const std::atomic<bool>* cancel, const CopyNames& names, bool& aborted) {
    const int64_t total = sst.st_size;
    aborted = false;
    bool quiet = progress == nullptr;
    auto report = [&](int64_t done, uint32_t reason) {
        if (quiet) return true;
        const uint32_t answer = progress(total, done, total, done, 1, reason, src, dst, data);
        if (answer == PROGRESS_QUIET) quiet = true;
        return answer != PROGRESS_CANCEL && answer != PROGRESS_STOP;
    };
    if (!report(0, CALLBACK_STREAM_SWITCH)) {
        aborted = true;
        return false;
    }
    bool seamFailed = false;
    const auto mayGoOn = [&] {
        if (cancel && cancel->load()) {
            aborted = true;
            return false;
        }
        seamFailed = fileapi::TestSeamFails(fileapi::TSeamOp::Read, names.source) ||
                     fileapi::TestSeamFails(fileapi::TSeamOp::Write, names.target);
        return !seamFailed;
    };
    if (!mayGoOn()) return false;
    fileclone::TOptions options;
    options.Piece = kChunk;
    options.Fallback = true;
    options.SourceStatus = &sst;
    options.DestinationStatus = &dstStatus;
    const fileclone::TResult done = fileclone::CopyRange(
        src, dst, 0, -1,
        [&](int64_t reached) {
            if (!report(reached, CALLBACK_CHUNK_FINISHED)) {
                aborted = true;
                return false;
            }
            return mayGoOn();
        },
        options);
    if (done.Outcome == fileclone::TOutcome::Failed) errno = done.Errno;
    if (seamFailed) return false;
    return done.Outcome == fileclone::TOutcome::Done;
}

// The status of the opened source; with status, also its times and attributes as a look by name
// gives them (without the kept bits), read in the same call. False with errno set.
bool statOpenSource(int fd, struct stat& st, fileapi::TCopiedSourceStatus* status, const AtPath& at) {
    if (!status) return ::fstat(fd, &st) == 0;
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &stx) != 0) return false;
    st.st_mode = stx.stx_mode;
    st.st_size = off_t(stx.stx_size);
    st.st_blocks = blkcnt_t(stx.stx_blocks);
    st.st_blksize = blksize_t(stx.stx_blksize);
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = ino_t(stx.stx_ino);
    st.st_nlink = nlink_t(stx.stx_nlink);
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_atim = {time_t(stx.stx_atime.tv_sec), long(stx.stx_atime.tv_nsec)};
    st.st_mtim = {time_t(stx.stx_mtime.tv_sec), long(stx.stx_mtime.tv_nsec)};
    st.st_ctim = {time_t(stx.stx_ctime.tv_sec), long(stx.stx_ctime.tv_nsec)};
    status->LastWriteTime = toFileTime(stx.stx_mtime);
    status->LastAccessTime = toFileTime(stx.stx_atime);
    status->CreationTime = (stx.stx_mask & STATX_BTIME) ? toFileTime(stx.stx_btime) : status->LastWriteTime;
    // A file's attributes from its mode and its name alone (see fillFindData).
    const QByteArrayView path = at.nameBytes();
    const char* name = path.data() + lastSlash(path) + 1;
    const bool hidden = name[0] == '.' && name[1] != '\0' && !(name[1] == '.' && name[2] == '\0');
    uint32_t a = 0;
    if (S_ISDIR(stx.stx_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(stx.stx_mode) && !S_ISLNK(stx.stx_mode)) a |= FILE_ATTRIBUTE_DEVICE;
    if ((stx.stx_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
    if (hidden) a |= FILE_ATTRIBUTE_HIDDEN;
    status->Attributes = a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
    return true;
}

// intoTarget writes the target itself (made afresh) instead of a temporary name beside it; unnamed
// writes an unnamed file of the target's folder and links it under the target's name, complete.
bool copyFile(const AtPath& from, const AtPath& to, const CopyNames& names, TProgressRoutine progress, void* data,
              const std::atomic<bool>* cancel, bool failIfExists, bool writeThrough, bool intoTarget,
              bool unnamed = false, TFileTime* linkedLastWrite = nullptr,
              fileapi::TCopiedSourceStatus* sourceStatus = nullptr) {
    if (!from.ok()) return fileApiFail(from.err());
    if (!to.ok()) return fileApiFail(to.err());
    if (fileapi::TestSeamFails(fileapi::TSeamOp::Open, names.source)) return false;
    // Never through a final link, and never waiting on a pipe: what was opened must be a file.
    const int src = ::openat(from.dir(), from.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (src < 0) return errno == ENXIO ? failCode(oserr::CantAccessFile) : fileApiFail(errno);
    fileapi::TestSeamAfter(fileapi::TSeamOp::Open, names.source);
    struct stat sst{};
    if (!statOpenSource(src, sst, sourceStatus, from) || !S_ISREG(sst.st_mode)) {
        const int e = sst.st_mode == 0 ? errno : 0;
        closeQuietly(src);
        if (e != 0) return fileApiFail(e);
        return failCode(S_ISDIR(sst.st_mode) ? oserr::AccessDenied : oserr::CantAccessFile);
    }
    // An unnamed copy needs no look at the target: its link refuses a taken name.
    struct statx tst{};
    if (!unnamed && statAt(to.dir(), to.name(), tst)) {
        if (failIfExists) {
            closeQuietly(src);
            return failCode(oserr::FileExists);
        }
        if (S_ISDIR(tst.stx_mode) || (S_ISREG(tst.stx_mode) && (tst.stx_mode & 0222) == 0)) {
            closeQuietly(src);
            return failCode(oserr::AccessDenied);
        }
    }
    // The unnamed file passes the seam as it is made.
    if (!unnamed && fileapi::TestSeamFails(fileapi::TSeamOp::Open, names.target)) {
        closeQuietly(src);
        return false;
    }

    const QByteArrayView target = to.nameBytes();
    const qsizetype slash = lastSlash(target);
    const QByteArray folder = slash < 0 ? QByteArray() : target.first(slash + 1).toByteArray();
    QByteArray temp;
    int dst = -1;
    if (unnamed) {
        // Made with the source's permission bits, which the umask or the folder's default ACL may
        // cut; nobody can open it before it has its name.
        if (!fileapi::TestSeamFails(fileapi::TSeamOp::Open, names.target))
            dst = openUnnamedIn(to.dir(), folder, O_WRONLY, sst.st_mode & 0777);
        if (dst < 0) {
            const int e = errno;
            closeQuietly(src);
            // A file system without unnamed files: nothing was touched, the caller goes its own way.
            if (e == EOPNOTSUPP || e == EISDIR) return failCode(oserr::NotSupported);
            return fileApiFail(e);
        }
    } else if (intoTarget) {
        temp = target.toByteArray();
        dst = fileapi::IsWorkingFileName(fsname::Decode(temp)) ? createMarkedWorkingAt(to.dir(), temp.constData(), O_WRONLY)
                                                               : createWorkingAt(to.dir(), temp.constData(), O_WRONLY);
    } else {
        // Marked as this process's working file, so that a run killed during the copy leaves a
        // file the next run knows it may remove.
        for (int attempt = 0; attempt < 100 && dst < 0; ++attempt) {
            temp = folder + ".qv" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
            dst = createMarkedWorkingAt(to.dir(), temp.constData(), O_WRONLY);
            if (dst < 0 && errno != EEXIST) break;
        }
    }
    if (dst < 0) {
        const int e = errno;
        closeQuietly(src);
        if (e == EEXIST && (failIfExists || intoTarget)) return failCode(oserr::FileExists);
        return fileApiFail(e);
    }
    fileapi::TestSeamAfter(fileapi::TSeamOp::Open, names.target);

    bool aborted = false;
    // The permission bits, as cp gives them: setuid, setgid and sticky only go with the owner,
    // which is the caller's to carry.
    // An unnamed file that was made with them (no umask or default ACL cut them) has its bits.
    struct stat dstStatus{};
    bool ok = unnamed ? freshUnnamedStatus(dst, to, names.target, sst.st_mode & 0777, dstStatus)
                      : ::fstat(dst, &dstStatus) == 0;
    ok = ok && copyContents(src, dst, sst, dstStatus, progress, data, cancel, names, aborted) &&
         ((dstStatus.st_mode & 07777) == (sst.st_mode & 0777) || ::fchmod(dst, sst.st_mode & 0777) == 0) &&
         copyUserXattrs(src, dst);
    // A source rewritten while it was read gives a copy of neither version: it is no copy, and it
    // never gets the source's old time.
    bool changed = false;
    if (ok) {
        struct stat now{};
        changed = ::fstat(src, &now) != 0 || now.st_size != sst.st_size || now.st_mtim.tv_sec != sst.st_mtim.tv_sec ||
                  now.st_mtim.tv_nsec != sst.st_mtim.tv_nsec;
        ok = !changed;
    }
    if (ok) {
        const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ok = !fileapi::TestSeamFails(fileapi::TSeamOp::SetTimes, names.target) && ::futimens(dst, times) == 0 &&
             (!writeThrough || ::fsync(dst) == 0);
    }
    if (ok && unnamed) {
        ok = linkUnnamed(dst, to.dir(), to.name());
        if (ok && writeThrough) ok = ::fsync(dst) == 0;
        if (ok && linkedLastWrite) {
            // What the file system made of the time, from the file now under the name. Where the
            // file system has kept an earlier time as finely as this one (see TExactTimes), the time
            // set is the answer without a look.
            const struct timespec& set = sst.st_mtim;
            const bool plainRange = set.tv_sec >= 0 && set.tv_sec < (int64_t(1) << 31);
            const int fineness = set.tv_nsec != 0 ? kExactNanoseconds : kExactSeconds;
            TExactTimes& exact = threadExactTimes;
            if (plainRange && exact.Device == dstStatus.st_dev && exact.Fineness >= fineness) {
                *linkedLastWrite = toFileTime(statx_timestamp{set.tv_sec, uint32_t(set.tv_nsec), 0});
            } else {
                struct statx linked{};
                const bool read = ::statx(dst, "", AT_EMPTY_PATH, STATX_MTIME, &linked) == 0 &&
                                  (linked.stx_mask & STATX_MTIME);
                *linkedLastWrite = read ? toFileTime(linked.stx_mtime) : 0;
                // An odd second kept shows whole seconds kept; a fraction to the tenth of a
                // microsecond kept, every fraction.
                const bool shows = set.tv_nsec != 0 ? (set.tv_nsec / 100) % 10 != 0 : (set.tv_sec & 1) != 0;
                if (read && plainRange && shows && linked.stx_mtime.tv_sec == set.tv_sec &&
                    linked.stx_mtime.tv_nsec == uint32_t(set.tv_nsec)) {
                    if (exact.Device != dstStatus.st_dev) exact = {dstStatus.st_dev, 0};
                    exact.Fineness = std::max(exact.Fineness, fineness);
                }
            }
        }
    }
    int e = errno;
    if (::close(dst) != 0 && ok) {
        ok = false;
        e = errno;
    }
    closeQuietly(src);
    if (ok) fileapi::TestSeamAfter(fileapi::TSeamOp::SetTimes, unnamed ? names.target : fsname::Decode(temp),
                                   names.target);
    if (unnamed) {
        // Whatever failed, the unnamed file went with its descriptor.
        if (ok) return true;
        if (aborted) return failCode(ERROR_REQUEST_ABORTED);
        if (changed) return failCode(oserr::ReadFault);
        return e == EEXIST ? failCode(oserr::FileExists) : fileApiFail(e);
    }
    if (ok && !intoTarget) {
        if (fileapi::TestSeamFails(fileapi::TSeamOp::Rename, names.target)) {
            ok = false;
        } else if (failIfExists) {
            ok = ::renameat2(to.dir(), temp.constData(), to.dir(), to.name(), RENAME_NOREPLACE) == 0;
            if (!ok && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                ok = ::linkat(to.dir(), temp.constData(), to.dir(), to.name(), 0) == 0;
                if (ok) ::unlinkat(to.dir(), temp.constData(), 0);
            }
        } else {
            ok = ::renameat(to.dir(), temp.constData(), to.dir(), to.name()) == 0;
        }
        e = errno;
        // The mark goes once the copy has its final name.
        if (ok) ::lremovexattr(to.plain().constData(), fileapi::WorkingMarkName);
        // Written through: the folder's new entry reaches the disk as well, not only the file. A
        // file system that cannot flush a folder has nothing more to give.
        if (ok && writeThrough) {
            const int dirFd = ::openat(to.dir(), folder.isEmpty() ? "." : folder.constData(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                ::fsync(dirFd);
                ::close(dirFd);
            }
        }
    }
    if (ok) return true;
    ::unlinkat(to.dir(), temp.constData(), 0);
    if (aborted) return failCode(ERROR_REQUEST_ABORTED);
    if (changed) return failCode(oserr::ReadFault);
    if (e == EEXIST && failIfExists) return failCode(oserr::FileExists);
    return fileApiFail(e);
}

struct timespec fromFileTime(TFileTime ft) {
    int64_t secs = ft / 10000000LL;
    int64_t rest = ft % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        --secs;
    }
    struct timespec ts{};
    ts.tv_sec = time_t(secs - kFileTimeEpochOffset);
    ts.tv_nsec = long(rest * 100);
    return ts;
}

bool validFd(intptr_t handle) { return handle >= 0 && handle <= INT32_MAX; }

// A read or write of count bytes on handle may start; otherwise the error is recorded.
bool validTransfer(intptr_t handle, int64_t count) {
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    if (count < 0) return failCode(oserr::InvalidParameter);
    return true;
}

// A request on a direct-I/O descriptor that the file system refuses for its alignment: the
// descriptor goes over to buffered I/O, and the caller repeats the request.
bool leaveDirectIO(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_DIRECT)) return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

bool isDirect(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT);
}

FindState* stateOf(intptr_t handle) {
    return handle == INVALID_HANDLE_VALUE || handle == 0 ? nullptr : reinterpret_cast<FindState*>(handle);
}

bool moveItem(const QString& existingName, const QString& newName, uint32_t flags) {
    AtPath from(existingName), to(newName);
    struct statx src{};
    if (!statItem(from, src)) return fileApiFail(errno);
    if (!to.ok()) return fileApiFail(to.err());
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    bool ok;
    if (replace) {
        struct statx dst{};
        if (statAt(to.dir(), to.name(), dst) && S_ISDIR(dst.stx_mode) &&
            !(dst.stx_ino == src.stx_ino && dst.stx_dev_major == src.stx_dev_major &&
              dst.stx_dev_minor == src.stx_dev_minor))
            return failCode(oserr::AccessDenied);
        ok = ::renameat(from.dir(), from.name(), to.dir(), to.name()) == 0;
    } else {
        ok = renameNoReplace(from, to, S_ISREG(src.stx_mode));
    }
    if (ok && S_ISDIR(src.stx_mode)) sides::FoldersChanged();
    if (ok) return true;
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(src.stx_mode)) return fileApiFail(errno);
    // The copy and its folder entry are on the disk before the source goes, written through or not:
    // a power cut in between must never leave the file in neither place.
    if (!copyFile(from, to, CopyNames{existingName, newName}, nullptr, nullptr, nullptr, !replace, true, false)) {
        if (GetLastOSError() == oserr::FileExists) SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    // The copy is complete; a source that cannot be removed stays, and the move reports it.
    if (::unlinkat(from.dir(), from.name(), 0) != 0) return fileApiFail(errno);
    return true;
}

}  // namespace

namespace fileapi {

bool GetFindDataWithoutKeptBits(const QString& path, TWin32FindDataW& data) {
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    fillFindData(at.dir(), at.name(), stx, [] { return uint32_t(0); }, lastElement(path), data);
    return true;
}

uint32_t GetKeptAttributeBits(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return 0;
    return readKeptAt(at.dir(), at.name(), [&] { return at.plain(); });
}

uint32_t GetAttributes(const QString& path) {
    TWin32FindDataW d;
    return GetFindData(path, d) ? d.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool GetFindData(const QString& path, TWin32FindDataW& data) {
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    fillFindData(at.dir(), at.name(), stx,
                 [&] { return readKeptAt(at.dir(), at.name(), [&] { return at.plain(); }); },
                 lastElement(path), data);
    return true;
}

bool GetHandleFindData(intptr_t handle, const QString& path, TWin32FindDataW& data) {
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    const int fd = int(handle);
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &stx) != 0) return fileApiFail(errno);
    if (!S_ISREG(stx.stx_mode) && !S_ISDIR(stx.stx_mode)) return failCode(oserr::InvalidHandle);
    const auto kept = [fd] {
        char buf[24];
        return keptBits(buf, ::fgetxattr(fd, kAttrName, buf, sizeof buf - 1));
    };
    fillFindData(fd, "", stx, kept, lastElement(path), data);
    return true;
}

bool SetAttributes(const QString& path, uint32_t attributes) {
    if (TestSeamFails(TSeamOp::SetAttributes, path)) return false;
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    const mode_t mode = stx.stx_mode;
    if (!S_ISLNK(mode)) {
        mode_t want = mode & 07777;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            want &= mode_t(~0222);
        else if ((want & 0222) == 0)
            want |= S_IWUSR;
        if (want != (mode & 07777) && !chmodItem(at, want)) return fileApiFail(errno);
    }
    const QByteArray plain = at.plain();
    const uint32_t kept = attributes & kKeptBits;
    const uint32_t current = S_ISREG(mode) || S_ISDIR(mode) ? readKept(plain) : 0;
    if (kept == current) return true;
    if (kept == 0) {
        if (::lremovexattr(plain.constData(), kAttrName) != 0 && errno != ENODATA) return fileApiFail(errno);
        return true;
    }
    const QByteArray text = QByteArray::number(kept);
    if (::lsetxattr(plain.constData(), kAttrName, text.constData(), size_t(text.size()), 0) != 0) return fileApiFail(errno);
    return true;
}

intptr_t FindFirst(const QString& pattern, TWin32FindDataW& data) {
    QByteArray folder;
    QString mask;
    splitPattern(pattern, folder, mask);
    if (mask.isEmpty()) {
        failCode(oserr::FileNotFound);
        return INVALID_HANDLE_VALUE;
    }
    if (!mask.contains(u'*') && !mask.contains(u'?')) {
        if (!GetFindData(pattern, data)) {
            if (GetLastOSError() == oserr::FileNotFound && !folderExists(folder)) SetLastOSError(oserr::PathNotFound);
            return INVALID_HANDLE_VALUE;
        }
        return reinterpret_cast<intptr_t>(new FindState{nullptr, folder, mask});
    }
    if (mask == u"*") {
        if (const auto ahead = searchesAhead().Take(folder);
            ahead && ahead->Opened && ahead->Token == CurrentThreadLogOnToken() &&
            ahead->KeptBits == threadKeptBitsReading) {
            if (ahead->Items.empty()) {
                SetLastOSError(ahead->EndCode == oserr::NoMoreFiles ? oserr::FileNotFound : ahead->EndCode);
                return INVALID_HANDLE_VALUE;
            }
            auto* state = new FindState{nullptr, folder, mask};
            state->items = std::move(ahead->Items);
            state->endCode = ahead->EndCode;
            state->ahead = true;
            data = state->items[state->next++];
            return reinterpret_cast<intptr_t>(state);
        }
    }
    DIR* dir = openSearch(folder);
    if (!dir) return INVALID_HANDLE_VALUE;
    auto* state = new FindState{dir, folder, mask};
    if (!nextMatch(*state, data)) {
        if (GetLastOSError() == oserr::NoMoreFiles) SetLastOSError(oserr::FileNotFound);
        ::closedir(dir);
        delete state;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<intptr_t>(state);
}

bool FindNext(intptr_t handle, TWin32FindDataW& data) {
    FindState* s = stateOf(handle);
    if (!s) return failCode(oserr::InvalidHandle);
    if (s->ahead) {
        if (s->next < s->items.size()) {
            data = s->items[s->next++];
            return true;
        }
        return failCode(s->endCode != 0 ? int(s->endCode) : oserr::NoMoreFiles);
    }
    if (!s->dir) return failCode(oserr::NoMoreFiles);
    return nextMatch(*s, data);
}

TKeptBitsReading CurrentKeptBitsReading() { return threadKeptBitsReading; }

TKeptBitsReadingScope::TKeptBitsReadingScope(const TKeptBitsReading& Reading) : Previous(threadKeptBitsReading) {
    threadKeptBitsReading = Reading;
}

TKeptBitsReadingScope::~TKeptBitsReadingScope() { threadKeptBitsReading = Previous; }

void SearchAhead(const QString& pattern) {
    QByteArray folder;
    QString mask;
    splitPattern(pattern, folder, mask);
    if (mask == u"*") searchesAhead().Ask(folder);
}

void ForgetSearchAhead(const QString& pattern) {
    QByteArray folder;
    QString mask;
    splitPattern(pattern, folder, mask);
    if (mask == u"*") searchesAhead().Drop(folder);
}

bool FindClose(intptr_t handle) {
    FindState* s = stateOf(handle);
    if (!s) return failCode(oserr::InvalidHandle);
    if (s->dir) ::closedir(s->dir);
    delete s;
    return true;
}

bool DeleteFile(const QString& path) {
    if (TestSeamFails(TSeamOp::Delete, path)) return false;
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    if (S_ISREG(stx.stx_mode) && (stx.stx_mode & 0222) == 0) return failCode(oserr::AccessDenied);
    if (::unlinkat(at.dir(), at.name(), 0) != 0) return fileApiFail(errno);
    return true;
}

bool RemoveDirectory(const QString& path) {
    if (TestSeamFails(TSeamOp::Delete, path)) return false;
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    if (::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) == 0) {
        sides::FoldersChanged();
        return true;
    }
    const int e = errno;
    struct statx stx{};
    if (e == ENOTDIR && statAt(at.dir(), at.name(), stx)) {
        if (S_ISLNK(stx.stx_mode) && linkTargetIsDir(at.dir(), at.name()))
            return ::unlinkat(at.dir(), at.name(), 0) == 0 || fileApiFail(errno);
        return failCode(oserr::DirectoryInvalid);
    }
    return fileApiFail(e);
}

bool CreateDirectory(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return at.err() == ENOENT ? failCode(oserr::PathNotFound) : fileApiFail(at.err());
    if (::mkdirat(at.dir(), at.name(), 0777) == 0) return true;
    return errno == ENOENT ? failCode(oserr::PathNotFound) : fileApiFail(errno);
}

bool Move(const QString& existingName, const QString& newName, uint32_t flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return failCode(oserr::NotSupported);
    if (TestSeamFails(TSeamOp::Rename, newName, existingName)) return false;
    const bool moved = moveItem(existingName, newName, flags);
    if (moved) TestSeamAfter(TSeamOp::Rename, newName, existingName);
    return moved;
}

bool Copy(const QString& existingName, const QString& newName, TProgressRoutine progress, void* data,
          const std::atomic<bool>* cancel, uint32_t copyFlags) {
    AtPath from(existingName), to(newName);
    return copyFile(from, to, CopyNames{existingName, newName}, progress, data, cancel,
                    copyFlags & COPY_FILE_FAIL_IF_EXISTS, false, copyFlags & COPY_FILE_INTO_TARGET);
}

bool CopyUnnamed(const QString& existingName, const QString& newName, TProgressRoutine progress, void* data,
                 const std::atomic<bool>* cancel, TFileTime* linkedLastWrite, TCopiedSourceStatus* sourceStatus) {
    if (linkedLastWrite) *linkedLastWrite = 0;
    AtPath from(existingName), to(newName);
    return copyFile(from, to, CopyNames{existingName, newName}, progress, data, cancel, true, false, false, true,
                    linkedLastWrite, sourceStatus);
}

intptr_t Open(const QString& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
              uint32_t flagsAndAttributes) {
    (void)shareMode;
    if (TestSeamFails(TSeamOp::Open, name)) return INVALID_HANDLE_VALUE;
    AtPath at(name);
    if (!at.ok()) {
        fileApiFail(at.err());
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        failCode(oserr::InvalidParameter);
        return INVALID_HANDLE_VALUE;
    }
    const bool rd = access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL);
    const bool wr = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL);
    // What comes last with every open that succeeds.
    const auto opened = [&](int fd, bool existed) {
        // O_NONBLOCK changes nothing for a file: it stays.
        if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        TestSeamAfter(TSeamOp::Open, name);
        if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
            SetLastOSError(existed ? oserr::AlreadyExists : oserr::Success);
        return intptr_t(fd);
    };
    // Below a side a final link is an item of its own, never a way to what it points to.
    const bool follow = !at.confined();
    // Nothing waits on a pipe, and nothing is made or emptied through a link; below a side no
    // link is followed at all.
    int base = O_CLOEXEC | O_NONBLOCK | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    if (!follow || disposition != OPEN_EXISTING) base |= O_NOFOLLOW;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
    if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) base |= O_DIRECT;
    // An existing file opened for its data is opened at once, with the flags the way below uses.
    // Only a name that holds something else (a folder, a pipe, a link that is not followed) or
    // that cannot be opened takes the way below, which looks first and answers for each.
    if (disposition == OPEN_EXISTING && (rd || wr) &&
        !(flagsAndAttributes & (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_NO_BUFFERING))) {
        const int fd = ::openat(at.dir(), at.name(), base);
        if (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return opened(fd, true);
            ::close(fd);
        }
    }
    struct statx stx{};
    const bool exists = statAt(at.dir(), at.name(), stx);
    if (exists && S_ISLNK(stx.stx_mode) && (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT)) {
        const int fd = ::openat(at.dir(), at.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) fileApiFail(errno);
        return fd < 0 ? INVALID_HANDLE_VALUE : fd;
    }
    const bool isDir = exists && (S_ISDIR(stx.stx_mode) ||
                                  (follow && S_ISLNK(stx.stx_mode) && linkTargetIsDir(at.dir(), at.name())));
    if (isDir) {
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            failCode(disposition == CREATE_NEW ? oserr::FileExists : oserr::AccessDenied);
            return INVALID_HANDLE_VALUE;
        }
        const int fd = ::openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) fileApiFail(errno);
        return fd < 0 ? INVALID_HANDLE_VALUE : fd;
    }

    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    auto openWith = [&](int extra) {
        int fd = ::openat(at.dir(), at.name(), base | extra, mode);
        if (fd < 0 && errno == EINVAL && (base & O_DIRECT)) {  // a file system without direct I/O
            base &= ~O_DIRECT;
            fd = ::openat(at.dir(), at.name(), base | extra, mode);
        }
        return fd;
    };

    int fd = -1;
    bool existed = false;
    switch (disposition) {
        case CREATE_NEW:
            fd = openWith(O_CREAT | O_EXCL);
            if (fd < 0 && errno == EEXIST) {
                failCode(oserr::FileExists);
                return INVALID_HANDLE_VALUE;
            }
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            for (int attempt = 0; attempt < 10; ++attempt) {
                fd = openWith(O_CREAT | O_EXCL);
                if (fd >= 0 || errno != EEXIST) break;
                fd = openWith(disposition == CREATE_ALWAYS ? O_TRUNC : 0);
                if (fd >= 0 || errno != ENOENT) {
                    existed = fd >= 0;
                    break;
                }
            }
            break;
        case OPEN_EXISTING: fd = openWith(0); break;
        case TRUNCATE_EXISTING: fd = openWith(O_TRUNC); break;
    }
    if (fd < 0 && !rd && !wr && errno == EACCES)
        fd = ::openat(at.dir(), at.name(), O_PATH | O_CLOEXEC | (base & O_NOFOLLOW));
    if (fd < 0) {
        // A socket cannot be opened at all: it is no file either.
        if (errno == ENXIO) failCode(oserr::CantAccessFile);
        else fileApiFail(errno);
        return INVALID_HANDLE_VALUE;
    }
    // Data is read and written in files only: a pipe, socket or device that took a listed file's
    // place is refused, not read from or written into.
    if (rd || wr) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int e = st.st_mode == 0 ? errno : 0;
            ::close(fd);
            if (S_ISDIR(st.st_mode) || e != 0) fileApiFail(e != 0 ? e : EISDIR);
            else failCode(oserr::CantAccessFile);
            return INVALID_HANDLE_VALUE;
        }
    }
    return opened(fd, existed);
}

QString WorkingFileName(const QString& target, int zeros) {
    const qsizetype slash = target.lastIndexOf(u'/');
    const QString folder = target.left(slash + 1);
    QString base = target.mid(slash + 1);
    const QString ending = QStringLiteral(".$") + QString(std::max(zeros, 1), u'0') + u'$';
    // The name must fit the file system's 255 bytes: the target's name gives way, never the ending.
    while (!base.isEmpty() && fsname::Encode(base + ending).size() > 255)
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    return folder + base + ending;
}

intptr_t CreateWorkingFile(QString& name, uint32_t access, uint32_t flagsAndAttributes) {
    if (TestSeamFails(TSeamOp::Open, name)) return INVALID_HANDLE_VALUE;
    const bool rd = access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL);
    int mode = rd ? O_RDWR : O_WRONLY;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) mode |= O_DSYNC;
    // "<target>.$0$" gives way to "<target>.$00$" and so on; any other working name stays as given.
    const qsizetype dollar = name.lastIndexOf(QLatin1String(".$"));
    const bool numbered = dollar >= 0 && name.endsWith(u'$') && name.size() > dollar + 3 &&
                          QStringView(name).mid(dollar + 2, name.size() - dollar - 3).count(u'0') == name.size() - dollar - 3;
    const QString target = numbered ? name.left(dollar) : name;
    int zeros = numbered ? int(name.size() - dollar - 3) : 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        AtPath at(name);
        if (!at.ok()) {
            fileApiFail(at.err());
            return INVALID_HANDLE_VALUE;
        }
        const auto create = numbered ? createMarkedWorkingAt : createWorkingAt;
        int fd = create(at.dir(), at.name(), mode | ((flagsAndAttributes & FILE_FLAG_NO_BUFFERING) ? O_DIRECT : 0));
        if (fd < 0 && errno == EINVAL && (flagsAndAttributes & FILE_FLAG_NO_BUFFERING))
            fd = create(at.dir(), at.name(), mode);  // a file system without direct I/O
        if (fd >= 0) {
            if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            TestSeamAfter(TSeamOp::Open, name);
            SetLastOSError(oserr::Success);
            return fd;
        }
        if (errno != EEXIST || !numbered) {
            if (errno == EEXIST) failCode(oserr::FileExists);
            else fileApiFail(errno);
            return INVALID_HANDLE_VALUE;
        }
        name = WorkingFileName(target, ++zeros);
    }
    failCode(oserr::FileExists);
    return INVALID_HANDLE_VALUE;
}

bool IsWorkingFileName(const QString& name) {
    // The temporary name of a platform copy: ".qv", up to eight hex digits, ".tmp".
    if (name.startsWith(QLatin1String(".qv")) && name.endsWith(QLatin1String(".tmp")) && name.size() > 7 &&
        name.size() <= 15) {
        bool hex = true;
        for (qsizetype i = 3; i < name.size() - 4 && hex; ++i)
            hex = (name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'a' && name[i] <= u'f');
        if (hex) return true;
    }
    // "<target>.$" zeros "$"
    if (name.size() < 5 || !name.endsWith(u'$')) return false;
    qsizetype i = name.size() - 2;
    while (i >= 0 && name[i] == u'0') --i;
    return i < name.size() - 2 && i >= 1 && name[i] == u'$' && name[i - 1] == u'.';
}

bool ClearWorkingMark(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    if (::lremovexattr(at.plain().constData(), WorkingMarkName) == 0) return true;
    return errno == ENODATA || errno == ENOTSUP || fileApiFail(errno);
}

bool IsAbandonedWorkingFile(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return false;
    char who[512];
    const ssize_t n = ::lgetxattr(at.plain().constData(), WorkingMarkName, who, sizeof who);
    if (n <= 0) return false;
    return !ProcessIdentityAlive(QByteArray(who, qsizetype(n)));
}

bool Close(intptr_t handle) {
    if (handle < 0 || handle > INT32_MAX) return failCode(oserr::InvalidHandle);
    if (TestSeamFails(TSeamOp::Close, handle)) {
        const int e = errno;
        ::close(int(handle));  // the descriptor goes all the same, as after a failed close
        return fileApiFail(e);
    }
    return ::close(int(handle)) == 0 || fileApiFail(errno);
}

int64_t Seek(intptr_t handle, int64_t offset, int origin) {
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        failCode(oserr::InvalidParameter);
        return -1;
    }
    const off_t pos = ::lseek(int(handle), off_t(offset), whence[origin]);
    if (pos < 0) fileApiFail(errno);
    return pos;
}

intptr_t HandleAboveZero(intptr_t handle) {
    if (handle != 0) return handle;
    const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    const int e = errno;
    ::close(0);
    if (copy < 0) {
        fileApiFail(e);
        return INVALID_HANDLE_VALUE;
    }
    return copy;
}

int64_t Read(intptr_t handle, void* buffer, int64_t count) {
    if (!validTransfer(handle, count)) return -1;
    if (TestSeamFails(TSeamOp::Read, handle)) return -1;
    const int fd = int(handle);
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, size_t(count - done));
        if (n > 0) {
            done += n;
            // A short direct read ends at the end of the file; asking on from the unaligned
            // position there would only be refused.
            if (done < count && isDirect(fd)) break;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EINVAL && leaveDirectIO(fd)) continue;
        fileApiFail(errno);
        return done > 0 ? done : -1;
    }
    TestSeamAfter(TSeamOp::Read, handle);
    return done;
}

int64_t Write(intptr_t handle, const void* buffer, int64_t count) {
    if (!validTransfer(handle, count)) return -1;
    if (TestSeamFails(TSeamOp::Write, handle)) return -1;
    const int fd = int(handle);
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, size_t(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && leaveDirectIO(fd)) continue;
        if (n == 0) errno = EIO;
        fileApiFail(errno);
        return done > 0 ? done : -1;
    }
    TestSeamAfter(TSeamOp::Write, handle);
    return done;
}

bool SetEndOfFile(intptr_t handle) {
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    const off_t pos = ::lseek(int(handle), 0, SEEK_CUR);
    if (pos < 0) return fileApiFail(errno);
    return ::ftruncate(int(handle), pos) == 0 || fileApiFail(errno);
}

bool GetSizeAndTime(intptr_t handle, int64_t& size, TFileTime& lastWrite) {
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    struct statx stx{};
    if (::statx(int(handle), "", AT_EMPTY_PATH, STATX_SIZE | STATX_MTIME, &stx) != 0) return fileApiFail(errno);
    size = int64_t(stx.stx_size);
    lastWrite = toFileTime(stx.stx_mtime);
    return true;
}

bool GetFileTime(intptr_t handle, TFileTime* creation, TFileTime* lastAccess, TFileTime* lastWrite) {
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    struct statx stx{};
    if (::statx(int(handle), "", AT_EMPTY_PATH, kStatxMask, &stx) != 0) return fileApiFail(errno);
    const TFileTime written = toFileTime(stx.stx_mtime);
    if (lastWrite) *lastWrite = written;
    if (lastAccess) *lastAccess = toFileTime(stx.stx_atime);
    if (creation) *creation = (stx.stx_mask & STATX_BTIME) ? toFileTime(stx.stx_btime) : written;
    return true;
}

bool SetFileTime(intptr_t handle, const TFileTime* creation, const TFileTime* lastAccess,
                 const TFileTime* lastWrite) {
    (void)creation;
    if (!validFd(handle)) return failCode(oserr::InvalidHandle);
    if (TestSeamFails(TSeamOp::SetTimes, handle)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (lastAccess && *lastAccess != 0) times[0] = fromFileTime(*lastAccess);
    if (lastWrite && *lastWrite != 0) times[1] = fromFileTime(*lastWrite);
    bool ok = ::futimens(int(handle), times) == 0;
    // A handle on a symbolic link itself (or one kept for attribute work only) carries no file
    // operations; the item it names takes the times through the empty-path form.
    if (!ok && errno != EBADF) return fileApiFail(errno);
    if (!ok && ::utimensat(int(handle), "", times, AT_EMPTY_PATH) != 0) return fileApiFail(errno);
    TestSeamAfter(TSeamOp::SetTimes, handle);
    return true;
}

bool ReadLink(const QString& path, QString& target) {
    target.clear();
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlinkat(at.dir(), at.name(), buf.data(), buf.size());
        if (n < 0) return errno == EINVAL ? failCode(oserr::InvalidParameter) : fileApiFail(errno);
        if (size_t(n) < buf.size()) {
            target = fsname::Decode(QByteArray(buf.data(), qsizetype(n)));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

bool GetOwnership(const QString& path, uint32_t& uid, uint32_t& gid, uint32_t& mode) {
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    uid = stx.stx_uid;
    gid = stx.stx_gid;
    mode = stx.stx_mode & 07777;
    return true;
}

bool GetItemType(const QString& path, uint32_t& type) {
    AtPath at(path);
    struct statx stx{};
    if (!statItem(at, stx)) return fileApiFail(errno);
    type = stx.stx_mode & S_IFMT;
    return true;
}

bool SetOwnership(const QString& path, int64_t uid, int64_t gid) {
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    const uid_t u = uid < 0 ? uid_t(-1) : uid_t(uid);
    const gid_t g = gid < 0 ? gid_t(-1) : gid_t(gid);
    return ::fchownat(at.dir(), at.name(), u, g, AT_SYMLINK_NOFOLLOW) == 0 || fileApiFail(errno);
}

bool SetPermissions(const QString& path, uint32_t mode) {
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    // A link keeps its mode: the change never follows it (chmodItem).
    return chmodItem(at, mode_t(mode & 07777)) || fileApiFail(errno);
}

int CanEnterFolder(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return SetLastOSErrorFromErrno(at.err());
    const int follow = at.confined() ? AT_SYMLINK_NOFOLLOW : 0;
    struct stat st{};
    if (::fstatat(at.dir(), at.name(), &st, follow) != 0) return SetLastOSErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) {
        SetLastOSError(oserr::DirectoryInvalid);
        return oserr::DirectoryInvalid;
    }
    if (::faccessat(at.dir(), at.name(), X_OK, follow) != 0) return SetLastOSErrorFromErrno(errno);
    return 0;
}

bool SetCurrentDirectory(const QString& path) {
    AtPath at(path);
    if (!at.ok()) return fileApiFail(at.err());
    if (at.dir() == AT_FDCWD) return ::chdir(at.name()) == 0 || fileApiFail(errno);
    const int fd = ::openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fileApiFail(errno);
    const bool ok = ::fchdir(fd) == 0;
    const int e = errno;
    ::close(fd);
    return ok || fileApiFail(e);
}

QString CurrentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) {
        fileApiFail(errno);
        return {};
    }
    const QString result = fsname::Decode(cwd);
    std::free(cwd);
    return result;
}

}  // namespace fileapi
