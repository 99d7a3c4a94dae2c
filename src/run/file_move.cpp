// Moving and renaming one file on one side, with its AppleDouble companion and the split parts of
// its ZIP package; and keeping the file list right when a whole folder moves: the entries below a
// renamed folder take its new name, or become moves of their own.
//
// A local move never replaces an existing file (the rename refuses with 183).
#include "run/sync_profile_run.h"

#include "filesystem/file_objects.h"
#include "filesystem/name_encoding.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/question_host.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"
#include "run/entry_action_lines.h"
#include "traversal/ftp_folder_traverse.h"

using namespace entryactions;

namespace {

QString fileMoveMessageOf(const std::exception& E) {
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return QString::fromUtf8(E.what());
}

// Where the exception was raised, as reports name it: the object's address in eight hex digits.
QString addressOf(const std::exception& E) {
    return QStringLiteral("%1").arg(quint32(reinterpret_cast<quintptr>(&E)), 8, 16, QLatin1Char('0')).toUpper();
}

// Calls Visit for every entry below the folder entry at ParentNum, with the part of its relative
// folder below the folder, and the folder's old and new relative path. The list is sorted by path:
// the folder's items follow it without a gap, and the first entry outside it ends the walk.
template <class TVisit>
void forEachEntryBelow(TFileList& List, int32_t ParentNum, TVisit Visit) {
    const TFileListEntry& parent = *List[ParentNum];
    const QString oldPath = NormalizePath(parent.GetRelativeFolder() + u'/' + parent.GetName(), u'/');
    const QString target = parent.GetConflictReason();
    const QString newPath =
        target.contains(u'/') ? target : NormalizePath(parent.GetRelativeFolder() + u'/' + target, u'/');
    for (qsizetype i = ParentNum + 1; i < List.size(); ++i) {
        TFileListEntry& e = *List[i];
        const QString folder = e.GetRelativeFolder();
        if (!IsPathWithin(folder, oldPath, false)) break;
        Visit(e, folder.mid(oldPath.size()), newPath);
    }
}

// The entry is on the same sides as the folder entry.
bool onSameSides(const TFileListEntry& A, const TFileListEntry& B) {
    return A.GetLeftExists() == B.GetLeftExists() && A.GetRightExists() == B.GetRightExists();
}

}  // namespace

