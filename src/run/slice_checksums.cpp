// The slice digests of a file's new version, stored with its database record once it was copied,
// so that the next run can update it slice by slice. The digests made while the file was read are
// stored as they are; otherwise the file is read once more, and only while it is still the file
// the entry describes.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/partial_update_state.h"
#include "database/sync_database.h"
#include "filesystem/name_suffixes.h"
#include "foundation/date_texts.h"
#include "foundation/long_path.h"
#include "foundation/md5_utils.h"
#include "foundation/path_utils.h"
#include "platform/file_api.h"
#include "profile/logging_options.h"
#include "run/sync_profile_run.h"
#include "traversal/ftp_folder_traverse.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Callers build the text even when this detail is switched off; only the writing is skipped.
void DetailLine(const QString& line) {
    if (RunLogDetail(logSyntheticDetails)) CopyLogLine(line);
}

QString TimeText(TFileTime t) { return FileTimeToStr(t, true, false); }

}  // namespace

// Reads the chosen side's file in chunks and writes one 16-byte digest per slice into
// State.SrcMD5. The caller must have set SliceSize, SliceCount and CoveredSize and sized SrcMD5
// beforehand. A false result with Changed set means the file no longer matches Rec; with Changed
// clear it was not found, could not be opened or read in full, or the user aborted. The caller
// keeps the stored digests in the first case and deletes them in the second.
bool tSyncProfileRun::ComputeFileDigests(TPartialUpdateLogic& State, const TFileListEntry& Rec, bool ForRight,
                                         const QString& PathName, bool& Changed) {
    Changed = false;
    const QString folder = Rec.GetRelativeFolder();
    QString path;
    // The right file is looked up under the name in PathName, which can differ from the entry's
    // own name, while the left one uses Rec.GetName(). A flat right side has no relative folder in
    // its path.
    if (ForRight)
        path = FlatRightSide ? QString::fromUtf8(RightAW) + u'/' + ExtractFileNameEx(PathName)
                             : QString::fromUtf8(RightAW) + u'/' + folder + u'/' + ExtractFileNameEx(PathName);
    else
        path = QString::fromUtf8(LeftAW) + u'/' + folder + u'/' + Rec.GetName();
    path = ProcessSourcePath(NormalizePath(path, u'/'), true, ForRight, false);
    const int64_t size = ForRight ? Rec.RightSize : Rec.LeftSize;
    const TFileTime time = ForRight ? Rec.RightTime : Rec.LeftTime;
    // The file must still be the one the entry describes, before and after reading it.
    const auto unchanged = [&](const QString& what) {
        TWin32FindDataW found;
        // A failed lookup leaves Changed as it is, so a missing file counts as unreadable, not as
        // changed.
        if (!fileapi::GetFindData(path, found)) return false;
        const int64_t nowSize = FindDataSize(found);
        // The size must match exactly, while the time is compared through TimeIsPrettyIdentical
        // with the entry's flags.
        if (nowSize == size && TimeIsPrettyIdentical(found.ftLastWriteTime, time, Rec.Flags)) return true;
        Changed = true;
        DetailLine(what + path + QStringLiteral(" due to date: ") + TimeText(found.ftLastWriteTime) +
                   QStringLiteral(", size: ") + QString::number(nowSize));
        return false;
    };
    if (!unchanged(QStringLiteral("Not calculating/adding MD5 for "))) return false;
    // Sharing allows others to write while the file is being read, which is why unchanged() runs
    // again at the end.
    const intptr_t handle =
        fileapi::Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Slices are read a mebibyte at a time and digested one by one.
    const int64_t slice = State.SliceSize;
    // Whole slices per chunk: 64 KiB slices give 16, while a 4 MiB slice would give 0 and is
    // raised to 1. A slice size of zero would divide by zero here; the caller chooses one first.
    const int64_t perChunk = std::max<int64_t>(1, (int64_t(1) << 20) / slice);
    std::vector<uint8_t> buffer(size_t(perChunk * slice));
    bool ok = true;
    uint64_t lastCheck = TickCount64();
    for (int64_t first = 0; ok && first < State.SliceCount; first += perChunk) {
        const int64_t count = std::min<int64_t>(perChunk, State.SliceCount - first);
        const int64_t offset = first * slice;
        // The last chunk ends at CoveredSize, not at a slice boundary. With 65536-byte slices and
        // 1100000 bytes in 17 slices, the second chunk starts at 1048576 and wants 51424 bytes.
        const int64_t want = std::min<int64_t>(count * slice, State.CoveredSize - offset);
        int64_t got = 0;
        // pread may deliver less than asked for, so it is repeated until the chunk is full. End of
        // file or an error leaves got short, and the whole calculation then fails.
        while (got < want) {
            const ssize_t n = ::pread(int(handle), buffer.data() + got, size_t(want - got), offset + got);
            if (n <= 0) break;
            got += n;
        }
        if (got != want) {
            ok = false;
            break;
        }
        for (int64_t i = 0; i < count; ++i) {
            // Only the file's last slice can be shorter than the others; its digest covers just
            // the bytes that exist.
            const int64_t length = std::min<int64_t>(slice, want - i * slice);
            CalcMD5(buffer.data() + i * slice, length, State.SrcMD5->AccessData((first + i) * 16, 16));
        }
        const uint64_t now = TickCount64();
        // The abort check runs between chunks and at limited intervals, more often on the GUI
        // thread, where pending events must be processed for the user's input to arrive.
        if (now - lastCheck >= (IsGuiThread ? 250u : 1000u)) {
            lastCheck = now;
            if (IsGuiThread) QCoreApplication::processEvents();
            if (DoEnquireAborting(true, true)) {
                // Empties the half-filled digests so they can't pass for a finished set: with a
                // size above zero, an empty SrcMD5 makes CalcAndStoreSliceChecksums calculate
                // again.
                State.SrcMD5->SetLength(0);
                ok = false;
            }
        }
    }
    // Failures inside the loop break out instead of returning, so the handle is closed on those
    // paths too.
    fileapi::Close(handle);
    return ok && unchanged(QStringLiteral("Not adding MD5 for "));
}

