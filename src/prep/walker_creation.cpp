// Walker creation: one folder walker per side, the wrapping in cache walkers and back, and the
// local copy that a web-site source keeps of each page on the other side.
#include "prep/sync_profile_prep.h"

#include "database/folder_contents.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/compact_string.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/url_pieces.h"
#include "platform/safe_file_write.h"
#include "prep/cache_traverse.h"
#include "prep/failure_line.h"
#include "profile/app_state.h"
#include "profile/profile_storage.h"
#include "remote/sync_ftp_traverser.h"
#include "traversal/local_folder_traverse.h"

#include <QFile>
#include <cstdio>

namespace {

// The line is dropped without a word when the thread has no run log or the log is not open, so
// callers need no check of their own.
void walkerCreationRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

// The program's own exceptions carry their text as a QString and are asked for it first; any other
// exception gives its what() text, read as UTF-8. The result may be empty, which CreateTraverser
// handles.
QString walkerCreationMessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return QString::fromUtf8(e.what());
}

// The local file that stands for a page: a folder URL is kept as "$index.html" inside its folder.
QString pageFile(QString path, QChar delim) {
    // The separator has to be that of the walker that owns the path: with '/', "/site/docs/"
    // becomes "/site/docs/$index.html", while "/site/docs" stays as it is.
    if (path.endsWith(delim)) path += QStringLiteral("$index.html");
    return path;
}

// The local file on the other side of a web-site source that stands for aURL; false when there is
// none (the URL lies outside the other side's base, or that side is not local).
bool localPageOnOtherSide(tSyncProfilePrep& prep, const QString& aURL, tZQFolderTraverse* theTraverser,
                          QString& path, bool& isRight) {
    tZQFolderTraverse* other = nullptr;
    // The path may already be filled in when this fails, so callers use path only after a true
    // result.
    if (!prep.PrepareOtherSidesFile(aURL, path, isRight, theTraverser, other)) return false;
    // The cast also fails for a null pointer, so a side without a walker ends here and GetDelim
    // below is called on a real object.
    if (!dynamic_cast<tZQWindowsFolderTraverse*>(other)) return false;
    path = pageFile(path, other->GetDelim());
    return true;
}

void adaptOptionsToServerWithoutRename(tSyncProfilePrep& p, bool isDst, bool isLeft) {
    // Resuming, moved-file adjustment, case adjustment, empty folders and a folder for deleted
    // files all rename on the server; this run goes without them (the stored profile keeps them).
    p.AutoResume = false;
    // This throw happens inside the try block of CreateTraverser, so the run is refused in the
    // same way as for a failed connection, and the walker that was already connected is dropped.
    if (p.MultipleVersions && !p.StoreTimestampInFileNameR)
        throw EPrepException(QStringLiteral(
            "This server supports multiple file versions only in combination with the Filename Mangling option."));
    // Also as the source of a mirror: a move found there is carried out through this side's walker.
    if (p.DetectMovedFiles && p.MVAction != mvaSyncInPlacesUnused && !p.FlatRightSide) {
        const QString text =
            QStringLiteral("This server does not support Vestrel or adjusting the location of moved files.");
        walkerCreationRunLogLine(text);
        // The run log gets the text in any case; the window appears only when the profile uses a
        // reference list and somebody is there to close it.
        if (p.UseReferenceList && !p.RunningUnattended) ESCWarning(text, false);
        p.DetectMovedFiles = false;
    }
    // The options below matter only for a side that is written to. In a two-way profile both sides
    // are destinations, so either server can switch them off for the whole run.
    if (!isDst) return;
    p.AdjustCase = false;
    walkerCreationRunLogLine(QStringLiteral("This server does not support adjusting case in filenames."));
    p.CreateEmptyFolders = false;
    walkerCreationRunLogLine(QStringLiteral("This server does not support empty folders."));
    // A reference, so that clearing it below changes the flag of the side this server is on; the
    // other side keeps its folder for deleted files.
    bool& folderForDeletedOK = isLeft ? p.LeftFolderForDeletedFilesOK : p.RightFolderForDeletedFilesOK;
    if (p.DoMoveDeletedFilesIntoFolder && folderForDeletedOK) {
        folderForDeletedOK = false;
        if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) {
            const QString text = QStringLiteral(
                "This server does not support a folder for deleted files.\r\nFiles flagged for deletion will be "
                "deleted immediately.");
            walkerCreationRunLogLine(text);
            if (!p.RunningUnattended) ESCWarning(text, false);
        }
    }
}

}  // namespace

