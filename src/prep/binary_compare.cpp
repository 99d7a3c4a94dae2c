// Two checks that read the real files instead of the listings: whether two files have the same
// content (byte by byte when both are local, else by MD5 checksums), and whether an item about to
// be treated as missing on a side is really missing there.
#include "prep/sync_profile_prep.h"

#include "filesystem/paths_and_urls.h"
#include "filesystem/temp_files.h"
#include "foundation/error_texts.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "platform/os_error.h"
#include "prep/prep_log_lines.h"
#include "profile/deletion_log.h"
#include "traversal/ftp_folder_traverse.h"
#include "traversal/local_folder_traverse.h"

#include <memory>
#include <utility>

namespace {

// The path below the side's base; a path outside it climbs with "..".
QString belowBase(const QString& path, const QString& base) {
    if (base.isEmpty()) return path;
    if (path.startsWith(base)) return path.mid(base.size());
    try {
        return MakeRelativePath(path, base, u'/');
    } catch (const std::exception&) {
        return QString();
    }
}

// One file of the comparison with what belongs to its side of the profile.
struct TCompareSide {
    QString Path;
    tZQFolderTraverse* Traverser = nullptr;
    TMD5 MD5;
    int64_t Size = 0;
    bool IsRight = false;
    // A local walker made for this comparison: the side's own walker reaches a remote store while
    // the path names a local file.
    std::unique_ptr<tZQFolderTraverse> LocalWalker;
};

}  // namespace

