/*
 * Builds, extends and unpacks ZIP packages through one TZipComponent and turns its callbacks into
 * error state, progress and cancellation. OpenArchive must come first: it remembers the path, adds
 * then gather in the open archive, and closing writes them, so EndBatchUpdate and BeginBatchUpdate
 * close and reopen it. AddFile stores a file whole or hands it to AddPartially, which stores
 * changed ranges as separate items and may stop at a size limit. Extraction and testing run
 * through ExtractAll, which asks MyFileExtract for targets and ZipForge1Password for passwords.
 * Outcomes stay in member flags that CloseArchive turns into exceptions; the password list is
 * shared by all objects under a mutex.
 */
#include "copy/zip_packages.h"

#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "copy/partial_update_state.h"
#include "foundation/basics.h"
#include "foundation/generic_texts.h"
#include "foundation/md5_utils.h"
#include "foundation/message_helpers.h"
#include "foundation/protocol_log.h"
#include "platform/file_api.h"
#include "platform/os_error.h"
#include "prep/sync_profile_prep.h"
#include "profile/logging_options.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <vector>

namespace {

// 1 January 1970 as a file time, that is in units of 100 ns since 1 January 1601.
constexpr TFileTime kUnixEpochFileTime = 116444736000000000LL;
// Given to parts and the digest item, and to a whole file whose own attributes cannot be read.
constexpr uint32_t kArchiveAttribute = 32;
// Compared in upper case with the source's name: a source called like this gets no digest item of
// its own.
const QString kZipPackagesMD5Item = QStringLiteral("MD5.TXT");

// Guards PasswordList. It is not recursive, so RememberPassword must not be called while it is
// held. As a function-local static it is constructed on first use, whatever the initialisation
// order of other files.
std::mutex& PasswordLock() {
    static std::mutex lock;
    return lock;
}
// Passwords are appended at the end, so an index such as TriedPasswords keeps pointing at the same
// entry while other threads add more. Hold PasswordLock for each access.
QStringList& PasswordList() {
    static QStringList list;
    return list;
}

// One millisecond is 10,000 file-time units, hence the factor.
TFileTime NowFileTime() {
    return kUnixEpochFileTime + QDateTime::currentMSecsSinceEpoch() * 10000;
}

void ProtocolLine(const QString& Line) {
    if (ThreadLogActive()) ThreadLog.Writeln(QStringView(Line));
}

// Whatever is not one of the three AES kinds falls back to the classic PKZIP cipher, without an
// error.
TZipCipher CipherOf(TZFCryptoAlgorithm a) {
    switch (a) {
        case caAES_128: return TZipCipher::AES128;
        case caAES_192: return TZipCipher::AES192;
        case caAES_256: return TZipCipher::AES256;
        default: return TZipCipher::PkzipClassic;
    }
}

// The number in Text, or Default when it is none.
int64_t NumberOr(const QByteArray& Text, int64_t Default) {
    // The whole trimmed text must be a number: " 4096 " gives 4096, while "4096 x" or an empty
    // text gives Default.
    bool ok = false;
    const qlonglong v = Text.trimmed().toLongLong(&ok);
    return ok ? int64_t(v) : Default;
}

// Size and time of a file; false with the OS error left as the thread's last error.
bool SourceSizeAndTime(const QString& Path, int64_t& Size, TFileTime& Time) {
    const intptr_t h = fileapi::Open(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = fileapi::GetSizeAndTime(h, Size, Time);
    // Closing the handle may change the thread's last error, so the error of the failed query is
    // kept across Close and put back for the caller.
    const int err = GetLastOSError();
    fileapi::Close(h);
    if (!ok) SetLastOSError(err);
    return ok;
}

QString FileNamePart(const QString& Name) {
    const qsizetype slash = Name.lastIndexOf(u'/');
    return slash < 0 ? Name : Name.mid(slash + 1);
}

}  // namespace

// ---- Slice-information comments

QByteArray BuildSliceInfoComment(int64_t SliceSize, uint32_t SeqID, uint32_t SeqNum, int32_t DependsOnSeqNum,
                                 const QString& DependsOnPathName) {
    // ParseSliceInfoComment depends on this order: SeqID must stand before SeqNum, and DependsOn
    // must be last because its name runs to the end of the comment. Slice size 1024, ID 7, number
    // 3, depending on number 2 in a.zip gives "SliceSize: 1024, SeqID: 7, SeqNum: 3, DepSeqNum: 2,
    // DependsOn: a.zip". A negative DependsOnSeqNum or an empty name leaves its field out.
    QByteArray c = "SliceSize: " + QByteArray::number(qlonglong(SliceSize)) + ", SeqID: " + QByteArray::number(SeqID) +
                   ", SeqNum: " + QByteArray::number(SeqNum);
    if (DependsOnSeqNum >= 0) c += ", DepSeqNum: " + QByteArray::number(DependsOnSeqNum);
    if (!DependsOnPathName.isEmpty()) c += ", DependsOn: " + DependsOnPathName.toUtf8();
    return c;
}

// Reads back what BuildSliceInfoComment wrote. DependsOn and DepSeqNum are always reset, but
// SliceSize, SeqNum and SeqID keep the caller's values when their field is absent, so the caller
// must set them beforehand.
void ParseSliceInfoComment(const QByteArray& Comment, int64_t& SliceSize, int32_t& SeqNum, int32_t& DepSeqNum,
                           int32_t& SeqID, QString& DependsOn, bool SkipDependency) {
    DependsOn.clear();
    DepSeqNum = -1;
    static const QByteArray head = "SliceSize: ", seqNumKey = ", SeqNum: ", seqIdKey = ", SeqID: ",
                            depNumKey = ", DepSeqNum: ", depOnKey = ", DependsOn: ";
    // A foreign comment ends here, before the minimum of 512 is applied, so SliceSize comes back
    // as the caller passed it.
    if (!Comment.startsWith(head)) return;
    const qsizetype comma = Comment.indexOf(',');
    if (comma < 0)
        SliceSize = NumberOr(Comment.mid(head.size(), 100), 512);
    else
        SliceSize = NumberOr(Comment.mid(head.size(), comma - head.size()), 512);
    // The text after Key up to the first of the Ends found after it, or 100 characters.
    const auto field = [&](qsizetype at, std::initializer_list<const QByteArray*> ends) {
        // The order of the list decides, not the position in the text: the first key that is found
        // after the value ends it. That is why DepSeqNum is listed before DependsOn, as in the
        // written order.
        for (const QByteArray* e : ends) {
            const qsizetype end = Comment.indexOf(*e, at);
            if (end >= 0) return Comment.mid(at, end - at);
        }
        return Comment.mid(at, 100);
    };
    const qsizetype seqNumAt = Comment.indexOf(seqNumKey);
    if (seqNumAt >= 0) {
        SeqNum = int32_t(NumberOr(field(seqNumAt + seqNumKey.size(), {&depNumKey, &depOnKey}), 0));
        const qsizetype seqIdAt = Comment.indexOf(seqIdKey);
        // SeqID is accepted only in front of SeqNum, because its digits are taken from the text
        // between the two keys.
        if (seqIdAt >= 0 && seqIdAt < seqNumAt) {
            const int64_t id = NumberOr(Comment.mid(seqIdAt + seqIdKey.size(), seqNumAt - seqIdAt - seqIdKey.size()), 0);
            // The ID is written unsigned but returned signed: a value above 2,147,483,647 raises
            // ERangeError to the caller instead of turning negative.
            if (id < 0 || id > INT32_MAX) throw ERangeError(QStringLiteral("Range check error"));
            SeqID = int32_t(id);
        }
    }
    // When skipped, the dependency stays at the "none" values set at the start: -1 and an empty
    // name.
    if (!SkipDependency) {
        const qsizetype depNumAt = Comment.indexOf(depNumKey);
        if (depNumAt >= 0) DepSeqNum = int32_t(NumberOr(field(depNumAt + depNumKey.size(), {&depOnKey}), 0));
        const qsizetype depOnAt = Comment.indexOf(depOnKey);
        if (depOnAt >= 0) {
            // The name takes all the rest, without the 100-character limit of the other fields, so
            // commas in a file name survive.
            DependsOn = QString::fromUtf8(Comment.mid(depOnAt + depOnKey.size()));
            // A name written on Windows carries its folder: only the file name is looked up.
            if (DependsOn.startsWith(u'\\')) DependsOn = DependsOn.mid(DependsOn.lastIndexOf(u'\\') + 1);
        }
    }
    // Holds for unreadable numbers and for small, zero or negative ones alike: "SliceSize: 100"
    // gives 512.
    if (SliceSize < 512) SliceSize = 512;
}

// ---- Object

TdmZIPPackages::TdmZIPPackages() : ZipForge1(std::make_unique<TZipComponent>()) {
    ZipForge1->SetCipher(TZipCipher::PkzipClassic);
    ZipForge1->SetCompressionLevel(6);
    // The callback holds this object's address. Its result tells the component whether to go on;
    // false stops the operation.
    ZipForge1->SetProgress([this](int64_t Done, int64_t Total) { return ProgressReport(Done, Total); });
}

TdmZIPPackages::~TdmZIPPackages() = default;

// An empty password is not stored, since it would use up a try in ZipForge1Password. Duplicates
// are kept.
void TdmZIPPackages::RememberPassword(const QString& EncryptionPassword) {
    if (EncryptionPassword.isEmpty()) return;
    std::lock_guard lock(PasswordLock());
    PasswordList().append(EncryptionPassword);
}

// Returns a copy taken under the lock, so the caller can walk through it while other threads
// append.
QStringList TdmZIPPackages::RememberedPasswords() {
    std::lock_guard lock(PasswordLock());
    return PasswordList();
}

// Starts a new package: size totals, password tries and the loss mark of the previous one are
// cleared. The return value is the component's open state; on failure LastErrorMsg holds the
// reason. The password is also remembered for later extractions.
bool TdmZIPPackages::OpenArchive(const QString& Path, const QString& ThePassword, TZFCryptoAlgorithm EncryptionType,
                                 tSyncProfilePrep* _Profile) {
    CurrentFileName = Path;
    LastMiddlePart.clear();
    Profile = _Profile;
    TotalUncompressed = MaxZipSize = NextProjectionAt = ProjectedMaxUncompressed = 0;
    TriedPasswords = 0;
    PendingChangesLost = false;
    RememberPassword(ThePassword);
    ZipForge1->SetPassword(ThePassword.toUtf8());
    ZipForge1->SetCipher(CipherOf(EncryptionType));
    if (!ReopenArchive()) LastErrorMsg = ZipForge1->LastErrorText;
    return ZipForge1->IsOpen();
}

// Opens CurrentFileName again with the password and cipher set on the component. Missing volumes
// are asked for by number: part 1 through RequestFirstVolume, any other through
// RequestMiddleVolume.
bool TdmZIPPackages::ReopenArchive() {
    return ZipForge1->Open(CurrentFileName, true, [this](int PartNumber, const QString& Expected) {
        return PartNumber == 1 ? RequestFirstVolume(Expected) : RequestMiddleVolume(PartNumber, Expected);
    });
}

// Closing is what writes the pending adds, so errors of earlier AddFile calls can surface here.
// The archive is closed afterwards and BeginBatchUpdate must follow before more is added. With no
// archive open there is nothing to write, which counts as success.
bool TdmZIPPackages::EndBatchUpdate() {
    if (!ZipForge1->IsOpen()) return true;
    const bool written = ZipForge1->Close();
    if (!written) {
        // Everything pending since the last write is gone, earlier files' items included: the
        // package must not be taken as complete, whatever later adds report.
        PendingChangesLost = true;
        // Kept apart from LastErrorMsg, which a later file's failure may overwrite before
        // CloseArchive reports the loss.
        PendingLossMsg = ZipForge1->LastErrorText;
        // The order matters: a cancel is not to be listed as a file failure, and a full disk is
        // tested before a failed source because it concerns the whole package.
        if (ZipForge1->LastError == TZipError::Canceled) {
            JustCanceled = true;
        } else if (ZipForge1->LastOSError == oserr::DiskFull) {
            ZipForge1DiskFull(CurrentFileName);
        } else if (ZipForge1->LastError == TZipError::SourceFailed) {
            // A source is read only when the archive is written: its failure belongs to that file.
            ZipForge1ProcessFileFailure(CurrentFileName, ZipForge1->LastOSError, int(ZipForge1->LastError),
                                        ZipForge1->LastErrorText);
        } else {
            GeneralZIPErrorOccurred = true;
            LastErrorMsg = ZipForge1->LastErrorText;
            LastWin32Error = ZipForge1->LastOSError;
        }
    }
    // Emptied on success as well: written items are no longer pending. A caller that may still
    // have to remove them must copy the list first, as CheckZIPSize does.
    AddedThisFile.clear();
    return written;
}

// Does nothing when the archive is open or none was ever named. A failed reopen is not reported
// here; callers find out through IsOpen.
void TdmZIPPackages::BeginBatchUpdate() {
    if (!ZipForge1->IsOpen() && !CurrentFileName.isEmpty()) ReopenArchive();
}

// Writes what is pending and raises EZipException for trouble. Lost changes and general errors
// raise whatever the parameters say; source file errors and a cancel raise only when the caller
// asks for it.
void TdmZIPPackages::CloseArchive(bool RaiseExceptionIfAnySourceFileError, bool RaiseIfCanceled) {
    EndBatchUpdate();
    if (PendingChangesLost) {
        // Cleared before raising, so that a second call does not report the same loss again.
        PendingChangesLost = false;
        if (JustCanceled) throw EZipException(txtOperationCanceled());
        throw EZipException(QStringLiteral("Zipping Error: ") + PendingLossMsg);
    }
    if (GeneralZIPErrorOccurred || (RaiseIfCanceled && JustCanceled) ||
        (RaiseExceptionIfAnySourceFileError && SourceFileSpecificErrorOccurred)) {
        // A cancel takes precedence in the text: AddFile recognises a cancellation by exactly this
        // message.
        if (JustCanceled) throw EZipException(txtOperationCanceled());
        throw EZipException(QStringLiteral("Zipping Error: ") + LastErrorMsg);
    }
}

// ---- Adding

bool TdmZIPPackages::AddFile(const QString& Path, const QString& StoredPath, bool Exclusive, bool OnlyIfNewer,
                             bool StorePath, TPartialUpdateLogic& PUD, TFileTime SrcDate, int64_t SrcSiz,
                             int64_t DstSiz, int64_t _MaxZipSize, bool* PIsIncomplete,
                             int64_t ContinuePartialFromPos) {
    (void)Exclusive;  // sharing modes have no effect on this platform
    // Flags and counters describe this one file. PendingChangesLost is left alone on purpose of
    // its scope: it belongs to the package and lasts until CloseArchive or OpenArchive.
    SourceFileSpecificErrorOccurred = GeneralZIPErrorOccurred = JustCanceled = PasswordProblem = false;
    LockedSourceFiles = MissingSourceFiles = TotalSourceFileErrors = 0;
    TheComment.clear();
    AddToProgress = 0;
    LastZipProgressPerc = 0;
    LastPosition = 0;
    LastWin32Error = 0;
    if (PIsIncomplete) *PIsIncomplete = false;
    MaxZipSize = _MaxZipSize;
    AddedThisFile.clear();
    const QByteArray savedPassword = ZipForge1->Password();
    const TZipCipher savedCipher = ZipForge1->Cipher();
    // Puts password and cipher back on every way out, since an empty file below clears the
    // password and the next file needs it again.
    struct TRestore {
        TZipComponent& z;
        QByteArray p;
        TZipCipher c;
        ~TRestore() {
            z.SetPassword(p);
            z.SetCipher(c);
        }
    } restore{*ZipForge1, savedPassword, savedCipher};

    if (StorePath) {
        CurrentVirtualPath = StoredPath;
        // Item names use forward slashes, and a drive's colon becomes character 247, which
        // MyFileExtract turns back. "C:\Data\a.txt" is stored as "C", character 247,
        // "/Data/a.txt".
        CurrentVirtualPath.replace(u'\\', u'/');
        if (CurrentVirtualPath.size() > 1 && CurrentVirtualPath[1] == u':') CurrentVirtualPath[1] = QChar(247);
    } else {
        CurrentVirtualPath.clear();
    }
    bool result = false;
    try {
        if (!ZipForge1->IsOpen()) throw EZipException(QStringLiteral("no archive open"));
        if (PUD.CompareSlices || PUD.ChecksumsActive) {
            TheComment = BuildSliceInfoComment(PUD.SliceSize, PUD.SeqID, PUD.SeqNum, PUD.DependsOnSeqNum,
                                               PUD.DependsOnPathName);
            // Parts are named after the source's base name, so the stored path plays no role in
            // this branch.
            CurrentVirtualPath.clear();
            bool incomplete = false;
            // The Incomplete flag must reach the caller even when the add raises, hence the catch
            // that passes it on and rethrows.
            try {
                AddPartially(Path, SrcDate, SrcSiz, DstSiz, PUD, ContinuePartialFromPos, incomplete);
            } catch (...) {
                if (PIsIncomplete) *PIsIncomplete = incomplete;
                throw;
            }
            if (PIsIncomplete) *PIsIncomplete = incomplete;
            // The package is written right after the file and reopened for the next one. The
            // result of EndBatchUpdate need not be tested: each of its failures sets a flag that
            // makes the result false further down.
            if (!SpanningMode) EndBatchUpdate();
            BeginBatchUpdate();
            result = true;
        } else {
            int64_t size = 0;
            TFileTime time = 0;
            if (!SourceSizeAndTime(Path, size, time)) {
                const int err = GetLastOSError();
                ZipForge1ProcessFileFailure(Path, err, int(TZipError::SourceFailed), WindowsErrorText(err));
            } else {
                QString stored = CurrentVirtualPath;
                // Without a given name the item gets the bare file name, or with StorePath the
                // cleaned full path without its leading slashes: "/data/a.txt" becomes
                // "data/a.txt".
                if (stored.isEmpty()) {
                    stored = StorePath ? QDir::cleanPath(Path) : QFileInfo(Path).fileName();
                    while (stored.startsWith(u'/')) stored.remove(0, 1);
                }
                const int existing = ZipForge1->Find(stored);
                TZipItemInfo old;
                // Equal times also count as not newer. The skip reports success, as the package
                // already holds a current item.
                if (OnlyIfNewer && existing >= 0 && ZipForge1->Item(existing, old) && old.Time >= time) {
                    result = true;  // skipped for not being newer
                } else {
                    // An empty file is added without a password; the restore object brings the
                    // password back when AddFile returns.
                    if (size == 0) ZipForge1->SetPassword({});
                    uint32_t attributes = fileapi::GetAttributes(Path);
                    // 0xFFFFFFFF means the attributes could not be read. The substitute 32 passes
                    // the mask below unchanged (32 & 0x27 = 32).
                    if (attributes == 0xFFFFFFFFu) attributes = kArchiveAttribute;
                    ThisZippingSize = size;
                    // The source is read later, when the archive is closed, so success here means
                    // the item is registered. A read error appears in EndBatchUpdate.
                    if (ZipForge1->AddFile(Path, stored, 0, -1, time, attributes & 0x27, TheComment)) {
                        AddedThisFile << stored;
                        TotalUncompressed += size;
                        result = true;
                    } else {
                        ZipForge1ProcessFileFailure(Path, ZipForge1->LastOSError, int(ZipForge1->LastError),
                                                    ZipForge1->LastErrorText);
                    }
                }
            }
        }
        ZipProgressFactor = 1.0;
        // With zero, ZipForge1FileProgress falls back on the copier's SrcSize, so progress
        // reported while the archive is written later is still scaled.
        ThisZippingSize = 0;
        // Callbacks can set these flags while the add itself returns true, so the flags have the
        // last word.
        result = result && !SourceFileSpecificErrorOccurred && !GeneralZIPErrorOccurred && !JustCanceled;
    } catch (const std::exception& e) {
        result = false;
        // A more precise error stored before the exception was raised is kept; the thread's last
        // error is only the fallback.
        if (LastWin32Error == 0) LastWin32Error = GetLastOSError();
        const Exception* ours = dynamic_cast<const Exception*>(&e);
        const QString message = ours ? ours->Message() : QString::fromUtf8(e.what());
        // Cancellation travels as an ordinary exception and is told apart by its text alone, so
        // code that cancels must raise exactly txtOperationCanceled().
        if (ours && message == txtOperationCanceled()) JustCanceled = true;
        LastErrorMsg = QStringLiteral("Zipping exception ") + QString::fromLatin1(typeid(e).name()) +
                       QStringLiteral(": ") + message + QStringLiteral(" at ") +
                       QString::number(quintptr(&e), 16);
        CopyLogLine(LastErrorMsg);
        ZipProgressFactor = 1.0;
        ThisZippingSize = 0;
        PartialMode = false;
    }
    if (!result) {
        // What this file added so far must not stay in the package.
        for (const QString& name : AddedThisFile) ZipForge1->DeleteItems(name);
        AddedThisFile.clear();
        // A failed write leaves the archive closed; reopening it lets the next file be added.
        if (!ZipForge1->IsOpen()) ReopenArchive();
    }
    return result;
}

// Reads the source slice by slice and joins neighbouring slices to be written into one item named
// after their start. With 1024-byte slices and a file of 3584 bytes whose second slice is
// unchanged, the items are "_offs_0.part" for bytes 0 to 1024 and "_offs_2048.part" for 2048 to
// 3584. Raises EZipException on failure; AddFile then removes the items.
void TdmZIPPackages::AddPartially(const QString& Path, TFileTime SrcDate, int64_t SrcSiz, int64_t DstSiz,
                                  TPartialUpdateLogic& PUD, int64_t ContinuePartialFromPos, bool& Incomplete) {
    const bool isMD5Item = QFileInfo(Path).fileName().toUpper() == kZipPackagesMD5Item;
    const QString baseName = QFileInfo(Path).fileName();
    for (int repetition = 0;; ++repetition) {
        int64_t size1 = 0;
        TFileTime time1 = 0;
        if (!SourceSizeAndTime(Path, size1, time1)) {
            LastWin32Error = GetLastOSError();
            throw EZipException(WindowsErrorText(int(LastWin32Error)));
        }
        // Continuing is valid only for the same state of the source: a different time, or no
        // digests of the slices already done, restarts at 0.
        if (time1 != SrcDate) ContinuePartialFromPos = 0;
        if (ContinuePartialFromPos > 0 && (!PUD.DstMD5 || PUD.DstMD5->Length() == 0)) ContinuePartialFromPos = 0;
        if (CopyLogDetail(logSyntheticDetails)) CopyLogLine(QStringLiteral("Zipping partially: ") + Path + QStringLiteral(", FromPos: ") +
                                          QString::number(ContinuePartialFromPos));
        // The digest covers the whole file, even when it is spread over several packages, so a
        // continuation goes on with the context that the earlier call filled.
        if (!isMD5Item && (ContinuePartialFromPos == 0 || !FileMD5)) FileMD5 = std::make_unique<TMD5Context>();

        // A record that was never bound to a copier has no digest arrays yet.
        if (!PUD.SrcMD5) PUD.SrcMD5 = std::make_unique<TDBByteArray>();
        if (!PUD.DstMD5) PUD.DstMD5 = std::make_unique<TDBByteArray>();
        int64_t slice = PUD.SliceSize > 0 ? PUD.SliceSize : TPartialUpdateLogic::FirstSliceSize;
        PUD.BeginTransfer(slice, DstSiz, SrcSiz);
        // Checked once more after BeginTransfer, because slice is the buffer size and the divisor
        // below and must not be zero.
        if (slice <= 0) slice = TPartialUpdateLogic::FirstSliceSize;
        std::vector<uint8_t> buffer(static_cast<size_t>(slice));
        int64_t pos = ContinuePartialFromPos;
        // Position 3072 with slices of 1024 is slice 3, counted from 0.
        PUD.CurrentSlice = int32_t(pos / slice);
        // The slices before pos are not read again, so their digests are taken over from DstMD5.
        if (ContinuePartialFromPos > 0 && PUD.DstMD5 && PUD.SrcMD5) PUD.DstMD5->CopyTo(*PUD.SrcMD5);

        const intptr_t h = fileapi::Open(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        if (h == INVALID_HANDLE_VALUE) {
            LastWin32Error = GetLastOSError();
            throw EZipException(WindowsErrorText(int(LastWin32Error)));
        }
        // Runs at the end of every repetition and on exceptions: no handle is left open, and
        // PartialMode cannot stay on and suppress the 0 and 100 percent reports of later
        // operations.
        struct TCloser {
            intptr_t h;
            TdmZIPPackages* self;
            ~TCloser() {
                fileapi::Close(h);
                self->PartialMode = false;
            }
        } closer{h, this};
        // Returns the bytes read, 0 at the end of the file; a failed read raises. A result below
        // the slice size ends the main loop.
        const auto readSlice = [&]() {
            const int64_t n = fileapi::Read(h, buffer.data(), slice);
            if (n < 0) {
                LastWin32Error = GetLastOSError();
                throw EZipException(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + WindowsErrorText(int(LastWin32Error)));
            }
            return n;
        };
        if (fileapi::Seek(h, pos, 0) < 0) {
            LastWin32Error = GetLastOSError();
            throw EZipException(QStringLiteral("CANNOT OPEN SOURCE FILE: ") + WindowsErrorText(int(LastWin32Error)));
        }
        // The first slice is read ahead of the loop, so an unreadable source fails before partial
        // mode begins; the flag "first" keeps the loop from reading it twice.
        int64_t n = readSlice();
        PartialMode = true;
        // Reading and writing each count for half of the position shown; AddToProgress supplies
        // the reading half.
        ZipProgressFactor = 0.5;
        int64_t partStart = -1, startPos = pos;
        int parts = 0, skipped = 0;
        Incomplete = false;
        TFileTime srcTime = time1;

        // Adds the open range from partStart up to, but not including, endPos. Without an open
        // part (-1) or with an empty range it adds nothing; in all cases no part is open
        // afterwards.
        const auto flush = [&](int64_t endPos) {
            if (partStart < endPos && partStart >= 0) {
                const QString name = baseName + QStringLiteral("_offs_") + QString::number(partStart) +
                                     QStringLiteral(".part");
                if (!ZipForge1->AddFile(Path, name, partStart, endPos, srcTime, kArchiveAttribute, TheComment)) {
                    LastWin32Error = ZipForge1->LastOSError;
                    throw EZipException(ZipForge1->LastErrorText);
                }
                AddedThisFile << name;
                // Only the first item carries the slice information; the parts after it get an
                // empty comment.
                TheComment.clear();
                ++parts;
            }
            partStart = -1;
        };

        bool first = true;
        for (;;) {
            // With startPos 0 and pos 4096 the position shown is 2048. Once a range is written
            // startPos moves up to its end, so both halves count in full from there.
            AddToProgress = (pos + startPos) / 2;
            // Not 0, because in PartialMode the handler returns at once for 0 and 100 and would
            // neither show the position nor let the copier cancel.
            ZipForge1FileProgress(0.01);
            if (Aborting()) throw EZipException(txtOperationCanceled());
            if (!first) n = readSlice();
            first = false;
            if (n > 0) {
                // Skipped slices are digested too, since the digest stands for the complete file
                // and not for the parts in this package.
                if (!isMD5Item) FileMD5->Update(buffer.data(), n);
                PUD.ChecksumBufferSlice(buffer.data(), false, pos, n, DstSiz);
                if (PUD.WriteThisSlice) {
                    // A slice to be written just opens or extends the part. The item is added when
                    // an unchanged slice follows, the size is checked or the file ends.
                    if (partStart < 0) partStart = pos;
                    PUD.CountSliceTransferred(pos, n);
                    if (NeedToCheckZIPSize(n)) {
                        // The size check writes the archive, so everything read so far must have
                        // become an item before it.
                        flush(pos + n);
                        ThisZippingSize = pos + n - startPos;
                        if (CheckZIPSize()) {
                            // The package is full: LastPosition is where the next one continues,
                            // and this one gets no digest item.
                            Incomplete = true;
                            LastPosition = pos + n;
                            // The rest divided by what went into this package, plus one for the
                            // remainder: 250 MB left after 100 MB gives 3. The max avoids a
                            // division by zero.
                            ProjectedAdditionalParts =
                                int32_t((SrcSiz - pos - n) / std::max<int64_t>(TotalUncompressed, 1) + 1);
                            pos += n;
                            break;
                        }
                        // The next part starts right behind the written range. If the following
                        // slice turns out to be skipped, the range is empty and flush adds
                        // nothing.
                        partStart = pos + n;
                        startPos = pos + n;
                    }
                } else {
                    flush(pos);
                    PUD.CountSliceSkipped(n);
                    ++skipped;
                }
                pos += n;
            }
            // A short read marks the end of the file. A file that is an exact multiple of the
            // slice size takes one more read, which returns 0.
            if (n < slice) break;
        }
        if (pos > SrcSiz) pos = SrcSiz;
        if (!Incomplete) {
            if (parts == 0 && partStart < 0) {
                // A package never lacks a part: the first slice stands in for an unchanged file.
                partStart = 0;
                flush(std::min<int64_t>(slice, SrcSiz));
                // The loop counted the unchanged first slice as skipped; the negative amount takes
                // that back before it is counted as transferred. Three unchanged slices thus end
                // with skipped = 2, and a file of one slice with 0.
                PUD.CountSliceSkipped(-slice);
                --skipped;
                PUD.CountSliceTransferred(0, slice);
            } else {
                ThisZippingSize = SrcSiz - startPos;
                flush(SrcSiz);
            }
            // Started at 0 with nothing skipped, the package holds the complete file, so it needs
            // no earlier package and its dependency is removed.
            if (ContinuePartialFromPos == 0 && skipped <= 0) {
                PUD.CheckpointKind = kindInitialUpload;
                PUD.DependsOnSeqNum = -1;
                PUD.DependsOnPathName.clear();
            }
            if (!isMD5Item) {
                // Reached only when the file is finished, so of several packages for one file the
                // last carries the digest.
                const QByteArray hex = MD5ArrayToHex(FileMD5->Final());
                if (!ZipForge1->AddBuffer(hex, kZipPackagesMD5Item, NowFileTime(), kArchiveAttribute, {})) {
                    LastWin32Error = ZipForge1->LastOSError;
                    throw EZipException(ZipForge1->LastErrorText);
                }
                AddedThisFile << kZipPackagesMD5Item;
            }
        }
        PartialMode = false;

        int64_t size2 = 0;
        TFileTime time2 = 0;
        const bool statOk = SourceSizeAndTime(Path, size2, time2);
        // The file may have been written to during the pass. Unless size and time are the same as
        // before it, the parts may mix two states, so the work is repeated from the start.
        if (statOk && size2 == size1 && time2 == time1) return;
        // Repetitions count from 0, so the fifth changed pass gives up.
        if (repetition >= 4) throw EZipException(QStringLiteral("File is constantly changing, cannot back up"));
        ContinuePartialFromPos = 0;
        // Removes every item of the package, not just this pass's parts, so a package filled this
        // way must hold nothing but this file.
        ZipForge1->DeleteItems(QStringLiteral("*"));
        AddedThisFile.clear();
        // The first flush emptied the comment; the repeated pass needs it again for its first
        // part.
        TheComment = BuildSliceInfoComment(PUD.SliceSize, PUD.SeqID, PUD.SeqNum, PUD.DependsOnSeqNum,
                                           PUD.DependsOnPathName);
    }
}

// Adds to the running total and tells whether the archive's real size is worth measuring. That
// means writing the archive, so it waits until the uncompressed bytes reach the limit, and after a
// first measurement until NextProjectionAt.
bool TdmZIPPackages::NeedToCheckZIPSize(int64_t add) {
    if (SpanningMode) return false;
    TotalUncompressed += add;
    if (MaxZipSize <= 0 || TotalUncompressed < MaxZipSize) return false;
    if (ProjectedMaxUncompressed == 0) return true;
    return TotalUncompressed >= NextProjectionAt;
}

// Measures the written archive and returns true when it is full. Otherwise it projects from the
// compression so far and sets the next check halfway there: with a limit of 100 MB and 40 MB
// written from 100 MB of data, the projection is 250 MB and the next check comes at 175 MB.
bool TdmZIPPackages::CheckZIPSize() {
    if (SpanningMode) return false;
    const QStringList added = AddedThisFile;
    if (!EndBatchUpdate()) throw EZipException(QStringLiteral("Zipping Error: ") + ZipForge1->LastErrorText);
    const int64_t size = ZipForge1->ArchiveSize();
    BeginBatchUpdate();
    // Written items stay this file's for a later failure.
    AddedThisFile = added;
    if (!ZipForge1->IsOpen()) throw EZipException(QStringLiteral("Zipping Error: ") + ZipForge1->LastErrorText);
    // 99 percent already counts as full: with a limit of 100 MB, from 99 MB on.
    if (size >= MaxZipSize * 99 / 100) return true;
    ProjectedMaxUncompressed = int64_t(double(MaxZipSize) / double(std::max<int64_t>(size, 1)) * double(TotalUncompressed));
    NextProjectionAt = TotalUncompressed + (ProjectedMaxUncompressed - TotalUncompressed) / 2;
    return false;
}

// ---- Events

bool TdmZIPPackages::Aborting() {
    // Without a profile there is nobody to stop the work, and the answer is false.
    return Profile && Profile->DoEnquireAborting(true, true);
}

bool TdmZIPPackages::ProgressReport(int64_t Done, int64_t Total) {
    // An operation without any bytes counts as finished, which also avoids the division by zero.
    const double percent = Total > 0 ? double(Done) * 100.0 / double(Total) : 100.0;
    // ExtractAll sets InOverallProgress, so its progress goes to the overall hook; adding reports
    // to the copier.
    if (InOverallProgress) return ZipForge1OverallProgress(percent);
    return ZipForge1FileProgress(percent);
}

// The hook is asked first, and when it says stop the profile is no longer asked. With no hook or
// with ShowProgress off, the profile alone decides.
bool TdmZIPPackages::ZipForge1OverallProgress(double Percent) {
    if (PartialMode && (Percent <= 0 || Percent >= 100)) return true;
    bool cancel = false;
    if (ShowProgress && OverallProgressHook) {
        if (IsGuiThread) QCoreApplication::processEvents();
        cancel = !OverallProgressHook(int(Percent)) || Aborting();
    } else {
        cancel = Aborting();
    }
    if (cancel) JustCanceled = true;
    return !cancel;
}

bool TdmZIPPackages::ZipForge1FileProgress(double Percent) {
    // While parts are made, 0 and 100 are the ends of one part and not of the file: passing them
    // on would announce the file's start or end too early.
    if (PartialMode && (Percent <= 0 || Percent >= 100)) return true;
    LastZipProgressPerc = Percent;
    if (FeedbackLabel) {
        if (Percent <= 0 || Percent >= 100)
            FeedbackLabel(FeedbackPrefix);
        else
            FeedbackLabel(QString::number(Percent, 'f', 1) + QStringLiteral("% ") + FeedbackPrefix);
    }
    if (TheCopier && ZipProgressFactor > 0) {
        int64_t size = ThisZippingSize;
        if (size <= 0) {
            TheCopier->Total = TheCopier->SrcSize;
            size = TheCopier->Total;
        }
        // Without partial mode, 25 percent of 2000 bytes at factor 1.0 gives position 500. In
        // partial mode the factor is 0.5 and AddToProgress adds what has been read.
        TheCopier->SetPosition(AddToProgress + int64_t(Percent * double(size) * ZipProgressFactor / 100.0));
    }
    if (IsGuiThread && QCoreApplication::instance()) QCoreApplication::processEvents();
    bool cancel = false;
    if (TheCopier) {
        // The copier shows the zipping in the run's display and answers whether to stop.
        const int phase = Percent <= 0 ? 0 : Percent >= 100 ? 2 : 1;
        // Phase is 0 at the start, 2 at 100 percent and 1 in between; the copier sets cancel to
        // stop.
        TheCopier->NotifyZipProgress(CurrentFileName, Percent, 0, phase, cancel);
    }
    cancel = cancel || Aborting();
    if (cancel) JustCanceled = true;
    return !cancel;
}

// Supplies the next password to try: first the remembered ones in order, then a question to the
// user. TriedPasswords runs on from item to item until BeginExtraction or OpenArchive resets it.
// False means the item is skipped, with JustCanceled and PasswordProblem set.
bool TdmZIPPackages::ZipForge1Password(const QString& FileName, QString& NewPassword) {
    (void)FileName;
    bool skip = false;
    {
        // The lock ends with this block: other threads must not wait while the user types, and
        // RememberPassword below takes the same mutex.
        std::lock_guard lock(PasswordLock());
        if (TriedPasswords < PasswordList().size()) {
            NewPassword = EnteredPassword = PasswordList().at(TriedPasswords);
            ++TriedPasswords;
            JustCanceled = false;
            PasswordProblem = false;
            return true;
        }
    }
    // Somebody can be asked on the GUI thread, and from a copier of a run that was not started in a
    // thread (AskInput hands the question over); anywhere else the item is skipped.
    const bool canAsk = IsGuiThread || (TheCopier && TheCopier->P && !TheCopier->P->StartedInThread);
    QString answer;
    if (canAsk) AskInput(QStringLiteral("Please enter the pass phrase for decrypting"), 0, true, answer);
    // No answer, whether left empty or never asked for, skips the item.
    if (answer.isEmpty()) {
        skip = true;
        JustCanceled = true;
    } else {
        NewPassword = EnteredPassword = answer;
        RememberPassword(answer);
        // The answer is now in the list: it must not be answered a second time from there.
        ++TriedPasswords;
        JustCanceled = false;
    }
    PasswordProblem = JustCanceled;
    return !skip;
}

void TdmZIPPackages::ZipForge1ProcessFileFailure(const QString& FileName, int NativeError, int ErrorCode,
                                                 const QString& Message) {
    // Read first, before other calls can change the thread's last error. An error handed in by the
    // caller takes precedence.
    int os = GetLastOSError();
    if (NativeError != 0) os = NativeError;
    if (NativeError == oserr::LockViolation && os == 0) os = oserr::AccessDenied;
    LastWin32Error = os;
    SourceFileSpecificErrorOccurred = true;
    ++TotalSourceFileErrors;
    LastErrorCode = ErrorCode;
    LastErrorMsg = Message;
    if (os == oserr::SharingViolation || os == oserr::LockViolation || os == oserr::AccessDenied)
        ++LockedSourceFiles;
    else if (os == oserr::FileNotFound || os == oserr::PathNotFound)
        ++MissingSourceFiles;
    // Unlike the counters, this list is not emptied by AddFile or BeginExtraction, so it gathers
    // failures across files.
    FailedFileList.append({FileName, int64_t(os)});
    ProtocolLine(QStringLiteral("Zipping error for ") + FileName + QStringLiteral(", native code:") +
                 QString::number(NativeError) + QStringLiteral(", error code:") + QString::number(ErrorCode) +
                 QStringLiteral(", msg:") + Message);
}

// Treated as a general error and as a cancel at once, since nothing more can be written.
void TdmZIPPackages::ZipForge1DiskFull(const QString& PartName) {
    GeneralZIPErrorOccurred = true;
    LastWin32Error = oserr::DiskFull;
    LastErrorMsg = WindowsErrorText(oserr::DiskFull);
    ProtocolLine(QStringLiteral("Zipping error for ") + PartName + QStringLiteral(", disk full."));
    JustCanceled = true;
}

// An existing file is used as it is; otherwise FetchZipPart is asked to provide the volume and
// names the path. An empty result means the volume is missing, which marks the operation as failed
// and canceled.
QString TdmZIPPackages::RequestFirstVolume(const QString& VolumeFileName) {
    if (QFileInfo::exists(VolumeFileName)) return VolumeFileName;
    QString found;
    if (FetchZipPart) {
        if (TheCopier) TheCopier->ParentTotal = TheCopier->SrcSize;
        found = FetchZipPart(1, VolumeFileName);
    }
    if (found.isEmpty()) {
        JustCanceled = true;
        GeneralZIPErrorOccurred = true;
        LastErrorMsg = QStringLiteral("First ZIP Part not found: ") + VolumeFileName;
        ProtocolLine(QStringLiteral("Zipping error for ") + VolumeFileName + QStringLiteral(", first zip part not found."));
    }
    return found;
}

QString TdmZIPPackages::RequestMiddleVolume(int VolumeNumber, const QString& VolumeFileName) {
    if (QFileInfo::exists(VolumeFileName)) return VolumeFileName;
    QString found;
    if (FetchZipPart) found = FetchZipPart(VolumeNumber, VolumeFileName);
    if (found.isEmpty()) {
        JustCanceled = true;
        GeneralZIPErrorOccurred = true;
        LastErrorMsg = QStringLiteral("Middle ZIP Part not found: ") + VolumeFileName;
        ProtocolLine(QStringLiteral("Zipping error for ") + VolumeFileName + QStringLiteral(", middle zip part not found."));
    } else {
        // Remembered only for volumes that had to be fetched, not for those found in place.
        LastMiddlePart = found;
        LastMiddlePartNum = VolumeNumber;
    }
    return found;
}

// Maps a split volume's name to that of the last volume: "backup.z03" becomes "backup.zip". A
// suffix counts only as z plus a positive number, so "backup.zip" stays as it is ("ip" reads as
// 0).
QString TdmZIPPackages::RequestLastVolume(const QString& VolumeFileName) {
    const QFileInfo info(VolumeFileName);
    const QString suffix = info.suffix();
    if (suffix.size() >= 2 && suffix[0].toLower() == u'z' && suffix.mid(1).toInt() > 0)
        return VolumeFileName.left(VolumeFileName.size() - suffix.size()) + QStringLiteral("zip");
    return VolumeFileName;
}

// ---- Extracting

QString TdmZIPPackages::MyFileExtract(const QString& FileName, bool IsFolder, const QString& BaseDir,
                                      bool RelativePaths) {
    // A set CurrentExtractPath selects flat extraction: folders yield an empty result, and items
    // lose their stored path. A forced name applies to every item, so they all map to the same
    // path.
    if (!CurrentExtractPath.isEmpty()) {
        if (IsFolder) return {};
        const QString name = CurrentExtractFilename.isEmpty() ? FileNamePart(FileName) : CurrentExtractFilename;
        return SafeItemPath(QDir::cleanPath(CurrentExtractPath), name);
    }
    QString name = FileName;
    // Undoes the drive-letter replacement that AddFile made in the stored name.
    if (name.size() > 1 && name[1] == QChar(247)) name[1] = u':';
    if (RelativePaths || !BaseDir.isEmpty()) return SafeItemPath(BaseDir, name);
    // A full stored path restores to where it was, but never through "..".
    return SafeItemPath(QStringLiteral("/"), name);
}

namespace {

// An item extracted below Root whose way there (the folders between Root and the item, as far as
// they exist) passes a symbolic link: a link planted in the target, or one the archive made itself
// a moment before, would lead the write outside the target.
bool PassesThroughLink(const QString& Root, const QString& Target) {
    const QString root = QDir::cleanPath(Root);
    const QString relative = QDir::cleanPath(Target).mid(root.size());
    QString path = root;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    // The last component is left out, so the item itself is not tested. To have a folder tested
    // too, ExtractAll appends "/x" to its path.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += u'/' + parts[i];
        const QFileInfo info(path);
        if (info.isSymLink()) return true;
        // Below a folder that does not exist yet there can be no link, so the walk can end.
        if (!info.exists()) return false;
    }
    return false;
}

}  // namespace

// Sets the state back for one extraction; with TriedPasswords at 0 every remembered password is
// offered again.
void TdmZIPPackages::BeginExtraction() {
    EnteredPassword.clear();
    SourceFileSpecificErrorOccurred = GeneralZIPErrorOccurred = JustCanceled = PasswordProblem = false;
    LockedSourceFiles = MissingSourceFiles = TotalSourceFileErrors = 0;
    TriedPasswords = 0;
}

void TdmZIPPackages::HandleItemFailure(const QString& Name) {
    ZipForge1ProcessFileFailure(Name, ZipForge1->LastOSError, int(ZipForge1->LastError), ZipForge1->LastErrorText);
}

// Goes through the items in archive order. A failed item is recorded and the next one follows; a
// cancel or a full disk ends the run. Nothing is returned: callers read the flags, counters and
// FailedFileList.
void TdmZIPPackages::ExtractAll(TExtractKind Kind, const QString& BaseDir) {
    BeginExtraction();
    const QByteArray savedPassword = ZipForge1->Password();
    // Passwords found on the way are set on the component; afterwards the one from before counts
    // again.
    struct TRestore {
        TZipComponent& z;
        QByteArray p;
        ~TRestore() { z.SetPassword(p); }
    } restore{*ZipForge1, savedPassword};
    if (!ZipForge1->IsOpen()) {
        GeneralZIPErrorOccurred = true;
        LastErrorMsg = QStringLiteral("no archive open");
        return;
    }
    InOverallProgress = true;
    // Clears the flag on every return, otherwise progress of later adds would go to the overall
    // hook.
    struct TReset {
        bool& b;
        ~TReset() { b = false; }
    } reset{InOverallProgress};
    const int count = ZipForge1->Count();
    for (int i = 0; i < count; ++i) {
        TZipItemInfo info;
        if (!ZipForge1->Item(i, info)) continue;
        QString target;
        if (Kind != TExtractKind::Test) {
            target = MyFileExtract(info.Name, info.IsFolder, BaseDir, Kind == TExtractKind::Relative);
            if (target.isEmpty()) {
                // An empty target is normal for a folder in flat extraction; in all other cases it
                // means the name was refused and is recorded.
                if (Kind == TExtractKind::Flat && info.IsFolder) continue;
                ZipForge1->LastOSError = 0;
                ZipForge1ProcessFileFailure(info.Name, 0, int(TZipError::UnsafeName),
                                            QStringLiteral("unsafe item name refused: ") + info.Name);
                continue;
            }
            if (!BaseDir.isEmpty() && PassesThroughLink(BaseDir, info.IsFolder ? target + QStringLiteral("/x") : target)) {
                ZipForge1->LastOSError = 0;
                ZipForge1ProcessFileFailure(info.Name, 0, int(TZipError::UnsafeName),
                                            QStringLiteral("item path leads through a symbolic link, refused: ") + info.Name);
                continue;
            }
            if (info.IsFolder) {
                if (!QDir().mkpath(target)) HandleItemFailure(info.Name);
                continue;
            }
        }
        // Repeats the same item with one password after another until it succeeds, fails for
        // another reason or the passwords and the user's answers run out.
        for (;;) {
            const bool ok = Kind == TExtractKind::Test ? ZipForge1->TestItem(i) : ZipForge1->ExtractItem(i, target, true);
            if (ok) break;
            if (ZipForge1->LastError == TZipError::WrongPassword || ZipForge1->LastError == TZipError::NoPassword) {
                QString pw;
                if (ZipForge1Password(info.Name, pw)) {
                    ZipForge1->SetPassword(pw.toUtf8());
                    continue;
                }
                break;  // skipped: JustCanceled tells
            }
            if (ZipForge1->LastError == TZipError::Canceled) {
                JustCanceled = true;
                return;
            }
            if (ZipForge1->LastOSError == oserr::DiskFull) {
                ZipForge1DiskFull(target);
                return;
            }
            HandleItemFailure(info.Name);
            break;
        }
        // Asked after each item, so small items that report little progress can be interrupted
        // too.
        if (Aborting()) {
            JustCanceled = true;
            return;
        }
    }
}

// The path reaches MyFileExtract through the members rather than as BaseDir. They must be cleared
// afterwards, or the next extraction by stored paths would be flat as well.
void TdmZIPPackages::ExtractFilesTo(const QString& Path, const QString& ForcedFilename) {
    ShowProgress = false;
    CurrentExtractPath = Path;
    CurrentExtractFilename = ForcedFilename;
    ExtractAll(TExtractKind::Flat, QString());
    CurrentExtractPath.clear();
    CurrentExtractFilename.clear();
}

void TdmZIPPackages::ExtractFilesRelativeTo(const QString& Path) {
    ShowProgress = false;
    // A leftover flat path would win over BaseDir in MyFileExtract.
    CurrentExtractPath.clear();
    CurrentExtractFilename.clear();
    ExtractAll(TExtractKind::Relative, Path);
}

// ShowProgress is on just for this extraction, so OverallProgressHook is called here and not by
// the other extraction methods. The empty text at the end tells the hook that restoring is over.
void TdmZIPPackages::RestoreFiles(bool Relative, const QString& BaseDir) {
    if (RestoreProgressHook) RestoreProgressHook(QStringLiteral("Restoring files..."));
    ShowProgress = true;
    if (IsGuiThread && QCoreApplication::instance()) QCoreApplication::processEvents();
    CurrentExtractPath.clear();
    CurrentExtractFilename.clear();
    ExtractAll(Relative ? TExtractKind::Relative : TExtractKind::Full, BaseDir);
    ShowProgress = false;
    if (RestoreProgressHook) RestoreProgressHook(QString());
}

void TdmZIPPackages::TestTheFiles() {
    ShowProgress = false;
    // Items are decoded but no target is worked out and no file is written.
    ExtractAll(TExtractKind::Test, QString());
}

// Recognises packages made by AddPartially by the "_offs_" and ".part" that flush puts into item
// names. Looking at the first two items is enough for that: the digest item may take one place,
// but not both.
bool TdmZIPPackages::ArchiveContainsParts() {
    const auto isPart = [](const TZipItemInfo& info) {
        return info.Name.contains(QStringLiteral("_offs_")) && info.Name.contains(QStringLiteral(".part"));
    };
    TZipItemInfo info;
    if (ZipForge1->Count() > 0 && ZipForge1->Item(0, info) && isPart(info)) return true;
    return ZipForge1->Count() > 1 && ZipForge1->Item(1, info) && isPart(info);
}

// ---- Stand-alone
