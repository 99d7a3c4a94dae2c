// The end of a transfer of the remote walker, once its attempts succeeded: an automatic-resume
// transfer leaves its temporary name for the final one, the uploaded file gets its times, the
// destination's time and size as they now stand are recorded for the caller, and the content can
// be compared with the source.
//
// An existing file under the final name of an upload is set aside under a working name of its own
// ("<name>.$0$", more zeros while taken), never under a name a user may hold, and comes back when
// the final rename fails. A download takes its final name by one rename that replaces the old
// file, so that the final name never stands empty.
#include "remote/walker_transfer_call.h"
#include "remote/walker_log.h"

#include "copy/copier_run.h"
#include "copy/file_copy_class.h"
#include "filesystem/buffered_copy.h"
#include "filesystem/temp_files.h"
#include "foundation/basics.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "platform/file_api.h"
#include "platform/file_names.h"
#include "platform/os_error.h"
#include "platform/process_identity.h"
#include "prep/sync_profile_prep.h"
#include "remote/remote_settings.h"
#include "remote/upload_working_names.h"
#include "foundation/md5_utils.h"

#include <sys/stat.h>

using walkerlog::protocolLine;
using walkerlog::runLogLine;
using walkerlog::runLogExceptionLine;
using namespace transferlog;

namespace {

constexpr int64_t kVerifySame = 0;

// A failure of the connection rather than an answer of the server about the file: it says nothing
// about whether the target exists or may be set aside, so nothing is removed on its strength.
bool connectionFailed(const std::exception& E) {
    return dynamic_cast<const EZQFTPNotConnected*>(&E) || dynamic_cast<const EZQFTPSocketError*>(&E) ||
           dynamic_cast<const EZQFTPReadTimeout*>(&E) || dynamic_cast<const EZQFTPConnClosedGracefully*>(&E);
}
constexpr int64_t kVerifyDifferent = 0x7FFF;
constexpr int64_t kVerifyCanceled = 0x7FFE;
// 100-ns ticks of a minute.
constexpr int64_t kTicksPerMinute = 600'000'000LL;

QString folderOf(const QString& Path) {
    const qsizetype cut = Path.lastIndexOf(u'/');
    return cut > 0 ? Path.left(cut) : QStringLiteral("/");
}
QString nameOf(const QString& Path) { return Path.mid(Path.lastIndexOf(u'/') + 1); }

// "-rw-r--r--" and the like: the permission bits, or -1 for any other form.
int listedPermissionBits(const QString& Display) {
    if (Display.size() != 10) return -1;
    static const char kLetters[] = "rwxrwxrwx";
    int mode = 0;
    for (int i = 0; i < 9; ++i) {
        const QChar c = Display[i + 1];
        const bool execLike = (i % 3) == 2 && (c == u's' || c == u't');
        if (c == QLatin1Char(kLetters[i]) || execLike) mode |= 1 << (8 - i);
        else if (c != u'-' && !((i % 3) == 2 && (c == u'S' || c == u'T'))) return -1;
    }
    return mode;
}

}  // namespace

// ---- The final rename

bool TTransferCall::FinalRename() {
    for (int32_t k = 0; k <= FTPRetries; ++k) {
        if (APut ? RenameCompletedUpload(k) : RenameCompletedDownload()) return true;
        // A server that still holds the file open after the transfer lets go of it in a while; a
        // server the run found gone never does, nor one that no longer answers at all: asked
        // here, once per failed try, so that a server that died is not waited for try by try.
        if (W.RunServerLost()) return false;
        if (APut && !W.ServerAnswers(FinalDest)) return false;
        W.RetryWait((k + 1) * 4, false);
        if (W.RunServerLost()) return false;
        if (k < FTPRetries && RunLogIsOpen() && ThreadLogActive()) {
            const QString line = ProtocolTime() + QStringLiteral(" Retrying to rename the uploaded file");
            runLogLine(line);
            protocolLine(line);
        }
    }
    return false;
}

