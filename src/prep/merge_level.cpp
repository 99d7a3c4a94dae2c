// The merge of one folder level: one step per name found on either side, each step making one
// entry, deciding its first action and either storing it in FileList or dropping it.
#include "prep/merge_level.h"

#include "filesystem/hard_links.h"
#include "filesystem/item_compare.h"
#include "filesystem/list_order.h"
#include "foundation/compact_string.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/remote_path.h"
#include "foundation/string_utils.h"
#include "prep/prep_log_lines.h"
#include "profile/app_state.h"
#include "profile/sync_selection.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Whether normalising a path that ends with "/" and Name leaves Name as its last part: Name has no
// separator of either kind and is not a step of its own ("." or "..").
template <typename Text>
bool keptByNormalising(const Text& Name) {
    if (Name.isEmpty() || Name == QLatin1StringView(".") || Name == QLatin1StringView("..")) return false;
    return !Name.contains(u'/') && !Name.contains(u'\\');
}

// Attribute bits of the listed items that the entry keeps as state bits of each side.
constexpr uint32_t kAttrBit16 = 0x100000;
constexpr uint32_t kAttrBit18 = 0x200000;
constexpr int kMaxFilteredItems = 100;

bool mergeLevelIsFolder(const DirType& d) { return (d.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool keptForDeletion(const DirType& d) { return (d.EncFlags2 & KeptForDeletion) != 0; }

// A name that ends in "$", digits and "$" (before the extension, or as the extension itself) is
// a numbered working copy when what stands before that ends in "." or in ".KOPIE ".
bool isNumberedCopy(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    QString s;
    if (base.endsWith(u'$'))
        s = base;
    else if (ext.size() >= 4 && ext.startsWith(QLatin1String(".$")) && ext.endsWith(u'$'))
        s = name;
    else
        return false;
    s.chop(1);
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] >= u'0' && s[end - 1] <= u'9') --end;
    if (end == s.size()) return false;
    s.truncate(end);
    if (!s.endsWith(u'$')) return false;
    s.chop(1);
    return (s.size() > 7 && s.right(7).toUpper() == QLatin1String(".KOPIE ")) || s.endsWith(u'.');
}

// One step of the merge: the entry, the items it consumed and what the step decided.
struct TStep {
    std::unique_ptr<TFileListEntry> Entry;
    DirType* Left = nullptr;
    DirType* Right = nullptr;
    bool Dropped = false;
    bool NotStored = false;  // a pair of the statistics verification: compared, never stored
    bool HardLinked = false;
};

class TLevelMerger {
public:
    TLevelMerger(tSyncProfilePrep& p, TMergeLevel& level) : p_(p), level_(level) {
        oneWay_ = p.LeftToRight != p.RightToLeft;
        settlesUnchanged_ = settlesUnchangedFiles();
    }

    void Run() {
        const TDirList& left = *level_.Left;
        const TDirList& right = *level_.Right;
        qsizetype i = 0, j = 0;
        while (i < left.size() || j < right.size()) {
            TStep step;
            step.Entry = newEntry();
            int c;
            if (i < left.size() && j < right.size())
                c = CompareDirTypesByName(left[i], right[j]);
            else
                c = i < left.size() ? -1 : 1;
            if (c == 0) {
                step.Left = left[i++];
                step.Right = right[j++];
                pairStep(step);
            } else if (c < 0) {
                step.Left = left[i++];
                leftOnlyStep(step, j < right.size());
            } else {
                step.Right = right[j++];
                rightOnlyStep(step);
            }
            tail(step);
        }
    }

private:
    std::unique_ptr<TFileListEntry> newEntry() const {
        auto e = std::make_unique<TFileListEntry>();
        e->SetLeftAW(level_.LeftBase);
        e->SetRightAW(level_.RightBase);
        e->SetRelativeFolder(level_.Where);
        e->Depth = level_.ThisDepth;
        e->CopyMode = cmUndetermined;
        return e;
    }

    bool internal(const QString& name) const { return IsInternalItem(p_, name); }

    // The filter results of a skipped step: of the left item and, for a pair, the right item; of
    // the right item alone for a right-only step.
    void skipTrace(const DirType* l, const DirType* r) {
        if (!PrepTraceOn()) return;
        QString line = QStringLiteral(" Skipping ") + (l ? l : r)->Name;
        if (l) line += QStringLiteral(", HiddenOK(L)=") + BoolToYN(p_.HiddenOK(l));
        if (r) line += QStringLiteral(", HiddenOK(R)=") + BoolToYN(p_.HiddenOK(r));
        if (l) line += QStringLiteral(", FiltersOK(L)=") + BoolToYN(p_.FiltersOK(l));
        if (r) line += QStringLiteral(", FiltersOK(R)=") + BoolToYN(p_.FiltersOK(r));
        PrepTrace(line);
    }

