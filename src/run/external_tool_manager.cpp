// The external copying tool manager: the queues of files waiting for the tool, the batch run with
// its time-out, the verification of every destination, the roll-back of what the run counted for
// files the tool failed on, the flush of what is still queued, a remote folder's listing and the
// reading of the tool's output (prompts answered, progress shown, error codes found).
//
// The definitions and command lines are in external_tool_definitions.cpp.
#include "run/external_tool_manager.h"

#include "copy/copier_run.h"
#include "database/sync_database.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/error_texts.h"
#include "foundation/exceptions.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/string_utils.h"
#include "foundation/text_file.h"
#include "foundation/zq_thread.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "prep/sync_results.h"
#include "remote/lost_servers.h"
#include "run/external_commands.h"
#include "traversal/folder_traverse.h"

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The time-out every batch starts with, and that of a listing.
constexpr int64_t kBatchBaseSeconds = 30;
constexpr int64_t kListingSeconds = 3600;
constexpr int64_t kBytesPer100MB = 104857600;
// A batch whose files were not all verified.
constexpr int64_t kNotAllVerified = 13;
// How often a destination is checked before it counts as failed.
constexpr int kDestinationChecks = 10;

// The built-in rsync definitions' exit codes for a connection that broke or could not be made:
// rsync's socket input/output error (10), its broken data stream (12), its time-out waiting for a
// daemon (35), and ssh's own failure (255). A user's tool's codes mean what that tool says.
bool connectionFailureCode(const QString& ToolName, int64_t Code) {
    if (!ToolName.startsWith(QStringLiteral("rsync_"))) return false;
    return Code == 10 || Code == 12 || Code == 35 || Code == 255;
}

// A line of the thread's run log. OnlyWhenOpen: the line belongs to the detailed part of the log
// and is written only while the thread's log is open; other lines go to the log file whenever it
// is there.
void externalToolManagerLogLine(const QString& Text, bool OnlyWhenOpen = true) {
    if (ThreadRunLogFile == nullptr || !ThreadRunLogFile->IsOpen()) return;
    if (OnlyWhenOpen && !RunLogOpen) return;
    ThreadRunLogFile->Writeln(QStringView(Text));
}

// Output as the program wrote it, line ends as CR LF, committed at once.
void logOutput(const QString& Text) {
    if (ThreadRunLogFile == nullptr || !ThreadRunLogFile->IsOpen() || !RunLogOpen) return;
    if (Text.isEmpty()) return;
    ThreadRunLogFile->Write(QStringView(LFToCRLF(Text)));
    ThreadRunLogFile->Flush();
}

QString displayPath(const QString& Path) { return QString::fromUtf8(PathForLogUTF8(Path)); }

// The copy phase's run, when the profile is one (progress display, the end of external copying).
tCopierRun* copierRunOf(tSyncProfilePrep* Profile) { return dynamic_cast<tCopierRun*>(Profile); }

// The output tells of a remote folder that does not exist (the listing's own form, and that of
// rsync 3, which names the sending side).
bool reportsMissingFolder(const QString& s) {
    if (s.contains(QStringLiteral("rsync: change_dir")) && s.contains(QStringLiteral("(in root) failed: No such")))
        return true;
    return s.contains(QStringLiteral("rsync: [sender] change_dir")) && s.contains(QStringLiteral(") failed: No such"));
}

}  // namespace

// ---- Creation

TExternalToolManager::TExternalToolManager() = default;

TExternalToolManager::TExternalToolManager(const QString& ToolName, const QString& Password,
                                           tSyncProfilePrep* _Profile)
    : TheToolName(ToolName), theProfile(_Profile) {
    Failures = 0;
    Busy = false;
    if (ToolName == QStringLiteral("rsync_ssh_internal"))
        LoadRSyncInternal(true, Password);
    else if (ToolName == QStringLiteral("rsync_direct_internal"))
        LoadRSyncInternal(false, Password);
    else if (!ToolName.isEmpty())
        ReadConfigFromRegistry(ToolName);
}