bool TTransferCall::RenameCompletedUpload(int32_t Try) {
    // A file the listing showed under the final name: a server whose rename replaces without a
    // word would take its mode away, so the mode goes over before any rename.
    const bool targetListed = DestExists;
    if (W.Copier && Try % 2 == 0) {
        try {
            W.Copier->DoHandleDestinationFile();
        } catch (const std::exception&) {
            // The rename below finds out what the preparation left.
        }
        DestExists = false;
    }
    TdmSyncFTP_Base& backend = *W.dmSyncFTP;
    const QString temporary = nameOf(DestPath), final = nameOf(FinalDest), folder = folderOf(FinalDest);
    const auto rename = [&](const QString& From, const QString& To, bool WithTimes) {
        backend.FTPRename(W.WideToFTPCharSet(From), W.WideToFTPCharSet(To), WithTimes ? TargetTimeStamp : nullptr,
                          WithTimes ? TargetCreationTimeStamp : nullptr);
    };
    QString aside;
    bool asideMade = false;
    try {
        // A reconnection during the attempts may have left the server in another folder.
        W.DoFTPChangeDir(folder, 5);
        if (targetListed) CarryOldMode(temporary, final);
        if (!DestExists) {
            try {
                rename(temporary, final, true);
            } catch (const EZQFTPCanceled&) {
                throw;
            } catch (const std::exception& e) {
                if (connectionFailed(e)) throw;
                DestExists = true;
            }
            if (!DestExists) {
                W.CopierRemovesIncompleteTag(W.Copier, DestPath);
                DestPath = FinalDest;
                return true;
            }
        }
        if (!targetListed) CarryOldMode(temporary, final);
        // Where the server renames over a file in one step, the name never stands empty.
        if (backend.FTPRenameReplacing(W.WideToFTPCharSet(temporary), W.WideToFTPCharSet(final))) {
            W.CopierRemovesIncompleteTag(W.Copier, DestPath);
            DestPath = FinalDest;
            return true;
        }
        try {
            // Many servers let a rename replace its target without a word, so the old file goes
            // only to a name the server answered for as missing: its own working name, which no
            // listing shows as an item.
            const QString candidate = nameOf(uploadnames::OldName(final));
            if (W.TravGetFileSize(folder + u'/' + candidate, false, false, true, 0, 0) < 0 && !W.SizeLookupFailed)
                aside = candidate;
            if (aside.isEmpty()) throw EZQFTPError(QStringLiteral("No free name beside ") + final);
            rename(final, aside, false);
            asideMade = true;
        } catch (const EZQFTPCanceled&) {
            throw;
        } catch (const std::exception& e) {
            // The old file stays where it is until the server itself has answered for it.
            if (connectionFailed(e)) throw;
            // A server that cannot rename the old file may still let it be deleted.
            try {
                backend.FTPDelete(W.WideToFTPCharSet(final));
            } catch (const std::exception&) {
            }
        }
        rename(temporary, final, true);
        if (asideMade) {
            asideMade = false;
            try {
                backend.FTPDelete(W.WideToFTPCharSet(aside));
            } catch (const std::exception&) {
                // An aside file is an internal name: the next run takes no notice of it.
            }
        }
        W.CopierRemovesIncompleteTag(W.Copier, DestPath);
        DestPath = FinalDest;
        return true;
    } catch (const std::exception& e) {
        if (asideMade) {
            try {
                rename(aside, final, false);
            } catch (const std::exception&) {
            }
        }
        const QString exceptionLine = QStringLiteral("Exception ") + ExceptionMessage(e) + QStringLiteral(" at ") +
                                      AddressText(e);
        const QString failedLine = QStringLiteral("Renaming failed: ") + temporary + QStringLiteral(" to ") + final;
        if (W.Profile && RunLogIsOpen()) {
            runLogExceptionLine(exceptionLine);
            runLogExceptionLine(failedLine);
        }
        protocolLine(ProtocolTime() + exceptionLine);
        protocolLine(ProtocolTime() + failedLine);
        return false;
    }
}

void TTransferCall::CarryOldMode(const QString& Temporary, const QString& Final) {
    TdmSyncFTP_Base& backend = *W.dmSyncFTP;
    int mode = -1;
    try {
        mode = backend.FTPFileMode(W.WideToFTPCharSet(Final));
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& e) {
        if (connectionFailed(e)) throw;
    }
    if (mode < 0) return;
    bool set = false;
    try {
        set = backend.FTPSetFileMode(W.WideToFTPCharSet(Temporary), mode);
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& e) {
        if (connectionFailed(e)) throw;
    }
    if (set) {
        protocolLine(ProtocolTime() + QStringLiteral("Mode %1 of the replaced file given to ").arg(mode, 4, 8, QLatin1Char('0')) +
                     Temporary);
        return;
    }
    if (W.Profile && !W.Profile->FileModeNotSetReported.exchange(true))
        runLogLine(QStringLiteral("The server cannot set the mode of a file: a replaced file takes the server's mode "
                                  "for new files, not that of the file it replaces (first: ") +
                   FinalDest + u')');
}