    // The fields both sides of an entry get from their item; a one-sided entry fills the missing
    // side's link and attribute state bits from the existing one.
    void fillLeft(TFileListEntry& e, const DirType& l) {
        e.LeftTime = l.Time;
        e.LeftSize = mergeLevelIsFolder(l) ? 0 : l.Size;
        e.LeftAttr = l.Attr;
        e.LeftMD5 = l.MD5;
        e.SetIsFolder(mergeLevelIsFolder(l));
        e.SetFlag9(l.IsSymlink);
        e.SetFlag16(l.Attr & kAttrBit16);
        e.SetFlag18(l.Attr & kAttrBit18);
    }

    // Named: the text the entry's name was made from.
    void fillRight(TFileListEntry& e, DirType& r, const QString& Named) {
        e.RightTime = r.Time;
        if (!mergeLevelIsFolder(r)) {
            e.RightSize = r.Size;
            e.RightStoredSize = r.StoredSize;
        }
        e.RightAttr = r.Attr;
        e.RightMD5 = r.MD5;
        e.SetRightIsFolder(mergeLevelIsFolder(r));
        e.SetFlag10(r.IsSymlink);
        e.SetFlag17(r.Attr & kAttrBit16);
        e.SetFlag19(r.Attr & kAttrBit18);
        e.LastPartNum = r.LastPartNum;
        e.SeqID = r.SeqID;
        e.SeqNum = r.SeqNum;
        e.DependsOnSeqNum = r.DependsOnSeqNum;
        e.Kind = r.Kind;
        // The listing gives every right item its own name as the other name: the entry's name
        // then serves as it, sharing its block.
        if (r.OtherName == Named)
            e.OtherName = e.Name;
        else if (!r.OtherName.isEmpty())
            e.SetOriginalName(r.OtherName, true);
    }

    // The right item's alternates go to the entry (the item lets go of them).
    void takeAlternates(TFileListEntry& e, DirType& r) {
        if (!r.Attached || (r.EncFlags & IsShare)) return;
        e.SetAlternates(r.Attached);
        r.Attached = nullptr;
    }

    uint32_t hardLinkBits(const DirType& d, uint32_t bit) const { return d.LinkCount > 1 ? bit : 0; }

