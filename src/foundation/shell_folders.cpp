/*
 * Finds the user's documents and desktop folders by the XDG user-dirs convention and remembers the
 * answers for the process. A lookup takes the entry in user-dirs.dirs first, then the environment
 * variable of the same key. XdgUserDir does this afresh on each call, without the lock, and gives
 * an empty text when both fail. The two getters add a fixed folder below the home folder as the
 * last resort and keep the result under gShellFoldersLock.
 */
#include "foundation/shell_folders.h"
#include "platform/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace {

// Normally filled once on the GUI thread; the lock only keeps a stray call from another thread
// from racing the first fill.
std::mutex gShellFoldersLock;
// Empty means not looked up yet.
QString gDocumentsPath;
bool gDesktopLookedUp = false;
QString gDesktopFolder;
bool gDesktopAvailable = true;

QString shellHomeFolder() {
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QDir::homePath() : fsname::Decode(home);
}

// The size test keeps the root "/" whole; "/a//" becomes "/a".
QString shellWithoutTrailingSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

// A value of the user-dirs file: "$HOME/rest" or an absolute "/path", in double quotes, with \"
// and \\ escaped. Any other form is not a valid entry.
QString parseUserDirsValue(QString value) {
    value = value.trimmed();
    if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"')) return {};
    value = value.mid(1, value.size() - 2);
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The backslash is dropped and the next character taken as it is; a lone one at the end
        // stays.
        if (value[i] == u'\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    if (unescaped == u"$HOME") return shellHomeFolder();
    // Skips the five characters of "$HOME" and keeps the slash: with home /home/u, "$HOME/Docs"
    // gives /home/u/Docs.
    if (unescaped.startsWith(u"$HOME/")) return shellHomeFolder() + unescaped.mid(5);
    if (unescaped.startsWith(u'/')) return unescaped;
    return {};
}

QString fromUserDirsFile(const QString& key) {
    QString configHome = fsname::Decode(qgetenv("XDG_CONFIG_HOME"));
    if (configHome.isEmpty()) configHome = shellHomeFolder() + QStringLiteral("/.config");
    QFile f(configHome + QStringLiteral("/user-dirs.dirs"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString result;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        // The file is shell syntax: a later assignment overrides an earlier one.
        if (eq > 0 && line.left(eq).trimmed() == key) {
            const QString value = parseUserDirsValue(line.mid(eq + 1));
            // An invalid later entry leaves an earlier valid one in force.
            if (!value.isEmpty()) result = value;
        }
    }
    return result;
}

}  // namespace

QString XdgUserDir(const QString& name) {
    const QString key = QStringLiteral("XDG_") + name + QStringLiteral("_DIR");
    QString path = fromUserDirsFile(key);
    if (path.isEmpty()) path = fsname::Decode(qgetenv(key.toLatin1().constData()));
    return path.isEmpty() ? QString() : shellWithoutTrailingSeparator(QDir::cleanPath(path));
}

QString GetMyDocumentsFolder() {
    std::lock_guard guard(gShellFoldersLock);
    if (gDocumentsPath.isEmpty()) {
        gDocumentsPath = XdgUserDir(QStringLiteral("DOCUMENTS"));
        if (gDocumentsPath.isEmpty()) gDocumentsPath = QDir::cleanPath(shellHomeFolder() + QStringLiteral("/Documents"));
    }
    return gDocumentsPath;
}

bool GetDesktopShellFolder(QString& folder) {
    std::lock_guard guard(gShellFoldersLock);
    if (gDesktopAvailable && !gDesktopLookedUp) {
        // Set before the outcome is known, so the disk is checked once; a missing folder is
        // remembered through gDesktopAvailable.
        gDesktopLookedUp = true;
        QString path = XdgUserDir(QStringLiteral("DESKTOP"));
        if (path.isEmpty()) path = QDir::cleanPath(shellHomeFolder() + QStringLiteral("/Desktop"));
        if (QFileInfo(path).isDir())
            gDesktopFolder = path;
        else
            gDesktopAvailable = false;
    }
    folder = gDesktopAvailable ? gDesktopFolder : QString();
    return gDesktopAvailable;
}

// Takes gShellFoldersLock through the getter, so a caller must not hold it: the mutex is not
// recursive.
bool ShellDesktopAvailable() {
    QString folder;
    return GetDesktopShellFolder(folder);
}

void FinalizeShellFolders() {
    std::lock_guard guard(gShellFoldersLock);
    gDocumentsPath.clear();
    gDesktopFolder.clear();
    // Must go with the cleared folder, or the getter would report success with an empty path.
    gDesktopLookedUp = false;
}
