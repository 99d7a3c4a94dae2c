/*
 * Pins down the handle's rules: copies share one block, replacing or clearing one handle leaves
 * the others alone, and equality compares contents, not addresses.
 */
#include "filesystem/shared_array.h"

#include <cstdint>

TEST(SharedArray, EmptyHandle_HoldsNothing) {
    const TSharedArray<char> empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Data(), nullptr);
    // A count of 0 makes the handle empty even when the pointer is valid.
    EXPECT_TRUE(TSharedArray<char>("abc", 0).IsEmpty());
    EXPECT_EQ(empty, TSharedArray<char>());
}

TEST(SharedArray, Copies_ShareOneBlockUntilReplaced) {
    TSharedArray<char> a("hello", 5);
    TSharedArray<char> b = a;
    EXPECT_TRUE(b.SharesWith(a));
    EXPECT_EQ(std::string(b.begin(), b.end()), "hello");
    a = TSharedArray<char>("world", 5);
    EXPECT_FALSE(b.SharesWith(a));
    EXPECT_EQ(std::string(b.begin(), b.end()), "hello");
    TSharedArray<char> c = std::move(b);
    // Stricter than the usual moved-from state: the source must be empty, not merely valid.
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(c.Count(), 5);
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
}

TEST(SharedArray, Equality_ComparesContents) {
    EXPECT_EQ(TSharedArray<char>("abc", 3), TSharedArray<char>("abc", 3));
    EXPECT_FALSE(TSharedArray<char>("abc", 3) == TSharedArray<char>("abd", 3));
    EXPECT_FALSE(TSharedArray<char>("abc", 3) == TSharedArray<char>("ab", 2));
}

TEST(SharedArray, Uninitialized_IsFilledByTheCaller) {
    int64_t* out = nullptr;
    TSharedArray<int64_t> a = TSharedArray<int64_t>::Uninitialized(3, out);
    ASSERT_NE(out, nullptr);
    // Shifting by 40 gives values beyond 32 bits, so a truncated element would show.
    for (int i = 0; i < 3; ++i) out[i] = int64_t(i) << 40;
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a[2], int64_t(2) << 40);
}

TEST(SharedArray, TooManyElements_AreRefused) {
    char* out = nullptr;
    // Widening before the addition avoids int overflow; the count is 2147483648.
    EXPECT_THROW(TSharedArray<char>::Uninitialized(std::ptrdiff_t(INT32_MAX) + 1, out), std::length_error);
}
