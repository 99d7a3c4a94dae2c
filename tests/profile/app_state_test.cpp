/*
 * Checks that a fresh TAppState starts with neutral values, that its setters keep the memory size
 * within limits, and that Reset undoes what they changed.
 */
#include "profile/app_state.h"

#include <gtest/gtest.h>

namespace {

TEST(AppState, PreparationSwitchesStartNeutralAndResetPutsThemBack) {
    TAppState s;
    EXPECT_FALSE(s.parNoErrorMessage);
    EXPECT_FALSE(s.ShuttingDown);
    EXPECT_FALSE(s.NeverSplitJobs);
    EXPECT_FALSE(s.NoDemangle);
    EXPECT_EQ(s.GlobalSettings, 0u);
    EXPECT_EQ(s.MemSize, INT32_MAX);
    EXPECT_TRUE(s.RemoveFromFileNames().isEmpty());
    s.ShuttingDown = true;
    s.SetPathOverrides("/l", "/r");
    s.SetRemoveFromFileNames({"x"});
    s.SetMemSizeMB(10);
    EXPECT_EQ(s.MemSize, 50 * 1024 * 1024);  // never below 50 MB
    // 100000 MB is 104857600000 bytes, more than a signed 32-bit value can hold, so the result is
    // capped.
    s.SetMemSizeMB(100000);
    EXPECT_EQ(s.MemSize, INT32_MAX);
    EXPECT_EQ(s.LeftPathOverride(), "/l");
    EXPECT_EQ(s.RightPathOverride(), "/r");
    s.Reset();
    EXPECT_FALSE(s.ShuttingDown);
    EXPECT_TRUE(s.LeftPathOverride().isEmpty());
    EXPECT_TRUE(s.RemoveFromFileNames().isEmpty());
    EXPECT_EQ(s.MemSize, INT32_MAX);
}

}  // namespace
