// Entries that do not come from listing whole folders: single items reported by real-time
// monitoring and the additional items of a selection. Their entries are built here and each side
// is asked directly whether the item exists, what size and time it has and whether it is a folder.
// Also the smaller services of the listing around them: marking changed existence below a folder,
// inheriting security from a parent folder, and following a chain of incremental versions back to
// a complete one.
//
// Names are compared exactly, as local names are; paths are joined with '/'.
#include "prep/sync_profile_prep.h"

#include "filesystem/item_compare.h"
#include "filesystem/name_suffixes.h"
#include "filesystem/path_masks.h"
#include "filesystem/security_inheritance.h"
#include "foundation/compact_string.h"
#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/long_path.h"
#include "foundation/network_paths.h"
#include "foundation/path_utils.h"
#include "prep/prep_log_lines.h"
#include "prep/traverse_thread.h"
#include "profile/sync_selection.h"
#include "traversal/ftp_folder_traverse.h"

#include <QSet>

namespace {

// Fills file list entries for single items by asking each side, then sets their folder flags,
// counters and copy mode. CompleteIndividualItem does the central work: it takes what the caller
// already saw, queries the other side locally or through its remote walker, and lets TagFile
// decide again. Additional items pass through it after their missing parent folders have been
// added, and a traverse thread then lists what lies below them. Attributes travel through
// LastSizeQueryAttributes, which the latest size query leaves behind, so the order of queries
// matters.
constexpr uint32_t kFolderAttr = 0x10;
// The attributes of every kind of item, for the search of an encoded right name.
constexpr int32_t kAnyItem = 511;
// Names of temporary files that real-time monitoring leaves alone.
const QString kTempFileMasks = QStringLiteral(
    "~*;*.~*;*.LCK;*.$$$;*.incomplete;*.$qarnpartial$;atmp????;$Recycle.bi*;*.$?$.*;*.$??$.*;*.partial");

// What one side says about an item.
struct TSideState {
    bool Exists = false;
    // Can be true while Exists is false: remoteState keeps it for an item known to be a folder
    // that the remote side does not have.
    bool Folder = false;
    // localState and remoteState store 0 where the query gives -1, while prefill passes the
    // caller's size through unchanged.
    int64_t Size = 0;
    TFileTime Time = 0;
    uint32_t Attr = 0;
};

// A local item by the file-size query: missing, a folder or a file.
TSideState localState(const QString& path) {
    TSideState s;
    TFileTime written = 0;
    // The query reports a missing item as -1 and leaves the attributes in LastSizeQueryAttributes,
    // which must be read before another size query replaces them.
    const int64_t size = GetLongFileSize(path, &written);
    s.Exists = size != -1;
    s.Attr = LastSizeQueryAttributes;
    s.Folder = (s.Attr & kFolderAttr) != 0;
    s.Size = size >= 0 ? size : 0;
    s.Time = written;
    return s;
}

// The entry's item of one side as a side state describes it (the folder bits aside).
void takeSide(TFileListEntry& e, bool isRight, const TSideState& s) {
    // The folder flags are left to the caller, because an item's kind on one side can also settle
    // the flag of the other.
    if (isRight) {
        e.SetRightExists(s.Exists);
        e.RightSize = s.Size;
        e.RightTime = s.Time;
        e.RightAttr = s.Attr;
    } else {
        e.SetLeftExists(s.Exists);
        e.LeftSize = s.Size;
        e.LeftTime = s.Time;
        e.LeftAttr = s.Attr;
    }
}

TFileTime nowUTC() { return DateTimeToFileTimeUTC(LocalNow()); }

// The mask that finds every encoded name of Name: "*" before the last '.' and at the end.
QString encodedNameMask(const QString& Name) {
    // report.txt becomes report*.txt*, so additions before the extension or after it are both
    // found. A name whose only dot comes first, such as .profile, becomes .profile* because the
    // dot must lie beyond position 0.
    QString mask = Name;
    const qsizetype dot = mask.lastIndexOf(u'.');
    if (dot > 0) mask.insert(dot, u'*');
    return mask + u'*';
}

// The base name and extension (with its '.') of a name.
void splitExtension(const QString& Name, QString& Base, QString& Ext) {
    // a.tar.gz splits into a.tar and .gz, while .profile stays whole with an empty extension.
    const qsizetype dot = Name.lastIndexOf(u'.');
    Base = dot > 0 ? Name.left(dot) : Name;
    Ext = dot > 0 ? Name.mid(dot) : QString();
}

// A remote item through the side's walker. Errors make the item count as missing; they are logged
// and never raised.
TSideState remoteState(tZQFTPFolderTraverse& Walker, const QString& Path, bool KnownFolder,
                              bool KnownToExist) {
    TSideState s;
    // Reset before asking, so that a walker that does not fill them in leaves an unknown size and
    // the present time instead of the values of the previous item.
    Walker.LastSize = -1;
    Walker.LastTime = nowUTC();
    try {
        // The folder question comes first when neither kind nor existence is known. A no falls
        // through to the file question below.
        if (!KnownToExist && !KnownFolder && Walker.CanDeleteFolders() && Walker.DirectoryExists(Path, false)) {
            s.Exists = true;
            s.Folder = true;
        } else if (KnownFolder) {
            s.Exists = Walker.DirectoryExists(Path, false);
            s.Folder = true;
        } else {
            s.Exists = Walker.FileExists(Path, true, 0);
            // The attributes outweigh the answer: a path asked for as a file but reported with the
            // folder bit counts as an existing folder.
            if (Walker.LastFileAttributes & kFolderAttr) {
                s.Folder = true;
                s.Exists = true;
            }
        }
        if (!s.Exists) PrepLog(QStringLiteral("Does not seem to exist: ") + Path);
    } catch (const std::exception& e) {
        PrepLog(QStringLiteral("Checking ") + Path + QStringLiteral("  -> error ") + PrepExceptionText(e));
        // Back to the empty state, so after an error even an item known as a folder is returned as
        // missing and not a folder.
        s = TSideState();
        return s;
    }
    if (s.Exists) {
        // Reached for existing items alone; a missing one keeps size and time 0. A remote file
        // keeps Attr 0, since just the folder bit is passed on.
        s.Size = Walker.LastSize >= 0 ? Walker.LastSize : 0;
        s.Time = Walker.LastTime;
        if (s.Folder) s.Attr = kFolderAttr;
    }
    return s;
}

}  // namespace

