/*
 * Settles the folder of the file-list databases, finds and opens the current one of a profile, and
 * removes it when the profile goes. The program-wide folder sits behind a mutex and is stored as a
 * setting once determined. A search weighs the copy in the configured folder against the one in
 * the candidate folder, brings a newer outside copy home if allowed, opens the result and then
 * judges its age. When opening fails, the search may switch the folder or the name and call itself
 * again. The same Database object serves to inspect a foreign copy and to open the chosen one, so
 * inspection has to close it first.
 */
#include "database/database_location.h"

#include "database/database_log_lines.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/config_locations.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/folders.h"
#include "foundation/path_utils.h"
#include "foundation/prep_exception.h"
#include "foundation/protocol_log.h"
#include "foundation/settings_store.h"
#include "platform/safe_file_write.h"
#include "profile/timer_log.h"
#include "platform/file_api.h"
#include "platform/file_names.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <new>
#include <unistd.h>

std::atomic<bool> IgnoreNameForDatabase{false};

namespace {

// A function-local static is built on its first call, so the lock and the path also work for
// callers that run during static initialization.
std::mutex& pathLock() {
    static std::mutex m;
    return m;
}
// The reference is to be used only while pathLock() is held; callers outside get a copy through
// DatabasePathGlobal.
QString& pathGlobal() {
    static QString p;
    return p;
}

// A folder that exists and can be written, or that can be made.
bool folderUsable(const QString& folder) {
    // Making files in a folder takes both write and search permission, hence W_OK and X_OK
    // together. For a folder that does not exist the test has a side effect: it creates it.
    if (QFileInfo(folder).isDir()) return ::access(fsname::Encode(folder).constData(), W_OK | X_OK) == 0;
    return MakeSurePathExists(folder);
}

// Last-write time of a file as a local date-time; 0 when missing.
TDateTime fileTime(const QString& path) {
    // A folder of that name also gives 0, and callers read 0 as "no copy here".
    const QFileInfo fi(path);
    if (!fi.exists() || fi.isDir()) return 0;
    return QDateTimeToDateTime(fi.lastModified());
}

// The folder a profile's database is looked for first: the configured one, or the default.
QString configuredDatabaseFolder() {
    // The default is not stored here, and unlike CandidateDatabaseFolder it is taken without
    // testing that the all-users root can be written.
    const QString folder = DatabasePathGlobal();
    return folder.isEmpty() ? GetDatabaseFolder(false, false) : folder;
}

// The files of a database: the main file, then "idx", "part0", "part1", ... while they exist,
// then any further part beyond a missing one.
QStringList databaseFiles(const QString& main) {
    // With idx, part0, part1 and part3 on disk, the loop stops at i = 2 and the folder scan then
    // adds part3, so a gap does not leave later parts behind when the files are copied or deleted.
    QStringList files;
    if (QFileInfo::exists(main)) files << main;
    if (QFileInfo::exists(main + QStringLiteral("idx"))) files << main + QStringLiteral("idx");
    int i = 0;
    for (; QFileInfo::exists(main + QStringLiteral("part") + QString::number(i)); ++i)
        files << main + QStringLiteral("part") + QString::number(i);
    const QFileInfo info(main);
    const QString prefix = info.fileName() + QStringLiteral("part");
    const QStringList found = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : found) {
        if (!name.startsWith(prefix)) continue;
        const QString number = name.mid(prefix.size());
        bool ok = false;
        const int n = number.toInt(&ok);
        // Numbers below i are already listed and i itself is missing, so only greater ones count.
        // Comparing with the number written back rejects names such as "part03", which toInt would
        // read as 3.
        if (ok && n > i && number == QString::number(n)) files << main + QStringLiteral("part") + number;
    }
    return files;
}

}  // namespace

QString DatabasePathGlobal() {
    std::lock_guard<std::mutex> lock(pathLock());
    return pathGlobal();
}

void SetDatabasePathGlobal(const QString& folder) {
    std::lock_guard<std::mutex> lock(pathLock());
    pathGlobal() = folder;
}

QString CandidateDatabaseFolder() {
    // The test is on the root, not on its Database subfolder, and may create that root.
    if (folderUsable(GetAllUsersDataFolder())) return GetDatabaseFolder(false, false);
    return GetDatabaseFolder(true, false);
}

void DetermineDatabaseFolder() {
    QString folder = DatabasePathGlobal();
    if (folder.isEmpty()) {
        folder = CandidateDatabaseFolder();
        SetDatabasePathGlobal(folder);
        WriteSetting(QStringLiteral("DatabasePath"), folder, QStringLiteral("Main"));
    }
    // Done for a folder that was already set too, so one removed since then is made again.
    MakeSurePathExists(folder);
}