int64_t tSyncProfilePrep::DoBinaryFileCompare(const QString& LeftPath, const QString& RightPath, bool SilentErrors,
                                              bool CanProcessMessages, ICopyProgressBar* pb,
                                              const std::atomic<int>* Cancel, const TCopyFileCallback& Callback,
                                              void* UserData, TObject* FileCopier, tZQFolderTraverse* LeftTrav,
                                              tZQFolderTraverse* RightTrav, TMD5 LeftMD5, TMD5 RightMD5, int64_t LSize,
                                              int64_t RSize) {
    // Two empty files are identical; nothing is read.
    if (LSize == 0 && RSize == 0) return 0;

    TCompareSide left{LeftPath, LeftTrav, std::move(LeftMD5), LSize, false, nullptr};
    TCompareSide right{RightPath, RightTrav, std::move(RightMD5), RSize, true, nullptr};
    // Arguments handed over the wrong way round are put right.
    if (!left.Path.contains(ThisLeftPath) && right.Path.contains(ThisLeftPath) && !right.Path.contains(ThisRightPath) &&
        left.Path.contains(ThisRightPath)) {
        std::swap(left.Path, right.Path);
        std::swap(left.Traverser, right.Traverser);
        std::swap(left.MD5, right.MD5);
        std::swap(left.Size, right.Size);
    }
    for (TCompareSide* side : {&left, &right}) {
        if (!IsRemotePath(side->Path) && IsRemoteWalker(side->Traverser)) {
            side->LocalWalker = std::make_unique<tZQWindowsFolderTraverse>();
            side->Traverser = side->LocalWalker.get();
        }
    }
    const QString fileName = ExtractFileNameEx(left.Path);
    const auto verification = [this](const TCompareSide& side) -> bool& {
        return side.IsRight ? RemoteMD5VerificationRight : RemoteMD5VerificationLeft;
    };
    const auto sideIsFTP = [this](const TCompareSide& side) { return side.IsRight ? RightIsFTP : LeftisFTP; };

    // One side's checksum, read where the file is; its result is the comparison's (0 = success).
    const auto calculate = [&](TCompareSide& side) -> int64_t {
        PrepLog(QStringLiteral("Calculating checksum for ") + PathForLog(side.Path, false));
        QString readFrom = side.Path;
        // A file of a remote side is fetched into a private temporary file first, which goes again
        // whatever happens.
        struct TDownloaded {
            QString Name;
            ~TDownloaded() {
                if (!Name.isEmpty()) fileapi::DeleteFile(Name);
            }
        } downloaded;
        if (sideIsFTP(side) && !side.LocalWalker) {
            tZQFTPFolderTraverse* walker = FindRemoteWalker(side.Traverser);
            if (!walker) return oserr::NotSupported;
            QString temp;
            MakeTempFileName(false, QStringLiteral(".$$$"), temp);
            const intptr_t h = fileapi::CreateWorkingFile(temp, GENERIC_WRITE, 0);
            if (h == INVALID_HANDLE_VALUE) return GetLastOSError() != 0 ? GetLastOSError() : int64_t(oserr::AccessDenied);
            fileapi::Close(h);
            downloaded.Name = temp;
            walker->BackendStatus(QStringLiteral("Downloading ") + ExtractFileNameEx(side.Path), CanProcessMessages);
            try {
                walker->ZQGet(side.Path, temp, -1, false, false, nullptr, true, false, false, -1, nullptr, nullptr);
            } catch (...) {
                walker->BackendStatus(QString(), CanProcessMessages);
                throw;
            }
            walker->BackendStatus(QString(), CanProcessMessages);
            readFrom = temp;
        }
        return CopyFileBuffered(readFrom, QString(), false, SilentErrors, CanProcessMessages, pb, false, Cancel, 0,
                                nullptr, nullptr, Callback, UserData, true, &side.MD5, 8);
    };

    try {
        for (TCompareSide* side : {&left, &right}) {
            if (!side->MD5.isEmpty() || !side->Traverser || !side->Traverser->CanGetMD5()) continue;
            try {
                side->MD5 = side->Traverser->GetMD5(side->Path);
            } catch (const std::exception& e) {
                PrepLog(QStringLiteral("Exception getting MD5 from server for ") + ExtractFileNameEx(side->Path) +
                        QStringLiteral(": ") + PrepExceptionText(e));
            }
        }
        for (TCompareSide* side : {&left, &right}) {
            bool& verify = verification(*side);
            if (!side->MD5.isEmpty() || !verify || side->LocalWalker) continue;
            const QString& base = side->IsRight ? RealRightPath : RealLeftPath;
            // A request that cannot be sent turns the remote checksums of this side off for the run.
            verify = SendRemoteMD5Request(belowBase(side->Path, base), base, true, side->Traverser, sideIsFTP(*side));
        }

        if (left.MD5.isEmpty() && right.MD5.isEmpty() && !IsRemotePath(left.Path) && !IsRemotePath(right.Path) &&
            !RemoteMD5VerificationLeft && !RemoteMD5VerificationRight)
            return CompareFilesBuffered(left.Path, right.Path, SilentErrors, CanProcessMessages, pb, Cancel, Callback,
                                        UserData);

        int64_t result = 0;
        for (TCompareSide* side : {&left, &right}) {
            if (result == 0 && side->MD5.isEmpty() && (side->LocalWalker || !verification(*side)))
                result = calculate(*side);
        }
        for (TCompareSide* side : {&left, &right}) {
            if (result != 0 || !side->MD5.isEmpty() || !verification(*side) || side->LocalWalker) continue;
            if (!LoadRemoteMD5DataFor(side->Path, side->IsRight, true, side->MD5, FileCopier, side->Traverser,
                                      side->Size))
                result = calculate(*side);
        }
        if (result != 0) return result;
        if (left.MD5.size() == MD5DigestLength && left.MD5 == right.MD5) {
            PrepLog(QStringLiteral("MD5 ") + QString::fromLatin1(MD5ArrayToHex(left.MD5)) +
                    QStringLiteral(" correct for ") + fileName);
            return 0;
        }
        PrepLog(QStringLiteral("MD5 difference for ") + fileName + QStringLiteral(": L:") +
                QString::fromLatin1(MD5ArrayToHex(left.MD5)) + QStringLiteral(", R:") +
                QString::fromLatin1(MD5ArrayToHex(right.MD5)));
        return ErrVerifyMismatch;
    } catch (const std::exception& e) {
        PrepLog(QStringLiteral("Exception comparing ") + fileName + QStringLiteral(": ") + PrepExceptionText(e));
        return oserr::AccessDenied;
    }
}

bool tSyncProfilePrep::DoubleCheckThatFileDoesNotExist(PFileListEntry p) {
    if (p->GetLeftExists() && p->GetRightExists()) return false;
    const QString name = p->GetName();
    const auto present = [&](const QString& base) {
        const QString path = NormalizePath(base + u'/' + p->GetRelativeFolder() + u'/' + name, u'/');
        return FileExistsNotDir(path) || CanOpenForReading(path);
    };
    bool result = true;
    if (!p->GetLeftExists() && !p->GetIsFolder() && !IsRemotePath(p->GetLeftAW()) && present(p->GetLeftAW()))
        result = false;
    if (!p->GetRightExists() && !p->GetRightIsFolder() && !IsRemotePath(p->GetRightAW()) && present(p->GetRightAW()))
        result = false;
    if (result) return true;
    p->CopyMode = cmNot;
    p->FirstCopyMode = cmNot;
    p->SetLeftExists(true);
    p->SetRightExists(true);
    if (DeletionLogEnabled())
        tSyncProfileBase::LogDeletion(QStringLiteral("NOT deleted due to DoubleCheck,") + p->GetRelativeFolder() + u'/' +
                                      name + QStringLiteral(",exists both on,") + p->GetLeftAW() +
                                      QStringLiteral(",and on,") + p->GetRightAW());
    return false;
}