TExternalToolManager::~TExternalToolManager() {
    try {
        CopyRemainingFiles(nullptr);
    } catch (const std::exception& E) {
        externalToolManagerLogLine(QStringLiteral("Exception copying the remaining files: ") + QString::fromUtf8(E.what()));
    } catch (...) {
    }
    ClearFileList(theFilesL2R);
    ClearFileList(theFilesR2L);
    ToRenameList.clear();
    RemoveNameList();
}

void TExternalToolManager::ClearFileList(TFileQueue& thelist) { thelist.clear(); }

bool TExternalToolManager::ShouldUseFor(int64_t srcsize, bool L2R) const {
    return srcsize >= MinFileSize && !(L2R ? CmdLineL2R : CmdLineR2L).isEmpty();
}

bool TExternalToolManager::WaitingCallback(int s) {
    (void)s;
    return !(theProfile && theProfile->DoEnquireAborting(true, true));
}

// ---- Queuing

int64_t TExternalToolManager::CopyFile(QString& frompath, const QString& topath, bool L2R, TZQThread* Thread,
                                       bool ForceCopyNow, bool SrcIsTemp, int64_t thesize, PFileListEntry therec,
                                       bool& OtherFilesFailed) {
    const QString fromName = ExtractFileNameEx(frompath);
    const QString toName = ExtractFileNameEx(topath);
    if (fromName != toName) {
        if (!L2R) {
            // The tool writes the download under the source's name beside its destination; it gets
            // its own afterwards. An earlier download waiting to be written there goes first, and a
            // file of that name the run did not list is never the tool's to replace.
            const QString written = ExtractFilePathEx(topath) + fromName;
            if (std::any_of(ToRenameList.begin(), ToRenameList.end(),
                            [&](const TPendingRename& r) { return r.WrittenPath == written; })) {
                bool othersFailed = false;
                CopyFiles(theFilesR2L, false, Thread, false, othersFailed);
                if (othersFailed) OtherFilesFailed = true;
            }
            if (LongFileExists(written))
                throw ERunException(QStringLiteral("Cannot use external tool to download and change name from ") +
                                    displayPath(frompath) + QStringLiteral(" to ") + toName +
                                    QStringLiteral(": a file of the source's name is in the way"));
            ToRenameList.append(TPendingRename{written, topath});
        } else if (!namediffcapableL2R && !SrcIsTemp) {
            throw ERunException(QStringLiteral("Cannot use external tool to upload and change name from ") +
                                displayPath(frompath) + QStringLiteral(" to ") + toName);
        } else if (!namediffcapableL2R) {
            // A temporary source may take the destination's name in its own folder. An earlier
            // temporary source may wait there under that name for another destination: its batch
            // goes first, so that this file never takes its place in the queue.
            const QString renamed = ExtractFilePathEx(frompath) + toName;
            if (std::any_of(theFilesL2R.begin(), theFilesL2R.end(),
                            [&](const TQueuedFile& q) { return q.Source == renamed; })) {
                bool othersFailed = false;
                CopyFiles(theFilesL2R, true, Thread, false, othersFailed);
                if (othersFailed) OtherFilesFailed = true;
            }
            if (!LongRenameFile(frompath, renamed)) {
                if (!LongDeleteFile(renamed) || !LongRenameFile(frompath, renamed))
                    throw ERunException(QStringLiteral("Cannot rename file ") + displayPath(frompath) +
                                        QStringLiteral(": ") + GetLastErrorText(QString(), QString(), true));
            }
            frompath = renamed;
        }
    }
    if (SrcIsTemp) ToDeleteList.append(frompath);

    TFileQueue& queue = L2R ? theFilesL2R : theFilesR2L;
    const bool subfolderCapable = L2R ? L2RSubfolderCapable : R2LSubfolderCapable;
    if (!queue.empty() && !subfolderCapable) {
        const TFileObject* first = queue.front().File.get();
        const QString firstFolder = ExtractFilePathEx(first ? first->DestPath : queue.front().Source);
        if (ExtractFilePathEx(topath) != firstFolder) {
            bool othersFailed = false;
            CopyFiles(queue, L2R, Thread, false, othersFailed);
            if (othersFailed) OtherFilesFailed = true;
        }
    }
    queue.push_back(TQueuedFile{frompath, std::make_unique<TFileObject>(topath, thesize, therec)});
    if (therec) queue.back().File->QueuedCopyMode = therec->CopyMode;
    if (ForceCopyNow || int64_t(queue.size()) >= FilesPerInvoke)
        return CopyFiles(queue, L2R, Thread, true, OtherFilesFailed);
    // The file waits for a later batch: its copier counts it as copied now. An earlier batch that
    // ran above and failed is told through OtherFilesFailed; it is not this file's result.
    queue.back().File->Counted = true;
    return 0;
}

