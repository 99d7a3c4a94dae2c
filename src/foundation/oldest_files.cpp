#include "foundation/oldest_files.h"

#include "foundation/long_path.h"
#include "foundation/name_path_helpers.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/wow64.h"

#include <vector>

namespace {

// Read-only, archive, device, normal and temporary files: no hidden, system or folder entries.
constexpr int32_t kPrunableFiles = 481;

struct Candidate {
    QString Name;
    // Packed DOS date and time; compared without sign, as the year field reaches the top bit
    // from 2044 on.
    uint32_t Stamp;
};

}  // namespace

int DeleteOldestFiles(int Keep, const QString& Mask, const QString& Question, int Seconds) {
    std::vector<Candidate> files;
    TSearchRecW rec;
    if (LongFindFirst(Mask, kPrunableFiles, rec) == 0) {
        do {
            files.push_back({rec.Name, uint32_t(rec.Time)});
        } while (LongFindNext(rec) == 0);
        LongFindClose(rec);
    }
    QString folder = Mask;
    PathToParentFolder(folder, PathKindOf(Mask) == TPathKind::Windows ? u'\\' : u'/');
    // A mask right below the root leaves nothing above it; its files lie in the root, not in ".".
    if (folder.isEmpty()) folder = Mask.startsWith(u'/') ? QStringLiteral("/") : QStringLiteral(".");

    int n = int(files.size());
    if (Keep < 0) Keep += n;
    while (n > 0 && Keep < n) {
        size_t oldest = 0;
        for (size_t i = 1; i < files.size(); ++i)
            if (files[i].Stamp < files[oldest].Stamp) oldest = i;
        const QString path = IncludeTrailingBackslashWS(folder) + files[oldest].Name;
        if (!Question.isEmpty() &&
            !GetDec(Question + IncludeTrailingBackslashWS(NormalizePath(folder, u' ')) + files[oldest].Name +
                        u' ',
                    true, false, Seconds))
            break;
        LongDeleteFile(path);
        files.erase(files.begin() + qsizetype(oldest));
        --n;
    }
    return n;
}