// Returns a working walker or throws, never null. A remote walker is connected here and may switch
// off profile options its server cannot support. On failure the reporting depends on CanShowError
// and RunningUnattended, but the exception reaches the caller in every case.
std::unique_ptr<tZQFolderTraverse> tSyncProfilePrep::CreateTraverser(
    const QString& Path, TFTPSettings& FTPSettings, QString* NewUserName, QString* NewPassword, bool isSrc, bool isDst,
    bool isLeft, bool ReturnPasswordAlways, bool NoSubsMeansNoChDirAllowed, bool CanAskForPassword, bool CanShowError,
    bool isMainJobThread, bool CanDetectTimezone) {
    (void)isSrc;
    std::unique_ptr<tZQFolderTraverse> walker;
    // The server's or the system's words for a connection that failed.
    QString connectFailure;
    try {
        if (IsRemotePath(Path)) {
            // The typed pointer is kept because Connect, LastFTPError and CanRename are reached
            // through it, while ownership moves to walker at once. If anything below throws, the
            // catch block therefore has the object in hand to destroy.
            auto remote = std::make_unique<tSyncFTPTraverser>(FTPSettings.FTPMethod, this);
            tSyncFTPTraverser* ftp = remote.get();
            walker = std::move(remote);
            ftp->IncludeSubfolders = Subfolders;
            // The server the walker serves: the folders made sure of are remembered per server.
            ftp->BasePath = Path;
            if (!ftp->Connect(Path, RunningUnattended, FTPSettings, NewUserName, NewPassword, DatabaseSafe, true,
                              Subfolders, ReturnPasswordAlways, NoSubsMeansNoChDirAllowed, CanAskForPassword,
                              isMainJobThread, CanDetectTimezone)) {
                QString message = QStringLiteral("Cannot access ") + PathForLog(Path, false);
                if (!ftp->LastFTPError.isEmpty()) message += QStringLiteral("\r\n(") + ftp->LastFTPError + u')';
                // Copied before the throw, because the catch block destroys the walker and its
                // LastFTPError with it. Turning the false result into an exception lets refused
                // connections and exceptions from Connect share one report.
                connectFailure = ftp->LastFTPError;
                throw EPrepException(message);
            }
            // Asked only once the connection stands, and before the walker is handed out, so that
            // the options are settled when the caller gets it.
            if (!ftp->CanRename()) adaptOptionsToServerWithoutRename(*this, isDst, isLeft);
        } else {
            // The local walker is not given Path, so a local folder that does not exist is not
            // noticed here.
            walker = std::make_unique<tZQWindowsFolderTraverse>();
        }
    } catch (const std::exception& e) {
        walker.reset();
        // Missing credentials get a hint instead of an error report: neither LastErrorMsg nor the
        // run log is written for them, and an unattended run shows nothing at this point.
        if (CanShowError && dynamic_cast<const ZQFTPPasswordMissingException*>(&e)) {
            if (!RunningUnattended)
                ESCWarning(QStringLiteral("Please specify username and password on the Internet Protocol Settings "
                                          "Dialog."),
                           false);
        } else if (CanShowError) {
            QString message = walkerCreationMessageOf(e);
            if (message.contains(QLatin1String("11004")))
                message += QStringLiteral("\r\nDomain name cannot be resolved. Please try entering the IP address "
                                          "instead of the domain name.");
            // An exception without text still has to name the path. The repeated wording is cut
            // out again below: why then equals access, the rest is empty, and the line is just
            // "Cannot access" with the path.
            if (message.isEmpty()) message = QStringLiteral("Cannot access ") + PathForLog(Path, false);
            const QString shown = PathForLog(Path, false) + QStringLiteral(": ") + message;
            // What failed and why in one line, the side named once and without its credentials.
            const QString access = QStringLiteral("Cannot access ") + PathForLog(Path, false);
            // The server's own words are preferred, because message already contains the path and
            // puts the reason in brackets on a second line. With the server text "timed out", the
            // line starts out as "Cannot access P: timed out", before ReadableFailureLine and
            // WithAcceptHint work on it.
            QString why = connectFailure.isEmpty() ? message : connectFailure;
            if (why.startsWith(access)) why = why.mid(access.size());
            const QString line = WithAcceptHint(
                ReadableFailureLine(why.trimmed().isEmpty() ? access : access + QStringLiteral(": ") + why));
            if (!RunningUnattended)
                ESCWarning(shown, false);
            else {
                // Nobody sees a window: standard error gets the failure and its reason, once.
                WriteFailureLineOnce(QStringLiteral("Profile \"") + Name + QStringLiteral("\": ") + line);
                EnoughErrorsShown = true;
            }
            // The first error is kept: if the other side or an earlier step has already left a
            // message, this one appears only in the window or on standard error and in the run
            // log.
            if (LastErrorMsg.isEmpty()) LastErrorMsg = line;
            walkerCreationRunLogLine(QString());
            walkerCreationRunLogLine(QStringLiteral("ERROR"));
            walkerCreationRunLogLine(shown);
            walkerCreationRunLogLine(QString());
        }
        // Rethrows the same object, so its type survives. MakeTraversers relies on this to learn
        // of the failure, since a null walker is never returned.
        throw;
    }
    // Set on local and remote walkers alike, from the profile's option, before the caller can
    // start a listing.
    walker->DetectHardLinks = DetectHardLinks;
    return walker;
}

