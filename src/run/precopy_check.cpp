// The check before the copy phase that every file the run is about to copy can be read at its
// source and written at its destination, so that a run that would fail halfway stops before it
// changes anything. The same walk serves the first stage of a two-stage run: a destination that
// already matches its source leaves the copy. Only local sides take part.
//
// The write check never touches a destination that exists: it is opened for writing and closed
// again, its bytes and times untouched. Only where no destination exists is a probe file made, and
// that one as a working file ("<dest>.$0$", created exclusively, never through a link) which is
// deleted at once: no file ever takes the destination's name, so a run killed in between leaves
// nothing a later run would take for the user's file.
#include "run/sync_profile_run.h"

#include "foundation/error_texts.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"

namespace {

const QString kCheckBox = QStringLiteral("Prior to copying, verify that all files can be copied");

QString stopText(const QString& What, int64_t Code, const QString& Path) {
    return What + QStringLiteral(" - stopping due to the checkbox \"") + kCheckBox + QStringLiteral("\"(") +
           ErrorCodeText(QString(), QString(), true, Code) + QStringLiteral("): ") + Path;
}

bool copiesToRight(TCopyMode m) {
    return m == cmLeftToRight || m == cmLeftToRightAfterRename || m == cmRenameLeftCopyBoth ||
           m == cmRenameRightCopyBoth;
}
bool copiesToLeft(TCopyMode m) {
    return m == cmRightToLeft || m == cmRightToLeftAfterRename || m == cmRenameLeftCopyBoth ||
           m == cmRenameRightCopyBoth;
}

QString precopyCheckJoinPath(const QString& A, const QString& B) { return NormalizePath(A + u'/' + B, u' '); }

// One walk of the checks over the run's list.
class TPreCopyCheck {
public:
    explicit TPreCopyCheck(tSyncProfileRun& Run) : R(Run) {}

    // The checks of one entry, in the order the copy would go.
    void CheckEntry(TFileListEntry& E) {
        const TCopyMode mode = E.CopyMode;
        const QString leftBase = E.GetLeftAW();
        const QString rightFolder =
            R.FlatRightSide ? E.GetRightAW() : precopyCheckJoinPath(E.GetRightAW(), E.GetRelativeFolder());
        const QString leftPath = precopyCheckJoinPath(leftBase, E.GetRelativeFolder() + u'/' + E.GetName());
        const bool leftLocal = !IsRemotePath(leftBase), rightLocal = !IsRemotePath(rightFolder);
        if (copiesToRight(mode)) {
            if (R.CheckDestWriteable && leftLocal) ReadCheck(leftPath, false);
            if ((mode == cmLeftToRight || mode == cmRenameRightCopyBoth) && rightLocal &&
                !WriteCheck(precopyCheckJoinPath(rightFolder, E.GetName()), E.LeftTime, E.LeftSize, E))
                return;
        }
        if (copiesToLeft(mode)) {
            if (R.CheckDestWriteable && rightLocal) ReadCheck(precopyCheckJoinPath(rightFolder, E.GetRightName()), true);
            if ((mode == cmRightToLeft || mode == cmRenameLeftCopyBoth) && leftLocal)
                WriteCheck(leftPath, E.RightTime, E.RightSize, E);
        }
    }

private:
    tSyncProfileRun& R;

    // The source can be opened for reading, exclusively where the copy will open it so; raises
    // ERunException when it cannot.
    void ReadCheck(const QString& Path, bool isRight) {
        const std::unique_ptr<tWinFile64> file = R.NewCheckFileObject();
        file->Name = R.ProcessSourcePath(Path, true, isRight, false);
        if (!file->OpenForReading(R.DatabaseSafe || FileTypeNeedsExclusiveAccess(Path)))
            throw ERunException(stopText(QStringLiteral("Unable to read file"), file->ErrorCode, Path));
        file->Close();
    }