bool tSyncProfilePrep::CompleteIndividualItem(PFileListEntry NewF, bool PrefillLeft, bool PrefillRight, bool SrcExists,
                                              bool OrigSrcExists, bool& isFolder, const TFileTime* Timestamp,
                                              int64_t Size, const QString& TheFileName, const QString& TheSubpath,
                                              const QString& TheOriginalName,
                                              const QString& TheOriginalSubpathPlusName) {
    (void)TheFileName;
    TFileListEntry& e = *NewF;
    // With any of these options the name stored on the right can differ from the item's own.
    const bool rightNamesSynthetic =
        MultipleVersions || CompressIndividuallyR || EncryptionLevel > 0 || StoreTimestampInFileNameR;
    // These two make a remote side worth asking even when the run does not copy from it.
    const bool checkRemoteRight = (PartialFileUpdating || rightNamesSynthetic) && !UseZIPPackages;
    const bool checkRemoteLeft = PartialFileUpdating || (MultipleVersions && !VersioningOnlyRight);
    const QString leftPath = NormalizePath(RealLeftPath + u'/' + TheOriginalSubpathPlusName, u'/');
    const QString rightPath = NormalizePath(RealRightPath + u'/' + TheOriginalSubpathPlusName, u'/');
    // Step 5 reads these: it may assume that an item exists only on a side that was not asked.
    bool leftLooked = false, rightLooked = false;

    // Called once both sides are known, so that TagFile chooses from the full picture. A rename is
    // kept, because a fresh decision would lose it.
    const auto decideAgain = [&] {
        if (e.CopyMode == cmRename) return;
        e.CopyMode = cmUndetermined;
        TagFile(e, false);
    };
    const auto prefill = [&](bool isRight) {
        // Read before takeSide changes the entry: it tells whether the other side has already
        // settled its own folder flag.
        const bool otherKnown = isRight ? e.GetLeftExists() : e.GetRightExists();
        TSideState s;
        s.Exists = SrcExists;
        s.Size = Size;
        // Without a timestamp from the caller the entry keeps the time it has.
        s.Time = Timestamp ? *Timestamp : (isRight ? e.RightTime : e.LeftTime);
        // The attributes are not a parameter but come from the latest size query. A query for
        // another item slipped in before this point would give the entry that item's attributes.
        s.Attr = LastSizeQueryAttributes;
        takeSide(e, isRight, s);
        if (isRight) {
            e.SetHasRightData(s.Exists);
            e.SetRightExistChanged(true);
            e.SetRightIsFolder(isFolder);
            // The other side takes over this kind while nothing is known about it. If it is known,
            // its flag stays, so a file facing a folder remains visible as such.
            if (!otherKnown) e.SetIsFolder(isFolder);
        } else {
            e.SetHasLeftData(s.Exists);
            e.SetLeftExistChanged(true);
            e.SetIsFolder(isFolder);
            if (!otherKnown) e.SetRightIsFolder(isFolder);
        }
    };
    // A remote side's answer: a folder found makes the item one.
    const auto takeRemote = [&](bool isRight, const TSideState& s) {
        // A folder answer also reaches the caller through isFolder, and the right-hand step then
        // relies on it.
        if (s.Folder) {
            isFolder = true;
            if (isRight) e.SetRightIsFolder(true);
            else e.SetIsFolder(true);
        }
        // A missing item loses its existence flag alone; size and time in the entry stay as they
        // were.
        if (s.Exists) takeSide(e, isRight, s);
        else if (isRight) e.SetRightExists(false);
        else e.SetLeftExists(false);
    };

    // 1. The right side as the caller saw it.
    if (PrefillRight) prefill(true);

    // 2. The left side, asked directly.
    if (!PrefillLeft && !e.GetLeftExists()) {
        // Null when the side is remote but has no remote walker; the side is then not asked and
        // leftLooked stays false.
        tZQFTPFolderTraverse* remote = LeftisFTP ? FindRemoteWalker(LeftTraverser.get()) : nullptr;
        if (!LeftisFTP) {
            leftLooked = true;
            const TSideState s = localState(leftPath);
            takeSide(e, false, s);
            e.SetIsFolder(s.Folder);
            if (s.Folder) {
                isFolder = true;
                // A right side that the caller saw existing keeps the kind prefilled in step 1;
                // otherwise it follows the folder found on the left.
                if (!(PrefillRight && SrcExists)) e.SetRightIsFolder(true);
            }
        } else if ((LeftToRight || checkRemoteLeft || !SrcExists || isFolder) && remote) {
            // The remote side is asked only when the answer can matter: it is a source, its names
            // or parts need checking, the source is gone, or the item is a folder.
            leftLooked = true;
            takeRemote(false, remoteState(*remote, leftPath, isFolder, e.GetLeftExists()));
        }
        e.SetHasLeftData(e.GetLeftExists());
        // Without an existing source the entry keeps the copy mode it came with.
        if (SrcExists && e.GetLeftExists()) decideAgain();
    }

    // 3. The left side as the caller saw it.
    if (PrefillLeft) prefill(false);

    // 4. The right side, asked directly.
    if (!PrefillRight && !e.GetRightExists()) {
        tZQFolderTraverse* walker = RightTraverser.get();
        if (isFolder) {
            // The right side's kind is settled before its existence, because the lookups below
            // depend on it: a known folder first, then the left side's kind, and the walker is
            // asked only when neither helps.
            e.SetRightIsFolder(true);
        } else if (e.GetLeftExists() || (OrigSrcExists && PrefillLeft)) {
            e.SetRightIsFolder(e.GetIsFolder());
        } else if (walker && walker->CanDeleteFolders()) {
            rightLooked = true;
            if (walker->DirectoryExists(rightPath, false)) {
                e.SetRightIsFolder(true);
                e.SetRightExists(true);
            }
        }
        tZQFTPFolderTraverse* remote = RightIsFTP ? FindRemoteWalker(walker) : nullptr;
        // An exact lookup could miss a name that carries a timestamp or compression suffix.
        // Folders take the plain lookups below.
        if ((StoreTimestampInFileNameR || CompressIndividuallyR) && !e.GetRightIsFolder()) {
            // The right copy carries an encoded name: the folder is listed for it.
            rightLooked = true;
            try {
                TDirList* files = nullptr;
                bool skipped = false, sensitivityDetermined = false, caseSensitive = true, dirCaseSensitive = true;
                bool skipLevel = false, versionsFolder = false, dotDirs = false;
                int32_t fileCount = 0, folderCount = 0;
                tZQFolderTraverse* trav = walker;
                // The subpath is passed with a leading '/': a/b becomes /a/b, and an empty one
                // stays empty.
                const QString where = TheSubpath.isEmpty() || TheSubpath.startsWith(u'/') ? TheSubpath
                                                                                         : u'/' + TheSubpath;
                // Without a walker the list stays null and the right side keeps the state it had.
                if (trav)
                    FindThemFiles(files, NormalizePath(RealRightPath + u'/' + TheSubpath, u'/'), true, where, false,
                                  skipped, sensitivityDetermined, caseSensitive, trav, false, dirCaseSensitive,
                                  fileCount, folderCount, RightIsFTP, skipLevel, false, false, 1, false,
                                  versionsFolder, dotDirs, encodedNameMask(TheOriginalName));
                e.SetFlag15(skipped);
                if (files) {
                    for (PDirType d : *files) {
                        // The mask is wider than the name: a*.txt* for a.txt also finds ab.txt, so
                        // the listed Name must match exactly.
                        if (d->Name != TheOriginalName) continue;
                        e.SetRightExists(true);
                        e.SetHasRightData(true);
                        e.RightSize = d->Size;
                        e.RightTime = d->Time;
                        e.Flags |= d->EncFlags;
                        e.Flags2 |= d->EncFlags2;
                        // OtherName goes into the same field that findEncodedRightName fills with
                        // the name found on disk.
                        if (!d->OtherName.isEmpty()) e.SetOriginalName(d->OtherName, false);
                        // The attachment passes to the entry, and the list's pointer is cleared so
                        // that disposing of the list does not touch it. Entries flagged IsShare do
                        // not hand theirs over.
                        if (!(d->EncFlags & IsShare) && d->Attached) {
                            e.SetAlternates(d->Attached);
                            d->Attached = nullptr;
                        }
                        break;
                    }
                }
                DisposeOfDirList(files);
            } catch (const std::exception& ex) {
                PrepLog(QStringLiteral("Exception checking right-hand side for ") + TheOriginalName +
                        QStringLiteral(": ") + PrepExceptionText(ex));
            }
        } else if (!RightIsFTP) {
            rightLooked = true;
            const TSideState s = localState(rightPath);
            takeSide(e, true, s);
            if (s.Folder) e.SetRightIsFolder(true);
            // A deletion or rename has to act on the name that is really there, so when the exact
            // name is missing an encoded one is searched for.
            if (!s.Exists && !DoNotDemangleRight && (e.CopyMode == cmDelete || e.CopyMode == cmRename))
                findEncodedRightName(e, TheSubpath, TheOriginalName);
        } else if ((RightToLeft || checkRemoteRight || !SrcExists || isFolder) && remote) {
            rightLooked = true;
            takeRemote(true, remoteState(*remote, rightPath, isFolder || e.GetRightIsFolder(), e.GetRightExists()));
        }
        e.SetHasRightData(e.GetRightExists());
        // As on the left, the mode is decided anew only when the source and this side both exist.
        if (SrcExists && e.GetRightExists()) decideAgain();
    }

    // 5. A deletion needs the side it deletes on, even when that side was not looked at.
    if (e.CopyMode == cmDelete) {
        // For example, a deletion seen on the left with a remote right side that was not asked:
        // the right item is taken as present, so the flags and counters below include it. A side
        // that was asked keeps its answer.
        if (PrefillLeft && !PrefillRight && !rightLooked) {
            e.SetRightExists(true);
            e.SetHasRightData(true);
        } else if (PrefillRight && !PrefillLeft && !leftLooked) {
            e.SetLeftExists(true);
            e.SetHasLeftData(true);
        }
    }

    // 6. The folder flags of an item on one side.
    if (e.GetRightExists() && !e.GetLeftExists()) e.SetIsFolder(e.GetRightIsFolder());
    // An item on one side thus has equal folder flags. On both sides they may differ, as with a
    // file on the left and a folder on the right.
    if (e.GetLeftExists() && !e.GetRightExists()) e.SetRightIsFolder(e.GetIsFolder());

    // 7. Counters.
    if (e.GetRightExists()) {
        // The conditional picks the counter itself, so the increment lands in it. A folder found
        // only on the right raises RightFolderCount, RightEntryCount and RightOrphans by one each.
        ++(e.GetRightIsFolder() ? RightFolderCount : RightTotalFileCount);
        ++RightEntryCount;
    }
    if (e.GetLeftExists()) {
        ++(e.GetIsFolder() ? LeftFolderCount : LeftTotalFileCount);
        ++LeftEntryCount;
    }
    // An item on both sides, or on neither, is no orphan.
    if (e.GetLeftExists() && !e.GetRightExists()) ++LeftOrphans;
    if (e.GetRightExists() && !e.GetLeftExists()) ++RightOrphans;

    // 8. Security of the pair.
    const bool oneWay = LeftToRight != RightToLeft;
    // Security matters here only while no other action is chosen, and it needs a direction: a
    // one-way run, or exactly one side reported by the caller.
    if (CompareSecurity(false) && LeftHasSecurity && RightHasSecurity &&
        (e.CopyMode == cmNot || e.CopyMode == cmUndetermined) && (oneWay || PrefillLeft != PrefillRight)) {
        // In a run that goes both ways, the side the caller reported is the source.
        const bool toRight = oneWay ? LeftToRight : PrefillLeft;
        const QString leftFolder =
            ProcessSourcePath(NormalizePath(RealLeftPath + u'/' + TheSubpath, u'/'), true, false, true);
        const QString rightFolder =
            ProcessSourcePath(NormalizePath(RealRightPath + u'/' + TheSubpath, u'/'), true, true, true);
        // Both paths are the folders that hold the item, without its name. The target domain goes
        // along for the left-to-right direction alone.
        ReadItemAttributesAndSecurity(leftFolder, rightFolder, e, CompareOwner(false), CompareGroup(false),
                                      ComparePermissions(false), TranslateSIDs(), DetectInheritance(), toRight,
                                      ParentSecurity, MaxDenyACEs(), toRight ? TargetDomain : QString());
    }
    return true;
}

