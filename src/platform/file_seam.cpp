// The test seam of the file layer (file_api.h). Rules live in one list under a lock; a flag tells
// the calls at once that there are none, so a program without rules pays one atomic load per call.
#include "platform/file_api.h"

#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TActiveRule {
    fileapi::TSeamRule Rule;
    int Id = 0;
    int Seen = 0;
    int Hits = 0;
};

std::atomic<bool> gActive{false};
std::mutex gLock;
std::vector<TActiveRule> gRules;
int gNextId = 1;

QString pathOfHandle(intptr_t handle) {
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(qlonglong(handle));
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0) return QString();
    QByteArray path(target, n);
    // A file made nameless and linked later keeps its first, anonymous name here: its folder is
    // searched for the name that holds its inode now.
    struct stat own {};
    const qsizetype slash = path.lastIndexOf('/');
    if (path.endsWith(" (deleted)") && slash >= 0 && ::fstat(int(handle), &own) == 0 && own.st_nlink > 0) {
        const QByteArray folder = path.left(std::max<qsizetype>(slash, 1));
        if (DIR* d = ::opendir(folder.constData())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_ino == own.st_ino) {
                    path = (folder == "/" ? QByteArray() : folder) + '/' + e->d_name;
                    break;
                }
            ::closedir(d);
        }
    }
    return fsname::Decode(path);
}

bool matches(const fileapi::TSeamRule& rule, const QString& path, const QString& otherPath) {
    if (rule.PathPart.isEmpty()) return true;
    return path.contains(rule.PathPart) || (!otherPath.isEmpty() && otherPath.contains(rule.PathPart));
}

// The rule of this kind that acts on this call, counted; failing picks the failing rules, else the
// resizing and counting ones.
bool takeRule(fileapi::TSeamOp op, const QString& path, const QString& otherPath, bool failing,
              fileapi::TSeamRule& taken) {
    std::lock_guard lock(gLock);
    for (TActiveRule& active : gRules) {
        const fileapi::TSeamRule& rule = active.Rule;
        // Rules with an action before the call are taken with the failing ones: both act first.
        const bool first = rule.Errno != 0 || rule.Before;
        if (rule.Op != op || first != failing || !matches(rule, path, otherPath)) continue;
        if (active.Seen++ < rule.Skip) continue;
        if (rule.Times >= 0 && active.Hits >= rule.Times) continue;
        ++active.Hits;
        taken = rule;
        return true;
    }
    return false;
}

bool resize(const QString& path, int64_t by) {
    if (by == 0 || path.isEmpty()) return true;
    const QByteArray native = fsname::Encode(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return false;
    const int64_t size = std::max<int64_t>(0, int64_t(st.st_size) + by);
    return ::truncate(native.constData(), off_t(size)) == 0;
}

}  // namespace

namespace fileapi {

int AddTestSeamRule(const TSeamRule& rule) {
    std::lock_guard lock(gLock);
    TActiveRule active;
    active.Rule = rule;
    active.Id = gNextId++;
    gRules.push_back(active);
    gActive = true;
    return active.Id;
}

int TestSeamHits(int ruleId) {
    std::lock_guard lock(gLock);
    for (const TActiveRule& active : gRules)
        if (active.Id == ruleId) return active.Hits;
    return 0;
}

bool TestSeamHasRules(TSeamOp op) {
    if (!gActive.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(gLock);
    for (const TActiveRule& active : gRules)
        if (active.Rule.Op == op) return true;
    return false;
}

void ClearTestSeam() {
    std::lock_guard lock(gLock);
    gRules.clear();
    gActive = false;
}

bool TestSeamFails(TSeamOp op, const QString& path, const QString& otherPath) {
    if (!gActive.load(std::memory_order_relaxed)) return false;
    TSeamRule rule;
    if (!takeRule(op, path, otherPath, true, rule)) return false;
    if (rule.Errno == 0) {
        const int savedErrno = errno;
        rule.Before();
        errno = savedErrno;
        return false;
    }
    errno = rule.Errno;
    SetLastOSErrorFromErrno(rule.Errno);
    return true;
}

bool TestSeamFails(TSeamOp op, intptr_t handle) {
    if (!gActive.load(std::memory_order_relaxed)) return false;
    return TestSeamFails(op, pathOfHandle(handle));
}

void TestSeamAfter(TSeamOp op, const QString& path, const QString& otherPath) {
    if (!gActive.load(std::memory_order_relaxed)) return;
    TSeamRule rule;
    // The call's own outcome stays the caller's last error.
    const int saved = GetLastOSError();
    const int savedErrno = errno;
    if (takeRule(op, path, otherPath, false, rule)) resize(path, rule.ResizeBy);
    SetLastOSError(saved);
    errno = savedErrno;
}

void TestSeamAfter(TSeamOp op, intptr_t handle) {
    if (!gActive.load(std::memory_order_relaxed)) return;
    TestSeamAfter(op, pathOfHandle(handle));
}

}  // namespace fileapi