    void pairStep(TStep& s) {
        DirType& l = *s.Left;
        DirType& r = *s.Right;
        TFileListEntry& e = *s.Entry;
        const bool hiddenL = p_.HiddenOK(&l), hiddenR = p_.HiddenOK(&r);
        const bool passes = (hiddenL || hiddenR) && (p_.FiltersOK(&l) || p_.FiltersOK(&r));
        const bool notDontCopy = !((l.EncFlags | r.EncFlags) & DontCopy);
        const bool kept = oneWay_ && keptForDeletion(p_.LeftToRight ? r : l);
        s.HardLinked = l.LinkCount > 1 || r.LinkCount > 1;

        const DirType& named = p_.RightCaseSensitive ? r : l;
        e.SetNamesFromDir(named, false);
        fillLeft(e, l);
        fillRight(e, r, named.Name);
        e.Flags = r.EncFlags | (l.EncFlags & FlagsMergedFromLeft) | hardLinkBits(l, LeftHardLinked) |
                  hardLinkBits(r, RightHardLinked);
        e.Flags2 = l.EncFlags2 | r.EncFlags2;
        if (r.Attached && !(r.EncFlags & IsShare)) {
            takeAlternates(e, r);
        } else if (p_.AdjustCase && l.Name != r.Name && l.Name.compare(r.Name, Qt::CaseInsensitive) == 0) {
            e.SetAlternates(new QStringList{p_.RightToLeft != p_.RightCaseSensitive ? l.Name : r.Name});
        }

        if (!((passes || p_.DeleteNonMatchingFilters) && (notDontCopy || p_.DeleteNonMatchingMasks)) && !kept) {
            s.Dropped = true;
            filteredName_ = l.Name;
            skipTrace(&l, &r);
            return;
        }
        e.SetLeftExists((passes && notDontCopy) || p_.RightToLeft);
        e.SetRightExists((passes && notDontCopy) || p_.LeftToRight);
        const bool isInternal = internal(l.Name);
        e.SetFlag6(isInternal);
        e.CopyMode = level_.OnlyForMoving || isInternal ? cmNot : cmUndetermined;

        // A source name linked to others is decided with its whole group (EnforceHardLinkGroups).
        const uint32_t sourceLinks = p_.LeftToRight ? l.LinkCount : r.LinkCount;
        if (oneWay_ && p_.EnforceHardLinks && !mergeLevelIsFolder(l) && !mergeLevelIsFolder(r) &&
            l.LinkCount != r.LinkCount && sourceLinks <= 1) {
            e.CopyMode = p_.LeftToRight ? cmLeftToRight : cmRightToLeft;
            PrepLog(QStringLiteral("Inode count different (%1/%2): ").arg(l.LinkCount).arg(r.LinkCount) + e.GetName());
        }
        if (p_.HTMLPreferLocalCopy) {
            if (p_.LeftIsHTTP && e.LeftSize < 0) e.LeftSize = e.RightSize;
            if (p_.RightIsHTTP && e.RightSize < 0) e.RightSize = e.LeftSize;
        }
        if (kindsDiffer(l, r)) differentKinds(e, l, r);

        e.SetHasLeftData(e.GetLeftExists());
        e.SetHasRightData(e.GetRightExists());
        p_.TagFile(e, false);

        if (p_.LeftToRight && (e.CopyMode == cmUndetermined || e.CopyMode == cmNot) && r.SeqNum > 0 &&
            r.DependsOnSeqNum >= 0 &&
            !p_.VerifySyntheticCompleteness(e, r.OtherName, level_.Where, e.GetAlternates())) {
            // The chain of incremental versions on the right is broken: the file is copied again.
            e.SetRightExists(false);
            e.SetHasRightData(false);
            e.CopyMode = cmLeftToRight;
        }
        if (p_.AdjustCase && oneWay_ && (e.CopyMode == cmNot || e.CopyMode == cmUndetermined) && l.Name != r.Name) {
            e.CopyMode = cmAdjustCase;
            e.SetNamesFromDir(p_.LeftToRight ? l : r, false);
        }
        if (p_.CompareSecurity(false) && p_.LeftHasSecurity && p_.RightHasSecurity && !(e.Flags & IsShare) &&
            (e.CopyMode == cmNot || e.CopyMode == cmUndetermined) && oneWay_) {
            ReadItemAttributesAndSecurity(level_.LeftFolder, level_.RightFolder, e, p_.CompareOwner(false),
                                          p_.CompareGroup(false), p_.ComparePermissions(false), p_.TranslateSIDs(),
                                          p_.DetectInheritance(), p_.LeftToRight, p_.ParentSecurity, p_.MaxDenyACEs(),
                                          p_.LeftToRight ? p_.TargetDomain : QString());
        }
        deleteWhen(e, kept || (p_.DeleteNonMatchingFilters && !passes) || (p_.DeleteNonMatchingMasks && !notDontCopy));
        // Unattended and move runs without a database keep no unchanged, undecided or conflicting
        // files: nothing will be done with them.
        if ((p_.RunningUnattended || p_.MoveFilesMode == mmMoveNormal) && !e.GetIsFolder() && !p_.Database &&
            !p_.Verifying && (!p_.CleanUpVersions || !p_.LeftToRight || !e.GetAlternates()) &&
            !s.HardLinked && (e.CopyMode == cmNot || e.CopyMode == cmUndetermined || e.CopyMode == cmConflict))
            s.Dropped = true;
    }

    // A link against anything but a link, or a folder against a file: the two are never compared
    // as if they were of one kind.
    static bool kindsDiffer(const DirType& l, const DirType& r) {
        return l.IsSymlink != r.IsSymlink || (!l.IsSymlink && mergeLevelIsFolder(l) != mergeLevelIsFolder(r));
    }

    // An exact mirror gives the source's folder or file the place of a link on the destination (the
    // link goes, never what it points to); any other pair of different kinds is a conflict, and
    // nothing is written in place of either item or through a link.
    void differentKinds(TFileListEntry& e, const DirType& l, const DirType& r) {
        const bool toRight = p_.LeftToRight;
        const DirType& source = toRight ? l : r;
        const DirType& dest = toRight ? r : l;
        if (oneWay_ && p_.ExactMirrorDeletes && dest.IsSymlink && !(dest.EncFlags & KeptLink) && !source.IsSymlink) {
            if (toRight) {
                e.SetRightExists(false);
                e.SetFlag10(false);
                e.SetRightIsFolder(mergeLevelIsFolder(source));
                e.RightSize = 0;
            } else {
                e.SetLeftExists(false);
                e.SetFlag9(false);
                e.SetIsFolder(mergeLevelIsFolder(source));
                e.LeftSize = 0;
            }
            e.Flags |= ReplacesLinkOnDest;
            e.CopyMode = toRight ? cmLeftToRight : cmRightToLeft;
            PrepLog(QStringLiteral("Symbolic link to be replaced by the source's ") +
                    (mergeLevelIsFolder(source) ? QStringLiteral("folder: ") : QStringLiteral("file: ")) +
                    e.GetRelativePath(true));
            return;
        }
        ++p_.ItemsOfDifferentKinds;
        folderAgainstFile(e);
    }

