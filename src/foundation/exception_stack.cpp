#include "foundation/exception_stack.h"

#include "foundation/hex_digits.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

// The demangler is declared here rather than through <cxxabi.h>: that header also declares the throw
// routine this file replaces.
namespace abi_names {
extern "C" char* __cxa_demangle(const char* mangled, char* buffer, size_t* length, int* status);
}

namespace {

std::atomic<bool> gTracking{true};

constexpr int MaxFrames = 64;
constexpr int RecordsPerThread = 8;

struct TRaiseRecord {
    const void* Object = nullptr;
    int Count = 0;
    void* Frames[MaxFrames];
};

// A small ring per thread: a handler may raise and catch other exceptions of its own before it
// reports the one it caught.
struct TThreadRecords {
    TRaiseRecord Records[RecordsPerThread];
    int Next = 0;
};
thread_local TThreadRecords tRecords;

const TRaiseRecord* FindRecord(const std::exception& E) {
    const void* object = dynamic_cast<const void*>(&E);
    for (int i = 1; i <= RecordsPerThread; ++i) {
        const TRaiseRecord& r = tRecords.Records[(tRecords.Next - i + RecordsPerThread) % RecordsPerThread];
        if (r.Object == object && r.Count > 0) return &r;
    }
    return nullptr;
}

// The functions of a module's symbol table, for routines a module does not export.
struct TModuleSymbols {
    struct TSym {
        uint64_t Start, Size;
        QByteArray Name;
    };
    std::vector<TSym> Functions;  // sorted by Start
    uint64_t LoadBias = 0;        // link-time address of the module's first byte
};

TModuleSymbols ReadModuleSymbols(const QString& Path) {
    TModuleSymbols m;
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) return m;
    const qint64 size = file.size();
    const uchar* base = file.map(0, size);
    if (!base || size < qint64(sizeof(Elf64_Ehdr))) return m;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return m;
    auto inside = [&](uint64_t off, uint64_t len) { return off <= uint64_t(size) && len <= uint64_t(size) - off; };
    if (!inside(eh->e_phoff, uint64_t(eh->e_phnum) * sizeof(Elf64_Phdr)) ||
        !inside(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr)))
        return m;
    const auto* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
    bool first = true;
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type != PT_LOAD) continue;
        const uint64_t start = ph[i].p_vaddr & ~uint64_t(ph[i].p_align ? ph[i].p_align - 1 : 0);
        if (first || start < m.LoadBias) m.LoadBias = start;
        first = false;
    }
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strings = sh[sh[i].sh_link];
        if (!inside(sh[i].sh_offset, sh[i].sh_size) || !inside(strings.sh_offset, strings.sh_size)) continue;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_value == 0 ||
                syms[k].st_name >= strings.sh_size)
                continue;
            const char* name = reinterpret_cast<const char*>(base + strings.sh_offset + syms[k].st_name);
            const size_t room = strings.sh_size - syms[k].st_name;
            m.Functions.push_back({syms[k].st_value, syms[k].st_size, QByteArray(name, qsizetype(strnlen(name, room)))});
        }
    }
    std::sort(m.Functions.begin(), m.Functions.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
    return m;
}

QString Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi_names::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && plain ? plain.get() : name);
}