int64_t TExternalToolManager::BatchTimeout(TFileQueue& thelist, bool L2R) {
    tZQFolderTraverse* source = nullptr;
    tZQFolderTraverse* dest = nullptr;
    if (theProfile) {
        source = (L2R ? theProfile->LeftTraverser : theProfile->RightTraverser).get();
        dest = (L2R ? theProfile->RightTraverser : theProfile->LeftTraverser).get();
    }
    int64_t timeout = kBatchBaseSeconds;
    TSizeChecks destSizes(dest, thelist, false);
    for (TQueuedFile& q : thelist) {
        TFileObject* f = q.File.get();
        if (!f) continue;
        if (f->OrigSize <= 0 && source) f->OrigSize = source->FileSize(q.Source, 1);
        f->OrigDestSize = dest ? dest->FileSize(f->DestPath, 1) : -1;
        timeout += SecondsPerFile;
        if (f->OrigSize > 0)
            timeout += int64_t((long double)(SecondsPer100MB) * (long double)(f->OrigSize) / kBytesPer100MB);
    }
    return timeout;
}

// ---- The batch

TExternalToolManager::TSizeChecks::TSizeChecks(tZQFolderTraverse* Walker, const TFileQueue& List, bool Verification)
    : FWalker(Walker) {
    if (!FWalker) return;
    QStringList paths;
    for (const TQueuedFile& q : List)
        if (q.File && !(Verification && q.File->CopiedFine)) paths.append(q.File->DestPath);
    if (paths.size() < 2) {
        FWalker = nullptr;
        return;
    }
    FWalker->PrepareSizeChecks(paths);
}

TExternalToolManager::TSizeChecks::~TSizeChecks() {
    if (FWalker) FWalker->EndSizeChecks();
}

bool TExternalToolManager::runTool(const TCommandText& Command, int64_t TimeoutSeconds, int64_t& ExitCode) {
    const int timeout = int(std::min<int64_t>(TimeoutSeconds, INT32_MAX));
    // The command line's list of file names goes once the program has ended, however it ended.
    struct TListEnd {
        TExternalToolManager& M;
        ~TListEnd() { M.RemoveNameList(); }
    } listEnd{*this};
    const bool ran = RunExternalCommand(
        Command, true, timeout, false, true, RunLogOpen ? ThreadRunLogFile : nullptr, false, nullptr,
        [this](int s) { return WaitingCallback(s); }, smCreateProcess, true, true,
        [this](const QString& s) { return StdOutCallback(s); }, false, true,
        TChildStart{ChildEnvironment, true});
    ExitCode = int64_t(ExternalCommandExitCode);
    return ran;
}