// Lists the right folder by the wide mask and takes the first name that decodes to the wanted one.
// Without a match the entry is left unchanged.
void tSyncProfilePrep::findEncodedRightName(TFileListEntry& e, const QString& TheSubpath,
                                            const QString& TheOriginalName) {
    const QString folder = NormalizePath(RealRightPath + u'/' + TheSubpath, u'/');
    TZQWideFiles names;
    GetFileNameList(NormalizePath(folder + u'/' + encodedNameMask(TheOriginalName), u'/'), kAnyItem, names);
    for (const QString& name : names) {
        if (DemangleName(name, false, true, false) != TheOriginalName) continue;
        e.SetOriginalName(name, false);
        e.SetRightExists(true);
        PrepLog(QStringLiteral("Using right-hand file name: ") + name);
        // For a rename the conflict reason holds the new name, not a message.
        const QString target = e.GetConflictReason();
        if (e.CopyMode == cmRename && !target.isEmpty()) {
            // The rename's target is encoded the way the found name is.
            QString encoded = name;
            // If the found name contains the original whole, that part is exchanged: a.txt.x with
            // the target b.txt becomes b.txt.x.
            if (encoded.contains(TheOriginalName)) {
                encoded.replace(TheOriginalName, target);
            } else {
                // Otherwise something stands between base and extension, and the two are exchanged
                // separately: a.1.txt with the target b.md first becomes b.1.txt, then b.1.md.
                QString base, ext, targetBase, targetExt;
                splitExtension(TheOriginalName, base, ext);
                splitExtension(target, targetBase, targetExt);
                encoded.replace(base, targetBase);
                if (!ext.isEmpty()) encoded.replace(ext, targetExt);
            }
            // The encoded target replaces the plain one in the entry, so the renamed item keeps
            // its encoding.
            e.SetConflictReason(encoded);
        }
        return;
    }
}

