/*
 * Hands out memory by bumping an offset through anonymous mappings kept in Blocks. A request that
 * doesn't fit the latest block gets a new one, and earlier blocks are never filled further. Each
 * block counts its live allocations and is unmapped when the count reaches zero, or by release()
 * whatever the count.
 */
#include "database/large_pages.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

void TLargePages::release() noexcept {
    for (const TBlock& block : Blocks) ::munmap(block.Base, block.Size);
    Blocks.clear();
    // Lets the next small request start with a kFirstBlock mapping again.
    MappedBefore = false;
}

size_t TLargePages::MappedBytes() const noexcept {
    size_t bytes = 0;
    for (const TBlock& block : Blocks) bytes += block.Size;
    return bytes;
}

void* TLargePages::do_allocate(size_t bytes, size_t alignment) {
    if (alignment > kLargePage) throw std::bad_alloc();
    bytes = std::max<size_t>(bytes, 1);  // every request its own address, found again when given back
    if (!Blocks.empty()) {
        TBlock& last = Blocks.back();
        // Rounds the offset up to a power-of-two alignment: Used 13 with alignment 8 gives 16.
        const size_t at = (last.Used + alignment - 1) & ~(alignment - 1);
        // The first test keeps the unsigned subtraction from wrapping when rounding passes the
        // end.
        if (at <= last.Size && last.Size - at >= bytes) {
            last.Used = at + bytes;
            ++last.Live;
            return last.Base + at;
        }
    }
    if (!MappedBefore && bytes <= kFirstBlock && alignment <= 4096) return newBlock(kFirstBlock, bytes, false);
    // Leaves room for the rounding below and newBlock's extra large page without overflow.
    if (bytes > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
    return newBlock((bytes + kLargePage - 1) / kLargePage * kLargePage, bytes, true);
}

void* TLargePages::newBlock(size_t Size, size_t Bytes, bool Large) {
    // A large page more than needed, cut to a start on a large page's bound.
    const size_t span = Large ? Size + kLargePage : Size;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* const mapped = static_cast<char*>(p);
    char* base = mapped;
    if (Large) {
        base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + kLargePage - 1) & ~(kLargePage - 1));
        if (base > mapped) ::munmap(mapped, size_t(base - mapped));
        if (base + Size < mapped + span) ::munmap(base + Size, size_t(mapped + span - (base + Size)));
        ::madvise(base, Size, MADV_HUGEPAGE);
    }
    // Until recorded in Blocks, the mapping has no owner, so a failed push_back must unmap it.
    try {
        Blocks.push_back(TBlock{base, Size, Bytes, 1});
    } catch (...) {
        ::munmap(base, Size);
        throw;
    }
    MappedBefore = true;
    return base;
}

void TLargePages::do_deallocate(void* p, size_t, size_t) {
    // Mostly the latest block's, so looked for from the back.
    for (size_t k = Blocks.size(); k-- > 0;) {
        TBlock& block = Blocks[k];
        if (static_cast<char*>(p) < block.Base || static_cast<char*>(p) >= block.Base + block.Size) continue;
        // Space given back inside a block isn't reused while other allocations there live.
        if (--block.Live == 0) {
            ::munmap(block.Base, block.Size);
            Blocks.erase(Blocks.begin() + std::ptrdiff_t(k));
        }
        return;
    }
}
