// Where a file call acts. Every file call of this layer takes a whole path and turns it into a
// folder held open and a name in it (TItemPath); the calls then act on that name relative to the
// folder (unlinkat, renameat2, openat with O_NOFOLLOW, utimensat with AT_SYMLINK_NOFOLLOW), so a
// final symbolic link is never followed.
//
// A run's two sides are registered while it runs (TSideScope). A path below a registered base is
// walked from the base, one folder part after the other, with openat2 and RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS (per part with O_NOFOLLOW where the kernel lacks openat2): a folder part that
// is, or has become, a symbolic link stops the call with ELOOP (1921), and "." and ".." parts are
// refused (5), so nothing a run does lands outside its sides, whatever was swapped in meanwhile.
// The base itself is opened by its path as the user gave it.
//
// Each thread keeps the folders it walked to open (a few at a time), so calls on the items of one
// folder walk only once: a run goes folder by folder. A folder the program renames or removes
// drops every kept folder (FoldersChanged). A folder that someone else renames while it is kept
// stays the folder it was: the call still acts on the item that was listed in it. Before new
// names go into a kept folder, the writer asks KeptFolderStillAt, which walks from the base again
// once per batch of names.
//
// Paths outside every registered base (settings, logs, databases) are resolved as the system
// resolves them; a path too long for one call is walked in pieces.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>
#include <cstdint>

namespace sides {

// Registers Base (a local absolute path) as a side for as long as the scope lives. An empty or
// non-absolute Base registers nothing.
class TSideScope {
public:
    TSideScope() = default;
    explicit TSideScope(const QString& Base);
    ~TSideScope();
    TSideScope(TSideScope&& other) noexcept;
    TSideScope& operator=(TSideScope&& other) noexcept;
    TSideScope(const TSideScope&) = delete;
    TSideScope& operator=(const TSideScope&) = delete;

    bool Active() const { return id_ != 0; }

private:
    uint64_t id_ = 0;
};

// The program renamed or removed a folder: folders kept open by path are looked up again.
void FoldersChanged();

// The calling thread's kept folders go (those in use as soon as they are released): the thread
// changed its identity, and a folder opened under the other one must not be reached through.
void ForgetThreadFolders();

// Whether Path lies below (not at) a registered side's base.
bool IsBelowSide(const QString& Path);

// Asked before new names go into the folder Folder (a side's base or a folder below it): whether
// the folder this thread keeps open for it is still the folder at that path. A kept folder answers
// for a batch of new names (16 asks, or a tenth of a second); then it is walked to from the base
// again and compared by device and inode. One that was moved away or replaced meanwhile answers
// false once and is no longer kept, so that nothing more lands in it through this thread. A
// folder this thread does not keep, or a path below no side, answers true: the next call walks to
// whatever the path names then.
bool KeptFolderStillAt(const QString& Folder);

}  // namespace sides

class TItemPath {
public:
    explicit TItemPath(const QString& path);
    explicit TItemPath(QByteArray bytes);
    ~TItemPath();
    TItemPath(const TItemPath&) = delete;
    TItemPath& operator=(const TItemPath&) = delete;

    bool ok() const { return err_ == 0; }
    // The errno that stopped the resolution.
    int err() const { return err_; }
    // The folder to act in (AT_FDCWD for a plain relative name).
    int dir() const { return fd_ >= 0 ? fd_ : -100; }
    const char* name() const { return name_.constData(); }
    QByteArrayView nameBytes() const { return QByteArrayView(name_.constData(), name_.size() - 1); }
    // The path below a side's base: every folder part was checked.
    bool confined() const { return confined_; }
    // The same item for calls without an *at variant (extended attributes, ACLs): through the
    // open folder where there is one.
    QByteArray plain() const;

private:
    void resolve(QByteArrayView bytes);
    void resolvePlain(QByteArrayView bytes);
    void setName(QByteArrayView bytes);

    int fd_ = -1;
    bool ownsFd_ = false;
    int pinned_ = -1;  // the thread's kept folder this path uses
    bool confined_ = false;
    // The name with its closing NUL; a file's name (at most 255 bytes) is held without the heap.
    QVarLengthArray<char, 264> name_{'\0'};
    int err_ = 0;
};