void tSyncProfilePrep::ProcessAdditionalItems(bool OnlySelected, [[maybe_unused]] const QString& LeftPath,
                                              [[maybe_unused]] const QString& RightPath, const QByteArray& LeftPathAW,
                                              const QByteArray& RightPathAW) {
    // The sides are asked under the profile's real paths; the base texts go into the entries.
    if (!Selection || !Selection->AdditionalItems) return;
    // Listed items are added with their children; the parent folders added on the way are not.
    for (int i = 0; i < Selection->AdditionalItems->Count(); ++i)
        addAdditionalItem(Selection->AdditionalItems->Strings(i), true, OnlySelected, LeftPathAW, RightPathAW);
}

// Calls itself for a missing parent before adding the item. For a/b/c.txt in an empty list the
// entries come in the order /a, /a/b and then c.txt, so a parent's entry stands before those below
// it.
void tSyncProfilePrep::addAdditionalItem(const QString& Item, bool WithChildren, bool OnlySelected,
                                         const QByteArray& LeftPathAW, const QByteArray& RightPathAW) {
    QString folder, name;
    splitItemPath(Item, folder, name);
    // An empty item or a lone '/' has no name and adds nothing.
    if (name.isEmpty()) return;
    // The comparison with Item stops the recursion if splitting makes the path no shorter.
    if (!folder.isEmpty() && folder != Item) {
        QString parentFolder, parentName;
        splitItemPath(folder, parentFolder, parentName);
        // The parent is added without its children, so forcing in one file does not pull in its
        // whole folder.
        if (FindAFile(parentFolder, parentName, false) < 0)
            addAdditionalItem(folder, false, OnlySelected, LeftPathAW, RightPathAW);
    }
    // Checked after the parents: an item already in the list is neither added twice nor traversed
    // again from here.
    if (FindAFile(folder, name, false) >= 0) return;
    PFileListEntry entry = AppendLateEntry(folder, name, cmUndetermined);
    entry->SetLeftAW(DecodeCompactStr(LeftPathAW));
    entry->SetRightAW(DecodeCompactStr(RightPathAW));
    bool isFolder = false;
    // Nothing is prefilled, so both sides are asked. SrcExists being false makes remote sides
    // answer whatever the run's direction and keeps the call from deciding the mode, which is why
    // TagFile follows.
    CompleteIndividualItem(entry, false, false, false, false, isFolder, nullptr, 0, name, folder, name, Item);
    TagFile(*entry, false);
    // An item on one side only goes to the other side, as a listed one does.
    if (entry->CopyMode == cmUndetermined && entry->GetLeftExists() != entry->GetRightExists()) {
        // The item is copied only if the run goes towards the side that lacks it; otherwise it is
        // left alone.
        if (entry->GetLeftExists())
            entry->CopyMode = LeftToRight ? cmLeftToRight : cmNot;
        else
            entry->CopyMode = RightToLeft ? cmRightToLeft : cmNot;
    }
    entry->FirstCopyMode = entry->CopyMode;
    if (!WithChildren || !(entry->GetIsFolder() || entry->GetRightIsFolder())) return;
    bool hasSkippedEntries = false, hasGoodEntries = false;
    // The thread gets the addresses of two locals, so it must be finished with them before this
    // method returns. It scans a side only where the folder exists, one level deeper than the
    // entry.
    TTraverseThread* thread = CreateZQThread<TTraverseThread>(
        OnlySelected, false, true, true, &hasSkippedEntries, &hasGoodEntries, entry->GetRelativePath(true), this,
        entry->Depth + 1, ScanLeft && entry->GetLeftExists(), ScanRight && entry->GetRightExists(), true);
    AttendThread(thread, 50);
}

