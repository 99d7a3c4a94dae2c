// Moved and renamed items: a file moved or renamed on one side since the last run shows up as two
// one-sided entries, its old place on the side that was not changed and its new place on the side
// that was. Copying one and deleting the other would transfer the file again; these passes turn
// such pairs into moves (cmMove, the reason text holding the partner's folder), folder renames and
// file renames (cmRename, the reason text holding the new name), which the run engine carries out
// on the other side.
//
// Names compare exactly (case-sensitively), and so do the folder tests of the folder renames.
#include "prep/post_pass_support.h"
#include "prep/sync_profile_prep.h"

#include "foundation/path_utils.h"
#include "prep/prep_log_lines.h"
#include "profile/timer_log.h"

#include <QSet>

namespace {

using namespace postpass;

bool isMoveOrRename(const TFileListEntry* e) { return RenameOrMoveModes.Contains(e->CopyMode); }

// The reason text of a move: the partner's folder, "/" for the base folder.
QString moveTarget(const TFileListEntry* partner) {
    const QString folder = partner->GetRelativeFolder();
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// "/a/b" -> "/a" and "b"; "/a" -> "" and "a".
QString parentOf(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(u'/');
    return slash <= 0 ? QString() : folder.left(slash);
}
QString movedItemsLastComponent(const QString& folder) { return folder.mid(folder.lastIndexOf(u'/') + 1); }

bool isRootFolder(const QString& folder) { return folder.isEmpty() || folder == u"/"; }

// The path with its leading folder OldFolder put as NewFolder (the path lies within OldFolder).
QString replaceLeadingFolder(const QString& path, const QString& oldFolder, const QString& newFolder) {
    if (path == oldFolder) return newFolder;
    if (path.startsWith(oldFolder + u'/')) return newFolder + path.mid(oldFolder.size());
    return path;
}

bool within(const QString& path, const QString& folder) { return IsPathWithin(path, folder, false); }

// The target lies within, or contains, one of the folders already renamed on its side.
bool touchesRenamed(const QString& target, const QStringList& renamed) {
    for (const QString& f : renamed)
        if (within(target, f) || within(f, target)) return true;
    return false;
}

bool underRenamed(const QString& folder, const QStringList& renamed) {
    for (const QString& f : renamed)
        if (within(folder, f)) return true;
    return false;
}

}  // namespace

void tSyncProfilePrep::FindMovedFiles() {
    if (LeftEntryCount == 0 || RightEntryCount == 0 || LeftOrphans == 0 || RightOrphans == 0 || !Subfolders) return;
    TFProgress* progress = GuiProgress();
    if (progress) {
        progress->Start(QStringLiteral("Looking For Moved Files"), EntryCount);
        progress->SetCancelButtonCaption(QStringLiteral("Skip"));
    }
    const std::unique_ptr<TFileList> sorted = MakeListSortedByNames();
    const qsizetype n = sorted->size();
    int32_t matches = 0;
    qsizetype runStart = 0;
    for (qsizetype j = 0; j < n; ++j) {
        if (j % 32 == 0) {
            AntiFreezeMessageProcessor();
            if (DoEnquireAborting(false, false)) break;
        }
        if (LeftOrphans - matches <= 0 || RightOrphans - matches <= 0) break;
        TFileListEntry* e = (*sorted)[j];
        const QString name = e->GetName(true);
        if (j == 0 || (*sorted)[j - 1]->GetName(true) != name) runStart = j;
        const bool candidate = e->GetRightExists() && !e->GetLeftExists() && !e->GetIsFolder() &&
                               !e->GetRightIsFolder() && !e->GetFlag10() && !e->GetFlag6() && !isMoveOrRename(e) &&
                               (e->CopyMode != cmNot || (e->Flags & SCANothingCounted));
        if (!candidate) continue;
        // The old place (right only) and the new place (left only) of one file, by name, size and
        // time.
        const auto isNewPlace = [&](const TFileListEntry* g) {
            return g->GetLeftExists() && !g->GetRightExists() && !g->GetIsFolder() && !g->GetFlag9() &&
                   !isMoveOrRename(g) && SizeIdentical(g->LeftSize, e->RightSize) &&
                   (IgnoreTimestamp || TimeIsPrettyIdentical(g->LeftTime, e->RightTime, int64_t(e->Flags | g->Flags)));
        };
        const auto isOldPlace = [&](const TFileListEntry* x, const TFileListEntry* g) {
            return x->GetRightExists() && !x->GetLeftExists() && !x->GetIsFolder() && !x->GetRightIsFolder() &&
                   !x->GetFlag10() && !x->GetFlag6() && !isMoveOrRename(x) &&
                   (x->CopyMode != cmNot || (x->Flags & SCANothingCounted)) && SizeIdentical(g->LeftSize, x->RightSize) &&
                   (IgnoreTimestamp || TimeIsPrettyIdentical(g->LeftTime, x->RightTime, int64_t(x->Flags | g->Flags)));
        };
        TFileListEntry* f = nullptr;
        int newPlaces = 0;
        for (qsizetype k = runStart; k < n; ++k) {
            if ((k - runStart) % 100 == 99) {
                if (progress) progress->Report(j);
                AntiFreezeMessageProcessor();
                if (DoEnquireAborting(false, false)) break;
            }
            TFileListEntry* g = (*sorted)[k];
            if (g->GetName(true) != name) break;
            if (g == e || !isNewPlace(g)) continue;
            if (++newPlaces == 1) f = g;
        }
        if (!f) continue;
        // A pair is a move only when neither place has another partner: files alike in name, size
        // and time that moved together would otherwise be matched by their order, and swapped.
        int oldPlaces = 0;
        for (qsizetype k = runStart; k < n && (*sorted)[k]->GetName(true) == name; ++k)
            if (isOldPlace((*sorted)[k], f)) ++oldPlaces;
        if (newPlaces != 1 || oldPlaces != 1) {
            PrepLog(QStringLiteral("Not taken for a move (more than one file alike in name, size and time): ") +
                    e->GetRelativePath(true));
            continue;
        }
        SetBothModes(e, cmMove);
        UnCountSCAFlag(*e);
        e->SetConflictReason(moveTarget(f));
        // A right name that carries its own time stamp keeps it.
        if (!(e->Flags & EncTimestamp)) e->RightTime = f->LeftTime;
        SetBothModes(f, cmMove);
        UnCountSCAFlag(*f);
        f->SetConflictReason(moveTarget(e));
        if (UsingRealTimeInfo || MVAction == mvaSmartAdjust) {
            // Role 1 marks the place where the item disappeared since the last run.
            const auto decideRole = [this](TFileListEntry* x, bool gone) {
                if (gone) {
                    x->PairRole = 1;
                } else {
                    x->PairRole = 0;
                    if (UsingRealTimeInfo) SetBothModes(x, cmNot);
                }
            };
            decideRole(e, e->GetLeftExistChanged() && !e->GetRightExistChanged());
            decideRole(f, f->GetRightExistChanged() && !f->GetLeftExistChanged());
        }
        if (e->PairRole == 1) f->PairRole = 2;
        else if (f->PairRole == 1) e->PairRole = 2;
        ++matches;
    }
    // Skipping ends only this search, never the run.
    Aborted = 0;
    if (progress) {
        if (progress->Canceling()) {
            UserHasClickedSkipOrAbort = true;
            progress->SetCanceling(false);
        }
        progress->Stop();
    }
    DumpFileList(QStringLiteral("After FindMovedFiles"));
}

void tSyncProfilePrep::FindMovedFolders() {
    QStringList renamedLeft, renamedRight;
    TFProgress* progress = GuiProgress();
    const bool ownProgress = progress && !progress->Visible();
    if (ownProgress) progress->Start(QStringLiteral("Looking For Moved Folders"), EntryCount);
    TFileList& list = *FileList;
    const qsizetype n = list.size();
    qsizetype lastStart = -1;
    int32_t steps = 0;
    qsizetype r = 0;
    while (r < n) {
        if (++steps % 100 == 0) {
            if (progress) progress->Report(r);
            AntiFreezeMessageProcessor();
            if (DoEnquireAborting(false, false)) break;
        }
        TFileListEntry* fn = list[r];
        if (fn->CopyMode != cmMove) {
            ++r;
            continue;
        }
        const bool fnLeft = fn->GetLeftExists();
        if (touchesRenamed(fn->GetConflictReason(), fnLeft ? renamedLeft : renamedRight)) {
            ++r;
            continue;
        }
        lastStart = r;
        QString oldFolder = fn->GetRelativeFolder();
        QString newFolder = fn->GetConflictReason();
        qsizetype position = r;
        qsizetype restart = -1;
        struct TAccepted {
            QString NewFolder;
            bool Left;
        };
        QList<TAccepted> accepted;
        for (;;) {
            const int32_t oldIdx = FindAFile(parentOf(oldFolder), movedItemsLastComponent(oldFolder), false);
            const int32_t newIdx = FindAFile(parentOf(newFolder), movedItemsLastComponent(newFolder), false);
            if (newIdx < 0 || BothSides(list[newIdx])) {
                // Nothing to rename into: the position steps on by one, so the entry after it is
                // passed over as a start as well.
                ++position;
                break;
            }
            if (oldIdx < 0 || oldIdx > r || BothSides(list[oldIdx]) || isMoveOrRename(list[oldIdx])) {
                if (!accepted.isEmpty()) {
                    position = restart;
                } else {
                    position = r + 1;
                    while (position < n && list[position]->GetRelativeFolder() == fn->GetRelativeFolder()) ++position;
                }
                break;
            }
            TFileListEntry* oldEntry = list[oldIdx];
            QList<TFileListEntry*> subtree, exceptions;
            QSet<const TFileListEntry*> isException;
            qsizetype k = oldIdx + 1;
            for (; k < n && within(list[k]->GetRelativeFolder(), oldFolder); ++k) {
                TFileListEntry* s = list[k];
                subtree.append(s);
                if (s->GetIsFolder()) continue;
                if (s->CopyMode != cmMove ||
                    s->GetConflictReason() != replaceLeadingFolder(s->GetRelativeFolder(), oldFolder, newFolder)) {
                    exceptions.append(s);
                    isException.insert(s);
                }
            }
            position = k;
            // Not renamed: the scan goes on after the whole subtree, at an upper level too.
            if (!exceptions.isEmpty() && exceptions.size() > (subtree.size() + 1) / 2) break;

            const bool sameParent = parentOf(oldFolder) == parentOf(newFolder);
            SetBothModes(oldEntry, cmRename);
            oldEntry->SetConflictReason(sameParent ? movedItemsLastComponent(newFolder) : newFolder);
            TFileListEntry* newEntry = list[newIdx];
            if (newEntry->CopyMode == cmLeftToRight || newEntry->CopyMode == cmRightToLeft) SetBothModes(newEntry, cmNot);
            int32_t roleCounter = 0;
            for (TFileListEntry* s : subtree) {
                if (isException.contains(s)) continue;
                if (s->CopyMode == cmMove || (s->GetIsFolder() && s->CopyMode == cmRename)) {
                    s->SetFlag2(true);
                    if (s->PairRole == 1) ++roleCounter;
                    else if (s->PairRole == 2) --roleCounter;
                }
                // A subfolder deleted here (or, before an exact mirror decides its deletions, copied
                // back) and created at its new place is carried by the rename; marked as moved with
                // the folder, the mirror leaves it alone, so an empty subfolder keeps its place.
                static constexpr TCopyModes carriedModes = {cmDelete, cmLeftToRight, cmRightToLeft, cmNot, cmUndetermined};
                if (s->GetIsFolder() && OneSided(s) && carriedModes.Contains(s->CopyMode)) {
                    const int32_t c =
                        FindAFile(replaceLeadingFolder(s->GetRelativeFolder(), oldFolder, newFolder), s->GetName(true), false);
                    if (c >= 0) {
                        TFileListEntry* counterpart = list[c];
                        const bool opposite = s->GetLeftExists() ? counterpart->GetRightExists() && !counterpart->GetLeftExists()
                                                                 : counterpart->GetLeftExists() && !counterpart->GetRightExists();
                        if (counterpart->GetIsFolder() && opposite &&
                            (counterpart->CopyMode == cmLeftToRight || counterpart->CopyMode == cmRightToLeft)) {
                            SetBothModes(s, cmNot);
                            SetBothModes(counterpart, cmNot);
                            s->SetFlag2(true);
                        }
                    }
                }
            }
            const bool oneWayMirror = ExactMirrorDeletes && LeftToRight != RightToLeft;
            for (TFileListEntry* x : exceptions) {
                if (x->GetFlag2()) continue;
                if (x->CopyMode == cmMove) {
                    for (TFileListEntry* y : exceptions) {
                        if (y == x || y->GetFlag2() || y->CopyMode != cmMove || y->GetName(true) != x->GetName(true)) continue;
                        if (x->GetConflictReason() == replaceLeadingFolder(y->GetRelativeFolder(), oldFolder, newFolder) &&
                            y->GetConflictReason() == replaceLeadingFolder(x->GetRelativeFolder(), oldFolder, newFolder)) {
                            x->SetFlag2(true);
                            y->SetFlag2(true);
                            break;
                        }
                    }
                } else if (oneWayMirror && (x->CopyMode == cmLeftToRight || x->CopyMode == cmRightToLeft)) {
                    ProcessExactMirrorDeletion(x, false);
                } else if (x->CopyMode == cmDelete) {
                    // A file of the renamed folder to be deleted here while the same file elsewhere is
                    // to be moved into the folder's new place: this one moves with the folder, and
                    // the one elsewhere is deleted instead.
                    const QString expected = replaceLeadingFolder(x->GetRelativeFolder(), oldFolder, newFolder);
                    const bool xLeft = x->GetLeftExists();
                    for (TFileListEntry* m : list) {
                        if (m == x || m->CopyMode != cmMove || m->GetFlag2() || m->GetLeftExists() != xLeft ||
                            m->GetRightExists() != x->GetRightExists() || m->GetName(true) != x->GetName(true) ||
                            within(m->GetRelativeFolder(), oldFolder) || m->GetConflictReason() != expected)
                            continue;
                        const bool sizeMatches = xLeft ? SizeIdentical(m->LeftSize, x->LeftSize) : SizeIdentical(m->RightSize, x->RightSize);
                        const bool timeMatches = xLeft ? TimeIsPrettyIdentical(m->LeftTime, x->LeftTime, int64_t(m->Flags | x->Flags))
                                                       : TimeIsPrettyIdentical(m->RightTime, x->RightTime, int64_t(m->Flags | x->Flags));
                        if (!sizeMatches || !timeMatches) continue;
                        SetBothModes(m, cmDelete);
                        SetBothModes(x, cmMove);
                        x->SetFlag2(true);
                        x->SetConflictReason(m->GetConflictReason());
                        m->SetConflictReason(QString());
                        break;
                    }
                }
            }
            if (roleCounter > 0) oldEntry->PairRole = 1;
            else if (roleCounter < 0) oldEntry->PairRole = 2;
            accepted.append({newFolder, oldEntry->GetLeftExists()});

            const QString newParent = parentOf(newFolder);
            if (movedItemsLastComponent(oldFolder) != movedItemsLastComponent(newFolder) ||
                underRenamed(newParent, fnLeft ? renamedLeft : renamedRight))
                break;
            oldFolder = parentOf(oldFolder);
            newFolder = newParent;
            if (isRootFolder(oldFolder) || isRootFolder(newFolder)) break;
            restart = position;
        }
        for (const TAccepted& a : accepted) {
            if (a.Left) {
                renamedLeft.append(a.NewFolder);
                ++RenameFoldersL;
            } else {
                renamedRight.append(a.NewFolder);
                ++RenameFoldersR;
            }
        }
        // The entry at the position is not examined as a start (after a subtree it is the folder
        // entry that follows it).
        r = position + 1;
        if (r <= lastStart) r = lastStart + 1;
    }
    if (ownProgress) progress->Stop();
    DumpFileList(QStringLiteral("After FindMovedFolders"));
}

void tSyncProfilePrep::FindRenamedFiles() {
    if (!DetectRenamedFiles) return;
    TFileList& list = *FileList;
    for (TFileListEntry* i : list) {
        if (i->CopyMode != cmDelete || !OneSided(i) || (i->Flags & IsShare)) continue;
        const bool leftOnly = i->GetLeftExists();
        // An empty file matches any other empty file: never taken for a rename.
        if (leftOnly ? (i->GetIsFolder() || i->LeftSize <= 0) : (i->GetRightIsFolder() || i->RightSize <= 0)) continue;
        // The old name (to be deleted) and the new name (to be copied) of one file, by size and time.
        const auto matches = [this, leftOnly](const TFileListEntry* old, const TFileListEntry* renamed) {
            if (renamed == old || (renamed->Flags & IsShare)) return false;
            const uint32_t flags = old->Flags | renamed->Flags;
            return leftOnly ? renamed->CopyMode == cmRightToLeft && !renamed->GetRightIsFolder() &&
                                  SizeIdentical(old->LeftSize, renamed->RightSize) &&
                                  TimeIsPrettyIdentical(renamed->RightTime, old->LeftTime, flags)
                            : renamed->CopyMode == cmLeftToRight && !renamed->GetIsFolder() &&
                                  SizeIdentical(old->RightSize, renamed->LeftSize) &&
                                  TimeIsPrettyIdentical(renamed->LeftTime, old->RightTime, flags);
        };
        TFileListEntry* only = nullptr;
        int newNames = 0;
        for (TFileListEntry* j : list)
            if (matches(i, j) && ++newNames == 1) only = j;
        if (!only) continue;
        // Only a pair that neither side could pair otherwise is a rename: alike files renamed in
        // one go would be matched by their order and swapped.
        int oldNames = 0;
        if (newNames == 1)
            for (TFileListEntry* x : list)
                if (x->CopyMode == cmDelete && OneSided(x) && !(x->Flags & IsShare) &&
                    x->GetLeftExists() == leftOnly && matches(x, only))
                    ++oldNames;
        if (newNames != 1 || oldNames != 1) {
            PrepLog(QStringLiteral("Not taken for a rename (more than one file alike in size and time): ") +
                    i->GetRelativePath(true));
            continue;
        }
        SetBothModes(only, cmNot);
        SetBothModes(i, cmRename);
        QString target = only->GetRelativePath(false);
        if (only->GetRelativeFolder().isEmpty() && !i->GetRelativeFolder().isEmpty()) target.prepend(u'/');
        i->SetConflictReason(target);
        UnCountSCAFlag(*only);
        UnCountSCAFlag(*i);
        i->SetFlag5(true);
        i->PairRole = 1;
    }
}
