/*
 * Turns the text of a subfolder selection into matching lists for each side, then answers for a
 * listed file or folder whether it takes part. Preparation splits the text and fills the folder
 * lists with their flags and chosen files. SelectedLevel brings an item's path into the same
 * "\"-led relative form, so that SearchSelection can compare plain strings, and applies the
 * literal items to the result. NameMatchesSelection is a separate test by masks that does not look
 * at the chosen folders. The queries change no member and read what was prepared, so preparation
 * has to come first.
 */
#include "platform/file_names.h"
#include "profile/sync_selection.h"

#include "filesystem/path_masks.h"
#include "foundation/basics.h"
#include "foundation/long_path.h"
#include "foundation/path_utils.h"
#include "foundation/protocol_log.h"
#include "foundation/remote_path.h"
#include "foundation/wide_mask.h"
#include "profile/profile_types.h"
#include "profile/logging_options.h"

// The header included above makes the type complete here, so code that holds the pointer with just
// a forward declaration still runs the real destructor.
void tSyncSelectionDeleter::operator()(tSyncSelection* selection) const { delete selection; }

namespace {

// The answer decides both the case rule and the separator of a side: in such a path "\" may belong
// to a name and must not be taken for a separator.
bool selectionIsLocalLinuxPath(const QString& path) {
    return path.startsWith(u'/') && PathKindOf(path) == TPathKind::Posix;
}

// Without drive, UNC server and share or URL host, led by "\" unless empty: the form in which
// chosen folders and compared paths meet.
QString withoutRoot(const QString& path) {
    QString r = StripPathRoot(path);
    // Once the root is off, "Docs/A" becomes "\Docs\A". An empty path stays empty, which
    // SearchSelection treats as equal to "\".
    r.replace(u'/', u'\\');
    if (!r.isEmpty() && !r.startsWith(u'\\')) r.prepend(u'\\');
    return r;
}

// s begins with base and the base ends at a component boundary of s.
bool beginsAtBoundary(const QString& s, const QString& base, Qt::CaseSensitivity cs, QChar sep) {
    // An empty base never matches, which sends callers down their other branch.
    if (base.isEmpty() || !s.startsWith(base, cs)) return false;
    // With base "\A", "\A\B" passes because s[2] is the separator, while "\AB" fails. The size
    // test comes first, so s[base.size()] is not read past the end.
    return s.size() == base.size() || s[base.size()] == sep || base.endsWith(sep);
}

// One trailing separator off a path (but not off a root such as "/" or "\").
QString chopSeparator(const QString& s, QChar sep) {
    return s.size() > 1 && s.endsWith(sep) ? s.left(s.size() - 1) : s;
}

// Cuts the last component (a trailing separator counts as part of it); true when something is left.
bool cutLastComponent(QString& s, QChar sep) {
    // "A\B\" becomes "A" and gives true; "A" and "\A" both leave an empty string and give false,
    // which ends the loops that climb from an item to its parents.
    QString t = s;
    if (t.endsWith(sep)) t.chop(1);
    const qsizetype at = t.lastIndexOf(sep);
    s = at < 0 ? QString() : t.left(at);
    return !s.isEmpty();
}

QString lastComponent(const QString& s, QChar sep) {
    const qsizetype at = s.lastIndexOf(sep);
    return at < 0 ? s : s.mid(at + 1);
}

// The relative path as the path masks read it: "/" separators.
QString maskRelPath(const QString& path, QChar itemSep) {
    // With "/" as the delimiter a "\" is part of a name, so the path must pass unchanged.
    if (itemSep == u'/') return path;
    QString r = path;
    return r.replace(u'\\', u'/');
}

void logLine(const QString& line) {
    if (ThreadRunLogFile) ThreadRunLogFile->Writeln(QByteArrayView(fsname::DisplayUtf8(line)));
}

QString yn(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

}  // namespace

tSyncSelection::tSyncSelection() : LeftSel(std::make_unique<TWideStringList>()), RightSel(std::make_unique<TWideStringList>()) {}

tSyncSelection::~tSyncSelection() = default;

void tSyncSelection::ClearFolderSel() {
    if (LeftSel) LeftSel->Clear();
    if (RightSel) RightSel->Clear();
}

// Drops the lists themselves, where ClearFolderSel keeps them empty. SelectedLevel dereferences
// both while UseSubfolderSelection is on, so prepare again before asking it; preparation creates
// missing lists.
void tSyncSelection::FreeFolderSel() {
    LeftSel.reset();
    RightSel.reset();
}

void tSyncSelection::FreeMaskLists() {
    UseFileMaskList.reset();
    UseExcludeFileMaskList.reset();
}

void tSyncSelection::MakeMaskObjects() {
    for (TWideStringList* list : {UseFileMaskList.get(), UseExcludeFileMaskList.get()}) {
        if (!list) continue;
        list->SetOwnsObjects(true);
        for (int i = 0; i < list->Count(); ++i) {
            const auto* old = dynamic_cast<const TMaskObject*>(list->Objects(i));
            // The new mask is built before the item is touched: if the text does not compile, this
            // item keeps its old object, though items before it already have new ones.
            auto mask = std::make_unique<TMaskObject>(list->Strings(i));
            // An item without a former TMaskObject starts as not global.
            mask->UserBool = old && old->UserBool;
            list->SetObjects(i, mask.release());
        }
    }
}

void tSyncSelection::PrepareSide(TWideStringList& Sel, QList<bool>& Recursive, QList<bool>& Obsolete,
                                 QStringList& SelFiles, const QString& Text, const QString& BaseToRemove,
                                 Qt::CaseSensitivity Cs) {
    // The list, both flag lists and the file list belong together by index. Sorting the list, or
    // inserting or removing entries later, would attach flags and files to the wrong folder.
    Sel.SetCommaText(Text);
    const int n = Sel.Count();
    Recursive = QList<bool>(n, false);
    Obsolete = QList<bool>(n, false);
    SelFiles = QStringList(n, QString());
    const bool logging = RunLogDetail(logFileListDetails);
    if (logging) logLine(QStringLiteral("Preparing ") + Text + QStringLiteral(", base=") + BaseToRemove);
    for (int i = 0; i < n; ++i) {
        QString item = Sel.Strings(i);
        const qsizetype lt = item.indexOf(u'<');
        // The suffixes are taken off from the right: files first, then "?", then "*". For
        // "docs*?<a|b>" the files become "|a|b|", the rest "docs*?" sets both flags, and "docs"
        // remains. The added bars let a whole name be found as "|a|".
        if (lt >= 0) {
            // From the first "<" up to the last character, whatever that is.
            SelFiles[i] = u'|' + item.mid(lt + 1, item.size() - lt - 2) + u'|';
            item.truncate(lt);
        }
        if (item.endsWith(u'?')) {
            Obsolete[i] = true;
            item.chop(1);
        }
        if (item.endsWith(u'*')) {
            Recursive[i] = true;
            item.chop(1);
        }
        // An item written with the base in front loses it, so with base "\Work" the item
        // "\Work\Docs" is reduced to "\Docs". An item equal to the base leaves nothing and gets
        // "\" put in front. Other items are taken as relative already.
        if (beginsAtBoundary(item, BaseToRemove, Cs, u'\\')) {
            QString rest = item.mid(BaseToRemove.size());
            if (!rest.startsWith(u'\\')) rest.prepend(u'\\');
            item = NormalizePath(rest, u'\\');
        } else {
            item = withoutRoot(item);
        }
        Sel.SetStrings(i, item);
        if (logging)
            logLine(QStringLiteral("Subfolder selection item:") + item + QStringLiteral(", rec:") + yn(Recursive[i]) +
                    QStringLiteral(", Files:") + SelFiles[i]);
    }
}

void tSyncSelection::DoPrepareFolderAndFileSelection(const QString& AFolderMasks, const QString& SubfolderSelections,
                                                     const QString& RealLeftPath, const QString& RealRightPath,
                                                     bool AUseSubfolderSelection, bool UseUpperCase,
                                                     bool LeftFolderSelExcludesBasePath,
                                                     bool RightFolderSelExcludesBasePath) {
    // The base paths are kept because SelectedLevel falls back on them when its caller passes an
    // empty base for the side.
    TheFolderMasks = AFolderMasks;
    TheLeftPath = RealLeftPath;
    TheRightPath = RealRightPath;
    UseSubfolderSelection = AUseSubfolderSelection;
    if (!LeftSel) LeftSel = std::make_unique<TWideStringList>();
    if (!RightSel) RightSel = std::make_unique<TWideStringList>();
    ClearFolderSel();

    const bool leftLocal = selectionIsLocalLinuxPath(RealLeftPath);
    const bool rightLocal = selectionIsLocalLinuxPath(RealRightPath);
    // Both lists serve items of both sides, so one local Linux side keeps the user's spelling in
    // both; the sides that ignore case compare ignoring it anyway.
    const bool upper = UseUpperCase && !leftLocal && !rightLocal;
    // The first "/" divides the sides; without one the whole text belongs to the left side and the
    // right list stays empty.
    const qsizetype slash = SubfolderSelections.indexOf(u'/');
    QString leftText = slash < 0 ? SubfolderSelections : SubfolderSelections.left(slash);
    QString rightText = slash < 0 ? QString() : SubfolderSelections.mid(slash + 1);
    if (upper) {
        leftText = leftText.toUpper();
        rightText = rightText.toUpper();
    }
    const auto baseToRemove = [](const QString& base, bool excludes) {
        // An empty base makes PrepareSide leave the items' leading folders alone, since they do
        // not contain the base.
        if (excludes) return QString();
        QString b = StripPathRoot(base);
        return b.replace(u'/', u'\\');
    };
    PrepareSide(*LeftSel, LRecursive, LObsolete, LSelFiles, leftText,
                baseToRemove(RealLeftPath, LeftFolderSelExcludesBasePath),
                leftLocal ? Qt::CaseSensitive : Qt::CaseInsensitive);
    PrepareSide(*RightSel, RRecursive, RObsolete, RSelFiles, rightText,
                baseToRemove(RealRightPath, RightFolderSelExcludesBasePath),
                rightLocal ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool tSyncSelection::SearchSelection(const TWideStringList& Sel, const QList<bool>& Recursive,
                                     const QList<bool>& Obsolete, const QStringList& SelFiles, const QString& S0,
                                     const QString& FileKey, bool isFolder, Qt::CaseSensitivity Cs,
                                     int& Level) const {
    // Level carries over between entries and between the two calls for the sides. Level 1 ends the
    // search at once, while 2 lets it go on, so an ordinary folder found later still outranks a
    // folder of obsolete files.
    for (int i = 0; i < Sel.Count(); ++i) {
        QString T = Sel.Strings(i);
        QString S = S0;
        // The base may be written "" or "\" on either side of the comparison; these two lines make
        // the forms equal.
        if (T == QStringLiteral("\\") && S.isEmpty()) T.clear();
        if (S == QStringLiteral("\\") && T.isEmpty()) S.clear();
        const qsizetype n = T.size(), L = S.size();
        const int chosen = Obsolete.value(i) ? 2 : 1;
        if (L == n && T.compare(S, Cs) == 0) {
            const QString files = SelFiles.value(i);
            // For a file, S is its folder, so equality means the file lies directly in the chosen
            // folder. The chosen files then decide, unless there are none or the key is empty. A
            // folder is selected whatever files are listed.
            if (isFolder || files.isEmpty() || FileKey.isEmpty() || files.contains(FileKey, Cs)) Level = chosen;
        } else if (n > 0 && n < L && S.startsWith(T, Cs) && (S[n - 1] == u'\\' || S[n] == u'\\')) {
            // S lies below the chosen folder: with T "\DOCS", "\DOCS\A" gets here because S[5] is
            // "\", but "\DOCS2" does not. The list of chosen files is not asked, as it limits just
            // the folder itself.
            if (Recursive.value(i)) Level = chosen;
        } else if (L < n && isFolder && T.startsWith(S, Cs) && (L == 0 || T[L] == u'\\' || S[L - 1] == u'\\')) {
            // A folder on the way down to a chosen folder is entered.
            Level = 1;
            return true;
        }
        if (Level == 1) return true;
    }
    return false;
}

int tSyncSelection::SelectedLevel(const QString& Path, const QString& Name, const QString& ThisLeftPath,
                                  const QString& ThisRightPath, bool isFolder, bool AdjustNamingRightToLeft,
                                  bool isRightSide, bool ContainsBasePath) const {
    // Without a subfolder selection and without literal items every item is selected: the path
    // need not be put into the selection's terms at all.
    const auto empty = [](const std::unique_ptr<TWideStringList>& list) { return !list || list->Count() == 0; };
    // This test also keeps the path work below from being done for each item of a run without any
    // selection.
    if (!UseSubfolderSelection && empty(AdditionalItems) && empty(ExcludedItems)) return 1;
    const QString& sideBase0 = isRightSide ? ThisRightPath : ThisLeftPath;
    const QString& storedBase = isRightSide ? TheRightPath : TheLeftPath;
    // The kind of base sets the case rule and the separator for the whole call, so an empty
    // argument must be replaced before it is judged.
    const QString& kindBase = sideBase0.isEmpty() ? storedBase : sideBase0;
    const bool exact = selectionIsLocalLinuxPath(kindBase);
    const bool slashSide = exact || IsRemotePath(kindBase);
    const QChar sep = slashSide ? u'/' : u'\\';
    const Qt::CaseSensitivity cs = exact ? Qt::CaseSensitive : Qt::CaseInsensitive;

    // 1. URL path parts; bases without trailing separators.
    QString path = Path;
    if (IsRemotePath(path)) path = chopSeparator(StripPathRoot(path), u'/');
    // "C:\Data\" becomes "C:\Data". The minimum length of 4 keeps the separator of "C:\", and
    // IsRootFolder protects longer roots.
    const auto trimBase = [](QString b) {
        if (IsRemotePath(b)) b = StripPathRoot(b);
        while (b.size() >= 4 && (b.endsWith(u'\\') || b.endsWith(u'/')) && !IsRootFolder(b)) b.chop(1);
        return b;
    };
    const QString leftBase = trimBase(ThisLeftPath), rightBase = trimBase(ThisRightPath);

    // 2. The base folder itself.
    if (isFolder && Name.isEmpty()) return 1;

    // 3. The compared path.
    QString S;
    // For a folder S includes its own name; for a file S is the folder that holds it, and Name is
    // tested separately through fileKey.
    if (isFolder)
        S = path.isEmpty() ? sep + Name : (path.endsWith(sep) ? path + Name : path + sep + Name);
    else
        S = path;
    if (!exact) S = S.toUpper();

    // 4. A right-side path named in the left side's terms.
    if (AdjustNamingRightToLeft && beginsAtBoundary(S, ThisRightPath, cs, sep)) {
        // With left base "C:\L" and right base "D:\R", the rest of "D:\R\X" is "X", which is then
        // joined to the left base. Leading separators go first so that the rest is relative.
        QString rest = S.mid(ThisRightPath.size());
        while (rest.startsWith(u'\\') || rest.startsWith(u'/')) rest.remove(0, 1);
        S = NormalizePath(CombinePath(ThisLeftPath, rest, u' '), u' ');
    }

    // 5. No trailing separator.
    S = chopSeparator(S, u'/');
    // Skipped for a local Linux side, where a final "\" can be the last character of a name.
    if (!exact) S = chopSeparator(S, u'\\');
    if (S == QStringLiteral("/") || S == QStringLiteral("\\")) S.clear();

    // 6. Relative to the side's base. Native keeps the side's own separators for the literal items
    // of a local Linux profile, where "\" belongs to names.
    QString native;
    const QString& base = isRightSide ? rightBase : leftBase;
    // With base "/home/u", "/home/u/Docs/a" gives native "/Docs/a" and S "\Docs\a". S serves the
    // search in the chosen folders, native the literal items in "/" form.
    if (ContainsBasePath && beginsAtBoundary(S, base, cs, sep)) {
        const QString rest = S.mid(base.size());
        native = rest.startsWith(sep) ? rest : sep + rest;
        QString b = native;
        b.replace(u'/', u'\\');
        S = NormalizePath(b.startsWith(u'\\') ? b : u'\\' + b, u'\\');
    } else {
        native = StripPathRoot(S);
        if (!native.isEmpty() && !native.startsWith(sep)) native.prepend(sep);
        S = withoutRoot(S);
    }
    // When S is the lookup path, a remaining "\" would give a file in the base a key with two
    // separators in front, of which the lookups remove one.
    if (S == QStringLiteral("\\") && !isFolder) S.clear();
    const QString lookup = ItemDelimiter == u'/' ? native : S;
    const QString itemName = lookup.isEmpty() ? Name : lookup + ItemDelimiter + Name;
    // A folder's lookup path already ends with its name, so adding Name again would be wrong.
    const QString itemKey = isFolder ? lookup : itemName;

    // 7. The subfolder selection.
    int level = 1;
    if (UseSubfolderSelection) {
        level = 0;
        // The bars make the match cover a whole name: "|A.TXT|" is found in "|A.TXT|B.TXT|" but
        // not in "|AA.TXT|". The name "*" yields an empty key, which passes any list of chosen
        // files.
        const QString fileKey = !isFolder && Name != QStringLiteral("*")
                                    ? u'|' + (exact ? Name : Name.toUpper()) + u'|'
                                    : QString();
        // Both lists are asked whichever side the item is on. A level 2 from the left list stays
        // unless the right list raises it to 1.
        if (!SearchSelection(*LeftSel, LRecursive, LObsolete, LSelFiles, S, fileKey, isFolder, cs, level) &&
            level != 1)
            SearchSelection(*RightSel, RRecursive, RObsolete, RSelFiles, S, fileKey, isFolder, cs, level);
    }

    // 8., 9. Literal items forced in or out.
    if (level == 0 && ItemIncluded(itemKey, cs)) level = 1;
    // Runs after the inclusion, so a nearer exclusion still wins: with "A" forced in and "A\B"
    // forced out, "A\B\c.txt" first rises to 1 and ends at 0. Level 2 is touched by neither step.
    if (level == 1 && !ItemNotExcluded(itemKey, cs)) level = 0;
    return level;
}

Qt::CaseSensitivity tSyncSelection::ItemCase() const {
    return ItemDelimiter == u'/' ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

bool tSyncSelection::ItemIncludedByAdditionalItems(const QString& widename) const {
    return ItemIncluded(widename, ItemCase());
}

bool tSyncSelection::ItemNotExcludedByAdditionalItemsOrParentMasks(const QString& widename) const {
    return ItemNotExcluded(widename, ItemCase());
}

bool tSyncSelection::ItemIncluded(const QString& widename, Qt::CaseSensitivity Cs) const {
    if (!AdditionalItems || AdditionalItems->Count() == 0) return false;
    QString name = widename;
    if (name.startsWith(u'/') || name.startsWith(u'\\')) name.remove(0, 1);
    if (name.isEmpty()) return false;
    // Climbs from the item to its parents, so a forced folder brings in its contents: "A\B\c.txt"
    // is looked up as itself, then as "A\B", then as "A".
    do {
        if (AdditionalItems->Contains(name, Cs)) return true;
    } while (cutLastComponent(name, ItemDelimiter));
    return false;
}

bool tSyncSelection::ItemNotExcluded(const QString& widename, Qt::CaseSensitivity Cs) const {
    // Without literal exclusions the answer is true at once, and the parents' names are not
    // compared with the exclusion masks either.
    if (!ExcludedItems || ExcludedItems->Count() == 0 || widename.isEmpty()) return true;
    QString name = widename;
    if (name.startsWith(u'/') || name.startsWith(u'\\')) name.remove(0, 1);
    const bool logging = RunLogDetail(logFileListDetails);
    const auto decide = [&](bool result, int step) {
        if (logging)
            logLine(QStringLiteral("ItemNotExcluded? ") + widename + QStringLiteral(": ") + yn(result) +
                    QStringLiteral(" (%1)").arg(step));
        return result;
    };
    const auto inList = [Cs](const std::unique_ptr<TWideStringList>& list, const QString& s) {
        return list && list->Contains(s, Cs);
    };
    // The inclusion list is asked before the exclusion list, so an item found in both stays in.
    // The loop below keeps that order at each level.
    if (inList(AdditionalItems, name)) return decide(true, 1);
    if (inList(ExcludedItems, name)) return decide(false, 2);
    QString parent = name;
    // The nearest parent that gives an answer decides. With "A" forced out and "A\B" forced in,
    // "A\B\c.txt" stops at "A\B" and stays in.
    while (cutLastComponent(parent, ItemDelimiter)) {
        if (inList(AdditionalItems, parent)) return decide(true, 3);
        if (inList(ExcludedItems, parent)) return decide(false, 4);
        uint8_t global = 0;
        // Tests the bare folder name of a parent, without its path. The item's own name is not
        // compared with the masks here.
        if (MatchesPathMaskList(lastComponent(parent, ItemDelimiter), QString(), UseExcludeFileMaskList.get(), global,
                                false))
            return decide(false, 5);
    }
    return decide(true, 6);
}

bool tSyncSelection::ParentNotExcludedByAdditionalItemsOrMasks(const QString& widename) const {
    QString parent = widename;
    if (parent.startsWith(u'/') || parent.startsWith(u'\\')) parent.remove(0, 1);
    // "\A\b.txt" goes on as "A"; a name directly in the base, such as "\b.txt", has no parent to
    // test.
    if (!cutLastComponent(parent, ItemDelimiter)) return true;
    return ItemNotExcludedByAdditionalItemsOrParentMasks(parent);
}

bool tSyncSelection::NameMatchesSelection(const QString& n, const QString& fullpath, bool isDir,
                                          bool CheckParentExcluded, bool* PMatchesExclusion,
                                          bool* PIsGlobalExclusion) const {
    if (PIsGlobalExclusion) *PIsGlobalExclusion = false;
    const QString relPath = maskRelPath(fullpath, ItemDelimiter);
    // Only a folder is matched against the folder masks.
    const bool folderMasks = isDir && !TrimBlanks(TheFolderMasks).isEmpty();
    bool result;
    uint8_t global = 0;
    if (isDir) {
        result = !folderMasks || MatchesMaskList(n, relPath, TheFolderMasks, QStringLiteral("*"));
    } else {
        result = MatchesPathMaskList(n, relPath, UseFileMaskList.get(), global, true);
        // Set from the inclusion masks here, and replaced if an exclusion mask matches below.
        if (PIsGlobalExclusion) *PIsGlobalExclusion = global != 0;
    }
    bool matchedExclusion = false;
    // A folder already refused by the folder masks is still tested when the caller wants to know
    // about exclusion; result cannot become true through this block.
    if (result || (isDir && PMatchesExclusion && folderMasks)) {
        global = 0;
        if (MatchesPathMaskList(n, relPath, UseExcludeFileMaskList.get(), global, false)) {
            matchedExclusion = true;
            result = false;
            if (PIsGlobalExclusion) *PIsGlobalExclusion = global != 0;
        } else if (CheckParentExcluded) {
            // Looks one level up and no further: for "\A\B\" the trailing separator goes first,
            // and "\A" is the parent tested. The base and a bare drive such as "C:" have no folder
            // name to match.
            QString parent = fullpath;
            if (parent.endsWith(ItemDelimiter)) parent.chop(1);
            const qsizetype at = parent.lastIndexOf(ItemDelimiter);
            parent = at < 0 ? QString() : parent.left(at);
            const bool bareDrive = parent.size() == 2 && parent[1] == u':';
            if (!parent.isEmpty() && parent != QStringLiteral("\\") && parent != QStringLiteral("/") && !bareDrive) {
                // Cleared again because the test of the item itself received the same variable.
                global = 0;
                if (MatchesPathMaskList(lastComponent(parent, ItemDelimiter), maskRelPath(parent, ItemDelimiter),
                                        UseExcludeFileMaskList.get(), global, false)) {
                    matchedExclusion = true;
                    result = false;
                    if (PIsGlobalExclusion) *PIsGlobalExclusion = global != 0;
                }
            }
        }
    }
    // A literal item overrides the masks, but here it must be the item itself; its parents are not
    // looked up as ItemIncluded does. A lone separator names no item and is skipped.
    if (!result && fullpath.size() > 1 && fullpath.startsWith(ItemDelimiter)) {
        const QString item = fullpath.mid(1);
        if (ItemDelimiter == u'/') {
            if (AdditionalItems && AdditionalItems->Contains(item, Qt::CaseSensitive)) result = true;
        } else if (AdditionalItemsUC && AdditionalItemsUC->Count() > 0 &&
                   AdditionalItemsUC->Contains(item.toUpper(), Qt::CaseSensitive)) {
            result = true;
        }
    }
    // Reports the mask match even when a literal item has just turned the result back to true.
    if (PMatchesExclusion) *PMatchesExclusion = matchedExclusion;
    return result;
}

QString tSyncSelection::GetFolderSelectionsInfo(const QString& Base, const TWideStringList& Sel,
                                                const QList<bool>& Recursive, const QList<bool>& Obsolete,
                                                const QStringList& SelFiles) {
    // The stored folders use "\", so for a base that is not a Windows path they are turned to "/"
    // before being joined to it.
    const QChar sep = PathKindOf(Base) == TPathKind::Windows ? u'\\' : u'/';
    QString result;
    for (int i = 0; i < Sel.Count(); ++i) {
        if (Obsolete.value(i)) continue;
        QString folder = Sel.Strings(i);
        if (sep == u'/') folder.replace(u'\\', u'/');
        while (folder.startsWith(sep)) folder.remove(0, 1);
        // For base "C:\Data" and the chosen folder "\Docs" with subfolders and no chosen files,
        // the line reads "C:\Data\Docs (all files and subfolders)". An empty folder stands for the
        // base itself.
        QString line = folder.isEmpty() ? Base : (Base.endsWith(sep) ? Base + folder : Base + sep + folder);
        line = chopSeparator(line, sep);
        const bool rec = Recursive.value(i), files = !SelFiles.value(i).isEmpty();
        const char* what = rec ? (files ? "(selected files, plus all subfolders)" : "(all files and subfolders)")
                               : (files ? "(selected files only)" : "(all files)");
        result += line + u' ' + QLatin1String(what) + QStringLiteral("\r\n");
    }
    return result;
}
