// Whether one file is updated slice by slice: only when the destination is the version whose slice
// digests the database (or the remote checksum service) holds, and the chain of versions it
// belongs to is whole. Otherwise the file is copied whole and, where the profile wants it, starts
// a new chain. Every reason for a whole copy ends in the run log.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "database/sync_database.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/paths_and_urls.h"
#include "foundation/date_texts.h"
#include "foundation/long_path.h"
#include "foundation/date_time.h"
#include "foundation/md5_utils.h"
#include "foundation/path_utils.h"
#include "profile/app_state.h"
#include "profile/logging_options.h"
#include "traversal/ftp_folder_traverse.h"


namespace {

// The first two bits are looked up in TheMoreFlags of the file being copied, while
// kSliceDigestsStored is looked up in the ItemFlags of one volume in the database record, so the
// masks are not interchangeable.
constexpr uint32_t kPartialUpdateDecisionLeftIncomplete = 0x100;
constexpr uint32_t kPartialUpdateDecisionRightIncomplete = 0x200;
constexpr uint32_t kSliceDigestsStored = 0x2000;
constexpr int kSftpMethod = 3;
const QString kPartialUpdateDecisionPartialWorkingCopy = QStringLiteral(".$qarnpartial$");

bool DiagnosticsOn() { return RunLogDetail(logSyntheticDetails); }

}  // namespace

// Both floors must be met, so the larger one decides: with MinPartialSize at 1000000 a file of
// 999999 bytes fails even if it reaches MinDigestedSize.
bool TFileCopyClass::BigEnoughForPartial(int64_t Size) const {
    return Size >= TPartialUpdateLogic::MinDigestedSize && Size >= AppState().MinPartialSize.load();
}

