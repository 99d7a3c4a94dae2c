// The per-pair decision: what is to happen with an item that exists on both sides. The merge walk,
// the versions-folder scan, the completion of single items and the copier's check just before
// copying all come here; the later passes work on the modes set here.
#include "prep/sync_profile_prep.h"

#include "filesystem/file_time_compare.h"
#include "filesystem/paths_and_urls.h"
#include "database/database_location.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/file_name_cleaning.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/zq_thread.h"
#include "platform/os_error.h"
#include "prep/merge_level.h"
#include "prep/prep_log_lines.h"
#include "prep/upload_completeness.h"
#include "prep/upload_journal.h"
#include "profile/app_state.h"

#include <cstring>
#include <limits>

namespace {

// The attribute bits a comparison looks at: read-only, hidden, system, 0x8, directory, archive,
// device, normal, temporary and reparse point.
constexpr uint32_t kComparedAttributes = 0x5FF;
constexpr uint32_t kUnknownAttributes = 0xFFFFFFFF;
// Set outside the comparison: the entry's attributes must be copied whatever they are.
constexpr uint32_t kForceAttributeCopy = 0x40000;
constexpr uint32_t kArchiveAttribute = 0x20;

TCopyMode defaultDirection(const tSyncProfilePrep& p) {
    if (p.LeftToRight == p.RightToLeft) return cmUndetermined;
    return p.LeftToRight ? cmLeftToRight : cmRightToLeft;
}

bool attributesDiffer(uint32_t left, uint32_t right) {
    return left != kUnknownAttributes && right != kUnknownAttributes &&
           ((left ^ right) & kComparedAttributes) != 0;
}

// cmAttributes when the attributes differ, or when something outside asked for an attribute copy.
void decideAttributes(TFileListEntry& rec) {
    if (attributesDiffer(rec.LeftAttr, rec.RightAttr) || (rec.Flags & kForceAttributeCopy)) rec.CopyMode = cmAttributes;
}

// A checksum counts only as exactly one 16-byte digest.
bool sameSingleDigest(const TMD5Digests& a, const TMD5Digests& b) {
    return a.Count() == 1 && b.Count() == 1 && a[0] == b[0];
}

TMD5 digestBytes(const TMD5Digests& d) {
    return d.IsEmpty() ? TMD5() : TMD5(reinterpret_cast<const char*>(d.Data()), qsizetype(d.Count()) * 16);
}

int sign64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int32_t shareIndex(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    return int32_t(value);
}

QString itemPath(const QString& base, const TFileListEntry& rec, const QString& name) {
    return NormalizePath(base + u'/' + rec.GetRelativeFolder() + u'/' + name, u'/');
}

bool pairDecisionShareLogging() { return AppState().LogShares.load() && PrepLogOpen(); }
QString pairDecisionBoolText(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

const QString kSizeQuestion =
    QStringLiteral("What should be done with files that have the same timestamp but different sizes?");

// The selection dialog shows on the GUI thread only: a traversal thread hands the question over
// and waits, while the attending thread serves its queue. Elsewhere the first choice stands.
int askSizeQuestion() {
    struct Question {
        int Answer = 1;
        void Ask() {
            Answer = FChoice()->Choose(kSizeQuestion,
                                       {QStringLiteral("Do nothing"), QStringLiteral("Copy From Left To Right"),
                                        QStringLiteral("Copy From Right To Left"), QStringLiteral("Copy Larger Files")},
                                       true, 1);
        }
    } question;
    if (!IsGuiThread && CurrentZQThread)
        TZQThread::Synchronize(CurrentZQThread, MethodOf<&Question::Ask>(&question));
    else
        question.Ask();
    return question.Answer;
}

// The first day (1949-04-12) of a time the database can really have recorded.
constexpr TDateTime kFirstRecordedDay = 18000;

// A file whose time one side lists without seconds (an FTP listing by LIST: minutes for recent
// files, the date alone for older ones) and whose sizes agree looks the same on both sides even when
// its content changed within that uncertainty. The reference list settles it where it can: the
// side with an exact time changed since the last run (its size or time to the second differs from
// what was recorded for it) while the listed side still shows what was recorded for it. The answer
// is the order of the two sides as CompareFileTimes gives it, 0 when the list cannot tell.
int orderByReferenceList(tSyncDatabase* Database, const TFileListEntry& Rec, bool LeftUncertain) {
    if (!Database) return 0;
    tDatabaseRec dbrec;
    try {
        if (Database->ReadRecord(Rec.GetRelativePath(true), dbrec, false) <= 0) return 0;
    } catch (const std::exception& e) {
        PrepLog(QStringLiteral("Reference list not read for ") + Rec.GetRelativePath(true) + QStringLiteral(": ") +
                PrepExceptionText(e));
        return 0;
    }
    const int32_t leftVol = Database->LeftVolIdx, rightVol = Database->RightVolIdx;
    if (leftVol < 1 || leftVol > 5 || rightVol < 1 || rightVol > 5) return 0;
    tDBFileRec exact = LeftUncertain ? dbrec.Vols[rightVol] : dbrec.Vols[leftVol];
    tDBFileRec listed = LeftUncertain ? dbrec.Vols[leftVol] : dbrec.Vols[rightVol];
    tSyncDatabase::CheckFileRecord(exact);
    tSyncDatabase::CheckFileRecord(listed);
    if (!(exact.ItemFlags & vfExists) || !(listed.ItemFlags & vfExists)) return 0;
    if (FileTimeToLocalDateTime(exact.ItemTime) < kFirstRecordedDay) return 0;
    const TFileTime exactTime = LeftUncertain ? Rec.RightTime : Rec.LeftTime;
    const int64_t exactSize = LeftUncertain ? Rec.RightSize : Rec.LeftSize;
    const TFileTime listedTime = LeftUncertain ? Rec.LeftTime : Rec.RightTime;
    const int64_t listedSize = LeftUncertain ? Rec.LeftSize : Rec.RightSize;
    const bool exactChanged = exactSize != exact.ItemSize || CompareFileTimes(exactTime, exact.ItemTime, true) != 0;
    const bool listedAsRecorded = listedSize == listed.ItemSize && CompareFileTimes(listedTime, listed.ItemTime, false) == 0;
    if (!exactChanged || !listedAsRecorded) return 0;
    PrepLog(QStringLiteral("Changed since the last run, the listed time without seconds cannot show it: ") +
            PathForLog(Rec.GetRelativePath(true), false));
    return LeftUncertain ? -1 : 1;
}

}  // namespace

std::shared_ptr<TUploadJournal> tSyncProfilePrep::UploadJournal() {
    const std::lock_guard<std::mutex> lock(UploadJournalLock);
    // In the folder of the reference lists, whether the profile keeps one or not, named as its
    // list would be.
    DetermineDatabaseFolder();
    QString name = MakeValidFileName(Name, false);
    for (qsizetype i = 0; i < name.size() && name[i] == u'.'; ++i) name[i] = u'-';
    if (name.isEmpty()) name = QStringLiteral("-");
    const QString folder = DatabasePathGlobal();
    const QString file = folder.isEmpty() ? QString() : NormalizePath(folder + u'/' + name + QStringLiteral(".uploads"), u'/');
    if (!UploadJournalKept || UploadJournalKept->FileName() != file)
        UploadJournalKept = std::make_shared<TUploadJournal>(file);
    return UploadJournalKept;
}

bool DestinationIsNoCompleteUpload(tSyncProfilePrep& P, const TFileListEntry& Rec) {
    if (P.LeftToRight == P.RightToLeft || !(P.LeftToRight ? P.RightIsFTP : P.LeftisFTP)) return false;
    if (Rec.GetIsFolder() || !Rec.GetHasLeftData() || !Rec.GetHasRightData() ||
        P.SizeIdentical(Rec.LeftSize, Rec.RightSize))
        return false;
    // Only an upload begun in place and never ended leaves a part under the file's own name (the
    // others send to a working name), and that part is shorter than what was being sent. Anything
    // else there was written by someone else.
    const int64_t sent = P.UploadJournal()->Unfinished(Rec.GetRelativePath(true));
    const int64_t present = P.LeftToRight ? Rec.RightSize : Rec.LeftSize;
    return sent >= 0 && present >= 0 && present < sent;
}

void tSyncProfilePrep::UnCountSCAFlag(TFileListEntry& F) {
    if (!(F.Flags & SCANothingCounted)) return;
    if (F.GetRightExists()) --LeftSCANothingFiles;
    if (F.GetLeftExists()) --RightSCANothingFiles;
    F.Flags &= ~SCANothingCounted;
}

void tSyncProfilePrep::TagFile(TFileListEntry& Rec, bool AllowDeleteFromSource) {
    if (!(Rec.GetLeftExists() && Rec.GetRightExists())) {
        if (Rec.Flags & IsShare) Rec.CopyMode = cmNot;
        return;
    }
    const TCopyMode direction = defaultDirection(*this);
    if (Rec.CopyMode != cmUndetermined) return;
    const bool mindSeconds = !IgnoreSeconds && !(Rec.Flags & TimeWithoutSeconds);
    const QString name = Rec.GetName();

    // Symbolic links on both sides: the links themselves are compared, never what they point to.
    if (Rec.GetFlag9() && Rec.GetFlag10()) {
        const QString leftPath = itemPath(Rec.GetLeftAW(), Rec, name);
        const QString rightPath = itemPath(Rec.GetRightAW(), Rec, name);
        PrepLog(QStringLiteral("Symbolic link found: ") + leftPath);
        PrepLog(QStringLiteral("LAttr=%1,  RAttr=%2").arg(int32_t(Rec.LeftAttr)).arg(int32_t(Rec.RightAttr)));
        QString leftTarget, rightTarget;
        if (!IsRemotePath(Rec.GetLeftAW()) && !IsRemotePath(Rec.GetRightAW())) {
            GetSymlinkTarget(leftPath, leftTarget);
            GetSymlinkTarget(rightPath, rightTarget);
        }
        if (IsRemotePath(Rec.GetLeftAW()) || IsRemotePath(Rec.GetRightAW()) || leftTarget == rightTarget) {
            Rec.CopyMode = cmNot;
        } else if (direction != cmUndetermined) {
            Rec.CopyMode = direction;
        } else {
            const int c = CompareFileTimes(Rec.LeftTime, Rec.RightTime, mindSeconds);
            if (c > 0) {
                Rec.CopyMode = cmLeftToRight;
            } else if (c < 0) {
                Rec.CopyMode = cmRightToLeft;
            } else {
                Rec.CopyMode = cmConflict;
                PrepLog(QStringLiteral("CONFLICT: SymLink ") + name);
            }
        }
        return;
    }

    if (Rec.GetIsFolder()) {
        // Folder times can be set on this system.
        if (AdjustFolderTimes && CompareFileTimes(Rec.LeftTime, Rec.RightTime, mindSeconds) != 0 &&
            !FileTimesMatchWithTolerance(Rec.LeftTime, Rec.RightTime, IgnoreSmallTimeDifferences, false, Rec.Flags, 0,
                                         MaxSecondsDiff) &&
            LeftToRight != RightToLeft)
            Rec.CopyMode = cmAdjustFolderTime;
        if ((AttributeComparison || (!LeftisFTP && !RightIsFTP)) && Rec.CopyMode == cmUndetermined)
            decideAttributes(Rec);
        Rec.FirstCopyMode = Rec.CopyMode;
        return;
    }

    if (Rec.Flags & IsShare) {
        const int32_t left = shareIndex(Rec.LeftSize), right = shareIndex(Rec.RightSize);
        const bool selected = FileShareSelected(left, right);
        const bool baseShare = IsBaseShare(left, right);
        if ((ShareSelectedFoldersOnly() && !selected) || !SharesOK || baseShare) {
            if (pairDecisionShareLogging())
                PrepLog(QStringLiteral("Share ") + name + QStringLiteral(" ignored. ShareSelectedFoldersOnly=") +
                        pairDecisionBoolText(ShareSelectedFoldersOnly()) + QStringLiteral(", FileShareSelected=") +
                        pairDecisionBoolText(selected) + QStringLiteral(", IsBaseShare=") + pairDecisionBoolText(baseShare) +
                        QStringLiteral(", SharesOK=") + pairDecisionBoolText(SharesOK));
            Rec.CopyMode = cmNot;
            return;
        }
        const bool pathSame = FileSharePathIdentical(left, right);
        const bool permSame = FileSharePermissionsIdentical(left, right, name);
        if (pathSame && permSame) {
            if (pairDecisionShareLogging())
                PrepLog(QStringLiteral("Share ") + name + QStringLiteral(" ignored because it is identical on both sides."));
            Rec.CopyMode = cmNot;
        } else if (direction != cmUndetermined) {
            // One direction: the source side's share must be known completely to be copied.
            const bool toRight = direction == cmLeftToRight;
            if (toRight ? LeftShareInfoComplete(left) : RightShareInfoComplete(right)) {
                Rec.CopyMode = pathSame ? cmPermissions : direction;
            } else {
                Rec.CopyMode = cmNot;
                if (pairDecisionShareLogging())
                    PrepLog(QStringLiteral("Share ") + name + (toRight ? QStringLiteral(" ignored (1).") : QStringLiteral(" ignored (2).")));
            }
        } else {
            Rec.CopyMode = cmConflict;
            Rec.SetConflictReason(QStringLiteral("Shares do not match. Profile is bidirectional"));
            PrepLog(QStringLiteral("CONFLICT: Share ") + name);
        }
        return;
    }

    // Files.
    const bool leftEncoded = (Rec.Flags2 & LeftNameEncoded) != 0;
    const bool rightEncoded = Rec.HasEncodedRightName();
    bool sizeDecides = LargerMeansNewer ||
                       (ZeroMeansOlder && ((Rec.LeftSize == 0 && !leftEncoded) || (Rec.RightSize == 0 && !rightEncoded)));
    if (ExactMirrorOverwritesNewerFiles) sizeDecides = false;
    int cmp = sizeDecides ? sign64(Rec.LeftSize, Rec.RightSize) : CompareFileTimes(Rec.LeftTime, Rec.RightTime, mindSeconds);
    const bool sameSize = SizeIdentical(Rec.LeftSize, Rec.RightSize);
    if (cmp != 0 && sameSize) {
        if (IgnoreTimestamp ||
            FileTimesMatchWithTolerance(Rec.LeftTime, Rec.RightTime, IgnoreSmallTimeDifferences,
                                        IgnoreExactHourDifferences, Rec.Flags, MaxExactHourDiff, MaxSecondsDiff) ||
            sameSingleDigest(Rec.LeftMD5, Rec.RightMD5))
            cmp = 0;
    }
    // A time listed without seconds on one side of a remote profile cannot tell a change that kept
    // the size: the reference list, else the server's digest decides (never one side of two that
    // both list without seconds, where neither time says more).
    bool digestDecides = false;
    if (cmp == 0 && sameSize && !sizeDecides && !IgnoreTimestamp && !IgnoreSeconds && (Rec.Flags & TimeWithoutSeconds) &&
        LeftisFTP != RightIsFTP && Rec.GetHasLeftData() && Rec.GetHasRightData()) {
        cmp = orderByReferenceList(Database.get(), Rec, LeftisFTP);
        tZQFolderTraverse* listed = LeftisFTP ? LeftTraverser.get() : RightTraverser.get();
        digestDecides = cmp == 0 && listed && listed->CanGetMD5();
    }
    if (AlwaysCopy && cmp == 0 && LeftToRight != RightToLeft) cmp = LeftToRight ? 1 : -1;
    // A remote destination that looks newer but is the part an upload of this profile's, cut
    // short, left under the file's name is no newer version (stores keep no file times, so such a
    // part always looks newer). It is replaced, whatever its time. A newer file someone else wrote
    // there stays.
    if (cmp == (LeftToRight ? -1 : 1) && !sameSize && DestinationIsNoCompleteUpload(*this, Rec)) {
        PrepLog(QStringLiteral("Replacing ") + PathForLog(Rec.GetRelativePath(true), false) +
                QStringLiteral(": it is the part an upload cut short left there"));
        cmp = -cmp;
    }

    if (cmp > 0) {
        if (Rec.GetHasLeftData()) Rec.CopyMode = cmLeftToRight;
    } else if (cmp < 0) {
        if (Rec.GetHasRightData()) Rec.CopyMode = cmRightToLeft;
    } else if (sameSize) {
        if (leftEncoded && !rightEncoded) {
            Rec.CopyMode = cmRightToLeft;
        } else if (rightEncoded && !leftEncoded) {
            Rec.CopyMode = cmLeftToRight;
        } else if (BinaryCompMode == bcmStandard || digestDecides) {
            int64_t result = 0;
            if (Rec.Flags & CompareOK) {
                result = 0;
            } else if (Rec.Flags & CompareBad) {
                result = ErrVerifyMismatch;
            } else {
                BinaryComparePerc = 0;
                {
                    const TResultsChanging changing(*SR);
                    CurrentFile = name;
                }
                const QString leftPath = ProcessSourcePath(itemPath(Rec.GetLeftAW(), Rec, name), true, false, false);
                const QString rightPath =
                    ProcessSourcePath(itemPath(Rec.GetRightAW(), Rec, Rec.GetRightName()), true, true, false);
                const TCopyFileCallback progress = [this](const QString&, void*, int64_t total, int64_t done) {
                    return CompareProgress(this, total, done);
                };
                result = DoBinaryFileCompare(leftPath, rightPath, true, IsGuiThread, nullptr, &FullAbort, progress, this,
                                             nullptr, LeftTraverser.get(), RightTraverser.get(),
                                             digestBytes(Rec.LeftMD5), digestBytes(Rec.RightMD5), Rec.LeftSize,
                                             Rec.RightSize);
                {
                    const TResultsChanging changing(*SR);
                    CurrentFile.clear();
                }
                BinaryComparePerc = 0;
            }
            const int32_t code = int32_t(uint32_t(uint64_t(result)));
            if (code == 0) {
                Rec.CopyMode = cmNot;
                Rec.Flags |= CompareOK;
            } else if (code == ErrVerifyMismatch) {
                Rec.Flags |= CompareBad;
                ++BinaryCompFailures;
                PrepLog(QStringLiteral("ERROR: Binary Comparison failed for ") + name);
                if (LeftToRight && RightToLeft) {
                    Rec.CopyMode = cmConflict;
                    Rec.SetConflictReason(QStringLiteral("Binary comparison failed, and profile is bidirectional."));
                } else {
                    Rec.CopyMode = LeftToRight ? cmLeftToRight : cmRightToLeft;
                }
            } else {
                Rec.CopyMode = cmNot;
                ++BinaryCompFailures;
                if (code > 0) {
                    PrepLog(QStringLiteral("ERROR: Binary Comparison could not be performed for ") + name);
                    PrepLog(WindowsErrorText(code));
                }
            }
        } else if (MoveFilesMode == mmCopy || MoveFilesMode == mmMoveNormal) {
            Rec.CopyMode = cmNot;
        } else if (MoveFilesMode == mmDeleteIdenticalSource && AllowDeleteFromSource) {
            Rec.CopyMode = cmDeleteFromSource;
        } else {
            Rec.CopyMode = direction;
        }
        if (AttributeComparison && Rec.CopyMode == cmNot) decideAttributes(Rec);
    } else {
        bool toRight = false;
        bool decided = true;
        if (GenericExactMirror() || LeftToRight != RightToLeft) {
            toRight = LeftToRight;
        } else if (Rec.RightSize == 0 || (rightEncoded && !leftEncoded) || (PartialFileUpdating && CompressIndividuallyR)) {
            toRight = true;
        } else if (Rec.LeftSize == 0 || (leftEncoded && !rightEncoded)) {
            toRight = false;
        } else {
            if (!ConflictAsked && !RunningUnattended) {
                const int answer = askSizeQuestion();
                ConflictLeftToRight = answer == 2;
                ConflictRightToLeft = answer == 3;
                ConflictCopyLargerFile = answer == 4;
                ConflictAsked = true;
            }
            if (ConflictLeftToRight)
                toRight = true;
            else if (ConflictRightToLeft)
                toRight = false;
            else if (ConflictCopyLargerFile)
                toRight = Rec.LeftSize >= Rec.RightSize;
            else
                decided = false;
        }
        if (decided) {
            Rec.CopyMode = toRight ? cmLeftToRight : cmRightToLeft;
        } else {
            Rec.CopyMode = cmConflict;
            Rec.SetConflictReason(QStringLiteral("Size different, timestamp identical, profile is bidirectional."));
            PrepLog(QStringLiteral("CONFLICT: ") + PathForLog(Rec.GetRelativePath(true), false));
            PrepLog(QStringLiteral("   (Size different, timestamp identical)"));
        }
    }

    // An encoded name is never overwritten from the other side.
    if ((Rec.CopyMode == cmLeftToRight && leftEncoded) || (Rec.CopyMode == cmRightToLeft && rightEncoded))
        Rec.CopyMode = cmNot;
    if (NeedArchiveFlags) {
        if (Rec.CopyMode == cmLeftToRight && !(Rec.LeftAttr & kArchiveAttribute)) Rec.CopyMode = cmNot;
        if (Rec.CopyMode == cmRightToLeft && !(Rec.RightAttr & kArchiveAttribute)) Rec.CopyMode = cmNot;
    }
    Rec.FirstCopyMode = Rec.CopyMode;
}