    void folderAgainstFile(TFileListEntry& e) {
        const auto kind = [](bool folder, bool link) {
            return link ? QStringLiteral("symlink") : folder ? QStringLiteral("folder") : QStringLiteral("file");
        };
        const QString reason = QStringLiteral("Left side is a ") + kind(e.GetIsFolder(), e.GetFlag9()) +
                               QStringLiteral(", right side is a ") + kind(e.GetRightIsFolder(), e.GetFlag10()) + u'.';
        e.CopyMode = cmConflict;
        e.SetConflictReason(reason);
        ++p_.LeftConflictingFileCount;
        ++p_.RightConflictingFileCount;
        PrepLog(QStringLiteral("CONFLICT: ") + e.GetRelativePath(true));
        PrepLog(QStringLiteral("   (") + reason + u')');
    }

    void shareIgnoredLine(const TFileListEntry& e, bool selected, const QString& completeLabel, bool complete,
                          const QString& what) {
        if (!AppState().LogShares.load()) return;
        PrepLog(QStringLiteral("Share ") + e.GetName() + what + QStringLiteral("ShareSelectedFoldersOnly=") +
                BoolToYN(p_.ShareSelectedFoldersOnly()) + QStringLiteral(", FileShareSelected=") + BoolToYN(selected) +
                completeLabel + BoolToYN(complete));
    }

    // The start of a step for an item found on one side: the entry takes the item; false when the
    // filters drop it (a destination side keeps it when it is to be deleted).
    bool oneSidedStart(TStep& s, DirType& d, bool right, bool& passes, bool& kept) {
        TFileListEntry& e = *s.Entry;
        passes = p_.HiddenOK(&d) && p_.FiltersOK(&d);
        kept = keptForDeletion(d);
        s.HardLinked = d.LinkCount > 1;
        e.SetNamesFromDir(d, false);
        if (right)
            fillRight(e, d, d.Name);
        else
            fillLeft(e, d);
        e.Flags = d.EncFlags | hardLinkBits(d, right ? RightHardLinked : LeftHardLinked);
        e.Flags2 = d.EncFlags2;
        const bool destination = right ? p_.LeftToRight : p_.RightToLeft;
        if (passes || ((p_.DeleteNonMatchingFilters || kept) && destination)) return true;
        s.Dropped = true;
        filteredName_ = d.Name;
        skipTrace(right ? nullptr : &d, right ? &d : nullptr);
        return false;
    }

    // A filtered item on the destination side that the profile deletes there.
    static void deleteWhen(TFileListEntry& e, bool condition) {
        if (!condition) return;
        e.CopyMode = cmDelete;
        e.Flags2 |= KeptForDeletion;
    }

    void leftOnlyStep(TStep& s, bool rightGoesOn) {
        DirType& l = *s.Left;
        TFileListEntry& e = *s.Entry;
        bool passes = false, kept = false;
        e.RightStoredSize = -1;
        if (!oneSidedStart(s, l, false, passes, kept)) return;
        e.SetLeftExists(true);
        e.SetRightExists(false);
        e.SetFlag6(internal(l.Name));
        e.SetRightIsFolder(e.GetIsFolder());
        e.SetFlag10(e.GetFlag9());
        e.SetFlag17(e.GetFlag16());
        e.SetFlag19(e.GetFlag18());
        if (e.Flags2 & LeftNameEncoded) e.RightSize = l.Size;
        if (rightGoesOn && PrepTraceOn())
            PrepTrace(QStringLiteral("Item ") + l.Name + QStringLiteral(", dwAttr: ") + QString::number(l.Attr));

        const bool share = (e.Flags & IsShare) != 0;
        if (e.GetFlag9() && IsRemotePath(level_.RightBase)) e.CopyMode = cmNot;
        if (e.Flags & KeptLink) e.CopyMode = cmNot;
        if (p_.RightIsHTTP) p_.CheckHTTPRightFileExistence(&e);
        if (share && !p_.SharesOK) e.CopyMode = cmNot;
        if (e.CopyMode != cmNot) {
            const int32_t shareNum = share ? int32_t(e.LeftSize) : 0;
            const bool selected = share && p_.FileShareSelected(shareNum, 0);
            const bool complete = share && p_.LeftShareInfoComplete(shareNum);
            if (level_.OnlyForMoving || e.GetFlag6() ||
                (share && ((p_.ShareSelectedFoldersOnly() && !selected) || !complete)) ||
                (p_.EnquireRespectAddFilesOption() && !p_.AddFiles)) {
                e.CopyMode = cmNot;
                if (share) shareIgnoredLine(e, selected, QStringLiteral(", LeftShareInfoComplete="), complete,
                                            QStringLiteral(" ignored. "));
            } else if ((e.GetIsFolder() && p_.FlatRightSide) || (e.Flags2 & LeftNameEncoded)) {
                e.CopyMode = cmNot;
            } else if (p_.LeftToRight) {
                e.CopyMode = cmLeftToRight;
                if (share && rightGoesOn)
                    shareIgnoredLine(e, selected, QStringLiteral(", LeftShareInfoComplete="), complete,
                                     QStringLiteral(" to be copied L2R. "));
            }
        }
        deleteWhen(e, kept || (p_.DeleteNonMatchingFilters && !passes));
    }

