/*
 * Lists, reads, writes and removes the "user." attributes of an item by calling the kernel's
 * l*xattr functions, which do not follow a final link. Names pass through userName and paths
 * through itemOf before the kernel is asked, and failures end in a thread-wide OS error code. List
 * and Read ask for the size first and then fetch, repeating when the data grew in between.
 */
#include "platform/extended_attributes.h"

#include "platform/file_api.h"
#include "platform/item_path.h"
#include "platform/os_error.h"


#include <cerrno>
#include <sys/xattr.h>
#include <vector>

namespace {

constexpr char kUserPrefix[] = "user.";
// The kernel refuses any single value above this size.
constexpr int64_t kKernelValueMax = 65536;

// Always returns false, so a caller can record the error and leave in one statement.
bool fail(int err) {
    switch (err) {
    case ENODATA:
        SetLastOSError(oserr::FileNotFound);
        break;
    case ENOTSUP:
        SetLastOSError(oserr::NotSupported);
        break;
    // ext4 answers ENOSPC when a value does not fit its attribute space, so that counts as too
    // large as well.
    case E2BIG:
    case ENOSPC:
    case ERANGE:
        SetLastOSError(oserr::FileTooLarge);
        break;
    case EEXIST:
        SetLastOSError(oserr::FileExists);
        break;
    default:
        SetLastOSErrorFromErrno(err);
    }
    return false;
}

// The item itself (a final link is never followed) through its folder held open.
bool itemOf(const QString& path, QByteArray& out) {
    const TItemPath at(path);
    if (!at.ok()) return fail(at.err());
    out = at.plain();
    return true;
}

bool userName(const QString& name, QByteArray& out) {
    out = name.toUtf8();
    // The prefix alone (5 bytes) is refused, while "user.a" passes. A NUL would end the name early
    // in the kernel's eyes and reach a different attribute.
    if (!out.startsWith(kUserPrefix) || out.size() <= qsizetype(sizeof(kUserPrefix) - 1) || out.contains('\0')) {
        SetLastOSError(oserr::InvalidName);
        return false;
    }
    return true;
}

}  // namespace

namespace xattrs {

bool List(const QString& path, QStringList& names) {
    names.clear();
    QByteArray p;
    if (!itemOf(path, p)) return false;
    // The list may grow between the size query and the read: ask again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t need = ::llistxattr(p.constData(), nullptr, 0);
        if (need < 0) return fail(errno);
        if (need == 0) return true;
        std::vector<char> buf(size_t(need) + 1);
        const ssize_t got = ::llistxattr(p.constData(), buf.data(), buf.size());
        if (got < 0) {
            if (errno == ERANGE) continue;
            return fail(errno);
        }
        // The kernel returns names back to back, each ended by a NUL: "user.a" and "user.bc" fill
        // 15 bytes, and i goes 0, 7, 15.
        for (ssize_t i = 0; i < got;) {
            const QByteArray one(buf.data() + i);
            i += one.size() + 1;
            // The mark of a working copy is the program's own, never the item's.
            if (one.startsWith(kUserPrefix) && one != fileapi::WorkingMarkName) names.append(QString::fromUtf8(one));
        }
        return true;
    }
    // Five lost races are reported with the same code as an oversized value.
    return fail(ERANGE);
}

int64_t Size(const QString& path, const QString& name) {
    QByteArray n;
    QByteArray p;
    if (!userName(name, n) || !itemOf(path, p)) return -1;
    const ssize_t got = ::lgetxattr(p.constData(), n.constData(), nullptr, 0);
    if (got < 0) {
        fail(errno);
        return -1;
    }
    return got;
}

bool Read(const QString& path, const QString& name, QByteArray& value) {
    value.clear();
    QByteArray n;
    QByteArray p;
    if (!userName(name, n) || !itemOf(path, p)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t need = ::lgetxattr(p.constData(), n.constData(), nullptr, 0);
        if (need < 0) return fail(errno);
        value.resize(need);
        // An empty value must return here: a read with size 0 would only ask for the size again.
        if (need == 0) return true;
        const ssize_t got = ::lgetxattr(p.constData(), n.constData(), value.data(), size_t(value.size()));
        if (got < 0) {
            if (errno == ERANGE) continue;
            value.clear();
            return fail(errno);
        }
        // The value may have shrunk since the size query; the unused tail is cut off.
        value.resize(got);
        return true;
    }
    value.clear();
    return fail(ERANGE);
}

bool Write(const QString& path, const QString& name, const QByteArray& value, bool createOnly) {
    QByteArray n;
    if (!userName(name, n)) return false;
    // Exactly 65536 bytes still go to the kernel, 65537 do not; the file system may set a lower
    // limit and refuse the call itself.
    if (value.size() > kKernelValueMax) return fail(E2BIG);
    QByteArray p;
    if (!itemOf(path, p)) return false;
    const int rc = ::lsetxattr(p.constData(), n.constData(), value.constData(),
                               size_t(value.size()), createOnly ? XATTR_CREATE : 0);
    return rc == 0 || fail(errno);
}

bool Remove(const QString& path, const QString& name) {
    QByteArray n;
    QByteArray p;
    if (!userName(name, n) || !itemOf(path, p)) return false;
    // Removing an attribute that is not there fails with FileNotFound, through ENODATA.
    return ::lremovexattr(p.constData(), n.constData()) == 0 || fail(errno);
}

}  // namespace xattrs