int64_t TExternalToolManager::CopyFiles(TFileQueue& thelist, bool L2R, TZQThread* Thread,
                                        bool ResultWillBeCountedForLastFile, bool& OtherFilesFailed) {
    Busy = true;
    CopyingNow = true;
    DeterminedIfCopyingNow = true;
    FolderDoesNotExist = false;
    int64_t result = 1;
    ErrorCode = 0;
    CurrentThread = Thread;
    // Whatever happens, the manager is free again and the batch's lists are empty afterwards.
    struct TBatchEnd {
        TExternalToolManager& M;
        TFileQueue& List;
        ~TBatchEnd() {
            M.CurrentThread = nullptr;
            M.CopyingNow = false;
            M.ToRenameList.clear();
            M.ToDeleteList.clear();
            ClearFileList(List);
            M.Busy = false;
        }
    } batchEnd{*this, thelist};

    const int64_t timeout = BatchTimeout(thelist, L2R);
    bool copied = false;
    const int64_t attempts = std::max<int64_t>(Attempts, 1);
    bool previousConnectionFailed = false;
    for (int64_t attempt = 1; attempt <= attempts; ++attempt) {
        // Another batch of the run found the server gone: this one is not tried.
        if (RemoteServerLost(theProfile)) break;
        HalfLineBuf.clear();
        CannotConnect = false;
        Refusal.clear();
        const TCommandText command = MakeCommandLine(&thelist, QString(), L2R, false, false);
        int64_t code = 0;
        const bool ran = runTool(command, timeout, code);
        result = code;
        if (!ran && result == 0) result = 1;
        if (ErrorCode != 0) result = ErrorCode;
        FlushThreadLog();
        // The connection broke or could not be made: checking each file of the batch on the
        // server would only meet the same failure. The next attempt is the reconnection that
        // tells; when it fails in the same way (or the output said so at once), the server is gone:
        // the run's copying stops instead of every further batch and check going through it.
        const bool connectionFailed = result != 0 && (CannotConnect || connectionFailureCode(TheToolName, code));
        if (connectionFailed && (CannotConnect || previousConnectionFailed)) {
            externalToolManagerLogLine(QStringLiteral("Connection to the server lost: ") +
                        (DisplayName.isEmpty() ? TheToolName : DisplayName) +
                        QStringLiteral(" could not connect again, exit code ") + QString::number(code),
                    false);
            MarkRemoteServerLost(theProfile);
            break;
        }
        previousConnectionFailed = connectionFailed;
        if (connectionFailed) continue;
        copied = CheckDestinationFiles(thelist, L2R);
        FlushThreadLog();
        if (copied) break;
    }
    CurrentThread = nullptr;
    CopyingNow = false;

    if (VerifyCopiedFiles != 2) {
        bool good = copied;
        if (ResultWillBeCountedForLastFile && !thelist.empty()) {
            const TFileObject* last = thelist.back().File.get();
            good = last && last->CopiedFine;
        }
        result = good ? 0 : kNotAllVerified;
    } else {
        copied = result == 0;
        if (copied)
            for (TQueuedFile& q : thelist)
                if (q.File) q.File->CopiedFine = true;
    }

    if (!copied) rollBackFailedFiles(thelist, L2R, ResultWillBeCountedForLastFile, OtherFilesFailed);

    // Temporary sources go once their copy is verified; the others stay and are named.
    for (qsizetype i = 0; i < ToDeleteList.size();) {
        const QString& path = ToDeleteList[i];
        const auto it = std::find_if(thelist.begin(), thelist.end(), [&](const TQueuedFile& q) {
            return q.Source == path && q.File && q.File->CopiedFine;
        });
        if (it != thelist.end()) {
            LongDeleteFile(path);
            ToDeleteList.removeAt(i);
        } else {
            externalToolManagerLogLine(QStringLiteral("Temporary source file for failed copy is retained: ") + path, false);
            ++i;
        }
    }

    // Downloads written under the source's name get the destination's.
    for (const TPendingRename& r : ToRenameList) {
        const auto it = std::find_if(thelist.begin(), thelist.end(),
                                     [&](const TQueuedFile& q) { return q.File && q.File->DestPath == r.DestPath; });
        if (it == thelist.end() || !it->File->CopiedFine) continue;
        if (!LongRenameFile(r.WrittenPath, r.DestPath)) {
            const int code = GetLastOSError();
            result = code;
            externalToolManagerLogLine(QStringLiteral("Cannot rename downloaded file to ") + r.DestPath + QStringLiteral(": ") +
                        ErrorCodeText(QString(), QString(), true, code),
                    false);
        }
    }

    if (Failures > MaxFailures) {
        if (tCopierRun* run = copierRunOf(theProfile)) run->NoMoreExternalCopying = true;
    }
    return result;
}

