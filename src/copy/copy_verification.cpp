// Verification of a copy against its source, byte by byte or by checksums. It runs on the file
// the copy wrote, before a working copy takes the destination's place, so a copy that fails it
// never replaces the old destination.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"

#include <cmath>

namespace {

constexpr int kVerifyAttempts = 3;

}  // namespace

// Returns 0 when the files match, 1 after a final mismatch with the written file deleted, 2 when
// canceled with that file kept, 3 when the copy is to be made again, and 4 when the comparison
// ended in other errors. Code holds the last comparison's result.
int32_t TFileCopyClass::VerifyCopy(int64_t& Code) {
    Stage = Stage + 1;
    SetPosition(0);
    const QString written = CurrentDestinationName();
    TMD5Digests leftMD5, rightMD5;
    // With a file record the digests outlast this call; without one they go into locals and are
    // dropped.
    TMD5Digests& entryLeft = PFileRec ? PFileRec->LeftMD5 : leftMD5;
    TMD5Digests& entryRight = PFileRec ? PFileRec->RightMD5 : rightMD5;
    const QString sourceRead = SourcePathToUse.isEmpty() ? Source : SourcePathToUse;
    for (int attempt = 1; attempt <= kVerifyAttempts; ++attempt) {
        BinaryComparePerc = 0;
        if (attempt > 1) CopyLogLine(QStringLiteral("Retrying the binary verification"));
        CurrentActivity = acVerifying;
        if (WeAreCopyingL2R) {
            // Only the written side's digest is cleared, since the record's value may describe the
            // file that was there before.
            entryRight = TMD5Digests();
            const QString left = P->RemoteMD5VerificationLeft ? Source : sourceRead;
            Code = P->CompareFilesBinary(left, written, SrcSize, entryLeft, entryRight, SourceTraverser, DestTraverser,
                                         this, &P->FullAbort, IsGuiThread);
        } else {
            entryLeft = TMD5Digests();
            const QString right = P->RemoteMD5VerificationRight ? Source : sourceRead;
            // The arguments stay in left, right order whatever the copy direction, so here the
            // written file comes first.
            Code = P->CompareFilesBinary(written, right, SrcSize, entryLeft, entryRight, DestTraverser, SourceTraverser,
                                         this, &P->FullAbort, IsGuiThread);
        }
        if (Code == 0) return 0;
        if (Code == ErrVerifyMismatch) {
            // ReCopyCounter permits one new copy: at 0 a mismatch raises it to 1 and returns 3,
            // and a mismatch at 1 is final.
            if (!P->RetryOnFailedVerification || ReCopyCounter > 0) {
                CopyLogLine(QStringLiteral("Binary verification failed."));
                LongDeleteFile(written);
                return 1;
            }
            CopyLogLine(QStringLiteral("Binary verification failed - retrying the copy."));
            ++ReCopyCounter;
            // Takes back the step added on entry, so that a repeated copy does not count it twice.
            Stage = Stage - 1;
            CurrentActivity = acCopying;
            SetPosition(0);
            P->InitProgressForFile(ShowsByteProgress(P, SrcSize), SrcSize, 0, true);
            return 3;
        }
        if (Code == ErrCopyCanceled) {
            CopyLogLine(QStringLiteral("Binary verification canceled - completed but unverified file left on destination"));
            return 2;
        }
        CopyLogLine(QStringLiteral("Binary verification failed: ") + SystemMessage(Code));
        LongDeleteFile(written);
    }
    return 4;
}

// The result is true while the comparison may go on and false once the run is aborting.
bool TFileCopyClass::BinaryCompareProgress(TFileCopyClass* Copier, int64_t ATotal, int64_t APosition) {
    if (!Copier) return true;
    // A total of 0 would divide by zero below; the abort check still runs.
    if (ATotal > 0) {
        Copier->SetPosition(APosition);
        Copier->Total = ATotal;
        Copier->PositionRelatesToTotal = ATotal;
        // Fractions are cut off: 199 of 200 bytes gives 99.5, stored as 99.
        Copier->BinaryComparePerc = int32_t(std::trunc(double(APosition) / double(ATotal) * 100));
    }
    return Copier->P && !Copier->P->DoEnquireAborting(true, true);
}