// Depends on NameForDatabase, so callers fill that in first. ".syncfdb" is used when there is no
// Database object to ask for its extension.
QString TDatabaseLocator::DatabaseFileIn(const QString& folder) {
    const QString ext = Database ? Database->SyncDBExtension() : QStringLiteral(".syncfdb");
    // A plain name inside the folder: no separator survives, and leading dots (which the engine
    // reads as steps up when it expands the path) become dashes.
    QString name = MakeValidFileName(NameForDatabase, false);
    // Only the leading run of dots changes: "..a.b" becomes "--a.b".
    for (qsizetype i = 0; i < name.size() && name[i] == u'.'; ++i) name[i] = u'-';
    if (name.isEmpty()) name = QStringLiteral("-");
    return NormalizePath(folder + u'/' + name + ext, u'/');
}

QStringList TDatabaseLocator::ForgetDatabase() {
    // DatabaseFileIn builds its path from NameForDatabase, so an empty one falls back to the
    // profile's name before any path is made.
    if (NameForDatabase.isEmpty()) NameForDatabase = Name;
    QStringList folders{DatabasePathGlobal(), CandidateDatabaseFolder()};
    folders.removeAll(QString());
    folders.removeDuplicates();
    // This falls back to the default folder when no global path is set, so a candidate folder
    // equal to that default still counts as the profile's own and is cleared without the ownership
    // check.
    const QString configured = configuredDatabaseFolder();
    QStringList left;
    for (const QString& folder : folders) {
        const QString main = DatabaseFileIn(folder);
        // The second folder is shared by every settings store of the account: a database there
        // made for other folders is another profile's of this name, and it stays.
        if (Database && QDir::cleanPath(folder) != QDir::cleanPath(configured) && QFileInfo::exists(main) &&
            !madeForThisProfile(main))
            continue;
        // Eight characters are the length of ".syncfdb": "x.syncfdb" becomes "x" and then
        // "x.syncdb".
        QString legacy = main;
        if (legacy.endsWith(QLatin1String(".syncfdb"))) legacy.chop(8);
        legacy += QStringLiteral(".syncdb");
        // A failed deletion does not stop the loop; the file goes into the returned list and the
        // remaining ones are still tried.
        for (const QString& file : databaseFiles(main) + databaseFiles(legacy))
            if (!fileapi::DeleteFile(file)) left << file;
    }
    return left;
}