void TExternalToolManager::rollBackFailedFiles(TFileQueue& thelist, bool L2R, bool ResultWillBeCountedForLastFile,
                                               bool& OtherFilesFailed) {
    QList<const TFileObject*> undone;
    for (size_t i = 0; i < thelist.size(); ++i) {
        const TFileObject* f = thelist[i].File.get();
        if (f && f->CopiedFine) continue;
        ++Failures;
        if (!f || !f->PFileRec) continue;
        // The last file's failure is the batch's result, which its copier reports itself.
        if (ResultWillBeCountedForLastFile && i + 1 == thelist.size()) continue;
        OtherFilesFailed = true;
        // Only what the run counted is taken back: a file whose copier was given a failure for it
        // was never counted.
        if (f->Counted) undone.append(f);
    }
    if (undone.isEmpty() || !theProfile) return;

    // What the run counted for these files is taken back under the results' lock, since other
    // copiers count at the same time.
    if (tSyncResults* results = theProfile->SR.get()) {
        const TResultsChanging changing(*results);
        for (const TFileObject* f : undone) {
            const PFileListEntry e = f->PFileRec;
            if (L2R) {
                --results->FilesCopiedL2R;
                results->BytesCopiedL2R -= e->LeftSize;
            } else {
                --results->FilesCopiedR2L;
                results->BytesCopiedR2L -= e->RightSize;
            }
        }
    }
    for (const TFileObject* f : undone) {
        const PFileListEntry e = f->PFileRec;
        if (L2R)
            e->SetRightExists(false);
        else
            e->SetLeftExists(false);
        // The action is pending again: the one counted, or where counting left no done mode
        // behind (a copy after a rename), the one it was queued with.
        e->CopyMode = e->DoneCopyMode != cmNot ? e->DoneCopyMode : f->QueuedCopyMode;
        e->DoneCopyMode = cmNot;
    }

    // The records afterwards: no other lock is held while the database's is taken.
    tSyncDatabase* db = theProfile->Database.get();
    if (!db || theProfile->DBReadOnly) return;
    for (const TFileObject* f : undone) {
        const PFileListEntry e = f->PFileRec;
        db->Enter(QStringLiteral("ETM1"));
        try {
            QString path = NormalizePath(e->GetRelativeFolder() + u'/' + e->GetName(), u'/');
            const int32_t num = db->FindRecord(path, true, false, false);
            if (num > 0) db->UpdateRecordAsNeeded(*e, num, false);
        } catch (...) {
            db->Leave();
            throw;
        }
        db->Leave();
    }
}

// ---- Verification

