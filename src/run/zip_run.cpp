// What the run adds around its ZIP packages: the global package, the package's per-file failures
// moved into the run's results and entries, the incremental version a package depends on, the wait
// for the server to unpack uploaded packages, and the pass phrase for decrypting restored files.
#include "copy/copy_log_lines.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/long_path.h"
#include "foundation/message_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "run/sync_profile_run.h"
#include "traversal/ftp_folder_traverse.h"

#include <QCoreApplication>
#include <QThread>

TdmZIPPackages* tSyncProfileRun::GlobalZIPPackages() {
    return GlobalFileCopier ? GlobalFileCopier->dmZIPPackages.get() : nullptr;
}

bool tSyncProfileRun::HandleGlobalZIPPackageErrors(const QString& ThisSrcFilePath) {
    TdmZIPPackages* zip = GlobalZIPPackages();
    if (!zip || !SR || !zip->SourceFileSpecificErrorOccurred) return false;
    bool result = false;
    // Copier threads and the run's display read the results while they change.
    TResultsChanging changing(*SR);
    // These failures go into the results once: a later call finds nothing new.
    zip->SourceFileSpecificErrorOccurred = false;
    if (LeftToRight) SR->FilesCopiedL2R -= zip->TotalSourceFileErrors;
    SR->FilesWithAccessProblems += zip->LockedSourceFiles;
    SR->FilesForVolumeShadowing += zip->LockedSourceFiles;
    SR->FilesThatNoLongerExist += zip->MissingSourceFiles;
    if (!SuppressReadErrors) {
        SR->FilesWithErrors += zip->LockedSourceFiles + zip->MissingSourceFiles;
        if (SR->FilesWithErrors > 0)
            NotifyErrorsText(QStringLiteral("Errors with ") + QString::number(SR->FilesWithErrors) + u' ' +
                             QStringLiteral("File(s)"));
    }
    while (!zip->FailedFileList.isEmpty()) {
        const auto [failed, code] = zip->FailedFileList.takeFirst();
        if (failed == ThisSrcFilePath) {
            // The caller counts this file itself.
            ++SR->FilesCopiedL2R;
            --SR->FilesWithAccessProblems;
            result = true;
            continue;
        }
        if (!SuppressReadErrors) {
            MemoLinesAdd(failed);
            if (errorlist) errorlist->append(failed + QStringLiteral(" (") + QStringLiteral("Access problem") + u')');
        }
        // Only a file of the left side has an entry.
        if (!IsPathWithin(failed, ThisLeftPath, false)) continue;
        QString relative = failed.mid(ThisLeftPath.length());
        if (!relative.startsWith(u'/')) relative.prepend(u'/');
        const int32_t index = FindAFile(ExtractFilePathEx(relative), ExtractFileNameEx(relative), false);
        if (index < 0 || !FileList || index >= FileList->size()) continue;
        TFileListEntry* entry = FileList->at(index);
        if (code == oserr::AccessDenied || code == oserr::SharingViolation || code == oserr::LockViolation) {
            if (entry->CopyMode == cmUndetermined) entry->CopyMode = entry->FirstCopyMode;
        } else {
            entry->CopyMode = cmUnsuccessful;
            DoLogFatalError(failed + QStringLiteral(" (") + SystemMessage(code) + u')', false, code, true);
        }
        entry->DoneCopyMode = cmUnsuccessful;
        if (entry->LeftSize > 0) SR->BytesCopiedL2R -= entry->LeftSize;
    }
    return result;
}

QString tSyncProfileRun::GetDependsOnPathNameFromZip(const QString& ParentFile) {
    QString result;
    QString package = ParentFile;
    QString temporary;
    if (RightIsFTP) {
        // A package on a remote side is read from a local copy, deleted again below.
        // A cancel pressed during this download does not stop the run: only the download ends. An
        // abort the run had before the download stays.
        const bool abortedBefore = Aborted != 0;
        const auto forgetCancel = [&] {
            if (abortedBefore) return;
            if (IsGuiThread)
                if (TFProgress* progress = FProgress()) progress->SetCanceling(false);
            Aborted = 0;
        };
        try {
            MakeTempFileName(false, QStringLiteral(".zip"), temporary);
            package = temporary;
            if (tZQFTPFolderTraverse* walker = FindRemoteWalker(RightTraverser.get())) {
                struct TPrefix {
                    tZQFTPFolderTraverse* W;
                    ~TPrefix() { W->FTPProgressTextStartsWith.clear(); }
                } prefix{walker};
                walker->FTPProgressTextStartsWith = QStringLiteral("Verifying ") + ExtractFileNameEx(ParentFile);
                walker->ZQGet(ParentFile, temporary, -1, false, false, nullptr, true, false, false, -1, nullptr,
                              nullptr);
                forgetCancel();
            }
        } catch (const EZQFTPCanceled&) {
            // The cancelled download leaves no archive: the dependency stays unknown.
            forgetCancel();
        } catch (const std::exception&) {
            // No archive is found below: the dependency stays unknown.
        }
    }
    if (TdmZIPPackages* zip = GlobalZIPPackages()) zip->TriedPasswords = 0;
    try {
        // The package is only read, with a component of its own, so that a package the run is
        // building stays untouched. Item comments are never encrypted: no pass phrase is needed.
        TZipComponent archive;
        TZipItemInfo first;
        if (archive.Open(package, false) && archive.Count() > 0 && archive.Item(0, first)) {
            int64_t sliceSize = 512;
            int32_t seqNum = 0, depSeqNum = -1, seqID = 0;
            ParseSliceInfoComment(first.Comment, sliceSize, seqNum, depSeqNum, seqID, result, false);
        }
        archive.Discard();
    } catch (const std::exception&) {
        result.clear();
    }
    if (!temporary.isEmpty()) LongDeleteFile(temporary);
    return result;
}

void tSyncProfileRun::WaitUntilUnzipped(bool& MightContinueNormally) {
    tZQFolderTraverse* walker = RightTraverser.get();
    const auto noneLeft = [&] { return dmPackageTransfer.CountZIPPackagesStillExist(walker) == 0; };
    TFProgress* progress = nullptr;
    // The progress window shown while waiting goes again on every way out.
    struct TStop {
        TFProgress*& P;
        ~TStop() {
            if (P) P->StopEntirely();
        }
    } stop{progress};
    for (int32_t cycle = 0; cycle <= 180; ++cycle) {
        if (noneLeft()) return;
        if (cycle == 0 && IsGuiThread) {
            progress = FProgress();
            if (progress) progress->Start(QStringLiteral("Waiting for ZIP Packages to be extracted on server"), 180);
        }
        if (progress) progress->Report(cycle);
        for (int i = 0; i < 40; ++i) {
            QThread::msleep(250);
            if (IsGuiThread) QCoreApplication::processEvents();
            if (DoEnquireAborting(true, true)) {
                MightContinueNormally = noneLeft();
                return;
            }
        }
    }
    MightContinueNormally = noneLeft();
}

bool tSyncProfileRun::AskForEncryptionPassword() {
    QString answer;
    AskInput(QStringLiteral("Please enter the pass phrase for decrypting"), 64, true, answer);
    EncryptionPassword = answer;
    return !answer.isEmpty();
}
