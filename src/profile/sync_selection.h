// tSyncSelection: decides for every item met while a side is listed whether it takes part in the
// run. It joins the subfolder selection (chosen folders of each side, with or without their
// subfolders, optionally with chosen files), the inclusion, exclusion and folder masks, and the
// literal items forced into or out of the run. The profile fills the mask and item lists; the
// preparation calls DoPrepareFolderAndFileSelection once per run and then asks SelectedLevel and
// NameMatchesSelection for every listed item.
//
// The subfolder-selection text: the left side's list, optionally "/" and the right side's list;
// each list in comma-text form; each item a folder relative to the side's base with "\"
// separators ("\" alone is the base), then optional "*" (with subfolders), "?" (folder of
// obsolete files) and "<a|b>" (only these files). Because "/" splits the sides and "\" separates
// folders, a local Linux name that holds "\" cannot be chosen by this text.
//
// Case: a side whose base is a local Linux path ("/"-rooted) compares its names exactly; other
// sides (remote, drive and UNC texts) ignore case, as the stored selection is upper-cased for
// them. Masks always ignore case.
//
// Literal items are kept in the form ItemDelimiter gives: "\" separators (the default), or "/" for
// a profile whose left base is a local Linux path, where "\" is part of a name.
//
// Failure contract: nothing here raises, except a mask that cannot be compiled (MakeMaskObjects
// raises EWideMaskException). Selection lines go to the run log only with the file-list details
// option and an open run log.
#pragma once

#include "profile/wide_string_list.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class tSyncSelection {
public:
    // Empty chosen-folder lists; the mask and item lists start absent.
    tSyncSelection();
    ~tSyncSelection();
    tSyncSelection(const tSyncSelection&) = delete;
    tSyncSelection& operator=(const tSyncSelection&) = delete;

    // Items forced into the run: paths relative to the base without a leading separator; sorted,
    // exact duplicates ignored. AdditionalItemsUC holds them upper-cased.
    std::unique_ptr<TWideStringList> AdditionalItems;
    std::unique_ptr<TWideStringList> AdditionalItemsUC;
    // Items forced out of the run, relative like AdditionalItems.
    std::unique_ptr<TWideStringList> ExcludedItems;
    // Inclusion and exclusion masks; each item owns its compiled TMaskObject, whose UserBool marks
    // a program-wide (global) mask.
    std::unique_ptr<TWideStringList> UseFileMaskList;
    std::unique_ptr<TWideStringList> UseExcludeFileMaskList;
    // The chosen folders of each side ("\"-led relative paths, "" or "\" for the base itself) and,
    // per chosen folder, its flags and chosen files ("|a|b|", empty = all files).
    std::unique_ptr<TWideStringList> LeftSel;
    std::unique_ptr<TWideStringList> RightSel;
    QList<bool> LRecursive, RRecursive;
    QList<bool> LObsolete, RObsolete;
    QStringList LSelFiles, RSelFiles;
    QString TheFolderMasks;
    QString TheLeftPath, TheRightPath;
    bool UseSubfolderSelection = false;
    // The separator of literal items and of the paths they are looked up with: "\" or "/".
    QChar ItemDelimiter = u'\\';

    void ClearFolderSel();
    void FreeFolderSel();
    void FreeMaskLists();
    // Compiles every mask of both mask lists anew into its item's object, keeping each global flag.
    void MakeMaskObjects();

    void DoPrepareFolderAndFileSelection(const QString& AFolderMasks, const QString& SubfolderSelections,
                                         const QString& RealLeftPath, const QString& RealRightPath,
                                         bool AUseSubfolderSelection, bool UseUpperCase,
                                         bool LeftFolderSelExcludesBasePath, bool RightFolderSelExcludesBasePath);

    // 0 not selected, 1 selected, 2 selected through a folder of obsolete files. Path is the
    // item's folder (for a folder: its parent), Name the item's name.
    int SelectedLevel(const QString& Path, const QString& Name, const QString& ThisLeftPath,
                      const QString& ThisRightPath, bool isFolder, bool AdjustNamingRightToLeft, bool isRightSide,
                      bool ContainsBasePath) const;

    // n: the item's name; fullpath: its path relative to the base with a leading separator.
    bool NameMatchesSelection(const QString& n, const QString& fullpath, bool isDir, bool CheckParentExcluded,
                              bool* PMatchesExclusion, bool* PIsGlobalExclusion) const;

    // Lookups of literal items ignore case unless the items are in local Linux form ("/").
    bool ItemIncludedByAdditionalItems(const QString& widename) const;
    bool ItemNotExcludedByAdditionalItemsOrParentMasks(const QString& widename) const;
    // The same test for the parent of widename; true when widename has no parent.
    bool ParentNotExcludedByAdditionalItemsOrMasks(const QString& widename) const;

    // One line per chosen folder not marked obsolete: the folder under Base and what of it is
    // chosen, each ended by CR LF.
    static QString GetFolderSelectionsInfo(const QString& Base, const TWideStringList& Sel,
                                           const QList<bool>& Recursive, const QList<bool>& Obsolete,
                                           const QStringList& SelFiles);

private:
    Qt::CaseSensitivity ItemCase() const;
    bool ItemIncluded(const QString& widename, Qt::CaseSensitivity Cs) const;
    bool ItemNotExcluded(const QString& widename, Qt::CaseSensitivity Cs) const;
    // Searches one side's chosen folders; updates Level and tells whether the search must end.
    bool SearchSelection(const TWideStringList& Sel, const QList<bool>& Recursive, const QList<bool>& Obsolete,
                         const QStringList& SelFiles, const QString& S, const QString& FileKey, bool isFolder,
                         Qt::CaseSensitivity Cs, int& Level) const;
    void PrepareSide(TWideStringList& Sel, QList<bool>& Recursive, QList<bool>& Obsolete, QStringList& SelFiles,
                     const QString& Text, const QString& BaseToRemove, Qt::CaseSensitivity Cs);
};