bool TExternalToolManager::CheckDestinationFiles(TFileQueue& thelist, bool L2R) {
    if (VerifyCopiedFiles == 2) return true;
    // A server found gone answers no check: the batch's files stay unverified, so not copied.
    if (RemoteServerLost(theProfile)) return false;
    bool result = true;
    tZQFolderTraverse* dest = nullptr;
    tZQFolderTraverse* source = nullptr;
    if (theProfile) {
        dest = (L2R ? theProfile->RightTraverser : theProfile->LeftTraverser).get();
        source = (L2R ? theProfile->LeftTraverser : theProfile->RightTraverser).get();
    }
    // Downloads are checked where the tool wrote them: only uploads' destinations are asked together.
    TSizeChecks destSizes(ToRenameList.isEmpty() ? dest : nullptr, thelist, true);
    for (TQueuedFile& q : thelist) {
        TFileObject* f = q.File.get();
        if (!f || f->CopiedFine) continue;
        // A download the tool writes under the source's name is checked where the tool wrote it;
        // it gets its destination's name once verified.
        QString checked = f->DestPath;
        for (const TPendingRename& r : ToRenameList)
            if (r.DestPath == f->DestPath) {
                checked = r.WrittenPath;
                break;
            }
        bool ok = false;
        int64_t destSize = -1;
        int64_t srcNow = f->OrigSize;
        int64_t errorCode = 0;
        for (int check = 1; check <= kDestinationChecks; ++check) {
            // A check that found the server gone ends the checking: no file is verified then.
            if (RemoteServerLost(theProfile)) return false;
            if (check > 1) std::this_thread::sleep_for(std::chrono::milliseconds(RecheckDelayMs));
            try {
                errorCode = 0;
                if (dest) dest->InOutRes = 0;
                SetLastOSError(0);
                destSize = dest ? dest->FileSize(checked, 2) : -1;
                if (destSize < 0) {
                    ok = false;
                    if (dest && dest->InOutRes == 0) dest->InOutRes = GetLastOSError();
                    errorCode = dest ? dest->InOutRes : GetLastOSError();
                    srcNow = f->OrigSize;
                } else {
                    srcNow = source ? source->FileSize(q.Source, 2) : -1;
                    if (VerifyCopiedFiles == 0)
                        ok = (f->OrigSize == -1 || f->OrigSize == destSize) && destSize == srcNow;
                    else
                        ok = destSize > 0;
                }
            } catch (const std::exception& E) {
                ok = false;
                externalToolManagerLogLine(QStringLiteral("Exception ") + QString::fromUtf8(E.what()) + QStringLiteral(" checking ") +
                        displayPath(checked));
            }
            if (ok || srcNow != f->OrigSize) break;
        }
        if (ok) {
            if (VerifyCopiedFiles == 0)
                externalToolManagerLogLine(QStringLiteral("Destination file size verified (") + QString::number(destSize) +
                        QStringLiteral(" Bytes): ") + displayPath(checked));
            else
                externalToolManagerLogLine(QStringLiteral("Destination file existence verified (size: ") + QString::number(destSize) +
                        QStringLiteral(" Bytes): ") + displayPath(checked));
            f->CopiedFine = true;
            continue;
        }
        result = false;
        if (destSize < 0 && errorCode != 0) {
            externalToolManagerLogLine(QStringLiteral("Destination file size getting error ") + QString::number(errorCode) +
                    QStringLiteral(": ") + ErrorCodeText(QString(), QString(), true, errorCode));
            continue;
        }
        // Without an entry the list's size of the destination is unknown: it takes no part.
        const bool hasEntry = f->PFileRec != nullptr;
        const int64_t listed = hasEntry ? (L2R ? f->PFileRec->RightSize : f->PFileRec->LeftSize) : -1;
        if (srcNow != f->OrigSize)
            externalToolManagerLogLine(QStringLiteral("Source file size changed during copy: ") + displayPath(checked));
        else
            externalToolManagerLogLine(QStringLiteral("Destination file verification failed for ") + displayPath(checked));
        externalToolManagerLogLine(QStringLiteral("Destination file size: ") + QString::number(destSize) +
                QStringLiteral(", before copying: ") + QString::number(f->OrigDestSize) +
                QStringLiteral(", in file list: ") + QString::number(listed) +
                QStringLiteral(". Original source file size: ") + QString::number(f->OrigSize) +
                QStringLiteral(", source now: ") + QString::number(srcNow));
        if (destSize != -1 && (destSize == f->OrigDestSize || (hasEntry && destSize == listed))) {
            externalToolManagerLogLine(QStringLiteral("Destination file still seems to be the original from prior to the copying."));
        } else if (destSize != -1 && dest) {
            bool reallyDeleted = false;
            if (dest->DeleteFile(checked, reallyDeleted))
                externalToolManagerLogLine(QStringLiteral("Invalid destination file has been deleted."));
        }
    }
    return result;
}

// ---- The flush

int64_t TExternalToolManager::CopyRemainingFiles(TZQThread* Thread) {
    int64_t ticks = 0;
    while (Busy) {
        if (IsGuiThread) QuestionHost().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++ticks;
        const int64_t interval = ticks >= 1000 ? 600 : 100;
        if (ticks % interval == 0) {
            externalToolManagerLogLine(DateTimeToStr(LocalNow()) + QStringLiteral(": waiting for external copying tool to finish."));
            FlushThreadLog();
        }
    }
    int64_t result = 0;
    // Nothing queued asks nothing of the run (which may be ending already).
    if (theFilesL2R.empty() && theFilesR2L.empty()) return result;
    if (!theProfile || theProfile->DoEnquireAborting(true, true)) return result;
    bool dropped = false;
    if (!theFilesL2R.empty()) result = CopyFiles(theFilesL2R, true, Thread, false, dropped);
    if (!theFilesR2L.empty()) result = CopyFiles(theFilesR2L, false, Thread, false, dropped);
    return result;
}

// ---- Listing and deleting

namespace {

// One listing by the tool: its lines collected from empty, the output read as a listing until the
// scope ends, however it ends.
class TListingScope {
public:
    explicit TListingScope(TExternalToolManager& M) : M_(M) {
        M_.ErrorCode = 0;
        M_.theListing.clear();
        M_.WaitForListing = true;
        M_.WithinListing = false;
    }
    ~TListingScope() { M_.WaitForListing = M_.WithinListing = false; }
    TListingScope(const TListingScope&) = delete;
    TListingScope& operator=(const TListingScope&) = delete;

private:
    TExternalToolManager& M_;
};

}  // namespace

