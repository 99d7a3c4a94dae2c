// The memory of the large reads: pieces cut one after another from blocks, the first small and the
// others whole large pages on their bounds, each block given back once nothing cut from it is held.
#include "database/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct TPiece {
    size_t Bytes;
    size_t Alignment;
};

struct TLargePagesCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    size_t MappedAfter;  // MappedBytes() with every piece held
};

class LargePagesTest : public ::testing::TestWithParam<TLargePagesCase> {};

bool onLargePage(const void* p) { return reinterpret_cast<uintptr_t>(p) % TLargePages::kLargePage == 0; }

TEST_P(LargePagesTest, CutsAlignedPiecesAndGivesEveryBlockBack) {
    const TLargePagesCase& c = GetParam();
    TLargePages pages;
    struct THeld {
        char* At;
        TPiece Piece;
    };
    std::vector<THeld> held;
    size_t mapped = 0;
    for (const TPiece& piece : c.Pieces) {
        auto* p = static_cast<char*>(pages.allocate(piece.Bytes, piece.Alignment));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % piece.Alignment, 0u) << piece.Bytes;
        // A new block beyond the first starts on a large page.
        if (pages.MappedBytes() > mapped && mapped > 0) {
            EXPECT_TRUE(onLargePage(p)) << piece.Bytes;
        }
        mapped = pages.MappedBytes();
        std::memset(p, 0x5A, piece.Bytes);
        held.push_back({p, piece});
    }
    EXPECT_EQ(pages.MappedBytes(), c.MappedAfter);
    // No two pieces overlap, and none was written over by a later one.
    for (size_t a = 0; a < held.size(); ++a) {
        for (size_t k = 0; k < held[a].Piece.Bytes; ++k) ASSERT_EQ(held[a].At[k], 0x5A) << a;
        for (size_t b = a + 1; b < held.size(); ++b)
            EXPECT_TRUE(held[a].At + held[a].Piece.Bytes <= held[b].At ||
                        held[b].At + held[b].Piece.Bytes <= held[a].At)
                << a << " " << b;
    }
    for (const THeld& h : held) pages.deallocate(h.At, h.Piece.Bytes, h.Piece.Alignment);
    EXPECT_EQ(pages.MappedBytes(), 0u);
}

constexpr size_t kFirst = TLargePages::kFirstBlock;
constexpr size_t kLarge = TLargePages::kLargePage;

INSTANTIATE_TEST_SUITE_P(
    Pieces, LargePagesTest,
    ::testing::Values(TLargePagesCase{"OneSmall", {{40, 8}}, kFirst},
                      TLargePagesCase{"SmallOnesFillTheFirstBlock", std::vector<TPiece>(kFirst / 64, {64, 16}), kFirst},
                      TLargePagesCase{"OneMoreTakesALargePage", std::vector<TPiece>(kFirst / 64 + 1, {64, 16}),
                                      kFirst + kLarge},
                      TLargePagesCase{"AlignedPieces", {{1, 1}, {3, 2}, {5, 64}, {7, 4096}, {0, 8}}, kFirst},
                      TLargePagesCase{"LargeFirstRequest", {{kFirst + 1, 8}, {100, 8}}, kLarge},
                      TLargePagesCase{"LargerThanALargePage", {{10, 8}, {kLarge + 1, 8}, {10, 8}}, kFirst + 2 * kLarge},
                      TLargePagesCase{"AlignedToALargePage", {{10, 8}, {100, kLarge}}, kFirst + kLarge}),
    [](const ::testing::TestParamInfo<TLargePagesCase>& info) { return std::string(info.param.Name); });

TEST(LargePagesRelease, GivesEveryBlockBackAndStartsSmallAgain) {
    TLargePages pages;
    for (int k = 0; k < 3; ++k) EXPECT_NE(pages.allocate(kLarge / 2, 8), nullptr);
    EXPECT_EQ(pages.MappedBytes(), 2 * kLarge);
    pages.release();
    EXPECT_EQ(pages.MappedBytes(), 0u);
    EXPECT_NE(pages.allocate(16, 8), nullptr);
    EXPECT_EQ(pages.MappedBytes(), kFirst);
}

TEST(LargePagesRelease, ABlockGoesOnceNothingCutFromItIsHeld) {
    TLargePages pages;
    void* first = pages.allocate(kFirst, 8);     // fills the first block
    void* second = pages.allocate(kLarge, 8);    // a large page of its own
    void* third = pages.allocate(16, 8);         // and another
    EXPECT_EQ(pages.MappedBytes(), kFirst + 2 * kLarge);
    pages.deallocate(second, kLarge, 8);
    EXPECT_EQ(pages.MappedBytes(), kFirst + kLarge);
    pages.deallocate(first, kFirst, 8);
    EXPECT_EQ(pages.MappedBytes(), kLarge);
    pages.deallocate(third, 16, 8);
    EXPECT_EQ(pages.MappedBytes(), 0u);
}

}  // namespace
