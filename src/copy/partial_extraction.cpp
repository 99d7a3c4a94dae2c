// Restoring a partially updated file. A package of such a file holds only the slices that changed
// since an older package ("<name>_offs_<offset>.part" items), the MD5 of the whole file
// ("MD5.TXT") and, on its first item, the slice-information comment that names the package it
// depends on. The older packages of the same file lie beside it and are the entry's alternates.
// The restore gathers every slice once, newest package first, into a working file beside the
// destination, checks the whole file against the stored MD5 and puts it in place with one rename.
//
// A restore that cannot be completed never touches the destination: what was gathered is kept
// beside it as "<name>.uncertainrestore", and the copy flow reports the failure. When a package
// names the package it depends on and that one is missing or cannot be read, the restore ends
// there: the slices are not taken from an older package of another state of the file.
#include "copy/copier_tool_manager.h"
#include "copy/copy_log_lines.h"
#include "copy/copy_thread.h"
#include "foundation/zq_thread.h"
#include "platform/process_identity.h"
#include "copy/file_copy_class.h"
#include "copy/speed_limiter.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/basics.h"
#include "foundation/folders.h"
#include "foundation/generic_texts.h"
#include "foundation/hex_digits.h"
#include "foundation/long_path.h"
#include "foundation/md5_utils.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "platform/safe_file_write.h"
#include "traversal/ftp_folder_traverse.h"

#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

const QString kMD5Item = QStringLiteral("MD5.TXT");
constexpr int32_t kCopyChunk = 1 << 20;

bool FileIsThere(const QString& Path) {
    uint32_t type = 0;
    return fileapi::GetItemType(Path, type);
}

