// The state of one transfer of the remote walker (tSyncFTPTraverser::ZQGetOrPut): its arguments,
// its attempts and the rounds inside each attempt (walker_transfers.cpp), and the steps after the
// attempts succeeded: the rename of an automatic-resume transfer, the destination's times and the
// content verification (walker_completion.cpp).
#pragma once

#include "remote/sync_ftp_traverser.h"

#include <QFile>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class TTransferCall {
public:
    TTransferCall(tSyncFTPTraverser& Walker) : W(Walker) {}

    tSyncFTPTraverser& W;

    // ---- The arguments.
    QString ASourceFile;
    QIODevice* ASource = nullptr;
    bool APut = false;
    int64_t CheckSize = 0;
    bool DestExists = false;
    bool AVerifyAfterCopy = false, ARetryIfVerifyFails = false;
    QString ADestFile;
    bool AAppend = false;
    bool AutoResume = false;
    int64_t KnownIncompleteFileSize = -1;
    const TFileTime* TargetTimeStamp = nullptr;
    const TFileTime* TargetCreationTimeStamp = nullptr;
    bool NeedEffectiveDestStamp = false;
    // The arguments as given, for a copy repeated after a failed verification.
    bool OriginalAutoResume = false;
    int64_t OriginalKnownIncompleteFileSize = -1;

    // The whole call; raises as ZQGetOrPut does. A failure after which the server does not answer
    // any more marks the walker's server as lost (ServerLost).
    void Run();
    void RunAttempts();

    // ---- State of the call.
    int32_t Attempt = 0;
    // Set from the second attempt on and by failures; makes some log lines appear.
    bool Retrying = false;
    // The source's size (s).
    int64_t SourceSize = 0;
    // The destination as the transfer writes it (a temporary name with automatic resume), and its
    // final name.
    QString DestPath, FinalDest;
    bool ResumedThisAttempt = false, FoundComplete = false, Transferred = false, RetryNow = false;
    int32_t TryCounter = 0;
    bool Resume = false;
    int64_t ResumeStart = 0, ProgressMark = -1;
    // The back-end can resume; cleared for the rest of the call once the server refused to.
    bool CanResume = false;
    bool ResumeRefused = false;
    // What the size check decided for the next attempt's resume flag.
    std::optional<bool> CarriedResume;
    TDateTime UploadTime = 0;
    // The local source of an upload from a file, held open for the whole call.
    std::unique_ptr<QFile> LocalSource;
    // The local file of a download was made by this call (it did not exist before).
    bool MadeLocalDest = false;
    // An upload written under a working name beside its target (the server can rename), which
    // takes the target's name once complete and checked; WorkingDest is that full server path.
    bool UsesWorkingName = false;
    QString WorkingDest;
    // An upload in place under the file's own name: the item's path in the run's record of such
    // uploads, which says it ended once the call succeeded ("" for none).
    QString InPlaceKey;
    bool WorkingFileComplete = false;

    // ---- Attempts and rounds (walker_transfers.cpp).
    void CoreAction();
    int64_t GetDestFileSize(bool NeedTimestamp);
    bool CalcCanRetryNow();
    // The size check after an attempt; false when the attempt counts as failed.
    bool SizeCheck();
    // The failure handling of one round; true to repeat the round now (else the caller raises).
    bool CommonDecision(const std::exception& E, bool OtherException);
    bool DestIsRemote() const;
    bool SourceIsRemote() const;
    bool Aborting() const { return W.RunAborting(); }

    // ---- Completion (walker_completion.cpp).
    // The rename into the final name with its tries; false when every try failed.
    bool FinalRename();
    bool RenameCompletedUpload(int32_t Try);
    // Gives the working file Temporary the permission bits of the file Final it is to replace, so
    // that a file its owner made private stays private; a server that cannot set them is named in
    // the run log once per run.
    void CarryOldMode(const QString& Temporary, const QString& Final);
    bool RenameCompletedDownload();
    // Gives the uploaded file at Path the source's times where the back-end sets times; true when
    // the server took them. A refusal is logged, never raised (a cancellation is).
    bool SetDestinationTimes(const QString& Path);
    void RecordEffectiveDestination(bool Succeeded);
    // Gives a downloaded local file the mode the server lists for its source (else 0666 less the
    // umask).
    void ApplyDownloadedFileMode(const QString& LocalFile);
    // The content verification; raises EZQFTPError when it fails for good.
    void Verify();
    // The digest the server gives for the working file of an upload matches the source's; true
    // where the server gives none. Raises EZQFTPIncomplete when they differ.
    void CheckWorkingDigest();
    // Removes the working file of an upload that did not complete, where the server still answers.
    void DiscardWorkingFile();
};

namespace transferlog {
// "hh:mm:ss: " when the run log shows times, else nothing.
QString RunLogTime();
// The protocol log's time and a blank.
QString ProtocolTime();
// Eight upper-case hexadecimal digits that identify an exception in the logs.
QString AddressText(const std::exception& E);
bool RunLogIsOpen();
}  // namespace transferlog