bool TTransferCall::RenameCompletedDownload() {
    // The last step of a safe write: one rename that replaces what the final name held.
    if (!fileapi::Move(DestPath, FinalDest, MOVEFILE_REPLACE_EXISTING)) {
        const QString line = QStringLiteral("Renaming failed: ") + fsname::ForDisplay(DestPath) + QStringLiteral(" to ") +
                             fsname::ForDisplay(FinalDest) + QStringLiteral(": ") + WindowsErrorText(GetLastOSError());
        if (W.Profile && RunLogIsOpen()) runLogLine(line);
        protocolLine(ProtocolTime() + line);
        return false;
    }
    DestPath = FinalDest;
    return true;
}

// ---- The working file of an upload

void TTransferCall::CheckWorkingDigest() {
    if (SourceSize <= 0 || !W.CanGetMD5()) return;
    QIODevice* source = ASource ? ASource : LocalSource.get();
    if (!source) return;
    TMD5 remote;
    try {
        remote = W.GetMD5(DestPath);
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& e) {
        // A server that offers digests but cannot give this one: the size check stands alone.
        protocolLine(ProtocolTime() + QStringLiteral("No digest of ") + DestPath + QStringLiteral(": ") +
                     ExceptionMessage(e));
        return;
    }
    if (remote.size() != MD5DigestLength) return;
    TMD5Context context;
    const qint64 position = source->pos();
    source->seek(0);
    for (;;) {
        const QByteArray block = source->read(1 << 20);
        if (block.isEmpty()) break;
        context.Update(block.constData(), block.size());
    }
    source->seek(position);
    const TMD5 local = context.Final();
    if (local == remote) return;
    const QString line = QStringLiteral("Transfer error, digest of the uploaded file differs (") + DestPath + u')';
    runLogLine(line);
    protocolLine(ProtocolTime() + line);
    throw EZQFTPIncomplete(QStringLiteral("Transfer error, digest of the uploaded file differs"));
}

void TTransferCall::DiscardWorkingFile() {
    if (!UsesWorkingName || WorkingFileComplete || WorkingDest.isEmpty() || DestPath == FinalDest || !W.dmSyncFTP)
        return;
    try {
        W.dmSyncFTP->FTPDelete(W.WideToFTPCharSet(WorkingDest));
        protocolLine(ProtocolTime() + QStringLiteral("Working file of the failed upload removed: ") + WorkingDest);
    } catch (const std::exception& e) {
        // A later run removes it once this process is gone.
        protocolLine(ProtocolTime() + QStringLiteral("Working file of the failed upload left: ") + WorkingDest +
                     QStringLiteral(": ") + ExceptionMessage(e));
    }
}

void tSyncFTPTraverser::CopierRemovesIncompleteTag(TFileCopyClass* C, const QString& TheTempDestFile) {
    if (C) C->RemoveIncompleteTag(TheTempDestFile);
}

// ---- Times, mode and the effective destination

bool TTransferCall::SetDestinationTimes(const QString& Path) {
    if (!APut || !TargetTimeStamp || !W.SettingTimeStamp(false)) return false;
    bool set = false;
    try {
        QString folder = Path;
        W.ChangeDirIfPathContainsOne(folder, false);
        set = W.SetRemoteTimestamp(Path, TargetTimeStamp, TargetCreationTimeStamp ? TargetCreationTimeStamp : TargetTimeStamp);
        if (!set) protocolLine(ProtocolTime() + QStringLiteral("The time of ") + Path + QStringLiteral(" was not set"));
    } catch (const EZQFTPCanceled&) {
        throw;
    } catch (const std::exception& e) {
        protocolLine(ProtocolTime() + QStringLiteral("Setting the time of ") + Path + QStringLiteral(" failed: ") +
                     ExceptionMessage(e));
    }
    W.LastFileTime = 0;
    W.LastFileSize = 0;
    return set;
}

void TTransferCall::RecordEffectiveDestination(bool Succeeded) {
    if (UploadTime != 0) W.LastFileTime = DateTimeToFileTimeUTC(UploadTime);
    if (Succeeded && W.LastFileTime == 0 && NeedEffectiveDestStamp) W.LastFileSize = GetDestFileSize(true);
}