// The decision is left in PUD and the return value only reports failure. Active means slices are
// compared with an existing version. Eligible without Active means a whole copy that starts a new
// chain. With neither, the file is copied whole without slice checksums. Later steps may withdraw
// Active but do not grant it again, so their order matters.
int64_t TFileCopyClass::CheckPartialUpdatePossible() {
    // 1.
    int64_t result = 0;
    CheckPartialEligibility();
    const bool remoteService = P->UseRemoteMD5Service;

    // 2.
    if (!PUD.Eligible || isADS) {
        PUD.Active = false;
    } else if (DestExists) {
        // A continued zip sequence passes whatever the size of the destination.
        PUD.Active = BigEnoughForPartial(DstSize) || ContinuingZipSequence;
    } else {
        PUD.Active = false;
        // Without a destination, a working copy left beside it under the partial suffix can still
        // be continued, but only for a right-to-left copy with the remote service and outside fast
        // mode.
        if (!DstIsFTP && remoteService && !P->PartialFastMode && !WeAreCopyingL2R && DestTraverser) {
            int64_t working = DestTraverser->FileSize(Dest + kPartialUpdateDecisionPartialWorkingCopy, 1);
            if (working < 0) working = DestTraverser->FileSize(Dest + kPartialUpdateDecisionPartialWorkingCopy, 1);
            // The size test stands first, so no checksum request is sent for a working copy that
            // is absent or too small.
            PUD.Active = BigEnoughForPartial(working) &&
                         P->SendRemoteMD5Request(NormalizePath(SubPath + u'/' + TheName, u'/'), P->RealRightPath,
                                                 false, P->RightTraverser.get(), P->RightIsFTP);
        }
    }

    // 3. and 4.
    if (PUD.Eligible && !PUD.Active) {
        if (!DestExists)
            PUD.NotPossibleReason = QStringLiteral("(destination file does not exist)");
        else if (!BigEnoughForPartial(DstSize) && !ContinuingZipSequence)
            PUD.NotPossibleReason = QStringLiteral("(dest file too small)");
    }
    // With the remote service a file that cannot be updated by slices starts no chain either.
    // Clearing Eligible here also makes the new-chain step near the end pass it by.
    if (remoteService && !PUD.Active) PUD.Eligible = false;

    // 5. Remote destinations are updated slice by slice only over SFTP or as compressed files.
    if ((PUD.Eligible || PUD.Active) && DstIsFTP && !CompressIndividuallyThisFile) {
        // The cast gives null for a missing traverser as well as for one of another type, and both
        // then count as not SFTP.
        const auto* remote = dynamic_cast<const tZQFTPFolderTraverse*>(DestTraverser);
        const bool sftp = remote && remote->dmSyncFTP && remote->dmSyncFTP->FTPSettings.FTPMethod == kSftpMethod;
        if (!sftp) {
            // Eligible goes too, unlike in the other refusals of this method, so no new chain is
            // begun on such a destination.
            PUD.Active = PUD.Eligible = false;
            PUD.NotPossibleReason = QStringLiteral("(FTP etc. not supported)");
        }
    }

    // 6.
    if (PUD.Active && !remoteService && PFileRec && (TheMoreFlags & (kPartialUpdateDecisionLeftIncomplete | kPartialUpdateDecisionRightIncomplete))) {
        // Eligible stays set, so the whole copy that follows still opens a new chain. The remote
        // service is exempt because PartialFromRemoteChecksums deals with an incomplete right-side
        // file itself.
        PUD.Active = false;
        PUD.NotPossibleReason = QStringLiteral("(incomplete existing copies - resume might be possible)");
    }

    // 7. to 9.
    if (PUD.Active) {
        // PathName must be set before the call below, since PartialFromDatabase uses it as the key
        // for finding the record.
        PathName = NormalizePath(SubPath + u'/' + TheName, u'/');
        result = remoteService ? PartialFromRemoteChecksums() : PartialFromDatabase();
        // A nonzero result leaves at once: CompareSlices, ChecksumsActive and the chain fields are
        // not settled for this file. A mere refusal returns 0 with Active cleared and carries on
        // below.
        if (result != 0) return result;
    }

    // 10. A compressed copy is built on its previous version, which must be there.
    if (PUD.Active && CompressIndividuallyThisFile && WeAreCopyingL2R && PFileRec) {
        // The file record is asked first. Only when the destination is cached and a cache
        // traverser is in use is the destination queried as well, because the record alone may
        // then be out of date.
        const bool missing = !PFileRec->GetRightExists() ||
                             (P->CacheDestination && P->UsingCacheTraverser && DestTraverser &&
                              !DestTraverser->FileExists(DestPath + DestTraverser->GetDelim() + PFileRec->GetRightName(),
                                                         false, 3));
        if (missing) {
            PUD.Active = false;
            PUD.NotPossibleReason = QStringLiteral("(previous version does not exist at destination)");
        }
    }

    // 11. and 12.
    ContinuingasKind = 0;
    // Sources below MinDigestedSize are not logged here, whatever reason was noted for them.
    if (P->PartialFileUpdating && !PUD.Active && SrcSize >= TPartialUpdateLogic::MinDigestedSize && CopyLogOpen()) {
        if (CopyLogDetail(logWithTimingInfo)) {
            CopyLogWrite(CopyLogTime() + QStringLiteral(": "));
            ThreadRunLogFile->Flush();
        }
        CopyLogLine(QStringLiteral("Not using partial file updating for ") + TheName + u' ' + PUD.NotPossibleReason);
    }

    // 13.
    if (PUD.Active) TPartialUpdateLogic::DumpDigests(*PUD.DstMD5, QStringLiteral("Using this DstMD5 for ") + TheName + QStringLiteral(".log"));

    // 14. and 15.
    if ((PUD.Eligible || PUD.Active) && PUD.SliceSize == 0) PUD.ChooseSliceSize(SrcSize);
    // A whole copy becomes number 0 of its chain. DependsOnSeqNum is -1 and not 0, because 0 is
    // itself a valid number. This also overwrites whatever chain values a refused attempt left
    // behind.
    if (PUD.Eligible && !PUD.Active) {
        // The condition covers both flags together: a new ID is drawn only for a left-to-right
        // copy with a timestamp in the right-hand name. Otherwise SeqID is 0, which stands for no
        // numbered chain.
        PUD.SeqID = StoreTimestampInFileNameRThisFile && WeAreCopyingL2R ? TPartialUpdateLogic::NewChainSeqID() : 0;
        PUD.SeqNum = 0;
        PUD.CheckpointKind = kindInitialUpload;
        PUD.DependsOnSeqNum = -1;
        PUD.DependsOnPathName.clear();
        ContinuingZipSequence = false;
        if (PUD.SeqID > 0 && DiagnosticsOn())
            CopyLogLine(QStringLiteral("Generated new sequence #/ID: ") + QString::number(PUD.SeqNum) + u'/' +
                        QString::number(PUD.SeqID) + QStringLiteral(" (") + TheName + u')');
    }
    // What the slice operations go by.
    PUD.CompareSlices = PUD.Active;
    // Checksums are also active for a whole copy that starts a chain, although there is nothing to
    // compare its slices with yet.
    PUD.ChecksumsActive = PUD.Active || PUD.Eligible;
    return result;
}

