// Finding entries of the comparison list, completing entries of web-site sources and recognising
// an older version at the destination that equals the source; the size and time decisions they use.
#include "prep/sync_profile_prep.h"

#include "filesystem/file_time_compare.h"
#include "filesystem/name_suffixes.h"
#include "foundation/question_host.h"

// Compares two sizes, by whole blocks when UsingBlockSize is set: with 512, sizes 1000 and 1024
// both round up to 2 blocks and match, while 1025 needs 3 and differs.
bool tSyncProfilePrep::SizeIdentical(int64_t A, int64_t B) const {
    // A negative size gives nothing to compare, so it never makes two items differ.
    if (A < 0 || B < 0) return true;
    if (UsingBlockSize > 0) return (A + UsingBlockSize - 1) / UsingBlockSize == (B + UsingBlockSize - 1) / UsingBlockSize;
    return A == B;
}

bool tSyncProfilePrep::TimeIsPrettyIdentical(const TFileTime& LTime, const TFileTime& RTime, int64_t Flags) const {
    // The flags are narrowed to 32 bits for the tolerance check below; a value that does not fit
    // raises here instead of losing bits.
    if (Flags < 0 || Flags > int64_t(UINT32_MAX)) throw ERangeError(QStringLiteral("Range check error"));
    const bool mindSeconds = !IgnoreSeconds && !(Flags & TimeWithoutSeconds);
    // Equal times settle it at once; the tolerances for small and whole-hour differences only
    // widen this result.
    if (CompareFileTimes(LTime, RTime, mindSeconds) == 0) return true;
    return FileTimesMatchWithTolerance(LTime, RTime, IgnoreSmallTimeDifferences, IgnoreExactHourDifferences,
                                       uint32_t(Flags), MaxExactHourDiff, MaxSecondsDiff);
}

// Linear search giving the index of the first match, or of the last one when Backwards; -1 when
// there is no match or no list. Names and folders are compared case-sensitively.
int32_t tSyncProfilePrep::FindAFile(const QString& SubPath, const QString& Filename, bool Backwards) const {
    QString key;
    if (SubPath != u"/" && SubPath != u"\\") {
        // Brings the folder to the form entries keep: "docs/a/" becomes "/docs/a", and a lone
        // separator leaves the key empty for the top level.
        key = SubPath.startsWith(u'/') || !SubPath.contains(u'/') ? SubPath : u'/' + SubPath;
        if (key.endsWith(u'/')) key.chop(1);
    }
    if (!FileList) return -1;
    const qsizetype n = FileList->size();
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype i = Backwards ? n - 1 - k : k;
        const TFileListEntry* e = (*FileList)[i];
        if (e->GetRelativeFolder() == key && e->GetName(true) == Filename) return int32_t(i);
    }
    return -1;
}

namespace {

// The page that stands for a folder of a web site is never assumed to exist.
bool assumable(const TFileListEntry* e) { return e->GetName() != u"$index.html"; }

// Without a progress dialog nothing counts as cancelled.
bool progressCancelling() {
    TFProgress* p = FProgress();
    return p && p->Canceling();
}

}  // namespace

void tSyncProfilePrep::CheckHTTPLeftFileExistence(PFileListEntry NewF) {
    if (!HTMLAssumeLocalFilesExist || !assumable(NewF)) return;
    if (HTMLPreferLocalCopy) {
        NewF->LeftTime = NewF->RightTime;
        NewF->LeftSize = NewF->RightSize;
        NewF->LeftAttr = NewF->RightAttr;
        NewF->SetHasLeftData(true);
        NewF->SetLeftExists(true);
        // rightOnlyStep chooses no copy action for an entry that is already cmNot.
        NewF->CopyMode = cmNot;
        NewF->FirstCopyMode = cmNot;
        // Flag and counter change together: ProcessLateFilesAndFolders takes one off the counter
        // for each flagged entry and repeats while it is above zero.
        NewF->Flags2 |= LatePending;
        ++LateEntriesToProcess;
        return;
    }
    // Asking the server about the one item needs its back-end, which only a remote walker has.
    if (progressCancelling() || !FindRemoteWalker(LeftTraverser.get())) return;
}

void tSyncProfilePrep::CheckHTTPRightFileExistence(PFileListEntry NewF) {
    if (!HTMLAssumeLocalFilesExist || !assumable(NewF)) return;
    if (HTMLPreferLocalCopy) {
        NewF->RightTime = NewF->LeftTime;
        NewF->RightSize = NewF->LeftSize;
        NewF->RightAttr = NewF->LeftAttr;
        NewF->SetHasRightData(true);
        NewF->SetRightExists(true);
        NewF->SetRightIsFolder(NewF->GetIsFolder());
        NewF->CopyMode = cmNot;
        NewF->FirstCopyMode = cmNot;
        NewF->Flags2 |= LatePending;
        ++LateEntriesToProcess;
        return;
    }
    if (progressCancelling() || !FindRemoteWalker(RightTraverser.get())) return;
}

// Tries the alternates from the last to the first, reading size and time out of each name. The
// first match makes the entry describe that version; without one the entry stays unchanged.
bool tSyncProfilePrep::FindIdenticalAlternate(PFileListEntry pf) {
    if (pf->GetIsFolder() || pf->GetRightIsFolder()) return false;
    const QStringList* alternates = pf->GetAlternates();
    if (!alternates) return false;
    for (qsizetype i = alternates->size() - 1; i >= 0; --i) {
        const QString name = alternates->at(i);
        if (name.contains(u'/')) continue;
        DirType d;
        bool placeholder = false;
        DemangleDirEntry(name, d, placeholder, false, true, false);
        // The size must match exactly here, without the block rounding of SizeIdentical; the time
        // may differ within the profile's tolerances.
        if (d.Size != pf->LeftSize || !TimeIsPrettyIdentical(d.Time, pf->LeftTime, pf->Flags)) continue;
        // Takes the source's own time, not the one read from the name, so a tolerated difference
        // does not remain in the entry.
        pf->RightTime = pf->LeftTime;
        pf->RightSize = pf->LeftSize;
        pf->SeqID = d.SeqID;
        pf->SeqNum = d.SeqNum;
        pf->DependsOnSeqNum = d.DependsOnSeqNum;
        pf->Kind = d.Kind;
        pf->SetOriginalName(name, false);
        return true;
    }
    return false;
}