// True means Database is open and the timestamp and outdated fields are set. Each retry first
// changes the folder or the name, so the repeated call works on another file.
bool TDatabaseLocator::FindLatestDatabase(bool CanCreate, bool CanDisposeOfDatabase, bool CanAskQuestions,
                                          bool CanCopy, bool CanRaise, bool ThisDBReadOnly) {
    if (!Database) return false;
    if (IgnoreNameForDatabase.load()) NameForDatabase.clear();
    if (NameForDatabase.isEmpty()) NameForDatabase = Name;
    const QString folder = configuredDatabaseFolder();
    QString file = DatabaseFileIn(folder);
    MakeSurePathExists(QFileInfo(file).absolutePath());

    // The newest existing copy among the configured folder and the candidate folder.
    QString newest;
    TDateTime newestTime = 0;
    // Looking at part0 as well finds a database whose main file is missing. Only a strictly later
    // time wins, so on a tie the configured folder, considered first, keeps its place.
    auto consider = [&](const QString& main) {
        for (const QString& candidate : {main, main + QStringLiteral("part0")}) {
            const TDateTime t = fileTime(candidate);
            if (t != 0 && (newest.isEmpty() || t > newestTime)) {
                newest = main;
                newestTime = t;
            }
        }
    };
    consider(file);
    const QString second = CandidateDatabaseFolder();
    if (QDir::cleanPath(second) != QDir::cleanPath(folder)) consider(DatabaseFileIn(second));
    bool newestEmpty = false;
    // madeForThisProfile opens and closes the shared Database object, so this has to come before
    // the real opening. An empty foreign copy is turned down only if the profile has a main file
    // at home; without one it may still be taken.
    if (!newest.isEmpty() && newest != file &&
        (!madeForThisProfile(newest, &newestEmpty) || (newestEmpty && QFileInfo::exists(file)))) {
        // The other folder is shared by every settings store of this account: a newer copy of
        // this name there that was made for other folders belongs to another profile of the name.
        // It neither replaces this profile's copy nor is used in its place; nor does an empty one
        // (made for any folders) replace a copy of the profile's own.
        DatabaseRunLog(QStringLiteral("The database ") + newest +
                       (newestEmpty ? QStringLiteral(" holds no entries; the profile's own is used")
                                    : QStringLiteral(" was made for other folders; it is left where it is")));
        // The search starts over with the home copy alone. If there is none, newest stays empty
        // and the database can only be created.
        newest.clear();
        newestTime = 0;
        consider(file);
    }
    if (!newest.isEmpty() && newest != file) {
        bool copied = CanCopy;
        if (CanCopy) {
            for (const QString& source : databaseFiles(newest)) {
                // The part of the name after the main file's is carried over: "/b/x.syncfdbpart0"
                // is copied to the home file's name plus "part0".
                if (!CopyDatabaseFile(source, file + source.mid(newest.size()))) {
                    DatabaseRunLog(QStringLiteral("Failed copying the database file."));
                    copied = false;
                    break;
                }
            }
        }
        // Without permission to copy, or after a failed copy, the newest database is opened where
        // it lies.
        if (!copied) file = newest;
    }
    // Checked after the copying, which may just have put the file in place.
    const bool exists = QFileInfo::exists(file) || QFileInfo::exists(file + QStringLiteral("part0"));
    if (!CanCreate && !exists) {
        Database->Open = false;
        // After this Database is null, and a further call returns False at once.
        if (CanDisposeOfDatabase) Database.reset();
        return false;
    }
    try {
        TimerLog(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                     QStringLiteral(" opening database: ") + file + QStringLiteral(", RO:") +
                     (ThisDBReadOnly ? u'Y' : u'N') + QStringLiteral(" for profile ") + Name,
                 10);
        Database->OpenDatabase(file, ThisDBReadOnly);
    } catch (const ESyncDatabaseFolderException& e) {
        Database->CloseDatabase(false, false, Database->Now());
        DatabaseRunLog(QStringLiteral("Database Creation Error with  ") + file);
        const QString alternative = GetDatabaseFolder(true, false);
        // The new folder becomes the configured one, so if it fails as well the two paths are
        // equal and the retry ends here. The switch is stored and holds for the other profiles
        // too.
        if (QDir::cleanPath(alternative) != QDir::cleanPath(folder)) {
            SetDatabasePathGlobal(alternative);
            WriteSetting(QStringLiteral("DatabasePath"), alternative, QStringLiteral("Main"));
            return FindLatestDatabase(CanCreate, CanDisposeOfDatabase, CanAskQuestions, CanCopy, CanRaise,
                                      ThisDBReadOnly);
        }
        DatabaseRunLog(e.Message());
        if (!RunningUnattended) ShowWarning(e.Message());
        return false;
    } catch (const std::bad_alloc&) {
        Database->CloseDatabase(false, false, Database->Now());
        const QString tooLarge = QStringLiteral(
            "Database too large. Check if you can turn off Vestrel, Caching, and Partial File Updating or split the "
            "profile into smaller ones.");
        DatabaseRunLog(tooLarge);
        if (!RunningUnattended && CanCreate &&
            AskYesNo(tooLarge + QStringLiteral("\r\n\r\nWould you like to continue with a new, empty database?"), false,
                     0)) {
            // The probes inside FindNewDatabaseName pass CanCreate as False, so they cannot come
            // back to this question.
            FindNewDatabaseName();
            return FindLatestDatabase(CanCreate, CanDisposeOfDatabase, CanAskQuestions, CanCopy, CanRaise,
                                      ThisDBReadOnly);
        }
        NotStartedMsg = QStringLiteral("Cannot open database.: Out of memory");
        // Thrown whatever CanRaise says, as the header's contract states.
        throw EPrepException(tooLarge);
    } catch (const std::exception& e) {
        // The failed object gives its file back before anything else is tried.
        Database->CloseDatabase(false, false, Database->Now());
        const QString text = DatabaseExceptionText(e);
        DatabaseRunLog(QStringLiteral("Cannot open database.") + u' ' + text);
        TimerLog(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' +
                     QStringLiteral("Cannot open database.") + QStringLiteral(": ") + text + QStringLiteral(" DB:") +
                     file + QStringLiteral(", Profile:") + Name,
                 1);
        if (CanCreate) {
            // A conversion error moves on to a new name without asking, even in an unattended run;
            // other errors need a yes from the user.
            bool fresh = text.contains(QLatin1String("Database conversion error"));
            if (!fresh && !RunningUnattended && CanAskQuestions)
                fresh = AskYesNo(QStringLiteral("Cannot open database.") + QStringLiteral("\r\n") + text +
                                     QStringLiteral("\r\n\r\nWould you like to continue with a new, empty database?"),
                                 false, 0);
            if (fresh) {
                FindNewDatabaseName();
                return FindLatestDatabase(CanCreate, CanDisposeOfDatabase, CanAskQuestions, CanCopy, CanRaise,
                                          ThisDBReadOnly);
            }
        }
        if (CanRaise) {
            NotStartedMsg = QStringLiteral("Cannot open database.") + QStringLiteral(": ") + text;
            throw EPrepException(NotStartedMsg);
        }
        return false;
    }
    // The time the newest copy had before opening, which touches the file.
    DatabaseTimestamp = newestTime;
    bool outdated = DatabaseMustBeOutdated;
    // A time of 0 means a new database and is not judged. With a last run at 10:00 and a database
    // from 09:00 that holds files, the database missed that run.
    if (!outdated && DatabaseTimestamp != 0 && DatabaseTimestamp < OriginalLastRun && Database->HasFiles())
        outdated = true;
    if (outdated)
        DatabaseRunLog(QStringLiteral("Database seems to be outdated") + QStringLiteral(": ") +
               DateTimeToQDateTime(DatabaseTimestamp).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
               QStringLiteral(", Last Run: ") +
               DateTimeToQDateTime(OriginalLastRun).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    DatabaseProbablyOutdated = outdated;
    DatabaseOriginallyThoughtToBeOutdated = outdated;
    // The answer changes only DatabaseProbablyOutdated; the original judgement stays in the other
    // field. The question is pointless when DatabaseMustBeOutdated has already decided.
    if (outdated && !RunningUnattended && CacheDestination && CanAskQuestions && !DatabaseMustBeOutdated)
        DatabaseProbablyOutdated = AskYesNo(
            QStringLiteral("The database for the destination cache seems to be outdated.\r\n\r\nShould the file list be "
                           "read directly from the server,\r\nwhich can take a while?"),
            true, 30);
    Database->TakeFromPathIsRight = false;
    Database->TakeFromPath = RealLeftPath;
    return true;
}

// Callers make sure Database is not null. Unknown folders give True, while a copy that exists but
// cannot be opened gives False.
bool TDatabaseLocator::madeForThisProfile(const QString& main, bool* Empty) {
    if (Empty) *Empty = false;
    const QString left = Database->ImportLeftBase, right = Database->ImportRightBase;
    // Without the profile's folders, or with a legacy copy of parts alone, there is nothing to
    // tell by.
    if (left.trimmed().isEmpty() || right.trimmed().isEmpty() || !QFileInfo::exists(main)) return true;
    bool ours = false;
    try {
        ours = Database->OpenDatabase(main, true) && Database->MadeForSides(left, right);
        if (ours && Empty) *Empty = !Database->HasEntries();
    } catch (const std::exception&) {
        // One that cannot be opened (in use by another process, damaged) is not taken either.
    }
    // Closed even after a failed opening, and an error in closing does not change the verdict.
    try {
        Database->CloseDatabase(false, false, Database->Now());
    } catch (const std::exception&) {
    }
    return ours;
}

// Tries Name, then Name___2, Name___3 and so on, and leaves the first free one in NameForDatabase.
void TDatabaseLocator::FindNewDatabaseName() {
    NameForDatabase = Name;
    int number = 1;
    while (number < 1000) {
        bool found = true;
        try {
            // False here means no such database, so the name is free. CanRaise is True so that a
            // file that fails to open raises and counts as taken instead of looking free. Database
            // must survive the probes, hence no disposal.
            found = FindLatestDatabase(false, false, false, false, true, true);
        } catch (const std::exception&) {
            found = true;
        }
        if (!found) {
            Checkpoint(QStringLiteral("OK: ") + NameForDatabase);
            break;
        }
        Checkpoint(QStringLiteral("Already Exists: ") + NameForDatabase);
        if (Database) {
            try {
                // A probe that found a database has left it open, so it is closed before the next
                // name is tried.
                Database->CloseDatabase(false, !RunningUnattended, Database->Now());
            } catch (const std::exception&) {
            }
        }
        ++number;
        NameForDatabase = Name + QStringLiteral("___") + QString::number(number);
    }
    // These values are dropped together with the old name, since the new database starts without
    // them.
    DBLeftBasePath.clear();
    DBRightBasePath.clear();
    UseDBPaths = false;
}
