/*
 * Carries out copy, move, rename and delete on lists of paths with direct file calls. The four
 * public operations go through Run, which checks the lists, expands wildcards, works out a target
 * for each item and hands it to a recursive helper. The helpers return an OS error code, 0 for
 * success, and Run turns a nonzero code into the thread's last error plus an exception. A run
 * stops at its first failure and undoes nothing. Sources, destinations and options must be set
 * before the call and stay set after it.
 */
#include "filesystem/shell_file_ops.h"

#include "foundation/folders.h"
#include "platform/file_api.h"
#include "platform/file_links.h"
#include "platform/os_error.h"
#include "platform/trash.h"
#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The code of the call that just failed; never 0, so that a failure is never taken for success.
int lastError() {
    const int code = GetLastOSError();
    return code != 0 ? code : oserr::InvalidFunction;
}

bool exists(const QString& path) { return fileapi::GetAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// A folder itself, not a link to one.
bool isRealFolder(const QString& path) {
    const uint32_t attr = fileapi::GetAttributes(path);
    // The invalid value is tested first because in Win32 it has all bits set and would pass the
    // directory test.
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isLink(const QString& path) {
    const uint32_t attr = fileapi::GetAttributes(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

QString childOf(const QString& folder, const QString& name) {
    // The root already ends in a slash, so "/" and "a" give "/a" and not "//a".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The names in a folder, "." and ".." left out; false with the error when it cannot be listed.
bool listFolder(const QString& folder, QStringList& names) {
    names.clear();
    TWin32FindDataW data;
    const intptr_t h = fileapi::FindFirst(childOf(folder, QStringLiteral("*")), data);
    // A search that finds nothing counts as an empty folder: true, with no names.
    if (h == INVALID_HANDLE_VALUE) return GetLastOSError() == oserr::FileNotFound;
    do {
        if (data.cFileName != u"." && data.cFileName != u"..") names.append(data.cFileName);
    } while (fileapi::FindNext(h, data));
    // The end of the search and a read error both end the loop; only the code tells them apart. It
    // is read before FindClose, which may change it. A partial list must not pass as complete, or
    // a caller would treat a folder as fully handled.
    const bool atEnd = GetLastOSError() == oserr::NoMoreFiles;
    fileapi::FindClose(h);
    return atEnd;
}

bool hasWildcard(const QString& path) {
    // Without a slash lastIndexOf gives -1, so the whole path is taken as the name.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.contains(u'*') || name.contains(u'?');
}

[[noreturn]] void raiseOperationFailed(int code) {
    SetLastOSError(code);
    throw FyLibException(QStringLiteral("File operation failed"));
}

}  // namespace

// For "a" and "b" with ',' and ';' the result is "a,b;".
QString JoinWithSeparator(const QStringList& List, QChar Separator, QChar Terminator) {
    QString out;
    for (qsizetype i = 0; i < List.size(); ++i) {
        if (i > 0) out += Separator;
        out += List[i];
    }
    return out + Terminator;
}

TFyFileOperation::TFyFileOperation(QObject* Owner) : QObject(Owner) {}

// Options, title and the collision names are left as they are.
void TFyFileOperation::Clear() {
    fSources.clear();
    fDestinations.clear();
}

void TFyFileOperation::Copy() { Run(TFunc::Copy); }
void TFyFileOperation::Move() { Run(TFunc::Move); }
void TFyFileOperation::Delete() { Run(TFunc::Delete); }
void TFyFileOperation::Rename() { Run(TFunc::Rename); }

QStringList TFyFileOperation::Expand(const QString& Source) const {
    // A plain path is returned unchecked; Run tests that it exists. An empty result therefore
    // means a pattern without a match, which Run raises as FileNotFound.
    if (!hasWildcard(Source)) return {Source};
    QStringList items;
    TWin32FindDataW data;
    const intptr_t h = fileapi::FindFirst(Source, data);
    if (h == INVALID_HANDLE_VALUE) return items;
    const QString folder = Source.left(Source.lastIndexOf(u'/') + 1);
    do {
        if (data.cFileName == u"." || data.cFileName == u"..") continue;
        if (Has(fopFilesOnly) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        items.append(folder + data.cFileName);
    } while (fileapi::FindNext(h, data));
    fileapi::FindClose(h);
    return items;
}

QString TFyFileOperation::Collision(const QString& Target) {
    const QFileInfo info(Target);
    const QString folder = info.path();
    const QString name = info.fileName();
    // A folder has no extension: "v1.2" becomes "v1.2 - Copy", not "v1 - Copy.2".
    const int dot = isRealFolder(Target) ? -1 : name.lastIndexOf(u'.');
    // A dot in first place starts no extension, so ".profile" keeps its name whole and becomes
    // ".profile - Copy". Only the last dot counts: "a.tar.gz" becomes "a.tar - Copy.gz".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QString candidate;
    for (int n = 1;; ++n) {
        // For "a.txt" the first try is "a - Copy.txt", the second "a - Copy (2).txt". The name is
        // only chosen here, nothing is created.
        candidate = childOf(folder, stem + QStringLiteral(" - Copy") +
                                        (n == 1 ? QString() : QStringLiteral(" (") + QString::number(n) + u')') + ext);
        if (!exists(candidate)) break;
    }
    if (fWantMappingHandle) fNameMappings.append({Target, candidate});
    return candidate;
}

int TFyFileOperation::CopyItem(const QString& From, const QString& To) {
    // Links come first and are copied as links with their text unchanged; further down, a link to
    // a folder would be taken for a file.
    if (isLink(From)) {
        QString text;
        if (!fileapi::ReadLink(From, text)) return lastError();
        // Only a file or a link makes room for the link; a real folder in the way stays, as it
        // does for a file.
        if (isRealFolder(To)) return oserr::AlreadyExists;
        if (exists(To)) {
            if (const int code = DeleteItem(To); code != 0) return code;
        }
        if (!CreateSymbolicLink(To, text)) return lastError();
        return 0;
    }
    if (isRealFolder(From)) {
        // An existing real folder is merged into. A file or a link in its place is an error, even
        // a link to a folder.
        if (!isRealFolder(To)) {
            if (exists(To)) return oserr::AlreadyExists;
            if (!fileapi::CreateDirectory(To)) return lastError();
        }
        QStringList names;
        if (!listFolder(From, names)) return lastError();
        for (const QString& name : names)
            if (const int code = CopyItem(childOf(From, name), childOf(To, name)); code != 0) return code;
        // The mode is set after the children are copied, since a mode without write permission
        // would keep them from being created. Only the mode is carried over; uid and gid are not
        // used.
        uint32_t uid = 0, gid = 0, mode = 0;
        if (fileapi::GetOwnership(From, uid, gid, mode)) fileapi::SetPermissions(To, mode);
        return 0;
    }
    if (isRealFolder(To)) return oserr::AlreadyExists;
    return fileapi::Copy(From, To, nullptr, nullptr, nullptr, 0) ? 0 : lastError();
}

int TFyFileOperation::MoveItem(const QString& From, const QString& To) {
    if (isRealFolder(From) && isRealFolder(To)) {
        // Onto an existing folder: the two merge.
        QStringList names;
        if (!listFolder(From, names)) return lastError();
        for (const QString& name : names)
            if (const int code = MoveItem(childOf(From, name), childOf(To, name)); code != 0) return code;
        // The children have all been moved by now, so the source folder is empty and can be
        // removed.
        return fileapi::RemoveDirectory(From) ? 0 : lastError();
    }
    if (isRealFolder(To) || (isRealFolder(From) && exists(To))) return oserr::AlreadyExists;
    // A folder is moved without the copy flag, so that crossing file systems shows up as
    // NotSameDevice and is handled below. For files and links the call may copy by itself.
    const uint32_t flags = isRealFolder(From) ? 0 : MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
    if (fileapi::Move(From, To, flags)) return 0;
    // The code is saved before isRealFolder makes further file calls that could change the last
    // error.
    const int code = lastError();
    if (code != oserr::NotSameDevice || !isRealFolder(From)) return code;
    // A folder that has to cross file systems goes by copy and delete.
    if (const int copied = CopyItem(From, To); copied != 0) return copied;
    // The source is deleted only after the whole copy succeeded; a failed copy leaves it complete,
    // with a partial target beside it.
    return DeleteItem(From);
}

int TFyFileOperation::DeleteItem(const QString& Path) {
    const uint32_t attr = fileapi::GetAttributes(Path);
    if (attr == INVALID_FILE_ATTRIBUTES) return lastError();
    // A link to a folder is not entered: only the link goes, and the contents of the folder it
    // points to stay.
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        QStringList names;
        if (!listFolder(Path, names)) return lastError();
        for (const QString& name : names)
            if (const int code = DeleteItem(childOf(Path, name)); code != 0) return code;
        return fileapi::RemoveDirectory(Path) ? 0 : lastError();
    }
    // The read-only mark is cleared first so that it cannot hold up the delete.
    if ((attr & FILE_ATTRIBUTE_READONLY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        fileapi::SetAttributes(Path, attr & ~FILE_ATTRIBUTE_READONLY);
    return fileapi::DeleteFile(Path) ? 0 : lastError();
}

void TFyFileOperation::Run(TFunc Func) {
    fAborted = false;
    fNameMappings.clear();
    if (fSources.isEmpty()) raiseOperationFailed(oserr::InvalidParameter);

    if (Func == TFunc::Delete) {
        for (const QString& source : fSources) {
            const QStringList items = Expand(source);
            if (items.isEmpty()) raiseOperationFailed(oserr::FileNotFound);
            for (const QString& item : items) {
                // Items are checked one at a time just before their turn, so a missing one raises
                // after the earlier ones are gone.
                if (!exists(item)) raiseOperationFailed(lastError());
                if (Has(fopAllowUndo)) {
                    if (!trash::MoveToTrash(item)) raiseOperationFailed(lastError());
                } else if (const int code = DeleteItem(item); code != 0) {
                    raiseOperationFailed(code);
                }
            }
        }
        return;
    }

    if (fDestinations.isEmpty()) raiseOperationFailed(oserr::InvalidParameter);
    const bool multiple = fDestinations.size() > 1;
    if (multiple && fDestinations.size() != fSources.size()) raiseOperationFailed(oserr::InvalidParameter);

    // Rename takes one literal path, without wildcards or collision names, and passes no replace
    // flag to the move.
    if (Func == TFunc::Rename) {
        if (fSources.size() != 1 || multiple) raiseOperationFailed(oserr::InvalidParameter);
        if (!exists(fSources[0])) raiseOperationFailed(lastError());
        if (!fileapi::Move(fSources[0], fDestinations[0], 0)) raiseOperationFailed(lastError());
        return;
    }

    for (qsizetype i = 0; i < fSources.size(); ++i) {
        const QStringList items = Expand(fSources[i]);
        if (items.isEmpty()) raiseOperationFailed(oserr::FileNotFound);
        const QString dest = multiple ? fDestinations[i] : fDestinations[0];
        // One plain source with a destination that is no folder gives a new name: "a.txt" to
        // "b.txt". Two sources, or a pattern even with a single match, make the destination a
        // folder. With several destinations each one is the exact target path, even if a folder is
        // there.
        const bool toFolder = !multiple && (isRealFolder(dest) || fSources.size() > 1 || hasWildcard(fSources[i]));
        if (toFolder && !isRealFolder(dest) && !MakeSurePathExists(dest)) raiseOperationFailed(LastPathCreationError != 0 ? LastPathCreationError : lastError());
        for (const QString& item : items) {
            if (!exists(item)) raiseOperationFailed(lastError());
            QString target = toFolder ? childOf(dest, QFileInfo(item).fileName()) : dest;
            const bool same = QFileInfo(target).absoluteFilePath() == QFileInfo(item).absoluteFilePath();
            // Moving an item onto itself is already done; only a copy goes on with same set.
            if (same && Func == TFunc::Move) continue;
            // A folder never goes into itself: the copy would never end.
            const QString itemPath = QFileInfo(item).absoluteFilePath();
            // The added slash keeps siblings apart: "/a/bc" is not inside "/a/b", but "/a/b/c" is.
            if (QFileInfo(target).absoluteFilePath().startsWith(itemPath + u'/')) raiseOperationFailed(oserr::InvalidParameter);
            // Copying "a.txt" into its own folder always takes a new name, "a - Copy.txt", since
            // the target is the source itself.
            if (exists(target) && (same || Has(fopRenameOnCollision))) target = Collision(target);
            const int code = Func == TFunc::Copy ? CopyItem(item, target) : MoveItem(item, target);
            if (code != 0) raiseOperationFailed(code);
        }
    }
}

bool ShellDeleteToRecycleBin(const QString& Path) {
    TFyFileOperation op;
    // Of these options only fopAllowUndo has an effect: it selects the trash in Run.
    op.fOptions = fopAllowUndo | fopNoConfirmation | fopSilent | fopNoErrorUI;
    op.SetSources({Path});
    op.Delete();
    return !op.fAborted;
}