QString RefusalInToolOutput(const QString& Output) {
    for (const QString& raw : Output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        // rsync's daemon: "@ERROR: auth failed on module data", "@ERROR: Unknown module 'x'".
        if (line.startsWith(QLatin1String("@ERROR: auth failed")) || line.startsWith(QLatin1String("@ERROR: Unknown module")))
            return line.mid(8);
        // ssh: "Host key verification failed.", "user@host: Permission denied (publickey)."
        if (line.startsWith(QLatin1String("Host key verification failed")))
            return QStringLiteral("Host key verification failed: ssh does not know the server's host key "
                                  "(add it to ~/.ssh/known_hosts of the user the program runs as)");
        if (line.contains(QLatin1String("Permission denied (")))
            return QStringLiteral("ssh: ") + line.mid(line.indexOf(QLatin1String("Permission denied (")));
    }
    return QString();
}

int64_t TExternalToolManager::listNow(const QString& thepath) {
    int64_t result = 1;
    TListingScope listing(*this);
    CannotConnect = false;
    const int64_t attempts = std::max<int64_t>(Attempts, 1);
    for (int64_t attempt = 1; attempt <= attempts; ++attempt) {
        HalfLineBuf.clear();
        Refusal.clear();
        const TCommandText command = MakeCommandLine(nullptr, thepath, true, true, false);
        int64_t code = 0;
        const bool ran = runTool(command, kListingSeconds, code);
        result = code;
        if (ran || !Refusal.isEmpty()) break;
        if (result == 0) result = GetLastOSError();
        if (result == 0) result = 1;
        if (ErrorCode != 0) result = ErrorCode;
    }
    return result;
}

void TExternalToolManager::syncList() { SyncListResult = listNow(ListPath); }

int64_t TExternalToolManager::List(const QString& thepath, TZQThread* Thread) {
    FolderDoesNotExist = false;
    if ((theProfile && theProfile->StartedInThread) || IsGuiThread) return listNow(thepath);
    if (!Thread) throw Exception(QStringLiteral("TExternalToolManager.List, Thread=nil"));
    ListPath = thepath;
    TZQThread::Synchronize(Thread, MethodOf<&TExternalToolManager::syncList>(this));
    return SyncListResult;
}

int64_t TExternalToolManager::ListItem(const QString& thepath) { return ListItems(QStringList{thepath}); }

int64_t TExternalToolManager::ListItems(const QStringList& Paths) {
    FolderDoesNotExist = false;
    ListingItem = true;
    struct TItemEnd {
        TExternalToolManager& M;
        ~TItemEnd() { M.ListingItem = false; }
    } itemEnd{*this};
    int64_t result = 1;
    TListingScope listing(*this);
    HalfLineBuf.clear();
    TFileQueue items;
    for (const QString& path : Paths) items.push_back(TQueuedFile{path, nullptr});
    const TCommandText command = MakeCommandLine(&items, QString(), true, true, false);
    int64_t code = 0;
    const bool ran = runTool(command, kListingSeconds, code);
    result = code;
    if (!ran && result == 0) result = 1;
    if (ErrorCode != 0) result = ErrorCode;
    return result;
}

int64_t TExternalToolManager::MakeFolder(const QString& folderpath) {
    MakingFolder = true;
    struct TMakeEnd {
        TExternalToolManager& M;
        ~TMakeEnd() { M.MakingFolder = false; }
    } makeEnd{*this};
    // The folder form of the path is the path itself.
    return DeleteFile(folderpath.endsWith(u'/') ? folderpath : folderpath + u'/');
}

int64_t TExternalToolManager::DeleteFile(const QString& filepath) {
    ErrorCode = 0;
    const TCommandText command = MakeCommandLine(nullptr, filepath, true, false, true);
    int64_t code = 0;
    const bool ran = runTool(command, std::max<int64_t>(kBatchBaseSeconds, SecondsPerFile), code);
    int64_t result = code;
    if (!ran && result == 0) result = 1;
    if (ErrorCode != 0) result = ErrorCode;
    return result;
}

// ---- The program's output

void TExternalToolManager::showProgress() {
    if (tCopierRun* run = copierRunOf(theProfile))
        run->NotifyProcessingFile(TheProgress, true, true, true, true, false);
}

