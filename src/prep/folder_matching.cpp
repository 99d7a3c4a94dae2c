// Folder creation, time and security matching: a destination folder is made (or a link reproduced)
// and given its source's times, attributes, security and alternate streams.
#include "prep/sync_profile_prep.h"

#include "filesystem/alternate_streams.h"
#include "filesystem/file_objects.h"
#include "filesystem/file_security.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/reparse_points.h"
#include "filesystem/security_inheritance.h"
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/remote_path.h"
#include "foundation/system_info.h"
#include "platform/file_api.h"

#include <QDateTime>
#include <QFileInfo>


namespace {

// Brings a destination folder into line with its source. CreateOrMatchFolder makes the folder or
// reproduces the link, then has MatchTimeOrSecurity carry over security, attributes, permission
// bits and times, and copies alternate streams last. Permission bits that cannot be applied yet
// are queued in DeferredFolderModes under its lock. FinishFolderModes empties that queue, so it
// belongs after the content of the folders is written.
void folderMatchingRunLogLine(const QString& line) {
    if (ThreadRunLogFile && ThreadRunLogFile->IsOpen()) ThreadRunLogFile->Writeln(QStringView(line));
}

// A part left false is not written, so a mode without a case of its own carries no security.
struct TSecurityParts {
    bool Owner = false, Group = false, Permissions = false;
};

// Which parts of the security a copy mode carries over.
TSecurityParts securityPartsOf(TCopyMode mode, const tSyncProfileBase& p) {
    // The two full copy directions follow the profile's options, while the other modes name fixed
    // parts whatever the profile says: cmOwnPerm gives {true, false, true}, owner and permissions
    // without the group.
    switch (mode) {
    case cmLeftToRight:
    case cmRightToLeft: return {p.CopyOwner(), p.CopyGroup(), p.CopyPermissions()};
    case cmOwner: return {true, true, false};
    case cmGroup: return {false, true, false};
    case cmPermissions: return {false, false, true};
    case cmOwnPerm: return {true, false, true};
    case cmGrpPerm: return {false, true, true};
    default: return {};
    }
}

QString failureText(const QString& what, const QString& path, int64_t code) {
    return what + path + QStringLiteral("\r\nError Code = ") + QString::number(code) + QStringLiteral(", Msg=") +
           SysErrorMessageText(true, code);
}

}  // namespace