    void rightOnlyStep(TStep& s) {
        DirType& r = *s.Right;
        TFileListEntry& e = *s.Entry;
        bool passes = false, kept = false;
        if (!oneSidedStart(s, r, true, passes, kept)) return;
        const bool share = (e.Flags & IsShare) != 0;
        e.SetLeftExists(false);
        e.SetRightExists(true);
        e.SetFlag6(internal(r.Name));
        e.SetIsFolder(e.GetRightIsFolder());
        e.SetFlag9(e.GetFlag10());
        e.SetFlag16(e.GetFlag17());
        e.SetFlag18(e.GetFlag19());
        if (!share) takeAlternates(e, r);
        if (e.Flags2 & EncIncomplete) e.LeftSize = r.Size;

        if (e.GetFlag10() && IsRemotePath(level_.LeftBase)) e.CopyMode = cmNot;
        if (e.Flags & KeptLink) e.CopyMode = cmNot;
        if (p_.LeftIsHTTP) p_.CheckHTTPLeftFileExistence(&e);
        if (share && !p_.SharesOK) e.CopyMode = cmNot;
        if (e.CopyMode != cmNot) {
            const int32_t shareNum = share ? int32_t(e.RightSize) : 0;
            bool ignoredShare = false;
            if (share) {
                const bool complete = p_.RightShareInfoComplete(shareNum);
                const bool selected = !p_.ShareSelectedFoldersOnly() || p_.FileShareSelected(0, shareNum);
                ignoredShare = !complete || !selected;
            }
            if (level_.OnlyForMoving || e.GetFlag6() || ignoredShare ||
                (p_.EnquireRespectAddFilesOption() && !p_.AddFiles))
                e.CopyMode = cmNot;
            else if (e.HasEncodedRightName())
                e.CopyMode = cmNot;
            else if (p_.RightToLeft)
                e.CopyMode = cmRightToLeft;
        }
        deleteWhen(e, kept || (p_.DeleteNonMatchingFilters && !passes));
    }

    void countFiltered(const DirType* d, bool right) {
        if (!d) return;
        if (right)
            ++(mergeLevelIsFolder(*d) ? p_.RightFilteredFolderCount : p_.RightFilteredFileCount);
        else
            ++(mergeLevelIsFolder(*d) ? p_.LeftFilteredFolderCount : p_.LeftFilteredFileCount);
    }

    void addFilteredName() {
        if (filteredName_.isEmpty()) return;
        if (!p_.FilteredItems) p_.FilteredItems = std::make_unique<QStringList>();
        QStringList& items = *p_.FilteredItems;
        if (items.size() < kMaxFilteredItems)
            items.append(NormalizePath(level_.Where + u'/' + filteredName_, u'/'));
        else if (items.size() == kMaxFilteredItems)
            items.append(QStringLiteral("etc."));
        filteredName_.clear();
    }

    // The statistics verification stores only what differs after a run.
    void verification(TStep& s) {
        TFileListEntry& e = *s.Entry;
        if (s.Dropped && e.Flags2 < StatusCodes) e.Flags2 = VerifySkipped;
        if (s.Dropped) return;
        if (e.GetFlag6()) {
            e.Flags2 = VerifyInternal;
            filteredName_ = e.GetName();
            s.Dropped = true;
        } else if (e.GetLeftExists() != e.GetRightExists()) {
            if (e.GetRightExists())
                ++(e.GetIsFolder() ? p_.RightFolderCountToCopy : p_.RightFileCountToCopy);
            else
                ++(e.GetIsFolder() ? p_.LeftFolderCountToCopy : p_.LeftFileCountToCopy);
        } else if (e.Flags2 >= StatusCodes) {
            s.Dropped = true;
        } else if (!e.GetIsFolder() && e.GetLeftExists() && e.GetRightExists()) {
            s.NotStored = true;
            if (e.CopyMode != cmUndetermined && e.CopyMode != cmNot && !(e.Flags & DontCopy) &&
                !(e.Flags2 & KeptForDeletion)) {
                ++p_.DifferingFileCountForStatisticsMode;
                if (p_.DifferingFileCountForStatisticsMode <= kMaxFilteredItems)
                    p_.AddInvalidFile(e.GetRelativePath(true));
            }
        }
    }

