#include "filesystem/list_order.h"

#include "foundation/file_name_compare.h"

namespace {

using NameCompare = int (*)(const QString&, const QString&);

// Walks an entry's path one step at a time: the folders of RelFolder, then the name.
class PathSteps {
public:
    PathSteps(QStringView folder, QStringView name, bool isFolder)
        : folder_(folder), name_(name), isFolder_(isFolder) {}

    // False when the path is used up; Step is a folder unless it is the entry itself as a file.
    bool Next(QStringView& step, bool& stepIsFolder) {
        while (pos_ < folder_.size() && folder_[pos_] == u'/') ++pos_;
        if (pos_ < folder_.size()) {
            qsizetype end = folder_.indexOf(u'/', pos_);
            if (end < 0) end = folder_.size();
            step = folder_.mid(pos_, end - pos_);
            stepIsFolder = true;
            pos_ = end;
            return true;
        }
        if (nameDone_) return false;
        nameDone_ = true;
        step = name_;
        stepIsFolder = isFolder_;
        return true;
    }

private:
    QStringView folder_;
    QStringView name_;
    bool isFolder_;
    qsizetype pos_ = 0;
    bool nameDone_ = false;
};

int compareViews(QStringView a, QStringView b, NameCompare compare) {
    return compare(QString::fromRawData(a.data(), a.size()), QString::fromRawData(b.data(), b.size()));
}

// Step by step: within one folder files before folders, then by name; a path that ends where the
// other goes on (a folder and its contents) first.
int comparePaths(QStringView folderA, QStringView nameA, bool isFolderA, QStringView folderB, QStringView nameB,
                 bool isFolderB, NameCompare compare) {
    PathSteps a(folderA, nameA, isFolderA), b(folderB, nameB, isFolderB);
    for (;;) {
        QStringView stepA, stepB;
        bool folderStepA = false, folderStepB = false;
        const bool hasA = a.Next(stepA, folderStepA);
        const bool hasB = b.Next(stepB, folderStepB);
        if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
        if (folderStepA != folderStepB) return folderStepA ? 1 : -1;
        if (const int r = compareViews(stepA, stepB, compare)) return r;
    }
}

// A compact text that holds one Latin-1 character per byte (not the marked, encoded form).
bool oneBytePerChar(const TCompactText& Text) { return !(Text.Count() >= 2 && Text[0] == 0); }

}  // namespace

int CompareFileListEntries(const TFileListEntry* A, const TFileListEntry* B) {
    // Entries of one folder (most neighbours in a sort) walk the same folder steps, which compare
    // equal either way: only their last steps are compared.
    const bool sameFolder = A->RelFolder == B->RelFolder;
    if (sameFolder && oneBytePerChar(A->Name) && oneBytePerChar(B->Name)) {
        // The last steps alone, on the names' own bytes.
        const bool isFolderA = A->GetIsFolder(), isFolderB = B->GetIsFolder();
        if (isFolderA != isFolderB) return isFolderA ? 1 : -1;
        const char* a = A->Name.Data();
        const char* b = B->Name.Data();
        if (!SortCaseSensitive) {
            if (const int r = CompareFileNamesLatin1(a, A->Name.Count(), b, B->Name.Count(), false)) return r;
        }
        return CompareFileNamesLatin1(a, A->Name.Count(), b, B->Name.Count(), true);
    }
    TCompactTextBuffer bufferA, bufferB;
    QStringView folderA, folderB;
    if (!sameFolder) {
        folderA = CompactTextView(A->RelFolder, bufferA);
        folderB = CompactTextView(B->RelFolder, bufferB);
    }
    TCompactTextBuffer nameBufferA, nameBufferB;
    const QStringView nameA = CompactTextView(A->Name, nameBufferA), nameB = CompactTextView(B->Name, nameBufferB);
    const bool isFolderA = A->GetIsFolder(), isFolderB = B->GetIsFolder();
    if (!SortCaseSensitive) {
        if (const int r = comparePaths(folderA, nameA, isFolderA, folderB, nameB, isFolderB, &CompareFileNames))
            return r;
    }
    return comparePaths(folderA, nameA, isFolderA, folderB, nameB, isFolderB, &CompareFileNamesCase);
}

int CompareDirTypesByName(const DirType* A, const DirType* B) {
    if (!SortCaseSensitive) {
        if (const int r = CompareFileNames(A->Name, B->Name)) return r;
    }
    return CompareFileNamesCase(A->Name, B->Name);
}
