// The preview's file operations: opening a file or its folder, comparing the two copies with the
// user's comparison program, deleting and renaming at once. They act on the disk apart from the
// plan; a deletion or rename that takes a side away takes the row out of the run. Files of a remote
// side are downloaded into a temporary copy first.
#include "dialogs/preview_file_operations.h"

#include "app/app_profile.h"
#include "app/sync_main.h"
#include "dialogs/preview_tree.h"
#include "dialogs/preview_window.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/shell_execute.h"
#include "foundation/url_pieces.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "run/command_words.h"
#include "run/external_commands.h"
#include "traversal/ftp_folder_traverse.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names tried for one temporary copy before giving up.
constexpr int kTemporaryNameAttempts = 1000;

// Opens the file or folder with the program the desktop associates with it, without waiting.
void openWithDesktop(const QString& Path) {
    // The path is handed over as the replacement for $ITEM and is not pasted into the command
    // text, so the command itself is the same for every path.
    RunExternalCommand(QStringLiteral("#") + ShellOpenProgram + QStringLiteral(" $ITEM"), false, 0, false, true, nullptr,
                       false, nullptr, TWaitingCallback(), smCreateProcess, false, false, TOutputCallback(), true, false,
                       {{QStringLiteral("$ITEM"), Path, true}});
}

// With neither side set this answers "the right side", so DeleteNow and RenameNow skip a row
// without a usable side before they build their question.
QString sideText(bool Left, bool Right) {
    return Left && Right ? QStringLiteral("both sides") : Left ? QStringLiteral("the left side") : QStringLiteral("the right side");
}

// The entry no longer exists on the side: counted out, no action, no reason.
void takeSideOut(TFSyncStatus& W, TFileListEntry& E, bool Left) {
    // The entry is counted out while it still carries its old existence flag and mode; the lines
    // below change both.
    W.CountFile(&E, -1, false);
    if (Left) E.SetLeftExists(false);
    else E.SetRightExists(false);
    // The reason can also hold the target folder of a move, so it goes together with the modes.
    E.SetConflictReason(QString());
    E.CopyMode = cmNot;
    E.FirstCopyMode = cmNot;
}

}  // namespace

// The name is taken from the asked side, since an entry can be named differently on the right.
// Base /data, relative folder docs and name a.txt are joined to /data/docs/a.txt before
// NormalizePath gets the string.
QString PreviewItemPath(const TFileListEntry& E, bool Left) {
    const QString base = Left ? E.GetLeftAW() : E.GetRightAW();
    const QString name = Left ? E.GetName() : E.GetRightName();
    return NormalizePath(base + u'/' + E.GetRelativeFolder() + u'/' + name, u' ');
}

// Each side is asked for its own folder flag, because an item can be a folder on one side and a
// file on the other. For the file /data/docs/a.txt the result is /data/docs; for the folder
// /data/docs/old it is that folder itself.
QString PreviewFolderPath(const TFileListEntry& E, bool Left) {
    if (Left ? E.GetIsFolder() : E.GetRightIsFolder()) return PreviewItemPath(E, Left);
    const QString base = Left ? E.GetLeftAW() : E.GetRightAW();
    return NormalizePath(base + u'/' + E.GetRelativeFolder(), u' ');
}