QString TExternalToolManager::StdOutCallback(const QString& chunk) {
    QString reply;
    if (WaitForListing || WithinListing) logOutput(chunk);

    QString s = HalfLineBuf + chunk;
    HalfLineBuf.clear();
    const qsizetype lastBreak = std::max(s.lastIndexOf(u'\r'), s.lastIndexOf(u'\n'));
    HalfLineBuf = s.mid(lastBreak + 1);
    s.truncate(lastBreak + 1);

    // A prompt the program waits at, on its unfinished last line.
    if (!HalfLineBuf.isEmpty()) {
        const QString t = HalfLineBuf.trimmed();
        for (qsizetype i = 0; i < Prompts.size(); ++i) {
            const QString& prompt = Prompts[i];
            if (prompt.isEmpty()) continue;
            const qsizetype at = t.indexOf(prompt);
            if (at < 0 || at + prompt.size() != t.size()) continue;
            const QString answer = i < Replies.size() ? Replies[i] : QString();
            reply = answer + u'\n';
            // The log names the prompt, never what was sent.
            externalToolManagerLogLine((answer.isEmpty() ? QStringLiteral("Empty reply to ") : QStringLiteral("Reply to ")) + u'"' +
                    HalfLineBuf + QStringLiteral("\" sent."));
            HalfLineBuf.clear();
            return reply;
        }
    }

    if (WaitForListing) {
        const QString marker = QStringLiteral("file list");
        const qsizetype at = s.indexOf(marker);
        if (at >= 0) {
            WithinListing = true;
            WaitForListing = false;
            s = s.mid(at + marker.size());
        }
    }
    if ((WaitForListing || WithinListing) && reportsMissingFolder(s)) {
        FolderDoesNotExist = true;
        WaitForListing = WithinListing = false;
    }
    if (WithinListing) {
        const QString delta = QStringLiteral("delta-transmission enabled");
        if (const qsizetype at = s.indexOf(delta); at >= 0) s = s.mid(at + delta.size());
        if (const qsizetype at = s.indexOf(QStringLiteral("total: matches=")); at >= 0) {
            s.truncate(at);
            WithinListing = false;
        }
        if (s.contains(QStringLiteral(") heap statistics:")) && s.contains(QStringLiteral("rsync["))) {
            s.truncate(s.indexOf(QStringLiteral("rsync[")));
            WithinListing = false;
        }
        for (const QString& piece : s.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts))
            theListing.append(piece);
        return reply;
    }
    if (s.contains(QStringLiteral("hiding file"))) return reply;

    if (DisplayName.isEmpty())
        DisplayName = TheToolName.startsWith(QStringLiteral("rsync_")) ? QStringLiteral("rsync") : TheToolName;
    if (theProfile && !s.isEmpty()) {
        TheProgress = DisplayName + QStringLiteral(": ") + s.trimmed();
        // The run answers its displays on any thread, so a batch's thread shows its progress
        // itself instead of waiting for the GUI thread to take it.
        if (IsGuiThread || CurrentThread) showProgress();
    }
    // rsync's own connection to a daemon, or ssh's for rsync over SSH.
    if (s.contains(QStringLiteral("failed to connect to ")) || s.contains(QStringLiteral("ssh: connect to host ")))
        CannotConnect = true;
    // A daemon's or ssh's refusal that no second attempt changes: its own words are the reason.
    if (Refusal.isEmpty()) Refusal = RefusalInToolOutput(s);
    if (const qsizetype at = s.indexOf(QStringLiteral("failed: ")); at >= 0) {
        const QString rest = s.mid(at);
        const qsizetype open = rest.indexOf(u'(');
        const qsizetype close = rest.indexOf(u')');
        bool ok = false;
        int64_t code = 0;
        if (open >= 0 && close > open) code = rest.mid(open + 1, close - open - 1).toLongLong(&ok);
        ErrorCode = ok ? code : 0;
        if (ErrorCode == 0) ErrorCode = 22;
    }
    // A progress line that overwrites itself (CR without LF) stays out of the log.
    if (!s.contains(u'\r') || s.contains(u'\n')) logOutput(s);
    return reply;
}