void tSyncProfilePrep::splitItemPath(const QString& Item, QString& Folder, QString& Name) {
    // /docs/a/ gives the name a and the folder /docs; a plain x gives the name x and an empty
    // folder.
    QString item = Item;
    while (item.size() > 1 && item.endsWith(u'/')) item.chop(1);
    const qsizetype slash = item.lastIndexOf(u'/');
    Name = slash < 0 ? item : item.mid(slash + 1);
    Folder = slash < 0 ? QString() : item.left(slash);
    while (Folder.endsWith(u'/')) Folder.chop(1);
    // Non-empty folders start with '/' and do not end with one, so items written as a/b and /a/b
    // lead to the same entry.
    if (!Folder.isEmpty() && !Folder.startsWith(u'/')) Folder.prepend(u'/');
}

void tSyncProfilePrep::SetLRExistChangedForChildren(int32_t ParentNum, bool _Lexistchanged, bool _Rexistchanged) {
    // An index outside the list, or no list at all, is ignored.
    if (!FileList || ParentNum < 0 || ParentNum >= FileList->size()) return;
    const QString parent = (*FileList)[ParentNum]->GetRelativePath(true);
    // Relies on the list's order: everything below a folder follows it without a gap, so the first
    // entry outside ends the walk.
    for (qsizetype i = ParentNum + 1; i < FileList->size(); ++i) {
        TFileListEntry* e = (*FileList)[i];
        const QString folder = NormalizePath(e->GetRelativeFolder(), u'/');
        // Equality covers direct children and the prefix covers deeper ones. The added '/' keeps
        // /ab from counting as below /a.
        if (folder != parent && !folder.startsWith(parent + u'/')) break;
        e->SetLeftExistChanged(_Lexistchanged);
        e->SetRightExistChanged(_Rexistchanged);
    }
}

