#include "prep/folder_selection_levels.h"

#include "profile/logging_options.h"
#include "profile/sync_selection.h"

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

void addItems(QStringList& to, const TWideStringList* list) {
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i) to.append(list->Strings(i));
}

}  // namespace

TFolderSelectionLevels::TFolderSelectionLevels(const tSyncSelection& Selection, const QString& Path,
                                               const QString& ThisLeftPath, const QString& ThisRightPath,
                                               bool AdjustNamingRightToLeft, bool isRightSide, bool ContainsBasePath)
    : Selection_(Selection),
      Path_(Path),
      ThisLeftPath_(ThisLeftPath),
      ThisRightPath_(ThisRightPath),
      AdjustNamingRightToLeft_(AdjustNamingRightToLeft),
      isRightSide_(isRightSide),
      ContainsBasePath_(ContainsBasePath) {
    Shared_ = !Selection.UseSubfolderSelection && !RunLogDetail(logFileListDetails);
    if (!Shared_) return;
    addItems(Literals_, Selection.AdditionalItems.get());
    addItems(Literals_, Selection.ExcludedItems.get());
}

bool TFolderSelectionLevels::MayBeLiteralItem(const QString& Name) const {
    // A file's path is its folder's path, a separator and its name: a literal item equal to it
    // ends in the name, whichever case the side compares with.
    // Most names are told apart by their last character: two ASCII characters that differ other
    // than in case settle it without the folding comparison.
    const char16_t last = Name.isEmpty() ? 0 : Name.back().unicode();
    for (const QString& item : Literals_) {
        if (item.size() < Name.size()) continue;
        if (!Name.isEmpty() && last < 0x80) {
            const char16_t itemLast = item.back().unicode();
            if (itemLast < 0x80 && asciiLower(itemLast) != asciiLower(last)) continue;
        }
        if (item.endsWith(Name, Qt::CaseInsensitive)) return true;
    }
    return false;
}

int TFolderSelectionLevels::Level(const QString& Name, bool isFolder) {
    const auto ask = [&] {
        return Selection_.SelectedLevel(Path_, Name, ThisLeftPath_, ThisRightPath_, isFolder, AdjustNamingRightToLeft_,
                                        isRightSide_, ContainsBasePath_);
    };
    if (!Shared_ || isFolder || Name.isEmpty() || Name.contains(u'/') || Name.contains(u'\\') ||
        MayBeLiteralItem(Name))
        return ask();
    if (SharedFileLevel_ < 0) SharedFileLevel_ = ask();
    return SharedFileLevel_;
}
