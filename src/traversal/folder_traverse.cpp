/*
 * Supplies the default answers for operations a walker may leave out, and the climb from a path to
 * its topmost enterable ancestor. The defaults either return a fixed answer or raise
 * EAbstractError. The climb relies only on the walker's own ChDir and GetDelim, so it works the
 * same for local and remote sides.
 */
#include "traversal/folder_traverse.h"

#include "foundation/exceptions.h"
#include "foundation/path_utils.h"

std::atomic<bool> FindingTopmostValidPath{false};

namespace {

[[noreturn]] void abstractOperation(const char* name) {
    throw EAbstractError(QStringLiteral("Abstract error: the walker has no %1").arg(QLatin1String(name)));
}

}  // namespace

bool tZQFolderTraverse::ReadSomeSpecificFiles(const QByteArray&, bool, bool) { return true; }
bool tZQFolderTraverse::ReadSomeSpecificFiles(const QStringList&, bool, bool) { return true; }
bool tZQFolderTraverse::GetLastUploadedEffectiveFileTimeAndSize(TFileTime&, int64_t&) { return false; }
bool tZQFolderTraverse::SettingTimeStamp(bool) { return true; }
void tZQFolderTraverse::NotifyAborting() {}
bool tZQFolderTraverse::CanRenameFolders() { return CanRename(); }
bool tZQFolderTraverse::CanDeleteFolders() { return true; }
QChar tZQFolderTraverse::GetDelim() { return u'/'; }
bool tZQFolderTraverse::ShouldCheckEvenApparentlyAbsentFolders() { return false; }
bool tZQFolderTraverse::MakeSurePathExists(const QString&, int32_t&, bool, bool) {
    abstractOperation("MakeSurePathExists");
}
bool tZQFolderTraverse::SwitchPassiveMode() { return false; }
bool tZQFolderTraverse::CanGetMD5() { return false; }
TMD5 tZQFolderTraverse::GetMD5(const QString&) { abstractOperation("GetMD5"); }

QString tZQFolderTraverse::FindTopmostValidPath(const QString& path, QString* adjustoffset) {
    // The destructor lowers the flag on every way out, including an exception from ChDir.
    struct Probing {
        Probing() { FindingTopmostValidPath = true; }
        ~Probing() { FindingTopmostValidPath = false; }
    } const probing;
    const QString delim(GetDelim());
    QString result = path;
    QString candidate = path;
    for (;;) {
        const QString before = candidate;
        if (!CutLastPathComponent(candidate, delim)) break;
        // A cut that changes nothing would otherwise repeat forever.
        if (candidate == before) break;
        // The first parent that cannot be entered ends the climb, so result stays at the last one
        // entered, or at path itself.
        if (ChDir(candidate) != 0) break;
        if (adjustoffset) {
            QString& offset = *adjustoffset;
            const QString up = QStringLiteral("..") + delim;
            if (offset.startsWith(delim + up) || offset.startsWith(up)) {
                // Three characters are one step up in either form: "/../x" becomes "/x" and "../x"
                // becomes "x".
                offset.remove(0, 3);
            } else if (offset == delim + QStringLiteral("..")) {
                offset.clear();
            } else {
                // The folder left behind goes in front; a bare name needs its separator.
                QString behind = result.mid(candidate.size());
                if (!behind.isEmpty() && !offset.isEmpty() && !behind.endsWith(delim) && !offset.startsWith(delim))
                    behind += delim;
                // For example, going from "/a/b" to "/a" with offset "c" makes behind "/b/" and
                // the offset "/b/c".
                offset.prepend(behind);
            }
        }
        result = candidate;
    }
    return result;
}
