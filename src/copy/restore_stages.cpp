// Restore stages of the copy flow: a restored item that was stored encrypted is decrypted, and one
// stored as a ZIP item (whole, split into volumes, or as the changed slices of a partially updated
// file) or a foreign ZIP file that the profile unpacks is unpacked at the destination.
//
// Unpacking never costs the old destination: every file is extracted under a working name beside
// its target and renamed into place only when it is complete (the ZIP component does so for whole
// items, HandlePartialExtraction for rebuilt files), so a wrong pass phrase, a full disk or a
// damaged archive leaves the old file as it was and no working file behind. The copied ZIP file of
// an own ZIP item, and its split parts, go in every case.
#include "copy/copy_log_lines.h"
#include "copy/file_copy_class.h"
#include "filesystem/name_encoding.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/basics.h"
#include "foundation/folders.h"
#include "foundation/hex_digits.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "platform/file_api.h"
#include "platform/os_error.h"

#include <climits>

namespace {

// The program's own message of an exception, else its what() as UTF-8.
bool EndsWithZip(const QString& Name) {
    return Name.size() > 4 && Name.endsWith(QStringLiteral(".ZIP"), Qt::CaseInsensitive);
}

bool RestoreStagesFileIsThere(const QString& Path) {
    uint32_t type = 0;
    return fileapi::GetItemType(Path, type);
}

// The archive could not be opened because a part of its split set is missing (the volume
// requests' own text, or the component's when nobody was asked).
bool MissingZipPart(const TdmZIPPackages& Zip) {
    return Zip.LastErrorMsg.contains(QStringLiteral("ZIP Part not found")) ||
           Zip.ZipForge1->LastErrorText.contains(QStringLiteral("of the split archive is missing"));
}

}  // namespace

int64_t TFileCopyClass::DecryptRestoredItem() {
    CurrentSrcSize = -1;
    // The program's own ciphers (levels 1 and 2) are refused before the copy; this is the last
    // line should such an item get here all the same.
    if (ThisFileEncryptionlevel == 1 || ThisFileEncryptionlevel == 2) {
        OurLastErrorMsg = QStringLiteral("Decrypting this item is not supported.");
        return rcZipError;
    }
    // Higher levels are ZIP encryption: the item is decrypted by the ZIP pass phrase as it is
    // unpacked. The run is asked for the pass phrase once, when it has none yet.
    if (WeMustUnzip && P->EncryptionPassword.isEmpty()) P->AskForEncryptionPassword();
    return 0;
}

