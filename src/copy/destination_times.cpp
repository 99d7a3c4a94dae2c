// Times, attributes and security after copying: the destination gets the source's time stamps,
// attributes and (when the profile asks) security; its time is then checked and corrected once
// more when it differs by more than two seconds; the destination's effective time and size are
// recorded for profiles that detect unchanged files. Also reading the source's status before the
// copy.
#include "copy/copy_log_lines.h"
#include "copy/copy_status_notes.h"
#include "copy/file_copy_class.h"
#include "filesystem/file_list_entry.h"
#include "filesystem/file_security.h"
#include "filesystem/file_time_compare.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/security_inheritance.h"
#include "foundation/date_format.h"
#include "foundation/error_texts.h"
#include "foundation/remote_path.h"
#include "platform/listing_options.h"
#include "platform/os_error.h"

#include <QDateTime>

namespace {

// Times after the year 1737: the upper 32 bits of such a file time are at least this.
constexpr uint32_t kPlausibleTimeHigh = 10000001;
// Handed to FileTimesMatchWithTolerance in VerifyDestTimestamp: a destination one second off is
// left alone instead of being set again.
constexpr int kTimeToleranceSecs = 2;

QString TrueFalse(bool Value) { return Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// The log shows local time, while the file times compared and set elsewhere stay unconverted.
QString FileTimeText(TFileTime Time) { return DateTimeToStr(FileTimeToLocalDateTime(Time)); }

}  // namespace

// Passes ownership on as the derived type. The result is never null: a null Stat or one of another
// type gives an empty status, and the object passed in is freed. Callers can therefore dereference
// OrigStat straight after assigning it.
std::unique_ptr<tWinFile64Stat> TakeWinStat(std::unique_ptr<tZQFileStat> Stat) {
    auto* win = dynamic_cast<tWinFile64Stat*>(Stat.get());
    if (!win) return std::make_unique<tWinFile64Stat>();
    // Let go only after the cast succeeded, so that exactly one unique_ptr owns the object at the
    // end.
    Stat.release();
    return std::unique_ptr<tWinFile64Stat>(win);
}

// Fills OrigStat from the source and returns whether that worked. A remote source returns false
// before anything is touched, so OrigStat keeps what it held and may still be null. SrcFile may be
// null; a file object of its own is then used.
bool TFileCopyClass::ReadSourceStatus(tZQFile* SrcFile) {
    if (IsRemotePath(Source) || IsRemotePath(ActualTruePhysicalSourceFileName)) return false;
    if (!OrigStat) OrigStat = std::make_unique<tWinFile64Stat>();
    // With EncTimestamp on a copy to the left, the known SrcDate supplies all three times and the
    // file is not read, so attributes and security in OrigStat stay as they were. An implausible
    // SrcDate makes the call return false, and the file is read after all.
    if (!WeAreCopyingL2R && (ZQFlags & EncTimestamp) != 0 && SetOrigTimesFromSrcDate()) return true;
    const QString physical = ActualTruePhysicalSourceFileName.isEmpty() ? Source : ActualTruePhysicalSourceFileName;
    const bool withSecurity = P->ProcessSecurity() && P->LeftHasSecurity && P->RightHasSecurity;
    bool ok = false;
    int64_t code = 0;
    for (;;) {
        // SrcFile only stands for Source itself. When the bytes come from another physical file,
        // that one is opened separately, and SrcFile serves as the fallback if it cannot be
        // opened.
        if (physical != Source || !SrcFile) {
            auto file = NewWinFile64();
            file->Name = P->ProcessSourcePath(physical, true, !WeAreCopyingL2R, false);
            if (file->OpenForReading(false)) {
                OrigStat = TakeWinStat(file->GetStat(withSecurity));
                // An error code alone does not spoil the reading: once a last write time came
                // back, the status is usable for stamping the destination.
                ok = file->ErrorCode == 0 || OrigStat->LastWriteTime != 0;
                code = file->ErrorCode;
            } else if (SrcFile) {
                OrigStat = TakeWinStat(SrcFile->GetStat(withSecurity));
                ok = OrigStat->LastWriteTime != 0;
                code = SrcFile->ErrorCode;
            } else {
                code = file->ErrorCode;
            }
        } else {
            // SrcFile is opened when needed and is not closed again here; closing it is left to
            // whoever holds it.
            if (!SrcFile->isOpen()) SrcFile->OpenForReading(false);
            if (SrcFile->isOpen()) {
                OrigStat = TakeWinStat(SrcFile->GetStat(withSecurity));
                ok = true;
            }
            code = SrcFile->ErrorCode;
        }
        // The only way out of the loop. EndOfRetryLoop is given the outcome and the code and
        // decides; otherwise the whole pass, opening included, is repeated.
        if (EndOfRetryLoop(SrcFile, ok, code, DatabaseSafeForThisFile, QStringLiteral("Error getting status"))) break;
    }
    // SrcDate follows the time just read, so later uses of either agree, unless LockSourceDate
    // pins it.
    if (ok && !LockSourceDate) SrcDate = OrigStat->LastWriteTime;
    return ok;
}

// Takes the source's status once, without security: an OrigStat that already exists wins and later
// calls change nothing. As a side effect Src is created for Path when there is none yet.
void TFileCopyClass::RememberSourceStatus(const QString& Path) {
    // A path that is one of this copy's temporary files is refused, because its times are not
    // those of the source. Unset names are skipped.
    for (const QString* temporary : {&TempDestFile, &TempFileToDelete, &TempName, &TempFileName, &TempDownloadFile})
        if (!temporary->isEmpty() && *temporary == Path) return;
    if (OrigStat) return;
    if (!Src) {
        auto file = NewWinFile64();
        file->Name = Path;
        Src = std::move(file);
    }
    if (Src->Name == Path) {
        OrigStat = TakeWinStat(Src->GetStat(false));
    } else {
        // Src stands for another path, so a throwaway file object reads the status and Src keeps
        // its name.
        auto file = NewWinFile64();
        file->Name = Path;
        OrigStat = TakeWinStat(file->GetStat(false));
    }
}

bool TFileCopyClass::SetOrigTimesFromSrcDate() {
    // File times count 100-nanosecond steps from 1601, so one unit of the upper half is about
    // 429.5 seconds; 10000001 of them are some 136 years, hence 1737. A SrcDate of 0 has an upper
    // half of 0 and is refused, leaving OrigStat unchanged.
    if (!OrigStat || uint32_t(uint64_t(SrcDate) >> 32) < kPlausibleTimeHigh) return false;
    OrigStat->CreationTime = SrcDate;
    OrigStat->LastAccessTime = SrcDate;
    OrigStat->LastWriteTime = SrcDate;
    return true;
}

// Stamps the destination from SrcDate alone, without consulting the source file. The status made
// here replaces any earlier one, so attributes and security read before are gone from OrigStat
// afterwards.
void TFileCopyClass::ApplySrcDateToDest() {
    OrigStat = std::make_unique<tWinFile64Stat>();
    auto* dst = dynamic_cast<tDelphiFile*>(Dst.get());
    // The order of the tests matters: the destination is opened only once the date proved
    // plausible and Dst is of a type that can be opened for its attributes.
    if (SetOrigTimesFromSrcDate() && dst && dst->OpenForAttributes(false)) {
        if (!P->DontMirrorTimestamps) dst->SetTimes(*OrigStat);
        dst->Close();
    }
    VerifyDestTimestamp(true);
}

// Works in a fixed order: times through the open file, close, attributes, security, permission
// bits, check of the time, and last the read-only lock. False means that closing failed; a
// destination that cannot be opened returns true and shows only in ErrorWas.
bool TFileCopyClass::SetDestTimesAndAttributes(bool All) {
    SaveStat.reset();
    const QString name = Dst ? Dst->Name : CurrentDestinationName();
    if (CopyLogDetail(logTimestampDetails))
        CopyLogLine(QStringLiteral("\r\nSet Dest Times (All=") + TrueFalse(All) + QStringLiteral("), Name=") + name +
                    QStringLiteral("\r\n"));
    const bool mirror = !P->DontMirrorTimestamps;
    const bool physicalDiffers =
        !ActualTruePhysicalSourceFileName.isEmpty() && ActualTruePhysicalSourceFileName != Source;
    // Mirroring, times are set here if All is given or the bytes came from another physical file;
    // otherwise the check below does it by name. Not mirroring, only a call with All false stamps
    // the current time; with All true the destination keeps the time that writing gave it.
    if (OrigStat && Dst && (((All || physicalDiffers) && mirror) || (!mirror && !All))) {
        if (!Dst->isOpen() && !Dst->OpenForWriting()) {
            ErrorWas = ewDestination;
            return true;
        }
        if (CopyLogDetail(logTimestampDetails))
            CopyLogLine(QStringLiteral("opened Dst:") + name + QStringLiteral(" err=") +
                        SystemMessage(Dst->ErrorCode));
        // The result is not needed: a remote source leaves OrigStat as it was, and a failed
        // reading still leaves an object, so the dereferences below hold.
        ReadSourceStatus(Src.get());
        if (!mirror) {
            // The destination carries the time of the copy; the source's own times are kept for
            // restoring its last access.
            if (P->PreserveLastAccess) SaveStat = std::make_unique<tWinFile64Stat>(*OrigStat);
            // Taken once, so that all three stamps are identical. From here on OrigStat no longer
            // describes the source's times.
            const TFileTime now = DateTimeToFileTimeUTC(LocalNow());
            OrigStat->CreationTime = now;
            OrigStat->LastAccessTime = now;
            OrigStat->LastWriteTime = now;
        }
        const bool set = Dst->SetTimes(*OrigStat);
        if (CopyLogDetail(logTimestampDetails))
            CopyLogLine(QStringLiteral("set times, OK=") + TrueFalse(set) + QStringLiteral(" time=") +
                        FileTimeText(OrigStat->LastWriteTime));
    }
    // Closed even when no times were set, since the steps below work on the finished file by name.
    // A failing close ends the method before attributes, security and the check.
    if (Dst && !Dst->Close()) return false;

    bool readOnlyHeldBack = false;
    auto* dst = dynamic_cast<tWinFile64*>(Dst.get());
    if (OrigStat && dst) {
        TCopyStatusNotes& notes = CopyStatusNotes(this);
        // The comparison is by address: if ReadSourceStatus has replaced OrigStat meanwhile, the
        // note no longer fits and nothing is added.
        if (OrigStat.get() == notes.StatusWithoutKeptBits && Src) {
            // The look before the copy left the kept bits out: the attributes take them now.
            OrigStat->Attr |= fileapi::GetKeptAttributeBits(Src->Name);
            // Cleared so that the bits are added once and a later status at the same address is
            // not mistaken for this one.
            notes.StatusWithoutKeptBits = nullptr;
        }
        // Must come before the read-only test and both SetAttr calls, which all use OrigStat;
        // otherwise copies from a CD would be locked.
        if (SrcIsCDROM) OrigStat->Attr &= ~FILE_ATTRIBUTE_READONLY;
        if (!(CompressIndividuallyThisFile && WeAreCopyingL2R) && !WeMustUnzip) {
            if (dst->isReadOnlyForMe(*OrigStat)) {
                // A read-only copy gets its lock only after times and security are in place.
                if (CopyLogDetail(logFileSecurityDetails))
                    CopyLogLine(QStringLiteral("Setting attributes except locking: ") + name);
                dst->SetReadWriteAttr(*OrigStat);
                readOnlyHeldBack = true;
            } else {
                dst->SetAttr(*OrigStat, AttrSetOf(attrOSAttr));
            }
        }
        // TookOwnership, set by TakeOwnershipToWrite, brings security here even if the profile
        // does not process it, and makes the owner part of what is written.
        if ((P->ProcessSecurity() || TookOwnership) && P->LeftHasSecurity && P->RightHasSecurity) {
            if (P->TranslateSIDs())
                TranslateSIDs(OrigStat->FileSecurity, name, WeAreCopyingL2R ? P->TargetDomain : QString());
            // Inheritance is never detected here: the profile's DetectInheritance is off.
            if (!dst->SetSecurity(*OrigStat, P->CopyOwner() || TookOwnership, P->CopyGroup(), P->CopyPermissions()))
                CopyLogLine(QStringLiteral("Unable to set security for : ") + name + QStringLiteral(", Error Code=") +
                            QString::number(dst->ErrorCode) + QStringLiteral(", Msg=") +
                            SystemMessage(dst->ErrorCode));
        }
    }
    // The permission bits always reach a local copy, as cp gives them; the special bits only go
    // with the owner.
    if (OrigStat && dst && Src && !SrcIsFTP && !DstIsFTP) {
        // Repeats the condition of the security step above, narrowed to the owner; a change to one
        // has to be made in the other.
        const bool withOwner = (P->ProcessSecurity() || TookOwnership) && P->LeftHasSecurity && P->RightHasSecurity &&
                               (P->CopyOwner() || TookOwnership);
        if (!CarryPermissionBits(Src->Name, name, withOwner))
            CopyLogLine(QStringLiteral("Unable to set the permission bits of ") + PathForLog(name, true) +
                        QStringLiteral(", Error Code=") + QString::number(GetLastOSError()));
    }
    if (OrigStat) {
        VerifyDestTimestamp(true);
        // Held back until the time has been checked, because a correction has to open the file for
        // changing.
        if (readOnlyHeldBack && dst) dst->SetAttr(*OrigStat, AttrSetOf(attrOSAttr));
    }
    if (P->PreserveLastAccess && Src) RestoreSourceTimes(Src->Name);
    return true;
}

// Compares by name, corrects, and then records the result. Again limits the recursion: the outer
// pass calls itself once with false, and that pass may correct once more but goes no deeper, so
// there are at most two corrections.
void TFileCopyClass::VerifyDestTimestamp(bool Again) {
    const QString name = Dst ? Dst->Name : CurrentDestinationName();
    if (CopyLogDetail(logTimestampDetails))
        CopyLogLine(QStringLiteral("VerifyDestTimestamp, name=") + PathForLog(name, true));
    // True from the start where the profile's settings call for the destination's own time to be
    // noted, even if no comparison finds a difference.
    bool changed = P->DontMirrorTimestamps || P->DetectServerSizeMods || P->RedownloadServerModifiedUploads;
    if (!DstIsFTP && !P->DontMirrorTimestamps && OrigStat) {
        // Only the time and the type are compared: the kept attribute bits are not read. The
        // unnamed copy read the time from the very file it linked under the name.
        TWin32FindDataW found;
        bool looked;
        TFileTime& linked = CopyStatusNotes(this).LinkedDestWriteTime;
        if (linked != 0) {
            found.ftLastWriteTime = linked;
            found.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
            looked = true;
        } else {
            looked = fileapi::GetFindDataWithoutKeptBits(name, found);
        }
        // The noted time serves one look only. Cleared, it makes the second pass read what the
        // file system really holds after the correction.
        linked = 0;
        if (looked && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (CopyLogDetail(logTimestampDetails))
                CopyLogLine(QStringLiteral("Dest found, time=") + FileTimeText(found.ftLastWriteTime) +
                            QStringLiteral(" src time=") + FileTimeText(OrigStat->LastWriteTime));
            if (found.ftLastWriteTime != OrigStat->LastWriteTime &&
                !FileTimesMatchWithTolerance(found.ftLastWriteTime, OrigStat->LastWriteTime, true, false, 0, 0,
                                             kTimeToleranceSecs)) {
                if (CopyLogDetail(logTimestampDetails) || CopyLogDetail(logFileSecurityDetails))
                    CopyLogLine(QStringLiteral("Times are different"));
                // A file object of its own is used, as Dst may be null or of another type.
                auto file = NewWinFile64();
                file->Name = name;
                const std::unique_ptr<tZQFileStat> status = file->GetStat(false);
                const bool readOnly = file->isReadOnlyForMe(*status);
                if (readOnly) {
                    if (CopyLogDetail(logFileSecurityDetails))
                        CopyLogLine(QStringLiteral("Making timestamp adjustable: ") + name);
                    file->SetReadWriteAttr(*status);
                }
                if (file->OpenForAttributes(false)) {
                    if (!file->SetTimes(*OrigStat))
                        CopyLogLine(QStringLiteral("Unable to set timestamp for ") + name + QStringLiteral(", Error Code=") +
                                    QString::number(file->ErrorCode) + QStringLiteral(", Msg=") +
                                    SystemMessage(file->ErrorCode));
                    file->Close();
                } else {
                    CopyLogLine(QStringLiteral("Unable to open file for setting timstamp: ") + name +
                                QStringLiteral(", Error Code=") + QString::number(file->ErrorCode) +
                                QStringLiteral(", Msg=") + SystemMessage(file->ErrorCode));
                }
                if (readOnly) {
                    if (CopyLogDetail(logFileSecurityDetails)) CopyLogLine(QStringLiteral("Restoring permissions: ") + name);
                    // Undoes SetReadWriteAttr with the same status read before it, also when
                    // opening or setting failed.
                    file->UndoSetReadWriteAttr(*status);
                }
                changed = true;
                if (Again) VerifyDestTimestamp(false);
            }
        } else {
            CopyLogLine(QStringLiteral("Not found for timestamp verification (") + name + QStringLiteral("), error ") +
                        QString::number(GetLastOSError()));
        }
    }
    const bool detectUnchanged = WeAreCopyingL2R ? P->DetectUnchangedRight : P->DetectUnchangedLeft;
    if (CopyLogDetail(logVestrelDetails) && P->UseReferenceList && (P->DetectUnchangedLeft || P->DetectUnchangedRight))
        CopyLogLine(QStringLiteral("DetectUnchangedLeft or DetectUnchangedRight for ") + name + QStringLiteral(": ") +
                    TrueFalse(changed));
    // With UseReferencelist the outer pass needs a change; without it,
    // RedownloadServerModifiedUploads alone decides, as it has already made changed true. The
    // second part ignores Again, but the inner pass runs only when times are mirrored, so
    // recording happens once, in the outer pass.
    const bool wanted = (Again && (P->UseReferenceList ? changed : (P->RedownloadServerModifiedUploads && changed))) ||
                        (P->DontMirrorTimestamps && P->GetUsingDatabase());
    if (wanted && !DstIsFTP && (detectUnchanged || P->RedownloadServerModifiedUploads || P->DontMirrorTimestamps)) {
        TWin32FindDataW found;
        // Read afresh after any correction, so the recorded time is the one actually stored. If
        // the look fails, the earlier values stay.
        if (fileapi::GetFindData(name, found)) {
            if (WeAreCopyingL2R) {
                LastEffectiveUploadedFileTimeR = found.ftLastWriteTime;
                LastEffectiveUploadedFileSizeR = FindDataSize(found);
            } else {
                LastEffectiveUploadedFileTimeL = found.ftLastWriteTime;
                LastEffectiveUploadedFileSizeL = FindDataSize(found);
            }
            CopyLogLine(QStringLiteral("Destination file time is: ") + FileTimeText(found.ftLastWriteTime));
        }
    }
}

// Asks the destination's traverser for the time and size recorded for the last upload, and stores
// them in the members VerifyDestTimestamp fills for local destinations. Returns the size, or 0
// when nothing is wanted or known; an empty file also gives 0.
int64_t TFileCopyClass::CheckEffectiveDestTimestamp() {
    // Reset before the early returns, so that no value of a previous check survives.
    LastTimeStampOnServer = 0;
    LastEffectiveFileRedownloaded = false;
    int64_t result = 0;
    if (!(P->UseReferenceList || P->RedownloadServerModifiedUploads)) return result;
    if (CopyLogDetail(logVestrelDetails))
        CopyLogLine(QStringLiteral("CheckEffectiveDestTimestamp for ") + Dest + QStringLiteral("now L2R=") +
                    TrueFalse(WeAreCopyingL2R) + QStringLiteral(", do L2R=") + TrueFalse(P->DetectUnchangedRight) +
                    QStringLiteral(", do R2L=") + TrueFalse(P->DetectUnchangedLeft));
    // Each direction looks at the detection setting of its own destination side: right when
    // copying left to right, left otherwise.
    const bool wanted = (WeAreCopyingL2R ? P->DetectUnchangedRight : P->DetectUnchangedLeft) ||
                        P->RedownloadServerModifiedUploads;
    if (!wanted || !DestTraverser) return result;
    TFileTime time = 0;
    int64_t size = 0;
    if (DestTraverser->GetLastUploadedEffectiveFileTimeAndSize(time, size)) {
        if (WeAreCopyingL2R) {
            LastEffectiveUploadedFileTimeR = time;
            LastEffectiveUploadedFileSizeR = size;
        } else {
            LastEffectiveUploadedFileTimeL = time;
            LastEffectiveUploadedFileSizeL = size;
        }
        result = size;
        LastTimeStampOnServer = time;
        if (CopyLogDetail(logVestrelDetails)) CopyLogLine(QStringLiteral("Destination file time is: ") + FileTimeText(time));
    }
    return result;
}