    bool isOwnLogFile(const TFileListEntry& e) const {
        if (!PrepLogOpen() || p_.LogFileName.isEmpty() || e.GetIsFolder()) return false;
        // A name stored without a marker is its own Latin-1 bytes: most names are told apart from
        // the log's there, without being made a text of their own.
        const QByteArray stored = QByteArray::fromRawData(e.Name.Data(), e.Name.Count());
        if (!stored.isEmpty() && !IsCompactStrMarked(stored) && !p_.LogFileName.endsWith(QLatin1StringView(stored)) &&
            keptByNormalising(QLatin1StringView(stored)))
            return false;
        const QString name = e.GetName(true);
        // Normalising leaves a last part without separators and dots as it is: a path that ends
        // with another name is not the log's, and most names are told apart here.
        if (!p_.LogFileName.endsWith(name) && keptByNormalising(name)) return false;
        return NormalizePath(level_.LeftFolder + u'/' + name, u'/') == p_.LogFileName ||
               NormalizePath(level_.RightFolder + u'/' + name, u'/') == p_.LogFileName;
    }

    void positionInPart(TStep& s) {
        TFileListEntry& e = *s.Entry;
        if (level_.DropFilesOfLevel && !e.GetIsFolder()) {
            s.Dropped = true;
            return;
        }
        if (level_.PartStarted) {
            if (resumedHere_ && e.GetIsFolder() && p_.StartedThisPartWith.isEmpty())
                p_.StartedThisPartWith = NormalizePath(level_.Where + u'/' + e.GetName(true), u'/');
            return;
        }
        const QString path = NormalizePath(level_.Where + u'/' + e.GetName(true), u'/') + u'/';
        if (path == p_.StartThisPartAfter) {
            // The folder of the resume point was done by the previous part.
            s.Dropped = true;
            p_.StartedThisPartAfter = p_.StartThisPartAfter;
            p_.StartThisPartAfter.clear();
        } else if (!p_.StartThisPartAfter.startsWith(path)) {
            s.Dropped = true;  // before the resume point
            return;
        }
        level_.PartStarted = true;
        level_.DropFilesOfLevel = true;
        resumedHere_ = true;
    }

    // Whether this level's unchanged files may be settled against the database here rather than in
    // the copy loop. The copy loop does nothing with a file that exists on both sides and needs
    // nothing but compare it with its record (CheckDatabaseEntry); a record kept in memory that
    // already says what the file says is not written. Such a file is compared here and, when its
    // kept record is current, not stored, as a run without a database stores none. Only where
    // nothing between here and the copy loop looks at such a file or changes its record: an
    // unattended copy run without older versions, partial updating, integrity test, packages,
    // interim copying, flat right side, deletion of filtered items (a folder to be deleted keeps
    // its place while it holds a file), a web side, a side listed from the database, real-time
    // information or the listing's log; and only in the run's own base folders, whose volume slots
    // the copy loop keeps (it looks them up again only where an entry's base folders differ from
    // those of the entry before). Moved and renamed items are pairs of items on one side each, and
    // a renamed folder is on one side only, as is everything below it: none of them is such a file.
    bool settlesUnchangedFiles() const {
        return p_.Database && p_.RunningUnattended && p_.MoveFilesMode == mmCopy && !p_.Verifying &&
               !p_.UsingRealTimeInfo && !p_.UsingCacheTraverser && !p_.CleanUpVersions &&
               !p_.MultipleVersions && !p_.PartialFileUpdating && p_.TestIntegrityMode <= 0 && !p_.UseZIPPackages &&
               p_.IntermediateRightPath.isEmpty() && !p_.NowCopyingToInterim && !p_.NowCopyingFromInterim &&
               !p_.FlatRightSide && !p_.DeleteNonMatchingFilters && !p_.DeleteNonMatchingMasks &&
               !p_.DeleteDeselected && !p_.LeftIsHTTP && !p_.RightIsHTTP && !PrepTraceOn() &&
               !level_.OnlyForMoving && level_.LeftBase == p_.ThisLeftPath && level_.RightBase == p_.ThisRightPath;
    }