    // The destination Dest can be written: its folder is made, a destination that matches the
    // source leaves the copy (with CheckExistingFilesRight; false then, and the entry's checks
    // end), and with CheckDestWriteable an existing destination must open for writing, a missing
    // one must be creatable in its folder. Raises ERunException when it cannot be written.
    bool WriteCheck(const QString& Dest, TFileTime SrcTime, int64_t SrcSize, TFileListEntry& E) {
        if (R.UseZIPPackages) return true;
        const std::unique_ptr<tWinFile64> file = R.NewCheckFileObject();
        file->Name = Dest;
        std::unique_ptr<tZQFileStat> stat = file->GetStat(false);
        const bool exists = file->ErrorCode == 0;
        const auto& status = static_cast<const tWinFile64Stat&>(*stat);
        const int64_t destSize = exists ? file->GetSize() : -1;
        int created = 0;
        MakeSurePathExists(ExtractFilePathEx(Dest), created, nullptr);
        if (created > 0 && R.SR) {
            TResultsChanging changing(*R.SR);
            R.SR->FoldersCreatedR += created;
        }

        if (R.CheckExistingFilesRight && exists && destSize == SrcSize &&
            R.TimeIsPrettyIdentical(status.LastWriteTime, SrcTime, E.Flags)) {
            LeaveTheCopy(E, SrcSize);
            return false;
        }
        if (!R.CheckDestWriteable) return true;

        if (exists) {
            // Only the read-only bit counts here: a name with a leading dot is hidden, which says
            // nothing about writing it.
            bool readOnly = file->isReadOnlyForAll(status);
            if (readOnly && !R.StoreTimestampInFileNameR &&
                R.HowToHandleProblem(pkReadOnly, QString(), Dest, 0, destSize, status.LastWriteTime,
                                     status.LastWriteTime, true) == 0)
                readOnly = !fileapi::SetAttributes(Dest, status.Attr & ~FILE_ATTRIBUTE_READONLY);
            // A read-only file cannot be written whoever asks; the system would let the
            // administrator open it all the same.
            if (readOnly)
                throw ERunException(stopText(QStringLiteral("Unable to write to file"), 5, Dest));
            if (!file->OpenForWriting())
                throw ERunException(stopText(QStringLiteral("Unable to write to file"), file->ErrorCode, Dest));
            file->Close();
            return true;
        }

        // The destination is missing: a working file beside it shows that it can be made.
        file->Name = fileapi::WorkingFileName(Dest);
        if (!file->CreateWorkingFile())
            throw ERunException(stopText(QStringLiteral("Unable to write to file"), file->ErrorCode, Dest));
        file->Close();
        file->Delete();
        return true;
    }

    // The entry's destination matches its source already: it is not copied, and the counters of
    // what is to be copied go down by it.
    void LeaveTheCopy(TFileListEntry& E, int64_t Size) {
        --R.FileCountSelected;
        if (copiesToRight(E.CopyMode)) {
            --R.LeftFileCountToCopy;
            if (Size > 0) R.LeftFileBytes -= Size;
        }
        if (copiesToLeft(E.CopyMode)) {
            --R.RightFileCountToCopy;
            if (Size > 0) R.RightFileBytes -= Size;
        }
        E.CopyMode = cmNot;
    }
};

}  // namespace

std::unique_ptr<tWinFile64> tSyncProfileRun::NewCheckFileObject() { return NewWinFile64(); }

void tSyncProfileRun::CheckDestinationFiles() {
    if (!FileList) return;
    TFProgress* progress = IsGuiThread ? FProgress() : nullptr;
    const QString cancelCaption = progress ? progress->CancelButtonCaption() : QString();
    if (progress) {
        progress->Start(QStringLiteral("Checking if all files are copyable"), FileList->size());
        progress->SetCancelButtonCaption(QStringLiteral("Skip"));
    }
    // The progress phase ends however the walk ends.
    struct TPhaseEnd {
        TFProgress* Progress;
        QString Caption;
        ~TPhaseEnd() {
            if (!Progress) return;
            Progress->Stop();
            // Skip meant this check only: the button's flag is the run's cancel flag otherwise.
            Progress->SetCanceling(false);
            Progress->SetCancelButtonCaption(Caption);
        }
    } phaseEnd{progress, cancelCaption};

    TPreCopyCheck check(*this);
    for (qsizetype i = 0; i < FileList->size(); ++i) {
        // Skipping (or a full abort off the GUI thread) ends the check, not the run: it copies.
        if (i % 200 == 0) {
            if (progress) {
                progress->Report(i);
                QuestionHost().ProcessMessages();
                if (progress->Canceling()) break;
            } else if (FullAbort != 0) {
                break;
            }
        }
        TFileListEntry& e = *(*FileList)[i];
        if (e.GetIsFolder() || !e.GetActionFlagBit2() || (e.Flags & IsShare)) continue;
        check.CheckEntry(e);
    }
}