// Keeps the last parent's security in ParentSecurity, with its path in GotParentSecurityFor, so
// items of one folder handled in a row read the parent once.
void tSyncProfilePrep::ProcessInheritance(ZQFileSecurityObject& Security, const QString& thePath, bool isContainer) {
    QString parent = thePath;
    while (parent.size() > 1 && parent.endsWith(u'/')) parent.chop(1);
    parent = WideExtractFileDir(parent);
    // A root has no parent, and a bare server name is not a folder to read security from; Security
    // then stays as it is.
    if (parent.isEmpty() || parent == thePath || IsUNCServerPath(parent + u'\\')) return;
    // A different parent empties the cache first, which is what makes the test below read again.
    if (GotParentSecurityFor != parent) {
        ParentSecurity.Done();
        GotParentSecurityFor.clear();
    }
    // A read that leaves the object empty is tried again on the next call, even for the same
    // parent.
    if (ParentSecurity.IsEmpty()) {
        ParentSecurity.ReadFromItem(parent);
        GotParentSecurityFor = parent;
        LogACLListing(ParentSecurity.DACL, ParentSecurity.Computer, QStringLiteral("GOT PARENT: ") + parent);
    }
    if (!ParentSecurity.IsEmpty()) TryToInherit(Security, ParentSecurity, isContainer, MaxDenyACEs());
}