void TTransferCall::ApplyDownloadedFileMode(const QString& LocalFile) {
    int mode = -1;
    // The server's listing of exactly this file, where the back-end has one.
    TdmSyncFTP_Base& backend = *W.dmSyncFTP;
    const QString source = W.CompleteFTPPath(ASourceFile);
    const QString base = W.FTPToWideCharSet(backend.DirListingBase);
    for (const std::optional<TFTPListItems>* listing : {&backend.AdditionalItems, &backend.DirectoryListing}) {
        if (!*listing || mode >= 0) continue;
        for (const TFTPListItem& item : (*listing)->Items) {
            const QString full = item.FileName.startsWith(u'/') ? item.FileName
                                 : base.endsWith(u'/')         ? base + item.FileName
                                                               : base + u'/' + item.FileName;
            if (item.ItemType == ditFile && full == source) {
                mode = listedPermissionBits(item.PermissionDisplay);
                break;
            }
        }
    }
    if (mode < 0) mode = 0666 & ~ProcessUmask();
    const intptr_t h = fileapi::Open(LocalFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    if (::fchmod(int(h), mode_t(mode)) != 0)
        protocolLine(QStringLiteral("Cannot give ") + fsname::ForDisplay(LocalFile) + QStringLiteral(" its mode"));
    fileapi::Close(h);
}

bool tSyncFTPTraverser::GetLastUploadedEffectiveFileTimeAndSize(TFileTime& theStamp, int64_t& theSize) {
    theStamp = LastFileTime;
    theSize = LastFileSize;
    return (uint64_t(LastFileTime) >> 32) != 0;
}

// ---- Verification

bool tSyncFTPTraverser::CompareProgressCallback(const QString&, void* Context, int64_t Total, int64_t Done) {
    auto* walker = static_cast<tSyncFTPTraverser*>(Context);
    if (!walker) return true;
    const TCopyProgressHiddenFunc hidden = CopyProgressHidden.load();
    if (walker->Copier && !(hidden && hidden()) && Done > 0)
        walker->Copier->TraverserReportsProgress(Done * 19 / 20 + Total / 20, Total, 0);
    return !walker->RunAborting();
}

void TTransferCall::Verify() {
    if (SourceSize <= 0 || !W.Profile || !W.Copier || ASource) return;
    const QString source = ASourceFile;
    const QString destination = DestPath;
    if (source.isEmpty() || destination.isEmpty()) return;
    TFileCopyClass& C = *W.Copier;
    if (C.Stage < C.NumStages && C.CurrentActivity != acVerifying) ++C.Stage;
    C.CurrentActivity = acVerifying;
    C.SetPosition(0);

    int64_t result;
    if (W.CanGetMD5() || W.Profile->RemoteMD5VerificationLeft || W.Profile->RemoteMD5VerificationRight) {
        result = W.Profile->DoBinaryFileCompare(source, destination, false, IsGuiThread, nullptr, &W.Profile->FullAbort,
                                                &tSyncFTPTraverser::CompareProgressCallback, &W, nullptr,
                                                C.SourceTraverser, C.DestTraverser, TMD5(), TMD5(), SourceSize,
                                                SourceSize);
    } else {
        // A fresh download of the remote side's file, compared byte by byte with the local one.
        const QString remote = APut ? destination : source;
        const QString local = APut ? source : destination;
        QString fresh;
        MakeTempFileName(true, QStringLiteral(".$$$"), fresh);
        try {
            W.ZQGetOrPut(remote, nullptr, false, SourceSize, false, false, false, fresh, false, false, -1, nullptr,
                         nullptr, false);
            result = CompareFilesBuffered(local, fresh, W.RunUnattended(), IsGuiThread, nullptr, &W.Profile->FullAbort,
                                          &tSyncFTPTraverser::CompareProgressCallback, &W);
        } catch (...) {
            LongDeleteFile(fresh);
            throw;
        }
        LongDeleteFile(fresh);
    }

    if (result == kVerifySame) return;
    if (result == kVerifyDifferent && ARetryIfVerifyFails) {
        runLogLine(QStringLiteral("Binary verification failed - retrying the copy."));
        if (C.Stage > 1) --C.Stage;
        C.CurrentActivity = acCopying;
        C.SetPosition(0);
        if (C.P) C.P->NotifyCopyingFile(C.TheName, C.OrigUnmangledSourceName);
        // Once more, and no further: the repeated copy does not retry its own verification.
        W.ZQGetOrPut(ASourceFile, ASource, APut, CheckSize, true, AVerifyAfterCopy, false, ADestFile, false,
                     OriginalAutoResume, OriginalKnownIncompleteFileSize, TargetTimeStamp, TargetCreationTimeStamp,
                     NeedEffectiveDestStamp);
        return;
    }
    if (result == kVerifyCanceled) {
        runLogLine(QStringLiteral("Binary verification canceled - completed but unverified file left on destination"));
        return;
    }
    const QString text = result == kVerifyDifferent
                             ? QStringLiteral("Binary verification failed.")
                             : QStringLiteral("Binary verification failed: ") + ErrorCodeText(QString(), QString(), true, result);
    runLogLine(text);
    if (!APut) LongDeleteFile(destination);
    throw EZQFTPError(text);
}