    // A file on both sides that nothing is to be done with, of a level whose unchanged files are
    // settled here (see settlesUnchangedFiles), whose kept record is current: the copy loop would
    // only have found that. The database is asked without waiting; a file it cannot answer for
    // at once is stored as any other.
    bool settledAgainstDatabase(const TFileListEntry& e, const TStep& s) const {
        if (!settlesUnchanged_ || s.HardLinked || e.CopyMode != cmNot || e.FirstCopyMode != cmNot ||
            e.GetIsFolder() || e.GetRightIsFolder() || !e.GetLeftExists() || !e.GetRightExists() || e.GetFlag6() ||
            e.GetFlag9() || e.GetFlag10() || e.GetAlternates() || (e.Flags & (IsShare | SCANothingCounted)) ||
            (e.Flags2 & KeptForDeletion))
            return false;
        // A lock file ("R_" or "r_" before its neighbour's name) keeps its neighbour from being
        // copied, found in the list by its name.
        const TCompactText& name = e.Name;
        if (name.Count() >= 2 && (name[0] == 'R' || name[0] == 'r') && name[1] == '_') return false;
        return p_.Database->KeptRecordIsCurrentNow(e);
    }

    bool onSourceSide(const TFileListEntry& e) const {
        return (e.GetLeftExists() && p_.LeftToRight) || (e.GetRightExists() && p_.RightToLeft);
    }

    void store(TStep& s) {
        TFileListEntry* e = s.Entry.get();
        e->FirstCopyMode = e->CopyMode;
        if (e->GetFlag9()) e->SetIsFolder(false);
        if (e->GetFlag10()) e->SetRightIsFolder(false);
        e->SetHasLeftData(e->GetLeftExists());
        e->SetHasRightData(e->GetRightExists());
        if (p_.Database && p_.UseReferenceList && level_.CanUseVestrel && !p_.GenericExactMirror())
            p_.ProcessDatabaseConflicts(*e, true);
        const auto addBytes = [](int64_t& total, int64_t size) {
            if (total < 0) return;
            total = size < 0 ? -1 : total + size;
            if (total < 0) total = -1;
        };
        if (e->GetLeftExists()) addBytes(p_.LeftFileBytes, e->LeftSize);
        if (e->GetRightExists()) addBytes(p_.RightFileBytes, e->RightSize);
        if (!(e->Flags & IsShare) && !e->GetIsFolder() && e->GetLeftExists() != e->GetRightExists())
            ++(e->GetLeftExists() ? p_.RightOrphans : p_.LeftOrphans);
        e->SetFlag15(false);
        if (e->CopyMode == cmUndetermined) p_.TagFile(*e, false);
        if ((e->Flags & LeftHardLinked) && s.Left)
            InodeListAdd(p_.LeftInodes, e, uint32_t(s.Left->FileIndex), uint32_t(s.Left->FileIndex >> 32),
                         s.Left->Device);
        if ((e->Flags & RightHardLinked) && s.Right)
            InodeListAdd(p_.RightInodes, e, uint32_t(s.Right->FileIndex), uint32_t(s.Right->FileIndex >> 32),
                         s.Right->Device);
        if (settledAgainstDatabase(*e, s)) {
            ++p_.EntriesSettledInMerge;
            return;
        }
        p_.FileList->append(s.Entry.release());
        ++p_.EntryCount;
    }

    void tail(TStep& s) {
        TFileListEntry& e = *s.Entry;
        if (!s.Dropped) {
            // A remote side that cannot delete folders keeps them: they count as existing there.
            if (e.GetIsFolder()) {
                if (p_.LeftisFTP && p_.LeftTraverser && !p_.LeftTraverser->CanDeleteFolders()) e.SetLeftExists(true);
                if (p_.RightIsFTP && p_.RightTraverser && !p_.RightTraverser->CanDeleteFolders())
                    e.SetRightExists(true);
            }
            if (e.GetIsFolder() && !p_.GenericExactMirror() && !p_.Database && !p_.DetectMovedFiles &&
                (p_.RunningUnattended || p_.MoveFilesMode != mmCopy) && !onSourceSide(e) && !s.HardLinked)
                s.Dropped = true;
            else if (isOwnLogFile(e))
                s.Dropped = true;
            else if (p_.MoveFilesMode != mmCopy && !e.GetIsFolder() &&
                     ((p_.LeftToRight && e.CopyMode != cmLeftToRight) || (p_.RightToLeft && e.CopyMode != cmRightToLeft)))
                s.Dropped = true;
        }
        if (level_.SkipCompletely) s.Dropped = true;
        if (p_.Verifying) verification(s);
        if (s.Dropped) {
            addFilteredName();
            // The line's text only where it is written: this runs for every dropped item.
            if (PrepTraceOn())
                PrepTrace(QStringLiteral(" Skipping ") + e.GetName() + QStringLiteral(" Lexists:") +
                          BoolToYN(e.GetLeftExists()) + QStringLiteral(" Rexists:") + BoolToYN(e.GetRightExists()) +
                          QStringLiteral(" SkipCompletely=") + BoolToYN(level_.SkipCompletely));
            countFiltered(s.Left, false);
            countFiltered(s.Right, true);
            *level_.HasSkippedEntries = true;
        } else if (!s.NotStored) {
            if (!e.GetIsFolder()) *level_.HasGoodEntries = true;
            positionInPart(s);
            if (!s.Dropped && e.GetIsFolder() && !p_.UseReferenceList && !p_.ExactMirrorDeletes && !onSourceSide(e))
                s.Dropped = true;
            if (!s.Dropped) store(s);
        }
        ++p_.TotalEntriesSeen;
    }