// Looks for a stored digest set that fits the destination and fills PUD from it. Each refusal
// returns 0 with Active cleared and a reason set, so the caller falls back to a whole copy. A
// nonzero result comes only from preparing the working copy.
int64_t TFileCopyClass::PartialFromDatabase() {
    tSyncDatabase* db = P->Database.get();
    const auto off = [this](const char* reason) {
        PUD.Active = false;
        PUD.NotPossibleReason = QString::fromLatin1(reason);
    };
    if (!db) {
        off("(database rec not found)");
        return 0;
    }
    // The slot is that of the destination side, since its digests are the ones to compare with.
    const int32_t slot = WeAreCopyingL2R ? db->RightVolIdx : db->LeftVolIdx;
    // Held until the method returns, so that the record, the digest set and the highest sequence
    // number are read under one lock.
    const TDBLock lock(*db, QStringLiteral("CheckPartialUpdatePossible"));
    // 9.1
    QString path = PathName;
    const int32_t num = db->FindRecord(path, true, false, false);
    if (num <= 0 || !db->ReadRecord(num, dbrec)) {
        off("(database rec not found)");
        return 0;
    }
    if (dbrec.FileID < 1) {
        off("(FileID is 0)");
        return 0;
    }
    // The range test must come before the flag test, which uses slot as an index into Vols.
    if (slot < 1 || slot > 5 || !(dbrec.Vols[slot].ItemFlags & kSliceDigestsStored)) {
        off("(no MD5 data in database)");
        PUD.DependsOnPathName.clear();
        PUD.DependsOnSeqNum = -1;
        return 0;
    }
    // 9.2 The destination must be the file the database knows.
    const bool renamedRight = WeAreCopyingL2R && PFileRec && PFileRec->GetRightName() != PFileRec->GetName();
    // When the right-hand name differs from the file's own name, size and time are not compared.
    // The version is then identified by name in the search below.
    if (!renamedRight) {
        const tDBFileRec& v = dbrec.Vols[slot];
        if (!(DstSize == v.ItemSize && P->TimeIsPrettyIdentical(DestDate, v.ItemTime, v.ItemFlags))) {
            off("(dest file does not match database)");
            CopyLogLine(QStringLiteral("DstSize: ") + QString::number(DstSize) + QStringLiteral(", last mod: ") +
                        FileTimeToStr(DestDate, true, false));
            CopyLogLine(QStringLiteral("DB: Size: ") + QString::number(v.ItemSize) + QStringLiteral(", last mod: ") +
                        FileTimeToStr(v.ItemTime, true, false));
            return 0;
        }
    }
    // 9.3 The checkpoint the new version makes and the stored set it is built against.
    PUD.CheckpointKind = kindLastUpload;
    if (P->CPStrategy != cpNone) {
        int32_t kind = 0;
        // A date of 0 is kept as 0 and not converted. Any other is shifted first: 1.5 becomes
        // 109206.5 days since 1601, is turned into file time ticks and then into local time.
        const TDateTime utc = db->GetLastMD5DateWithKindUTC(dbrec.FileID, slot, kind);
        PUD.LastCheckpointKind = kind;
        // Days since 1601 to the date-time's epoch: the stored time is UTC, the periods are local.
        PUD.LastCheckpointDate =
            utc == 0 ? 0 : FileTimeToLocalDateTime(TFileTime((utc + 109205.0) * double(FileTimeTicksPerDay)));
        PUD.ChooseCheckpointKind();
    } else {
        PUD.DesiredKind = 0;
    }
    // This overrides the strategy's choice. The search starts at kind -1 and, if that version is
    // gone, moves on to 0 and the ordinary kinds.
    if (ContinuingZipSequence) {
        PUD.CheckpointKind = ContinuingasKind;
        PUD.DesiredKind = -1;
    }
    // 9.4 The newest suitable set whose version still exists.
    QByteArray digests;
    uint16_t sliceCode = 0;
    uint32_t seqID = 0, seqNum = 0, flags = 0;
    int32_t gotKind = 0;
    bool found = false;
    const QStringList* alternates = PFileRec ? PFileRec->GetAlternates() : nullptr;
    // Each round asks for a set of DesiredKind and accepts it if it names no version, names the
    // current right-hand file or names one of the alternates. Otherwise the next kind is tried, up
    // to kindInitialUpload. An empty answer ends the search at once. Running out of kinds leaves
    // digests filled but found false, which is why the two cases are refused separately below.
    for (;;) {
        QString dependsOn;
        digests = db->GetBinaryData(dbrec.FileID, rtMD5, sliceCode, seqID, seqNum, slot, PUD.DesiredKind,
                                    PUD.MaxDistanceDays, flags, gotKind, &dependsOn);
        PUD.DependsOnPathName = dependsOn;
        if (DiagnosticsOn())
            CopyLogLine(QStringLiteral("PUD.Dep:") + PUD.DependsOnPathName + QStringLiteral(", RightOrig:") +
                        (PFileRec ? PFileRec->GetRightName() : QString()));
        if (digests.isEmpty()) break;
        PUD.DstMD5Valid = true;
        const QString base = ExtractFileNameEx(PUD.DependsOnPathName);
        // The right-hand name is compared without regard to case, but the list of alternates is
        // searched with exact case.
        found = PUD.DependsOnPathName.isEmpty() ||
                (PFileRec && base.compare(PFileRec->GetRightName(), Qt::CaseInsensitive) == 0) ||
                (alternates && alternates->contains(base));
        if (found) break;
        if (++PUD.DesiredKind > kindInitialUpload) break;
    }
    if (DiagnosticsOn())
        CopyLogLine(QStringLiteral("Got Binary Data, ID=") + QString::number(seqID) + QStringLiteral(", #") +
                    QString::number(seqNum) + QStringLiteral(", path:") + PUD.DependsOnPathName);
    // 9.5 (a set of a continued package sequence is only used while it still is one)
    if (gotKind == -1 && !(flags & 1)) digests.clear();
    // 9.6
    const auto dropChain = [this] {
        PUD.DependsOnPathName.clear();
        PUD.DstMD5->SetLength(0);
        PUD.DstMD5Valid = false;
    };
    if (digests.isEmpty()) {
        off("(no suitable MD5 data found)");
        dropChain();
        return 0;
    }
    if (!found) {
        PUD.Active = false;
        // The reason must be built before dropChain, which clears the name it quotes.
        PUD.NotPossibleReason =
            QStringLiteral("(destination file does not seem to exist: ") + PUD.DependsOnPathName + u')';
        dropChain();
        return 0;
    }
    if (!PUD.DependsOnPathName.isEmpty() && PFileRec &&
        !P->VerifySyntheticCompleteness(*PFileRec, ExtractFileNameEx(PUD.DependsOnPathName), SubPath, alternates)) {
        off("(partial incremental chain appears to be incomplete)");
        dropChain();
        return 0;
    }
    // 9.7 The new version joins the chain.
    PUD.DependsOnPathName = ExtractFileNameEx(PUD.DependsOnPathName);
    PUD.DependsOnSeqNum = int32_t(seqNum);
    PUD.SeqID = seqID;
    // The new number follows the highest in the chain, not the set it is built on: with numbers 0
    // to 4 stored and set 2 chosen, SeqNum is 5 and DependsOnSeqNum 2.
    PUD.SeqNum = seqID == 0 ? 0 : uint32_t(db->GetMaxSequenceNumber(dbrec.FileID, slot, seqID) + 1);
    PUD.SliceSize = TPartialUpdateLogic::SliceSizeFromCode(sliceCode);
    if (DiagnosticsOn())
        CopyLogLine(QStringLiteral("This Sequence #/ID: ") + QString::number(PUD.SeqNum) + u'/' +
                    QString::number(PUD.SeqID) + QStringLiteral(" (") + TheName + u')');
    const auto refuse = [&](const char* reason) {
        off(reason);
        // A size of 0 makes the caller choose a fresh one from SrcSize instead of keeping the
        // refused one.
        PUD.SliceSize = 0;
        PUD.DependsOnPathName.clear();
        PUD.DependsOnSeqNum = -1;
        PUD.DstMD5->SetLength(0);
        PUD.DstMD5Valid = false;
    };
    // 9.8 Slices this small were never stored by us: the set is not to be trusted.
    if (PUD.SliceSize < 512) {
        refuse("(incorrect MD5 slice size)");
        return 0;
    }
    // 9.9
    const int64_t expected = CalcMD5SliceCount(ContinuingZipSequence ? CurrentSrcSize : DstSize, PUD.SliceSize) * 16;
    // Each slice has a 16-byte digest, so 10 slices need 160 bytes. The length is checked only
    // when the set directly precedes the new version, as with 4 and 5. An older set, such as 2
    // before 5, may describe a file of another size than DstSize.
    if (int64_t(PUD.SeqNum) == int64_t(PUD.DependsOnSeqNum) + 1 && digests.size() != expected) {
        CopyLogLine(QStringLiteral("Found DstMD5 len=") + QString::number(digests.size()) +
                    QStringLiteral(", expected=") + QString::number(expected) + QStringLiteral(", SliceSize=") +
                    QString::number(PUD.SliceSize) + QStringLiteral(", for DstSize=") + QString::number(DstSize));
        refuse("(incorrect MD5 size)");
        return 0;
    }
    PUD.DstMD5->SetLength(digests.size());
    std::memcpy(PUD.DstMD5->AccessData(0, digests.size()), digests.constData(), size_t(digests.size()));
    PUD.DstMD5Valid = true;
    // 9.10
    if (!CompressIndividuallyThisFile) {
        // Done last, so that a refused digest set does not cost a working copy. On failure the
        // digests and the dependency are withdrawn again before the error is passed up.
        const int64_t prepared = PrepareWorkingCopyForPartialUpdate();
        if (prepared != 0) {
            PUD.DstMD5->SetLength(0);
            PUD.DstMD5Valid = false;
            PUD.DependsOnPathName.clear();
            PUD.DependsOnSeqNum = -1;
            return prepared;
        }
    }
    return 0;
}