// The steps are independent: a failing one is noted and the next still runs, so a folder whose
// security is refused can still get its times. True means that no step failed.
bool tSyncProfilePrep::MatchTimeOrSecurity(const QString& Source, const QString& Dest, TCopyMode CopyMode,
                                           bool OK2ProcessSourcePath, bool DirectionL2R, bool isContainer,
                                           bool WithACL) {
    // A remote path has no local file object to open here, so the match counts as done and nothing
    // is changed.
    if (IsRemotePath(Source) || IsRemotePath(Dest)) return true;
    // The first failure's code, left as the thread's last OS error when the match fails.
    int64_t failure = 0;
    // Keeps the earliest code: security failing with 5 and then times with 87 leaves 5. A failure
    // reported with code 0 is stored as AccessDenied, because 0 in failure means success at the
    // end.
    const auto failed = [&failure](int64_t code) {
        if (failure == 0) failure = code != 0 ? code : oserr::AccessDenied;
    };
    const std::unique_ptr<tWinFile64> source = NewWinFile64();
    source->Name = ProcessSourcePath(Source, OK2ProcessSourcePath, !DirectionL2R, true);
    const std::unique_ptr<tWinFile64> dest = NewWinFile64();
    dest->Name = Dest;
    // Both sides must support security; otherwise the match goes on with times and attributes
    // alone.
    const bool withSecurity = WithACL && ProcessSecurity() && IsWin2000OrLater && LeftHasSecurity && RightHasSecurity;

    // Taken before anything is changed, as the state to restore if the match cannot start. The
    // destination's security is read for folders alone, since the comparison below is made for
    // containers alone.
    const std::unique_ptr<tZQFileStat> destStat = dest->GetStat(withSecurity && isContainer);
    bool madeWritable = false;
    // A read-only destination could refuse the changes below. The flag remembers that the
    // attribute was cleared, so that it can be put back.
    if (dest->isReadOnlyForMe(*destStat)) madeWritable = dest->SetReadWriteAttr(*destStat);

    bool attributesSet = false;
    if (!source->OpenForAttributes(true)) {
        folderMatchingRunLogLine(failureText(QStringLiteral("Unable to open for reading attributes: "), source->Name,
                               source->ErrorCode));
        failed(source->ErrorCode);
    } else if (!dest->OpenForAttributes(false)) {
        folderMatchingRunLogLine(failureText(QStringLiteral("Unable to open for setting attributes: "), dest->Name, dest->ErrorCode));
        failed(dest->ErrorCode);
    } else {
        const std::unique_ptr<tZQFileStat> sourceStat = source->GetStat(withSecurity);
        auto& sourceSecurity = static_cast<tWinFile64Stat&>(*sourceStat).FileSecurity;
        if (withSecurity) {
            // The progress window belongs to the GUI thread; a worker thread skips the caption.
            if (IsGuiThread)
                if (TFProgress* progress = FProgress(); progress && progress->Visible())
                    progress->Label1.SetCaption(
                        QStringLiteral("Setting Base Folder Security Info (this step can be disabled)"));
            const TSecurityParts parts = securityPartsOf(CopyMode, *this);
            // Translation comes before the comparison and the write, so both work with the SIDs
            // meant for the destination.
            if (TranslateSIDs()) ::TranslateSIDs(sourceSecurity, Dest, DirectionL2R ? TargetDomain : QString());
            // Adjusting the source's entries for inheritance at the destination is asked only by
            // profiles that detect inheritance, which this system never does.
            if (LogSecurityDetails.load()) {
                folderMatchingRunLogLine(QStringLiteral("MatchTimeOrSecurity setting ") + Dest);
                LogACLListing(sourceSecurity.DACL, sourceSecurity.Computer, Dest);
            }
            const auto& destSecurity = static_cast<tWinFile64Stat&>(*destStat).FileSecurity;
            // Equal owner, group and ACL spare a folder the write. A file goes straight to
            // SetSecurity, as its destination security was not read.
            if (isContainer && CompareItemOwners(sourceSecurity, destSecurity) &&
                CompareItemGroups(sourceSecurity, destSecurity) && CompareItemACLs(sourceSecurity, destSecurity, true)) {
                folderMatchingRunLogLine(QStringLiteral("Security settings are already correct: ") + Dest);
            } else if (!dest->SetSecurity(*sourceStat, parts.Owner, parts.Group, parts.Permissions)) {
                folderMatchingRunLogLine(QStringLiteral("Unable to set security for : ") + Dest + QStringLiteral(", Error Code=") +
                           QString::number(dest->ErrorCode) + QStringLiteral(", Msg=") +
                           SysErrorMessageText(true, dest->ErrorCode));
                failed(dest->ErrorCode);
            }
        }
        // Without security handling the ACL kind is taken out of the set, so SetAttr is not asked
        // for it.
        const TAttrSet kinds =
            withSecurity ? AllAttrTypesButUnlessDefault : TAttrSet(AllAttrTypesButUnlessDefault & ~AttrSetOf(attrACLs));
        if (!dest->SetAttr(*sourceStat, kinds)) failed(dest->ErrorCode);
        // The permission bits always, as cp gives them; a folder that its bits would close to this
        // process gets them once its content is written (FinishFolderModes).
        uint32_t deferred = 0;
        const bool withOwner = withSecurity && securityPartsOf(CopyMode, *this).Owner;
        const bool copying = CopyMode == cmLeftToRight || CopyMode == cmRightToLeft;
        // The modes that carry just owner, group or permissions leave these bits alone. A file
        // passes nullptr, so its bits cannot be deferred.
        if (copying && !CarryPermissionBits(source->Name, Dest, withOwner, isContainer ? &deferred : nullptr)) {
            folderMatchingRunLogLine(failureText(QStringLiteral("Unable to set the permission bits of "), Dest, GetLastOSError()));
            failed(GetLastOSError());
        } else if (deferred != 0) {
            // The queue is a member that FinishFolderModes also empties, hence the lock. Entries
            // keep the order in which folders were matched.
            const std::lock_guard lock(DeferredFolderModesLock);
            DeferredFolderModes.append({Dest, deferred});
        }
        if (!DontMirrorTimestamps && !dest->SetTimes(*sourceStat)) failed(dest->ErrorCode);
        attributesSet = true;
    }
    // Reached with the flag set when one of the two opens failed: the destination gets back the
    // attributes it had before it was made writable.
    if (madeWritable && !attributesSet) dest->SetAttr(*destStat, AllAttrTypesButUnlessDefault);
    if (failure == 0) return true;
    SetLastOSError(int(failure));
    return false;
}