// Walks from LastFile back along the versions each one depends on. True means the walk reached a
// version that depends on no other; a gap or a circle gives false.
bool tSyncProfilePrep::VerifySyntheticCompleteness(const TFileListEntry& Rec, const QString& LastFile,
                                                   const QString& Where, const QStringList* AllFiles) {
    QString current = LastFile;
    // A damaged destination may hold names that depend on each other in a circle: a name met
    // twice ends the walk, and the chain counts as broken.
    QSet<QString> seen;
    for (;;) {
        if (seen.contains(current)) return false;
        seen.insert(current);
        DirType d;
        bool placeholder = false;
        DemangleDirEntry(current, d, placeholder, false, true, false);
        // No sequence, or no number it depends on: this version stands by itself and the chain is
        // whole.
        if (d.SeqID == 0 || d.DependsOnSeqNum < 0) return true;
        // A complete version passes without a list, but an incremental one cannot be followed
        // without the names present.
        if (!AllFiles) return false;
        // A version with SeqID 7 that depends on number 3 looks for names containing .i7.n3.
        // before any of them is decoded.
        const QString tag = QStringLiteral(".i") + QString::number(d.SeqID) + QStringLiteral(".n") +
                            QString::number(d.DependsOnSeqNum) + u'.';
        QString next;
        for (const QString& candidate : *AllFiles) {
            if (!candidate.contains(tag)) continue;
            DirType other;
            DemangleDirEntry(candidate, other, placeholder, false, true, false);
            // The tag could also be part of an ordinary name, so the decoded numbers have to agree
            // as well.
            if (other.SeqID == d.SeqID && int64_t(other.SeqNum) == int64_t(d.DependsOnSeqNum)) {
                next = candidate;
                break;
            }
        }
        // If no name in the list shows the link, the database is asked first, and the package
        // itself only when the database has no answer.
        if (next.isEmpty()) {
            bool fromHost = false;
            if (Database) next = Database->GetDependsOnPathName(Database->RightVolIdx, current);
            if (next.isEmpty()) {
                next = GetDependsOnPathNameFromZip(NormalizePath(ThisRightPath + u'/' + Where + u'/' + current, u'/'));
                fromHost = true;
            }
            // A recorded name is not enough: the file must still be among those present, or the
            // chain is broken.
            if (next.isEmpty() || !AllFiles->contains(next)) return false;
            // A link read from the package is stored, so that the database can answer next time.
            // One that came from the database is not written again.
            if (fromHost && Database) {
                Database->AddRecord(Rec, true, false, rtAny);
                Database->AddDependsOnPathname(Database->RightVolIdx, current, next);
            }
        }
        current = next;
    }
}

