// The executables' munmap: it unmaps as the system's does until main marks the process as ending,
// and from then on leaves the mapping to the exit.
#include "exit_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace exit_memory_test {

size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

// mincore answers ENOMEM for an address that no mapping covers.
bool isMapped(void* Page) {
    unsigned char residency = 0;
    return mincore(Page, pageSize(), &residency) == 0;
}

struct TUnmapOutcome {
    int Result;
    bool StillMapped;
};

TUnmapOutcome unmapATouchedPage() {
    void* page = mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return {-2, false};
    static_cast<volatile char*>(page)[0] = 1;
    const int result = munmap(page, pageSize());
    return {result, isMapped(page)};
}

TEST(ExitMemoryTest, UnmapsUntilTheProcessIsMarkedAsEnding) {
    const TUnmapOutcome before = unmapATouchedPage();
    EXPECT_EQ(before.Result, 0);
    EXPECT_FALSE(before.StillMapped);

    // The system's answer to a bad call comes through unchanged.
    errno = 0;
    EXPECT_EQ(munmap(reinterpret_cast<void*>(1), pageSize()), -1);
    EXPECT_EQ(errno, EINVAL);

    // The mark lasts for the rest of a process: a child process takes it.
    EXPECT_EXIT(
        {
            MarkProcessEnding();
            const TUnmapOutcome after = unmapATouchedPage();
            std::_Exit(after.Result == 0 && after.StillMapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace exit_memory_test