bool tSyncProfilePrep::CreateOrMatchFolder(const QString& Source, const QString& Dest, int32_t& CreatedFolders,
                                           TCopyMode CopyMode, bool WithACL, const QString& Reason, bool isRight,
                                           PFileListEntry thePF) {
    if (RunLogTimingDetails.load())
        folderMatchingRunLogLine(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(": Ensure/Create Folder ") + PathForLog(Dest, false) + QStringLiteral(" (") + Reason +
                   u')');
    // isRight names the destination's side, so the source's attributes come from the opposite one.
    // Without an entry they are 0 and the source is treated as a plain folder.
    const uint32_t sourceAttr = thePF ? (isRight ? thePF->LeftAttr : thePF->RightAttr) : 0;
    const bool sourceIsLink = (sourceAttr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (sourceIsLink)
        CreateJunctionPoint(Source, Dest);
    else
        SyncMakeSurePathExists(Dest, CreatedFolders, isRight, true);
    // Existence decides, not the outcome of the creating call: a folder that was there before
    // passes as well.
    if (!LongDirectoryExists(Dest)) return false;
    // A link made in place of the folder keeps its own metadata: changing a link's mode or
    // attributes would change the folder it points to.
    if (const uint32_t made = LongFileGetAttr(Dest);
        sourceIsLink && made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    // The result is not used: the folder exists, so its content can be copied even if some
    // metadata could not be set.
    MatchTimeOrSecurity(Source, Dest, CopyMode, true, CopyMode == cmLeftToRight, true, WithACL);
    if (HasAlternateDataStreams(Source)) {
        folderMatchingRunLogLine(QStringLiteral("Copying alternate data streams for folder: ") + Source);
        CopyAlternateDataStreams(Source, Dest);
    }
    return true;
}

void tSyncProfilePrep::FinishFolderModes() {
    QList<QPair<QString, uint32_t>> folders;
    {
        // Swapping keeps the lock short: the file system calls below run without it, and a second
        // call finds an empty queue.
        const std::lock_guard lock(DeferredFolderModesLock);
        folders.swap(DeferredFolderModes);
    }
    // The deepest first: a folder closed before its subfolders would keep them from being changed.
    for (qsizetype i = folders.size() - 1; i >= 0; --i) {
        // With /a queued before /a/b, the backward walk sets /a/b first and /a after it.
        const auto& [path, mode] = folders[i];
        // A folder that refuses its mode is logged, and the loop goes on with the rest.
        if (!fileapi::SetPermissions(path, mode))
            folderMatchingRunLogLine(failureText(QStringLiteral("Unable to set the permission bits of "), path, GetLastOSError()));
    }
}