QString BoolText(bool Value) { return Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// The offset a part item's name gives ("<name>_offs_<offset>.part"); 0 for an item named like the
// file itself (the whole file); -1 for any other item or an offset that is no number.
int64_t PartItemOffset(const QString& ItemName, const QString& FileName) {
    const qsizetype offs = ItemName.lastIndexOf(QStringLiteral("_offs_"));
    const qsizetype part = offs >= 0 ? ItemName.indexOf(QStringLiteral(".part"), offs + 6) : -1;
    if (offs >= 0 && part > offs) {
        bool ok = false;
        const qlonglong value = ItemName.mid(offs + 6, part - offs - 6).toLongLong(&ok);
        return ok && value >= 0 ? int64_t(value) : -1;
    }
    return ItemName == FileName ? 0 : -1;
}

// One restoration: the chain's state, the slices gathered so far, the restoration file and the
// candidates downloaded for it.
class TPartialRestore {
public:
    TPartialRestore(TFileCopyClass& ACopier, bool AIgnoreSequenceIDs)
        : C(ACopier), Zip(*ACopier.dmZIPPackages), Z(*ACopier.dmZIPPackages->ZipForge1),
          IgnoreSequenceIDs(AIgnoreSequenceIDs) {}
    ~TPartialRestore() {
        for (const QString& name : Downloaded) LongDeleteFile(name);
    }
    TPartialRestore(const TPartialRestore&) = delete;
    TPartialRestore& operator=(const TPartialRestore&) = delete;

    // Steps before the restoration file exists: the open package's comment, the stored checksum,
    // the slice bookkeeping. Raises "Password problem".
    void ReadChainStart();
    // Creates the restoration file beside the destination: 0 or the system's error code.
    int64_t CreateRestorationFile();
    // Gathers the slices and checks the result: 0, or 217 / 99 when a download failed while the
    // run stops. Raises on every failure that ends the restore.
    int64_t Run();
    void CloseFile() { File->Close(); }
    int64_t FileSize() { return GetLongFileSize(File->Name); }
    const QString& FileName() const { return File->Name; }

private:
    bool IsSliceRestored(int64_t i) const { return (Restored[size_t(i / 8)] >> (i % 8)) & 1; }
    void MarkSliceRestored(int64_t i) { Restored[size_t(i / 8)] |= uint8_t(1u << (i % 8)); }
    void CountSlice(int64_t i) {
        MarkSliceRestored(i);
        ++RestoredCount;
        C.SetPosition(RestoredCount * SliceSize);
    }
    int AlternateCount() const {
        const QStringList* alts = C.PFileRec ? C.PFileRec->GetAlternates() : nullptr;
        return alts ? int(alts->size()) : 0;
    }
    QString Alternate(int k) const { return C.PFileRec->GetAlternates()->at(k); }
    // Where an alternate lies on the source side.
    QString CandidatePath(const QString& Name) const;
    bool IsTheOpenPackage(int k) const { return SamePath(CandidatePath(Alternate(k)), C.Source); }
    static bool SamePath(const QString& A, const QString& B) {
        return NormalizePath(A, u'/') == NormalizePath(B, u'/');
    }
    bool Aborting() { return C.P->DoEnquireAborting(true, true); }
    [[noreturn]] void RaiseRestoreError();

    // Reads item Index through Sink (Restart called before every try), answering the component's
    // requests for a pass phrase as the archiver does; false with the component's error.
    bool ReadItem(int Index, const QString& Name, const std::function<bool(const char*, int64_t)>& Sink,
                  const std::function<void()>& Restart);
    // Raises for a failed read of an item.
    [[noreturn]] void RaiseReadFailure(int WriteError);
    // The open package's slices into the restoration file (step 8).
    void ProcessPackage(int Position, int32_t PackageSeqNum);
    // The slices of one item: those Wanted marks are written at their places and counted.
    void CopySlicesOfItem(int Index, const TZipItemInfo& Info, int64_t Offset, int64_t First, int64_t Count,
                          const std::vector<bool>& Wanted);
    // An older whole version of the file supplies every slice still missing.
    void CopyMissingSlicesFromPlainFile(const QString& Path, bool Downloaded);
    // Searches the next package and processes it; false when there is none to process (Done).
    // Result receives 217 / 99 for a download that failed while the run stops.
    bool SearchAndProcessNext(int64_t& Result);
    // Brings a remote candidate into a temporary file: its name, or empty when the download failed
    // (Result set when the run stops).
    QString Download(const QString& Name, int64_t& Result);
    // Brings the candidate into a temporary file through the external copying tool, where the
    // copier has one that takes the file: true with the file's name in Path when the tool copied
    // it; false (nothing left behind) when the copier fetches the candidate itself.
    bool FetchThroughTool(const QString& Name, QString& Path);
    // The finish: the missing-slice check, the size, the checksum and the times.
    void Finish();

public:
    TFileCopyClass& C;
    TdmZIPPackages& Zip;
    TZipComponent& Z;
    const bool IgnoreSequenceIDs;

    int64_t SliceSize = 512;
    int32_t SeqNum = 0, SeqID = 0, DepSeqNum = -1;
    QString DependsOn;
    QByteArray StoredMD5;
    int64_t SliceCount = 0;
    std::vector<uint8_t> Restored;
    int64_t RestoredCount = 0;
    std::vector<bool> Used;
    int Idx = 0, StartIdx = 0, LowIdx = 0, RestartIdx = -1;
    bool Wrapped = false, Done = false;
    // The positions of the packages processed so far (the first one, found by its path, may have
    // none): a dependency that leads back to one of them is a cycle.
    std::vector<int> Processed;
    std::unique_ptr<tWinFile64> File;
    QStringList Downloaded;
    // The folders the external copying tool fetched candidates into; they go with the restore.
    std::vector<std::unique_ptr<QTemporaryDir>> FetchFolders;
    TZFCryptoAlgorithm Cipher = caPkzipClassic;
};

QString TPartialRestore::CandidatePath(const QString& Name) const {
    if (C.SrcIsFTP) return URLFolderPart(C.Source) + Name;
    const qsizetype slash = C.OrigSource.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? C.OrigSource.left(slash) : QString();
    return NormalizePath(folder + u'/' + Name, u'/');
}

void TPartialRestore::RaiseRestoreError() {
    const QString text = QStringLiteral("Restore error, restored slices: ") + QString::number(RestoredCount) +
                         QStringLiteral(" of ") + QString::number(SliceCount) + QStringLiteral(" (slice size: ") +
                         QString::number(SliceSize) + u')';
    CopyLogLine(text);
    throw EZipException(text);
}

bool TPartialRestore::ReadItem(int Index, const QString& Name, const std::function<bool(const char*, int64_t)>& Sink,
                               const std::function<void()>& Restart) {
    Zip.TriedPasswords = 0;
    Zip.PasswordProblem = false;
    Zip.JustCanceled = false;
    for (;;) {
        if (Restart) Restart();
        if (Z.ReadItem(Index, Sink)) return true;
        if (Z.LastError != TZipError::WrongPassword && Z.LastError != TZipError::NoPassword) return false;
        QString passPhrase;
        if (!Zip.ZipForge1Password(Name, passPhrase)) return false;
        Z.SetPassword(passPhrase.toUtf8());
    }
}

void TPartialRestore::RaiseReadFailure(int WriteError) {
    if (WriteError == oserr::DiskFull) throw EZipException(QStringLiteral("Stream write error"));
    if (WriteError != 0)
        throw EZipException(QStringLiteral("Cannot write ") + File->Name + QStringLiteral(": ") +
                            WindowsErrorText(WriteError));
    if (Zip.PasswordProblem) throw EZipException(QStringLiteral("Password problem"));
    if (Z.LastError == TZipError::Canceled || Aborting()) throw EZipException(txtOperationCanceled());
    throw EZipException(Z.LastErrorText);
}

void TPartialRestore::ReadChainStart() {
    // 2. The open package's comment.
    TZipItemInfo first;
    if (Z.Count() > 0 && Z.Item(0, first))
        ParseSliceInfoComment(first.Comment, SliceSize, SeqNum, DepSeqNum, SeqID, DependsOn, IgnoreSequenceIDs);

    // 3. The stored checksum of the whole file.
    if (C.TheName.toUpper() != kMD5Item) {
        QByteArray text;
        QString reason;
        const int index = Z.Find(kMD5Item);
        if (index < 0) {
            reason = QStringLiteral("no item ") + kMD5Item;
        } else if (!ReadItem(index, kMD5Item, [&](const char* d, int64_t n) {
                       text.append(d, qsizetype(n));
                       return text.size() <= 64;
                   },
                   [&] { text.clear(); })) {
            if (Zip.PasswordProblem) throw EZipException(QStringLiteral("Password problem"));
            reason = text.size() > 32 ? QStringLiteral("MD5 Len=") + QString::number(text.size()) : Z.LastErrorText;
        } else if (text.size() != 32) {
            reason = QStringLiteral("MD5 Len=") + QString::number(text.size());
        } else {
            StoredMD5 = text.toUpper();
        }
        if (StoredMD5.isEmpty())
            CopyLogLine(QStringLiteral("MD5 checksum not found in backup for ") + C.TheName + QStringLiteral(": ") +
                        reason);
    }

    // 4. The slices.
    if (C.SrcSize < 0) throw EZipException(QStringLiteral("Restore error: the size of ") + C.TheName + QStringLiteral(" is unknown"));
    SliceCount = CalcMD5SliceCount(C.SrcSize, SliceSize);
    if (CopyLogDetail(logSyntheticDetails))
        CopyLogLine(QStringLiteral("Restoring ") + C.TheName + QStringLiteral(", size:") + QString::number(C.SrcSize) +
                    QStringLiteral(", slicecount:") + QString::number(SliceCount) + QStringLiteral(", slicesize:") +
                    QString::number(SliceSize) + QStringLiteral(", sequence ID:") + QString::number(SeqID) +
                    QStringLiteral(", MD5: ") + QString::fromLatin1(StoredMD5));
    Restored.assign(size_t((SliceCount + 7) / 8), 0);
    RestoredCount = 0;
    RestartIdx = -1;
    C.CurrentActivity = acUnzipping;
    C.UnzipPart = 0;
    Used.assign(size_t(std::max(1, AlternateCount())), false);
    Cipher = C.P->ZIPEncryption() ? C.P->ZIPEncryptionType() : caPkzipClassic;
}

int64_t TPartialRestore::CreateRestorationFile() {
    C.Total = C.SrcSize;
    File = NewWinFile64();
    File->Name = TFileCopyClass::MakeWorkingFileName(C.TheActualFileNameAtDest);
    if (File->CreateWorkingFile()) return 0;
    const int64_t code = File->ErrorCode != 0 ? File->ErrorCode : GetLastOSError();
    File.reset();
    return code;
}

void TPartialRestore::CopySlicesOfItem(int Index, const TZipItemInfo& Info, int64_t Offset, int64_t First,
                                       int64_t Count, const std::vector<bool>& Wanted) {
    int64_t itemPos = 0, filePos = -1;
    int writeError = 0;
    const auto sink = [&](const char* data, int64_t size) {
        while (size > 0) {
            const int64_t j = itemPos / SliceSize;
            const int64_t len = std::min(size, (j + 1) * SliceSize - itemPos);
            if (j < Count && Wanted[size_t(j)]) {
                const int64_t at = Offset + itemPos;
                if (filePos != at && !File->Seek(at)) {
                    writeError = int(File->ErrorCode ? File->ErrorCode : GetLastOSError());
                    return false;
                }
                filePos = at;
                if (File->Write(data, int32_t(len)) != len) {
                    writeError = int(File->ErrorCode ? File->ErrorCode : GetLastOSError());
                    if (writeError == 0) writeError = oserr::WriteFault;
                    return false;
                }
                filePos += len;
            }
            itemPos += len;
            data += len;
            size -= len;
        }
        return true;
    };
    if (!ReadItem(Index, Info.Name, sink, [&] {
            itemPos = 0;
            filePos = -1;
        }))
        RaiseReadFailure(writeError);
    const int64_t expected = std::min(Info.Size, Count * SliceSize);
    if (itemPos < expected)
        throw EZipException(QStringLiteral("Stream read error, copied only ") + QString::number(itemPos) +
                            QStringLiteral(" of ") + QString::number(expected));
    for (int64_t j = 0; j < Count; ++j)
        if (Wanted[size_t(j)]) CountSlice(First + j);
}

void TPartialRestore::ProcessPackage(int Position, int32_t PackageSeqNum) {
    // 8.1
    ++C.UnzipPart;
    StartIdx = Idx;
    if (Position >= 0 && size_t(Position) < Used.size()) Used[size_t(Position)] = true;
    if (Position >= 0) Processed.push_back(Position);

    // 8.2 to 8.5
    const int count = Z.Count();
    for (int i = 0; i < count; ++i) {
        if ((i + 1) % 10 == 0)
            C.P->NotifyProcessingFile(C.P->txtCopying + u' ' + C.TheName + QStringLiteral(", File # ") +
                                          QString::number(Idx) + QStringLiteral(", Sequence # ") +
                                          QString::number(PackageSeqNum) + QStringLiteral(", Part ") +
                                          QString::number(i + 1) + QStringLiteral(" of ") + QString::number(count),
                                      false, false, true, true, false);
        TZipItemInfo info;
        if (!Z.Item(i, info) || info.IsFolder) continue;
        const int64_t offset = PartItemOffset(info.Name, C.TheName);
        if (offset < 0) continue;
        const int64_t first = offset / SliceSize;
        int64_t n = CalcMD5SliceCount(info.Size, SliceSize);
        if (first + n > SliceCount) n = SliceCount - first;
        if (n <= 0) continue;
        std::vector<bool> wanted(static_cast<size_t>(n), false);
        bool any = false;
        for (int64_t j = 0; j < n; ++j) {
            wanted[size_t(j)] = !IsSliceRestored(first + j);
            any = any || wanted[size_t(j)];
        }
        if (!any) continue;
        CopySlicesOfItem(i, info, offset, first, n, wanted);
        C.CurrentActivity = acUnzipping;
        if (Aborting()) throw EZipException(txtOperationCanceled());
    }
    // 8.6
    Z.Discard();
}

void TPartialRestore::CopyMissingSlicesFromPlainFile(const QString& Path, bool WasDownloaded) {
    struct TEnd {
        TPartialRestore& R;
        QString Path;
        bool Remove;
        std::unique_ptr<tWinFile64> F;
        ~TEnd() {
            R.C.CurrentActivity = acUnzipping;
            if (F) F->Close();
            if (Remove) LongDeleteFile(Path);
        }
    } end{*this, Path, WasDownloaded, NewWinFile64()};
    end.F->Name = Path;
    if (!end.F->OpenForReading(false))
        throw EZipException(QStringLiteral("Cannot open ") + Path + QStringLiteral(": ") +
                            WindowsErrorText(int(end.F->ErrorCode)));
    const int64_t size = GetLongFileSize(Path);
    const int64_t n = std::min(CalcMD5SliceCount(std::max<int64_t>(size, 0), SliceSize), SliceCount);
    C.CurrentActivity = acCopying;
    QByteArray buffer(int(std::min<int64_t>(SliceSize, kCopyChunk)), Qt::Uninitialized);
    for (int64_t j = 0; j < n; ++j) {
        if (IsSliceRestored(j)) continue;
        const int64_t from = j * SliceSize;
        const int64_t length = std::min((j + 1) * SliceSize, size) - from;
        int64_t copied = 0;
        if (!end.F->Seek(from) || !File->Seek(from))
            throw EZipException(QStringLiteral("Stream read error, copied only 0 of ") + QString::number(length));
        while (copied < length) {
            const int32_t want = int32_t(std::min<int64_t>(buffer.size(), length - copied));
            const int32_t got = end.F->Read(buffer.data(), want);
            if (got <= 0) break;
            if (File->Write(buffer.constData(), got) != got) {
                const int code = int(File->ErrorCode ? File->ErrorCode : GetLastOSError());
                if (Aborting()) throw EZipException(txtOperationCanceled());
                RaiseReadFailure(code ? code : int(oserr::WriteFault));
            }
            copied += got;
        }
        if (copied < length) {
            if (Aborting()) throw EZipException(txtOperationCanceled());
            throw EZipException(QStringLiteral("Stream read error, copied only ") + QString::number(copied) +
                                QStringLiteral(" of ") + QString::number(length));
        }
        CountSlice(j);
    }
}

QString TPartialRestore::Download(const QString& Name, int64_t& Result) {
    auto* walker = dynamic_cast<tZQFTPFolderTraverse*>(C.SourceTraverser);
    QString temporary;
    MakeTempFileName(false, QStringLiteral(".zip"), temporary);
    try {
        if (!walker) throw EZipException(QStringLiteral("No connection to the source"));
        if (CopyLogDetail(logSyntheticDetails)) CopyLogLine(QStringLiteral("Downloading ") + Name);
        walker->TheFileSize = 0;
        walker->FirstHalf = false;
        walker->SecondHalf = false;
        SpeedLimiter().JobStarted(*C.P);
        struct TJobEnd {
            tCopierRun* Run;
            ~TJobEnd() { SpeedLimiter().JobEnded(*Run); }
        } jobEnd{C.P};
        const TFileTime date = C.SrcDate;
        walker->ZQGet(CandidatePath(Name), temporary, -1, C.P->VerifyAfterCopy, C.P->RetryOnFailedVerification, &C,
                      true, false, false, 0, &date, nullptr);
        Downloaded << temporary;
        return temporary;
    } catch (const std::exception& e) {
        LongDeleteFile(temporary);
        const QString message = ExceptionMessage(e);
        const QString checkpoints =
            C.P->LastCheckPoint() + u'/' + QString::fromLatin1(GlobalLastCheckPoint());
        CopyLogLine(QStringLiteral("Exception ") + message + QStringLiteral(" at ") + PointerToHex(&e) +
                    QStringLiteral(".\r\nFilename: ") + PathForLog(C.Source, true) +
                    QStringLiteral("\r\nCheckpoints: ") + checkpoints);
        if (!Aborting()) return QString();
        Result = Aborting() ? rcAborted : rcUploadFailed;
        QString text = message + QStringLiteral(" at ") + PointerToHex(&e) + QStringLiteral(".\r\nCheckpoints: ") +
                       checkpoints;
        text.remove(QStringLiteral("\r\n"));
        text.remove(URLFolderPart(C.Source) + QStringLiteral(": "));
        C.OurLastErrorMsg = text;
        C.CheckRemoteConnection(C.SourceTraverser);
        return QString();
    }
}

bool TPartialRestore::FetchThroughTool(const QString& Name, QString& Path) {
    TCopierToolManager* tool = C.ExternalToolManager.get();
    if (!tool || C.P->NoMoreExternalCopying || !tool->ShouldUseFor(C.SrcSize, C.WeAreCopyingL2R)) return false;
    // A folder of its own receives the candidate under its own name: the tool never has to rename
    // it, and no name is taken in the shared temporary folder.
    auto folder = std::make_unique<QTemporaryDir>(GetTempDirectory(false) + QStringLiteral("/quorvanta-fetch-XXXXXX"));
    if (!folder->isValid()) return false;
    const QString temporary = folder->filePath(Name);
    QString from = CandidatePath(Name);
    TZQThread* thread = C.TheThread ? static_cast<TZQThread*>(C.TheThread.get()) : CurrentZQThread;
    const bool sourceIsTemp = !C.TempFileToDelete.isEmpty() && C.TempFileToDelete == C.Source;
    bool otherFilesFailed = false;
    int64_t result;
    try {
        // The candidate's size is its own, not the restored file's: the tool reads it.
        result = tool->CopyFile(from, temporary, C.WeAreCopyingL2R, thread, true, sourceIsTemp, -1, C.PFileRec,
                                otherFilesFailed);
    } catch (const std::exception& e) {
        CopyLogLine(QStringLiteral("External copying tool: ") + ExceptionMessage(e));
        result = -1;
    }
    if (otherFilesFailed) {
        C.P->NeedToRepeatThisPassWithoutExternalCopying = true;
        C.P->NeedToRepeatThisPass = true;
    }
    if (result == 0 && FileIsThere(temporary)) {
        Downloaded << temporary;
        FetchFolders.push_back(std::move(folder));
        Path = temporary;
        return true;
    }
    return false;
}

bool TPartialRestore::SearchAndProcessNext(int64_t& Result) {
    // 1. The package the last one depends on is the one wanted; otherwise the next older number.
    const QStringList* alts = C.PFileRec->GetAlternates();
    const int dependency = DependsOn.isEmpty() ? -1 : int(alts->indexOf(DependsOn));
    if (dependency >= 0) {
        SeqNum = DepSeqNum;
        Used[size_t(dependency)] = false;
        Idx = dependency + 1;
        // A package never depends on itself or on one processed before: the chain is broken.
        if (IsTheOpenPackage(dependency) ||
            std::find(Processed.begin(), Processed.end(), dependency) != Processed.end())
            RaiseRestoreError();
    } else {
        SeqNum = SeqNum - 1;
    }
    Wrapped = false;

    for (;;) {
        // 2. to 5.
        --Idx;
        if (Idx < LowIdx) {
            if (IgnoreSequenceIDs) return false;
            if (Wrapped && SeqID != 0) {
                if (CopyLogDetail(logSyntheticDetails))
                    CopyLogLine(QStringLiteral("Partial file #") + QString::number(SeqNum) +
                                QStringLiteral(" not found with sequence ID ") + QString::number(SeqID) +
                                QStringLiteral(", now allowing a change of sequence ID."));
                SeqID = 0;
                Wrapped = false;
            }
            if (!Wrapped) {
                if (SeqID == 0 && StartIdx > 0) {
                    Idx = StartIdx - 1;
                    StartIdx = 0;
                } else {
                    Idx = AlternateCount() - 1;
                    Wrapped = true;
                }
            } else {
                if (CopyLogDetail(logSyntheticDetails))
                    CopyLogLine(QStringLiteral("Warning: incremental file #") + QString::number(SeqNum) +
                                QStringLiteral(" missing for ") + C.TheName);
                SeqNum = SeqNum - 1;
                if (SeqNum < 0) return false;
                Idx = RestartIdx;
                Wrapped = false;
            }
        }
        if (Idx < 0) return false;
        if (Used[size_t(Idx)] || IsTheOpenPackage(Idx)) continue;

        // 6. The candidate.
        const QString name = Alternate(Idx);
        const bool isDependency = Idx == dependency;
        QString path;
        bool downloaded = false;
        if (FetchThroughTool(name, path)) {
            downloaded = true;
        } else if (C.SrcIsFTP) {
            path = Download(name, Result);
            if (path.isEmpty()) {
                if (Result != 0) return false;
                // The package the chain needs cannot be had: nothing older may stand in for it.
                if (isDependency) RaiseRestoreError();
                continue;
            }
            downloaded = true;
        } else {
            path = CandidatePath(name);
        }
        if (!FileIsThere(path)) {
            CopyLogLine(QStringLiteral("File does not exist: ") + name);
            if (isDependency) RaiseRestoreError();
            if (RestartIdx == -1) RestartIdx = Idx;
            DependsOn.clear();
            DepSeqNum = -1;
            continue;
        }
        if (!name.endsWith(QStringLiteral(".ZIP"), Qt::CaseInsensitive)) {
            // An older whole version: it supplies every slice still missing, and the search ends.
            DependsOn.clear();
            DepSeqNum = -1;
            CopyMissingSlicesFromPlainFile(path, downloaded);
            if (downloaded) Downloaded.removeAll(path);
            return false;
        }
        if (!Zip.OpenArchive(path, C.P->EncryptionPassword, Cipher, C.P)) {
            CopyLogLine(QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + Zip.LastErrorMsg);
            RaiseRestoreError();
        }
        Zip.TriedPasswords = 0;
        int32_t candSeq = 0, candID = 0;
        const QString prevDependsOn = DependsOn;
        TZipItemInfo first;
        if (Z.Count() > 0 && Z.Item(0, first)) {
            int64_t candSliceSize = SliceSize;
            ParseSliceInfoComment(first.Comment, candSliceSize, candSeq, DepSeqNum, candID, DependsOn,
                                  IgnoreSequenceIDs);
            if (candSeq + 1 == SeqNum && name == prevDependsOn) candSeq = SeqNum;
        } else {
            if (name == prevDependsOn) {
                candSeq = SeqNum;
                candID = SeqID;
            }
            DependsOn.clear();
            DepSeqNum = -1;
        }
        C.P->NotifyProcessingFile(C.P->txtCopying + u' ' + C.TheName + QStringLiteral(", File # ") +
                                      QString::number(Idx) + QStringLiteral(", Sequence # ") + QString::number(candSeq),
                                  false, false, true, true, false);
        if (candID != 0 && SeqID != 0 && candID != SeqID && !IgnoreSequenceIDs) {
            if (CopyLogDetail(logSyntheticDetails))
                CopyLogLine(QStringLiteral("Next zip#") + QString::number(Idx) + QStringLiteral(": ") + name +
                            QStringLiteral(", incorrect sequence ID: ") + QString::number(candID) +
                            QStringLiteral(", sequence #") + QString::number(candSeq) + QStringLiteral(", need #") +
                            QString::number(SeqNum));
            candSeq = -1;
        }
        if (SeqID == 0) {
            SeqNum = candSeq;
            SeqID = candID;
            LowIdx = 0;
        }
        if (candSeq == 0 && !IgnoreSequenceIDs) LowIdx = Idx;
        if (candSeq == SeqNum || IgnoreSequenceIDs)
            RestartIdx = -1;
        else if (RestartIdx == -1)
            RestartIdx = Idx;
        if (CopyLogDetail(logSyntheticDetails) && candSeq >= 0)
            CopyLogLine(QStringLiteral("Next zip#") + QString::number(Idx) + QStringLiteral(": ") + name +
                        QStringLiteral(", sequence #") + QString::number(candSeq) +
                        (IgnoreSequenceIDs ? QStringLiteral(", expected #") : QStringLiteral(", need #")) +
                        QString::number(SeqNum));
        if (IgnoreSequenceIDs) SeqNum = candSeq;

        // 7. Taken, or passed over.
        if (IgnoreSequenceIDs || candSeq == SeqNum || SeqNum < 0) {
            ProcessPackage(Idx, candSeq);
            if (downloaded) {
                LongDeleteFile(path);
                Downloaded.removeAll(path);
            }
            return true;
        }
        Z.Discard();
    }
}

void TPartialRestore::Finish() {
    // 12.1
    if (StoredMD5.isEmpty() && RestoredCount != SliceCount) RaiseRestoreError();
    // 12.2 A file longer than the original is cut; a shorter one lacks data whatever its slices say.
    const int64_t size = File->GetSize();
    if (size > C.SrcSize) {
        if (!File->Seek(C.SrcSize) || !File->Truncate()) RaiseReadFailure(int(File->ErrorCode ? File->ErrorCode : oserr::WriteFault));
    } else if (size < C.SrcSize && StoredMD5.isEmpty()) {
        RaiseRestoreError();
    }
    // 12.3
    if (!StoredMD5.isEmpty()) {
        TMD5Context md5;
        QByteArray buffer(kCopyChunk, Qt::Uninitialized);
        if (!File->Seek(0)) RaiseReadFailure(int(File->ErrorCode ? File->ErrorCode : oserr::ReadFault));
        int64_t done = 0;
        for (;;) {
            const int32_t got = File->Read(buffer.data(), int32_t(buffer.size()));
            if (got < 0) throw EZipException(QStringLiteral("Cannot read ") + File->Name + QStringLiteral(": ") +
                                             WindowsErrorText(int(File->ErrorCode)));
            if (got == 0) break;
            md5.Update(buffer.constData(), got);
            done += got;
            // Progress of the check; a stopping run ends it.
            TFileCopyClass::LetGuiBreathe();
            if (Aborting()) throw EZipException(txtOperationCanceled());
            C.CurrentActivity = acVerifying;
            C.SetPosition(done);
            if (got < buffer.size()) break;
        }
        if (MD5ArrayToHex(md5.Final()) == StoredMD5) {
            CopyLogLine(QStringLiteral("MD5 verified successfully for ") + C.TheName);
        } else {
            const QString text = QStringLiteral("MD5 checksum mismatch after restore: ") + C.TheName;
            CopyLogLine(text);
            throw EZipException(text);
        }
    }
    // 12.4 The times of the original, and the mode of the file it replaces (else the usual one).
    TFileTime lastWrite = C.SrcDate, lastAccess = C.SrcDate;
    if (C.OrigStat) {
        lastWrite = C.OrigStat->LastWriteTime;
        lastAccess = C.OrigStat->LastAccessTime;
    }
    struct stat old {};
    const QByteArray target = QFile::encodeName(C.TheActualFileNameAtDest);
    const mode_t mode = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? mode_t(old.st_mode & 07777)
                                                                                         : mode_t(0666 & ~ProcessUmask());
    ::fchmod(int(File->Handle), mode);
    if (lastWrite != 0 || lastAccess != 0) fileapi::SetFileTime(File->Handle, nullptr, &lastAccess, &lastWrite);
}

int64_t TPartialRestore::Run() {
    // 6.
    Zip.ZipProgressFactor = 0;
    // 7. The open package among the alternates.
    const int alternates = AlternateCount();
    Idx = alternates;
    int position = -1;
    for (int k = alternates - 1; k >= 0; --k) {
        if (IsTheOpenPackage(k)) {
            Idx = k + 1;
            position = k;
            break;
        }
    }
    // 8. to 11.
    ProcessPackage(position, 0);
    int64_t result = 0;
    for (;;) {
        // 9. A dependency not yet among the alternates becomes one.
        if (C.PFileRec && RestoredCount < SliceCount && !DependsOn.isEmpty()) {
            QStringList* alts = C.PFileRec->GetAlternates();
            if (!alts) {
                C.PFileRec->SetAlternates(new QStringList);
                alts = C.PFileRec->GetAlternates();
            }
            if (!alts->contains(DependsOn)) {
                alts->append(DependsOn);
                Used.resize(std::max(Used.size(), size_t(alts->size())), false);
            }
        }
        // 10.
        Done = RestoredCount == SliceCount || !C.PFileRec || AlternateCount() == 0;
        if (CopyLogDetail(logSyntheticDetails))
            CopyLogLine(QStringLiteral("Processed zip#") + QString::number(Idx) + QStringLiteral(", seq#") +
                        QString::number(SeqNum) + QStringLiteral(": ") + Z.FileName() + QStringLiteral(", copied ") +
                        QString::number(RestoredCount) + u'/' + QString::number(SliceCount) +
                        QStringLiteral(" slices, done=") + BoolText(Done) + QStringLiteral(", dependsonseqnum=") +
                        QString::number(DepSeqNum) + QStringLiteral(", dependsonname=") + DependsOn);
        if (Done) break;
        // 11.
        if (!SearchAndProcessNext(result)) break;
    }
    if (result != 0) return result;
    // 12.
    Finish();
    return 0;
}

}  // namespace