int64_t tSyncProfileRun::FileMove(const QString& DirectionStr, const QString& Name, QString FromName, QString ToName,
                                  const QString& FromFolder, const QString& ToFolder,
                                  const QString& OldPhysicalFilename, const QString& NewPhysicalFilename,
                                  int32_t& FoldersCreated, tZQFolderTraverse* Traverser, TFileTime FileTimestamp,
                                  bool isRight, int32_t GotSplitParts, bool inADSRecursion, bool inZIPRecursion) {
    int64_t result = 5;
    FromName = ProcessDestPath(FromName, true, isRight, false);
    ToName = ProcessDestPath(ToName, true, isRight, false);
    NotifyMovingFile(Name);
    NotifyFromToDirectories(FromName, ToName);
    // The monitor ignores both names, until 10 seconds after the move: a rename by its old name, a
    // move by the disappearance of the old name and the appearance of the new one.
    TIgnoreActionGuard ignore(TheMonitorThread, RealtimeFolderMode, QStringLiteral("FM"), 10);
    if (ExtractFileNameEx(FromName) != ExtractFileNameEx(ToName)) {
        ignore.Add(4, FromName, isRight);
    } else {
        ignore.Add(2, FromName, isRight);
        ignore.Add(1, ToName, isRight);
    }

    if (tZQFTPFolderTraverse* walker = FindRemoteWalker(Traverser)) {
        // A remote move that worked is logged and takes its companions along, as a local one does.
        try {
            walker->FTPMakeSurePathExists(URLPathPart(ToFolder), FoldersCreated, false, true);
            TFileTime time = FileTimestamp;
            if (!walker->RenameFileEx(FromName, ToName, &time, &time)) throw ERunException(walker->ErrorMsg);
            result = 0;
        } catch (const std::exception& E) {
            result = DoEnquireAborting(false, true) ? 217 : 99;
            QString message = fileMoveMessageOf(E) + QStringLiteral(" of type ") + ExceptionClassName(E) +
                              QStringLiteral(" at ") + addressOf(E);
            message.remove(URLPathPart(FromName) + QStringLiteral(": "));
            message.remove(QStringLiteral("\r\n"));
            LastErrorMsg = message;
            // A lost connection fails the run; a refused rename alone does not.
            bool connected = false;
            try {
                connected = walker->FTPConnected();
            } catch (...) {
                connected = false;
            }
            if (!connected) Failed = true;
            return result;
        }
    } else if (int error = 0; MoveFileLongRetryRO(FromName, ToName, false, error)) {
        result = 0;
    } else {
        result = error;
        const bool isLeft = !isRight;
        if (SyncFileExists(ToName, isLeft)) {
            if (result == 0) result = oserr::AlreadyExists;
        } else if (!SyncFileExists(FromName, isLeft)) {
            if (result == 0) result = oserr::FileNotFound;
        } else if (!SyncMakeSurePathExists(ToFolder, FoldersCreated, isRight, true)) {
            if (result == 0) result = oserr::PathNotFound;
        } else if (MoveFileLongRetryRO(FromName, ToName, false, error)) {
            result = 0;
        } else {
            result = error != 0 ? error : oserr::AccessDenied;
            // A source that is read-only for this user: moved with its protection lifted, which it
            // gets back at its new place.
            const std::unique_ptr<tWinFile64> file = NewWinFile64();
            file->Name = FromName;
            const std::unique_ptr<tZQFileStat> stat = file->GetStat(false);
            if (file->isReadOnlyForMe(*stat) && file->SetReadWriteAttr(*stat) && file->Rename(ToName)) {
                result = 0;
                file->SetAttr(*stat, AllAttrTypes);
            }
        }
    }

    const bool renamed = OldPhysicalFilename != NewPhysicalFilename;
    if (OpenRunLog() && (result != 0 || !AbbreviatedLog)) {
        if (renamed)
            RunLogWrite(QStringLiteral("RENAME ") + LogPath(FromName) + QStringLiteral("\r\n    to ") +
                        NewPhysicalFilename);
        else
            RunLogWrite(QStringLiteral("MOVE ") + LogPath(FromName) + QStringLiteral("\r\n  to ") + LogPath(ToFolder));
        LogWriteLnOrErrorCode(result);
    }
    if (SendActionsLog) {
        if (renamed) {
            LogAction(QStringLiteral("RENAME ") + PathForLog(FromName, true));
            LogAction(QStringLiteral("    to ") + NewPhysicalFilename);
        } else {
            LogAction(QStringLiteral("MOVE ") + PathForLog(FromName, true));
            LogAction(QStringLiteral("  to ") + PathForLog(ToFolder, true));
        }
    }

    // The companions' failures are not the file's.
    const QString savedErrorMsg = LastErrorMsg;
    if (result == 0 && isRight) {
        if (SplitResourceForks && !inADSRecursion) {
            const QString oldName = AppleDoublePrefix + OldPhysicalFilename;
            const QString newName = AppleDoublePrefix + NewPhysicalFilename;
            FileMove(DirectionStr, Name, JoinPath(FromFolder, oldName), JoinPath(ToFolder, newName), FromFolder,
                     ToFolder, oldName, newName, FoldersCreated, Traverser, FileTimestamp, isRight, 0, true,
                     inZIPRecursion);
        }
        if (!inADSRecursion && !inZIPRecursion && ExtractFileExtEx(OldPhysicalFilename).toUpper() == u".ZIP" &&
            GotSplitParts > 0) {
            for (int32_t n = 1; n <= GotSplitParts; ++n) {
                QString oldPart, newPart;
                try {
                    oldPart = ZipPartInfo(OldPhysicalFilename, n);
                    newPart = ZipPartInfo(NewPhysicalFilename, n);
                } catch (const std::exception&) {
                    break;
                }
                if (FileMove(DirectionStr, Name, JoinPath(FromFolder, oldPart), JoinPath(ToFolder, newPart), FromFolder,
                             ToFolder, oldPart, newPart, FoldersCreated, Traverser, FileTimestamp, isRight, 0, false,
                             true) != 0)
                    break;
            }
        }
    }
    LastErrorMsg = savedErrorMsg;
    return result;
}

void tSyncProfileRun::AdjustChildrenAfterRenamedParent(int32_t ParentNum) {
    const TFileListEntry& parent = *(*FileList)[ParentNum];
    forEachEntryBelow(*FileList, ParentNum, [&parent](TFileListEntry& e, const QString& below, const QString& newPath) {
        if (e.CopyMode == cmMove && e.GetFlag2() && onSameSides(e, parent)) {
            // It moves together with the folder: done by the folder's rename.
            e.SetRelativeFolder(e.GetConflictReason());
            e.DoneCopyMode = cmMove;
            e.CopyMode = cmNot;
        } else {
            e.SetRelativeFolder(newPath + below);
        }
    });
}

void tSyncProfileRun::AdjustChildrenToMoveIndividuallyForParent(int32_t ParentNum, bool SetCopyMode) {
    const TFileListEntry& parent = *(*FileList)[ParentNum];
    forEachEntryBelow(*FileList, ParentNum, [&](TFileListEntry& e, const QString& below, const QString& newPath) {
        if (SetCopyMode) {
            e.CopyMode = e.FirstCopyMode = cmMove;
            e.SetFlag5(true);
            e.PairRole = 1;
            e.SetActionFlags(afPreviewMark2);
            e.SetConflictReason(RemoveTrailingBackslash(NormalizePath(newPath + u'/' + below, u'/')));
        } else if (onSameSides(e, parent) && e.CopyMode == cmMove && e.GetFlag2() && e.GetFlag5() &&
                   !e.GetActionFlagBit2()) {
            e.SetActionFlags(afPreviewMark2);
        }
    });
}
