#include "platform/item_path.h"

#include "platform/file_names.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// A path up to this many bytes goes to the kernel in one piece; the margin leaves room for the
// "/proc/self/fd/N/" form used by the calls that have no *at variant.
constexpr qsizetype kDirectMax = 3800;
constexpr int kKeptFolders = 8;

struct TSide {
    uint64_t Id = 0;
    QByteArray Base;  // without a final '/', except the root itself
};

std::shared_mutex gSidesLock;
std::vector<TSide> gSides;
std::atomic<size_t> gSideCount{0};
// Raised whenever a side comes or goes. Each thread keeps its own copy of the sides, taken again
// only when this changed, so that the copiers resolving paths side by side never meet on a lock.
std::atomic<uint64_t> gSidesVersion{1};
struct TThreadSides {
    uint64_t Version = 0;
    std::vector<TSide> Sides;
};
thread_local TThreadSides tSides;
std::atomic<uint64_t> gItemPathNextId{1};
// Raised whenever kept folders may no longer be what their paths name.
std::atomic<uint64_t> gGeneration{1};
std::atomic<bool> gNoOpenat2{false};

void itemPathCloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

QByteArray withoutFinalSlashes(QByteArray p) {
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

// One folder a thread walked to, by its side and its path below the side's base.
struct TKeptFolder {
    uint64_t Side = 0;
    QByteArray Rel;
    int Fd = -1;
    uint64_t Generation = 0;
    uint64_t Used = 0;
    int Pins = 0;
    // The folder's identity (read at its first check) and the batch of new names since then:
    // when it was last found at its path, and how often it was asked about since.
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool Identified = false;
    int64_t CheckedAtMs = 0;
    int AsksSinceCheck = 0;
};

struct TFolderCache {
    std::array<TKeptFolder, kKeptFolders> Folders;
    uint64_t Clock = 0;
    // The generation of the last sweep. Until the generation moves on, no folder of an older one
    // is left unpinned: the sweep dropped those not in use, and the others go as they are released.
    uint64_t SweptAt = 0;
    ~TFolderCache() {
        for (TKeptFolder& f : Folders) itemPathCloseQuietly(f.Fd);
    }
    void drop(TKeptFolder& f) {
        itemPathCloseQuietly(f.Fd);
        f = TKeptFolder{};
    }
    // Closes what belongs to an older generation and is not in use.
    void dropStale(uint64_t generation) {
        if (generation == SweptAt) return;
        SweptAt = generation;
        for (TKeptFolder& f : Folders)
            if (f.Fd >= 0 && f.Generation != generation && f.Pins == 0) drop(f);
    }
    int find(uint64_t side, QByteArrayView rel, uint64_t generation) {
        for (int i = 0; i < kKeptFolders; ++i) {
            TKeptFolder& f = Folders[size_t(i)];
            if (f.Fd >= 0 && f.Side == side && f.Generation == generation && f.Rel == rel) {
                f.Used = ++Clock;
                return i;
            }
        }
        return -1;
    }
    // A free place (the least recently used folder not in use); -1 when every place is in use.
    int place() {
        int best = -1;
        for (int i = 0; i < kKeptFolders; ++i) {
            const TKeptFolder& f = Folders[size_t(i)];
            if (f.Pins != 0) continue;
            if (f.Fd < 0) return i;
            if (best < 0 || f.Used < Folders[size_t(best)].Used) best = i;
        }
        return best;
    }
};

thread_local TFolderCache tKept;

// Opens the folder Rel below the open folder Root, refusing every symbolic link on the way and
// every way upwards. -1 with errno set.
int openBeneath(int root, const QByteArray& rel) {
    if (!gNoOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            const long fd = ::syscall(SYS_openat2, root, rel.constData(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            if (errno == EAGAIN || errno == EINTR) continue;
            if (errno == ENOSYS || errno == EPERM) {
                gNoOpenat2 = true;
                break;
            }
            return -1;
        }
    }
    // One part at a time: O_NOFOLLOW opens a link itself, which the look at the result refuses.
    int dir = root;
    int owned = -1;
    qsizetype from = 0;
    while (from < rel.size()) {
        qsizetype end = rel.indexOf('/', from);
        if (end < 0) end = rel.size();
        const QByteArray part = rel.mid(from, end - from);
        from = end + 1;
        const int next = ::openat(dir, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st{};
        const bool isDir = next >= 0 && ::fstat(next, &st) == 0 && S_ISDIR(st.st_mode);
        if (!isDir) {
            const int e = next >= 0 ? ELOOP : errno;
            itemPathCloseQuietly(next);
            itemPathCloseQuietly(owned);
            errno = e == ENOTDIR ? ELOOP : e;
            return -1;
        }
        itemPathCloseQuietly(owned);
        owned = next;
        dir = next;
    }
    if (owned < 0) return ::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return owned;
}

// Opens the folder Folder (empty: the base itself) below the side's base Base, walked from the
// base as openBeneath walks; a folder path too long for one call is opened in pieces, each still
// beneath the last. -1 with errno set.
int openFromBase(const QByteArray& base, const QByteArray& folder) {
    const int root = ::open(base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || folder.isEmpty()) return root;
    int fd = -1;
    int from = root;
    QByteArray rest = folder;
    while (!rest.isEmpty()) {
        qsizetype cut = rest.size();
        if (cut > kDirectMax) {
            cut = rest.lastIndexOf('/', kDirectMax);
            if (cut <= 0) {
                errno = ENAMETOOLONG;
                break;
            }
        }
        fd = openBeneath(from, rest.left(cut));
        if (from != root) itemPathCloseQuietly(from);
        if (fd < 0) break;
        from = fd;
        rest = rest.mid(cut + 1);
    }
    const int e = errno;
    itemPathCloseQuietly(root);
    errno = e;
    return fd;
}

// Milliseconds of a clock that only goes forward.
int64_t steadyMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The folder part of a path below a base that is already in plain form (no empty, "." or ".."
// part, no '/' at either end), and where its name begins; false for any other path, which
// splitBelow then cleans.
bool splitPlainBelow(QByteArrayView rest, QByteArrayView& folder, qsizetype& nameAt) {
    if (rest.isEmpty() || rest.front() == '/' || rest.back() == '/') return false;
    qsizetype partStart = 0;
    qsizetype lastSlash = -1;
    const char* p = rest.data();
    const qsizetype n = rest.size();
    // Part by part: the C library finds each separator several bytes at a time.
    for (;;) {
        const void* found = std::memchr(p + partStart, '/', size_t(n - partStart));
        const qsizetype i = found ? static_cast<const char*>(found) - p : n;
        const qsizetype len = i - partStart;
        if (len == 0) return false;
        if (p[partStart] == '.' && (len == 1 || (len == 2 && p[partStart + 1] == '.'))) return false;
        if (i == n) break;
        lastSlash = i;
        partStart = i + 1;
    }
    folder = lastSlash < 0 ? QByteArrayView() : rest.first(lastSlash);
    nameAt = lastSlash + 1;
    return true;
}

// Splits the part of a path below a base into its folder and its name; false (errno set) for a
// "." or ".." part or no name at all.
bool splitBelow(const QByteArray& rest, QByteArray& folder, QByteArray& name) {
    QByteArray clean;
    clean.reserve(rest.size());
    qsizetype from = 0;
    QByteArray last;
    while (from <= rest.size()) {
        qsizetype end = rest.indexOf('/', from);
        if (end < 0) end = rest.size();
        const QByteArrayView part(rest.constData() + from, end - from);
        from = end + 1;
        if (part.isEmpty()) continue;
        if (part == ".." || part == ".") {
            errno = EACCES;
            return false;
        }
        if (!last.isEmpty()) {
            if (!clean.isEmpty()) clean += '/';
            clean += last;
        }
        last = part.toByteArray();
    }
    if (last.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    folder = clean;
    name = last;
    return true;
}

}  // namespace

namespace sides {

TSideScope::TSideScope(const QString& Base) {
    const QByteArray base = withoutFinalSlashes(fsname::Encode(Base));
    if (!base.startsWith('/')) return;
    id_ = gItemPathNextId.fetch_add(1);
    std::unique_lock lock(gSidesLock);
    gSides.push_back(TSide{id_, base});
    gSideCount = gSides.size();
    gSidesVersion.fetch_add(1, std::memory_order_release);
}

TSideScope::~TSideScope() {
    if (id_ == 0) return;
    {
        std::unique_lock lock(gSidesLock);
        for (auto it = gSides.begin(); it != gSides.end(); ++it) {
            if (it->Id == id_) {
                gSides.erase(it);
                break;
            }
        }
        gSideCount = gSides.size();
        gSidesVersion.fetch_add(1, std::memory_order_release);
    }
    FoldersChanged();
}

TSideScope::TSideScope(TSideScope&& other) noexcept : id_(other.id_) { other.id_ = 0; }

TSideScope& TSideScope::operator=(TSideScope&& other) noexcept {
    if (this != &other) {
        TSideScope old(std::move(*this));
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void FoldersChanged() { gGeneration.fetch_add(1); }

void ForgetThreadFolders() {
    for (TKeptFolder& f : tKept.Folders) {
        if (f.Fd < 0) continue;
        if (f.Pins == 0)
            tKept.drop(f);
        else
            f.Generation = 0;  // no lookup finds it any more; it goes when its last user releases it
    }
}

namespace {

// The side whose base Path lies below (the deepest one); 0 when none.
const TSide* sideOf(QByteArrayView path) {
    if (gSideCount.load(std::memory_order_acquire) == 0) return nullptr;
    if (tSides.Version != gSidesVersion.load(std::memory_order_acquire)) {
        std::shared_lock lock(gSidesLock);
        // Copies of its own, so that no count of shared text is touched by several threads.
        tSides.Sides.clear();
        for (const TSide& s : gSides) tSides.Sides.push_back(TSide{s.Id, QByteArray(s.Base.constData(), s.Base.size())});
        tSides.Version = gSidesVersion.load(std::memory_order_relaxed);
    }
    const TSide* found = nullptr;
    const char* p = path.data();
    const qsizetype n = path.size();
    for (const TSide& s : tSides.Sides) {
        const qsizetype b = s.Base.size();
        const char* base = s.Base.constData();
        const bool below = b == 1 && base[0] == '/'
                               ? n > 1 && p[0] == '/'
                               : n > b + 1 && p[b] == '/' && std::memcmp(p, base, size_t(b)) == 0;
        if (below && (!found || b > found->Base.size())) found = &s;
    }
    return found;
}

QByteArrayView withoutFinalSlashesView(QByteArrayView p) {
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

}  // namespace

bool IsBelowSide(const QString& Path) {
    const QByteArray bytes = fsname::Encode(Path);
    return sideOf(withoutFinalSlashesView(bytes)) != nullptr;
}

namespace {

// A kept folder answers for itself without a new look for this many asks, or this long after its
// last look: a batch of new names.
constexpr int kAsksPerCheck = 16;
constexpr int64_t kCheckAfterMs = 100;

// Whether the kept folder F, at Rel below Base, is still the folder at that path: walked from the
// base again and compared by device and inode. A walk that fails otherwise than by a missing,
// replaced or linked part cannot tell, and answers true.
bool stillAtPath(TKeptFolder& f, const QByteArray& base, const QByteArray& rel) {
    if (!f.Identified) {
        struct stat kept{};
        if (::fstat(f.Fd, &kept) != 0) return true;
        f.Dev = kept.st_dev;
        f.Ino = kept.st_ino;
        f.Identified = true;
    }
    const int fd = openFromBase(base, rel);
    if (fd < 0) return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
    struct stat now{};
    const bool same = ::fstat(fd, &now) != 0 || (now.st_dev == f.Dev && now.st_ino == f.Ino);
    itemPathCloseQuietly(fd);
    return same;
}

}  // namespace

bool KeptFolderStillAt(const QString& Folder) {
    if (gSideCount.load(std::memory_order_acquire) == 0) return true;
    // The folder's path with a name behind it: the item whose folder part is the kept folder's.
    const qsizetype n = Folder.size();
    QVarLengthArray<char, 1024> item;
    if (!Folder.isNull() && n <= kDirectMax) {
        item.resize(n);
        if (fsname::CopyAsciiPrefix(Folder, item.data()) != n) item.clear();
    }
    if (item.isEmpty()) {
        const QByteArray bytes = fsname::Encode(Folder);
        item.resize(bytes.size());
        if (!bytes.isEmpty()) std::memcpy(item.data(), bytes.constData(), size_t(bytes.size()));
    }
    while (item.size() > 1 && item.back() == '/') item.removeLast();
    item.append("/n", 2);
    const QByteArrayView path(item.constData(), item.size());
    const TSide* side = sideOf(path);
    if (!side) return true;
    const QByteArray& base = side->Base;
    const qsizetype skip = base == "/" ? 1 : base.size() + 1;
    QByteArrayView plainFolder;
    qsizetype nameAt = 0;
    QByteArray rel;
    if (splitPlainBelow(path.sliced(skip), plainFolder, nameAt)) {
        rel = plainFolder.toByteArray();
    } else {
        QByteArray name;
        if (!splitBelow(path.sliced(skip).toByteArray(), rel, name)) return true;
    }
    const uint64_t generation = gGeneration.load(std::memory_order_acquire);
    tKept.dropStale(generation);
    const int at = tKept.find(side->Id, rel, generation);
    if (at < 0) return true;
    TKeptFolder& f = tKept.Folders[size_t(at)];
    const int64_t now = steadyMs();
    if (++f.AsksSinceCheck < kAsksPerCheck && now - f.CheckedAtMs < kCheckAfterMs) return true;
    if (stillAtPath(f, QByteArray(base.constData(), base.size()), rel)) {
        f.AsksSinceCheck = 0;
        f.CheckedAtMs = now;
        return true;
    }
    // Nothing more goes into it through this thread: a later call walks to what the path names.
    if (f.Pins == 0)
        tKept.drop(f);
    else
        f.Generation = 0;
    return false;
}

}  // namespace sides

TItemPath::TItemPath(const QString& path) {
    // A plain ASCII path (nearly every one) is its own bytes: they are written on the stack
    // rather than into a text of their own.
    const qsizetype n = path.size();
    if (!path.isNull() && n <= kDirectMax) {
        QVarLengthArray<char, 1024> bytes(n);
        if (fsname::CopyAsciiPrefix(path, bytes.data()) == n) {
            resolve(QByteArrayView(bytes.constData(), n));
            return;
        }
    }
    resolve(fsname::Encode(path));
}

TItemPath::TItemPath(QByteArray bytes) { resolve(bytes); }

void TItemPath::setName(QByteArrayView bytes) {
    name_.resize(bytes.size() + 1);
    if (!bytes.isEmpty()) std::memcpy(name_.data(), bytes.data(), size_t(bytes.size()));
    name_[bytes.size()] = '\0';
}

void TItemPath::resolve(QByteArrayView bytes) {
    if (bytes.contains('\0')) {
        err_ = EILSEQ;
        return;
    }
    const TSide* below = sides::sideOf(sides::withoutFinalSlashesView(bytes));
    if (!below) {
        resolvePlain(bytes);
        return;
    }
    const uint64_t side = below->Id;
    const QByteArray& base = below->Base;
    const qsizetype skip = base == "/" ? 1 : base.size() + 1;
    const uint64_t generation = gGeneration.load(std::memory_order_acquire);
    tKept.dropStale(generation);
    QByteArray folder;
    int at = -1;
    QByteArrayView plainFolder;
    qsizetype nameAt = 0;
    if (splitPlainBelow(bytes.sliced(skip), plainFolder, nameAt)) {
        // A path in plain form (the usual case) is looked up as it stands; its folder is copied
        // out only to be opened.
        at = tKept.find(side, plainFolder, generation);
        if (at < 0) folder = plainFolder.toByteArray();
        setName(bytes.sliced(skip + nameAt));
    } else {
        QByteArray name;
        if (!splitBelow(bytes.sliced(skip).toByteArray(), folder, name)) {
            err_ = errno;
            return;
        }
        setName(name);
        at = tKept.find(side, folder, generation);
    }
    confined_ = true;
    if (at < 0) {
        const int fd = openFromBase(base, folder);
        if (fd < 0) {
            err_ = errno;
            return;
        }
        at = tKept.place();
        if (at < 0) {
            fd_ = fd;
            ownsFd_ = true;
            return;
        }
        TKeptFolder& f = tKept.Folders[size_t(at)];
        tKept.drop(f);
        f.Side = side;
        f.Rel = folder;
        f.Fd = fd;
        f.Generation = generation;
        f.Used = ++tKept.Clock;
        // Walked just now: it is the folder at its path.
        f.CheckedAtMs = steadyMs();
    }
    TKeptFolder& f = tKept.Folders[size_t(at)];
    ++f.Pins;
    pinned_ = at;
    fd_ = f.Fd;
}

TItemPath::~TItemPath() {
    if (ownsFd_) itemPathCloseQuietly(fd_);
    if (pinned_ >= 0) {
        TKeptFolder& f = tKept.Folders[size_t(pinned_)];
        --f.Pins;
        if (f.Pins == 0 && f.Generation != gGeneration.load(std::memory_order_acquire)) tKept.drop(f);
    }
}

void TItemPath::resolvePlain(QByteArrayView bytes) {
    while (bytes.size() > kDirectMax) {
        const qsizetype cut = bytes.first(kDirectMax + 1).lastIndexOf('/');
        if (cut < 0) {
            err_ = ENAMETOOLONG;
            return;
        }
        const QByteArray head = cut == 0 ? QByteArray("/") : bytes.first(cut).toByteArray();
        const int next = ::openat(dir(), head.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            err_ = errno;
            return;
        }
        if (ownsFd_) itemPathCloseQuietly(fd_);
        fd_ = next;
        ownsFd_ = true;
        // The rest must stay relative to the folder just opened: a doubled '/' at the cut would
        // otherwise turn it into an absolute path.
        qsizetype from = cut + 1;
        while (from < bytes.size() && bytes[from] == '/') ++from;
        bytes = bytes.sliced(from);
    }
    setName(bytes.isEmpty() && fd_ >= 0 ? QByteArrayView(".") : bytes);
}

QByteArray TItemPath::plain() const {
    const QByteArray name(name_.constData(), name_.size() - 1);
    return fd_ >= 0 ? "/proc/self/fd/" + QByteArray::number(fd_) + '/' + name : name;
}