// Makes only the walkers that do not exist yet, left before right, so a repeated call keeps what
// is there. If the right side fails, the left walker is dropped too, even one from an earlier
// call, and NotStartedMsg names the side unless it already holds a text.
bool tSyncProfilePrep::MakeTraversers(bool ReturnPasswordAlways, bool NoSubsMeansNoChDirAllowed,
                                      bool CanAskForPassword, bool CanDetectTimezone) {
    // A connection may hand back credentials the user typed; they go into the stored path.
    const auto keepCredentials = [this](QString& stored, const QString& user, const QString& password,
                                        bool overridden) {
        // With a path override in force the credentials belong to that other path and must not get
        // into the stored one. The result says whether the stored path was changed.
        if ((user.isEmpty() && password.isEmpty()) || overridden) return false;
        stored = URLWithCredentials(stored, user, password);
        // The stored path in memory has changed already; writing the profile to disk additionally
        // needs a named, writable profile and no editing lock.
        if (EnquireCanSaveProfiles() && !Name.isEmpty() && !ProfileReadOnly &&
            !AppState().ProfileEditingLocked.load())
            SaveToRegistry();
        return true;
    };

    if (!LeftTraverser) {
        QString user, password;
        try {
            // The direction flags double as isSrc and isDst: the left side is a source when
            // copying left to right and a destination when copying right to left. The right side
            // below gets them swapped, and a two-way profile sets both.
            LeftTraverser = CreateTraverser(RealLeftPath, LeftFTPSettings, &user, &password, LeftToRight, RightToLeft,
                                            true, ReturnPasswordAlways, NoSubsMeansNoChDirAllowed, CanAskForPassword,
                                            true, true, CanDetectTimezone);
            // Remembers the walker itself. When MakeCacheTraverser later moves it into a cache
            // walker, LeftTraverser points to the wrapper, but this pointer still leads to the
            // inner object.
            TrueLeftTraverser = LeftTraverser.get();
        } catch (const std::exception&) {
            if (NotStartedMsg.isEmpty()) NotStartedMsg = QStringLiteral("No access to ") + PathForLog(RealLeftPath, false);
            return false;
        }
        keepCredentials(StoredLeftPath, user, password, !AppState().LeftPathOverride().isEmpty());
    }
    if (!RightTraverser) {
        QString user, password;
        try {
            RightTraverser = CreateTraverser(RealRightPath, RightFTPSettings, &user, &password, RightToLeft,
                                             LeftToRight, false, ReturnPasswordAlways, NoSubsMeansNoChDirAllowed,
                                             CanAskForPassword, true, true, CanDetectTimezone);
            TrueRightTraverser = RightTraverser.get();
        } catch (const std::exception&) {
            if (NotStartedMsg.isEmpty())
                NotStartedMsg = QStringLiteral("No access to ") + PathForLog(RealRightPath, false);
            // The plain pointer is cleared together with its owner, or it would point to a
            // destroyed walker.
            TrueLeftTraverser = nullptr;
            LeftTraverser.reset();
            return false;
        }
        if (keepCredentials(StoredRightPath, user, password, !AppState().RightPathOverride().isEmpty()))
            RealRightPath = StoredRightPath;
    }
    // Taken from the paths as they stand after the credentials were handled, and only when both
    // walkers exist. CreateVolumeShadows reads these flags to leave a remote side without a
    // shadow.
    LeftisFTP = IsRemotePath(RealLeftPath);
    RightIsFTP = IsRemotePath(RealRightPath);
    return true;
}

