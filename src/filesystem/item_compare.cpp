/*
 * Compares the owners, groups and permissions of a left and a right item, carries attributes and
 * times from one file to another, and turns a volume label at the start of a path into a mount
 * point. The security comparison opens both items, adapts the source side to the destination by
 * SID translation and inheritance, and only then compares, leaving its verdict in the entry's copy
 * mode. The parent folder's security is held by the caller, so it can serve many entries. The
 * label search works with process-wide state: the last label not found, the dialog switch and the
 * program's visibility.
 */
#include "filesystem/item_compare.h"

#include "filesystem/file_objects.h"
#include "filesystem/paths_and_urls.h"
#include "filesystem/security_inheritance.h"
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/question_host.h"
#include "foundation/system_info.h"
#include "platform/volumes.h"

#include <algorithm>

namespace {

QString joined(const QString& base, const QString& name) {
    if (name.isEmpty()) return base;
    return NormalizePath(base + u'/' + name, u' ');
}

QString parentOf(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // A path without a separator comes back unchanged, and so does "/". The caller takes an
    // unchanged path as having no parent. "/a" gives "/", "/a/b" gives "/a".
    if (cut < 0) return path;
    if (cut == 0) return path.left(1);
    return path.left(cut);
}

}  // namespace

void ReadItemAttributesAndSecurity(const QString& LeftPath, const QString& RightPath, TFileListEntry& Entry,
                                   bool CompareOwner, bool CompareGroup, bool ComparePermissions,
                                   bool TranslateSIDsWanted, bool DetectInheritance, bool LeftToRight,
                                   ZQFileSecurityObject& ParentSecurity, int MaxDenyACEs,
                                   const QString& ComputerName) {
    if (!IsWin2000OrLater) return;
    try {
        const QString name = Entry.GetName();
        const QString leftName = joined(LeftPath, name);
        // The test is on the entry's name, not the right name: a nameless entry stands for the two
        // base paths themselves. Otherwise the right item may have a name of its own.
        const QString rightName = name.isEmpty() ? RightPath : joined(RightPath, Entry.GetRightName());
        auto left = NewWinFile64();
        auto right = NewWinFile64();
        left->Name = leftName;
        right->Name = rightName;
        const bool leftOpen = left->OpenForAttributes(true);
        const bool rightOpen = right->OpenForAttributes(true);
        if (!leftOpen || !rightOpen) {
            if (ThreadRunLogFile && RunLogOpen) {
                for (tWinFile64* f : {left.get(), right.get()}) {
                    if (f->isOpen()) continue;
                    SecurityLogLine(QStringLiteral("Unable to read attributes for ") + f->Name +
                                    QStringLiteral("\r\nError Code = ") + QString::number(f->ErrorCode) +
                                    QStringLiteral(", Msg=") + SysErrorMessageText(true, f->ErrorCode));
                }
            }
            // Leaves the entry's copy mode and direction flag as they were, since nothing could be
            // compared.
            return;
        }
        auto leftStat = left->GetStat(true);
        auto rightStat = right->GetStat(true);
        // These are references into the stat objects, which must therefore live until the
        // comparisons are done.
        ZQFileSecurityObject& ls = static_cast<tWinFile64Stat&>(*leftStat).FileSecurity;
        ZQFileSecurityObject& rs = static_cast<tWinFile64Stat&>(*rightStat).FileSecurity;
        // An alias of ls or rs, not a copy: whatever translation and inheritance change in it
        // counts in the comparisons below, so both steps have to come first.
        ZQFileSecurityObject& source = LeftToRight ? ls : rs;
        const QString destinationPath = LeftToRight ? rightName : leftName;
        if (TranslateSIDsWanted) TranslateSIDs(source, destinationPath, ComputerName);

        if (DetectInheritance) {
            const QString parent = parentOf(destinationPath);
            // A share such as "\\srv\share" has only the server "\\srv" above it, which is no
            // folder with an ACL to inherit from. The added backslash gives the parent the form of
            // a server path for the test.
            if (parent != destinationPath && !IsUNCServerPath(parent + u'\\')) {
                // Read once and then reused. Nothing here checks which folder the cache belongs
                // to, so the caller must pass an empty object when the destination's parent
                // changes.
                if (ParentSecurity.IsEmpty()) {
                    ParentSecurity.Done();
                    ParentSecurity.ReadFromItem(parent);
                    LogACLListing(ParentSecurity.DACL, ParentSecurity.Computer,
                                  QStringLiteral("ComparePerm / GOT PARENT: ") + parent);
                }
                // Tested again because the read may have left the parent empty; the source is then
                // compared without inheritance.
                if (!ParentSecurity.IsEmpty()) TryToInherit(source, ParentSecurity, Entry.GetIsFolder(), MaxDenyACEs);
            }
        }

        // A comparison that is switched off counts as "same" and its function is not called.
        const bool ownerSame = !CompareOwner || CompareItemOwners(ls, rs);
        const bool groupSame = !CompareGroup || CompareItemGroups(ls, rs);
        const bool permSame = !ComparePermissions || CompareItemACLs(ls, rs, Entry.GetIsFolder());
        // The owner outranks the group: if both differ but the permissions agree, the mode is
        // cmOwner. Owner and permissions together give cmOwnPerm. With no difference the entry
        // keeps the mode it had.
        if (!ownerSame) Entry.CopyMode = permSame ? cmOwner : cmOwnPerm;
        else if (!groupSame) Entry.CopyMode = permSame ? cmGroup : cmGrpPerm;
        else if (!permSame) Entry.CopyMode = cmPermissions;
        if (LeftToRight) Entry.SetActionFlags(afSecurityLeftToRight);
        else Entry.ClearActionFlags(afSecurityLeftToRight);
    } catch (...) {
    }
}