int64_t TFileCopyClass::UnpackRestoredItem() {
    TdmZIPPackages& zip = *dmZIPPackages;
    const bool ownZip = !NotOurOwnZipFile;
    bool retried = false, partsFetched = false;
    const int64_t rememberedPosition = Position();
    // An own ZIP item unpacks under the item's own name, in the destination's folder.
    const QString unzippedName =
        NormalizePath(DestPath + u'/' + ExtractFileNameEx(OriginalDest), u'/');

    // The other parts of a split package come over first.
    if (PFileRec && PFileRec->LastPartNum > 0) {
        ZipSplitCount = PFileRec->LastPartNum;
        ParentTotal = SrcSize;
        Total = SrcSize;
        CopyOtherParts(false);
        partsFetched = true;
    }
    // Fetches the parts again, as far as they exist, when the archive found one missing.
    const auto refetchParts = [&] {
        ZipSplitCount = INT32_MAX;
        SetPosition(0);
        SetPosition(rememberedPosition);
        CopyOtherParts(false);
        partsFetched = true;
    };
    // The ZIP file of an own item and its split parts go, at the destination only.
    const auto deleteOwnZip = [&] {
        if (!ownZip) return;
        if (RestoreStagesFileIsThere(Dest) && !LongDeleteFile(Dest)) {
            LongFileSetAttr(Dest, FILE_ATTRIBUTE_ARCHIVE);
            if (!LongDeleteFile(Dest)) {
                const int code = GetLastOSError();
                CopyLogLine(QStringLiteral("Could not delete extracted ZIP file \"") + PathForLog(Dest, true) +
                            QStringLiteral("\": ") + SystemMessage(code));
            }
        }
        if (ZipSplitCount == INT32_MAX) {
            // The count was never learnt: as many parts as lie there.
            ZipSplitCount = 0;
            try {
                while (ZipSplitCount < 999 && RestoreStagesFileIsThere(ZipPartInfo(Dest, ZipSplitCount + 1))) ++ZipSplitCount;
            } catch (const std::exception&) {
            }
        }
        const QString zipName = Dest;
        DeleteZipPackageParts(false);
        Dest = zipName;
    };

    int64_t result = 0;
    try {
        for (;;) {
            // (R) The archive is opened with the run's pass phrase.
            ThisFilesCompressedSize = GetLongFileSize(Dest);
            CurrentSrcSize = -1;
            // The flags tell about this archive only.
            zip.GeneralZIPErrorOccurred = zip.SourceFileSpecificErrorOccurred = false;
            zip.JustCanceled = zip.PasswordProblem = false;
            zip.EnteredPassword.clear();
            zip.LastErrorMsg.clear();
            zip.LastWin32Error = 0;
            if (!RestoreStagesFileIsThere(Dest))
                throw EZipException(QStringLiteral("Cannot open ") + Dest + QStringLiteral(": ") +
                                    WindowsErrorText(oserr::FileNotFound));
            const TZFCryptoAlgorithm cipher = P->ZIPEncryption() ? P->ZIPEncryptionType() : caPkzipClassic;
            if (!zip.OpenArchive(Dest, P->EncryptionPassword, cipher, P)) {
                if (MissingZipPart(zip) && !partsFetched && !P->DoEnquireAborting(true, true)) {
                    refetchParts();
                    if (!P->DoEnquireAborting(true, true)) continue;
                }
                if (P->DoEnquireAborting(true, true)) {
                    zip.JustCanceled = true;
                    break;
                }
                throw EZipException(zip.LastErrorMsg);
            }

            result = 0;
            if (!ownZip) {
                zip.ExtractFilesRelativeTo(DestPath);
            } else if (zip.ArchiveContainsParts()) {
                TheActualFileNameAtDest = unzippedName;
                try {
                    result = HandlePartialExtraction(retried);
                } catch (const std::exception& e) {
                    if (retried || !ExceptionMessage(e).contains(QStringLiteral("MD5 checksum mismatch"))) throw;
                    retried = true;
                    zip.ZipForge1->Discard();
                    LongDeleteFile(TheActualFileNameAtDest + QStringLiteral(".uncertainrestore"));
                    CopyLogLine(QStringLiteral("\r\n********\r\nRETRYING THE RESTORE WITH DIFFERENT METHOD\r\n********"));
                    continue;
                }
            } else if (P->TestIntegrityMode > 0) {
                zip.TestTheFiles();
            } else {
                TheActualFileNameAtDest = unzippedName;
                zip.ExtractFilesTo(DestPath, ExtractFileNameEx(OriginalDest));
                // After a failure the file there is the old one, which keeps its times.
                const bool extracted =
                    !zip.GeneralZIPErrorOccurred && !zip.SourceFileSpecificErrorOccurred && !zip.JustCanceled;
                if (extracted && !RestoreStagesFileIsThere(unzippedName)) {
                    // An archive without the item unpacks nothing: that is no restore.
                    zip.SourceFileSpecificErrorOccurred = true;
                    zip.LastErrorMsg = QStringLiteral("no item to unpack in ") + Dest;
                } else if (extracted && OrigStat) {
                    SetFileTimes(unzippedName, OrigStat->LastWriteTime, OrigStat->CreationTime,
                                 OrigStat->LastAccessTime, true);
                }
            }
            zip.ZipForge1->Discard();
            break;
        }

        // Outcome.
        if (result == 0 && RestoreStagesFileIsThere(TheActualFileNameAtDest)) CurrentSrcSize = GetLongFileSize(TheActualFileNameAtDest);
        deleteOwnZip();
        const bool stopping = P->DoEnquireAborting(true, true);
        const bool componentError = zip.GeneralZIPErrorOccurred || zip.SourceFileSpecificErrorOccurred;
        if (zip.GeneralZIPErrorOccurred && zip.LastWin32Error == oserr::DiskFull) {
            // A full disk cancels the extraction too: it is no pass-phrase problem.
            OurLastErrorMsg = QStringLiteral("ZIP file extraction error");
            result = oserr::DiskFull;
        } else if (zip.JustCanceled && stopping) {
            CopyLogLine(QStringLiteral("User abort during file ") + PathForLog(Dest, true));
            result = rcAborted;
        } else if (zip.JustCanceled) {
            CopyLogLine(QStringLiteral("Password problem with ZIP file \"") + PathForLog(Dest, true) + u'"');
            OurLastErrorMsg = QStringLiteral("Password problem with ZIP file");
            if (IsGuiThread)
                P->Aborted = AskDecision(QStringLiteral("Do you wish to cancel the operation?"), false, 0, false) ? -1 : 0;
            result = rcZipError;
        } else if (result != 0) {
            // The partial restore's own code.
        } else if (componentError) {
            // The run's error list names the archive with this: it says which item failed and why.
            OurLastErrorMsg = QStringLiteral("ZIP file extraction error");
            if (!zip.LastErrorMsg.isEmpty()) OurLastErrorMsg += QStringLiteral(": ") + zip.LastErrorMsg;
            result = rcZipError;
        } else if (!zip.EnteredPassword.isEmpty()) {
            P->EncryptionPassword = zip.EnteredPassword;
        }
        if (result == 0 && ownZip && EndsWithZip(Dest)) Dest.chop(4);
        return result;
    } catch (const std::exception& e) {
        zip.ZipForge1->Discard();
        if (ownZip) {
            deleteOwnZip();
            DestinationAffected = true;
        }
        const QString message = ExceptionMessage(e);
        result = message == QStringLiteral("Stream write error") ? int64_t(oserr::DiskFull) : rcZipError;
        if (message.contains(QStringLiteral("0035")))
            OurLastErrorMsg =
                QStringLiteral("The ZIP file could not be unpacked. Please check your file encryption settings and password.");
        else
            OurLastErrorMsg = message + QStringLiteral(" at ") + PointerToHex(&e) + QStringLiteral(".") +
                              QStringLiteral("CP: ") + P->LastCheckPoint() + u'/' +
                              QString::fromLatin1(GlobalLastCheckPoint());
        return result;
    }
}