bool tSyncProfilePrep::IgnoreRealTimeTempFile(const QString& Path, bool isFolder, bool Gone) {
    // Folders and vanished items pass through, so the disappearance of a temporary file is still
    // handled.
    if (!RealTimeIgnoreTempFiles || isFolder || Gone) return false;
    // The masks see the name without its folder: ~x.doc is caught by ~*, while a folder called ~x
    // in the path does not matter.
    if (!MatchesMaskList(ExtractFileNameEx(Path), QString(), kTempFileMasks, QString())) return false;
    PrepLog(QStringLiteral("Ignoring temp file: ") + Path);
    return true;
}

// Exists follows from Size: -1 stands for a missing item in both branches.
void tSyncProfilePrep::GetChangedItemState(const QString& Path, bool Gone, int64_t& Size, bool& Exists,
                                           bool& isFolder, TFileTime& Time) {
    if (Gone) {
        Size = -1;
        Exists = false;
        isFolder = false;
        // A vanished item has no time left to read, so the present moment stands in for its last
        // change.
        Time = nowUTC();
        return;
    }
    Size = GetLongFileSize(Path, &Time);
    Exists = Size != -1;
    // Read directly after the size query, which is the call that sets these attributes.
    isFolder = (LastSizeQueryAttributes & kFolderAttr) != 0;
}

void tSyncProfilePrep::GetSiblingItemState(const QString& ChangedPath, const QString& Name, int64_t& Size,
                                           bool& Exists, bool& isFolder, TFileTime& Time) {
    // The sibling shares the changed item's folder: /d/old.txt with the name new.txt asks about
    // /d/new.txt. It is passed as not gone, so the disk decides whether it exists.
    GetChangedItemState(NormalizePath(WideExtractFileDir(ChangedPath) + u'/' + Name, u'/'), false, Size, Exists,
                        isFolder, Time);
}
