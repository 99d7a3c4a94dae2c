// Memory of the comparison list: one million entries as the listing leaves them for a typical
// pair of document trees (20 000 folders of 50 items, mixed name shapes, a few names outside
// Latin-1), counted with the allocator's own statistics. The counters give the heap bytes per
// entry, the entry record itself included, but not the list's array of pointers.
#include "filesystem/file_list_entry.h"
#include "foundation/basics.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QString>
#include <random>
#include <vector>

namespace {

constexpr int kEntries = 1'000'000;
constexpr int kItemsPerFolder = 50;

// In-use bytes of the allocator's arenas plus the blocks it mapped separately, so a large
// allocation counts whichever way it was served.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The top and middle names repeat after 6 * 8 = 48 folders, and the batch number counts those
// rounds. Folder 50 gives "/invoices/2019/batch_1/sub16". Multiples of 3 get no batch part, so
// paths can recur: 48 and 96 both give "/projects/2019".
QString folderFor(int folder) {
    static const char* const top[] = {"projects", "photos", "invoices", "music", "src", "Dokumente"};
    static const char* const mid[] = {"2019", "2020", "2021", "archive", "drafts", "final", "old", "Übersicht"};
    QString path = QStringLiteral("/") + QString::fromUtf8(top[folder % 6]);
    path += u'/' + QString::fromUtf8(mid[(folder / 6) % 8]);
    if (folder % 3 != 0) path += QStringLiteral("/batch_%1").arg(folder / 48);
    if (folder % 5 == 0) path += QStringLiteral("/sub%1").arg(folder % 17);
    return path;
}

QString nameFor(int i, std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return QStringLiteral("IMG_2021%1_%2.jpg").arg(rng() % 10000, 4, 10, QChar('0')).arg(rng() % 1000000, 6, 10, QChar('0'));
        case 1: return QStringLiteral("report_Q%1_%2_final.docx").arg(rng() % 4 + 1).arg(2015 + rng() % 8);
        case 2: return QStringLiteral("module%1.cpp").arg(i % 997);
        case 3: return QStringLiteral("Makefile");
        case 4: return QStringLiteral("Übersicht Kunden %1.xlsx").arg(rng() % 500);
        case 5: return QStringLiteral("invoice-%1.pdf").arg(rng() % 100000);
        case 6: return QStringLiteral("track %1 - artist name.mp3").arg(rng() % 30, 2, 10, QChar('0'));
        default:
            // One name in eight gets here and a third of those take this branch, so about 1 in 24
            // names falls outside Latin-1.
            if (rng() % 3 == 0) return QString::fromUtf8("会議資料_%1.pdf").arg(rng() % 100);
            return QStringLiteral("notes_%1.txt").arg(rng() % 10000);
    }
}

// The entries are allocated with new and pass to the caller, who must delete them.
void buildList(std::vector<TFileListEntry*>& list) {
    // The fixed seed makes each call build the same entries, so iterations are comparable.
    std::mt19937 rng(20210304);
    const QString leftBase = QStringLiteral("/home/ann/Documents");
    const QString rightBase = QStringLiteral("/mnt/backup/ann/Documents");
    QString folder;
    for (int i = 0; i < kEntries; ++i) {
        if (i % kItemsPerFolder == 0) folder = folderFor(i / kItemsPerFolder);
        auto* e = new TFileListEntry;
        e->SetLeftAW(leftBase);
        e->SetRightAW(rightBase);
        e->SetRelativeFolder(folder);
        e->NormalizeFolderPath();
        e->SetName(nameFor(i, rng));
        e->LeftTime = e->RightTime = 132580000000000000 + int64_t(rng());
        e->LeftSize = e->RightSize = int64_t(rng() % 5000000);
        e->RightStoredSize = -1;
        e->LeftAttr = e->RightAttr = 0x20;
        e->SetHasLeftData(true);
        e->SetLeftExists(true);
        // Every fourth entry exists on the left only, which leaves 750,000 of the million with a
        // right side.
        if (i % 4 != 0) {
            e->SetHasRightData(true);
            e->SetRightExists(true);
        }
        e->CopyMode = cmUndetermined;
        list.push_back(e);
    }
}

void BM_FileListEntryMemory(benchmark::State& state) {
    std::vector<TFileListEntry*> list;
    // Reserving ahead of the first reading keeps the pointer array out of the difference; clear()
    // keeps the capacity, so later iterations don't grow it either.
    list.reserve(kEntries);
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        buildList(list);
        // Overwritten in each iteration: the counters report the last one.
        bytes = heapInUse() - before;
        state.PauseTiming();
        // The entries must go before clear() drops the only pointers to them, and before the next
        // iteration takes its starting figure.
        for (TFileListEntry* e : list) delete e;
        list.clear();
        state.ResumeTiming();
    }
    state.counters["entries"] = kEntries;
    state.counters["bytes_per_entry"] = double(bytes) / kEntries;
    // Counted in units of 1,048,576 bytes: 100 bytes per entry would show as about 95.4. The last
    // factor keeps the figure per million if kEntries changes.
    state.counters["MB_per_million"] = double(bytes) / (1024.0 * 1024.0) * (1'000'000.0 / kEntries);
    state.counters["sizeof_entry"] = double(sizeof(TFileListEntry));
}

}  // namespace

BENCHMARK(BM_FileListEntryMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    MarkGuiThread();
    return RunBenchmarks(argc, argv);
}