// Stores the digests for the side named by ForRight, using those already in State if they belong
// to Rec and calculating them otherwise. With BothSides and ForRight it then calls itself for the
// left side, where the digests now in State can be used again. The early returns inside the block
// skip that second pass as well.
void tSyncProfileRun::CalcAndStoreSliceChecksums(TPartialUpdateLogic& State, TFileListEntry& Rec, int32_t RecNum,
                                                 const QString& PathName, bool Force, bool BothSides, bool ForRight) {
    if (!Database) return;
    tSyncDatabase& db = *Database;
    {
        // Held for the whole block, reading the file included, and released before the call for
        // the other side takes its own lock.
        const TDBLock lock(db, QStringLiteral("CalcAndStoreSliceChecksums"));
        // The side the digests are stored for, which need not be the side they are read from.
        const int32_t target = ForRight ? db.RightVolIdx : db.LeftVolIdx;
        // 1.
        tDatabaseRec dbrec;
        if (!db.ReadRecord(RecNum, dbrec)) return;
        // 2. Digests are only worth keeping for a side that can be read here.
        const bool leftLocal = !dynamic_cast<tZQFTPFolderTraverse*>(LeftTraverser.get());
        // Individually compressed files rule out the right side even without FTP. When neither
        // side qualifies, the digests stored for both are deleted.
        const bool rightLocal = !dynamic_cast<tZQFTPFolderTraverse*>(RightTraverser.get()) && !CompressIndividuallyR;
        QString dbPath = dbrec.ItemPath;
        if (!leftLocal && !rightLocal) {
            db.DeleteBinaryRecords(dbrec.FileID, rtMD5, db.LeftVolIdx);
            db.DeleteBinaryRecords(dbrec.FileID, rtMD5, db.RightVolIdx);
            db.UpdateRecord(dbPath, RecNum, dbrec, true);
            return;
        }
        // 3. The side that is read.
        bool readRight = ForRight ? !leftLocal : rightLocal;
        // The starting choice is the side opposite the target, if it is local. When both are local
        // and just one is a network path, the other is read instead: a left path of \\server\data
        // with a right path of D:\data reads the right side.
        if (leftLocal && rightLocal && (RealLeftPath.startsWith(QLatin1String("\\\\")) !=
                                        RealRightPath.startsWith(QLatin1String("\\\\"))))
            readRight = RealLeftPath.startsWith(QLatin1String("\\\\"));
        const int64_t size = readRight ? Rec.RightSize : Rec.LeftSize;
        // A slice size already set is kept, since digests already in State were made with it.
        if (State.SliceSize == 0) State.ChooseSliceSize(size);
        // 4.
        const bool needCalc =
            State.ChecksumEntry != &Rec || (State.SrcMD5->Length() == 0 && size > 0) || State.RecalcSource;
        // 5.
        if (!Force) {
            // Without Force, the work is skipped when digests for this encoded right-hand name are
            // already stored.
            if (Rec.GetName() != Rec.GetRightName() &&
                db.BinaryDataPresentForEncodedName(dbrec.FileID, db.RightVolIdx, ExtractFileNameEx(PathName)))
                return;
            const int32_t readSlot = readRight ? db.RightVolIdx : db.LeftVolIdx;
            if (MatchesExactly(dbrec, size, readRight ? Rec.RightTime : Rec.LeftTime, readSlot, Rec.Flags)) {
                // Digests still to be calculated will cover the whole file, but those already in
                // State cover only CoveredSize, so that is the size held against the minimum.
                const int64_t relevant = needCalc ? size : State.CoveredSize;
                if (relevant < TPartialUpdateLogic::MinDigestedSize) return;
                // The date and size passed here are those of the side not being read, in contrast
                // to the MatchesExactly call above.
                if (db.BinaryDataIsCurrentFor(dbrec.FileID, target, readRight ? Rec.LeftTime : Rec.RightTime,
                                              readRight ? Rec.LeftSize : Rec.RightSize, IgnoreSmallTimeDifferences,
                                              IgnoreExactHourDifferences, Rec.Flags, MaxExactHourDiff, MaxSecondsDiff))
                    return;
            }
        }
        // 6.
        if (needCalc) {
            const QString name = Rec.GetName();
            const QString facts = QStringLiteral(", Dates: ") + TimeText(Rec.LeftTime) + QStringLiteral(" / ") +
                                  TimeText(Rec.RightTime) + QStringLiteral(", sizes: ") +
                                  QString::number(Rec.LeftSize) + QStringLiteral(" / ") +
                                  QString::number(Rec.RightSize);
            // The file may be read on one side and its digests stored for the other, so both sides
            // must agree in time and size before one can stand for the other.
            if (!(TimeIsPrettyIdentical(Rec.LeftTime, Rec.RightTime, Rec.Flags) && Rec.LeftSize == Rec.RightSize)) {
                DetailLine(QStringLiteral("Not calculating/adding MD5 for ") + name + QStringLiteral(" due to dates: ") +
                           TimeText(Rec.LeftTime) + QStringLiteral(" / ") + TimeText(Rec.RightTime) +
                           QStringLiteral(", sizes: ") + QString::number(Rec.LeftSize) + QStringLiteral(" / ") +
                           QString::number(Rec.RightSize));
                return;
            }
            DetailLine(QStringLiteral("Calculating MD5 for ") + name + facts);
            State.CoveredSize = size;
            State.ChecksumEntry = &Rec;
            State.SliceCount = int32_t(CalcMD5SliceCount(size, State.SliceSize));
            State.ChecksumBytes = State.SliceCount * 16;
            // Sized before the calculation because ComputeFileDigests writes straight into this
            // buffer: 17 slices need 272 bytes.
            State.SrcMD5->SetLength(State.ChecksumBytes);
            bool changed = false;
            // A file below the minimum size is not read at all and leaves changed false, so its
            // stored digests are deleted just like those of an unreadable file.
            if (!(State.CoveredSize >= TPartialUpdateLogic::MinDigestedSize &&
                  ComputeFileDigests(State, Rec, readRight, PathName, changed))) {
                DetailLine(QStringLiteral("Not calculating/adding MD5 for ") + name);
                // Digests of a file that could not be read no longer describe anything; those of a
                // file that is changing still describe the version the destination holds.
                if (!changed) {
                    DetailLine(QStringLiteral("Deleting MD5 for ") + name);
                    db.DeleteBinaryRecords(dbrec.FileID, rtMD5, db.LeftVolIdx);
                    db.DeleteBinaryRecords(dbrec.FileID, rtMD5, db.RightVolIdx);
                    db.UpdateRecord(dbPath, RecNum, dbrec, true);
                }
                return;
            }
            TPartialUpdateLogic::DumpDigests(*State.SrcMD5, QStringLiteral("Created (PUD) this SrcMD5 for ") +
                                                                ExtractFileNameEx(PathName) + QStringLiteral(".log"));
        }
        // 7. The chain the version belongs to: from its name, or a new one.
        if (State.SeqID == 0 && State.SeqNum == 0) {
            DirType decoded;
            bool placeholder = false;
            DemangleDirEntry(ExtractFileNameEx(PathName), decoded, placeholder, false, true, false);
            // A name without a sequence ID leaves State untouched, and the next step decides about
            // a new chain.
            if (decoded.SeqID != 0) {
                State.SeqID = decoded.SeqID;
                State.SeqNum = decoded.SeqNum;
                State.DependsOnSeqNum = decoded.DependsOnSeqNum;
                State.CheckpointKind = decoded.Kind;
            }
        }
        if (State.SeqID == 0) {
            // A new ID is generated only if timestamps are stored in the right-hand names;
            // otherwise the ID stays 0 and the version is recorded below as an initial upload that
            // depends on nothing, marked by -1.
            if (StoreTimestampInFileNameR) State.SeqID = TPartialUpdateLogic::NewChainSeqID();
            State.SeqNum = 0;
            DetailLine(QStringLiteral("Generated new sequence #/ID: ") + QString::number(State.SeqNum) + u'/' +
                       QString::number(State.SeqID) + QStringLiteral(" for ") + PathName);
        }
        if (State.SeqID == 0 && State.SeqNum == 0) {
            State.DependsOnSeqNum = -1;
            State.CheckpointKind = kindInitialUpload;
        }
        // 8.
        const QByteArray digests(reinterpret_cast<const char*>(State.SrcMD5->AccessData(0, State.SrcMD5->Length())),
                                 qsizetype(State.SrcMD5->Length()));
        // The slice size is stored with the digests, as a code, because they can only be compared
        // with slices cut the same way.
        db.AddBinaryData(dbrec, rtMD5, digests, TPartialUpdateLogic::SliceSizeCode(State.SliceSize), State.SeqID,
                         State.SeqNum, target, PathName, State.DependsOnSeqNum, State.CheckpointKind,
                         State.DependsOnPathName);
        db.UpdateRecord(dbPath, RecNum, dbrec, true);
        // 10. (before 9: the list's update cannot fail)
        TPartialUpdateLogic::DumpDigests(*State.SrcMD5, QStringLiteral("Stored this MD5 for ") +
                                                            ExtractFileNameEx(PathName) + QStringLiteral(".log"));
        // 9.
        if (!Rec.GetAlternates()) Rec.SetAlternates(new QStringList);
        QStringList& alternates = *Rec.GetAlternates();
        const QString base = ExtractFileNameEx(PathName);
        // The binary search relies on the list being sorted, and inserting at the found place
        // keeps it so without duplicates: adding b to a, c puts it before c, and adding it again
        // changes nothing.
        const auto at = std::lower_bound(alternates.begin(), alternates.end(), base);
        if (at == alternates.end() || *at != base) alternates.insert(at, base);
    }
    // 11.
    if (BothSides && ForRight) CalcAndStoreSliceChecksums(State, Rec, RecNum, PathName, Force, true, false);
}