int64_t TFileCopyClass::HandlePartialExtraction(bool IgnoreSequenceIDs) {
    // 1.
    if (IsRemotePath(TheActualFileNameAtDest)) throw EZipException(QStringLiteral("Cannot restore via Internet Protocol."));
    TPartialRestore restore(*this, IgnoreSequenceIDs);
    // 2. to 4.
    restore.ReadChainStart();
    // 5.
    if (const int64_t code = restore.CreateRestorationFile(); code != 0) {
        CopyLogLine(QStringLiteral("Creation error: ") + PathForLog(Dest, true) + QStringLiteral(" (") +
                    SystemMessage(code) + u')');
        DstError = true;
        ++P->FileWritingErrors;
        ErrorWas = ewDestination;
        return code;
    }

    const QString startDest = Dest;
    int64_t result = 0;
    bool success = false;
    std::exception_ptr failure;
    // 6. to 13.
    try {
        result = restore.Run();
        success = result == 0;
    } catch (const std::exception& e) {
        CopyLogLine(QStringLiteral("Exception: ") + ExceptionMessage(e) + QStringLiteral(" at ") + PointerToHex(&e) +
                    QStringLiteral("."));
        CopyLogLine(QString());
        failure = std::current_exception();
    }

    // 14.
    dmZIPPackages->ZipProgressFactor = 1.0;
    dmZIPPackages->ZipForge1->Discard();
    restore.CloseFile();
    const QString restored = restore.FileName();
    if (success) {
        Dest = TheActualFileNameAtDest;
        if (Dst) Dst->Name = Dest;
        DestExistenceChecked = false;
        const bool checkExistence = P->CheckExistenceDuringCopying;
        P->CheckExistenceDuringCopying = true;
        try {
            result = HandleDestinationFile(Dst, true, true);
        } catch (...) {
            P->CheckExistenceDuringCopying = checkExistence;
            Dst.reset();
            LongDeleteFile(restored);
            Dest = startDest;
            CurrentActivity = acCopying;
            throw;
        }
        P->CheckExistenceDuringCopying = checkExistence;
        Dst.reset();
        if (result != 0 || DontCopy) {
            // The destination must stay: only the new file goes.
            LongDeleteFile(restored);
        } else {
            fileapi::ClearWorkingMark(restored);
            int64_t code;
            // The preparation may have chosen another name (a move mode that keeps both files).
            const QString target = Dest;
            if (RecycleReplacedDestination && FileIsThere(target)) {
                RecycleReplacedDestination = false;
                code = ReplaceRecyclingOld(restored, target);
            } else {
                code = RenameFileOver(restored, target);
            }
            if (code != 0) {
                if (code == oserr::AlreadyExists) code = oserr::AccessDenied;
                result = code;
                ErrorWas = ewDestination;
                CopyLogLine(QStringLiteral("Could not rename restored file to ") + target +
                            QStringLiteral(": Error ") + QString::number(code) + QStringLiteral(" (") +
                            SystemMessage(code) + u')');
                CopyLogLine(QString());
                LongDeleteFile(restored);
            }
        }
    } else {
        // What was gathered stays beside the destination, visibly, for whoever looks after it.
        const QString uncertain = TheActualFileNameAtDest + QStringLiteral(".uncertainrestore");
        fileapi::ClearWorkingMark(restored);
        if (GetLongFileSize(restored) > 0 && RenameFileOver(restored, uncertain) == 0) {
            CopyLogLine(QStringLiteral("Error - downloaded file saved as ") + uncertain);
            CopyLogLine(QString());
        } else {
            LongDeleteFile(restored);
        }
    }
    Dest = startDest;
    CurrentActivity = acCopying;
    if (failure) std::rethrow_exception(failure);
    return result;
}
