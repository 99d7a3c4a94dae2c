// Memory that the system may give in large pages, for the many small pieces of one large read (the
// kept rows' nodes, names and slots): each small page met for the first time costs more than what
// is written into it, and such a read fills tens of megabytes at once.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

// Every request is cut from blocks one after another: the first block is small, of small pages (a
// read of a few rows needs no large page); every later one is whole large pages, aligned to them
// and marked for them, as the system gives large pages only to whole, aligned ranges. A block goes
// back to the system once everything cut from it has been given back, and every block on release.
// Not for use by several threads at once.
class TLargePages : public std::pmr::memory_resource {
public:
    TLargePages() = default;
    TLargePages(const TLargePages&) = delete;
    TLargePages& operator=(const TLargePages&) = delete;
    ~TLargePages() override { release(); }
    // Gives every block back, whatever was cut from it.
    void release() noexcept;
    // The bytes of the blocks held now.
    size_t MappedBytes() const noexcept;

    static constexpr size_t kLargePage = size_t(2) << 20;
    static constexpr size_t kFirstBlock = size_t(256) << 10;

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    struct TBlock {
        char* Base;
        size_t Size;
        size_t Used;  // handed out from Base on (only the last block still hands out)
        size_t Live;  // requests not given back yet
    };
    // Maps a block of Size bytes (aligned to large pages when Large) that hands out Bytes first.
    void* newBlock(size_t Size, size_t Bytes, bool Large);
    std::vector<TBlock> Blocks;
    bool MappedBefore = false;  // since the last release
};
