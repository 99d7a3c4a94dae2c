// The merge walk over two sides of 100,000 unchanged files each (100 folders of 1,000 files): from
// walkers that list from memory, which times the listing's processing, the merge and the per-pair
// decision alone (with and without the decoding of the listed names), and over real folders on
// disk. An attended two-way run keeps
// every entry, so the counters give the heap bytes the comparison list takes per entry (the entry,
// its texts and the list's array of pointers).
#include "../tests/prep/prep_test_profile.h"

#include "foundation/basics.h"
#include "foundation/compact_string.h"
#include "traversal/local_folder_traverse.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/time.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int64_t kFileTime = 132580000000000000;

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

QString folderName(int i) { return QStringLiteral("folder-%1").arg(i, 3, 10, QChar('0')); }
QString fileName(int i) { return QStringLiteral("document-%1.dat").arg(i, 4, 10, QChar('0')); }

// A side of 100 folders of 1,000 files each, listed from memory.
class TMemoryWalker : public tZQFolderTraverse {
public:
    explicit TMemoryWalker(QString Base) : base_(std::move(Base)) {}

    int32_t ChDir(const QString&) override { return 0; }
    bool DirectoryExists(const QString&, bool) override { return true; }
    bool FileExists(const QString&, bool, int32_t) override { return true; }
    int64_t FileSize(const QString&, int32_t) override { return 0; }
    int32_t FindFirst(const QString& Path, uint32_t, PDirType& F, bool, bool, bool, uint32_t, uint32_t) override {
        const QString folder = Path.left(Path.lastIndexOf(u'/'));
        folders_ = folder == base_;
        pos_ = 0;
        return FindNext(F);
    }
    int32_t FindNext(PDirType& F) override {
        if (pos_ >= (folders_ ? kFolders : kFilesPerFolder)) return 18;
        if (!F) F = new DirType;
        DirType& d = *F;
        delete d.Attached;
        d.Attached = nullptr;
        d.Name = folders_ ? folderName(pos_) : fileName(pos_);
        d.OtherName.clear();
        d.Attr = folders_ ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        d.Time = d.CreationTime = kFileTime;
        d.Size = folders_ ? 0 : int64_t(pos_) * 37 + 100;
        d.StoredSize = -1;
        d.EncFlags = d.EncFlags2 = 0;
        d.IsSymlink = false;
        d.LinkCount = 1;
        ++pos_;
        return 0;
    }
    void FindClose(PDirType& F) override {
        delete F;
        F = nullptr;
    }
    bool HandleFindClose(intptr_t) override { return true; }
    bool CanResume() override { return false; }
    bool CanRename() override { return false; }
    tRenameResult RenameFolder(const QString&, const QString&) override { return rrOtherError; }
    tRenameResult RenameFile(const QString&, const QString&) override { return rrOtherError; }
    bool DeleteFile(const QString&, bool& existed) override {
        existed = false;
        return false;
    }

private:
    QString base_;
    bool folders_ = false;
    int pos_ = 0;
};

// An attended two-way profile between the two bases; the walkers are the caller's.
void prepare(TTestPrep& p, const QString& left, const QString& right) {
    p.Subfolders = true;
    p.LeftToRight = p.RightToLeft = true;
    p.ThisLeftPath = left;
    p.ThisRightPath = right;
    p.LeftAW = EncodeCompactStr(left, 0);
    p.RightAW = EncodeCompactStr(right, 0);
}

// One walk of both sides; the list stays for the counters.
void walkOnce(TTestPrep& p, benchmark::State& state) {
    p.DisposeOfFileList();
    p.FileList = std::make_unique<TFileList>();
    p.ResetVariables();
    const size_t before = heapInUse();
    bool skipped = false, good = false;
    p.Traverse(p.ThisLeftPath, p.ThisRightPath, p.LeftAW, p.RightAW, true, true, QString(), 0, true, false, false,
               false, skipped, good, false, true, false, false);
    const size_t bytes = heapInUse() - before;
    state.counters["entries"] = double(p.EntryCount);
    state.counters["bytes_per_entry"] = double(bytes) / double(p.EntryCount);
    int unchanged = 0;
    for (TFileListEntry* e : *p.FileList) unchanged += e->CopyMode == cmNot;
    state.counters["unchanged_files"] = unchanged;
}

// Argument 1: the listed names are not decoded (the profile's "do not decode" options), which
// leaves the merge and the decision alone in the time.
void BM_MergeWalkFromMemory(benchmark::State& state) {
    TTestPrep p;
    prepare(p, QStringLiteral("/bench/left"), QStringLiteral("/bench/right"));
    p.DoNotDemangleLeft = p.DoNotDemangleRight = state.range(0) != 0;
    p.LeftTraverser = std::make_unique<TMemoryWalker>(p.ThisLeftPath);
    p.RightTraverser = std::make_unique<TMemoryWalker>(p.ThisRightPath);
    for (auto _ : state) walkOnce(p, state);
}

// Two identical trees on disk, made once for all iterations.
class TTreesOnDisk {
public:
    TTreesOnDisk() {
        for (const QString& side : {Left(), Right()}) {
            for (int f = 0; f < kFolders; ++f) {
                const QString folder = side + u'/' + folderName(f);
                QDir().mkpath(folder);
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    const QString path = folder + u'/' + fileName(i);
                    QFile file(path);
                    if (!file.open(QIODevice::WriteOnly)) continue;
                    file.write(QByteArray(i % 97, 'x'));
                    file.close();
                    struct timeval tv[2] = {{1600000000, 0}, {1600000000, 0}};
                    ::utimes(QFile::encodeName(path).constData(), tv);
                }
            }
        }
    }
    QString Left() const { return dir_.path() + QStringLiteral("/left"); }
    QString Right() const { return dir_.path() + QStringLiteral("/right"); }

private:
    QTemporaryDir dir_;
};

void BM_MergeWalkOnDisk(benchmark::State& state) {
    static TTreesOnDisk trees;
    TTestPrep p;
    prepare(p, trees.Left(), trees.Right());
    p.LeftTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    p.RightTraverser = std::make_unique<tZQWindowsFolderTraverse>();
    for (auto _ : state) walkOnce(p, state);
}

}  // namespace

BENCHMARK(BM_MergeWalkFromMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeWalkOnDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    MarkGuiThread();
    return RunBenchmarks(argc, argv);
}