    tSyncProfilePrep& p_;
    TMergeLevel& level_;
    bool oneWay_ = false;
    bool settlesUnchanged_ = false;
    bool resumedHere_ = false;
    QString filteredName_;
};

}  // namespace

bool IsInternalFileName(const QString& Name, bool WebSide) {
    // Every internal name holds a "$" or begins with "Qarn.": most names are decided by that look.
    if (!Name.startsWith(QLatin1String("Qarn.")) && !Name.contains(u'$')) return false;
    if (Name.contains(QLatin1String(".Qarn.md5.$$$")) || Name.contains(QLatin1String(".Qarn.md5w.$$$")) ||
        Name.contains(QLatin1String(".$qarnpartial$")) ||
        Name.startsWith(QLatin1String("Qarn.checksumrequest")) || Name.startsWith(QLatin1String("Qarn.listingrequest.$$$.")) ||
        Name.startsWith(QLatin1String("Qarn.listing.$$$.")))
        return true;
    if (WebSide && Name == QLatin1String("$index.html")) return true;
    return isNumberedCopy(Name);
}

bool IsInternalItem(const tSyncProfilePrep& p, const QString& Name) {
    return !p.CopyBackupFiles && !p.Verifying && IsInternalFileName(Name, p.LeftIsHTTP || p.RightIsHTTP);
}

void MergeFolderLevel(tSyncProfilePrep& p, TMergeLevel& level) { TLevelMerger(p, level).Run(); }

void EnforceHardLinkGroups(tSyncProfilePrep& p) {
    if (!p.EnforceHardLinks || p.LeftToRight == p.RightToLeft || p.Verifying) return;
    const bool toRight = p.LeftToRight;
    TInodeList& source = toRight ? p.LeftInodes : p.RightInodes;
    TInodeList& dest = toRight ? p.RightInodes : p.LeftInodes;
    if (source.Count == 0) return;
    std::unordered_map<const TFileListEntry*, const TInode*> destGroupOf;
    for (int32_t i = 0; i < dest.Count; ++i) {
        const TInode& g = dest.Inodes[size_t(i)];
        for (int32_t k = 0; k < g.Count; ++k) destGroupOf[g.Entries[size_t(k)]] = &g;
    }
    const auto destGroup = [&](const TFileListEntry* e) -> const TInode* {
        const auto found = destGroupOf.find(e);
        return found == destGroupOf.end() ? nullptr : found->second;
    };
    const auto linksOf = [](const QString& Base, const TFileListEntry& e) {
        DirType d;
        uint64_t device = 0;
        const QString path = CombinePath(Base, e.GetRelativePath(true), u'/');
        return ReadHardLinkData(path, d, device) ? QString::number(d.LinkCount) : QStringLiteral("?");
    };
    std::vector<TFileListEntry*> present;
    for (int32_t i = 0; i < source.Count; ++i) {
        const TInode& g = source.Inodes[size_t(i)];
        present.clear();
        for (int32_t k = 0; k < g.Count; ++k) {
            TFileListEntry* e = g.Entries[size_t(k)];
            const bool destIsFile =
                toRight ? !e->GetRightIsFolder() && !e->GetFlag10() : !e->GetIsFolder() && !e->GetFlag9();
            if (e->GetLeftExists() && e->GetRightExists() && destIsFile) present.push_back(e);
        }
        if (present.empty()) continue;
        const TInode* first = destGroup(present.front());
        bool whole = first ? size_t(first->Count) == present.size() : present.size() == 1;
        for (const TFileListEntry* e : present) whole = whole && destGroup(e) == first;
        if (whole) continue;
        for (TFileListEntry* e : present) {
            if (e->CopyMode != cmNot && e->CopyMode != cmUndetermined) continue;
            e->CopyMode = toRight ? cmLeftToRight : cmRightToLeft;
            e->FirstCopyMode = e->CopyMode;
            PrepLog(QStringLiteral("Inode count different (%1/%2): ")
                        .arg(linksOf(e->GetLeftAW(), *e), linksOf(e->GetRightAW(), *e)) +
                    e->GetName());
        }
    }
}