// Wraps a side when any one of the three requests applies to it. For a left-to-right profile with
// only _cachedest set, the right walker is wrapped and the left one stays plain. A side already
// wrapped is left alone, so the call can be repeated.
void tSyncProfilePrep::MakeCacheTraverser(bool ForAllFTPSides, bool _cachedest, bool _cachesource) {
    // One object is shared by the cache walkers of both sides, which get it as a plain pointer; it
    // stays owned here until FinishUsingCacheTraverser deletes it.
    if (!FolderContents) FolderContents = new TFolderContents(Database.get());
    // The walkers ask for the database at every listing: the preparation settles, replaces or
    // drops it after they are made, and one that is closed or not current is never read.
    const tZQCacheFolderTraverse::TDatabaseSource source = [this]() -> tSyncDatabase* {
        tSyncDatabase* db = Database.get();
        return db && db->Open && DatabaseProbablyOutdated == 0 ? db : nullptr;
    };
    const auto wrap = [&](std::unique_ptr<tZQFolderTraverse>& walker, bool isLeft, bool isDestination,
                          bool isSource) {
        if (!walker || dynamic_cast<tZQCacheFolderTraverse*>(walker.get())) return;
        // The old walker is moved into the new one before the assignment, so the variable is empty
        // when it takes the wrapper and the inner walker is not destroyed.
        if ((isDestination && _cachedest) || (isSource && _cachesource) ||
            (ForAllFTPSides && IsRemoteWalker(walker.get())))
            walker = std::make_unique<tZQCacheFolderTraverse>(std::move(walker), source, FolderContents, isLeft);
    };
    wrap(LeftTraverser, true, RightToLeft, LeftToRight);
    wrap(RightTraverser, false, LeftToRight, RightToLeft);
}

void tSyncProfilePrep::FinishUsingCacheTraverser() {
    // The cache walkers have to go before FolderContents is deleted below, since they hold a plain
    // pointer to it.
    LeftTraverser = ReleaseCacheTraverser(std::move(LeftTraverser));
    RightTraverser = ReleaseCacheTraverser(std::move(RightTraverser));
    UsingCacheTraverser = false;
    // Only the cache walkers held it.
    delete FolderContents;
    // The null makes the next MakeCacheTraverser create a new object, and makes a second call of
    // this method harmless.
    FolderContents = nullptr;
}

bool tSyncProfilePrep::PrepareOtherSidesFile(const QString& aURL, QString& Path, bool& isRight,
                                             tZQFolderTraverse* theTraverser, tZQFolderTraverse*& theOtherTraverser) {
    // The side is found by comparing pointers: only the object that RightTraverser holds now
    // counts as right, and any other pointer, null included, counts as left.
    isRight = theTraverser == RightTraverser.get();
    theOtherTraverser = isRight ? LeftTraverser.get() : RightTraverser.get();
    Path = isRight ? ReplaceRightBasePathWithLeft(aURL) : ReplaceLeftBasePathWithRight(aURL);
    const QChar otherDelim = theOtherTraverser ? theOtherTraverser->GetDelim() : u'/';
    // A page outside the mapped base lies above the other side's base folder.
    const QString above = otherDelim + QStringLiteral("..") + otherDelim;
    if (Path.startsWith(QLatin1String("HTTP://"), Qt::CaseInsensitive))
        Path = above + aURL.mid(7);
    else if (Path.startsWith(QLatin1String("HTTPS://"), Qt::CaseInsensitive))
        Path = above + aURL.mid(8);
    const QChar delim = theTraverser ? theTraverser->GetDelim() : u'/';
    // The ".." prefix was built with the other side's separator already, so this changes only the
    // separators that came from the URL.
    if (delim != otherDelim) Path.replace(delim, otherDelim);
    // False means that the path climbs out of the other side's base folder. Path, isRight and
    // theOtherTraverser are filled in even then.
    return !CheckIfTooFarUp(isRight, Path);
}