// Path is assigned before each attempt to open, so after -1 it may name an existing file that
// belongs to something else. A caller may use or delete Path only when it got a descriptor.
int CreateTemporaryCopyFile(const QString& Folder, const QString& Name, QString& Path) {
    const QString ext = ExtractFileExtEx(Name);
    const QString stem = Name.left(Name.size() - ext.size());
    // A name holding a slash would put the copy outside Folder, so it is refused before anything
    // is created; Path is left untouched in this case.
    if (Name.isEmpty() || IsRefusedNewName(Name)) {
        SetLastOSError(oserr::InvalidName);
        return -1;
    }
    // The first pass adds no "$", the third adds two, and the last one tries 999, which makes 1000
    // names in all.
    for (int dollars = 0; dollars < kTemporaryNameAttempts; ++dollars) {
        Path = CombinePath(Folder, stem + QString(dollars, u'$') + ext, u'/');
        // O_EXCL never opens an existing item, a symbolic link (dangling or not) included.
        const int fd = ::open(fsname::Encode(Path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The umask can take bits away from the mode given to open, so fchmod sets it once more on
        // the new file.
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            return fd;
        }
        // EEXIST and ELOOP concern this one name, so the next is tried. Other errors, such as a
        // missing folder or no permission, would mostly come back for each further name and end
        // the search at once.
        if (errno != EEXIST && errno != ELOOP) {
            SetLastOSErrorFromErrno(errno);
            return -1;
        }
    }
    SetLastOSError(oserr::FileExists);
    return -1;
}

// The whole name is compared with the dot names, so ".profile" or "a..b" pass. An embedded zero
// would end the name early in calls that take C strings. An empty name is not refused here; both
// callers test for it themselves.
bool IsRefusedNewName(const QString& Name) {
    return Name.contains(u'/') || Name.contains(QChar(0)) || Name == QStringLiteral(".") || Name == QStringLiteral("..");
}

// The side is judged by the type of its traverser, not by the text of its path. A side without a
// traverser counts as local, since dynamic_cast of a null pointer gives null.
bool TFSyncStatus::SideIsRemote(bool Left) const {
    if (!Profile) return false;
    const tZQFolderTraverse* walker = Left ? Profile->LeftTraverser.get() : Profile->RightTraverser.get();
    return dynamic_cast<const tZQFTPFolderTraverse*>(walker) != nullptr;
}

// Path goes in as the remote path and comes out as the local copy. It is changed only on success,
// so after false the caller still holds the remote path.
bool TFSyncStatus::DownloadTempFile(QString& Path, tZQFolderTraverse* Trav) {
    auto* remote = dynamic_cast<tZQFTPFolderTraverse*>(Trav);
    if (!Profile || !remote) return false;
    QString copy;
    // A refused name or an unusable temporary folder ends the call here, before the progress
    // display is started and needs its Stop.
    const int fd = CreateTemporaryCopyFile(GetTempDirectory(true), ExtractFileNameEx(Path), copy);
    if (fd < 0) return false;
    TFProgress* progress = FProgress();
    progress->StartMsg(QStringLiteral("Downloading ") + ExtractUrlFileName(Path), true);
    bool done = false;
    try {
        QFile out;
        // Once open succeeds, AutoCloseHandle makes the QFile close the descriptor, also when an
        // exception unwinds it. If open fails the descriptor still belongs to this method and is
        // closed by hand.
        if (out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            remote->ZQGet(Path, &out, -1, false, false, nullptr, false, false, 0, nullptr, nullptr);
            // Closing writes out what QFile still buffers, so the error is read afterwards; read
            // earlier, a failure of the last write, for example on a full disk, would be missed.
            out.close();
            done = out.error() == QFileDevice::NoError;
        } else {
            ::close(fd);
        }
        if (done) {
            // A cancel request and the profile's abort mark are reset after a finished copy, so
            // they do not carry over into the next operation. A failed download leaves both as
            // they are.
            progress->SetCanceling(false);
            Profile->Aborted = 0;
            Path = copy;
        }
    } catch (const std::exception&) {
        // The exception ends here, so that the progress display is still stopped and the partial
        // copy removed below.
        done = false;
    }
    progress->Stop();
    // A failed download leaves no half copy behind.
    if (!done) ::unlink(fsname::Encode(copy).constData());
    return done;
}

void TFSyncStatus::OpenNow(bool LeftSide, bool RightSide) {
    if (!Profile) return;
    const std::vector<TPreviewItem*> items = SelectedItems();
    const int sides = (LeftSide ? 1 : 0) + (RightSide ? 1 : 0);
    // One row opens without a question. For several, the number is rows times sides: three rows on
    // both sides ask about 6 files.
    if (items.size() > 1 &&
        !GetDecision(QStringLiteral("Open ") + QString::number(int(items.size()) * sides) + u' ' + txtFiles() + u'?',
                     true, false, true, 0))
        return;
    // These copies can be switched off during the loop: after a failed download that side is
    // skipped for the remaining rows, while the other side goes on.
    bool left = LeftSide, right = RightSide;
    for (const TPreviewItem* item : items) {
        if (!item->Object) continue;
        for (const bool isLeft : {true, false}) {
            bool& wanted = isLeft ? left : right;
            if (!wanted) continue;
            QString path = PreviewItemPath(*item->Object, isLeft);
            // For a remote side a successful download replaces path with the local copy, which is
            // what the desktop then opens.
            if (SideIsRemote(isLeft) &&
                !DownloadTempFile(path, isLeft ? Profile->LeftTraverser.get() : Profile->RightTraverser.get())) {
                wanted = false;
                continue;
            }
            openWithDesktop(path);
        }
    }
    PopupMenu1EndPopup();
}

void TFSyncStatus::OpenFolder(bool LeftSide, bool RightSide) {
    if (!Profile) return;
    const std::vector<TPreviewItem*> items = SelectedItems();
    // Without a selection the profile's two base folders are meant. With one, the first selected
    // row alone decides, however many are selected.
    if (items.empty()) {
        for (const bool isLeft : {true, false}) {
            if (!(isLeft ? LeftSide : RightSide)) continue;
            const QString path = isLeft ? Profile->ThisLeftPath : Profile->ThisRightPath;
            if (!IsRemotePath(path)) openWithDesktop(path);
        }
        return;
    }
    if (!items[0]->Object) return;
    for (const bool isLeft : {true, false}) {
        if (!(isLeft ? LeftSide : RightSide)) continue;
        const QString path = PreviewFolderPath(*items[0]->Object, isLeft);
        if (IsRemotePath(path)) continue;
        // The question appears only when the folder is missing, as the second operand is evaluated
        // after the first one holds.
        if (!LongDirectoryExists(path) &&
            GetDecisionW((isLeft ? QStringLiteral("Cannot access left path") : QStringLiteral("Cannot access right path")) +
                             QStringLiteral(":\r\n") + path + QStringLiteral(". ") +
                             QStringLiteral("Should I try to create the folder?"),
                         false, false, true, 0))
            MakeSurePathExists(path);
        // The folder is tested again, because the user may have declined or the creation may have
        // failed.
        if (LongDirectoryExists(path)) openWithDesktop(path);
    }
}

void TFSyncStatus::DeleteNow(bool LeftSide, bool RightSide) {
    if (!Profile) return;
    tProfile& p = *Profile;
    TFProgress* progress = FProgress();
    progress->StartMsg(QStringLiteral("Deleting ... please wait"), true);
    int deleted = 0;
    bool all = false;
    for (TPreviewItem* item : SelectedItems()) {
        TFileListEntry* e = item->Object;
        if (!e) continue;
        // A side takes part only if the entry exists there, so a row already gone from the asked
        // sides raises no question.
        const bool left = LeftSide && e->GetLeftExists(), right = RightSide && e->GetRightExists();
        if (!left && !right) continue;
        if (!all) {
            const int choice = FChoice()->Choose(
                QStringLiteral("Do you want to delete ") + e->GetName() + QStringLiteral(" from ") + sideText(left, right) + u'?',
                {QStringLiteral("Yes, delete NOW."), QStringLiteral("No, skip."), QStringLiteral("Yes, delete all selected files.")},
                true, 2);
            // The answers count from 1: 1 deletes this row, 2 skips it, 3 also drops the question
            // for the rest, and 0 or less stops. Rows deleted before the stop stay deleted and are
            // reported.
            if (choice <= 0) break;
            if (choice == 2) continue;
            if (choice == 3) all = true;
        }
        // The break inside the side loop leaves only that loop, so this flag carries the cancel to
        // the loop over the rows. The left side goes first; a cancel between the two leaves the
        // right copy in place.
        bool cancelled = false;
        for (const bool isLeft : {true, false}) {
            if (!(isLeft ? left : right)) continue;
            // Pending events are handled first, so that a click on cancel has reached the progress
            // display when it is asked.
            QCoreApplication::processEvents();
            if (progress->Canceling()) {
                cancelled = true;
                break;
            }
            int32_t folders = 0, renames = 0, deletes = 0;
            bool existed = false;
            const int64_t result =
                p.FileDelete(PreviewItemPath(*e, isLeft), isLeft ? e->GetLeftAW() : e->GetRightAW(), folders, renames,
                             deletes, false, false, p.RecycleDeletedFiles, false, isLeft ? e->LeftTime : e->RightTime,
                             !isLeft, false, false, isLeft ? 0 : int32_t(e->LastPartNum), existed,
                             isLeft ? p.LeftTraverser.get() : p.RightTraverser.get());
            // The entry loses the side only when the deletion reported no error and the item had
            // been there; otherwise its planned action stays.
            if (result != 0 || !existed) continue;
            // Copies are counted, not rows: one row deleted from both sides adds 2.
            ++deleted;
            takeSideOut(*this, *e, isLeft);
        }
        if (cancelled) break;
    }
    progress->Stop();
    // The entries were changed directly, without a signal of the model, so the view is told to
    // repaint.
    Tree->viewport()->update();
    ESCWarning(deleted == 1 ? QStringLiteral("One file has been deleted.")
                            : QString::number(deleted) + QStringLiteral(" files have been deleted."),
               false);
    PopupMenu1EndPopup();
}

void TFSyncStatus::RenameNow(bool LeftSide, bool RightSide) {
    if (!Profile) return;
    int renamed = 0, lastError = 0;
    bool remoteMet = false;
    for (TPreviewItem* item : SelectedItems()) {
        TFileListEntry* e = item->Object;
        if (!e) continue;
        const bool left = LeftSide && e->GetLeftExists(), right = RightSide && e->GetRightExists();
        if (!left && !right) continue;
        const QString name = e->GetName();
        QString newName = name;
        bool ok = false;
        GetInputDlg(QStringLiteral("Enter new name for ") + name + QStringLiteral(" on ") + sideText(left, right), 255, ok,
                    newName);
        // Cancelling the input ends the whole command, while an empty or unchanged name passes
        // over this row only. Earlier renames stay and are still reported.
        if (!ok) break;
        if (newName.isEmpty() || newName == name) continue;
        // An error left from earlier work is cleared, so that it cannot be taken for one of this
        // row.
        SetLastOSError(0);
        bool done[2] = {false, false};
        for (const bool isLeft : {true, false}) {
            if (!(isLeft ? left : right)) continue;
            const QString base = isLeft ? e->GetLeftAW() : e->GetRightAW();
            // A remote side is only noted here and reported once after the loop; the local side of
            // the same row is still renamed.
            if (IsRemotePath(base)) {
                remoteMet = true;
                continue;
            }
            // A separator or a dot name would move the file elsewhere and put a path into the entry.
            if (IsRefusedNewName(newName)) {
                lastError = oserr::InvalidName;
                continue;
            }
            const QString folder = base + u'/' + e->GetRelativeFolder() + u'/';
            if (LongRenameFile(NormalizePath(folder + name, u' '), NormalizePath(folder + newName, u' '))) {
                ++renamed;
                done[isLeft ? 0 : 1] = true;
            } else {
                lastError = GetLastOSError();
            }
        }
        // A side renamed while the other copy keeps the old name leaves the row.
        const bool leftDone = done[0], rightDone = done[1];
        // The entry takes the new name only if no copy keeps the old one. If the left a.txt became
        // b.txt and the right one could not be renamed, the entry stays a.txt, existing on the
        // right only and with no action.
        if (leftDone && rightDone) {
            e->SetName(newName);
        } else if (leftDone) {
            if (e->GetRightExists()) takeSideOut(*this, *e, true);
            else e->SetName(newName);
        } else if (rightDone) {
            if (e->GetLeftExists()) takeSideOut(*this, *e, false);
            else e->SetName(newName);
        }
        emit Model->dataChanged(Model->IndexOf(item, 0), Model->IndexOf(item, PreviewColumnCount - 1));
    }
    Tree->viewport()->update();
    // This message comes in addition to the count below, since one run can meet remote and local
    // sides.
    if (remoteMet) ESCWarning(QStringLiteral("This feature is not available for files on FTP or similar servers."), false);
    if (renamed == 1) ESCWarning(QStringLiteral("One file has been renamed."), false);
    else if (renamed > 1) ESCWarning(QString::number(renamed) + QStringLiteral(" files have been renamed."), false);
    else
        ESCWarning(QStringLiteral("0") + QStringLiteral(" files have been renamed.") + QStringLiteral("\r\n") +
                       ErrorCodeText(QString(), QString(), false, lastError),
                   false);
    PopupMenu1EndPopup();
}

void TFSyncStatus::CompareFiles() {
    if (!Profile) return;
    const TFSyncMain* main = FSyncMain();
    // A setting made of blanks only counts as not set.
    const QString tool = main ? main->DiffTool.trimmed() : QString();
    if (tool.isEmpty()) {
        ESCWarning(QStringLiteral("Please specify your file comparison application in the Program Settings."), false);
        return;
    }
    // The focused row is compared, not the selection, so several selected rows still start one
    // comparison.
    const TPreviewItem* item = FocusedItem();
    if (!item || !item->Object) return;
    QString paths[2] = {PreviewItemPath(*item->Object, true), PreviewItemPath(*item->Object, false)};
    QStringList downloaded;
    for (const bool isLeft : {true, false}) {
        if (!SideIsRemote(isLeft)) continue;
        QString& path = paths[isLeft ? 0 : 1];
        // If the left copy was fetched and the right one fails, the left copy is deleted again
        // before giving up.
        if (!DownloadTempFile(path, isLeft ? Profile->LeftTraverser.get() : Profile->RightTraverser.get())) {
            for (const QString& copy : downloaded) LongDeleteFile(copy);
            return;
        }
        downloaded << path;
    }
    if (!downloaded.isEmpty()) {
        // Waits until the comparison program ends (or the user stops waiting), then offers to
        // delete the downloaded copies.
        RunExternalCommand(QStringLiteral("!") + tool + QStringLiteral(" $DIFFLEFT $DIFFRIGHT"), false, 600, true, true,
                           nullptr, true, nullptr, TWaitingCallback(), smCreateProcess, false, false, TOutputCallback(),
                           true, false,
                           {{QStringLiteral("$DIFFLEFT"), paths[0], true}, {QStringLiteral("$DIFFRIGHT"), paths[1], true}});
        // Each copy has its own question, and any answer other than 1 keeps the file.
        for (const QString& copy : downloaded)
            if (AskQ(QStringLiteral("Delete the downloaded file ") + copy + u'?', false, false, 0) == 1) LongDeleteFile(copy);
    } else {
        // With two local files nothing has to be tidied up, so the program is started without
        // waiting. The setting is split into program and arguments first and the paths are added
        // as arguments of their own, so blanks in them need no quotes.
        const TCommandWords words = TCommandText(tool, {}).Split(true, false);
        const intptr_t process = StartProcessArgv(QStringList{words.Program} + words.Arguments + QStringList{paths[0], paths[1]},
                                                  words.WorkingFolder, TChildChannels::Shared, false);
        if (process != NoProcessHandle) CloseProcessHandle(process);
    }
    activateWindow();
}