int64_t TFileCopyClass::PartialFromRemoteChecksums() {
    // 8.1 and 8.2
    PUD.ChooseSliceSize(DstSize);
    // Here the working copy is prepared before it is known whether checksums can be loaded, so the
    // fallback at the end has to remove it.
    if (!CompressIndividuallyThisFile) {
        const int64_t prepared = PrepareWorkingCopyForPartialUpdate();
        if (prepared != 0) return prepared;
    }
    // 8.3 An incomplete right-side file of an earlier copy is continued as the working copy.
    bool usable = true;
    if (TheMoreFlags & kPartialUpdateDecisionRightIncomplete) {
        if (WeAreCopyingL2R && PFileRec && DestTraverser && PFileRec->RightNameMatchesEncoding()) {
            // From here on TempDestFile names the incomplete file itself, replacing any name set
            // before.
            TempDestFile = DestPath + DestTraverser->GetDelim() + PFileRec->GetRightName();
        } else {
            usable = false;
            CopyLogLine(QStringLiteral("Right-hand side is an older incomplete file."));
        }
    }
    // 8.4
    if (usable && LoadRemoteChecksumFile()) {
        PUD.RemoteMD5Source = true;
        return 0;
    }
    // 8.5
    PUD.Active = false;
    PUD.NotPossibleReason = QStringLiteral("(remote MD5 checksums not found)");
    // If the run is being aborted, its time window has closed or falling back is forbidden, the
    // file is not copied at all. Only the name in TempDestFile is cleared, and the file it named
    // stays on disk.
    if (P->DoEnquireAborting(true, true) || P->AbortDueToTimeWindow(true) || P->DontFallBackFromPartial) {
        OurLastErrorMsg = QStringLiteral("Not copying ") + TheName + u' ' + PUD.NotPossibleReason;
        ErrorWas = ewSource;
        CopyLogLine(OurLastErrorMsg);
        TempDestFile.clear();
        return rcAborted;
    }
    if (!TempDestFile.isEmpty()) {
        // The whole copy starts afresh, so the file named by TempDestFile is deleted, including an
        // incomplete right-side file taken over above.
        LongDeleteFile(TempDestFile);
        TempDestFile.clear();
    }
    return 0;
}

int64_t TFileCopyClass::PrepareWorkingCopyForPartialUpdate() {
    // Every local destination is updated slice by slice in a working copy that takes its place
    // once complete: a copy stopped at any moment leaves the old destination whole.
    if (DstIsFTP) return 0;
    // Both callers pass a nonzero result straight up, which ends the decision for this file.
    return CreateTempCopyOfDestination();
}