bool CopyAttributesAndTimes(const QString& Source, const QString& Destination, bool KeepAttributes) {
    // The code of a failure stays the thread's last OS error for the caller to report.
    const auto failed = [](int64_t code) {
        SetLastOSError(code != 0 ? int(code) : oserr::AccessDenied);
        return false;
    };
    try {
        auto source = NewWinFile64();
        source->Name = Source;
        auto stat = source->GetStat(false);
        // The error code, not the returned object, tells whether the source could be read.
        if (source->ErrorCode != 0) return failed(source->ErrorCode);
        auto destination = NewWinFile64();
        destination->Name = Destination;
        if (!KeepAttributes && !destination->SetAttr(*stat, AllAttrTypes)) return failed(destination->ErrorCode);
        if (!destination->OpenForAttributes(false)) return failed(destination->ErrorCode);
        const bool ok = destination->SetTimes(*stat);
        // Taken before Close, so that closing cannot replace the code that SetTimes left.
        const int64_t code = destination->ErrorCode;
        destination->Close();
        // The lambda returns false in every case, so the result equals ok; it is called here just
        // to record the error.
        return ok || failed(code);
    } catch (...) {
        return failed(GetLastOSError());
    }
}

void ClearArchiveAttribute(const QString& Path) {
    const uint32_t attr = LongFileGetAttr(Path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the archive bit too, so without the first test an
    // unreadable file would pass as archived.
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_ARCHIVE))
        LongFileSetAttr(Path, attr & ~FILE_ATTRIBUTE_ARCHIVE);
}

void FindVolumeByLabel(QString& Path, bool Ask, bool AllowCountDown) {
    for (;;) {
        if (Path.contains(QLatin1String("://"))) return;
        const qsizetype colon = Path.indexOf(u':');
        // A colon at position 0 has no label before it, and one at position 1 is a drive letter,
        // as in "C:\x".
        if (colon < 0 || colon <= 1) return;
        const QString label = Path.left(colon);
        QString mountPoint;
        if (FindMountByLabel(label, mountPoint)) {
            QString rest = Path.mid(colon + 1);
            // Avoids a doubled slash: mount point "/mnt/" and rest "/x" give "/mnt/x".
            if (mountPoint.endsWith(u'/') && rest.startsWith(u'/')) rest.remove(0, 1);
            Path = mountPoint + rest;
            return;
        }
        bool again = false;
        // With RememberMissingVolume set, a label that failed last time goes straight to the
        // exception without a second question.
        const bool askedBefore = RememberMissingVolume && label == LastMissingVolume;
        if (!askedBefore && Ask && HasApplicationObject()) {
            // The state is saved before the program is hidden and restored after the question; the
            // two calls must stay paired around it.
            RememberVisibility();
            MakeProgramVisible(false);
            if (AskForVolumeInThread && AllowCountDown) {
                NoDialogs = false;
                again = AskQ(QStringLiteral("Please insert the volume named\r\n") + label +
                                 QStringLiteral("\r\n\r\nWould you like to continue?"),
                             false, false, 60) == 1;
                NoDialogs = true;
            } else if (IsGuiThread) {
                // Only the GUI thread shows this box. A thread that fits neither branch asks
                // nothing, and the label counts as not found.
                again = QuestionHost().MessageBox(QStringLiteral("Please insert the volume named\r\n") + label,
                                                  ApplicationTitle(), MB_OKCANCEL | MB_ICONWARNING,
                                                  IDCANCEL) == IDOK;
            }
            RestoreRememberedVisibility();
        }
        // A confirmed question repeats the whole search, since the volume may be mounted by now.
        if (again) continue;
        LastMissingVolume = label;
        throw EVolumeNotFound(QStringLiteral("Could not find a volume named ") + u' ' + label);
    }
}
