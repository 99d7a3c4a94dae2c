// Renaming a conflicting source before it is copied "as a copy": when both sides changed a file and
// the profile keeps both versions, the source takes a distinguishing name on its own side and is
// then copied to that same name on the other side, so neither version overwrites the other.
//
// The new name is built from the profile's conflict options in a fixed order (user name, time,
// "$", number). The rename never replaces an existing item: a taken name makes it fail, and the
// copy is then given up.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/date_texts.h"
#include "foundation/env_vars.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/string_utils.h"
#include "foundation/wow64.h"
#include "platform/os_error.h"
#include "prep/change_queue.h"

namespace {

QString joinName(const QString& Folder, const QString& Name) {
    // A side at the root would otherwise give "//name", which the normal form keeps as a UNC root.
    if (Folder.isEmpty() || Folder.endsWith(u'/')) return Folder + Name;
    return Folder + u'/' + Name;
}

QString localPath(const QString& Folder, const QString& Base, const QString& Extension) {
    return NormalizePath(joinName(Folder, Base + Extension), u'/');
}

// An earlier conflict number ("-1" to "-99") goes, so that renaming a renamed file again does not
// pile up numbers; a longer number is part of the user's own name.
void dropConflictNumber(QString& Base) {
    const qsizetype n = Base.size();
    const auto digit = [&](qsizetype i) { return Base[i] >= u'0' && Base[i] <= u'9'; };
    if (n > 2 && Base[n - 2] == u'-' && digit(n - 1))
        Base.chop(2);
    else if (n >= 4 && Base[n - 3] == u'-' && digit(n - 2) && digit(n - 1))
        Base.chop(3);
}

// The same rule as the program's user name at start-up, read at the rename so that a change of
// the environment (a service's account) is seen.
QString currentUserName() {
    QString name = GetEnvVar(QStringLiteral("USERNAME"));
    if (name.isEmpty()) name = GetEnvVar(QStringLiteral("USER"));
    return name;
}

// The source's time as a name part: local time without seconds (the date alone at midnight), with
// ":" as "!" since a colon is refused by the file systems the other side may live on.
QString timeNamePart(TFileTime Time) {
    QString text = FileTimeToStr(Time, false, true);
    text.replace(u':', u'!');
    return text;
}

// Tells the real-time monitor that the old name's disappearance (its change notification 4, the
// old name of a rename) is the program's own doing; the record's number, 0 when none was
// registered. The caller has asked whether the run has a monitor.
int32_t ignoreRenameAtMonitor(tCopierRun& Run, const QString& OldPath, bool isRight) {
    if (!MonitorValid(Run.TheMonitorThread, QStringLiteral("C2"))) return 0;
    return Run.TheMonitorThread->AddIgnoreAction(4, OldPath, isRight);
}

}  // namespace

bool TFileCopyClass::RenameConflictingFile() {
    SetGlobalCheckPoint(QByteArrayLiteral("MakDstCN"));
    if (IsRemoteWalker(SourceTraverser) || IsRemoteWalker(DestTraverser))
        throw ERunException(
            QStringLiteral("Renaming conflicting files not supported for FTP or other Internet Protocols."));

    const QString oldSource = Source;
    Source = PathForLog(Source, false);
    Dest = PathForLog(Dest, false);

    QString destFolder, destBase, destExt, srcFolder, srcBase, srcExt;
    SplitFileName(Dest, destFolder, destBase, destExt);
    SplitFileName(Source, srcFolder, srcBase, srcExt);
    dropConflictNumber(destBase);
    dropConflictNumber(srcBase);

    // A suffix the source name already carries (renamed before for the same user or time) is not
    // added twice.
    const auto append = [&](const QString& Text) {
        const QString suffix = u'-' + Text;
        if (Source.contains(suffix + srcExt, Qt::CaseSensitive)) return;
        Source = localPath(srcFolder, srcBase + suffix, srcExt);
        Dest = localPath(destFolder, destBase + suffix, destExt);
        srcBase += suffix;
        destBase += suffix;
    };
    if (P->ConflictsAddUser) append(currentUserName());
    if (P->ConflictsAddTime) append(timeNamePart(SrcDate));
    if (P->ConflictsAddDollar && !Source.endsWith(u'$')) {
        srcExt += u'$';
        destExt += u'$';
        Source += u'$';
        Dest += u'$';
    }

    const bool sourceIsLeft = WeAreCopyingL2R;
    const auto takenAtDest = [&](const QString& Name) { return P->SideFileExists(Name, !sourceIsLeft); };
    const auto takenAtSource = [&](const QString& Name) { return P->SideFileExists(Name, sourceIsLeft); };
    if (P->ConflictsAddNumber || (P->ConflictsIfExistsAddNumber && (takenAtDest(Dest) || takenAtSource(Source)))) {
        // The number must be free on both sides: the copy writes the same name on the other one.
        for (int64_t n = 1;; ++n) {
            const QString number = u'-' + QString::number(n);
            Dest = localPath(destFolder, destBase + number, destExt);
            Source = localPath(srcFolder, srcBase + number, srcExt);
            if (!takenAtDest(Dest) && !takenAtSource(Source)) break;
        }
    }

    if (P->TheMonitorThread && !P->RealtimeFolderMode)
        IgnoreRec4 = ignoreRenameAtMonitor(*P, oldSource, !sourceIsLeft);

    TheActualFileNameAtDest = Dest;
    // Options that add nothing to this name (no number, a suffix it carries already) leave it as it
    // is: a rename onto itself would let the copy overwrite the other side's version.
    if (Source == oldSource) {
        SetLastOSError(oserr::AlreadyExists);
        return false;
    }
    int error = 0;
    bool renamed = MoveFileLong(oldSource, Source, false, error);
    // A taken name is somebody else's file: it is neither replaced nor made writable for a retry.
    if (!renamed && error != oserr::AlreadyExists && error != oserr::FileExists)
        renamed = MoveFileLongRetryRO(oldSource, Source, false, error);
    if (!renamed) {
        SetLastOSError(error);
        return false;
    }

    LastSourceRenamedTo = Source;
    OrigUnmangledSourceName = Source;
    // What the item does with its source afterwards (a move deletes it) concerns the file under
    // its new name: the old name is gone.
    ActualTruePhysicalSourceFileName = Source;
    const QString newName = ExtractFileNameEx(Source);
    CopyLogLine(QStringLiteral("RENAME ") + PathForLog(oldSource, true) + QStringLiteral(" to ") + newName);
    if (P->SR) {
        QString folder = srcFolder;
        if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
        const QString line = QStringLiteral("<html>Renamed conflicting file from ") +
                             HtmlLink(ExtractFileNameEx(oldSource), oldSource) + QStringLiteral(" to ") +
                             HtmlLink(newName, Source) + QStringLiteral(" in folder ") + HtmlLink(folder, QString());
        TResultsChanging lock(*P->SR);
        if (!P->ConflictList) P->ConflictList = std::make_unique<QStringList>();
        P->ConflictList->append(line);
    }
    return true;
}