// Answers from the local copy what a header request would tell about the page. The type is derived
// from the file name alone, and the time is converted to local time. On failure the outputs are
// not reset, and HeadSize may be negative.
bool tSyncProfilePrep::RetrieveOtherSidesFileProperties(const QString& aURL, TDateTime& HeadTimestamp,
                                                        int64_t& HeadSize, QString& HeadContentType,
                                                        tZQFolderTraverse* theTraverser) {
    QString path;
    bool isRight = false;
    if (!localPageOnOtherSide(*this, aURL, theTraverser, path, isRight)) return false;
    HeadSize = GetFileSizeByOpen(path);
    if (HeadSize < 0) return false;
    TFileTime written = 0;
    GetLongFileSize(path, &written);
    HeadTimestamp = FileTimeToLocalDateTime(written);
    HeadContentType = IsScriptUrl(path) ? QStringLiteral("text/html") : QStringLiteral("unknown");
    return true;
}

// Copies in blocks of 65536 bytes, so large pages are not held in memory. After a false result
// aDestStream may already contain the beginning of the file.
bool tSyncProfilePrep::LoadOtherSidesFile(const QString& aURL, QIODevice& aDestStream,
                                          tZQFolderTraverse* theTraverser) {
    QString path;
    bool isRight = false;
    if (!localPageOnOtherSide(*this, aURL, theTraverser, path, isRight)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    while (!file.atEnd()) {
        const QByteArray block = file.read(1 << 16);
        if (block.isEmpty() && file.error() != QFileDevice::NoError) return false;
        if (aDestStream.write(block) != block.size()) return false;
    }
    return true;
}

// First writes the copy, then updates the entry in the file list. Only the first part can return
// false; a page with no entry in the list still counts as saved.
bool tSyncProfilePrep::SaveFileToOtherSide(const QString& aURL, QIODevice& aSourceStream,
                                           tZQFolderTraverse* theTraverser, TDateTime LastModified) {
    const QString url = aURL.endsWith(u'/') ? aURL + QStringLiteral("$index.html") : aURL;
    QString path;
    bool isRight = false;
    if (!localPageOnOtherSide(*this, url, theTraverser, path, isRight)) return false;
    try {
        int32_t counter = 0;
        if (!SyncMakeSurePathExists(ExtractFilePathEx(path), counter, isRight, true)) return false;
        // The caller may have read the stream already, so it is rewound; a stream that cannot go
        // back ends the save before the target is touched.
        if (!aSourceStream.seek(0)) return false;
        TSafeFileWriter writer;
        TSafeWriteOptions options;
        options.NewFileMode = 0666;
        if (writer.Begin(path, options) != 0) return false;
        while (!aSourceStream.atEnd()) {
            const QByteArray block = aSourceStream.read(1 << 16);
            if (block.isEmpty()) break;
            if (writer.Write(block) != 0) return false;
        }
        if (writer.Replace() != 0) return false;
        // Has to follow Replace, because only then does path name the new file. If it fails, the
        // result is false although the new content is already in place.
        if (!SetFileDateTime(path, LastModified)) return false;
    } catch (const std::exception&) {
        return false;
    }

    QString fileName, folder;
    ExtractPathAndNameFromURL(fileName, folder, url, isRight, true);
    const int32_t found = FindAFile(folder, fileName, false);
    if (found < 0) return true;
    TFileListEntry* entry = FileList->at(found);
    // The copy now exists on the side opposite the web source, with the page's time and size.
    if (isRight ? entry->GetLeftExists() : entry->GetRightExists()) return true;
    // The entry takes the time and size of the web side, so both sides compare as equal. An entry
    // whose copy existed before has returned above, which keeps the totals below from counting it
    // twice.
    if (isRight)
        SetSideData(*entry, false, entry->RightTime, entry->RightSize);
    else
        SetSideData(*entry, true, entry->LeftTime, entry->LeftSize);
    ++(isRight ? LeftTotalFileCount : RightTotalFileCount);
    ++(isRight ? LeftEntryCount : RightEntryCount);
    // Both sides now hold the page, so nothing is left to copy; the first decision is cleared
    // along with the current one.
    entry->CopyMode = cmNot;
    entry->FirstCopyMode = cmNot;
    return true;
}