// The routine that holds Address and the offset into it, from the dynamic symbols or, for routines
// the module does not export, from its symbol table.
bool RoutineOf(const void* Address, const Dl_info& Info, QString& Name, uint64_t& Offset) {
    const auto at = reinterpret_cast<uintptr_t>(Address);
    if (Info.dli_sname && Info.dli_saddr) {
        Name = Demangle(Info.dli_sname);
        Offset = at - reinterpret_cast<uintptr_t>(Info.dli_saddr);
        return true;
    }
    static std::mutex lock;
    static std::map<QString, TModuleSymbols> modules;
    QString path = QString::fromLocal8Bit(Info.dli_fname ? Info.dli_fname : "");
    // The program itself may be named by its start-up name only; this code is part of it.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ReadModuleSymbols), &self) && self.dli_fbase == Info.dli_fbase)
        path = QStringLiteral("/proc/self/exe");
    std::lock_guard guard(lock);
    auto it = modules.find(path);
    if (it == modules.end()) it = modules.emplace(path, ReadModuleSymbols(path)).first;
    const TModuleSymbols& m = it->second;
    const uint64_t vaddr = at - reinterpret_cast<uintptr_t>(Info.dli_fbase) + m.LoadBias;
    auto next = std::upper_bound(m.Functions.begin(), m.Functions.end(), vaddr,
                                 [](uint64_t v, const TModuleSymbols::TSym& s) { return v < s.Start; });
    if (next == m.Functions.begin()) return false;
    const TModuleSymbols::TSym& sym = *std::prev(next);
    if (vaddr >= sym.Start + std::max<uint64_t>(sym.Size, 1)) return false;
    Name = Demangle(sym.Name.constData());
    Offset = vaddr - sym.Start;
    return true;
}

QStringList LinesOf(void* const* Frames, int Count) {
    QStringList lines;
    // A return address points behind its call; one byte back lies inside the calling routine.
    for (int i = 0; i < Count; ++i) lines << StackLine(static_cast<const char*>(Frames[i]) - 1);
    return lines;
}

}  // namespace

// Every throw of the process comes here first: the raising thread's stack is recorded, then the
// runtime's own routine raises as usual.
extern "C" void __cxa_throw(void* Object, void* Type, void (*Destroy)(void*)) {
    using TThrow = void (*)(void*, void*, void (*)(void*));
    static const TThrow real = reinterpret_cast<TThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (gTracking.load(std::memory_order_relaxed)) {
        TRaiseRecord& r = tRecords.Records[tRecords.Next];
        tRecords.Next = (tRecords.Next + 1) % RecordsPerThread;
        r.Object = Object;
        void* frames[MaxFrames + 1];
        const int count = backtrace(frames, MaxFrames + 1);
        // The first frame is this hook; the record starts with the routine that raised.
        r.Count = count > 1 ? count - 1 : 0;
        if (r.Count > 0) std::memcpy(r.Frames, frames + 1, sizeof(void*) * size_t(r.Count));
    }
    real(Object, Type, Destroy);
    std::abort();
}

void SetExceptionTracking(bool On) { gTracking = On; }
bool ExceptionTracking() { return gTracking; }

QStringList RaisingStackLines(const std::exception& E) {
    const TRaiseRecord* r = FindRecord(E);
    return r ? LinesOf(r->Frames, r->Count) : QStringList();
}

const void* RaisingAddress(const std::exception& E) {
    const TRaiseRecord* r = FindRecord(E);
    return r ? static_cast<const char*>(r->Frames[0]) - 1 : nullptr;
}

QStringList CurrentStackLines(int Skip) {
    void* frames[MaxFrames];
    const int count = backtrace(frames, MaxFrames);
    // This routine's own frame is left out as well.
    const int from = std::min(count, Skip + 1);
    return LinesOf(frames + from, count - from);
}

uint32_t ModuleOffset(const void* Address) {
    Dl_info info{};
    if (Address == nullptr || dladdr(Address, &info) == 0 || info.dli_fbase == nullptr) return 0;
    return uint32_t(reinterpret_cast<uintptr_t>(Address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
}

QString StackLine(const void* Address) {
    Dl_info info{};
    QString line = QLatin1Char('(') + LongWordToHex(ModuleOffset(Address)) + QLatin1Char(')');
    if (Address == nullptr || dladdr(Address, &info) == 0 || info.dli_fbase == nullptr) return line;
    QString name;
    uint64_t offset = 0;
    if (RoutineOf(Address, info, name, offset))
        line += QLatin1Char(' ') + name + QStringLiteral(" + $") + QString::number(offset, 16).toUpper();
    return line;
}
